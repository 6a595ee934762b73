#include "frame.h"

#include "plat/platform.h"
#include "zbe/dbfarea.h"
#include "methods.h"
#include "record.h"
#include "services.h"
#include "zbe/errors.h"

namespace vcdx {

namespace {

// CHECKWORKAREA, made inline in the frames every value read and move takes.
__attribute__((always_inline)) inline bool check_area(WA* wa) {
  if (!wa) return false;
  // Nearly always the area the engine's export found in the task's table.
  if (!plat::frame_area_is(wa)) {
    _TASKINFO_* t = task();
    if (!t || !t->areaTable) return false;
    // Else nearly always the task's current area: that row is tried first.
    const int current = t->currentArea;
    bool known = current > 0 && current < AREATABLE_ROWS && t->areaTable[current].area == wa;
    for (int i = 0; i < AREATABLE_ROWS && !known; ++i) known = t->areaTable[i].area == wa;
    if (!known) return false;
  }
  if (!wa->dbf || !wa->dbf->tableFile) {
    report(zbe::E_WORK_AREA);
    return false;
  }
  if (wa->buildBusy) {
    report(zbe::E_LOCK);
    return false;
  }
  return true;
}

}  // namespace

bool CHECKWORKAREA(WA* wa) { return check_area(wa); }

bool frame_vr_steps(WA* wa) {
  if (!check_area(wa)) return false;
  if (wa->pendingRelation) DBFFORCEREL(wa);
  return true;
}

bool frame_vrl_steps(WA* wa) {
  if (!check_area(wa)) return false;
  if (wa->pendingRelation) DBFFORCEREL(wa);
  if (wa->dbf && !wa->dbf->bufferValid) RECORDREAD(wa, wa->dbf->recordNumber);
  return true;
}

bool frame(WA* wa, const char* steps) {
  for (const char* s = steps; *s; ++s) {
    switch (*s) {
      case 'V':
        if (!check_area(wa)) return false;
        break;
      case 'R':
        if (wa && wa->pendingRelation) DBFFORCEREL(wa);
        break;
      case 'L':
        if (wa && wa->dbf && !wa->dbf->bufferValid) RECORDREAD(wa, wa->dbf->recordNumber);
        break;
      case 'F':
        // A failed flush keeps its edit for a retry on the same record;
        // the moves flush through MOVEFLUSH instead, which drops it.
        if (wa) DBFFLUSH(wa);
        break;
      case 'W':
        if (!wa || !wa->dbf || wa->dbf->readOnly) {
          report(zbe::E_READ_ONLY);
          return false;
        }
        if (wa == PACKBUSYAREA()) {
          report(zbe::E_LOCK);
          return false;
        }
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace vcdx
