/*
 * Puts a second service table over the fake one, so that task lookups can differ by thread and
 * reported errors can trigger a hook. Opening and closing tables go through that task lookup, so
 * they act on the calling thread's areas. Call install first, since the replacements forward to
 * the table it saves. The rest stands alone: a stepped clock, forked test bodies, a file size
 * limit and a lock probe.
 */
#include "table_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "zbe/dbfarea.h"
#include "fake_services.h"
#include "methods.h"
#include "plat/platform.h"
#include "services.h"

extern "C" const METHODTABLE* GETFUNCTABLE();

namespace tabletest {
namespace {

SERVICETABLE g_table;
const SERVICETABLE* g_fake = nullptr;
thread_local TaskSim* t_task = nullptr;
std::function<void(int)> g_messageHook;
// Texts handed to DBFOPEN must outlive the open.
std::deque<std::string> g_texts;

_TASKINFO_* taskptr() { return t_task ? &t_task->row : g_fake->TASKPTR(); }

void errormsg(int code) {
  g_fake->VQERRORMSG(code);
  if (g_messageHook) g_messageHook(code);
}

std::atomic<time_t> g_fastNow{1700000000};
// fetch_add answers the old value, so the first reading is 1700000001 and concurrent readers never
// get the same second.
time_t fast_clock() { return g_fastNow.fetch_add(1) + 1; }

}  // namespace

TaskSim::TaskSim(uint16_t handle) {
  // The copy comes first because it also brings the fake's area table pointer, which is then
  // replaced by this task's own.
  std::memcpy(&row, fake::task_row(), sizeof row);
  std::memset(areas, 0, sizeof areas);
  std::memset(workareas, 0, sizeof workareas);
  row.task = handle;
  row.areaTable = areas;
  row.currentArea = 0;
}

void install() {
  fake::install();
  g_fake = vcdx::g_services;
  g_table = *g_fake;
  g_table.TASKPTR = taskptr;
  g_table.VQERRORMSG = errormsg;
  vcdx::g_services = &g_table;
  g_messageHook = nullptr;
  // Clears the calling thread's task only; other threads keep theirs.
  t_task = nullptr;
  setenv("ZBE_WININI", "/nonexistent/lumora-tests/win.ini", 1);
}

void set_thread_task(TaskSim* task) { t_task = task; }
void set_message_hook(std::function<void(int)> hook) { g_messageHook = std::move(hook); }

_WORKAREA_* open_table(int area, const std::string& path, const char* alias, bool shared, bool readOnly) {
  _WORKAREA_* wa;
  _TASKINFO_* row = vcdx::task();
  if (t_task) {
    wa = &t_task->workareas[area];
    // Wipes the area, so a table still open there must be closed first or close_all can no longer
    // find it.
    std::memset(wa, 0, sizeof *wa);
    wa->taskRow = row;
    wa->areaNumber = static_cast<int16_t>(area);
    t_task->areas[area].type = 2;
    t_task->areas[area].area = wa;
    row->currentArea = static_cast<int16_t>(area);
  } else {
    wa = fake::add_area(area, 2, nullptr);
  }
  // Adding to the end of a deque leaves its elements in place, so name stays valid after the alias
  // is added.
  g_texts.push_back(path);
  const char* name = g_texts.back().c_str();
  g_texts.push_back(alias);
  DBOPENINFO req{static_cast<int16_t>(area), name, g_texts.back().data(), static_cast<int16_t>(shared),
                 static_cast<int16_t>(readOnly)};
  wa->methods = GETFUNCTABLE();
  return wa->methods->DBFOPEN(wa, &req) ? wa : nullptr;
}

void close_all() {
  _TASKINFO_* row = vcdx::task();
  for (int i = 1; i < AREATABLE_ROWS; ++i) {
    _WORKAREA_* wa = row->areaTable[i].area;
    if (wa && wa->dbf && wa->dbf->tableFile) {
      row->currentArea = static_cast<int16_t>(i);
      if (wa->methods) wa->methods->DBFCLOSE(wa);
    }
  }
}

FastClock::FastClock() { plat::set_clock_hook(fast_clock); }
FastClock::~FastClock() { plat::set_clock_hook(nullptr); }

int in_child(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid < 0) return 254;
  if (pid == 0) {
    int rc = 250;
    try {
      rc = body();
    } catch (...) {
    }
    // Skips the exit handlers and static destructors inherited from the parent. A body that throws
    // leaves with 250.
    _exit(rc);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  // An exit status keeps only the low 8 bits, so a body returning 256 would read as 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

namespace {
struct rlimit g_savedFileSize;
bool g_fileSizeSaved = false;
}  // namespace

bool limit_file_size(uint64_t bytes) {
  signal(SIGXFSZ, SIG_IGN);
  // Saved once, so that a second call does not take the lowered limit for the original.
  if (!g_fileSizeSaved && getrlimit(RLIMIT_FSIZE, &g_savedFileSize) != 0) return false;
  g_fileSizeSaved = true;
  struct rlimit limit = g_savedFileSize;
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

void lift_file_size_limit() {
  if (g_fileSizeSaved) setrlimit(RLIMIT_FSIZE, &g_savedFileSize);
}

bool locked_elsewhere(const std::string& path, uint32_t offset, uint32_t length) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool locked = plat::region_locked_elsewhere(fd, offset, length, true);
  close(fd);
  return locked;
}

}  // namespace tabletest
