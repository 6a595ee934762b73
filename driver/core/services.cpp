/*
 * Forwards error reports, memory requests and task lookups through one shared table pointer; while
 * it is null, reports are dropped and allocations and lookups give null.
 */
#include "services.h"

#include "zbe/dbfarea.h"

namespace vcdx {
const SERVICETABLE* g_services = nullptr;
char g_decimalSep[2] = {'.', 0};
char g_thousandSep[2] = {',', 0};

int16_t report(int code, const char* arg) {
  return g_services ? g_services->VQERROR(code, arg) : 0;
}

void report_msg(int code) {
  if (g_services) g_services->VQERRORMSG(code);
}

void* mem_alloc(uint32_t size) { return g_services ? g_services->VQ_MEMALLOC(size) : nullptr; }

void* mem_realloc(void* p, uint32_t size) {
  return g_services ? g_services->VQ_MEMREALLOC(p, size) : nullptr;
}

void mem_free(void* p) {
  if (g_services && p) g_services->VQ_MEMDEALLOC(p);
}

_WORKAREA_* current_workarea() {
  _TASKINFO_* t = task();
  // Row 0 counts as no area: currentArea 0 gives null, 1 reads areaTable[1], and AREATABLE_ROWS is
  // already out of range.
  if (!t || !t->areaTable || t->currentArea <= 0 || t->currentArea >= AREATABLE_ROWS) return nullptr;
  return t->areaTable[t->currentArea].area;
}

DBFAREA* current_dbf() {
  _WORKAREA_* wa = current_workarea();
  return wa ? wa->dbf : nullptr;
}
}  // namespace vcdx
