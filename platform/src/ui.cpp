// UI services: the program registers a table; without one, message boxes go
// to stderr and answer their default button, so nothing ever blocks.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "plat/platform.h"

namespace plat {
namespace {

int default_answer(unsigned flags) {
  switch (flags & 0x0Fu) {
    case MB_YESNO:
    case 0x0003:  // yes/no/cancel
      return IDYES;
    case MB_RETRYCANCEL:
      return IDRETRY;
    case 0x0002:  // abort/retry/ignore
      return 3;   // abort
    default:
      return IDOK;
  }
}

int stderr_box(intptr_t, const char* text, const char* caption, unsigned flags) {
  std::string line = caption != nullptr ? caption : "Error";
  line += ": ";
  // One line per box: line breaks of the text become blanks.
  for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    if (*p == '\r') {
      line += ' ';
      if (p[1] == '\n') ++p;
    } else if (*p == '\n') {
      line += ' ';
    } else {
      line += *p;
    }
  }
  line += '\n';
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return default_answer(flags);
}

void silent_beep(unsigned) {}

const UiServices kDefaultServices = {stderr_box, silent_beep, nullptr};

// The program's table must stay valid while it is registered.
std::atomic<const UiServices*> g_services{nullptr};

}  // namespace

void set_ui_services(const UiServices* services) { g_services.store(services); }

const UiServices* ui_services() {
  const UiServices* s = g_services.load();
  return s != nullptr ? s : &kDefaultServices;
}

int message_box(intptr_t owner, const char* text, const char* caption, unsigned flags) {
  // The caller waits for the answer; other tasks run meanwhile.
  EngineYield wait;
  const UiServices* s = ui_services();
  if (s->message_box != nullptr) return s->message_box(owner, text, caption, flags);
  return stderr_box(owner, text, caption, flags);
}

void message_beep(unsigned kind) {
  const UiServices* s = ui_services();
  if (s->message_beep != nullptr) s->message_beep(kind);
}

bool set_clipboard_data(intptr_t owner, unsigned format, const void* data, size_t size) {
  const UiServices* s = ui_services();
  return s->set_clipboard != nullptr && s->set_clipboard(owner, format, data, size);
}

void drain_messages() {
  const UiServices* s = ui_services();
  if (s->pump_events == nullptr) return;
  EngineYield wait;
  s->pump_events();
}

}  // namespace plat
