// Opening, preparing, closing and releasing tables.
#include <cstring>

#include "zbe/dbfarea.h"
#include "file.h"
#include "frame.h"
#include "lock.h"
#include "memo.h"
#include "methods.h"
#include "nav.h"
#include "plat/platform.h"
#include "record.h"
#include "services.h"
#include "zbe/cipher.h"
#include "zbe/errors.h"

using namespace vcdx;

namespace {

constexpr int ALIAS_MAX = 10;

// Upper-cased alias of at most 10 characters in out (11 bytes); false when a
// character is not A-Z, a-z, 0-9 or '_'. The caller's text is never changed.
bool make_alias(const char* alias, char* out) {
  char buf[DBF_PATH_SIZE];
  size_t n = alias ? std::strlen(alias) : 0;
  if (n >= sizeof buf) n = sizeof buf - 1;
  if (n) std::memcpy(buf, alias, n);
  buf[n] = 0;
  plat::ansi_upper(buf);
  // All characters are checked before the cut to ten, so a bad character in position eleven still
  // refuses the alias. A null or empty alias passes the loop and comes out as an empty string.
  for (size_t i = 0; i < n; ++i)
    if (!ISIDENTCHAR(static_cast<unsigned char>(buf[i]))) return false;
  if (n > ALIAS_MAX) n = ALIAS_MAX;
  std::memcpy(out, buf, n);
  out[n] = 0;
  return true;
}

// Another open area of the task already has this alias (ignoring case).
bool alias_taken(const _TASKINFO_* t, const WA* self, const char* alias) {
  if (!t || !t->areaTable) return false;
  for (int i = 1; i < AREATABLE_ROWS; ++i) {
    const WA* other = t->areaTable[i].area;
    // Areas without a DBFAREA have no alias to compare. Callers attach their own DBFAREA to wa
    // before asking, so self has to be skipped by pointer.
    if (!other || other == self || !other->dbf) continue;
    if (plat::lstrcmpi(other->dbf->alias, alias) == 0) return true;
  }
  return false;
}

// Built byte by byte because the header is little-endian on disk whatever the host order: 61 00
// gives 0x0061, 97.
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

// Frees memory only. Open files and the filter and query blocks must be dealt with before, as
// DBFCLOSE does. The work area itself stays, with dbf null, so a second call finds nothing left to
// free.
void free_table_memory(WA* wa) {
  // The table key does not outlive the table.
  zbe::CRYPTWIPE(wa->tableKey, sizeof wa->tableKey);
  wa->passwordSet = 0;
  DBFAREA* d = wa->dbf;
  if (!d) return;
  mem_free(d->fields);
  mem_free(d->storedImage);
  mem_free(d);
  wa->dbf = nullptr;
}

// Gives back a work area the engine allocated: its blocks and its row.
void release_workarea(_TASKINFO_* t, WA* wa) {
  // Table rows count from 1, so 0 can mean that the area has no row.
  int row = 0;
  if (t && t->areaTable) {
    for (int i = 1; i < AREATABLE_ROWS; ++i)
      if (t->areaTable[i].area == wa) row = i;
    if (row) {
      plat::area_rows_cleared();
      t->areaTable[row].area = nullptr;
      t->areaTable[row].type = 0;
      if (t->currentArea == row) t->currentArea = 0;
    }
  }
  mem_free(wa->evalBlock);
  mem_free(wa);
}

// The reading rules of the header: version byte and sizes.
bool header_acceptable(const unsigned char* h, int64_t fileSize) {
  uint16_t headerLength = le16(h + 8);
  switch (h[0]) {
    case 0x03:
    case 0xF5:
    case 0xF6:
      return headerLength >= 32;
    case 0x30:
      return headerLength >= 32 + 263;
    case 0x06: {
      int32_t recordLength = le16(h + 10);
      if (headerLength < 32 || recordLength < 2 || fileSize < 0) return false;
      int64_t rest = fileSize - headerLength;
      // The records must fill the file exactly or leave one byte, such as an end mark. With a
      // header of 97 and records of 20, sizes 297 and 298 pass and 299 fails. The check for a
      // length below 2 above also keeps this division from a zero divisor.
      return rest >= 0 && rest % recordLength <= 1;
    }
    default:
      return false;
  }
}

}  // namespace

extern "C" {

MRESULT DBFOPEN(WA* wa, DBOPENINFO* req) {
  _TASKINFO_* t = task();
  int code = 0;
  const char* codeArg = nullptr;
  char alias[ALIAS_MAX + 1];
  char name[FILE_PATH_SIZE];
  unsigned char* header = nullptr;
  DBFAREA* d = nullptr;
  FILEREC* f = nullptr;

  if (!wa || !req || !t) {
    if (req) req->area = 0;
    return 0;
  }
  // Runs once: each break goes to the shared cleanup below, and success returns from inside. A
  // break with code still 0, as after a failed allocation, reports nothing here.
  do {
    if (!make_alias(req->alias, alias)) {
      code = zbe::E_ALIAS_CHARS;
      break;
    }
    d = static_cast<DBFAREA*>(mem_alloc(sizeof(DBFAREA)));
    if (!d) break;
    // Attached before the first check that can fail, so that free_table_memory finds it on every
    // later break.
    wa->dbf = d;
    d->lockState = -1;
    if (alias_taken(t, wa, alias)) {
      code = zbe::E_ALIAS_DUPLICATE;
      break;
    }
    std::memcpy(d->alias, alias, sizeof alias);
    if (!req->fileName || !FILEDEFAULTEXT(name, req->fileName, ".DBF")) {
      code = zbe::E_FILE_OPEN;
      codeArg = req->fileName ? req->fileName : "";
      break;
    }
    std::strcpy(d->fullPath, name);
    d->shared = req->shared ? 1 : 0;
    d->readOnly = req->readOnly ? 1 : 0;
    int mode = (req->shared ? FMODE_SHARED : FMODE_EXCLUSIVE) | FMODE_QUIET |
               (req->readOnly ? FMODE_READONLY : 0);
    char full[FILE_PATH_SIZE] = {0};
    f = FILEOPEN(name, mode, full);
    if (!f) {
      code = zbe::E_FILE_OPEN;
      codeArg = req->fileName;
      break;
    }
    if (f->cacheKind != CACHE_DIRECT) d->shared = 0;
    // The companion index name below is derived from fullPath, so it has to follow the path
    // FILEOPEN gave back.
    if (full[0]) std::strcpy(d->fullPath, full);

    FILESEEK(f, 0, 0);
    if (FILEREAD(f, d->header, 32) != 32 || le16(d->header + 8) > 32767 ||
        !header_acceptable(d->header, FILESIZE(f))) {
      code = zbe::E_DBF_FORMAT;
      break;
    }
    uint16_t headerLength = le16(d->header + 8);
    header = static_cast<unsigned char*>(mem_alloc(headerLength));
    if (!header) break;
    // The whole header is read again from byte 0, so the descriptor offsets below include the
    // first 32 bytes.
    FILESEEK(f, 0, 0);
    if (FILEREAD(f, header, headerLength) != headerLength) {
      code = zbe::E_DBF_FORMAT;
      break;
    }
    // The integer division swallows the terminator byte: a header of 97 gives 97 / 32 - 1 = 2
    // fields. Version 0x30 has 263 more bytes after the list, so 360 gives the same 2.
    uint16_t count = d->header[0] == 0x30 ? uint16_t((headerLength - 263) / 32 - 1)
                                           : uint16_t(headerLength / 32 - 1);
    // A descriptor that starts with the terminator ends the list early.
    uint16_t actual = 0;
    while (actual < count && header[32 + 32 * actual] != 0x0D) ++actual;
    d->fields = static_cast<DBFFIELD*>(mem_alloc(sizeof(DBFFIELD) * (actual ? actual : 1)));
    if (!d->fields) break;
    // Byte 0 of a record is the deletion flag, so fields start at 1. Fields of 10 and 8 bytes get
    // offsets 1 and 11, and the final offset 19 is the record length.
    uint32_t offset = 1;
    for (uint16_t i = 0; i < actual && !code; ++i) {
      const unsigned char* desc = header + 32 + 32 * i;
      DBFFIELD* fld = &d->fields[i];
      std::memcpy(fld->name, desc, 11);
      fld->name[10] = 0;
      plat::ansi_upper(fld->name);
      fld->type = static_cast<char>(desc[11]);
      // Character fields use both bytes as one 16-bit length, so they can exceed 255: 2C 01 is
      // 300. DBFCREATE writes the same layout.
      if (fld->type == 'C') {
        fld->length = le16(desc + 16);
        fld->decimals = 0;
      } else {
        fld->length = desc[16];
        fld->decimals = desc[17];
      }
      fld->offset = static_cast<uint16_t>(offset);
      offset += fld->length;
      // Allows records up to 32733 bytes, the limit DBFCREATE applies. Testing after each field
      // keeps the next offset within its 16 bits.
      if (offset + 34 > 32767) code = zbe::E_RECORD_LENGTH;
    }
    if (code) break;
    // Records are read and written at one stride only: a header whose record
    // length is not that of its descriptors (or that holds none) is damaged,
    // and other programs would read it at the other stride.
    if (actual == 0 || offset != le16(d->header + 10)) {
      code = zbe::E_DBF_FORMAT;
      break;
    }
    d->fieldCount = actual;
    mem_free(header);
    header = nullptr;
    d->recordLength = static_cast<uint16_t>(offset);
    d->memoFile = nullptr;
    d->lockState = -1;
    d->recordNumber = 1;
    d->eof = 1;
    d->controllingOrder = nullptr;
    if (!RECORDBUFFERALLOC(d, d->recordLength)) break;
    // The DBFAREA owns the file from here. Clearing f keeps it to one owner, and no step below
    // breaks to the cleanup.
    d->tableFile = f;
    f = nullptr;
    t->currentArea = req->area;

    unsigned char version = d->header[0];
    if (version == 0xF5 || version == 0xF6 || (version == 0x30 && (d->header[28] & 2))) MEMOFILEOPEN(wa);
    dbf_set_record_count(d, 0xFFFFFFFFu);
    RECCOUNTBODY(d);

    char cdx[FILE_PATH_SIZE];
    if (FILECOMPANION(cdx, d->fullPath, ".CDX")) {
      // Opened only to learn whether the index file exists, and closed again before the index
      // service runs. A table without one opens just the same.
      FILEREC* probe = FILEOPEN(cdx, mode, nullptr);
      if (probe) {
        FILECLOSE(probe);
        if (svc()->VQ_INDEXOPEN) svc()->VQ_INDEXOPEN(nullptr);
      }
    }
    return 1;
  } while (false);

  // Failure: report first (the argument may live in what is freed below).
  int16_t area = req->area;
  (void)area;
  req->area = 0;
  if (code) report(code, code == zbe::E_FILE_OPEN ? codeArg : nullptr);
  mem_free(header);
  if (f) FILECLOSE(f);
  free_table_memory(wa);
  // With an error hook set, wa itself is freed here and the caller must not touch it after a 0.
  // Otherwise wa stays, with dbf null.
  if (t->errorHook) release_workarea(t, wa);
  return 0;
}

// Prepares an area for a table that has no file yet: DBFSETFIELDEXTENT and DBFADDFIELD then fill
// the fields, and DBFCREATE writes the file to fullPath. On failure wa stays allocated, and
// req->area is 0.
MRESULT DBFNEW(WA* wa, DBOPENINFO* req) {
  _TASKINFO_* t = task();
  char alias[ALIAS_MAX + 1];
  if (!wa || !req || !t) {
    if (req) req->area = 0;
    return 0;
  }
  if (!make_alias(req->alias, alias)) {
    req->area = 0;
    report_msg(zbe::E_ALIAS_CHARS);
    return 0;
  }
  DBFAREA* d = static_cast<DBFAREA*>(mem_alloc(sizeof(DBFAREA)));
  if (!d) {
    req->area = 0;
    return 0;
  }
  wa->dbf = d;
  if (alias_taken(t, wa, alias)) {
    free_table_memory(wa);
    req->area = 0;
    report_msg(zbe::E_ALIAS_DUPLICATE);
    return 0;
  }
  std::memcpy(d->alias, alias, sizeof alias);
  if (!req->fileName || !FILEDEFAULTEXT(d->fullPath, req->fileName, ".DBF")) {
    free_table_memory(wa);
    req->area = 0;
    report(zbe::E_FILE_CREATE, req->fileName ? req->fileName : "");
    return 0;
  }
  d->shared = req->shared ? 1 : 0;
  d->recordLength = 0;
  d->memoFile = nullptr;
  d->lockState = -1;
  d->recordNumber = 1;
  d->eof = 1;
  d->controllingOrder = nullptr;
  d->tableFile = nullptr;
  t->currentArea = req->area;
  return 1;
}

// Once frame accepts the area, the teardown runs to its end: a failing step only turns the result
// to 0. The work area survives with dbf null.
MRESULT DBFCLOSE(WA* wa) {
  if (!frame(wa, "V")) return 0;
  // A record that cannot be written is lost with the close: say so.
  const bool flushed = DBFFLUSH(wa) != 0;
  if (!flushed) RECORDAPPENDDROP(wa);
  if (wa->relationList) DBFCLEARREL(wa);
  DBFAREA* d = wa->dbf;
  MRESULT result = DBFORDERLISTCLEAR(wa);

  mem_free(d->filterText);
  mem_free(d->filterCode);
  mem_free(d->locateText);
  mem_free(d->locateCode);
  mem_free(d->queryBitmap);
  mem_free(d->masterQueryBitmap);
  // Both pointers may name the same block, which must be freed once only.
  if (d->newQueryBitmap != d->queryBitmap) mem_free(d->newQueryBitmap);
  mem_free(d->queryCode);
  d->filterText = d->locateText = nullptr;
  d->filterCode = d->locateCode = d->queryCode = nullptr;
  d->queryBitmap = d->masterQueryBitmap = d->newQueryBitmap = nullptr;
  if (d->memoFile) {
    // Ranges of the memo file this area took by offset (its header lock)
    // must not outlive it in a FILEREC another area keeps open.
    UNLOCKALLFOR(d->memoFile, wa);
    if (FILECLOSE(d->memoFile) < 0) result = 0;
    d->memoFile = nullptr;
  }
  mem_free(wa->driverBlock);
  wa->driverBlock = nullptr;

  UNLOCKRECORD(wa, -1);
  if (LOCKRECORD(wa, 0, 0) == -1) result = 0;
  dbf_set_record_count(d, 0xFFFFFFFFu);
  RECCOUNTBODY(d);
  HEADERSTAMPDATE(d);
  // An earlier failure in result leaves the header on disk as it was. A failed flush is counted
  // only after this write, so it does not hold the header back.
  if (!d->readOnly && d->modified && result == 1) {
    FILESEEK(d->tableFile, 0, 0);
    if (FILEWRITE(d->tableFile, d->header, 32) != 32) {
      report_msg(zbe::E_FILE_WRITE);
      result = 0;
    }
  }
  if (UNLOCKRECORD(wa, 0) < 0) result = 0;
  UNLOCKALLFOR(d->tableFile, wa);
  if (FILECLOSE(d->tableFile) < 0) result = 0;
  if (!flushed) result = 0;
  d->tableFile = nullptr;
  free_table_memory(wa);
  return result;
}

// While the table file is open this releases nothing and still returns 1, so DBFCREATE closes its
// files first. Otherwise wa is freed and no longer valid.
MRESULT DBFRELEASE(WA* wa) {
  if (!wa) return 0;
  if (wa->dbf && wa->dbf->tableFile) return 1;
  free_table_memory(wa);
  release_workarea(task(), wa);
  return 1;
}

// The buffer needs room for 11 bytes. With a null buffer the call only tells whether frame accepts
// the area.
MRESULT DBFALIAS(WA* wa, char* buffer) {
  if (!frame(wa, "V")) return 0;
  if (buffer) std::strcpy(buffer, wa->dbf->alias);
  return 1;
}

}  // extern "C"
