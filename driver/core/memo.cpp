// FPT memo files: naming, opening with a header check, creation, memo
// references, block headers, signature tests and the readers.
#include "memo.h"

#include <cstring>
#include <limits>
#include <string>

#include "convert.h"
#include "zbe/dbfarea.h"
#include "file.h"
#include "joins.h"
#include "methods.h"
#include "nav.h"
#include "plat/platform.h"
#include "services.h"
#include "zbe/cipher.h"
#include "zbe/errors.h"

using namespace vcdx;

namespace {
// One per thread: another task may run while this one waits in a report.
thread_local char g_memoName[FILE_PATH_SIZE];

constexpr char PICTURE_MARK[] = "@ROQPIC@";
constexpr char BLOB_MARK[] = "@R_BLOB@";
// The clipboard format of a device-independent bitmap.
constexpr unsigned CF_DIB = 8;
constexpr uint32_t BITMAP_FILE_HEADER = 14;
uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Reads exactly count bytes at offset.
bool read_at(FILEREC* f, int64_t offset, void* dst, uint32_t count) {
  return FILESEEK(f, offset, 0) == offset && FILEREAD(f, dst, count) == int32_t(count);
}

// Which signature the 16 bytes carry: 1 picture, 2 blob, 0 none.
int signature_kind(const unsigned char* s) {
  if (s[10] != 11 || s[11] != 12 || s[8] != 0) return 0;
  if (std::memcmp(s, PICTURE_MARK, 8) == 0) return 1;
  if (std::memcmp(s, BLOB_MARK, 8) == 0) return 2;
  return 0;
}

// What the memo a reference names holds, read once for the signature tests.
struct Probe {
  int found = 0;             // 1 when a memo with data was found
  int signature = 0;         // signature_kind, when the data holds a whole one
  uint32_t length = 0;       // of the block's data
  uint32_t signedSize = 0;   // the signature's size
  MEMOBLOCK block{};
};

Probe probe(WA* wa, const MEMOREF& ref) {
  Probe p;
  const uint32_t n = MEMOREFBLOCK(ref);
  if (n == 0) return p;
  FILEREC* f = MEMOFILEOPEN(wa);
  if (!f) return p;
  const int head = MEMOBLOCKHEAD(wa, f, n, &p.block);
  if (head < 0) report(zbe::E_FILE_READ_MEMO);
  if (head != 1 || p.block.length == 0) return p;
  p.found = 1;
  p.length = p.block.length;
  if (p.length < MEMO_SIGNATURE_SIZE) return p;
  unsigned char sig[MEMO_SIGNATURE_SIZE];
  if (!read_at(f, p.block.offset + 8, sig, MEMO_SIGNATURE_SIZE)) return p;
  const int kind = signature_kind(sig);
  const uint32_t size = le32(sig + 12);
  // A signature whose size the block does not hold is no signature.
  if (kind && size <= p.length - MEMO_SIGNATURE_SIZE) {
    p.signature = kind;
    p.signedSize = size;
  }
  return p;
}

}  // namespace

bool MEMORECORDBEYOND(WA* wa, uint32_t record) {
  DBFAREA* d = wa->dbf;
  if (record <= dbf_record_count(d)) return false;
  const int32_t n = RECCOUNTBODY(d);
  return n < 0 || record > uint32_t(n);
}

const char* MEMOFILENAME(WA* wa) {
  g_memoName[0] = 0;
  if (wa && wa->dbf && !FILECOMPANION(g_memoName, wa->dbf->fullPath, ".FPT")) g_memoName[0] = 0;
  return g_memoName;
}

FILEREC* MEMOFILEOPEN(WA* wa) {
  if (!wa || !wa->dbf) return nullptr;
  DBFAREA* d = wa->dbf;
  if (d->memoFile) return d->memoFile;
  int mode = d->readOnly ? FMODE_READONLY : FMODE_SHARED;
  if (d->tableFile && d->tableFile->cacheKind == CACHE_EXCLUSIVE) mode |= FMODE_EXCLUSIVE;
  const char* name = MEMOFILENAME(wa);
  if (!name[0]) {
    report(zbe::E_FILE_OPEN, d->fullPath);
    return nullptr;
  }
  FILEREC* m = FILEOPEN(name, mode, nullptr);
  if (!m) return nullptr;
  unsigned char head[8];
  FILESEEK(m, 0, 0);
  // A memo file whose header cannot give a block size would make every
  // block offset meaningless.
  if (FILEREAD(m, head, 8) != 8 || MEMOBE32(head + 4) > 0xFFFF) {
    FILECLOSE(m);
    report(zbe::E_MEMO_FORMAT);
    return nullptr;
  }
  d->memoFile = m;
  const uint32_t b = MEMOBE32(head + 4);
  d->memoBlockSize = static_cast<uint16_t>(b ? b : MEMO_DEFAULT_BLOCK);
  return m;
}

// Created in a mode that holds no share byte, the new file is opened again
// once its header is written, in the mode MEMOFILEOPEN would use for the
// table being created (the task's current area), and the creating record is
// let go: another program can then not take it exclusively and write its
// cache back over ours. Opened before the close, the file is never unheld.
FILEREC* MEMOFILECREATE(const char* path) {
  FILEREC* m = FILEOPEN(path, FMODE_REPLACE, nullptr);
  if (!m) return nullptr;
  _TASKINFO_* t = task();
  uint32_t b = (t && t->memoBlockSize > 0) ? uint32_t(t->memoBlockSize) : 64u;
  unsigned char head[8];
  MEMOPUTBE32(head, b <= 512 ? 512 / b : 1);
  MEMOPUTBE32(head + 4, b);
  FILESEEK(m, 0, 0);
  if (FILEWRITE(m, head, 8) != 8) {
    FILECLOSE(m);
    report(zbe::E_FILE_WRITE, path);
    return nullptr;
  }
  unsigned char zeros[504];
  if (t) {
    std::memset(t->driverScratch, 0, sizeof t->driverScratch);
    std::memcpy(zeros, t->driverScratch, sizeof zeros);
  } else {
    std::memset(zeros, 0, sizeof zeros);
  }
  if (FILEWRITE(m, zeros, sizeof zeros) != int32_t(sizeof zeros) || FILEWRITE(m, zeros, 0) != 0) {
    FILECLOSE(m);
    report(zbe::E_FILE_WRITE, path);
    return nullptr;
  }
  const DBFAREA* d = current_dbf();
  const bool shared = d && d->tableFile && d->tableFile->cacheKind != CACHE_EXCLUSIVE;
  char full[FILE_PATH_SIZE];
  std::strcpy(full, m->path);
  FILEREC* held = FILEOPEN(full, (shared ? FMODE_SHARED : FMODE_EXCLUSIVE) | FMODE_QUIET, nullptr);
  FILECLOSE(m);
  if (!held) report(zbe::E_FILE_CREATE, path);
  return held;
}

MEMOREF MEMOFIELDREF(WA* wa, unsigned char* field, uint16_t length) {
  return MEMOREF{field, length, wa->dbf->header[0] == 0x30};
}

uint32_t MEMOREFBLOCK(const MEMOREF& ref) {
  if (!ref.field || ref.length == 0) return 0;
  if (ref.binary) return ref.length >= 4 ? le32(ref.field) : 0;
  const int32_t n = TEXTTOLONG(reinterpret_cast<const char*>(ref.field), ref.length);
  return n > 0 ? uint32_t(n) : 0;
}

bool MEMOREFSTORE(const MEMOREF& ref, uint32_t block) {
  if (ref.binary) {
    if (ref.length < 4) return false;
    for (int i = 0; i < 4; ++i) ref.field[i] = uint8_t(block >> (8 * i));
    return true;
  }
  if (block > uint32_t(std::numeric_limits<int32_t>::max())) return false;
  uint32_t digits = 1;
  for (uint32_t m = block; m >= 10; m /= 10) ++digits;
  if (digits > ref.length) return false;
  LONGTOTEXT(int32_t(block), reinterpret_cast<char*>(ref.field), int16_t(ref.length));
  return true;
}

void MEMOREFCLEAR(const MEMOREF& ref) { std::memset(ref.field, ref.binary ? 0 : ' ', ref.length); }

uint32_t MEMOBLOCKSIZE(const DBFAREA* d) { return d->memoBlockSize ? d->memoBlockSize : MEMO_DEFAULT_BLOCK; }

int MEMOBLOCKHEAD(WA* wa, FILEREC* f, uint32_t block, MEMOBLOCK* out) {
  if (block == 0) return 0;
  const int64_t offset = int64_t(block) * MEMOBLOCKSIZE(wa->dbf);
  const int64_t size = FILESIZE(f);
  if (offset >= MEMO_REACH || size < 0 || offset >= size) return 0;
  unsigned char head[8];
  if (!read_at(f, offset, head, 8)) return -1;
  // A type word with its top bit set marks no memo of ours.
  if (head[3] & 0x80) return 0;
  out->offset = offset;
  out->length = MEMOBE32(head + 4);
  out->fileSize = size;
  return offset + 8 + int64_t(out->length) > size ? -1 : 1;
}

int MEMOKIND(WA* wa, const MEMOREF& ref, uint32_t* length) {
  const Probe p = probe(wa, ref);
  *length = p.signature ? p.signedSize : p.length;
  if (!p.found) return MEMO_NONE;
  if (p.signature == 1) return MEMO_PICTURE;
  return p.signature == 2 ? MEMO_BLOB : MEMO_TEXT;
}

int MEMOISPICTURE(WA* wa, const MEMOREF& ref) { return probe(wa, ref).signature == 1 ? 1 : 0; }

// A memo of data that carries no signature is plain text, also when it
// begins with '@': only a whole signature makes a blob.
int MEMOISBLOB(WA* wa, const MEMOREF& ref) {
  const Probe p = probe(wa, ref);
  if (!p.found) return MEMO_NONE;
  if (p.signature == 2) return MEMO_BLOB;
  return p.signature == 1 ? MEMO_NONE : MEMO_TEXT;
}

uint32_t MEMOLENGTH(WA* wa, const MEMOREF& ref) {
  const Probe p = probe(wa, ref);
  if (!p.found) return 0;
  return p.signature ? p.signedSize : p.length;
}

int32_t MEMOREADRAW(WA* wa, uint32_t record, uint32_t block, void* dst, uint32_t count, int raw) {
  if (count == 0) return 0;
  if (MEMORECORDBEYOND(wa, record)) {
    static_cast<unsigned char*>(dst)[0] = 0;
    return 0;
  }
  FILEREC* f = MEMOFILEOPEN(wa);
  if (!f || block == 0) return 0;
  const int64_t offset = int64_t(block) * MEMOBLOCKSIZE(wa->dbf) + (raw ? 0 : 8);
  const int64_t size = FILESIZE(f);
  if (offset >= MEMO_REACH || offset >= size) return 0;
  if (FILESEEK(f, offset, 0) != offset) return 0;
  const int32_t n = FILEREAD(f, dst, count);
  if (n < 0) {
    report(zbe::E_FILE_READ_MEMO);
    return 0;
  }
  return n;
}

char* MEMOREADTEXT(WA* wa, const MEMOREF& ref, uint16_t wrap) {
  DBFAREA* d = wa->dbf;
  const uint32_t n = MEMOREFBLOCK(ref);
  if (n == 0) return nullptr;
  FILEREC* f = MEMOFILEOPEN(wa);
  if (!f) return nullptr;
  MEMOBLOCK b;
  const int head = MEMOBLOCKHEAD(wa, f, n, &b);
  if (head < 0) report_msg(zbe::E_FILE_READ_MEMO);
  if (head != 1) return nullptr;
  if (b.length > MEMO_TEXT_MAX) {
    report_msg(zbe::E_MEMO_LENGTH);
    return nullptr;
  }
  auto* text = static_cast<char*>(mem_alloc(b.length + 24));
  if (!text) {
    report_msg(zbe::E_MEMO_ALLOC);
    return nullptr;
  }
  const int32_t got = MEMOREADRAW(wa, d->recordNumber, n, text, b.length, 0);
  if (got <= 0) {
    mem_free(text);
    return nullptr;
  }
  uint32_t len = uint32_t(got);
  text[len] = 0;
  const unsigned char mark = d->currentImage[0];
  if (wa->passwordSet && (mark == 'E' || mark == 'D')) zbe::CRYPTDECODE(text, text, wa->tableKey, len);
  // Soft returns (0x8D 0x0A) become one blank each.
  uint32_t w = 0;
  for (uint32_t r = 0; r < len; ++r) {
    if (static_cast<unsigned char>(text[r]) == 0x8D && r + 1 < len && text[r + 1] == '\n') {
      text[w++] = ' ';
      ++r;
    } else {
      text[w++] = text[r];
    }
  }
  len = w;
  text[len] = 0;
  if (d->translate) plat::oem_to_ansi(text, text, len);
  if (wrap < 10) return text;
  char* out = MEMOWORDWRAP(text, len, wrap);
  mem_free(text);
  return out;
}

// Lines are built from the text's start: a line ends at once at its own line
// end (CR LF, a lone CR or a lone LF, kept with the line); otherwise after
// `width` characters, at the last blank (dropped) when there is one, else
// after width + 1 characters. Every line that does not end with its own
// line end gets CR LF, the last one too. The output grows as needed.
char* MEMOWORDWRAP(const char* text, uint32_t length, uint16_t width) {
  std::string out;
  out.reserve(length + length / 8 + 2);
  uint32_t s = 0;
  while (s < length) {
    uint32_t p = s;
    uint32_t count = 0;
    bool ownEnd = false;
    bool atEnd = false;
    for (;;) {
      if (p >= length) {
        p = length - 1;
        atEnd = true;
        break;
      }
      const char c = text[p];
      if (c == '\r' || c == '\n') {
        if (c == '\r' && p + 1 < length && text[p + 1] == '\n') ++p;
        ownEnd = true;
        break;
      }
      if (++count > width) break;
      ++p;
    }
    bool dropBlank = false;
    if (!ownEnd && !atEnd) {
      if (text[p] != ' ') {
        uint32_t q = p;
        while (q > s && text[q] != ' ') --q;
        if (q > s) p = q;
      }
      dropBlank = text[p] == ' ';
    }
    if (dropBlank) {
      out.append(text + s, p - s);
    } else {
      out.append(text + s, p - s + 1);
    }
    if (!ownEnd) out.append("\r\n");
    s = p + 1;
  }
  auto* block = static_cast<char*>(mem_alloc(uint32_t(out.size() + 1)));
  if (!block) {
    report_msg(zbe::E_MEMO_ALLOC);
    return nullptr;
  }
  std::memcpy(block, out.data(), out.size());
  block[out.size()] = 0;
  return block;
}

void* MEMOTOGLOBAL(WA* wa, const MEMOREF& ref, int textFlag, uint32_t* size) {
  *size = 0;
  const uint32_t n = MEMOREFBLOCK(ref);
  FILEREC* f = n ? MEMOFILEOPEN(wa) : nullptr;
  if (!f) return nullptr;
  MEMOBLOCK b;
  const int head = MEMOBLOCKHEAD(wa, f, n, &b);
  if (head < 0) report(zbe::E_FILE_READ);
  if (head != 1) return nullptr;
  int64_t from = b.offset + 8;
  uint32_t length = b.length;
  if (!textFlag) {
    unsigned char sig[MEMO_SIGNATURE_SIZE];
    if (length < MEMO_SIGNATURE_SIZE || !read_at(f, from, sig, MEMO_SIGNATURE_SIZE)) return nullptr;
    length = le32(sig + 12);
    from += MEMO_SIGNATURE_SIZE;
    // The signature's size is trusted only as far as the file reaches.
    if (from + int64_t(length) > b.fileSize) {
      report(zbe::E_FILE_READ);
      return nullptr;
    }
  }
  void* data = plat::block_alloc(length ? length : 1);
  if (!data) {
    report(zbe::E_MEMORY_SYSTEM);
    return nullptr;
  }
  if (length && (FILESEEK(f, from, 0) != from || FILEHREAD(f, data, length) != int64_t(length))) {
    plat::block_free(data);
    report(zbe::E_FILE_READ);
    return nullptr;
  }
  *size = length;
  return data;
}

int MEMOPICTURETOCLIPBOARD(WA* wa, const MEMOREF& ref, intptr_t window) {
  const uint32_t n = MEMOREFBLOCK(ref);
  FILEREC* f = n ? MEMOFILEOPEN(wa) : nullptr;
  if (!f) return 0;
  MEMOBLOCK b;
  const int head = MEMOBLOCKHEAD(wa, f, n, &b);
  if (head < 0) report(zbe::E_FILE_READ_MEMO);
  if (head != 1) return 0;
  unsigned char sig[MEMO_SIGNATURE_SIZE];
  unsigned char fileHeader[BITMAP_FILE_HEADER];
  if (b.length < MEMO_SIGNATURE_SIZE + BITMAP_FILE_HEADER || !read_at(f, b.offset + 8, sig, MEMO_SIGNATURE_SIZE) ||
      !read_at(f, b.offset + 8 + MEMO_SIGNATURE_SIZE, fileHeader, BITMAP_FILE_HEADER))
    return 0;
  const uint32_t size = le32(sig + 12);
  // A picture holds at least its bitmap file header, and no more than its block.
  if (size < BITMAP_FILE_HEADER || size > b.length - MEMO_SIGNATURE_SIZE) return 0;
  const uint32_t bitmap = size - BITMAP_FILE_HEADER;
  std::string dib;
  try {
    dib.resize(bitmap);
  } catch (...) {
    report(zbe::E_MEMORY_SYSTEM);
    return 0;
  }
  if (bitmap && FILEHREAD(f, dib.data(), bitmap) != int64_t(bitmap)) return 0;
  return plat::set_clipboard_data(window, CF_DIB, dib.data(), dib.size()) ? 1 : 0;
}

void MEMOSIGNATUREMAKE(unsigned char out[MEMO_SIGNATURE_SIZE], bool picture, uint32_t size) {
  std::memcpy(out, picture ? PICTURE_MARK : BLOB_MARK, 8);
  out[8] = 0;
  out[9] = 26;
  out[10] = 11;
  out[11] = 12;
  for (int i = 0; i < 4; ++i) out[12 + i] = uint8_t(size >> (8 * i));
}
