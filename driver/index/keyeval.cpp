/*
 * Turns an order's key and FOR texts into compiled code, and that code into a value for the record
 * in the work area's buffer. ORDERKEYCOMPILE learns the key type by running the key once over a
 * blanked record; ORDERKEYEVAL and ORDERFOREVAL run the code kept on the order, compiling it first
 * when its slot is null. Names resolve in the task's current area, so the compiling and evaluating
 * functions switch it through AreaCurrent. A result's type and length are read right after the
 * call that set them, before another compile or evaluation.
 */
#include "keyeval.h"

#include <cstring>
#include <vector>

#include "convert.h"
#include "expr/expr.h"
#include "zbe/dbfarea.h"
#include "index.h"
#include "services.h"
#include "zbe/errors.h"

using namespace vcdx::expr;

namespace {

// Makes wa's area the task's current one for a compile or an evaluation
// (field names resolve there; key building marks that area).
struct AreaCurrent {
  _TASKINFO_* task;
  int16_t saved;
  explicit AreaCurrent(WA* wa) : task(vcdx::task()), saved(task ? task->currentArea : 0) {
    // An area numbered 0 or less leaves the task's area alone; the destructor writes the saved
    // number back either way.
    if (task && wa && wa->areaNumber > 0) task->currentArea = wa->areaNumber;
  }
  ~AreaCurrent() {
    if (task) task->currentArea = saved;
  }
  AreaCurrent(const AreaCurrent&) = delete;
  AreaCurrent& operator=(const AreaCurrent&) = delete;
};

uint16_t key_type_of(uint16_t letter) {
  switch (letter) {
    case T_L: return VT_LOGICAL;
    case T_N:
    case T_NTEXT: return VT_DOUBLE;
    case T_D8: return VT_DATEJULIAN;
    default: return VT_CHARACTER;
  }
}

bool compile(const char* text, const char* tagName, void** code) {
  *code = nullptr;
  if (EXPRCOMPILE(text, code)) return true;
  vcdx::report(zbe::E_EXPR_EVAL, tagName);
  return false;
}

// The order's texts compiled on first use (an order opened with its type
// given). False after a report.
bool ensure_compiled(WA* wa, ORDERTAG* order, bool forCondition) {
  void** slot = forCondition ? &order->forCode : &order->keyCode;
  if (*slot) return true;
  AreaCurrent current(wa);
  if (!compile(forCondition ? order->forText : order->keyText, order->tagName, slot)) return false;
  // The type is known from compiling alone. A condition that is not logical is dropped from the
  // slot, so the next call compiles and reports again instead of running it.
  if (forCondition && EXPRRESULTTYPE() != T_L) {
    vcdx::mem_free(*slot);
    *slot = nullptr;
    vcdx::report(zbe::E_EXPR_EVAL, order->tagName);
    return false;
  }
  return true;
}

}  // namespace

double ORDERDAYNUMBER(const char* date, int length) {
  return length > 0 ? DATEFIELDTOJULIAN(date, size_t(length)) : EMPTYDATEVALUE();
}

uint16_t ORDERKEYCOMPILE(WA* wa, const char* keyText, const char* forText, const char* tagName, void** keyCode,
                         void** forCode, uint16_t* length) {
  *keyCode = *forCode = nullptr;
  DBFAREA* d = wa ? wa->dbf : nullptr;
  if (!d || !d->currentImage) {
    vcdx::report(zbe::E_EXPR_EVAL, tagName);
    return 0;
  }
  AreaCurrent current(wa);
  // The compiler and the type evaluation see a blank record, never the
  // current one's data; the record is put back whatever they did.
  const uint16_t L = d->recordLength;
  std::vector<unsigned char> saved(d->currentImage, d->currentImage + L);
  const int16_t savedValid = d->bufferValid;
  std::memset(d->currentImage, ' ', L);
  d->bufferValid = 1;
  // Doubles as the success flag: 0 until the key has compiled and evaluated, and 0 again after a
  // bad FOR, which makes the end release both codes.
  uint16_t type = 0;
  if (compile(keyText, tagName, keyCode)) {
    // No result: the evaluator has said why.
    if (EXPREVALKEY(*keyCode)) {
      type = key_type_of(EXPRRESULTTYPE());
      // This is the stored length: a logical key takes one byte on a page, although ORDERKEYEVAL
      // hands its value out as two.
      if (length) *length = type == VT_CHARACTER ? uint16_t(EXPRRESULTLEN()) : type == VT_LOGICAL ? 1 : 8;
    }
  }
  if (type && forText && forText[0]) {
    if (!compile(forText, tagName, forCode)) {
      type = 0;
    } else if (EXPRRESULTTYPE() != T_L) {
      vcdx::report(zbe::E_EXPR_EVAL, tagName);
      type = 0;
    }
  }
  // Nothing returns between the blanking and this copy; an early return added there would leave
  // the caller's record blank.
  std::memcpy(d->currentImage, saved.data(), L);
  d->bufferValid = savedValid;
  if (!type) {
    vcdx::mem_free(*keyCode);
    vcdx::mem_free(*forCode);
    *keyCode = *forCode = nullptr;
  }
  return type;
}

void ORDERKEYRELEASE(ORDERTAG* order) {
  vcdx::mem_free(order->keyCode);
  vcdx::mem_free(order->forCode);
  order->keyCode = order->forCode = nullptr;
}

uint16_t ORDERKEYEVAL(WA* wa, ORDERTAG* order, unsigned char* out, uint16_t* length) {
  if (!wa || !wa->dbf || !ensure_compiled(wa, order, false)) return 0;
  AreaCurrent current(wa);
  const unsigned char* r = EXPREVALKEY(order->keyCode);
  if (!r) return 0;
  const uint16_t type = key_type_of(EXPRRESULTTYPE());
  switch (type) {
    case VT_CHARACTER: {
      // Clamped so that the copy stays within out: a longer result is cut, not refused.
      const int32_t n = EXPRRESULTLEN();
      *length = uint16_t(n < 0 ? 0 : n > MAX_KEY_LENGTH ? MAX_KEY_LENGTH : n);
      std::memcpy(out, r, *length);
      return type;
    }
    case VT_LOGICAL:
      std::memcpy(out, r, 2);
      *length = 2;
      return type;
    default:
      std::memcpy(out, r, 8);
      *length = 8;
      return type;
  }
}

int ORDERFOREVAL(WA* wa, ORDERTAG* order) {
  if (!order->forText[0]) return 1;
  if (!wa || !wa->dbf || !ensure_compiled(wa, order, true)) return -1;
  AreaCurrent current(wa);
  const unsigned char* r = EXPREVALKEY(order->forCode);
  if (!r || EXPRRESULTTYPE() != T_L) {
    // A null result was already reported by the evaluator, so only a wrong type is reported here.
    if (r) vcdx::report(zbe::E_EXPR_EVAL, order->tagName);
    return -1;
  }
  int16_t v;
  std::memcpy(&v, r, sizeof v);
  return v != 0 ? 1 : 0;
}
