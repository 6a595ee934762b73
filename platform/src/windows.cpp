// Window handles and their message procedures.
#include <map>
#include <mutex>

#include "plat/platform.h"

namespace plat {
namespace {

struct Window {
  WindowProc proc;
  void* user;
};

std::mutex g_mutex;
std::map<intptr_t, Window> g_windows;
// Handles count up and are not handed out again, so a stale handle finds no entry instead of a
// newer window; 0 stays free to mean failure.
intptr_t g_next = 0x100;

}  // namespace

intptr_t create_window(WindowProc proc, void* user) {
  if (proc == nullptr) return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  const intptr_t h = g_next++;
  g_windows[h] = Window{proc, user};
  return h;
}

void destroy_window(intptr_t window) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_windows.erase(window);
}

bool is_window(intptr_t window) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_windows.count(window) != 0;
}

intptr_t send_message(intptr_t window, unsigned message, uintptr_t wparam, intptr_t lparam) {
  // Filled with a copy: another thread may erase the map entry as soon as the lock is gone.
  Window w{};
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_windows.find(window);
    // An unknown or destroyed window answers 0, which a procedure may return as well.
    if (it == g_windows.end()) return 0;
    w = it->second;
  }
  // Called without the registry lock: the procedure may send messages itself.
  return w.proc(window, message, wparam, lparam, w.user);
}

}  // namespace plat
