// Task registry and engine memory blocks.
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

// While the engine closes a dead task's work areas, its driver looks the
// areas up through TASKPTR: this thread then answers the dead task's row.
thread_local _TASKINFO_* t_override = nullptr;

int row_index(const _TASKINFO_* row) {
  for (int i = 0; i < MAX_TASKS; ++i)
    if (&g_tasks[i] == row) return i;
  return -1;
}

// The row of the calling thread: its handle and its serial.
_TASKINFO_* own_row() {
  uint16_t me = plat::current_task();
  uint64_t serial = plat::current_task_serial();
  for (int i = 0; i < MAX_TASKS; ++i)
    if (g_tasks[i].task == me && g_serials[i] == serial) return &g_tasks[i];
  return nullptr;
}

// A row that carries the calling thread's handle but was claimed by an
// earlier thread, now dead, that had the same handle.
_TASKINFO_* stale_row() {
  uint16_t me = plat::current_task();
  uint64_t serial = plat::current_task_serial();
  for (int i = 0; i < MAX_TASKS; ++i)
    if (g_tasks[i].task == me && g_serials[i] != serial) return &g_tasks[i];
  return nullptr;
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
}

}  // namespace

_TASKINFO_* find_task_row() {
  if (t_override != nullptr) return t_override;
  return own_row();
}

void release_task_row(_TASKINFO_* row) {
  if (row == nullptr || row->task == 0) return;
  _TASKINFO_* saved = t_override;
  t_override = row;
  if (row->areaTable != nullptr) {
    for (int n = 1; n < AREATABLE_ROWS && row->areaTable != nullptr; ++n) {
      if (row->areaTable[n].area == nullptr) continue;
      row->currentArea = static_cast<int16_t>(n);
      close_area(row, n);
    }
  }
  // Libraries whose areas the driver released itself are still loaded.
  for (void*& lib : row->driverLib) {
    plat::free_library(lib);
    lib = nullptr;
  }
  plat::block_free(row->workBuffer);
  plat::block_free(row->areaTable);
  std::memset(row, 0, sizeof *row);
  if (int i = row_index(row); i >= 0) g_serials[i] = 0;
  t_override = saved;
}

}  // namespace zbe

using namespace zbe;

extern "C" {

ZBE_EXPORT _TASKINFO_* TASKPTR(void) {
  plat::EngineLock lock;
  if (t_override != nullptr) return t_override;
  if (_TASKINFO_* row = own_row()) return row;
  uint16_t me = plat::current_task();
  // The row of a dead thread whose handle this thread got: released as a
  // reclaim releases it, then claimed afresh.
  if (_TASKINFO_* row = stale_row()) {
    release_task_row(row);
    claim(row, me);
    return row;
  }

  _TASKINFO_* free = nullptr;
  for (_TASKINFO_& row : g_tasks) {
    if (row.task != 0 && !plat::is_task(row.task)) release_task_row(&row);
    if (row.task == 0) {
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
  return free;
}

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
