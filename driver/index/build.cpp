// The order build: one pass over the table collects each admitted record's
// key through the external sort, and the sorted keys are written bottom-up
// into compact leaves and interior nodes, left to right, each page written
// once, pages taken consecutively from a given offset. Progress goes to the
// task's gauge window as WM_KEYDOWN with minus the percentage.
#include "build.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "arena.h"
#include "convert.h"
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

// Bytes of an interior node that a build fills with entries (maintenance
// may fill 500).
constexpr int BUILD_INTERIOR_FILL = 497;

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
  // Values in [lo, base + 50]: the even ones drain the message queue first.
  void step(uint64_t j, uint64_t total, int base, int lo) {
    if (!window || !total) return;
    const int p = base + BUILDPERCENT(j, total);
    if (p >= lo && p <= base + 50 && p != last) {
      if (p % 2 == 0) {
        // The program repaints meanwhile; its calls on the area answer busy.
        plat::drain_messages();
        send(p);
      }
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

// A key that is one character or numeric field of the table, named alone,
// is read straight from the record image, as the evaluator reads such a
// field: the field, or null for every other key (and with translation,
// whose keys go through the evaluator's path).
const DBFFIELD* bare_field_key(const DBFAREA* d, const ORDERTAG* order) {
  if (d->translate) return nullptr;
  std::string name = order->keyText;
  while (!name.empty() && name.back() == ' ') name.pop_back();
  while (!name.empty() && name.front() == ' ') name.erase(0, 1);
  if (name.empty() || name.size() > 10) return nullptr;
  for (uint16_t i = 0; i < d->fieldCount; ++i) {
    const DBFFIELD& f = d->fields[i];
    if (strncasecmp(f.name, name.c_str(), sizeof f.name) != 0) continue;
    if (f.type == 'C' && order->keyType == VT_CHARACTER && f.length == order->keyLength) return &f;
    if ((f.type == 'N' || f.type == 'F') && order->keyType == VT_DOUBLE) return &f;
    return nullptr;
  }
  return nullptr;
}

// The area's record buffer and position, kept over the scan.
class RecordKept {
 public:
  explicit RecordKept(DBFAREA* d)
      : d_(d), image_(d->currentImage, d->currentImage + d->recordLength), record_(d->recordNumber),
        valid_(d->bufferValid), eof_(d->eof) {}
  ~RecordKept() {
    std::memcpy(d_->currentImage, image_.data(), image_.size());
    d_->recordNumber = record_;
    d_->bufferValid = valid_;
    d_->eof = eof_;
  }
  RecordKept(const RecordKept&) = delete;
  RecordKept& operator=(const RecordKept&) = delete;

 private:
  DBFAREA* d_;
  std::vector<unsigned char> image_;
  uint32_t record_;
  int16_t valid_, eof_;
};

// The page writer: sorted keys go bottom-up into leaves and interior nodes,
// left to right. `nextPage` is the page being filled; a node is started at
// it when its level has none, so that the first node of a level lies just
// after the leaf whose completion made it, and each page is written once,
// when it is complete.
class Writer {
 public:
  Writer(FILEREC* file, int keyLength, uint8_t pad, const LEAFCODING& coding, uint32_t firstPage)
      : file_(file), kl_(keyLength), pad_(pad), coding_(coding), nextPage_(firstPage),
        capacity_(BUILD_INTERIOR_FILL / (keyLength + 8)), entryBound_(keyLength + 8), previous_(size_t(keyLength) + 4) {
    levels_.resize(1);
  }

  // Adds the next item (key, then its record number little-endian) in key
  // order. Unique orders drop an item whose key equals the previous one.
  bool add(const unsigned char* item, bool unique) {
    if (first_) {
      first_ = false;
      previous_[0] = uint8_t(item[0] + 1);
      previousTrail_ = 0;
    } else if (unique && std::memcmp(previous_.data(), item, size_t(kl_)) == 0) {
      return true;
    }
    if (count_ > 0 && full(item)) {
      nextPage_ += INDEX_PAGE_SIZE;
      if (!flush_leaf(true)) return false;
    }
    if (count_ == 0) start_leaf(item);
    encode(item);
    std::memcpy(previous_.data(), item, previous_.size());
    return true;
  }

  // Completes the order: the root's offset (0 on failure), *end the offset
  // after its last page.
  uint32_t finish(uint32_t* end) {
    if (first_) {
      // No key: one empty root leaf.
      clear_leaf(PAGE_ROOT | PAGE_LEAF, NO_SIBLING);
      *end = nextPage_ + INDEX_PAGE_SIZE;
      return write_at(file_, nextPage_, leaf_, INDEX_PAGE_SIZE) ? nextPage_ : 0;
    }
    if (levelsUsed_ == 1) {
      put16(leaf_, PAGE_ROOT | PAGE_LEAF);
      put32(leaf_ + 8, NO_SIBLING);
      *end = levels_[0].current + INDEX_PAGE_SIZE;
      return write_at(file_, levels_[0].current, leaf_, INDEX_PAGE_SIZE) ? levels_[0].current : 0;
    }
    nextPage_ += INDEX_PAGE_SIZE;
    if (!flush_leaf(false)) return 0;
    const size_t top = size_t(levelsUsed_) - 1;
    for (size_t b = 1; b <= top; ++b) {
      Level& L = levels_[b];
      if (L.count == 0) continue;
      put32(L.image + 8, NO_SIBLING);
      if (b == top) {
        put16(L.image, PAGE_ROOT);
        put32(L.image + 4, NO_SIBLING);
      }
      if (!write_at(file_, L.current, L.image, INDEX_PAGE_SIZE)) return 0;
    }
    *end = nextPage_;
    return levels_[top].current;
  }

 private:
  struct Level {
    uint32_t current = NO_SIBLING, previous = NO_SIBLING;
    unsigned char image[INDEX_PAGE_SIZE] = {};
    int count = 0;
  };

  // The counts of item's entry after the previous key: its trailing pad
  // bytes, and the prefix it shares with the previous key, which never
  // reaches into that key's own trailing pad.
  void counts(const unsigned char* key, int* dup, int* trail) const {
    int t = 0;
    while (t < kl_ && key[kl_ - 1 - t] == pad_) ++t;
    const int limit = std::min(kl_ - t, kl_ - previousTrail_);
    int d = 0;
    while (d < limit && previous_[size_t(d)] == key[d]) ++d;
    *dup = d;
    *trail = t;
  }

  // Whether the leaf must be completed before item: a leaf keeps at least
  // three free bytes after its last entry.
  bool full(const unsigned char* item) const {
    if (free_ > entryBound_) return false;
    int size = entryBound_;
    if (free_ >= coding_.entrySize + 2) {
      int dup, trail;
      counts(item, &dup, &trail);
      size = coding_.entrySize + kl_ - dup - trail;
    }
    return free_ <= size + 2;
  }

  void clear_leaf(uint16_t attributes, uint32_t left) {
    std::memset(leaf_, 0, sizeof leaf_);
    put16(leaf_, attributes);
    put32(leaf_ + 4, left);
    put32(leaf_ + 8, NO_SIBLING);
    put16(leaf_ + 12, LEAF_KEY_AREA);
    put32(leaf_ + 14, coding_.recBits >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << coding_.recBits) - 1);
    leaf_[18] = uint8_t((1u << coding_.dupBits) - 1);
    leaf_[19] = uint8_t((1u << coding_.trailBits) - 1);
    leaf_[20] = coding_.recBits;
    leaf_[21] = coding_.dupBits;
    leaf_[22] = coding_.trailBits;
    leaf_[23] = coding_.entrySize;
  }

  void start_leaf(const unsigned char* item) {
    Level& L = levels_[0];
    L.previous = L.current;
    L.current = nextPage_;
    clear_leaf(PAGE_LEAF, L.previous);
    descriptorAt_ = LEAF_HEADER_SIZE;
    keyAt_ = INDEX_PAGE_SIZE;
    free_ = LEAF_KEY_AREA;
    previous_[0] = uint8_t(item[0] + 1);
    previousTrail_ = 0;
  }

  void encode(const unsigned char* item) {
    int dup, trail;
    counts(item, &dup, &trail);
    const int stored = kl_ - dup - trail;
    keyAt_ -= stored;
    std::memcpy(leaf_ + keyAt_, item + dup, size_t(stored));
    const uint64_t v = uint64_t(get32(item + kl_) & get32(leaf_ + 14)) | uint64_t(dup) << coding_.recBits |
                       uint64_t(trail) << (coding_.recBits + coding_.dupBits);
    for (int i = 0; i < coding_.entrySize; ++i) leaf_[descriptorAt_ + i] = uint8_t(v >> (8 * i));
    previousTrail_ = trail;
    descriptorAt_ += coding_.entrySize;
    free_ -= coding_.entrySize + stored;
    put16(leaf_ + 12, uint32_t(free_));
    put16(leaf_ + 2, uint32_t(++count_));
  }

  // The leaf is complete: its last item goes up as the separator, through
  // every interior node that this completes; then the leaf is written.
  bool flush_leaf(bool keysLeft) {
    const unsigned char* separator = previous_.data();
    uint32_t child = levels_[0].current;
    int reached = 0;
    for (size_t b = 1;; ++b) {
      if (levels_.size() <= b) levels_.emplace_back();
      Level& L = levels_[b];
      if (L.count == capacity_) {
        put32(L.image + 8, nextPage_);
        if (!write_at(file_, L.current, L.image, INDEX_PAGE_SIZE)) return false;
        std::memset(L.image, 0, sizeof L.image);
        L.count = 0;
      }
      if (L.count == 0) {
        L.previous = L.current;
        L.current = nextPage_;
        nextPage_ += INDEX_PAGE_SIZE;
        put32(L.image + 4, L.previous);
        put32(L.image + 8, NO_SIBLING);
      }
      unsigned char* e = L.image + INTERIOR_HEADER_SIZE + L.count * (kl_ + 8);
      std::memcpy(e, separator, size_t(kl_));
      put32be(e + kl_, get32(separator + kl_));
      put32be(e + kl_ + 4, child);
      put16(L.image + 2, uint32_t(++L.count));
      reached = int(b);
      if (keysLeft ? L.count < capacity_ : int(b) + 1 >= levelsUsed_) break;
      child = L.current;
    }
    levelsUsed_ = std::max(levelsUsed_, reached + 1);
    put32(leaf_ + 8, keysLeft ? nextPage_ : NO_SIBLING);
    if (!write_at(file_, levels_[0].current, leaf_, INDEX_PAGE_SIZE)) return false;
    count_ = 0;
    return true;
  }

  FILEREC* file_;
  const int kl_;
  const uint8_t pad_;
  const LEAFCODING coding_;
  uint32_t nextPage_;
  const int capacity_;
  const int entryBound_;
  bool first_ = true;
  std::vector<unsigned char> previous_;  // the last item written
  int previousTrail_ = 0;
  unsigned char leaf_[INDEX_PAGE_SIZE] = {};
  int descriptorAt_ = LEAF_HEADER_SIZE, keyAt_ = INDEX_PAGE_SIZE, free_ = LEAF_KEY_AREA, count_ = 0;
  std::vector<Level> levels_;  // [0]: the leaves' pages; interior levels from 1
  int levelsUsed_ = 1;
};

}  // namespace

int BUILDPERCENT(uint64_t j, uint64_t total) { return total ? int(j * 100 / total / 2) : 0; }

bool BUILDCODING(int keyLength, uint64_t records, LEAFCODING* out) {
  // Record numbers beyond 32 descriptor bits cannot be stored.
  if (records > 0xFFFFFFFFull) return false;
  *out = LEAFINITIALCODING(keyLength, uint32_t(records));
  return LEAFCODINGSOUND(*out, keyLength);
}

int ORDERKEYSCAN(WA* wa, ORDERTAG* order, uint32_t firstPage, uint32_t* endOfPages) {
  // A build asked for from the gauge of a running build or pack would take
  // its scratch arena and sort away: busy.
  if (ARENABUSY()) return -1;
  DBFAREA* d = wa->dbf;
  ORDERBAG* bag = order->bag;
  ArenaHold hold(wa);
  TAGFLUSHPAGES(order, 1);
  TAGUNPOSITION(order);
  order->forKeyCount = 0;
  const int kl = order->keyLength;
  dbf_set_record_count(d, 0xFFFFFFFFu);
  const int32_t counted = RECCOUNTBODY(d);
  if (counted < 0) return -1;
  const uint32_t count = uint32_t(counted);
  LEAFCODING coding{};
  if (!BUILDCODING(kl, count, &coding)) {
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
  int failure = 0;
  if (!custom && count > 0) {
    // The records come in large pieces through the file layer, which gives
    // the bytes a record read would (blocks cached or written by this
    // process included); each is put in its plain form in the record
    // buffer for the key and FOR. The area's own record, a pending edit
    // included, is put back afterwards: the order holds the stored records.
    RecordKept kept(d);
    const DBFFIELD* bare = bare_field_key(d, order);
    std::vector<unsigned char> scan(SCANBUFFERCONFIGURED());
    const uint16_t L = d->recordLength;
    if (SCANBUFFERSTART(d->tableFile, scan.data(), uint32_t(scan.size()), dbf_header_length(d)) != 0) failure = -1;
    d->eof = 0;
    for (uint32_t j = 1; j <= count && !failure; ++j) {
      if (SCANBUFFERREAD(d->currentImage, L) != 0) {
        failure = -1;
        break;
      }
      RECORDPLAIN(wa, d->currentImage);
      d->recordNumber = j;
      d->bufferValid = 1;
      {
        // The key and FOR may read memo and V fields through the engine.
        ArenaOwnCall own(wa);
        bool admit = true;
        if (hasFor) {
          const int r = ORDERFOREVAL(wa, order);
          if (r < 0) failure = -1;
          admit = r == 1;
        }
        if (!failure && admit) {
          std::memset(key.data(), order->padByte, key.size());
          const char* at = reinterpret_cast<const char*>(d->currentImage) + (bare ? bare->offset : 0);
          if (bare && bare->type == 'C') {
            std::memcpy(key.data(), at, bare->length);
          } else if (bare) {
            double v = 0.0;
            TEXTTODOUBLE(at, bare->length, &v);
            KEYFROMDOUBLE(v, key.data());
          } else if (!KEYOFRECORD(wa, order, key.data())) {
            failure = -1;
          }
        }
        if (!failure && admit) {
          unsigned char recno[4];
          put32(recno, j);
          if (SORTADD(key.data(), recno) != 0) failure = -1;
          ++collected;
          if (hasFor) ++order->forKeyCount;
        }
      }
      gauge.step(j, count, 0, 1);
    }
    SCANBUFFEREND();
  }
  if (failure) {
    SORTCLOSE();
    return failure;
  }
  gauge.end(collected ? 50 : 100);
  Writer w(bag->file, kl, order->padByte, coding, firstPage);
  uint32_t k = 0;
  for (;;) {
    const unsigned char* item = nullptr;
    if (SORTNEXT(&item) != 0) return -1;
    if (!item) break;
    if (!w.add(item, order->unique != 0)) {
      SORTCLOSE();
      vcdx::report(4900, bag->path);
      return -1;
    }
    gauge.step(++k, collected, 50, 51);
  }
  uint32_t end = 0;
  const uint32_t root = w.finish(&end);
  if (!root) {
    vcdx::report(4900, bag->path);
    return -1;
  }
  if (collected) gauge.end(100);
  order->root = root;
  *endOfPages = end;
  bag->endOfFile = std::max(bag->endOfFile, end);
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
