// Error reporting: the two report routines, the hooked-error record and the
// host's run-time errors.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine.h"
#include "plat/platform.h"
#include "zbe/errors.h"
#include "zbe/export.h"
#include "zbe/messages.h"

namespace zbe {
namespace {

// One record for all tasks, not one per task: VQ_ERRORTEST and VQERRORSTRING
// of any task read and clear the last hooked error, whichever task had it.
_ERRORINFO_ g_errorInfo;
bool g_pending = false;

ZBE_HOSTSERVICES g_host;
bool g_hostSet = false;

constexpr int kTextSize = 81;       // a message text: at most 80 characters
constexpr size_t kBoxSize = 256;    // a box text: at most 255 characters
constexpr const char* kCaptionError = "Data Driver Error";
constexpr const char* kCaptionLock = "Data Driver Lock Violation";

// Settings of the calling task; a task without a row gets the defaults,
// apart from what it asked for while it had none.
struct ErrorSettings {
  int hook = 0;
  int level = 2;
  int stringType = 0;
};

// -1: not asked for.
thread_local int t_rowlessHook = -1;
thread_local int t_rowlessStringType = -1;

ErrorSettings settings() {
  ErrorSettings s;
  if (const _TASKINFO_* t = find_task_row()) {
    s.hook = t->errorHook;
    s.level = t->errorLevel;
    s.stringType = t->stringType;
  } else {
    if (t_rowlessHook >= 0) s.hook = t_rowlessHook;
    if (t_rowlessStringType >= 0) s.stringType = t_rowlessStringType;
  }
  return s;
}

// "Error: <code>\n<text>", or "?????" in place of the text for code 0.
void box_text(int code, const char* text, char* out) {
  if (code == 0)
    std::snprintf(out, kBoxSize, "%s %d\n?????", "Error:", code);
  else {
    // The box holds at most kBoxSize - 1 characters; longer texts are cut.
    int head = std::snprintf(out, kBoxSize, "%s %d\n", "Error:", code);
    size_t used = head > 0 ? static_cast<size_t>(head) : 0;
    size_t room = kBoxSize - 1 - std::min<size_t>(used, kBoxSize - 1);
    size_t n = std::min(std::strlen(text), room);
    std::memcpy(out + used, text, n);
    out[used + n] = 0;
  }
}

unsigned host_version() {
  if (!g_hostSet) return 0;
  if (g_host.version == nullptr) return 256;  // the older form of host
  try {
    return g_host.version();
  } catch (...) {
    return 256;
  }
}

// Hands the host its run-time error. Nothing the host does may unwind
// through the engine's frames.
void raise_host_error(int number, const char* text) {
  try {
    if (g_host.set_error_message != nullptr) g_host.set_error_message(number, text);
    if (g_host.raise_error != nullptr) g_host.raise_error(number);
  } catch (...) {
  }
}

void store_hooked(int code, const char* arg, int stringType) {
  std::memset(&g_errorInfo, stringType == 1 ? 0 : ' ', sizeof g_errorInfo);
  g_errorInfo.code = static_cast<int16_t>(code);
  // The number and text stay those of the original; the system's reason
  // comes along: the file lookup or open that failed is the last one before
  // either report.
  g_errorInfo.osError = code == E_FILE_OPEN || code == E_FILE_CREATE ? plat::last_file_error() : 0;
  g_pending = true;

  char text[kTextSize];
  load_string(code, text, sizeof text);
  char message[kTextSize];
  if (arg != nullptr)
    format_message(text, " ", message, sizeof message);
  else
    std::memcpy(message, text, sizeof text);
  std::memcpy(g_errorInfo.message, message,
              std::min(std::strlen(message), sizeof g_errorInfo.message));
  if (arg != nullptr)
    std::memcpy(g_errorInfo.argument, arg,
                std::min(std::strlen(arg), sizeof g_errorInfo.argument - 1));
}

}  // namespace

void format_message(const char* text, const char* arg, char* out, size_t size) {
  if (size == 0) return;
  size_t n = 0;
  bool done = false;
  auto put = [&](char c) {
    if (n + 1 < size) out[n++] = c;
  };
  for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    if (!done && p[0] == '%' && p[1] == 's') {
      for (const char* a = arg != nullptr ? arg : ""; *a != '\0'; ++a) put(*a);
      done = true;
      ++p;
    } else {
      put(*p);
    }
  }
  out[n] = '\0';
}

const ZBE_HOSTSERVICES* host_services() { return g_hostSet ? &g_host : nullptr; }

bool g_hostStrings = false;

void apply_rowless_settings(_TASKINFO_* row) {
  if (t_rowlessHook >= 0) row->errorHook = static_cast<int16_t>(t_rowlessHook);
  if (t_rowlessStringType >= 0) row->stringType = static_cast<int16_t>(t_rowlessStringType);
  t_rowlessHook = t_rowlessStringType = -1;
}

void remember_rowless_string_type(int flag) {
  if (find_task_row() == nullptr) t_rowlessStringType = flag != 0 ? 1 : 0;
}

}  // namespace zbe

using namespace zbe;

extern "C" {

ZBE_EXPORT int16_t VQERROR(int code, const char* argument) {
  plat::EngineLock lock;
  ErrorSettings s = settings();
  if (s.hook == 1) {
    store_hooked(code, argument, s.stringType);
    if (s.stringType == 0 && host_version() > 256) {
      char message[sizeof g_errorInfo.message + 1];
      std::memcpy(message, g_errorInfo.message, sizeof g_errorInfo.message);
      message[sizeof g_errorInfo.message] = '\0';
      raise_host_error(20000 + code, message);
    }
    return 0;
  }
  char box[kBoxSize];
  if (code == 0) {
    box_text(code, nullptr, box);
  } else {
    char text[kTextSize];
    load_string(code, text, sizeof text);
    if (argument != nullptr) {
      // Formatted privately and bounded: the argument may be any length.
      char formatted[RESULTBUFFER_SIZE];
      format_message(text, argument, formatted, sizeof formatted);
      box_text(code, formatted, box);
    } else {
      box_text(code, text, box);
    }
  }
  if (s.level == 2) plat::message_box(0, box, kCaptionError, plat::MB_TASKMODAL | plat::MB_ICONHAND);
  return 0;
}

ZBE_EXPORT void VQERRORMSG(int code) {
  plat::EngineLock lock;
  ErrorSettings s = settings();
  // With the hook on this error is readable afterwards too (VQ_ERRORTEST,
  // ZBE_ERRORINFO), as every other one. The lock-wait prompt is no failure:
  // it is only shown.
  if (s.hook == 1 && code != E_LOCK_WAIT) store_hooked(code, nullptr, s.stringType);
  char box[kBoxSize];
  char text[kTextSize];
  load_string(code, text, sizeof text);
  box_text(code, text, box);
  if (static_cast<uint16_t>(s.level) < 1) return;
  const char* caption = kCaptionError;
  if (code == E_LOCK_WAIT) {
    plat::message_beep(0);
    caption = kCaptionLock;
  }
  plat::message_box(0, box, caption, plat::MB_TASKMODAL | plat::MB_ICONHAND);
}

ZBE_EXPORT int16_t VQ_ERRORTEST(void) {
  plat::EngineLock lock;
  if (!g_pending) return 0;
  g_pending = false;
  return g_errorInfo.code;
}

ZBE_EXPORT int16_t VQERRORSTRING(char* buffer) {
  plat::EngineLock lock;
  if (!g_pending || buffer == nullptr) return 0;
  size_t n = strnlen(g_errorInfo.message, sizeof g_errorInfo.message);
  std::memcpy(buffer, g_errorInfo.message, n);
  buffer[n] = '\0';
  g_pending = false;
  return -1;
}

ZBE_EXPORT void VQ_SETERRORHOOK(int flag) {
  plat::EngineLock lock;
  // Kept for the thread first, so that a 3500 of this very call is stored
  // when the hook is being turned on.
  if (find_task_row() == nullptr) t_rowlessHook = flag != 0 ? 1 : 0;
  if (_TASKINFO_* t = TASKPTR()) t->errorHook = flag != 0 ? 1 : 0;
}

ZBE_EXPORT int16_t VQ_ERRORLEVEL(int level) {
  plat::EngineLock lock;
  _TASKINFO_* t = TASKPTR();
  if (t == nullptr) return 0;
  int16_t old = t->errorLevel;
  // Read as unsigned: a negative level only reads, like a level above 2.
  if (static_cast<unsigned>(level) <= 2) t->errorLevel = static_cast<int16_t>(level);
  return old;
}

ZBE_EXPORT void VQ_SETHOSTSERVICES(const ZBE_HOSTSERVICES* services) {
  plat::EngineLock lock;
  if (services != nullptr) {
    g_host = *services;
    g_hostSet = true;
  } else {
    g_host = ZBE_HOSTSERVICES{};
    g_hostSet = false;
  }
  g_hostStrings = g_hostSet && g_host.make_string != nullptr;
}

ZBE_EXPORT int16_t ZBE_ERRORINFO(_ERRORINFO_* out) {
  plat::EngineLock lock;
  // A copy taken under the lock: another task's error may overwrite the
  // record as soon as the lock is released.
  if (out != nullptr) *out = g_errorInfo;
  return g_pending ? 1 : 0;
}

}  // extern "C"
