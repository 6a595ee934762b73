// Edge cases of search, seek, skip, insert and delete, and damaged trees:
// a page pointing at itself, a sibling loop, a tree deeper than the descent
// stack, bad counts and layouts. Damage gives 2102 (800 at open), never a
// fault or an endless walk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "zbe/dbfarea.h"
#include "fake_services.h"
#include "file.h"
#include "index_internal.h"
#include "index_support.h"
#include "keyeval.h"
#include "leaf.h"
#include "table_support.h"

namespace {

using ixtest::Entry;

class EdgesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ixtest::install();
    wa_ = ixtest::open_table(dir_, "T.DBF", {{"NAME", 'C', 10}, {"OK", 'L', 1}}, 3, false);
    ASSERT_NE(wa_, nullptr);
  }
  void TearDown() override {
    for (ORDERBAG* b : bags_) ORDERBAGCLOSE(b);
    tabletest::close_all();
  }
  ORDERTAG* make(uint16_t type, uint16_t kl, bool unique = false, bool descending = false) {
    auto bt = ixtest::new_order(wa_, dir_.file("T" + std::to_string(bags_.size()) + ".CDX"), type, kl, unique,
                                descending);
    bags_.push_back(bt.bag);
    return bt.tag;
  }
  static int seek(ORDERTAG* o, const std::string& k, bool soft) {
    return TAGSEEKKEY(o, reinterpret_cast<const unsigned char*>(k.data()), int(k.size()), soft ? 1 : 0);
  }
  static std::string current(ORDERTAG* o) { return ixtest::key_of(o, o->currentKey); }
  dbftest::TempDir dir_;
  WA* wa_ = nullptr;
  std::vector<ORDERBAG*> bags_;
};

TEST_F(EdgesTest, EmptyOrdersAndSeeks) {
  ORDERTAG* o = make(VT_CHARACTER, 4);
  EXPECT_EQ(TAGGOTOP(o), 1);
  EXPECT_EQ(TAGGOBOTTOM(o), 1);
  EXPECT_EQ(seek(o, "A", true), 3);
  EXPECT_EQ(seek(o, "A", false), 3);
  for (const char* k : {"A", "C", "E"}) ixtest::insert(o, k, uint32_t(k[0]));
  EXPECT_EQ(seek(o, "Z", true), 3) << "greater than every key";
  EXPECT_EQ(seek(o, "B", true), 2);
  EXPECT_EQ(o->currentRecord, uint32_t('C'));
  EXPECT_EQ(seek(o, "B", false), 3);
  EXPECT_EQ(o->currentRecord, 0u);
  EXPECT_EQ(seek(o, "C", false), 0);
}

TEST_F(EdgesTest, DescendingSeekLandsOnTheLastMatchingKey) {
  ORDERTAG* o = make(VT_CHARACTER, 4, false, true);
  ixtest::insert(o, "A", 1);
  ixtest::insert(o, "B1", 2);
  ixtest::insert(o, "B2", 3);
  ixtest::insert(o, "C", 4);
  EXPECT_EQ(seek(o, "B", true), 0);
  EXPECT_EQ(current(o), "B2  ");
  EXPECT_EQ(o->currentRecord, 3u);
  EXPECT_EQ(seek(o, "BZ", true), 2);
  EXPECT_EQ(current(o), "B2  ");
  EXPECT_EQ(seek(o, "0", false), 3);
}

TEST_F(EdgesTest, SkipsPastEitherEndUnposition) {
  ORDERTAG* o = make(VT_CHARACTER, 4);
  for (int i = 0; i < 600; ++i) ixtest::insert(o, std::to_string(1000 + i), uint32_t(i + 1));
  ASSERT_EQ(TAGGOBOTTOM(o), 0);
  ASSERT_EQ(TAGSKIPKEYS(o, -1, 1), 599u);  // the second-last key
  EXPECT_EQ(TAGSKIPKEYS(o, 5, 1), 0u);
  EXPECT_EQ(o->level, -1);
  ASSERT_EQ(TAGGOTOP(o), 0);
  EXPECT_EQ(TAGSKIPKEYS(o, -1, 1), 0u);
  EXPECT_EQ(o->level, -1);
  // Long skips cross leaves both ways and keep the upper levels in line.
  ASSERT_EQ(TAGGOTOP(o), 0);
  EXPECT_EQ(TAGSKIPKEYS(o, 450, 1), 451u);
  EXPECT_EQ(TAGSKIPKEYS(o, -400, 1), 51u);
  ixtest::insert(o, "1050", 9999);  // insert and delete after skips
  EXPECT_TRUE(ixtest::erase(o, "1450", 451));
  EXPECT_TRUE(ixtest::valid(o));
}

TEST_F(EdgesTest, FindKeyUnderSeveralRecordsAcrossLeaves) {
  ORDERTAG* o = make(VT_CHARACTER, 10);
  for (uint32_t r = 1; r <= 900; ++r) ixtest::insert(o, "SAME", r);
  ASSERT_GE(ORDERVALIDATE(o, 0).depth, 2);
  const std::string k = ixtest::padded(o, "SAME");
  for (uint32_t r : {1u, 333u, 899u, 900u})
    EXPECT_EQ(TAGFINDKEY(o, reinterpret_cast<const unsigned char*>(k.data()), r), r);
  EXPECT_EQ(TAGFINDKEY(o, reinterpret_cast<const unsigned char*>(k.data()), 901), 0u);
}

TEST_F(EdgesTest, LogicalKeysFromText) {
  ORDERTAG* o = make(VT_LOGICAL, 1);
  ixtest::insert(o, "F", 1);
  ixtest::insert(o, "T", 2);
  unsigned char k[1];
  ASSERT_EQ(KEYFROMVALUE(k, "y", 1, o, 0), 1);
  EXPECT_EQ(TAGSEEKKEY(o, k, 1, 0), 0);
  EXPECT_EQ(o->currentRecord, 2u);
}

TEST_F(EdgesTest, InsertEdges) {
  ORDERTAG* o = make(VT_CHARACTER, 10);
  ixtest::insert(o, "BOOK", 1);
  std::vector<unsigned char> p = ixtest::page(o, o->root);
  EXPECT_EQ(get16(p.data()), 3);
  EXPECT_EQ(get16(p.data() + 2), 1);
  // A smaller key goes first; the old first entry shares its prefix.
  ixtest::insert(o, "BOA", 2);
  p = ixtest::page(o, o->root);
  const int es = p[23], rb = p[20], db = p[21];
  uint32_t second = 0;
  for (int b = es - 1; b >= 0; --b) second = second << 8 | p[24 + size_t(es + b)];
  EXPECT_EQ(int(second >> rb) & ((1 << db) - 1), 2) << "BOOK after BOA shares two bytes";
  // Record 70,000 widens the 16-bit leaf in place while it has room.
  ASSERT_EQ(p[20], 16);
  ixtest::insert(o, "CAT", 70000);
  p = ixtest::page(o, o->root);
  EXPECT_EQ(get16(p.data()), 3);
  EXPECT_EQ(p[20], 24);
  EXPECT_EQ(p[23], 4);
  // The root leaf splits only when it overflows.
  int n = 0;
  while (get16(ixtest::page(o, o->root).data()) == 3) ixtest::insert(o, "K" + std::to_string(1000 + n++), 5);
  p = ixtest::page(o, o->root);
  EXPECT_EQ(get16(p.data()), 1);
  EXPECT_EQ(get16(p.data() + 2), 2);
  EXPECT_TRUE(ixtest::valid(o));
  // A unique order keeps one entry per key; others order equal keys by record.
  ORDERTAG* u = make(VT_CHARACTER, 4, true);
  ixtest::insert(u, "X", 9);
  ixtest::insert(u, "X", 3);
  EXPECT_EQ(ixtest::walk(u, true), (std::vector<Entry>{{"X   ", 9}}));
  ORDERTAG* d = make(VT_CHARACTER, 4);
  ixtest::insert(d, "X", 9);
  ixtest::insert(d, "X", 3);
  EXPECT_EQ(ixtest::walk(d, true), (std::vector<Entry>{{"X   ", 3}, {"X   ", 9}}));
}

TEST_F(EdgesTest, DeleteEdges) {
  ORDERTAG* o = make(VT_CHARACTER, 10);
  for (int i = 0; i < 400; ++i) ixtest::insert(o, "K" + std::to_string(1000 + i), uint32_t(i + 1));
  ASSERT_GE(ORDERVALIDATE(o, 0).depth, 2);
  // The last key of the last leaf: separators up to the root follow.
  EXPECT_TRUE(ixtest::erase(o, "K1399", 400));
  EXPECT_TRUE(ixtest::valid(o));
  // A middle entry whose follower repeats it keeps the follower intact.
  ixtest::insert(o, "K1100", 1000);
  EXPECT_TRUE(ixtest::erase(o, "K1100", 101));
  EXPECT_TRUE(ixtest::valid(o));
  const std::string k = ixtest::padded(o, "K1100");
  EXPECT_EQ(TAGFINDKEY(o, reinterpret_cast<const unsigned char*>(k.data()), 1000), 1000u);
  // Everything: one empty root leaf with the last leaf's coding.
  std::vector<Entry> all = ixtest::walk(o, true);
  ASSERT_EQ(TAGGOBOTTOM(o), 0);
  const std::vector<unsigned char> lastLeaf = ixtest::page(o, o->stack[o->level].page);
  for (const Entry& e : all) ASSERT_TRUE(ixtest::erase(o, e.first, e.second));
  std::vector<unsigned char> p = ixtest::page(o, o->root);
  EXPECT_EQ(get16(p.data()), 3);
  EXPECT_EQ(get16(p.data() + 2), 0);
  EXPECT_EQ(get16(p.data() + 12), 488);
  EXPECT_EQ(get32(p.data() + 4), NO_SIBLING);
  EXPECT_EQ(std::vector<unsigned char>(p.begin() + 14, p.begin() + 24),
            std::vector<unsigned char>(lastLeaf.begin() + 14, lastLeaf.begin() + 24));
  EXPECT_EQ(TAGGOTOP(o), 1);
  EXPECT_TRUE(ixtest::valid(o));
}

TEST_F(EdgesTest, LongKeysKeepALogarithmicTree) {
  // 118 bytes and more: three or two interior entries a page.
  for (uint16_t kl : {118, 158, 240}) {
    ORDERTAG* o = make(VT_CHARACTER, kl);
    for (int i = 0; i < 400; ++i) ixtest::insert(o, std::string(60, 'A') + std::to_string(100000 + i * 7 % 400), 1);
    const ORDERCHECK c = ORDERVALIDATE(o, 0);
    EXPECT_TRUE(c.ok) << c.what;
    EXPECT_LE(c.depth, 11) << kl;
  }
  // A full interior root splits into two interior nodes under a new root.
  ORDERTAG* o = make(VT_CHARACTER, 240);
  int depth = 1, n = 0;
  while (depth < 3) {
    ixtest::insert(o, std::string(1, char('A' + n % 26)) + std::to_string(n), 1);
    ++n;
    depth = ORDERVALIDATE(o, 0).depth;
  }
  std::vector<unsigned char> root = ixtest::page(o, o->root);
  EXPECT_EQ(get16(root.data()), 1);
  EXPECT_EQ(get16(root.data() + 2), 2);
}

TEST_F(EdgesTest, ASingleEntryLeafSplitsWithoutAnEmptyPage) {
  // 240-byte keys with 6-byte entries: a leaf holds one entry of full bytes.
  ORDERTAG* o = make(VT_CHARACTER, 240);
  for (int i = 0; i < 40; ++i) {
    std::string k(240, char('a' + i % 26));
    k[0] = char('A' + i % 26);
    k[1] = char('0' + i / 26);
    ixtest::insert(o, k, 20000000u + uint32_t(i));
  }
  const ORDERCHECK c = ORDERVALIDATE(o, 0);
  EXPECT_TRUE(c.ok) << c.what;  // an empty leaf below the root fails it
  EXPECT_EQ(c.keys, 40u);
}

// ---- damage --------------------------------------------------------------

struct Damage {
  const char* what;
  void (*apply)(std::vector<unsigned char>& f, uint32_t root);
};

void put(std::vector<unsigned char>& f, size_t at, uint32_t v) { put32(f.data() + at, v); }
void putbe(std::vector<unsigned char>& f, size_t at, uint32_t v) { put32be(f.data() + at, v); }

TEST_F(EdgesTest, DamagedTreesEndWalksWithAnError) {
  ORDERTAG* o = make(VT_CHARACTER, 10);
  for (int i = 0; i < 2000; ++i) ixtest::insert(o, "K" + std::to_string(10000 + i * 37 % 2000), uint32_t(i + 1));
  ORDERBAGCLOSE(o->bag);
  bags_.clear();
  const std::vector<unsigned char> good = ixtest::read_file(dir_.file("T0.CDX"));
  const uint32_t root = 2560;
  ASSERT_EQ(get16(good.data() + root), 1) << "an interior root";
  const uint32_t child = get32be(good.data() + root + 12 + 10 + 4);
  const Damage cases[] = {
      {"child points at its parent", [](auto& f, uint32_t r) { putbe(f, r + 12 + 14, r); }},
      {"child outside the file", [](auto& f, uint32_t r) { putbe(f, r + 12 + 14, 0x7FFF0000); }},
      {"child not a page offset", [](auto& f, uint32_t r) { putbe(f, r + 12 + 14, 3000); }},
      {"interior count beyond capacity", [](auto& f, uint32_t r) { put16(f.data() + r + 2, 400); }},
      {"interior count zero", [](auto& f, uint32_t r) { put16(f.data() + r + 2, 0); }},
      {"root offset in the header", [](auto& f, uint32_t) { put(f, 1536, 12345); }},
      {"key length 0", [](auto& f, uint32_t) { put16(f.data() + 1536 + 12, 0); }},
      {"key length 241", [](auto& f, uint32_t) { put16(f.data() + 1536 + 12, 241); }},
  };
  auto leafCase = [&](const char* what, auto fn) {
    std::vector<unsigned char> f = good;
    fn(f, child);
    return std::make_pair(std::string(what), f);
  };
  std::vector<std::pair<std::string, std::vector<unsigned char>>> files;
  for (const Damage& d : cases) {
    std::vector<unsigned char> f = good;
    d.apply(f, root);
    files.emplace_back(d.what, f);
  }
  files.push_back(leafCase("leaf links to itself", [](auto& f, uint32_t c) { put(f, c + 8, c); }));
  files.push_back(leafCase("leaf links to itself both ways", [](auto& f, uint32_t c) {
    put(f, c + 4, c);
    put(f, c + 8, c);
  }));
  files.push_back(leafCase("leaf entry count huge", [](auto& f, uint32_t c) { put16(f.data() + c + 2, 4000); }));
  files.push_back(leafCase("record bits 40", [](auto& f, uint32_t c) { f[c + 20] = 40; }));
  files.push_back(leafCase("duplicate bits 9", [](auto& f, uint32_t c) { f[c + 21] = 9; }));
  files.push_back(leafCase("free count wrong", [](auto& f, uint32_t c) { put16(f.data() + c + 12, 7); }));
  files.push_back(leafCase("masks disagree", [](auto& f, uint32_t c) { f[c + 18] = 1; }));
  files.push_back(leafCase("right link outside", [](auto& f, uint32_t c) { put(f, c + 8, 0x10000); }));
  files.push_back(leafCase("sibling loop", [](auto& f, uint32_t c) {
    const uint32_t next = get32(f.data() + c + 8);
    put(f, next + 8, c);
  }));
  {
    // The last leaf and the first closed into a ring whose links agree both
    // ways: a walk must still end, however many single steps it is made of.
    std::vector<unsigned char> f = good;
    const uint32_t last = get32be(f.data() + root + 12 + (get16(f.data() + root + 2) - 1) * 18 + 14);
    ASSERT_NE(last, child);
    put(f, last + 8, child);
    put(f, child + 4, last);
    files.emplace_back("sibling ring both ways", f);
  }
  {
    // A chain of interior pages deeper than the descent stack.
    std::vector<unsigned char> f = good;
    const uint32_t base = uint32_t(f.size());
    f.resize(f.size() + 45 * 512, 0);
    for (uint32_t i = 0; i < 45; ++i) {
      const uint32_t at = base + i * 512;
      put16(f.data() + at, 0);
      put16(f.data() + at + 2, 1);
      put(f, at + 4, NO_SIBLING);
      put(f, at + 8, NO_SIBLING);
      std::memset(f.data() + at + 12, 0x7E, 10);
      putbe(f, at + 22, 1);
      putbe(f, at + 26, i + 1 < 45 ? at + 512 : child);
    }
    putbe(f, root + 12 + 14, base);
    files.emplace_back("deeper than 40 levels", f);
  }
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& [what, bytes] = files[i];
    SCOPED_TRACE(what);
    fake::clear_reports();
    dbftest::write_file(dir_.file("D.CDX"), bytes);
    ORDERBAG* bag = ORDERBAGOPEN(wa_, dir_.file("D.CDX").c_str(), 1);
    ORDERTAG* t = bag ? ORDERTAGOPEN(bag, 1536, "TAG1", VT_CHARACTER) : nullptr;
    if (t && i < std::size(cases)) {
      // Damage to the root is found on the way down, before any leaf.
      EXPECT_EQ(TAGGOTOP(t), 1);
      EXPECT_EQ(ixtest::codes(), std::vector<int>{2102});
    }
    if (t) {
      ORDERCHECK c = ORDERVALIDATE(t, 0);
      EXPECT_FALSE(c.ok);
      // A damaged chain never hands out more keys than the order holds.
      EXPECT_LE(ixtest::walk(t, true).size(), 2000u);
      EXPECT_LE(ixtest::walk(t, false).size(), 2000u);
      for (int i = 0; i < 2000; i += 97) {
        const std::string k = ixtest::padded(t, "K" + std::to_string(10000 + i));
        TAGSEEKKEY(t, reinterpret_cast<const unsigned char*>(k.data()), 10, 1);
        TAGFINDKEY(t, reinterpret_cast<const unsigned char*>(k.data()), uint32_t(i + 1));
      }
      ixtest::insert(t, "NEWKEY", 5);
    }
    if (bag) ORDERBAGCLOSE(bag);
    std::vector<int> codes = ixtest::codes();
    EXPECT_FALSE(codes.empty()) << "damage went unnoticed";
    for (int code : codes) EXPECT_TRUE(code == 800 || code == 2102 || code == 6800) << code;
  }
  // The damaged bytes as a bag and its tag, reports cleared.
  auto open_tag = [&](const std::vector<unsigned char>& f) {
    dbftest::write_file(dir_.file("D.CDX"), f);
    ORDERBAG* bag = ORDERBAGOPEN(wa_, dir_.file("D.CDX").c_str(), 1);
    ORDERTAG* t = bag ? ORDERTAGOPEN(bag, 1536, "TAG1", VT_CHARACTER) : nullptr;
    fake::clear_reports();
    return std::make_pair(bag, t);
  };
  // Every root entry leads to one interior page that closes into a ring
  // with a second one, both leading to two leaves in a ring: each step
  // agrees with the links and the tree above, so only the number of steps
  // shows the damage. The walk ends long before the paths run out.
  {
    std::vector<unsigned char> f = good;
    const uint32_t a = child, b = get32(f.data() + child + 8);
    put(f, b + 8, a);
    put(f, a + 4, b);
    const uint32_t i1 = uint32_t(f.size()), i2 = i1 + 512;
    f.resize(f.size() + 1024, 0);
    for (uint32_t at : {i1, i2}) {
      const int n = 500 / 18;
      put16(f.data() + at, 0);
      put16(f.data() + at + 2, n);
      put(f, at + 4, at == i1 ? i2 : i1);
      put(f, at + 8, at == i1 ? i2 : i1);
      for (int e = 0; e < n; ++e) {
        std::memset(f.data() + at + 12 + e * 18, 0x7E, 10);
        putbe(f, at + 12 + e * 18 + 10, 1);
        putbe(f, at + 12 + e * 18 + 14, e % 2 ? b : a);
      }
    }
    for (int e = 0; e < get16(f.data() + root + 2); ++e) putbe(f, root + 12 + e * 18 + 14, i1);
    auto [bag, t] = open_tag(f);
    ASSERT_NE(t, nullptr);
    for (int dir : {1, -1}) {
      TAGUNPOSITION(t);
      uint32_t r = TAGDESCEND(t, nullptr, 0, dir > 0 ? DESCEND_FIRST : DESCEND_LAST, t->root, 0);
      uint32_t keys = 0;
      while (r && keys < 1000000) {
        ++keys;
        r = TAGSKIPKEYS(t, dir, 1);
      }
      EXPECT_LE(keys, bag->endOfFile) << dir;
    }
    EXPECT_FALSE(ixtest::codes().empty()) << "damage went unnoticed";
    ORDERBAGCLOSE(bag);
  }
  // A child offset that is no page boundary, naming a sound copy of a
  // leaf: never read, even though its bytes would pass as a leaf.
  {
    std::vector<unsigned char> f = good;
    const uint32_t at = uint32_t(f.size()) + 256;
    f.resize(f.size() + 1024, 0);
    std::memcpy(f.data() + at, good.data() + child, 512);
    putbe(f, root + 12 + 14, at);
    auto [bag, t] = open_tag(f);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(TAGGOTOP(t), 1);
    EXPECT_EQ(ixtest::codes(), std::vector<int>{2102});
    ORDERBAGCLOSE(bag);
  }
  // A directory entry that names no header: listed, but refused at open.
  {
    std::vector<unsigned char> f = good;
    put16(f.data() + 1024 + 24, 1537);
    dbftest::write_file(dir_.file("D.CDX"), f);
    fake::clear_reports();
    ORDERBAG* bag = ORDERBAGOPEN(wa_, dir_.file("D.CDX").c_str(), 1);
    ASSERT_NE(bag, nullptr);
    std::vector<uint32_t> offsets;
    ORDERBAGTAGS(bag, [](void* ctx, const char*, uint32_t off) { static_cast<std::vector<uint32_t>*>(ctx)->push_back(off); },
                 &offsets);
    ASSERT_EQ(offsets, std::vector<uint32_t>{1537});
    EXPECT_EQ(ORDERTAGOPEN(bag, offsets[0], "TAG1", VT_CHARACTER), nullptr);
    EXPECT_EQ(ixtest::codes(), std::vector<int>{800});
    ORDERBAGCLOSE(bag);
  }
  // A directory whose key length is shorter than a tag name: names are
  // taken from its keys as they are, never read beyond them.
  {
    std::vector<unsigned char> f = good;
    put16(f.data() + 12, 1);
    const unsigned char name[1] = {'T'};
    const uint32_t offset = 1536;
    ASSERT_TRUE(LEAFENCODE(f.data() + 1024, PAGE_ROOT, NO_SIBLING, NO_SIBLING, LEAFINITIALCODING(1, 0), 1, ' ', name,
                           &offset, 1));
    dbftest::write_file(dir_.file("D.CDX"), f);
    ORDERBAG* bag = ORDERBAGOPEN(wa_, dir_.file("D.CDX").c_str(), 1);
    ASSERT_NE(bag, nullptr);
    std::vector<std::pair<std::string, uint32_t>> tags;
    ORDERBAGTAGS(bag,
                 [](void* ctx, const char* n, uint32_t off) {
                   static_cast<std::vector<std::pair<std::string, uint32_t>>*>(ctx)->emplace_back(n, off);
                 },
                 &tags);
    EXPECT_EQ(tags, (std::vector<std::pair<std::string, uint32_t>>{{"T", 1536}}));
    ORDERBAGCLOSE(bag);
  }
  // A file whose size is no multiple of 512 is refused.
  std::vector<unsigned char> odd = good;
  odd.push_back(0);
  dbftest::write_file(dir_.file("D.CDX"), odd);
  fake::clear_reports();
  EXPECT_EQ(ORDERBAGOPEN(wa_, dir_.file("D.CDX").c_str(), 1), nullptr);
  EXPECT_EQ(ixtest::codes(), std::vector<int>{800});
}

}  // namespace
