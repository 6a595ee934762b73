// The failure hook of the file layer's writes, for tests: after a given
// number of writes succeed, every later one fails as a full disk would.
#include "file.h"

namespace {
int64_t g_writesLeft = -1;  // negative: no failure planned
}

void FILETESTFAILAFTER(int64_t writes) { g_writesLeft = writes; }

bool FILEWRITEALLOWED() {
  if (g_writesLeft < 0) return true;
  if (g_writesLeft == 0) return false;
  --g_writesLeft;
  return true;
}
