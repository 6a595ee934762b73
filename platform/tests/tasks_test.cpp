#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "plat/platform.h"

TEST(Tasks, EachThreadHasItsOwnLiveHandleUntilItEnds) {
  const uint16_t mine = plat::current_task();
  EXPECT_NE(mine, 0);
  EXPECT_EQ(plat::current_task(), mine);
  EXPECT_TRUE(plat::is_task(mine));
  EXPECT_FALSE(plat::is_task(0));

  constexpr int kThreads = 8;
  std::vector<uint16_t> handles(kThreads);
  std::vector<int> alive_inside(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      handles[i] = plat::current_task();
      alive_inside[i] = plat::is_task(handles[i]) && plat::current_task() == handles[i];
    });
  for (auto& t : threads) t.join();

  std::set<uint16_t> distinct(handles.begin(), handles.end());
  distinct.insert(mine);
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads + 1));
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_NE(handles[i], 0);
    EXPECT_TRUE(alive_inside[i]);
    EXPECT_FALSE(plat::is_task(handles[i])) << "thread " << i << " has ended";
  }
  EXPECT_TRUE(plat::is_task(mine));
}

TEST(Tasks, HandlesOfLiveThreadsAreNotReused) {
  // Many short threads come and go while one stays alive: none of them may
  // get the live one's handle.
  const uint16_t mine = plat::current_task();
  for (int i = 0; i < 200; ++i) {
    uint16_t h = 0;
    std::thread([&] { h = plat::current_task(); }).join();
    ASSERT_NE(h, mine);
    ASSERT_NE(h, 0);
  }
}

TEST(Tasks, EngineLockIsRecursiveAndReleased) {
  {
    plat::EngineLock outer;
    plat::EngineLock inner;  // the driver re-enters the engine
  }
  bool entered = false;
  std::thread([&] {
    plat::EngineLock l;
    entered = true;
  }).join();
  EXPECT_TRUE(entered);
}

// A message box and the message-queue drain are waits: the caller gives the
// engine lock up entirely (other threads take it meanwhile) and holds it as
// deep as before afterwards.
namespace {
struct Seen {
  unsigned depth = 99;
  bool waiting = false;
  bool otherThreadEntered = false;
};
Seen g_seen;
void look() {
  g_seen.depth = plat::engine_lock_depth();
  g_seen.waiting = plat::task_waiting(plat::current_task());
  std::thread([] {
    if (plat::engine_try_lock()) {
      g_seen.otherThreadEntered = true;
      plat::engine_unlock();
    }
  }).join();
}
int looking_box(intptr_t, const char*, const char*, unsigned) {
  look();
  return plat::IDOK;
}
const plat::UiServices kLooking = {looking_box, nullptr, nullptr, look};
}  // namespace

TEST(Tasks, WaitsGiveTheEngineLockUp) {
  plat::set_ui_services(&kLooking);
  for (bool box : {true, false}) {
    SCOPED_TRACE(box ? "message box" : "message queue");
    g_seen = Seen{};
    {
      plat::EngineLock outer;
      plat::EngineLock inner;
      if (box)
        EXPECT_EQ(plat::message_box(0, "text", "caption", plat::MB_OK), plat::IDOK);
      else
        plat::drain_messages();
      EXPECT_EQ(plat::engine_lock_depth(), 2u);
      EXPECT_FALSE(plat::task_waiting(plat::current_task()));
    }
    EXPECT_EQ(g_seen.depth, 0u);
    EXPECT_TRUE(g_seen.waiting);
    EXPECT_TRUE(g_seen.otherThreadEntered);
    EXPECT_EQ(plat::engine_lock_depth(), 0u);
  }
  plat::set_ui_services(nullptr);
  plat::drain_messages();  // no pump: nothing
}
