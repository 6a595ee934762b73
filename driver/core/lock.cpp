// Byte-range locks of tables, memo files and order bags.
//
// Every range a holder takes is recorded in the FILEREC's held list with the
// holder and what it locked. Two work areas of one task that opened the same
// file in the same style share one FILEREC and so one open file description,
// through which the kernel grants overlapping locks; the held list makes them
// conflict as two programs would. Unlocking releases the range that was
// recorded when the lock was taken, so a change of the lock scheme while locks
// are held cannot leave a lock behind.
#include "lock.h"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "zbe/dbfarea.h"
#include "file.h"
#include "frame.h"
#include "methods.h"
#include "plat/platform.h"
#include "services.h"
#include "zbe/errors.h"

using namespace vcdx;

namespace {

constexpr uint32_t SCHEME_B_BASE = 0x40000000u;
constexpr uint32_t SCHEME_B_FILE_LENGTH = 0x3FFFFFFFu;
constexpr uint32_t SCHEME_A_TOP = 0x7FFFFFFEu;
// Pause between two attempts at a refused range: the wait must not spin, and
// a lock given up by another program is seen within a few milliseconds.
constexpr unsigned PAUSE_FIRST_MS = 1;
constexpr unsigned PAUSE_MAX_MS = 25;

uint64_t end_of(uint32_t offset, uint32_t length) { return uint64_t(offset) + length; }

bool overlaps(uint32_t aOff, uint32_t aLen, uint32_t bOff, uint32_t bLen) {
  return aLen && bLen && aOff < end_of(bOff, bLen) && bOff < end_of(aOff, aLen);
}

bool held_by_other(const FILEREC* f, uint32_t offset, uint32_t length, const void* holder) {
  for (const HELDRANGE* h = f->held; h; h = h->next)
    if (h->owner != holder && overlaps(h->offset, h->length, offset, length)) return true;
  return false;
}

// Releases the parts of the range that no held range of the FILEREC still
// covers (the kernel keeps one lock per byte and description, so a byte that
// another entry holds must stay locked).
void release_uncovered(FILEREC* f, uint32_t offset, uint32_t length) {
  if (!length) return;
  const uint64_t end = end_of(offset, length);
  std::vector<std::pair<uint64_t, uint64_t>> cover;
  for (const HELDRANGE* h = f->held; h; h = h->next)
    if (overlaps(h->offset, h->length, offset, length))
      cover.emplace_back(std::max<uint64_t>(h->offset, offset), std::min(end_of(h->offset, h->length), end));
  std::sort(cover.begin(), cover.end());
  const int fd = FILEDOSHANDLE(f);
  uint64_t pos = offset;
  for (const auto& [from, to] : cover) {
    if (from > pos) plat::unlock_region(fd, uint32_t(pos), uint32_t(from - pos));
    pos = std::max(pos, to);
  }
  if (pos < end) plat::unlock_region(fd, uint32_t(pos), uint32_t(end - pos));
}

// One non-blocking attempt; a granted range is recorded as the holder's.
bool try_take(FILEREC* f, uint32_t offset, uint32_t length, const void* holder, int32_t what) {
  if (held_by_other(f, offset, length, holder)) return false;
  errno = 0;
  if (!plat::lock_region(FILEDOSHANDLE(f), offset, length, true)) {
    // Invalid-argument and bad-handle answers mean the system offers no
    // locking here: the range counts as granted.
    if (errno != EINVAL && errno != EBADF) return false;
  }
  auto* h = static_cast<HELDRANGE*>(SHAREDALLOC(sizeof(HELDRANGE)));
  if (!h) {
    release_uncovered(f, offset, length);
    return false;
  }
  h->offset = offset;
  h->length = length;
  h->owner = holder;
  h->lockRecord = what;
  h->next = f->held;
  f->held = h;
  return true;
}

// Removes the holder's entry that matches and releases what no other entry
// covers. False when the holder held no such range.
bool drop_held(FILEREC* f, const void* holder, int32_t what, uint32_t offset = 0, uint32_t length = 0) {
  if (!f) return false;
  for (HELDRANGE** link = &f->held; *link; link = &(*link)->next) {
    HELDRANGE* h = *link;
    if (h->owner != holder || h->lockRecord != what) continue;
    if (what == HELD_PLAIN_RANGE && (h->offset != offset || h->length != length)) continue;
    *link = h->next;
    uint32_t off = h->offset, len = h->length;
    SHAREDFREE(h);
    release_uncovered(f, off, len);
    return true;
  }
  return false;
}

// Drops every lock of a record, the header or the whole file that the holder
// still has in the FILEREC; with plain also the ranges it took by offset.
void drop_all_records(FILEREC* f, const void* holder, bool plain = false) {
  if (!f) return;
  for (HELDRANGE** link = &f->held; *link;) {
    HELDRANGE* h = *link;
    if (h->owner == holder && (plain || h->lockRecord != HELD_PLAIN_RANGE)) {
      *link = h->next;
      uint32_t off = h->offset, len = h->length;
      SHAREDFREE(h);
      release_uncovered(f, off, len);
    } else {
      link = &h->next;
    }
  }
}

// Whether another holder of the waiting task itself has a conflicting lock
// on the range: another holder of the same FILEREC (a FILEREC belongs to one
// task), or a holder of another FILEREC of the task for the same file (unless
// both descriptors take only read locks). Such a holder cannot let go while
// its own task waits. Holders of other tasks can: the wait gives the engine
// lock up, so they are waited for like other programs.
bool held_in_process(const FILEREC* f, uint32_t offset, uint32_t length, const void* holder) {
  if (held_by_other(f, offset, length, holder)) return true;
  for (const FILEREC* r = FILEREGISTRY(); r; r = r->next) {
    if (r == f || r->task != f->task || r->device != f->device || r->inode != f->inode) continue;
    if (!r->writable && !f->writable) continue;
    for (const HELDRANGE* h = r->held; h; h = h->next)
      if (overlaps(h->offset, h->length, offset, length)) return true;
  }
  return false;
}

// The waiting loop may ask the user only through a window the task has bound
// to its current work area, while no engine lock call is running and the
// error level lets the message show; otherwise the caller gives up.
bool prompt_possible() {
  _TASKINFO_* t = task();
  if (!t || t->errorLevel == 0) return false;
  WA* wa = current_workarea();
  return wa && !wa->lockInProgress && wa->boundWindows;
}

int take_with_retry(FILEREC* f, uint32_t offset, uint32_t length, const void* holder, int32_t what) {
  if (!f) return -2;
  if (try_take(f, offset, length, holder, what)) return 0;
  // Waiting (or asking the user to wait) for a holder that cannot run would
  // never end.
  if (held_in_process(f, offset, length, holder)) return -2;
  _TASKINFO_* t = task();
  const time_t timeout = t && t->lockTimeout ? static_cast<uint16_t>(t->lockTimeout) : 1;
  unsigned pause = PAUSE_FIRST_MS;
  for (;;) {
    time_t start = plat::now();
    for (;;) {
      {
        // Other tasks run while this one pauses (one of them may be the
        // holder). Nothing of theirs is kept across the pause: f, holder
        // and the task row are this task's own.
        plat::EngineYield wait;
        plat::sleep_ms(pause);
      }
      pause = std::min(pause * 2, PAUSE_MAX_MS);
      if (try_take(f, offset, length, holder, what)) return 0;
      time_t now = plat::now();
      if (now < start) start = now;  // the clock was set back: count from here
      // The clock counts whole seconds: a difference of t could be a few
      // milliseconds after a wait that began late in a second, so the wait
      // ends only when more than t have passed, never less than t seconds.
      if (now - start > timeout) break;
    }
    if (!prompt_possible()) return -2;
    report_msg(zbe::E_LOCK_WAIT);
  }
}

LOCKNODE* find_node(const DBFAREA* d, uint32_t record) {
  for (LOCKNODE* n = d->lockHead; n; n = n->next)
    if (n->record == record) return n;
  return nullptr;
}

bool append_node(DBFAREA* d, uint32_t record) {
  auto* n = static_cast<LOCKNODE*>(mem_alloc(sizeof(LOCKNODE)));
  if (!n) return false;
  n->record = record;
  n->prev = d->lockTail;
  n->next = nullptr;
  if (d->lockTail)
    d->lockTail->next = n;
  else
    d->lockHead = n;
  d->lockTail = n;
  return true;
}

void unlink_node(DBFAREA* d, LOCKNODE* n) {
  if (n->prev)
    n->prev->next = n->next;
  else
    d->lockHead = n->next;
  if (n->next)
    n->next->prev = n->prev;
  else
    d->lockTail = n->prev;
  mem_free(n);
}

bool holds_record(const DBFAREA* d, uint32_t record) {
  return record && (d->singleLockedRecord == record || find_node(d, record));
}

// The holder of a range taken through the plain forms: the current work area
// when the file is its table or memo file, else the task's area whose file
// it is (so that the range goes with that area's close), else the current
// area.
const void* plain_holder(const FILEREC* f) {
  WA* current = current_workarea();
  auto owns = [f](const WA* wa) {
    return wa && wa->dbf && (wa->dbf->tableFile == f || wa->dbf->memoFile == f);
  };
  if (owns(current)) return current;
  _TASKINFO_* t = task();
  if (t && t->areaTable)
    for (int i = 0; i < AREATABLE_ROWS; ++i)
      if (owns(t->areaTable[i].area)) return t->areaTable[i].area;
  return current;
}

}  // namespace

bool LOCKRANGEOF(const WA* wa, int32_t record, uint32_t* offset, uint32_t* length) {
  const DBFAREA* d = wa ? wa->dbf : nullptr;
  if (!d || !d->tableFile) return false;
  const bool schemeA = wa->structuralBag != 0;
  uint32_t off, len = 1;
  if (record >= 1) {
    // In 64 bits: a record of a table past 1 GB would otherwise lock a byte
    // outside the whole-file range, and past 3 GB one that wrapped round.
    const int64_t at = schemeA ? int64_t(SCHEME_A_TOP) - record
                               : int64_t(SCHEME_B_BASE) + dbf_header_length(d) +
                                     (int64_t(record) - 1) * d->recordLength;
    if (at < 0 || at > int64_t(SCHEME_A_TOP)) return false;
    off = static_cast<uint32_t>(at);
  } else if (record == 0) {
    off = schemeA ? SCHEME_A_TOP : SCHEME_B_BASE;
  } else if (schemeA) {
    len = SCHEME_A_TOP / (uint32_t(d->recordLength) + 1);
    off = SCHEME_A_TOP - len;  // ends just below the header lock byte
  } else {
    off = SCHEME_B_BASE;
    len = SCHEME_B_FILE_LENGTH;
  }
  if (offset) *offset = off;
  if (length) *length = len;
  return true;
}

int LOCKREGIONRETRYFOR(FILEREC* f, uint32_t offset, uint32_t length, const void* holder) {
  return take_with_retry(f, offset, length, holder, HELD_PLAIN_RANGE);
}

int UNLOCKREGIONFOR(FILEREC* f, uint32_t offset, uint32_t length, const void* holder) {
  if (!f) return 0;
  // A range that is not held is released only where nobody holds it.
  if (!drop_held(f, holder, HELD_PLAIN_RANGE, offset, length)) release_uncovered(f, offset, length);
  return 0;
}

int LOCKREGIONRETRY(FILEREC* f, uint32_t offset, uint32_t length) {
  return LOCKREGIONRETRYFOR(f, offset, length, plain_holder(f));
}

int UNLOCKREGION(FILEREC* f, uint32_t offset, uint32_t length) {
  return UNLOCKREGIONFOR(f, offset, length, plain_holder(f));
}

void UNLOCKALLFOR(FILEREC* f, const void* holder) { drop_all_records(f, holder, true); }

int LOCKRECORD(WA* wa, int32_t r, int listFlag) {
  DBFAREA* d = dbf(wa);
  if (!d || !d->shared) return 0;
  if (r < -1) r = -1;
  if (d->lockState == 1) return 0;
  const uint32_t rec = static_cast<uint32_t>(r);
  if (r >= 1) {
    if (!listFlag && d->singleLockedRecord == rec) return 0;
    if (find_node(d, rec)) return 0;
    if (listFlag && d->singleLockedRecord == rec) {
      // The record is already locked: it moves into the list, never released
      // in between, so no other program can take it meanwhile.
      if (!append_node(d, rec)) return -1;
      d->singleLockedRecord = 0;
      return 0;
    }
  }
  if (r == 0 && d->lockState == 0) return 0;
  uint32_t offset, length;
  // A record beyond the lock area has no byte to lock; what is held stays.
  if (!LOCKRANGEOF(wa, r, &offset, &length)) {
    report(zbe::E_LOCK);
    return -2;
  }
  if (r == -1 && UNLOCKRECORD(wa, -1) < 0) return -1;
  if (r >= 1 && d->singleLockedRecord && UNLOCKRECORD(wa, static_cast<int32_t>(d->singleLockedRecord)) < 0)
    return -1;
  int rc = take_with_retry(d->tableFile, offset, length, wa, r);
  if (rc != 0) return rc;
  // Another program may have changed the record before the lock was held:
  // what was read of it before counts no more.
  if (r != 0) d->storedRecord = 0;
  if (r >= 1 && !listFlag) {
    d->singleLockedRecord = rec;
  } else if (r == -1) {
    d->lockState = 1;
  } else if (r == 0) {
    d->lockState = 0;
  } else if (!append_node(d, rec)) {
    drop_held(d->tableFile, wa, r);
    return -1;
  }
  return 0;
}

bool RECORDHELD(const WA* wa, uint32_t r) {
  const DBFAREA* d = wa->dbf;
  return !d->shared || d->lockState == 1 || holds_record(d, r);
}

int UNLOCKRECORD(WA* wa, int32_t r) {
  DBFAREA* d = dbf(wa);
  if (!d || !d->shared) return 0;
  if (r < -1) r = -1;
  FILEREC* f = d->tableFile;
  if (r == -1) {
    if (d->lockState == 1) drop_held(f, wa, -1);
    if (d->lockState == 0) drop_held(f, wa, 0);
    d->lockState = -1;
    while (d->lockHead) {
      drop_held(f, wa, static_cast<int32_t>(d->lockHead->record));
      unlink_node(d, d->lockHead);
    }
  }
  if (r == 0 && d->lockState == 0) {
    drop_held(f, wa, 0);
    d->lockState = -1;
  }
  if ((r == -1 || r >= 1) && d->singleLockedRecord) {
    drop_held(f, wa, static_cast<int32_t>(d->singleLockedRecord));
    d->singleLockedRecord = 0;
  }
  if (r >= 1) {
    if (LOCKNODE* n = find_node(d, static_cast<uint32_t>(r))) {
      drop_held(f, wa, r);
      unlink_node(d, n);
    }
  }
  if (r == -1) {
    // Whatever the area's record says, nothing of its table stays locked.
    drop_all_records(f, wa);
    if (UNLOCKORDERSFLUSH(wa) < 0) return -1;
  }
  return 0;
}

int RECORDLOCKEDTEST(WA* wa, int32_t r) {
  DBFAREA* d = dbf(wa);
  if (!d || !d->shared || d->lockState == 1) return 0;
  if (r < -1) r = -1;
  if (r >= 1 && holds_record(d, static_cast<uint32_t>(r))) return 0;
  if (r == 0 && d->lockState == 0) return 0;
  uint32_t offset, length;
  if (!LOCKRANGEOF(wa, r, &offset, &length)) return 0;
  if (held_by_other(d->tableFile, offset, length, wa)) return 1;
  // Asked without taking anything: a trial lock and its release would drop
  // bytes this open already holds.
  return plat::region_locked_elsewhere(FILEDOSHANDLE(d->tableFile), offset, length, true) ? 1 : 0;
}

int FILELOCKREFRESH(WA* wa, int flushFlag) {
  DBFAREA* d = dbf(wa);
  if (!d || !d->shared) return 0;
  // A file lock already held is kept, not released and taken again.
  if (d->lockState != 1) {
    if (RECORDLOCKEDTEST(wa, -1) == 0 && UNLOCKRECORD(wa, -1) < 0) return -1;
    int rc = LOCKRECORD(wa, -1, 0);
    if (rc < 0) return rc;
  }
  FILELOCKORDERSREFRESH(wa, flushFlag);
  return 0;
}

// Hook: once orders exist, every order's bag header access begins here
// (ORDERHEADERREFRESH, with the flush flag also TAGFLUSHPAGES).
int FILELOCKORDERSREFRESH(WA*, int) { return 0; }

// Hook: once orders exist, every bag of the area ends its header access here
// (ORDERHEADERFLUSH), writing back changed orders.
int UNLOCKORDERSFLUSH(WA*) { return 0; }

extern "C" {

MRESULT DBFLOCK(WA* wa, DBLOCKINFO* info) {
  if (!info) return 0;
  info->result = 0;
  if (!frame(wa, "VR")) return 0;
  DBFAREA* d = wa->dbf;
  const int32_t record = static_cast<int32_t>(info->record);
  switch (info->method) {
    case 1:
      info->result = FILELOCKREFRESH(wa, 0) == 0 ? 1 : 0;
      break;
    case 2:
      if (record >= 0 && LOCKRECORD(wa, record, 1) >= 0) {
        // An unchanged record is read again at its next use: another
        // program may have changed it before the lock was held.
        d->bufferValid = d->changed;
        info->result = 1;
      }
      break;
    case 3:
      if (record == 0)
        info->result = d->lockState == 1 ? 1 : 0;
      else
        info->result = holds_record(d, info->record) ? 1 : 0;
      if (!info->result) info->result = static_cast<uint16_t>(RECORDLOCKEDTEST(wa, record == 0 ? -1 : record));
      break;
    case 4: {
      uint16_t copied = 0;
      for (const LOCKNODE* n = d->lockHead; n; n = n->next) {
        if (!info->output || (info->outputCapacity && copied >= info->outputCapacity)) {
          info->count = copied;
          report(zbe::E_BAD_ADDRESS);
          return 0;
        }
        info->output[copied++] = n->record;
      }
      info->count = copied;
      info->result = 1;
      break;
    }
    case 5: {
      uint16_t count = 0;
      for (const LOCKNODE* n = d->lockHead; n; n = n->next) ++count;
      info->count = count;
      info->result = 1;
      break;
    }
    default:
      break;
  }
  return info->result;
}

MRESULT DBFUNLOCK(WA* wa, uint32_t record) {
  if (!frame(wa, "VF")) return 0;
  int32_t r = record == 0 ? -1 : static_cast<int32_t>(record);
  return UNLOCKRECORD(wa, r) >= 0 ? 1 : 0;
}

}  // extern "C"
