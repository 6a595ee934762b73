// The evaluator: a stack machine over the postfix code. Values live in the
// task's work buffer one after the other; an evaluation allocates nothing.
#include <cstring>

#include "convert.h"
#include "zbe/dbfarea.h"
#include "expr.h"
#include "exprfuncs.h"
#include "fieldvalue.h"
#include "methods.h"
#include "record.h"
#include "services.h"
#include "vfield.h"
#include "zbe/errors.h"

namespace vcdx::expr {

thread_local uint16_t g_lastType = 0;
thread_local int32_t g_lastLength = 0;
thread_local EXPREVAL* g_active = nullptr;

namespace {

uint16_t get16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

bool our_driver(int16_t type) { return type == VQFOX || type == YQFOX; }

// The type of the field's value as its operand word names it.
uint16_t operand_type(uint16_t w) { return EXPRFUNCDEF[w].result; }

// The field's bytes read as a date: the empty date for a blank or
// impossible date text; years 0001-0999 as stored (the keys of every index
// agree).
double date_of(const char* bytes, size_t n) { return DATEFIELDTOJULIAN(bytes, n); }

// Reads field f of area a into entry e (its type already set). False after
// a report.
bool read_field(EXPREVAL& cx, EXPRSTACKITEM* e, uint16_t f, uint16_t a) {
  _TASKINFO_* t = cx.task;
  WA* wa = area_number(a);
  if (!wa) {
    // The area the expression names was closed.
    report(zbe::E_EXPR_ALIAS);
    return false;
  }
  const int16_t driverType = t->areaTable[a].type;
  const bool ours = our_driver(driverType);
  DBFAREA* d = wa->dbf;
  if (ours) {
    if (!d || !d->tableFile || f < 1 || f > d->fieldCount) {
      // Its table was closed, or the field is not there any more.
      report(zbe::E_WORK_AREA);
      return false;
    }
  }
  const int16_t savedArea = t->currentArea;
  if (a != uint16_t(savedArea) && wa->pendingRelation) {
    // Forcing may evaluate (the relation key): behind this evaluation's values.
    cx.busy = cx.capacity - cx.room;
    t->currentArea = int16_t(a);
    if (ours)
      DBFFORCEREL(wa);
    else if (wa->methods && wa->methods->DBFFORCEREL)
      wa->methods->DBFFORCEREL(wa);
    t->currentArea = savedArea;
    cx.busy = 0;
  }

  // A record image to be read again is read here, as the engine would:
  // its text of a field stops at the engine's result buffer, the record
  // holds the whole field.
  if (ours && !d->bufferValid) RECORDREAD(wa, d->recordNumber);
  const bool direct = ours && d->bufferValid && d->fields[f - 1].type != 'V';
  if (direct) {
    const DBFFIELD& fd = d->fields[f - 1];
    const char* bytes = reinterpret_cast<const char*>(d->currentImage + fd.offset);
    switch (e->type) {
      case T_C:
      case T_NTEXT:
        if (!EXPRROOM(cx, fd.length, e)) return false;
        std::memcpy(e->data, bytes, fd.length);
        e->length = int16_t(fd.length);
        return true;
      case T_N: {
        double v = 0.0;
        TEXTTODOUBLE(bytes, fd.length, &v);
        return put_n(cx, e, T_N, v);
      }
      case T_D8:
        return put_n(cx, e, T_D8, date_of(bytes, fd.length));
      case T_DTEXT: {
        if (!EXPRROOM(cx, 8, e)) return false;
        size_t n = fd.length < 8 ? fd.length : 8;
        std::memset(e->data, ' ', 8);
        std::memcpy(e->data, bytes, n);
        e->length = 8;
        return true;
      }
      case T_L: {
        unsigned char b = fd.length ? static_cast<unsigned char>(bytes[0]) : ' ';
        return put_l(cx, e, (b == 'Y' || b == 'y' || b == 'T' || b == 't') ? 1 : 0);
      }
      default:
        return false;
    }
  }

  const bool vfield = ours && d->fields[f - 1].type == 'V';
  if (vfield && e->type == T_N) {
    // A V long or double has no text a number could be read from: its
    // number is asked for as such.
    _VALUE_ v{};
    v.type = VT_DOUBLE;
    const int16_t area = t->currentArea;
    t->currentArea = int16_t(a);
    FIELDGETVALUE(wa, f, &v);
    t->currentArea = area;
    return put_n(cx, e, T_N, v.value.d);
  }

  // Through the engine, with the area current and C strings.
  const SERVICETABLE* s = svc();
  const int16_t savedType = t->stringType;
  t->currentArea = int16_t(a);
  s->VQ_SETSTRINGTYPE(1);
  struct Restore {
    _TASKINFO_* t;
    int16_t area, type;
    ~Restore() {
      svc()->VQ_SETSTRINGTYPE(type);
      t->currentArea = area;
    }
  } restore{t, savedArea, savedType};

  // The name is copied first: the reads below reuse the engine's result buffer.
  char name[12];
  const char* fn = s->VQ_FIELDNAME(f);
  size_t nl = fn ? strnlen(fn, 11) : 0;
  if (nl == 0 || nl > 10) return false;
  std::memcpy(name, fn, nl);
  name[nl] = 0;
  // The width counts in 16 bits unsigned (a V text's length may pass
  // 32767); a V text reads as at most its first 1024 characters.
  int32_t width = uint16_t(s->VQ_FIELDWIDTH(name));
  if (vfield && width > int32_t(VTEXT_READ_MAX)) width = int32_t(VTEXT_READ_MAX);
  switch (e->type) {
    case T_L:
      return put_l(cx, e, s->VQ_GETLOGICAL(name) != 0 ? 1 : 0);
    case T_C:
    case T_NTEXT: {
      if (!EXPRROOM(cx, width, e)) return false;
      const char* text = s->VQ_GETSTRING(name);
      size_t n = text ? strnlen(text, size_t(width) < RESULTBUFFER_SIZE - 1 ? size_t(width) : RESULTBUFFER_SIZE - 1)
                      : 0;
      std::memcpy(e->data, text, n);
      std::memset(e->data + n, ' ', size_t(width) - n);
      e->length = int16_t(width);
      return true;
    }
    default:
      break;
  }
  const char* text = s->VQ_GETSTRING(name);
  if (!text) text = "";
  size_t n = strnlen(text, RESULTBUFFER_SIZE - 1);
  if (e->type == T_N) {
    double v = 0.0;
    TEXTTODOUBLE(text, int(size_t(width) < n ? size_t(width) : n), &v);
    return put_n(cx, e, T_N, v);
  }
  if (e->type == T_D8) return put_n(cx, e, T_D8, date_of(text, n));
  if (!EXPRROOM(cx, 8, e)) return false;  // D
  std::memset(e->data, ' ', 8);
  std::memcpy(e->data, text, n < 8 ? n : 8);
  e->length = 8;
  return true;
}

// Makes this evaluation the innermost one for its time.
struct Activate {
  EXPREVAL* cx;
  explicit Activate(EXPREVAL* c) : cx(c) { g_active = c; }
  ~Activate() { g_active = cx->outer; }
};

unsigned char* run(const void* code, bool key) {
  _TASKINFO_* t = task();
  if (!t || !code) return nullptr;
  auto* ws = static_cast<unsigned char*>(t->workBuffer);
  if (!ws) {
    report(zbe::E_EXPR_MAX);
    return nullptr;
  }
  EXPREVAL cx;
  cx.task = t;
  cx.keyBuilding = key;
  cx.pending = 0;
  cx.busy = 0;
  cx.outer = g_active;
  cx.space = ws;
  cx.capacity = WORKBUFFER_SIZE;
  if (EXPREVAL* o = cx.outer; o && o->space >= ws && o->space < ws + WORKBUFFER_SIZE) {
    // Inside another evaluation: behind the values it still holds.
    int32_t used = o->capacity - o->room;
    int32_t keep = used > o->busy ? used : o->busy;
    cx.space = o->space + keep;
    cx.capacity = o->capacity - keep;
  }
  cx.room = cx.capacity;
  Activate active(&cx);

  const auto* p = static_cast<const unsigned char*>(code);
  p += 4 + get16(p + 2);
  cx.compileArea = int16_t(get16(p));
  p += 2;
  auto broken = [] {
    report_msg(zbe::E_EXPR_LENGTH);
    return nullptr;
  };
  for (;;) {
    if (cx.pending > PENDING_MAX) {
      report(zbe::E_EXPR_MAX);
      return nullptr;
    }
    const uint16_t w = get16(p);
    p += 2;
    if (w == CODE_END) break;
    EXPRSTACKITEM* e = &cx.stack[cx.pending];
    e->data = cx.space + (cx.capacity - cx.room);
    if (w >= FIRST_ROW) {
      if (w >= ROW_COUNT) return broken();
      const EXPRFUNCROW& row = EXPRFUNCDEF[w];
      if (row.argCount > cx.pending) return broken();
      cx.pending -= row.argCount;
      e = &cx.stack[cx.pending];
      int32_t given = 0;
      for (int i = 0; i < row.argCount; ++i) given += e[i].length;
      cx.room += given;
      cx.busy = int32_t(e->data - cx.space) + given;
      row.handler(cx, e);
      cx.busy = 0;
      if (e->length < 0) return nullptr;
      if (e->length > cx.room) {
        report(zbe::E_EXPR_MAX);
        return nullptr;
      }
    } else if (w == OP_CLITERAL) {
      const uint16_t n = get16(p);
      p += 2;
      e->type = T_C;
      if (!EXPRROOM(cx, n, e)) return nullptr;
      std::memcpy(e->data, p, n);
      e->length = int16_t(n);
      p += n;
    } else if (w == OP_NLITERAL) {
      double v;
      std::memcpy(&v, p, sizeof v);
      p += 8;
      if (!put_n(cx, e, T_N, v)) return nullptr;
    } else {
      const uint16_t f = get16(p), a = get16(p + 2);
      p += 4;
      e->type = operand_type(w);
      if (!read_field(cx, e, f, a)) return nullptr;
    }
    cx.room -= e->length;
    ++cx.pending;
  }
  if (cx.pending != 1) return broken();
  EXPRSTACKITEM* r = &cx.stack[0];
  if (cx.capacity - cx.room != r->length) return broken();
  if (!EXPRROOM(cx, 1, r)) return nullptr;
  r->data[r->length] = 0;
  g_lastType = r->type;
  g_lastLength = r->length;
  return r->data;
}

}  // namespace

bool evaluation_uses(const unsigned char* ws) {
  for (EXPREVAL* c = g_active; c; c = c->outer)
    if (c->space >= ws && c->space < ws + WORKBUFFER_SIZE) return true;
  return false;
}

bool EXPRROOM(EXPREVAL& cx, int32_t n, EXPRSTACKITEM* e) {
  if (n >= 0 && n <= cx.room) return true;
  e->length = -1;
  report(zbe::E_EXPR_MAX);
  return false;
}

bool put_n(EXPREVAL& cx, EXPRSTACKITEM* e, uint16_t type, double v) {
  if (!EXPRROOM(cx, 8, e)) return false;
  std::memcpy(e->data, &v, sizeof v);
  e->type = type;
  e->length = 8;
  return true;
}

bool put_l(EXPREVAL& cx, EXPRSTACKITEM* e, int16_t v) {
  if (!EXPRROOM(cx, 2, e)) return false;
  std::memcpy(e->data, &v, sizeof v);
  e->type = T_L;
  e->length = 2;
  return true;
}

unsigned char* EXPRRUN(const void* code) { return run(code, false); }

unsigned char* EXPREVALKEY(const void* code) {
  _TASKINFO_* t = task();
  WA* wa = t ? area_number(t->currentArea) : nullptr;
  if (!wa) return run(code, true);
  const int16_t saved = wa->vfieldReaderLimit;
  wa->vfieldReaderLimit = 1;
  unsigned char* r = run(code, true);
  wa->vfieldReaderLimit = saved;
  return r;
}

unsigned char* EXPREVALUATE(const void* code) {
  unsigned char* r = run(code, false);
  if (r && g_lastType == T_D8) {
    double v;
    std::memcpy(&v, r, sizeof v);
    char text[9];
    JULIANTOCCYYMMDD(v, text);
    std::memcpy(r, text, 8);
    r[8] = 0;
    g_lastType = T_DTEXT;
    g_lastLength = 8;
  }
  return r;
}

int32_t EXPRRESULTLEN() { return g_lastLength; }

int EXPRCONTAINS(const unsigned char* a, size_t alen, const unsigned char* b, size_t blen) {
  if (alen == 0 || blen == 0 || a[0] == 0 || b[0] == 0 || alen > blen) return 0;
  for (size_t i = 0; i + alen <= blen; ++i)
    if (b[i] == a[0] && std::memcmp(b + i, a, alen) == 0) return 1;
  return 0;
}

}  // namespace vcdx::expr
