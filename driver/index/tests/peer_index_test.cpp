// Every tag of every compound index among the peer fixtures (written by
// another xBase program), opened through the index engine by its header
// offset: its keys and record numbers in the fixture's order both ways, the
// directory's list of tags, seeks and finds of every key, the keys this
// engine builds for plain field keys, and the validator.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "zbe/dbfarea.h"
#include "index_support.h"
#include "nav.h"
#include "table_support.h"

namespace {

struct PeerTag {
  std::string name;
  uint32_t offset;
  char type;
  int length;
  bool unique, descending;
  // Pairs of a decoded key and its record number, in the order of the fixture's lines. A key may
  // be shorter than the tag's key length, so it goes through ixtest::padded before it is compared.
  std::vector<ixtest::Entry> entries;
};
struct PeerBag {
  std::string dir, file, table;
  uint32_t records = 0;
  std::vector<PeerTag> tags;
};

// Two hex digits make one byte, so "4142" gives "AB". A lone "-" stands for an empty key, because
// a field with no characters could not be read back with >>.
std::string unhex(const std::string& h) {
  std::string out;
  if (h == "-") return out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(char(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// Returns an empty list when the fixture directory cannot be opened, which makes the test skip
// instead of fail.
std::vector<PeerBag> load() {
  std::vector<PeerBag> bags;
  const std::string root = ixtest::fixtures();
  DIR* d = opendir(root.c_str());
  if (!d) return bags;
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(d);
  // readdir promises no order; sorting keeps the order of the bags the same from run to run.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const std::string dir = root + "/" + n;
    std::string cmd = "python3 '" + std::string(LUMORA_SOURCE_DIR) + "/tools/index_fixture_dump.py' '" + dir +
                      "/expected.json' 2>/dev/null";
    // The deleter is pclose, so each pass closes its pipe and waits for the child, also when it
    // leaves early.
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    if (!p) continue;
    std::string text;
    char buf[65536];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, p.get())) > 0) text.append(buf, got);
    std::istringstream in(text);
    std::string line;
    // The kind letter ties lines to their parent by position alone: B starts a bag, T adds a tag
    // to the latest bag, E adds an entry to the latest tag. T or E lines without a parent are
    // dropped.
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      std::string kind;
      ls >> kind;
      if (kind == "B") {
        PeerBag b;
        b.dir = dir;
        ls >> b.file;
        bags.push_back(b);
      } else if (kind == "T" && !bags.empty()) {
        PeerTag t;
        int u, ds;
        std::string type;
        size_t count;
        ls >> t.name >> t.offset >> type >> t.length >> u >> ds >> count;
        t.type = type[0];
        t.unique = u;
        t.descending = ds;
        bags.back().tags.push_back(t);
      } else if (kind == "E" && !bags.empty() && !bags.back().tags.empty()) {
        std::string k;
        uint32_t rec;
        ls >> k >> rec;
        bags.back().tags.back().entries.emplace_back(unhex(k), rec);
      }
    }
  }
  // The table is found by its extension in either case, so "PEER.DBF" matches as well as
  // "peer.dbf". The original spelling goes into the path, since file names may be case sensitive.
  for (PeerBag& b : bags) {
    if (DIR* dd = opendir(b.dir.c_str())) {
      while (dirent* e = readdir(dd)) {
        std::string f = e->d_name;
        std::string low = f;
        // tolower is undefined for negative values, which a plain char above 0x7F can be.
        for (char& c : low) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (low.size() > 4 && low.substr(low.size() - 4) == ".dbf") b.table = b.dir + "/" + f;
      }
      closedir(dd);
    }
  }
  return bags;
}

uint16_t type_code(char t) {
  switch (t) {
    case 'N': return VT_DOUBLE;
    case 'D': return VT_DATEJULIAN;
    case 'L': return VT_LOGICAL;
    default: return VT_CHARACTER;
  }
}

// Callback for ORDERBAGTAGS; ctx must point to the vector of name and offset pairs that receives
// the list.
void collect(void* ctx, const char* name, uint32_t offset) {
  static_cast<std::vector<std::pair<std::string, uint32_t>>*>(ctx)->emplace_back(name, offset);
}

TEST(PeerIndexes, EveryTagReadsAsTheFixtureSays) {
  const std::vector<PeerBag> bags = load();
  if (bags.empty()) GTEST_SKIP() << "no peer fixtures with indexes";
  size_t tagsChecked = 0;
  for (const PeerBag& pb : bags) {
    SCOPED_TRACE(pb.dir + "/" + pb.file);
    ixtest::install();
    WA* wa = tabletest::open_table(1, pb.table, "PEER", true, true);
    ASSERT_NE(wa, nullptr);
    const uint32_t records = dbf_record_count(wa->dbf);
    ORDERBAG* bag = ORDERBAGOPEN(wa, (pb.dir + "/" + pb.file).c_str(), 1);
    ASSERT_NE(bag, nullptr);
    ASSERT_TRUE(ixtest::valid(bag->directory, 0));
    std::vector<std::pair<std::string, uint32_t>> listed;
    // The count rules out extra tags in the directory, and the find by name and offset below rules
    // out missing ones.
    ASSERT_EQ(ORDERBAGTAGS(bag, collect, &listed), int(pb.tags.size()));
    for (const PeerTag& t : pb.tags) {
      SCOPED_TRACE(t.name);
      EXPECT_NE(std::find(listed.begin(), listed.end(), std::make_pair(t.name, t.offset)), listed.end());
      // Opened from its header: the key type follows from the expression.
      ORDERTAG* o = ORDERTAGOPEN(bag, t.offset, t.name.c_str(), 0);
      ASSERT_NE(o, nullptr);
      EXPECT_EQ(o->keyType, type_code(t.type));
      EXPECT_EQ(o->keyLength, t.length);
      EXPECT_EQ(bool(o->unique), t.unique);
      EXPECT_EQ(bool(o->descending), t.descending);
      ASSERT_TRUE(ixtest::valid(o, records));
      std::vector<ixtest::Entry> want = t.entries;
      for (auto& e : want) e.first = ixtest::padded(o, e.first);
      // The fixture walks a descending tag from its last page key.
      std::vector<ixtest::Entry> forward = ixtest::walk(o, !t.descending);
      EXPECT_EQ(forward, want);
      // Flipping the flag walks the other way, which must give exactly the reversed list,
      // duplicates included.
      std::vector<ixtest::Entry> backward = ixtest::walk(o, t.descending);
      // This reverses want in place; the loops below use t.entries, which keeps the fixture's
      // order.
      std::reverse(want.begin(), want.end());
      EXPECT_EQ(backward, want);
      for (const auto& e : t.entries) {
        const std::string k = ixtest::padded(o, e.first);
        const auto* kb = reinterpret_cast<const unsigned char*>(k.data());
        // The find gets key and record and must hit that very entry, while the seek gets the key
        // alone and must stop at its first entry. With A/3 and A/7, the finds answer 3 and 7, but
        // both seeks stop at 3.
        EXPECT_EQ(TAGFINDKEY(o, kb, e.second), e.second);
        ASSERT_EQ(TAGSEEKKEY(o, kb, o->keyLength, 0), 0);
        const auto first = std::find_if(t.entries.begin(), t.entries.end(),
                                        [&](const ixtest::Entry& x) { return x.first == e.first; });
        EXPECT_EQ(o->currentRecord, first->second);
      }
      // Keys this engine builds from the records through their expressions
      // equal the stored ones.
      // UPPER here raises the letters of the ANSI code page, the producer's
      // only a-z: keys of other letters are left out of that comparison.
      const bool upper = std::string(o->keyText).find("UPPER") != std::string::npos;
      for (const auto& e : t.entries) {
        // KEYOFRECORD evaluates the expression on the table's current record, so the move has to
        // come first.
        ASSERT_EQ(GORECORD(wa, e.second), 1);
        std::vector<unsigned char> key(o->keyLength);
        ASSERT_TRUE(KEYOFRECORD(wa, o, key.data()));
        const bool ascii = std::all_of(e.first.begin(), e.first.end(), [](char c) { return (c & 0x80) == 0; });
        // The key must still have been built without an error; just the comparison and the seek by
        // current record are left out.
        if (upper && !ascii) continue;
        EXPECT_EQ(ixtest::key_of(o, key.data()), ixtest::padded(o, e.first)) << "record " << e.second;
        EXPECT_EQ(TAGSEEKCURRENT(wa, o), e.second);
      }
      ++tagsChecked;
    }
    EXPECT_EQ(ORDERBAGCLOSE(bag), 1);
    tabletest::close_all();
    // Looked at after closing, so errors reported while the bag or table closes count too.
    EXPECT_TRUE(ixtest::codes().empty());
  }
  // Guards against a loader that quietly drops lines, which would let the loops above pass with
  // little checked.
  EXPECT_GE(tagsChecked, 20u);
}

}  // namespace
