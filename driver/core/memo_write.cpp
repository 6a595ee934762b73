// Writing memos: texts, raw V-field spills, pictures and blobs. A rewrite
// that needs no more blocks than the old memo holds stays in place; any
// other goes to the end of the file, whose next-free counter is read and
// rewritten under the memo header lock on shared tables, so that two
// programs never get the same block.
#include <cstring>
#include <vector>

#include "zbe/dbfarea.h"
#include "file.h"
#include "lock.h"
#include "memo.h"
#include "plat/platform.h"
#include "record.h"
#include "services.h"
#include "zbe/cipher.h"
#include "zbe/errors.h"

using namespace vcdx;

namespace {

// Nothing to store: the field is emptied (the old blocks stay as they are).
int store_nothing(WA* wa, const MEMOREF& ref) {
  DBFAREA* d = wa->dbf;
  if (MEMORECORDBEYOND(wa, d->recordNumber)) return 1;
  if (MEMOREFBLOCK(ref)) {
    MEMOREFCLEAR(ref);
    DBFGOHOTBODY(wa);
  }
  return 1;
}

// One piece of the memo's bytes.
struct Piece {
  const void* data;
  uint64_t size;
};

// The memo header lock of a shared table, released on every path.
struct HeaderLock {
  HeaderLock(WA* wa, FILEREC* f) : wa(wa), f(f) {}
  ~HeaderLock() {
    if (held) UNLOCKREGIONFOR(f, MEMO_HEADER_LOCK, 1, wa);
  }
  bool take() {
    if (!wa->dbf->shared) return true;
    held = LOCKREGIONRETRYFOR(f, MEMO_HEADER_LOCK, 1, wa) == 0;
    return held;
  }
  WA* wa;
  FILEREC* f;
  bool held = false;
};

// Writes the pieces as the memo the reference names: with a block header
// (type 1, length) unless raw, in the old blocks when they hold it, else at
// the end. oldRaw: the length of a raw memo the reference names now.
// writeError is what a short data write reports.
int write_memo(WA* wa, const MEMOREF& ref, bool raw, uint32_t oldRaw, const Piece* pieces, int count,
               int writeError) {
  DBFAREA* d = wa->dbf;
  // A record read without its password holds cipher text where the
  // reference should be: it names no block of ours to rewrite.
  const unsigned char mark = d->currentImage[0];
  if (!wa->passwordSet && (mark == 'E' || mark == 'D')) {
    report(zbe::E_READ_ONLY);
    return 0;
  }
  FILEREC* f = MEMOFILEOPEN(wa);
  if (!f) return 0;
  HeaderLock lock(wa, f);
  if (!lock.take()) return 0;
  const uint64_t b = MEMOBLOCKSIZE(d);
  uint64_t n = 0;
  for (int i = 0; i < count; ++i) n += pieces[i].size;
  if (!raw && n > UINT32_MAX) {
    report(zbe::E_MEMO_WRITE);
    return 0;
  }
  const uint64_t needed = (n + (raw ? 0 : 8) + b - 1) / b;
  const uint64_t headerBlocks = (MEMO_HEADER_SIZE + b - 1) / b;

  uint64_t block = 0;
  const uint32_t old = MEMOREFBLOCK(ref);
  if (old >= headerBlocks) {
    uint64_t oldBlocks = 0;
    const int64_t size = FILESIZE(f);
    if (raw) {
      if (oldRaw && int64_t(old) * int64_t(b) < size) oldBlocks = (uint64_t(oldRaw) + b - 1) / b;
    } else {
      MEMOBLOCK head;
      if (MEMOBLOCKHEAD(wa, f, old, &head) == 1) oldBlocks = (uint64_t(head.length) + b - 1) / b;
    }
    if (needed <= oldBlocks) block = old;
  }
  if (!block) {
    unsigned char head[8];
    if (FILESEEK(f, 0, 0) != 0 || FILEREAD(f, head, 8) != 8) {
      report(zbe::E_FILE_READ_MEMO);
      return 0;
    }
    // Never below the header nor inside what the file already holds, so a
    // counter another program left wrong cannot make us overwrite a memo.
    uint64_t next = MEMOBE32(head);
    const int64_t size = FILESIZE(f);
    const uint64_t end = size > 0 ? (uint64_t(size) + b - 1) / b : 0;
    if (next < headerBlocks) next = headerBlocks;
    if (next < end) next = end;
    if ((next + needed) * b > uint64_t(MEMO_REACH) || next + needed > UINT32_MAX) {
      report(zbe::E_MEMO_WRITE);
      return 0;
    }
    MEMOPUTBE32(head, uint32_t(next + needed));
    if (FILESEEK(f, 0, 0) != 0 || FILEWRITE(f, head, 8) != 8) {
      report(zbe::E_MEMO_WRITE);
      return 0;
    }
    block = next;
  }
  // The reference must be able to name the block before anything is written there.
  std::vector<unsigned char> probe(ref.field, ref.field + ref.length);
  if (!MEMOREFSTORE(MEMOREF{probe.data(), ref.length, ref.binary}, uint32_t(block))) {
    report(zbe::E_MEMO_WRITE);
    return 0;
  }
  const int64_t at = int64_t(block * b);
  bool ok = FILESEEK(f, at, 0) == at;
  if (ok && !raw) {
    unsigned char head[8];
    MEMOPUTBE32(head, 1);
    MEMOPUTBE32(head + 4, uint32_t(n));
    ok = FILEWRITE(f, head, 8) == 8;
  }
  for (int i = 0; ok && i < count; ++i)
    if (pieces[i].size) ok = FILEHWRITE(f, pieces[i].data, int64_t(pieces[i].size)) == int64_t(pieces[i].size);
  if (!ok) {
    report(writeError);
    return 0;
  }
  std::memcpy(ref.field, probe.data(), ref.length);
  DBFGOHOTBODY(wa);
  return 1;
}

// A memo stored enciphered: its record is from now on too, also when no
// other byte of it changes (a rewrite in place), so that it is written with
// its cipher mark and the memo reads back deciphered.
void mark_enciphered(WA* wa) {
  if (!wa->passwordSet) return;
  unsigned char& mark = wa->dbf->currentImage[0];
  if (mark == ' ') mark = 'E';
  else if (mark == '*') mark = 'D';
}

}  // namespace

int MEMOWRITETEXT(WA* wa, const MEMOREF& ref, const char* text, uint32_t n, int raw, uint32_t oldRaw) {
  if (n == 0) return store_nothing(wa, ref);
  // The caller's text is never changed: the file form is made in a copy.
  std::vector<char> copy;
  try {
    copy.assign(text, text + n);
  } catch (...) {
    report_msg(zbe::E_MEMO_ALLOC);
    return 0;
  }
  if (wa->dbf->translate) plat::ansi_to_oem(copy.data(), copy.data(), n);
  if (wa->passwordSet) zbe::CRYPTENCODE(copy.data(), copy.data(), wa->tableKey, n);
  const Piece piece{copy.data(), n};
  if (!write_memo(wa, ref, raw != 0, oldRaw, &piece, 1, zbe::E_MEMO_WRITE)) return 0;
  mark_enciphered(wa);
  return 1;
}

int MEMOWRITERAW(WA* wa, const MEMOREF& ref, const void* data, uint32_t n, uint32_t oldRaw) {
  const Piece piece{data, n};
  return write_memo(wa, ref, true, oldRaw, &piece, 1, zbe::E_MEMO_WRITE);
}

int MEMOWRITEBLOB(WA* wa, const MEMOREF& ref, const unsigned char* signature, const void* data, uint32_t size) {
  if (signature ? size <= MEMO_SIGNATURE_SIZE : size == 0) return store_nothing(wa, ref);
  // Bytes without a signature are stored as a text is (only a whole
  // signature tells a blob from a text, also to the cipher passes and to
  // other programs): enciphered in a copy under a password, never converted.
  std::vector<unsigned char> copy;
  if (!signature && wa->passwordSet) {
    try {
      copy.resize(size);
    } catch (...) {
      report(zbe::E_MEMORY_SYSTEM);
      return 0;
    }
    zbe::CRYPTENCODE(data, copy.data(), wa->tableKey, size);
    data = copy.data();
  }
  const Piece pieces[2] = {{signature, signature ? MEMO_SIGNATURE_SIZE : 0},
                           {data, signature ? size - MEMO_SIGNATURE_SIZE : size}};
  if (!write_memo(wa, ref, false, 0, pieces, 2, zbe::E_FILE_WRITE)) return 0;
  if (!signature) mark_enciphered(wa);
  return 1;
}
