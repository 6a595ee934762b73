// The common call frame of the table exports.
#include "frame.h"

#include <algorithm>
#include <cstring>

#include "engine.h"
#include "zbe/errors.h"

namespace zbe {

namespace {
constexpr int kNoticeDataChange = 1125;
}

const char* text_result(_TASKINFO_* t, const char* text) {
  return text_result(t, text, text != nullptr ? std::strlen(text) : 0);
}

const char* text_result(_TASKINFO_* t, const char* text, size_t length) {
  static const char kEmpty[] = "";
  if (t == nullptr) return kEmpty;
  char* buf = t->resultBuffer;
  length = std::min(length, static_cast<size_t>(RESULTBUFFER_SIZE - 1));
  if (text == nullptr) length = 0;
  if (text != buf) {
    if (length != 0) std::memmove(buf, text, length);
    buf[length] = '\0';
  }
  const ZBE_HOSTSERVICES* host = host_services();
  if (t->stringType == 0 && host != nullptr && host->make_string != nullptr) {
    try {
      return host->make_string(buf, length);
    } catch (...) {
      return kEmpty;
    }
  }
  return buf;
}

Frame::Frame(unsigned flags) {
  task = TASKPTR();
  if (task == nullptr) return;
  area = area_of(task, task->currentArea);
  if (area != nullptr || (flags & FRAME_QUIET) != 0) return;
  if ((flags & FRAME_ERRORMSG) != 0)
    VQERRORMSG(E_WORK_AREA);
  else
    VQERROR(E_WORK_AREA, nullptr);
}

Frame::~Frame() {
  if (restore_ && task != nullptr) task->currentArea = savedArea_;
}

bool Frame::readable(const void* p) {
  if (p != nullptr) return true;
  VQERROR(E_BAD_ADDRESS, nullptr);
  return false;
}

int16_t Frame::resolve_field(const char* spec) {
  if (task == nullptr) return 0;
  if (!restore_) {
    savedArea_ = task->currentArea;
    restore_ = true;
  }
  FIELDINDEXINFO info{};
  info.taskRow = task;
  info.fieldSpec = spec;
  int16_t n = GETFIELDINDEX(&info);
  area = area_of(task, task->currentArea);
  return area != nullptr ? n : 0;
}

void Frame::after_move() {
  if (area == nullptr) return;
  if (area->relationList != nullptr) slot_call(area, &METHODTABLE::DBFSYNCCHILDREN);
  if (area->boundWindows != nullptr) VQ_DTADATAMESSAGE(kNoticeDataChange);
}

}  // namespace zbe
