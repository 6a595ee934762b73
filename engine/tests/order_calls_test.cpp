// Orders through VQ_ calls only: the structural index opened with the table,
// the walk of every peer tag in both directions, seeks and soft seeks of its
// keys, relative positions, and the order calls' edge cases.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "peer_fixtures.h"
#include "vq_support.h"

namespace {

using Orders = vqtest::VqTest;

// The fixture's folder copied into the test's folder; the copied table.
[[maybe_unused]] std::string copy_fixture(const dbftest::TempDir& dir, const peer::Fixture& fx) {
  const std::string to = dir.file(fx.name);
  dbftest::copy_dir(fx.dir, to);
  return to + fx.table.substr(fx.dir.size());
}

bool numeric_text(const std::string& s) {
  if (s.empty()) return false;
  char* end = nullptr;
  std::strtod(s.c_str(), &end);
  return end && *end == 0;
}

// The key of the current record as VQ_KEYDATA gives it, in the fixture's
// form: numbers compare as numbers.
bool same_key(const std::string& want, const char* got, bool numeric) {
  if (!got) return false;
  std::string g = got;
  if (want.empty()) return g.find_first_not_of(" 0") == std::string::npos;  // the empty date
  if (numeric) {
    while (!g.empty() && g.front() == ' ') g.erase(g.begin());
    return numeric_text(g) && std::fabs(std::strtod(g.c_str(), nullptr) - std::strtod(want.c_str(), nullptr)) <
                                  1e-9 * std::max(1.0, std::fabs(std::strtod(want.c_str(), nullptr)));
  }
  return g == want;
}

int tag_number(const char* name) { return VQ_TAGAREA(name); }

TEST_F(Orders, EveryPeerTagWalksSeeksAndKeepsItsPositionsThroughVq) {
  auto fixtures = peer::load_all();
  ASSERT_FALSE(fixtures.empty());
  int tagsSeen = 0;
  for (const auto& fx : fixtures) {
    if (fx.tags.empty()) continue;
    SCOPED_TRACE(fx.name);
    ASSERT_GT(VQ_USE(fx.table.c_str(), "PEER", ZBE_OPEN_READONLY, ZBE_VQFOX), 0);
    EXPECT_TRUE(vqtest::codes().empty());
    for (const auto& tag : fx.tags) {
      SCOPED_TRACE(tag.name);
      ++tagsSeen;
      const int n = tag_number(tag.name.c_str());
      ASSERT_GT(n, 0);
      EXPECT_STREQ(VQ_TAGNAME(n), tag.name.c_str());
      VQ_SETORDER(n);
      ASSERT_EQ(VQ_INDEXORD(), n);
      std::string keyText = VQ_INDEXKEY();
      const bool numeric = VQ_EVALTEST(keyText.c_str()) == 2;
      const bool character = VQ_EVALTEST(keyText.c_str()) == 1;
      // Top down.
      VQ_GOTOP();
      for (size_t i = 0; i < tag.entries.size(); ++i) {
        ASSERT_EQ(VQ_EOF(), 0) << i;
        ASSERT_EQ(VQ_RECNO(), tag.entries[i].second) << i;
        EXPECT_TRUE(same_key(tag.entries[i].first, VQ_KEYDATA(), numeric)) << i << " " << tag.entries[i].first;
        EXPECT_EQ(VQ_ORDERRECNO(), int32_t(i + 1));
        VQ_SKIP(1);
      }
      EXPECT_EQ(VQ_EOF(), -1);
      // Bottom up.
      VQ_GOBOTTOM();
      for (size_t i = tag.entries.size(); i-- > 0;) {
        ASSERT_EQ(VQ_BOF(), 0) << i;
        ASSERT_EQ(VQ_RECNO(), tag.entries[i].second) << i;
        VQ_SKIP(-1);
      }
      if (!tag.entries.empty()) {
        EXPECT_EQ(VQ_BOF(), -1);
      }
      // Every key finds the first record of that key.
      for (size_t i = 0; i < tag.entries.size(); ++i) {
        if (i > 0 && tag.entries[i - 1].first == tag.entries[i].first) continue;
        ASSERT_EQ(VQ_SEEK(tag.entries[i].first.c_str()), -1) << tag.entries[i].first;
        EXPECT_EQ(VQ_FOUND(), -1);
        EXPECT_EQ(VQ_RECNO(), tag.entries[i].second) << tag.entries[i].first;
      }
      // A key between two stored keys lands softly on the next one.
      TASKPTR()->softSeek = 1;
      for (size_t i = 0; i + 1 < tag.entries.size(); ++i) {
        const std::string& a = tag.entries[i].first;
        const std::string& b = tag.entries[i + 1].first;
        std::string between;
        if (numeric) {
          const double x = std::strtod(a.c_str(), nullptr), y = std::strtod(b.c_str(), nullptr);
          if (!(x < y)) continue;
          char t[64];
          std::snprintf(t, sizeof t, "%.6f", (x + y) / 2);
          if (!(std::strtod(t, nullptr) > x && std::strtod(t, nullptr) < y)) continue;
          between = t;
        } else if (character && a.size() == b.size() && a.size() > 1 && a.back() == ' ') {
          between = a;
          between.back() = '!';
          if (!(a < between && between < b)) continue;
        } else {
          continue;
        }
        EXPECT_EQ(VQ_SEEK(between.c_str()), -1) << between;
        EXPECT_EQ(VQ_FOUND(), 0);
        EXPECT_EQ(VQ_RECNO(), tag.entries[i + 1].second) << between;
      }
      TASKPTR()->softSeek = 0;
      // Relative positions come back to their record.
      for (size_t i = 0; i < tag.entries.size(); i += std::max<size_t>(1, tag.entries.size() / 40)) {
        VQ_GOTOP();
        VQ_SKIP(int32_t(i));
        const int32_t r = VQ_RECNO();
        const double x = VQ_ORDERPOSGET();
        EXPECT_GT(x, 0.0);
        EXPECT_LT(x, 1.0);
        EXPECT_DOUBLE_EQ(VQ_INDEXPOSGET(), x);
        VQ_GOBOTTOM();
        VQ_ORDERPOSSET(x);
        EXPECT_EQ(VQ_RECNO(), r) << i;
      }
    }
    EXPECT_TRUE(vqtest::codes().empty());
    VQ_CLOSE();
  }
  EXPECT_GE(tagsSeen, 20);
}

}  // namespace
