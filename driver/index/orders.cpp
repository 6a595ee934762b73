// The order list of a work area: bags opened by name, orders built from
// their headers, the controlling order, the close of one order or of all,
// and the order methods of the method table.
#include "orders.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "zbe/dbfarea.h"
#include "expr/expr.h"
#include "file.h"
#include "frame.h"
#include "index_internal.h"
#include "methods.h"
#include "nav.h"
#include "record.h"
#include "services.h"
#include "zbe/errors.h"

using namespace vcdx;

namespace {

ORDERTAG** slots(const WA* wa) { return static_cast<ORDERTAG**>(wa->orderArray); }

bool iequal_ext(const std::string& ext, const char* want) {
  if (ext.size() != std::strlen(want)) return false;
  for (size_t i = 0; i < ext.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(ext[i])) != want[i]) return false;
  return true;
}

// The text after the last '.' of the last component, when it lies within
// the name's last five characters; empty otherwise.
std::string extension_of(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  if (name.size() - dot > 5) return {};
  return name.substr(dot + 1);
}

// Reads the options byte of the header at 0; -1 when the file cannot be read.
int header_options(const char* path) {
  FILEREC* f = FILEOPEN(path, FMODE_SHARED | FMODE_READONLY | FMODE_QUIET, nullptr);
  if (!f) return -1;
  unsigned char b = 0;
  const bool ok = FILESEEK(f, 14, 0) == 14 && FILEREAD(f, &b, 1) == 1;
  FILECLOSE(f);
  return ok ? b : -1;
}

bool exists(const std::string& path) {
  FILEREC* f = FILEOPEN(path.c_str(), FMODE_SHARED | FMODE_READONLY | FMODE_QUIET, nullptr);
  if (!f) return false;
  FILECLOSE(f);
  return true;
}

// Makes room for `more` further orders behind the order count.
bool grow_list(WA* wa, int more) {
  const int need = wa->orderCount + more + 1;
  if (need <= wa->orderCapacity && wa->orderArray) return true;
  auto* bigger = static_cast<ORDERTAG**>(mem_alloc(uint32_t(need * sizeof(ORDERTAG*))));
  if (!bigger) {
    report_msg(zbe::E_MEMORY);
    return false;
  }
  if (wa->orderArray) {
    std::memcpy(bigger, wa->orderArray, size_t(wa->orderCount + 1) * sizeof(ORDERTAG*));
    mem_free(wa->orderArray);
  }
  wa->orderArray = bigger;
  wa->orderCapacity = int16_t(need);
  return true;
}

void renumber(WA* wa) {
  for (int i = 1; i <= wa->orderCount; ++i)
    if (ORDERTAG* o = slots(wa)[i]) {
      o->orderNumber = int16_t(i);
      if (o->bag->firstOrder == 0 || o->bag->firstOrder > i) o->bag->firstOrder = int16_t(i);
    }
  for (int i = 1; i <= wa->orderCount; ++i)
    if (slots(wa)[i] == wa->dbf->controllingOrder) wa->controllingOrder = int16_t(i);
}

// The key type an expression gives: one evaluation on a blank record. 0
// after 6800 (the text does not compile or gives no value).
uint16_t key_type_of(WA* wa, const char* text, const char* tagName) {
  _TASKINFO_* t = task();
  DBFAREA* d = wa->dbf;
  if (!t || !d || !d->currentImage) return 0;
  const int16_t savedArea = t->currentArea;
  t->currentArea = wa->areaNumber;
  void* code = nullptr;
  uint16_t type = 0;
  if (expr::EXPRCOMPILE(text, &code) && code) {
    const uint16_t L = d->recordLength;
    std::vector<unsigned char> saved(d->currentImage, d->currentImage + L);
    const int16_t valid = d->bufferValid;
    RECORDBLANK(wa);
    d->bufferValid = 1;  // the blank image is the record the key reads
    if (expr::EXPREVALKEY(code)) {
      switch (expr::EXPRRESULTTYPE()) {
        case expr::T_L: type = VT_LOGICAL; break;
        case expr::T_N:
        case expr::T_NTEXT: type = VT_DOUBLE; break;
        case expr::T_D8: type = VT_DATEJULIAN; break;
        default: type = VT_CHARACTER; break;
      }
    }
    std::memcpy(d->currentImage, saved.data(), L);
    d->bufferValid = valid;
    mem_free(code);
  }
  t->currentArea = savedArea;
  if (!type) report(zbe::E_EXPR_EVAL, tagName);
  return type;
}

// A FOR text that does not compile: 6800.
bool for_compiles(WA* wa, const char* text, const char* tagName) {
  if (!text[0]) return true;
  _TASKINFO_* t = task();
  const int16_t savedArea = t ? t->currentArea : 0;
  if (t) t->currentArea = wa->areaNumber;
  void* code = nullptr;
  const bool ok = expr::EXPRCOMPILE(text, &code) && code;
  mem_free(code);
  if (t) t->currentArea = savedArea;
  if (!ok) report(zbe::E_EXPR_EVAL, tagName);
  return ok;
}

// Builds the order of a header: its texts read, its key type from one
// evaluation. Null after 6800 and 800.
ORDERTAG* order_from_header(WA* wa, ORDERBAG* bag, uint32_t offset, const char* name) {
  unsigned char h[INDEX_HEADER_SIZE];
  bool ok = offset % INDEX_PAGE_SIZE == 0 && uint64_t(offset) + INDEX_HEADER_SIZE <= bag->endOfFile &&
            FILESEEK(bag->file, offset, 0) == int64_t(offset) && FILEREAD(bag->file, h, sizeof h) == int32_t(sizeof h);
  std::string keyText, forText;
  if (ok) {
    const unsigned char* expr = h + INDEX_PAGE_SIZE;
    const void* end = std::memchr(expr, 0, 256);
    ok = end != nullptr;
    if (ok) keyText.assign(reinterpret_cast<const char*>(expr), size_t(static_cast<const unsigned char*>(end) - expr));
    const int forAt = get16(h + 504), forLength = get16(h + 506);
    if (ok && forLength > 1 && forAt < INDEX_PAGE_SIZE && expr[forAt]) {
      const size_t room = std::min<size_t>(256, size_t(INDEX_PAGE_SIZE - forAt));
      const void* fend = std::memchr(expr + forAt, 0, room);
      if (fend)
        forText.assign(reinterpret_cast<const char*>(expr + forAt),
                       size_t(static_cast<const unsigned char*>(fend) - (expr + forAt)));
    }
  }
  if (!ok) {
    report(zbe::E_INDEX_FORMAT, bag->path);
    return nullptr;
  }
  const char* tag = name && name[0] ? name : bag->shortName;
  const uint16_t type = key_type_of(wa, keyText.c_str(), tag);
  if (!type || !for_compiles(wa, forText.c_str(), tag)) {
    report(zbe::E_INDEX_FORMAT, bag->path);
    return nullptr;
  }
  return ORDERTAGOPEN(bag, offset, name, type);
}

struct TagEntry {
  std::string name;
  uint32_t offset;
};

void collect(void* ctx, const char* name, uint32_t offset) {
  static_cast<std::vector<TagEntry>*>(ctx)->push_back({name, offset});
}

void close_failed_bag(ORDERBAG* bag) {
  if (bag) ORDERBAGCLOSE(bag);
}

void set_controlling(WA* wa, int n) {
  ORDERTAG* o = n > 0 ? ORDERAT(wa, n) : nullptr;
  wa->dbf->controllingOrder = o;
  wa->controllingOrder = int16_t(o ? n : 0);
}

}  // namespace

ORDERACCESS::ORDERACCESS(ORDERTAG* o) : order(o) {
  if (o && o->bag->lockState == BAGLOCK_NONE && ORDERBAGSHARED(o->bag)) took = ORDERHEADERREFRESH(o, 0) == 0;
}

ORDERACCESS::~ORDERACCESS() {
  if (took && order->bag->lockState != BAGLOCK_NONE) ORDERHEADERFLUSH(order, 0);
}

ORDERTAG* ORDERAT(const WA* wa, int n) {
  if (!wa || !wa->orderArray || n < 1 || n > wa->orderCount) return nullptr;
  return slots(wa)[n];
}

int16_t ORDERBYNAME(const WA* wa, const char* name) {
  if (!name) return 0;
  for (int i = 1; wa && i <= wa->orderCount; ++i) {
    const ORDERTAG* o = ORDERAT(wa, i);
    if (!o) continue;
    const char* a = o->tagName;
    const char* b = name;
    while (*a && *b && std::toupper(static_cast<unsigned char>(*a)) == std::toupper(static_cast<unsigned char>(*b)))
      ++a, ++b;
    if (!*a && !*b) return int16_t(i);
  }
  return 0;
}

int DBFORDERLISTADDBODY(WA* wa, char* name, int16_t* result) {
  DBFAREA* d = wa->dbf;
  *result = -1;
  // 1. Which file, and of which kind (1 compound, 0 single, -1 by its header).
  std::string path;
  int kind;
  bool saidSingle = false;
  if (!name || !name[0]) {
    char cdx[FILE_PATH_SIZE];
    if (!FILECOMPANION(cdx, d->fullPath, ".CDX")) return 0;
    path = cdx;
    kind = 1;
  } else {
    path = name;
    const std::string ext = extension_of(path);
    if (ext.empty()) {
      if (exists(path)) kind = -1;
      else if (exists(path + ".CDX")) path += ".CDX", kind = 1;
      else if (exists(path + ".cdx")) path += ".cdx", kind = 1;
      else if (exists(path + ".IDX")) path += ".IDX", kind = 0, saidSingle = true;
      else if (exists(path + ".idx")) path += ".idx", kind = 0, saidSingle = true;
      else return 0;
    } else if (iequal_ext(ext, "CDX")) {
      kind = 1;
    } else if (iequal_ext(ext, "IDX")) {
      kind = 0;
      saidSingle = true;
    } else {
      kind = -1;
    }
  }
  // 2. Already open: a compound bag changes nothing, a single order becomes
  // the controlling order.
  for (int i = 1; i <= wa->orderCount; ++i) {
    ORDERTAG* o = ORDERAT(wa, i);
    if (!o || !FILESAMENAME(o->bag->path, path.c_str())) continue;
    if (o->bag->compound) {
      *result = 0;
      return 1;
    }
    set_controlling(wa, i);
    *result = int16_t(i);
    return 1;
  }
  // 5. A kind told by the header alone.
  if (kind < 0) {
    const int options = header_options(path.c_str());
    if (options < 0) {
      FILEREC* f = FILEOPEN(path.c_str(), FMODE_SHARED | FMODE_READONLY, nullptr);  // reports 1800
      if (f) FILECLOSE(f);
      return 0;
    }
    if (!(options & IDXOPT_COMPACT)) {
      report(zbe::E_INDEX_FORMAT, path.c_str());
      return 0;
    }
    kind = (options & IDXOPT_COMPOUND) ? 1 : 0;
  }
  (void)saidSingle;  // a single-order name with a compound header is refused by the open
  // 3-4. Open the file in the table's mode.
  ORDERBAG* bag = ORDERBAGOPEN(wa, path.c_str(), kind);
  if (!bag) return 0;
  if (!kind) {
    // 6, 8. One order, which becomes controlling.
    ORDERTAG* o = order_from_header(wa, bag, 0, bag->shortName);
    if (!o || !grow_list(wa, 1)) {
      close_failed_bag(bag);
      return 0;
    }
    if (wa->controllingOrder) {
      int16_t previous = 0;
      ORDERFOCUS(wa, 0, &previous);
    }
    const int n = ++wa->orderCount;
    slots(wa)[n] = o;
    bag->firstOrder = int16_t(n);
    o->orderNumber = int16_t(n);
    set_controlling(wa, n);
    *result = int16_t(n);
    return 1;
  }
  // 6, 9. The tags the directory lists, in header order.
  std::vector<TagEntry> tags;
  if (ORDERBAGTAGS(bag, collect, &tags) < 0) {
    report(zbe::E_INDEX_FORMAT, bag->path);
    close_failed_bag(bag);
    return 0;
  }
  std::stable_sort(tags.begin(), tags.end(), [](const TagEntry& a, const TagEntry& b) { return a.offset < b.offset; });
  std::vector<ORDERTAG*> built;
  for (const TagEntry& t : tags) {
    ORDERTAG* o = order_from_header(wa, bag, t.offset, t.name.c_str());
    if (!o) {
      close_failed_bag(bag);
      return 0;
    }
    built.push_back(o);
  }
  if (!grow_list(wa, int(built.size()))) {
    close_failed_bag(bag);
    return 0;
  }
  bag->firstOrder = int16_t(wa->orderCount + 1);
  for (ORDERTAG* o : built) slots(wa)[++wa->orderCount] = o;
  if (bag->structural) wa->structuralBag = 1;
  renumber(wa);
  *result = 0;
  return 1;
}

int ORDERFOCUS(WA* wa, int16_t n, int16_t* previous) {
  DBFAREA* d = wa->dbf;
  *previous = 0;
  if (n != 0 && wa->orderCount == 0) {
    report(zbe::E_ORDER_SELECT);
    return 0;
  }
  ORDERTAG* current = d->controllingOrder;
  if (current) *previous = wa->controllingOrder;
  if (n == 0) {
    set_controlling(wa, 0);
    RESETNAVSTATE(wa);
    return 1;
  }
  if (current && n == wa->controllingOrder) return 1;
  ORDERTAG* o = ORDERAT(wa, n);
  if (!o) {
    report(zbe::E_ORDER_SELECT);
    return 0;
  }
  set_controlling(wa, n);
  o->keyPosition = 0;
  RESETNAVSTATE(wa);
  return 1;
}

int TAGCLOSE(WA* wa, int n) {
  ORDERTAG* o = ORDERAT(wa, n);
  if (!o) return 0;
  DBFAREA* d = wa->dbf;
  if (d->controllingOrder == o) set_controlling(wa, 0);
  ORDERBAG* bag = o->bag;
  slots(wa)[n] = nullptr;
  ORDERTAGCLOSE(o);  // writes its pages back unless the table is read-only
  int result = 1;
  if (bag->tagCount <= 0) result = ORDERBAGCLOSE(bag);
  return result;
}

int ORDERLISTREMOVEBAG(WA* wa, ORDERBAG* bag) {
  DBFAREA* d = wa->dbf;
  if (d->controllingOrder && d->controllingOrder->bag == bag) set_controlling(wa, 0);
  ORDERTAG** s = slots(wa);
  int kept = 0;
  std::vector<ORDERTAG*> mine;
  for (int i = 1; i <= wa->orderCount; ++i) {
    ORDERTAG* o = s[i];
    if (o && o->bag == bag) mine.push_back(o);
    else s[++kept] = o;
  }
  for (int i = kept + 1; i <= wa->orderCount; ++i) s[i] = nullptr;
  wa->orderCount = int16_t(kept);
  if (bag->structural) wa->structuralBag = 0;
  for (ORDERBAG* b = ORDERBAGFIRST(wa); b; b = ORDERBAGNEXT(b)) b->firstOrder = 0;
  renumber(wa);
  (void)mine;  // the bag's close releases them
  return ORDERBAGCLOSE(bag);
}

extern "C" {

MRESULT DBFORDERLISTADD(WA* wa, DBORDERINFO* info) {
  if (info && info->result) info->result->value.i16 = 0;
  if (!frame(wa, "V")) return 0;
  int16_t result = 0;
  char* name = info && info->operand ? info->operand->value.text : nullptr;
  const int r = DBFORDERLISTADDBODY(wa, name, &result);
  if (info && info->result) info->result->value.i16 = result;
  if (!r && (!name || !name[0])) {
    // The table's structural index is there but cannot be used: writes
    // would leave it stale and take their locks where the programs that
    // use it do not look. The table stays readable in natural order and
    // refuses every write (2000).
    char cdx[FILE_PATH_SIZE];
    if (FILECOMPANION(cdx, wa->dbf->fullPath, ".CDX") && exists(cdx)) wa->dbf->readOnly = 1;
  }
  return static_cast<MRESULT>(r);
}

MRESULT DBFORDERLISTCLEAR(WA* wa) {
  if (!frame(wa, "VF")) return 0;
  if (!wa->orderArray) return 1;
  RESETNAVSTATE(wa);
  MRESULT result = 1;
  for (int i = 1; i <= wa->orderCount; ++i)
    if (ORDERAT(wa, i) && !TAGCLOSE(wa, i)) result = 0;
  mem_free(wa->orderArray);
  wa->orderArray = nullptr;
  wa->controllingOrder = 0;
  wa->orderCount = 0;
  wa->orderCapacity = 0;
  wa->structuralBag = 0;
  wa->dbf->controllingOrder = nullptr;
  return result;
}

MRESULT DBFORDERLISTDELETE(WA* wa, DBORDERINFO*) {
  if (!frame(wa, "V")) return 0;
  DBFAREA* d = wa->dbf;
  ORDERTAG* o = d->controllingOrder;
  if (wa->orderCount == 0 || !o) return 0;
  frame(wa, "F");
  RESETNAVSTATE(wa);
  if (o->bag->directory) return 0;  // a tag of a compound bag stays open
  if (o->bag->lockState != BAGLOCK_NONE) ORDERHEADERFLUSH(o, 0);
  const int n = wa->controllingOrder;
  const int closed = TAGCLOSE(wa, n);
  d->controllingOrder = nullptr;
  wa->controllingOrder = 0;
  // The list closes the gap: later orders move down one slot.
  ORDERTAG** s = slots(wa);
  for (int i = n; i < wa->orderCount; ++i) s[i] = s[i + 1];
  s[wa->orderCount] = nullptr;
  --wa->orderCount;
  for (ORDERBAG* b = ORDERBAGFIRST(wa); b; b = ORDERBAGNEXT(b)) b->firstOrder = 0;
  renumber(wa);
  return static_cast<MRESULT>(closed ? 1 : 0);
}

MRESULT DBFORDERLISTFOCUS(WA* wa, DBORDERINFO* info) {
  if (!frame(wa, "V")) return 0;
  const int16_t n = info && info->operand ? info->operand->value.i16 : 0;
  int16_t previous = 0;
  const int r = ORDERFOCUS(wa, n, &previous);
  if (info && info->result) info->result->value.i16 = previous;
  return static_cast<MRESULT>(r);
}

}  // extern "C"
