// A write that cannot be made keeps its edit for a retry on the same record,
// but a move away drops it: the changed mark never reaches a record that was
// not edited, where it would later write a stale image over another
// program's change (a lost update).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "dbf_support.h"
#include "zbe/dbfarea.h"
#include "fake_services.h"
#include "lock.h"
#include "methods.h"
#include "table_support.h"

namespace {

constexpr uint16_t kHeader = 65;  // one field
constexpr uint16_t kLength = 11;  // delete byte + C(10)

std::string padded(const char* text) {
  std::string s(text);
  s.resize(kLength, ' ');
  return s;
}

std::vector<unsigned char> five_records() {
  return dbftest::make_dbf(0x03, {{"NAME", 'C', 10}}, {" one", " two", " three", " four", " five"});
}

std::string record_in(const std::string& path, uint32_t n) {
  const auto file = dbftest::read_file(path);
  const size_t at = kHeader + size_t(n - 1) * kLength;
  if (file.size() < at + kLength) return "";
  return std::string(file.begin() + long(at), file.begin() + long(at + kLength));
}

std::string image(WA* wa) { return std::string(reinterpret_cast<char*>(wa->dbf->currentImage), kLength); }

// Runs step on a thread of its own, as the given task.
void as_task(tabletest::TaskSim& task, const std::function<void()>& step) {
  std::thread t([&] {
    tabletest::set_thread_task(&task);
    step();
  });
  t.join();
}

// A move away from a record whose write the other side refuses.
struct Move {
  const char* name;
  uint32_t from;  // the record edited (and locked by the other side)
  uint32_t to;    // where the move lands
  std::function<MRESULT(WA*)> go;
};

const Move kMoves[] = {
    {"go", 1, 2, [](WA* wa) { return DBFGO(wa, 2); }},
    {"skip", 1, 2, [](WA* wa) { return DBFSKIP(wa, 1); }},
    {"filtered skip", 1, 2, [](WA* wa) { return DBFSKIPFILTER(wa, 1); }},
    {"go top", 2, 1, [](WA* wa) { return DBFGOTOP(wa); }},
    {"go bottom", 1, 5, [](WA* wa) { return DBFGOBOTTOM(wa); }},
};

class MoveFlush : public ::testing::Test {
 protected:
  void SetUp() override {
    tabletest::install();
    path_ = dir_.file("T.DBF");
  }
  void TearDown() override { tabletest::close_all(); }

  // A edits record `from` and moves while its write is refused: the move
  // reports the refusal, lands on `to` with the record as stored and nothing
  // marked changed.
  void edit_and_move_refused(WA* a, const Move& m, int code) {
    ASSERT_EQ(DBFGO(a, m.from), 1);
    const std::string edit = padded(" A edit");
    ASSERT_EQ(DBFPUTREC(a, edit.data()), 1);
    fake::clear_reports();
    EXPECT_EQ(m.go(a), 0);
    EXPECT_EQ(fake::codes(), std::vector<int>{code});
    EXPECT_EQ(a->dbf->recordNumber, m.to);
    EXPECT_EQ(a->dbf->changed, 0);
    EXPECT_EQ(a->dbf->eof, 0);
    fake::clear_reports();
    EXPECT_EQ(DBFGO(a, a->dbf->recordNumber), 1);  // reads the record as stored
    EXPECT_EQ(image(a), record_in(path_, m.to));
    EXPECT_EQ(a->dbf->changed, 0);
  }

  // After the other side changed record `to`, A moves on: nothing of A's
  // reaches either record.
  void move_on_and_check(WA* a, const Move& m, const std::string& before, const std::string& theirs) {
    fake::clear_reports();
    EXPECT_EQ(DBFGO(a, 3 + (m.to == 3)), 1);
    EXPECT_TRUE(fake::codes().empty());
    EXPECT_EQ(record_in(path_, m.to), theirs) << "their change survives";
    EXPECT_EQ(record_in(path_, m.from), before) << "the dropped edit was not written later";
  }

  // Opens the table shared as the other task, which then holds the lock of
  // the record; null when either failed.
  WA* open_holding(tabletest::TaskSim& task, int32_t record) {
    WA* b = nullptr;
    as_task(task, [&] {
      b = tabletest::open_table(1, path_, "B", true);
      if (b && LOCKRECORD(b, record, 1) != 0) b = nullptr;
    });
    return b;
  }

  dbftest::TempDir dir_;
  std::string path_;
};

// Nothing refused: every move writes the pending edit before it leaves, and
// the count of a record appended by a copy, on an exclusive table (whose
// blocks wait in the cache) as on a shared one. A move that only sets the
// position is for when nothing is pending.
TEST_F(MoveFlush, EveryMoveWritesWhatIsPendingFirst) {
  for (const bool shared : {false, true}) {
    for (const Move& m : kMoves) {
      SCOPED_TRACE(std::string(m.name) + (shared ? ", shared" : ", exclusive"));
      dbftest::write_file(path_, five_records());
      WA* a = tabletest::open_table(1, path_, "A", shared);
      ASSERT_NE(a, nullptr);
      ASSERT_EQ(DBFGO(a, m.from), 1);
      const std::string edit = padded(" A edit");
      ASSERT_EQ(DBFPUTREC(a, edit.data()), 1);
      fake::clear_reports();
      EXPECT_EQ(m.go(a), 1);
      EXPECT_EQ(a->dbf->recordNumber, m.to);
      EXPECT_EQ(a->dbf->changed, 0);
      // A copy appended, then a step back.
      ASSERT_EQ(DBFGO(a, 2), 1);
      ASSERT_EQ(DBFAPPEND(a, 1), 1);
      ASSERT_EQ(a->dbf->recordNumber, 6u);
      EXPECT_EQ(DBFSKIP(a, -1), 1);
      EXPECT_EQ(a->dbf->recordNumber, 5u);
      EXPECT_EQ(a->dbf->appended, 0);
      EXPECT_TRUE(fake::codes().empty());
      tabletest::close_all();
      EXPECT_EQ(record_in(path_, m.from), edit);
      const auto file = dbftest::read_file(path_);
      ASSERT_GE(file.size(), 8u);
      EXPECT_EQ(file[4], 6);
      EXPECT_EQ(record_in(path_, 6), record_in(path_, 2));
    }
  }
}

// Two tasks of one program: B holds the lock of the record A edits.
TEST_F(MoveFlush, MoveAwayFromARefusedWriteDropsTheEditBetweenThreads) {
  tabletest::FastClock fast;
  for (const Move& m : kMoves) {
    SCOPED_TRACE(m.name);
    dbftest::write_file(path_, five_records());
    const std::string before = record_in(path_, m.from);
    tabletest::TaskSim taskB(2);
    auto as_b = [&](const std::function<void()>& step) { as_task(taskB, step); };
    WA* b = open_holding(taskB, int32_t(m.from));
    ASSERT_NE(b, nullptr);
    WA* a = tabletest::open_table(1, path_, "A", true);
    ASSERT_NE(a, nullptr);

    // No move: a refused write keeps the edit for a retry.
    ASSERT_EQ(DBFGO(a, m.from), 1);
    const std::string edit = padded(" A edit");
    ASSERT_EQ(DBFPUTREC(a, edit.data()), 1);
    fake::clear_reports();
    EXPECT_EQ(DBFFLUSH(a), 0);
    EXPECT_EQ(DBFUNLOCK(a, 0), 1);
    EXPECT_EQ(fake::codes(), (std::vector<int>{6250, 6250}));
    EXPECT_EQ(a->dbf->changed, 1);
    EXPECT_EQ(image(a), edit);
    ASSERT_EQ(DBFGOCOLD(a), 1);

    edit_and_move_refused(a, m, 6250);
    const std::string theirs = padded(" B edit");
    as_b([&] {
      ASSERT_EQ(DBFGO(b, m.to), 1);
      ASSERT_EQ(DBFPUTREC(b, theirs.data()), 1);
      ASSERT_EQ(DBFFLUSH(b), 1);
      ASSERT_EQ(DBFUNLOCK(b, 0), 1);
    });
    move_on_and_check(a, m, before, theirs);
    tabletest::close_all();
    as_b([] { tabletest::close_all(); });
  }
}

// Two programs: B, in a child process, holds the lock of record 1 while A
// edits it and goes to record 2; B then changes record 2.
TEST_F(MoveFlush, MoveAwayFromARefusedWriteDropsTheEditBetweenPrograms) {
  tabletest::FastClock fast;
  dbftest::write_file(path_, five_records());
  const Move& m = kMoves[0];
  const std::string before = record_in(path_, 1);
  const std::string theirs = padded(" B edit");
  int toB[2], toA[2];
  ASSERT_EQ(pipe(toB), 0);
  ASSERT_EQ(pipe(toA), 0);
  const std::string path = path_;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(toB[1]);
    close(toA[0]);
    char step;
    tabletest::install();
    WA* b = tabletest::open_table(1, path, "B", true);
    if (!b || LOCKRECORD(b, 1, 1) != 0 || write(toA[1], "L", 1) != 1) _exit(1);
    if (read(toB[0], &step, 1) != 1) _exit(2);  // A has moved
    if (DBFGO(b, 2) != 1 || DBFPUTREC(b, theirs.data()) != 1 || DBFFLUSH(b) != 1) _exit(3);
    if (DBFUNLOCK(b, 0) != 1) _exit(4);
    tabletest::close_all();
    _exit(write(toA[1], "D", 1) == 1 && fake::codes().empty() ? 0 : 5);
  }
  close(toB[0]);
  close(toA[1]);
  char step = 0;
  ASSERT_EQ(read(toA[0], &step, 1), 1);
  WA* a = tabletest::open_table(1, path_, "A", true);
  ASSERT_NE(a, nullptr);
  edit_and_move_refused(a, m, 6250);
  ASSERT_EQ(write(toB[1], "M", 1), 1);
  ASSERT_EQ(read(toA[0], &step, 1), 1);
  EXPECT_EQ(step, 'D');
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  move_on_and_check(a, m, before, theirs);
  close(toB[1]);
  close(toA[0]);
}

// A write cut short by the program's file size limit: the move reports 2500
// and drops the edit; another program's later change of the record moved to
// survives A's next move.
TEST_F(MoveFlush, MoveAwayFromAShortWriteDropsTheEdit) {
  dbftest::write_file(path_, five_records());
  const std::string path = path_;
  int rc = tabletest::in_child([&]() -> int {
    tabletest::install();
    WA* a = tabletest::open_table(1, path, "A", true);
    if (!a || DBFGO(a, 2) != 1) return 1;
    const std::string before = record_in(path, 2);
    const std::string edit = padded(" A edit");
    if (DBFPUTREC(a, edit.data()) != 1) return 2;
    if (!tabletest::limit_file_size(kHeader + kLength + 3)) return 3;  // three bytes into record 2
    fake::clear_reports();
    if (DBFGO(a, 3) != 0) return 4;
    if (fake::codes() != std::vector<int>{2500}) return 5;
    if (a->dbf->recordNumber != 3 || a->dbf->changed != 0) return 6;
    if (image(a) != record_in(path, 3)) return 7;
    tabletest::lift_file_size_limit();

    // Another program changes record 3 meanwhile.
    const std::string theirs = padded(" theirs");
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return 8;
    const bool written =
        pwrite(fd, theirs.data(), kLength, kHeader + 2 * kLength) == ssize_t(kLength);
    close(fd);
    if (!written) return 9;
    fake::clear_reports();
    if (DBFGO(a, 4) != 1 || !fake::codes().empty()) return 10;
    if (record_in(path, 3) != theirs) return 11;
    // The part of the edit that reached the file before the limit is gone.
    if (record_in(path, 2) != before) return 12;
    tabletest::close_all();
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace

namespace {

// The same with the record locked first (its bytes are then read under the
// lock and kept for the write): the old bytes go back from what was read.
TEST_F(MoveFlush, AShortWriteOfALockedRecordPutsItsStoredBytesBack) {
  dbftest::write_file(path_, five_records());
  const std::string path = path_;
  int rc = tabletest::in_child([&]() -> int {
    tabletest::install();
    WA* a = tabletest::open_table(1, path, "A", true);
    if (!a || DBFGO(a, 2) != 1) return 1;
    const std::string before = record_in(path, 2);
    DBLOCKINFO lock{};
    lock.method = 2;
    lock.record = 2;
    if (a->methods->DBFLOCK(a, &lock) != 1 || lock.result != 1) return 2;
    const std::string edit = padded(" A edit");
    if (DBFPUTREC(a, edit.data()) != 1) return 3;
    if (!tabletest::limit_file_size(kHeader + kLength + 3)) return 4;  // three bytes into record 2
    fake::clear_reports();
    if (DBFGO(a, 3) != 0) return 5;
    if (fake::codes() != std::vector<int>{2500}) return 6;
    tabletest::lift_file_size_limit();
    if (record_in(path, 2) != before) return 7;
    // Written in full once the file may grow again.
    if (DBFGO(a, 2) != 1 || a->methods->DBFLOCK(a, &lock) != 1) return 8;
    if (DBFPUTREC(a, edit.data()) != 1 || DBFGO(a, 4) != 1) return 9;
    if (record_in(path, 2) != edit) return 10;
    tabletest::close_all();
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace

namespace {

// A new password reads the record again (in the new key): after a refused
// write that read drops the edit, as a move does, instead of leaving the
// changed mark on the record as stored, which a later move would write over
// another task's change.
TEST_F(MoveFlush, APasswordSetAfterARefusedWriteDropsTheEdit) {
  tabletest::FastClock fast;
  dbftest::write_file(path_, five_records());
  const std::string before = record_in(path_, 1);
  tabletest::TaskSim taskB(2);
  auto as_b = [&](const std::function<void()>& step) { as_task(taskB, step); };
  WA* b = open_holding(taskB, 1);
  ASSERT_NE(b, nullptr);
  WA* a = tabletest::open_table(1, path_, "A", true);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(DBFGO(a, 1), 1);
  const std::string edit = padded(" A edit");
  ASSERT_EQ(DBFPUTREC(a, edit.data()), 1);
  fake::clear_reports();
  EXPECT_EQ(DBFSETPASSWORD(a, nullptr), 0);
  EXPECT_EQ(fake::codes(), std::vector<int>{6250});
  EXPECT_EQ(a->dbf->changed, 0);
  EXPECT_EQ(image(a), before);
  const std::string theirs = padded(" B edit");
  as_b([&] {
    ASSERT_EQ(DBFGO(b, 1), 1);
    ASSERT_EQ(DBFPUTREC(b, theirs.data()), 1);
    ASSERT_EQ(DBFFLUSH(b), 1);
    ASSERT_EQ(DBFUNLOCK(b, 0), 1);
  });
  fake::clear_reports();
  EXPECT_EQ(DBFGO(a, 2), 1);
  EXPECT_TRUE(fake::codes().empty());
  EXPECT_EQ(record_in(path_, 1), theirs) << "their change survives";
  tabletest::close_all();
  as_b([] { tabletest::close_all(); });
}

// A whole-table pass whose first flush fails (cut short by the file size
// limit) does not run: the edit stays in the buffer for a retry, never a
// changed mark over the record as the pass left it.
TEST_F(MoveFlush, APassAfterAShortWriteKeepsTheEditForARetry) {
  dbftest::write_file(path_, five_records());
  const std::string path = path_;
  int rc = tabletest::in_child([&]() -> int {
    tabletest::install();
    WA* a = tabletest::open_table(1, path, "A", true);
    if (!a || DBFSETPASSWORD(a, "pass") != 1 || DBFGO(a, 5) != 1) return 1;
    const std::string edit = padded(" A edit");
    if (DBFPUTREC(a, edit.data()) != 1) return 2;
    if (!tabletest::limit_file_size(kHeader + 4 * kLength + 3)) return 3;  // three bytes into record 5
    fake::clear_reports();
    if (DBFENCRYPTDBF(a) != 0) return 4;
    if (fake::codes() != std::vector<int>{2500}) return 5;
    uint16_t deleted = 0;
    if (DBFDELETED(a, &deleted) != 1) return 6;  // reads the record if the pass let it go
    if (a->dbf->changed != 1 || image(a) != edit) return 7;
    tabletest::lift_file_size_limit();
    if (DBFFLUSH(a) != 1 || DBFENCRYPTDBF(a) != 1) return 8;
    if (DBFGO(a, 5) != 1 || image(a).substr(1) != edit.substr(1) || a->dbf->currentImage[0] != 'E') return 9;
    tabletest::close_all();
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
