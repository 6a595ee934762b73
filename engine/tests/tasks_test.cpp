// The task registry and the engine's memory blocks.
#include <cstring>
#include <memory>

#include "plat/platform.h"
#include "support.h"

namespace {

using etest::EngineTest;
using etest::Task;

TEST_F(EngineTest, ClaimedRowHasTheDefaults) {
  Task task;
  _TASKINFO_* row = task.run([] { return TASKPTR(); });
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(task.run([] { return TASKPTR(); }), row);
  EXPECT_NE(TASKPTR(), row);

  EXPECT_STREQ(row->datePicture, "MM/DD/YY");
  EXPECT_EQ(row->errorLevel, 2);
  EXPECT_EQ(row->lockTimeout, 1);
  EXPECT_EQ(row->memoBlockSize, 64);
  EXPECT_EQ(row->turboRead, 1);
  EXPECT_EQ(row->orderSetting, 1);
  EXPECT_EQ(row->memoSignature, 1);
  EXPECT_EQ(row->errorHook, 0);
  EXPECT_EQ(row->stringType, 0);
  EXPECT_EQ(row->softSeek | row->deleted | row->exact | row->century | row->dateFormat, 0);
  EXPECT_EQ(row->additiveQuery | row->queryOptimiser, 0);
  EXPECT_EQ(row->progressWindow, 0);
  EXPECT_EQ(row->currentArea, 0);
  EXPECT_EQ(row->workBuffer, nullptr);
  EXPECT_EQ(row->areaTable, nullptr);
  for (void* lib : row->driverLib) EXPECT_EQ(lib, nullptr);
}

TEST_F(EngineTest, IsTaskYoursClaimsNothing) {
  ASSERT_NE(TASKPTR(), nullptr);
  EXPECT_EQ(ISTASKYOURS(plat::current_task()), 1);
  EXPECT_EQ(ISTASKYOURS(0), 0);

  Task stranger;
  uint16_t handle = stranger.run([] { return plat::current_task(); });
  EXPECT_EQ(ISTASKYOURS(handle), 0);
  EXPECT_EQ(ISTASKYOURS(handle), 0);
  EXPECT_EQ(stranger.run([] { return ISTASKYOURS(plat::current_task()); }), 0);
}

// 24 live tasks fill the registry; the 25th gets null and one 3500 box (no
// endless report). When a task with an open table ends, its area is closed
// through its driver (which still sees the dead task's row) and its library
// freed, and the next call of the 25th claims the row.
TEST_F(EngineTest, TwentyFifthTaskAndReclaim) {
  ASSERT_NE(TASKPTR(), nullptr);  // this thread is one of the 24
  std::vector<std::unique_ptr<Task>> tasks;
  for (int i = 0; i < MAX_TASKS - 1; ++i) {
    tasks.push_back(std::make_unique<Task>());
    ASSERT_NE(tasks.back()->run([] { return TASKPTR(); }), nullptr) << "task " << i;
  }
  Task& opener = *tasks.front();
  uint16_t openerHandle = opener.run([] { return plat::current_task(); });
  size_t live = plat::live_block_count();
  ASSERT_EQ(opener.run([] { return VQ_USE("left.dbf", "LEFT", 0, 2); }), 1);
  ASSERT_GT(plat::live_block_count(), live);
  int unloads = etest::driver().unloads;

  etest::ui_clear();
  Task late;
  EXPECT_EQ(late.run([] { return TASKPTR(); }), nullptr);
  EXPECT_EQ(etest::box_texts(), std::vector<std::string>{"Error: 3500\nMaximum tasks exceeded (24)"});
  EXPECT_EQ(late.run([] { return VQ_SELECT(1); }), 0);  // exports fail quietly after 3500
  // A task without a row that turns the hook on has its 3500s stored, the
  // one of that very call included, instead of shown.
  etest::ui_clear();
  EXPECT_EQ(late.run([] {
    VQ_SETERRORHOOK(1);
    VQ_SETSTRINGTYPE(1);
    return VQ_ERRORTEST();
  }), 3500);
  EXPECT_EQ(late.run([] {
    VQ_USE("x.dbf", "X", 0, 2);
    return VQ_ERRORTEST();
  }), 3500);
  EXPECT_STREQ(etest::error_info().message, "Maximum tasks exceeded (24)");
  EXPECT_TRUE(etest::ui_events().empty());

  etest::driver_reset();
  opener.end();
  _TASKINFO_* row = late.run([] { return TASKPTR(); });
  ASSERT_NE(row, nullptr);
  std::vector<TestCall> closes = etest::driver_calls(26);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].area, 1);
  EXPECT_EQ(closes[0].task, openerHandle);
  EXPECT_EQ(etest::driver().unloads, unloads + 1);
  // The work area, its evaluation block, the driver's DBFAREA, the work
  // buffer and the area table are all gone.
  EXPECT_EQ(plat::live_block_count(), live);
  EXPECT_EQ(row->task, late.run([] { return plat::current_task(); }));
  // The row starts with what the task asked for while it had none.
  EXPECT_EQ(row->errorHook, 1);
  EXPECT_EQ(row->stringType, 1);
}

// Handles come round after 65535 threads. A new thread that gets the handle
// of a dead task is not that task: it starts afresh.
TEST_F(EngineTest, HandleOfADeadTaskComesRound) {
  auto serial = [] { return plat::current_task_serial(); };
  Task first;
  uint16_t handle = first.run([] { return plat::current_task(); });
  uint64_t firstSerial = first.run(serial);
  EXPECT_EQ(first.run(serial), firstSerial);
  EXPECT_NE(serial(), firstSerial);
  size_t live = plat::live_block_count();
  ASSERT_EQ(first.run([] {
    VQ_SETSTRINGTYPE(1);
    return VQ_USE("left.dbf", "LEFT", 0, 2);
  }), 1);
  int unloads = etest::driver().unloads;
  etest::driver_reset();
  first.end();
  // Its table was closed as its thread ended (the driver still saw its row),
  // its library unloaded and its blocks freed.
  std::vector<TestCall> closes = etest::driver_calls(26);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].area, 1);
  EXPECT_EQ(closes[0].task, handle);
  EXPECT_EQ(etest::driver().unloads, unloads + 1);
  EXPECT_EQ(plat::live_block_count(), live);

  plat::set_next_task_handle(handle);
  Task second;
  ASSERT_EQ(second.run([] { return plat::current_task(); }), handle);
  EXPECT_NE(second.run(serial), firstSerial);
  EXPECT_EQ(second.run([] { return ISTASKYOURS(plat::current_task()); }), 0);
  _TASKINFO_* row = second.run([] { return TASKPTR(); });
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->areaTable, nullptr);
  EXPECT_EQ(row->stringType, 0);  // the defaults, not the dead task's settings
  EXPECT_EQ(etest::driver_calls(26).size(), 1u);
  EXPECT_EQ(second.run([] { return TASKPTR(); }), row);
  EXPECT_EQ(second.run([] { return ISTASKYOURS(plat::current_task()); }), 1);
}

// Each task's text results live in its own row: another task's result
// leaves them as they were.
TEST_F(EngineTest, TextResultsOfTwoTasksStayApart) {
  auto result = [](const char* text) {
    return [text] {
      VQ_SETSTRINGTYPE(1);
      return VQ_RECTOSTRING(text, static_cast<int>(std::strlen(text)));
    };
  };
  Task a, b;
  const char* fromA = a.run(result("first task"));
  const char* fromB = b.run(result("second"));
  EXPECT_STREQ(fromA, "first task");
  EXPECT_STREQ(fromB, "second");
  EXPECT_STREQ(a.run([] { return VQ_RECTOSTRING("again", 5); }), "again");
  EXPECT_STREQ(fromB, "second");
}

// The engine lock is taken at once or not at all.
TEST_F(EngineTest, EngineTryLock) {
  ASSERT_TRUE(plat::engine_try_lock());
  Task other;
  EXPECT_FALSE(other.run([] { return plat::engine_try_lock(); }));
  plat::engine_unlock();
  EXPECT_TRUE(other.run([] {
    bool taken = plat::engine_try_lock();
    if (taken) plat::engine_unlock();
    return taken;
  }));
}

TEST_F(EngineTest, MemoryBlocks) {
  size_t live = plat::live_block_count();
  void* empty = VQ_MEMALLOC(0);
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(plat::block_is_live(empty));

  auto* p = static_cast<unsigned char*>(VQ_MEMALLOC(16));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0);
  std::memcpy(p, "0123456789abcdef", 16);
  p = static_cast<unsigned char*>(VQ_MEMREALLOC(p, 4096));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::memcmp(p, "0123456789abcdef", 16), 0);

  // Pointers that are not live blocks are left alone.
  int local = 0;
  VQ_MEMDEALLOC(nullptr);
  VQ_MEMDEALLOC(&local);
  VQ_MEMDEALLOC(p + 2);
  EXPECT_EQ(VQ_MEMREALLOC(&local, 8), nullptr);
  EXPECT_EQ(VQ_MEMREALLOC(nullptr, 8), nullptr);
  EXPECT_TRUE(plat::block_is_live(p));

  VQ_MEMDEALLOC(p);
  VQ_MEMDEALLOC(p);  // twice: nothing
  EXPECT_EQ(VQ_MEMREALLOC(p, 8), nullptr);
  VQ_MEMDEALLOC(empty);
  EXPECT_EQ(plat::live_block_count(), live);
  EXPECT_TRUE(etest::ui_events().empty());
}

}  // namespace
