/*
 * Holds the test program's side of the engine tests: the control block that the driver libraries
 * write to, a recorder in place of message boxes and beeps, worker threads and the common fixture.
 * The engine reaches the recorder through plat's UI services, and tests read copies of its log. A
 * Task queues jobs for its one thread, which runs them in posting order. TearDown closes the areas
 * before it takes the driver folder and the recorder away.
 */
#include "support.h"

#include <stdlib.h>

#include "plat/platform.h"
#include "zbe/export.h"

namespace {

TestDriverControl g_control;
std::mutex g_uiMutex;
std::vector<etest::UiEvent> g_ui;

int record_box(intptr_t, const char* text, const char* caption, unsigned flags) {
  std::lock_guard<std::mutex> g(g_uiMutex);
  g_ui.push_back({false, text != nullptr ? text : "", caption != nullptr ? caption : "", flags});
  return plat::IDOK;
}

void record_beep(unsigned kind) {
  std::lock_guard<std::mutex> g(g_uiMutex);
  g_ui.push_back({true, "", "", kind});
}

const plat::UiServices kRecorder = {record_box, record_beep};

}  // namespace

extern "C" ZBE_EXPORT TestDriverControl* zbe_testdriver_control() { return &g_control; }

namespace etest {

std::vector<UiEvent> ui_events() {
  std::lock_guard<std::mutex> g(g_uiMutex);
  return g_ui;
}

void ui_clear() {
  std::lock_guard<std::mutex> g(g_uiMutex);
  g_ui.clear();
}

std::vector<std::string> box_texts() {
  std::vector<std::string> out;
  for (const UiEvent& e : ui_events())
    if (!e.beep) out.push_back(e.text);
  return out;
}

TestDriverControl& driver() { return g_control; }

void driver_reset() {
  // Loads and unloads are counted across tests; only the script and the log reset.
  g_control.failOpen = 0;
  g_control.releaseOnFail = 0;
  g_control.releaseOnClose = 0;
  g_control.releasedArea = nullptr;
  // Zero empties the log: old entries stay in calls, but driver_calls stops at count.
  g_control.count = 0;
  g_control.aliasPointer = nullptr;
  g_control.alias[0] = '\0';
  g_control.blobSize = 0;
  g_control.lastValue = _VALUE_{};
}

std::vector<TestCall> driver_calls(int slot) {
  std::vector<TestCall> out;
  for (int i = 0; i < g_control.count; ++i)
    if (g_control.calls[i].slot == slot) out.push_back(g_control.calls[i]);
  return out;
}

_ERRORINFO_ error_info() {
  _ERRORINFO_ info{};
  ZBE_ERRORINFO(&info);
  return info;
}

std::string driver_dir() { return TESTDRIVER_DIR; }

std::string make_temp_dir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/zbe-engine-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer ending in a null
  // byte.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  const char* made = mkdtemp(buf.data());
  return made != nullptr ? std::string(made) : std::string();
}

Task::Task() : thread_([this] { loop(); }) {}

Task::~Task() { end(); }

// A second call finds the thread no longer joinable, so the destructor may follow an explicit end.
void Task::end() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Task::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_all();
}

void Task::loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> g(mutex_);
      cv_.wait(g, [this] { return stop_ || !jobs_.empty(); });
      // Stopping waits for an empty queue, so jobs posted before the end still run.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs outside the lock, so post can queue more meanwhile.
    job();
  }
}

void EngineTest::SetUp() {
  setenv("ZBE_DRIVER_DIR", TESTDRIVER_DIR, 1);
  plat::set_ui_services(&kRecorder);
  VQ_SETHOSTSERVICES(nullptr);
  VQ_CLOSEALL();
  VQ_SETERRORHOOK(0);
  VQ_ERRORLEVEL(2);
  VQ_SETSTRINGTYPE(1);
  VQ_ERRORTEST();
  // These two come last because VQ_CLOSEALL above can itself reach the driver and the recorder,
  // and its traces would count in the test.
  driver_reset();
  ui_clear();
}

void EngineTest::TearDown() {
  VQ_CLOSEALL();
  VQ_SETHOSTSERVICES(nullptr);
  unsetenv("ZBE_DRIVER_DIR");
  plat::set_ui_services(nullptr);
}

}  // namespace etest
