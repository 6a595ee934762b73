// Clock: wall time behind a hook tests can set, and a monotonic tick count.
#include <time.h>

#include <atomic>
#include <cerrno>

#include "plat/platform.h"

namespace plat {
namespace {
std::atomic<ClockHook> g_clock_hook{nullptr};
}

void set_clock_hook(ClockHook hook) { g_clock_hook.store(hook); }

time_t now() {
  ClockHook hook = g_clock_hook.load();
  if (hook != nullptr) return hook();
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec;
}

struct tm local_now() {
  time_t t = now();
  struct tm out {};
  localtime_r(&t, &out);
  return out;
}

uint32_t tick_count() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);  // wraps like GetTickCount
}

void sleep_ms(unsigned ms) {
  struct timespec left;
  left.tv_sec = ms / 1000;
  left.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace plat
