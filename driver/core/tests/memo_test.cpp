// FPT memo files through the field value methods, on small tables written
// byte by byte: reading, writing with block reuse, signatures, word wrap,
// damaged memo files.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "file.h"
#include "memo.h"
#include "memo_support.h"
#include "plat/platform.h"
#include "record.h"
#include "table_fixture.h"
#include "table_support.h"
#include "zbe/errors.h"

using dbftest::FieldDef;
using memotest::Fpt;
using memotest::ref_text;

namespace {

enum { ID = 1, NOTES = 2 };

class Memo : public TableTest {
 protected:
  // A table ID C(2), NOTES M(width) of the given version with the memo
  // file, one record per reference; opened exclusively unless shared.
  _WORKAREA_* table(const Fpt& fpt, const std::vector<std::string>& refs, unsigned char version = 0xF5,
                    bool shared = false, const std::string& name = "T") {
    const bool binary = version == 0x30;
    std::vector<std::string> records;
    for (size_t i = 0; i < refs.size(); ++i) records.push_back(" " + std::string(1, char('a' + i)) + "x" + refs[i]);
    auto bytes = dbftest::make_dbf(version, {{"ID", 'C', 2}, {"NOTES", 'M', binary ? 4u : 10u}}, records,
                                   binary ? 32 * 3 + 1 + 263 : -1);
    if (binary) bytes[28] = 0x02;
    memo_ = dir_.file(name + ".FPT");
    dbftest::write_file(memo_, fpt.bytes);
    _WORKAREA_* wa = open(bytes, name, shared);
    if (wa) DBFGOTOP(wa);
    return wa;
  }
  // The memo as text through the value method (null: no text), wrapped at `wrap`.
  static bool text(_WORKAREA_* wa, std::string* out, uint16_t wrap = 0) {
    char buf[RESULTBUFFER_SIZE] = {0};
    _VALUE_ v{};
    v.type = VT_MEMO;
    v.length = wrap;
    v.value.text = buf;
    EXPECT_EQ(DBFGETVALUE(wa, NOTES, &v), 1);
    if (v.value.text == buf || !v.value.text) return false;
    *out = v.value.text;
    plat::block_free(v.value.text);
    return true;
  }
  static std::string text(_WORKAREA_* wa) {
    std::string s;
    text(wa, &s);
    return s;
  }
  static int put(_WORKAREA_* wa, const std::string& s) {
    _VALUE_ v{};
    v.type = VT_MEMO;
    v.value.text = const_cast<char*>(s.c_str());
    return DBFPUTVALUE(wa, NOTES, &v);
  }
  static _VALUE_ describe(_WORKAREA_* wa) {
    _VALUE_ v{};
    EXPECT_EQ(DBFGETVALUE(wa, NOTES, &v), 1);
    return v;
  }
  // The blob data through the value method, at most capacity bytes (0: all).
  static std::string blob(_WORKAREA_* wa, uint32_t* size, uint32_t capacity = 0) {
    std::string buf(describe(wa).size + 1, 'x');
    _VALUE_ v{};
    v.type = VT_BLOBDATA;
    v.value.p = buf.data();
    v.size = capacity;
    EXPECT_EQ(DBFGETVALUE(wa, NOTES, &v), 1);
    *size = v.size;
    return buf.substr(0, capacity && capacity < v.size ? capacity : v.size);
  }
  static int put_blob(_WORKAREA_* wa, const std::string& data) {
    _VALUE_ v{};
    v.type = VT_BLOBDATA;
    v.value.p = const_cast<char*>(data.data());
    v.size = uint32_t(data.size());
    return DBFPUTVALUE(wa, NOTES, &v);
  }
  static std::string field(_WORKAREA_* wa) {
    const DBFFIELD& f = wa->dbf->fields[NOTES - 1];
    return std::string(reinterpret_cast<const char*>(wa->dbf->currentImage) + f.offset, f.length);
  }
  std::vector<unsigned char> memo_bytes() const { return dbftest::read_file(memo_); }
  std::string memo_;
};

TEST_F(Memo, TextsReadAsStoredWithSoftReturnsAsBlanks) {
  Fpt fpt(64);
  const uint32_t a = fpt.add("Short note.");
  const uint32_t b = fpt.add("one\x8D\ntwo\r\nthree");
  const uint32_t c = fpt.add(std::string(56, 'A'));  // exactly one block
  const uint32_t d = fpt.add(std::string(57, 'B'));  // one byte into the next
  _WORKAREA_* wa = table(fpt, {ref_text(a), ref_text(b), ref_text(c), ref_text(d), ref_text(0)});
  ASSERT_TRUE(wa);
  const char* expected[] = {"Short note.", "one two\r\nthree", nullptr, nullptr, ""};
  const std::string longer[] = {std::string(56, 'A'), std::string(57, 'B')};
  for (uint32_t r = 1; r <= 5; ++r) {
    SCOPED_TRACE(r);
    ASSERT_EQ(DBFGO(wa, r), 1);
    const std::string want = r == 3 || r == 4 ? longer[r - 3] : expected[r - 1];
    EXPECT_EQ(text(wa), want);
    _VALUE_ v = describe(wa);
    EXPECT_EQ(v.type, VT_MEMO);
    EXPECT_EQ(v.length, 10);
    EXPECT_EQ(v.size, r == 2 ? 15u : want.size());  // the stored length
  }
  EXPECT_TRUE(fake::codes().empty());
}

// A text of 65518 bytes reads; one of 65519 reports 3700 and reads as nothing.
TEST_F(Memo, TextsAboveTheLimitReportAndReadAsNothing) {
  Fpt fpt(64);
  const uint32_t a = fpt.add(std::string(65518, 'x'));
  const uint32_t b = fpt.add(std::string(65519, 'y'));
  _WORKAREA_* wa = table(fpt, {ref_text(a), ref_text(b)});
  ASSERT_TRUE(wa);
  EXPECT_EQ(text(wa).size(), 65518u);
  EXPECT_TRUE(fake::codes().empty());
  DBFGO(wa, 2);
  std::string s;
  EXPECT_FALSE(text(wa, &s));
  EXPECT_EQ(fake::codes(), std::vector<int>{zbe::E_MEMO_LENGTH});
  // The bytes as stored, whatever the length.
  uint32_t size = 0;
  EXPECT_EQ(blob(wa, &size), std::string(65519, 'y'));
  EXPECT_EQ(size, 65519u);
}

// Writing a 100-byte text into an empty field appends 2 blocks; rewriting
// it with 50 or 110 bytes stays in place; with 200 bytes it goes to the end
// in 4 new blocks.
TEST_F(Memo, RewritesStayInPlaceWhenTheyFit) {
  struct Step {
    size_t length;
    uint32_t block;
    uint32_t nextFree;
    size_t fileSize;
  } steps[] = {{50, 8, 10, 620}, {110, 8, 10, 630}, {200, 10, 14, 848}};
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.length);
    Fpt fpt(64);
    _WORKAREA_* wa = table(fpt, {ref_text(0)}, 0xF5, false, "R" + std::to_string(n++));
    ASSERT_TRUE(wa);
    ASSERT_EQ(put(wa, std::string(100, 'a')), 1);
    EXPECT_EQ(field(wa), ref_text(8));
    ASSERT_EQ(CACHEFLUSH(wa->dbf->memoFile, 0), 0);
    EXPECT_EQ(memotest::be32(memo_bytes(), 0), 10u);
    EXPECT_EQ(memo_bytes().size(), 620u);
    const std::string again(s.length, 'b');
    ASSERT_EQ(put(wa, again), 1);
    EXPECT_EQ(field(wa), ref_text(s.block));
    ASSERT_EQ(CACHEFLUSH(wa->dbf->memoFile, 0), 0);
    auto m = memo_bytes();
    EXPECT_EQ(memotest::be32(m, 0), s.nextFree);
    EXPECT_EQ(m.size(), s.fileSize);
    EXPECT_EQ(text(wa), again);
    DBFCLOSE(wa);
  }
  EXPECT_TRUE(fake::codes().empty());
}

TEST_F(Memo, EmptyingAFieldClearsItsReference) {
  for (unsigned char version : {0xF5, 0x30}) {
    SCOPED_TRACE(int(version));
    Fpt fpt(64);
    const uint32_t a = fpt.add("old");
    const std::string ref = version == 0x30 ? memotest::ref_binary(a) : ref_text(a);
    _WORKAREA_* wa = table(fpt, {ref}, version, false, version == 0x30 ? "V30" : "V35");
    ASSERT_TRUE(wa);
    EXPECT_EQ(text(wa), "old");
    ASSERT_EQ(put(wa, ""), 1);
    EXPECT_EQ(field(wa), version == 0x30 ? std::string(4, '\0') : std::string(10, ' '));
    EXPECT_EQ(wa->dbf->changed, 1);
    std::string s;
    EXPECT_FALSE(text(wa, &s));
    // A new text in a 0x30 table is stored as a binary block number.
    ASSERT_EQ(put(wa, "new text"), 1);
    EXPECT_EQ(text(wa), "new text");
    if (version == 0x30) {
      EXPECT_EQ(field(wa), memotest::ref_binary(9));
    }
    DBFCLOSE(wa);
  }
}

// The caller's text is never written, also with translation and a password.
TEST_F(Memo, WritingLeavesTheCallersTextAlone) {
  Fpt fpt(64);
  _WORKAREA_* wa = table(fpt, {ref_text(0)});
  ASSERT_TRUE(wa);
  wa->dbf->translate = 1;
  wa->passwordSet = 1;
  static const char constant[] = "Conceição \xE9 constant";
  char copy[sizeof constant];
  std::memcpy(copy, constant, sizeof constant);
  ASSERT_EQ(MEMOWRITETEXT(wa, MEMOFIELDREF(wa, wa->dbf->currentImage + 3, 10), constant, sizeof constant - 1, 0),
            1);
  EXPECT_EQ(std::memcmp(copy, constant, sizeof constant), 0);
  wa->dbf->currentImage[0] = 'E';
  EXPECT_EQ(text(wa), constant);
  wa->passwordSet = 0;
  wa->dbf->currentImage[0] = ' ';
}

// A write that cannot reach the file reports 3900 and leaves the field and
// the memo header as they were.
TEST_F(Memo, ShortWritesReportAndChangeNothing) {
  const int status = tabletest::in_child([&]() -> int {
    fake::install();
    Fpt fpt(64);
    _WORKAREA_* wa = table(fpt, {ref_text(0)}, 0xF5, true);
    if (!wa) return 2;
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit{600, 600};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    const std::string before = field(wa);
    const auto head = memo_bytes();
    if (put(wa, std::string(300, 'z')) != 0) return 4;
    if (field(wa) != before) return 5;
    if (fake::codes() != std::vector<int>{zbe::E_MEMO_WRITE}) return 6;
    // The blocks are not given out twice: the next free block moved on or
    // stayed, but nothing refers to a half-written memo.
    std::string s;
    if (text(wa, &s)) return 7;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// Every block header is checked against the file: a damaged memo file gives
// an error or reads as no memo, and a read changes nothing.
TEST_F(Memo, DamagedBlocksGiveErrorsNotReadsPastTheEnd) {
  Fpt fpt(64);
  const uint32_t good = fpt.add("fine");
  const uint32_t longer = fpt.add("cut", 1, 5000);    // length past the end
  const uint32_t foreign = fpt.add("odd", 0x80);      // top bit of the type word
  const uint32_t signedBig = fpt.add(memotest::signature(false, 1u << 30) + "data");
  _WORKAREA_* wa = table(fpt, {ref_text(good), ref_text(longer), ref_text(foreign), ref_text(4000000),
                               ref_text(signedBig), "   garbage"});
  ASSERT_TRUE(wa);
  const auto dbfBefore = dbftest::read_file(paths_.back());
  const auto memoBefore = memo_bytes();
  struct Case {
    uint32_t record;
    bool hasText;
    int textCode;  // reported by the text read, 0 none
    uint32_t size;
  } cases[] = {
      {1, true, 0, 4},
      {2, false, zbe::E_FILE_READ_MEMO, 0},
      {3, false, 0, 0},
      {4, false, 0, 0},
      {5, true, 0, 20},  // a signature whose size the block does not hold is none: text
      {6, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    fake::clear_reports();
    ASSERT_EQ(DBFGO(wa, c.record), 1);
    std::string s;
    EXPECT_EQ(text(wa, &s), c.hasText);
    EXPECT_EQ(fake::codes(), c.textCode ? std::vector<int>{c.textCode} : std::vector<int>{});
    EXPECT_EQ(describe(wa).size, c.size);
    uint32_t size = 0;
    blob(wa, &size);
    EXPECT_EQ(size, c.size);
  }
  DBFCLOSE(wa);
  EXPECT_EQ(dbftest::read_file(paths_.back()), dbfBefore);
  EXPECT_EQ(memo_bytes(), memoBefore);
}

TEST_F(Memo, MissingOrBrokenMemoFiles) {
  // Missing: the table opens (1800 with the name) and the memo read reports 1800 again.
  {
    auto bytes = dbftest::make_dbf(0xF5, {{"ID", 'C', 2}, {"NOTES", 'M', 10}}, {" ax" + ref_text(8)});
    _WORKAREA_* wa = open(bytes, "NOFPT");
    ASSERT_TRUE(wa);
    EXPECT_EQ(fake::codes(), std::vector<int>{zbe::E_FILE_OPEN});
    fake::clear_reports();
    DBFGOTOP(wa);
    std::string s;
    EXPECT_FALSE(text(wa, &s));
    ASSERT_FALSE(fake::reports().empty());
    EXPECT_EQ(fake::reports()[0].code, zbe::E_FILE_OPEN);
    EXPECT_NE(fake::reports()[0].arg.find("NOFPT.FPT"), std::string::npos);
    DBFCLOSE(wa);
  }
  // Block size 0 reads as 64; a header shorter than 8 bytes is a format error.
  {
    Fpt fpt(0);
    const uint32_t a = fpt.add("zero block size");
    _WORKAREA_* wa = table(fpt, {ref_text(a)}, 0xF5, false, "BS0");
    ASSERT_TRUE(wa);
    EXPECT_EQ(wa->dbf->memoBlockSize, 64);
    EXPECT_EQ(text(wa), "zero block size");
    DBFCLOSE(wa);
    fake::clear_reports();
    Fpt cut(64);
    cut.bytes.resize(6);
    _WORKAREA_* wb = table(cut, {ref_text(8)}, 0xF5, false, "CUT");
    ASSERT_TRUE(wb);
    std::string s;
    EXPECT_FALSE(text(wb, &s));
    EXPECT_EQ(fake::codes().front(), zbe::E_MEMO_FORMAT);
    DBFCLOSE(wb);
  }
}

// A next-free block that lies behind the file's end, or inside it, or in
// the header: new memos never overwrite the header or a stored memo.
TEST_F(Memo, AppendsNeverOverwriteWhatTheFileHolds) {
  struct Case {
    uint32_t nextFree;
    uint32_t block;  // where the new memo goes
  } cases[] = {{40, 40}, {9, 10}, {0, 10}, {3, 10}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nextFree);
    Fpt fpt(64);
    const uint32_t a = fpt.add(std::string(100, 'k'));  // blocks 8 and 9
    memotest::put_be32(fpt.bytes, 0, c.nextFree);
    _WORKAREA_* wa = table(fpt, {ref_text(a), ref_text(0)}, 0xF5, false, "N" + std::to_string(n++));
    ASSERT_TRUE(wa);
    DBFGO(wa, 2);
    ASSERT_EQ(put(wa, "new"), 1);
    EXPECT_EQ(field(wa), ref_text(c.block));
    DBFGO(wa, 1);
    EXPECT_EQ(text(wa), std::string(100, 'k'));
    DBFCLOSE(wa);
    EXPECT_EQ(memotest::be32(memo_bytes(), 0), c.block + 1);
  }
}

// Offsets are 64-bit: a block beyond 4 GB reads as no memo, and a memo that
// would end there is refused with 3900.
TEST_F(Memo, BlocksBeyondFourGigabytes) {
  Fpt fpt(64);
  memotest::put_be32(fpt.bytes, 0, 0x04000000u - 1);  // the last block below 4 GB
  _WORKAREA_* wa = table(fpt, {ref_text(0x04000001u), ref_text(0)});
  ASSERT_TRUE(wa);
  std::string s;
  EXPECT_FALSE(text(wa, &s));
  EXPECT_TRUE(fake::codes().empty());
  DBFGO(wa, 2);
  EXPECT_EQ(put(wa, std::string(100, 'q')), 0);
  EXPECT_EQ(fake::codes(), std::vector<int>{zbe::E_MEMO_WRITE});
  EXPECT_EQ(field(wa), ref_text(0));
  EXPECT_EQ(memo_bytes().size(), 512u);
}

TEST_F(Memo, BlobsCarryTheirSignature) {
  Fpt fpt(64);
  _WORKAREA_* wa = table(fpt, {ref_text(0), ref_text(0)});
  ASSERT_TRUE(wa);
  const std::string data = memotest::all_bytes(1000);
  ASSERT_EQ(put_blob(wa, data), 1);
  // (1016 + 8 + 63) / 64 = 16 blocks.
  DBFFLUSH(wa);
  CACHEFLUSH(wa->dbf->memoFile, 0);
  EXPECT_EQ(memotest::be32(memo_bytes(), 0), 8u + 16u);
  _VALUE_ v = describe(wa);
  EXPECT_EQ(v.type, VT_BLOBFILE);
  EXPECT_EQ(v.size, 1000u);
  uint32_t size = 0;
  EXPECT_EQ(blob(wa, &size), data);
  EXPECT_EQ(size, 1000u);
  EXPECT_EQ(blob(wa, &size, 10), data.substr(0, 10));
  uint32_t global = 0;
  void* g = MEMOTOGLOBAL(wa, MEMOFIELDREF(wa, wa->dbf->currentImage + 3, 10), 0, &global);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(global, 1000u);
  EXPECT_EQ(std::string(static_cast<char*>(g), global), data);
  plat::block_free(g);
  // A blob is no text: the text read hands nothing back, a text write is refused.
  std::string s;
  EXPECT_FALSE(text(wa, &s));
  fake::clear_reports();
  EXPECT_EQ(put(wa, "text"), 0);
  EXPECT_EQ(fake::codes(), std::vector<int>{zbe::E_MEMO_REQUIRED});
  // Without the signature setting the bytes are stored bare and read as text.
  DBFGO(wa, 2);
  fake::task_row()->memoSignature = 0;
  ASSERT_EQ(put_blob(wa, "@plain bytes"), 1);
  EXPECT_EQ(describe(wa).type, VT_MEMO);
  EXPECT_EQ(blob(wa, &size), "@plain bytes");
  EXPECT_EQ(MEMOISBLOB(wa, MEMOFIELDREF(wa, wa->dbf->currentImage + 3, 10)), MEMO_TEXT);
  EXPECT_EQ(MEMOLENGTH(wa, MEMOFIELDREF(wa, wa->dbf->currentImage + 3, 10)), 12u);
}

// MEMOTOGLOBAL trusts no stored size beyond the file's end (2100); a picture
// whose size cannot hold its bitmap file header is refused.
TEST_F(Memo, StoredSizesAreCheckedBeforeUse) {
  Fpt fpt(64);
  const uint32_t tooBig = fpt.add(memotest::signature(false, 0x7FFFFFF0u) + std::string(40, 'd'));
  const uint32_t tiny = fpt.add(memotest::signature(true, 10) + std::string(40, 'p'));
  _WORKAREA_* wa = table(fpt, {ref_text(tooBig), ref_text(tiny)});
  ASSERT_TRUE(wa);
  uint32_t size = 7;
  EXPECT_EQ(MEMOTOGLOBAL(wa, MEMOFIELDREF(wa, wa->dbf->currentImage + 3, 10), 0, &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(fake::codes(), std::vector<int>{zbe::E_FILE_READ});
  DBFGO(wa, 2);
  EXPECT_EQ(MEMOISPICTURE(wa, MEMOFIELDREF(wa, wa->dbf->currentImage + 3, 10)), 1);
  fake::clear_reports();
  EXPECT_EQ(MEMOPICTURETOCLIPBOARD(wa, MEMOFIELDREF(wa, wa->dbf->currentImage + 3, 10), 0), 0);
  EXPECT_TRUE(fake::codes().empty());  // refused, not tried with a size that wrapped
}

// Word wrap: lines end at their own line ends, else at the last blank
// within the width; every line gets CR LF, the last one too.
TEST_F(Memo, WordWrap) {
  struct Case {
    const char* in;
    uint16_t width;
    const char* out;
  } cases[] = {
      {"AAAA BBBB CCCC DDDD", 10, "AAAA BBBB\r\nCCCC DDDD\r\n"},
      {"short", 10, "short\r\n"},
      {"one\r\ntwo", 10, "one\r\ntwo\r\n"},
      {"ends with its own\r\n", 20, "ends with its own\r\n"},
      {"unix\nlines\n", 10, "unix\nlines\n"},
      {"ABCDEFGHIJKLMNOP", 10, "ABCDEFGHIJK\r\nLMNOP\r\n"},  // cut after w + 1
      {"AAAA BBBBB CC", 10, "AAAA BBBBB\r\nCC\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    char* out = MEMOWORDWRAP(c.in, uint32_t(std::strlen(c.in)), c.width);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out), c.out);
    plat::block_free(out);
  }
  // Output longer than 65518 bytes is whole.
  std::string many;
  while (many.size() < 65000) many += "a ";
  char* out = MEMOWORDWRAP(many.data(), uint32_t(many.size()), 10);
  ASSERT_NE(out, nullptr);
  const std::string wrapped = out;
  plat::block_free(out);
  EXPECT_GT(wrapped.size(), 65518u);
  std::string back;
  for (size_t i = 0; i < wrapped.size(); ++i)
    if (wrapped[i] != '\r' && wrapped[i] != '\n') back += wrapped[i];
  std::string squeezed;
  for (char ch : many)
    if (ch != ' ') squeezed += ch;
  std::string got;
  for (char ch : back)
    if (ch != ' ') got += ch;
  EXPECT_EQ(got, squeezed);
}

// Through the value method: the wrap width is the value's length.
TEST_F(Memo, ReadingWithAWrapWidth) {
  Fpt fpt(32);
  const uint32_t a = fpt.add("AAAA BBBB CCCC DDDD");
  _WORKAREA_* wa = table(fpt, {ref_text(a)});
  ASSERT_TRUE(wa);
  std::string s;
  ASSERT_TRUE(text(wa, &s, 10));
  EXPECT_EQ(s, "AAAA BBBB\r\nCCCC DDDD\r\n");
  ASSERT_TRUE(text(wa, &s, 9));  // below 10: no wrap
  EXPECT_EQ(s, "AAAA BBBB CCCC DDDD");
}

// Shared tables take the memo header lock for every write and release it.
TEST_F(Memo, SharedWritesTakeAndReleaseTheHeaderLock) {
  Fpt fpt(64);
  _WORKAREA_* wa = table(fpt, {ref_text(0)}, 0xF5, true);
  ASSERT_TRUE(wa);
  ASSERT_EQ(put(wa, "shared"), 1);
  EXPECT_FALSE(tabletest::locked_elsewhere(memo_, MEMO_HEADER_LOCK, 1));
  EXPECT_EQ(wa->dbf->memoFile->held, nullptr);
  EXPECT_EQ(text(wa), "shared");
}

}  // namespace
