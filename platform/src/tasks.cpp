// Tasks are threads; the engine lock lets one task run engine code at a time.
#include <atomic>
#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <mutex>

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

// The thread's handle; its destructor runs when the thread ends.
struct TaskSlot {
  uint16_t handle = 0;
  ~TaskSlot() {
    if (handle != 0) {
      TaskTable& t = tasks();
      std::lock_guard<std::mutex> g(t.mutex);
      t.alive.reset(handle);
      handle = 0;
    }
  }
};

thread_local TaskSlot t_task;

}  // namespace

uint16_t current_task() {
  if (t_task.handle != 0) return t_task.handle;
  TaskTable& t = tasks();
  std::lock_guard<std::mutex> g(t.mutex);
  // Handles go round 1..65535; one still held by a live thread is skipped.
  for (uint32_t tries = 0; tries < 65535; ++tries) {
    uint32_t h = t.next;
    t.next = (h >= 65535) ? 1 : h + 1;
    if (!t.alive.test(h)) {
      t.alive.set(h);
      t_task.handle = static_cast<uint16_t>(h);
      return t_task.handle;
    }
  }
  std::fputs("zbeplat: more than 65535 live tasks\n", stderr);
  std::abort();
}

uint64_t current_task_serial() {
  static std::atomic<uint64_t> last{0};
  thread_local uint64_t serial = 0;
  if (serial == 0) serial = last.fetch_add(1, std::memory_order_relaxed) + 1;
  return serial;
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
std::recursive_mutex& engine_mutex() {
  static std::recursive_mutex* m = new std::recursive_mutex;
  return *m;
}

// How often the calling thread holds the engine lock, and how deep it is in
// waits that gave the lock up.
thread_local unsigned t_depth = 0;
thread_local unsigned t_waits = 0;
}  // namespace

void engine_lock() {
  engine_mutex().lock();
  ++t_depth;
}

void engine_unlock() {
  if (t_depth == 0) return;  // not held by this thread: nothing to give back
  --t_depth;
  engine_mutex().unlock();
}

bool engine_try_lock() {
  if (!engine_mutex().try_lock()) return false;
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
  for (unsigned i = 0; i < depth; ++i) engine_mutex().unlock();
  t_depth = 0;
  return depth;
}

void engine_reacquire(unsigned depth) {
  if (depth == 0) return;
  for (unsigned i = 0; i < depth; ++i) engine_mutex().lock();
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
