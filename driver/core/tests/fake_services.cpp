/*
 * Provides the driver with a service table that runs entirely on static storage. install() resets
 * that storage and points the driver at the table, so it has to come before any driver call and
 * before add_area. Errors the driver raises end up in one log, which tests read through reports()
 * or codes(). Work areas are slots of a fixed array, linked to the one task row, unless a thread
 * asks for a row of its own.
 */
#include "fake_services.h"

#include <cstring>

#include "zbe/dbfarea.h"
#include "plat/platform.h"
#include "services.h"

namespace fake {
namespace {
_TASKINFO_ g_row;
AREAROW g_areas[AREATABLE_ROWS];
_WORKAREA_ g_workareas[AREATABLE_ROWS];
std::vector<Report> g_reports;
SERVICETABLE g_table;

_TASKINFO_* taskptr() { return &g_row; }
int16_t vqerror(int code, const char* arg) {
  // A null argument is logged as an empty string, so the log does not tell the two apart.
  g_reports.push_back({code, arg ? arg : "", false});
  return 0;
}
void vqerrormsg(int code) { g_reports.push_back({code, "", true}); }
void* memalloc(uint32_t n) { return plat::block_alloc(n); }
void* memrealloc(void* p, uint32_t n) { return plat::block_realloc(p, n); }
void memdealloc(void* p) { plat::block_free(p); }
const char* lstrchr(const char* s, int c) {
  return s ? std::strchr(s, static_cast<unsigned char>(c)) : nullptr;
}
}  // namespace

// Zeroes rows, areas and work areas before setting the defaults. Pointers from an earlier add_area
// then refer to emptied slots.
void install() {
  std::memset(&g_row, 0, sizeof g_row);
  std::memset(g_areas, 0, sizeof g_areas);
  std::memset(g_workareas, 0, sizeof g_workareas);
  g_row.task = 1;
  std::strcpy(g_row.datePicture, "MM/DD/YY");
  g_row.errorLevel = 2;
  g_row.lockTimeout = 1;
  g_row.orderSetting = 1;
  g_row.memoBlockSize = 64;
  g_row.turboRead = 1;
  g_row.memoSignature = 1;
  g_row.areaTable = g_areas;
  g_reports.clear();
  std::memset(&g_table, 0, sizeof g_table);
  g_table.TASKPTR = taskptr;
  g_table.VQERROR = vqerror;
  g_table.VQERRORMSG = vqerrormsg;
  g_table.VQ_MEMALLOC = memalloc;
  g_table.VQ_MEMREALLOC = memrealloc;
  g_table.VQ_MEMDEALLOC = memdealloc;
  g_table.LSTRCHR = lstrchr;
  vcdx::g_services = &g_table;
}

_TASKINFO_* task_row() { return &g_row; }
std::vector<Report>& reports() { return g_reports; }
std::vector<int> codes() {
  std::vector<int> c;
  for (const auto& r : g_reports) c.push_back(r.code);
  return c;
}
void clear_reports() { g_reports.clear(); }

// Clears and reuses slot n, so a table it still pointed to is forgotten, not freed. n must be
// below AREATABLE_ROWS; it is not checked.
_WORKAREA_* add_area(int n, int16_t type, DBFAREA* dbf) {
  _WORKAREA_* wa = &g_workareas[n];
  std::memset(wa, 0, sizeof *wa);
  wa->taskRow = &g_row;
  wa->areaNumber = static_cast<int16_t>(n);
  wa->dbf = dbf;
  g_areas[n].type = type;
  g_areas[n].area = wa;
  g_row.currentArea = static_cast<int16_t>(n);
  return wa;
}
}  // namespace fake

namespace fake {
namespace {
thread_local _TASKINFO_ t_row;
thread_local bool t_hasRow = false;
// Threads that did not ask for their own row keep getting the main one.
_TASKINFO_* taskptr_per_thread() { return t_hasRow ? &t_row : &g_row; }
}  // namespace

_TASKINFO_* use_thread_row(uint16_t task) {
  // A copy of the row, but its areaTable pointer still leads to the same table, so work areas are
  // shared between threads while settings and the current area are separate.
  t_row = g_row;
  t_row.task = task;
  t_hasRow = true;
  g_table.TASKPTR = taskptr_per_thread;
  return &t_row;
}
}  // namespace fake
