// Filter, LOCATE and evaluation calls, and the DELETED setting that the
// visibility test reads: each fills the driver's request on its stack and
// calls the method of the current area.
#include <cstring>

#include "zbe/dbfarea.h"
#include "engine.h"
#include "frame.h"
#include "plat/platform.h"
#include "zbe/errors.h"
#include "zbe/export.h"

using namespace zbe;

namespace {

// Compiles text into the area's _EVALBLOCK_ and evaluates it there; the code
// is freed again either way. False when either step failed.
bool evaluate(Frame& f, const char* text, _EVALBLOCK_& result) {
  f.task->resultBuffer[0] = '\0';
  if (!f.readable(text)) return false;
  _EVALBLOCK_* eb = f.area->evalBlock;
  if (eb == nullptr || f.call(&METHODTABLE::DBFCOMPILE, text) == 0) return false;
  void* code = eb->value.p;
  _VALUE_ v{};
  v.value.p = code;
  MRESULT r = f.call(&METHODTABLE::DBFEVALBLOCK, &v);
  VQ_MEMDEALLOC(code);
  if (r == 0 || eb->value.p == nullptr) return false;
  result = *eb;
  return true;
}

// The value of a result of the given type; 0 on failure or for a result
// of another type.
template <class T>
T evaluated(const char* expression, uint16_t type) {
  Frame f;
  if (!f) return T{};
  _EVALBLOCK_ r{};
  if (!evaluate(f, expression, r) || r.type != type) return T{};
  T v;
  std::memcpy(&v, r.value.p, sizeof v);
  return v;
}

}  // namespace

extern "C" {

ZBE_EXPORT void VQ_SETFILTER(const char* filter) {
  Frame f;
  if (!f || !f.readable(filter)) return;
  if (filter[0] == '\0') {
    f.call(&METHODTABLE::DBFCLEARFILTER);
    return;
  }
  _VALUE_ code{};
  _VALUE_ text{};
  text.value.text = const_cast<char*>(filter);  // read only
  DBFILTERINFO info{&code, &text};
  f.call(&METHODTABLE::DBFSETFILTER, &info);
}

ZBE_EXPORT const char* VQ_DBFILTER(void) {
  Frame f;
  if (!f) return nullptr;
  char* buf = f.task->resultBuffer;
  buf[0] = '\0';
  f.call(&METHODTABLE::DBFFILTERTEXT, buf);
  buf[RESULTBUFFER_SIZE - 1] = '\0';
  return f.text(buf);
}

ZBE_EXPORT int32_t VQ_LOCATE(const char* condition, int backward, int resume) {
  Frame f;
  if (!f || !f.readable(condition)) return 0;
  if (condition[0] == '\0') {
    f.call(&METHODTABLE::DBFCLEARLOCATE);
    return 0;
  }
  _VALUE_ code{};
  _VALUE_ text{};
  _VALUE_ result{};
  _VALUE_ flags{};
  text.value.text = const_cast<char*>(condition);  // read only
  flags.value.i16 = static_cast<int16_t>((backward != 0 ? LOCATE_BACKWARD : LOCATE_FORWARD) +
                                         (resume != 0 ? LOCATE_CONTINUE : LOCATE_NEW));
  DBSCOPEINFO info{&code, &text, &result, &flags};
  f.call(&METHODTABLE::DBFSETLOCATE, &info);
  const int32_t found = result.value.i32;
  if (found != 0) f.notice();
  return found;
}

ZBE_EXPORT const char* VQ_EVALSTRING(const char* expression) {
  Frame f;
  if (!f) return nullptr;
  _EVALBLOCK_ r{};
  if (!evaluate(f, expression, r)) return f.text(f.task->resultBuffer);
  const char* p = static_cast<const char*>(r.value.p);
  // C strings: the driver's result as it lies in the work buffer.
  if (f.task->stringType == 1) return p;
  return f.text(p, r.length);
}

ZBE_EXPORT int16_t VQ_EVALLOGICAL(const char* expression) {
  return evaluated<int16_t>(expression, VT_LOGICAL) != 0 ? -1 : 0;
}

ZBE_EXPORT double VQ_EVALNUMERIC(const char* expression) { return evaluated<double>(expression, VT_DOUBLE); }

ZBE_EXPORT int16_t VQ_EVALTEST(const char* expression) {
  Frame f;
  if (!f) return 0;
  _EVALBLOCK_ r{};
  if (!evaluate(f, expression, r)) return 0;
  switch (r.type) {
    case VT_CHARACTER: return 1;
    case VT_DOUBLE: return 2;
    case VT_LOGICAL: return 3;
    default: return 0;
  }
}

// Every open area is marked hot and cold again, so that the orders forget
// the visible records they cached under the old setting; the record's
// changed and modified marks are put back, so that switching the setting
// writes nothing.
ZBE_EXPORT void VQ_SETDELETED(int flag) {
  plat::EngineLock lock;
  _TASKINFO_* t = TASKPTR();
  if (t == nullptr) return;
  const int16_t wanted = flag != 0 ? 1 : 0;
  if (wanted == (t->deleted != 0 ? 1 : 0)) return;
  if (t->areaTable != nullptr) {
    const int16_t saved = t->currentArea;
    for (int n = 1; n < AREATABLE_ROWS; ++n) {
      _WORKAREA_* wa = area_of(t, n);
      if (wa == nullptr) continue;
      t->currentArea = static_cast<int16_t>(n);
      DBFAREA* d = wa->dbf;
      const int16_t changed = d != nullptr ? d->changed : 0;
      const int16_t modified = d != nullptr ? d->modified : 0;
      slot_call(wa, &METHODTABLE::DBFGOHOT);
      if (d != nullptr) {
        d->changed = changed;
        d->modified = modified;
      }
    }
    t->currentArea = saved;
  }
  t->deleted = wanted;
}

}  // extern "C"
