// Tasks are threads; the engine lock lets one task run engine code at a time.
#include <atomic>
#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <type_traits>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "plat/platform.h"

namespace plat {
namespace {

// Never destroyed: threads may end (and release their handles) while the
// process runs its static destructors.
struct TaskTable {
  std::mutex mutex;
  std::bitset<65536> alive;
  std::bitset<65536> waiting;  // inside the engine, in a wait that gave its lock up
  uint32_t next = 1;
};

TaskTable& tasks() {
  static TaskTable* table = new TaskTable;
  return *table;
}

// The handle again, as plain thread data the compiler reaches without a
// call: it is read on every engine call, t_task only registers the release.
// The library is loaded with the engine at program start (or with a host's
// load of the engine); these few bytes fit the static thread storage the
// loader keeps for such libraries.
#define PLAT_FAST_TLS __attribute__((tls_model("initial-exec")))
thread_local uint16_t t_handle PLAT_FAST_TLS = 0;
thread_local uint64_t t_serial PLAT_FAST_TLS = 0;

// The thread's handle; its destructor runs when the thread ends.
struct TaskSlot {
  uint16_t handle = 0;
  ~TaskSlot() {
    if (handle != 0) {
      TaskTable& t = tasks();
      std::lock_guard<std::mutex> g(t.mutex);
      t.alive.reset(handle);
      handle = 0;
      t_handle = 0;
    }
  }
};

thread_local TaskSlot t_task;

}  // namespace

uint16_t current_task() {
  if (t_handle != 0) return t_handle;
  TaskTable& t = tasks();
  std::lock_guard<std::mutex> g(t.mutex);
  // Handles go round 1..65535; one still held by a live thread is skipped.
  for (uint32_t tries = 0; tries < 65535; ++tries) {
    uint32_t h = t.next;
    t.next = (h >= 65535) ? 1 : h + 1;
    if (!t.alive.test(h)) {
      t.alive.set(h);
      t_task.handle = static_cast<uint16_t>(h);
      t_handle = t_task.handle;
      return t_handle;
    }
  }
  std::fputs("zbeplat: more than 65535 live tasks\n", stderr);
  std::abort();
}

uint64_t current_task_serial() {
  static std::atomic<uint64_t> last{0};
  if (t_serial == 0) t_serial = last.fetch_add(1, std::memory_order_relaxed) + 1;
  return t_serial;
}

void set_next_task_handle(uint16_t handle) {
  if (handle == 0) return;
  TaskTable& t = tasks();
  std::lock_guard<std::mutex> g(t.mutex);
  t.next = handle;
}

bool is_task(uint16_t handle) {
  if (handle == 0) return false;
  TaskTable& t = tasks();
  std::lock_guard<std::mutex> g(t.mutex);
  return t.alive.test(handle);
}

namespace detail {
// Taken once per thread however deep the thread holds the engine lock: the
// depth counts the nested holds, which then cost no atomic instruction
// (every engine call nests several).
//
// The lock itself is one word: taken with a single atomic exchange when it
// is free, which it nearly always is (every engine call takes it), and
// waited for with a futex while another task holds it (0 free, 1 held,
// 2 held and somebody may wait). Set up before any code runs and with
// nothing to destroy: threads may still call in while static destructors run.
constinit int g_engineWord = 0;
constinit thread_local unsigned t_engineDepth PLAT_FAST_TLS = 0;

namespace {
void futex(int op, int value) {
  syscall(SYS_futex, &g_engineWord, op, value, nullptr, nullptr, 0);
}
}  // namespace

void engine_wait(int seen) {
  if (seen != 2) seen = __atomic_exchange_n(&g_engineWord, 2, __ATOMIC_ACQUIRE);
  while (seen != 0) {
    futex(FUTEX_WAIT_PRIVATE, 2);
    seen = __atomic_exchange_n(&g_engineWord, 2, __ATOMIC_ACQUIRE);
  }
}

void engine_wake() { futex(FUTEX_WAKE_PRIVATE, 1); }

constinit thread_local FrameArea t_frameArea PLAT_FAST_TLS = {nullptr, 0};
uint64_t g_areaRowsCleared = 0;
}  // namespace detail

namespace {
using detail::g_engineWord;

bool word_try_lock() {
  int seen = 0;
  return __atomic_compare_exchange_n(&g_engineWord, &seen, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}
void word_lock() {
  int seen = 0;
  if (!__atomic_compare_exchange_n(&g_engineWord, &seen, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
    detail::engine_wait(seen);
}
void word_unlock() {
  if (__atomic_exchange_n(&g_engineWord, 0, __ATOMIC_RELEASE) == 2) detail::engine_wake();
}

// How deep the calling thread is in waits that gave the lock up.
thread_local unsigned t_waits PLAT_FAST_TLS = 0;
}  // namespace

void engine_lock() { detail::engine_hold(); }

void engine_unlock() { detail::engine_release(); }

bool engine_try_lock() {
  if (detail::t_engineDepth == 0 && !word_try_lock()) return false;
  ++detail::t_engineDepth;
  return true;
}

unsigned engine_lock_depth() { return detail::t_engineDepth; }

unsigned engine_release_all() {
  const unsigned depth = detail::t_engineDepth;
  if (depth == 0) return 0;
  if (t_waits++ == 0) {
    const uint16_t me = current_task();  // before the table's mutex: it may take it
    TaskTable& t = tasks();
    std::lock_guard<std::mutex> g(t.mutex);
    t.waiting.set(me);
  }
  detail::t_engineDepth = 0;
  word_unlock();
  return depth;
}

void engine_reacquire(unsigned depth) {
  if (depth == 0) return;
  word_lock();
  detail::t_engineDepth = depth;
  if (--t_waits == 0) {
    const uint16_t me = current_task();
    TaskTable& t = tasks();
    std::lock_guard<std::mutex> g(t.mutex);
    t.waiting.reset(me);
  }
}

bool task_waiting(uint16_t handle) {
  if (handle == 0) return false;
  TaskTable& t = tasks();
  std::lock_guard<std::mutex> g(t.mutex);
  return t.waiting.test(handle);
}

}  // namespace plat
