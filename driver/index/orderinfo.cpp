// Order information by code, key positions and relative positions.
#include <algorithm>
#include <cstring>

#include "convert.h"
#include "zbe/dbfarea.h"
#include "expr/expr.h"
#include "frame.h"
#include "index_internal.h"
#include "methods.h"
#include "nav.h"
#include "orders.h"
#include "services.h"

using namespace vcdx;

namespace {

// Texts go to the engine's result buffer: a text that does not fit is given
// as an empty text rather than cut into another one.
void put_text(void* out, const char* text) {
  if (!out) return;
  char* dst = static_cast<char*>(out);
  const size_t n = text ? std::strlen(text) : 0;
  if (n >= size_t(RESULTBUFFER_SIZE)) {
    dst[0] = 0;
    return;
  }
  if (n) std::memcpy(dst, text, n);
  dst[n] = 0;
}

int16_t& eval_word(WA* wa) {
  static int16_t none = 0;
  return wa->evalBlock ? wa->evalBlock->value.i16 : none;
}

// The number of keys from the order's first key up to and including the
// current one (the order positioned on the current record).
uint32_t key_position(WA* wa, ORDERTAG* o) {
  ORDERACCESS access(o);
  if (!(o->level >= 0 && o->currentRecord == wa->dbf->recordNumber) && !TAGSEEKCURRENT(wa, o)) return 0;
  if (o->level < 0) return 0;
  ixi::OpGuard guard(o);
  // Along the leaf chain from the current leaf towards the first key in
  // traversal order (left links, or right ones for a descending order).
  const int dir = o->descending ? 1 : -1;
  const DESCENTLEVEL& leaf = o->stack[o->level];
  uint32_t count = uint32_t(o->descending ? leaf.count - leaf.position + 1 : leaf.position);
  uint32_t page = leaf.page;
  uint32_t budget = o->bag->endOfFile / INDEX_PAGE_SIZE + 1;
  for (;;) {
    PAGECACHENODE* n = ixi::tree_page(o, page, false);
    if (!n) break;
    const uint32_t next = get32(n->image + (dir > 0 ? 8 : 4));
    if (next == NO_SIBLING || next == page || budget-- == 0 || !ixi::page_in_bag(o->bag, next)) break;
    PAGECACHENODE* m = ixi::tree_page(o, next, false);
    if (!m) break;
    count += get16(m->image + 2);
    page = next;
  }
  // The count reads the sibling pages only: the order keeps its position.
  return count;
}

// The relative position of the current record's key: the descent stack
// folded from the leaf up.
double rel_position(WA* wa) {
  ORDERTAG* o = wa->dbf->controllingOrder;
  if (!o) return 0.0;
  ORDERACCESS access(o);
  if (!(o->level >= 0 && o->currentRecord == wa->dbf->recordNumber) && !TAGSEEKCURRENT(wa, o)) return 0.0;
  if (o->level < 0) return 0.0;
  double r = 0.5;
  for (int L = o->level; L >= 0; --L) {
    const DESCENTLEVEL& s = o->stack[L];
    if (s.count <= 0) {
      r = 0.0;
      continue;
    }
    const int i = L == o->level ? s.position - 1 : s.position;
    r = (double(i) + r) / double(s.count);
  }
  return o->descending ? 1.0 - r : r;
}

void goto_rel_position(WA* wa, double x) {
  DBFAREA* d = wa->dbf;
  ORDERTAG* o = d->controllingOrder;
  if (!o) return;
  if (x <= 0.0) {
    GOTOPVISIBLE(wa);
    return;
  }
  if (x >= 1.0) {
    GOBOTTOMVISIBLE(wa);
    return;
  }
  if (o->descending) x = 1.0 - x;
  ORDERACCESS access(o);
  ixi::OpGuard guard(o);
  TAGUNPOSITION(o);
  uint32_t page = o->root;
  uint32_t record = 0;
  for (int lvl = 0; lvl < DESCENT_LEVELS; ++lvl) {
    PAGECACHENODE* n = ixi::tree_page(o, page, false);
    if (!n) return;
    const int c = get16(n->image + 2);
    if (c <= 0) break;
    int w = int(double(c) * x);
    if (w >= c) w = c - 1;
    x = double(c) * x - double(w);
    if (!ixi::is_leaf(n->image)) {
      o->stack[lvl] = {page, int16_t(w), int16_t(c)};
      page = ixi::ichild(n->image, w, o->keyLength);
      continue;
    }
    if (!ixi::load_view(o, page)) return;
    o->level = int16_t(lvl);
    o->stack[lvl] = {page, int16_t(w + 1), int16_t(c)};
    ixi::set_current(o, w + 1);
    record = o->currentRecord;
    break;
  }
  if (!record) {
    GOBOTTOMVISIBLE(wa);
    return;
  }
  GORECORD(wa, record);
  if (RECORDVISIBLE(wa)) return;
  // Not visible: on to the next visible record along the order.
  if (!DBFSKIPFILTER(wa, 1) || d->eof) GOBOTTOMVISIBLE(wa);
}

// The first field the compiled key names, by its postfix code.
int16_t first_key_field(WA* wa, const char* keyText) {
  _TASKINFO_* t = task();
  if (!t) return 0;
  const int16_t savedArea = t->currentArea;
  t->currentArea = wa->areaNumber;
  void* code = nullptr;
  int16_t field = 0;
  if (expr::EXPRCOMPILE(keyText, &code) && code) {
    const unsigned char* p = static_cast<const unsigned char*>(code);
    auto word = [&](size_t at) { return uint16_t(p[at] | p[at + 1] << 8); };
    size_t at = 4 + word(2);  // head word, text length, the text
    at += 2;                  // compile area
    for (int guard = 0; guard < 4096; ++guard) {
      const uint16_t w = word(at);
      if (w == 0xFFFF) break;
      if (w >= 8) {
        at += 2;
      } else if (w == 6) {
        at += 4 + word(at + 2);
      } else if (w == 7) {
        at += 10;
      } else {
        field = int16_t(word(at + 2));
        break;
      }
    }
    mem_free(code);
  }
  t->currentArea = savedArea;
  return field;
}

}  // namespace

int16_t ORDERINFO(WA* wa, uint16_t code, void* out) {
  DBFAREA* d = wa->dbf;
  ORDERTAG* o = d->controllingOrder;
  if (code == 17) return wa->orderCount;
  if (code == 8) {
    int16_t& w = eval_word(wa);
    ORDERTAG* t = w ? ORDERAT(wa, w) : o;
    w = 0;
    put_text(out, t ? t->tagName : "");
    return 1;
  }
  if (code == 9) {
    const char* name = static_cast<const char*>(out);
    const int16_t n = name && name[0] ? ORDERBYNAME(wa, name) : (o ? wa->controllingOrder : 0);
    if (n) eval_word(wa) = n;
    return 1;
  }
  if (!o) return 0;
  switch (code) {
    case 1:
      if (out) *static_cast<int16_t*>(out) = wa->controllingOrder;
      return 1;
    case 2:
      put_text(out, o->keyText);
      return 1;
    case 3: {
      int16_t& w = eval_word(wa);
      ORDERTAG* t = w ? ORDERAT(wa, w) : o;
      w = 0;
      put_text(out, t ? t->bag->path : "");
      return 1;
    }
    case 4: {
      if (RECCOUNTBODY(d) == 0) return 0;
      if (!o->keyPosition) o->keyPosition = key_position(wa, o);
      if (out) *static_cast<int32_t*>(out) = int32_t(o->keyPosition);
      return 1;
    }
    case 5: {
      const int16_t kind = int16_t(o->forText[0] ? (o->unique ? 4 : 3) : (o->unique ? 2 : 1));
      if (out) *static_cast<int16_t*>(out) = kind;
      return 1;
    }
    case 6:
    case 18: {
      const double r = rel_position(wa);
      if (out) *static_cast<double*>(out) = r;
      return 1;
    }
    case 7:
      goto_rel_position(wa, out ? *static_cast<double*>(out) : 0.0);
      return 1;
    case 10: {
      const int16_t f = first_key_field(wa, o->keyText);
      if (f < 1 || f > d->fieldCount) return 0;
      put_text(out, d->fields[f - 1].name);
      return 1;
    }
    case 11:
      put_text(out, o->forText);
      return 1;
    case 12:
    case 13:
      put_text(out, "");  // no scope bounds are set yet
      return 1;
    case 14: {
      if (o->level < 0 || o->currentRecord != d->recordNumber || d->eof) return 0;
      char* dst = static_cast<char*>(out);
      if (!dst) return 0;
      if (o->keyType == VT_DOUBLE) {
        const char* s = DOUBLETOTEXT(KEYTODOUBLE(o->currentKey), 24, 8);
        std::memcpy(dst, s, 24);
        return 24;
      }
      if (o->keyType == VT_DATEJULIAN) {
        JULIANTOCCYYMMDD(KEYTODOUBLE(o->currentKey), dst);
        return 8;
      }
      std::memcpy(dst, o->currentKey, o->keyLength);
      return int16_t(o->keyLength);
    }
    case 15:
      return int16_t(o->flags & 0x400);
    case 16:
      return o->descending;
    default:
      return 0;
  }
}

extern "C" MRESULT DBFORDERINFO(WA* wa, uint16_t code, void* out) {
  if (!frame(wa, "V")) return 0;
  return static_cast<MRESULT>(ORDERINFO(wa, code, out));
}
