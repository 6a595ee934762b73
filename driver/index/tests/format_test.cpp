// The stored forms: ORDERKEY encodings, the layouts a leaf starts from, and a
// bag written by the engine decoded here independently of its reader, field
// by field as the format fixes them, before and after close and reopen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "zbe/dbfarea.h"
#include "index_support.h"
#include "leaf.h"
#include "table_support.h"

namespace {

using ixtest::Entry;
using ixtest::hex;

using Bytes = std::vector<unsigned char>;

// A positive number gets its sign bit set and a negative one has all its bits inverted, so
// comparing the bytes as unsigned gives numeric order. 1.0 is 3ff0000000000000 and becomes
// bff0000000000000; -1.0 is bff0000000000000 and becomes 400fffffffffffff. Negative zero shares
// the key of zero, and a NaN of either sign sorts past infinity.
TEST(IndexKeys, NumbersEncodeToBytesThatSortLikeTheValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double v;
    const char* bytes;
  } cases[] = {
      {-inf, "000fffffffffffff"}, {-1.0, "400fffffffffffff"}, {-0.0, "8000000000000000"},
      {0.0, "8000000000000000"},  {1.0, "bff0000000000000"},  {1721426.0, "c13a445200000000"},
      {inf, "fff0000000000000"},  {std::nan(""), "ffffffffffffffff"}, {-std::nan(""), "ffffffffffffffff"},
  };
  std::string previous;
  for (const auto& c : cases) {
    unsigned char k[8];
    KEYFROMDOUBLE(c.v, k);
    EXPECT_EQ(hex(k, 8), c.bytes) << c.v;
    // The rows must stay in ascending order of value for this to hold. Equality is allowed because
    // the two zeros share a key, as do the two NaNs.
    EXPECT_GE(hex(k, 8), previous);
    previous = hex(k, 8);
    if (!std::isnan(c.v)) {
      EXPECT_EQ(KEYTODOUBLE(k), c.v == 0 ? 0.0 : c.v);
    } else {
      EXPECT_TRUE(std::isnan(KEYTODOUBLE(k)));
    }
  }
  EXPECT_EQ(SWAPLONG(0x11223344u), 0x44332211u);
}

// With native 0 the input is text as a field holds it: "  -1.50" becomes the double -1.5,
// bff8000000000000, whose inverted bits are 4007ffffffffffff. A date becomes its Julian day number
// as a double, so 00010101 gives the key of 1721426.0, and a blank date gives the key of zero.
TEST(IndexKeys, KeysFromValuesOfEachType) {
  ORDERTAG o{};
  unsigned char out[16];
  const struct {
    uint16_t type;
    uint16_t keyLength;
    const char* text;
    int length;
    int native;
    std::string want;
  } cases[] = {
      {VT_LOGICAL, 1, "y", 1, 0, "T"},
      {VT_LOGICAL, 1, "t", 1, 0, "T"},
      {VT_LOGICAL, 1, "N", 1, 0, "F"},
      {VT_DOUBLE, 8, "  -1.50", 7, 0, std::string("\x40\x07\xff\xff\xff\xff\xff\xff", 8)},
      {VT_DATEJULIAN, 8, "00010101", 8, 0, std::string("\xc1\x3a\x44\x52\0\0\0\0", 8)},
      {VT_DATEJULIAN, 8, "        ", 8, 0, std::string("\x80\0\0\0\0\0\0\0", 8)},
      {VT_CHARACTER, 10, "AB", 10, 0, "AB"},         // text is cut at its end
      {VT_CHARACTER, 4, "ABCDEFG", 7, 1, "ABCD"},    // never beyond the key length
  };
  for (const auto& c : cases) {
    o.keyType = c.type;
    o.keyLength = c.keyLength;
    const int n = KEYFROMVALUE(out, c.text, c.length, &o, c.native);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size_t(n)), c.want) << c.text;
  }
  int16_t on = 1;
  o.keyType = VT_LOGICAL;
  ASSERT_EQ(KEYFROMVALUE(out, &on, 2, &o, 1), 1);
  EXPECT_EQ(out[0], 'T');
  o.keyType = VT_MEMO;
  EXPECT_EQ(KEYFROMVALUE(out, "x", 1, &o, 0), 0);
}

// Each count is as wide as the key length in binary, and the record number takes the rest of the
// entry's whole bytes. Length 10 needs 4 bits, so 16 + 4 + 4 fills 3 bytes. At length 8, 100,000
// records need 17 bits, which no longer fit beside 4 + 4, so the entry grows to 4 bytes.
TEST(IndexLeafLayout, LayoutsFollowKeyLengthAndRecordCount) {
  const struct {
    int keyLength;
    uint32_t records;
    int rec, dup, size;
  } cases[] = {
      {10, 1000, 16, 4, 3}, {8, 100000, 24, 4, 4}, {1, 0, 14, 1, 2},   {3, 0, 12, 2, 2},
      {7, 0, 18, 3, 3},     {31, 0, 14, 5, 3},     {63, 0, 12, 6, 3},  {127, 0, 18, 7, 4},
      {240, 0, 16, 8, 4},   {240, 70000, 24, 8, 5}, {20, 16800000, 30, 5, 5},
  };
  for (const auto& c : cases) {
    LEAFCODING l = LEAFINITIALCODING(c.keyLength, c.records);
    EXPECT_EQ(l.recBits, c.rec) << c.keyLength;
    EXPECT_EQ(l.dupBits, c.dup);
    EXPECT_EQ(l.trailBits, c.dup);
    EXPECT_EQ(l.entrySize, c.size);
    // What the record number leaves over after its whole bytes must fit one 16-bit word with both
    // counts. Length 127 just fits: 18 % 8 + 7 + 7 = 16.
    EXPECT_LE(l.recBits % 8 + l.dupBits + l.trailBits, 16);
  }
}

// Record numbers past 2^26 with key lengths whose count bits leave the
// record field at 26 or 34 bits: the layout stays within 32 record bits
// (the counts take the spare bits), for a new order and for a widened leaf,
// and the keys go in and come out.
TEST(IndexLeafLayout, LargeRecordNumbersKeepTheLayoutReadable) {
  // Length 5 has 3-bit counts, so entries of 4 or 5 bytes would leave 26 or 34 record bits; length
  // 100 has 7-bit counts and meets the same widths at 5 and 6 bytes. Record 100,000,000 needs 27
  // bits.
  for (int kl : {5, 100}) {
    for (uint32_t records : {100000000u, 0xFFFFFFFFu}) {
      SCOPED_TRACE(testing::Message() << kl << " " << records);
      const LEAFCODING first = LEAFINITIALCODING(kl, records);
      EXPECT_TRUE(LEAFCODINGSOUND(first, kl));
      EXPECT_GE(first.recBits, BITSFOR(records));
      LEAFCODING wide = LEAFINITIALCODING(kl, 0);
      ASSERT_TRUE(LEAFWIDENFOR(&wide, records));
      EXPECT_TRUE(LEAFCODINGSOUND(wide, kl));
      EXPECT_GE(wide.recBits, BITSFOR(records));
      EXPECT_LE(wide.recBits % 8 + wide.dupBits + wide.trailBits, 16);
    }
  }
  ixtest::install();
  dbftest::TempDir dir;
  WA* wa = ixtest::open_table(dir, "T.DBF", {{"NAME", 'C', 10}}, 2, false);
  ASSERT_NE(wa, nullptr);
  auto bt = ixtest::new_order(wa, dir.file("T.CDX"), VT_CHARACTER, 5);
  ASSERT_NE(bt.tag, nullptr);
  std::vector<Entry> expected;
  for (uint32_t i = 0; i < 300; ++i) {
    // Every third entry has a huge record number, so large and small ones share leaves. The keys
    // K1000 to K1299 ascend, so the insertion order is also the order the walk must return.
    const uint32_t rec = i % 3 ? i + 1 : 100000000u + i;
    const std::string k = "K" + std::to_string(1000 + i);
    ixtest::insert(bt.tag, k, rec);
    expected.emplace_back(ixtest::padded(bt.tag, k), rec);
  }
  EXPECT_EQ(ixtest::walk(bt.tag, true), expected);
  EXPECT_TRUE(ixtest::valid(bt.tag));
  ORDERBAGCLOSE(bt.bag);
  tabletest::close_all();
}

// ---- an independent reading of a bag -------------------------------------

uint32_t le32(const Bytes& f, size_t at) {
  return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}
uint16_t le16(const Bytes& f, size_t at) { return uint16_t(f[at] | f[at + 1] << 8); }
// Branch entries store their record and child numbers high byte first, unlike the numbers in a
// leaf.
uint32_t be32(const Bytes& f, size_t at) {
  return uint32_t(f[at + 3]) | uint32_t(f[at + 2]) << 8 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at]) << 24;
}
bool zero(const Bytes& f, size_t from, size_t to) {
  return std::all_of(f.begin() + long(from), f.begin() + long(to), [](unsigned char c) { return c == 0; });
}
int bits(uint32_t v) {
  int n = 0;
  for (; v; v >>= 1) ++n;
  return n;
}

// Decodes one tree straight from the file bytes. tree() must run before links(), because it
// records the pages that links() compares. f is a reference, so the bytes have to outlive the
// Reader.
struct Reader {
  const Bytes& f;
  int kl;
  unsigned char pad;
  std::vector<std::vector<uint32_t>> levels;
  std::vector<int> leafRecBits;

  // Entries of the subtree at page, in order; its last entry in *last.
  std::vector<ixtest::Entry> tree(uint32_t page, int depth) {
    std::vector<ixtest::Entry> out;
    EXPECT_EQ(page % 512, 0u);
    EXPECT_LE(page + 512, f.size());
    // The expectations above only report, so this return is what keeps a bad offset from being
    // read. The depth limit ends the recursion if a child points back up the tree.
    if (page % 512 || page + 512 > f.size() || depth > 40) return out;
    if (int(levels.size()) <= depth) levels.resize(size_t(depth + 1));
    levels[size_t(depth)].push_back(page);
    const uint16_t attributes = le16(f, page);
    // Bit 0 marks the root and bit 1 a leaf, so a tree of one page has attributes 3.
    EXPECT_EQ(bool(attributes & 1), depth == 0) << page;
    const int count = le16(f, page + 2);
    if (attributes & 2) {
      EXPECT_LE(attributes, 3);
      const uint32_t recMask = le32(f, page + 14);
      const int rb = f[page + 20], db = f[page + 21], tb = f[page + 22], es = f[page + 23];
      leafRecBits.push_back(rb);
      EXPECT_EQ(db, bits(uint32_t(kl)));
      EXPECT_EQ(tb, bits(uint32_t(kl)));
      // Shifting a 32-bit value by 32 is undefined, so the full mask is written out.
      EXPECT_EQ(recMask, rb >= 32 ? 0xFFFFFFFFu : (1u << rb) - 1);
      EXPECT_EQ(f[page + 18], (1u << db) - 1);
      EXPECT_EQ(f[page + 19], (1u << tb) - 1);
      EXPECT_EQ(es * 8, rb + db + tb);
      EXPECT_LE(rb % 8 + db + tb, 16);
      EXPECT_LE(rb, 32);
      std::string prev = std::string(size_t(kl), char(pad));
      // Entries grow up from byte 24 while key bytes grow down from the page end, so each key's
      // bytes lie just below those of the key before it.
      size_t keyAt = page + 512;
      int stored = 0;
      for (int i = 0; i < count; ++i) {
        uint64_t v = 0;
        for (int b = es - 1; b >= 0; --b) v = v << 8 | f[page + 24 + size_t(i * es + b)];
        // From the low end come record, duplicate count and trailing count. For "ABC" with record
        // 2, key length 10 and a 16-bit record field, the bytes 02 00 70 form 0x700002: record 2,
        // nothing shared, 7 pad bytes.
        const uint32_t rec = uint32_t(v & recMask);
        const int dup = int(v >> rb) & ((1 << db) - 1);
        const int trail = int(v >> (rb + db)) & ((1 << tb) - 1);
        EXPECT_EQ(v >> (rb + db + tb), 0u) << "bits above the counts";
        if (i == 0) {
          EXPECT_EQ(dup, 0);
        }
        EXPECT_LE(dup + trail, kl);
        const int n = kl - dup - trail;
        stored += n;
        keyAt -= size_t(n);
        // The key is its predecessor's leading bytes, its own stored bytes and the pad bytes cut
        // from its end, so the entries can be decoded only in page order.
        std::string key = prev.substr(0, size_t(dup)) +
                          std::string(f.begin() + long(keyAt), f.begin() + long(keyAt) + n) +
                          std::string(size_t(trail), char(pad));
        out.emplace_back(key, rec);
        prev = key;
      }
      const size_t used = size_t(count * es + stored);
      EXPECT_EQ(le16(f, page + 12), 488 - used) << "free bytes of " << page;
      // The 24-byte header leaves 488 bytes, and at least one of them stays free.
      EXPECT_GE(488 - int(used), 1);
      EXPECT_TRUE(zero(f, page + 24 + size_t(count * es), keyAt)) << "free space of " << page;
      return out;
    }
    EXPECT_LE(attributes, 1);
    EXPECT_GE(count, 1);
    // After a 12-byte header, each branch entry takes the key plus 8 bytes for a record and a
    // child offset. Length 20 allows 500 / 28 = 17 entries, length 240 only 2.
    EXPECT_LE(count, 500 / (kl + 8));
    for (int i = 0; i < count; ++i) {
      const size_t e = page + 12 + size_t(i * (kl + 8));
      const std::string sep(f.begin() + long(e), f.begin() + long(e) + kl);
      const uint32_t rec = be32(f, e + size_t(kl)), child = be32(f, e + size_t(kl) + 4);
      std::vector<ixtest::Entry> sub = tree(child, depth + 1);
      EXPECT_FALSE(sub.empty());
      if (!sub.empty()) {
        // A separator repeats the last key and record of the subtree below its child.
        EXPECT_EQ(sub.back(), ixtest::Entry(sep, rec)) << "separator in " << page;
      }
      out.insert(out.end(), sub.begin(), sub.end());
    }
    return out;
  }

  // Checks the sibling links of each level: offset 4 names the left neighbour, offset 8 the right
  // one, and 0xFFFFFFFF marks either end. Neighbours under different parents are linked too.
  void links() {
    for (const auto& level : levels)
      for (size_t i = 0; i < level.size(); ++i) {
        EXPECT_EQ(le32(f, level[i] + 4), i == 0 ? 0xFFFFFFFFu : level[i - 1]);
        EXPECT_EQ(le32(f, level[i] + 8), i + 1 == level.size() ? 0xFFFFFFFFu : level[i + 1]);
      }
  }
};

struct TagSpec {
  std::string name;
  uint16_t type, length;
  bool unique, descending;
  std::string forText;
};

// Checks a tag header at offset and answers its root.
uint32_t check_header(const Bytes& f, uint32_t at, const TagSpec& t, const std::string& keyText) {
  EXPECT_EQ(le32(f, at + 4), 0u);
  EXPECT_EQ(be32(f, at + 8), 0u) << "tag headers carry no counter";
  EXPECT_EQ(le16(f, at + 12), t.length);
  // The base is 0x60; a unique tag adds 1 and a condition adds 8, so UNIQ shows 0x61 and FORTAG
  // 0x68.
  uint8_t options = 0x60 | (t.unique ? 1 : 0) | (t.forText.empty() ? 0 : 8);
  EXPECT_EQ(f[at + 14], options);
  EXPECT_TRUE(zero(f, at + 15, at + 490));
  EXPECT_EQ(le32(f, at + 490), 0u);
  EXPECT_TRUE(zero(f, at + 494, at + 502));
  EXPECT_EQ(le16(f, at + 502), t.descending ? 1 : 0);
  // Text lengths count the closing zero byte: EXPR_DAY has 8 characters and is recorded as 9. The
  // same number is where the condition text starts in the expression page, and an absent condition
  // still takes one byte.
  EXPECT_EQ(le16(f, at + 504), keyText.size() + 1);
  EXPECT_EQ(le16(f, at + 506), t.forText.empty() ? 1 : t.forText.size() + 1);
  EXPECT_EQ(le16(f, at + 508), 0);
  EXPECT_EQ(le16(f, at + 510), keyText.size() + 1);
  const size_t e = at + 512;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[e])), keyText);
  const size_t forAt = e + keyText.size() + 1;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[forAt])), t.forText);
  EXPECT_TRUE(zero(f, forAt + t.forText.size() + 1, e + 512));
  return le32(f, at);
}

std::string numeric_key(double v) {
  unsigned char k[8];
  KEYFROMDOUBLE(v, k);
  return std::string(reinterpret_cast<char*>(k), 8);
}

// Builds seven tags in one bag and keeps the expected entries of each beside them. The bag is
// closed before Reader decodes the raw file, then reopened and walked by the engine, so both
// readings face the same expectation.
TEST(IndexFormat, ABagWrittenHereFollowsTheFormatByteForByte) {
  ixtest::install();
  dbftest::TempDir dir;
  WA* wa = ixtest::open_table(dir, "T.DBF", {{"NAME", 'C', 20}}, 5, false);
  ASSERT_NE(wa, nullptr);
  const std::string path = dir.file("T.CDX");
  ORDERBAG* bag = ORDERBAGCREATE(wa, path.c_str(), 1);
  ASSERT_NE(bag, nullptr);
  const std::vector<TagSpec> specs = {
      {"NAMES", VT_CHARACTER, 20, false, false, ""}, {"AMOUNT", VT_DOUBLE, 8, false, false, ""},
      {"DAY", VT_DATEJULIAN, 8, false, false, ""},   {"FLAG", VT_LOGICAL, 1, false, false, ""},
      {"UNIQ", VT_CHARACTER, 8, true, false, ""},    {"DESC", VT_CHARACTER, 10, false, true, ""},
      {"FORTAG", VT_CHARACTER, 240, false, false, "FLAG .AND. NAME > \"B\""},
  };
  // A set sorts by key and then by record, as the stored entries are. std::string compares
  // characters as unsigned bytes, so numeric keys sort properly too.
  std::map<std::string, std::set<ixtest::Entry>> want;
  std::map<std::string, uint32_t> offsets;
  for (const TagSpec& t : specs) {
    const std::string keyText = "EXPR_" + t.name;
    ORDERTAG* o = ORDERTAGADD(bag, t.name.c_str(), keyText.c_str(), t.forText.c_str(), t.type, t.length, t.unique,
                              t.descending);
    ASSERT_NE(o, nullptr) << t.name;
    offsets[t.name] = o->headerOffset;
    auto& w = want[t.name];
    const int n = t.name == "NAMES" ? 8000 : t.name == "FORTAG" ? 60 : 400;
    for (int i = 0; i < n; ++i) {
      std::string key;
      uint32_t rec = uint32_t(i + 1);
      if (t.type == VT_DOUBLE) {
        const double vals[] = {-1.0, -0.0, 0.0, 1.0, 2.5, -1e300};
        key = numeric_key(i < 6 ? vals[i] : double(i % 37) - 18.5);
      } else if (t.type == VT_DATEJULIAN) {
        key = numeric_key(i % 5 == 0 ? 0.0 : 2451545.0 + i % 50);
      } else if (t.type == VT_LOGICAL) {
        key = i % 3 ? "T" : "F";
      } else {
        // The multiplication scatters the inserts over the tree: i = 1 gives K919 and i = 2 gives
        // K838. Values of i that lie 1,000 apart collide, which yields equal keys with different
        // records.
        key = i % 11 == 0 ? std::string() : "K" + std::to_string((i * 7919) % 1000);
        if (t.name == "NAMES") rec = uint32_t(i * 40 + 1);  // record numbers past 65,535
      }
      key = ixtest::padded(o, key);
      ixtest::insert(o, key, rec);
      // A unique order keeps only the first record for a key. The insert above is made regardless,
      // so the engine itself has to turn the later ones away.
      if (!t.unique || std::none_of(w.begin(), w.end(), [&](const ixtest::Entry& e) { return e.first == key; }))
        w.insert({key, rec});
    }
    ASSERT_TRUE(ixtest::valid(o));
  }
  // A key equal to its predecessor and an all-blank key store no bytes.
  EXPECT_EQ(ORDERBAGCLOSE(bag), 1);
  const Bytes f = ixtest::read_file(path);
  ASSERT_EQ(f.size() % 512, 0u);
  // The directory's header, its empty expression page.
  EXPECT_EQ(le32(f, 0), 1024u);
  EXPECT_EQ(le32(f, 4), 0u);
  EXPECT_EQ(be32(f, 8), 0u);
  EXPECT_EQ(le16(f, 12), 10);
  EXPECT_EQ(f[14], 0xE0);
  EXPECT_TRUE(zero(f, 15, 502));
  EXPECT_EQ(le16(f, 502), 0);
  EXPECT_EQ(le16(f, 504), 0);
  EXPECT_EQ(le16(f, 506), 1);
  EXPECT_EQ(le16(f, 508), 0);
  EXPECT_EQ(le16(f, 510), 1);
  EXPECT_TRUE(zero(f, 512, 1024));
  // The directory is itself a tree: its keys are tag names, blank-padded to 10, and its record
  // numbers are header offsets.
  Reader dirReader{f, 10, ' ', {}, {}};
  std::vector<ixtest::Entry> directory = dirReader.tree(1024, 0);
  dirReader.links();
  ASSERT_EQ(directory.size(), specs.size());
  // Headers beyond 65,535 widen the directory's leaf; offsets stay exact.
  EXPECT_GT(offsets["FORTAG"], 65535u);
  EXPECT_EQ(dirReader.leafRecBits.back(), 24);
  for (const ixtest::Entry& e : directory) {
    std::string name = e.first.substr(0, e.first.find_last_not_of(' ') + 1);
    EXPECT_EQ(offsets[name], e.second) << name;
  }
  for (const TagSpec& t : specs) {
    SCOPED_TRACE(t.name);
    const uint32_t at = offsets[t.name];
    const uint32_t root = check_header(f, at, t, "EXPR_" + t.name);
    // The root follows the header and expression pages, and is still there for NAMES, whose tree
    // has grown branches.
    EXPECT_EQ(root, at + 1024);
    // Character and logical keys are padded with blanks, numeric and date keys with zero bytes; a
    // wrong pad would spoil the rebuilt keys.
    Reader r{f, t.length, uint8_t((t.type == VT_CHARACTER || t.type == VT_LOGICAL) ? ' ' : 0), {}, {}};
    std::vector<ixtest::Entry> got = r.tree(root, 0);
    r.links();
    EXPECT_EQ(got, std::vector<ixtest::Entry>(want[t.name].begin(), want[t.name].end()));
    if (t.name == "NAMES") {
      EXPECT_GE(r.levels.size(), 2u);
    }
  }
  // Read back through the engine after reopening: the same entries.
  bag = ORDERBAGOPEN(wa, path.c_str(), 1);
  ASSERT_NE(bag, nullptr);
  for (const TagSpec& t : specs) {
    ORDERTAG* o = ORDERTAGOPEN(bag, offsets[t.name], t.name.c_str(), t.type);
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(ixtest::valid(o));
    EXPECT_EQ(ixtest::walk(o, true), std::vector<ixtest::Entry>(want[t.name].begin(), want[t.name].end()));
  }
  EXPECT_EQ(ORDERBAGCLOSE(bag), 1);
  EXPECT_EQ(ixtest::read_file(path), f) << "reading changed the file";
  tabletest::close_all();
  EXPECT_TRUE(ixtest::codes().empty());
}

TEST(IndexFormat, EqualAndBlankKeysStoreNoBytes) {
  ixtest::install();
  dbftest::TempDir dir;
  WA* wa = ixtest::open_table(dir, "T.DBF", {{"NAME", 'C', 10}}, 5, false);
  auto bt = ixtest::new_order(wa, dir.file("T.CDX"), VT_CHARACTER, 10);
  ASSERT_NE(bt.tag, nullptr);
  // An empty order is one root leaf: attributes 3, no entry, 488 free.
  Bytes p = ixtest::page(bt.tag, bt.tag->root);
  EXPECT_EQ(le16(p, 0), 3);
  EXPECT_EQ(le16(p, 2), 0);
  EXPECT_EQ(le16(p, 12), 488);
  EXPECT_EQ(le32(p, 4), 0xFFFFFFFFu);
  EXPECT_EQ(le32(p, 8), 0xFFFFFFFFu);
  ixtest::insert(bt.tag, "", 1);      // all blanks
  ixtest::insert(bt.tag, "ABC", 2);
  ixtest::insert(bt.tag, "ABC", 3);   // equal to its predecessor
  p = ixtest::page(bt.tag, bt.tag->root);
  const int es = p[23], rb = p[20], db = p[21];
  auto counts = [&](int i) {
    uint32_t v = 0;
    for (int b = es - 1; b >= 0; --b) v = v << 8 | p[24 + size_t(i * es + b)];
    return std::make_pair(int(v >> rb) & ((1 << db) - 1), int(v >> (rb + db)) & ((1 << p[22]) - 1));
  };
  EXPECT_EQ(counts(0), std::make_pair(0, 10));  // blank key: trailing count = key length
  EXPECT_EQ(counts(1), std::make_pair(0, 7));
  // Only the sum is fixed: the blanks of an equal key may count as shared or as trailing, 10 + 0
  // or 3 + 7, and no bytes are stored either way.
  EXPECT_EQ(counts(2).first + counts(2).second, 10);
  // Three entries and the letters of the first ABC are all that is used: with 3-byte entries, 488
  // - 9 - 3 = 476 bytes stay free.
  EXPECT_EQ(le16(p, 12), 488 - 3 * es - 3);
  ORDERBAGCLOSE(bt.bag);
}

TEST(IndexFormat, DescendingOrdersKeepAscendingPages) {
  ixtest::install();
  dbftest::TempDir dir;
  WA* wa = ixtest::open_table(dir, "T.DBF", {{"NAME", 'C', 10}}, 5, false);
  auto bt = ixtest::new_order(wa, dir.file("T.CDX"), VT_CHARACTER, 4, false, true);
  for (const char* k : {"B", "D", "A", "C"}) ixtest::insert(bt.tag, k, 1);
  // walk() follows the stored order and takes no notice of the descending flag, so A comes first.
  std::vector<ixtest::Entry> stored = ixtest::walk(bt.tag, true);
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored.front().first, "A   ");
  EXPECT_EQ(stored.back().first, "D   ");
  // Traversal order is reversed: the top is the last stored key.
  EXPECT_EQ(TAGGOTOP(bt.tag), 0);
  EXPECT_EQ(ixtest::key_of(bt.tag, bt.tag->currentKey), "D   ");
  EXPECT_EQ(TAGGOBOTTOM(bt.tag), 0);
  EXPECT_EQ(ixtest::key_of(bt.tag, bt.tag->currentKey), "A   ");
  ORDERBAGCLOSE(bt.bag);
}

}  // namespace
