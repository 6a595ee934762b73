// A stand-in for the client/server communication layer (YQSCOMM) for the
// engine's tests: it counts its calls in the test program's control block.
#include <dlfcn.h>

#include "testdriver.h"
#include "zbe/export.h"

namespace {
TestDriverControl g_local;
TestDriverControl* control() {
  using Fn = TestDriverControl* (*)();
  auto fn = reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, "zbe_testdriver_control"));
  return fn != nullptr ? fn() : &g_local;
}
}  // namespace

extern "C" {
ZBE_EXPORT int YQCOMMINIT() {
  control()->commInits++;
  return 0;
}
ZBE_EXPORT int RESETCOMMLAYER() {
  control()->commResets++;
  return 0;
}
ZBE_EXPORT int YQCOMMUNINIT() {
  control()->commUninits++;
  return 0;
}
}
