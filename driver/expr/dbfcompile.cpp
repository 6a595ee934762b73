// The compile and evaluate methods of the driver: an expression compiled into
// the work area's _EVALBLOCK_ and evaluated into it.
#include "zbe/dbfarea.h"
#include "expr.h"
#include "frame.h"
#include "methods.h"
#include "plat/platform.h"
#include "services.h"

using namespace vcdx;
using namespace vcdx::expr;

namespace {
// _EVALBLOCK_ type of a failed evaluation.
constexpr uint16_t EVAL_FAILED = 5;
}  // namespace

extern "C" {

MRESULT DBFCOMPILE(WA* wa, const char* text) {
  if (!frame(wa, "VRL")) return 0;
  _EVALBLOCK_* eb = wa->evalBlock;
  if (eb) {
    eb->type = 0;
    eb->length = 0;
    eb->decimals = 0;
    eb->value.p = nullptr;
  }
  void* code = nullptr;
  if (!EXPRCOMPILE(text, &code)) return 0;
  if (!eb) {
    mem_free(code);
    return 0;
  }
  eb->value.p = code;
  return 1;
}

MRESULT DBFEVALBLOCK(WA* wa, _VALUE_* v) {
  if (!frame(wa, "V")) return 0;
  _EVALBLOCK_* eb = wa->evalBlock;
  const void* code = v ? v->value.p : nullptr;
  // Code handed in from outside is run only when it is a whole code block
  // of the engine's memory.
  if (code && !EXPRCODEVALID(code, plat::block_size(code))) code = nullptr;
  if (!code || !eb) {
    if (eb) eb->value.p = nullptr;
    return 0;
  }
  frame(wa, "RL");
  unsigned char* r = EXPREVALUATE(code);
  eb->value.p = r;
  if (!r) {
    eb->type = EVAL_FAILED;
    return 0;
  }
  eb->length = uint16_t(EXPRRESULTLEN());
  switch (EXPRRESULTTYPE()) {
    case T_C:
    case T_DTEXT:
    case T_NTEXT:
      eb->type = VT_CHARACTER;
      break;
    case T_L:
      eb->type = VT_LOGICAL;
      break;
    case T_N:
    case T_D8:
      eb->type = VT_DOUBLE;
      break;
    default:
      break;
  }
  return 1;
}

}  // extern "C"
