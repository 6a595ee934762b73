// The record cipher (golden vectors freeze its constants), the password
// method and the whole-table passes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "file.h"
#include "lock.h"
#include "memo.h"
#include "memo_support.h"
#include "plat/platform.h"
#include "table_fixture.h"
#include "table_support.h"
#include "zbe/cipher.h"
#include "zbe/errors.h"

using memotest::Fpt;
using memotest::ref_text;

namespace {

std::vector<uint8_t> key_of(const char* password) {
  uint8_t block[8], key[8];
  zbe::CRYPTPASSWORDBLOCK(password, block);
  zbe::CRYPTMAKEKEY(block, key);
  return std::vector<uint8_t>(key, key + 8);
}

std::string enc(const std::string& s, const std::vector<uint8_t>& key) {
  std::string out(s.size(), 0);
  zbe::CRYPTENCODE(s.data(), out.data(), key.data(), s.size());
  return out;
}

// Tables enciphered with this build must stay readable by every later one:
// these bytes may never change.
TEST(Cipher, GoldenVectors) {
  const std::vector<uint8_t> key = key_of("Lumora");
  EXPECT_EQ(key, (std::vector<uint8_t>{0xB4, 0x8B, 0x8D, 0x23, 0x66, 0x07, 0xCE, 0xD1}));
  EXPECT_EQ(zbe::CRYPTSEED(key.data()), 0xDB7905EDu);
  const std::vector<uint8_t> want = {0x8F, 0xF0, 0xDB, 0xA8, 0xD9, 0x59, 0xAB, 0x40, 0x75, 0x18,
                                     0xAF, 0x4F, 0x48, 0x63, 0xFB, 0x1F, 0x42, 0x65, 0x38};
  const std::string out = enc("The quick brown fox", key);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), want);
  EXPECT_EQ(key_of(""), (std::vector<uint8_t>{0x01, 0xB1, 0x61, 0x11, 0xC1, 0x71, 0x21, 0xD1}));
  EXPECT_EQ(zbe::CRYPT_FOLD, 0x9E37u);
  EXPECT_EQ(zbe::CRYPT_GENERATOR, 0x9E3779B1u);
}

TEST(Cipher, StreamsRoundTripAndStartAtEachCall) {
  const std::vector<uint8_t> key = key_of("pass");
  for (size_t n : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(255), size_t(70000)}) {
    SCOPED_TRACE(n);
    std::string plain = memotest::all_bytes(n);
    std::string c = enc(plain, key);
    if (n > 8) {
      EXPECT_NE(c, plain);
    }
    zbe::CRYPTDECODE(c.data(), c.data(), key.data(), n);
    EXPECT_EQ(c, plain);
  }
  // The same 8 bytes give the same cipher at the start of a call, and
  // another one after other bytes.
  const std::string eight = "ABCDEFGH";
  EXPECT_EQ(enc(eight, key), enc(eight, key));
  EXPECT_NE(enc("xy" + eight, key).substr(2), enc(eight, key));
  // At most 8 characters of a password count.
  EXPECT_EQ(key_of("longpassword"), key_of("longpass"));
  EXPECT_NE(key_of("longpas"), key_of("longpass"));
}

class TableCipher : public TableTest {
 protected:
  // ID C(3), NOTES M(10) of the given version; memos as the records refer.
  _WORKAREA_* table(unsigned char version, const Fpt* fpt, const std::vector<std::string>& records,
                    bool shared = false) {
    std::vector<dbftest::FieldDef> fields = {{"ID", 'C', 3}};
    if (fpt) fields.push_back({"NOTES", 'M', 10});
    auto bytes = dbftest::make_dbf(version, fields, records);
    if (fpt) dbftest::write_file(dir_.file("E.FPT"), fpt->bytes);
    _WORKAREA_* wa = open(bytes, "E", shared);
    if (wa) DBFGOTOP(wa);
    return wa;
  }
  std::vector<unsigned char> dbf() { return dbftest::read_file(dir_.file("E.DBF")); }
  std::vector<unsigned char> fpt() { return dbftest::read_file(dir_.file("E.FPT")); }
  static std::string memo(_WORKAREA_* wa) {
    char buf[RESULTBUFFER_SIZE] = {0};
    _VALUE_ v{};
    v.type = VT_MEMO;
    v.value.text = buf;
    DBFGETVALUE(wa, 2, &v);
    if (v.value.text == buf || !v.value.text) return "";
    std::string s = v.value.text;
    plat::block_free(v.value.text);
    return s;
  }
  static std::string id(_WORKAREA_* wa) { return std::string(reinterpret_cast<char*>(wa->dbf->currentImage) + 1, 3); }
};

TEST_F(TableCipher, PasswordsSetTheKeyFromACopy) {
  _WORKAREA_* wa = table(0x03, nullptr, {" abc"});
  ASSERT_TRUE(wa);
  char password[] = "longpassword";
  ASSERT_EQ(DBFSETPASSWORD(wa, password), 1);
  EXPECT_STREQ(password, "longpassword");
  EXPECT_EQ(wa->passwordSet, 1);
  EXPECT_EQ(std::vector<uint8_t>(wa->tableKey, wa->tableKey + 8), key_of("longpass"));
  ASSERT_EQ(DBFSETPASSWORD(wa, nullptr), 1);
  EXPECT_EQ(wa->passwordSet, 0);
  EXPECT_EQ(std::vector<uint8_t>(wa->tableKey, wa->tableKey + 8), key_of("longpass"));  // the key stays
  ASSERT_EQ(DBFSETPASSWORD(wa, ""), 1);
  EXPECT_EQ(wa->passwordSet, 1);
  EXPECT_EQ(std::vector<uint8_t>(wa->tableKey, wa->tableKey + 8), key_of(""));
  // The key is gone with the table.
  DBFCLOSE(wa);
  EXPECT_EQ(std::vector<uint8_t>(wa->tableKey, wa->tableKey + 8), std::vector<uint8_t>(8, 0));
  EXPECT_EQ(wa->passwordSet, 0);
}

// Encipher and decipher a memo table: marks, version bytes, text memos
// (raw, whatever their bytes and length), pictures left alone, and the
// original bytes back.
TEST_F(TableCipher, WholeTableRoundTrip) {
  Fpt f(64);
  const std::string soft = "soft\x8D\nreturn";
  const std::string huge(70000, 'h');
  const std::string picture = memotest::signature(true, 20) + std::string(20, 'p');
  const uint32_t a = f.add(soft), b = f.add(huge), c = f.add(picture);
  _WORKAREA_* wa = table(0xF5, &f, {" r01" + ref_text(a), "*r02" + ref_text(b), " r03" + ref_text(c),
                                    " r04" + ref_text(0)});
  ASSERT_TRUE(wa);
  const auto dbfBefore = dbf();
  const auto fptBefore = fpt();
  EXPECT_EQ(DBFENCRYPTDBF(wa), 0);  // nothing without a password
  ASSERT_EQ(DBFSETPASSWORD(wa, "key"), 1);
  ASSERT_EQ(DBFENCRYPTDBF(wa), 1);
  DBFCLOSE(wa);
  auto d = dbf();
  EXPECT_EQ(d[0], 0xF6);
  const std::vector<uint8_t> key = key_of("key");
  const size_t h = 32 * 3 + 1, L = 14;
  const char marks[] = {'E', 'D', 'E', 'E'};
  for (size_t r = 0; r < 4; ++r) EXPECT_EQ(d[h + r * L], marks[r]) << r;
  auto m = fpt();
  auto stored = [&](uint32_t block, size_t n) { return std::string(m.begin() + block * 64 + 8, m.begin() + block * 64 + 8 + n); };
  EXPECT_EQ(stored(a, soft.size()), enc(soft, key));
  EXPECT_EQ(stored(b, huge.size()), enc(huge, key));
  EXPECT_EQ(stored(c, picture.size()), picture);

  // Without the password the records read enciphered; with it, as before.
  wa = open(d, "E");
  ASSERT_TRUE(wa);
  DBFGOTOP(wa);
  EXPECT_EQ(wa->dbf->currentImage[0], 'E');
  EXPECT_NE(id(wa), "r01");
  ASSERT_EQ(DBFSETPASSWORD(wa, "key"), 1);
  EXPECT_EQ(id(wa), "r01");
  EXPECT_EQ(memo(wa), "soft return");
  DBFGO(wa, 3);
  EXPECT_EQ(id(wa), "r03");
  ASSERT_EQ(DBFDECRYPTDBF(wa), 1);
  EXPECT_EQ(wa->passwordSet, 0);
  DBFCLOSE(wa);
  d = dbf();
  EXPECT_EQ(d[0], 0xF5);
  // Only the last-update date of the header differs.
  d[1] = dbfBefore[1], d[2] = dbfBefore[2], d[3] = dbfBefore[3];
  EXPECT_EQ(d, dbfBefore);
  EXPECT_EQ(fpt(), fptBefore);
}

TEST_F(TableCipher, ProgressAndTheVersionsOfPlainTables) {
  std::vector<std::string> records;
  for (int i = 0; i < 250; ++i) records.push_back((i % 3 ? " " : "*") + std::string("n") + char('0' + i % 10) + "x");
  _WORKAREA_* wa = table(0x03, nullptr, records);
  ASSERT_TRUE(wa);
  static std::vector<intptr_t> seen;
  seen.clear();
  const intptr_t gauge = plat::create_window(
      [](intptr_t, unsigned msg, uintptr_t wp, intptr_t, void*) -> intptr_t {
        if (msg == plat::WM_KEYDOWN) seen.push_back(intptr_t(wp));
        return 0;
      },
      nullptr);
  fake::task_row()->progressWindow = gauge;
  ASSERT_EQ(DBFSETPASSWORD(wa, "p"), 1);
  ASSERT_EQ(DBFENCRYPTDBF(wa), 1);
  ASSERT_EQ(seen.size(), 100u);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], -intptr_t(i + 1));
  EXPECT_EQ(wa->dbf->header[0], 0x06);
  for (uint32_t r = 1; r <= 250; ++r) {
    DBFGO(wa, r);
    EXPECT_EQ(wa->dbf->currentImage[0], (r - 1) % 3 ? 'E' : 'D');
  }
  // A gauge that is no window any more is forgotten.
  plat::destroy_window(gauge);
  seen.clear();
  ASSERT_EQ(DBFDECRYPTDBF(wa), 1);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(fake::task_row()->progressWindow, 0);
  EXPECT_EQ(wa->dbf->header[0], 0x03);
  DBFGO(wa, 1);
  EXPECT_EQ(wa->dbf->currentImage[0], '*');
  EXPECT_EQ(wa->passwordSet, 0);
}

TEST_F(TableCipher, ReadOnlyTablesAreRefused) {
  auto bytes = dbftest::make_dbf(0x03, {{"ID", 'C', 3}}, {" abc"});
  _WORKAREA_* wa = open(bytes, "RO", false, true);
  ASSERT_TRUE(wa);
  ASSERT_EQ(DBFSETPASSWORD(wa, "p"), 1);
  fake::clear_reports();
  EXPECT_EQ(DBFENCRYPTDBF(wa), 0);
  EXPECT_EQ(fake::codes(), std::vector<int>{zbe::E_READ_ONLY});
}

// A pass that fails midway releases the file lock; the records carry their
// own marks, so the table still reads with the password and a second run
// completes it.
TEST_F(TableCipher, AFailureMidwayLeavesAReadableTableAndNoLock) {
  Fpt f(64);
  const uint32_t a = f.add("memo of the third");
  _WORKAREA_* wa = table(0xF5, &f, {" r01" + ref_text(0), " r02" + ref_text(0), " r03" + ref_text(a)}, true);
  ASSERT_TRUE(wa);
  ASSERT_NE(wa->dbf->memoFile, nullptr);
  ASSERT_EQ(DBFSETPASSWORD(wa, "half"), 1);
  // The memo file can be read but no more written.
  const int fd = wa->dbf->memoFile->fd;
  const int saved = dup(fd);
  const int readOnly = ::open(dir_.file("E.FPT").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  ASSERT_EQ(dup2(readOnly, fd), fd);
  close(readOnly);
  EXPECT_EQ(DBFENCRYPTDBF(wa), 0);
  EXPECT_EQ(wa->dbf->lockState, -1);
  EXPECT_FALSE(tabletest::locked_elsewhere(dir_.file("E.DBF"), 0, 0xFFFFFFFFu));
  ASSERT_EQ(dup2(saved, fd), fd);
  close(saved);
  EXPECT_EQ(wa->dbf->header[0], 0xF5);  // the version byte is not changed
  const char* ids[] = {"r01", "r02", "r03"};
  const char marks[] = {'E', 'E', ' '};
  for (uint32_t r = 1; r <= 3; ++r) {
    DBFGO(wa, r);
    EXPECT_EQ(wa->dbf->currentImage[0], marks[r - 1]);
    EXPECT_EQ(id(wa), ids[r - 1]);
  }
  EXPECT_EQ(memo(wa), "memo of the third");
  ASSERT_EQ(DBFENCRYPTDBF(wa), 1);
  DBFGO(wa, 3);
  EXPECT_EQ(wa->dbf->currentImage[0], 'E');
  EXPECT_EQ(memo(wa), "memo of the third");
  EXPECT_EQ(wa->dbf->header[0], 0xF6);
}

// The header write that ends a pass fails (after its last record): the
// pass answers failure and the version byte stays the one in the file, so
// a second run, which finds every record in its new form, completes it.
TEST_F(TableCipher, AFailedHeaderWriteFailsThePass) {
  _WORKAREA_* wa = table(0x03, nullptr, {" r01", " r02"}, true);
  ASSERT_TRUE(wa);
  ASSERT_EQ(DBFSETPASSWORD(wa, "head"), 1);
  // At the gauge's 100 % the table's descriptor turns read-only.
  struct Swap {
    int fd, readOnly, saved = -1;
  } swap{wa->dbf->tableFile->fd, ::open(dir_.file("E.DBF").c_str(), O_RDONLY | O_CLOEXEC)};
  ASSERT_GE(swap.readOnly, 0);
  const intptr_t gauge = plat::create_window(
      [](intptr_t, unsigned msg, uintptr_t wp, intptr_t, void* user) -> intptr_t {
        auto* s = static_cast<Swap*>(user);
        if (msg == plat::WM_KEYDOWN && intptr_t(wp) == -100 && s->saved < 0) {
          s->saved = dup(s->fd);
          dup2(s->readOnly, s->fd);
        }
        return 0;
      },
      &swap);
  fake::task_row()->progressWindow = gauge;
  fake::clear_reports();
  EXPECT_EQ(DBFENCRYPTDBF(wa), 0);
  EXPECT_EQ(fake::codes(), std::vector<int>{zbe::E_FILE_WRITE});
  plat::destroy_window(gauge);
  ASSERT_GE(swap.saved, 0);
  ASSERT_EQ(dup2(swap.saved, swap.fd), swap.fd);
  close(swap.saved);
  close(swap.readOnly);
  EXPECT_EQ(wa->dbf->header[0], 0x03);
  EXPECT_EQ(dbf()[0], 0x03);
  for (uint32_t r = 1; r <= 2; ++r) {
    DBFGO(wa, r);
    EXPECT_EQ(wa->dbf->currentImage[0], 'E');
  }
  ASSERT_EQ(DBFENCRYPTDBF(wa), 1);
  EXPECT_EQ(wa->dbf->header[0], 0x06);
  EXPECT_EQ(dbf()[0], 0x06);
}

// A password set on a table whose records are still plain: a text memo
// rewritten in its old place is stored enciphered, so the record must go
// out marked 'E' too, also when none of its other bytes changed, and the
// memo reads back as written at once.
TEST_F(TableCipher, AMemoRewrittenInPlaceUnderAPasswordMarksItsRecord) {
  Fpt f(64);
  const uint32_t a = f.add("hello");
  _WORKAREA_* wa = table(0xF5, &f, {" r01" + ref_text(a)});
  ASSERT_TRUE(wa);
  ASSERT_EQ(DBFSETPASSWORD(wa, "pw"), 1);
  _VALUE_ v{};
  v.type = VT_MEMO;
  v.value.text = const_cast<char*>("world");
  ASSERT_EQ(DBFPUTVALUE(wa, 2, &v), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(wa->dbf->currentImage) + 4, 10), ref_text(a));  // in place
  EXPECT_EQ(memo(wa), "world");
  ASSERT_EQ(DBFFLUSH(wa), 1);
  DBFCLOSE(wa);
  EXPECT_EQ(dbf()[32 * 3 + 1], 'E');
  wa = open(dbf(), "E");
  ASSERT_TRUE(wa);
  ASSERT_EQ(DBFSETPASSWORD(wa, "pw"), 1);
  DBFGOTOP(wa);
  EXPECT_EQ(id(wa), "r01");
  EXPECT_EQ(memo(wa), "world");
}

// A record read without its password holds cipher text where the memo
// reference should be: no memo is written through it (2000), so no other
// record's memo can be overwritten.
TEST_F(TableCipher, NoMemoIsWrittenThroughAnEncipheredReference) {
  Fpt f(64);
  const uint32_t a = f.add("first record's memo");
  // Record 2 is enciphered; its stored field bytes happen to read as block a.
  _WORKAREA_* wa = table(0xF5, &f, {" r01" + ref_text(a), "Er02" + ref_text(a)});
  ASSERT_TRUE(wa);
  const auto fptBefore = fpt();
  DBFGO(wa, 2);
  fake::clear_reports();
  _VALUE_ v{};
  v.type = VT_MEMO;
  v.value.text = const_cast<char*>("overwrite");
  EXPECT_EQ(DBFPUTVALUE(wa, 2, &v), 0);
  EXPECT_EQ(fake::codes(), std::vector<int>{zbe::E_READ_ONLY});
  DBFGO(wa, 1);
  EXPECT_EQ(memo(wa), "first record's memo");
  DBFCLOSE(wa);
  EXPECT_EQ(fpt(), fptBefore);
}

// A record whose write fails after its memos were enciphered gets its
// memos back in their plain form: the record is still plain, and a second
// run must not encipher them twice.
TEST_F(TableCipher, AFailedRecordWriteLeavesItsMemosPlain) {
  Fpt f(64);
  const uint32_t a = f.add("memo of the first"), b = f.add("memo of the second");
  _WORKAREA_* wa = table(0xF5, &f, {" r01" + ref_text(a), " r02" + ref_text(b)}, true);
  ASSERT_TRUE(wa);
  ASSERT_EQ(DBFSETPASSWORD(wa, "half"), 1);
  static int tableFd, saved;
  tableFd = wa->dbf->tableFile->fd;
  saved = dup(tableFd);
  static std::string path;
  path = dir_.file("E.DBF");
  // After the first record the table can be read but no more written.
  const intptr_t gauge = plat::create_window(
      [](intptr_t, unsigned msg, uintptr_t, intptr_t, void*) -> intptr_t {
        if (msg != plat::WM_KEYDOWN) return 0;
        const int readOnly = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        dup2(readOnly, tableFd);
        close(readOnly);
        return 0;
      },
      nullptr);
  fake::task_row()->progressWindow = gauge;
  EXPECT_EQ(DBFENCRYPTDBF(wa), 0);
  fake::task_row()->progressWindow = 0;
  plat::destroy_window(gauge);
  ASSERT_EQ(dup2(saved, tableFd), tableFd);
  close(saved);
  DBFGO(wa, 2);
  EXPECT_EQ(wa->dbf->currentImage[0], ' ');
  EXPECT_EQ(memo(wa), "memo of the second");
  ASSERT_EQ(DBFENCRYPTDBF(wa), 1);
  for (uint32_t r : {1u, 2u}) {
    DBFGO(wa, r);
    EXPECT_EQ(wa->dbf->currentImage[0], 'E');
    EXPECT_EQ(memo(wa), r == 1 ? "memo of the first" : "memo of the second");
  }
}

// Memos without a whole signature (blobs written with the signature setting
// 0, texts) are one kind: stored enciphered with their record under a
// password, read back deciphered by the blob calls too, and rewritten by
// both passes. Every one reads back as written at every stage.
TEST_F(TableCipher, UnsignedBlobsReadBackAsWrittenThroughBothPasses) {
  Fpt f(64);
  _WORKAREA_* wa = table(0xF5, &f, {" r01" + ref_text(0), " r02" + ref_text(0)});
  ASSERT_TRUE(wa);
  fake::task_row()->memoSignature = 0;
  // Record 1 written plain, record 2 under the password; one of them longer
  // than 16 bits can count.
  const std::string data[] = {memotest::all_bytes(300), memotest::all_bytes(70000).substr(5)};
  auto put = [&](uint32_t r) {
    DBFGO(wa, r);
    _VALUE_ v{};
    v.type = VT_BLOBDATA;
    v.value.p = const_cast<char*>(data[r - 1].data());
    v.size = uint32_t(data[r - 1].size());
    ASSERT_EQ(DBFPUTVALUE(wa, 2, &v), 1);
    ASSERT_EQ(DBFFLUSH(wa), 1);
  };
  auto check = [&](const char* stage, const char* marks) {
    SCOPED_TRACE(stage);
    for (uint32_t r = 1; r <= 2; ++r) {
      SCOPED_TRACE(r);
      DBFGO(wa, r);
      EXPECT_EQ(wa->dbf->currentImage[0], marks[r - 1]);
      _VALUE_ d{};
      ASSERT_EQ(DBFGETVALUE(wa, 2, &d), 1);
      EXPECT_EQ(d.type, VT_MEMO);
      EXPECT_EQ(d.size, data[r - 1].size());
      std::string buf(data[r - 1].size(), 'x');
      _VALUE_ v{};
      v.type = VT_BLOBDATA;
      v.value.p = buf.data();
      v.size = uint32_t(buf.size());
      ASSERT_EQ(DBFGETVALUE(wa, 2, &v), 1);
      EXPECT_EQ(v.size, data[r - 1].size());
      EXPECT_TRUE(buf == data[r - 1]);
    }
  };
  put(1);
  ASSERT_EQ(DBFSETPASSWORD(wa, "blob"), 1);
  put(2);
  check("written", " E");
  ASSERT_EQ(DBFENCRYPTDBF(wa), 1);
  check("enciphered", "EE");
  ASSERT_EQ(DBFDECRYPTDBF(wa), 1);
  check("deciphered", "  ");
  ASSERT_EQ(DBFSETPASSWORD(wa, "blob"), 1);
  ASSERT_EQ(DBFENCRYPTDBF(wa), 1);
  check("enciphered again", "EE");
  // The stored form is the text memos' form: the data enciphered as a whole.
  DBFCLOSE(wa);
  const auto m = fpt();
  const std::string stored(m.begin() + 8 * 64 + 8, m.begin() + 8 * 64 + 8 + 300);
  EXPECT_TRUE(stored == enc(data[0], key_of("blob")));
}

// A record write of a pass that is cut short (the file size limit) puts
// the record's old bytes back, as every record write does: the record stays
// whole in its old form, and a second run completes the table.
TEST_F(TableCipher, ACutShortRecordWriteOfAPassLeavesTheOldRecord) {
  const std::string path = dir_.file("E.DBF");
  const size_t header = 32 * 2 + 1, L = 4;
  const int rc = tabletest::in_child([&]() -> int {
    fake::install();
    _WORKAREA_* wa = table(0x03, nullptr, {" r01", " r02", "*r03"}, true);
    if (!wa || DBFSETPASSWORD(wa, "short") != 1) return 1;
    const auto before = dbftest::read_file(path);
    if (!tabletest::limit_file_size(header + 2 * L + 2)) return 2;  // two bytes into record 3
    fake::clear_reports();
    if (DBFENCRYPTDBF(wa) != 0) return 3;
    if (fake::codes() != std::vector<int>{zbe::E_FILE_WRITE}) return 4;
    tabletest::lift_file_size_limit();
    const auto after = dbftest::read_file(path);
    if (after.size() != before.size()) return 5;
    if (!std::equal(after.begin() + header + 2 * L, after.begin() + header + 3 * L, before.begin() + header + 2 * L))
      return 6;
    DBFGO(wa, 3);
    if (wa->dbf->currentImage[0] != '*' || id(wa) != "r03") return 7;
    if (DBFENCRYPTDBF(wa) != 1) return 8;
    DBFGO(wa, 3);
    if (wa->dbf->currentImage[0] != 'D' || id(wa) != "r03") return 9;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
