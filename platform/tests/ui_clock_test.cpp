/*
 * Tests the replaceable user-interface table and the clock hook, first with the built-in behaviour
 * and then with scripted functions that record their calls. Both are process-wide settings, so
 * each test that installs one resets it with null before it ends. The default message box is
 * observed through captured stderr, the scripted one through the globals below.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/platform.h"

namespace {

struct Shown {
  std::string text, caption;
  unsigned flags;
};
std::vector<Shown> g_shown;
int g_beeps = 0;

// Answers IDNO because the default would answer IDYES to MB_YESNO, so the result alone shows which
// function ran.
int scripted_box(intptr_t, const char* text, const char* caption, unsigned flags) {
  g_shown.push_back({text, caption, flags});
  return plat::IDNO;
}
void scripted_beep(unsigned) { ++g_beeps; }

// 365 days after the epoch, 31,536,000 seconds: midnight UTC on 1 January 1971.
time_t fixed_clock() { return 86400 * 365; }

}  // namespace

TEST(UiServices, DefaultWritesOneLineAndAnswersTheDefaultButton) {
  plat::set_ui_services(nullptr);
  struct Case {
    unsigned flags;
    int answer;
  } cases[] = {
      {plat::MB_OK, plat::IDOK},
      {plat::MB_OKCANCEL | plat::MB_ICONQUESTION, plat::IDOK},
      {plat::MB_YESNO | plat::MB_TASKMODAL, plat::IDYES},
      {plat::MB_RETRYCANCEL | plat::MB_ICONEXCLAMATION, plat::IDRETRY},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    int answer = plat::message_box(0, "Error: 1001\nline two\r\nthree", "Data Driver Error", c.flags);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, c.answer) << c.flags;
    // A lone LF and a CR LF pair each become one space, so the message stays on one line.
    EXPECT_EQ(err, "Data Driver Error: Error: 1001 line two three\n");
  }
  plat::message_beep(0);  // nothing happens
  ASSERT_NE(plat::ui_services(), nullptr);
  EXPECT_NE(plat::ui_services()->message_box, nullptr);
}

TEST(UiServices, RegisteredTableIsUsedUntilReset) {
  // Static because the table is kept by address, as the next check shows. Entries left out of the
  // initializer are null.
  static const plat::UiServices table = {scripted_box, scripted_beep};
  plat::set_ui_services(&table);
  EXPECT_EQ(plat::ui_services(), &table);
  EXPECT_EQ(plat::message_box(0, "text", "cap", plat::MB_YESNO), plat::IDNO);
  plat::message_beep(0);
  ASSERT_EQ(g_shown.size(), 1u);
  EXPECT_EQ(g_shown[0].caption, "cap");
  EXPECT_EQ(g_shown[0].flags, unsigned(plat::MB_YESNO));
  EXPECT_EQ(g_beeps, 1);

  // A null entry falls back to the default box, which writes to stderr and gives the default
  // answer.
  static const plat::UiServices partial = {nullptr, nullptr};  // entries may be null
  plat::set_ui_services(&partial);
  testing::internal::CaptureStderr();
  EXPECT_EQ(plat::message_box(0, "t", "c", plat::MB_OK), plat::IDOK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "c: t\n");
  plat::set_ui_services(nullptr);
  EXPECT_NE(plat::ui_services(), &table);
}

TEST(Clock, HookReplacesTheWallClock) {
  plat::set_clock_hook(fixed_clock);
  EXPECT_EQ(plat::now(), fixed_clock());
  struct tm expect {};
  time_t t = fixed_clock();
  // Converting with the same local zone makes the comparison hold wherever the test runs.
  localtime_r(&t, &expect);
  struct tm got = plat::local_now();
  EXPECT_EQ(got.tm_year, expect.tm_year);
  EXPECT_EQ(got.tm_yday, expect.tm_yday);
  EXPECT_EQ(got.tm_hour, expect.tm_hour);
  plat::set_clock_hook(nullptr);
  // Taken before the call, so the real clock can't be behind it unless the system time is set
  // back.
  time_t before = time(nullptr);
  EXPECT_GE(plat::now(), before);
}
