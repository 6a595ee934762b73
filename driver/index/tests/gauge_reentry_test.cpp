// An order build reports progress to the task's gauge window, whose
// procedure may call back into the driver. A second build or a pack
// started from there (on another table) answers busy; the build that was
// running keeps its sort and scratch arena and writes every key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fake_services.h"
#include "index_support.h"
#include "methods.h"
#include "orders.h"
#include "plat/platform.h"
#include "table_support.h"
#include "zbe/dbfarea.h"
#include "zbe/errors.h"

namespace {

class GaugeReentry : public ::testing::Test {
 protected:
  void SetUp() override { ixtest::install(); }
  void TearDown() override { tabletest::close_all(); }
  dbftest::TempDir dir_;
};

// A tag on NAME in the table's structural bag.
int16_t create_tag(WA* wa, const char* tag) {
  std::string t = tag, k = "NAME";
  ORDERCONDITION cond{};
  _VALUE_ result{}, keyValue{};
  keyValue.value.text = k.data();
  DBORDERCREATEINFO info{&cond, nullptr, t.data(), 0, &result, &keyValue};
  return DBFORDERCREATE(wa, &info) ? result.value.i16 : int16_t(-1);
}

// n records of NAME C(10), every `deleted`-th one deleted (0: none), and the
// (key, record) pairs a tag on NAME holds once the deleted ones are packed away.
void table_rows(int n, int deleted, std::vector<std::string>* rows, std::vector<ixtest::Entry>* want) {
  for (int i = 1; i <= n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "K%09d", (i * 7919) % 4001);
    const bool gone = deleted && i % deleted == 0;
    rows->push_back(std::string(gone ? "*" : " ") + name);
    if (!gone) want->push_back({name, uint32_t(want->size() + 1)});
  }
  std::stable_sort(want->begin(), want->end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

TEST_F(GaugeReentry, ABuildFromTheGaugeOfAnotherIsRefused) {
  std::vector<std::string> rows;
  std::vector<ixtest::Entry> want;
  table_rows(3000, 0, &rows, &want);
  dbftest::write_file(dir_.file("A.DBF"), dbftest::make_dbf(0x03, {{"NAME", 'C', 10}}, rows));
  dbftest::write_file(dir_.file("B.DBF"), dbftest::make_dbf(0x03, {{"NAME", 'C', 10}}, rows));
  WA* b = tabletest::open_table(2, dir_.file("B.DBF"), "B", false);
  WA* a = tabletest::open_table(1, dir_.file("A.DBF"), "A", false);
  ASSERT_TRUE(a && b);
  int tags = 0;
  for (bool pack : {false, true})
  for (int at : {20, 60}) {  // while the keys are read, while the pages are written
    SCOPED_TRACE(testing::Message() << "pack " << pack << " at " << at);
    struct Call {
      WA* other;
      int at;
      bool pack;
      int16_t answer = 0;
      bool called = false;
    } call{b, at, pack};
    const intptr_t gauge = plat::create_window(
        [](intptr_t, unsigned msg, uintptr_t wp, intptr_t, void* user) -> intptr_t {
          auto* c = static_cast<Call*>(user);
          if (msg != plat::WM_KEYDOWN || c->called || -intptr_t(wp) < c->at) return 0;
          c->called = true;
          const int16_t current = fake::task_row()->currentArea;
          fake::task_row()->currentArea = 2;
          c->answer = c->pack ? int16_t(DBFPACK(c->other) ? 1 : -1)
                              : create_tag(c->other, ("T" + std::to_string(c->at)).c_str());
          fake::task_row()->currentArea = current;
          return 0;
        },
        &call);
    fake::task_row()->progressWindow = gauge;
    fake::clear_reports();
    const int16_t n = create_tag(a, ("T" + std::to_string(++tags)).c_str());
    fake::task_row()->progressWindow = 0;
    plat::destroy_window(gauge);
    ASSERT_TRUE(call.called);
    EXPECT_EQ(call.answer, -1);
    EXPECT_EQ(ixtest::codes(), std::vector<int>{zbe::E_LOCK});
    ASSERT_GT(n, 0);
    ORDERTAG* o = ORDERAT(a, n);
    ASSERT_TRUE(o);
    EXPECT_EQ(ixtest::walk(o, true), want);
  }
}

// The other way round: an order asked for from the gauge of a pack of the
// same table would be built from records the pack is moving: busy, and the
// pack goes on to the end with the table whole.
TEST_F(GaugeReentry, AnOrderAskedForDuringAPackIsRefused) {
  const std::string ini = "[zbe]\nArenaBytes=64512\n";
  dbftest::write_file(dir_.file("small.ini"), std::vector<unsigned char>(ini.begin(), ini.end()));
  setenv("ZBE_WININI", dir_.file("small.ini").c_str(), 1);
  std::vector<std::string> rows;
  std::vector<ixtest::Entry> want;
  table_rows(20000, 3, &rows, &want);  // several chunks of the smallest pack buffer
  dbftest::write_file(dir_.file("A.DBF"), dbftest::make_dbf(0x03, {{"NAME", 'C', 10}}, rows));
  WA* a = tabletest::open_table(1, dir_.file("A.DBF"), "A", false);
  ASSERT_TRUE(a);
  struct Call {
    WA* wa;
    int16_t answer = 0;
    bool called = false;
  } call{a};
  const intptr_t gauge = plat::create_window(
      [](intptr_t, unsigned msg, uintptr_t, intptr_t, void* user) -> intptr_t {
        auto* c = static_cast<Call*>(user);
        if (msg != plat::WM_KEYDOWN || c->called) return 0;
        c->called = true;
        c->answer = create_tag(c->wa, "NAME");
        return 0;
      },
      &call);
  fake::task_row()->progressWindow = gauge;
  fake::clear_reports();
  EXPECT_EQ(DBFPACK(a), 1);
  fake::task_row()->progressWindow = 0;
  plat::destroy_window(gauge);
  unsetenv("ZBE_WININI");
  ASSERT_TRUE(call.called);
  EXPECT_EQ(call.answer, -1);
  EXPECT_EQ(ixtest::codes(), std::vector<int>{zbe::E_LOCK});
  EXPECT_EQ(ORDERAT(a, 1), nullptr);
  // The packed table holds every live record, in order.
  const int16_t n = create_tag(a, "NAME");
  ASSERT_GT(n, 0);
  EXPECT_EQ(ixtest::walk(ORDERAT(a, n), true), want);
}

}  // namespace
