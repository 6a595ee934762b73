// The driver's view of the engine: the SERVICETABLE kept by LOADFUNCTABLE and
// the library-wide settings read at binding.
#pragma once

#include "zbe/records.h"

namespace vcdx {
// Set by LOADFUNCTABLE (tests may set it to a table of their own).
extern const SERVICETABLE* g_services;
// First character of [intl] sDecimal / sThousand and a NUL.
extern char g_decimalSep[2];
extern char g_thousandSep[2];

inline const SERVICETABLE* svc() { return g_services; }
// Convenience wrappers; each is a plain call through the table.
// The calling task's row (service TASKPTR): every method's work-area check asks.
inline _TASKINFO_* task() { return g_services ? g_services->TASKPTR() : nullptr; }
int16_t report(int code, const char* arg = nullptr);  // service 24 (VQERROR)
void report_msg(int code);                             // service 33 (VQERRORMSG)
void* mem_alloc(uint32_t size);                        // service 5
void* mem_realloc(void* p, uint32_t size);             // service 6
void mem_free(void* p);                                // service 30
// The DBFAREA of the task's current work area, or null.
struct ::DBFAREA* current_dbf();
_WORKAREA_* current_workarea();
}  // namespace vcdx
