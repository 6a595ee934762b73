// The record buffer and moving records between it and the table file:
// reading, writing back, appending, the commit, delete and recall marks, the
// changed and clean marks and replacing the whole image.
//
// The current image always holds the record in its plain form (deciphered,
// ANSI when the area translates). A write builds the file form in a buffer of
// its own, so a write that fails leaves the image as it was, still marked
// changed, and a second attempt starts from the same plain image.
#include "record.h"

#include <cstring>
#include <vector>

#include "zbe/dbfarea.h"
#include "file.h"
#include "frame.h"
#include "joins.h"
#include "lock.h"
#include "methods.h"
#include "nav.h"
#include "plat/platform.h"
#include "services.h"
#include "short_copy.h"
#include "zbe/errors.h"

using namespace vcdx;

namespace {

constexpr unsigned char EOF_MARK = 0x1A;

bool is_cipher_mark(unsigned char c) { return c == 'E' || c == 'D'; }

int32_t record_number(const DBFAREA* d) { return static_cast<int32_t>(d->recordNumber); }

int64_t record_position(const DBFAREA* d, uint32_t n) {
  return int64_t(dbf_header_length(d)) + (int64_t(n) - 1) * d->recordLength;
}

// Reads record n into dst in its plain form (and, when asked, its bytes as
// stored into raw); 2100 after a short read.
bool read_plain(WA* wa, uint32_t n, unsigned char* dst, unsigned char* raw = nullptr) {
  DBFAREA* d = wa->dbf;
  const uint16_t L = d->recordLength;
  const int64_t position = record_position(d, n);
  // A scan's record mostly lies in the block the table file found last.
  if (const unsigned char* cached = FILECACHEDAT(d->tableFile, position, L)) {
    short_copy(dst, cached, L);
  } else if (FILEREADAT(d->tableFile, position, dst, L) != L) {
    report(zbe::E_FILE_READ);
    return false;
  }
  if (raw) std::memcpy(raw, dst, L);
  if (wa->passwordSet || d->translate) RECORDPLAIN(wa, dst);
  return true;
}

// The delete byte as stored: with a password 'D' (deleted) or 'E', else '*' or ' '.
unsigned char stored_delete_byte(const WA* wa, unsigned char c) {
  const bool deleted = c == '*' || c == 'D';
  if (wa->passwordSet) return deleted ? 'D' : 'E';
  return deleted ? '*' : ' ';
}

// Writes count bytes at the position; every byte must reach the file.
bool write_all(FILEREC* f, int64_t position, const unsigned char* bytes, uint32_t count) {
  if (FILESEEK(f, position, 0) != position) return false;
  return FILEWRITE(f, bytes, count) == static_cast<int32_t>(count);
}

// The driver's copy of a record's bytes as stored, after the RECORDBUFFER's NUL.
unsigned char* stored_bytes(const DBFAREA* d) { return d->storedImage + 3 * size_t(d->recordLength) + 1; }

// No record to change: before the first record, on the phantom record past
// the end (EOF), or on a number the table does not hold (a shared table's
// count is taken again before the number is refused). An edit there would
// never be written.
bool no_record(DBFAREA* d) {
  const int32_t r = record_number(d);
  if (r < 1 || d->eof) return true;
  const int32_t stored = static_cast<int32_t>(dbf_record_count(d));
  if (stored >= 0 && r <= stored) return false;
  return r > RECCOUNTBODY(d);
}

// The delete and recall marks: 3100 on no record.
MRESULT change_mark(WA* wa, unsigned char from, unsigned char to, unsigned char fromCipher,
                    unsigned char toCipher) {
  if (!frame(wa, "VRLW")) return 0;
  if (no_record(wa->dbf)) {
    report(zbe::E_RECORD_NUMBER);
    return 0;
  }
  unsigned char& mark = wa->dbf->currentImage[0];
  if (mark == from)
    mark = to;
  else if (mark == fromCipher)
    mark = toCipher;
  DBFGOHOTBODY(wa);
  return 1;
}

constexpr unsigned char VERSION_BINARY_FIELDS = 0x30;

// Fields that tables of version 0x30 store as binary numbers: memo, general,
// picture and blob references (4-byte block numbers), integers, date-times,
// currency, doubles and the null-flag bytes. Empty, they hold zero bytes;
// blanks there would read as numbers (538976288, block 0x20202020) or as a
// date-time no program accepts.
bool stored_binary(const DBFAREA* d, const DBFFIELD& f) {
  if (d->header[0] != VERSION_BINARY_FIELDS) return false;
  switch (f.type) {
    case 'M': case 'G': case 'P': case 'W': case 'B':
    case 'I': case 'T': case 'Y': case '0':
      return true;
    default:
      return false;
  }
}

// An empty field: zero bytes where the table stores binary numbers, else blanks.
void blank_field(const DBFAREA* d, const DBFFIELD& f, unsigned char* image) {
  std::memset(image + f.offset, stored_binary(d, f) ? 0 : ' ', f.length);
}

// An empty record (delete byte blank) into dst.
void blank_image(const DBFAREA* d, unsigned char* dst) {
  std::memset(dst, ' ', d->recordLength);
  if (d->header[0] != VERSION_BINARY_FIELDS) return;
  for (uint16_t i = 0; i < d->fieldCount; ++i)
    if (stored_binary(d, d->fields[i])) blank_field(d, d->fields[i], dst);
}

// The file form of a plain image into out (OEM when the area translates,
// the delete byte as stored, enciphered with a password); answers the delete
// byte.
unsigned char file_form(WA* wa, const unsigned char* plain, unsigned char* out) {
  const DBFAREA* d = wa->dbf;
  const uint16_t L = d->recordLength;
  std::memcpy(out, plain, L);
  if (d->translate) plat::ansi_to_oem(reinterpret_cast<const char*>(out), reinterpret_cast<char*>(out), L);
  out[0] = stored_delete_byte(wa, plain[0]);
  if (wa->passwordSet) join::record_encipher(wa, out);
  return out[0];
}

void release_single_lock(WA* wa) {
  DBFAREA* d = wa->dbf;
  if (d->singleLockedRecord) UNLOCKRECORD(wa, static_cast<int32_t>(d->singleLockedRecord));
}

}  // namespace

bool RECORDBUFFERALLOC(DBFAREA* d, uint16_t recordLength) {
  uint32_t L = recordLength;
  // The three images and their NUL, then the driver's copy of the record's
  // bytes as stored (storedRecord).
  auto* buf = static_cast<unsigned char*>(mem_alloc(4 * L + 1));
  if (!buf) return false;
  std::memset(buf, ' ', 3 * L);
  buf[3 * L] = 0;
  d->storedRecord = 0;
  d->storedImage = buf;
  d->currentImage = buf + L;
  d->asReadImage = buf + 2 * L;
  d->currentImage[L] = 0;  // ends the current image as a text until the first read
  return true;
}

void HEADERSTAMPDATE(DBFAREA* d) {
  struct tm now = plat::local_now();
  d->header[1] = static_cast<unsigned char>(now.tm_year);
  d->header[2] = static_cast<unsigned char>(now.tm_mon + 1);
  d->header[3] = static_cast<unsigned char>(now.tm_mday);
}

void RECORDBLANK(WA* wa) { blank_image(wa->dbf, wa->dbf->currentImage); }

int RECORDSEEK(WA* wa, uint32_t n) {
  DBFAREA* d = wa->dbf;
  int64_t pos = record_position(d, n);
  return pos >= 0 && FILESEEK(d->tableFile, pos, 0) == pos ? 1 : 0;
}

void RECORDPLAIN(WA* wa, unsigned char* image) {
  DBFAREA* d = wa->dbf;
  if (wa->passwordSet && is_cipher_mark(image[0])) join::record_decipher(wa, image);
  if (d->translate)
    plat::oem_to_ansi(reinterpret_cast<const char*>(image), reinterpret_cast<char*>(image), d->recordLength);
}

namespace {

__attribute__((noinline)) int record_read(WA* wa, uint32_t n) {
  DBFAREA* d = wa->dbf;
  int result = 1;
  if (!d->eof) {
    d->recordNumber = n;
    d->bufferValid = 1;
    // Under this area's lock of the record nobody else changes it: its bytes
    // as read are still the stored ones when the area writes it.
    const bool keep = d->shared && RECORDHELD(wa, n);
    d->storedRecord = 0;
    if (!read_plain(wa, n, d->currentImage, keep ? stored_bytes(d) : nullptr))
      result = 0;
    else if (keep)
      d->storedRecord = n;
  }
  short_copy(d->asReadImage, d->currentImage, d->recordLength);
  return result;
}

}  // namespace

int RECORDREAD(WA* wa, uint32_t n) {
  DBFAREA* d = wa->dbf;
  // A record of an exclusive table in the block its file found last, stored
  // as it is used (no cipher, no translation): straight into both images.
  if (!d->eof && !d->shared && !wa->passwordSet && !d->translate) {
    const uint16_t L = d->recordLength;
    if (const unsigned char* stored = FILECACHEDAT(d->tableFile, record_position(d, n), L)) {
      d->recordNumber = n;
      d->bufferValid = 1;
      d->storedRecord = 0;
      short_copy_twice(d->currentImage, d->asReadImage, stored, L);
      return 1;
    }
  }
  return record_read(wa, n);
}

int RECORDWRITE(WA* wa, uint32_t n) {
  DBFAREA* d = wa->dbf;
  const int16_t wasChanged = d->changed;
  const int16_t wasAppended = d->appended;
  DBFGOCOLD(wa);
  if (d->readOnly || !d->tableFile || n < 1) return 0;
  const uint16_t L = d->recordLength;
  unsigned char* cur = d->currentImage;
  auto keep_changes = [&]() {
    d->changed = wasChanged;
    d->appended = wasAppended;
  };

  // An image still holding cipher text (read without the password) must
  // not go back to the file marked as plain text.
  if (!wa->passwordSet && is_cipher_mark(cur[0])) {
    keep_changes();
    report(zbe::E_READ_ONLY);
    return 0;
  }
  if (LOCKRECORD(wa, static_cast<int32_t>(n), 0) != 0) {
    keep_changes();
    report(zbe::E_WRITE_LOCKED);
    return 0;
  }
  const bool appending = d->appendingRecord != 0;
  auto fail = [&]() {
    keep_changes();
    if (!appending) release_single_lock(wa);
    return 0;
  };
  // The new file form, then the record's bytes as they stand in the file.
  std::vector<unsigned char> work(2 * size_t(L));
  unsigned char* out = work.data();
  unsigned char* stored = out + L;
  if (appending) {
    std::memcpy(d->storedImage, d->asReadImage, L);
    // The file holds the empty record the append wrote.
    blank_image(d, out);
    file_form(wa, out, stored);
  } else if (wa->orderCount == 0 && d->storedRecord == n && RECORDHELD(wa, n)) {
    // Read under the lock still held: the bytes as read are the stored ones,
    // and without orders nothing needs the stored record in plain form. A
    // file form equal to them needs no write.
    std::memcpy(stored, stored_bytes(d), L);
    file_form(wa, cur, out);
    if (std::memcmp(out, stored, L) == 0) {
      release_single_lock(wa);
      d->recordNumber = n;
      return 1;
    }
  } else {
    if (!read_plain(wa, n, d->storedImage, stored)) return fail();
    // An image equal to the stored record needs no write (and no key work).
    if (std::memcmp(cur, d->storedImage, L) == 0) {
      release_single_lock(wa);
      d->recordNumber = n;
      return 1;
    }
  }

  if (wa->orderCount > 0 && !join::record_keys_ready(wa)) return fail();
  const unsigned char mark = file_form(wa, cur, out);
  const int64_t position = record_position(d, n);
  if (!write_all(d->tableFile, position, out, L)) {
    // A write cut short leaves the head of the new record over the old one:
    // the stored bytes go back, so that no record is ever half of each
    // (the edit stays in the buffer for a retry).
    write_all(d->tableFile, position, stored, L);
    report(zbe::E_FILE_WRITE);
    return fail();
  }
  cur[0] = mark;
  if (d->storedRecord == n) std::memcpy(stored_bytes(d), out, L);
  d->recordNumber = n;

  // The record stays locked until its keys are in the orders: another
  // program taking it in between would find the keys of neither version.
  join::record_key_upkeep(wa, n);
  if (!appending) release_single_lock(wa);
  d->appendingRecord = 0;
  if (d->queryBitmap && d->queryCode) {
    DBFGOHOTBODY(wa);
    DBFGOCOLD(wa);
  }
  return 1;
}

int TABLECOMMIT(WA* wa) {
  DBFAREA* d = wa->dbf;
  if (!d->tableFile) return 0;
  bool headerWritten = true;
  if (d->appended == 1 && !d->readOnly) {
    // The count is taken under the header lock, so that no append of
    // another program falls between counting and writing.
    LOCKRECORD(wa, 0, 0);
    dbf_set_record_count(d, 0xFFFFFFFFu);
    RECCOUNTBODY(d);
    HEADERSTAMPDATE(d);
    if (write_all(d->tableFile, 0, d->header, 32)) {
      d->appended = 0;
    } else {
      // Still marked appended: the next commit writes the header again.
      report_msg(zbe::E_FILE_WRITE);
      headerWritten = false;
    }
    UNLOCKRECORD(wa, 0);
  }
  int result;
  if (!d->changed || d->readOnly) {
    const int16_t appended = d->appended;
    DBFGOCOLD(wa);
    if (!headerWritten) d->appended = appended;
    result = 1;
  } else if (record_number(d) >= 1) {
    result = RECORDWRITE(wa, d->recordNumber);
    if (!headerWritten) d->appended = 1;
  } else {
    report(zbe::E_WRITE_RECNO);
    result = 0;
  }
  return headerWritten ? result : 0;
}

void RECORDAPPENDDROP(WA* wa) {
  DBFAREA* d = wa->dbf;
  const uint32_t m = d->appendingRecord;
  d->appendingRecord = 0;
  if (!m || wa->orderCount <= 0) return;
  // The record stays as the append wrote it, blank: its keys go in now.
  blank_image(d, d->currentImage);
  join::append_key_insert(wa, m);
}

int MOVEFLUSHBODY(WA* wa) {
  if (DBFFLUSH(wa)) return 1;
  DBFAREA* d = wa->dbf;
  d->changed = 0;
  RECORDAPPENDDROP(wa);
  d->bufferValid = 0;
  return 0;
}

void COMMITDTAEDITS(WA* wa) {
  DBFAREA* d = wa->dbf;
  if (!d || d->readOnly || record_number(d) < 1 || !wa->boundWindows) return;
  // Taking over a bound window's pending edit needs the host program's
  // string service, which no host registers yet: a window can only be bound
  // through it, so the list of bound windows stays empty and there is
  // nothing to take over.
}

int DBFGOHOTBODY(WA* wa) {
  DBFAREA* d = wa->dbf;
  if (!d->eof) d->changed = 1;
  if (!d->bufferValid) RECORDREAD(wa, d->recordNumber);
  d->modified = 1;
  if (d->queryBitmap && d->queryCode) join::record_query_bits(wa);
  RESETNAVSTATE(wa);
  return 1;
}

int DBFPUTRECBODY(WA* wa, const char* image) {
  DBFAREA* d = wa->dbf;
  // The phantom record past the end cannot take an image.
  if (no_record(d)) {
    report(zbe::E_RECORD_NUMBER);
    return 0;
  }
  if (!image) {
    report(zbe::E_BAD_ADDRESS);
    return 0;
  }
  if (!DBFFLUSH(wa)) return 0;
  std::memcpy(d->currentImage, image, d->recordLength);
  DBFGOHOTBODY(wa);
  return 1;
}

int DBFAPPENDBODY(WA* wa, uint16_t copy) {
  DBFAREA* d = wa->dbf;
  const uint16_t L = d->recordLength;
  unsigned char* cur = d->currentImage;

  if (copy) {
    // The copy is of the record the area stands on, read if not yet loaded.
    if (!d->bufferValid && !d->eof) RECORDREAD(wa, d->recordNumber);
    for (uint16_t i = 0; i < d->fieldCount; ++i)
      if (d->fields[i].type == 'M') blank_field(d, d->fields[i], cur);
  } else {
    RECORDBLANK(wa);
  }
  d->eof = 0;
  d->bof = 0;
  if (d->appendingRecord && wa->orderCount > 0) {
    d->changed = 1;
    // Refused: the record keeps its changed mark and a later flush retries.
    if (!DBFFLUSH(wa)) return 0;
  } else {
    // The appended mark stays: a copy appended before this one is counted
    // in the header only at the next commit, also if this write fails.
    d->changed = 0;
    d->appendingRecord = 0;
  }

  // A lock that cannot be had gives up instead of waiting for ever.
  auto locked_out = [&]() {
    GOPHANTOM(wa);
    report(zbe::E_WRITE_LOCKED);
    return 0;
  };
  // A copy whose keys cannot all be built is not appended (reported).
  if (copy && wa->orderCount > 0 && !join::record_keys_ready(wa)) {
    GOPHANTOM(wa);
    return 0;
  }
  const bool shared = d->shared != 0;
  if (shared && LOCKRECORD(wa, 0, 0) != 0) return locked_out();

  dbf_set_record_count(d, 0xFFFFFFFFu);
  int32_t c = RECCOUNTBODY(d);
  uint32_t m = static_cast<uint32_t>(c) + 1;
  d->recordNumber = m;
  if (shared) {
    for (;;) {
      int rc = LOCKRECORD(wa, static_cast<int32_t>(m), 0);
      if (rc != 0) {
        UNLOCKRECORD(wa, 0);
        return locked_out();
      }
      dbf_set_record_count(d, 0xFFFFFFFFu);
      c = RECCOUNTBODY(d);
      if (static_cast<uint32_t>(c) + 1 == m) break;
      m = static_cast<uint32_t>(c) + 1;
      d->recordNumber = m;
    }
  }
  dbf_set_record_count(d, m);
  d->storedRecord = 0;

  // The record and the end-of-file mark go out in one write.
  std::vector<unsigned char> out(cur, cur + L);
  out.push_back(EOF_MARK);
  if (copy && d->translate)
    plat::ansi_to_oem(reinterpret_cast<const char*>(out.data()), reinterpret_cast<char*>(out.data()), L);
  if (wa->passwordSet) {
    out[0] = 'E';
    join::record_encipher(wa, out.data());
  }
  const int64_t position = record_position(d, m);
  const int64_t sizeBefore = FILESIZE(d->tableFile);
  if (!write_all(d->tableFile, position, out.data(), L + 1u)) {
    // Cut what part of the record reached the file and put the old end
    // mark back, so that no half record is counted.
    if (FILESEEK(d->tableFile, position, 0) == position && FILEWRITE(d->tableFile, nullptr, 0) == 0 &&
        sizeBefore > position)
      FILEWRITE(d->tableFile, &EOF_MARK, 1);
    dbf_set_record_count(d, m - 1);
    UNLOCKRECORD(wa, 0);
    UNLOCKRECORD(wa, static_cast<int32_t>(m));
    GOPHANTOM(wa);
    report(zbe::E_FILE_WRITE);
    return 0;
  }
  // The keys once the record is there (still under the header lock): a
  // failed write leaves no entry naming a record the table does not have.
  if (copy) join::append_key_insert(wa, m);
  if (wa->passwordSet) cur[0] = 'E';
  if (!copy) {
    d->appendingRecord = m;
    d->bufferValid = 1;
  } else if (d->queryBitmap) {
    DBFGOHOTBODY(wa);
  }
  d->changed = 0;
  d->modified = 1;
  d->appended = 1;
  int result = shared ? TABLECOMMIT(wa) : 1;
  if (!result)
    GOPHANTOM(wa);
  else if (d->appendingRecord)
    d->changed = 1;  // its first flush inserts its keys
  return result;
}

extern "C" {

MRESULT DBFFLUSH(WA* wa) {
  if (!wa || !wa->dbf) return 0;
  DBFAREA* d = wa->dbf;
  if (wa->boundWindows && svc()->VQ_DTAREQUEST && svc()->VQ_DTAREQUEST()) COMMITDTAEDITS(wa);
  MRESULT result = 1;
  if (d->changed || d->appended) result = static_cast<MRESULT>(TABLECOMMIT(wa) > 0 ? 1 : 0);
  if (wa->commitToDisk) {
    // The engine's commit syncs the descriptors next: the blocks an
    // exclusive table keeps in the cache must be in the files by then.
    FILEREC* files[] = {d->tableFile, d->memoFile};
    for (FILEREC* f : files)
      if (f && f->cache && CACHEFLUSH(f, 0) != 0) result = 0;
  }
  return result;
}

MRESULT DBFGOCOLD(WA* wa) {
  if (!wa || !wa->dbf) return 0;
  wa->dbf->changed = 0;
  wa->dbf->appended = 0;
  return 1;
}

MRESULT DBFGOHOT(WA* wa) {
  if (!wa || !wa->dbf) return 0;
  return static_cast<MRESULT>(DBFGOHOTBODY(wa));
}

MRESULT DBFPUTREC(WA* wa, const char* image) {
  if (!frame(wa, "VRLW")) return 0;
  return static_cast<MRESULT>(DBFPUTRECBODY(wa, image));
}

MRESULT DBFDELETE(WA* wa) { return change_mark(wa, ' ', '*', 'E', 'D'); }

MRESULT DBFRECALL(WA* wa) { return change_mark(wa, '*', ' ', 'D', 'E'); }

MRESULT DBFDELETED(WA* wa, uint16_t* out) {
  if (!frame(wa, "VRL")) return 0;
  unsigned char mark = wa->dbf->currentImage[0];
  if (out) *out = (mark == '*' || mark == 'D') ? 1 : 0;
  return 1;
}

MRESULT DBFAPPEND(WA* wa, uint16_t copy) {
  if (!frame(wa, "VW")) return 0;
  if (!copy || wa->dbf->changed) {
    // An edit that could not be written stays in the buffer, still marked
    // changed, instead of being blanked away by the new record.
    if (!DBFFLUSH(wa)) return 0;
  } else if (wa->boundWindows && wa->pendingEdit) {
    // The copy carries what the windows still hold.
    if (svc()->VQ_DTAREQUEST && svc()->VQ_DTAREQUEST()) COMMITDTAEDITS(wa);
    wa->pendingEdit = 0;
  }
  return static_cast<MRESULT>(DBFAPPENDBODY(wa, copy));
}

}  // extern "C"
