// Orders built through VQ_ calls only: every peer bag rebuilt by VQ_REINDEX
// and kept by VQ_PACK walks as the peer program wrote it (less the packed
// records), and tags made by VQ_INDEXTAG / VQ_INDEX equal a selection and
// sort of the rows.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "peer_fixtures.h"
#include "plat/platform.h"
#include "vq_support.h"

namespace {

using OrderBuilds = vqtest::VqTest;
using Walk = std::vector<std::pair<std::string, int32_t>>;  // key text, record

std::string copy_fixture(const dbftest::TempDir& dir, const peer::Fixture& fx) {
  const std::string to = dir.file(fx.name);
  dbftest::copy_dir(fx.dir, to);
  return to + fx.table.substr(fx.dir.size());
}

// Order n from top to bottom: each key as VQ_KEYDATA gives it, with its
// record. UPPER raises the ANSI letters also over the CP850 fixture's OEM
// bytes, where its producer raised only a-z: the keys of such a tag differ
// from the peer's by design (docs/driver.md), so only its records count.
Walk walk(int n) {
  Walk out;
  VQ_SETORDER(n);
  const std::string key = VQ_INDEXKEY() ? VQ_INDEXKEY() : "";
  const std::string table = VQ_BASENAME() ? VQ_BASENAME() : "";
  const bool recordsOnly = key.find("UPPER") != std::string::npos && table.find("clientes") != std::string::npos;
  VQ_GOTOP();
  for (int32_t guard = VQ_RECCOUNT() + 1; !VQ_EOF() && guard-- > 0; VQ_SKIP(1)) {
    const char* k = VQ_KEYDATA();
    out.emplace_back(recordsOnly ? "" : k ? k : "<none>", VQ_RECNO());
  }
  return out;
}

// Every tag of the fixture, in its order, on the current area.
std::vector<Walk> walks(const peer::Fixture& fx) {
  std::vector<Walk> out;
  for (const auto& t : fx.tags) out.push_back(walk(VQ_TAGAREA(t.name.c_str())));
  return out;
}

std::vector<int32_t> records_of(const Walk& w) {
  std::vector<int32_t> r;
  for (const auto& e : w) r.push_back(e.second);
  return r;
}

std::vector<int32_t> records_of(const peer::Tag& t) {
  std::vector<int32_t> r;
  for (const auto& e : t.entries) r.push_back(e.second);
  return r;
}

TEST_F(OrderBuilds, EveryPeerBagRebuiltByReindexWalksAsThePeerWroteIt) {
  int tags = 0;
  for (const auto& fx : peer::load_all()) {
    if (fx.tags.empty()) continue;
    SCOPED_TRACE(fx.name);
    ASSERT_GT(VQ_USE(copy_fixture(dir_, fx).c_str(), "PEER", ZBE_OPEN_EXCLUSIVE, ZBE_VQFOX), 0);
    const std::vector<Walk> before = walks(fx);
    for (size_t i = 0; i < fx.tags.size(); ++i) ASSERT_EQ(records_of(before[i]), records_of(fx.tags[i]));
    VQ_REINDEX();
    EXPECT_TRUE(vqtest::codes().empty());
    EXPECT_EQ(walks(fx), before);
    tags += int(fx.tags.size());
    VQ_CLOSE();
    // The rebuilt bag opens again as it was left.
    ASSERT_GT(VQ_USE((dir_.file(fx.name) + fx.table.substr(fx.dir.size())).c_str(), "PEER", ZBE_OPEN_READONLY,
                     ZBE_VQFOX),
              0);
    EXPECT_EQ(walks(fx), before);
    VQ_CLOSE();
  }
  EXPECT_GE(tags, 20);
}

TEST_F(OrderBuilds, APackWithTheStructuralBagOpenLeavesEveryTagEqualToTheLiveRecords) {
  int packed = 0;
  for (const auto& fx : peer::load_all()) {
    if (fx.tags.empty()) continue;
    SCOPED_TRACE(fx.name);
    ASSERT_GT(VQ_USE(copy_fixture(dir_, fx).c_str(), "PEER", ZBE_OPEN_EXCLUSIVE, ZBE_VQFOX), 0);
    const std::vector<Walk> before = walks(fx);
    // Every third record goes, with those the peer deleted.
    std::vector<int32_t> renumbered(size_t(fx.recordCount) + 1, 0);
    int32_t live = 0;
    for (const auto& r : fx.records) {
      if (r.recno % 3 == 0) {
        VQ_GO(uint32_t(r.recno));
        VQ_DELETE();
      } else if (r.deleteByte != '*') {
        renumbered[size_t(r.recno)] = ++live;
      }
    }
    VQ_PACK();
    EXPECT_TRUE(vqtest::codes().empty());
    EXPECT_EQ(VQ_RECCOUNT(), live);
    for (size_t i = 0; i < fx.tags.size(); ++i) {
      Walk want;
      for (const auto& e : before[i])
        if (renumbered[size_t(e.second)]) want.emplace_back(e.first, renumbered[size_t(e.second)]);
      EXPECT_EQ(walk(VQ_TAGAREA(fx.tags[i].name.c_str())), want) << fx.tags[i].name;
    }
    ++packed;
    VQ_CLOSE();
  }
  EXPECT_GT(packed, 0);
}

const peer::Fixture* fixture(const std::vector<peer::Fixture>& all, const std::string& name) {
  for (const auto& fx : all)
    if (fx.name == name) return &fx;
  return nullptr;
}

TEST_F(OrderBuilds, CreatedTagsAndSingleOrderFilesEqualASelectionAndSortOfTheRows) {
  const auto all = peer::load_all();
  const peer::Fixture* fx = fixture(all, "hb_dup_keys");
  ASSERT_TRUE(fx);
  const std::string table = copy_fixture(dir_, *fx);
  ASSERT_GT(VQ_USE(table.c_str(), "DUPS", ZBE_OPEN_EXCLUSIVE, ZBE_VQFOX), 0);
  const int width = fx->fields[0].length;
  struct Case {
    const char* file;
    const char* tag;
    const char* forText;
    int options;
  } cases[] = {{nullptr, "BYNAME", nullptr, 0}, {nullptr, "UNIQNAME", nullptr, 1},
               {nullptr, "POSNAME", "N > 0", 0}, {"single", nullptr, nullptr, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag ? c.tag : c.file);
    const int n = c.tag ? VQ_INDEXTAG(c.file, c.tag, "NAME", c.options, 0, c.forText)
                        : VQ_INDEX(c.file, "NAME", c.options, 0, c.forText);
    ASSERT_GT(n, 0) << ::testing::PrintToString(vqtest::codes());
    EXPECT_TRUE(vqtest::codes().empty());
    EXPECT_EQ(VQ_INDEXORD(), n);
    Walk want;
    for (const auto& r : fx->records) {
      std::string key = r.values[0];
      key.resize(size_t(width), ' ');
      if (!c.forText || std::atoi(r.values[1].c_str()) > 0) want.emplace_back(key, r.recno);
    }
    std::stable_sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (c.options & 1)
      want.erase(std::unique(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                 want.end());
    EXPECT_EQ(walk(n), want);
  }
  EXPECT_TRUE(access(dir_.file("hb_dup_keys/single.idx").c_str(), F_OK) == 0);
  // Descending: the same entries, keys from the greatest down.
  const int down = VQ_INDEXTAG(nullptr, "DOWNNAME", "NAME", 0, 1, nullptr);
  ASSERT_GT(down, 0);
  Walk got = walk(down), up = walk(VQ_TAGAREA("BYNAME"));
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.first > b.first; }));
  std::sort(got.begin(), got.end());
  std::sort(up.begin(), up.end());
  EXPECT_EQ(got, up);
  // The peer's own tags are still there beside the new ones.
  for (const auto& t : fx->tags) EXPECT_EQ(records_of(walk(VQ_TAGAREA(t.name.c_str()))), records_of(t)) << t.name;
  // A key that does not compile makes nothing.
  EXPECT_EQ(VQ_INDEXTAG(nullptr, "BAD", "NAME +", 0, 0, nullptr), 0);
  // The compiler's own error, then 6800.
  ASSERT_FALSE(vqtest::codes().empty());
  EXPECT_EQ(vqtest::codes().back(), 6800);
  EXPECT_EQ(VQ_TAGAREA("BAD"), 0);
}

TEST_F(OrderBuilds, ATagReplacedInABagOfSeveralTagsLeavesTheOthersAsTheyWere) {
  const auto all = peer::load_all();
  const peer::Fixture* fx = fixture(all, "hb_cdx_char");
  ASSERT_TRUE(fx);
  ASSERT_GT(VQ_USE(copy_fixture(dir_, *fx).c_str(), "NAMES", ZBE_OPEN_EXCLUSIVE, ZBE_VQFOX), 0);
  const std::vector<Walk> before = walks(*fx);
  // NAME is replaced by a tag of the same name over CITY.
  const int n = VQ_INDEXTAG(nullptr, "NAME", "CITY", 0, 0, nullptr);
  ASSERT_GT(n, 0) << ::testing::PrintToString(vqtest::codes());
  EXPECT_TRUE(vqtest::codes().empty());
  size_t city = 0;
  for (size_t i = 0; i < fx->tags.size(); ++i)
    if (fx->tags[i].name == "CITY") city = i;
  ASSERT_EQ(fx->tags[city].name, "CITY");
  for (size_t i = 0; i < fx->tags.size(); ++i) {
    const std::string& name = fx->tags[i].name;
    EXPECT_EQ(walk(VQ_TAGAREA(name.c_str())), name == "NAME" ? before[city] : before[i]) << name;
  }
  // Each tag is listed once.
  int named = 0;
  for (int i = 1; i <= int(fx->tags.size()) + 1; ++i)
    if (const char* t = VQ_TAGNAME(i); t && std::string(t) == "NAME") ++named;
  EXPECT_EQ(named, 1);
}

// While a build sends its progress the program's window procedure runs, and
// while it drains the message queue so does the program's event pump; both
// may call the engine. Every call on the area being built, and any other
// build or pack (they share the driver's arena and sort), answers busy
// (1700) until the build ends; the build goes on unharmed.
struct Reentry {
  int pumps = 0, messages = 0;
  int16_t builtArea = 0, otherArea = 0;
  std::vector<int> codes;
  std::vector<std::string> wrong;
};
Reentry* g_reentry = nullptr;

int reentry_box(intptr_t, const char* text, const char*, unsigned) {
  const char* p = text ? std::strstr(text, "Error: ") : nullptr;
  g_reentry->codes.push_back(p ? std::atoi(p + 7) : -1);
  return plat::IDOK;
}

void call_back(const char* from) {
  Reentry& r = *g_reentry;
  struct Call {
    const char* what;
    int (*run)();
    bool otherArea;
  } calls[] = {
      {"VQ_RECCOUNT", [] { return int(VQ_RECCOUNT()); }, false},
      {"VQ_GO", [] { VQ_GO(3); return int(VQ_RECNO() == 3); }, false},
      {"VQ_GETSTRING", [] { return int(VQ_GETSTRING("NAME") && VQ_GETSTRING("NAME")[0]); }, false},
      {"VQ_CLOSE", [] { VQ_CLOSE(); return int(TASKPTR()->areaTable[g_reentry->builtArea].area == nullptr); }, false},
      {"VQ_INDEXTAG", [] { return int(VQ_INDEXTAG(nullptr, "AGAIN", "NAME", 0, 0, nullptr)); }, false},
      {"VQ_INDEXTAG elsewhere", [] { return int(VQ_INDEXTAG(nullptr, "OTHER", "NAME", 0, 0, nullptr)); }, true},
      {"VQ_PACK elsewhere", [] { VQ_PACK(); return 0; }, true},
  };
  for (const Call& c : calls) {
    VQ_SELECT(c.otherArea ? r.otherArea : r.builtArea);
    const size_t before = r.codes.size();
    const int answer = c.run();
    const bool busy = r.codes.size() > before && r.codes.back() == 1700;
    if (answer != 0 || !busy) r.wrong.push_back(std::string(from) + ": " + c.what);
  }
  VQ_SELECT(r.builtArea);
}

void reentry_pump() {
  ++g_reentry->pumps;
  call_back("pump");
}

intptr_t reentry_window(intptr_t, unsigned message, uintptr_t, intptr_t, void*) {
  if (message == plat::WM_KEYDOWN) {
    ++g_reentry->messages;
    call_back("window");
  }
  return 0;
}

TEST_F(OrderBuilds, CallsThatTheProgressBringsInAnswerBusyUntilTheBuildEnds) {
  std::vector<std::string> rows, others(3, " X");
  for (int i = 0; i < 200; ++i) rows.push_back(" N" + std::to_string((i * 37) % 200));
  Reentry r;
  g_reentry = &r;
  const plat::UiServices ui = {reentry_box, nullptr, nullptr, reentry_pump};
  plat::set_ui_services(&ui);
  ASSERT_GT(r.otherArea = use(dbftest::make_dbf(0x03, {{"NAME", 'C', 10}}, others), "OTHERS"), 0);
  ASSERT_GT(r.builtArea = use(dbftest::make_dbf(0x03, {{"NAME", 'C', 10}}, rows), "ROWS"), 0);
  const intptr_t window = plat::create_window(reentry_window, nullptr);
  TASKPTR()->progressWindow = window;
  const int16_t n = VQ_INDEXTAG(nullptr, "NAME", "NAME", 0, 0, nullptr);
  TASKPTR()->progressWindow = 0;
  plat::destroy_window(window);
  EXPECT_GT(r.pumps, 0);
  EXPECT_GE(r.messages, r.pumps);
  EXPECT_EQ(r.wrong, std::vector<std::string>{});
  ASSERT_GT(n, 0);
  // The area answers again, its order complete; the other area built nothing.
  EXPECT_EQ(VQ_RECCOUNT(), 200);
  std::vector<std::string> keys;
  for (const auto& row : rows) keys.push_back(row.substr(1));
  std::sort(keys.begin(), keys.end());
  const Walk w = walk(n);
  ASSERT_EQ(w.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(w[i].first.substr(0, keys[i].size()), keys[i]) << i;
  VQ_SELECT(r.otherArea);
  EXPECT_EQ(VQ_RECCOUNT(), 3);
  EXPECT_EQ(VQ_TAGAREA("OTHER"), 0);
  VQ_CLOSEALL();
  plat::set_ui_services(nullptr);
  g_reentry = nullptr;
}

}  // namespace
