// The index engine's joins with the table core (see core/joins.h): moves
// along the controlling order, the seek, the navigation reset and the key
// upkeep of every open order after a record write.
#include <cstring>

#include "zbe/dbfarea.h"
#include "file.h"
#include "index_internal.h"
#include "joins.h"
#include "keyeval.h"
#include "lock.h"
#include "methods.h"
#include "nav.h"
#include "orders.h"
#include "plat/platform.h"
#include "record.h"
#include "services.h"
#include "zbe/errors.h"

using namespace vcdx;

namespace {

// SET DELETED, a filter or a current query bitmap: a record found by its
// key alone is not yet known to be visible.
bool selection_in_force(WA* wa) {
  const _TASKINFO_* t = task();
  return (t && t->deleted) || wa->dbf->filterCode || wa->dbf->queryBitmap;
}

bool on_current_record(const WA* wa, const ORDERTAG* o) {
  return o->level >= 0 && o->currentRecord != 0 && o->currentRecord == wa->dbf->recordNumber;
}

// The order stands on the area's record: kept when it already does (its
// entry is the record's), else sought by the record's key.
bool position_on_current(WA* wa, ORDERTAG* o) {
  if (on_current_record(wa, o)) return true;
  TAGUNPOSITION(o);
  return TAGSEEKCURRENT(wa, o) != 0 && on_current_record(wa, o);
}

void read_if_needed(WA* wa) {
  if (!wa->dbf->bufferValid) RECORDREAD(wa, wa->dbf->recordNumber);
}

void end_position(WA* wa, ORDERTAG* o) {
  DBFAREA* d = wa->dbf;
  const int32_t n = RECCOUNTBODY(d);
  RECORDBLANK(wa);
  d->recordNumber = uint32_t(n) + 1;
  d->eof = 1;
  d->bufferValid = 1;
  o->keyPosition = 0;
}

int beginning_position(WA* wa) {
  const int r = GOTOPVISIBLE(wa);
  wa->dbf->bof = 1;
  wa->dbf->eof = 0;
  return r;
}

unsigned char* key_copy(const ORDERTAG* o) {
  auto* k = static_cast<unsigned char*>(mem_alloc(uint32_t(o->keyLength + 6)));
  if (k) std::memcpy(k, o->currentKey, o->keyLength);
  return k;
}

void remember_edge(ORDERTAG* o, bool top) {
  uint32_t& record = top ? o->topVisible : o->bottomVisible;
  unsigned char*& key = top ? o->topVisibleKey : o->bottomVisibleKey;
  mem_free(key);
  key = key_copy(o);
  record = o->currentRecord;
}

void forget_edges(ORDERTAG* o) {
  o->rangeStart = o->rangeEnd = 0.0;
  o->topVisible = o->bottomVisible = 0;
  mem_free(o->topVisibleKey);
  mem_free(o->bottomVisibleKey);
  o->topVisibleKey = o->bottomVisibleKey = nullptr;
  mem_free(o->queryKeyList);
  o->queryKeyList = nullptr;
  o->navWords[0] = 0;
}

// SKIPENDREVERSE: BOF and EOF change places after a walk along a
// descending order.
int skip_end_reverse(WA* wa, ORDERTAG* o) {
  DBFAREA* d = wa->dbf;
  std::swap(d->bof, d->eof);
  if (d->eof) {
    end_position(wa, o);
    return 1;
  }
  if (d->bof) {
    const int r = GOTOPVISIBLE(wa);
    d->bof = 1;
    return r;
  }
  return 1;
}

// One order's key of the image the area's current-image pointer shows.
bool key_of(WA* wa, ORDERTAG* o, unsigned char* out) {
  if (!KEYOFRECORD(wa, o, out)) return false;
  out[o->keyLength] = 0;
  return true;
}

// The order's key and its FOR condition evaluate for the image given;
// false after a report (4750 with the tag name).
bool key_evaluates(WA* wa, ORDERTAG* o, unsigned char* image) {
  DBFAREA* d = wa->dbf;
  unsigned char* current = d->currentImage;
  d->currentImage = image;
  unsigned char key[MAX_KEY_LENGTH + 8];
  const bool ok = key_of(wa, o, key) && ORDERFOREVAL(wa, o) >= 0;
  d->currentImage = current;
  if (!ok) report(ORDER_ERR_KEY_INSERT, o->tagName);
  return ok;
}

// Bag header access for a write, tried a bounded number of times: a bag
// whose header can never be read or locked must not hold the write.
constexpr int UPKEEP_ATTEMPTS = 3;

bool begin_write_access(ORDERTAG* o) {
  if (!ORDERBAGSHARED(o->bag)) return ORDERHEADERREFRESH(o, 1) == 0;
  for (int i = 0; i < UPKEEP_ATTEMPTS; ++i)
    if (ORDERHEADERREFRESH(o, 1) == 0) return true;
  return false;
}

// The keys of record n, old (from the stored copy) and new, go out of and
// into one order.
void upkeep_order(WA* wa, ORDERTAG* o, uint32_t n, bool appending, bool writeNow) {
  DBFAREA* d = wa->dbf;
  unsigned char fresh[MAX_KEY_LENGTH + 8];
  unsigned char old[MAX_KEY_LENGTH + 8];
  // The write went ahead only when the new key evaluates (record_keys_ready);
  // failing here all the same, the order is left as it was (reported).
  if (!key_of(wa, o, fresh)) {
    report(ORDER_ERR_KEY_INSERT, o->tagName);
    return;
  }
  // A stored record whose key does not evaluate never had an entry.
  bool hadKey = !appending;
  if (hadKey) {
    unsigned char* current = d->currentImage;
    d->currentImage = d->storedImage;
    hadKey = key_of(wa, o, old);
    d->currentImage = current;
  }
  const bool hasFor = o->forText[0] != 0;
  if (hadKey && !hasFor && std::memcmp(fresh, old, o->keyLength) == 0) return;
  o->keyPosition = 0;
  TAGUNPINPAGES(o);
  if (hadKey) {
    if (TAGFINDKEY(o, old, n)) {
      TAGDELETEKEY(o);
      if (hasFor && o->forKeyCount) --o->forKeyCount;
    } else if (o->flags & 0x400) {
      return;
    } else if (!hasFor && !o->unique) {
      report(ORDER_ERR_KEY_DELETE, o->tagName);
    }
  }
  if (TAGFORTEST(o)) {
    if (TAGINSERTKEY(o, fresh, n) != 0) report(ORDER_ERR_KEY_INSERT, o->tagName);
    else if (hasFor) ++o->forKeyCount;
  }
  if (writeNow) TAGFLUSHPAGES(o, 0);
}

void keys_upkeep(WA* wa, uint32_t n, bool appending) {
  DBFAREA* d = wa->dbf;
  if (wa->orderCount <= 0) return;
  ORDERTAG* saved = d->controllingOrder;
  const bool writeNow = !(d->tableFile && d->tableFile->cacheKind == CACHE_EXCLUSIVE);
  ORDERTAG* previous = nullptr;
  bool accessed = false;
  for (int i = 1; i <= wa->orderCount; ++i) {
    ORDERTAG* o = ORDERAT(wa, i);
    if (!o || (appending && (o->flags & 0x400))) continue;
    d->controllingOrder = o;
    if (!previous || o->bag != previous->bag) {
      if (previous && accessed) ORDERHEADERFLUSH(previous, 1);
      accessed = begin_write_access(o);
      if (!accessed) {
        // The bag cannot be reached: its orders keep their keys (reported by
        // the lock or the counter read).
        previous = o;
        continue;
      }
    } else if (!accessed) {
      continue;
    }
    previous = o;
    upkeep_order(wa, o, n, appending, writeNow);
  }
  if (previous && accessed) ORDERHEADERFLUSH(previous, 1);
  d->controllingOrder = saved;
}

}  // namespace

namespace vcdx::join {

void order_follow_record(WA* wa, bool read) {
  ORDERTAG* o = wa->dbf->controllingOrder;
  if (!o || !read) {
    if (o) TAGUNPOSITION(o);
    return;
  }
  o->keyPosition = 0;
  // Sought by the record's key even when the order already names the
  // record: the entry it stands on may be one the record's key has left.
  ORDERACCESS access(o);
  TAGUNPOSITION(o);
  TAGSEEKCURRENT(wa, o);
}

int order_go_edge(WA* wa, int32_t n, bool top, bool* reachedPhantom, bool* candidateMet) {
  DBFAREA* d = wa->dbf;
  ORDERTAG* o = d->controllingOrder;
  *reachedPhantom = false;
  *candidateMet = false;
  (void)n;
  ORDERACCESS access(o);
  // The edge found by the last go-top or go-bottom, while still visible.
  const uint32_t cached = top ? o->topVisible : o->bottomVisible;
  if (cached) {
    GORECORD(wa, cached);
    if (!d->eof && RECORDVISIBLE(wa)) return 1;
    RESETNAVSTATE(wa);
  }
  o->keyPosition = 0;
  const int rc = top ? TAGGOTOP(o) : TAGGOBOTTOM(o);
  if (rc != 0 || !o->currentRecord) {
    *reachedPhantom = true;
    return 1;
  }
  const uint32_t candidate = o->currentRecord;
  if (!selection_in_force(wa)) return GORECORD(wa, candidate);
  // Stepping towards the other edge: forward in traversal order from the
  // top, backward from the bottom.
  const int step = top ? 1 : -1;
  bool stands = GORECORD(wa, candidate) != 0;
  while (stands) {
    if (RECORDVISIBLE(wa)) {
      *candidateMet = true;
      if (position_on_current(wa, o)) remember_edge(o, top);
      return 1;
    }
    if (d->queryBitmap) {
      // Only records whose bit is set are read.
      const int dir = o->descending ? -step : step;
      if (!position_on_current(wa, o)) break;
      bool moved = false;
      while (TAGSKIPKEYS(o, dir, 1)) {
        TAGUNPINPAGES(o);
        if (QUERYBITTEST(wa, o->currentRecord)) {
          moved = true;
          break;
        }
      }
      if (!moved) break;
      *candidateMet = true;
      stands = GORECORD(wa, o->currentRecord) != 0;
      continue;
    }
    if (!DBFSKIP(wa, step) || d->eof || d->bof) break;
    read_if_needed(wa);
  }
  *reachedPhantom = true;
  return 1;
}

int order_skip(WA* wa, int32_t n) {
  DBFAREA* d = wa->dbf;
  ORDERTAG* o = d->controllingOrder;
  if (QUERYBITMAPEMPTY(wa)) {
    end_position(wa, o);
    return 1;
  }
  ORDERACCESS access(o);
  const bool desc = o->descending != 0;
  // Keys are stored ascending: a descending order walks them backwards.
  int64_t m = desc ? -int64_t(n) : int64_t(n);
  if (d->eof) {
    if ((desc ? m : -m) <= 0) {
      // A forward skip from the end position stays there.
      RECORDBLANK(wa);
      d->bof = 0;
      d->bufferValid = 1;
      return 1;
    }
    d->eof = 0;
    d->bof = 0;
    if (!GOBOTTOMVISIBLE(wa)) return 0;
    if (d->eof) {
      d->bof = 1;
      return 1;
    }
    m += desc ? -1 : 1;  // the last visible record is one step
  }
  if (desc) {
    d->bof = 0;
    d->eof = 0;
    forget_edges(o);
  }
  if (m == 0) return desc ? skip_end_reverse(wa, o) : 1;
  d->bof = 0;
  if (!position_on_current(wa, o)) {
    // The current record has no entry the order can find: no move.
    return desc ? skip_end_reverse(wa, o) : 0;
  }
  if (!desc && o->topVisible == d->recordNumber && m < 0) {
    d->bof = 1;
    d->eof = 0;
    d->bufferValid = 0;
    return 1;
  }
  if (!desc && o->bottomVisible == d->recordNumber && m > 0) {
    end_position(wa, o);
    return 1;
  }
  uint32_t reached = 0;
  if (d->queryBitmap) {
    const int dir = m < 0 ? -1 : 1;
    int64_t left = m < 0 ? -m : m;
    while (left > 0) {
      reached = TAGSKIPKEYS(o, dir, 1);
      TAGUNPINPAGES(o);
      if (!reached) break;
      if (!QUERYBITTEST(wa, reached)) continue;
      --left;
      if (o->keyPosition) o->keyPosition = uint32_t(int64_t(o->keyPosition) + (desc ? -dir : dir));
    }
  } else {
    const int32_t step = m > INT32_MAX ? INT32_MAX : m < -INT32_MAX ? -INT32_MAX : int32_t(m);
    reached = TAGSKIPKEYS(o, step, 1);
    if (reached && o->keyPosition) o->keyPosition = uint32_t(int64_t(o->keyPosition) + (desc ? -step : step));
  }
  if (!reached) {
    if (m > 0) end_position(wa, o);
    else beginning_position(wa);
  } else {
    d->recordNumber = reached;
    d->bufferValid = 0;
    d->eof = 0;
  }
  return desc ? skip_end_reverse(wa, o) : 1;
}

int order_seek(WA* wa, int16_t soft, _VALUE_* key, const void* bytes, uint32_t length) {
  DBFAREA* d = wa->dbf;
  ORDERTAG* o = d->controllingOrder;
  const _TASKINFO_* t = task();
  const bool softSeek = soft != 0;
  const bool exact = t && t->exact;
  o->keyPosition = 0;
  unsigned char sought[MAX_KEY_LENGTH + 8] = {};
  int L;
  if (key && key->type == VT_CHARACTER) {
    L = KEYFROMVALUE(sought, bytes ? bytes : "", int(length), o, 0);
  } else {
    L = int(length < uint32_t(o->keyLength) ? length : o->keyLength);
    if (bytes && L > 0) std::memcpy(sought, bytes, size_t(L));
  }
  if (L > o->keyLength) L = o->keyLength;
  if (L < 0) L = 0;
  ORDERACCESS access(o);
  if (key) key->value.i16 = 0;
  if (o->keyType == VT_CHARACTER && d->translate && key && key->type == VT_CHARACTER)
    plat::ansi_to_oem(reinterpret_cast<const char*>(sought), reinterpret_cast<char*>(sought), size_t(L));
  int r = TAGSEEKKEY(o, sought, L, softSeek ? 1 : 0);
  TAGUNPINPAGES(o);
  const uint32_t candidate = (softSeek || r == 0) ? o->currentRecord : 0;
  if (r == 0 && L < o->keyLength) r = 1;
  if (r == 3 || !candidate || (r == 2 && !softSeek) || (r == 1 && !softSeek && exact)) {
    GOPHANTOM(wa);
    return 1;
  }
  d->recordNumber = candidate;
  d->bufferValid = 0;
  d->eof = 0;
  d->found = (r == 2 && softSeek) ? 0 : 1;
  if (key) key->value.i16 = 1;
  if (!selection_in_force(wa) || RECORDVISIBLE(wa)) return 1;
  // The key's record is hidden: on to the next visible one.
  if (key) key->value.i16 = 0;
  d->bof = d->eof = d->found = 0;
  do {
    if (!DBFSKIP(wa, 1)) {
      GOPHANTOM(wa);
      return 0;
    }
    if (d->eof) {
      GOPHANTOM(wa);
      return 1;
    }
  } while (!RECORDVISIBLE(wa));
  // Its key: the order's entry when it stands there, else built.
  const unsigned char* have = on_current_record(wa, o) ? o->currentKey : KEYOFCURRENT(wa);
  const bool same = have && std::memcmp(have, sought, size_t(L)) == 0;
  if (same) {
    if (key) key->value.i16 = 1;
    d->eof = 0;
    d->found = 1;
  } else if (!softSeek) {
    GOPHANTOM(wa);
  } else {
    if (key) key->value.i16 = 1;
    d->eof = 0;
    d->found = 0;
  }
  return 1;
}

const char* order_for_text(WA* wa) {
  const ORDERTAG* o = wa->dbf->controllingOrder;
  return o && o->forText[0] ? o->forText : nullptr;
}

void order_reset_nav(WA* wa) {
  for (int i = 1; i <= wa->orderCount; ++i)
    if (ORDERTAG* o = ORDERAT(wa, i)) forget_edges(o);
}

bool record_keys_ready(WA* wa) {
  DBFAREA* d = wa->dbf;
  ORDERTAG* saved = d->controllingOrder;
  bool ready = true;
  for (int i = 1; ready && i <= wa->orderCount; ++i) {
    ORDERTAG* o = ORDERAT(wa, i);
    if (!o || (o->flags & 0x400)) continue;  // custom orders: the caller keeps their keys
    d->controllingOrder = o;
    // Only the new key: a stored record whose key does not evaluate has no
    // entry to take out.
    ready = key_evaluates(wa, o, d->currentImage);
  }
  d->controllingOrder = saved;
  return ready;
}

void record_key_upkeep(WA* wa, uint32_t n) { keys_upkeep(wa, n, wa->dbf->appendingRecord != 0); }

void append_key_insert(WA* wa, uint32_t m) { keys_upkeep(wa, m, true); }

int orders_rebuild_after_pack(WA* wa) { return wa->orderCount > 0 ? DBFORDERLISTREBUILD(wa) : 1; }

}  // namespace vcdx::join

// The lock layer's order hooks (lock.h): a whole-file lock begins the header
// access of every order, releasing everything ends it.
int FILELOCKORDERSREFRESH(WA* wa, int flushFlag) {
  int result = 0;
  for (int i = 1; wa && i <= wa->orderCount; ++i) {
    ORDERTAG* o = ORDERAT(wa, i);
    if (!o) continue;
    if (ORDERHEADERREFRESH(o, 0) != 0) result = -1;
    if (flushFlag && !TAGFLUSHPAGES(o, 1)) result = -1;
  }
  return result;
}

int UNLOCKORDERSFLUSH(WA* wa) {
  int result = 0;
  for (ORDERBAG* bag = ORDERBAGFIRST(wa); bag; bag = ORDERBAGNEXT(bag)) {
    if (bag->lockState == BAGLOCK_NONE) continue;
    for (ORDERTAG* o = bag->orders; o; o = o->nextInBag)
      if (!TAGFLUSHPAGES(o, 0)) result = -1;
    if (bag->orders && ORDERHEADERFLUSH(bag->orders, 0) != 0) result = -1;
  }
  return result;
}
