// A user's table in a deep directory opens, takes a change and opens again
// through the engine, with its memo file beside it; its path comes back whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbf_support.h"
#include "zbe/dbfarea.h"
#include "zbe/records.h"
#include "zbe2016.h"

namespace {

std::string g_hostText;
const char* host_string(const char* buffer, size_t length) {
  g_hostText.assign(buffer, length);
  return g_hostText.c_str();
}

class LongPathsThroughEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    VQ_ERRORLEVEL(0);
    VQ_SETERRORHOOK(1);
    VQ_SETSTRINGTYPE(1);
    while (VQ_ERRORTEST() != 0) {
    }
  }
  void TearDown() override {
    VQ_SETHOSTSERVICES(nullptr);
    VQ_CLOSEALL();
  }
  dbftest::TempDir dir_;
};

TEST_F(LongPathsThroughEngine, OpenWriteCloseReopen) {
  std::vector<unsigned char> fpt(512, 0);
  fpt[3] = 8;
  fpt[7] = 64;
  for (size_t length : {300u, 3000u}) {
    SCOPED_TRACE(length);
    std::string dir = dbftest::deep_dir(dir_.path, length);
    std::string table = dir + "/ORDERS.DBF";
    dbftest::write_file(table, dbftest::make_dbf(0xF5, {{"NAME", 'C', 8}, {"NOTE", 'M', 10}}, {" first"}));
    dbftest::write_file(dir + "/ORDERS.FPT", fpt);

    ASSERT_GT(VQ_USE((dir + "/orders").c_str(), "ORDERS", 2, 2), 0) << "error " << VQ_ERRORTEST();
    _TASKINFO_* t = TASKPTR();
    EXPECT_NE(t->areaTable[t->currentArea].area->dbf->memoFile, nullptr);
    VQ_REPLACE("NAME", ZBE_VT_CHARACTER, "second");
    VQ_CLOSE();
    EXPECT_EQ(VQ_ERRORTEST(), 0);

    ASSERT_GT(VQ_USE(table.c_str(), "ORDERS", 1, 2), 0) << "error " << VQ_ERRORTEST();
    EXPECT_STREQ(VQ_GETSTRING("NAME"), "second  ");
    // A C-string result holds 1025 bytes: a longer path is not cut into the
    // name of another file. A host string takes it whole.
    EXPECT_EQ(std::string(VQ_BASENAME()), table.size() < RESULTBUFFER_SIZE ? table : "");
    ZBE_HOSTSERVICES host{nullptr, host_string, nullptr, nullptr};
    VQ_SETHOSTSERVICES(&host);
    VQ_SETSTRINGTYPE(0);
    EXPECT_EQ(std::string(VQ_BASENAME()), table);
    VQ_SETSTRINGTYPE(1);
    VQ_SETHOSTSERVICES(nullptr);
    VQ_CLOSE();
    EXPECT_EQ(VQ_ERRORTEST(), 0);
  }
}

}  // namespace
