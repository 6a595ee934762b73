// File layer: the registry of open files, the shared block cache with its
// logical end of file, positioned and long transfers, the read-ahead scan
// buffer and temporary files. The name helpers are in file_names.cpp.
#include "file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat/platform.h"
#include "services.h"
#include "zbe/errors.h"

namespace {

FILEREC* g_head = nullptr;

// The one read-ahead scan of the process.
struct ScanState {
  FILEREC* file;
  unsigned char* buffer;
  uint32_t sizeInUse;  // 0: no buffer, reads go straight to the caller
  uint32_t unread;     // bytes of the buffer not handed out yet
  uint32_t handed;     // bytes of the buffer already handed out
  int64_t next;        // the file offset the next fill reads from
};
ScanState g_scan;

constexpr int64_t HUGE_PIECE = 65520;
constexpr int TEMP_TRIES = 100;

uint16_t caller_task() {
  _TASKINFO_* t = vcdx::task();
  return t ? t->task : plat::current_task();
}

bool turbo_read() {
  _TASKINFO_* t = vcdx::task();
  return t && t->turboRead == 1;
}

bool is_cached(const FILEREC* f) { return f->cacheKind != CACHE_DIRECT; }

bool registered(const FILEREC* f) {
  for (FILEREC* r = g_head; r; r = r->next)
    if (r == f) return true;
  return false;
}

void release_slot(CACHESLOT& s) {
  SHAREDFREE(s.buffer);
  s.buffer = nullptr;
  s.blockOffset = -1;
  s.dirty = 0;
}

// Dirty blocks go back through a descriptor that may write: the record's own,
// else that of another record of the same cache.
int writer_fd(const FILEREC* f) {
  if (f->writable) return f->fd;
  for (FILEREC* r = g_head; r; r = r->next)
    if (r->cache == f->cache && r->writable) return r->fd;
  return -1;
}

// The bytes of a block that belong to the file: up to the logical end.
int64_t block_bytes(const FILECACHE* c, const CACHESLOT& s) {
  const int64_t n = std::min<int64_t>(c->blockSize, c->logicalSize - s.blockOffset);
  return n < 0 ? 0 : n;
}

// Writes the block's bytes from `from` on; at a logical end inside the block
// the file is then cut. Only the whole block clears its dirty mark.
bool write_block(const FILEREC* f, CACHESLOT& s, int64_t from) {
  FILECACHE* c = f->cache;
  const int64_t n = block_bytes(c, s);
  int fd = writer_fd(f);
  if (fd < 0 || !s.buffer || !FILEWRITEALLOWED()) return false;
  if (n > from &&
      plat::write_at(fd, s.buffer + from, static_cast<size_t>(n - from), s.blockOffset + from) != n - from)
    return false;
  if (n < c->blockSize) {
    if (!plat::truncate_file(fd, s.blockOffset + n)) return false;
    c->diskSize = s.blockOffset + n;
  } else {
    c->diskSize = std::max(c->diskSize, s.blockOffset + n);
  }
  if (from == 0) s.dirty = 0;
  return true;
}

// The slots of the dirty blocks within the logical end, by block offset.
int dirty_in_order(const FILECACHE* c, int* order) {
  int count = 0;
  for (int i = 0; i < c->slotsInUse; ++i) {
    const CACHESLOT& s = c->slots[i];
    if (s.blockOffset >= 0 && s.dirty && s.blockOffset <= c->logicalSize) order[count++] = i;
  }
  std::sort(order, order + count,
            [c](int a, int b) { return c->slots[a].blockOffset < c->slots[b].blockOffset; });
  return count;
}

// Writes whole blocks that follow each other on disk, in offset order, with
// one write: the bytes and their order on disk are those of one write per
// block, in fewer system calls. Only the last block may end inside itself
// (at the logical end), as write_block handles it.
bool write_run(const FILEREC* f, CACHESLOT* const* run, int count) {
  if (count == 1) return write_block(f, *run[0], 0);
  FILECACHE* c = f->cache;
  const int fd = writer_fd(f);
  if (fd < 0) return false;
  unsigned char joined[CACHE_SLOTS * CACHE_BLOCK_SIZE];
  int64_t n = 0;
  for (int k = 0; k < count; ++k) {
    if (!run[k]->buffer) return false;
    const int64_t bytes = block_bytes(c, *run[k]);
    std::memcpy(joined + n, run[k]->buffer, static_cast<size_t>(bytes));
    n += bytes;
  }
  const int64_t at = run[0]->blockOffset;
  if (plat::write_at(fd, joined, static_cast<size_t>(n), at) != n) return false;
  if (block_bytes(c, *run[count - 1]) < c->blockSize) {
    if (!plat::truncate_file(fd, at + n)) return false;
    c->diskSize = at + n;
  } else {
    c->diskSize = std::max(c->diskSize, at + n);
  }
  for (int k = 0; k < count; ++k) run[k]->dirty = 0;
  return true;
}

// Writes the blocks of `slots` (dirty, in offset order), a run of blocks that
// follow each other with one write.
bool write_runs(const FILEREC* f, CACHESLOT* const* slots, int count) {
  const int64_t bs = f->cache->blockSize;
  for (int k = 0; k < count;) {
    int end = k + 1;
    while (end < count && block_bytes(f->cache, *slots[end - 1]) == bs &&
           slots[end]->blockOffset == slots[end - 1]->blockOffset + bs)
      ++end;
    if (!write_run(f, slots + k, end - k)) return false;
    k = end;
  }
  return true;
}

// Writes one dirty block back, in an order that a crash at any moment cannot
// turn into bad data on disk. The first block holds the file's header (a
// table's record count, a memo file's next free block), which describes the
// blocks after it: it goes back only after every other dirty block. A block
// that reaches past the end of the file on disk goes back only after the
// dirty blocks before it, in offset order, so that the file never grows over
// a gap of zeros where unwritten blocks belong (of the first block all but
// its header is written then: the bytes up to the old end on disk may be
// new too, such as a table's end mark that its next record overwrote).
// The part of the first block that describes the rest (a table's record
// count, a memo file's next free block lie within it) and so goes last.
constexpr int64_t HEADER_HELD_BACK = 32;

bool write_back(const FILEREC* f, CACHESLOT& s) {
  FILECACHE* c = f->cache;
  int order[CACHE_SLOTS];
  const int count = dirty_in_order(c, order);
  CACHESLOT* before[CACHE_SLOTS];
  int pending = 0;
  if (s.blockOffset == 0) {
    for (int k = 0; k < count; ++k)
      if (&c->slots[order[k]] != &s) before[pending++] = &c->slots[order[k]];
    // When blocks after it grow the file, all of it but its header goes
    // first.
    if (pending > 0 && block_bytes(c, s) > c->diskSize &&
        before[pending - 1]->blockOffset + block_bytes(c, *before[pending - 1]) > c->diskSize &&
        !write_block(f, s, std::clamp<int64_t>(c->diskSize, 0, HEADER_HELD_BACK)))
      return false;
    if (!write_runs(f, before, pending)) return false;
    return write_block(f, s, 0);
  }
  if (s.blockOffset + block_bytes(c, s) > c->diskSize) {
    for (int k = 0; k < count; ++k) {
      CACHESLOT& t = c->slots[order[k]];
      if (t.blockOffset >= s.blockOffset) break;
      if (t.blockOffset + block_bytes(c, t) <= c->diskSize) continue;
      if (t.blockOffset == 0) {
        // (A file shorter than its header on disk gets it written now, never
        // a gap of zeros in front of the rest.)
        if (!write_block(f, t, std::clamp<int64_t>(c->diskSize, 0, HEADER_HELD_BACK))) return false;
      } else {
        before[pending++] = &t;
      }
    }
  }
  before[pending++] = &s;
  return write_runs(f, before, pending);
}

bool cache_has_dirty(const FILECACHE* c) {
  for (int i = 0; i < c->slotsInUse; ++i)
    if (c->slots[i].blockOffset >= 0 && c->slots[i].dirty) return true;
  return false;
}

// Whether a record of the cache other than `except` reads through it.
bool cache_has_cached_user(const FILECACHE* c, const FILEREC* except) {
  for (FILEREC* r = g_head; r; r = r->next)
    if (r != except && r->cache == c && is_cached(r)) return true;
  return false;
}

// Writes back the dirty blocks; blocks that start beyond the logical end are
// released unwritten. With drop every block is released except one whose
// write-back failed, which stays dirty for a later attempt.
bool flush_cache(const FILEREC* f, bool drop) {
  FILECACHE* c = f->cache;
  bool ok = true;
  for (int i = 0; i < c->slotsInUse; ++i)
    if (c->slots[i].blockOffset > c->logicalSize) release_slot(c->slots[i]);
  // In offset order (write_back puts the first block after all others).
  int order[CACHE_SLOTS];
  const int count = dirty_in_order(c, order);
  if (count > 0 && c->slots[order[0]].blockOffset == 0) {
    ok = write_back(f, c->slots[order[0]]);
  } else if (count > 0) {
    // Grows the file in offset order, as write_back would block by block.
    CACHESLOT* dirty[CACHE_SLOTS];
    for (int k = 0; k < count; ++k) dirty[k] = &c->slots[order[k]];
    ok = write_runs(f, dirty, count);
  }
  for (int i = 0; drop && i < c->slotsInUse; ++i)
    if (c->slots[i].blockOffset >= 0 && !c->slots[i].dirty) release_slot(c->slots[i]);
  if (drop) {
    int used = c->slotsInUse;
    while (used > 0 && c->slots[used - 1].blockOffset < 0) --used;
    c->slotsInUse = static_cast<int16_t>(used);
  }
  return ok;
}

void free_cache(FILECACHE* c) {
  for (int i = 0; i < c->slotsInUse; ++i) release_slot(c->slots[i]);
  SHAREDFREE(c);
}

// Keeps the cache coherent around a direct transfer of [from, to) (to < 0:
// to the end of the file). SYNC_WRITE_BACK writes dirty blocks first (a
// direct read then sees them); SYNC_DROP also releases them (a direct write
// would make them stale); SYNC_CUT releases blocks at or beyond `from` without
// writing them, as the file is about to be cut there.
enum SyncHow { SYNC_WRITE_BACK, SYNC_DROP, SYNC_CUT };

bool sync_range(const FILEREC* f, int64_t from, int64_t to, SyncHow how) {
  FILECACHE* c = f->cache;
  if (!c || c->slotsInUse == 0) return true;
  bool ok = true;
  for (int i = 0; i < c->slotsInUse; ++i) {
    CACHESLOT& s = c->slots[i];
    if (s.blockOffset < 0) continue;
    if (s.blockOffset + c->blockSize <= from || (to >= 0 && s.blockOffset >= to)) continue;
    bool cut = (how == SYNC_CUT && s.blockOffset >= from) || s.blockOffset > c->logicalSize;
    if (!cut && s.dirty && !write_back(f, s)) {
      ok = false;
      continue;
    }
    if (how != SYNC_WRITE_BACK) release_slot(s);
  }
  return ok;
}

// The end of the file for a direct record. A cached record of the same file
// (another task's shared open on a fixed drive) may hold dirty blocks beyond
// the disk's end: they go back first (through a writable record), so that
// the direct record's end, and what it writes there, follow the file both
// records see. Should the write-back fail, the end still counts them.
int64_t direct_length(const FILEREC* f) {
  FILECACHE* c = f->cache;
  if (c && cache_has_dirty(c) && !sync_range(f, 0, -1, SYNC_WRITE_BACK)) {
    int64_t disk = plat::file_length(f->fd);
    return disk < 0 ? disk : std::max(disk, c->logicalSize);
  }
  return plat::file_length(f->fd);
}

// A slot for a block about to be loaded: a free one, a new one, else the
// one loaded longest ago, its dirty block written back first (unless
// `writeBack` is false: then -1). -1 when no memory or the write-back failed
// (the slots are then as they were).
int take_slot(const FILEREC* f, bool writeBack = true) {
  FILECACHE* c = f->cache;
  int freeSlot = -1;
  int oldest = -1;
  for (int i = 0; i < c->slotsInUse; ++i) {
    const CACHESLOT& s = c->slots[i];
    if (s.blockOffset < 0)
      freeSlot = i;
    else if (oldest < 0 || s.loadStamp < c->slots[oldest].loadStamp)
      oldest = i;
  }
  if (freeSlot >= 0 || c->slotsInUse < CACHE_SLOTS) {
    auto* buf = static_cast<unsigned char*>(SHAREDALLOC(static_cast<size_t>(c->blockSize) + 10));
    if (!buf) return -1;
    int idx;
    if (freeSlot >= 0) {
      idx = freeSlot;
    } else {
      idx = c->slotsInUse;
      c->slotsInUse = static_cast<int16_t>(idx + 1);
    }
    c->slots[idx].buffer = buf;
    return idx;
  }
  CACHESLOT& s = c->slots[oldest];
  // A block wholly beyond the logical end is stale and goes unwritten.
  if (s.dirty && s.blockOffset <= c->logicalSize && (!writeBack || !write_back(f, s))) return -1;
  return oldest;
}

// Slot idx now holds the block at offset, loaded last.
CACHESLOT& claim_slot(FILECACHE* c, int idx, int64_t offset, bool write) {
  CACHESLOT& s = c->slots[idx];
  s.blockOffset = offset;
  s.dirty = write ? 1 : 0;
  s.nextSlot = -1;
  s.loadStamp = ++c->loads;
  return s;
}

// The first n bytes of a slot's block as read, the rest (past the end of
// the file) zeros, never the bytes of the block the slot held before.
void fill_slot(const FILECACHE* c, CACHESLOT& s, const unsigned char* bytes, int64_t n) {
  const int64_t kept = std::clamp<int64_t>(n, 0, c->blockSize);
  if (bytes != s.buffer && kept > 0) std::memcpy(s.buffer, bytes, static_cast<size_t>(kept));
  std::memset(s.buffer + kept, 0, static_cast<size_t>(c->blockSize) + 10 - static_cast<size_t>(kept));
}

// Blocks loaded at once when a read goes on from the block before: a scan
// then costs one system call per this many blocks, not one per block.
constexpr int READ_AHEAD_BLOCKS = 16;
static_assert(READ_AHEAD_BLOCKS <= CACHE_SLOTS / 2 + 1, "a read-ahead leaves most of the cache alone");

// How many blocks from offset (not cached, the one a read goes on to) a
// read-ahead loads: while they are none of the cache's, lie before the ends
// on disk and logical, and only for a file of this process alone (another
// process may change a shared one between the load and the read).
int ahead_blocks(const FILEREC* f, int64_t offset) {
  const FILECACHE* c = f->cache;
  const int64_t bs = c->blockSize;
  if (f->cacheKind != CACHE_EXCLUSIVE || f->lastSlot < 0 || f->lastSlot >= c->slotsInUse ||
      c->slots[f->lastSlot].blockOffset != offset - bs || bs > CACHE_BLOCK_SIZE)
    return 1;
  const int64_t end = std::min(c->diskSize, c->logicalSize);
  // Up to the first block at or past the end (always the one asked for),
  // then up to the first one cached, in one pass over the slots.
  int k = READ_AHEAD_BLOCKS;
  if (end - offset < k * bs) k = end <= offset ? 1 : static_cast<int>((end - offset + bs - 1) / bs);
  for (int i = 0; i < c->slotsInUse; ++i) {
    const int64_t from = c->slots[i].blockOffset - offset;
    if (from > 0 && from < k * bs && from % bs == 0) k = static_cast<int>(from / bs);
  }
  return k;
}

// Slots for the `want` blocks a read-ahead loads after the one at offset,
// claimed for them in order, as take_slot without write-back finds them one
// after another; fewer when one cannot be had so. While every slot holds a
// block, each take is the oldest load left (the one claimed just before is
// the newest), so one ordering of the slots by load serves the whole run.
int take_ahead_slots(const FILEREC* f, int64_t offset, int* idx, int want) {
  FILECACHE* c = f->cache;
  const int64_t bs = c->blockSize;
  int got = 0;
  while (got < want) {
    int order[CACHE_SLOTS];
    int held = 0;
    uint64_t oldest = UINT64_MAX, newest = 0;
    if (c->slotsInUse == CACHE_SLOTS)
      for (int i = 0; i < CACHE_SLOTS; ++i)
        if (c->slots[i].blockOffset >= 0) {
          order[held++] = i;
          oldest = std::min(oldest, c->slots[i].loadStamp);
          newest = std::max(newest, c->slots[i].loadStamp);
        }
    if (held < CACHE_SLOTS) {
      const int i = take_slot(f, false);
      if (i < 0) return got;
      claim_slot(c, i, offset + (got + 1) * bs, false);
      idx[got++] = i;
      continue;
    }
    if (newest - oldest == CACHE_SLOTS - 1) {
      // The loads of a steady scan: every slot's load count (each one of its
      // own) lies in one run of CACHE_SLOTS numbers, which orders them as is.
      for (int i = 0; i < CACHE_SLOTS; ++i) order[c->slots[i].loadStamp - oldest] = i;
    } else {
      std::partial_sort(order, order + (want - got), order + held,
                        [c](int a, int b) { return c->slots[a].loadStamp < c->slots[b].loadStamp; });
    }
    for (int j = 0; got < want; ++j) {
      const CACHESLOT& s = c->slots[order[j]];
      // A dirty block within the logical end would need its write-back.
      if (s.dirty && s.blockOffset <= c->logicalSize) return got;
      claim_slot(c, order[j], offset + (got + 1) * bs, false);
      idx[got++] = order[j];
    }
  }
  return got;
}

// Reads the blocks of the claimed slots idx[0, count), from offset on, with
// one read; false (the slots released) when it failed. Apart from
// load_ahead, whose write-backs need their own stack.
__attribute__((noinline)) bool read_run(const FILEREC* f, int64_t offset, const int* idx, int count) {
  FILECACHE* c = f->cache;
  const int64_t bs = c->blockSize;
  unsigned char stage[READ_AHEAD_BLOCKS * CACHE_BLOCK_SIZE];
  // Only blocks that begin before the end on disk are read, as one by one.
  int reading = 0;
  while (reading < count && offset + reading * bs < c->diskSize) ++reading;
  const int64_t n = reading > 0 ? plat::read_at(f->fd, stage, static_cast<size_t>(reading * bs), offset) : 0;
  if (n < 0) {
    for (int j = 0; j < count; ++j) release_slot(c->slots[idx[j]]);
    return false;
  }
  for (int j = 0; j < count; ++j) fill_slot(c, c->slots[idx[j]], stage + j * bs, n - j * bs);
  return true;
}

// Loads the k blocks from offset (k > 1, as ahead_blocks answered) with one
// read; the first is the one asked for. The blocks after it take only slots
// that need no write-back (a read-ahead writes nothing the read alone would
// not), and a slot that cannot be had so ends the run. Null when the first
// block has no slot or the read failed.
unsigned char* load_ahead(FILEREC* f, int64_t offset, int k) {
  FILECACHE* c = f->cache;
  // Every slot first, so that what the first one's write-back changes is on
  // disk before the read.
  int idx[READ_AHEAD_BLOCKS];
  idx[0] = take_slot(f, true);
  if (idx[0] < 0) return nullptr;
  claim_slot(c, idx[0], offset, false);
  const int got = 1 + take_ahead_slots(f, offset, idx + 1, k - 1);
  if (!read_run(f, offset, idx, got)) return nullptr;
  // A scan then finds each next block without a search.
  for (int j = 0; j + 1 < got; ++j) c->slots[idx[j]].nextSlot = static_cast<int16_t>(idx[j + 1]);
  f->lastSlot = static_cast<int16_t>(idx[0]);
  return c->slots[idx[0]].buffer;
}

// The block at offset, loaded when not cached. A read (ahead) that goes on
// from the block before loads the blocks after it too (load_ahead).
unsigned char* lookup_block(FILEREC* f, int64_t offset, bool write, bool ahead = false) {
  FILECACHE* c = f->cache;
  if (!c || offset < 0 || offset % c->blockSize != 0) return nullptr;
  if (f->lastSlot >= 0 && f->lastSlot < c->slotsInUse) {
    CACHESLOT& last = c->slots[f->lastSlot];
    // The block found last, or the one a read-ahead put after it (a hint,
    // taken only when that slot still holds the block).
    const int next = last.blockOffset == offset ? f->lastSlot : last.nextSlot;
    if (next >= 0 && next < c->slotsInUse && c->slots[next].blockOffset == offset) {
      CACHESLOT& s = c->slots[next];
      f->lastSlot = static_cast<int16_t>(next);
      if (write) s.dirty = 1;
      return s.buffer;
    }
  }
  for (int i = 0; i < c->slotsInUse; ++i) {
    CACHESLOT& s = c->slots[i];
    if (s.blockOffset == offset) {
      f->lastSlot = static_cast<int16_t>(i);
      if (write) s.dirty = 1;
      return s.buffer;
    }
  }
  if (ahead && !write) {
    if (const int k = ahead_blocks(f, offset); k > 1) return load_ahead(f, offset, k);
  }
  const int idx = take_slot(f);
  if (idx < 0) return nullptr;
  CACHESLOT& s = claim_slot(c, idx, offset, write);
  f->lastSlot = static_cast<int16_t>(idx);
  // A block past the end on disk holds nothing to read.
  int64_t n = offset < c->diskSize ? plat::read_at(f->fd, s.buffer, c->blockSize, offset) : 0;
  if (n < 0) {
    release_slot(s);
    return nullptr;
  }
  fill_slot(c, s, s.buffer, n);
  return s.buffer;
}

int64_t read_core(FILEREC* f, void* buf, int64_t count) {
  if (!f || count < 0 || (count > 0 && !buf)) return -1;
  auto* out = static_cast<unsigned char*>(buf);
  const int64_t start = f->position;
  if (!is_cached(f)) {
    if (!sync_range(f, start, start + count, SYNC_WRITE_BACK)) return -1;
    int64_t n = plat::read_at(f->fd, out, static_cast<size_t>(count), start);
    if (n < 0) return -1;
    f->position = start + n;
    return n;
  }
  FILECACHE* c = f->cache;
  const int64_t bs = c->blockSize;
  // A scan's read: a record within the block found last, which the loop
  // below would find first too.
  if (count <= INT32_MAX) {
    if (const unsigned char* b = FILECACHEDAT(f, start, static_cast<uint32_t>(count))) {
      std::memcpy(out, b, static_cast<size_t>(count));
      return count;
    }
  }
  const int64_t avail = std::max<int64_t>(c->logicalSize - start, 0);
  const int64_t n = std::min(count, avail);
  for (int64_t done = 0; done < n;) {
    int64_t off = start + done;
    int64_t within = off % bs;
    int64_t piece = std::min(bs - within, n - done);
    unsigned char* b = lookup_block(f, off - within, false, true);
    if (!b) return -1;
    std::memcpy(out + done, b + within, static_cast<size_t>(piece));
    done += piece;
  }
  f->position = n < count ? c->logicalSize : start + count;
  return n;
}

int64_t write_core(FILEREC* f, const void* buf, int64_t count) {
  if (!f || !f->writable || count < 0 || (count > 0 && !buf)) return -1;
  const auto* in = static_cast<const unsigned char*>(buf);
  const int64_t start = f->position;
  FILECACHE* c = f->cache;
  if (!is_cached(f)) {
    if (count == 0) {
      if (!sync_range(f, start, -1, SYNC_CUT)) return -1;
      if (!FILEWRITEALLOWED() || !plat::truncate_file(f->fd, start)) return -1;
      c->logicalSize = start;
      c->diskSize = start;
      return 0;
    }
    if (!sync_range(f, start, start + count, SYNC_DROP)) return -1;
    if (!FILEWRITEALLOWED()) return -1;
    int64_t n = plat::write_at(f->fd, in, static_cast<size_t>(count), start);
    if (n < 0) return -1;
    f->position = start + n;
    // Records of the path that read through the cache must see the new end.
    if (f->position > c->logicalSize) c->logicalSize = f->position;
    if (f->position > c->diskSize) c->diskSize = f->position;
    return n;
  }
  const int64_t bs = c->blockSize;
  if (count == 0) {
    c->logicalSize = start;
    if (!lookup_block(f, start - start % bs, true)) return -1;
    return flush_cache(f, true) ? 0 : -1;
  }
  for (int64_t done = 0; done < count;) {
    int64_t off = start + done;
    int64_t within = off % bs;
    int64_t piece = std::min(bs - within, count - done);
    unsigned char* b = lookup_block(f, off - within, true);
    if (!b) return -1;
    std::memcpy(b + within, in + done, static_cast<size_t>(piece));
    done += piece;
    if (off + piece > c->logicalSize) c->logicalSize = off + piece;
  }
  f->position = start + count;
  return count;
}

void free_held(FILEREC* f) {
  HELDRANGE* h = f->held;
  while (h) {
    HELDRANGE* next = h->next;
    SHAREDFREE(h);
    h = next;
  }
  f->held = nullptr;
}

// The registry record of an open file with this key, task and style.
FILEREC* find_match(dev_t dev, ino_t ino, uint16_t task, uint16_t style) {
  for (FILEREC* r = g_head; r; r = r->next)
    if (r->device == dev && r->inode == ino && r->task == task && r->style == style) return r;
  return nullptr;
}

FILECACHE* find_cache(dev_t dev, ino_t ino) {
  for (FILEREC* r = g_head; r; r = r->next)
    if (r->device == dev && r->inode == ino) return r->cache;
  return nullptr;
}

bool held_in_registry(dev_t dev, ino_t ino) { return find_cache(dev, ino) != nullptr; }

// Opens (or shares) a file for the caller's task. base is the FILEOPEN mode
// without the quiet and read-only flags.
FILEREC* open_shared(const char* name, int base, bool readOnly) {
  const bool create = base == FMODE_CREATE_NEW || base == FMODE_REPLACE;
  const int share = (base == FMODE_CREATE_NEW || base == FMODE_EXCLUSIVE) ? plat::SHARE_EXCLUSIVE
                    : base == FMODE_SHARED                                 ? plat::SHARE_DENY_NONE
                                                                           : plat::SHARE_COMPAT;
  const bool writable = create || !readOnly;
  const uint16_t style = static_cast<uint16_t>(base | (readOnly ? FMODE_READONLY : 0));
  const uint16_t task = caller_task();

  char path[FILE_PATH_SIZE];
  if (create) {
    if (!plat::full_path(name, path, sizeof path)) return nullptr;
  } else {
    char found[FILE_PATH_SIZE];
    if (!plat::find_file(name, found, sizeof found)) return nullptr;
    if (!plat::full_path(found, path, sizeof path)) return nullptr;
    // The same file, task and style share one record (an exclusive open
    // would otherwise refuse its own task's second open).
    struct stat st;
    if (::stat(path, &st) == 0) {
      if (FILEREC* r = find_match(st.st_dev, st.st_ino, task, style)) {
        ++r->useCount;
        ++r->cache->useCount;
        return r;
      }
    }
  }

  int err = 0;
  int flags = writable ? plat::OPEN_READWRITE : plat::OPEN_READ;
  if (create) flags |= plat::OPEN_CREATE | plat::OPEN_EXCL;
  int fd = plat::open_file(path, flags, share, &err);
  if (fd < 0) return nullptr;
  struct stat st;
  int64_t length = plat::file_length(fd);
  if (::fstat(fd, &st) != 0 || length < 0) {
    plat::close_file(fd);
    return nullptr;
  }
  auto* f = static_cast<FILEREC*>(SHAREDALLOC(sizeof(FILEREC)));
  if (!f) {
    plat::close_file(fd);
    return nullptr;
  }
  std::memcpy(f->path, path, std::strlen(path) + 1);
  f->style = style;
  f->cacheKind = share == plat::SHARE_EXCLUSIVE ? CACHE_EXCLUSIVE : CACHE_DIRECT;
  if (f->cacheKind == CACHE_DIRECT && turbo_read() && plat::is_fixed_drive(path))
    f->cacheKind = CACHE_SHARED_FIXED;
  f->useCount = 1;
  f->fd = fd;
  f->next = nullptr;
  f->task = task;
  f->position = 0;
  f->lastSlot = 0;
  f->writable = writable ? 1 : 0;
  f->device = st.st_dev;
  f->inode = st.st_ino;
  f->held = nullptr;

  FILECACHE* lent = create ? nullptr : find_cache(st.st_dev, st.st_ino);
  if (lent) {
    ++lent->useCount;
    // A cache that only direct records used has not followed the file.
    if (is_cached(f) && !cache_has_cached_user(lent, f)) {
      for (int i = 0; i < lent->slotsInUse; ++i) release_slot(lent->slots[i]);
      lent->slotsInUse = 0;
      lent->logicalSize = length;
      lent->diskSize = length;
    }
    f->cache = lent;
  } else {
    auto* c = static_cast<FILECACHE*>(SHAREDALLOC(sizeof(FILECACHE)));
    if (!c) {
      plat::close_file(fd);
      SHAREDFREE(f);
      return nullptr;
    }
    c->useCount = 1;
    c->slotsInUse = 0;
    for (CACHESLOT& s : c->slots) {
      s.dirty = 0;
      s.nextSlot = -1;
      s.loadStamp = 0;
      s.blockOffset = -1;
      s.buffer = nullptr;
    }
    c->blockSize = CACHE_BLOCK_SIZE;
    c->logicalSize = length;
    c->diskSize = length;
    c->loads = 0;
    f->cache = c;
  }
  if (!g_head) {
    g_head = f;
  } else {
    FILEREC* tail = g_head;
    while (tail->next) tail = tail->next;
    tail->next = f;
  }
  return f;
}

// Whether anybody holds the file: a record of this process (in any share
// mode) or another open that holds its share byte.
bool file_held(const char* path) {
  struct stat st;
  if (::stat(path, &st) == 0 && held_in_registry(st.st_dev, st.st_ino)) return true;
  return plat::file_in_use(path);
}

}  // namespace

FILEREC* FILEOPEN(const char* name, int mode, char* fullPath) {
  const bool quiet = (mode & FMODE_QUIET) != 0;
  const bool readOnly = (mode & FMODE_READONLY) != 0;
  const int base = mode & ~(FMODE_QUIET | FMODE_READONLY);
  const int code = (base == FMODE_SHARED || base == FMODE_EXCLUSIVE) ? zbe::E_FILE_OPEN
                                                                     : zbe::E_FILE_CREATE;
  auto fail = [&]() -> FILEREC* {
    if (!quiet) vcdx::report(code, name ? name : "");
    return nullptr;
  };
  if (!name || !name[0]) return fail();
  if (std::strlen(name) >= static_cast<size_t>(FILE_PATH_SIZE)) {
    errno = ENAMETOOLONG;  // the reason the failure carries
    return fail();
  }
  char found[FILE_PATH_SIZE];
  if (base == FMODE_CREATE_NEW && plat::find_file(name, found, sizeof found)) return fail();
  if (base == FMODE_REPLACE && plat::find_file(name, found, sizeof found)) {
    // Only a file or a link (replaced, never followed) is deleted: not a
    // FIFO, a device or a directory that happens to bear the name.
    struct stat st;
    if (::lstat(found, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) return fail();
    // Never pull a file from under another open; the new file is then created
    // exclusively, so a link planted meanwhile is not followed.
    if (file_held(found)) return fail();
    plat::remove_file(found);
  }
  FILEREC* f = open_shared(name, base, readOnly);
  if (!f) return fail();
  if (fullPath) std::memcpy(fullPath, f->path, std::strlen(f->path) + 1);
  return f;
}

int FILECLOSE(FILEREC* f) {
  if (!f || !registered(f)) return -1;
  FILECACHE* c = f->cache;
  --f->useCount;
  --c->useCount;
  if (f->useCount > 0) return 0;
  bool ok = true;
  if (c->useCount > 0) {
    // The blocks this record may have dirtied go back while its descriptor
    // is open; the records left may not be able to write.
    if (f->writable && cache_has_dirty(c)) ok = flush_cache(f, false);
  } else {
    ok = flush_cache(f, true);
  }
  if (g_head == f) {
    g_head = f->next;
  } else {
    FILEREC* prev = g_head;
    while (prev->next != f) prev = prev->next;
    prev->next = f->next;
  }
  if (c->useCount <= 0) free_cache(c);
  if (g_scan.file == f) g_scan = ScanState{};
  int rc = plat::close_file(f->fd);
  free_held(f);
  SHAREDFREE(f);
  if (!ok) {
    vcdx::report(zbe::E_FILE_WRITE);
    return -1;
  }
  return rc;
}

int64_t FILESEEK(FILEREC* f, int64_t offset, int origin) {
  if (!f) return -1;
  int64_t base;
  switch (origin) {
    case 0:
      base = 0;
      break;
    case 1:
      base = f->position;
      break;
    case 2:
      base = is_cached(f) ? f->cache->logicalSize : direct_length(f);
      if (base < 0) return -1;
      break;
    default:
      return -1;
  }
  int64_t pos;
  if (__builtin_add_overflow(base, offset, &pos) || pos < 0) return -1;
  f->position = pos;
  return pos;
}

int64_t FILESIZE(FILEREC* f) {
  if (!f) return -1;
  return is_cached(f) ? f->cache->logicalSize : direct_length(f);
}

int32_t FILEREAD(FILEREC* f, void* buf, uint32_t count) {
  int64_t n = std::min<int64_t>(count, INT32_MAX);
  return static_cast<int32_t>(read_core(f, buf, n));
}

int32_t FILEREADAT(FILEREC* f, int64_t position, void* buf, uint32_t count) {
  if (!f || position < 0) return -1;
  f->position = position;
  return FILEREAD(f, buf, count);
}

int32_t FILEWRITE(FILEREC* f, const void* buf, uint32_t count) {
  int64_t n = std::min<int64_t>(count, INT32_MAX);
  return static_cast<int32_t>(write_core(f, buf, n));
}

int64_t FILEHREAD(FILEREC* f, void* buf, int64_t count) { return read_core(f, buf, count); }

int64_t FILEHWRITE(FILEREC* f, const void* buf, int64_t count) {
  return write_core(f, buf, count);
}

int64_t FILEREADHUGE(FILEREC* f, void* buf, int64_t count) {
  if (count <= 0) return 0;
  auto* p = static_cast<unsigned char*>(buf);
  int64_t total = 0;
  for (;;) {
    int64_t piece = std::min(count - total, HUGE_PIECE);
    int32_t n = FILEREAD(f, p + total, static_cast<uint32_t>(piece));
    if (n < 0) {
      vcdx::report_msg(zbe::E_FILE_READ);
      return -1;
    }
    total += n;
    if (n < piece || total >= count) return total;
  }
}

int FILEWRITEHUGE(FILEREC* f, const void* buf, int64_t count) {
  // Decided by the record itself: a read-only open cannot take the bytes.
  if (!f || !f->writable) {
    vcdx::report(zbe::E_FILE_WRITE);
    return -1;
  }
  // Nothing to write is not a truncation here.
  if (count <= 0) return 0;
  const auto* p = static_cast<const unsigned char*>(buf);
  for (int64_t done = 0; done < count;) {
    int64_t piece = std::min(count - done, HUGE_PIECE);
    if (FILEWRITE(f, p + done, static_cast<uint32_t>(piece)) != piece) {
      vcdx::report(zbe::E_FILE_WRITE);
      return -1;
    }
    done += piece;
  }
  return 0;
}

int CACHEFLUSH(FILEREC* f, int drop) {
  if (!f || !f->cache) return -1;
  if (!flush_cache(f, drop != 0)) {
    vcdx::report(zbe::E_FILE_WRITE);
    return -1;
  }
  return 0;
}

unsigned char* CACHEREADBLOCK(FILEREC* f, int64_t blockOffset) {
  return f ? lookup_block(f, blockOffset, false) : nullptr;
}

unsigned char* CACHEWRITEBLOCK(FILEREC* f, int64_t blockOffset) {
  return f && f->writable ? lookup_block(f, blockOffset, true) : nullptr;
}

int SCANBUFFERSTART(FILEREC* f, void* buf, uint32_t size, int64_t start) {
  g_scan = ScanState{};
  if (!f || start < 0) return -1;
  g_scan.file = f;
  g_scan.buffer = static_cast<unsigned char*>(buf);
  g_scan.sizeInUse = buf ? size - size % CACHE_BLOCK_SIZE : 0;
  if (g_scan.sizeInUse == 0) {
    g_scan.sizeInUse = buf ? size : 0;
    g_scan.next = start;
    return FILESEEK(f, start, 0) < 0 ? -1 : 0;
  }
  int64_t aligned = start - start % CACHE_BLOCK_SIZE;
  g_scan.next = aligned;
  if (FILESEEK(f, aligned, 0) < 0) return -1;
  uint32_t skip = static_cast<uint32_t>(start - aligned);
  if (skip == 0) return 0;
  unsigned char scratch[CACHE_BLOCK_SIZE];
  return SCANBUFFERREAD(scratch, skip);
}

int SCANBUFFERREAD(void* dst, uint32_t count) {
  auto* out = static_cast<unsigned char*>(dst);
  if (!g_scan.file || (count > 0 && !out)) {
    vcdx::report(zbe::E_FILE_READ);
    return -1;
  }
  if (g_scan.sizeInUse == 0) {
    if (FILESEEK(g_scan.file, g_scan.next, 0) < 0) {
      vcdx::report(zbe::E_FILE_READ);
      return -1;
    }
    int64_t n = FILEREADHUGE(g_scan.file, out, count);
    if (n < 0) return -1;  // reported by the long read
    g_scan.next += n;
    if (n != count) {
      vcdx::report(zbe::E_FILE_READ);
      return -1;
    }
    return 0;
  }
  while (count > 0) {
    if (g_scan.unread == 0) {
      if (FILESEEK(g_scan.file, g_scan.next, 0) < 0) {
        vcdx::report(zbe::E_FILE_READ);
        return -1;
      }
      int64_t n = FILEREADHUGE(g_scan.file, g_scan.buffer, g_scan.sizeInUse);
      if (n < 0) return -1;  // reported by the long read
      g_scan.next += n;
      if (n == 0) {
        vcdx::report(zbe::E_FILE_READ);
        return -1;
      }
      g_scan.unread = static_cast<uint32_t>(n);
      g_scan.handed = 0;
    }
    uint32_t take = std::min(g_scan.unread, count);
    std::memcpy(out, g_scan.buffer + g_scan.handed, take);
    g_scan.handed += take;
    g_scan.unread -= take;
    out += take;
    count -= take;
  }
  return 0;
}

void SCANBUFFEREND() { g_scan = ScanState{}; }

FILEREC* TEMPFILECREATE(char* nameBuf) {
  if (!nameBuf) return nullptr;
  char prefix[3] = {nameBuf[0], nameBuf[0] ? nameBuf[1] : '\0', '\0'};
  // Work files go to the temporary directory, not to wherever the program
  // happens to run.
  std::string dir = "/tmp";
  const char* env = std::getenv("TMPDIR");
  if (env && env[0] && std::strlen(env) < static_cast<size_t>(FILE_PATH_SIZE) - 16) dir = env;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.back() != '/') dir += '/';
  unsigned counter = static_cast<unsigned>(plat::now() % 1000000);
  char name[FILE_PATH_SIZE];
  for (int i = 0; i < TEMP_TRIES; ++i) {
    std::snprintf(name, sizeof name, "%s%s%06u", dir.c_str(), prefix, counter);
    std::memcpy(nameBuf, name, std::strlen(name) + 1);
    FILEREC* f = FILEOPEN(name, FMODE_CREATE_NEW | FMODE_QUIET, nullptr);
    if (f) {
      std::memcpy(nameBuf, f->path, std::strlen(f->path) + 1);
      return f;
    }
    counter = (counter + 1) % 1000000;  // six digits, always
  }
  vcdx::report(zbe::E_FILE_CREATE, nameBuf);
  return nullptr;
}

int FILEDELETE(const char* name) {
  if (!name || !name[0]) return -1;
  char found[FILE_PATH_SIZE];
  const char* victim = plat::find_file(name, found, sizeof found) ? found : name;
  return plat::remove_file(victim) ? 0 : -1;
}

void* SHAREDALLOC(size_t size) {
  void* p = plat::block_alloc(size);
  if (!p) vcdx::report_msg(zbe::E_MEMORY);
  return p;
}

void SHAREDFREE(void* p) {
  // The platform ignores anything that is not one of its live blocks.
  if (p) plat::block_free(p);
}

int FILEDOSHANDLE(const FILEREC* f) { return f ? f->fd : -1; }

FILEREC* FILEREGISTRY() { return g_head; }
