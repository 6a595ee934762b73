// Opening, closing and creating tables through the driver's methods.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <deque>

#include "dbf_support.h"
#include "zbe/dbfarea.h"
#include "fake_services.h"
#include "file.h"
#include "methods.h"
#include "plat/platform.h"
#include "table_fixture.h"

using dbftest::FieldDef;

namespace {

// Outcome of one open call. The request is copied after the call, so a test can check what the
// driver wrote back into it, such as the area number that becomes 0 on a refused open.
struct OpenResult {
  MRESULT ok;
  DBOPENINFO req;
  _WORKAREA_* wa;
};

// Opens tables by name (the shared fixture closes what is left open).
class DbfOpen : public TableTest {
 protected:
  // Registers an empty work area in row areaNo, builds the request from strings the fixture keeps,
  // and calls DBFOPEN. The request holds raw pointers, also in the copy that is returned, so the
  // name and alias must outlive this call; that is why both are stored in members first. A null
  // alias is passed on as an empty string.
  OpenResult open(const std::string& file, const char* alias, int areaNo = 1, bool shared = false,
                  bool readOnly = false) {
    aliases_.push_back(alias ? alias : "");
    names_.push_back(file);
    // Type 2 and a null table: DBFOPEN is expected to fill in wa->dbf. add_area also makes this
    // area the current one.
    _WORKAREA_* wa = fake::add_area(areaNo, 2, nullptr);
    DBOPENINFO req{int16_t(areaNo), names_.back().c_str(), aliases_.back().data(), int16_t(shared),
                   int16_t(readOnly)};
    MRESULT ok = DBFOPEN(wa, &req);
    return {ok, req, wa};
  }
  // A deque, because push_back leaves references to earlier elements valid. With a vector, a
  // second open could move the strings that earlier requests still point to.
  std::deque<std::string> names_;
};

// One record takes 1 delete byte + 10 + 8 + 8 + 1 = 28 bytes, and the default header takes 32 * 4
// + 33 = 161. Many expected numbers below rest on these two.
const std::vector<FieldDef> kFields = {{"NAME", 'C', 10}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8}, {"OK", 'L', 1}};

TEST_F(DbfOpen, ReadsHeaderAndFields) {
  auto bytes = dbftest::make_dbf(0x03, kFields, {" Alice     00012.50 20240101T", "*Bob       -0001.00         F"});
  // The file has 161 + 2 * 28 + 1 = 218 bytes. After the header 57 are left, which hold two whole
  // records and the end byte, so the count must come out as 2 and not 99.
  bytes[4] = 99;  // a wrong stored count is recomputed from the file size
  dbftest::write_file(dir_.file("PEOPLE.DBF"), bytes);
  auto r = open(dir_.file("PEOPLE"), "people");
  ASSERT_EQ(r.ok, 1);
  DBFAREA* d = r.wa->dbf;
  EXPECT_STREQ(d->alias, "PEOPLE");
  EXPECT_EQ(d->fieldCount, 4);
  EXPECT_EQ(d->recordLength, 28);
  EXPECT_EQ(dbf_record_count(d), 2u);
  // A fresh open names record 1 but has loaded nothing: EOF is set and the buffer is not valid. A
  // test that needs record data has to move first, for instance with DBFGOTOP.
  EXPECT_EQ(d->recordNumber, 1u);
  EXPECT_EQ(d->eof, 1);
  EXPECT_EQ(d->bufferValid, 0);
  EXPECT_EQ(fake::task_row()->currentArea, 1);
  // Offsets count from the start of the record, whose byte 0 is the delete mark, so the first
  // field starts at 1 and each next one after the length of the one before: 1 + 10 = 11, 11 + 8 =
  // 19, 19 + 8 = 27.
  const uint16_t offsets[] = {1, 11, 19, 27};
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(d->fields[i].name, kFields[i].name.c_str());
    EXPECT_EQ(d->fields[i].type, kFields[i].type);
    EXPECT_EQ(d->fields[i].length, kFields[i].length);
    EXPECT_EQ(d->fields[i].decimals, kFields[i].decimals);
    EXPECT_EQ(d->fields[i].offset, offsets[i]);
  }
  // The three record images lie one after the other, each recordLength bytes long: stored,
  // current, then as read.
  EXPECT_EQ(d->currentImage, d->storedImage + 28);
  EXPECT_EQ(d->asReadImage, d->storedImage + 56);
  EXPECT_TRUE(fake::codes().empty());
}

// An alias is upper-cased and cut to ten characters before it is compared, so uniqueness is
// decided on the shortened form.
TEST_F(DbfOpen, AliasRules) {
  dbftest::write_file(dir_.file("A.DBF"), dbftest::make_dbf(0x03, kFields));
  dbftest::write_file(dir_.file("B.DBF"), dbftest::make_dbf(0x03, kFields));
  auto a = open(dir_.file("A.DBF"), "abcdefghijkl", 1);
  ASSERT_EQ(a.ok, 1);
  EXPECT_STREQ(a.wa->dbf->alias, "ABCDEFGHIJ");
  EXPECT_STREQ(a.req.alias, "abcdefghijkl") << "the caller's text is never changed";

  fake::clear_reports();
  // Both aliases shorten to ABCDEFGHIJ, so the second open collides with the first although the
  // full texts differ. A refused open sets the request's area to 0 and leaves no table in the work
  // area.
  auto dup = open(dir_.file("B.DBF"), "AbcdefghijXYZ", 2);
  EXPECT_EQ(dup.ok, 0);
  EXPECT_EQ(dup.req.area, 0);
  EXPECT_EQ(fake::codes(), std::vector<int>{200});
  EXPECT_EQ(dup.wa->dbf, nullptr);

  fake::clear_reports();
  // The hyphen is not accepted in an alias. This gives code 100, distinct from the 200 of a
  // duplicate.
  auto bad = open(dir_.file("B.DBF"), "my-alias", 3);
  EXPECT_EQ(bad.ok, 0);
  EXPECT_EQ(fake::codes(), std::vector<int>{100});
}

// A name without an extension finds the .DBF file even when SALES.DAT lies beside it, and a name
// with an extension is taken as given. The last component of fullPath shows which file on disk was
// really opened.
TEST_F(DbfOpen, FileNames) {
  dbftest::write_file(dir_.file("SALES.DBF"), dbftest::make_dbf(0x03, kFields));
  dbftest::write_file(dir_.file("SALES.DAT"), dbftest::make_dbf(0x03, kFields));
  dbftest::write_file(dir_.file("lower.dbf"), dbftest::make_dbf(0x03, kFields));
  struct Case {
    std::string name;
    std::string path;
  } cases[] = {
      {"SALES", "SALES.DBF"},
      {"SALES.DAT", "SALES.DAT"},
      {"lower", "lower.dbf"},
      {"LOWER", "lower.dbf"},  // found case-insensitively
  };
  int area = 1;
  for (const auto& c : cases) {
    // Each case gets its own area and its own alias (T1, T2, ...), since earlier tables stay open
    // and a repeated alias would be refused.
    auto r = open(dir_.file(c.name), ("T" + std::to_string(area)).c_str(), area);
    ASSERT_EQ(r.ok, 1) << c.name;
    std::string full = r.wa->dbf->fullPath;
    EXPECT_EQ(full.substr(full.rfind('/') + 1), c.path) << c.name;
    ++area;
  }
  fake::clear_reports();
  auto missing = open(dir_.file("NONE"), "NONE", area);
  EXPECT_EQ(missing.ok, 0);
  ASSERT_EQ(fake::reports().size(), 1u);
  EXPECT_EQ(fake::reports()[0].code, 1800);
  // The report carries the name as the caller gave it, without the extension that was tried.
  EXPECT_EQ(fake::reports()[0].arg, dir_.file("NONE"));
}

// Each case spoils one property of an otherwise regular file and expects exactly one report, an
// area of 0 and no table. When a check is added to the open path, the order of checks matters
// here: a file that trips two of them must still report one code.
TEST_F(DbfOpen, DamagedHeadersAreRefused) {
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    int code;
  };
  auto withVersion = [](unsigned char v) { return dbftest::make_dbf(v, kFields, {" x"}); };
  auto hl40000 = dbftest::make_dbf(0x03, kFields);
  // The header length is stored low byte first: 0x9C40 is 40000.
  hl40000[8] = 0x40;
  hl40000[9] = 0x9C;
  auto hlSmall = dbftest::make_dbf(0x03, kFields);
  hlSmall[8] = 20;
  hlSmall[9] = 0;
  // A 0x30 header carries 263 extra bytes after the descriptors, so 256 cannot even hold the fixed
  // part.
  auto x30Small = dbftest::make_dbf(0x30, kFields);
  x30Small[8] = 0x00;
  x30Small[9] = 0x01;  // 256 < 32 + 263
  // The regular file has 161 + 56 + 1 bytes. With two more, 59 bytes follow the header, which is
  // not a whole number of 28-byte records plus one end byte.
  auto enc = dbftest::make_dbf(0x06, kFields, {" a", " b"});
  enc.push_back('x');
  enc.push_back('y');  // two stray bytes break the size rule
  auto shortFile = std::vector<unsigned char>(20, 0x03);
  // 32733 bytes of field plus the delete byte make 32734, one more than the longest record that
  // opens (see SizeLimitsAndVersionsThatOpen). This has its own code, 3000, not 700.
  auto wide = dbftest::make_dbf(0x03, {{"BIG", 'C', 32733}});
  // The header's record length against the descriptors' 1 + 10.
  auto withRecordLength = [](unsigned length, std::vector<unsigned char> bytes) {
    bytes[10] = uint8_t(length);
    bytes[11] = uint8_t(length >> 8);
    return bytes;
  };
  const std::vector<FieldDef> name10 = {{"NAME", 'C', 10}};
  auto stride13 = withRecordLength(13, dbftest::make_dbf(0x03, name10, {" a", " b", " c"}));
  auto stride9 = withRecordLength(9, dbftest::make_dbf(0x03, name10, {" a", " b", " c"}));
  // 2 records of 28 bytes and the end byte pass the size rule at 14 too.
  auto encHalf = withRecordLength(14, dbftest::make_dbf(0x06, kFields, {"Eabc", "Edef"}));
  auto x30Stride = withRecordLength(12, dbftest::make_dbf(0x30, name10, {" a"}));
  // Headers with no room for a descriptor, saying one-byte records so that
  // only the missing descriptors give them away.
  auto noRoom = withRecordLength(1, dbftest::make_dbf(0x03, name10, {" a", " b"}));
  // One descriptor needs the header to reach at least byte 64 (32 + 32); 40 ends inside it.
  noRoom[8] = 40;
  noRoom[9] = 0;
  auto x30NoRoom = withRecordLength(1, dbftest::make_dbf(0x30, name10, {" a"}));
  // 300 is stored as 0x2C, 0x01. A 0x30 header with one field takes 32 + 32 + 1 + 263 = 328 bytes,
  // so 300 leaves no room for one.
  x30NoRoom[8] = uint8_t(300);
  x30NoRoom[9] = uint8_t(300 >> 8);
  Case cases[] = {
      {"header length 40000", hl40000, 700},   {"header under 32 bytes", hlSmall, 700},
      {"0x30 header under 295", x30Small, 700}, {"version 0x83", withVersion(0x83), 700},
      {"version 0x8B", withVersion(0x8B), 700}, {"version 0x31", withVersion(0x31), 700},
      {"0x06 size rule", enc, 700},             {"shorter than 32 bytes", shortFile, 700},
      {"record length 32734", wide, 3000},
      {"record length 13 over descriptors of 11", stride13, 700},
      {"record length 9 under descriptors of 11", stride9, 700},
      {"0x06 record length half the descriptors'", encHalf, 700},
      {"0x30 record length 12 over 11", x30Stride, 700},
      {"header of 40 bytes holds no descriptor", noRoom, 700},
      {"0x30 header of 300 bytes holds no descriptor", x30NoRoom, 700},
      {"no fields", dbftest::make_dbf(0x03, {}), 700},
  };
  int area = 1;
  for (const auto& c : cases) {
    std::string path = dir_.file("BAD" + std::to_string(area) + ".DBF");
    dbftest::write_file(path, c.bytes);
    // Clears the log for each case, so the comparison below sees the codes of this open alone.
    fake::clear_reports();
    auto r = open(path, ("B" + std::to_string(area)).c_str(), area);
    EXPECT_EQ(r.ok, 0) << c.what;
    EXPECT_EQ(r.req.area, 0) << c.what;
    EXPECT_EQ(fake::codes(), std::vector<int>{c.code}) << c.what;
    EXPECT_EQ(r.wa->dbf, nullptr) << c.what;
    ++area;
  }
  // The registry lists open files. Nothing was opened successfully in this test, so an entry left
  // here would be a file that a refusing path forgot to close.
  EXPECT_EQ(FILEREGISTRY(), nullptr) << "every refused file is closed again";
}

// The accepting side of the limits tested above: the longest record, an enciphered file whose size
// fits the rule, and a header one byte longer than the usual 161.
TEST_F(DbfOpen, SizeLimitsAndVersionsThatOpen) {
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    uint16_t recordLength;
  };
  auto enc = dbftest::make_dbf(0x06, kFields, {"Eabc", "Edef"});
  Case cases[] = {
      {"record length 32733", dbftest::make_dbf(0x03, {{"BIG", 'C', 32732}}), 32733},
      {"enciphered with end byte", enc, 28},
      {"harbour header 32n+34", dbftest::make_dbf(0x03, kFields, {}, 32 * 4 + 34), 28},
  };
  int area = 1;
  for (const auto& c : cases) {
    std::string path = dir_.file("OK" + std::to_string(area) + ".DBF");
    dbftest::write_file(path, c.bytes);
    auto r = open(path, ("K" + std::to_string(area)).c_str(), area);
    ASSERT_EQ(r.ok, 1) << c.what;
    EXPECT_EQ(r.wa->dbf->recordLength, c.recordLength) << c.what;
    ++area;
  }
}

// The header is 161 bytes long, enough for four descriptors, but two are written and the 0x0D
// stands at byte 96. Reading by header length alone would find four fields.
TEST_F(DbfOpen, TerminatorEndsFieldListAndNamesAreTerminated) {
  auto bytes = dbftest::make_dbf(0x03, {{"ELEVENCHARS", 'C', 4}, {"B", 'N', 3}}, {}, 32 * 4 + 33);
  dbftest::write_file(dir_.file("T.DBF"), bytes);
  auto r = open(dir_.file("T.DBF"), "T");
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.wa->dbf->fieldCount, 2) << "the 0x0D after two descriptors ends the list";
  // Eleven characters fill the descriptor's name area with no zero byte at the end. The loaded
  // name is cut to ten so that it is terminated.
  EXPECT_STREQ(r.wa->dbf->fields[0].name, "ELEVENCHAR");
}

// Both passes have a memo field and an .FPT file beside the table, so the 0x02 bit in header byte
// 28 is the one thing that decides whether the memo file is opened.
TEST_F(DbfOpen, MemoFileOf0x30DependsOnByte28) {
  std::vector<unsigned char> fpt(512, 0);
  // Numbers in an FPT header are stored high byte first. Bytes 0 to 3 give the next free block, 8,
  // and bytes 6 and 7 the block size, 64; 8 * 64 = 512 is just past this header.
  fpt[3] = 8;
  fpt[7] = 64;
  for (int withMemo = 0; withMemo < 2; ++withMemo) {
    std::string base = dir_.file("V30_" + std::to_string(withMemo));
    auto bytes = dbftest::make_dbf(0x30, {{"NOTE", 'M', 4}});
    bytes[28] = withMemo ? 0x02 : 0x00;
    dbftest::write_file(base + ".DBF", bytes);
    dbftest::write_file(base + ".FPT", fpt);
    auto r = open(base + ".DBF", withMemo ? "M1" : "M0", 1 + withMemo);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.wa->dbf->memoFile != nullptr, withMemo == 1);
    if (withMemo) {
      EXPECT_EQ(r.wa->dbf->memoBlockSize, 64);
    }
  }
}

// add_area has already filled row 4 when DBFOPEN fails. With the error hook set, the failed open
// must take the row back completely, pointer and type.
TEST_F(DbfOpen, FailedOpenWithErrorHookLeavesNoRow) {
  fake::task_row()->errorHook = 1;
  auto r = open(dir_.file("NOPE"), "NOPE", 4);
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(fake::task_row()->areaTable[4].area, nullptr);
  EXPECT_EQ(fake::task_row()->areaTable[4].type, 0);
}

TEST_F(DbfOpen, HeaderLongerThanTheFileIsRefused) {
  auto bytes = dbftest::make_dbf(0x03, kFields);
  // The 32 fixed bytes and 8 bytes of the first descriptor remain, so the file passes the 32-byte
  // minimum and fails when the descriptors are read.
  bytes.resize(40);  // shorter than its 161-byte header
  bytes[8] = 161;
  bytes[9] = 0;
  dbftest::write_file(dir_.file("S.DBF"), bytes);
  auto r = open(dir_.file("S.DBF"), "S");
  // The descriptors cannot be read in full: damaged.
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(fake::codes(), std::vector<int>{700});
}

time_t fixed_clock() { return 1798675200; }  // 2026-12-31 00:00 UTC

// Closes the same table twice, once unmodified and once marked modified, and compares the whole
// file. The clock and the time zone are fixed because the header stores the date of the last
// update.
TEST_F(DbfOpen, CloseWritesHeaderOnlyWhenModified) {
  setenv("TZ", "UTC", 1);
  tzset();
  plat::set_clock_hook(fixed_clock);
  auto original = dbftest::make_dbf(0x03, kFields, {" a", " b", " c"});
  // A wrong stored count of 7 for three records shows whether the header was written: an untouched
  // file keeps the 7, a rewritten one has 3.
  original[4] = 7;
  for (int modified = 0; modified < 2; ++modified) {
    std::string path = dir_.file("C" + std::to_string(modified) + ".DBF");
    dbftest::write_file(path, original);
    auto r = open(path, modified ? "C1" : "C0", 1 + modified);
    ASSERT_EQ(r.ok, 1);
    // Sets the mark by hand, so the header is the only part of the file that has a reason to
    // change.
    r.wa->dbf->modified = int16_t(modified);
    fake::task_row()->currentArea = int16_t(1 + modified);
    EXPECT_EQ(DBFCLOSE(r.wa), 1);
    EXPECT_EQ(r.wa->dbf, nullptr);
    auto after = dbftest::read_file(path);
    ASSERT_EQ(after.size(), original.size());
    auto expected = original;
    if (modified) {
      // The year is stored as years since 1900: 2026 gives 126. Month, day and the true record
      // count follow.
      expected[1] = 126;
      expected[2] = 12;
      expected[3] = 31;
      expected[4] = 3;
    }
    EXPECT_EQ(after, expected) << (modified ? "header rewritten" : "byte-identical");
  }
  // Takes the hook out again, so that later tests in this process do not run on the fixed date.
  plat::set_clock_hook(nullptr);
}

TEST_F(DbfOpen, MethodsOnForeignOrClosedAreas) {
  dbftest::write_file(dir_.file("F.DBF"), dbftest::make_dbf(0x03, kFields));
  auto r = open(dir_.file("F.DBF"), "F");
  ASSERT_EQ(r.ok, 1);
  // A zeroed work area has no task row, so it does not belong to the calling task.
  _WORKAREA_ foreign{};
  char buf[16] = "";
  fake::clear_reports();
  EXPECT_EQ(DBFALIAS(&foreign, buf), 0);
  EXPECT_TRUE(fake::codes().empty()) << "another task's area is refused silently";
  EXPECT_EQ(DBFALIAS(r.wa, buf), 1);
  EXPECT_STREQ(buf, "F");
  char sys[32];
  // The system name does not depend on a table, so a null work area is accepted here.
  EXPECT_EQ(DBFSYSNAME(nullptr, sys), 1);
  EXPECT_STREQ(sys, "ZUVUDI 1.32.09");

  _WORKAREA_* prepared = fake::add_area(9, 2, nullptr);
  std::string name = dir_.file("NEW"), alias = "NEWT";
  DBOPENINFO req{9, name.c_str(), alias.data(), 0, 0};
  // DBFNEW begins a table that is not open yet: methods that need an open one answer 3200 for this
  // area.
  ASSERT_EQ(DBFNEW(prepared, &req), 1);
  fake::clear_reports();
  uint16_t n = 0;
  EXPECT_EQ(DBFFIELDCOUNT(prepared, &n), 0);
  EXPECT_EQ(fake::codes(), std::vector<int>{3200}) << "a table that is not open";
  // DBFRELEASE depends on the state of the area. An open table stays as it is, while the merely
  // prepared one is dropped and its row emptied, and both calls answer 1.
  EXPECT_EQ(DBFRELEASE(r.wa), 1) << "releasing an open table changes nothing";
  EXPECT_NE(r.wa->dbf, nullptr);
  EXPECT_EQ(DBFRELEASE(prepared), 1);
  EXPECT_EQ(fake::task_row()->areaTable[9].area, nullptr);
}

}  // namespace
