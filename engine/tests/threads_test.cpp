// Tasks on threads of one program, through the exports with the real engine
// and driver: waits inside the engine let the other tasks run, ended threads
// and the program's exit close their tables, and many tasks at once leave
// every table as they wrote it. Also run under ThreadSanitizer.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dbf_support.h"
#include "plat/platform.h"
#include "zbe2016.h"

extern char** environ;

namespace {

// Boxes shown while a test runs. A box of a task other than the one the
// test named as the UI's own goes to the UI thread (box_serve), as a
// program's toolkit would marshal it, and waits there for the answer.
struct Ui {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> shown;
  std::thread::id uiThread;
  bool marshal = false;
  bool pending = false;   // a worker's box waits for the UI thread
  bool answered = false;
  std::string pendingText;
};
Ui g_ui;

int box(intptr_t, const char* text, const char*, unsigned) {
  std::unique_lock<std::mutex> g(g_ui.mutex);
  g_ui.shown.emplace_back(text != nullptr ? text : "");
  if (!g_ui.marshal || std::this_thread::get_id() == g_ui.uiThread) return plat::IDOK;
  g_ui.pendingText = g_ui.shown.back();
  g_ui.pending = true;
  g_ui.answered = false;
  g_ui.cv.notify_all();
  g_ui.cv.wait(g, [] { return g_ui.answered; });
  return plat::IDOK;
}

const plat::UiServices kUi = {box, nullptr, nullptr};

// On the UI thread: waits for a worker's box, runs serve while the box is
// open, then answers it.
void box_serve(const std::function<void()>& serve) {
  {
    std::unique_lock<std::mutex> g(g_ui.mutex);
    g_ui.cv.wait(g, [] { return g_ui.pending; });
  }
  serve();
  std::lock_guard<std::mutex> g(g_ui.mutex);
  g_ui.pending = false;
  g_ui.answered = true;
  g_ui.cv.notify_all();
}

// A one-field table NAME C(8) of the given records.
std::vector<unsigned char> names(const std::vector<std::string>& values) {
  std::vector<std::string> recs;
  for (const std::string& v : values) recs.push_back(" " + v);
  return dbftest::make_dbf(0x03, {{"NAME", 'C', 8}}, recs);
}

// The trimmed NAME of every record of a table, read through the engine.
std::vector<std::string> read_names(const std::string& path) {
  std::vector<std::string> out;
  if (VQ_USE(path.c_str(), "CHECK", ZBE_OPEN_READONLY, ZBE_VQFOX) == 0) return {"<cannot open>"};
  for (VQ_GOTOP(); !VQ_EOF(); VQ_SKIP(1)) out.emplace_back(VQ_GETTRIMSTRING("NAME"));
  VQ_CLOSE();
  return out;
}

class Threads : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ZBE_DRIVER_DIR");
    {
      std::lock_guard<std::mutex> g(g_ui.mutex);
      g_ui.shown.clear();
      g_ui.marshal = false;
      g_ui.pending = g_ui.answered = false;
      g_ui.uiThread = std::this_thread::get_id();
    }
    plat::set_ui_services(&kUi);
    VQ_SETSTRINGTYPE(1);
    VQ_ERRORLEVEL(2);
  }
  void TearDown() override {
    VQ_CLOSEALL();
    plat::set_ui_services(nullptr);
  }
  std::vector<std::string> shown() {
    std::lock_guard<std::mutex> g(g_ui.mutex);
    return g_ui.shown;
  }
  std::string path(const std::string& name) const { return dir_.file(name + ".DBF"); }
  dbftest::TempDir dir_;
};

// While a worker's error box is open, the UI thread serves it and meanwhile
// opens, reads and writes another table through the engine.
TEST_F(Threads, ErrorBoxLetsTheUiThreadUseTheEngine) {
  dbftest::write_file(path("OTHER"), names({"first", "second"}));
  {
    std::lock_guard<std::mutex> g(g_ui.mutex);
    g_ui.marshal = true;
  }
  int16_t workerArea = -1;
  std::thread worker([&] {
    VQ_SETSTRINGTYPE(1);
    VQ_ERRORLEVEL(2);
    workerArea = VQ_USE(path("MISSING").c_str(), "MISSING", ZBE_OPEN_SHARED, ZBE_VQFOX);
  });
  bool lockFree = false;
  std::vector<std::string> seen;
  box_serve([&] {
    // The worker waits in its box: the engine lock must be free.
    lockFree = plat::engine_try_lock();
    if (!lockFree) return;  // the calls below would wait for the box for good
    plat::engine_unlock();
    ASSERT_GT(VQ_USE(path("OTHER").c_str(), "OTHER", ZBE_OPEN_EXCLUSIVE, ZBE_VQFOX), 0);
    VQ_GO(2);
    seen.emplace_back(VQ_GETTRIMSTRING("NAME"));
    VQ_REPLACE("NAME", ZBE_VT_CHARACTER, "changed");
    EXPECT_EQ(VQ_COMMIT(), -1);
    VQ_CLOSE();
    seen.push_back(read_names(path("OTHER"))[1]);
  });
  worker.join();
  EXPECT_TRUE(lockFree) << "the engine lock was held while the box was open";
  EXPECT_EQ(seen, (std::vector<std::string>{"second", "changed"}));
  EXPECT_EQ(workerArea, 0);
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0].rfind("Error: 1800\n", 0), 0u) << shown()[0];
}

// A worker waits for a record that another program holds; meanwhile this
// thread opens, reads and writes another table, and only then lets the
// record go. The worker gets its lock after that.
std::atomic<std::thread::id> g_waiter{};
std::atomic<bool> g_waiting{false};

time_t watching_clock() {
  // The lock wait reads the clock before its first pause.
  if (std::this_thread::get_id() == g_waiter.load()) g_waiting = true;
  return time(nullptr);
}

TEST_F(Threads, LockWaitLetsOtherTasksRun) {
  dbftest::write_file(path("HELD"), dbftest::numbered_table("  "));
  dbftest::write_file(path("OTHER"), names({"first"}));
  // Another program's lock on record 1 (header 65 bytes, records of 5).
  int err = 0;
  int fd = plat::open_file(path("HELD").c_str(), plat::OPEN_READWRITE, plat::SHARE_DENY_NONE, &err);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(plat::lock_region(fd, 0x40000000u + 65, 1, true));

  g_waiting = false;
  plat::set_clock_hook(watching_clock);
  std::atomic<bool> workerDone{false};
  int16_t locked = 0;
  std::thread worker([&] {
    VQ_SETSTRINGTYPE(1);
    // Long enough never to run out while the other task works; a wait that
    // kept the engine lock would end only by it.
    VQ_SETLOCKTIMEOUT(20);
    if (VQ_USE(path("HELD").c_str(), "HELD", ZBE_OPEN_SHARED, ZBE_VQFOX) > 0) {
      g_waiter = std::this_thread::get_id();
      locked = VQ_RLOCK(1);
    }
    VQ_CLOSEALL();
    workerDone = true;
  });
  while (!g_waiting) std::this_thread::yield();

  ASSERT_GT(VQ_USE(path("OTHER").c_str(), "OTHER", ZBE_OPEN_EXCLUSIVE, ZBE_VQFOX), 0);
  EXPECT_STREQ(VQ_GETTRIMSTRING("NAME"), "first");
  VQ_REPLACE("NAME", ZBE_VT_CHARACTER, "mine");
  VQ_APPENDBLANK();
  VQ_REPLACE("NAME", ZBE_VT_CHARACTER, "appended");
  VQ_CLOSE();
  EXPECT_EQ(read_names(path("OTHER")), (std::vector<std::string>{"mine", "appended"}));
  EXPECT_FALSE(workerDone) << "the other task ran only after the lock wait had ended";

  plat::unlock_region(fd, 0x40000000u + 65, 1);
  worker.join();
  plat::set_clock_hook(nullptr);
  plat::close_file(fd);
  EXPECT_EQ(locked, -1);
  EXPECT_TRUE(shown().empty());
}

// A worker that opens a table exclusively, edits it and ends without
// closing it: its table is closed as the thread ends, so the edit is in the
// file and the file free for others at once.
TEST_F(Threads, EndedThreadClosesItsTables) {
  dbftest::write_file(path("WORK"), names({"before", "kept"}));
  std::thread([&] {
    VQ_SETSTRINGTYPE(1);
    ASSERT_GT(VQ_USE(path("WORK").c_str(), "WORK", ZBE_OPEN_EXCLUSIVE, ZBE_VQFOX), 0);
    VQ_REPLACE("NAME", ZBE_VT_CHARACTER, "after");
    VQ_APPENDBLANK();
    VQ_REPLACE("NAME", ZBE_VT_CHARACTER, "added");
  }).join();
  EXPECT_FALSE(plat::file_in_use(path("WORK").c_str()));
  EXPECT_EQ(read_names(path("WORK")), (std::vector<std::string>{"after", "kept", "added"}));
  EXPECT_TRUE(shown().empty());
}

// A program that exits without closing its tables, one opened by its main
// thread and one by a worker that is still running: both edits reach the
// files.
TEST_F(Threads, ExitClosesEveryTable) {
  dbftest::write_file(path("MAIN"), names({"m0", "m1"}));
  dbftest::write_file(path("WORKER"), names({"w0"}));
  const std::string mainPath = path("MAIN"), workerPath = path("WORKER");
  char* argv[] = {const_cast<char*>(EXIT_TABLES_PROGRAM), const_cast<char*>(mainPath.c_str()),
                  const_cast<char*>(workerPath.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, EXIT_TABLES_PROGRAM, nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_names(mainPath), (std::vector<std::string>{"main", "m1"}));
  EXPECT_EQ(read_names(workerPath), (std::vector<std::string>{"worker", "w-added"}));
}

// Several tasks at once, each with tables of its own and all on one shared
// table: opens and closes, appends, writes and reads interleave. Every
// table ends as its writers left it, and no call reports an error.
TEST_F(Threads, ManyTasksThroughTheExports) {
  constexpr int kTasks = 8;
  constexpr int kRounds = 150;
  std::vector<std::string> initial;
  for (int k = 0; k < kTasks; ++k) initial.push_back("init" + std::to_string(k));
  dbftest::write_file(path("SHARED"), names(initial));
  for (int k = 0; k < kTasks; ++k) dbftest::write_file(path("OWN" + std::to_string(k)), names({}));

  std::atomic<int> failures{0};
  auto fail = [&](int k, const std::string& what) {
    if (failures++ < 20) ADD_FAILURE() << "task " << k << ": " << what;
  };
  // All tasks begin at once: their first calls claim their task rows together.
  std::atomic<int> ready{0};
  auto task = [&](int k) {
    ++ready;
    while (ready < kTasks) std::this_thread::yield();
    VQ_SETSTRINGTYPE(1);
    VQ_SETERRORHOOK(0);
    VQ_ERRORLEVEL(2);
    VQ_SETLOCKTIMEOUT(30);
    const std::string own = path("OWN" + std::to_string(k));
    const std::string alias = "OWN" + std::to_string(k);
    int16_t shared = VQ_USE(path("SHARED").c_str(), "SHARED", ZBE_OPEN_SHARED, ZBE_VQFOX);
    int16_t mine = VQ_USE(own.c_str(), alias.c_str(), ZBE_OPEN_EXCLUSIVE, ZBE_VQFOX);
    if (shared == 0 || mine == 0) return fail(k, "open");
    const uint32_t myRecord = static_cast<uint32_t>(k + 1);
    for (int i = 0; i < kRounds; ++i) {
      char text[16];
      // Its own table: a record per round, read back and an earlier one too.
      VQ_SELECT(mine);
      VQ_APPENDBLANK();
      std::snprintf(text, sizeof text, "t%d-%d", k, i);
      VQ_REPLACE("NAME", ZBE_VT_CHARACTER, text);
      if (std::string(VQ_GETTRIMSTRING("NAME")) != text) fail(k, "own read-back");
      VQ_GO(static_cast<uint32_t>(i / 2 + 1));
      std::snprintf(text, sizeof text, "t%d-%d", k, i / 2);
      if (std::string(VQ_GETTRIMSTRING("NAME")) != text) fail(k, "own earlier record");
      // The shared table: its own record under a record lock, another
      // task's record read, now and then an append.
      VQ_SELECT(shared);
      if (VQ_RLOCK(myRecord) != -1) fail(k, "record lock");
      VQ_GO(myRecord);
      std::snprintf(text, sizeof text, "s%d-%d", k, i);
      VQ_REPLACE("NAME", ZBE_VT_CHARACTER, text);
      VQ_UNLOCK(myRecord);  // writes the record first
      VQ_GO(static_cast<uint32_t>((k + i) % kTasks + 1));
      std::string other = VQ_GETTRIMSTRING("NAME");
      if (other.empty() || (other[0] != 's' && other[0] != 'i')) fail(k, "shared read: " + other);
      if (i % 10 == 9) {
        VQ_APPENDBLANK();
        std::snprintf(text, sizeof text, "a%d-%d", k, i);
        VQ_REPLACE("NAME", ZBE_VT_CHARACTER, text);
        if (VQ_COMMIT() != -1) fail(k, "commit");
        VQ_UNLOCK(0);
      }
      // Now and then its own table is closed and opened again.
      if (i % 3 == 2) {
        VQ_SELECT(mine);
        VQ_CLOSE();
        mine = VQ_USE(own.c_str(), alias.c_str(), ZBE_OPEN_EXCLUSIVE, ZBE_VQFOX);
        if (mine == 0) return fail(k, "reopen");
      }
    }
    VQ_CLOSEALL();
  };
  std::vector<std::thread> threads;
  for (int k = 0; k < kTasks; ++k) threads.emplace_back(task, k);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(shown().empty()) << shown().front();

  for (int k = 0; k < kTasks; ++k) {
    std::vector<std::string> expected;
    for (int i = 0; i < kRounds; ++i) expected.push_back("t" + std::to_string(k) + "-" + std::to_string(i));
    EXPECT_EQ(read_names(path("OWN" + std::to_string(k))), expected) << "task " << k;
  }
  std::vector<std::string> sharedNames = read_names(path("SHARED"));
  ASSERT_EQ(sharedNames.size(), size_t(kTasks + kTasks * (kRounds / 10)));
  for (int k = 0; k < kTasks; ++k)
    EXPECT_EQ(sharedNames[k], "s" + std::to_string(k) + "-" + std::to_string(kRounds - 1));
  std::vector<std::string> appended(sharedNames.begin() + kTasks, sharedNames.end());
  std::sort(appended.begin(), appended.end());
  std::vector<std::string> wanted;
  for (int k = 0; k < kTasks; ++k)
    for (int i = 9; i < kRounds; i += 10) wanted.push_back("a" + std::to_string(k) + "-" + std::to_string(i));
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(appended, wanted);
}

}  // namespace
