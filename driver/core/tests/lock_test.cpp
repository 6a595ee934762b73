// Record, header and file locks through the method table: offsets of both
// schemes, the single lock and the lock list, the waiting loop, and conflicts
// between work areas, tasks and programs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "dbf_support.h"
#include "zbe/dbfarea.h"
#include "fake_services.h"
#include "file.h"
#include "lock.h"
#include "methods.h"
#include "plat/platform.h"
#include "services.h"
#include "table_support.h"

using dbftest::TempDir;

namespace {

constexpr uint32_t kRecord3B = 0x40000078;  // 0x40000000 + 98 + 2 x 11
constexpr uint32_t kRecord3A = 0x7FFFFFFB;

// Header length 98, record length 11, four records.
std::vector<unsigned char> small_table() {
  return dbftest::make_dbf(0x03, {{"NAME", 'C', 10}}, {" one", " two", " three", " four"}, 98);
}

int held_count(const FILEREC* f) {
  int n = 0;
  for (const HELDRANGE* h = f->held; h; h = h->next) ++n;
  return n;
}

MRESULT lock_method(WA* wa, uint16_t method, uint32_t record, DBLOCKINFO* out = nullptr) {
  DBLOCKINFO info{};
  info.record = record;
  info.method = method;
  MRESULT r = wa->methods->DBFLOCK(wa, &info);
  if (out) *out = info;
  return r;
}
MRESULT wa_unlock(WA* wa, uint32_t r) { return wa->methods->DBFUNLOCK(wa, r); }
MRESULT lock_record(WA* wa, uint32_t r) { return lock_method(wa, 2, r); }
MRESULT is_locked(WA* wa, uint32_t r) { return lock_method(wa, 3, r); }
uint16_t list_count(WA* wa) {
  DBLOCKINFO info{};
  lock_method(wa, 5, 0, &info);
  return info.count;
}

// Another open of the file that holds one byte, as another program would.
struct Blocker {
  explicit Blocker(const std::string& path) : fd(open(path.c_str(), O_RDWR | O_CLOEXEC)) {}
  ~Blocker() {
    if (fd >= 0) close(fd);
  }
  bool hold(uint32_t offset, uint32_t length = 1) { return plat::lock_region(fd, offset, length, true); }
  void release(uint32_t offset, uint32_t length = 1) { plat::unlock_region(fd, offset, length); }
  int fd;
};

class Locks : public ::testing::Test {
 protected:
  void SetUp() override {
    tabletest::install();
    path_ = dir_.file("T.DBF");
    dbftest::write_file(path_, small_table());
  }
  void TearDown() override {
    tabletest::close_all();
    plat::set_clock_hook(nullptr);
  }
  WA* open_shared(int area = 1, const char* alias = "T") {
    WA* wa = tabletest::open_table(area, path_, alias, true);
    EXPECT_NE(wa, nullptr);
    if (wa) {
      EXPECT_EQ(wa->dbf->shared, 1);
    }
    return wa;
  }
  bool any_lock_elsewhere() { return tabletest::locked_elsewhere(path_, 0x40000000u, 0x3FFFFFFFu); }
  TempDir dir_;
  std::string path_;
};

TEST_F(Locks, OffsetsOfBothSchemes) {
  WA* wa = open_shared();
  ASSERT_NE(wa, nullptr);
  struct Case {
    int16_t schemeA;
    int32_t record;
    uint32_t offset, length;
  } cases[] = {
      {0, 3, kRecord3B, 1},
      {1, 3, kRecord3A, 1},
      {0, 0, 0x40000000u, 1},
      {1, 0, 0x7FFFFFFEu, 1},
      {0, -1, 0x40000000u, 0x3FFFFFFFu},
      {1, -1, 0x7FFFFFFEu - 0x0AAAAAAAu, 0x0AAAAAAAu},
  };
  for (const Case& c : cases) {
    wa->structuralBag = c.schemeA;
    uint32_t off = 0, len = 0;
    ASSERT_TRUE(LOCKRANGEOF(wa, c.record, &off, &len));
    EXPECT_EQ(off, c.offset) << c.schemeA << "/" << c.record;
    EXPECT_EQ(len, c.length) << c.schemeA << "/" << c.record;
  }
  // Scheme A's whole-file range ends just below the header lock byte.
  wa->structuralBag = 1;
  uint32_t off = 0, len = 0;
  LOCKRANGEOF(wa, -1, &off, &len);
  EXPECT_EQ(off + len - 1, 0x7FFFFFFDu);

  // The file itself shows the byte locked, and only that byte.
  for (int16_t schemeA : {0, 1}) {
    wa->structuralBag = schemeA;
    const uint32_t at = schemeA ? kRecord3A : kRecord3B;
    ASSERT_EQ(lock_record(wa, 3), 1);
    EXPECT_TRUE(tabletest::locked_elsewhere(path_, at, 1));
    EXPECT_FALSE(tabletest::locked_elsewhere(path_, at - 1, 1));
    EXPECT_FALSE(tabletest::locked_elsewhere(path_, at + 1, 1));
    ASSERT_EQ(wa_unlock(wa, 0), 1);
    EXPECT_FALSE(tabletest::locked_elsewhere(path_, at, 1));
  }
}

// Record offsets are computed in 64 bits: a record whose byte would lie
// beyond 0x7FFFFFFE (past the whole-file range, or wrapped round 4 GB) has
// no lock, and locking it is an error, not a lock somewhere else.
TEST_F(Locks, RecordOffsetsBeyondTheLockArea) {
  WA* wa = open_shared();
  ASSERT_NE(wa, nullptr);
  DBFAREA* d = wa->dbf;
  const uint16_t saved = d->recordLength;
  d->recordLength = 32733;
  // The last record of scheme B: 0x40000000 + 98 + (r - 1) x 32733 <= 0x7FFFFFFE.
  const int32_t last = int32_t((0x7FFFFFFEu - 0x40000000u - 98u) / 32733u) + 1;
  struct Case {
    int16_t schemeA;
    int32_t record;
    bool has;
    uint64_t offset;
  } cases[] = {
      {0, last, true, 0x40000000u + 98u + uint64_t(last - 1) * 32733u},
      {0, last + 1, false, 0},
      {0, 131300, false, 0},  // (r - 1) x 32733 wraps round 32 bits
      {1, 0x7FFFFFFE, true, 0},
      {1, 0x7FFFFFFF, false, 0},
  };
  for (const Case& c : cases) {
    wa->structuralBag = c.schemeA;
    uint32_t off = 0, len = 0;
    EXPECT_EQ(LOCKRANGEOF(wa, c.record, &off, &len), c.has) << c.schemeA << "/" << c.record;
    if (c.has) {
      EXPECT_EQ(off, c.offset) << c.schemeA << "/" << c.record;
      EXPECT_LE(uint64_t(off) + len, 0x7FFFFFFFu);
    }
  }
  wa->structuralBag = 0;
  fake::clear_reports();
  EXPECT_EQ(LOCKRECORD(wa, last + 1, 0), -2);
  EXPECT_EQ(fake::codes(), std::vector<int>{1700});
  EXPECT_EQ(d->singleLockedRecord, 0u);
  EXPECT_EQ(d->tableFile->held, nullptr);
  d->recordLength = saved;
}

TEST_F(Locks, ExclusiveTableNeverTouchesTheFile) {
  WA* wa = tabletest::open_table(1, path_, "T", false);
  ASSERT_NE(wa, nullptr);
  EXPECT_EQ(lock_method(wa, 1, 0), 1);
  EXPECT_EQ(lock_record(wa, 3), 1);
  EXPECT_EQ(is_locked(wa, 3), 0);
  EXPECT_EQ(LOCKRECORD(wa, 0, 0), 0);
  EXPECT_EQ(wa->dbf->lockState, -1);
  EXPECT_EQ(wa->dbf->singleLockedRecord, 0u);
  EXPECT_EQ(list_count(wa), 0);
  EXPECT_EQ(wa->dbf->tableFile->held, nullptr);
  EXPECT_FALSE(tabletest::locked_elsewhere(path_, 0x40000000u, 0x3FFFFFFFu));
  EXPECT_FALSE(tabletest::locked_elsewhere(path_, 0x40000000u, 0x40000000u));
  EXPECT_EQ(wa_unlock(wa, 0), 1);
  EXPECT_TRUE(fake::codes().empty());
}

TEST_F(Locks, ReadOnlyOpenLocksToo) {
  tabletest::FastClock fast;
  WA* ro = tabletest::open_table(1, path_, "RO", true, true);
  WA* rw = open_shared(2, "RW");
  ASSERT_TRUE(ro && rw);
  ASSERT_NE(ro->dbf->tableFile, rw->dbf->tableFile);
  ASSERT_EQ(lock_record(ro, 3), 1);
  EXPECT_TRUE(tabletest::locked_elsewhere(path_, kRecord3B, 1));
  EXPECT_EQ(is_locked(rw, 3), 1);
  EXPECT_EQ(lock_record(rw, 3), 0);
  ASSERT_EQ(wa_unlock(ro, 0), 1);
  EXPECT_EQ(lock_record(rw, 3), 1);
  EXPECT_EQ(is_locked(ro, 3), 1);
}

TEST_F(Locks, SingleLockAndList) {
  tabletest::FastClock fast;
  WA* wa = open_shared();
  ASSERT_NE(wa, nullptr);
  DBFAREA* d = wa->dbf;
  FILEREC* f = d->tableFile;
  uint32_t off5, off6, off7;
  LOCKRANGEOF(wa, 5, &off5, nullptr);
  LOCKRANGEOF(wa, 6, &off6, nullptr);
  LOCKRANGEOF(wa, 7, &off7, nullptr);

  // The single lock is taken once and replaced by the next single lock.
  ASSERT_EQ(LOCKRECORD(wa, 5, 0), 0);
  ASSERT_EQ(LOCKRECORD(wa, 5, 0), 0);
  EXPECT_EQ(held_count(f), 1);
  ASSERT_EQ(LOCKRECORD(wa, 6, 0), 0);
  EXPECT_EQ(d->singleLockedRecord, 6u);
  EXPECT_FALSE(tabletest::locked_elsewhere(path_, off5, 1));
  EXPECT_TRUE(tabletest::locked_elsewhere(path_, off6, 1));

  // A list lock replaces the single lock.
  ASSERT_EQ(lock_record(wa, 7), 1);
  EXPECT_EQ(d->singleLockedRecord, 0u);
  EXPECT_FALSE(tabletest::locked_elsewhere(path_, off6, 1));
  EXPECT_TRUE(tabletest::locked_elsewhere(path_, off7, 1));
  EXPECT_EQ(list_count(wa), 1);

  // A list lock of the record held as the single lock moves it into the
  // list without letting go: a holder waiting for the range would get it
  // the moment it was released, and the lock would then be refused.
  ASSERT_EQ(LOCKRECORD(wa, 5, 0), 0);
  auto* rival = static_cast<HELDRANGE*>(SHAREDALLOC(sizeof(HELDRANGE)));
  *rival = HELDRANGE{off5, 1, &rival, f->held, HELD_PLAIN_RANGE};
  f->held = rival;
  EXPECT_EQ(lock_record(wa, 5), 1);
  f->held = rival->next;
  SHAREDFREE(rival);
  EXPECT_EQ(d->singleLockedRecord, 0u);
  EXPECT_TRUE(tabletest::locked_elsewhere(path_, off5, 1));

  // Methods 4 and 5 list and count the list; method 4 stops at the end of
  // the caller's array.
  uint32_t out[2] = {0, 0};
  DBLOCKINFO info{};
  info.method = 4;
  info.output = out;
  info.outputCapacity = 2;
  ASSERT_EQ(wa->methods->DBFLOCK(wa, &info), 1);
  EXPECT_EQ(info.count, 2);
  EXPECT_EQ(out[0], 7u);
  EXPECT_EQ(out[1], 5u);
  info.outputCapacity = 1;
  EXPECT_EQ(wa->methods->DBFLOCK(wa, &info), 0);
  EXPECT_EQ(fake::codes(), std::vector<int>{3150});

  // Unlocking one record of the list leaves the others.
  ASSERT_EQ(wa_unlock(wa, 7), 1);
  EXPECT_EQ(list_count(wa), 1);
  EXPECT_FALSE(tabletest::locked_elsewhere(path_, off7, 1));
  EXPECT_TRUE(tabletest::locked_elsewhere(path_, off5, 1));
}

TEST_F(Locks, FileLockReleasesTheListAndCoversRecords) {
  WA* wa = open_shared();
  ASSERT_NE(wa, nullptr);
  DBFAREA* d = wa->dbf;
  ASSERT_EQ(lock_record(wa, 2), 1);
  ASSERT_EQ(lock_record(wa, 4), 1);
  ASSERT_EQ(LOCKRECORD(wa, 3, 0), 0);
  ASSERT_EQ(lock_method(wa, 1, 0), 1);
  EXPECT_EQ(d->lockState, 1);
  EXPECT_EQ(list_count(wa), 0);
  EXPECT_EQ(d->singleLockedRecord, 0u);
  ASSERT_EQ(held_count(d->tableFile), 1);
  EXPECT_EQ(d->tableFile->held->lockRecord, -1);
  EXPECT_EQ(is_locked(wa, 0), 1);
  // Covered by the file lock: granted at once, nothing more taken.
  EXPECT_EQ(lock_record(wa, 9), 1);
  EXPECT_EQ(list_count(wa), 0);
  EXPECT_EQ(held_count(d->tableFile), 1);
  // A second file lock keeps the one held.
  EXPECT_EQ(lock_method(wa, 1, 0), 1);
  EXPECT_TRUE(any_lock_elsewhere());
  ASSERT_EQ(wa_unlock(wa, 0), 1);
  EXPECT_EQ(d->lockState, -1);
  EXPECT_FALSE(any_lock_elsewhere());
}

TEST_F(Locks, SchemeSwitchReleasesWhatWasTaken) {
  WA* wa = open_shared();
  ASSERT_NE(wa, nullptr);
  ASSERT_EQ(LOCKRECORD(wa, 0, 0), 0);  // header
  ASSERT_EQ(lock_record(wa, 3), 1);    // list
  ASSERT_EQ(LOCKRECORD(wa, 4, 0), 0);  // single
  wa->structuralBag = 1;               // the structural index is attached
  ASSERT_EQ(wa_unlock(wa, 3), 1);
  EXPECT_FALSE(tabletest::locked_elsewhere(path_, kRecord3B, 1));
  EXPECT_TRUE(tabletest::locked_elsewhere(path_, 0x40000000u, 1));
  ASSERT_EQ(wa_unlock(wa, 0), 1);
  EXPECT_FALSE(any_lock_elsewhere());
  EXPECT_FALSE(tabletest::locked_elsewhere(path_, 0x40000000u, 0x40000000u));
  EXPECT_EQ(wa->dbf->tableFile->held, nullptr);
}

TEST_F(Locks, NoLockSurvivesUnlockOrClose) {
  // Two areas of the task share one FILEREC; closing one drops its locks only.
  WA* a = open_shared(1, "A");
  WA* b = open_shared(2, "B");
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->dbf->tableFile, b->dbf->tableFile);
  ASSERT_EQ(LOCKRECORD(a, 0, 0), 0);
  ASSERT_EQ(lock_record(a, 1), 1);
  ASSERT_EQ(LOCKRECORD(a, 2, 0), 0);
  ASSERT_EQ(lock_record(b, 4), 1);
  fake::task_row()->currentArea = 1;
  ASSERT_EQ(a->methods->DBFCLOSE(a), 1);
  uint32_t off4;
  LOCKRANGEOF(b, 4, &off4, nullptr);
  EXPECT_TRUE(tabletest::locked_elsewhere(path_, off4, 1));
  EXPECT_FALSE(tabletest::locked_elsewhere(path_, 0x40000000u, off4 - 0x40000000u));
  EXPECT_EQ(held_count(b->dbf->tableFile), 1);
  fake::task_row()->currentArea = 2;
  ASSERT_EQ(b->methods->DBFCLOSE(b), 1);
  EXPECT_FALSE(any_lock_elsewhere());
}

// The waiting loop: how long it retries by the clock, when it gives up and
// when it asks.
class LockWait : public Locks {
 protected:
  static time_t step_clock() {
    time_t v = 1700000000 + reads_ / 3;
    ++reads_;
    if (first_ < 0) first_ = v;
    last_ = v;
    return v;
  }
  void start_clock() {
    reads_ = 0;
    first_ = last_ = -1;
    plat::set_clock_hook(step_clock);
  }
  static inline int reads_ = 0;
  static inline time_t first_ = -1, last_ = -1;
};

TEST_F(LockWait, RetriesForTheTimeOutThenGivesUp) {
  WA* wa = open_shared();
  ASSERT_NE(wa, nullptr);
  Blocker other(path_);
  ASSERT_TRUE(other.hold(kRecord3B));
  struct Case {
    int16_t timeout;
    time_t waited;
  } cases[] = {{0, 2}, {1, 2}, {2, 3}};  // whole seconds: t + 1 counts so that at least t pass
  for (const Case& c : cases) {
    fake::task_row()->lockTimeout = c.timeout;
    start_clock();
    EXPECT_EQ(LOCKRECORD(wa, 3, 0), -2) << c.timeout;
    EXPECT_EQ(last_ - first_, c.waited) << c.timeout;
    EXPECT_GT(reads_, 2) << c.timeout;  // it tried again, not just once
  }
  // Released within the time-out: the retry gets it.
  fake::task_row()->lockTimeout = 0;
  start_clock();
  tabletest::set_message_hook(nullptr);
  static Blocker* blocker;
  blocker = &other;
  plat::set_clock_hook([]() -> time_t {
    time_t v = step_clock();
    if (reads_ == 2) blocker->release(kRecord3B);
    return v;
  });
  EXPECT_EQ(LOCKRECORD(wa, 3, 0), 0);
  EXPECT_EQ(wa->dbf->singleLockedRecord, 3u);
  EXPECT_TRUE(fake::codes().empty());
}

TEST_F(LockWait, AsksOnlyWhenTheUserCanAnswer) {
  WA* wa = open_shared();
  ASSERT_NE(wa, nullptr);
  Blocker other(path_);
  int window = 0;
  struct Case {
    const char* what;
    bool bound;
    int16_t inProgress;
    int16_t errorLevel;
  } giveUp[] = {
      {"no bound window", false, 0, 2},
      {"engine lock call", true, 1, 2},
      {"error level 0", true, 0, 0},
  };
  tabletest::FastClock fast;
  ASSERT_TRUE(other.hold(kRecord3B));
  for (const Case& c : giveUp) {
    wa->boundWindows = c.bound ? &window : nullptr;
    wa->lockInProgress = c.inProgress;
    fake::task_row()->errorLevel = c.errorLevel;
    fake::clear_reports();
    EXPECT_EQ(LOCKRECORD(wa, 3, 0), -2) << c.what;
    EXPECT_EQ(lock_record(wa, 3), 0) << c.what;
    EXPECT_TRUE(fake::codes().empty()) << c.what;
  }

  // With a bound window the prompt goes through the message path (shown
  // under "Data Driver Lock Violation"); the retry after it gets the lock.
  wa->boundWindows = &window;
  wa->lockInProgress = 0;
  fake::task_row()->errorLevel = 2;
  fake::clear_reports();
  int prompts = 0;
  tabletest::set_message_hook([&](int code) {
    if (code == 6240 && ++prompts == 2) other.release(kRecord3B);
  });
  EXPECT_EQ(LOCKRECORD(wa, 3, 0), 0);
  EXPECT_EQ(prompts, 2);
  ASSERT_EQ(fake::reports().size(), 2u);
  for (const auto& r : fake::reports()) {
    EXPECT_EQ(r.code, 6240);
    EXPECT_TRUE(r.msg);
  }
  wa->boundWindows = nullptr;
}

// A holder in this process cannot let go while the waiting task runs (one
// task at a time): the wait gives up at once instead of prompting for ever.
TEST_F(LockWait, HolderInThisProcessGivesUpAtOnce) {
  tabletest::FastClock fast;
  struct Case {
    const char* what;
    bool readOnlyHolder;  // a record of its own for the same file
  } cases[] = {{"area sharing the FILEREC", false}, {"area with a FILEREC of its own", true}};
  int window = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WA* holder = tabletest::open_table(1, path_, "A", true, c.readOnlyHolder);
    WA* waiter = open_shared(2, "B");
    ASSERT_TRUE(holder && waiter);
    ASSERT_EQ(holder->dbf->tableFile == waiter->dbf->tableFile, !c.readOnlyHolder);
    ASSERT_EQ(LOCKRECORD(holder, 3, 0), 0);
    waiter->boundWindows = &window;
    fake::task_row()->errorLevel = 2;
    fake::clear_reports();
    int prompts = 0;
    // Without the in-process test the wait would prompt for ever; let it end.
    tabletest::set_message_hook([&](int code) {
      if (code == 6240 && ++prompts == 3) UNLOCKRECORD(holder, 3);
    });
    EXPECT_EQ(LOCKRECORD(waiter, 3, 0), -2);
    EXPECT_EQ(prompts, 0);
    EXPECT_TRUE(fake::codes().empty());
    tabletest::set_message_hook(nullptr);
    waiter->boundWindows = nullptr;
    tabletest::close_all();
  }
}

// Ranges taken by offset (the memo header, a bag header) belong to the area
// that took them and go with its close, also while another area keeps the
// FILEREC open.
TEST_F(Locks, CloseDropsRangesTakenByOffset) {
  tabletest::FastClock fast;
  const std::string memoPath = dir_.file("M.FPT");
  const std::string table = dir_.file("M.DBF");
  dbftest::write_file(table, dbftest::make_dbf(0xF5, {{"NAME", 'C', 10}, {"NOTE", 'M', 10}}, {" one"}));
  std::vector<unsigned char> fpt(512, 0);
  fpt[3] = 8;
  fpt[7] = 64;
  dbftest::write_file(memoPath, fpt);
  WA* a = tabletest::open_table(1, table, "A", true);
  WA* b = tabletest::open_table(2, table, "B", true);
  WA* other = open_shared(3, "T");
  ASSERT_TRUE(a && b && other);
  ASSERT_NE(a->dbf->memoFile, nullptr);
  ASSERT_EQ(a->dbf->memoFile, b->dbf->memoFile);
  ASSERT_EQ(a->dbf->tableFile, b->dbf->tableFile);
  FILEREC* memo = a->dbf->memoFile;
  FILEREC* dbf = a->dbf->tableFile;
  // The memo header by its own holder; a table range by the plain form while
  // another table's area is current: filed under the area that owns the file.
  ASSERT_EQ(LOCKREGIONRETRYFOR(memo, 0x40000000u, 1, a), 0);
  fake::task_row()->currentArea = 3;
  ASSERT_EQ(LOCKREGIONRETRY(dbf, 0x50000000u, 1), 0);
  EXPECT_EQ(LOCKREGIONRETRYFOR(memo, 0x40000000u, 1, b), -2);
  fake::task_row()->currentArea = 1;
  ASSERT_EQ(a->methods->DBFCLOSE(a), 1);
  EXPECT_EQ(LOCKREGIONRETRYFOR(memo, 0x40000000u, 1, b), 0);
  EXPECT_EQ(LOCKREGIONRETRYFOR(dbf, 0x50000000u, 1, b), 0);
  fake::task_row()->currentArea = 2;
  ASSERT_EQ(b->methods->DBFCLOSE(b), 1);
  EXPECT_FALSE(tabletest::locked_elsewhere(memoPath, 0x40000000u, 1));
  EXPECT_FALSE(tabletest::locked_elsewhere(table, 0x40000000u, 0x3FFFFFFFu));
}

// Conflicts: whoever holds record 3, the other side sees it held and is
// refused; once released, the other side gets it.
void expect_refused(WA* wa) {
  EXPECT_EQ(is_locked(wa, 3), 1);
  EXPECT_EQ(is_locked(wa, 0), 1);  // the whole file is not free either
  EXPECT_EQ(is_locked(wa, 2), 0);
  EXPECT_EQ(lock_record(wa, 3), 0);
  EXPECT_EQ(lock_method(wa, 1, 0), 0);
  EXPECT_EQ(lock_record(wa, 2), 1);
}

TEST_F(Locks, ConflictBetweenAreasOfOneTask) {
  tabletest::FastClock fast;
  WA* a = open_shared(1, "A");
  WA* b = open_shared(2, "B");
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->dbf->tableFile, b->dbf->tableFile);
  ASSERT_EQ(lock_record(a, 3), 1);
  expect_refused(b);
  ASSERT_EQ(wa_unlock(a, 0), 1);
  EXPECT_EQ(is_locked(b, 3), 0);
  EXPECT_EQ(lock_record(b, 3), 1);
  EXPECT_EQ(lock_record(a, 3), 0);
}

TEST_F(Locks, ConflictBetweenTasks) {
  tabletest::FastClock fast;
  WA* a = open_shared();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(lock_record(a, 3), 1);
  tabletest::TaskSim other(2);
  WA* b = nullptr;
  // One task runs at a time: each step of the other task runs to its end.
  std::thread([&] {
    tabletest::set_thread_task(&other);
    b = tabletest::open_table(1, path_, "T", true);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b->dbf->tableFile, a->dbf->tableFile);
    expect_refused(b);
  }).join();
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(wa_unlock(a, 0), 1);
  std::thread([&] {
    tabletest::set_thread_task(&other);
    EXPECT_EQ(lock_record(b, 3), 1);
  }).join();
  EXPECT_EQ(lock_record(a, 3), 0);
  std::thread([&] {
    tabletest::set_thread_task(&other);
    tabletest::close_all();
  }).join();
  EXPECT_EQ(lock_record(a, 3), 1);
}

TEST_F(Locks, ConflictBetweenPrograms) {
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  // The child opens the table itself: it must not share this program's open.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    tabletest::install();
    WA* wa = tabletest::open_table(1, path_, "T", true);
    char x = 'r';
    int rc = !wa || lock_record(wa, 3) != 1 ? 1 : 0;
    if (write(ready[1], &x, 1) != 1 || read(done[0], &x, 1) != 1) rc = 2;
    tabletest::close_all();
    _exit(rc);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  WA* wa = nullptr;
  {
    tabletest::FastClock fast;
    wa = open_shared();
    if (wa) {
      expect_refused(wa);
    }
  }
  ASSERT_EQ(write(done[1], &c, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The program has ended (closing its table): nothing of it stays locked.
  ASSERT_NE(wa, nullptr);
  EXPECT_EQ(lock_record(wa, 3), 1);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

}  // namespace
