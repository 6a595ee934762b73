// Pack and zap: what stays, where the memos go, exclusive use, the memo
// file's own name, and a failure at any write leaving the table as it was.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "file.h"
#include "memo_support.h"
#include "plat/platform.h"
#include "table_fixture.h"
#include "zbe/errors.h"

namespace {

// Field numbers for DBFPUTVALUE and DBFGETVALUE, counted from 1 in the order memo_table lists its
// fields. VTXT (3) exists just in tables made with vfield true.
enum { NAME = 1, NOTES, VTXT };

// Puts the record count together from header bytes 4 to 7, lowest byte first, so the result does
// not depend on the byte order of the machine.
uint32_t header_count(const std::vector<unsigned char>& b) {
  return uint32_t(b[4]) | uint32_t(b[5]) << 8 | uint32_t(b[6]) << 16 | uint32_t(b[7]) << 24;
}

// Rounds up to whole 64-byte memo blocks, the size memo_table gives its memo file: 0 stays 0, 64
// stays 64, and 75 becomes 138 / 64 * 64 = 128.
uint32_t rounded(uint32_t n) { return (n + 63) / 64 * 64; }

// Fixture whose helpers share one numbering rule: fill writes record i from memo_of(i) and
// v_of(i), leaves out the memo when 5 divides i and deletes the record when 3 does. expect_live
// and live_memo_size work out the same contents again instead of storing them, so a change to
// either divisor in one of the three must be made in the others too.
class Pack : public TableTest {
 protected:
  // The value points straight into s, without a copy, so s has to live until DBFPUTVALUE returns.
  // A memo needs VT_MEMO as its type.
  static int put(WA* wa, uint16_t n, const std::string& s, uint16_t type = VT_CHARACTER) {
    _VALUE_ v{};
    v.type = type;
    v.value.text = const_cast<char*>(s.c_str());
    return DBFPUTVALUE(wa, n, &v);
  }
  // Offers a buffer of its own for the result, but the driver may answer with a pointer to another
  // block. The text is copied into s first, since that block is then released.
  static std::string get(WA* wa, uint16_t n, uint16_t type = VT_CHARACTER) {
    char buf[RESULTBUFFER_SIZE] = {0};
    _VALUE_ v{};
    v.type = type;
    v.value.text = buf;
    EXPECT_EQ(DBFGETVALUE(wa, n, &v), 1);
    std::string s = v.value.text ? v.value.text : "";
    // A pointer other than buf is a block the caller now owns; buf itself is on the stack and must
    // not be freed. The padding is cut for character values alone, so a memo is compared with its
    // trailing blanks.
    if (v.value.text && v.value.text != buf) plat::block_free(v.value.text);
    while (type == VT_CHARACTER && !s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  // NAME C(6), NOTES M(10) and, with vfield, VTXT V(10), with an empty memo file.
  WA* memo_table(bool vfield, const std::string& name = "T") {
    std::vector<dbftest::FieldDef> fields = {{"NAME", 'C', 6}, {"NOTES", 'M', 10}};
    if (vfield) fields.push_back({"VTXT", 'V', 10});
    // The memo file gets the table's base name and is in place before the open. Its 64-byte blocks
    // are what rounded and live_memo_size count in.
    dbftest::write_file(dir_.file(name + ".FPT"), memotest::Fpt(64).bytes);
    return open(dbftest::make_dbf(0xF5, fields), name);
  }
  // Opens the table at path again in area 1; null when the open failed.
  WA* reopen(const std::string& path, const std::string& alias) {
    // Unlike open, this writes no file: it takes the table as it stands on disk. The path and
    // alias go into the fixture's lists first because the request carries bare pointers to their
    // characters.
    paths_.push_back(path);
    aliases_.push_back(alias);
    WA* wa = fake::add_area(1, 2, nullptr);
    DBOPENINFO req{1, paths_.back().c_str(), aliases_.back().data(), 0, 0};
    return DBFOPEN(wa, &req) ? wa : nullptr;
  }
  // The product is taken before the remainder, so lengths run from 30 to 229: memo 1 is 30 + 37 =
  // 67 letters 'b', memo 6 is 30 + 222 % 200 = 52 letters 'g'. No memo is empty, which keeps it
  // distinct from a record without one.
  static std::string memo_of(int i) { return std::string(size_t(30 + i * 37 % 200), char('a' + i % 26)); }
  // Lengths fall on both sides of the 8 characters that live_memo_size takes as the limit for
  // staying in the field: v_of(6) has 8 characters and stays, v_of(7) has 9 and spills.
  static std::string v_of(int i) { return "v" + std::to_string(i) + std::string(size_t(i % 40), 'w'); }
  // n records with names, memos (none for every fifth) and V texts; every
  // third deleted.
  static void fill(WA* wa, int n, bool vfield) {
    for (int i = 1; i <= n; ++i) {
      ASSERT_EQ(DBFAPPEND(wa, 0), 1);
      ASSERT_EQ(put(wa, NAME, "n" + std::to_string(i)), 1);
      if (i % 5) {
        ASSERT_EQ(put(wa, NOTES, memo_of(i), VT_MEMO), 1);
      }
      if (vfield) {
        ASSERT_EQ(put(wa, VTXT, v_of(i)), 1);
      }
    }
    // Deleting is a second pass over finished records, so the deleted ones have memos and V texts
    // too, and a pack has something to drop from the memo file. With n = 12 it marks 3, 6, 9 and
    // 12.
    for (int i = 3; i <= n; i += 3) {
      ASSERT_EQ(DBFGO(wa, uint32_t(i)), 1);
      ASSERT_EQ(DBFDELETE(wa), 1);
    }
    ASSERT_EQ(DBFFLUSH(wa), 1);
  }
  // The live records of fill (all of them, deleted ones too, unless packed).
  static void expect_live(WA* wa, int n, bool vfield, bool packed = true) {
    int32_t count = 0;
    DBFRECCOUNT(wa, &count);
    // For n = 40, 40 / 3 = 13 records were deleted and 27 remain.
    EXPECT_EQ(count, packed ? n - n / 3 : n);
    uint32_t r = 0;
    for (int i = 1; i <= n; ++i) {
      if (packed && i % 3 == 0) continue;
      SCOPED_TRACE(i);
      // Here i is the number a record had in fill and r its place now. After a pack record 4
      // stands at place 3; with packed false nothing is skipped and the two stay equal.
      ASSERT_EQ(DBFGO(wa, ++r), 1);
      EXPECT_EQ(get(wa, NAME), "n" + std::to_string(i));
      EXPECT_EQ(get(wa, NOTES, VT_MEMO), i % 5 ? memo_of(i) : "");
      if (vfield) {
        EXPECT_EQ(get(wa, VTXT), v_of(i));
      }
    }
  }
  // The memo file holds exactly the live memos and spills.
  static uint32_t live_memo_size(int n, bool vfield) {
    // Starts from the 512 bytes of an empty memo file. Each live memo adds its text and 8 more
    // bytes, in whole blocks: memo 1 takes rounded(75) = 128.
    uint32_t size = 512;
    for (int i = 1; i <= n; ++i) {
      if (i % 3 == 0) continue;
      if (i % 5) size += rounded(8 + uint32_t(memo_of(i).size()));
      // A V text of more than 8 characters takes its length less 4, in whole blocks: the 9
      // characters of v_of(7) give rounded(5) = 64. The test on the size also keeps the unsigned
      // subtraction from going below zero.
      if (vfield && v_of(i).size() > 8) size += rounded(uint32_t(v_of(i).size()) - 4);
    }
    return size;
  }
};

TEST_F(Pack, KeepsEveryRecordButStarAndDMarked) {
  // '*' and 'D' go; ' ', 'E' and a damaged mark stay.
  WA* wa = open(dbftest::numbered_table(" *EDX#"));
  ASSERT_TRUE(wa);
  ASSERT_EQ(DBFPACK(wa), 1);
  const auto bytes = dbftest::read_file(dir_.file("T.DBF"));
  const size_t header = 32 * 2 + 1;
  EXPECT_EQ(header_count(bytes), 4u);
  // The comparison runs to the end of the file, so it also shows that the file was cut right after
  // the end mark. The digits are the old record numbers, which shows that the order is kept.
  EXPECT_EQ(std::string(bytes.begin() + header, bytes.end()), " r001Er003Xr005#r006\x1A");
  EXPECT_EQ(dbftest::list_dir(dir_.path), std::vector<std::string>{"T.DBF"});
}

TEST_F(Pack, EmptyTableIsLeftAlone) {
  const auto before = dbftest::numbered_table("");
  WA* wa = open(before);
  ASSERT_TRUE(wa);
  ASSERT_EQ(DBFPACK(wa), 1);
  // The date bytes of the header are compared too, so even a rewrite that changed nothing but the
  // date would show.
  EXPECT_EQ(dbftest::read_file(dir_.file("T.DBF")), before);
}

TEST_F(Pack, MemosAndSpillsMoveToADenseMemoFile) {
  for (bool vfield : {false, true})
    for (bool cipher : {false, true}) {
      SCOPED_TRACE(testing::Message() << "vfield " << vfield << " cipher " << cipher);
      const std::string name = std::string("P") + (vfield ? "V" : "") + (cipher ? "E" : "");
      WA* wa = memo_table(vfield, name);
      ASSERT_TRUE(wa);
      if (cipher) {
        ASSERT_EQ(DBFSETPASSWORD(wa, "secret"), 1);
      }
      fill(wa, 40, vfield);
      if (cipher) {
        ASSERT_EQ(DBFENCRYPTDBF(wa), 1);
      }
      // The table is open for exclusive use, where written blocks may still wait in the cache.
      // Without this flush the size read next could be too small to compare with.
      ASSERT_EQ(CACHEFLUSH(wa->dbf->memoFile, 0), 0);
      const auto before = dbftest::read_file(dir_.file(name + ".FPT"));
      ASSERT_EQ(DBFPACK(wa), 1);
      if (cipher) {
        // Record 1 is live and stays first, so the byte right after the header is its mark: the
        // pack copied it still enciphered.
        EXPECT_EQ(dbftest::read_file(dir_.file(name + ".DBF"))[dbf_header_length(wa->dbf)], 'E');
      }
      expect_live(wa, 40, vfield);
      const auto after = dbftest::read_file(dir_.file(name + ".FPT"));
      EXPECT_LT(after.size(), before.size());
      EXPECT_EQ(after.size(), live_memo_size(40, vfield));
      // The first four bytes of the memo file, high byte first, give the next free block. In a
      // file without gaps that is the file size in blocks, so new memos go right at the end.
      EXPECT_EQ(memotest::be32(after, 0), after.size() / 64);
      DBFCLOSE(wa);
    }
}

// A V field narrower than 13 keeps its double in the memo file; the pack
// moves that spill with the texts and memos.
TEST_F(Pack, SpilledDoublesOfVFieldsSurvive) {
  WA* wa = memo_table(true);
  ASSERT_TRUE(wa);
  // The values are multiples of 0.25 (2001.0 for i = 2), which a double holds exactly, so the test
  // can ask for equality after the round trip.
  auto value_of = [](int i) { return 1000.25 * i + 0.5; };
  for (int i = 1; i <= 9; ++i) {
    ASSERT_EQ(DBFAPPEND(wa, 0), 1);
    ASSERT_EQ(put(wa, NOTES, memo_of(i), VT_MEMO), 1);
    _VALUE_ v{};
    v.type = VT_DOUBLE;
    v.value.d = value_of(i);
    ASSERT_EQ(DBFPUTVALUE(wa, VTXT, &v), 1);
  }
  // The odd records go here, not those fill would delete, so records 2, 4, 6 and 8 end up at
  // places 1 to 4.
  for (uint32_t r = 1; r <= 9; r += 2) {
    ASSERT_EQ(DBFGO(wa, r), 1);
    ASSERT_EQ(DBFDELETE(wa), 1);
  }
  ASSERT_EQ(DBFPACK(wa), 1);
  uint32_t r = 0;
  for (int i = 2; i <= 9; i += 2) {
    SCOPED_TRACE(i);
    ASSERT_EQ(DBFGO(wa, ++r), 1);
    EXPECT_EQ(get(wa, NOTES, VT_MEMO), memo_of(i));
    _VALUE_ v{};
    v.type = VT_DOUBLE;
    ASSERT_EQ(DBFGETVALUE(wa, VTXT, &v), 1);
    EXPECT_EQ(v.value.d, value_of(i));
  }
}

TEST_F(Pack, EncipheredRecordsWithoutThePasswordKeepTheirMemoFile) {
  WA* wa = memo_table(false);
  ASSERT_TRUE(wa);
  ASSERT_EQ(DBFSETPASSWORD(wa, "secret"), 1);
  fill(wa, 12, false);
  ASSERT_EQ(DBFENCRYPTDBF(wa), 1);
  // With the password gone, the memo references inside the enciphered records cannot be read, so
  // the pack cannot move the memos and has to leave the memo file byte for byte as it is.
  ASSERT_EQ(DBFSETPASSWORD(wa, nullptr), 1);
  ASSERT_EQ(CACHEFLUSH(wa->dbf->memoFile, 0), 0);
  const auto memo = dbftest::read_file(dir_.file("T.FPT"));
  ASSERT_EQ(DBFPACK(wa), 1);
  EXPECT_EQ(dbftest::read_file(dir_.file("T.FPT")), memo);
  // Setting the password again makes the records readable, which shows that the deleted ones did
  // go and that the others still lead to their memos in the old file.
  ASSERT_EQ(DBFSETPASSWORD(wa, "secret"), 1);
  expect_live(wa, 12, false);
}

TEST_F(Pack, AllDeletedLeavesAnEmptyTableAndMemoFile) {
  WA* wa = memo_table(true);
  ASSERT_TRUE(wa);
  fill(wa, 3, true);
  for (uint32_t r = 1; r <= 3; ++r) {
    DBFGO(wa, r);
    DBFDELETE(wa);
  }
  ASSERT_EQ(DBFPACK(wa), 1);
  int32_t n = -1;
  DBFRECCOUNT(wa, &n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(dbftest::read_file(dir_.file("T.FPT")).size(), 512u);
  // The header's 32 bytes, 32 for each of the three fields, one byte closing the field list and
  // one end mark: 130 bytes.
  EXPECT_EQ(dbftest::read_file(dir_.file("T.DBF")).size(), size_t(32 * 4 + 1 + 1));
  EXPECT_EQ(dbftest::list_dir(dir_.path), (std::vector<std::string>{"T.DBF", "T.FPT"}));
}

TEST_F(Pack, ZapLeavesHeaderAndEndMarkWithEofAndBof) {
  WA* wa = memo_table(true);
  ASSERT_TRUE(wa);
  fill(wa, 6, true);
  ASSERT_EQ(DBFZAP(wa), 1);
  const auto bytes = dbftest::read_file(dir_.file("T.DBF"));
  ASSERT_EQ(bytes.size(), size_t(32 * 4 + 1 + 1));
  EXPECT_EQ(bytes.back(), 0x1A);
  EXPECT_EQ(header_count(bytes), 0u);
  EXPECT_TRUE(wa->dbf->eof);
  EXPECT_TRUE(wa->dbf->bof);
  // With no records left the position is the phantom record, one past the count: 0 + 1.
  EXPECT_EQ(wa->dbf->recordNumber, 1u);
  EXPECT_EQ(dbftest::read_file(dir_.file("T.FPT")).size(), 512u);
  // The table takes new records again.
  ASSERT_EQ(DBFAPPEND(wa, 0), 1);
  ASSERT_EQ(put(wa, NOTES, "again", VT_MEMO), 1);
  ASSERT_EQ(DBFFLUSH(wa), 1);
  EXPECT_EQ(get(wa, NOTES, VT_MEMO), "again");
}

TEST_F(Pack, NeedExclusiveUseAndWriteAccess) {
  struct Case {
    bool shared, readOnly, fixed;
    int code;
  } cases[] = {{true, false, false, zbe::E_EXCLUSIVE}, {true, false, true, zbe::E_EXCLUSIVE},
               {false, true, false, zbe::E_READ_ONLY}};
  dbftest::write_file(dir_.file("fixed.ini"), {});
  const std::string ini = "[zbe]\nFixedDrives=" + dir_.path + "\n";
  dbftest::write_file(dir_.file("fixed.ini"), std::vector<unsigned char>(ini.begin(), ini.end()));
  for (const Case& c : cases)
    for (bool zap : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.shared << c.readOnly << c.fixed << zap);
      // This has to be set before the open below. Together with turboRead it gives a shared table
      // a cache other than the direct one, and the third case shows that this does not pass for
      // exclusive use.
      if (c.fixed) setenv("ZBE_WININI", dir_.file("fixed.ini").c_str(), 1);
      fake::task_row()->turboRead = c.fixed ? 1 : 0;
      const auto before = dbftest::numbered_table(" * ");
      WA* wa = open(before, "S", c.shared, c.readOnly);
      ASSERT_TRUE(wa);
      if (c.fixed) {
        // Guards the setup: if the settings had not taken effect, this case would merely repeat
        // the first.
        ASSERT_NE(wa->dbf->tableFile->cacheKind, CACHE_DIRECT);
      }
      fake::clear_reports();
      EXPECT_EQ(zap ? DBFZAP(wa) : DBFPACK(wa), 0);
      EXPECT_EQ(fake::codes(), std::vector<int>{c.code});
      DBFCLOSE(wa);
      unsetenv("ZBE_WININI");
      fake::task_row()->turboRead = 0;
      auto after = dbftest::read_file(dir_.file("S.DBF"));
      // Header bytes 1 to 3 may differ after the table was opened and closed, so they are taken
      // from the old image; all other bytes must match.
      std::copy(before.begin() + 1, before.begin() + 4, after.begin() + 1);  // the date
      EXPECT_EQ(after, before);
    }
}

TEST_F(Pack, MemoFileKeepsItsOwnName) {
  WA* wa = memo_table(false, "T");
  ASSERT_TRUE(wa);
  fill(wa, 6, false);
  DBFCLOSE(wa);
  // The name now differs from the table's in case alone. A pack that built the memo file's name
  // from the table's would leave a T.FPT in the listing on a file system that tells case apart.
  ASSERT_EQ(std::rename(dir_.file("T.FPT").c_str(), dir_.file("t.fpt").c_str()), 0);
  paths_.push_back(dir_.file("T.DBF"));
  aliases_.push_back("T2");
  wa = fake::add_area(2, 2, nullptr);
  DBOPENINFO req{2, paths_.back().c_str(), aliases_.back().data(), 0, 0};
  ASSERT_EQ(DBFOPEN(wa, &req), 1);
  // Pack comes first because the zap empties the table; both run on the same open table, so the
  // second also works on files the first has replaced.
  for (bool zap : {false, true}) {
    ASSERT_EQ(zap ? DBFZAP(wa) : DBFPACK(wa), 1);
    EXPECT_EQ(dbftest::list_dir(dir_.path), (std::vector<std::string>{"T.DBF", "t.fpt"}));
  }
}

// The new files take the old ones' places as they were: their permissions,
// and, behind symbolic links, the files the links name (the links stay).
TEST_F(Pack, NewFilesKeepTheModeAndLinksOfTheOldOnes) {
  for (bool linked : {false, true})
    for (bool zap : {false, true}) {
      SCOPED_TRACE(testing::Message() << "linked " << linked << " zap " << zap);
      const std::string name = std::string(zap ? "Z" : "P") + (linked ? "L" : "");
      WA* wa = memo_table(false, name);
      ASSERT_TRUE(wa);
      fill(wa, 6, false);
      DBFCLOSE(wa);
      // Without links this is the folder itself, so the paths below name the files where they
      // already are, and the same code serves both cases.
      const std::string real = linked ? dir_.file("real" + name) : dir_.path;
      if (linked) {
        ASSERT_EQ(::mkdir(real.c_str(), 0755), 0);
      }
      for (const char* ext : {".DBF", ".FPT"}) {
        const std::string at = real + "/" + name + ext;
        if (linked) {
          ASSERT_EQ(std::rename(dir_.file(name + ext).c_str(), at.c_str()), 0);
          ASSERT_EQ(::symlink(at.c_str(), dir_.file(name + ext).c_str()), 0);
        }
        // The two modes differ so that a mix-up between the files shows, and the group write bit
        // of 0664 is one that a common umask would take from a newly created file.
        ASSERT_EQ(::chmod(at.c_str(), std::string(ext) == ".DBF" ? 0664 : 0644), 0);
      }
      wa = reopen(dir_.file(name + ".DBF"), name);
      ASSERT_TRUE(wa);
      ASSERT_EQ(zap ? DBFZAP(wa) : DBFPACK(wa), 1);
      DBFCLOSE(wa);
      for (const char* ext : {".DBF", ".FPT"}) {
        struct stat st;
        // lstat looks at the link itself, while the stat below looks at the file behind it, so a
        // link replaced by a plain file is noticed.
        ASSERT_EQ(::lstat(dir_.file(name + ext).c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), linked) << ext;
        ASSERT_EQ(::stat((real + "/" + name + ext).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, std::string(ext) == ".DBF" ? 0664u : 0644u) << ext;
      }
      if (linked) {
        EXPECT_EQ(dbftest::list_dir(real), (std::vector<std::string>{name + ".DBF", name + ".FPT"}));
      }
      // Opened by its real path, not through the link, to show that the packed data arrived in the
      // file the link names.
      wa = reopen(real + "/" + name + ".DBF", name);
      ASSERT_TRUE(wa);
      if (zap) {
        int32_t count = -1;
        DBFRECCOUNT(wa, &count);
        EXPECT_EQ(count, 0);
      } else {
        expect_live(wa, 6, false);
      }
      DBFCLOSE(wa);
    }
}

TEST_F(Pack, AnotherProgramReadsThePackedTable) {
  if (dbftest::python_with_dbf().empty()) GTEST_SKIP() << "python3-dbf is not installed";
  WA* wa = memo_table(false);
  ASSERT_TRUE(wa);
  fill(wa, 30, false);
  ASSERT_EQ(DBFPACK(wa), 1);
  // Closing brings everything to the disk before the other program reads it.
  ASSERT_EQ(DBFCLOSE(wa), 1);
  std::string out, err;
  ASSERT_TRUE(dbftest::run_python_dbf("import sys, dbf\n"
                                      "t = dbf.Table(sys.argv[1]); t.open()\n"
                                      "for r in t: print(r.name.strip(), len(r.notes or ''), dbf.is_deleted(r))\n"
                                      "t.close()\n",
                                      {dir_.file("T.DBF")}, &out, &err))
      << err;
  std::string want;
  // One line for each live record with its name, memo length and delete state: "n1 67 False" for
  // record 1, "n5 0 False" for record 5, which has no memo.
  for (int i = 1; i <= 30; ++i)
    if (i % 3) want += "n" + std::to_string(i) + " " + std::to_string(i % 5 ? memo_of(i).size() : 0) + " False\n";
  EXPECT_EQ(out, want);
}

// The gauge's window procedure may call back into the driver while a pack
// copies its records: a write to the table being packed, or another pack
// or zap, answers busy (1700) and the pack still keeps every live record.
TEST_F(Pack, CallsFromTheGaugeDuringAPackAreRefused) {
  const std::string ini = "[zbe]\nArenaBytes=64512\n";
  dbftest::write_file(dir_.file("small.ini"), std::vector<unsigned char>(ini.begin(), ini.end()));
  setenv("ZBE_WININI", dir_.file("small.ini").c_str(), 1);
  constexpr int N = 20000;  // several chunks of the smallest buffer
  std::vector<std::string> records;
  for (int i = 1; i <= N; ++i) {
    char rec[16];
    // One mark and eight digits make 9 bytes, so the records take 180000 bytes, more than twice
    // the 64512 set above. Every fourth record is deleted, 5000 in all.
    std::snprintf(rec, sizeof rec, "%c%08d", i % 4 ? ' ' : '*', i);
    records.push_back(rec);
  }
  enum Nested { EDIT, APPEND, PACK, ZAP };
  // Carries the nested call into the window procedure and its answer back. The -1 means that no
  // call was made yet, which tells a gauge that was never reached from a call that was refused
  // (0).
  struct Call {
    WA* wa;
    Nested what;
    int answers = -1;
  };
  for (Nested what : {EDIT, APPEND, PACK, ZAP}) {
    SCOPED_TRACE(what);
    WA* wa = open(dbftest::make_dbf(0x03, {{"NAME", 'C', 8}}, records));
    ASSERT_TRUE(wa);
    Call call{wa, what};
    const intptr_t gauge = plat::create_window(
        [](intptr_t, unsigned msg, uintptr_t, intptr_t, void* user) -> intptr_t {
          auto* c = static_cast<Call*>(user);
          // Acts on the first key-down message alone; once an answer is stored, later progress
          // messages pass without another nested call.
          if (msg != plat::WM_KEYDOWN || c->answers >= 0) return 0;
          switch (c->what) {
            case EDIT:
              // The chain stops at the first step that is refused, so a refusal reports one code
              // and the later steps add none.
              c->answers = DBFGO(c->wa, 1) && put(c->wa, NAME, "edited") && DBFFLUSH(c->wa);
              break;
            case APPEND:
              c->answers = DBFAPPEND(c->wa, 0) && put(c->wa, NAME, "added") && DBFFLUSH(c->wa);
              break;
            case PACK:
              c->answers = DBFPACK(c->wa);
              break;
            case ZAP:
              c->answers = DBFZAP(c->wa);
              break;
          }
          return 0;
        },
        &call);
    fake::task_row()->progressWindow = gauge;
    fake::clear_reports();
    EXPECT_EQ(DBFPACK(wa), 1);
    // The task row lets go of the gauge before the window is destroyed, so no later progress goes
    // to a dead handle. The window in turn goes before call, to which it holds a pointer.
    fake::task_row()->progressWindow = 0;
    plat::destroy_window(gauge);
    EXPECT_EQ(call.answers, 0);
    // Exactly one report: the one of the refused nested call. The outer pack adds none.
    EXPECT_EQ(fake::codes(), std::vector<int>{zbe::E_LOCK});
    int32_t count = 0;
    DBFRECCOUNT(wa, &count);
    ASSERT_EQ(count, N - N / 4);
    uint32_t r = 0;
    for (int i = 1; i <= N; ++i) {
      if (i % 4 == 0) continue;
      ASSERT_EQ(DBFGO(wa, ++r), 1);
      char want[16];
      std::snprintf(want, sizeof want, "%08d", i);
      ASSERT_EQ(get(wa, NAME), want) << r;
    }
    DBFCLOSE(wa);
  }
  unsetenv("ZBE_WININI");
}

// A failure at each write, cut and sync of a pack leaves the table, its
// memo file and the folder as they were; the table then packs.
TEST_F(Pack, FailureAtAnyWriteLeavesTheTableAsItWas) {
  for (bool zap : {false, true}) {
    SCOPED_TRACE(zap);
    const std::string name = zap ? "Z" : "P";
    WA* wa = memo_table(true, name);
    ASSERT_TRUE(wa);
    fill(wa, 12, true);
    ASSERT_EQ(DBFCLOSE(wa), 1);
    const auto table = dbftest::read_file(dir_.file(name + ".DBF"));
    const auto memo = dbftest::read_file(dir_.file(name + ".FPT"));
    const auto files = dbftest::list_dir(dir_.path);
    bool done = false;
    // Each round lets k file operations pass and has the next one fail, until k is beyond what the
    // whole run needs and it succeeds. The 200 just bounds the loop; the check of done after it
    // catches a run that never got through.
    for (int64_t k = 0; k < 200 && !done; ++k) {
      SCOPED_TRACE(k);
      paths_.push_back(dir_.file(name + ".DBF"));
      aliases_.push_back(name);
      wa = fake::add_area(1, 2, nullptr);
      DBOPENINFO req{1, paths_.back().c_str(), aliases_.back().data(), 0, 0};
      ASSERT_EQ(DBFOPEN(wa, &req), 1);
      // Armed after the open and disarmed right after the pack or zap, so neither the open nor the
      // checks below use up the count or fail by it.
      FILETESTFAILAFTER(k);
      done = (zap ? DBFZAP(wa) : DBFPACK(wa)) == 1;
      FILETESTFAILAFTER(-1);
      if (done) {
        if (zap) {
          int32_t count = -1;
          DBFRECCOUNT(wa, &count);
          EXPECT_EQ(count, 0);
        } else {
          expect_live(wa, 12, true);
        }
        break;
      }
      EXPECT_EQ(dbftest::list_dir(dir_.path), files);
      EXPECT_EQ(dbftest::read_file(dir_.file(name + ".FPT")), memo);
      auto now = dbftest::read_file(dir_.file(name + ".DBF"));
      // The first four bytes are left out because they include the header's date; the record count
      // starts at byte 4 and is compared.
      EXPECT_EQ(std::vector<unsigned char>(now.begin() + 4, now.end()),
                std::vector<unsigned char>(table.begin() + 4, table.end()));
      // With packed false all 12 records are expected, the deleted ones too, read through the
      // table that is still open after the failure.
      expect_live(wa, 12, true, false);
      DBFCLOSE(wa);
    }
    EXPECT_TRUE(done);
    DBFCLOSE(wa);
  }
}

}  // namespace

namespace {

// The room a pack asks of the disk is what the packed files need, not what
// the old ones took: a table with most records deleted packs on a disk
// that could not hold its old size again, and is refused (2500, the table
// as it was) only when the packed table itself does not fit.
TEST_F(Pack, TheRoomAskedIsWhatThePackedTableNeeds) {
  // Bytes free beyond the exact need: 5 more must be enough, one fewer must be refused.
  for (int64_t spare : {5, -1}) {
    SCOPED_TRACE(spare);
    const std::string name = spare >= 0 ? "R" : "S";
    WA* wa = open(dbftest::make_dbf(0x03, {{"NAME", 'C', 6}}), name);
    ASSERT_TRUE(wa);
    for (int i = 1; i <= 30; ++i) {
      ASSERT_EQ(DBFAPPEND(wa, 0), 1);
      ASSERT_EQ(put(wa, NAME, "n" + std::to_string(i)), 1);
    }
    for (int i = 1; i <= 30; ++i) {
      // Keeps each third record and deletes the rest, the reverse of fill, so 10 of the 30 stay.
      if (i % 3 == 0) continue;
      ASSERT_EQ(DBFGO(wa, uint32_t(i)), 1);
      ASSERT_EQ(DBFDELETE(wa), 1);
    }
    ASSERT_EQ(DBFFLUSH(wa), 1);
    const auto bytes = dbftest::read_file(dir_.file(name + ".DBF"));
    const size_t header = bytes[8] | size_t(bytes[9]) << 8, length = bytes[10] | size_t(bytes[11]) << 8;
    // Header, ten records and the end mark: 65 + 10 * 7 + 1 = 136 bytes, against 276 for the old
    // table. The 141 bytes offered in the first round would not hold the old size.
    const int64_t need = int64_t(header + 10 * length + 1);
    fake::clear_reports();
    FILETESTDISKFREE(need + spare);
    const int packed = DBFPACK(wa);
    FILETESTDISKFREE(-1);
    int32_t count = 0;
    DBFRECCOUNT(wa, &count);
    if (spare >= 0) {
      EXPECT_EQ(packed, 1);
      EXPECT_EQ(count, 10);
      EXPECT_TRUE(fake::codes().empty());
    } else {
      EXPECT_EQ(packed, 0);
      // All 30 are still counted, as the delete marks do not take records out of the count; the
      // loop below reads the deleted ones as well.
      EXPECT_EQ(count, 30);
      EXPECT_EQ(fake::codes(), std::vector<int>{zbe::E_FILE_WRITE});
      for (int i = 1; i <= 30; ++i) {
        ASSERT_EQ(DBFGO(wa, uint32_t(i)), 1);
        EXPECT_EQ(get(wa, NAME), "n" + std::to_string(i));
      }
    }
    ASSERT_EQ(DBFCLOSE(wa), 1);
  }
}

}  // namespace
