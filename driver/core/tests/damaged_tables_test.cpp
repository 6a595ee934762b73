// Damaged tables: every mutation of a real table's header and memo header
// either opens or is refused with a format error; none crashes or hangs, and
// one that opens also takes an append, a record, a flush and a close.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <set>

#include "dbf_support.h"
#include "zbe/dbfarea.h"
#include "fake_services.h"
#include "methods.h"
#include "peer_fixtures.h"
#include "file.h"
#include "record.h"

namespace {

struct Source {
  std::vector<unsigned char> dbf;
  std::vector<unsigned char> fpt;
};

std::vector<Source> sources() {
  std::vector<Source> out;
  for (const auto& fx : peer::load_all()) {
    Source s;
    s.dbf = dbftest::read_file(fx.table);
    std::string base = fx.table.substr(0, fx.table.size() - 4);
    for (const char* ext : {".fpt", ".FPT"}) {
      auto f = dbftest::read_file(base + ext);
      if (!f.empty()) s.fpt = f;
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Opens, reads the records, appends a blank record, replaces record 1 (by a
// copy of itself marked deleted), flushes and closes; answers whether the
// open succeeded.
bool exercise(const std::string& path) {
  _WORKAREA_* wa = fake::add_area(1, 2, nullptr);
  std::string alias = "DAMAGED";
  DBOPENINFO req{1, path.c_str(), alias.data(), 0, 0};
  if (DBFOPEN(wa, &req) != 1) return false;
  DBFAREA* d = wa->dbf;
  uint32_t n = dbf_record_count(d);
  d->eof = 0;
  for (uint32_t r = 1; r <= n && r <= 64; ++r) RECORDREAD(wa, r);
  int32_t count = 0;
  DBFRECCOUNT(wa, &count);
  DBFAPPEND(wa, 0);
  DBFRECCOUNT(wa, &count);
  if (count > 0 && DBFGO(wa, 1) == 1 && wa->dbf->recordNumber == 1) {
    std::vector<char> image(d->recordLength);
    std::memcpy(image.data(), d->currentImage, image.size());
    image[0] = '*';
    DBFPUTREC(wa, image.data());
  }
  DBFFLUSH(wa);
  DBFCLOSE(wa);
  return true;
}

TEST(DamagedTables, MutatedHeadersOpenOrAreRefused) {
  auto srcs = sources();
  ASSERT_FALSE(srcs.empty());
  dbftest::TempDir dir;
  std::mt19937 rng(20261227);
  // Format, open, read and write errors.
  const std::set<int> allowed = {700, 900, 1800, 2100, 2500, 2600, 3000};
  int opened = 0, refused = 0;
  for (int round = 0; round < 1500; ++round) {
    fake::install();
    const Source& s = srcs[rng() % srcs.size()];
    auto dbf = s.dbf;
    auto fpt = s.fpt;
    switch (rng() % 5) {
      case 0:  // a few random bytes of the header and descriptors
        for (int k = 0; k < 4; ++k) dbf[rng() % std::min<size_t>(dbf.size(), 400)] = uint8_t(rng());
        break;
      case 1: {  // header or record length fields
        size_t at = 8 + (rng() % 4);
        dbf[at] = uint8_t(rng());
        break;
      }
      case 2:  // cut short anywhere
        dbf.resize(rng() % dbf.size());
        break;
      case 3:  // a descriptor's length bytes
        if (dbf.size() > 64) {
          size_t desc = 32 + 32 * (rng() % std::max<size_t>(1, (dbf.size() - 33) / 32 % 8));
          if (desc + 18 < dbf.size()) {
            dbf[desc + 16] = uint8_t(rng());
            dbf[desc + 17] = uint8_t(rng());
          }
        }
        break;
      case 4:  // the memo header
        if (!fpt.empty()) {
          for (int k = 0; k < 3; ++k) fpt[rng() % 8] = uint8_t(rng());
        } else {
          dbf[0] = uint8_t(rng());
        }
        break;
    }
    std::string path = dir.file("T" + std::to_string(round % 7) + ".dbf");
    dbftest::write_file(path, dbf);
    std::string memo = path.substr(0, path.size() - 4) + ".fpt";
    if (!fpt.empty()) dbftest::write_file(memo, fpt);
    bool ok = exercise(path);
    (ok ? opened : refused)++;
    for (int code : fake::codes()) EXPECT_TRUE(allowed.count(code)) << "round " << round << " reported " << code;
    EXPECT_EQ(FILEREGISTRY(), nullptr) << "round " << round << " left a file open";
    std::remove(memo.c_str());
  }
  EXPECT_GT(opened, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
