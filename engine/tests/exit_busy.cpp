// The program ends while another thread is inside the engine, its error box
// still open: unloading the engine must not wait for that thread.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "plat/platform.h"
#include "zbe2016.h"

namespace {

std::mutex g_mutex;
std::condition_variable g_cv;
bool g_showing = false;

// The box stays open for good.
int open_box(intptr_t, const char*, const char*, unsigned) {
  {
    std::lock_guard<std::mutex> g(g_mutex);
    g_showing = true;
  }
  g_cv.notify_all();
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

const plat::UiServices kUi = {open_box, nullptr};

}  // namespace

int main() {
  plat::set_ui_services(&kUi);
  std::thread([] { VQERROR(3200, nullptr); }).detach();
  std::unique_lock<std::mutex> g(g_mutex);
  g_cv.wait(g, [] { return g_showing; });
  std::puts("leaving while another task is inside the engine");
  return 0;
}
