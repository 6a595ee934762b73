// The blob reads hand the driver the capacity of the memory it copies into,
// through the recording test driver (a table with one memo field BLOB).
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support.h"

namespace {

using etest::EngineTest;

class BlobBounds : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(VQ_USE("table.dbf", "T", 0, VQFOX), 1);
  }
};

// A buffer of `size` bytes and guard bytes after it.
struct Guarded {
  explicit Guarded(size_t size) : bytes(size + 8, 'x'), size(size) {}
  std::string used() const { return std::string(bytes.begin(), bytes.begin() + long(size)); }
  std::string guard() const { return std::string(bytes.begin() + long(size), bytes.end()); }
  std::vector<char> bytes;
  size_t size;
};

TEST_F(BlobBounds, SizedReadsPassTheirCapacity) {
  etest::driver().blobSize = 10;
  struct Case {
    size_t size;
    uint32_t capacity;  // as the driver received it
    size_t copied;
  } cases[] = {{3, 3, 3}, {10, 10, 10}, {40, 40, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    Guarded buf(c.size);
    EXPECT_EQ(VQ_GETBLOBN("BLOB", buf.bytes.data(), c.size), 10u);
    EXPECT_EQ(etest::driver().lastValue.type, VT_BLOBDATA);
    EXPECT_EQ(etest::driver().lastValue.size, c.capacity);
    EXPECT_EQ(buf.used(), std::string(c.copied, 'b') + std::string(c.size - c.copied, 'x'));
    EXPECT_EQ(buf.guard(), std::string(8, 'x'));
  }
  // Nothing to copy into: the size alone, no read.
  etest::driver_reset();
  etest::driver().blobSize = 10;
  char none = 'x';
  EXPECT_EQ(VQ_GETBLOBN("BLOB", &none, 0), 10u);
  EXPECT_EQ(etest::driver_calls(16).size(), 1u);  // the describe
  EXPECT_EQ(none, 'x');
  // The bare form trusts the caller's buffer to hold VQ_GETBLOBLENGTH bytes.
  Guarded whole(10);
  EXPECT_EQ(VQ_GETBLOB("BLOB", whole.bytes.data()), 10u);
  EXPECT_EQ(etest::driver().lastValue.size, 0u);
  EXPECT_EQ(whole.used(), std::string(10, 'b'));
  EXPECT_TRUE(etest::ui_events().empty());
}

TEST_F(BlobBounds, BlobToFileReadsAtMostTheDescribedSize) {
  std::string dir = etest::make_temp_dir();
  ASSERT_FALSE(dir.empty());
  std::string file = dir + "/blob.bin";
  etest::driver().blobSize = 7;
  EXPECT_EQ(VQ_BLOBTOFILE("BLOB", file.c_str()), -1);
  EXPECT_EQ(etest::driver().lastValue.type, VT_BLOBDATA);
  EXPECT_EQ(etest::driver().lastValue.size, 7u);
  FILE* in = std::fopen(file.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  char got[16] = {0};
  size_t n = std::fread(got, 1, sizeof got, in);
  std::fclose(in);
  EXPECT_EQ(std::string(got, n), "bbbbbbb");
  std::remove(file.c_str());
  std::remove(dir.c_str());
}

}  // namespace
