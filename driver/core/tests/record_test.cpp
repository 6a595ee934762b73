// The record buffer through the method table: delete and recall marks,
// writing back, appending, failed and refused writes, and two programs
// appending to one table.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "dbf_support.h"
#include "zbe/dbfarea.h"
#include "fake_services.h"
#include "file.h"
#include "lock.h"
#include "methods.h"
#include "zbe/cipher.h"
#include "nav.h"
#include "plat/platform.h"
#include "record.h"
#include "table_support.h"
#include "zbe/errors.h"

using dbftest::TempDir;

namespace {

constexpr uint16_t kHeader = 65;  // one field
constexpr uint16_t kLength = 11;  // delete byte + C(10)

std::vector<unsigned char> five_records() {
  return dbftest::make_dbf(0x03, {{"NAME", 'C', 10}}, {" one", " two", " three", " four", " five"});
}

std::vector<unsigned char> record_bytes(const std::vector<unsigned char>& file, uint32_t n,
                                        uint16_t header = kHeader, uint16_t length = kLength) {
  size_t at = header + size_t(n - 1) * length;
  if (file.size() < at + length) return {};
  return std::vector<unsigned char>(file.begin() + long(at), file.begin() + long(at + length));
}

std::string image_of(const char* text, uint16_t length = kLength) {
  std::string s(text);
  s.resize(length, ' ');
  return s;
}

uint32_t header_count(const std::vector<unsigned char>& file) {
  return file.size() < 8 ? 0 : uint32_t(file[4] | file[5] << 8 | file[6] << 16 | uint32_t(file[7]) << 24);
}

// The whole file as the file layer sees it (through the cache of an exclusive open).
std::vector<unsigned char> file_through(FILEREC* f) {
  std::vector<unsigned char> out(size_t(FILESIZE(f)));
  FILESEEK(f, 0, 0);
  FILEREAD(f, out.data(), uint32_t(out.size()));
  return out;
}

// Stands the area on record n and reads it, as a move and the next method would.
void stand_on(WA* wa, uint32_t n) {
  wa->dbf->eof = 0;
  wa->dbf->bof = 0;
  ASSERT_EQ(RECORDREAD(wa, n), 1);
}

class Records : public ::testing::Test {
 protected:
  void SetUp() override {
    tabletest::install();
    path_ = dir_.file("T.DBF");
    dbftest::write_file(path_, five_records());
  }
  void TearDown() override {
    tabletest::close_all();
    plat::set_clock_hook(nullptr);
  }
  WA* open(bool shared) {
    WA* wa = tabletest::open_table(1, path_, "T", shared);
    EXPECT_NE(wa, nullptr);
    return wa;
  }
  TempDir dir_;
  std::string path_;
};

TEST_F(Records, DeleteAndRecallMarks) {
  WA* wa = open(false);
  ASSERT_NE(wa, nullptr);
  const METHODTABLE* m = wa->methods;
  struct Case {
    unsigned char mark, deleted, recalled;
    uint16_t isDeleted;
  } cases[] = {
      {' ', '*', ' ', 0}, {'*', '*', ' ', 1}, {'E', 'D', 'E', 0}, {'D', 'D', 'E', 1}, {'X', 'X', 'X', 0},
  };
  stand_on(wa, 2);
  for (const Case& c : cases) {
    unsigned char* mark = wa->dbf->currentImage;
    uint16_t flag = 9;
    *mark = c.mark;
    ASSERT_EQ(m->DBFDELETED(wa, &flag), 1);
    EXPECT_EQ(flag, c.isDeleted) << c.mark;
    wa->dbf->changed = 0;
    ASSERT_EQ(m->DBFDELETE(wa), 1);
    EXPECT_EQ(*mark, c.deleted) << c.mark;
    EXPECT_EQ(wa->dbf->changed, 1);
    *mark = c.mark;
    ASSERT_EQ(m->DBFRECALL(wa), 1);
    EXPECT_EQ(*mark, c.recalled) << c.mark;
  }
  ASSERT_EQ(m->DBFGOCOLD(wa), 1);
  EXPECT_EQ(wa->dbf->changed, 0);
}

// The delete byte as written: 'E'/'D' only with a password; an image still
// marked 'E'/'D' without one holds cipher text and is refused.
TEST_F(Records, DeleteByteOnWrite) {
  WA* wa = open(true);
  ASSERT_NE(wa, nullptr);
  const METHODTABLE* m = wa->methods;
  struct Case {
    uint8_t password;
    char mark;
    char stored;  // 0: refused
  } cases[] = {
      {0, ' ', ' '}, {0, '*', '*'}, {0, 'E', 0}, {0, 'D', 0},
      {1, ' ', 'E'}, {1, '*', 'D'}, {1, 'E', 'E'}, {1, 'D', 'D'},
  };
  for (const Case& c : cases) {
    wa->passwordSet = c.password;
    stand_on(wa, 3);
    const auto before = dbftest::read_file(path_);
    std::string image = image_of(" changed");
    image[0] = c.mark;
    fake::clear_reports();
    ASSERT_EQ(m->DBFPUTREC(wa, image.data()), 1);
    const auto after_put = std::string(reinterpret_cast<char*>(wa->dbf->currentImage), kLength);
    MRESULT ok = m->DBFFLUSH(wa);
    auto rec = record_bytes(dbftest::read_file(path_), 3);
    if (c.stored) {
      EXPECT_EQ(ok, 1) << c.mark;
      ASSERT_EQ(rec.size(), kLength);
      EXPECT_EQ(rec[0], c.stored) << int(c.password) << c.mark;
      // With a password the bytes after the delete byte go out enciphered.
      std::string body = image.substr(1);
      if (c.password) zbe::CRYPTENCODE(body.data(), body.data(), wa->tableKey, body.size());
      EXPECT_EQ(std::string(rec.begin() + 1, rec.end()), body);
      EXPECT_EQ(wa->dbf->currentImage[0], c.stored);
    } else {
      EXPECT_EQ(ok, 0) << c.mark;
      EXPECT_EQ(fake::codes(), std::vector<int>{2000});
      EXPECT_EQ(dbftest::read_file(path_), before);
      EXPECT_EQ(wa->dbf->changed, 1);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(wa->dbf->currentImage), kLength), after_put);
      wa->dbf->changed = 0;
    }
  }
  wa->passwordSet = 0;
}

TEST_F(Records, UnchangedRecordWritesNothing) {
  WA* wa = open(true);
  ASSERT_NE(wa, nullptr);
  struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), old, 0), 0);
  const auto before = dbftest::read_file(path_);
  stand_on(wa, 2);
  ASSERT_EQ(wa->methods->DBFFLUSH(wa), 1);   // not marked changed
  ASSERT_EQ(wa->methods->DBFGOHOT(wa), 1);   // marked, but equal to the file
  ASSERT_EQ(wa->methods->DBFFLUSH(wa), 1);
  EXPECT_EQ(wa->dbf->changed, 0);
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(dbftest::read_file(path_), before);
  EXPECT_EQ(wa->dbf->singleLockedRecord, 0u);
  EXPECT_FALSE(tabletest::locked_elsewhere(path_, 0x40000000u, 0x3FFFFFFFu));
  EXPECT_TRUE(fake::codes().empty());
}

TEST_F(Records, BlankAppendWritesOneRecordAndOneEndMark) {
  for (bool shared : {true, false}) {
    dbftest::write_file(path_, five_records());
    WA* wa = open(shared);
    ASSERT_NE(wa, nullptr);
    stand_on(wa, 2);
    ASSERT_EQ(wa->methods->DBFAPPEND(wa, 0), 1) << shared;
    DBFAREA* d = wa->dbf;
    EXPECT_EQ(d->recordNumber, 6u);
    EXPECT_EQ(d->appendingRecord, 6u);
    EXPECT_EQ(d->changed, 1);  // its first flush inserts its keys
    EXPECT_EQ(d->eof, 0);
    EXPECT_EQ(d->modified, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d->currentImage), kLength), std::string(kLength, ' '));
    ASSERT_EQ(wa->methods->DBFFLUSH(wa), 1);
    EXPECT_EQ(d->appendingRecord, 0u);
    EXPECT_EQ(d->appended, 0);
    const auto file = file_through(d->tableFile);
    ASSERT_EQ(file.size(), kHeader + 6u * kLength + 1) << shared;
    EXPECT_EQ(file.back(), 0x1A);
    EXPECT_EQ(header_count(file), 6u);
    EXPECT_EQ(record_bytes(file, 6), std::vector<unsigned char>(kLength, ' '));
    EXPECT_EQ(record_bytes(file, 5), record_bytes(five_records(), 5));
    EXPECT_TRUE(fake::codes().empty());
    tabletest::close_all();
    EXPECT_EQ(header_count(dbftest::read_file(path_)), 6u);
  }
}

TEST_F(Records, CopyAppendKeepsFieldsButBlanksMemos) {
  dbftest::write_file(path_, dbftest::make_dbf(0x03, {{"NAME", 'C', 5}, {"NOTES", 'M', 10}},
                                               {"*Alice0000000001"}));
  WA* wa = open(false);
  ASSERT_NE(wa, nullptr);
  wa->dbf->eof = 0;
  wa->dbf->recordNumber = 1;
  wa->dbf->bufferValid = 0;  // the copy reads the record it stands on
  ASSERT_EQ(wa->methods->DBFAPPEND(wa, 1), 1);
  EXPECT_EQ(wa->dbf->recordNumber, 2u);
  EXPECT_EQ(wa->dbf->appendingRecord, 0u);
  tabletest::close_all();
  auto rec = record_bytes(dbftest::read_file(path_), 2, 97, 16);
  EXPECT_EQ(std::string(rec.begin(), rec.end()), "*Alice          ");
}

// An empty record holds zero bytes where a table of version 0x30 stores
// binary numbers, and blanks everywhere in tables of other versions.
TEST_F(Records, BlankAppendEmptiesBinaryFieldsAsStored) {
  const std::vector<dbftest::FieldDef> fields = {{"NAME", 'C', 3}, {"N", 'I', 4}, {"T", 'T', 8}, {"M", 'M', 4},
                                                 {"F", '0', 1}};
  struct Case {
    unsigned char version;
    const char* empty;  // the appended record, '0' standing for a zero byte
  } cases[] = {
      {0x30, "    00000000000000000"},
      {0x03, "                     "},
      {0xF5, "                     "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.version));
    dbftest::write_file(path_, dbftest::make_dbf(c.version, fields, {" abc"}));
    WA* wa = open(false);
    ASSERT_NE(wa, nullptr);
    ASSERT_EQ(wa->methods->DBFAPPEND(wa, 0), 1);
    ASSERT_EQ(wa->methods->DBFFLUSH(wa), 1);
    std::string empty = c.empty;
    for (char& ch : empty)
      if (ch == '0') ch = 0;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(wa->dbf->currentImage), empty.size()), empty);
    tabletest::close_all();
    const auto file = dbftest::read_file(path_);
    const uint16_t header = uint16_t(file[8] | file[9] << 8);
    auto rec = record_bytes(file, 2, header, uint16_t(empty.size()));
    EXPECT_EQ(std::string(rec.begin(), rec.end()), empty);
  }
}

// A table of version 0x30 written by another program: its blank and copy
// appends read there as empty values, not as blanks taken for numbers.
TEST_F(Records, AppendsToABinaryFieldTableReadInAnotherProgram) {
  if (dbftest::python_with_dbf().empty()) GTEST_SKIP() << "python3-dbf is not installed";
  const std::string path = dir_.file("vfp.dbf");
  std::string err;
  ASSERT_TRUE(dbftest::run_python_dbf(
      "import sys, dbf\n"
      "t = dbf.Table(sys.argv[1], 'name C(6); n I; t T; y Y; b B; m M; c C(3) null', dbf_type='vfp')\n"
      "t.open(dbf.READ_WRITE)\n"
      "t.append(('abc', 5, None, 2, 1.5, 'memo', 'xy'))\n"
      "t.close()\n",
      {path}, nullptr, &err))
      << err;
  ASSERT_EQ(dbftest::read_file(path)[0], 0x30);
  WA* wa = tabletest::open_table(1, path, "VFP", false);
  ASSERT_NE(wa, nullptr);
  ASSERT_EQ(wa->methods->DBFAPPEND(wa, 0), 1);  // record 2: blank
  ASSERT_EQ(wa->methods->DBFGO(wa, 1), 1);
  ASSERT_EQ(wa->methods->DBFAPPEND(wa, 1), 1);  // record 3: copy of 1, memo emptied
  tabletest::close_all();
  EXPECT_TRUE(fake::codes().empty());
  std::string out;
  ASSERT_TRUE(dbftest::run_python_dbf(
      "import sys, dbf\n"
      "t = dbf.Table(sys.argv[1]); t.open()\n"
      "for r in list(t)[1:]:\n"
      "    print('|'.join(repr(v.strip() if isinstance(v, str) else v) for v in r))\n"
      "t.close()\n",
      {path}, &out, &err))
      << err;
  EXPECT_EQ(out,
            "''|0|None|Decimal('0.0000')|0.0|''|''\n"
            "'abc'|5|None|Decimal('2.0000')|1.5|''|'xy'\n");
}

TEST_F(Records, PhantomAndEofMarks) {
  WA* wa = open(false);
  ASSERT_NE(wa, nullptr);
  GOPHANTOM(wa);
  ASSERT_EQ(wa->dbf->recordNumber, 6u);
  std::string image = image_of(" x");
  EXPECT_EQ(wa->methods->DBFPUTREC(wa, image.data()), 0);
  EXPECT_EQ(fake::codes(), std::vector<int>{3100});
  EXPECT_EQ(wa->dbf->changed, 0);
  // At the end the table counts as modified, the record is not changed.
  ASSERT_EQ(wa->methods->DBFGOHOT(wa), 1);
  EXPECT_EQ(wa->dbf->changed, 0);
  EXPECT_EQ(wa->dbf->modified, 1);
}

// A write whose stored copy cannot be read (the record lies beyond the
// file's end) reports 2100 and writes nothing; the changed mark stays.
TEST_F(Records, WriteOfARecordTheFileDoesNotHoldReportsTheRead) {
  for (bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "shared" : "exclusive");
    dbftest::write_file(path_, five_records());
    WA* wa = open(shared);
    ASSERT_NE(wa, nullptr);
    stand_on(wa, 5);
    std::string image = image_of(" edited");
    ASSERT_EQ(wa->methods->DBFPUTREC(wa, image.data()), 1);
    fake::clear_reports();
    EXPECT_EQ(RECORDWRITE(wa, 7), 0);
    EXPECT_EQ(fake::codes(), std::vector<int>{zbe::E_FILE_READ});
    EXPECT_EQ(wa->dbf->changed, 1);
    EXPECT_EQ(wa->dbf->singleLockedRecord, 0u);
    EXPECT_EQ(file_through(wa->dbf->tableFile), five_records());
    wa->dbf->changed = 0;
    tabletest::close_all();
  }
}

TEST_F(Records, TranslatedRoundTripKeepsEveryByte) {
  std::string all(256, 0);
  for (int i = 0; i < 256; ++i) all[size_t(i)] = char(i);
  const auto bytes = dbftest::make_dbf(0x03, {{"RAW", 'C', 256}}, {" " + all});
  dbftest::write_file(path_, bytes);
  WA* wa = open(false);
  ASSERT_NE(wa, nullptr);
  ASSERT_EQ(wa->dbf->recordLength, 257);
  wa->dbf->translate = 1;
  stand_on(wa, 1);
  EXPECT_EQ(wa->dbf->currentImage[1 + 0x82], plat::oem_to_ansi_char(0x82));
  ASSERT_EQ(wa->methods->DBFDELETE(wa), 1);
  ASSERT_EQ(wa->methods->DBFFLUSH(wa), 1);
  tabletest::close_all();
  auto rec = record_bytes(dbftest::read_file(path_), 1, 65, 257);
  ASSERT_EQ(rec.size(), 257u);
  EXPECT_EQ(rec[0], '*');
  EXPECT_EQ(std::string(rec.begin() + 1, rec.end()), all);
}

// A record locked by another program: the write gives up with 6250 and keeps
// the changes; so does an append whose header or new record is held.
TEST_F(Records, WriteAndAppendGiveUpOnHeldLocks) {
  tabletest::FastClock fast;
  WA* wa = open(true);
  ASSERT_NE(wa, nullptr);
  int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const auto before = dbftest::read_file(path_);
  uint32_t rec2, header, rec6;
  LOCKRANGEOF(wa, 2, &rec2, nullptr);
  LOCKRANGEOF(wa, 0, &header, nullptr);
  LOCKRANGEOF(wa, 6, &rec6, nullptr);

  ASSERT_TRUE(plat::lock_region(fd, rec2, 1, true));
  stand_on(wa, 2);
  std::string image = image_of(" edited");
  ASSERT_EQ(wa->methods->DBFPUTREC(wa, image.data()), 1);
  fake::clear_reports();
  EXPECT_EQ(wa->methods->DBFFLUSH(wa), 0);
  EXPECT_EQ(fake::codes(), std::vector<int>{6250});
  EXPECT_EQ(wa->dbf->changed, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(wa->dbf->currentImage), kLength), image);
  EXPECT_EQ(dbftest::read_file(path_), before);
  plat::unlock_region(fd, rec2, 1);
  EXPECT_EQ(wa->methods->DBFFLUSH(wa), 1);
  EXPECT_EQ(record_bytes(dbftest::read_file(path_), 2), std::vector<unsigned char>(image.begin(), image.end()));

  for (uint32_t held : {header, rec6}) {
    const auto now = dbftest::read_file(path_);
    ASSERT_TRUE(plat::lock_region(fd, held, 1, true));
    fake::clear_reports();
    EXPECT_EQ(wa->methods->DBFAPPEND(wa, 0), 0);
    EXPECT_EQ(fake::codes(), std::vector<int>{6250});
    EXPECT_EQ(wa->dbf->eof, 1);
    EXPECT_EQ(wa->dbf->lockState, -1);
    EXPECT_EQ(dbftest::read_file(path_), now);
    plat::unlock_region(fd, held, 1);
    EXPECT_FALSE(tabletest::locked_elsewhere(path_, 0x40000000u, 0x3FFFFFFFu));
  }
  close(fd);
}

// A flush that fails inside an append or a close is not swallowed: the
// append answers 0 and leaves the edited image and its changed mark alone,
// the close answers 0 (and the table is closed all the same).
TEST_F(Records, FailedFlushIsNotSwallowed) {
  tabletest::FastClock fast;
  for (uint16_t copy : {0, 1}) {
    SCOPED_TRACE(copy ? "copy append" : "blank append");
    dbftest::write_file(path_, five_records());
    WA* wa = open(true);
    ASSERT_NE(wa, nullptr);
    int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    uint32_t rec2;
    LOCKRANGEOF(wa, 2, &rec2, nullptr);
    ASSERT_TRUE(plat::lock_region(fd, rec2, 1, true));
    const auto before = dbftest::read_file(path_);
    stand_on(wa, 2);
    std::string image = image_of(" edited");
    ASSERT_EQ(wa->methods->DBFPUTREC(wa, image.data()), 1);
    fake::clear_reports();
    EXPECT_EQ(wa->methods->DBFAPPEND(wa, copy), 0);
    EXPECT_EQ(fake::codes(), std::vector<int>{6250});
    EXPECT_EQ(wa->dbf->changed, 1);
    EXPECT_EQ(wa->dbf->recordNumber, 2u);
    EXPECT_EQ(wa->dbf->eof, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(wa->dbf->currentImage), kLength), image);
    EXPECT_EQ(dbftest::read_file(path_), before) << "nothing appended";
    fake::task_row()->currentArea = 1;
    EXPECT_EQ(wa->methods->DBFCLOSE(wa), 0);
    EXPECT_EQ(wa->dbf, nullptr);
    EXPECT_EQ(FILEREGISTRY(), nullptr);
    close(fd);
  }
}

// A write that cannot reach the file (the file size limit of the program):
// failure, the plain image and the changed mark stay; an append that cannot
// write leaves the file as it was.
TEST_F(Records, ShortWriteKeepsTheImage) {
  const std::string path = path_;
  int rc = tabletest::in_child([&]() -> int {
    tabletest::install();
    WA* wa = tabletest::open_table(1, path, "T", true);
    if (!wa) return 1;
    wa->dbf->translate = 1;
    stand_on(wa, 2);
    std::string image = image_of(" caf\xE9");
    if (wa->methods->DBFPUTREC(wa, image.data()) != 1) return 2;
    if (!tabletest::limit_file_size(kHeader + kLength + 3)) return 3;  // three bytes into record 2
    fake::clear_reports();
    if (wa->methods->DBFFLUSH(wa) != 0) return 4;
    if (fake::codes() != std::vector<int>{2500}) return 5;
    if (wa->dbf->changed != 1) return 6;
    if (std::memcmp(wa->dbf->currentImage, image.data(), kLength) != 0) return 7;
    if (wa->dbf->singleLockedRecord != 0) return 8;

    // A second attempt writes the same plain image once the limit is gone.
    tabletest::lift_file_size_limit();
    if (wa->methods->DBFFLUSH(wa) != 1) return 9;
    auto rec = record_bytes(dbftest::read_file(path), 2);
    if (rec.size() != kLength || rec[4] != plat::ansi_to_oem_char(0xE9)) return 10;
    if (std::memcmp(wa->dbf->currentImage, image.data(), kLength) != 0) return 11;

    // The append's single write of record and end mark.
    const auto before = dbftest::read_file(path);
    if (!tabletest::limit_file_size(before.size())) return 12;
    fake::clear_reports();
    if (wa->methods->DBFAPPEND(wa, 0) != 0) return 13;
    if (fake::codes() != std::vector<int>{2500}) return 14;
    tabletest::lift_file_size_limit();
    if (dbftest::read_file(path) != before) return 15;
    if (wa->dbf->eof != 1 || wa->dbf->recordNumber != 6) return 16;
    if (wa->dbf->lockState != -1 || wa->dbf->singleLockedRecord != 0) return 17;

    // A header that cannot be rewritten at the commit is a failure, and the
    // next commit tries again.
    wa->dbf->appended = 1;
    if (!tabletest::limit_file_size(20)) return 18;
    fake::clear_reports();
    if (wa->methods->DBFFLUSH(wa) != 0) return 19;
    if (fake::codes() != std::vector<int>{2500} || !fake::reports()[0].msg) return 20;
    if (wa->dbf->appended != 1) return 21;
    tabletest::lift_file_size_limit();
    if (wa->methods->DBFFLUSH(wa) != 1 || wa->dbf->appended != 0) return 22;
    tabletest::close_all();
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

// A copy append on an exclusive table that cannot write its record (the
// cache cannot push out a block: the descriptor turns read-only) keeps the
// mark of the copy appended before it, so that the next commit still puts
// that record into the header's count.
TEST_F(Records, AFailedCopyAppendKeepsTheCountOfTheOneBefore) {
  // Record 3066 ends exactly at a block's end; record 3067 starts one byte
  // before the next block.
  constexpr uint32_t kBefore = 3065;
  std::vector<std::string> records(kBefore, " same");
  dbftest::write_file(path_, dbftest::make_dbf(0x03, {{"NAME", 'C', 10}}, records));
  WA* wa = open(false);
  ASSERT_NE(wa, nullptr);
  stand_on(wa, kBefore);
  ASSERT_EQ(wa->methods->DBFAPPEND(wa, 1), 1);
  ASSERT_EQ(wa->dbf->recordNumber, kBefore + 1);
  // Every slot of the cache in use and dirty: the next block needs a
  // write-back first.
  FILEREC* f = wa->dbf->tableFile;
  FILECACHE* c = f->cache;
  for (int64_t b = 0; c->slotsInUse < CACHE_SLOTS; ++b) ASSERT_NE(CACHEREADBLOCK(f, b * CACHE_BLOCK_SIZE), nullptr);
  for (int i = 0; i < c->slotsInUse; ++i) ASSERT_NE(CACHEWRITEBLOCK(f, c->slots[i].blockOffset), nullptr);
  const int saved = dup(f->fd);
  const int readOnly = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  ASSERT_EQ(dup2(readOnly, f->fd), f->fd);
  close(readOnly);
  fake::clear_reports();
  EXPECT_EQ(wa->methods->DBFAPPEND(wa, 1), 0);
  EXPECT_EQ(fake::codes(), std::vector<int>{2500});
  ASSERT_EQ(dup2(saved, f->fd), f->fd);
  close(saved);
  // The commit writes every block and the header that counts record 3066.
  wa->commitToDisk = 1;
  fake::clear_reports();
  EXPECT_EQ(wa->methods->DBFFLUSH(wa), 1);
  wa->commitToDisk = 0;
  const auto file = dbftest::read_file(path_);
  EXPECT_EQ(header_count(file), kBefore + 1);
  EXPECT_EQ(record_bytes(file, kBefore + 1), record_bytes(file, kBefore));
}

// Two programs append 1,000 records each to one shared table at once; each
// gives its records texts of its own.
TEST_F(Records, TwoProgramsAppendAtOnce) {
  constexpr int kEach = 1000;
  dbftest::write_file(path_, dbftest::make_dbf(0x03, {{"NAME", 'C', 10}}));
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  pid_t pids[2];
  for (int p = 0; p < 2; ++p) {
    pids[p] = fork();
    ASSERT_GE(pids[p], 0);
    if (pids[p] == 0) {
      char go;
      close(start[1]);
      if (read(start[0], &go, 1) != 1) _exit(6);  // both start together
      tabletest::install();
      fake::task_row()->lockTimeout = 30;  // contention, not a time-out
      WA* wa = tabletest::open_table(1, path_, "T", true);
      if (!wa) _exit(1);
      for (int i = 0; i < kEach; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, " %c%04d", 'A' + p, i);
        std::string image = image_of(text);
        if (wa->methods->DBFAPPEND(wa, 0) != 1) _exit(2);
        if (wa->methods->DBFPUTREC(wa, image.data()) != 1) _exit(3);
        if (wa->methods->DBFFLUSH(wa) != 1) _exit(4);
      }
      tabletest::close_all();
      _exit(fake::codes().empty() ? 0 : 5);
    }
  }
  close(start[0]);
  const char go[2] = {'g', 'g'};
  EXPECT_EQ(write(start[1], go, 2), 2);
  close(start[1]);
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const auto file = dbftest::read_file(path_);
  ASSERT_EQ(file.size(), kHeader + 2u * kEach * kLength + 1);
  EXPECT_EQ(header_count(file), 2u * kEach);
  EXPECT_EQ(file.back(), 0x1A);
  std::set<std::string> seen;
  for (uint32_t n = 1; n <= 2 * kEach; ++n) {
    auto rec = record_bytes(file, n);
    seen.insert(std::string(rec.begin(), rec.end()));
  }
  EXPECT_EQ(seen.size(), 2u * kEach);
  for (int p = 0; p < 2; ++p)
    for (int i = 0; i < kEach; ++i) {
      char text[16];
      std::snprintf(text, sizeof text, " %c%04d", 'A' + p, i);
      EXPECT_EQ(seen.count(image_of(text)), 1u) << text;
    }
}

}  // namespace
