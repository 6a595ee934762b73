// Random inserts and deletes into one order, checked against a sorted set
// after each batch: full walks both ways, seeks of present and absent keys,
// and the validator. Fixed seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "index_support.h"
#include "table_support.h"

namespace {

using ixtest::Entry;

enum class Pattern { Ascending, Descending, Random };

struct Case {
  uint16_t keyLength;
  Pattern pattern;
  bool unique;
  int operations;
  int distinctKeys;  // keys come from this many values: many duplicates
  uint32_t firstRecord;
};

std::string make_key(uint16_t kl, uint64_t v, std::mt19937_64& rng, bool blanks) {
  std::string k(kl, ' ');
  // A shared prefix, then the value's digits, so that keys share leading
  // bytes and trailing pad, as real keys do.
  std::string digits = std::to_string(v);
  const size_t room = kl;
  if (digits.size() > room) digits = digits.substr(digits.size() - room);
  const size_t prefix = kl > digits.size() + 4 ? size_t(rng() % 3) : 0;
  for (size_t i = 0; i < prefix; ++i) k[i] = 'P';
  if (kl < 8) {
    for (size_t i = 0; i < kl; ++i) k[i] = char('A' + (v >> (5 * (kl - 1 - i))) % 26);
  } else {
    std::string body = std::string(prefix, 'P') + std::string(kl / 2 - std::min<size_t>(kl / 2, digits.size()), '0') + digits;
    body.resize(std::min<size_t>(body.size(), kl));
    k.replace(0, body.size(), body);
    if (blanks && (v % 7 == 0)) k.assign(kl, ' ');
  }
  return k;
}

void run(const Case& c, uint64_t seed) {
  ixtest::install();
  dbftest::TempDir dir;
  WA* wa = ixtest::open_table(dir, "T.DBF", {{"NAME", 'C', 10}}, 3, false);
  ASSERT_NE(wa, nullptr);
  auto bt = ixtest::new_order(wa, dir.file("T.CDX"), VT_CHARACTER, c.keyLength, c.unique);
  ASSERT_NE(bt.tag, nullptr);
  ORDERTAG* o = bt.tag;
  std::mt19937_64 rng(seed);
  std::set<Entry> model;
  std::vector<Entry> present;
  uint32_t nextRecord = c.firstRecord;
  uint64_t counter = 0;
  const int batch = std::max(1, c.operations / 8);
  for (int op = 1; op <= c.operations; ++op) {
    const bool del = !present.empty() && rng() % 3 == 0;
    if (del) {
      const size_t i = size_t(rng() % present.size());
      Entry e = present[i];
      present[i] = present.back();
      present.pop_back();
      model.erase(e);
      ASSERT_TRUE(ixtest::erase(o, e.first, e.second)) << "op " << op;
    } else {
      uint64_t v;
      switch (c.pattern) {
        case Pattern::Ascending: v = counter++ / 3; break;
        case Pattern::Descending: v = 1000000 - counter++ / 3; break;
        default: v = rng() % uint64_t(c.distinctKeys); break;
      }
      std::string key = make_key(c.keyLength, v, rng, true);
      const uint32_t rec = nextRecord;
      nextRecord += 1 + uint32_t(rng() % 97);
      ixtest::insert(o, key, rec);
      auto at = model.lower_bound({key, 0});
      const bool exists = c.unique && at != model.end() && at->first == key;
      if (!exists) {
        model.insert({key, rec});
        present.push_back({key, rec});
      }
    }
    if (op % batch == 0 || op == c.operations) {
      ASSERT_TRUE(ixtest::valid(o)) << "op " << op;
      if (op == c.operations) {
        ORDERCHECK shape = ORDERVALIDATE(o, 0);
        EXPECT_EQ(shape.keys, model.size());
        // Depth stays logarithmic, whatever the order of the keys.
        EXPECT_LE(shape.depth, 2 + int(std::log2(double(model.size()) + 1)));
      }
      std::vector<Entry> want(model.begin(), model.end());
      ASSERT_EQ(ixtest::walk(o, true), want) << "op " << op;
      std::reverse(want.begin(), want.end());
      ASSERT_EQ(ixtest::walk(o, false), want) << "op " << op;
      for (int s = 0; s < 50 && !present.empty(); ++s) {
        const Entry& e = present[size_t(rng() % present.size())];
        ASSERT_EQ(TAGFINDKEY(o, reinterpret_cast<const unsigned char*>(e.first.data()), e.second), e.second);
        ASSERT_EQ(TAGSEEKKEY(o, reinterpret_cast<const unsigned char*>(e.first.data()), c.keyLength, 0), 0);
        ASSERT_EQ(o->currentRecord, model.lower_bound({e.first, 0})->second);
        std::string absent = make_key(c.keyLength, 5000000 + rng() % 1000, rng, false);
        absent[absent.size() - 1] = '~';
        const int soft = TAGSEEKKEY(o, reinterpret_cast<const unsigned char*>(absent.data()), c.keyLength, 1);
        auto next = model.lower_bound({absent, 0});
        if (next == model.end()) {
          ASSERT_EQ(soft, 3);
        } else if (next->first == absent) {
          ASSERT_EQ(soft, 0);
        } else {
          ASSERT_EQ(soft, 2);
          ASSERT_EQ(o->currentRecord, next->second);
        }
      }
    }
  }
  tabletest::close_all();
  ORDERBAGCLOSE(bt.bag);
  EXPECT_TRUE(ixtest::codes().empty());
}

// Record numbers start past 65,535 and past 16.7 million in some cases, so
// that leaves widen their record fields. 196,000 operations into orders
// that allow duplicates, 52,000 into unique ones; each case a test of its
// own, so that they run side by side.
const Case kCases[] = {
    {1, Pattern::Random, false, 12000, 20, 1},
    {8, Pattern::Random, false, 30000, 300, 60000},
    {20, Pattern::Ascending, false, 30000, 0, 1},
    {20, Pattern::Descending, false, 30000, 0, 16700000},
    {20, Pattern::Random, false, 40000, 4000, 1},
    {240, Pattern::Random, false, 12000, 500, 70000},
    {240, Pattern::Ascending, false, 6000, 0, 1},
    {240, Pattern::Descending, false, 6000, 0, 1},
    {8, Pattern::Ascending, false, 30000, 0, 16777000},
    {20, Pattern::Random, true, 40000, 3000, 1},
    {240, Pattern::Random, true, 8000, 400, 1},
    {1, Pattern::Random, true, 4000, 26, 1},
};

class IndexDifferential : public ::testing::TestWithParam<int> {};

TEST_P(IndexDifferential, RandomInsertsAndDeletesMatchASortedSet) {
  const Case& c = kCases[GetParam()];
  run(c, 20261227u + uint64_t(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Cases, IndexDifferential, ::testing::Range(0, int(sizeof kCases / sizeof kCases[0])));

}  // namespace
