// The two plain record conditions of a work area, the filter and the LOCATE
// condition, and the filter's part of the visibility test (RECORDVISIBLE in
// the navigation code asks filter_passes).
#include <cstring>

#include "zbe/dbfarea.h"
#include "expr/expr.h"
#include "frame.h"
#include "joins.h"
#include "methods.h"
#include "nav.h"
#include "record.h"
#include "services.h"
#include "zbe/errors.h"

using namespace vcdx;
using namespace vcdx::expr;

namespace {

bool holds(const void* code) {
  const unsigned char* r = EXPREVALUATE(code);
  if (!r) return false;
  int16_t v;
  std::memcpy(&v, r, sizeof v);
  return v != 0;
}

// Compiles a condition against a blank record, so that the compiler never
// sees the data of the current one (a memo describes as empty), and puts the
// record back whatever the compile did. The code goes to *slot too (the
// request's code block); a condition that is not logical is freed again.
bool blank_compile(WA* wa, const char* text, _VALUE_* slot, void** code) {
  DBFAREA* d = wa->dbf;
  const uint16_t L = d->recordLength;
  std::memcpy(d->storedImage, d->currentImage, L);
  std::memset(d->currentImage, ' ', L);
  const int ok = EXPRCOMPILE(text ? text : "", code);
  std::memcpy(d->currentImage, d->storedImage, L);
  if (!ok) {
    report(zbe::E_EXPR_EVAL);
    return false;
  }
  if (slot) slot->value.p = *code;
  if (EXPRRESULTTYPE() != T_L) {
    mem_free(*code);
    *code = nullptr;
    if (slot) slot->value.p = nullptr;
    report(zbe::E_EXPR_LOGICAL);
    return false;
  }
  return true;
}

char* text_copy(const char* text) {
  const size_t n = std::strlen(text ? text : "");
  char* copy = static_cast<char*>(mem_alloc(uint32_t(n + 1)));
  if (copy) std::memcpy(copy, text ? text : "", n + 1);
  return copy;
}

// Compiles the request's text and puts it, with a copy of the text, in
// place of the condition the area holds in *text and *code (cleared first
// by `clear`). A text that does not compile to a condition leaves the old
// one in force; without memory for the copy the area has none.
bool replace_condition(WA* wa, const _VALUE_* textValue, _VALUE_* codeValue, MRESULT (*clear)(WA*), char** text,
                       void** code) {
  const char* source = textValue ? textValue->value.text : nullptr;
  void* compiled = nullptr;
  if (!blank_compile(wa, source, codeValue, &compiled)) return false;
  clear(wa);
  char* copy = text_copy(source);
  if (!copy) {
    mem_free(compiled);
    if (codeValue) codeValue->value.p = nullptr;
    return false;
  }
  *text = copy;
  *code = compiled;
  return true;
}

}  // namespace

namespace vcdx::join {

bool filter_passes(WA* wa) { return holds(wa->dbf->filterCode); }

}  // namespace vcdx::join

extern "C" {

MRESULT DBFSETFILTER(WA* wa, DBFILTERINFO* info) {
  if (!frame(wa, "VR") || !info) return 0;
  DBFAREA* d = wa->dbf;
  return replace_condition(wa, info->text, info->code, DBFCLEARFILTER, &d->filterText, &d->filterCode) ? 1 : 0;
}

MRESULT DBFCLEARFILTER(WA* wa) {
  if (!wa || !wa->dbf) return 0;
  DBFAREA* d = wa->dbf;
  mem_free(d->filterText);
  mem_free(d->filterCode);
  d->filterText = nullptr;
  d->filterCode = nullptr;
  RESETNAVSTATE(wa);
  return 1;
}

MRESULT DBFCLEARLOCATE(WA* wa) {
  if (!wa || !wa->dbf) return 0;
  DBFAREA* d = wa->dbf;
  mem_free(d->locateText);
  mem_free(d->locateCode);
  d->locateText = nullptr;
  d->locateCode = nullptr;
  return 1;
}

// A search that runs off either end answers 1 back on the record where it
// started, with the result untouched (the engine presets it to 0).
MRESULT DBFSETLOCATE(WA* wa, DBSCOPEINFO* info) {
  if (!frame(wa, "VL") || !info) return 0;
  DBFAREA* d = wa->dbf;
  const int16_t flags = info->flags ? info->flags->value.i16 : 0;
  if ((flags & LOCATE_NEW) &&
      !replace_condition(wa, info->text, info->code, DBFCLEARLOCATE, &d->locateText, &d->locateCode))
    return 0;
  if (!d->locateCode) {
    report(zbe::E_LOCATE_UNDEFINED);
    return 0;
  }
  const uint32_t start = d->recordNumber;
  const int32_t step = (flags & LOCATE_FORWARD) ? 1 : -1;
  if (flags & LOCATE_CONTINUE) {
    if (!DBFSKIPFILTER(wa, step)) return 0;
  } else if (!d->eof) {
    // A new search tests the record it starts on: a BOF left by an earlier
    // move is no end of this search.
    d->bof = 0;
  }
  for (;;) {
    if (d->bof || d->eof) {
      DBFGO(wa, start);
      return 1;
    }
    if (!d->bufferValid) RECORDREAD(wa, d->recordNumber);
    if (holds(d->locateCode)) {
      if (info->result) info->result->value.i32 = static_cast<int32_t>(d->recordNumber);
      return 1;
    }
    if (!DBFSKIPFILTER(wa, step)) {
      DBFGO(wa, start);
      return 0;
    }
  }
}

}  // extern "C"
