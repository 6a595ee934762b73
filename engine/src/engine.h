// Engine-internal declarations shared by the engine's source files.
// Nothing here is exported.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "zbe/records.h"
#include "zbe2016.h"

namespace zbe {

// ------------------------------------------------------------ task registry
// The calling task's row without claiming one (error routines, collation):
// the reclaim override when set, else the row owned by the calling task, else null.
_TASKINFO_* find_task_row();
// Closes a row's work areas through their drivers, frees its blocks and
// (unless told not to) its libraries, and makes it free. TASKPTR answers the
// row while this runs.
void release_task_row(_TASKINFO_* row, bool unloadLibraries = true);
// The row an export's frame works for, which TASKPTR answers for the time of
// the export (the driver asks for it in every method) without looking again.
// Set under the engine lock; it answers only while no row was
// released since it was set (the count below), as a release may free it.
struct FrameRow {
  _TASKINFO_* row;
  uint64_t releases;
};
extern constinit thread_local FrameRow t_frameRow __attribute__((tls_model("initial-exec")));
extern std::atomic<uint64_t> g_rowReleases;
// While the engine closes a task's work areas on its behalf, the driver looks
// the areas up through TASKPTR: this thread then answers that task's row.
// (Thread data of the initial-exec kind and constant-initialized, reached
// without a call or an initialization test: every export reads it.)
extern constinit thread_local _TASKINFO_* t_override __attribute__((tls_model("initial-exec")));
// The calling thread's own row as TASKPTR found or claimed it last, with the
// release count of that moment.
extern constinit thread_local FrameRow t_ownRow __attribute__((tls_model("initial-exec")));
// What TASKPTR answers, without its search while the row found last is
// still the thread's: no row was released since. Under the engine lock.
inline _TASKINFO_* calling_row() {
  if (t_override != nullptr) return t_override;
  if (t_ownRow.row != nullptr && t_ownRow.releases == g_rowReleases.load(std::memory_order_relaxed)) return t_ownRow.row;
  return TASKPTR();
}
// TASKPTR past its answer of the frame's row: the thread's own row, found,
// reclaimed or claimed under the engine lock.
_TASKINFO_* search_task_row();
// Has the tables still open closed at process exit (or library unload);
// called once a driver library is loaded.
void close_tables_at_exit();

// ------------------------------------------------------------ errors
// What a thread without a row (after 3500) asked for with VQ_SETERRORHOOK and
// VQ_SETSTRINGTYPE: its errors are stored and formatted by these, and a row
// it gets later starts with them.
void apply_rowless_settings(_TASKINFO_* row);
void remember_rowless_string_type(int flag);

// ------------------------------------------------------------ errors
// One substitution of the first "%s" of a message text, bounded by size.
void format_message(const char* text, const char* arg, char* out, size_t size);
// The host's services, or null when none is registered.
const ZBE_HOSTSERVICES* host_services();
// The host registered makes strings (make_string): the texts of string type
// 0 go through it. Set with the services, under the engine lock.
extern bool g_hostStrings;

// ------------------------------------------------------------ work areas
// What GETFIELDINDEX answers for a plain field name (no alias part, not a
// field number, at most 10 characters) of the task's current area wa that
// the area's table has, with the area's last field set the same way; 0 for
// every other spec, which GETFIELDINDEX then resolves (and reports). The
// frame asks names::next_name (field_names.h) first. Under the engine lock.
int16_t plain_field(_WORKAREA_* wa, const char* spec);
// Work areas made so far (LOADRDE): what plain_field keeps of a table's
// fields answers only while no area was made since. Under the engine lock.
extern uint64_t g_areasMade;
// Index 0-5 of a driver type's library handle (types 1, 2, 3, 11, 12, 13), -1 if none.
int driver_index(int type);
// The work area in row n of the task, or null.
inline _WORKAREA_* area_of(const _TASKINFO_* t, int n) {
  if (t == nullptr || t->areaTable == nullptr || n < 1 || n >= AREATABLE_ROWS) return nullptr;
  return t->areaTable[n].area;
}
// Closes area n of task t (VQ_CLOSE's steps on that row).
void close_area(_TASKINFO_* t, int n);
// The engine's SERVICETABLE.
const SERVICETABLE* services();
// Shuts the client/server communication layer down when it is loaded.
void release_comm_layer();
// Address of a function in the engine: libraries are found next to it.
const void* anchor();

// ------------------------------------------------------------ collation
// Replaces the OEM position table for all tasks and switches machine order off.
void set_oem_positions(const unsigned char positions[256]);

// ------------------------------------------------------------ notices
// Frees the bound-window list of an area (each node starts with the
// pointers to the previous and the next node).
void free_bound_windows(_WORKAREA_* wa);

}  // namespace zbe

// Allocates and binds a work area; the new area number or 0.
int16_t LOADRDE(const char* alias, int type, const char* fileName);
