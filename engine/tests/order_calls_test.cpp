// Orders through VQ_ calls only: the structural index opened with the table,
// the walk of every peer tag in both directions, seeks and soft seeks of its
// keys, relative positions, and the order calls' edge cases.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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

// The index engine's own program (driver/index/check) with the arguments,
// each quoted: "" when it succeeded, else what it said.
std::string bag_tool(const std::vector<std::string>& args) {
  std::string cmd = std::string("'") + LUMORA_BAG_TOOL + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return "not run";
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  const int rc = pclose(p);
  return rc == 0 ? "" : out + "exit " + std::to_string(rc);
}

// The structure validator over every order of the table's structural bag;
// "" when every order passes.
std::string bag_faults(const std::string& table) { return bag_tool({"check", table}); }

// One record's key in a form that sorts as the order's key does: numbers
// and dates as fixed-width digits of a shifted value, logicals F before T.
std::string sort_key(const std::string& keyText) {
  switch (VQ_EVALTEST(keyText.c_str())) {
    case 1: return VQ_EVALSTRING(keyText.c_str());
    case 2: {
      char t[40];
      std::snprintf(t, sizeof t, "%030.6f", VQ_EVALNUMERIC(keyText.c_str()) + 1e12);
      return t;
    }
    case 3: return VQ_EVALLOGICAL(keyText.c_str()) ? "T" : "F";
    default: return VQ_EVALSTRING(("DTOS(" + keyText + ")").c_str());
  }
}

// A new value for every field the engine's keys can read: text, numbers,
// dates and logicals.
void replace_fields(uint32_t& seed) {
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFFFFu; };
  for (int f = 1; f <= VQ_FIELDCOUNT(); ++f) {
    const std::string name = VQ_FIELDNAME(f);
    const char type = VQ_FIELDTYPE(name.c_str())[0];
    const int width = VQ_FIELDWIDTH(name.c_str());
    if (type == 'C') {
      std::string t;
      const int n = 1 + int(next() % uint32_t(std::min(width, 6)));
      for (int i = 0; i < n; ++i) t.push_back("abcXYZ 019"[next() % 10]);
      VQ_REPLACE(name.c_str(), ZBE_VT_CHARACTER, t.c_str());
    } else if (type == 'N') {
      const int decimals = VQ_FIELDDECIMALS(name.c_str());
      const int digits = std::min(width - (decimals ? decimals + 1 : 0) - 1, 6);
      double limit = 1;
      for (int i = 0; i < digits; ++i) limit *= 10;
      double v = double(next() % uint32_t(limit)) - limit / 2;
      if (decimals) v += double(next() % 100) / 100.0;
      VQ_REPLACE(name.c_str(), ZBE_VT_DOUBLE, &v);
    } else if (type == 'D') {
      const int32_t day = int32_t(2440588 + next() % 20000);
      VQ_REPLACE(name.c_str(), ZBE_VT_DATEJULIAN, &day);
    } else if (type == 'L') {
      const int16_t b = int16_t(next() & 1);
      VQ_REPLACE(name.c_str(), ZBE_VT_LOGICAL, &b);
    }
  }
}

TEST_F(Orders, UpkeepThroughVqLeavesEveryTagTheSortOfTheTableByItsKey) {
  auto all = peer::load_all();
  for (const char* name : {"hb_dup_keys", "hb_cdx_char", "hb_cdx_date_logical", "hb_cdx_numeric", "hb_empty"}) {
    const peer::Fixture* fx = fixture(all, name);
    ASSERT_TRUE(fx) << name;
    SCOPED_TRACE(name);
    const std::string table = copy_fixture(dir_, *fx);
    ASSERT_GT(VQ_USE(table.c_str(), "UP", ZBE_OPEN_EXCLUSIVE, ZBE_VQFOX), 0);
    VQ_SETORDER(1);  // the writes go on with a controlling order
    uint32_t seed = 11;
    for (int i = 0; i < 1000; ++i) {
      VQ_APPENDBLANK();
      replace_fields(seed);
    }
    const uint32_t count = uint32_t(VQ_RECCOUNT());
    ASSERT_EQ(count, fx->records.size() + 1000);
    for (int i = 0; i < 1000; ++i) {
      VQ_GO(1 + (seed = seed * 69069u + 1u) % count);
      replace_fields(seed);
    }
    for (int i = 0; i < 100; ++i) {
      VQ_GO(1 + (seed = seed * 69069u + 1u) % count);
      VQ_DELETE();
    }
    EXPECT_TRUE(vqtest::codes().empty());
    VQ_CLOSE();
    EXPECT_EQ(bag_faults(table), "");

    ASSERT_GT(VQ_USE(table.c_str(), "UP", ZBE_OPEN_READONLY, ZBE_VQFOX), 0);
    for (const auto& tag : fx->tags) {
      SCOPED_TRACE(tag.name);
      const int n = tag_number(tag.name.c_str());
      ASSERT_GT(n, 0);
      VQ_SETORDER(n);
      const std::string keyText = VQ_INDEXKEY(), forText = VQ_INDEXCONDITION();
      // A peer tag with fewer keys than records is a unique one.
      const bool unique = tag.entries.size() < fx->records.size();
      VQ_SETORDER(0);
      std::vector<std::pair<std::string, uint32_t>> want;
      for (uint32_t r = 1; r <= count; ++r) {
        VQ_GO(r);
        if (!forText.empty() && !VQ_EVALLOGICAL(forText.c_str())) continue;
        want.emplace_back(sort_key(keyText), r);
      }
      std::sort(want.begin(), want.end());
      VQ_SETORDER(n);
      std::vector<std::pair<std::string, uint32_t>> got;
      for (VQ_GOTOP(); !VQ_EOF(); VQ_SKIP(1)) {
        got.emplace_back(sort_key(keyText), uint32_t(VQ_RECNO()));
        ASSERT_LE(got.size(), count);
      }
      if (unique) {
        // One entry a key, each on a record that holds it (got's keys are
        // the records' own), in key order. Which keys remain is the
        // writes' history: a key leaves with the record that carried it,
        // even while other records hold it too.
        for (size_t i = 1; i < got.size(); ++i) EXPECT_LT(got[i - 1].first, got[i].first) << i;
        EXPECT_LE(got.size(), want.size());
        EXPECT_FALSE(got.empty());
      } else {
        EXPECT_EQ(got, want);
      }
    }
    EXPECT_TRUE(vqtest::codes().empty());
    VQ_CLOSE();
  }
}

// Descending and FOR tags, which no peer bag has: a bag made by the index
// engine's program, then walked and sought through VQ_ only.
TEST_F(Orders, DescendingAndForTagsWalkAndSeekThroughVq) {
  const std::vector<std::pair<std::string, int>> rows = {{"pear", 12}, {"apple", 5},  {"fig", 30},    {"kiwi", 7},
                                                         {"banana", 12}, {"date", 41}, {"cherry", 3}, {"grape", 30}};
  std::vector<std::string> images;
  for (const auto& [name, n] : rows) {
    char t[16];
    std::snprintf(t, sizeof t, "%4d", n);
    std::string r = " " + name;
    r.resize(11, ' ');
    images.push_back(r + t);
  }
  ASSERT_GT(use(dbftest::make_dbf(0x03, {{"NAME", 'C', 10}, {"N", 'N', 4}}, images), "FRUIT"), 0);
  VQ_CLOSE();
  const std::string bag = dir_.file("SORTS.CDX");
  ASSERT_EQ(bag_tool({"make", path("FRUIT"), bag, "DNAME", "NAME", "-", "D", "FNUM", "N", "N > 10", "-", "DFOR", "NAME",
                      "N > 10", "D"}),
            "");
  ASSERT_GT(VQ_USE(path("FRUIT").c_str(), "FRUIT", ZBE_OPEN_SHARED, ZBE_VQFOX), 0);
  ASSERT_EQ(VQ_INDEXOPEN(bag.c_str()), 0);
  struct Seek {
    const char* key;
    bool soft;
    int16_t answer, found;
    int32_t record;  // 0: the end position
  };
  struct Case {
    const char* tag;
    std::vector<int32_t> walk;
    std::vector<Seek> seeks;
  } cases[] = {
      {"DNAME",
       {1, 4, 8, 3, 6, 7, 5, 2},
       {{"fig", false, -1, -1, 3},
        {"gr", false, -1, -1, 8},
        {"fz", false, 0, 0, 0},
        {"fz", true, -1, 0, 3},  // descending: the next key down
        {"zzz", true, -1, 0, 1},
        {"aaa", true, 0, 0, 0}}},
      {"FNUM",
       {1, 5, 3, 8, 6},
       {{"12", false, -1, -1, 1},
        {"30", false, -1, -1, 3},
        {"7", false, 0, 0, 0},  // record 4 holds 7, which the condition leaves out
        {"7", true, -1, 0, 1},
        {"31", true, -1, 0, 6},
        {"50", true, 0, 0, 0}}},
      {"DFOR",
       {1, 8, 3, 6, 5},
       {{"date", false, -1, -1, 6},
        {"kiwi", false, 0, 0, 0},
        {"kiwi", true, -1, 0, 8},
        {"apple", true, 0, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    const int n = tag_number(c.tag);
    ASSERT_GT(n, 0);
    VQ_SETORDER(n);
    std::vector<int32_t> down, up;
    for (VQ_GOTOP(); !VQ_EOF() && down.size() <= rows.size(); VQ_SKIP(1)) down.push_back(VQ_RECNO());
    for (VQ_GOBOTTOM(); !VQ_BOF() && up.size() <= rows.size(); VQ_SKIP(-1)) up.push_back(VQ_RECNO());
    EXPECT_EQ(down, c.walk);
    std::reverse(up.begin(), up.end());
    EXPECT_EQ(up, c.walk);
    // Skips of more than one and back land where the walk says.
    VQ_GOTOP();
    VQ_SKIP(3);
    EXPECT_EQ(VQ_RECNO(), c.walk[3]);
    VQ_SKIP(-2);
    EXPECT_EQ(VQ_RECNO(), c.walk[1]);
    for (const auto& k : c.seeks) {
      SCOPED_TRACE(std::string(k.key) + (k.soft ? " soft" : ""));
      TASKPTR()->softSeek = k.soft ? 1 : 0;
      EXPECT_EQ(VQ_SEEK(k.key), k.answer);
      EXPECT_EQ(VQ_FOUND(), k.found);
      if (k.record) {
        EXPECT_EQ(VQ_RECNO(), k.record);
      } else {
        EXPECT_EQ(VQ_EOF(), -1);
      }
    }
    TASKPTR()->softSeek = 0;
  }
  EXPECT_TRUE(vqtest::codes().empty());
}

// The records of a walk in the controlling order, top down.
std::vector<int32_t> walk_records(size_t limit) {
  std::vector<int32_t> recs;
  for (VQ_GOTOP(); !VQ_EOF() && recs.size() <= limit; VQ_SKIP(1)) recs.push_back(VQ_RECNO());
  return recs;
}

// Two programs on one shared table with its structural bag: one appends
// and changes records, the other walks and seeks the same order meanwhile.
// Afterwards both walk the same records, in the order of the table's keys,
// and every order passes the validator. Nothing is open across the fork.
TEST_F(Orders, TwoProgramsShareATableAndItsBag) {
  auto all = peer::load_all();
  const peer::Fixture* fx = fixture(all, "hb_cdx_char");
  ASSERT_TRUE(fx);
  const std::string table = copy_fixture(dir_, *fx);
  const std::string seen = dir_.file("writer-walk");
  constexpr int kOperations = 5000;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int rc = 0;
    if (VQ_USE(table.c_str(), "W", ZBE_OPEN_SHARED, ZBE_VQFOX) <= 0) _exit(10);
    VQ_SETORDER(VQ_TAGAREA("NAME"));
    uint32_t seed = 5;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFFFFu; };
    for (int i = 0; i < kOperations; ++i) {
      char name[24];
      std::snprintf(name, sizeof name, "w%05u", unsigned(next() % 3000));
      if (i % 3 == 0) {
        VQ_APPENDBLANK();
      } else {
        const uint32_t r = 1 + next() % uint32_t(VQ_RECCOUNT());
        if (VQ_RLOCK(r) != -1) rc |= 1;
        VQ_GO(r);
      }
      VQ_REPLACE("NAME", ZBE_VT_CHARACTER, name);
      VQ_REPLACE("CITY", ZBE_VT_CHARACTER, name + 3);
      VQ_GO(uint32_t(VQ_RECNO()));  // the record goes out with its keys
      VQ_UNLOCK(0);
    }
    if (!vqtest::codes().empty()) rc |= 2;
    FILE* out = std::fopen(seen.c_str(), "w");
    if (!out) _exit(11);
    for (int32_t r : walk_records(size_t(VQ_RECCOUNT()))) std::fprintf(out, "%d\n", r);
    std::fclose(out);
    VQ_CLOSE();
    _exit(rc);
  }
  ASSERT_GT(VQ_USE(table.c_str(), "R", ZBE_OPEN_SHARED, ZBE_VQFOX), 0);
  VQ_SETORDER(VQ_TAGAREA("NAME"));
  int status = 0;
  int rounds = 0;
  for (pid_t done = 0; done == 0; ++rounds) {
    // A walk ends however the writer moves records meanwhile.
    const size_t bound = size_t(VQ_RECCOUNT()) + kOperations;
    ASSERT_LE(walk_records(bound).size(), bound);
    char name[24];
    std::snprintf(name, sizeof name, "w%05d", (rounds * 7919) % 3000);
    TASKPTR()->softSeek = rounds & 1;
    VQ_SEEK(name);
    TASKPTR()->softSeek = 0;
    done = waitpid(pid, &status, WNOHANG);
    ASSERT_GE(done, 0);
    usleep(2000);  // room for the writer between the reader's rounds
  }
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GT(rounds, 0);
  EXPECT_TRUE(vqtest::codes().empty());

  const int32_t count = VQ_RECCOUNT();
  EXPECT_EQ(size_t(count), fx->records.size() + (kOperations + 2) / 3);
  std::vector<std::pair<std::string, int32_t>> want;
  VQ_SETORDER(0);
  for (int32_t r = 1; r <= count; ++r) {
    VQ_GO(uint32_t(r));
    want.emplace_back(VQ_EVALSTRING("NAME"), r);
  }
  std::sort(want.begin(), want.end());
  std::vector<int32_t> wantRecords;
  for (const auto& e : want) wantRecords.push_back(e.second);
  VQ_SETORDER(VQ_TAGAREA("NAME"));
  EXPECT_EQ(walk_records(size_t(count)), wantRecords);
  std::vector<int32_t> writer;
  FILE* in = std::fopen(seen.c_str(), "r");
  ASSERT_TRUE(in);
  for (int r; std::fscanf(in, "%d", &r) == 1;) writer.push_back(r);
  std::fclose(in);
  EXPECT_EQ(writer, wantRecords);
  VQ_CLOSE();
  EXPECT_EQ(bag_faults(table), "");
}

// A move seeks the controlling order by the record's key even when the
// order stands on that record: another program that writes the table
// without its index has changed the record's key, and the order must not
// go on answering the key the record no longer has.
TEST_F(Orders, AMoveSeeksTheRecordsKeyEvenWhereTheOrderStands) {
  auto all = peer::load_all();
  const peer::Fixture* fx = fixture(all, "hb_cdx_char");
  ASSERT_TRUE(fx);
  const std::string table = copy_fixture(dir_, *fx);
  ASSERT_GT(VQ_USE(table.c_str(), "NAMES", ZBE_OPEN_SHARED, ZBE_VQFOX), 0);
  VQ_SETORDER(VQ_TAGAREA("NAME"));
  VQ_GOTOP();
  const int32_t r = VQ_RECNO();
  const std::string before = VQ_KEYDATA() ? VQ_KEYDATA() : "";
  ASSERT_FALSE(before.empty());
  // The other program: the record's NAME field, written in place.
  const int fd = ::open(table.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  unsigned char h[12];
  ASSERT_EQ(::pread(fd, h, sizeof h, 0), ssize_t(sizeof h));
  const off_t at = off_t(h[8] | h[9] << 8) + off_t(r - 1) * off_t(h[10] | h[11] << 8) + VQ_FIELDOFFSET("NAME") - 1;
  const std::string changed = "ZZZ OTHER PROGRAM   ";
  ASSERT_EQ(::pwrite(fd, changed.data(), 20, at), 20);
  ::close(fd);
  VQ_GO(uint32_t(r));
  EXPECT_STREQ(VQ_GETSTRING("NAME"), changed.c_str());
  const char* key = VQ_KEYDATA();
  EXPECT_TRUE(key == nullptr || before != key) << before;
  VQ_CLOSE();
}

// A pending edit outlives the news that another program changed the bag:
// the record is not read again over it (that would drop the fields already
// replaced and write the rest as if they were all).
TEST_F(Orders, APendingEditSurvivesABagChangedByAnotherProgram) {
  auto all = peer::load_all();
  const peer::Fixture* fx = fixture(all, "hb_cdx_char");
  ASSERT_TRUE(fx);
  const std::string table = copy_fixture(dir_, *fx);
  ASSERT_GT(VQ_USE(table.c_str(), "MINE", ZBE_OPEN_SHARED, ZBE_VQFOX), 0);
  const int mine = TASKPTR()->currentArea;
  VQ_SETORDER(VQ_TAGAREA("NAME"));
  VQ_GO(1);
  ASSERT_EQ(VQ_RLOCK(1), -1);
  VQ_REPLACE("CITY", ZBE_VT_CHARACTER, "MY CITY");
  // The other program writes record 2 with its keys: the bag's counter moves.
  ASSERT_GT(VQ_USE(table.c_str(), "OTHER", ZBE_OPEN_SHARED, ZBE_VQFOX), 0);
  VQ_SETORDER(VQ_TAGAREA("NAME"));
  VQ_GO(2);
  ASSERT_EQ(VQ_RLOCK(2), -1);
  VQ_REPLACE("NAME", ZBE_VT_CHARACTER, "AAA OTHER PROGRAM");
  VQ_GO(2);
  VQ_CLOSE();
  VQ_SELECT(mine);
  VQ_ORDERRECNO();  // reads the bag's header and sees the change
  VQ_REPLACE("NAME", ZBE_VT_CHARACTER, "ZZZ MINE");
  VQ_GO(1);
  EXPECT_STREQ(VQ_GETSTRING("NAME"), "ZZZ MINE            ");
  EXPECT_EQ(std::string(VQ_GETSTRING("CITY")).substr(0, 7), "MY CITY");
  VQ_UNLOCK(0);
  EXPECT_TRUE(vqtest::codes().empty());
  VQ_CLOSE();
  EXPECT_EQ(bag_faults(table), "");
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
