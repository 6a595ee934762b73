// The common call frame of the table exports.
#include "frame.h"

#include <algorithm>
#include <cstring>

#include "engine.h"
#include "zbe/errors.h"

namespace zbe {

namespace {
constexpr int kNoticeDataChange = 1125;
constexpr int kSyncChildrenSlot = 40;
}  // namespace

void (*g_moveObserver)(int) = nullptr;

const char* text_result(_TASKINFO_* t, const char* text) {
  // A C string already in the result buffer is the result as it stands: no
  // length is needed (the value reads leave theirs there, cut and ended).
  // So is any text there while no host makes strings.
  if (t != nullptr && text == t->resultBuffer && (t->stringType != 0 || !g_hostStrings)) return text;
  return text_result(t, text, text != nullptr ? std::strlen(text) : 0);
}

const char* text_result(_TASKINFO_* t, const char* text, size_t length) {
  static const char kEmpty[] = "";
  if (t == nullptr) return kEmpty;
  char* buf = t->resultBuffer;
  if (text == buf && t->stringType != 0) return buf;  // in place already
  if (text == nullptr) {
    text = kEmpty;
    length = 0;
  }
  const size_t kept = std::min(length, static_cast<size_t>(RESULTBUFFER_SIZE - 1));
  if (text == buf) length = kept;
  const ZBE_HOSTSERVICES* host = host_services();
  const bool hostString = t->stringType == 0 && host != nullptr && host->make_string != nullptr;
  const char* made = kEmpty;
  if (hostString) {
    // Made before the copy below, which may overwrite a text that lies in
    // the result buffer; a host string is not bound by the buffer's size.
    try {
      made = host->make_string(text, length);
    } catch (...) {
      made = kEmpty;
    }
  }
  if (text != buf) {
    if (kept != 0) std::memmove(buf, text, kept);
    buf[kept] = '\0';
  }
  return hostString ? made : buf;
}

void sync_children(_WORKAREA_* wa) {
  if (wa == nullptr) return;
  if (g_moveObserver != nullptr) {
    g_moveObserver(kSyncChildrenSlot);
    return;
  }
  if (wa->relationList != nullptr) slot_call(wa, &METHODTABLE::DBFSYNCCHILDREN);
}

void data_notice(_WORKAREA_* wa) {
  if (wa == nullptr) return;
  if (g_moveObserver != nullptr) {
    g_moveObserver(kNoticeDataChange);
    return;
  }
  if (wa->boundWindows != nullptr) VQ_DTADATAMESSAGE(kNoticeDataChange);
}

void Frame::area_busy() {
  // A pack or an order build runs on it (its progress brought this call).
  area = nullptr;
  VQERROR(E_LOCK, nullptr);
}

void Frame::no_area(unsigned flags) {
  if ((flags & FRAME_QUIET) != 0) return;
  if ((flags & FRAME_ERRORMSG) != 0)
    VQERRORMSG(E_WORK_AREA);
  else
    VQERROR(E_WORK_AREA, nullptr);
}

bool Frame::readable(const void* p) {
  if (p != nullptr) return true;
  VQERROR(E_BAD_ADDRESS, nullptr);
  return false;
}

int16_t Frame::resolve_general(const char* spec) {
  FIELDINDEXINFO info{};
  info.taskRow = task;
  info.fieldSpec = spec;
  int16_t n = GETFIELDINDEX(&info);
  area = area_of(task, task->currentArea);
  plat::detail::t_frameArea.area = nullptr;
  if (area != nullptr && area->buildBusy != 0) {
    area = nullptr;
    VQERROR(E_LOCK, nullptr);
  }
  if (area != nullptr) plat::detail::t_frameArea = {area, plat::detail::g_areaRowsCleared};
  return area != nullptr ? n : 0;
}

void Frame::moved() {
  sync_children(area);
  data_notice(area);
}

}  // namespace zbe
