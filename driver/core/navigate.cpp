// Navigation: record count, the phantom record, going to a record, to the
// first and last visible record, skipping, the seek frame, the visibility
// test and the query-bit helpers.
//
// Natural order (no controlling order) is complete here. The paths that
// follow a controlling order, its scope and a query key list belong to the
// index and query engines, which join through joins.h.
#include "nav.h"

#include <climits>
#include <cstring>

#include "zbe/dbfarea.h"
#include "file.h"
#include "frame.h"
#include "joins.h"
#include "methods.h"
#include "record.h"
#include "services.h"
#include "zbe/errors.h"

using namespace vcdx;

namespace {

// A go-top of this library is running: a go-top reached again through the
// skip it calls ends on the phantom record at once. One per thread: another
// task may run while this one waits inside the go-top (an error box).
thread_local bool g_goTopRunning = false;

// Longest key text a seek copies into its work area (index keys are at most
// 240 bytes; the rest of a longer text could never match).
constexpr size_t SEEK_KEY_MAX = 256;
thread_local char g_seekKey[SEEK_KEY_MAX + 1];

// The selection text fits the engine's result buffer with its NUL.
constexpr size_t FILTER_TEXT_MAX = RESULTBUFFER_SIZE - 1;

// SET DELETED, a filter or a current query bitmap: a record found by position
// alone is not yet known to be visible.
bool selection_in_force(WA* wa) {
  const DBFAREA* d = wa->dbf;
  const _TASKINFO_* t = task();
  return (t && t->deleted) || d->filterCode || d->queryBitmap;
}

// Phantom exit of go-top and go-bottom: BOF stays clear only when a candidate
// was met on a table that has records.
void visible_phantom(WA* wa, int32_t n, bool candidateMet) {
  DBFAREA* d = wa->dbf;
  RECORDBLANK(wa);
  d->recordNumber = static_cast<uint32_t>(n) + 1;
  d->bof = (n > 0 && candidateMet) ? 0 : 1;
  d->eof = 1;
  d->bufferValid = 1;
}

// The end position of a skip: the phantom record, BOF as it stands.
void skip_end_position(WA* wa) {
  DBFAREA* d = wa->dbf;
  int32_t n = RECCOUNTBODY(d);
  RECORDBLANK(wa);
  d->recordNumber = static_cast<uint32_t>(n) + 1;
  d->eof = 1;
  d->bufferValid = 1;
}

void read_if_needed(WA* wa) {
  DBFAREA* d = wa->dbf;
  if (!d->bufferValid) RECORDREAD(wa, d->recordNumber);
}

// ---- natural-order skip --------------------------------------------------

int natural_skip(WA* wa, int32_t n) {
  DBFAREA* d = wa->dbf;
  int32_t count = static_cast<int32_t>(dbf_record_count(d));
  if (count < 0) count = RECCOUNTBODY(d);
  if (QUERYBITMAPEMPTY(wa)) {
    dbf_set_record_count(d, 0xFFFFFFFFu);
    return -1;  // end position after the shared flag is back
  }
  if (count == 0) {
    d->recordNumber = 1;
    d->bof = 1;
    d->eof = 1;
    if (n > 0) d->bof = 0;
    if (n < 0) d->eof = 0;
    RECORDBLANK(wa);
    d->bufferValid = 1;
    return 1;
  }
  d->bof = 0;
  d->eof = 0;
  int64_t target = int64_t(d->recordNumber) + n;
  if (d->queryBitmap && target >= 1 && target <= count && !QUERYBITTEST(wa, uint32_t(target))) {
    int64_t step = n < 0 ? -1 : 1;
    int64_t remaining = n < 0 ? -int64_t(n) : int64_t(n);
    int64_t r = d->recordNumber;
    while (remaining > 0) {
      r += step;
      if (r < 1 || r > count) break;
      if (QUERYBITTEST(wa, uint32_t(r))) --remaining;
    }
    target = r;
  }
  if (target < 1) {
    d->bof = 1;
    target = 1;
  }
  if (target > count) {
    dbf_set_record_count(d, 0xFFFFFFFFu);
    return -1;
  }
  d->recordNumber = static_cast<uint32_t>(target);
  d->bufferValid = 0;
  return 1;
}

}  // namespace

// ---- record count and positions --------------------------------------------

int32_t RECCOUNTBODY(DBFAREA* d) {
  int32_t stored = static_cast<int32_t>(dbf_record_count(d));
  if (stored >= 0 && !d->shared) return stored;
  int32_t count = 0;
  if (d->tableFile && d->recordLength) {
    int64_t size = FILESIZE(d->tableFile);
    int64_t body = size - dbf_header_length(d);
    // A file shorter than its header holds no record; a count beyond 32 bits
    // cannot be stored in the header.
    if (body > 0) {
      int64_t c = body / d->recordLength;
      count = c > INT32_MAX ? INT32_MAX : static_cast<int32_t>(c);
    }
  }
  dbf_set_record_count(d, static_cast<uint32_t>(count));
  return count;
}

void GOPHANTOM(WA* wa) {
  DBFAREA* d = wa->dbf;
  int32_t n = RECCOUNTBODY(d);
  RECORDBLANK(wa);
  d->recordNumber = static_cast<uint32_t>(n) + 1;
  d->bof = n == 0 ? 1 : 0;
  d->eof = 1;
  d->found = 0;
  d->bufferValid = 1;
}

int GORECORD(WA* wa, uint32_t r) {
  DBFAREA* d = wa->dbf;
  // A shared table loses no records while it is open here (pack and zap
  // need it exclusive), so a record within the count learned last is there
  // without asking the file again; only a number beyond it takes the count
  // afresh, to find what other programs appended.
  int32_t n = static_cast<int32_t>(dbf_record_count(d));
  const bool counted = n < 0 || r == 0 || r > static_cast<uint32_t>(n);
  if (counted) n = RECCOUNTBODY(d);
  const int flushed = MOVEFLUSH(wa);
  if (r == 0 || r > static_cast<uint32_t>(n)) {
    RECORDBLANK(wa);
    d->recordNumber = static_cast<uint32_t>(n) + 1;
    d->eof = 1;
    d->bufferValid = 1;
    d->bof = n == 0 ? 1 : 0;
    return 0;
  }
  d->eof = 0;
  d->bof = 0;
  int result = RECORDREAD(wa, r);
  if (result == 0 && !counted && d->shared && r > static_cast<uint32_t>(RECCOUNTBODY(d))) {
    // The record went all the same (a file cut short against the rules):
    // the read reported it, and the area does not stay on that number with
    // the bytes of the record read before.
    GOPHANTOM(wa);
    return 0;
  }
  if (d->controllingOrder) join::order_follow_record(wa, result != 0);
  return flushed ? result : 0;
}

int GOTOPVISIBLE(WA* wa) {
  DBFAREA* d = wa->dbf;
  if (g_goTopRunning) {
    visible_phantom(wa, RECCOUNTBODY(d), false);
    g_goTopRunning = false;
    return 1;
  }
  d->eof = 0;
  d->bof = 0;
  int32_t n = RECCOUNTBODY(d);
  bool met = false;
  if (n > 0 && !QUERYBITMAPEMPTY(wa)) {
    if (d->controllingOrder) {
      bool phantom = false;
      g_goTopRunning = true;
      int r = join::order_go_edge(wa, n, true, &phantom, &met);
      g_goTopRunning = false;
      if (!phantom) return r;
    } else if (!selection_in_force(wa)) {
      return GORECORD(wa, 1);
    } else {
      g_goTopRunning = true;
      bool candidate = GORECORD(wa, 1) != 0;
      while (candidate) {
        if (RECORDVISIBLE(wa)) {
          g_goTopRunning = false;
          return 1;
        }
        if (!DBFSKIP(wa, 1) || d->eof || d->bof) break;
        read_if_needed(wa);
      }
    }
  }
  visible_phantom(wa, n, met);
  g_goTopRunning = false;
  return 1;
}

int GOBOTTOMVISIBLE(WA* wa) {
  DBFAREA* d = wa->dbf;
  d->eof = 0;
  d->bof = 0;
  int32_t n = RECCOUNTBODY(d);
  bool met = false;
  if (n > 0 && !QUERYBITMAPEMPTY(wa)) {
    if (d->controllingOrder) {
      bool phantom = false;
      int r = join::order_go_edge(wa, n, false, &phantom, &met);
      if (!phantom) return r;
    } else if (!selection_in_force(wa)) {
      return GORECORD(wa, static_cast<uint32_t>(n));
    } else {
      bool candidate = GORECORD(wa, static_cast<uint32_t>(n)) != 0;
      while (candidate) {
        if (RECORDVISIBLE(wa)) return 1;
        if (!DBFSKIP(wa, -1) || d->eof || d->bof) break;
        read_if_needed(wa);
      }
    }
  }
  visible_phantom(wa, n, met);
  return 1;
}

int DBFSEEKBODY(WA* wa, int16_t soft, _VALUE_* key) {
  DBFAREA* d = wa->dbf;
  d->found = 0;
  int16_t shared = d->shared;
  if (d->turbo) d->shared = 0;
  int32_t n = RECCOUNTBODY(d);
  if (n == 0) {
    if (key) std::memset(key->value.bytes, 0, sizeof key->value.bytes);
    RECORDBLANK(wa);
    d->recordNumber = 1;
    d->bof = 1;
    d->eof = 1;
    d->found = 0;
    d->bufferValid = 1;
    d->shared = shared;
    return 1;
  }
  const void* bytes = nullptr;
  uint32_t length = 0;
  if (key && key->type == VT_CHARACTER) {
    // The caller's text may be of any length: only what a key can hold is kept.
    const char* text = key->value.text ? key->value.text : "";
    size_t len = strnlen(text, SEEK_KEY_MAX);
    std::memcpy(g_seekKey, text, len);
    g_seekKey[len] = 0;
    bytes = g_seekKey;
    length = static_cast<uint32_t>(len);
  } else if (key && key->value.p) {
    size_t len = key->length < SEEK_KEY_MAX ? key->length : SEEK_KEY_MAX;
    std::memcpy(g_seekKey, key->value.p, len);
    g_seekKey[len] = 0;
    bytes = g_seekKey;
    length = static_cast<uint32_t>(len);
  }
  // The key now lies in the work area: the value's 8 bytes become the result
  // word (0 until the order seek finds the key), so that no way through the
  // seek leaves the caller's pointer there to be read as "found".
  if (key) std::memset(key->value.bytes, 0, sizeof key->value.bytes);
  int r = join::order_seek(wa, soft, key, bytes, length);
  d->shared = shared;
  return r;
}

void RESETNAVSTATE(WA* wa) {
  // Every order forgets its range, its cached top and bottom visible records
  // and its query key list; the index engine owns those fields.
  join::order_reset_nav(wa);
}

// ---- visibility and query bits ---------------------------------------------

int RECORDVISIBLE(WA* wa) {
  DBFAREA* d = wa->dbf;
  if (d->controllingOrder) {
    read_if_needed(wa);
    if (!join::scope_condition_passes(wa)) return 0;
  }
  if (d->filterCode) {
    read_if_needed(wa);
    if (!join::filter_passes(wa)) return 0;
  }
  const _TASKINFO_* t = task();
  if (t && t->deleted) {
    read_if_needed(wa);
    unsigned char flag = d->currentImage[0];
    if (flag == '*' || flag == 'D') return 0;
  }
  if (!d->queryBitmap) return 1;
  if (!QUERYBITREAD(d->queryBitmap, d->bitmapSize, d->recordNumber)) return 0;
  if (d->partlyOptimised && d->queryCode) {
    read_if_needed(wa);
    return join::query_condition_passes(wa) ? 1 : 0;
  }
  return 1;
}

int QUERYBITREAD(const unsigned char* bitmap, uint32_t size, uint32_t r) {
  if (!bitmap || r < 1) return 0;
  uint32_t byte = (r - 1) / 8;
  // A record beyond the allocation (the table grew since the query) has no bit.
  if (byte >= size) return 0;
  unsigned char b = bitmap[byte];
  if (!b) return 0;
  return (b & (0x80u >> ((r - 1) % 8))) ? 1 : 0;
}

int QUERYBITWRITE(unsigned char* bitmap, uint32_t size, uint32_t r, int on) {
  if (!bitmap || r < 1) return 0;
  uint32_t byte = (r - 1) / 8;
  if (byte >= size) return 0;
  unsigned char mask = static_cast<unsigned char>(0x80u >> ((r - 1) % 8));
  if (on)
    bitmap[byte] |= mask;
  else
    bitmap[byte] &= static_cast<unsigned char>(~mask);
  return 1;
}

int QUERYBITTEST(WA* wa, uint32_t r) {
  const DBFAREA* d = wa->dbf;
  return QUERYBITREAD(d->queryBitmap, d->bitmapSize, r);
}

int QUERYBITMAPEMPTY(WA* wa) {
  const DBFAREA* d = wa->dbf;
  if (!d->queryBitmap) return 0;
  for (uint32_t i = 0; i < d->bitmapSize; ++i)
    if (d->queryBitmap[i]) return 0;
  return 1;
}

namespace {

int skip_body(WA* wa, int32_t n) {
  DBFAREA* d = wa->dbf;
  if (d->controllingOrder) {
    int16_t shared = d->shared;
    if (d->turbo) d->shared = 0;
    int r = join::order_skip(wa, n);
    d->shared = shared;
    return r;
  }
  // In natural order the count comes from the header for the whole skip.
  int16_t shared = d->shared;
  d->shared = 0;
  int r = natural_skip(wa, n);
  d->shared = shared;
  if (r < 0) {
    skip_end_position(wa);
    r = 1;
  }
  return r;
}

// The skip of a scan: with nothing to flush (MOVEFLUSH would answer 1 at
// once), in natural order, to a record within the count the header holds and
// no query bitmap to follow, it only sets the position (natural_skip's plain
// way). False when the skip needs more: skip_move then takes it.
inline bool natural_step(WA* wa, int32_t n) {
  DBFAREA* d = wa->dbf;
  if (FLUSHPENDING(wa) || d->controllingOrder || d->queryBitmap) return false;
  const int32_t count = static_cast<int32_t>(dbf_record_count(d));
  const int64_t target = int64_t(d->recordNumber) + n;
  if (count <= 0 || target < 1 || target > count) return false;
  d->bof = 0;
  d->eof = 0;
  d->recordNumber = static_cast<uint32_t>(target);
  d->bufferValid = 0;
  return true;
}

__attribute__((noinline)) MRESULT skip_move(WA* wa, int32_t n) {
  const int flushed = MOVEFLUSH(wa);
  const int r = skip_body(wa, n);
  return static_cast<MRESULT>(flushed ? r : 0);
}

int skip_filter_body(WA* wa, int32_t n) {
  DBFAREA* d = wa->dbf;
  uint32_t start = d->recordNumber;
  bool eofAtStart = d->eof != 0;
  int32_t step = n < 0 ? -1 : 1;
  uint32_t times = n < 0 ? uint32_t(0) - uint32_t(n) : uint32_t(n);
  // From the end position nothing visible behind: stay at the end.
  auto end_position = [&] {
    int32_t count = RECCOUNTBODY(d);
    d->recordNumber = static_cast<uint32_t>(count) + 1;
    d->eof = 1;
    RECORDBLANK(wa);
    d->bufferValid = 1;
  };
  for (uint32_t i = 0; i < times; ++i) {
    if (!DBFSKIP(wa, step)) return 0;
    if (d->eof) return 1;
    if (d->bof) {
      if (RECORDVISIBLE(wa)) return 1;
      if (eofAtStart) {
        end_position();
        return 1;
      }
      DBFGO(wa, start);
      d->bof = 1;
      return 1;
    }
    while (!RECORDVISIBLE(wa)) {
      if (!DBFSKIP(wa, step)) return 0;
      if (d->eof) return 1;
      if (d->bof) {
        if (eofAtStart) {
          end_position();
          return 1;
        }
        DBFGO(wa, start);
        if (step < 0) d->bof = 1;
        return 1;
      }
    }
    start = d->recordNumber;
  }
  return 1;
}

// The filter text the engine asks for: of the filter, else of the query,
// else the controlling order's for condition.
__attribute__((noinline)) MRESULT filter_text(WA* wa, char* buffer) {
  DBFAREA* d = wa->dbf;
  const char* text = d->filterText;
  if (!text && d->queryCode) text = join::query_text(wa);
  if (!text && d->controllingOrder) text = join::order_for_text(wa);
  if (text) {
    // The engine's buffer is its 1026-byte result buffer.
    size_t len = strnlen(text, FILTER_TEXT_MAX);
    std::memcpy(buffer, text, len);
    buffer[len] = 0;
  }
  return 1;
}

}  // namespace

// ---- methods ---------------------------------------------------------------

extern "C" {

MRESULT DBFRECCOUNT(WA* wa, int32_t* out) {
  if (!frame(wa, "V")) return 0;
  int32_t n = RECCOUNTBODY(wa->dbf);
  if (out) *out = n;
  return 1;
}

MRESULT DBFBOF(WA* wa, int16_t* out) {
  if (!frame_vr(wa)) return 0;
  if (out) *out = wa->dbf->bof;
  return 1;
}

MRESULT DBFEOF(WA* wa, int16_t* out) {
  if (!frame_vr(wa)) return 0;
  if (out) *out = wa->dbf->eof;
  return 1;
}

MRESULT DBFFOUND(WA* wa, int16_t* out) {
  if (!wa || !wa->dbf) return 0;
  frame(wa, "R");
  if (out) *out = wa->dbf->found;
  return 1;
}

MRESULT DBFRECNO(WA* wa, _VALUE_* v) {
  if (!frame_vr(wa)) return 0;
  int32_t r = static_cast<int32_t>(wa->dbf->recordNumber);
  if (v) v->value.i32 = r < 0 ? 0 : r;
  return 1;
}

MRESULT DBFGO(WA* wa, uint32_t record) {
  if (!frame(wa, "VL")) return 0;
  return static_cast<MRESULT>(GORECORD(wa, record));
}

// The moves answer 0 when their flush failed: they move all the same, the
// edit that could not be written dropped (MOVEFLUSH).
MRESULT DBFGOTOP(WA* wa) {
  if (!frame(wa, "VL")) return 0;
  const int flushed = MOVEFLUSH(wa);
  const int r = GOTOPVISIBLE(wa);
  return static_cast<MRESULT>(flushed ? r : 0);
}

MRESULT DBFGOBOTTOM(WA* wa) {
  if (!frame(wa, "VL")) return 0;
  const int flushed = MOVEFLUSH(wa);
  const int r = GOBOTTOMVISIBLE(wa);
  return static_cast<MRESULT>(flushed ? r : 0);
}

MRESULT DBFSKIP(WA* wa, int32_t n) {
  if (!frame_vr(wa)) return 0;
  if (natural_step(wa, n)) return 1;
  return skip_move(wa, n);
}

MRESULT DBFSKIPFILTER(WA* wa, int32_t n) {
  if (!frame_vr(wa)) return 0;
  const int flushed = MOVEFLUSH(wa);
  const int r = skip_filter_body(wa, n);
  return static_cast<MRESULT>(flushed ? r : 0);
}

MRESULT DBFFILTERTEXT(WA* wa, char* buffer) {
  if (!wa || !wa->dbf || !buffer) return 0;
  const DBFAREA* d = wa->dbf;
  // The engine asks after every skip: mostly there is no text to give.
  if (!d->filterText && !d->queryCode && !d->controllingOrder) return 1;
  return filter_text(wa, buffer);
}

MRESULT DBFSEEK(WA* wa, int16_t soft, _VALUE_* key) {
  if (!frame(wa, "V")) return 0;
  if (!wa->dbf->controllingOrder) {
    report(zbe::E_ORDER_SELECT);
    return 0;
  }
  const int flushed = MOVEFLUSH(wa);
  const int r = DBFSEEKBODY(wa, soft, key);
  return static_cast<MRESULT>(flushed ? r : 0);
}

}  // extern "C"
