// A small stand-in for the engine's service table, so that the driver's
// layers can be tested without binding the library: one task row with an
// area table, recorded error reports, engine blocks from the platform.
#pragma once

#include <string>
#include <vector>

#include "zbe/records.h"

namespace fake {
struct Report {
  int code;
  std::string arg;
  bool msg;  // true: reported through VQERRORMSG
};

// Installs the table as the driver's services and resets the task row
// (defaults of a freshly claimed row) and the report log.
void install();
_TASKINFO_* task_row();
std::vector<Report>& reports();
// Codes reported so far, in order.
std::vector<int> codes();
void clear_reports();
// Puts a work area with its DBFAREA into row n of the area table and makes it current.
_WORKAREA_* add_area(int n, int16_t type, struct DBFAREA* dbf);
}  // namespace fake

namespace fake {
// Gives the calling thread a task row of its own: a copy of the main row
// with the given task handle (TASKPTR answers it on this thread only, until
// the next install()).
_TASKINFO_* use_thread_row(uint16_t task);
}  // namespace fake
