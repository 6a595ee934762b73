// Creating tables: field definitions, then the table and memo files.
#include <cstring>

#include "zbe/dbfarea.h"
#include "file.h"
#include "memo.h"
#include "methods.h"
#include "plat/platform.h"
#include "record.h"
#include "services.h"
#include "zbe/errors.h"

using namespace vcdx;

namespace {
constexpr uint32_t MAX_RECORD_LENGTH = 32733;
// The open refuses a longer header, and past 65535 its 16-bit field wraps.
constexpr uint32_t MAX_HEADER_LENGTH = 32767;

void put16(unsigned char* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

uint32_t be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A file is created in a mode that holds no share byte, so another program
// could take it exclusively (and later write its cache back over ours). Once
// its header is written it is opened again in the mode the table is used in,
// and the creating record is let go; the file is never unheld in between.
FILEREC* reopen_held(FILEREC* created, int mode) {
  char path[FILE_PATH_SIZE];
  std::strcpy(path, created->path);
  FILEREC* held = FILEOPEN(path, mode | FMODE_QUIET, nullptr);
  if (!held) return nullptr;
  FILECLOSE(created);
  return held;
}

// Closes what DBFCREATE opened so that DBFRELEASE can give the area back.
void close_new_table(DBFAREA* d) {
  if (d->memoFile) FILECLOSE(d->memoFile);
  d->memoFile = nullptr;
  if (d->tableFile) FILECLOSE(d->tableFile);
  d->tableFile = nullptr;
}
}  // namespace

extern "C" {

MRESULT DBFSETFIELDEXTENT(WA* wa, int16_t n) {
  if (!wa || !wa->dbf) return 0;
  DBFAREA* d = wa->dbf;
  uint32_t rows = n > 0 ? uint32_t(n) : 0;
  mem_free(d->fields);
  d->fields = static_cast<DBFFIELD*>(mem_alloc(sizeof(DBFFIELD) * (rows ? rows : 1)));
  if (!d->fields) {
    mem_free(d);
    wa->dbf = nullptr;
    return 0;
  }
  wa->plannedFieldCount = static_cast<int16_t>(rows);
  d->fieldCount = 0;
  return 1;
}

MRESULT DBFADDFIELD(WA* wa, DBFIELDINFO* info) {
  if (!wa || !wa->dbf || !info) {
    report_msg(zbe::E_FIELD_ADD_OPEN);
    return 1;
  }
  DBFAREA* d = wa->dbf;
  if (d->tableFile) {
    report_msg(zbe::E_FIELD_ADD_OPEN);
    return 2;
  }
  if (!d->fields || d->fieldCount >= wa->plannedFieldCount) {
    report_msg(zbe::E_FIELD_EXTENT);
    return 1;
  }
  char name[11] = {0};
  size_t n = info->name ? std::strlen(info->name) : 0;
  if (n > 10) n = 10;
  if (n == 0) {
    report_msg(zbe::E_FIELD_NAME_CHARS);
    return 1;
  }
  for (size_t i = 0; i < n; ++i) {
    if (!ISIDENTCHAR(static_cast<unsigned char>(info->name[i]))) {
      report_msg(zbe::E_FIELD_NAME_CHARS);
      return 1;
    }
    name[i] = info->name[i];
  }
  if (info->length == 0) info->length = 1;
  DBFFIELD row{};
  std::memcpy(row.name, name, sizeof name);
  int32_t length = static_cast<uint16_t>(info->length);
  switch (info->valueType) {
    case VT_CHARACTER:
      if (length > 32767) length = 32767;
      info->length = static_cast<int16_t>(length);
      row.type = 'C';
      row.length = static_cast<uint16_t>(length);
      break;
    case VT_NUMERIC:
      if (length > 19) length = 19;
      info->length = static_cast<int16_t>(length);
      if (length <= 2)
        info->decimals = 0;
      else if (info->decimals >= length - 1)
        info->decimals = static_cast<int16_t>(length - 2);
      if (info->decimals < 0) info->decimals = 0;
      row.type = 'N';
      row.length = static_cast<uint16_t>(length);
      row.decimals = static_cast<uint16_t>(info->decimals);
      break;
    case VT_DATEJULIAN:
      row.type = length == 3 ? 'V' : 'D';
      row.length = length == 3 ? 3 : 8;
      break;
    case VT_LOGICAL:
      row.type = 'L';
      row.length = 1;
      break;
    case VT_MEMO:
      row.type = 'M';
      row.length = 10;
      break;
    case VT_DESCRIBE:
      if (info->subType == 'I' || info->subType == 'i') {
        row.type = 'V';
        row.length = 4;
      } else if ((info->subType == 'V' || info->subType == 'v') && length + 6 <= 255) {
        row.type = 'V';
        row.length = static_cast<uint16_t>(length + 6);
      }
      break;
    default:
      break;
  }
  // A definition without a type letter would be written as a descriptor no
  // reader understands; refuse it instead.
  if (row.type == 0) {
    report_msg(zbe::E_TYPE_MISMATCH);
    return 1;
  }
  d->fields[d->fieldCount++] = row;
  return 0;
}

MRESULT DBFCREATE(WA* wa) {
  if (!wa || !wa->dbf) return 0;
  DBFAREA* d = wa->dbf;
  if (d->tableFile) {
    report(zbe::E_DB_CREATE);
    return 0;
  }
  uint16_t count = d->fieldCount;
  // A table without fields could not be opened again.
  if (count == 0) {
    report(zbe::E_DB_CREATE);
    DBFRELEASE(wa);
    return 0;
  }
  for (uint16_t i = 0; i < count; ++i)
    for (uint16_t j = i + 1; j < count; ++j)
      if (plat::lstrcmpi(d->fields[i].name, d->fields[j].name) == 0) {
        char dup[11];
        std::memcpy(dup, d->fields[i].name, sizeof dup);
        report(zbe::E_FIELD_DUPLICATE, dup);
        DBFRELEASE(wa);
        return 0;
      }
  uint32_t offset = 1;
  bool memo = false;
  for (uint16_t i = 0; i < count; ++i) {
    d->fields[i].offset = static_cast<uint16_t>(offset > 0xFFFF ? 0xFFFF : offset);
    offset += d->fields[i].length;
    if (d->fields[i].type == 'M' || (d->fields[i].type == 'V' && d->fields[i].length > 5)) memo = true;
  }
  uint32_t headerLength = 32u * count + 33u;
  if (offset > MAX_RECORD_LENGTH || headerLength > MAX_HEADER_LENGTH) {
    report(zbe::E_RECORD_LENGTH);
    DBFRELEASE(wa);
    return 0;
  }
  uint16_t recordLength = static_cast<uint16_t>(offset);
  unsigned char* buf = static_cast<unsigned char*>(mem_alloc(headerLength + 1));
  if (!buf) {
    DBFRELEASE(wa);
    return 0;
  }
  for (uint16_t i = 0; i < count; ++i) {
    unsigned char* desc = buf + 32 + 32 * i;
    std::memcpy(desc, d->fields[i].name, 11);
    desc[11] = static_cast<unsigned char>(d->fields[i].type);
    if (d->fields[i].type == 'C') {
      put16(desc + 16, d->fields[i].length);
    } else {
      desc[16] = static_cast<unsigned char>(d->fields[i].length);
      desc[17] = static_cast<unsigned char>(d->fields[i].decimals);
    }
  }
  buf[headerLength - 1] = 0x0D;
  buf[headerLength] = 0x1A;

  char path[FILE_PATH_SIZE];
  std::strcpy(path, d->fullPath);
  FILEREC* f = FILEOPEN(path, FMODE_REPLACE | FMODE_QUIET, nullptr);
  if (!f) {
    mem_free(buf);
    report(zbe::E_FILE_CREATE, path);
    DBFRELEASE(wa);
    return 0;
  }
  d->tableFile = f;
  buf[0] = memo ? 0xF5 : 0x03;
  std::memcpy(d->header, buf, 32);
  HEADERSTAMPDATE(d);
  std::memcpy(buf, d->header, 4);
  put16(buf + 8, headerLength);
  put16(buf + 10, recordLength);
  FILESEEK(f, 0, 0);
  if (FILEWRITE(f, buf, headerLength + 1) != int32_t(headerLength + 1)) {
    mem_free(buf);
    report(zbe::E_FILE_WRITE, path);
    close_new_table(d);
    DBFRELEASE(wa);
    return 0;
  }
  std::memset(d->header, 0, sizeof d->header);
  std::memcpy(d->header, buf, 12);
  mem_free(buf);
  d->recordLength = recordLength;
  f = reopen_held(f, d->shared ? FMODE_SHARED : FMODE_EXCLUSIVE);
  if (!f) {
    report(zbe::E_FILE_CREATE, path);
    close_new_table(d);
    DBFRELEASE(wa);
    return 0;
  }
  d->tableFile = f;
  // As at open: a cached table takes no locks.
  if (f->cacheKind != CACHE_DIRECT) d->shared = 0;

  if (memo) {
    char memoPath[FILE_PATH_SIZE];
    if (!FILECOMPANION(memoPath, d->fullPath, ".FPT")) {
      report(zbe::E_FILE_CREATE, d->fullPath);
      close_new_table(d);
      DBFRELEASE(wa);
      return 0;
    }
    // The memo file stays open: a later first use must not open it again
    // inside a caller's save and restore of the DBFAREA.
    FILEREC* m = MEMOFILECREATE(memoPath);
    if (!m) {
      close_new_table(d);
      DBFRELEASE(wa);
      return 0;
    }
    d->memoFile = m;
    // The block size the file states, whatever the task's setting was.
    unsigned char head[8];
    FILESEEK(m, 0, 0);
    if (FILEREAD(m, head, 8) != 8 || be32(head + 4) == 0 || be32(head + 4) > 0xFFFF) {
      report(zbe::E_FILE_READ);
      close_new_table(d);
      DBFRELEASE(wa);
      return 0;
    }
    d->memoBlockSize = static_cast<uint16_t>(be32(head + 4));
  }
  if (!RECORDBUFFERALLOC(d, recordLength)) {
    close_new_table(d);
    DBFRELEASE(wa);
    return 0;
  }
  d->recordNumber = 1;
  d->eof = 1;
  d->bufferValid = 0;
  return 1;
}

}  // extern "C"
