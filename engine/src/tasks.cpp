// Task registry and engine memory blocks.
#include <cstring>

#include "engine.h"
#include "plat/platform.h"
#include "zbe/errors.h"
#include "zbe/export.h"

namespace zbe {
namespace {

_TASKINFO_ g_tasks[MAX_TASKS];

// While the engine closes a dead task's work areas, its driver looks the
// areas up through TASKPTR: this thread then answers the dead task's row.
thread_local _TASKINFO_* t_override = nullptr;

_TASKINFO_* owned_row(uint16_t task) {
  for (_TASKINFO_& row : g_tasks)
    if (row.task == task) return &row;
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
}

}  // namespace

_TASKINFO_* find_task_row() {
  if (t_override != nullptr) return t_override;
  return owned_row(plat::current_task());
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
  t_override = saved;
}

}  // namespace zbe

using namespace zbe;

extern "C" {

ZBE_EXPORT _TASKINFO_* TASKPTR(void) {
  plat::EngineLock lock;
  if (t_override != nullptr) return t_override;
  uint16_t me = plat::current_task();
  if (_TASKINFO_* row = owned_row(me)) return row;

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
  return owned_row(task) != nullptr ? 1 : 0;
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
