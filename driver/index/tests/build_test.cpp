// Orders built from the table: a rebuild of a peer bag gives each tag the
// peer's own key sequence, a created tag equals a selection and sort of the
// rows, and a key that does not compile creates nothing.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "arena.h"
#include "build.h"
#include "zbe/dbfarea.h"
#include "index_support.h"
#include "methods.h"
#include "orders.h"
#include "peer_fixtures.h"
#include "services.h"
#include "sort.h"
#include "table_support.h"

namespace {

using ixtest::Row;
using ixtest::copy_dup_keys;
using ixtest::pad;

using ixtest::put_text;
using ixtest::write_row;

// ixtest::install gives the field services the expression compiler asks
// and the task's work buffer.
class OrderBuild : public ::testing::Test {
 protected:
  void SetUp() override { ixtest::install(); }
  void TearDown() override { tabletest::close_all(); }
  dbftest::TempDir dir_;
};

bool present(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

int16_t create(WA* wa, const char* bag, const char* tag, const char* key, const char* forText, int options, int desc) {
  return ixtest::create_order(wa, bag, tag, key, forText, options, desc);
}

TEST_F(OrderBuild, CreatedTagsEqualASelectionAndSortOfTheRows) {
  std::vector<Row> rows;
  const std::string table = copy_dup_keys(dir_, &rows);
  WA* wa = tabletest::open_table(1, table, "DUP", false);
  ASSERT_TRUE(wa);
  // Enough rows for several leaves and an interior level.
  for (int i = 0; i < 3000; ++i) {
    Row r{pad("K" + std::to_string((i * 7919) % 977), 10), (i * 31) % 1000 - 500, "20200101"};
    ASSERT_EQ(DBFAPPEND(wa, 0), 1);
    write_row(wa, r);
    rows.push_back(r);
  }
  ASSERT_EQ(DBFFLUSH(wa), 1);
  struct Case {
    const char* tag;
    const char* key;
    const char* forText;
    int options, desc;
  } cases[] = {{"PLAIN", "NAME", nullptr, 0, 0}, {"UNIQ", "NAME", nullptr, 1, 0}, {"DESC", "NAME", nullptr, 0, 1},
               {"FORN", "NAME", "N > 0", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const int16_t n = create(wa, "other", c.tag, c.key, c.forText, c.options, c.desc);
    ASSERT_GT(n, 0);
    ASSERT_TRUE(ixtest::codes().empty());
    ORDERTAG* o = ORDERAT(wa, n);
    ASSERT_TRUE(o);
    EXPECT_TRUE(ixtest::valid(o, uint32_t(rows.size())));
    std::vector<ixtest::Entry> want;
    for (size_t i = 0; i < rows.size(); ++i)
      if (!c.forText || rows[i].n > 0) want.push_back({rows[i].name, uint32_t(i + 1)});
    std::stable_sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (c.options & 1) {
      std::vector<ixtest::Entry> u;
      for (const auto& e : want)
        if (u.empty() || u.back().first != e.first) u.push_back(e);
      want = u;
    }
    EXPECT_EQ(ixtest::walk(o, true), want);
  }
  // The bag keeps the table's companion case, and lists each tag once.
  EXPECT_TRUE(present(dir_.file("dup") + "/other.cdx") ||
              present(dir_.file("dup") + "/other.CDX"));
}

// A table of one character field NAME whose records hold the given texts.
WA* names_table(const dbftest::TempDir& dir, unsigned width, const std::vector<std::string>& names) {
  std::vector<std::string> rows;
  for (const auto& n : names) rows.push_back(" " + pad(n, width));
  dbftest::write_file(dir.file("names.dbf"), dbftest::make_dbf(0x03, {{"NAME", 'C', width}}, rows));
  return tabletest::open_table(1, dir.file("names.dbf"), "NAMES", false);
}

struct PageFacts {
  uint16_t attributes, count;
  uint32_t left, right;
  bool operator==(const PageFacts&) const = default;
};

// Interior nodes are started at the page being filled, just after the leaf
// whose completion needs them, and each level is linked left to right. Keys
// of 240 bytes that share nothing fill one leaf each and make interior nodes
// of two entries: five keys give four levels.
TEST_F(OrderBuild, PagesAreTakenInTheOrderTheyAreStarted) {
  std::vector<std::string> names;
  for (char c : std::string("ABCDE")) names.push_back(c + std::string(239, 'x'));
  WA* wa = names_table(dir_, 240, names);
  ASSERT_TRUE(wa);
  const int16_t n = create(wa, nullptr, "T", "NAME", nullptr, 0, 0);
  ASSERT_GT(n, 0);
  ORDERTAG* o = ORDERAT(wa, n);
  ASSERT_EQ(o->headerOffset, 1536u);
  auto at = [](int i) { return 2560u + 512u * uint32_t(i); };
  const uint32_t none = 0xFFFFFFFFu;
  // Leaves at 0, 2, 4, 6, 8; level 1 at 1, 5, 9; level 2 at 3, 10; the root at 7.
  const PageFacts want[] = {
      {2, 1, none, at(2)},  {0, 2, none, at(5)},  {2, 1, at(0), at(4)}, {0, 2, none, at(10)},
      {2, 1, at(2), at(6)}, {0, 2, at(1), at(9)}, {2, 1, at(4), at(8)}, {1, 2, none, none},
      {2, 1, at(6), none},  {0, 1, at(5), none},  {0, 1, at(3), none},
  };
  EXPECT_EQ(o->root, at(7));
  for (int i = 0; i < int(std::size(want)); ++i) {
    SCOPED_TRACE(i);
    const std::vector<unsigned char> p = ixtest::page(o, at(i));
    ASSERT_EQ(p.size(), 512u);
    const PageFacts got{uint16_t(p[0] | p[1] << 8), uint16_t(p[2] | p[3] << 8),
                        uint32_t(p[4] | p[5] << 8 | p[6] << 16 | uint32_t(p[7]) << 24),
                        uint32_t(p[8] | p[9] << 8 | p[10] << 16 | uint32_t(p[11]) << 24)};
    EXPECT_EQ(got, want[i]);
  }
  EXPECT_TRUE(ixtest::valid(o, 5));
  std::vector<ixtest::Entry> expect;
  for (size_t i = 0; i < names.size(); ++i) expect.push_back({names[i], uint32_t(i + 1)});
  EXPECT_EQ(ixtest::walk(o, true), expect);
}

// The prefix an entry shares with the previous key stops where that key's
// trailing pad begins: "A B" after "A  " keeps one byte and stores " B".
TEST_F(OrderBuild, ASharedPrefixStopsAtThePreviousKeysPad) {
  WA* wa = names_table(dir_, 3, {"A B", "A", "AB"});
  ASSERT_TRUE(wa);
  const int16_t n = create(wa, nullptr, "T", "NAME", nullptr, 0, 0);
  ASSERT_GT(n, 0);
  ORDERTAG* o = ORDERAT(wa, n);
  const std::vector<unsigned char> p = ixtest::page(o, o->root);
  ASSERT_EQ(p[23], 2);  // 12 + 2 + 2 bits
  // Descriptors: record in 12 bits, then the duplicate and trailing counts.
  struct Want {
    uint32_t record;
    int dup, trail;
  } want[] = {{2, 0, 2}, {1, 1, 0}, {3, 1, 1}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const unsigned v = p[24 + 2 * i] | p[25 + 2 * i] << 8;
    EXPECT_EQ(v & 0xFFF, want[i].record);
    EXPECT_EQ(int(v >> 12 & 3), want[i].dup);
    EXPECT_EQ(int(v >> 14 & 3), want[i].trail);
  }
  // Stored bytes downward from the end: "A", " B", "B".
  EXPECT_EQ(std::string(p.end() - 4, p.end()), std::string("B") + " B" + "A");
  EXPECT_EQ(p[12] | p[13] << 8, 488 - 6 - 4);
  EXPECT_TRUE(ixtest::valid(o, 3));
}

// The scan reads the stored records into the area's record buffer: the
// area's own record, an edit not yet written included, is as it was after
// the build, and the order holds the stored keys.
TEST_F(OrderBuild, APendingEditOutlivesTheScan) {
  WA* wa = names_table(dir_, 4, {"D", "B", "C", "A"});
  ASSERT_TRUE(wa);
  ASSERT_EQ(DBFGO(wa, 2), 1);
  put_text(wa, 1, "Z");
  DBFAREA* d = wa->dbf;
  const std::string image(reinterpret_cast<char*>(d->currentImage), d->recordLength);
  ASSERT_EQ(image, " Z   ");
  const ixtest::BagAndTag bt = ixtest::new_order(wa, dir_.file("edit.cdx"), VT_CHARACTER, 4, false, false, "NAME");
  ASSERT_TRUE(bt.tag);
  uint32_t end = 0;
  ASSERT_EQ(ORDERKEYSCAN(wa, bt.tag, bt.tag->headerOffset + 1024, &end), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d->currentImage), d->recordLength), image);
  EXPECT_EQ(d->recordNumber, 2u);
  EXPECT_EQ(d->bufferValid, 1);
  EXPECT_NE(d->changed, 0);
  const std::vector<ixtest::Entry> want = {{"A   ", 4}, {"B   ", 2}, {"C   ", 3}, {"D   ", 1}};
  EXPECT_EQ(ixtest::walk(bt.tag, true), want);
  ORDERBAGCLOSE(bt.bag);
}

// The arena and scan buffer sizes change how the work is cut, never the
// file: a bag built with the smallest sizes (many sort runs, many scan
// fills) equals byte for byte the one built with the default sizes (one run).
TEST_F(OrderBuild, TheSmallestAndTheDefaultSizesWriteTheSameBag) {
  std::vector<std::string> rows;
  for (int i = 0; i < 40000; ++i) {
    char r[32];
    std::snprintf(r, sizeof r, " K%05d%6d", (i * 7919) % 3001, (i * 131) % 20011 - 10000);
    rows.push_back(r);
  }
  const std::vector<unsigned char> table = dbftest::make_dbf(0x03, {{"NAME", 'C', 10}, {"N", 'N', 6}}, rows);
  struct Size {
    const char* ini;
    bool manyRuns;
  } sizes[] = {{"[zbe]\nArenaBytes=64512\nScanBufferBytes=64512\n", true}, {"", false}};
  std::vector<std::vector<unsigned char>> bags;
  for (const Size& z : sizes) {
    SCOPED_TRACE(z.ini);
    const std::string ini(z.ini);
    dbftest::write_file(dir_.file("p.ini"), std::vector<unsigned char>(ini.begin(), ini.end()));
    setenv("ZBE_WININI", dir_.file("p.ini").c_str(), 1);
    const std::string sub = dir_.file(std::to_string(bags.size()));
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    dbftest::write_file(sub + "/big.dbf", table);
    WA* wa = tabletest::open_table(1, sub + "/big.dbf", "BIG", false);
    ASSERT_TRUE(wa);
    for (const char* key : {"NAME", "N"}) {
      ASSERT_GT(create(wa, nullptr, key, key, nullptr, 0, 0), 0);
      EXPECT_EQ(SORTRUNSWRITTEN() > 2, z.manyRuns) << SORTRUNSWRITTEN();
    }
    tabletest::close_all();
    bags.push_back(ixtest::read_file(sub + "/big.cdx"));
    EXPECT_GT(bags.back().size(), 100000u);
  }
  setenv("ZBE_WININI", "/nonexistent/lumora-tests/win.ini", 1);
  EXPECT_TRUE(bags[0] == bags[1]);
}

// A key that is one field is read straight from the record; it gives the
// keys the expression evaluator gives for the same field.
TEST_F(OrderBuild, AFieldKeyReadDirectlyEqualsTheEvaluatedOne) {
  std::vector<std::string> rows;
  const char* numbers[] = {"  -12.50", "    0.00", "        ", "   -0.00", "99999.99", "    1.25", "  abc   ",
                           "-9999.99", "   12.5 ", "     .75"};
  for (int i = 0; i < 300; ++i) {
    char r[32];
    std::snprintf(r, sizeof r, " %-10s%s", i % 7 ? ("K" + std::to_string(i % 13)).c_str() : "", numbers[i % 10]);
    rows.push_back(r);
  }
  dbftest::write_file(dir_.file("f.dbf"), dbftest::make_dbf(0x03, {{"NAME", 'C', 10}, {"N", 'N', 8, 2}}, rows));
  WA* wa = tabletest::open_table(1, dir_.file("f.dbf"), "F", false);
  ASSERT_TRUE(wa);
  struct Pair {
    const char *direct, *evaluated;
  } pairs[] = {{"NAME", "SUBSTR(NAME, 1, 10)"}, {"N", "N + 0"}};
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.direct);
    const int16_t a = create(wa, nullptr, "A", p.direct, nullptr, 0, 0);
    ASSERT_GT(a, 0);
    const std::vector<ixtest::Entry> direct = ixtest::walk(ORDERAT(wa, a), true);
    const int16_t b = create(wa, nullptr, "B", p.evaluated, nullptr, 0, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(direct.size(), rows.size());
    EXPECT_EQ(ixtest::walk(ORDERAT(wa, b), true), direct);
  }
}

// A tag in a bag of its own on a table that has no structural bag: made,
// controlling, nothing reported, no structural bag made.
TEST_F(OrderBuild, ATagInAnotherBagNeedsNoStructuralBag) {
  WA* wa = names_table(dir_, 4, {"B", "A"});
  ASSERT_TRUE(wa);
  const int16_t n = create(wa, "other", "T", "NAME", nullptr, 0, 0);
  EXPECT_GT(n, 0);
  EXPECT_EQ(ixtest::codes(), std::vector<int>{});
  EXPECT_EQ(wa->controllingOrder, n);
  EXPECT_TRUE(present(dir_.file("other.cdx")));
  EXPECT_FALSE(present(dir_.file("names.cdx")));
}

TEST_F(OrderBuild, AKeyThatDoesNotCompileCreatesNothing) {
  std::vector<Row> rows;
  const std::string table = copy_dup_keys(dir_, &rows);
  WA* wa = tabletest::open_table(1, table, "DUP", false);
  ASSERT_TRUE(wa);
  EXPECT_EQ(create(wa, "bad", "T", "NAME +", nullptr, 0, 0), -1);
  EXPECT_EQ(ixtest::codes().back(), 6800);
  EXPECT_FALSE(present(dir_.file("dup") + "/bad.cdx"));
  EXPECT_FALSE(present(dir_.file("dup") + "/bad.CDX"));
}

// A rebuild writes every peer bag anew from the tags' key expressions: each
// tag then walks exactly as the peer program wrote it.
TEST_F(OrderBuild, ARebuiltPeerBagWalksAsThePeerWroteIt) {
  int bags = 0;
  for (const auto& fx : peer::load_all()) {
    if (fx.tags.empty()) continue;
    SCOPED_TRACE(fx.name);
    ++bags;
    dbftest::copy_dir(fx.dir, dir_.file(fx.name));
    const std::string table = dir_.file(fx.name) + fx.table.substr(fx.dir.size());
    WA* wa = tabletest::open_table(1, table, "PEER", false);
    ASSERT_TRUE(wa);
    _VALUE_ operand{}, second{}, result{};
    DBORDERINFO info{&operand, &second, &result};
    ASSERT_EQ(DBFORDERLISTADD(wa, &info), 1);
    ASSERT_EQ(wa->orderCount, int(fx.tags.size()));
    ASSERT_EQ(DBFORDERLISTREBUILD(wa), 1) << (ixtest::codes().empty() ? 0 : ixtest::codes().back());
    EXPECT_TRUE(ixtest::codes().empty());
    for (int i = 1; i <= wa->orderCount; ++i) {
      ORDERTAG* o = ORDERAT(wa, i);
      ASSERT_TRUE(o);
      const peer::Tag* want = nullptr;
      for (const auto& t : fx.tags)
        if (strcasecmp(t.name.c_str(), o->tagName) == 0) want = &t;
      ASSERT_TRUE(want) << o->tagName;
      // The fixture states numbers and dates as values, and this fake
      // engine has no code page's case table for UPPER(): those tags are
      // held to the record sequence, plain character keys to their bytes too.
      const bool bytes = o->keyType == VT_CHARACTER && !std::strstr(o->keyText, "(");
      std::vector<ixtest::Entry> expect, got = ixtest::walk(o, true);
      for (const auto& e : want->entries) expect.push_back({bytes ? e.first : "", uint32_t(e.second)});
      if (!bytes)
        for (auto& e : got) e.first.clear();
      EXPECT_EQ(got, expect) << o->tagName;
      EXPECT_TRUE(ixtest::valid(o, uint32_t(fx.recordCount)));
    }
    tabletest::close_all();
  }
  EXPECT_GT(bags, 0);
}

}  // namespace
