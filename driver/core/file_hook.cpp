// The failure hook of the file layer's writes, for tests: after a given
// number of writes succeed, every later one fails as a full disk would;
// and the free space the disk answers, so that a full disk can be told.
#include "file.h"

#include "plat/platform.h"

namespace {
int64_t g_writesLeft = -1;  // negative: no failure planned
int64_t g_diskFree = -1;    // negative: the disk answers
}

void FILETESTDISKFREE(int64_t bytes) { g_diskFree = bytes; }

int64_t FILEDISKFREE(const char* path) { return g_diskFree >= 0 ? g_diskFree : plat::disk_free(path); }

void FILETESTFAILAFTER(int64_t writes) { g_writesLeft = writes; }

bool FILEWRITEALLOWED() {
  if (g_writesLeft < 0) return true;
  if (g_writesLeft == 0) return false;
  --g_writesLeft;
  return true;
}
