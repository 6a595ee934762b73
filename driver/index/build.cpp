// The order build: one pass over the table collects each admitted record's
// key through the external sort, and the sorted keys are written bottom-up
// into compact leaves and interior nodes, left to right, each page written
// once, pages taken consecutively from a given offset. Progress goes to the
// task's gauge window as WM_KEYDOWN with minus the percentage.
#include "build.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "arena.h"
#include "file.h"
#include "index_internal.h"
#include "keyeval.h"
#include "leaf.h"
#include "nav.h"
#include "plat/platform.h"
#include "record.h"
#include "services.h"
#include "sort.h"
#include "zbe/dbfarea.h"
#include "zbe/errors.h"

using namespace ixi;

namespace {

WA* g_busy = nullptr;

bool write_at(FILEREC* f, uint32_t offset, const void* buf, uint32_t n) {
  return FILESEEK(f, offset, 0) == int64_t(offset) && FILEWRITE(f, buf, n) == int32_t(n);
}

// Percentages to the gauge: the scan fills 0-50, the writing 50-100; only
// even values that changed are sent, computed in 64 bits.
struct Gauge {
  intptr_t window = 0;
  int last = 0;
  Gauge() {
    _TASKINFO_* t = vcdx::task();
    if (t && t->progressWindow && !plat::is_window(t->progressWindow)) t->progressWindow = 0;
    window = t ? t->progressWindow : 0;
  }
  void send(int p) const {
    if (window) plat::send_message(window, plat::WM_KEYDOWN, uintptr_t(intptr_t(-p)), 0);
  }
  void step(uint64_t j, uint64_t total, int base, int lo) {
    if (!window || !total) return;
    const int p = base + BUILDPERCENT(j, total);
    if (p >= lo && p <= base + 50 && p != last) {
      if (p % 2 == 0) send(p);
      last = p;
    }
  }
  void end(int p) {
    if (last != p) {
      last = p;
      send(p);
    }
  }
};

struct Writer {
  ORDERTAG* order;
  FILEREC* file;
  int kl;
  uint8_t pad;
  LEAFCODING coding;
  uint32_t nextPage;
  int capacity;
  // The leaf being filled.
  uint32_t leafPage = 0, leafLeft = NO_SIBLING;
  std::vector<unsigned char> keys;
  std::vector<uint32_t> recs;
  int used = 0;
  // Interior levels from 1: entries of the node being filled.
  struct Level {
    uint32_t page = 0, left = NO_SIBLING;
    std::vector<unsigned char> entries;  // key, big-endian record, big-endian child
    int count = 0;
  };
  std::vector<Level> levels;
  bool anyLeafWritten = false;
  bool failed = false;

  uint32_t take() {
    const uint32_t p = nextPage;
    nextPage += INDEX_PAGE_SIZE;
    return p;
  }

  bool write_leaf(uint16_t attributes, uint32_t right) {
    unsigned char img[INDEX_PAGE_SIZE];
    if (!LEAFENCODE(img, attributes, leafLeft, right, coding, kl, pad, keys.data(), recs.data(), int(recs.size())) ||
        !write_at(file, leafPage, img, INDEX_PAGE_SIZE))
      return false;
    anyLeafWritten = true;
    return true;
  }

  bool write_node(size_t b, uint16_t attributes, uint32_t right) {
    Level& L = levels[b];
    unsigned char img[INDEX_PAGE_SIZE] = {};
    put16(img, attributes);
    put16(img + 2, uint32_t(L.count));
    put32(img + 4, L.left);
    put32(img + 8, right);
    std::memcpy(img + INTERIOR_HEADER_SIZE, L.entries.data(), L.entries.size());
    return write_at(file, L.page, img, INDEX_PAGE_SIZE);
  }

  // Appends the separator of a completed child to level b (0-based among
  // the interior levels), completing that level's node first when full.
  bool push(size_t b, const unsigned char* key, uint32_t rec, uint32_t child) {
    if (levels.size() <= b) levels.emplace_back();
    Level& L = levels[b];
    if (L.count == capacity) {
      const uint32_t fresh = take();
      const int last = (L.count - 1) * (kl + 8);
      std::vector<unsigned char> sep(L.entries.begin() + last, L.entries.begin() + last + kl + 8);
      if (!write_node(b, 0, fresh)) return false;
      const uint32_t done = L.page;
      L.left = done;
      L.page = fresh;
      L.entries.clear();
      L.count = 0;
      if (!push(b + 1, sep.data(), get32be(sep.data() + kl), done)) return false;
    }
    Level& M = levels[b];
    if (M.count == 0 && M.entries.empty() && M.page == 0) M.page = take();
    const size_t at = M.entries.size();
    M.entries.resize(at + size_t(kl) + 8);
    std::memcpy(M.entries.data() + at, key, size_t(kl));
    put32be(M.entries.data() + at + kl, rec);
    put32be(M.entries.data() + at + kl + 4, child);
    ++M.count;
    return true;
  }

  bool add(const unsigned char* key, uint32_t rec) {
    if (recs.empty()) {
      if (!leafPage) leafPage = take();
    } else {
      int dup, trail;
      LEAFENTRYCOUNTS(keys.data() + (recs.size() - 1) * size_t(kl), key, kl, pad, &dup, &trail);
      const int cost = coding.entrySize + kl - dup - trail;
      if (LEAF_KEY_AREA - used - cost < 3) {
        const uint32_t fresh = take();
        if (!write_leaf(PAGE_LEAF, fresh)) return false;
        const size_t lastAt = (recs.size() - 1) * size_t(kl);
        std::vector<unsigned char> sep(keys.begin() + long(lastAt), keys.begin() + long(lastAt) + kl);
        const uint32_t sepRec = recs.back(), done = leafPage;
        leafLeft = done;
        leafPage = fresh;
        keys.clear();
        recs.clear();
        used = 0;
        if (!push(0, sep.data(), sepRec, done)) return false;
      }
    }
    keys.insert(keys.end(), key, key + kl);
    recs.push_back(rec);
    used = LEAFUSEDBYTES(coding, keys.data(), 0, int(recs.size()), kl, pad);
    return true;
  }

  // The root's offset, or 0 on failure.
  uint32_t finish() {
    if (!anyLeafWritten) {
      if (!leafPage) leafPage = take();
      return write_leaf(PAGE_ROOT | PAGE_LEAF, NO_SIBLING) ? leafPage : 0;
    }
    if (!write_leaf(PAGE_LEAF, NO_SIBLING)) return 0;
    const uint32_t lastRec = recs.back();
    std::vector<unsigned char> sep(keys.end() - kl, keys.end());
    if (!push(0, sep.data(), lastRec, leafPage)) return 0;
    for (size_t b = 0; b < levels.size(); ++b) {
      Level& L = levels[b];
      const bool top = L.left == NO_SIBLING && b + 1 == levels.size();
      if (top) return write_node(b, PAGE_ROOT, NO_SIBLING) ? L.page : 0;
      const int last = (L.count - 1) * (kl + 8);
      std::vector<unsigned char> s(L.entries.begin() + last, L.entries.begin() + last + kl + 8);
      if (!write_node(b, 0, NO_SIBLING)) return 0;
      if (!push(b + 1, s.data(), get32be(s.data() + kl), L.page)) return 0;
    }
    return 0;
  }
};

}  // namespace

WA* BUILDBUSYAREA() { return g_busy; }

int BUILDPERCENT(uint64_t j, uint64_t total) { return total ? int(j * 100 / total / 2) : 0; }

bool BUILDCODING(int keyLength, uint64_t records, LEAFCODING* out) {
  // Record numbers beyond 32 descriptor bits cannot be stored.
  if (records > 0xFFFFFFFFull) return false;
  *out = LEAFINITIALCODING(keyLength, uint32_t(records));
  return LEAFCODINGSOUND(*out, keyLength);
}

int ORDERKEYSCAN(WA* wa, ORDERTAG* order, uint32_t firstPage, uint32_t* endOfPages) {
  // A build asked for from the gauge of one that is running would take its
  // scratch arena and sort away: busy.
  if (ARENABASE()) {
    vcdx::report(zbe::E_LOCK);
    return -1;
  }
  DBFAREA* d = wa->dbf;
  ORDERBAG* bag = order->bag;
  WA* const outer = g_busy;
  g_busy = wa;
  struct Release {
    WA* outer;
    ~Release() { g_busy = outer; }
  } release{outer};
  TAGFLUSHPAGES(order, 1);
  TAGUNPOSITION(order);
  order->forKeyCount = 0;
  const int kl = order->keyLength;
  dbf_set_record_count(d, 0xFFFFFFFFu);
  const int32_t counted = RECCOUNTBODY(d);
  if (counted < 0) return -1;
  const uint32_t count = uint32_t(counted);
  Writer w{order, bag->file, kl, order->padByte, LEAFCODING{}, firstPage, 497 / (kl + 8)};
  if (!BUILDCODING(kl, count, &w.coding)) {
    vcdx::report(4900, bag->path);
    return -1;
  }
  SORTSWITCHES(d->translate, order->keyType == VT_CHARACTER ? 1 : 0);
  SORTPLACE(d->fullPath);
  if (ARENAALLOC(ARENACONFIGURED()) == 0) {
    vcdx::report(zbe::E_ORDER_SORT);
    return -1;
  }
  struct ArenaGone {
    ~ArenaGone() { ARENAALLOC(0); }
  } arenaGone;
  if (SORTOPEN(int32_t(std::min<uint32_t>(count, 0x7FFFFFFF)), uint16_t(kl), 4, 0) < 0) return -2;
  Gauge gauge;
  const bool custom = (order->flags & 0x400) != 0;
  const bool hasFor = order->forText[0] != 0;
  uint32_t collected = 0;
  std::vector<unsigned char> key(size_t(kl) + 8);
  const uint32_t savedRecord = d->recordNumber;
  const int16_t savedEof = d->eof;
  // An area standing at its end reads no record: the scan reads each one.
  d->eof = 0;
  int failure = 0;
  for (uint32_t j = 1; !custom && j <= count && !failure; ++j) {
    if (!RECORDREAD(wa, j)) {
      failure = -1;
      break;
    }
    bool admit = true;
    if (hasFor) {
      const int r = ORDERFOREVAL(wa, order);
      if (r < 0) failure = -1;
      admit = r == 1;
    }
    if (!failure && admit) {
      std::memset(key.data(), order->padByte, key.size());
      if (!KEYOFRECORD(wa, order, key.data())) {
        failure = -1;
      } else {
        unsigned char recno[4];
        put32(recno, j);
        if (SORTADD(key.data(), recno) != 0) failure = -1;
        ++collected;
        if (hasFor) ++order->forKeyCount;
      }
    }
    gauge.step(j, count, 0, 1);
  }
  d->bufferValid = 0;
  d->recordNumber = savedRecord;
  d->eof = savedEof;
  if (failure) {
    SORTCLOSE();
    return failure;
  }
  gauge.end(collected ? 50 : 100);
  uint32_t k = 0;
  std::vector<unsigned char> previous;
  for (;;) {
    const unsigned char* item = nullptr;
    if (SORTNEXT(&item) != 0) return -1;
    if (!item) break;
    if (order->unique && !previous.empty() && std::memcmp(previous.data(), item, size_t(kl)) == 0) continue;
    previous.assign(item, item + kl);
    if (!w.add(item, get32(item + kl))) {
      SORTCLOSE();
      vcdx::report(4900, bag->path);
      return -1;
    }
    gauge.step(++k, collected, 50, 51);
  }
  const uint32_t root = w.finish();
  if (!root) {
    vcdx::report(4900, bag->path);
    return -1;
  }
  if (collected) gauge.end(100);
  order->root = root;
  *endOfPages = w.nextPage;
  bag->endOfFile = std::max(bag->endOfFile, w.nextPage);
  return 0;
}

bool ORDERHEADERWRITE(ORDERTAG* order) {
  ORDERBAG* bag = order->bag;
  uint8_t options = uint8_t(IDXOPT_COMPACT | (bag->compound ? IDXOPT_COMPOUND : 0));
  if (order->unique) options |= IDXOPT_UNIQUE;
  if (order->flags & 0x400) options |= IDXOPT_CUSTOM;
  if (order->forText[0]) options |= IDXOPT_FOR;
  order->options = options;
  unsigned char h[INDEX_HEADER_SIZE];
  put_header(h, order->root, bag->compound ? 0 : bag->changeCounter, order->keyLength, options, order->descending,
             order->keyText, order->forText);
  put32(h + 490, order->forKeyCount);
  if (!write_at(bag->file, order->headerOffset, h, sizeof h)) {
    vcdx::report(zbe::E_FILE_WRITE, bag->path);
    return false;
  }
  bag->endOfFile = std::max<uint32_t>(bag->endOfFile, order->headerOffset + INDEX_HEADER_SIZE);
  return true;
}
