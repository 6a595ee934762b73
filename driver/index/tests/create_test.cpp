// Order creation and rebuild at their edges: the gauge's arithmetic and the
// layout's limit, keys cut to the longest the format holds, companion
// names in the table's case, change counters carried on, builds that fail
// leaving nothing half-built, and a single-order file recreated while
// another program holds it open.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "build.h"
#include "fake_services.h"
#include "file.h"
#include "index_support.h"
#include "lock.h"
#include "methods.h"
#include "orders.h"
#include "plat/platform.h"
#include "services.h"
#include "table_support.h"
#include "zbe/dbfarea.h"
#include "zbe/errors.h"

namespace {

using ixtest::create_order;

// Records of one NAME C(10) field.
std::vector<std::string> rows(const std::vector<std::string>& names) {
  std::vector<std::string> r;
  for (const auto& n : names) r.push_back(" " + ixtest::pad(n, 10));
  return r;
}

std::vector<std::string> numbered(int n) {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("n" + std::to_string((i * 7) % n));
  return names;
}

uint32_t counter_of(const std::string& path) {
  const std::vector<unsigned char> b = ixtest::read_file(path);
  return b.size() < 12 ? 0 : uint32_t(b[8]) << 24 | uint32_t(b[9]) << 16 | uint32_t(b[10]) << 8 | b[11];
}

void set_counter(const std::string& path, uint32_t value) {
  std::vector<unsigned char> b = ixtest::read_file(path);
  ASSERT_GE(b.size(), 12u);
  for (int i = 0; i < 4; ++i) b[size_t(8 + i)] = uint8_t(value >> (24 - 8 * i));
  dbftest::write_file(path, b);
}

int16_t add_bag(WA* wa, const std::string& path) {
  _VALUE_ operand{}, second{}, result{};
  std::string copy = path;
  operand.value.text = copy.data();
  DBORDERINFO info{&operand, &second, &result};
  return DBFORDERLISTADD(wa, &info) ? result.value.i16 : int16_t(-100);
}

void collect(void* ctx, const char* name, uint32_t) { static_cast<std::vector<std::string>*>(ctx)->push_back(name); }

// The tag names a bag's directory lists, opened apart from any area's list.
std::vector<std::string> directory(WA* wa, const std::string& path) {
  std::vector<std::string> names;
  ORDERBAG* bag = ORDERBAGOPEN(wa, path.c_str(), 1);
  if (!bag) return {"(no bag)"};
  if (ORDERBAGTAGS(bag, collect, &names) < 0) names.push_back("(damaged)");
  ORDERBAGCLOSE(bag);
  return names;
}

bool contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }


class OrderCreation : public ::testing::Test {
 protected:
  void SetUp() override { ixtest::install(); }
  void TearDown() override {
    tabletest::close_all();
    unsetenv("ZBE_WININI");
  }
  WA* table(const std::string& name, const std::vector<std::string>& names, bool shared = false) {
    dbftest::write_file(dir_.file(name), dbftest::make_dbf(0x03, {{"NAME", 'C', 10}}, rows(names)));
    return tabletest::open_table(1, dir_.file(name), "T", shared);
  }
  dbftest::TempDir dir_;
};

// The gauge's percentages stay right past the 21.4 million records where
// j x 100 leaves 32 bits.
TEST(BuildArithmetic, PercentagesOfLargeCounts) {
  struct Case {
    uint64_t j, total;
    int want;
  } cases[] = {{1, 2, 25},
               {2, 2, 50},
               {1, 4, 12},
               {3, 4, 37},
               {21474837, 21474837, 50},
               {15000000, 30000000, 25},
               {30000000, 30000000, 50},
               {4294967295u, 4294967295u, 50},
               {0, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(BUILDPERCENT(c.j, c.total), c.want) << c.j << "/" << c.total;
}

// Every record count up to 32 bits has a sound layout for every key
// length; a count past 32 bits is refused, the format stopping there.
TEST(BuildArithmetic, LayoutsHoldEveryRecordNumberOf32Bits) {
  for (int kl : {1, 2, 4, 7, 10, 20, 40, 64, 100, 200, 240}) {
    for (uint64_t records : {0ull, 4095ull, 1ull << 24, 0x7FFFFFFFull, 0xFFFFFFFFull}) {
      SCOPED_TRACE(std::to_string(kl) + " " + std::to_string(records));
      LEAFCODING c{};
      ASSERT_TRUE(BUILDCODING(kl, records, &c));
      EXPECT_LE(c.recBits, 32);
      EXPECT_TRUE(c.recBits == 32 || records < (1ull << c.recBits));
    }
    for (uint64_t records : {1ull << 32, 1ull << 40}) {
      LEAFCODING c{};
      EXPECT_FALSE(BUILDCODING(kl, records, &c)) << kl << " " << records;
    }
  }
}

// A key expression whose result is longer than the format holds makes a
// 240-byte key: the first 240 bytes of the value.
TEST_F(OrderCreation, KeysLongerThan240BytesAreCutTo240) {
  WA* wa = table("L.DBF", {"b", "a", "c"});
  ASSERT_TRUE(wa);
  const int16_t n = create_order(wa, "long", "LONG", "NAME + SPACE(280) + NAME");
  ASSERT_GT(n, 0) << ::testing::PrintToString(ixtest::codes()) << ::testing::PrintToString(fake::reports().empty() ? std::string() : fake::reports().back().arg);
  ORDERTAG* o = ORDERAT(wa, n);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->keyLength, MAX_KEY_LENGTH);
  EXPECT_TRUE(ixtest::valid(o, 3));
  const std::vector<ixtest::Entry> got = ixtest::walk(o, true);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], ixtest::Entry(ixtest::pad("a", 240), 2));
  EXPECT_EQ(got[2], ixtest::Entry(ixtest::pad("c", 240), 3));
}

// Bags and single-order files made by a creation take the table's case
// (items.dbf: items.cdx), and a file already there under another case is
// the one used, never a second file beside it.
TEST_F(OrderCreation, CompanionNamesKeepTheTablesCaseAndExistingFilesAreReused) {
  WA* wa = table("items.dbf", {"x", "y"});
  ASSERT_TRUE(wa);
  ASSERT_GT(create_order(wa, nullptr, "A", "NAME"), 0);
  ASSERT_GT(create_order(wa, "solo", nullptr, "NAME"), 0);
  EXPECT_EQ(dbftest::list_dir(dir_.path), (std::vector<std::string>{"items.cdx", "items.dbf", "solo.idx"}));
  tabletest::close_all();
  ASSERT_EQ(std::rename(dir_.file("items.cdx").c_str(), dir_.file("ITEMS.CDX").c_str()), 0);
  ASSERT_EQ(std::rename(dir_.file("solo.idx").c_str(), dir_.file("SOLO.IDX").c_str()), 0);
  wa = tabletest::open_table(1, dir_.file("items.dbf"), "T", false);
  ASSERT_TRUE(wa);
  // Replacing the only tag, adding one, and recreating the single order.
  ASSERT_GT(create_order(wa, nullptr, "A", "NAME"), 0);
  ASSERT_GT(create_order(wa, nullptr, "B", "NAME"), 0);
  ASSERT_GT(create_order(wa, "solo", nullptr, "NAME"), 0);
  EXPECT_TRUE(ixtest::codes().empty());
  EXPECT_EQ(dbftest::list_dir(dir_.path), (std::vector<std::string>{"ITEMS.CDX", "SOLO.IDX", "items.dbf"}));
  EXPECT_EQ(directory(wa, dir_.file("ITEMS.CDX")), (std::vector<std::string>{"A", "B"}));
}

// A bag or single-order name given without an extension gets the default one
// in upper case unless the name has no upper-case letter, whatever the
// table's own case; a name with an extension stays as given.
TEST_F(OrderCreation, AGivenNameTakesTheDefaultExtensionByItsOwnCase) {
  WA* wa = table("items.dbf", {"x", "y"});
  ASSERT_TRUE(wa);
  ASSERT_GT(create_order(wa, "Other", "A", "NAME"), 0);
  ASSERT_GT(create_order(wa, "lower", "A", "NAME"), 0);
  ASSERT_GT(create_order(wa, "Single", nullptr, "NAME"), 0);
  ASSERT_GT(create_order(wa, "given.Cdx", "A", "NAME"), 0);
  EXPECT_TRUE(ixtest::codes().empty());
  EXPECT_EQ(dbftest::list_dir(dir_.path),
            (std::vector<std::string>{"Other.CDX", "Single.IDX", "given.Cdx", "items.dbf", "lower.cdx"}));
}

// A rebuild, and a creation that cuts an existing file and writes it again,
// carry the change counter on (old + 1): a program that saw the old file
// must see a change, which a counter started again from 0 could hide.
TEST_F(OrderCreation, RebuildAndRecreationCarryTheChangeCounterOn) {
  WA* wa = table("C.DBF", numbered(50));
  ASSERT_TRUE(wa);
  ASSERT_GT(create_order(wa, "bag", "A", "NAME"), 0);
  ASSERT_GT(create_order(wa, "solo", nullptr, "NAME"), 0);
  tabletest::close_all();
  const std::string bag = dir_.file("bag.cdx"), solo = dir_.file("solo.idx");
  set_counter(bag, 41);
  set_counter(solo, 70);
  auto reopen = [&] {
    tabletest::close_all();
    wa = tabletest::open_table(1, dir_.file("C.DBF"), "T", false);
    return wa && add_bag(wa, bag) >= 0 && add_bag(wa, solo) >= 0;
  };
  ASSERT_TRUE(reopen());
  ASSERT_EQ(DBFORDERLISTREBUILD(wa), 1);
  tabletest::close_all();
  EXPECT_EQ(counter_of(bag), 42u);
  EXPECT_EQ(counter_of(solo), 71u);
  // The only tag replaced: the bag is cut and starts over after its directory.
  ASSERT_TRUE(reopen());
  ASSERT_GT(create_order(wa, "bag", "A", "NAME"), 0);
  ASSERT_GT(create_order(wa, "solo", nullptr, "NAME"), 0);
  tabletest::close_all();
  EXPECT_EQ(counter_of(bag), 43u);
  EXPECT_EQ(counter_of(solo), 72u);
  EXPECT_TRUE(ixtest::codes().empty());
  ASSERT_TRUE(reopen());
  ASSERT_EQ(wa->orderCount, 2);
  for (int i = 1; i <= wa->orderCount; ++i) EXPECT_TRUE(ixtest::valid(ORDERAT(wa, i), 50));
}

// A creation whose build fails (a record whose key cannot be evaluated, a
// sort that cannot be planned) leaves nothing of the new tag: a new bag is
// gone, a bag that had other tags lists exactly those and they read as
// before, and a bag whose only tag was being replaced lists none.
TEST_F(OrderCreation, AFailedBuildLeavesNothingHalfBuilt) {
  std::vector<std::string> names = {"20200105 a", "20190720 b", "20211231 c", "20200105 d", "20201399 e",
                                    "20200101 f"};
  WA* wa = table("F.DBF", names);
  ASSERT_TRUE(wa);
  ASSERT_GT(create_order(wa, "two", "A", "NAME"), 0);
  ASSERT_GT(create_order(wa, "one", "D", "NAME"), 0);
  EXPECT_TRUE(ixtest::codes().empty());
  struct Case {
    const char* bag;
    const char* tag;
    std::vector<std::string> left;  // the tags listed afterwards; empty with none
    bool file;                      // the bag file stays
  } cases[] = {{"fresh", "D", {}, false}, {"two", "D", {"A"}, true}, {"one", "D", {}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bag);
    tabletest::close_all();
    wa = tabletest::open_table(1, dir_.file("F.DBF"), "T", false);
    ASSERT_TRUE(wa);
    fake::clear_reports();
    // Day 99 of month 13 (record 5) has no day number.
    EXPECT_EQ(create_order(wa, c.bag, c.tag, "STOD(LEFT(NAME,8))"), -1);
    // The evaluator's own error, once, and nothing after it.
    EXPECT_EQ(ixtest::codes(), std::vector<int>{zbe::E_EXPR_DATE});
    const std::string path = dir_.file(std::string(c.bag) + ".cdx");
    EXPECT_EQ(access(path.c_str(), F_OK) == 0, c.file);
    if (!c.file) continue;
    EXPECT_EQ(directory(wa, path), c.left);
    if (c.left.empty()) continue;
    ASSERT_GE(add_bag(wa, path), 0);
    ASSERT_EQ(wa->orderCount, 1);
    ORDERTAG* o = ORDERAT(wa, 1);
    EXPECT_TRUE(ixtest::valid(o, uint32_t(names.size())));
    EXPECT_EQ(ixtest::walk(o, true).size(), names.size());
  }
}

// A creation that fails in a bag the area has open (the structural bag or
// another) leaves that bag's other tags open in the area's list, so that
// the records changed afterwards still reach them.
TEST_F(OrderCreation, AFailedCreationInAnOpenBagKeepsItsOtherTagsCurrent) {
  std::vector<std::string> names = {"20200105 a", "20201399 b", "20200101 c"};
  WA* wa = table("O.DBF", names);
  ASSERT_TRUE(wa);
  ASSERT_GT(create_order(wa, nullptr, "A", "NAME"), 0);
  ASSERT_GT(create_order(wa, nullptr, "C", "UPPER(NAME)"), 0);
  ASSERT_GT(create_order(wa, "other", "B", "NAME"), 0);
  ASSERT_EQ(wa->orderCount, 3);
  struct Case {
    const char* bag;
    const char* tag;
  } cases[] = {{nullptr, "D"}, {nullptr, "A"}, {"other", "D"}};
  uint32_t records = uint32_t(names.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bag ? c.bag : "structural") + " " + c.tag);
    fake::clear_reports();
    // Record 2's day 99 of month 13 has no day number.
    EXPECT_EQ(create_order(wa, c.bag, c.tag, "STOD(LEFT(NAME,8))"), -1);
    ASSERT_EQ(wa->orderCount, 3);
    ASSERT_EQ(DBFAPPEND(wa, 0), 1);
    _VALUE_ v{};
    v.type = VT_CHARACTER;
    std::string text = "20210101 " + std::to_string(records);
    v.value.text = text.data();
    ASSERT_EQ(DBFPUTVALUE(wa, 1, &v), 1);
    ASSERT_EQ(DBFFLUSH(wa), 1);
    ++records;
    for (int i = 1; i <= wa->orderCount; ++i) {
      ORDERTAG* o = ORDERAT(wa, i);
      ASSERT_TRUE(o);
      EXPECT_TRUE(ixtest::valid(o, records)) << o->tagName;
      EXPECT_EQ(ixtest::walk(o, true).size(), records) << o->tagName;
    }
  }
}

// A single-order file that a failed recreation had already cut (it is
// written again in place) is left empty: it never opens afterwards as an
// order of the new key that misses the table's records.
TEST_F(OrderCreation, AFailedRecreationOfASingleOrderFileLeavesNoOrderThatMissesKeys) {
  for (bool shared : {false, true}) {
    for (bool open : {false, true}) {
      SCOPED_TRACE(std::string(shared ? "shared" : "exclusive") + (open ? " open" : ""));
      tabletest::close_all();
      WA* wa = table("I.DBF", {"20200105 a", "20201399 b", "20200101 c"}, shared);
      ASSERT_TRUE(wa);
      ASSERT_GT(create_order(wa, "solo", nullptr, "NAME"), 0);
      if (!open) {
        tabletest::close_all();
        wa = tabletest::open_table(1, dir_.file("I.DBF"), "T", shared);
        ASSERT_TRUE(wa);
      }
      fake::clear_reports();
      EXPECT_EQ(create_order(wa, "solo", nullptr, "STOD(LEFT(NAME,8))"), -1);
      EXPECT_EQ(ixtest::codes(), std::vector<int>{zbe::E_EXPR_DATE});
      EXPECT_EQ(wa->orderCount, 0);
      fake::clear_reports();
      if (add_bag(wa, dir_.file("solo.idx")) < 0) continue;
      ASSERT_EQ(wa->orderCount, 1);
      EXPECT_EQ(ixtest::walk(ORDERAT(wa, 1), true).size(), 3u) << ORDERAT(wa, 1)->keyText;
    }
  }
}

// A rebuild in which one tag's key cannot be evaluated (a record changed
// by another program holds an impossible date) fails, and the area holds
// no order whose pages it cut away: the bag's other tags are built and
// stay open, current with the records written afterwards, the failed tag
// is gone from the directory, and a single-order file is left empty.
TEST_F(OrderCreation, AFailedRebuildLeavesNoOrderOverPagesItCut) {
  std::vector<std::string> names;
  for (int i = 0; i < 600; ++i) names.push_back("20200105 " + std::to_string(i % 10));
  WA* wa = table("RB.DBF", names);
  ASSERT_TRUE(wa);
  ASSERT_GT(create_order(wa, nullptr, "B", "NAME + NAME"), 0);
  ASSERT_GT(create_order(wa, nullptr, "A", "STOD(LEFT(NAME,8))"), 0);
  ASSERT_GT(create_order(wa, nullptr, "C", "RIGHT(NAME,1)"), 0);
  ASSERT_GT(create_order(wa, "solo", nullptr, "STOD(LEFT(NAME,8))"), 0);
  tabletest::close_all();
  std::vector<unsigned char> bytes = ixtest::read_file(dir_.file("RB.DBF"));
  const size_t header = size_t(bytes[8] | bytes[9] << 8), length = size_t(bytes[10] | bytes[11] << 8);
  std::memcpy(&bytes[header + length * 400 + 5], "1399", 4);  // record 401
  dbftest::write_file(dir_.file("RB.DBF"), bytes);
  for (bool solo : {false, true}) {
    SCOPED_TRACE(solo ? "single-order file" : "structural bag");
    tabletest::close_all();
    wa = tabletest::open_table(1, dir_.file("RB.DBF"), "T", false);
    ASSERT_TRUE(wa);
    ASSERT_GE(add_bag(wa, dir_.file(solo ? "solo.idx" : "RB.CDX")), 0);
    ASSERT_EQ(wa->orderCount, solo ? 1 : 3);
    fake::clear_reports();
    EXPECT_EQ(DBFORDERLISTREBUILD(wa), 0);
    EXPECT_TRUE(contains(ixtest::codes(), zbe::E_EXPR_DATE));
    ASSERT_EQ(DBFAPPEND(wa, 0), 1);
    ixtest::put_text(wa, 1, "20210101 x");
    DBFFLUSH(wa);
    std::vector<std::string> tags;
    for (int i = 1; i <= wa->orderCount; ++i) {
      ORDERTAG* o = ORDERAT(wa, i);
      ASSERT_TRUE(o);
      tags.push_back(o->tagName);
      EXPECT_TRUE(ixtest::valid(o, 601)) << o->tagName;
      EXPECT_EQ(ixtest::walk(o, true).size(), 601u) << o->tagName;
    }
    EXPECT_EQ(tags, solo ? std::vector<std::string>{} : (std::vector<std::string>{"B", "C"}));
    fake::clear_reports();
    if (solo) {
      EXPECT_LT(add_bag(wa, dir_.file("solo.idx")), 0);
    } else {
      EXPECT_EQ(directory(wa, dir_.file("RB.CDX")), (std::vector<std::string>{"B", "C"}));
    }
  }
}

}  // namespace

namespace {

// A sort that cannot be planned (more records than the smallest arena can
// sort in its most runs) fails the build with 5800 before any key is
// added, and the bag's other tag stays as it was.
TEST_F(OrderCreation, ASortThatCannotBePlannedFailsTheBuildWith5800) {
  WA* wa = table("S.DBF", numbered(20));
  ASSERT_TRUE(wa);
  ASSERT_GT(create_order(wa, "bag", "A", "NAME"), 0);
  tabletest::close_all();
  // 9 million records of one byte, held sparse: 240-byte keys need more
  // than 32250 runs of the arena's 263 items.
  const std::string path = dir_.file("S2.DBF");
  dbftest::write_file(path, dbftest::make_dbf(0x03, {{"F", 'C', 1}}, {}));
  std::vector<unsigned char> b = ixtest::read_file(path);
  const uint32_t records = 9000000;
  std::memcpy(&b[4], &records, 4);
  b.pop_back();
  dbftest::write_file(path, b);
  ASSERT_EQ(truncate(path.c_str(), off_t(b.size()) + off_t(records) * 2), 0);
  ASSERT_EQ(std::rename(dir_.file("bag.cdx").c_str(), dir_.file("S2bag.CDX").c_str()), 0);
  const std::string ini = "[zbe]\nArenaBytes=64512\n";
  dbftest::write_file(dir_.file("p.ini"), std::vector<unsigned char>(ini.begin(), ini.end()));
  setenv("ZBE_WININI", dir_.file("p.ini").c_str(), 1);
  wa = tabletest::open_table(1, path, "T", false);
  ASSERT_TRUE(wa);
  fake::clear_reports();
  for (const char* bag : {"S2bag", "new"}) {
    SCOPED_TRACE(bag);
    EXPECT_EQ(create_order(wa, bag, "WIDE", "F + SPACE(239)"), -1);
    EXPECT_TRUE(contains(ixtest::codes(), zbe::E_ORDER_SORT));
    fake::clear_reports();
  }
  EXPECT_NE(access(dir_.file("new.cdx").c_str(), F_OK), 0);
  EXPECT_EQ(directory(wa, dir_.file("S2bag.CDX")), std::vector<std::string>{"A"});
}

}  // namespace

namespace {

// Another program that has a single-order file open keeps seeing it when
// the file is recreated: it is cut and written again in place, the same
// file (same inode, never unlinked), and the other program reads the new
// order through its open descriptor. While the other program holds the
// file's header lock the recreation waits for it and then gives up,
// leaving the file as it was.
// The same holds for a bag whose only tag is replaced: it starts over in
// place.
TEST_F(OrderCreation, ASingleOrderFileRecreatedWhileOpenElsewhereIsRewrittenInPlaceUnderItsLock) {
  struct Kind {
    const char* bag;
    const char* tag;
    const char* file;
  } kinds[] = {{"solo", nullptr, "solo.idx"}, {"bag", "A", "bag.cdx"}};
  for (const Kind& k : kinds)
  for (bool shared : {false, true}) {
    SCOPED_TRACE(std::string(k.file) + (shared ? " shared" : " exclusive"));
    tabletest::close_all();
    WA* wa = table("R.DBF", numbered(30), shared);
    ASSERT_TRUE(wa);
    ASSERT_GT(create_order(wa, k.bag, k.tag, "NAME"), 0) << ::testing::PrintToString(ixtest::codes());
    const std::string path = dir_.file(k.file);
    for (bool locked : {true, false}) {
      SCOPED_TRACE(locked ? "locked" : "open");
      int ready[2], go[2];
      ASSERT_EQ(pipe(ready), 0);
      ASSERT_EQ(pipe(go), 0);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        struct stat before{};
        if (fd < 0 || fstat(fd, &before) != 0) _exit(10);
        if (locked && !plat::lock_region(fd, BAG_HEADER_LOCK, 1, true)) _exit(11);
        char c;
        if (write(ready[1], "x", 1) != 1 || read(go[0], &c, 1) != 1) _exit(12);
        if (locked) _exit(0);
        struct stat now{}, named{};
        if (fstat(fd, &now) != 0 || now.st_nlink == 0) _exit(13);
        if (stat(path.c_str(), &named) != 0 || named.st_ino != before.st_ino) _exit(14);
        std::string bytes(size_t(now.st_size), '\0');
        if (pread(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) _exit(15);
        _exit(bytes.find("SUBSTR(NAME,2)") != std::string::npos ? 0 : 16);
      }
      close(ready[1]);
      close(go[0]);
      char c;
      const bool started = read(ready[0], &c, 1) == 1;
      if (!started) {
        int status = 0;
        waitpid(pid, &status, 0);
        FAIL() << "the other program ended with " << WEXITSTATUS(status);
      }
      const std::vector<unsigned char> old = ixtest::read_file(path);
      const int16_t timeout = vcdx::task()->lockTimeout;
      vcdx::task()->lockTimeout = 1;
      fake::clear_reports();
      const int16_t n = create_order(wa, k.bag, k.tag, "SUBSTR(NAME,2)");
      vcdx::task()->lockTimeout = timeout;
      if (locked) {
        EXPECT_EQ(n, -1);
        EXPECT_FALSE(ixtest::codes().empty());
        EXPECT_EQ(ixtest::read_file(path), old);
      } else {
        EXPECT_GT(n, 0) << ::testing::PrintToString(ixtest::codes());
      }
      ASSERT_EQ(write(go[1], "x", 1), 1);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
      close(ready[0]);
      close(go[1]);
    }
    ASSERT_EQ(wa->orderCount, 1);
    EXPECT_STREQ(ORDERAT(wa, 1)->keyText, "SUBSTR(NAME,2)");
    EXPECT_TRUE(ixtest::valid(ORDERAT(wa, 1), 30));
  }
}

// A rebuild of a shared table's single-order file cuts and writes it only
// under its header lock: while another program holds that lock (reading
// the order) the rebuild waits for the lock timeout, then gives up and
// leaves the file as it was.
TEST_F(OrderCreation, ARebuildOfASharedSingleOrderFileWaitsForItsHeaderLock) {
  WA* wa = table("RL.DBF", numbered(30), true);
  ASSERT_TRUE(wa);
  ASSERT_GT(create_order(wa, "solo", nullptr, "NAME"), 0);
  const std::string path = dir_.file("solo.idx");
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || !plat::lock_region(fd, BAG_HEADER_LOCK, 1, true)) _exit(10);
    char c;
    _exit(write(ready[1], "x", 1) == 1 && read(go[0], &c, 1) == 1 ? 0 : 12);
  }
  close(ready[1]);
  close(go[0]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  const std::vector<unsigned char> old = ixtest::read_file(path);
  const int16_t timeout = vcdx::task()->lockTimeout;
  vcdx::task()->lockTimeout = 1;
  fake::clear_reports();
  {
    tabletest::FastClock clock;
    EXPECT_EQ(DBFORDERLISTREBUILD(wa), 0);
  }
  vcdx::task()->lockTimeout = timeout;
  EXPECT_TRUE(contains(ixtest::codes(), zbe::E_LOCK)) << ::testing::PrintToString(ixtest::codes());
  EXPECT_EQ(ixtest::read_file(path), old);
  ASSERT_EQ(write(go[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ready[0]);
  close(go[1]);
  // The lock given back, the rebuild goes ahead.
  fake::clear_reports();
  EXPECT_EQ(DBFORDERLISTREBUILD(wa), 1) << ::testing::PrintToString(ixtest::codes());
  ASSERT_EQ(wa->orderCount, 1);
  EXPECT_TRUE(ixtest::valid(ORDERAT(wa, 1), 30));
  EXPECT_EQ(ixtest::walk(ORDERAT(wa, 1), true).size(), 30u);
  EXPECT_FALSE(tabletest::locked_elsewhere(path, BAG_HEADER_LOCK, 1));
}

}  // namespace

namespace {

// The structural bag of a table opened shared is refused (750) and left
// unmade; another bag of the same table is accepted.
TEST_F(OrderCreation, TheStructuralBagOfASharedTableIsRefused) {
  WA* wa = table("SH.DBF", {"a", "b"}, true);
  ASSERT_TRUE(wa);
  EXPECT_EQ(create_order(wa, nullptr, "A", "NAME"), -1);
  EXPECT_EQ(ixtest::codes(), std::vector<int>{zbe::E_EXCLUSIVE});
  EXPECT_EQ(create_order(wa, "SH.CDX", "A", "NAME"), -1);
  EXPECT_EQ(dbftest::list_dir(dir_.path), std::vector<std::string>{"SH.DBF"});
  fake::clear_reports();
  EXPECT_GT(create_order(wa, "other", "A", "NAME"), 0);
  EXPECT_TRUE(ixtest::codes().empty());
  EXPECT_EQ(dbftest::list_dir(dir_.path), (std::vector<std::string>{"SH.DBF", "other.cdx"}));
}


// A table this program opened exclusively in two work areas, the second
// holding a bag of it: that bag never reads the change counter, so a tag
// added to the file, or the file rebuilt, would be overwritten by its next
// change or read through its old pages. Both are refused (750) while the
// other area holds the bag, and every order of both areas stays sound.
TEST_F(OrderCreation, ABagAnotherAreaHoldsExclusivelyIsNeitherExtendedNorRebuilt) {
  struct Case {
    const char* what;
    bool (*run)(WA*);
  };
  const Case cases[] = {
      {"a tag added", [](WA* wa) { return create_order(wa, "U", "B", "NAME") > 0; }},
      {"a rebuild", [](WA* wa) { return DBFORDERLISTREBUILD(wa) == 1; }},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string sub = "r" + std::to_string(round++);
    ASSERT_EQ(mkdir(dir_.file(sub).c_str(), 0700), 0);
    const std::string dbf = dir_.file(sub + "/T.DBF"), cdx = dir_.file(sub + "/U.CDX");
    dbftest::write_file(dbf, dbftest::make_dbf(0x03, {{"NAME", 'C', 10}}, rows(numbered(50))));
    WA* a = tabletest::open_table(1, dbf, "T", false);
    ASSERT_TRUE(a);
    ASSERT_GT(create_order(a, "U", "A", "NAME"), 0);
    WA* b = tabletest::open_table(2, dbf, "T2", false);
    ASSERT_TRUE(b);
    ORDERBAG* held = ORDERBAGOPEN(b, cdx.c_str(), 1);
    ASSERT_TRUE(held);
    ORDERTAG* other = ORDERTAGOPEN(held, 1536, "A", VT_CHARACTER);
    ASSERT_TRUE(other);
    // Keys put in through the first area first: the tree the second area
    // reads then is not the one a rebuild makes.
    ORDERTAG* first = ORDERAT(a, 1);
    ASSERT_EQ(ORDERHEADERREFRESH(first, 1), 0);
    for (int i = 0; i < 3000; ++i) ixtest::insert(first, "x" + std::to_string(10000 + i), 1);
    ASSERT_EQ(ORDERHEADERFLUSH(first, 1), 0);
    TAGUNPINPAGES(first);
    ASSERT_EQ(ixtest::walk(other, true).size(), 3050u);
    TAGUNPINPAGES(other);

    fake::clear_reports();
    EXPECT_FALSE(c.run(a));
    EXPECT_TRUE(contains(ixtest::codes(), zbe::E_EXCLUSIVE));
    EXPECT_EQ(ixtest::walk(other, true).size(), 3050u);
    TAGUNPINPAGES(other);
    ASSERT_EQ(ORDERHEADERREFRESH(other, 1), 0);
    for (int i = 0; i < 1000; ++i) ixtest::insert(other, "y" + std::to_string(10000 + i), 2);
    ASSERT_EQ(ORDERHEADERFLUSH(other, 1), 0);
    TAGUNPINPAGES(other);
    EXPECT_TRUE(ixtest::valid(other));
    for (int i = 1; i <= a->orderCount; ++i) {
      EXPECT_TRUE(ixtest::valid(ORDERAT(a, i)));
      TAGUNPINPAGES(ORDERAT(a, i));
    }
    first = ORDERAT(a, 1);  // a creation opens the bag's orders anew
    ASSERT_TRUE(first);
    EXPECT_EQ(ixtest::walk(first, true).size(), 4050u);
    ORDERBAGCLOSE(held);
    tabletest::close_all();
  }
}


// Another program rebuilds a single-order file that this program holds
// open (here: made again from a table that has grown), which moves the
// order's root. Once the counter shows the change, the order follows the
// root its header names now instead of reading the old root's page.
TEST_F(OrderCreation, ARootMovedByAnotherProgramIsFollowedAfterTheChange) {
  WA* wa = table("R.DBF", numbered(30), true);
  ASSERT_TRUE(wa);
  ASSERT_GT(create_order(wa, "solo", nullptr, "NAME"), 0);
  ORDERTAG* o = ORDERAT(wa, 1);
  ASSERT_TRUE(o);
  ASSERT_EQ(ORDERHEADERREFRESH(o, 0), 0);
  ASSERT_EQ(ixtest::walk(o, true).size(), 30u);
  ORDERHEADERFLUSH(o, 0);
  TAGUNPINPAGES(o);
  const std::string big = dir_.file("BIG.DBF");
  const int rc = tabletest::in_child([&] {
    tabletest::close_all();
    ixtest::install();
    dbftest::write_file(big, dbftest::make_dbf(0x03, {{"NAME", 'C', 10}}, rows(numbered(3000))));
    WA* b = tabletest::open_table(1, big, "BIG", true);
    return b && create_order(b, "solo", nullptr, "NAME") > 0 ? 0 : 1;
  });
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(ORDERHEADERREFRESH(o, 0), 0);
  EXPECT_EQ(ixtest::walk(o, true).size(), 3000u);
  EXPECT_EQ(ixtest::walk(o, false).size(), 3000u);
  EXPECT_TRUE(ixtest::valid(o));
  ORDERHEADERFLUSH(o, 0);
}

}  // namespace

namespace {

// A key that cannot go into its order (the page a leaf split needs cannot
// be written, as on a full disk) is reported with 4750 by the write, and
// the order stays a sound tree: failing at each write in turn, every
// outcome either holds the record's new key or reported that it does not.
TEST_F(OrderCreation, AKeyThatCannotGoInIsReportedAndTheOrderStaysSound) {
  WA* wa = table("K.DBF", numbered(400));
  ASSERT_TRUE(wa);
  ASSERT_GT(create_order(wa, "k", "NAME", "NAME"), 0);
  tabletest::close_all();
  const std::vector<unsigned char> table0 = ixtest::read_file(dir_.file("K.DBF")),
                                   bag0 = ixtest::read_file(dir_.file("k.cdx"));
  const std::string wide = "n15wxyzwxy";
  bool refusedKey = false;
  for (int64_t k = 0; k < 40; ++k) {
    SCOPED_TRACE(k);
    tabletest::close_all();
    dbftest::write_file(dir_.file("K.DBF"), table0);
    dbftest::write_file(dir_.file("k.cdx"), bag0);
    // Shared: every write reaches the file at once.
    wa = tabletest::open_table(1, dir_.file("K.DBF"), "T", true);
    ASSERT_TRUE(wa);
    ASSERT_GE(add_bag(wa, dir_.file("k.cdx")), 0);
    ORDERTAG* o = ORDERAT(wa, 1);
    ASSERT_TRUE(o);
    ASSERT_EQ(DBFGO(wa, 7), 1);
    ixtest::put_text(wa, 1, wide);
    fake::clear_reports();
    FILETESTFAILAFTER(k);
    DBFFLUSH(wa);
    FILETESTFAILAFTER(-1);
    const std::vector<int> reported = ixtest::codes();
    EXPECT_TRUE(ixtest::valid(o, 400));
    const std::vector<ixtest::Entry> entries = ixtest::walk(o, true);
    const bool held = std::find(entries.begin(), entries.end(), ixtest::Entry(wide, 7)) != entries.end();
    if (!held && contains(reported, ORDER_ERR_KEY_INSERT)) refusedKey = true;
    const std::vector<unsigned char> now = ixtest::read_file(dir_.file("K.DBF"));
    const bool written = now != table0;
    EXPECT_TRUE(held || !written || contains(reported, ORDER_ERR_KEY_INSERT))
        << "the record was written without its key, silently: " << ::testing::PrintToString(reported);
    if (held && reported.empty()) break;
  }
  EXPECT_TRUE(refusedKey) << "no failure point left the key out";
}

}  // namespace
