// Orders through VQ_ calls only: the structural index opened with the table,
// the walk of every peer tag in both directions, seeks and soft seeks of its
// keys, relative positions, and the order calls' edge cases.
#include <fcntl.h>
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
std::string copy_fixture(const dbftest::TempDir& dir, const peer::Fixture& fx) {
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

// Whether another open description holds a lock on the byte.
bool tabletest_locked(const std::string& path, uint32_t offset) {
  const int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0) return false;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = 1;
  const bool locked = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  ::close(fd);
  return locked;
}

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

const peer::Fixture* fixture(const std::vector<peer::Fixture>& all, const std::string& name) {
  for (const auto& fx : all)
    if (fx.name == name) return &fx;
  return nullptr;
}

TEST_F(Orders, TheStructuralIndexOpensWithTheTableAndTheCallsAnswerByTheRules) {
  auto all = peer::load_all();
  const peer::Fixture* fx = fixture(all, "hb_cdx_char");
  ASSERT_TRUE(fx);
  const std::string table = copy_fixture(dir_, *fx);
  ASSERT_GT(VQ_USE(table.c_str(), "NAMES", ZBE_OPEN_SHARED, ZBE_VQFOX), 0);
  EXPECT_EQ(VQ_INDEXORD(), 0);  // the tags are open, natural order stays
  ASSERT_EQ(VQ_TAGAREA("city"), 4);
  EXPECT_EQ(VQ_TAGAREA("NOSUCH"), 0);
  EXPECT_STREQ(VQ_TAGNAME(2), "UNAME");
  EXPECT_STREQ(VQ_INDEXNAME(1), "");  // no controlling order: nothing is told
  EXPECT_EQ(VQ_SETORDER(4), 0);
  EXPECT_NE(std::string(VQ_INDEXNAME(1)).find("names.cdx"), std::string::npos);
  EXPECT_STREQ(VQ_INDEXKEY(), "CITY");
  EXPECT_STREQ(VQ_INDEXKEYFIELD(), "CITY");
  EXPECT_STREQ(VQ_INDEXCONDITION(), "");
  EXPECT_EQ(VQ_INDEXTYPE(), 1);
  EXPECT_EQ(VQ_SETORDER(0), 4);
  EXPECT_EQ(VQ_INDEXORD(), 0);
  // The structural bag chooses the record locks of the programs that use it.
  EXPECT_EQ(VQ_RLOCK(2), -1);
  EXPECT_TRUE(tabletest_locked(table, 0x7FFFFFFEu - 2));
  VQ_UNLOCK(0);
  // The key of the current record only while the order stands on it.
  VQ_SETORDER(1);
  VQ_GOTOP();
  EXPECT_NE(VQ_KEYDATA(), nullptr);
  VQ_SETORDER(0);
  VQ_GO(3);
  VQ_SETORDER(1);
  EXPECT_EQ(VQ_KEYDATA(), nullptr);
  // A file that does not exist: no order, the record pointer stays.
  const int32_t r = VQ_RECNO();
  EXPECT_LE(VQ_INDEXOPEN(dir_.file("absent.idx").c_str()), 0);
  EXPECT_EQ(VQ_RECNO(), r);
  EXPECT_EQ(VQ_INDEXORD(), 1);
  // A compound tag is not closed by VQ_INDEXCLOSE; the whole list is.
  VQ_INDEXCLOSE();
  EXPECT_EQ(VQ_INDEXORD(), 1);
  VQ_CLOSEINDEXES();
  EXPECT_EQ(VQ_INDEXORD(), 0);
  EXPECT_EQ(VQ_TAGAREA("NAME"), 0);
  EXPECT_STREQ(VQ_EVALSTRING("QKEYVAL('NAME')"), "");
  // Opened again by name, it is back.
  EXPECT_EQ(VQ_INDEXOPEN(""), 0);
  EXPECT_EQ(VQ_TAGAREA("NAME"), 1);
  VQ_SETORDER(1);
  VQ_GOTOP();
  EXPECT_EQ(VQ_EVALNUMERIC("ORDER()"), 1.0);
  EXPECT_STREQ(VQ_EVALSTRING("ORDKEY()"), "NAME");
  EXPECT_EQ(std::string(VQ_EVALSTRING("QKEYVAL('name')")), fx->tags[0].entries[0].first);
}

TEST_F(Orders, DescendGivesBytesThatSortTheOtherWay) {
  const char* d = VQ_DESCEND("AB");
  ASSERT_TRUE(d);
  EXPECT_EQ(static_cast<unsigned char>(d[0]), 256 - 'A');
  EXPECT_EQ(static_cast<unsigned char>(d[1]), 256 - 'B');
  std::string a = VQ_DESCEND("ABC"), b = VQ_DESCEND("ABD");
  EXPECT_GT(a, b);
}

TEST_F(Orders, ATableWhoseStructuralIndexCannotBeOpenedRefusesWrites) {
  auto all = peer::load_all();
  const peer::Fixture* fx = fixture(all, "hb_cdx_char");
  ASSERT_TRUE(fx);
  const std::string table = copy_fixture(dir_, *fx);
  // A .CDX cut to a size that is not a whole number of pages.
  const std::string cdx = table.substr(0, table.size() - 4) + ".cdx";
  ASSERT_EQ(truncate(cdx.c_str(), 1000), 0);
  const auto before = dbftest::read_file(table);
  ASSERT_GT(VQ_USE(table.c_str(), "NAMES", ZBE_OPEN_EXCLUSIVE, ZBE_VQFOX), 0);
  EXPECT_EQ(vqtest::codes(), std::vector<int>{800});
  EXPECT_EQ(VQ_RECCOUNT(), int32_t(fx->records.size()));
  VQ_GOTOP();
  EXPECT_EQ(VQ_RECNO(), 1);
  vqtest::clear_codes();
  VQ_REPLACE("NAME", ZBE_VT_CHARACTER, "CHANGED");
  VQ_COMMIT();
  EXPECT_EQ(vqtest::codes(), std::vector<int>{2000});
  VQ_CLOSE();
  EXPECT_EQ(dbftest::read_file(table), before);
}

}  // namespace
