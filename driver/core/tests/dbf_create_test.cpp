// Creating tables: field rules, golden bytes of the table and memo files.
#include <gtest/gtest.h>

#include <cstring>

#include "dbf_support.h"
#include "zbe/dbfarea.h"
#include "fake_services.h"
#include "file.h"
#include "methods.h"
#include "plat/platform.h"
#include "table_support.h"

using dbftest::TempDir;

namespace {

// One field as a test asks for it, before the driver applies its rules. valueType picks the kind
// (in these tests 1024 gives C, 10 N, 32 D, 128 L, 3072 M); with valueType 0 the letter in subType
// decides. length and decimals are narrowed to int16_t on the way in, so 40000 is passed as
// -25536.
struct Def {
  std::string name;
  uint16_t valueType;
  uint16_t subType;
  int length;
  int decimals;
};

class DbfCreate : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::install();
    // The hook's time is exactly midnight UTC, so in a zone west of it the local date would be
    // December 30 and the date bytes of the golden header would differ.
    setenv("TZ", "UTC", 1);
    tzset();
    plat::set_clock_hook([]() -> time_t { return 1798675200; });  // 2026-12-31
  }
  void TearDown() override {
    plat::set_clock_hook(nullptr);
    for (int i = 1; i < AREATABLE_ROWS; ++i) {
      // Tests that failed midway may leave a table open; areas already closed, or without a table,
      // are passed over.
      _WORKAREA_* wa = fake::task_row()->areaTable[i].area;
      if (wa && wa->dbf && wa->dbf->tableFile) DBFCLOSE(wa);
    }
  }
  // Runs the creation protocol; answers the DBFCREATE result (or -1 when a
  // field was refused) and leaves the area in wa_.
  int create(const std::string& name, std::vector<Def> defs, std::vector<DBFIELDINFO>* infos = nullptr,
             bool shared = false) {
    wa_ = fake::add_area(1, 2, nullptr);
    alias_ = "NEWT";
    path_ = dir_.file(name);
    // The request points into path_ and alias_, and the field infos into names_; all are members
    // so that the pointers stay valid after create() returns.
    DBOPENINFO req{1, path_.c_str(), alias_.data(), int16_t(shared), 0};
    if (DBFNEW(wa_, &req) != 1) return -2;
    // The number of fields is fixed before the first one is added, since DBFADDFIELD refuses
    // fields beyond it.
    if (DBFSETFIELDEXTENT(wa_, int16_t(defs.size())) != 1) return -2;
    names_.clear();
    // All names are in place before data() is taken from one: a later push_back could move the
    // strings and leave earlier pointers dangling.
    for (auto& d : defs) names_.push_back(d.name);
    for (size_t i = 0; i < defs.size(); ++i) {
      DBFIELDINFO info{names_[i].data(), defs[i].valueType, defs[i].subType, int16_t(defs[i].length),
                       int16_t(defs[i].decimals)};
      // Here 0 means accepted, unlike the neighbouring calls, which answer 1 on success.
      MRESULT r = DBFADDFIELD(wa_, &info);
      if (infos) infos->push_back(info);
      if (r != 0) return -1;
    }
    return DBFCREATE(wa_);
  }
  TempDir dir_;
  _WORKAREA_* wa_ = nullptr;
  std::string alias_, path_;
  std::vector<std::string> names_;
};

TEST_F(DbfCreate, GoldenBytes) {
  ASSERT_EQ(create("GOLD", {{"NAME", 1024, 0, 12, 0}, {"QTY", 10, 0, 5, 2}, {"WHEN", 32, 0, 8, 0},
                            {"OK", 128, 0, 1, 0}}),
            1);
  // The delete byte comes first, then the widths of the four fields: 27 in all.
  EXPECT_EQ(wa_->dbf->recordLength, 1 + 12 + 5 + 8 + 1);
  EXPECT_NE(wa_->dbf->tableFile, nullptr) << "the new table stays open";
  EXPECT_EQ(wa_->dbf->eof, 1);
  auto bytes = dbftest::read_file(dir_.file("GOLD.DBF"));
  // A header of 32 bytes, four descriptors of 32, the 0x0D terminator and the 0x1A end mark: 162
  // bytes, with no records yet.
  ASSERT_EQ(bytes.size(), 32u * 4 + 34);
  // Version, then year less 1900 (126), month and day, four bytes of record count, header length
  // 161 and record length 27, both low byte first. The header length takes in the 0x0D but not the
  // 0x1A.
  const unsigned char head[12] = {0x03, 126, 12, 31, 0, 0, 0, 0, 32 * 4 + 33, 0, 27, 0};
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 12),
            std::vector<unsigned char>(head, head + 12));
  for (int i = 12; i < 32; ++i) EXPECT_EQ(bytes[i], 0) << i;
  struct Desc {
    const char* name;
    char type;
    unsigned char b16, b17;
  } desc[] = {{"NAME", 'C', 12, 0}, {"QTY", 'N', 5, 2}, {"WHEN", 'D', 8, 0}, {"OK", 'L', 1, 0}};
  for (int i = 0; i < 4; ++i) {
    const unsigned char* d = &bytes[32 + 32 * i];
    // One byte longer than the 11 copied into it, so the name is terminated even if it fills its
    // place.
    char name[12] = {};
    std::memcpy(name, d, 11);
    EXPECT_STREQ(name, desc[i].name);
    EXPECT_EQ(d[11], desc[i].type);
    EXPECT_EQ(d[16], desc[i].b16);
    EXPECT_EQ(d[17], desc[i].b17);
    for (int k = 12; k < 16; ++k) EXPECT_EQ(d[k], 0);
    for (int k = 18; k < 32; ++k) EXPECT_EQ(d[k], 0);
  }
  EXPECT_EQ(bytes[32 * 5], 0x0D);
  EXPECT_EQ(bytes[32 * 5 + 1], 0x1A);
  EXPECT_FALSE(plat::file_exists(dir_.file("GOLD.FPT").c_str()));
}

TEST_F(DbfCreate, FieldRules) {
  // The field asked for, then what must be in the area and on disk. Numeric lengths are capped at
  // 19 and decimals at length less 2: N2 asks for 5,4 and gets 5,3. Date lengths 3 and 10 part
  // ways, the first becoming a V field of 3, the second a D of 8. Subtype 'v' adds 6 bytes: 20
  // becomes 26.
  struct Case {
    Def def;
    char type;
    unsigned length;
    unsigned decimals;
  } cases[] = {
      {{"C1", 1024, 0, 32000, 0}, 'C', 32000, 0},  // stored over bytes 16-17
      {{"N1", 10, 0, 25, 3}, 'N', 19, 3},
      {{"N2", 10, 0, 5, 4}, 'N', 5, 3},
      {{"N3", 10, 0, 2, 1}, 'N', 2, 0},
      {{"N4", 10, 0, 0, 0}, 'N', 1, 0},  // length 0 becomes 1
      {{"D3", 32, 0, 3, 0}, 'V', 3, 0},
      {{"D10", 32, 0, 10, 0}, 'D', 8, 0},
      {{"L", 128, 0, 7, 0}, 'L', 1, 0},
      {{"M", 3072, 0, 4, 0}, 'M', 10, 0},
      {{"VI", 0, 'I', 9, 0}, 'V', 4, 0},
      {{"VV", 0, 'v', 20, 0}, 'V', 26, 0},
  };
  for (const auto& c : cases) {
    fake::install();
    ASSERT_EQ(create("R_" + c.def.name, {c.def}), 1) << c.def.name;
    const DBFFIELD& f = wa_->dbf->fields[0];
    EXPECT_EQ(f.type, c.type) << c.def.name;
    EXPECT_EQ(f.length, c.length) << c.def.name;
    EXPECT_EQ(f.decimals, c.decimals) << c.def.name;
    auto bytes = dbftest::read_file(path_ + ".DBF");
    // Byte 48 is byte 16 of the first descriptor. A C field's length runs on into byte 49, low
    // byte first (32000 is 0, 125); for other types byte 49 holds the decimals, so it must stay
    // out of the sum.
    unsigned stored = c.type == 'C' ? unsigned(bytes[48] | bytes[49] << 8) : bytes[48];
    EXPECT_EQ(stored, c.length) << c.def.name;
    DBFCLOSE(wa_);
  }
}

TEST_F(DbfCreate, MemoFilesAndVersions) {
  // fptHead is the start of the memo file, high byte first: bytes 0-3 are the next free block,
  // bytes 6-7 the block size. The 512-byte header takes 8 blocks of 64, or part of one block of
  // 1024, hence 8 and 1.
  struct Case {
    const char* what;
    Def def;
    int16_t blockSize;
    unsigned char version;
    std::vector<unsigned char> fptHead;  // empty: no memo file
  } cases[] = {
      {"memo, block 64", {"NOTE", 3072, 0, 10, 0}, 64, 0xF5, {0, 0, 0, 8, 0, 0, 0, 64}},
      {"memo, block 1024", {"NOTE", 3072, 0, 10, 0}, 1024, 0xF5, {0, 0, 0, 1, 0, 0, 4, 0}},
      {"V field of 4", {"V4", 0, 'I', 4, 0}, 64, 0x03, {}},
      {"V field of 7", {"V7", 0, 'V', 1, 0}, 64, 0xF5, {0, 0, 0, 8, 0, 0, 0, 64}},
      // No usable task setting: the file gets 64, and so does the area.
      {"block size 0", {"NOTE", 3072, 0, 10, 0}, 0, 0xF5, {0, 0, 0, 8, 0, 0, 0, 64}},
      {"negative block size", {"NOTE", 3072, 0, 10, 0}, -5, 0xF5, {0, 0, 0, 8, 0, 0, 0, 64}},
  };
  int n = 0;
  for (const auto& c : cases) {
    fake::install();
    // Set ahead of create(), because the block size is taken from the task row while the memo file
    // is made.
    fake::task_row()->memoBlockSize = c.blockSize;
    std::string name = "MEMO" + std::to_string(n++);
    ASSERT_EQ(create(name, {c.def}), 1) << c.what;
    auto dbf = dbftest::read_file(path_ + ".DBF");
    EXPECT_EQ(dbf[0], c.version) << c.what;
    std::string fpt = path_ + ".FPT";
    if (c.fptHead.empty()) {
      EXPECT_FALSE(plat::file_exists(fpt.c_str())) << c.what;
      EXPECT_EQ(wa_->dbf->memoFile, nullptr);
    } else {
      auto bytes = dbftest::read_file(fpt);
      ASSERT_EQ(bytes.size(), 512u) << c.what;
      EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 8), c.fptHead) << c.what;
      for (size_t i = 8; i < 512; ++i) ASSERT_EQ(bytes[i], 0) << c.what;
      EXPECT_NE(wa_->dbf->memoFile, nullptr) << "left open after creation";
      // The area must work with the size the file states, also where the setting was replaced: 4
      // and 0 give 1024, 0 and 64 give 64.
      EXPECT_EQ(wa_->dbf->memoBlockSize, c.fptHead[6] << 8 | c.fptHead[7]) << c.what;
    }
    DBFCLOSE(wa_);
  }
}

// n one-character fields F0, F1, ...
std::vector<Def> many_fields(int n) {
  std::vector<Def> defs;
  // The names all differ, so a refusal comes from the number of fields and not from a duplicate.
  for (int i = 0; i < n; ++i) defs.push_back({"F" + std::to_string(i), 1024, 0, 1, 0});
  return defs;
}

TEST_F(DbfCreate, FailuresReleaseTheArea) {
  // result is 0 when DBFCREATE fails and -1 when DBFADDFIELD has already refused a field. codes
  // must match in full and in order; arg is compared only if given. The duplicate pair differs in
  // case alone, so names are compared without regard to it.
  struct Case {
    const char* what;
    std::vector<Def> defs;
    int result;
    std::vector<int> codes;
    std::string arg;
  } cases[] = {
      {"duplicate names", {{"name", 1024, 0, 5, 0}, {"NAME", 1024, 0, 5, 0}}, 0, {1400}, "name"},
      {"record too long", {{"BIG", 1024, 0, 40000, 0}}, 0, {3000}, ""},
      {"bad field name", {{"A-B", 1024, 0, 5, 0}}, -1, {1300}, ""},
      {"unknown type", {{"X", 0, 'Q', 5, 0}}, -1, {6200}, ""},
      // 32 x 1023 + 33 bytes of header cannot be stated in its 16-bit field
      // as a length the open accepts.
      {"header too long", many_fields(1023), 0, {3000}, ""},
      // The open refuses a table without descriptors.
      {"no fields", {}, 0, {600}, ""},
  };
  for (const auto& c : cases) {
    fake::install();
    // The first letters of the descriptions differ, so each case has its own file and the check
    // that none is left cannot meet another's.
    int r = create(std::string("F_") + c.what[0], c.defs);
    EXPECT_EQ(r, c.result) << c.what;
    EXPECT_EQ(fake::codes(), c.codes) << c.what;
    if (!c.arg.empty()) {
      ASSERT_FALSE(fake::reports().empty());
      EXPECT_EQ(fake::reports()[0].arg, c.arg) << c.what;
    }
    // Only a failed DBFCREATE gives up the area; wa_ must not be used after it. After a refused
    // field this is not expected.
    if (r == 0) {
      EXPECT_EQ(fake::task_row()->areaTable[1].area, nullptr) << c.what;
      EXPECT_EQ(fake::task_row()->currentArea, 0) << c.what;
      EXPECT_FALSE(plat::file_exists((path_ + ".DBF").c_str())) << c.what;
    }
  }
}

TEST_F(DbfCreate, WidestHeaderOpensAgain) {
  ASSERT_EQ(create("WIDE", many_fields(1022)), 1);
  // 32737 bytes. One more descriptor makes 32769, which no longer fits a signed 16-bit number;
  // that is the case refused above.
  EXPECT_EQ(dbf_header_length(wa_->dbf), 32 * 1022 + 33);
  ASSERT_EQ(DBFCLOSE(wa_), 1);
  _WORKAREA_* wa = fake::add_area(1, 2, nullptr);
  std::string name = path_ + ".DBF", alias = "WIDE";
  DBOPENINFO req{1, name.c_str(), alias.data(), 0, 0};
  ASSERT_EQ(DBFOPEN(wa, &req), 1);
  EXPECT_EQ(wa->dbf->fieldCount, 1022);
  EXPECT_TRUE(fake::codes().empty());
}

// The new table and its memo file are held with the share mode the area
// asks for from the moment they are written: another program can neither
// take them exclusively nor (for an exclusive area) open them at all.
TEST_F(DbfCreate, NewFilesAreHeldWithTheAreasShareMode) {
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared area" : "exclusive area");
    fake::install();
    std::string name = shared ? "SH" : "EX";
    ASSERT_EQ(create(name, {{"NAME", 1024, 0, 5, 0}, {"NOTE", 3072, 0, 10, 0}}, nullptr, shared), 1);
    ASSERT_NE(wa_->dbf->memoFile, nullptr);
    EXPECT_EQ(wa_->dbf->tableFile->cacheKind, shared ? CACHE_DIRECT : CACHE_EXCLUSIVE);
    EXPECT_EQ(wa_->dbf->shared, shared ? 1 : 0);
    int opens = 0;
    for (FILEREC* f = FILEREGISTRY(); f; f = f->next) ++opens;
    EXPECT_EQ(opens, 2) << "one record per file, the creating one closed";
    for (const std::string& file : {path_ + ".DBF", path_ + ".FPT"}) {
      // Bit 0: an exclusive open got in; bit 1: a shared open got in.
      int got = tabletest::in_child([&]() -> int {
        int rc = 0;
        int err = 0;
        int fd = plat::open_file(file.c_str(), plat::OPEN_READWRITE, plat::SHARE_EXCLUSIVE, &err);
        // Closed at once, so that this open cannot stand in the way of the shared one tried next.
        if (fd >= 0) rc |= 1, plat::close_file(fd);
        fd = plat::open_file(file.c_str(), plat::OPEN_READWRITE, plat::SHARE_DENY_NONE, &err);
        if (fd >= 0) rc |= 2, plat::close_file(fd);
        return rc;
      });
      // A shared area lets in just the shared open (2), an exclusive area neither (0).
      EXPECT_EQ(got, shared ? 2 : 0) << file;
    }
    // The table works on: a record goes in and is there after the close.
    fake::task_row()->currentArea = 1;
    ASSERT_EQ(DBFAPPEND(wa_, 0), 1);
    ASSERT_EQ(DBFFLUSH(wa_), 1);
    ASSERT_EQ(DBFCLOSE(wa_), 1);
    // Header of 97 bytes (32, two descriptors, 0x0D), one record of 16 (delete byte, 5, 10) and
    // the end mark: 114.
    EXPECT_EQ(dbftest::read_file(path_ + ".DBF").size(), 32u * 2 + 34 + 16);
    EXPECT_TRUE(fake::codes().empty());
  }
}

TEST_F(DbfCreate, ExtentAndOpenTableErrors) {
  ASSERT_EQ(create("EXT", {{"A", 1024, 0, 3, 0}}), 1);
  std::string extra = "B";
  DBFIELDINFO info{extra.data(), 1024, 0, 3, 0};
  fake::clear_reports();
  // The extent of 1 is used up as well, yet the report is 1000 and not 1100: the open table is
  // noticed first.
  EXPECT_EQ(DBFADDFIELD(wa_, &info), 2) << "the table is open";
  EXPECT_EQ(fake::codes(), std::vector<int>{1000});
  fake::clear_reports();
  EXPECT_EQ(DBFCREATE(wa_), 0);
  EXPECT_EQ(fake::codes(), std::vector<int>{600});
  DBFCLOSE(wa_);

  fake::install();
  _WORKAREA_* wa = fake::add_area(2, 2, nullptr);
  std::string name = dir_.file("EXT2"), alias = "E2";
  DBOPENINFO req{2, name.c_str(), alias.data(), 0, 0};
  ASSERT_EQ(DBFNEW(wa, &req), 1);
  ASSERT_EQ(DBFSETFIELDEXTENT(wa, 1), 1);
  std::string a = "A", b = "B";
  DBFIELDINFO fa{a.data(), 1024, 0, 3, 0}, fb{b.data(), 1024, 0, 3, 0};
  EXPECT_EQ(DBFADDFIELD(wa, &fa), 0);
  // The extent is 1, so the second field is one too many.
  EXPECT_EQ(DBFADDFIELD(wa, &fb), 1);
  EXPECT_EQ(fake::codes(), std::vector<int>{1100});
  EXPECT_EQ(DBFADDFIELD(nullptr, &fa), 1);
  // No table was created here, so the area is released rather than closed; TearDown would pass
  // over it.
  DBFRELEASE(wa);
}

}  // namespace
