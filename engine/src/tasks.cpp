// Task registry and engine memory blocks.
#include <cstdlib>
#include <cstring>

#include "engine.h"
#include "plat/platform.h"
#include "zbe/errors.h"
#include "zbe/export.h"

namespace zbe {
namespace {

_TASKINFO_ g_tasks[MAX_TASKS];
// The owner's thread serial of each row. Handles come round again after
// 65535 threads, so a handle alone may name a dead owner's row; the serial
// tells the owner from a later thread with the same handle.
uint64_t g_serials[MAX_TASKS];

// Rows whose work areas are being closed: a close may wait (an error box
// gives the engine lock up), and no other thread may release the row again
// meanwhile.
bool g_releasing[MAX_TASKS];

// The row the calling thread found last: tried first, under the same test as
// every other row, so it answers only while the thread still owns it (a
// release clears the serial, a reclaim gives the row another owner).
thread_local int t_lastRow __attribute__((tls_model("initial-exec"))) = -1;

}  // namespace

constinit thread_local FrameRow t_frameRow __attribute__((tls_model("initial-exec"))) = {nullptr, 0};
constinit thread_local FrameRow t_ownRow __attribute__((tls_model("initial-exec"))) = {nullptr, 0};
constinit thread_local _TASKINFO_* t_override __attribute__((tls_model("initial-exec"))) = nullptr;
std::atomic<uint64_t> g_rowReleases{0};

namespace {

int row_index(const _TASKINFO_* row) {
  for (int i = 0; i < MAX_TASKS; ++i)
    if (&g_tasks[i] == row) return i;
  return -1;
}

bool releasing(const _TASKINFO_* row) {
  int i = row_index(row);
  return i >= 0 && g_releasing[i];
}

// The row found for the calling thread, kept for calling_row until a row is
// released (only a release frees a row or gives it another owner).
_TASKINFO_* remember(_TASKINFO_* row) {
  t_ownRow = {row, g_rowReleases.load(std::memory_order_relaxed)};
  return row;
}

// The row of the calling thread: its handle and its serial.
_TASKINFO_* own_row() {
  uint16_t me = plat::current_task();
  uint64_t serial = plat::current_task_serial();
  if (const int k = t_lastRow; k >= 0 && g_tasks[k].task == me && g_serials[k] == serial) return remember(&g_tasks[k]);
  for (int i = 0; i < MAX_TASKS; ++i)
    if (g_tasks[i].task == me && g_serials[i] == serial) {
      t_lastRow = i;
      return remember(&g_tasks[i]);
    }
  return nullptr;
}

// A row that carries the calling thread's handle but was claimed by an
// earlier thread, now dead, that had the same handle.
_TASKINFO_* stale_row() {
  uint16_t me = plat::current_task();
  uint64_t serial = plat::current_task_serial();
  for (int i = 0; i < MAX_TASKS; ++i)
    if (g_tasks[i].task == me && g_serials[i] != serial && !g_releasing[i]) return &g_tasks[i];
  return nullptr;
}

// Closes the calling thread's tables when the thread ends, as the original
// system closed the files of an ended task: an exclusive table's edits reach
// its file and the file is free for others at once, not when the engine
// happens to need the row again.
struct TaskEnd {
  bool armed = false;
  ~TaskEnd() {
    if (!armed) return;
    plat::EngineLock lock;
    if (_TASKINFO_* row = own_row(); row != nullptr && !releasing(row)) release_task_row(row);
  }
};
thread_local TaskEnd t_end;

// At process exit (or when the library is unloaded) the tables still open
// are closed like those of an ended task, so that exclusive edits are not
// lost. Registered with the first driver library the engine loads, so it
// runs before the static destructors of whatever was loaded after the
// program started. It never waits: a task running engine code at that
// moment leaves every table as it is, and a task waiting inside the engine
// (an error box, a lock wait) keeps its own. Libraries stay loaded: the
// process is going.
void close_at_exit() {
  if (!plat::engine_try_lock()) return;
  if (plat::engine_lock_depth() == 1) {
    for (_TASKINFO_& row : g_tasks)
      if (row.task != 0 && !releasing(&row) && !plat::task_waiting(row.task)) release_task_row(&row, false);
  }
  plat::engine_unlock();
}

void claim(_TASKINFO_* row, uint16_t task) {
  // Nothing of a previous owner survives into the new task.
  std::memset(row, 0, sizeof *row);
  row->task = task;
  std::strcpy(row->datePicture, "MM/DD/YY");
  row->lockTimeout = 1;
  row->orderSetting = 1;
  row->memoBlockSize = 64;
  row->errorLevel = 2;
  row->turboRead = 1;
  row->memoSignature = 1;
  if (int i = row_index(row); i >= 0) g_serials[i] = plat::current_task_serial();
  apply_rowless_settings(row);
  t_end.armed = true;
}

}  // namespace

void close_tables_at_exit() {
  static bool registered = false;
  if (registered) return;
  registered = std::atexit(close_at_exit) == 0;
}

_TASKINFO_* find_task_row() {
  if (t_override != nullptr) return t_override;
  return own_row();
}

void release_task_row(_TASKINFO_* row, bool unloadLibraries) {
  if (row == nullptr || row->task == 0) return;
  g_rowReleases.fetch_add(1, std::memory_order_relaxed);  // no frame's row answers for TASKPTR after this
  const int index = row_index(row);
  if (index >= 0) g_releasing[index] = true;
  _TASKINFO_* saved = t_override;
  t_override = row;
  // The driver checks the closes below against the released row (TASKPTR
  // answers it meanwhile), not against an area this thread's frame found.
  plat::area_rows_cleared();
  const plat::detail::FrameArea savedArea = plat::detail::t_frameArea;
  plat::detail::t_frameArea.area = nullptr;
  if (row->areaTable != nullptr) {
    for (int n = 1; n < AREATABLE_ROWS && row->areaTable != nullptr; ++n) {
      if (row->areaTable[n].area == nullptr) continue;
      row->currentArea = static_cast<int16_t>(n);
      close_area(row, n);
    }
  }
  // Libraries whose areas the driver released itself are still loaded.
  for (void*& lib : row->driverLib) {
    if (unloadLibraries) plat::free_library(lib);
    lib = nullptr;
  }
  plat::block_free(row->workBuffer);
  plat::block_free(row->areaTable);
  std::memset(row, 0, sizeof *row);
  // A close above may have given the engine lock up (a message box), and a
  // thread that called in meanwhile kept this row: it must search again.
  g_rowReleases.fetch_add(1, std::memory_order_relaxed);
  if (index >= 0) {
    g_serials[index] = 0;
    g_releasing[index] = false;
  }
  t_override = saved;
  plat::detail::t_frameArea = savedArea;
}

}  // namespace zbe

using namespace zbe;

extern "C" {

ZBE_EXPORT _TASKINFO_* TASKPTR(void) {
  if (t_override != nullptr) return t_override;
  // Inside an export: its frame's row, while no release may have freed it.
  if (t_frameRow.row != nullptr && t_frameRow.releases == g_rowReleases.load(std::memory_order_relaxed)) return t_frameRow.row;
  return zbe::search_task_row();
}

}  // extern "C"

// TASKPTR's search, apart so that the answer of the frame's row above takes
// no stack frame: the driver asks in every method.
__attribute__((noinline)) _TASKINFO_* zbe::search_task_row() {
  plat::EngineLock lock;
  if (t_override != nullptr) return t_override;
  if (_TASKINFO_* row = own_row()) return row;
  uint16_t me = plat::current_task();
  // The row of a dead thread whose handle this thread got: released as a
  // reclaim releases it, then claimed afresh.
  if (_TASKINFO_* row = stale_row()) {
    release_task_row(row);
    claim(row, me);
    return remember(row);
  }

  _TASKINFO_* free = nullptr;
  for (_TASKINFO_& row : g_tasks) {
    if (releasing(&row)) continue;  // another thread is closing its tables
    if (row.task != 0 && !plat::is_task(row.task)) release_task_row(&row);
    if (row.task == 0 && !releasing(&row)) {
      free = &row;
      break;
    }
  }
  if (free == nullptr) {
    // The error routines look rows up without claiming, so this cannot recurse.
    VQERROR(E_MAX_TASKS, nullptr);
    return nullptr;
  }
  claim(free, me);
  return remember(free);
}

extern "C" {

ZBE_EXPORT int16_t ISTASKYOURS(uint16_t task) {
  plat::EngineLock lock;
  if (task == 0) return 0;  // free rows carry 0: no task owns them
  // A row of the caller's own handle is the caller's only with its serial.
  if (task == plat::current_task()) return own_row() != nullptr ? 1 : 0;
  for (const _TASKINFO_& row : g_tasks)
    if (row.task == task) return 1;
  return 0;
}

ZBE_EXPORT void* VQ_MEMALLOC(uint32_t size) {
  plat::EngineLock lock;
  void* p = plat::block_alloc(size);
  if (p == nullptr) VQERRORMSG(E_MEMORY);
  return p;
}

ZBE_EXPORT void* VQ_MEMREALLOC(void* block, uint32_t size) {
  plat::EngineLock lock;
  return plat::block_realloc(block, size);
}

ZBE_EXPORT void VQ_MEMDEALLOC(void* block) {
  plat::EngineLock lock;
  plat::block_free(block);
}

}  // extern "C"
