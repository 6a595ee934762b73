// Runs are sorted by moving 32-bit slot numbers with a stable merge sort
// (bounded loops: a comparator that is not consistent, as a national
// collation may be, gives some order but never reads outside the run), the
// items are then put in that order in place and written with one write. The
// merge takes the smallest head with a heap ordered by (key, run number):
// equal keys come out from the earliest run first, the order a linear scan
// of the runs gives, so the output does not depend on the arena's size.
#include "sort.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "arena.h"
#include "plat/platform.h"
#include "services.h"
#include "zbe/errors.h"

using namespace vcdx;

namespace {

constexpr int32_t MAX_RUNS = 32250;
constexpr uint32_t MERGE_BUDGET = 0x100000;  // 1 MB of merge buffers
constexpr int TEMP_TRIES = 100;

struct RUN {
  unsigned char* current;
  unsigned char* end;
  uint64_t bytesRead;
  int32_t number;
  bool done;  // every byte of the run has been read
  unsigned char* ownBuffer;
  unsigned char* buffer;  // own buffer or slice
};

struct SORTSTATE {
  bool open;
  bool failed;
  bool finalPending;
  uint16_t keyLength, recordSize, itemSize;
  bool descending;
  int32_t expected;
  uint32_t capacity;      // items per run
  uint64_t runSize;       // capacity x item size
  int32_t planned;        // 0: one run in memory
  int32_t runsWritten;
  uint32_t count;         // items in the current run
  unsigned char* runBuffer;  // capacity + 1 slots from the arena
  uint32_t* order;        // capacity + 1 slot numbers
  uint32_t* scratch;      // the merge sort's second array
  RUN* runs;              // planned records
  int fd;
  std::string fileName;
  bool unlinkPending;     // the run file still has its name
  uint64_t lastRunBytes;
  // serving
  uint32_t served;        // in-memory: items handed out
  uint32_t perRunItems;   // merge buffer size in items
  int32_t* heap;          // run indices
  int32_t heapSize;
  bool started;           // SORTNEXT handed out an item of heap[0]
  ARENA arena;            // the arena at SORTOPEN
};

SORTSTATE g_sort{};
int g_translate = 0;
bool g_plain = true;  // keys compare as unsigned bytes (machine order)
std::string g_place;

inline unsigned char* slot(uint32_t i) { return g_sort.runBuffer + size_t(i) * g_sort.itemSize; }

// Key order with the switches; the descending switch reverses it.
int compare_keys(const unsigned char* a, const unsigned char* b) {
  const uint16_t n = g_sort.keyLength;
  int r;
  if (g_plain) {
    r = std::memcmp(a, b, n);
    r = r < 0 ? -1 : r > 0 ? 1 : 0;
  } else {
    uint16_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    if (i == n) return 0;
    const SERVICETABLE* s = svc();
    r = s && s->LMEMCMP ? s->LMEMCMP(a + i, b + i, 1, g_translate, 1) : (a[i] < b[i] ? -1 : 1);
  }
  return g_sort.descending ? -r : r;
}

// Keys that compare as plain bytes: each slot is sorted with the first 16
// bytes of its key as two big-endian numbers beside it, so that most
// comparisons stay within the array being sorted. Stable, as below, and
// the same comparison: the same order. False when there is no memory.
struct Head {
  uint64_t high, low;
  uint32_t slot;
};

bool sort_plain_slots(uint32_t* a, uint32_t n) {
  if (n < 2) return true;
  auto* h = static_cast<Head*>(mem_alloc(uint32_t(std::min<uint64_t>(uint64_t(n) * sizeof(Head), UINT32_MAX))));
  if (!h || uint64_t(n) * sizeof(Head) > UINT32_MAX) {
    mem_free(h);
    return false;
  }
  const uint16_t kl = g_sort.keyLength;
  for (uint32_t i = 0; i < n; ++i) {
    const unsigned char* k = slot(a[i]);
    uint64_t w[2] = {0, 0};
    for (uint16_t j = 0; j < 16; ++j) w[j / 8] = w[j / 8] << 8 | (j < kl ? k[j] : 0);
    h[i] = {w[0], w[1], a[i]};
  }
  const size_t rest = kl > 16 ? kl - 16u : 0;
  std::stable_sort(h, h + n, [rest](const Head& x, const Head& y) {
    if (x.high != y.high) return x.high < y.high;
    if (x.low != y.low) return x.low < y.low;
    return rest && std::memcmp(slot(x.slot) + 16, slot(y.slot) + 16, rest) < 0;
  });
  for (uint32_t i = 0; i < n; ++i) a[i] = h[i].slot;
  mem_free(h);
  return true;
}

// Stable: an element moves before an earlier one only when strictly less.
void sort_slots(uint32_t* a, uint32_t* tmp, uint32_t n) {
  if (g_plain && !g_sort.descending && sort_plain_slots(a, n)) return;
  constexpr uint32_t RUN = 16;
  for (uint32_t lo = 0; lo < n; lo += RUN) {
    const uint32_t hi = lo + RUN < n ? lo + RUN : n;
    for (uint32_t i = lo + 1; i < hi; ++i) {
      const uint32_t x = a[i];
      uint32_t j = i;
      while (j > lo && compare_keys(slot(x), slot(a[j - 1])) < 0) {
        a[j] = a[j - 1];
        --j;
      }
      a[j] = x;
    }
  }
  uint32_t* src = a;
  uint32_t* dst = tmp;
  for (uint32_t width = RUN; width < n; width *= 2) {
    for (uint32_t lo = 0; lo < n; lo += 2 * width) {
      const uint32_t mid = lo + width < n ? lo + width : n;
      const uint32_t hi = lo + 2 * width < n ? lo + 2 * width : n;
      uint32_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) dst[k++] = compare_keys(slot(src[j]), slot(src[i])) < 0 ? src[j++] : src[i++];
      while (i < mid) dst[k++] = src[i++];
      while (j < hi) dst[k++] = src[j++];
    }
    uint32_t* t = src;
    src = dst;
    dst = t;
  }
  if (src != a) std::memcpy(a, src, size_t(n) * sizeof *a);
}

void free_merge_buffers() {
  if (!g_sort.runs) return;
  for (int32_t r = 0; r < g_sort.planned; ++r) {
    mem_free(g_sort.runs[r].ownBuffer);
    g_sort.runs[r].ownBuffer = nullptr;
  }
}

void fail(int code) {
  SORTCLOSE();
  g_sort.failed = true;
  if (code) report(code);
}

// SORTALLOC: the run buffer from the arena, the slot arrays and the run
// records from engine memory.
bool sort_alloc(int32_t k) {
  g_sort.runsWritten = 0;
  g_sort.planned = k;
  const int64_t e = g_sort.expected > 0 ? g_sort.expected : 0;
  const int64_t cap = k <= 1 ? e : (e + k - 1) / k;
  if ((cap + 1) * int64_t(g_sort.itemSize) > int64_t(ARENAFREEBYTES()) || cap + 1 > int64_t(UINT32_MAX / 4))
    return false;
  g_sort.capacity = uint32_t(cap);
  g_sort.runSize = uint64_t(cap) * g_sort.itemSize;
  g_sort.runBuffer = static_cast<unsigned char*>(ARENATAKE(uint32_t(cap + 1), g_sort.itemSize));
  if (!g_sort.runBuffer) return false;
  const uint32_t arrayBytes = uint32_t((cap + 1) * sizeof(uint32_t));
  g_sort.order = static_cast<uint32_t*>(mem_alloc(arrayBytes));
  g_sort.scratch = g_sort.order ? static_cast<uint32_t*>(mem_alloc(arrayBytes)) : nullptr;
  if (k > 0 && g_sort.scratch) {
    g_sort.runs = static_cast<RUN*>(mem_alloc(uint32_t(sizeof(RUN) * size_t(k))));
    g_sort.heap = g_sort.runs ? static_cast<int32_t*>(mem_alloc(uint32_t(sizeof(int32_t) * size_t(k)))) : nullptr;
  }
  if (!g_sort.scratch || (k > 0 && !g_sort.heap)) {
    mem_free(g_sort.order);
    mem_free(g_sort.scratch);
    mem_free(g_sort.runs);
    g_sort.order = g_sort.scratch = nullptr;
    g_sort.runs = nullptr;
    return false;
  }
  for (uint32_t i = 0; i <= g_sort.capacity; ++i) g_sort.order[i] = i;
  ARENAMARK();
  return true;
}

std::string run_directory() {
  char buf[4096];
  plat::get_profile_string("zbe", "SortDirectory", "", buf, sizeof buf);
  std::string dir = buf;
  if (dir.empty() && !g_place.empty()) {
    const size_t slash = g_place.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : g_place.substr(0, slash);
  }
  if (dir.empty()) {
    const char* env = std::getenv("TMPDIR");
    dir = env && env[0] ? env : "/tmp";
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// The run file, created new (never through a link planted in its place)
// and unlinked at once: nothing of it outlives the sort, whatever the path
// out of it.
bool create_run_file() {
  const std::string dir = run_directory();
  unsigned counter = unsigned(plat::now() % 1000000) ^ unsigned(getpid() % 1000000);
  for (int i = 0; i < TEMP_TRIES; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/66%06u.tmp", (counter + unsigned(i)) % 1000000);
    std::string path = dir + name;
    int err = 0;
    const int fd = plat::open_file(path.c_str(), plat::OPEN_READWRITE | plat::OPEN_CREATE | plat::OPEN_EXCL,
                                   plat::SHARE_COMPAT, &err);
    if (fd < 0) {
      if (err == plat::FERR_EXISTS) continue;
      report(zbe::E_FILE_CREATE, path.c_str());
      return false;
    }
    g_sort.fd = fd;
    g_sort.fileName = path;
    g_sort.unlinkPending = !plat::remove_file(path.c_str());
    return true;
  }
  report(zbe::E_FILE_CREATE, dir.c_str());
  return false;
}

// Puts the run's items in their sorted order in place, through the spare
// slot at `capacity`, following each cycle of the permutation.
void permute(uint32_t count) {
  uint32_t* ord = g_sort.order;
  const uint32_t spare = g_sort.capacity;
  const size_t is = g_sort.itemSize;
  for (uint32_t i = 0; i < count; ++i) {
    if (ord[i] == i) continue;
    std::memcpy(slot(spare), slot(i), is);
    uint32_t j = i;
    for (;;) {
      const uint32_t k = ord[j];
      ord[j] = j;
      if (k == i) {
        std::memcpy(slot(j), slot(spare), is);
        break;
      }
      std::memcpy(slot(j), slot(k), is);
      j = k;
    }
  }
  // The slot numbers start afresh for the next run.
  for (uint32_t i = 0; i <= g_sort.capacity; ++i) ord[i] = i;
}

bool refill(RUN& run) {
  if (!run.done) {
    const uint64_t total = run.number + 1 == g_sort.runsWritten ? g_sort.lastRunBytes : g_sort.runSize;
    uint64_t want = uint64_t(g_sort.perRunItems) * g_sort.itemSize;
    if (total - run.bytesRead < want) want = total - run.bytesRead;
    const int64_t at = int64_t(uint64_t(run.number) * g_sort.runSize + run.bytesRead);
    const int64_t n = want ? plat::read_at(g_sort.fd, run.buffer, size_t(want), at) : 0;
    if (n < 0 || uint64_t(n) % g_sort.itemSize != 0) {
      fail(zbe::E_FILE_READ);
      return false;
    }
    run.bytesRead += uint64_t(n);
    if (uint64_t(n) < want || run.bytesRead >= total) run.done = true;
    run.current = run.buffer;
    run.end = run.buffer + n;
  }
  return true;
}

bool heap_less(int32_t a, int32_t b) {
  const int c = compare_keys(g_sort.runs[a].current, g_sort.runs[b].current);
  return c < 0 || (c == 0 && g_sort.runs[a].number < g_sort.runs[b].number);
}

void sift_down(int32_t i) {
  int32_t* h = g_sort.heap;
  const int32_t n = g_sort.heapSize;
  for (;;) {
    int32_t m = i;
    const int32_t l = 2 * i + 1, r = l + 1;
    if (l < n && heap_less(h[l], h[m])) m = l;
    if (r < n && heap_less(h[r], h[m])) m = r;
    if (m == i) return;
    std::swap(h[i], h[m]);
    i = m;
  }
}

bool merge_setup() {
  const int32_t runs = g_sort.runsWritten;
  const size_t is = g_sort.itemSize;
  const uint64_t share = g_sort.runSize / uint64_t(runs) / is;
  bool own = false;
  if (share >= 10) {
    if (uint64_t(runs) * g_sort.runSize < MERGE_BUDGET) {
      own = true;
      for (int32_t r = 0; r < runs && own; ++r) {
        g_sort.runs[r].ownBuffer = static_cast<unsigned char*>(mem_alloc(uint32_t(g_sort.runSize + 1)));
        own = g_sort.runs[r].ownBuffer != nullptr;
      }
      if (!own) free_merge_buffers();
    }
    g_sort.perRunItems = own ? g_sort.capacity : uint32_t(share);
  } else {
    g_sort.perRunItems = uint32_t(MERGE_BUDGET / uint32_t(runs) / is);
    own = true;
    for (int32_t r = 0; r < runs && g_sort.perRunItems; ++r) {
      g_sort.runs[r].ownBuffer = static_cast<unsigned char*>(mem_alloc(uint32_t(g_sort.perRunItems * is + 1)));
      if (!g_sort.runs[r].ownBuffer) g_sort.perRunItems = 0;
    }
    if (g_sort.perRunItems == 0) {
      fail(zbe::E_MEMORY);
      return false;
    }
  }
  g_sort.heapSize = 0;
  for (int32_t r = 0; r < runs; ++r) {
    RUN& run = g_sort.runs[r];
    run.number = r;
    run.bytesRead = 0;
    run.done = false;
    run.buffer = own ? run.ownBuffer : g_sort.runBuffer + size_t(r) * g_sort.perRunItems * is;
    if (!refill(run)) return false;
    if (run.current < run.end) g_sort.heap[g_sort.heapSize++] = r;
  }
  for (int32_t i = g_sort.heapSize / 2 - 1; i >= 0; --i) sift_down(i);
  g_sort.started = false;
  return true;
}

// SORTSPILL: sorts the current run and writes it; the final spill sets up
// serving.
bool spill(uint32_t count, bool final) {
  ++g_sort.runsWritten;
  sort_slots(g_sort.order, g_sort.scratch, count);
  if (final && g_sort.runsWritten == 1) {
    g_sort.planned = 0;
    g_sort.count = count;
    g_sort.served = 0;
    return true;
  }
  if (g_sort.runsWritten > g_sort.planned) {
    fail(zbe::E_ORDER_SORT);
    return false;
  }
  if (g_sort.fd < 0 && !create_run_file()) {
    fail(0);
    return false;
  }
  permute(count);
  const int64_t at = int64_t(uint64_t(g_sort.runsWritten - 1) * g_sort.runSize);
  const int64_t bytes = int64_t(count) * g_sort.itemSize;
  g_sort.lastRunBytes = uint64_t(bytes);
  if (bytes && plat::write_at(g_sort.fd, g_sort.runBuffer, size_t(bytes), at) != bytes) {
    fail(zbe::E_FILE_WRITE);
    return false;
  }
  if (!final) return true;
  return merge_setup();
}

}  // namespace

void SORTSWITCHES(int translate, int national) {
  g_translate = translate;
  // A national collation that orders every two bytes as their values (the
  // machine order of an English profile) compares keys as plain bytes.
  g_plain = true;
  const SERVICETABLE* s = svc();
  if (!national || !s || !s->LMEMCMP) return;
  for (int x = 0; x < 256 && g_plain; ++x)
    for (int y = x + 1; y < 256 && g_plain; ++y) {
      const unsigned char a = uint8_t(x), b = uint8_t(y);
      g_plain = s->LMEMCMP(&a, &b, 1, translate, 1) < 0 && s->LMEMCMP(&b, &a, 1, translate, 1) > 0;
    }
}

void SORTPLACE(const char* tablePath) { g_place = tablePath ? tablePath : ""; }

int32_t SORTOPEN(int32_t expected, uint16_t keyLength, uint16_t recordSize, int16_t descending) {
  if (g_sort.open) SORTCLOSE();
  g_sort.failed = false;
  g_sort.keyLength = keyLength;
  g_sort.recordSize = recordSize;
  g_sort.itemSize = uint16_t(keyLength + recordSize);
  g_sort.descending = descending != 0;
  g_sort.expected = expected;
  g_sort.fd = -1;
  g_sort.fileName.clear();
  g_sort.unlinkPending = false;
  g_sort.runsWritten = 0;
  g_sort.count = 0;
  g_sort.finalPending = true;
  g_sort.runs = nullptr;
  g_sort.heap = nullptr;
  g_sort.order = g_sort.scratch = nullptr;
  ARENASAVE(&g_sort.arena);
  g_sort.open = true;
  if (g_sort.itemSize > 0) {
    if (sort_alloc(0)) return 0;
    for (int32_t k = 2; k <= MAX_RUNS; ++k) {
      ARENARESTORE(&g_sort.arena);
      if (sort_alloc(k)) return k;
    }
  }
  fail(zbe::E_ORDER_SORT);
  return -2;
}

int SORTADD(const void* key, const void* record) {
  if (!g_sort.open || !g_sort.finalPending) return -1;
  if (g_sort.count >= g_sort.capacity) {
    if (!spill(g_sort.count, false)) return -1;
    g_sort.count = 0;
  }
  unsigned char* s = slot(g_sort.order[g_sort.count]);
  std::memcpy(s, key, g_sort.keyLength);
  std::memcpy(s + g_sort.keyLength, record, g_sort.recordSize);
  ++g_sort.count;
  return 0;
}

int SORTNEXT(const unsigned char** item) {
  if (item) *item = nullptr;
  if (g_sort.failed) return -1;
  if (!g_sort.open) return 0;
  if (g_sort.finalPending) {
    g_sort.finalPending = false;
    if (!spill(g_sort.count, true)) return -1;
  }
  if (g_sort.planned == 0) {
    if (g_sort.served >= g_sort.count) {
      SORTCLOSE();
      return 0;
    }
    if (item) *item = slot(g_sort.order[g_sort.served]);
    ++g_sort.served;
    return 0;
  }
  if (g_sort.started) {
    RUN& run = g_sort.runs[g_sort.heap[0]];
    run.current += g_sort.itemSize;
    if (run.current >= run.end) {
      if (!run.done && !refill(run)) return -1;
      if (run.current >= run.end) g_sort.heap[0] = g_sort.heap[--g_sort.heapSize];
    }
    if (g_sort.heapSize > 0) sift_down(0);
  }
  if (g_sort.heapSize == 0) {
    SORTCLOSE();
    return 0;
  }
  g_sort.started = true;
  if (item) *item = g_sort.runs[g_sort.heap[0]].current;
  return 0;
}

void SORTCLOSE() {
  if (!g_sort.open) return;
  free_merge_buffers();
  if (g_sort.fd >= 0) {
    plat::close_file(g_sort.fd);
    g_sort.fd = -1;
  }
  // Unlinked at creation; should that have failed, it goes now.
  if (g_sort.unlinkPending) plat::remove_file(g_sort.fileName.c_str());
  g_sort.unlinkPending = false;
  mem_free(g_sort.order);
  mem_free(g_sort.scratch);
  mem_free(g_sort.runs);
  mem_free(g_sort.heap);
  g_sort.order = g_sort.scratch = nullptr;
  g_sort.runs = nullptr;
  g_sort.heap = nullptr;
  g_sort.heapSize = 0;
  g_sort.runBuffer = nullptr;
  ARENARESTORE(&g_sort.arena);
  g_sort.open = false;
}

const char* SORTFILENAME() { return g_sort.fileName.c_str(); }
int32_t SORTRUNSWRITTEN() { return g_sort.runsWritten; }
