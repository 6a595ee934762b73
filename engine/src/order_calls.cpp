// Order calls: open and close index files, choose the controlling order and
// describe it, each in the common call frame over the driver's order
// methods.
#include <cstring>
#include <string>
#include <vector>

#include "engine.h"
#include "frame.h"
#include "plat/platform.h"
#include "zbe/errors.h"
#include "zbe/export.h"

using namespace zbe;

namespace {

// Codes for DBFORDERINFO, which also settle how its third argument is used: a text buffer to fill,
// a number to fill in, or a value read from the caller, as with OI_GOTOPOS. OI_BAG, OI_TAGNAME and
// OI_TAGNUMBER also pass an order number through the word that eval_word returns.
enum OrderInfo : uint16_t {
  OI_NUMBER = 1,
  OI_KEY = 2,
  OI_BAG = 3,
  OI_KEYPOS = 4,
  OI_KIND = 5,
  OI_RELPOS = 6,
  OI_GOTOPOS = 7,
  OI_TAGNAME = 8,
  OI_TAGNUMBER = 9,
  OI_KEYFIELD = 10,
  OI_FOR = 11,
  OI_KEYDATA = 14,
  OI_POSITION = 18,
};

// The info member holds the addresses of the three values beside it, so a request is used where it
// was built: a copy would still point at the first one's values. All three start zeroed, so a
// result the driver never writes reads as 0.
struct OrderRequest {
  _VALUE_ operand{};
  _VALUE_ second{};
  _VALUE_ result{};
  DBORDERINFO info{&operand, &second, &result};
};

// A text answer of the driver in the result buffer (emptied first).
const char* info_text(Frame& f, uint16_t code) {
  char* buf = f.task->resultBuffer;
  // Cleared first, so that a code the driver does not answer gives an empty text and not the text
  // of an earlier call.
  std::memset(buf, 0, RESULTBUFFER_SIZE);
  f.call(&METHODTABLE::DBFORDERINFO, code, static_cast<void*>(buf));
  buf[RESULTBUFFER_SIZE - 1] = 0;
  return f.text(buf);
}

// The first word of the area's evaluation block carries an order number in
// and out.
int16_t& eval_word(Frame& f) {
  // An area without an evaluation block gets this shared word, so callers can assign without a
  // null test.
  static int16_t none = 0;
  return f.area->evalBlock ? f.area->evalBlock->value.i16 : none;
}

// A number the driver writes for an order information code; 0 without a
// current area.
template <class T>
T info_value(uint16_t code) {
  // The driver writes through an untyped pointer, so T must have the width it uses for the code:
  // 16 bits for OI_NUMBER, 32 for OI_KEYPOS, a double for OI_RELPOS.
  Frame f;
  if (!f) return T{};
  T value{};
  f.call(&METHODTABLE::DBFORDERINFO, code, static_cast<void*>(&value));
  return value;
}

}  // namespace

extern "C" {

ZBE_EXPORT int16_t VQ_INDEXOPEN(const char* fileName) {
  Frame f;
  if (!f) return 0;
  // The driver may change the name it is handed: it gets a copy.
  std::string name = fileName ? fileName : "";
  std::vector<char> copy(name.begin(), name.end());
  copy.push_back(0);
  OrderRequest rq;
  rq.operand.value.text = copy.data();
  f.call(&METHODTABLE::DBFORDERLISTADD, &rq.info);
  const int16_t n = rq.result.value.i16;
  // Only a positive order number moves the area to its first record; otherwise the position is
  // left alone here.
  if (n > 0) {
    f.call(&METHODTABLE::DBFGOTOP);
    f.notice();
  }
  return n;
}

ZBE_EXPORT int16_t VQ_SETORDER(int order) {
  Frame f;
  if (!f) return 0;
  OrderRequest rq;
  rq.operand.value.i16 = static_cast<int16_t>(order);
  f.call(&METHODTABLE::DBFORDERLISTFOCUS, &rq.info);
  return rq.result.value.i16;
}

ZBE_EXPORT void VQ_INDEXCLOSE(void) {
  Frame f;
  if (!f) return;
  OrderRequest rq;
  f.call(&METHODTABLE::DBFORDERLISTDELETE, &rq.info);
}

ZBE_EXPORT void VQ_CLOSEINDEXES(void) {
  Frame f;
  if (!f) return;
  f.call(&METHODTABLE::DBFORDERLISTCLEAR);
}

ZBE_EXPORT int16_t VQ_INDEXORD(void) { return info_value<int16_t>(OI_NUMBER); }

ZBE_EXPORT const char* VQ_INDEXKEY(void) {
  Frame f;
  if (!f) return nullptr;
  return info_text(f, OI_KEY);
}

ZBE_EXPORT const char* VQ_INDEXNAME(int order) {
  Frame f;
  if (!f) return nullptr;
  // The third argument is taken by the text buffer, so the order number must be in the evaluation
  // word before the call.
  eval_word(f) = static_cast<int16_t>(order);
  return info_text(f, OI_BAG);
}

ZBE_EXPORT int32_t VQ_ORDERRECNO(void) { return info_value<int32_t>(OI_KEYPOS); }

ZBE_EXPORT int16_t VQ_INDEXTYPE(void) { return info_value<int16_t>(OI_KIND); }

ZBE_EXPORT double VQ_ORDERPOSGET(void) { return info_value<double>(OI_RELPOS); }

ZBE_EXPORT int16_t VQ_ORDERPOSSET(double position) {
  Frame f;
  if (!f) return 0;
  double x = position;
  const MRESULT r = f.call(&METHODTABLE::DBFORDERINFO, static_cast<uint16_t>(OI_GOTOPOS), static_cast<void*>(&x));
  // Runs whatever the driver answered, as in the other calls that move the record.
  f.after_move();
  return static_cast<int16_t>(r);
}

ZBE_EXPORT double VQ_INDEXPOSGET(void) { return info_value<double>(OI_POSITION); }

ZBE_EXPORT const char* VQ_TAGNAME(int order) {
  Frame f;
  if (!f) return nullptr;
  eval_word(f) = static_cast<int16_t>(order);
  return info_text(f, OI_TAGNAME);
}

// The tag name goes in as the third argument and its number comes back in the evaluation word, the
// reverse of VQ_TAGNAME.
ZBE_EXPORT int16_t VQ_TAGAREA(const char* tag) {
  Frame f;
  if (!f) return 0;
  const int16_t type = f.task->areaTable[f.task->currentArea].type;
  if (type == VQNTX || type == YQNTX) {
    VQERROR(E_TYPE_INVALID, nullptr);
    return 0;
  }
  char name[256] = {};
  // At most 255 characters are copied; the last byte stays 0 from the initialiser, since strncpy
  // adds no terminator to a name that fills its limit.
  if (tag) std::strncpy(name, tag, sizeof name - 1);
  int16_t& word = eval_word(f);
  // Zeroed so that a tag the driver does not find, and leaves unanswered, reads as 0.
  word = 0;
  f.call(&METHODTABLE::DBFORDERINFO, static_cast<uint16_t>(OI_TAGNUMBER),
         static_cast<void*>(name[0] ? name : nullptr));
  const int16_t n = word;
  word = 0;
  return n;
}

ZBE_EXPORT const char* VQ_INDEXKEYFIELD(void) {
  Frame f;
  if (!f) return nullptr;
  return info_text(f, OI_KEYFIELD);
}

ZBE_EXPORT const char* VQ_INDEXCONDITION(void) {
  Frame f;
  if (!f) return nullptr;
  return info_text(f, OI_FOR);
}

ZBE_EXPORT const char* VQ_KEYDATA(void) {
  Frame f;
  if (!f) return nullptr;
  char* buf = f.task->resultBuffer;
  std::memset(buf, 0, RESULTBUFFER_SIZE - 1);
  const MRESULT n = f.call(&METHODTABLE::DBFORDERINFO, static_cast<uint16_t>(OI_KEYDATA), static_cast<void*>(buf));
  if (n == 0 && f.task->stringType == 1) return nullptr;
  // The length goes along because key bytes may include zeros, where a C string would end.
  return f.text(buf, n);
}

// Turns each byte c into 256 - c, so that an ascending sort of the results runs backwards: 'A'
// (65) becomes 191 and 'B' (66) becomes 190. Bytes 1 to 255 map onto 1 to 255, so no terminator
// appears inside the text, and a second pass restores it. It needs a task but no open area, and
// cuts the text at RESULTBUFFER_SIZE - 1.
ZBE_EXPORT const char* VQ_DESCEND(const char* text) {
  plat::EngineLock lock;
  _TASKINFO_* t = TASKPTR();
  if (t == nullptr) return nullptr;
  char* buf = t->resultBuffer;
  size_t n = 0;
  if (text != nullptr)
    for (; n < RESULTBUFFER_SIZE - 1 && text[n]; ++n) buf[n] = static_cast<char>(256 - static_cast<unsigned char>(text[n]));
  buf[n] = 0;
  return text_result(t, buf, n);
}

}  // extern "C"
