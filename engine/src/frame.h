// The common call frame of the engine's table exports:
//
//   zbe::Frame f;                         // lock, task row, current area (3200)
//   if (!f) return 0;
//   if (!f.readable(text)) return 0;      // 3150
//   f.call(&METHODTABLE::DBFSKIP, n);     // METHODTABLE[slot](area, ...)
//   f.after_move();                       // DBFSYNCCHILDREN, notice 1125
//   return f.text(f.task->resultBuffer);  // by the task's string type
//
// A field spec is resolved with f.resolve_field(spec); the area current
// before it is put back when the frame ends, also on failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine.h"
#include "field_names.h"
#include "plat/platform.h"
#include "zbe/export.h"
#include "zbe/records.h"

namespace zbe {

// Calls a driver slot on an area: 0 when the area, its table or the slot is missing.
template <class Fn, class... Args>
auto slot_call(_WORKAREA_* wa, Fn METHODTABLE::*slot, Args... args) -> decltype((wa->methods->*slot)(wa, args...)) {
  using R = decltype((wa->methods->*slot)(wa, args...));
  if (wa == nullptr || wa->methods == nullptr || wa->methods->*slot == nullptr) return R{};
  return (wa->methods->*slot)(wa, args...);
}

// A text result by the task's string type: the task's result buffer (C
// strings, and string type 0 without a host), or the host's string. The text
// is copied into the result buffer unless it is already there, cut to 1025
// bytes; a host string is made from the whole text (a text given in the
// result buffer has at most those 1025 bytes). Without a task row: an empty
// text.
const char* text_result(_TASKINFO_* t, const char* text);
const char* text_result(_TASKINFO_* t, const char* text, size_t length);

// What an export sends after its driver call: DBFSYNCCHILDREN on an area
// with relations, the data-change notice 1125 to an area's bound windows.
void sync_children(_WORKAREA_* wa);
void data_notice(_WORKAREA_* wa);

// While set, every child synchronisation (40) and every data-change notice
// (1125) that an export decides to send goes here instead, whether or not
// the area has relations or bound windows. Read and set under the engine
// lock. The shipped library never sets it: only the engine's test build of
// the library carries the export that does (engine/tests/move_observer.cpp).
extern void (*g_moveObserver)(int what);

enum FrameFlags : unsigned {
  FRAME_DEFAULT = 0,
  FRAME_ERRORMSG = 1,  // no current area: 3200 through VQERRORMSG instead of VQERROR
  FRAME_QUIET = 2,     // no current area: fail without a report
};

class Frame {
  plat::EngineLock lock_;  // first: held for the whole frame

 public:
  // Inline, as every export makes one: only a missing area calls out.
  explicit Frame(unsigned flags = FRAME_DEFAULT) : savedRow_(t_frameRow), savedArea_(plat::detail::t_frameArea) {
    plat::detail::t_frameArea.area = nullptr;
    task = calling_row();
    if (task == nullptr) return;
    t_frameRow = {task, g_rowReleases.load(std::memory_order_relaxed)};
    area = area_of(task, task->currentArea);
    if (area == nullptr)
      no_area(flags);
    else if (area->buildBusy != 0)
      area_busy();
    else
      plat::detail::t_frameArea = {area, plat::detail::g_areaRowsCleared};
  }
  ~Frame() {
    if (restore_ && task != nullptr) task->currentArea = savedCurrent_;
    t_frameRow = savedRow_;
    plat::detail::t_frameArea = savedArea_;
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // True when the task has a row and a current area.
  explicit operator bool() const { return area != nullptr; }

  // A pointer argument the export reads. Only null can be detected here;
  // null reports 3150.
  bool readable(const void* p);

  // Resolves a field spec with GETFIELDINDEX, which may make another area
  // current; the frame then works on that area. Answers the field number, 0
  // when not found (reported by GETFIELDINDEX).
  int16_t resolve_field(const char* spec) {
    if (task == nullptr) return 0;
    // The usual spec, a field of the frame's area (the current one), without
    // the general walk; it leaves the current area as it is.
    if (area != nullptr) {
      if (int16_t n = names::next_name(area, spec); n != 0) return n;
      if (int16_t n = plain_field(area, spec); n != 0) return n;
    }
    if (!restore_) {
      savedCurrent_ = task->currentArea;
      restore_ = true;
    }
    return resolve_general(spec);
  }

  // METHODTABLE[slot](area, args...).
  template <class Fn, class... Args>
  auto call(Fn METHODTABLE::*slot, Args... args) {
    return slot_call(area, slot, args...);
  }

  // After a move: DBFSYNCCHILDREN when the area has relations, then notice
  // 1125 when windows are bound to it.
  void after_move() {
    // Nearly always neither: no call.
    if (area != nullptr && (area->relationList != nullptr || area->boundWindows != nullptr || g_moveObserver != nullptr))
      moved();
  }
  // The notice alone (no child synchronisation).
  void notice() { data_notice(area); }

  // A text result by the task's string type.
  const char* text(const char* s) { return text_result(task, s); }
  // The text the export left in the task's result buffer as its result: a C
  // string (or string type 0 without a host that makes strings) is the
  // buffer as it stands. Only with a task row.
  const char* buffer_text() {
    return task->stringType != 0 || !g_hostStrings ? task->resultBuffer : text_result(task, task->resultBuffer);
  }
  const char* text(const char* s, size_t n) { return text_result(task, s, n); }

  _TASKINFO_* task = nullptr;
  _WORKAREA_* area = nullptr;

 private:
  // The task has no current area: 3200 as the flags say.
  static void no_area(unsigned flags);
  // The current area is being rebuilt by a pack or an order build: 1700.
  void area_busy();
  // after_move's work.
  void moved();
  // resolve_field's spec through GETFIELDINDEX.
  int16_t resolve_general(const char* spec);
  int16_t savedCurrent_ = 0;
  bool restore_ = false;
  FrameRow savedRow_;              // the enclosing frame's, put back at the end
  plat::detail::FrameArea savedArea_;  // the same
};

}  // namespace zbe

