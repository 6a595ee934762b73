// FPT memo files: naming, opening with a header check, creation.
#include "memo.h"

#include <cstring>

#include "zbe/dbfarea.h"
#include "file.h"
#include "services.h"
#include "zbe/errors.h"

using namespace vcdx;

namespace {
// One per thread: another task may run while this one waits in a report.
thread_local char g_memoName[FILE_PATH_SIZE];

uint32_t be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
void put_be32(unsigned char* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
}  // namespace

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
  if (FILEREAD(m, head, 8) != 8 || be32(head + 4) == 0 || be32(head + 4) > 0xFFFF) {
    FILECLOSE(m);
    report(zbe::E_MEMO_FORMAT);
    return nullptr;
  }
  d->memoFile = m;
  d->memoBlockSize = static_cast<uint16_t>(be32(head + 4));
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
  put_be32(head, b <= 512 ? 512 / b : 1);
  put_be32(head + 4, b);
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
