// Table encryption: the record hooks of the record buffer (see joins.h), the
// password method and the two whole-table passes. The cipher itself is in
// common/ (zbe/cipher.h), shared with the engine. It is an obfuscation, not
// protection (see docs/driver.md).
//
// The whole-table passes work on the stored bytes: a record marked ' ' or
// '*' is enciphered (its text memos and V-field spills with it, raw and in
// place, whatever their length) and marked 'E' or 'D'; deciphering undoes
// exactly that. A record already in the wanted form is left alone, so a run
// that failed midway leaves a table that still reads with the password and
// that a second run completes.
#include <cstring>
#include <vector>

#include "zbe/dbfarea.h"
#include "file.h"
#include "frame.h"
#include "joins.h"
#include "lock.h"
#include "memo.h"
#include "methods.h"
#include "nav.h"
#include "plat/platform.h"
#include "record.h"
#include "services.h"
#include "vfield.h"
#include "zbe/cipher.h"
#include "zbe/errors.h"

using namespace vcdx;

namespace vcdx::join {

void record_decipher(WA* wa, unsigned char* image) {
  const uint16_t L = wa->dbf->recordLength;
  if (L > 1) zbe::CRYPTDECODE(image + 1, image + 1, wa->tableKey, L - 1u);
}

void record_encipher(WA* wa, unsigned char* image) {
  const uint16_t L = wa->dbf->recordLength;
  if (L > 1) zbe::CRYPTENCODE(image + 1, image + 1, wa->tableKey, L - 1u);
}

}  // namespace vcdx::join

namespace {

bool is_cipher_mark(unsigned char c) { return c == 'E' || c == 'D'; }

// The table declares a memo file (the rule of the open).
bool has_memo_file(const DBFAREA* d) {
  const unsigned char v = d->header[0];
  return (v & 0x80) || (v == 0x30 && (d->header[28] & 2));
}

// Enciphers or deciphers the stored bytes of one raw memo range in place.
bool crypt_range(WA* wa, FILEREC* f, int64_t offset, uint32_t length, bool encipher) {
  // A reference the memo file does not hold names nothing to rewrite.
  const int64_t size = FILESIZE(f);
  if (length == 0 || offset < 0 || offset + int64_t(length) > size) return true;
  std::vector<unsigned char> bytes;
  try {
    bytes.resize(length);
  } catch (...) {
    report_msg(zbe::E_MEMO_ALLOC);
    return false;
  }
  if (FILESEEK(f, offset, 0) != offset || FILEHREAD(f, bytes.data(), length) != int64_t(length)) {
    report(zbe::E_FILE_READ_MEMO);
    return false;
  }
  if (encipher)
    zbe::CRYPTENCODE(bytes.data(), bytes.data(), wa->tableKey, length);
  else
    zbe::CRYPTDECODE(bytes.data(), bytes.data(), wa->tableKey, length);
  if (FILESEEK(f, offset, 0) != offset || FILEHWRITE(f, bytes.data(), length) != int64_t(length)) {
    report(zbe::E_MEMO_WRITE);
    return false;
  }
  return true;
}

// A memo range one record's pass has rewritten.
struct Range {
  int64_t offset;
  uint32_t length;
};

// The text memos and V-field spills a plain record image refers to; the
// ranges rewritten so far go to done.
bool crypt_memos(WA* wa, unsigned char* plain, bool encipher, std::vector<Range>& done) {
  DBFAREA* d = wa->dbf;
  if (!has_memo_file(d)) return true;
  FILEREC* f = nullptr;
  for (uint16_t i = 0; i < d->fieldCount; ++i) {
    const DBFFIELD& fd = d->fields[i];
    int64_t offset = -1;
    uint32_t length = 0;
    if (fd.type == 'M') {
      const MEMOREF ref = MEMOFIELDREF(wa, plain + fd.offset, fd.length);
      const uint32_t block = MEMOREFBLOCK(ref);
      if (!block || MEMOISBLOB(wa, ref) != MEMO_TEXT) continue;
      if (!f && !(f = MEMOFILEOPEN(wa))) return false;
      MEMOBLOCK head;
      if (MEMOBLOCKHEAD(wa, f, block, &head) != 1) continue;
      offset = head.offset + 8;
      length = head.length;
    } else {
      uint32_t block;
      if (!VFIELDSPILL(d, plain, i, &block, &length)) continue;
      if (!f && !(f = MEMOFILEOPEN(wa))) return false;
      offset = int64_t(block) * MEMOBLOCKSIZE(d);
    }
    if (!crypt_range(wa, f, offset, length, encipher)) return false;
    done.push_back({offset, length});
  }
  return true;
}

// A record that stays in its old form gets its memos back in the old form
// too: read with the record's own mark they must make sense, and the next
// run rewrites them once, not twice.
void undo_memos(WA* wa, const std::vector<Range>& done, bool encipher) {
  FILEREC* f = wa->dbf->memoFile;
  if (!f) return;
  for (auto r = done.rbegin(); r != done.rend(); ++r) crypt_range(wa, f, r->offset, r->length, !encipher);
}

// One record in its stored form: enciphered (or deciphered) with its memos.
bool crypt_record(WA* wa, uint32_t r, bool encipher) {
  DBFAREA* d = wa->dbf;
  const uint16_t L = d->recordLength;
  const int64_t at = int64_t(dbf_header_length(d)) + (int64_t(r) - 1) * L;
  std::vector<unsigned char> rec(L);
  if (FILESEEK(d->tableFile, at, 0) != at || FILEREAD(d->tableFile, rec.data(), L) != L) {
    report(zbe::E_FILE_READ);
    return false;
  }
  const bool deleted = rec[0] == '*' || rec[0] == 'D';
  if (encipher == is_cipher_mark(rec[0])) return true;  // already in that form
  const std::vector<unsigned char> old = rec;
  std::vector<Range> done;
  if (encipher) {
    if (!crypt_memos(wa, rec.data(), true, done)) {
      undo_memos(wa, done, encipher);
      return false;
    }
    join::record_encipher(wa, rec.data());
    rec[0] = deleted ? 'D' : 'E';
  } else {
    join::record_decipher(wa, rec.data());
    if (!crypt_memos(wa, rec.data(), false, done)) {
      undo_memos(wa, done, encipher);
      return false;
    }
    rec[0] = deleted ? '*' : ' ';
  }
  if (FILESEEK(d->tableFile, at, 0) != at || FILEWRITE(d->tableFile, rec.data(), L) != L) {
    // A write cut short leaves the head of the new form over the old one:
    // the old bytes go back, so that the record stays whole in its old form.
    if (FILESEEK(d->tableFile, at, 0) == at) FILEWRITE(d->tableFile, old.data(), L);
    report(zbe::E_FILE_WRITE);
    undo_memos(wa, done, encipher);
    return false;
  }
  return true;
}

int crypt_table(WA* wa, bool encipher) {
  DBFAREA* d = wa->dbf;
  if (LOCKRECORD(wa, -1, 0) != 0) {
    report(zbe::E_WRITE_LOCKED);
    return 0;
  }
  // No key is touched while the records are rewritten: their plain
  // contents stay the same, so the orders stay valid.
  ORDERTAG* controlling = d->controllingOrder;
  const int16_t orders = wa->orderCount;
  d->controllingOrder = nullptr;
  wa->orderCount = 0;
  _TASKINFO_* t = task();
  if (t && t->progressWindow && !plat::is_window(t->progressWindow)) t->progressWindow = 0;
  const intptr_t gauge = t ? t->progressWindow : 0;

  dbf_set_record_count(d, 0xFFFFFFFFu);
  const int32_t count = RECCOUNTBODY(d);
  int last = 0;
  bool complete = count >= 0;
  for (int32_t r = 1; complete && r <= count; ++r) {
    complete = crypt_record(wa, uint32_t(r), encipher);
    if (!complete || !gauge) continue;
    const int pct = int(int64_t(r) * 100 / count);
    if (pct >= 1 && pct <= 100 && pct != last) {
      plat::send_message(gauge, plat::WM_KEYDOWN, uintptr_t(intptr_t(-pct)), 0);
      last = pct;
    }
  }
  d->controllingOrder = controlling;
  wa->orderCount = orders;
  // The buffer shows the record in its new form at the next read.
  d->bufferValid = 0;
  d->storedRecord = 0;
  if (complete) {
    if (gauge && last != 100) plat::send_message(gauge, plat::WM_KEYDOWN, uintptr_t(intptr_t(-100)), 0);
    unsigned char& version = d->header[0];
    const unsigned char oldVersion = version;
    if (encipher && version == 0xF5) version = 0xF6;
    else if (encipher && version == 0x03) version = 0x06;
    else if (!encipher && version == 0xF6) version = 0xF5;
    else if (!encipher && version == 0x06) version = 0x03;
    dbf_set_record_count(d, 0xFFFFFFFFu);
    RECCOUNTBODY(d);
    HEADERSTAMPDATE(d);
    if (FILESEEK(d->tableFile, 0, 0) != 0 || FILEWRITE(d->tableFile, d->header, 8) != 8) {
      // The version stays the file's: a second run finds every record in
      // its new form and writes the header again.
      version = oldVersion;
      report_msg(zbe::E_FILE_WRITE);
      complete = false;
    } else {
      d->appended = 0;
      if (!encipher) wa->passwordSet = 0;
    }
  }
  // Released on every path: a run that stopped midway leaves no lock behind.
  UNLOCKRECORD(wa, -1);
  return complete ? 1 : 0;
}

// The frame of the two table methods: nothing without a password, nor
// after a failed flush (the edit stays in the buffer for a retry; the pass
// would have the record read again under it).
bool table_frame(WA* wa) { return frame(wa, "VRW") && wa->passwordSet && DBFFLUSH(wa); }

}  // namespace

extern "C" {

MRESULT DBFSETPASSWORD(WA* wa, const char* password) {
  if (!frame(wa, "VR")) return 0;
  // The record is read again in the new key: as at a move, an edit that
  // cannot be written is dropped, not left marked over the record as stored.
  const int flushed = MOVEFLUSH(wa);
  if (password) {
    // The key is derived from a copy: the caller's text is never changed.
    uint8_t block[zbe::CRYPT_KEY_SIZE];
    zbe::CRYPTPASSWORDBLOCK(password, block);
    zbe::CRYPTMAKEKEY(block, wa->tableKey);
    zbe::CRYPTWIPE(block, sizeof block);
    wa->passwordSet = 1;
  } else {
    wa->passwordSet = 0;
  }
  RECORDREAD(wa, wa->dbf->recordNumber);
  return flushed ? 1 : 0;
}

MRESULT DBFENCRYPTDBF(WA* wa) {
  if (!table_frame(wa)) return 0;
  return static_cast<MRESULT>(crypt_table(wa, true));
}

MRESULT DBFDECRYPTDBF(WA* wa) {
  if (!table_frame(wa)) return 0;
  return static_cast<MRESULT>(crypt_table(wa, false));
}

}  // extern "C"
