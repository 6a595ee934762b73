// Keys and FOR conditions evaluated through the expression engine: orders
// opened from their headers take their key type from the expression, every
// record's key is what the expression gives, a FOR condition decides which
// records have a key, and texts that cannot serve are refused or reported.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zbe/dbfarea.h"
#include "fake_services.h"
#include "index_support.h"
#include "keyeval.h"
#include "nav.h"
#include "services.h"
#include "table_support.h"

namespace {

using ixtest::hex;

class KeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ixtest::install();
    dbftest::write_file(dir_.file("K.DBF"),
                        dbftest::make_dbf(0x03, {{"NAME", 'C', 10}, {"AMOUNT", 'N', 10, 2}, {"BORN", 'D', 8}, {"OK", 'L', 1}},
                                          {" smith          12.5019700115T", " Ana Lu         -1.0000010101T",
                                           " zed          1234.56        F", " bob                 99991231T"}));
    wa_ = tabletest::open_table(1, dir_.file("K.DBF"), "K", false);
    ASSERT_NE(wa_, nullptr);
  }
  void TearDown() override {
    if (bag_) ORDERBAGCLOSE(bag_);
    tabletest::close_all();
  }
  // A new bag with the tags (name, key, FOR, type, length), closed and
  // opened again: the offsets of their headers.
  std::vector<uint32_t> create(const std::vector<std::tuple<const char*, const char*, const char*, uint16_t, uint16_t>>& tags) {
    ORDERBAG* b = ORDERBAGCREATE(wa_, dir_.file("K.CDX").c_str(), 1);
    EXPECT_NE(b, nullptr);
    std::vector<uint32_t> offsets;
    if (!b) return offsets;
    for (const auto& [name, key, cond, type, length] : tags) {
      ORDERTAG* o = ORDERTAGADD(b, name, key, cond, type, length, 0, 0);
      EXPECT_NE(o, nullptr) << name;
      offsets.push_back(o ? o->headerOffset : 0);
    }
    ORDERBAGCLOSE(b);
    bag_ = ORDERBAGOPEN(wa_, dir_.file("K.CDX").c_str(), 1);
    EXPECT_NE(bag_, nullptr);
    return offsets;
  }
  dbftest::TempDir dir_;
  WA* wa_ = nullptr;
  ORDERBAG* bag_ = nullptr;
};

TEST_F(KeysTest, ExpressionKeysAndForConditionsAsTheEngineComputesThem) {
  struct Tag {
    const char* name;
    const char* key;
    const char* cond;
    uint16_t type, length;
    std::vector<std::string> keys;  // per record, text or hex of the stored key
    std::vector<int> holds;
    std::vector<uint32_t> order;    // records in key order
  };
  const std::vector<Tag> tags = {
      {"UNAME", "UPPER(NAME)", "", VT_CHARACTER, 10,
       {"SMITH     ", "ANA LU    ", "ZED       ", "BOB       "}, {1, 1, 1, 1}, {2, 4, 1, 3}},
      {"AMTBORN", "STR(AMOUNT,10,2)+DTOS(BORN)", "OK", VT_CHARACTER, 18,
       {"     12.5019700115", "     -1.0000010101", "   1234.56        ", "      0.0099991231"}, {1, 1, 0, 1},
       {4, 2, 1}},
      // Years below 1000 have their day number, as other programs store them.
      {"BORN", "BORN", "AMOUNT < 100", VT_DATEJULIAN, 8,
       {"c1429ecd00000000", "c13a445200000000", "8000000000000000", "c1547f8b00000000"}, {1, 1, 0, 1}, {2, 1, 4}},
      {"NEG", "0 - AMOUNT", "", VT_DOUBLE, 8,
       {"3fd6ffffffffffff", "bff0000000000000", "3f6cb5c28f5c28f5", "8000000000000000"}, {1, 1, 1, 1}, {3, 1, 4, 2}},
      {"OK", "OK", "", VT_LOGICAL, 1, {"T", "T", "F", "T"}, {1, 1, 1, 1}, {3, 1, 2, 4}},
  };
  std::vector<std::tuple<const char*, const char*, const char*, uint16_t, uint16_t>> defs;
  for (const Tag& t : tags) defs.emplace_back(t.name, t.key, t.cond, t.type, t.length);
  const std::vector<uint32_t> offsets = create(defs);
  ASSERT_EQ(offsets.size(), tags.size());
  for (size_t i = 0; i < tags.size(); ++i) {
    const Tag& t = tags[i];
    SCOPED_TRACE(t.name);
    // Opened from its header: the type comes from the expression.
    ORDERTAG* o = ORDERTAGOPEN(bag_, offsets[i], t.name, 0);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->keyType, t.type);
    EXPECT_NE(o->keyCode, nullptr);
    EXPECT_EQ(o->forCode != nullptr, t.cond[0] != 0);
    for (uint32_t r = 1; r <= 4; ++r) {
      ASSERT_EQ(GORECORD(wa_, r), 1);
      std::vector<unsigned char> key(o->keyLength);
      ASSERT_TRUE(KEYOFRECORD(wa_, o, key.data())) << "record " << r;
      const std::string got = t.type == VT_DOUBLE || t.type == VT_DATEJULIAN ? hex(key.data(), 8)
                                                                             : ixtest::key_of(o, key.data());
      EXPECT_EQ(got, t.keys[r - 1]) << "record " << r;
      EXPECT_EQ(TAGFORTEST(o), t.holds[r - 1]) << "record " << r;
      if (TAGFORTEST(o)) TAGINSERTKEY(o, key.data(), r);
    }
    std::vector<uint32_t> walked;
    for (const ixtest::Entry& e : ixtest::walk(o, true)) walked.push_back(e.second);
    EXPECT_EQ(walked, t.order);
    EXPECT_TRUE(ixtest::valid(o, 4));
  }
  EXPECT_TRUE(ixtest::codes().empty());
}

TEST_F(KeysTest, TextsThatCannotServeAreRefusedOrReported) {
  const std::vector<uint32_t> offsets = create({{"BADKEY", "NOSUCH + NAME", "", VT_CHARACTER, 10},
                                                {"BADFOR", "NAME", "NOSUCH", VT_CHARACTER, 10},
                                                {"NOTLOGIC", "NAME", "AMOUNT + 1", VT_CHARACTER, 10}});
  ASSERT_EQ(offsets.size(), 3u);
  for (uint32_t off : offsets) {
    fake::clear_reports();
    EXPECT_EQ(ORDERTAGOPEN(bag_, off, "X", 0), nullptr) << off;
    const std::vector<int> c = ixtest::codes();
    ASSERT_GE(c.size(), 2u) << off;
    EXPECT_EQ(c[c.size() - 2], 6800) << off;
    EXPECT_EQ(c.back(), 800) << off;
  }
  // A FOR condition that fails while it runs (its area was closed) takes no
  // key and says so: it never counts as holding.
  dbftest::write_file(dir_.file("O.DBF"), dbftest::make_dbf(0x03, {{"FLAG", 'L', 1}}, {" T"}));
  WA* other = tabletest::open_table(2, dir_.file("O.DBF"), "O", false);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(GORECORD(other, 1), 1);
  ORDERBAG* b = ORDERBAGCREATE(wa_, dir_.file("F.CDX").c_str(), 1);
  ASSERT_NE(b, nullptr);
  ORDERTAG* o = ORDERTAGADD(b, "F", "NAME", "O->FLAG", VT_CHARACTER, 10, 0, 0);
  ASSERT_NE(o, nullptr);
  vcdx::task()->currentArea = 1;
  ASSERT_EQ(GORECORD(wa_, 1), 1);
  EXPECT_EQ(TAGFORTEST(o), 1);
  vcdx::task()->currentArea = 2;
  other->methods->DBFCLOSE(other);
  vcdx::task()->currentArea = 1;
  fake::clear_reports();
  EXPECT_EQ(TAGFORTEST(o), 0);
  EXPECT_FALSE(ixtest::codes().empty());
  ORDERBAGCLOSE(b);
}

}  // namespace
