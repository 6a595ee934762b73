// Shared pieces of the engine tests: the scripted UI services, the recording
// driver's control block, tasks on threads of their own and the fixture.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testdriver.h"
#include "zbe/records.h"
#include "zbe2016.h"

namespace etest {

struct UiEvent {
  bool beep;  // a MessageBeep; otherwise a message box
  std::string text;
  std::string caption;
  unsigned flags;
};
std::vector<UiEvent> ui_events();
void ui_clear();
std::vector<std::string> box_texts();

TestDriverControl& driver();
void driver_reset();
// Calls of one driver slot, in order.
std::vector<TestCall> driver_calls(int slot);

// A copy of the engine's record of the last hooked error.
_ERRORINFO_ error_info();

// The folder of the test driver libraries, and a fresh empty folder.
std::string driver_dir();
std::string make_temp_dir();

// A task of its own: a thread that runs what it is given, one job at a time.
class Task {
 public:
  Task();
  ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  template <class F>
  auto run(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> job(std::move(f));
    auto result = job.get_future();
    post([&job] { job(); });
    return result.get();
  }
  // Ends the thread (and so the task); the destructor does it too.
  void end();

 private:
  void post(std::function<void()> job);
  void loop();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::thread thread_;  // last: it starts running at construction
};

// Binds the test drivers (ZBE_DRIVER_DIR), records the UI, resets the calling
// task's error settings and closes every area afterwards.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace etest
