// The order list over a peer bag: key upkeep through appends, changes and
// deletes in every order, the order list's open, focus and close, and the
// structural bag of a table opened shared (its lock scheme, its mode).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "zbe/dbfarea.h"
#include "index_support.h"
#include "methods.h"
#include "orders.h"
#include "plat/platform.h"
#include "peer_fixtures.h"
#include "services.h"
#include "table_support.h"

namespace {

using ixtest::Row;
using ixtest::copy_dup_keys;
using ixtest::pad;

int16_t add_bag(WA* wa, const char* name) {
  _VALUE_ operand{}, second{}, result{};
  std::string copy = name ? name : "";
  operand.value.text = name ? copy.data() : nullptr;
  DBORDERINFO info{&operand, &second, &result};
  return DBFORDERLISTADD(wa, &info) ? result.value.i16 : int16_t(-100);
}

int16_t focus(WA* wa, int16_t n) {
  _VALUE_ operand{}, second{}, result{};
  operand.value.i16 = n;
  DBORDERINFO info{&operand, &second, &result};
  DBFORDERLISTFOCUS(wa, &info);
  return result.value.i16;
}

using ixtest::put_text;
using ixtest::write_row;

// The records of each order's walk as the table's rows sort by its key.
std::vector<uint32_t> expected_order(const std::vector<Row>& rows, const std::string& tag) {
  std::vector<uint32_t> recs(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) recs[i] = uint32_t(i + 1);
  auto key_less = [&](uint32_t a, uint32_t b) {
    const Row& x = rows[a - 1];
    const Row& y = rows[b - 1];
    if (tag == "N" && x.n != y.n) return x.n < y.n;
    if (tag == "D" && x.day != y.day) return x.day < y.day;
    if (tag == "NAME" && x.name != y.name) return x.name < y.name;
    return a < b;
  };
  std::sort(recs.begin(), recs.end(), key_less);
  return recs;
}

// The field services the expression compiler asks, over the current area.
int16_t field_count() {
  const DBFAREA* d = vcdx::current_dbf();
  return d ? int16_t(d->fieldCount) : 0;
}
const char* field_name(int n) {
  const DBFAREA* d = vcdx::current_dbf();
  return d && n >= 1 && n <= d->fieldCount ? d->fields[n - 1].name : nullptr;
}
void string_type(int) {}

class OrderList : public ::testing::Test {
 protected:
  void SetUp() override {
    ixtest::install();
    saved_ = vcdx::g_services;
    table_ = *saved_;
    table_.VQ_FIELDCOUNT = field_count;
    table_.VQ_FIELDNAME = field_name;
    table_.VQ_SETSTRINGTYPE = string_type;
    vcdx::g_services = &table_;
    // The expression engine works in the task's work buffer.
    if (!vcdx::task()->workBuffer) vcdx::task()->workBuffer = workBuffer_;
  }
  void TearDown() override {
    tabletest::close_all();
    if (vcdx::task()->workBuffer == workBuffer_) vcdx::task()->workBuffer = nullptr;
    vcdx::g_services = saved_;
  }
  dbftest::TempDir dir_;
  const SERVICETABLE* saved_ = nullptr;
  SERVICETABLE table_{};
  alignas(8) static inline unsigned char workBuffer_[WORKBUFFER_SIZE];
};

TEST_F(OrderList, UpkeepKeepsEveryOrderEqualToTheTableAcrossAReopen) {
  std::vector<Row> rows;
  const std::string table = copy_dup_keys(dir_, &rows);
  ASSERT_FALSE(table.empty());
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "exclusive");
    WA* wa = tabletest::open_table(1, table, "DUP", shared);
    ASSERT_TRUE(wa);
    add_bag(wa, nullptr);
    ASSERT_EQ(wa->orderCount, 4);
    focus(wa, 1);  // upkeep works the same with a controlling order
    const size_t before = rows.size();
    uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 100000u; };
    for (int i = 0; i < 300; ++i) {
      Row r{pad(i % 7 ? "N" + std::to_string(next() % 50) : "", 10), int(next() % 2000) - 1000,
            i % 5 ? "20" + std::to_string(10 + next() % 15) + "0" + std::to_string(1 + next() % 9) + "15" : "        "};
      ASSERT_EQ(DBFAPPEND(wa, 0), 1);
      write_row(wa, r);
      rows.push_back(r);
    }
    for (int i = 0; i < 300; ++i) {
      const uint32_t rec = 1 + next() % uint32_t(rows.size());
      ASSERT_EQ(DBFGO(wa, rec), 1);
      Row r{pad("C" + std::to_string(next() % 40), 10), int(next() % 500), "19" + std::to_string(50 + next() % 40) + "1201"};
      write_row(wa, r);
      rows[rec - 1] = r;
    }
    for (int i = 0; i < 30; ++i) {
      ASSERT_EQ(DBFGO(wa, 1 + next() % uint32_t(rows.size())), 1);
      ASSERT_EQ(DBFDELETE(wa), 1);
    }
    ASSERT_EQ(DBFCLOSE(wa), 1);
    EXPECT_GT(rows.size(), before);
    EXPECT_TRUE(ixtest::codes().empty());

    wa = tabletest::open_table(1, table, "DUP", shared);
    ASSERT_TRUE(wa);
    add_bag(wa, nullptr);
    ASSERT_EQ(wa->orderCount, 4);
    for (int i = 1; i <= wa->orderCount; ++i) {
      ORDERTAG* o = ORDERAT(wa, i);
      SCOPED_TRACE(o->tagName);
      EXPECT_TRUE(ixtest::valid(o, uint32_t(rows.size())));
      std::vector<uint32_t> got;
      for (const auto& e : ixtest::walk(o, true)) got.push_back(e.second);
      if (o->unique) {
        // One entry a key, each naming a record that holds it.
        std::string last;
        for (const auto& e : ixtest::walk(o, true)) {
          EXPECT_EQ(e.first, rows[e.second - 1].name);
          EXPECT_LT(last, e.first + "~");
          last = e.first;
        }
        continue;
      }
      EXPECT_EQ(got, expected_order(rows, o->tagName));
    }
    ASSERT_EQ(DBFCLOSE(wa), 1);
    tabletest::close_all();
  }
}

TEST_F(OrderList, OpensFocusesAndClosesByTheRules) {
  std::vector<Row> rows;
  const std::string table = copy_dup_keys(dir_, &rows);
  WA* wa = tabletest::open_table(1, table, "DUP", false);
  ASSERT_TRUE(wa);
  EXPECT_EQ(add_bag(wa, nullptr), 0);
  for (int c : ixtest::codes()) ADD_FAILURE() << "reported " << c;
  ASSERT_EQ(wa->orderCount, 4);
  EXPECT_EQ(wa->structuralBag, 1);
  // Opening the structural bag again adds nothing.
  EXPECT_EQ(add_bag(wa, ""), 0);
  EXPECT_EQ(wa->orderCount, 4);
  // Tags in header order, numbered 1..4.
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(ORDERAT(wa, i)->orderNumber, i);
  EXPECT_LT(ORDERAT(wa, 1)->headerOffset, ORDERAT(wa, 2)->headerOffset);
  // A name that is nowhere: -1, nothing reported.
  EXPECT_EQ(add_bag(wa, dir_.file("nothing").c_str()), -100);
  // Focus: 0 answers the previous order and leaves natural order.
  EXPECT_EQ(focus(wa, 2), 0);
  EXPECT_EQ(wa->controllingOrder, 2);
  EXPECT_EQ(focus(wa, 0), 2);
  EXPECT_EQ(wa->dbf->controllingOrder, nullptr);
  // An order number that does not exist: 5700, nothing changes.
  focus(wa, 3);
  ixtest::codes();
  EXPECT_EQ(focus(wa, 9), 3);
  EXPECT_EQ(wa->controllingOrder, 3);
  // Info code 9 of an unknown tag leaves the word alone; 17 counts orders.
  _EVALBLOCK_ eb{};
  wa->evalBlock = &eb;
  eb.value.i16 = 77;
  char unknown[] = "NOSUCH";
  EXPECT_EQ(ORDERINFO(wa, 9, unknown), 1);
  EXPECT_EQ(eb.value.i16, 77);
  char known[] = "uname";
  ORDERINFO(wa, 9, known);
  EXPECT_EQ(eb.value.i16, 4);
  wa->evalBlock = nullptr;
  EXPECT_EQ(ORDERINFO(wa, 17, nullptr), 4);
  // A tag of a compound bag is not closed by the single-order close.
  DBORDERINFO none{};
  EXPECT_EQ(DBFORDERLISTDELETE(wa, &none), 0);
  EXPECT_EQ(wa->orderCount, 4);
  // Clearing the list: natural order, no bag, the lock scheme without it.
  EXPECT_EQ(DBFORDERLISTCLEAR(wa), 1);
  EXPECT_EQ(wa->orderCount, 0);
  EXPECT_EQ(wa->structuralBag, 0);
  EXPECT_EQ(wa->dbf->controllingOrder, nullptr);
  EXPECT_EQ(ORDERBAGFIRST(wa), nullptr);
  // Without orders codes 1-7, 10-16 and 18 answer 0, 17 answers 0.
  for (uint16_t code : {1, 2, 4, 5, 6, 10, 11, 14, 15, 16, 17, 18}) EXPECT_EQ(ORDERINFO(wa, code, nullptr), 0) << code;
}

TEST_F(OrderList, AStructuralBagOfASharedTableLocksAndReadsAsShared) {
  std::vector<Row> rows;
  const std::string table = copy_dup_keys(dir_, &rows);
  WA* wa = tabletest::open_table(1, table, "DUP", true);
  ASSERT_TRUE(wa);
  add_bag(wa, nullptr);
  ASSERT_EQ(wa->structuralBag, 1);
  ORDERBAG* bag = ORDERBAGFIRST(wa);
  ASSERT_TRUE(bag);
  // The turbo switch clears the table's shared flag for a skip or a seek:
  // the bag keeps the mode it was opened in.
  wa->dbf->shared = 0;
  EXPECT_TRUE(ORDERBAGSHARED(bag));
  wa->dbf->shared = 1;
  // A record lock lies where the programs that use the .CDX look for it.
  DBLOCKINFO li{};
  li.method = 2;
  li.record = 3;
  ASSERT_EQ(DBFLOCK(wa, &li), 1);
  EXPECT_TRUE(tabletest::locked_elsewhere(table, 0x7FFFFFFEu - 3, 1));
}

}  // namespace

// Expression keys are kept current by every write, and a write whose new
// key cannot be evaluated is refused before the record or any order
// changes: no order keeps the old key of a record that no longer holds it.
TEST_F(OrderList, AKeyThatCannotBeEvaluatedRefusesTheWriteAndExpressionKeysStayCurrent) {
  const std::vector<std::string> start = {"20200105 a   3", "20190720 b   1", "20211231 c   4", "20200105 d   2"};
  dbftest::write_file(dir_.file("E.DBF"), dbftest::make_dbf(0x03, {{"NAME", 'C', 10}, {"N", 'N', 4}}, {}));
  // Shared: every write reaches the file at once.
  WA* wa = tabletest::open_table(1, dir_.file("E.DBF"), "E", true);
  ASSERT_TRUE(wa);
  ORDERBAG* b = ORDERBAGCREATE(wa, dir_.file("E.CDX").c_str(), 1);
  ASSERT_TRUE(b);
  ASSERT_TRUE(ORDERTAGADD(b, "DAY", "STOD(LEFT(NAME,8))", "", VT_DATEJULIAN, 8, 0, 0));
  ASSERT_TRUE(ORDERTAGADD(b, "UP", "UPPER(SUBSTR(NAME,10))+STR(N,4)", "N > 1", VT_CHARACTER, 5, 0, 0));
  ORDERBAGCLOSE(b);
  std::string path = dir_.file("E.CDX");
  ASSERT_EQ(add_bag(wa, path.c_str()), 0);
  ASSERT_EQ(wa->orderCount, 2);
  for (const auto& row : start) {
    ASSERT_EQ(DBFAPPEND(wa, 0), 1);
    put_text(wa, 1, row.substr(0, 10));
    put_text(wa, 2, row.substr(10));
    ASSERT_EQ(DBFFLUSH(wa), 1);
  }
  // Every entry is its record's key as the expression now gives it, and
  // every record the FOR condition takes has one.
  auto consistent = [&](int records) {
    for (int i = 1; i <= wa->orderCount; ++i) {
      ORDERTAG* o = ORDERAT(wa, i);
      SCOPED_TRACE(o->tagName);
      EXPECT_TRUE(ixtest::valid(o, uint32_t(records)));
      std::vector<uint32_t> got, want;
      for (const auto& e : ixtest::walk(o, true)) {
        got.push_back(e.second);
        ASSERT_EQ(DBFGO(wa, e.second), 1);
        unsigned char key[MAX_KEY_LENGTH + 8];
        ASSERT_TRUE(KEYOFRECORD(wa, o, key)) << "record " << e.second;
        EXPECT_EQ(e.first, ixtest::key_of(o, key)) << "record " << e.second;
      }
      for (int r = 1; r <= records; ++r) {
        ASSERT_EQ(DBFGO(wa, uint32_t(r)), 1);
        if (TAGFORTEST(o)) want.push_back(uint32_t(r));
      }
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, want);
    }
  };
  consistent(4);

  // Changes move the records in both expression orders.
  ASSERT_EQ(DBFGO(wa, 2), 1);
  put_text(wa, 1, "20250101 z");
  put_text(wa, 2, "   7");
  ASSERT_EQ(DBFFLUSH(wa), 1);
  ASSERT_EQ(DBFAPPEND(wa, 0), 1);
  put_text(wa, 1, "19991231 q");
  put_text(wa, 2, "   5");
  ASSERT_EQ(DBFFLUSH(wa), 1);
  EXPECT_TRUE(ixtest::codes().empty());
  consistent(5);

  // Day 99 of month 13 has no day number: the write is refused, reported,
  // and neither the file nor any order changed.
  ASSERT_EQ(DBFGO(wa, 3), 1);
  put_text(wa, 1, "20201399 c");
  EXPECT_EQ(DBFFLUSH(wa), 0);
  const std::vector<int> reported = ixtest::codes();
  EXPECT_NE(std::find(reported.begin(), reported.end(), ORDER_ERR_KEY_INSERT), reported.end());
  const std::vector<unsigned char> file = ixtest::read_file(dir_.file("E.DBF"));
  const size_t header = file[8] | size_t(file[9]) << 8, length = file[10] | size_t(file[11]) << 8;
  EXPECT_EQ(std::string(file.begin() + long(header + 2 * length + 1), file.begin() + long(header + 2 * length + 11)),
            "20211231 c");
  // Put right, the record writes and both orders follow it.
  put_text(wa, 1, "20201130 c");
  ASSERT_EQ(DBFFLUSH(wa), 1);
  consistent(5);
  ASSERT_EQ(DBFCLOSE(wa), 1);
}

namespace {

// A shared table of 40 wide records with one order on NAME, whose bag stays
// smaller than the table.
class WideTable : public OrderList {
 protected:
  static constexpr int kRecords = 40;
  WA* open() {
    dbftest::write_file(dir_.file("W.DBF"), dbftest::make_dbf(0x03, {{"NAME", 'C', 10}, {"PAD", 'C', 240}}, {}));
    WA* wa = tabletest::open_table(1, dir_.file("W.DBF"), "W", true);
    if (!wa) return nullptr;
    ORDERBAG* b = ORDERBAGCREATE(wa, bag().c_str(), 1);
    if (!b || !ORDERTAGADD(b, "NAME", "NAME", "", VT_CHARACTER, 10, 0, 0)) return nullptr;
    ORDERBAGCLOSE(b);
    if (add_bag(wa, bag().c_str()) != 0) return nullptr;
    for (int i = 0; i < kRecords; ++i) {
      if (DBFAPPEND(wa, 0) != 1) return nullptr;
      put_text(wa, 1, "n" + std::to_string(i));
      if (DBFFLUSH(wa) != 1) return nullptr;
    }
    return wa;
  }
  std::string table() const { return dir_.file("W.DBF"); }
  std::string bag() const { return dir_.file("W.CDX"); }
};

// An appended copy whose record write is cut short (the file size limit
// stands in for a full disk) leaves no key behind in the orders: the table
// keeps its old records and every entry names one of them.
TEST_F(WideTable, ACopyThatCannotBeWrittenLeavesNoKey) {
  WA* wa = open();
  ASSERT_TRUE(wa);
  const uint64_t size = ixtest::read_file(table()).size();
  ASSERT_LT(ixtest::read_file(bag()).size(), size) << "the bag's writes stay under the limit";
  const int rc = tabletest::in_child([&]() -> int {
    if (DBFGO(wa, 3) != 1) return 1;
    if (!tabletest::limit_file_size(size)) return 2;
    if (DBFAPPEND(wa, 1) != 0) return 3;
    tabletest::lift_file_size_limit();
    ORDERTAG* o = ORDERAT(wa, 1);
    if (!ixtest::valid(o, uint32_t(kRecords))) return 4;
    if (ixtest::walk(o, true).size() != size_t(kRecords)) return 5;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

// A record write keeps the record locked until its keys are in the orders:
// another program that took the record in between would find the old key
// gone or the new one missing and leave both keys of the record behind.
TEST_F(WideTable, TheRecordStaysLockedUntilItsKeysAreWritten) {
  WA* wa = open();
  ASSERT_TRUE(wa);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const auto bytes = dbftest::read_file(table());
  const uint32_t at = uint32_t(bytes[8] | bytes[9] << 8) + 2 * 251 + 1;  // record 3's NAME
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The other program holds the bag's header until the record's new bytes
    // are in the file, then tells whether the record was still locked.
    const int fd = ::open(bag().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || !plat::lock_region(fd, BAG_HEADER_LOCK, 1, true)) _exit(10);
    if (write(ready[1], "x", 1) != 1) _exit(11);
    const int dbf = ::open(table().c_str(), O_RDONLY | O_CLOEXEC);
    char name[3] = {};
    for (int i = 0; i < 5000 && std::memcmp(name, "zz", 2) != 0; ++i) {
      if (pread(dbf, name, 2, at) != 2) _exit(12);
      usleep(1000);
    }
    const int rc = std::memcmp(name, "zz", 2) != 0 ? 13 : tabletest::locked_elsewhere(table(), 0, 0xFFFFFFFFu) ? 0 : 14;
    plat::unlock_region(fd, BAG_HEADER_LOCK, 1);
    _exit(rc);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  const int16_t timeout = vcdx::task()->lockTimeout;
  vcdx::task()->lockTimeout = 10;
  ASSERT_EQ(DBFGO(wa, 3), 1);
  put_text(wa, 1, "zz");
  EXPECT_EQ(DBFFLUSH(wa), 1);
  vcdx::task()->lockTimeout = timeout;
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(ixtest::valid(ORDERAT(wa, 1), uint32_t(kRecords)));
  close(ready[0]);
  close(ready[1]);
}

}  // namespace

namespace {

// A blank record appended and then refused at its first write (its key
// cannot be evaluated) stays in the table as the append wrote it. Once the
// edit is given up (the area moves on, or closes), that blank record's
// keys are in the orders: the table never keeps a record its orders lack.
TEST_F(OrderList, ARefusedFirstWriteOfAnAppendedRecordLeavesItsBlankKeysOnceGivenUp) {
  for (bool close : {false, true}) {
    for (bool shared : {false, true}) {
      SCOPED_TRACE(std::string(close ? "close" : "move") + (shared ? " shared" : " exclusive"));
      tabletest::close_all();
      dbftest::write_file(dir_.file("A.DBF"), dbftest::make_dbf(0x03, {{"NAME", 'C', 10}}, {}));
      WA* wa = tabletest::open_table(1, dir_.file("A.DBF"), "A", shared);
      ASSERT_TRUE(wa);
      ORDERBAG* b = ORDERBAGCREATE(wa, dir_.file("A.CDX").c_str(), 1);
      ASSERT_TRUE(b);
      ASSERT_TRUE(ORDERTAGADD(b, "DAY", "STOD(LEFT(NAME,8))", "", VT_DATEJULIAN, 8, 0, 0));
      ASSERT_TRUE(ORDERTAGADD(b, "NAME", "NAME", "", VT_CHARACTER, 10, 0, 0));
      ORDERBAGCLOSE(b);
      ASSERT_GE(add_bag(wa, dir_.file("A.CDX").c_str()), 0);
      for (const char* name : {"20200105 a", "20190720 b"}) {
        ASSERT_EQ(DBFAPPEND(wa, 0), 1);
        put_text(wa, 1, name);
        ASSERT_EQ(DBFFLUSH(wa), 1);
      }
      ASSERT_EQ(DBFAPPEND(wa, 0), 1);
      put_text(wa, 1, "20201399 c");
      EXPECT_EQ(DBFFLUSH(wa), 0);
      if (close) {
        DBFCLOSE(wa);
        wa = tabletest::open_table(1, dir_.file("A.DBF"), "A", shared);
        ASSERT_TRUE(wa);
        ASSERT_GE(add_bag(wa, dir_.file("A.CDX").c_str()), 0);
      } else {
        DBFGO(wa, 1);  // answers the failed flush
      }
      int32_t count = 0;
      DBFRECCOUNT(wa, &count);
      ASSERT_EQ(count, 3);
      ASSERT_EQ(wa->orderCount, 2);
      for (int i = 1; i <= wa->orderCount; ++i) {
        ORDERTAG* o = ORDERAT(wa, i);
        SCOPED_TRACE(o->tagName);
        EXPECT_TRUE(ixtest::valid(o, 3));
        std::vector<uint32_t> recs;
        for (const auto& e : ixtest::walk(o, true)) recs.push_back(e.second);
        std::sort(recs.begin(), recs.end());
        EXPECT_EQ(recs, (std::vector<uint32_t>{1, 2, 3}));
      }
    }
  }
}

}  // namespace
