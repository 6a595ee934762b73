// The engine's test hook, linked only into the test build of the library
// (libZBE2016test.so), never into the shipped libZBE2016.so: while an observer
// is set, every child synchronisation (what = 40) and every data-change
// notice (what = 1125) that an export decides to send goes to the observer
// instead, so that which export sends what can be checked without relations
// or bound windows. Null removes it.
#include "frame.h"
#include "plat/platform.h"
#include "zbe/export.h"

extern "C" ZBE_EXPORT void ZBE_SETMOVEOBSERVER(void (*observer)(int what)) {
  plat::EngineLock lock;
  zbe::g_moveObserver = observer;
}
