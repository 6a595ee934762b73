// Pack and zap. Both write the new table (and the new memo file) beside the
// old one under work names, created new and never through a link, sync
// them and only then swap the names; the old files are left as they were
// until that last step, so a failure anywhere leaves a table that opens with
// every record as before, and the work files are deleted. The open records
// of the area then take the new files over in place.
//
// Memos are copied as stored, block header and all (texts, pictures, blobs
// and V-field spills alike, enciphered or not), into a memo file of the old
// block size; a block several references share stays shared. A memo file
// whose references cannot be read (an enciphered record without the
// password), or that holds a damaged block, stays as it is and the records
// keep their references.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "arena.h"
#include "file.h"
#include "frame.h"
#include "joins.h"
#include "memo.h"
#include "methods.h"
#include "nav.h"
#include "plat/platform.h"
#include "record.h"
#include "services.h"
#include "vfield.h"
#include "zbe/dbfarea.h"
#include "zbe/errors.h"

using namespace vcdx;

namespace {

constexpr uint32_t CHUNK_MAX = 4u << 20;  // bytes of records moved per step
constexpr int WORK_TRIES = 100;

WA* g_rewriting = nullptr;  // the area a pack or zap is rewriting

bool is_discarded(unsigned char mark) { return mark == '*' || mark == 'D'; }

bool has_memo_file(const DBFAREA* d) {
  const unsigned char v = d->header[0];
  return (v & 0x80) || (v == 0x30 && (d->header[28] & 2));
}

// The file is this area's alone: no other open of the process reads through
// its record or its cache, and nothing else may hold it (exclusive cache).
bool held_alone(const FILEREC* f) {
  return f && f->cacheKind == CACHE_EXCLUSIVE && f->useCount == 1 && f->cache && f->cache->useCount == 1;
}

std::string dir_and_stem(const char* path) {
  std::string p = path;
  const size_t slash = p.rfind('/');
  const size_t dot = p.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) p.resize(dot);
  return p;
}

struct WorkFile {
  FILEREC* f = nullptr;
  std::string path;
  // The work file goes, with whatever it holds (after a swap: the old file).
  void drop() {
    if (f) FILECLOSE(f);
    f = nullptr;
    if (!path.empty()) plat::remove_file(path.c_str());
    path.clear();
  }
};

// A work file beside `target`: its stem with ".$$$" (or ".$01" and on when
// that name is taken), created new. Written straight through: nobody else
// reads it, and records go out in large pieces. It takes the permissions
// (and, where it may, the group) of `target`, else of `like`, which it is
// to replace: created private, it would shut other users out of the table.
bool make_work_file(const char* target, WorkFile* w, const char* like = nullptr) {
  const std::string stem = dir_and_stem(target);
  for (int i = 0; i < WORK_TRIES; ++i) {
    char ext[8];
    std::snprintf(ext, sizeof ext, i == 0 ? ".$$$" : ".$%02d", i);
    std::string name = stem + ext;
    if (plat::file_exists(name.c_str())) continue;
    FILEREC* f = FILEOPEN(name.c_str(), FMODE_CREATE_NEW | FMODE_QUIET, nullptr);
    if (!f) continue;
    f->cacheKind = CACHE_DIRECT;
    struct stat st;
    if (::stat(target, &st) == 0 || (like && ::stat(like, &st) == 0)) {
      if (::fchown(f->fd, uid_t(-1), st.st_gid) != 0) {
        // Not a member of the file's group: the file keeps the caller's.
      }
      ::fchmod(f->fd, st.st_mode & 07777);
    }
    w->f = f;
    w->path = f->path;
    return true;
  }
  report(zbe::E_FILE_CREATE, (stem + ".$$$").c_str());
  return false;
}

bool write_at(FILEREC* f, int64_t at, const void* data, int64_t n) {
  return FILESEEK(f, at, 0) == at && FILEWRITEHUGE(f, data, n) == 0;
}

bool sync(FILEREC* f) {
  if (CACHEFLUSH(f, 1) != 0) return false;
  if (!FILEWRITEALLOWED() || !plat::commit_file(f->fd)) {
    report(zbe::E_FILE_WRITE);
    return false;
  }
  return true;
}

// Puts the work file in the place of the file at `path` (which may be
// missing): after it, the work path names the old file, if there was one.
bool put_in_place(const WorkFile& w, const std::string& path, bool* hadOld) {
  *hadOld = plat::file_exists(path.c_str());
  const bool ok = FILEWRITEALLOWED() && (*hadOld ? plat::exchange_files(w.path.c_str(), path.c_str())
                                                 : std::rename(w.path.c_str(), path.c_str()) == 0);
  if (!ok) report(zbe::E_FILE_WRITE, path.c_str());
  return ok;
}

void take_back(const WorkFile& w, const std::string& path, bool hadOld) {
  if (hadOld) plat::exchange_files(w.path.c_str(), path.c_str());
  else std::rename(path.c_str(), w.path.c_str());
}

// The open record of the area takes over the new file; the work record
// keeps the old one (its caches were written back and emptied).
void take_over(FILEREC* area, FILEREC* work) {
  std::swap(area->fd, work->fd);
  std::swap(area->cache, work->cache);
  std::swap(area->device, work->device);
  std::swap(area->inode, work->inode);
  area->position = work->position = 0;
  area->lastSlot = work->lastSlot = 0;
}

struct Gauge {
  intptr_t window = 0;
  int last = 0;
  Gauge() {
    _TASKINFO_* t = task();
    if (t && t->progressWindow && !plat::is_window(t->progressWindow)) t->progressWindow = 0;
    window = t ? t->progressWindow : 0;
  }
  void show(uint32_t done, uint32_t total) {
    if (!window || total == 0) return;
    const int pct = int(uint64_t(done) * 100 / total);
    if (pct >= 1 && pct <= 100 && pct != last) send(pct);
  }
  void finish() {
    if (window && last != 100) send(100);
  }
  void send(int pct) {
    plat::send_message(window, plat::WM_KEYDOWN, uintptr_t(intptr_t(-pct)), 0);
    last = pct;
  }
};

// The memo copy of one pass: old block (and whether it is a raw V spill) to
// new block.
struct MemoCopy {
  WA* wa;
  FILEREC* from;
  FILEREC* to;
  uint32_t blockSize;
  uint32_t next;  // first free block of the new file
  int64_t fromSize;
  bool dry;  // only count the blocks the new file needs
  std::unordered_map<uint64_t, uint32_t> moved;
  std::vector<unsigned char> bytes;
};

uint64_t rounded(uint64_t n, uint32_t b) { return (n + b - 1) / b * b; }

// The bytes of the memo at block (8 + length with its header; a spill:
// `raw` bytes) in the old file; 0 for none, -1 when it cannot be copied.
int64_t memo_extent(MemoCopy& m, uint32_t block, uint32_t raw, bool spill) {
  if (spill) {
    const int64_t at = int64_t(block) * m.blockSize;
    return at + int64_t(raw) <= m.fromSize && at + int64_t(raw) <= MEMO_REACH ? int64_t(raw) : -1;
  }
  MEMOBLOCK head;
  const int r = MEMOBLOCKHEAD(m.wa, m.from, block, &head);
  if (r < 0) return -1;
  return r == 0 ? 0 : int64_t(head.length) + 8;
}

// Copies one memo (or answers where it went already); 0 for no memo, -1
// when it cannot be copied, -2 when a write failed.
int64_t memo_move(MemoCopy& m, uint32_t block, uint32_t raw, bool spill) {
  const uint64_t key = uint64_t(block) << 1 | (spill ? 1 : 0);
  auto it = m.moved.find(key);
  if (it != m.moved.end()) return it->second;
  const int64_t n = memo_extent(m, block, raw, spill);
  if (n <= 0) return n;
  const uint64_t padded = rounded(uint64_t(n), m.blockSize);
  const uint64_t at = uint64_t(m.next) * m.blockSize;
  if (at + padded > uint64_t(MEMO_REACH)) return -1;
  if (m.dry) {
    m.next += uint32_t(padded / m.blockSize);
    m.moved.emplace(key, uint32_t(at / m.blockSize));
    return int64_t(at / m.blockSize);
  }
  try {
    m.bytes.assign(size_t(padded), 0);
  } catch (...) {
    report_msg(zbe::E_MEMO_ALLOC);
    return -2;
  }
  const int64_t from = int64_t(block) * m.blockSize;
  if (FILESEEK(m.from, from, 0) != from || FILEHREAD(m.from, m.bytes.data(), n) != n) return -1;
  if (!write_at(m.to, int64_t(at), m.bytes.data(), int64_t(padded))) return -2;
  const uint32_t placed = m.next;
  m.next += uint32_t(padded / m.blockSize);
  m.moved.emplace(key, placed);
  return placed;
}

void put_le32(unsigned char* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// The memo bytes a V field keeps in the memo file: a spilled text tail, or
// the 11 bytes of a double that a field narrower than 13 cannot hold.
bool v_spill(const DBFAREA* d, const unsigned char* image, uint16_t n, uint32_t* block, uint32_t* length) {
  if (VFIELDSPILL(d, image, n, block, length)) return true;
  const DBFFIELD& f = d->fields[n];
  const uint16_t w = f.length;
  if (w < 6 || w >= 13) return false;
  const unsigned char* p = image + f.offset + w - 6;
  if (uint16_t(p[4] | p[5] << 8) != VMARK_DOUBLE) return false;
  *block = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  *length = VDOUBLE_SPILL;
  return *block != 0;
}

// The references of one kept record image (in its file form) point into
// the new memo file. 1, 0 when the memo file cannot be rebuilt, -1 on a
// write failure.
int move_memos(MemoCopy& m, unsigned char* image) {
  WA* wa = m.wa;
  DBFAREA* d = wa->dbf;
  const bool enciphered = image[0] == 'E';
  if (enciphered && !wa->passwordSet) {
    for (uint16_t i = 0; i < d->fieldCount; ++i)
      if (d->fields[i].type == 'M' || d->fields[i].type == 'V') return 0;
    return 1;
  }
  if (enciphered) join::record_decipher(wa, image);
  int result = 1;
  for (uint16_t i = 0; i < d->fieldCount && result == 1; ++i) {
    const DBFFIELD& f = d->fields[i];
    if (f.type == 'M') {
      const MEMOREF ref = MEMOFIELDREF(wa, image + f.offset, f.length);
      const uint32_t block = MEMOREFBLOCK(ref);
      if (!block) continue;
      const int64_t to = memo_move(m, block, 0, false);
      if (to == -2) result = -1;
      else if (to < 0) result = 0;
      else if (to == 0) MEMOREFCLEAR(ref);
      else if (!MEMOREFSTORE(ref, uint32_t(to))) result = 0;
    } else if (f.type == 'V') {
      uint32_t block, length;
      if (!v_spill(d, image, i, &block, &length)) continue;
      const int64_t to = memo_move(m, block, length, true);
      if (to == -2) result = -1;
      else if (to <= 0) result = 0;
      else put_le32(image + f.offset + f.length - 6, uint32_t(to));
    }
  }
  if (enciphered) join::record_encipher(wa, image);
  return result;
}

struct Pass {
  WA* wa;
  FILEREC* out;
  MemoCopy* memo;  // null: references stay as they are
  uint32_t count;
  uint32_t kept = 0;
};

// Copies the live records into the new table (without one: counts them).
// 1, 0 on failure (reported), -1 when the memo file cannot be rebuilt.
int copy_records(Pass& p, unsigned char* buf, uint32_t bufBytes, Gauge& gauge) {
  DBFAREA* d = p.wa->dbf;
  const uint16_t L = d->recordLength;
  const int64_t header = dbf_header_length(d);
  const uint32_t perChunk = bufBytes / L;
  for (uint32_t r = 1; r <= p.count;) {
    uint32_t n = std::min(perChunk, p.count - r + 1);
    const int64_t at = header + int64_t(r - 1) * L;
    const int64_t got = plat::read_at(d->tableFile->fd, buf, size_t(n) * L, at);
    if (got < 0 || got / L == 0) {
      report_msg(zbe::E_FILE_READ);
      return 0;
    }
    n = uint32_t(got / L);
    uint32_t w = 0;
    for (uint32_t i = 0; i < n; ++i) {
      unsigned char* rec = buf + size_t(i) * L;
      if (is_discarded(rec[0])) continue;
      if (w != i) std::memmove(buf + size_t(w) * L, rec, L);
      if (p.memo) {
        const int m = move_memos(*p.memo, buf + size_t(w) * L);
        if (m <= 0) return m < 0 ? 0 : -1;
      }
      ++w;
    }
    if (w && p.out && !write_at(p.out, header + int64_t(p.kept) * L, buf, int64_t(w) * L)) return 0;
    p.kept += w;
    r += n;
    gauge.show(r - 1, p.count);
  }
  return 1;
}

// The memo file's path as it is on disk (its own letter case), else the
// companion name of the table.
std::string memo_path(WA* wa) {
  DBFAREA* d = wa->dbf;
  if (d->memoFile) return d->memoFile->path;
  const char* name = MEMOFILENAME(wa);
  char found[FILE_PATH_SIZE];
  if (name[0] && plat::find_file(name, found, sizeof found)) return found;
  return name;
}

// The file a path names, through any symbolic links: the new file must
// take its place, not that of a link to it. The path itself when it names
// no file.
std::string link_target(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string target = real;
  std::free(real);
  return target;
}

// The header of a new memo file: the old one's bytes, the next free block
// after its first `next` blocks.
bool write_memo_header(FILEREC* f, const unsigned char* oldHeader, uint32_t next) {
  unsigned char h[MEMO_HEADER_SIZE];
  std::memcpy(h, oldHeader, sizeof h);
  MEMOPUTBE32(h, next);
  return write_at(f, 0, h, sizeof h);
}

// Pack (keepRecords) or zap.
int rewrite_table(WA* wa, bool keepRecords) {
  DBFAREA* d = wa->dbf;
  if (d->shared || !held_alone(d->tableFile) || (d->memoFile && !held_alone(d->memoFile))) {
    report(zbe::E_EXCLUSIVE);
    return 0;
  }
  Gauge gauge;
  dbf_set_record_count(d, 0xFFFFFFFFu);
  const int32_t counted = RECCOUNTBODY(d);
  if (counted < 0) return 0;
  const uint32_t count = uint32_t(counted);
  if (keepRecords && count == 0) return 1;
  if (CACHEFLUSH(d->tableFile, 1) != 0) return 0;

  // The memo file goes with the table when it can be read.
  const bool memoDeclared = has_memo_file(d);
  if (memoDeclared && !d->memoFile) MEMOFILEOPEN(wa);
  if (d->memoFile && (!held_alone(d->memoFile) || CACHEFLUSH(d->memoFile, 1) != 0)) return 0;
  const std::string memoName = memoDeclared ? link_target(memo_path(wa)) : std::string();
  const std::string tablePath = link_target(d->fullPath);
  unsigned char memoHeader[MEMO_HEADER_SIZE] = {0};
  uint32_t blockSize = 0;
  if (d->memoFile) {
    blockSize = MEMOBLOCKSIZE(d);
    if (FILESEEK(d->memoFile, 0, 0) != 0 || FILEREAD(d->memoFile, memoHeader, MEMO_HEADER_SIZE) < 8) return 0;
  } else if (memoDeclared && !keepRecords) {
    // Zap makes the missing memo file anew.
    _TASKINFO_* t = task();
    blockSize = t && t->memoBlockSize > 0 ? uint32_t(t->memoBlockSize) : MEMO_DEFAULT_BLOCK;
    MEMOPUTBE32(memoHeader + 4, blockSize);
  }
  const uint32_t firstBlock = blockSize ? uint32_t(rounded(MEMO_HEADER_SIZE, blockSize) / blockSize) : 0;
  bool memoOn = blockSize != 0 && !memoName.empty();

  const uint16_t L = d->recordLength;
  const int64_t header = dbf_header_length(d);
  // Room: the new files stand beside the old ones until the swap. When the
  // old sizes (which the new files never exceed) do not fit, what the new
  // files need exactly is counted first.
  const int64_t room = FILEDISKFREE(d->fullPath);
  const int64_t memoFrom = d->memoFile ? FILESIZE(d->memoFile) : 0;
  MemoCopy count_copy{wa, d->memoFile, nullptr, blockSize, firstBlock, memoFrom, true, {}, {}};
  int64_t tableNeed = header + (keepRecords ? int64_t(count) * L : 0) + 1;
  int64_t memoNeed = memoOn ? std::max<int64_t>(memoFrom, MEMO_HEADER_SIZE) : 0;
  std::vector<unsigned char> scan;
  if (room >= 0 && room < tableNeed + memoNeed && keepRecords) {
    try {
      scan.assign(std::min<size_t>(size_t(L) * 4096, CHUNK_MAX) / L * L, 0);
    } catch (...) {
      report_msg(zbe::E_MEMORY);
      return 0;
    }
    Gauge none;
    none.window = 0;
    Pass counting{wa, nullptr, memoOn && d->memoFile ? &count_copy : nullptr, count};
    int r = copy_records(counting, scan.data(), uint32_t(scan.size()), none);
    if (r == 0) return 0;
    if (r < 0) {
      memoOn = false;
      counting = Pass{wa, nullptr, nullptr, count};
      if (copy_records(counting, scan.data(), uint32_t(scan.size()), none) != 1) return 0;
    }
    tableNeed = header + int64_t(counting.kept) * L + 1;
    memoNeed = memoOn ? int64_t(count_copy.next) * blockSize : 0;
    memoNeed = std::max<int64_t>(memoNeed, memoOn ? MEMO_HEADER_SIZE : 0);
  }
  if (room >= 0 && room < tableNeed) {
    report(zbe::E_FILE_WRITE, d->fullPath);
    return 0;
  }
  // Without room for the memo file, it stays as it is.
  if (room >= 0 && room < tableNeed + memoNeed && keepRecords) memoOn = false;

  std::vector<unsigned char> oldHeader(size_t(header), 0);
  if (plat::read_at(d->tableFile->fd, oldHeader.data(), size_t(header), 0) != header) {
    report_msg(zbe::E_FILE_READ);
    return 0;
  }
  unsigned char stamped[32];
  {
    unsigned char saved[32];
    std::memcpy(saved, d->header, 32);
    HEADERSTAMPDATE(d);
    std::memcpy(stamped, d->header, 32);
    std::memcpy(d->header, saved, 32);
  }

  // The records move through a buffer of the pack's own, of the arena's
  // configured size: the scratch arena itself belongs to the index build,
  // which a gauge's window procedure may start while the pack runs.
  std::vector<unsigned char> chunk;
  try {
    chunk.assign(std::max<size_t>(std::min(ARENACONFIGURED(), CHUNK_MAX) / L * L, size_t(L) * 2), 0);
  } catch (...) {
    try {
      chunk.assign(size_t(L) * 2, 0);
    } catch (...) {
      report_msg(zbe::E_MEMORY);
      return 0;
    }
  }
  unsigned char* const buf = chunk.data();
  const uint32_t bufBytes = uint32_t(chunk.size());

  WorkFile table, memo;
  int result = 0;
  uint32_t kept = 0;
  do {
    if (!make_work_file(tablePath.c_str(), &table)) break;
    if (memoOn && !make_work_file(memoName.c_str(), &memo, tablePath.c_str())) break;
    MemoCopy copy{wa, d->memoFile, memo.f, blockSize, firstBlock, memoFrom, false, {}, {}};
    if (keepRecords) {
      Pass pass{wa, table.f, memoOn && d->memoFile ? &copy : nullptr, count};
      int r = copy_records(pass, buf, bufBytes, gauge);
      if (r < 0) {
        // The references stay; so does the memo file.
        memo.drop();
        memoOn = false;
        FILEREC* t = table.f;
        if (FILESEEK(t, 0, 0) != 0 || FILEWRITE(t, nullptr, 0) != 0) break;
        pass = Pass{wa, t, nullptr, count};
        r = copy_records(pass, buf, bufBytes, gauge);
      }
      if (r != 1) break;
      kept = pass.kept;
    }
    if (keepRecords) gauge.finish();
    std::memcpy(oldHeader.data(), stamped, 32);
    put_le32(oldHeader.data() + 4, kept);
    const unsigned char eof = 0x1A;
    if (!write_at(table.f, 0, oldHeader.data(), header) ||
        !write_at(table.f, header + int64_t(kept) * L, &eof, 1))
      break;
    if (memoOn) {
      if (!write_memo_header(memo.f, memoHeader, copy.next)) break;
    }
    if (!sync(table.f) || (memoOn && !sync(memo.f))) break;
    // The swap: the memo file first, the table last; undone when the
    // table's fails.
    bool memoHadOld = false, tableHadOld = false;
    if (memoOn && !put_in_place(memo, memoName, &memoHadOld)) break;
    if (!put_in_place(table, tablePath, &tableHadOld)) {
      if (memoOn) take_back(memo, memoName, memoHadOld);
      break;
    }
    take_over(d->tableFile, table.f);
    if (memoOn) {
      if (d->memoFile) take_over(d->memoFile, memo.f);
      // A zap's new memo file is opened at its next use.
    }
    result = 1;
  } while (false);
  table.drop();
  memo.drop();
  if (!result) return 0;

  dbf_set_record_count(d, kept);
  std::memcpy(d->header + 1, stamped + 1, 3);
  d->bufferValid = 0;
  d->changed = 0;
  d->appended = 1;
  d->modified = 1;
  dbf_set_record_count(d, 0xFFFFFFFFu);
  RECCOUNTBODY(d);
  return 1;
}

// The rewrite holds the arena, and the area answers busy to the calls its
// progress messages may bring; writes to it are refused until it ends.
int rewrite_held(WA* wa, bool keepRecords) {
  ArenaHold hold(wa);
  g_rewriting = wa;
  struct Clear {
    ~Clear() { g_rewriting = nullptr; }
  } clear;
  return rewrite_table(wa, keepRecords);
}

}  // namespace

WA* vcdx::PACKBUSYAREA() { return g_rewriting; }

extern "C" {

MRESULT DBFPACK(WA* wa) {
  if (!frame(wa, "VWF") || ARENABUSY()) return 0;
  RESETNAVSTATE(wa);
  if (!rewrite_held(wa, true)) return 0;
  const int orders = join::orders_rebuild_after_pack(wa);
  GOTOPVISIBLE(wa);
  return static_cast<MRESULT>(orders);
}

MRESULT DBFZAP(WA* wa) {
  // The pending edit belongs to a record that is about to go.
  if (!frame(wa, "VWF") || ARENABUSY()) return 0;
  RESETNAVSTATE(wa);
  if (!rewrite_held(wa, false)) return 0;
  const int orders = join::orders_rebuild_after_pack(wa);
  GOPHANTOM(wa);
  if (!DBFFLUSH(wa)) return 0;
  return static_cast<MRESULT>(orders);
}

}  // extern "C"
