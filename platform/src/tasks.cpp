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

namespace {
// Taken once per thread however deep the thread holds the engine lock: the
// depth below counts the nested holds, which then cost no call into the
// C library (every engine call nests several).
//
// The lock itself is one word: taken with a single atomic exchange when it
// is free, which it nearly always is (every engine call takes it), and
// waited for with a futex while another task holds it (0 free, 1 held,
// 2 held and somebody may wait).
class EngineMutex {
 public:
  void lock() {
    int seen = 0;
    if (state_.compare_exchange_strong(seen, 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
    wait(seen);
  }
  // lock() while another task holds the word (seen: its state then).
  __attribute__((noinline)) void wait(int seen) {
    if (seen != 2) seen = state_.exchange(2, std::memory_order_acquire);
    while (seen != 0) {
      futex(FUTEX_WAIT_PRIVATE, 2);
      seen = state_.exchange(2, std::memory_order_acquire);
    }
  }
  bool try_lock() {
    int seen = 0;
    return state_.compare_exchange_strong(seen, 1, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void unlock() {
    if (state_.exchange(0, std::memory_order_release) == 2) wake();
  }
  __attribute__((noinline)) void wake() { futex(FUTEX_WAKE_PRIVATE, 1); }

 private:
  void futex(int op, int value) {
    syscall(SYS_futex, reinterpret_cast<int*>(&state_), op, value, nullptr, nullptr, 0);
  }
  std::atomic<int> state_{0};
};
static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);

// Set up before any code runs (constant initialization) and with nothing to
// destroy: threads may still call in while static destructors run.
static_assert(std::is_trivially_destructible_v<EngineMutex>);
constinit EngineMutex g_engineMutex;
EngineMutex& engine_mutex() { return g_engineMutex; }

// How often the calling thread holds the engine lock, and how deep it is in
// waits that gave the lock up.
thread_local unsigned t_depth PLAT_FAST_TLS = 0;
thread_local unsigned t_waits PLAT_FAST_TLS = 0;
}  // namespace

void engine_lock() {
  if (t_depth == 0) engine_mutex().lock();
  ++t_depth;
}

void engine_unlock() {
  if (t_depth == 0) return;  // not held by this thread: nothing to give back
  if (--t_depth == 0) engine_mutex().unlock();
}

bool engine_try_lock() {
  if (t_depth == 0 && !engine_mutex().try_lock()) return false;
  ++t_depth;
  return true;
}

unsigned engine_lock_depth() { return t_depth; }

unsigned engine_release_all() {
  const unsigned depth = t_depth;
  if (depth == 0) return 0;
  if (t_waits++ == 0) {
    const uint16_t me = current_task();  // before the table's mutex: it may take it
    TaskTable& t = tasks();
    std::lock_guard<std::mutex> g(t.mutex);
    t.waiting.set(me);
  }
  t_depth = 0;
  engine_mutex().unlock();
  return depth;
}

void engine_reacquire(unsigned depth) {
  if (depth == 0) return;
  engine_mutex().lock();
  t_depth = depth;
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
