// The common method frame: every driver method starts with some of these
// steps in a fixed order (V work-area check, R pending relation, L record
// load, F flush, W read-only test).
#pragma once

#include "plat/platform.h"
#include "zbe/dbfarea.h"
#include "zbe/records.h"

namespace vcdx {
// V: the area is one of the calling task's and its table is open (3200 when
// the table is closed; 1700 while a pack or an order build runs on it, see
// ArenaHold; nothing reported for a foreign or null area).
bool CHECKWORKAREA(WA* wa);
// Runs the steps named by the letters of `steps` in that order ("VRLF").
// Answers false when a step failed.
bool frame(WA* wa, const char* steps);
// frame(wa, "VR") and frame(wa, "VRL") without reading step letters: the
// moves, the position questions and the value reads take them on every call.
bool frame_vr_steps(WA* wa);
bool frame_vrl_steps(WA* wa);
// Nearly always there is nothing to do: the area is the one the engine's
// export found in the task's table, its table open, no pack or order build
// on it and no relation pending (and, for frame_vrl, its record loaded).
// That case is inline; every other goes through the steps.
inline bool frame_settled(const WA* wa) {
  return plat::frame_area_is(wa) && wa->dbf != nullptr && wa->dbf->tableFile != nullptr && wa->buildBusy == 0 &&
         wa->pendingRelation == nullptr;
}
inline bool frame_vr(WA* wa) { return frame_settled(wa) || frame_vr_steps(wa); }
inline bool frame_vrl(WA* wa) { return (frame_settled(wa) && wa->dbf->bufferValid) || frame_vrl_steps(wa); }
inline DBFAREA* dbf(WA* wa) { return wa ? wa->dbf : nullptr; }
// The area whose table a pack or zap is rewriting (null when none): its
// writes answer busy until it ends, as a gauge's window procedure may call
// back into the driver meanwhile.
WA* PACKBUSYAREA();
}  // namespace vcdx
