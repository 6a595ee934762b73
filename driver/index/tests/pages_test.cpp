// The page cache and the bag header protocol: nodes found again, trimming,
// the free list, change counters seen by another work area or program, and
// what happens when they cannot be read or written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "zbe/dbfarea.h"
#include "fake_services.h"
#include "file.h"
#include "index_internal.h"
#include "index_support.h"
#include "leaf.h"
#include "table_support.h"

namespace {

class PagesTest : public ::testing::Test {
 protected:
  void SetUp() override { ixtest::install(); }
  void TearDown() override {
    for (ORDERBAG* b : bags_) ORDERBAGCLOSE(b);
    tabletest::close_all();
  }
  ORDERTAG* order(WA* wa, const std::string& file, bool create, uint16_t kl = 10) {
    ORDERBAG* b;
    ORDERTAG* o;
    if (create) {
      auto bt = ixtest::new_order(wa, dir_.file(file), VT_CHARACTER, kl);
      b = bt.bag;
      o = bt.tag;
    } else {
      b = ORDERBAGOPEN(wa, dir_.file(file).c_str(), 1);
      o = b ? ORDERTAGOPEN(b, 1536, "TAG1", VT_CHARACTER) : nullptr;
    }
    if (b) bags_.push_back(b);
    return o;
  }
  static uint32_t counter_of(const std::string& path) {
    std::vector<unsigned char> f = ixtest::read_file(path);
    return get32be(f.data() + 8);
  }
  static void fill(ORDERTAG* o, int n, int from = 0) {
    for (int i = from; i < from + n; ++i) ixtest::insert(o, "K" + std::to_string(100000 + i), uint32_t(i + 1));
  }
  dbftest::TempDir dir_;
  std::vector<ORDERBAG*> bags_;
};

TEST_F(PagesTest, ReadingAPageTwiceGivesOneNodeAndAWriteMarksIt) {
  WA* wa = ixtest::open_table(dir_, "T.DBF", {{"NAME", 'C', 10}}, 2, false);
  ORDERTAG* o = order(wa, "T.CDX", true);
  ASSERT_NE(o, nullptr);
  TAGFLUSHPAGES(o, 1);
  PAGECACHENODE* a = PAGEREAD(o->bag->file, o->root, 0, o);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->dirty, 0);
  EXPECT_EQ(a->pinned, 1);
  PAGECACHENODE* b = PAGEREAD(o->bag->file, o->root, 1, o);
  EXPECT_EQ(a, b);
  EXPECT_EQ(b->dirty, 1);
  PAGEREAD(o->bag->file, o->root, 0, o);
  EXPECT_EQ(b->dirty, 1) << "a clean request never clears dirty";
  EXPECT_EQ(TAGCACHECOUNT(o), 1);
}

TEST_F(PagesTest, TrimmingNeverFreesPinnedPagesOrTheHead) {
  WA* wa = ixtest::open_table(dir_, "T.DBF", {{"NAME", 'C', 10}}, 2, false);
  ORDERTAG* o = order(wa, "T.CDX", true);
  fill(o, 8000);  // some eighty pages
  ASSERT_GT(o->bag->endOfFile / 512, 60u);
  TAGFLUSHPAGES(o, 1);
  TAGUNPOSITION(o);
  std::vector<uint32_t> pages;
  for (uint32_t p = 2560; pages.size() < 41; p += 512) pages.push_back(p);
  for (int i = 0; i < 40; ++i) ASSERT_NE(PAGEREAD(o->bag->file, pages[size_t(i)], 0, o), nullptr);
  EXPECT_EQ(TAGCACHECOUNT(o), 40);
  // All 40 pinned: nothing freed, the new node right after the head.
  PAGECACHENODE* n = PAGEREAD(o->bag->file, pages[40], 0, o);
  EXPECT_EQ(TAGCACHECOUNT(o), 41);
  EXPECT_EQ(o->cache->next, n);
  // Unpinned, a new node frees two idle ones, never the head.
  TAGUNPINPAGES(o);
  const uint32_t head = o->cache->offset;
  PAGEREAD(o->bag->file, 2048 + 512 * 60, 0, o);
  EXPECT_EQ(TAGCACHECOUNT(o), 40);
  EXPECT_EQ(o->cache->offset, head);
}

TEST_F(PagesTest, AFreedPageComesBackZeroedAndIsForgottenAtClose) {
  WA* wa = ixtest::open_table(dir_, "T.DBF", {{"NAME", 'C', 10}}, 2, false);
  ORDERTAG* o = order(wa, "T.CDX", true);
  fill(o, 200);
  ORDERBAG* bag = o->bag;
  const uint32_t eof = bag->endOfFile;
  const uint32_t victim = eof - 512;
  PAGEFREE(bag, victim, o);
  EXPECT_EQ(bag->freeHead, victim);
  uint32_t at = 0;
  PAGECACHENODE* n = PAGEALLOC(bag, &at, o);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(at, victim);
  unsigned char zeros[512] = {};
  EXPECT_EQ(std::memcmp(n->image, zeros, 512), 0);
  EXPECT_EQ(bag->endOfFile, eof);
  PAGEFREE(bag, victim, o);
  // The free list lives in memory only: a reopened bag grows at its end.
  ORDERBAGCLOSE(bag);
  bags_.clear();
  o = order(wa, "T.CDX", false);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->bag->freeHead, 0u);
  EXPECT_EQ(PAGEALLOC(o->bag, &at, o) != nullptr, true);
  EXPECT_EQ(at, eof);
}

// Two orders of one bag share its free list but not their caches: a page
// that one order freed and another took, used and freed again, is read as
// the file holds it when the first order takes it back, so the list's link
// is the current one and no page is handed out twice.
TEST_F(PagesTest, TwoOrdersOfABagShareTheFreeListWithoutStaleLinks) {
  WA* wa = ixtest::open_table(dir_, "T.DBF", {{"NAME", 'C', 10}}, 2, false);
  ORDERTAG* a = order(wa, "T.CDX", true);
  ASSERT_NE(a, nullptr);
  ORDERBAG* bag = a->bag;
  ORDERTAG* b = ORDERTAGADD(bag, "TAG2", "KEYEXPR", "", VT_CHARACTER, 10, 0, 0);
  ASSERT_NE(b, nullptr);
  uint32_t x = 0, p = 0, at = 0;
  ASSERT_NE(PAGEALLOC(bag, &x, a), nullptr);
  ASSERT_NE(PAGEALLOC(bag, &p, a), nullptr);
  ASSERT_TRUE(TAGFLUSHPAGES(a, 0));
  PAGEFREE(bag, x, a);
  PAGEFREE(bag, p, a);  // the list: p, x
  ASSERT_NE(PAGEALLOC(bag, &at, b), nullptr);
  ASSERT_EQ(at, p);
  ASSERT_NE(PAGEALLOC(bag, &at, b), nullptr);
  ASSERT_EQ(at, x);  // b holds both now, the list is empty
  PAGEFREE(bag, p, b);  // the list: p
  ASSERT_NE(PAGEALLOC(bag, &at, a), nullptr);
  EXPECT_EQ(at, p);
  EXPECT_EQ(bag->freeHead, 0u) << "p's link as a freed it long ago";
  const uint32_t eof = bag->endOfFile;
  ASSERT_NE(PAGEALLOC(bag, &at, a), nullptr);
  EXPECT_EQ(at, eof) << "x is b's";
}

// Two work areas of this program on one shared table: the second sees what
// the first wrote through the change counter, and only the changed bag's
// pages go.
TEST_F(PagesTest, AChangeSeenThroughTheCounterDropsOnlyThatBagsPages) {
  WA* a = ixtest::open_table(dir_, "T.DBF", {{"NAME", 'C', 10}}, 2, true, 1);
  ASSERT_NE(a, nullptr);
  ORDERTAG* wa1 = order(a, "T.CDX", true);
  ORDERTAG* other = nullptr;
  {
    auto bt = ixtest::new_order(a, dir_.file("U.CDX"), VT_CHARACTER, 10);
    bags_.push_back(bt.bag);
    other = bt.tag;
  }
  fill(wa1, 500);
  TAGFLUSHPAGES(wa1, 0);
  fill(other, 50);
  TAGFLUSHPAGES(other, 0);
  WA* b = tabletest::open_table(2, dir_.file("T.DBF"), "T2", true);
  ASSERT_NE(b, nullptr);
  ORDERTAG* reader = order(b, "T.CDX", false);
  ORDERTAG* readerOther = nullptr;
  {
    ORDERBAG* ub = ORDERBAGOPEN(b, dir_.file("U.CDX").c_str(), 1);
    bags_.push_back(ub);
    readerOther = ORDERTAGOPEN(ub, 1536, "TAG1", VT_CHARACTER);
  }
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(readerOther, nullptr);
  ASSERT_EQ(ORDERHEADERREFRESH(reader, 0), 0);
  EXPECT_EQ(ixtest::walk(reader, true).size(), 500u);
  ORDERHEADERFLUSH(reader, 0);
  ASSERT_EQ(ORDERHEADERREFRESH(readerOther, 0), 0);
  EXPECT_EQ(ixtest::walk(readerOther, true).size(), 50u);
  ORDERHEADERFLUSH(readerOther, 0);
  const int otherCached = TAGCACHECOUNT(readerOther);
  ASSERT_GT(otherCached, 0);
  // A page in use by an operation under way stays, read again in place.
  PAGECACHENODE* pinned = PAGEREAD(reader->bag->file, reader->root, 0, reader);
  std::vector<unsigned char> before(pinned->image, pinned->image + 512);
  reader->bag->freeHead = 4096;  // a page this program would have reused

  ASSERT_EQ(ORDERHEADERREFRESH(wa1, 1), 0);
  fill(wa1, 500, 500);
  ASSERT_EQ(ORDERHEADERFLUSH(wa1, 1), 0);
  EXPECT_EQ(counter_of(dir_.file("T.CDX")), wa1->bag->changeCounter);
  EXPECT_EQ(wa1->bag->changeCounter, 2u);  // the tag's creation was the first change

  ASSERT_EQ(ORDERHEADERREFRESH(reader, 0), 0);
  EXPECT_EQ(reader->level, -1) << "positioned again after a change";
  EXPECT_EQ(reader->bag->freeHead, 0u) << "the free list is not trusted after another program's change";
  EXPECT_EQ(TAGCACHECOUNT(readerOther), otherCached) << "the other bag's pages stay";
  ASSERT_EQ(TAGCACHECOUNT(reader), 1);
  EXPECT_EQ(reader->cache, pinned);
  EXPECT_NE(std::vector<unsigned char>(pinned->image, pinned->image + 512), before) << "read again";
  EXPECT_EQ(ixtest::walk(reader, true).size(), 1000u);
  EXPECT_TRUE(ixtest::valid(reader));
  ORDERHEADERFLUSH(reader, 0);
  // Refresh twice for reading returns at once; for writing it locks again.
  ASSERT_EQ(ORDERHEADERREFRESH(reader, 0), 0);
  EXPECT_EQ(reader->bag->lockState, BAGLOCK_READ);
  EXPECT_EQ(ORDERHEADERREFRESH(reader, 0), 0);
  EXPECT_EQ(reader->bag->lockState, BAGLOCK_READ);
  EXPECT_EQ(ORDERHEADERREFRESH(reader, 1), 0);
  EXPECT_EQ(reader->bag->lockState, BAGLOCK_WRITE);
  EXPECT_EQ(ORDERHEADERREFRESH(wa1, 0), -2) << "the writer waits while the reader holds the header";
  ORDERHEADERFLUSH(reader, 0);
  EXPECT_EQ(reader->bag->lockState, BAGLOCK_NONE);
}

TEST_F(PagesTest, AFailedCounterWriteFailsTheChange) {
  WA* a = ixtest::open_table(dir_, "T.DBF", {{"NAME", 'C', 10}}, 2, true);
  ORDERTAG* o = order(a, "T.CDX", true);
  ASSERT_EQ(ORDERHEADERREFRESH(o, 1), 0);
  fill(o, 10);
  ASSERT_TRUE(TAGFLUSHPAGES(o, 0));
  // The file can no longer be written: the counter write fails.
  const int fd = o->bag->file->fd;
  const int saved = dup(fd);
  const int ro = open(dir_.file("T.CDX").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(dup2(ro, fd), 0);
  close(ro);
  fake::clear_reports();
  EXPECT_EQ(ORDERHEADERFLUSH(o, 1), -1);
  EXPECT_EQ(ixtest::codes(), std::vector<int>{2500});
  EXPECT_EQ(o->bag->lockState, BAGLOCK_NONE);
  dup2(saved, fd);
  close(saved);
}

TEST_F(PagesTest, AReplacedBagCarriesItsCounterOn) {
  WA* a = ixtest::open_table(dir_, "T.DBF", {{"NAME", 'C', 10}}, 2, true);
  ORDERTAG* o = order(a, "T.CDX", true);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(ORDERHEADERREFRESH(o, 1), 0);
    fill(o, 1, i);
    ASSERT_EQ(ORDERHEADERFLUSH(o, 1), 0);
  }
  const uint32_t seen = counter_of(dir_.file("T.CDX"));
  EXPECT_EQ(seen, 4u);
  ORDERBAGCLOSE(o->bag);
  bags_.clear();
  o = order(a, "T.CDX", true);
  ASSERT_NE(o, nullptr);
  EXPECT_GT(counter_of(dir_.file("T.CDX")), seen) << "never back to 0";
}

TEST_F(PagesTest, ABagCreatedOnASharedTableIsSharedWithOtherPrograms) {
  WA* a = ixtest::open_table(dir_, "T.DBF", {{"NAME", 'C', 10}}, 2, true);
  ORDERTAG* o = order(a, "T.CDX", true);
  ASSERT_NE(o, nullptr);
  EXPECT_TRUE(ORDERBAGSHARED(o->bag));
  EXPECT_NE(o->bag->file->cacheKind, CACHE_EXCLUSIVE);
  ASSERT_EQ(ORDERHEADERREFRESH(o, 1), 0);
  fill(o, 20);
  ASSERT_EQ(ORDERHEADERFLUSH(o, 1), 0);
  const std::string dbf = dir_.file("T.DBF"), cdx = dir_.file("T.CDX");
  const int rc = tabletest::in_child([&] {
    tabletest::close_all();
    ixtest::install();
    WA* b = tabletest::open_table(1, dbf, "OTHER", true);
    if (!b) return 1;
    ORDERBAG* bag = ORDERBAGOPEN(b, cdx.c_str(), 1);
    if (!bag) return 2;
    ORDERTAG* t = ORDERTAGOPEN(bag, 1536, "TAG1", VT_CHARACTER);
    if (!t || ORDERHEADERREFRESH(t, 1) != 0) return 3;
    ixtest::insert(t, "FROMCHILD", 99);
    if (ORDERHEADERFLUSH(t, 1) != 0) return 4;
    ORDERBAGCLOSE(bag);
    return 0;
  });
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(ORDERHEADERREFRESH(o, 0), 0);
  EXPECT_EQ(ixtest::walk(o, true).size(), 21u);
  ORDERHEADERFLUSH(o, 0);
}

// Pages let go by the cache list are read again from the pages kept in
// memory, leaves with their decoded form: a change this program makes to a
// leaf, or one another program makes to the bag, must show in the next walk
// and seek, after the changed pages were written and are clean again.
std::vector<std::string> keys_of(const std::vector<ixtest::Entry>& entries) {
  std::vector<std::string> out;
  for (const ixtest::Entry& e : entries) out.push_back(e.first.substr(0, 8));
  return out;
}

bool has_key(const std::vector<ixtest::Entry>& entries, const std::string& key) {
  const std::vector<std::string> k = keys_of(entries);
  return std::find(k.begin(), k.end(), key) != k.end();
}

TEST_F(PagesTest, AKeptLeafShowsAKeyInsertedOrDeletedInIt) {
  WA* wa = ixtest::open_table(dir_, "T.DBF", {{"NAME", 'C', 10}}, 2, false);
  ORDERTAG* o = order(wa, "T.CDX", true);
  fill(o, 8000);  // some eighty pages: more than the list holds
  ASSERT_TRUE(TAGFLUSHPAGES(o, 0));
  ASSERT_EQ(ixtest::walk(o, true).size(), 8000u);  // every leaf decoded once
  struct Change {
    bool insert;
    std::string key;
    uint32_t record;
  };
  const Change changes[] = {
      {true, "K104000A", 9001}, {false, "K103000 ", 3001}, {true, "K100000A", 9002}, {false, "K107999 ", 8000}};
  size_t expected = 8000;
  for (const Change& c : changes) {
    SCOPED_TRACE(c.key);
    TAGUNPINPAGES(o);
    if (c.insert) {
      ixtest::insert(o, c.key, c.record);
      ++expected;
    } else {
      ASSERT_TRUE(ixtest::erase(o, c.key, c.record));
      --expected;
    }
    ASSERT_TRUE(TAGFLUSHPAGES(o, 0));  // the changed leaf is clean again
    TAGUNPINPAGES(o);
    const std::vector<ixtest::Entry> forward = ixtest::walk(o, true);
    EXPECT_EQ(forward.size(), expected);
    EXPECT_EQ(has_key(forward, c.key.substr(0, 8)), c.insert);
    EXPECT_EQ(ixtest::walk(o, false).size(), expected);
    const std::string k = ixtest::padded(o, c.key);
    const int found = TAGSEEKKEY(o, reinterpret_cast<const unsigned char*>(k.data()), 10, 0);
    EXPECT_EQ(found, c.insert ? 0 : 3);
    if (c.insert) {
      EXPECT_EQ(o->currentRecord, c.record);
    }
    EXPECT_TRUE(ixtest::valid(o));
  }
}

TEST_F(PagesTest, KeptPagesGoWhenAnotherProgramChangedTheBag) {
  WA* a = ixtest::open_table(dir_, "T.DBF", {{"NAME", 'C', 10}}, 2, true, 1);
  ASSERT_NE(a, nullptr);
  ORDERTAG* writer = order(a, "T.CDX", true);
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(ORDERHEADERREFRESH(writer, 1), 0);
  fill(writer, 8000);
  ASSERT_EQ(ORDERHEADERFLUSH(writer, 1), 0);
  WA* b = tabletest::open_table(2, dir_.file("T.DBF"), "T2", true);
  ASSERT_NE(b, nullptr);
  ORDERTAG* reader = order(b, "T.CDX", false);
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(ORDERHEADERREFRESH(reader, 0), 0);
  ASSERT_EQ(ixtest::walk(reader, true).size(), 8000u);  // leaves kept, decoded
  ORDERHEADERFLUSH(reader, 0);
  TAGUNPINPAGES(reader);

  // The other program puts a key into every tenth leaf or so and takes some
  // out, splitting leaves the reader keeps.
  ASSERT_EQ(ORDERHEADERREFRESH(writer, 1), 0);
  for (int i = 0; i < 8000; i += 40) ixtest::insert(writer, "K" + std::to_string(100000 + i) + "A", uint32_t(9000 + i));
  for (int i = 20; i < 8000; i += 400) ASSERT_TRUE(ixtest::erase(writer, "K" + std::to_string(100000 + i), uint32_t(i + 1)));
  ASSERT_EQ(ORDERHEADERFLUSH(writer, 1), 0);

  fake::clear_reports();
  ASSERT_EQ(ORDERHEADERREFRESH(reader, 0), 0);
  const std::vector<ixtest::Entry> seen = ixtest::walk(reader, true);
  EXPECT_EQ(seen.size(), 8000u + 200u - 20u);
  EXPECT_TRUE(has_key(seen, "K104000A"));
  EXPECT_FALSE(has_key(seen, "K100020"));
  EXPECT_EQ(ixtest::walk(reader, false).size(), seen.size());
  EXPECT_TRUE(ixtest::valid(reader));
  EXPECT_TRUE(ixtest::codes().empty());
  ORDERHEADERFLUSH(reader, 0);
}

// A table this program opened exclusively in two work areas: each area has
// its own bag on the one file, neither locks nor reads the counter, and
// still each sees what the other changed and grows the file past it.
TEST_F(PagesTest, TwoExclusiveAreasOnOneTableSeeEachOthersChanges) {
  WA* a = ixtest::open_table(dir_, "T.DBF", {{"NAME", 'C', 10}}, 2, false, 1);
  ASSERT_NE(a, nullptr);
  ORDERTAG* first = order(a, "T.CDX", true);
  ASSERT_NE(first, nullptr);
  auto change = [](ORDERTAG* o, int n, int from) {
    ASSERT_EQ(ORDERHEADERREFRESH(o, 1), 0);
    fill(o, n, from);
    ASSERT_EQ(ORDERHEADERFLUSH(o, 1), 0);
    TAGUNPINPAGES(o);
  };
  change(first, 100, 0);
  WA* b = tabletest::open_table(2, dir_.file("T.DBF"), "T2", false);
  ASSERT_NE(b, nullptr);
  ORDERTAG* second = order(b, "T.CDX", false);
  ASSERT_NE(second, nullptr);
  ASSERT_FALSE(ORDERBAGSHARED(second->bag));
  ASSERT_EQ(ixtest::walk(second, true).size(), 100u);
  TAGUNPINPAGES(second);
  change(first, 8000, 100);  // the file grows by some eighty pages
  EXPECT_EQ(ixtest::walk(second, true).size(), 8100u);
  TAGUNPINPAGES(second);
  change(second, 2000, 8100);  // its new pages go past the first area's
  for (ORDERTAG* o : {first, second}) {
    EXPECT_EQ(ixtest::walk(o, true).size(), 10100u);
    EXPECT_EQ(ixtest::walk(o, false).size(), 10100u);
    EXPECT_TRUE(ixtest::valid(o));
    TAGUNPINPAGES(o);
  }
}

// The same table opened exclusively in a second work area after the first
// changed two orders of its bag: an exclusive table writes the pages of
// all but the last order it changed later, and the second area's bag reads
// the file, so the first area's pages reach it before the bag is read.
TEST_F(PagesTest, ABagOpenedInASecondExclusiveAreaSeesPagesNotWrittenYet) {
  WA* a = ixtest::open_table(dir_, "T.DBF", {{"NAME", 'C', 10}}, 2, false, 1);
  ASSERT_NE(a, nullptr);
  ORDERTAG* one = order(a, "T.CDX", true);
  ASSERT_NE(one, nullptr);
  ORDERTAG* two = ORDERTAGADD(one->bag, "TAG2", "KEYEXPR", "", VT_CHARACTER, 10, 0, 0);
  ASSERT_NE(two, nullptr);
  ASSERT_EQ(ORDERHEADERREFRESH(one, 1), 0);
  fill(one, 500);
  fill(two, 500);
  ASSERT_EQ(ORDERHEADERFLUSH(two, 1), 0);  // as a record write ends: the bag's last order written
  TAGUNPINPAGES(one);
  TAGUNPINPAGES(two);
  WA* b = tabletest::open_table(2, dir_.file("T.DBF"), "T2", false);
  ASSERT_NE(b, nullptr);
  ORDERTAG* second = order(b, "T.CDX", false);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ixtest::walk(second, true).size(), 500u);
  EXPECT_TRUE(ixtest::valid(second));
}

// The store holds no more than its budget, also of leaves decoded after it
// first took them: keys inserted (the leaves taken for writing, let go
// without their decoded form), then a walk that decodes every leaf again.
TEST_F(PagesTest, ThePageStoreKeepsToItsBudgetWhenKeptLeavesAreDecodedLater) {
  constexpr size_t budget = size_t(256) << 10;
  struct Budget {
    size_t old = ixi::page_store_budget(budget);
    ~Budget() { ixi::page_store_budget(old); }
  } small;
  WA* wa = ixtest::open_table(dir_, "T.DBF", {{"NAME", 'C', 10}}, 2, false);
  ORDERTAG* o = order(wa, "T.CDX", true, 100);  // long keys that pack tightly
  ASSERT_NE(o, nullptr);
  fill(o, 20000);
  ASSERT_TRUE(TAGFLUSHPAGES(o, 0));
  TAGUNPINPAGES(o);
  ASSERT_EQ(ixtest::walk(o, true).size(), 20000u);
  TAGUNPINPAGES(o);
  EXPECT_LE(ixi::page_store_bytes(), budget + INDEX_PAGE_SIZE * MAX_KEY_LENGTH);  // one leaf over at most
}

}  // namespace
