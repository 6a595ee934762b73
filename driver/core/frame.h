// The common method frame: every driver method starts with some of these
// steps in a fixed order (V work-area check, R pending relation, L record
// load, F flush, W read-only test).
#pragma once

#include "zbe/records.h"

struct DBFAREA;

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
bool frame_vr(WA* wa);
bool frame_vrl(WA* wa);
inline DBFAREA* dbf(WA* wa) { return wa ? wa->dbf : nullptr; }
// The area whose table a pack or zap is rewriting (null when none): its
// writes answer busy until it ends, as a gauge's window procedure may call
// back into the driver meanwhile.
WA* PACKBUSYAREA();
}  // namespace vcdx
