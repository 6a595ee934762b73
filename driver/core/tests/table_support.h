// Helpers for tests of open tables: the fake services with a per-thread task
// row and a hook on the message path, opening tables in a task's areas,
// a clock that runs fast, and running a piece of a test in a child process.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "zbe/records.h"

struct DBFAREA;

namespace tabletest {

// A task of its own for another thread: its row, its area table and areas.
struct TaskSim {
  explicit TaskSim(uint16_t handle);
  _TASKINFO_ row;
  AREAROW areas[AREATABLE_ROWS];
  _WORKAREA_ workareas[AREATABLE_ROWS];
};

// fake::install(), then a service table of the test's own on top of it:
// TASKPTR answers the calling thread's TaskSim when one is set, and every
// VQERRORMSG runs the message hook after the fake has recorded it. The
// profile is pointed at a file that does not exist, so no path counts as a
// fixed drive and shared opens take their locks.
void install();
void set_thread_task(TaskSim* task);  // null: the fake's row
void set_message_hook(std::function<void(int)> hook);

// Opens a table through DBFOPEN in area n of the calling thread's task and
// makes it current; null when the open failed.
_WORKAREA_* open_table(int area, const std::string& path, const char* alias, bool shared,
                       bool readOnly = false);
// Closes every open table of the calling thread's task.
void close_all();

// A clock that moves one second at every reading, so that a lock wait ends
// after its first retry instead of a real second. Restored on destruction.
struct FastClock {
  FastClock();
  ~FastClock();
};

// Runs body in a forked child and answers its exit status (its return value,
// or 255 when it ended by a signal). The child leaves with _exit.
int in_child(const std::function<int()>& body);

// The file size limit of the calling process (RLIMIT_FSIZE), for tests in
// a child process: a write past `bytes` is cut short (SIGXFSZ is ignored)
// instead of ending the program. False when it cannot be set. The second
// form lifts the limit again (back to what it was before the first call).
bool limit_file_size(uint64_t bytes);
void lift_file_size_limit();

// Whether some other open holds any lock on the byte range of the file.
bool locked_elsewhere(const std::string& path, uint32_t offset, uint32_t length);

}  // namespace tabletest
