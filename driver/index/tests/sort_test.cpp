// The external merge sort: in memory and through a run file, equal keys in
// the order added whatever the arena's size, the planning limits, and a
// comparator that is not consistent.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "arena.h"
#include "fake_services.h"
#include "index_support.h"
#include "services.h"
#include "sort.h"
#include "zbe/errors.h"

namespace {

// Key length in bytes. With the 4-byte record number behind it, an item handed to the sort is 24
// bytes.
constexpr uint16_t KEY = 20;

struct Item {
  std::array<char, KEY> key;
  uint32_t record;
  // The key array has no terminating zero, so the length is passed explicitly.
  std::string text() const { return std::string(key.data(), KEY); }
};

class SortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ixtest::install();
    SORTSWITCHES(0, 0);
    // Points the sort at this test's own temporary directory, which is why the tests can list that
    // directory to look for leftover files.
    SORTPLACE((dir_.path + "/T.DBF").c_str());
  }
  // Runs after a failed ASSERT as well, so a sort left open is closed here. The sort is closed
  // before the arena it works in is given up.
  void TearDown() override {
    SORTCLOSE();
    SORTPLACE(nullptr);
    ARENAALLOC(0);
  }

  // Adds every item; answers the first non-zero SORTADD result.
  static int add_all(const std::vector<Item>& items) {
    for (const Item& it : items) {
      const int r = SORTADD(it.key.data(), &it.record);
      if (r != 0) return r;
    }
    return 0;
  }
  // Every item SORTNEXT hands out; *result is the last answer.
  std::vector<Item> drain(int* result) {
    std::vector<Item> out;
    const unsigned char* p = nullptr;
    // A zero answer with a null pointer is the normal end, and a non-zero answer is a failure.
    // Callers therefore check both the items and *result.
    while ((*result = SORTNEXT(&p)) == 0 && p) {
      uint32_t r;
      // The record number follows the key directly, at p + 20; memcpy reads it without relying on
      // alignment.
      std::memcpy(&r, p + KEY, 4);
      Item it;
      std::memcpy(it.key.data(), p, KEY);
      it.record = r;
      out.push_back(it);
      // The file is never seen by name while the sort runs.
      if (out.size() % 65536 == 1 && SORTFILENAME()[0]) sawFile_ = sawFile_ || access(SORTFILENAME(), F_OK) == 0;
    }
    return out;
  }
  static std::vector<Item> expected_order(std::vector<Item> items, bool descending = false) {
    // A stable sort is the reference for equal keys. Descending swaps the operands instead of
    // reversing the result, so equal keys stay in the order added in both directions.
    std::stable_sort(items.begin(), items.end(), [descending](const Item& a, const Item& b) {
      return descending ? b.key < a.key : a.key < b.key;
    });
    return items;
  }
  // The fixed seed gives the same items on each run, and a small distinct value forces many equal
  // keys.
  static std::vector<Item> random_items(size_t n, unsigned distinct, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Item> items(n);
    for (size_t i = 0; i < n; ++i) {
      unsigned v = rng() % distinct;
      char key[KEY + 1];
      // The unsigned product wraps and scatters neighbouring values over the key range. The format
      // yields at least 20 digits and snprintf cuts the rest: v = 1 gives 2654435761 and
      // 000000000001, 22 digits, of which 20 are kept.
      std::snprintf(key, sizeof key, "%08u%012u", v * 2654435761u, v);
      std::memcpy(items[i].key.data(), key, KEY);
      // Numbers rise in the order added, so among equal keys they show whether that order was
      // kept.
      items[i].record = uint32_t(i + 1);
    }
    return items;
  }
  static bool same(const std::vector<Item>& a, const std::vector<Item>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i].key != b[i].key || a[i].record != b[i].record) {
        ADD_FAILURE() << "first difference at " << i << ": " << a[i].text() << "/" << a[i].record << " vs "
                      << b[i].text() << "/" << b[i].record;
        return false;
      }
    return true;
  }

  dbftest::TempDir dir_;
  // Once set it stays set, so a check after a later drain also covers the earlier ones in the same
  // test.
  bool sawFile_ = false;
};

TEST(Arena, TakesAlignedPiecesAndResetsToItsMark) {
  ASSERT_EQ(ARENAALLOC(64512), 64512u);
  unsigned char* base = ARENABASE();
  // The arguments are a count and an item size: 10 items of 4 bytes occupy 40 bytes from offset
  // 16, so the next free byte is at 56.
  EXPECT_EQ(ARENATAKE(10, 4), base + 16);
  EXPECT_EQ(ARENAFREEBYTES(), 64512u - 56);
  EXPECT_EQ(ARENATAKE(1, 1), base + 56);
  ARENA saved;
  ARENASAVE(&saved);
  ARENAMARK();
  // 57 bytes are in use, and items of 8 bytes need alignment, so the piece starts at 64.
  EXPECT_EQ(ARENATAKE(100, 8), base + 64);
  EXPECT_EQ(ARENATAKE(70000, 1), nullptr);
  // Goes back to the mark at 57, dropping the 800-byte piece; the refused request before it took
  // nothing.
  EXPECT_EQ(ARENARESET(), 64512u - 57);
  ARENATAKE(5, 1);
  // Undoes the 5 bytes just taken, back to the state saved at 57.
  ARENARESTORE(&saved);
  EXPECT_EQ(ARENAFREEBYTES(), 64512u - 57);
  EXPECT_EQ(ARENAALLOC(0), 0u);
  EXPECT_EQ(ARENATAKE(1, 1), nullptr);
}

TEST(Arena, ProfileSizeHasTheFloor) {
  dbftest::TempDir dir;
  // An empty or unreadable number falls back to the default, a number below the floor is raised to
  // it, and a larger one is used as given.
  for (auto [text, want] : std::vector<std::pair<std::string, uint32_t>>{
           {"", ARENA_DEFAULT}, {"1000", ARENA_FLOOR}, {"1048576", 1048576u}, {"junk", ARENA_DEFAULT}}) {
    SCOPED_TRACE(text);
    dbftest::write_file(dir.file("p.ini"), {});
    std::string ini = "[zbe]\nArenaBytes=" + text + "\n";
    dbftest::write_file(dir.file("p.ini"), std::vector<unsigned char>(ini.begin(), ini.end()));
    // The file changes on each pass, so the setting has to be read afresh with each call.
    setenv("ZBE_WININI", dir.file("p.ini").c_str(), 1);
    EXPECT_EQ(ARENACONFIGURED(), want);
  }
  for (auto [text, want] : std::vector<std::pair<std::string, uint32_t>>{
           {"", SCAN_BUFFER_DEFAULT}, {"1000", SCAN_BUFFER_FLOOR}, {"4194304", 4194304u}, {"x", SCAN_BUFFER_DEFAULT}}) {
    SCOPED_TRACE(text);
    std::string ini = "[zbe]\nScanBufferBytes=" + text + "\n";
    dbftest::write_file(dir.file("p.ini"), std::vector<unsigned char>(ini.begin(), ini.end()));
    setenv("ZBE_WININI", dir.file("p.ini").c_str(), 1);
    EXPECT_EQ(SCANBUFFERCONFIGURED(), want);
  }
  // The environment belongs to the whole process; later tests must not pick up this profile.
  unsetenv("ZBE_WININI");
}

TEST_F(SortTest, ItemsThatFitStayInMemoryInKeyOrderEqualKeysAsAdded) {
  ARENAALLOC(ARENA_FLOOR);
  const std::vector<Item> items = random_items(1000, 37, 1);
  // An answer of 0 means no run file is planned; a positive answer is the number of planned runs.
  ASSERT_EQ(SORTOPEN(int32_t(items.size()), KEY, 4, 0), 0);
  ASSERT_EQ(add_all(items), 0);
  int rc;
  EXPECT_TRUE(same(drain(&rc), expected_order(items)));
  EXPECT_EQ(rc, 0);
  EXPECT_STREQ(SORTFILENAME(), "");
  // The single sort in memory counts as one run although no file was written.
  EXPECT_EQ(SORTRUNSWRITTEN(), 1);
  // The arena is the caller's again, as it was.
  EXPECT_EQ(ARENAFREEBYTES(), ARENA_FLOOR);
}

TEST_F(SortTest, EqualKeysOfThreeRunsComeOutInRunOrderAndShortLastRunIsRead) {
  ARENAALLOC(ARENA_FLOOR);
  struct Case {
    size_t expected, added;
    unsigned distinct;
    bool descending;
  };
  // The plan follows the expected count, so all three cases plan three runs. The first has nothing
  // but equal keys, and the others add fewer items than planned, 5000 and 4500, leaving the last
  // run short.
  for (const Case& c : {Case{6000, 6000, 1, false}, Case{6000, 5000, 3, false}, Case{6000, 4500, 50, true}}) {
    SCOPED_TRACE(c.added);
    const std::vector<Item> items = random_items(c.added, c.distinct, 7);
    ASSERT_EQ(SORTOPEN(int32_t(c.expected), KEY, 4, c.descending), 3);
    ASSERT_EQ(add_all(items), 0);
    int rc;
    EXPECT_TRUE(same(drain(&rc), expected_order(items, c.descending)));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(SORTRUNSWRITTEN(), 3);
    // The sort knows a file name, yet the directory shows no such file during or after the drain.
    EXPECT_NE(SORTFILENAME()[0], 0);
    EXPECT_FALSE(sawFile_);
    EXPECT_TRUE(dbftest::list_dir(dir_.path).empty());
  }
}

TEST_F(SortTest, MoreItemsThanPlannedEndWith5800) {
  ARENAALLOC(ARENA_FLOOR);
  // One run in memory: the item beyond it fails at once.
  fake::clear_reports();
  ASSERT_EQ(SORTOPEN(10, KEY, 4, 0), 0);
  EXPECT_EQ(add_all(random_items(10, 5, 2)), 0);
  EXPECT_EQ(add_all(random_items(1, 5, 3)), -1);
  EXPECT_EQ(fake::codes(), std::vector<int>{zbe::E_ORDER_SORT});
  int rc;
  // The ten items that did fit are not handed out either: one failed add spoils the whole sort.
  EXPECT_TRUE(drain(&rc).empty());
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(ARENAFREEBYTES(), ARENA_FLOOR);
  // Three runs: the run beyond the third fails when the last run is sorted.
  fake::clear_reports();
  ASSERT_EQ(SORTOPEN(6000, KEY, 4, 0), 3);
  // Each of the 6001 adds answers 0, so a caller learns of the surplus only from SORTNEXT.
  EXPECT_EQ(add_all(random_items(6001, 5, 4)), 0);
  EXPECT_TRUE(drain(&rc).empty());
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(fake::codes(), std::vector<int>{zbe::E_ORDER_SORT});
  EXPECT_TRUE(dbftest::list_dir(dir_.path).empty());
}

TEST_F(SortTest, NoPlanAnswersMinusTwoWith5800AndTheSortStaysFailed) {
  for (uint32_t arena : {0u, ARENA_FLOOR}) {
    SCOPED_TRACE(arena);
    ARENAALLOC(arena);
    fake::clear_reports();
    // 200 million items of 24 bytes are 4.8 billion bytes, more than either arena size can be
    // planned for.
    EXPECT_EQ(SORTOPEN(200000000, KEY, 4, 0), -2);
    EXPECT_EQ(fake::codes(), std::vector<int>{zbe::E_ORDER_SORT});
    Item it;
    it.key.fill('a');
    it.record = 1;
    EXPECT_EQ(SORTADD(it.key.data(), &it.record), -1);
    int rc;
    EXPECT_TRUE(drain(&rc).empty());
    EXPECT_EQ(rc, -1);
    // A refused plan leaves no piece of the arena taken.
    EXPECT_EQ(ARENAFREEBYTES(), arena);
  }
}

// A collation that answers at random: some order, every item once, no fault.
int g_calls = 0;
// The operands are ignored, so the same pair can compare differently each time. The first three
// calls answer 1, 0 and -1.
int random_compare(const void*, const void*, int, int, int) { return (++g_calls * 7919 % 13) % 3 - 1; }

TEST_F(SortTest, InconsistentComparatorGivesEveryItemOnce) {
  // Works on a copy, so just the comparison is replaced and the other services stay as installed.
  SERVICETABLE table = *vcdx::g_services;
  table.LMEMCMP = random_compare;
  const SERVICETABLE* saved = vcdx::g_services;
  vcdx::g_services = &table;
  SORTSWITCHES(0, 1);
  ARENAALLOC(ARENA_FLOOR);
  for (size_t n : {size_t(500), size_t(20000)}) {
    SCOPED_TRACE(n);
    const std::vector<Item> items = random_items(n, 100, 5);
    ASSERT_GE(SORTOPEN(int32_t(n), KEY, 4, 0), 0);
    ASSERT_EQ(add_all(items), 0);
    int rc;
    std::vector<Item> out = drain(&rc);
    EXPECT_EQ(rc, 0);
    // No order can be expected here, so the records are sorted and must be exactly 1 to n: nothing
    // lost, nothing twice.
    std::vector<uint32_t> records;
    for (const Item& it : out) records.push_back(it.record);
    std::sort(records.begin(), records.end());
    ASSERT_EQ(records.size(), n);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(records[i], i + 1);
  }
  vcdx::g_services = saved;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t BIG = 300000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The __has_feature test is nested because a preprocessor without that macro could not parse it
// within the same condition.
constexpr size_t BIG = 300000;
#else
constexpr size_t BIG = 3000000;
#endif
#else
constexpr size_t BIG = 3000000;
#endif

TEST_F(SortTest, MillionsOfItemsWithDuplicatesAtBothArenaSizes) {
  // About 20 items share each key, for example 150000 distinct values among 3000000 items.
  const std::vector<Item> items = random_items(BIG, unsigned(BIG / 20), 11);
  const std::vector<Item> want = expected_order(items);
  for (uint32_t arena : {ARENA_FLOOR, ARENA_DEFAULT}) {
    SCOPED_TRACE(arena);
    ASSERT_EQ(ARENAALLOC(arena), arena);
    const int32_t runs = SORTOPEN(int32_t(items.size()), KEY, 4, 0);
    // The small arena must need a run file with at least two runs; with the default size a sort in
    // memory, answer 0, is accepted too.
    ASSERT_GE(runs, arena == ARENA_FLOOR ? 2 : 0);
    ASSERT_EQ(add_all(items), 0);
    int rc;
    EXPECT_TRUE(same(drain(&rc), want));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(SORTRUNSWRITTEN(), runs ? runs : 1);
    EXPECT_FALSE(sawFile_);
    EXPECT_TRUE(dbftest::list_dir(dir_.path).empty());
  }
}

}  // namespace
