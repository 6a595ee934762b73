// Error reporting: boxes by level and hook, the hooked-error record, the host.
#include <cstring>
#include <string>

#include "plat/platform.h"
#include "support.h"

namespace {

using etest::EngineTest;

enum Routine { ERROR_3200, ERRORMSG_4000, ERRORMSG_6240 };

struct Expect {
  bool box;
  bool beep;
  const char* caption;
  int pending;
};

// Level x hook x routine: what the UI shows and what is stored.
TEST_F(EngineTest, BoxesByLevelHookAndRoutine) {
  const char* kError = "Data Driver Error";
  const char* kLock = "Data Driver Lock Violation";
  const char* texts[] = {"Error: 3200\nInvalid work area", "Error: 4000\nMemory allocation error (Zbe)",
                         "Error: 6240\nWaiting for lock. Press ENTER to retry."};
  struct Case {
    int level;
    int hook;
    Routine routine;
    Expect expect;
  } cases[] = {
      {0, 0, ERROR_3200, {false, false, kError, 0}},   {1, 0, ERROR_3200, {false, false, kError, 0}},
      {2, 0, ERROR_3200, {true, false, kError, 0}},    {0, 1, ERROR_3200, {false, false, kError, 3200}},
      {1, 1, ERROR_3200, {false, false, kError, 3200}}, {2, 1, ERROR_3200, {false, false, kError, 3200}},
      // With the hook on the message routine's errors are stored too (its
      // boxes stay as the level says); the lock-wait prompt is no failure.
      {0, 0, ERRORMSG_4000, {false, false, kError, 0}}, {1, 0, ERRORMSG_4000, {true, false, kError, 0}},
      {2, 0, ERRORMSG_4000, {true, false, kError, 0}},  {0, 1, ERRORMSG_4000, {false, false, kError, 4000}},
      {1, 1, ERRORMSG_4000, {true, false, kError, 4000}}, {2, 1, ERRORMSG_4000, {true, false, kError, 4000}},
      {0, 0, ERRORMSG_6240, {false, false, kLock, 0}},  {1, 0, ERRORMSG_6240, {true, true, kLock, 0}},
      {2, 0, ERRORMSG_6240, {true, true, kLock, 0}},    {0, 1, ERRORMSG_6240, {false, false, kLock, 0}},
      {1, 1, ERRORMSG_6240, {true, true, kLock, 0}},    {2, 1, ERRORMSG_6240, {true, true, kLock, 0}},
  };
  VQ_SETSTRINGTYPE(1);
  for (const Case& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level) + " hook " + std::to_string(c.hook) + " routine " +
                 std::to_string(c.routine));
    VQ_ERRORLEVEL(c.level);
    VQ_SETERRORHOOK(c.hook);
    etest::ui_clear();
    switch (c.routine) {
      case ERROR_3200: EXPECT_EQ(VQERROR(3200, nullptr), 0); break;
      case ERRORMSG_4000: VQERRORMSG(4000); break;
      case ERRORMSG_6240: VQERRORMSG(6240); break;
    }
    std::vector<etest::UiEvent> ui = etest::ui_events();
    size_t at = 0;
    if (c.expect.beep) {
      ASSERT_GE(ui.size(), 1u);
      EXPECT_TRUE(ui[0].beep);
      EXPECT_EQ(ui[0].flags, 0u);
      at = 1;
    }
    ASSERT_EQ(ui.size(), at + (c.expect.box ? 1 : 0));
    if (c.expect.box) {
      EXPECT_FALSE(ui[at].beep);
      EXPECT_EQ(ui[at].text, texts[c.routine]);
      EXPECT_EQ(ui[at].caption, c.expect.caption);
      EXPECT_EQ(ui[at].flags, unsigned(plat::MB_TASKMODAL | plat::MB_ICONHAND));
    }
    EXPECT_EQ(VQ_ERRORTEST(), c.expect.pending);
  }
}

TEST_F(EngineTest, BoxTexts) {
  const std::string longArg(600, 'x');
  struct Case {
    int code;
    const char* arg;
    std::string box;
  } cases[] = {
      {0, nullptr, "Error: 0\n?????"},
      {1500, "NAME", "Error: 1500\nField not found : NAME."},
      {1500, nullptr, "Error: 1500\nField not found : %s."},
      {9999, nullptr, "Error: 9999\n"},  // no text for the code
      // A long argument is formatted privately and the box cut at 255.
      {1500, longArg.c_str(), ("Error: 1500\nField not found : " + longArg).substr(0, 255)},
  };
  for (const Case& c : cases) {
    etest::ui_clear();
    VQERROR(c.code, c.arg);
    EXPECT_EQ(etest::box_texts(), std::vector<std::string>{c.box});
  }
  etest::ui_clear();
  VQERRORMSG(0);
  EXPECT_EQ(etest::box_texts(), std::vector<std::string>{"Error: 0\n?????"});
}

TEST_F(EngineTest, HookedErrorIsStoredAndReadOnce) {
  VQ_SETSTRINGTYPE(1);
  VQ_SETERRORHOOK(1);
  EXPECT_EQ(VQERROR(1500, "CUSTNO"), 0);
  _ERRORINFO_ info = etest::error_info();
  EXPECT_EQ(info.code, 1500);
  EXPECT_STREQ(info.message, "Field not found :  .");
  EXPECT_STREQ(info.argument, "CUSTNO");
  EXPECT_EQ(ZBE_ERRORINFO(nullptr), 1);  // reading the record clears nothing

  char buf[96];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(VQERRORSTRING(buf), -1);
  EXPECT_STREQ(buf, "Field not found :  .");
  EXPECT_EQ(VQERRORSTRING(buf), 0);  // cleared
  EXPECT_EQ(ZBE_ERRORINFO(&info), 0);
  EXPECT_EQ(info.code, 1500);  // the record stays

  VQERROR(1500, "CUSTNO");
  EXPECT_EQ(VQ_ERRORTEST(), 1500);
  EXPECT_EQ(VQ_ERRORTEST(), 0);
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(VQERRORSTRING(buf), 0);
  EXPECT_EQ(buf[0], '#');  // untouched

  // Without an argument the text keeps its "%s"; a long argument is cut at 79.
  std::string longArg(120, 'a');
  VQERROR(1600, nullptr);
  EXPECT_STREQ(etest::error_info().message, "File creation error : %s.");
  VQERROR(1500, longArg.c_str());
  EXPECT_EQ(std::string(etest::error_info().argument), longArg.substr(0, 79));
  EXPECT_TRUE(etest::ui_events().empty());

  // A later error overwrites an unread one.
  VQERROR(3200, nullptr);
  EXPECT_EQ(VQ_ERRORTEST(), 3200);
}

// The record is shared by all tasks; what one task copied out stays as it
// was when another task's error overwrites the record.
TEST_F(EngineTest, ErrorInfoIsACopy) {
  etest::Task a, b;
  auto hooked = [](int code, const char* arg) {
    return [code, arg] {
      VQ_SETSTRINGTYPE(1);
      VQ_SETERRORHOOK(1);
      VQERROR(code, arg);
      return etest::error_info();
    };
  };
  _ERRORINFO_ first = a.run(hooked(1500, "FIRST"));
  _ERRORINFO_ second = b.run(hooked(3400, "SECOND"));
  EXPECT_EQ(first.code, 1500);
  EXPECT_STREQ(first.argument, "FIRST");
  EXPECT_EQ(second.code, 3400);
  EXPECT_STREQ(second.argument, "SECOND");
  EXPECT_EQ(a.run([] { return VQ_ERRORTEST(); }), 3400);
}

TEST_F(EngineTest, HostStringModePadsWithBlanks) {
  VQ_SETSTRINGTYPE(0);
  VQ_SETERRORHOOK(1);
  VQERROR(3200, "AB");
  _ERRORINFO_ info = etest::error_info();
  EXPECT_EQ(std::string(info.message, 80), "Invalid work area" + std::string(80 - 17, ' '));
  EXPECT_EQ(std::string(info.argument, 80), "AB" + std::string(78, ' '));
  char buf[96];
  EXPECT_EQ(VQERRORSTRING(buf), -1);
  EXPECT_EQ(std::strlen(buf), 80u);
}

TEST_F(EngineTest, ErrorLevelReadsAndSets) {
  EXPECT_EQ(VQ_ERRORLEVEL(1), 2);
  EXPECT_EQ(VQ_ERRORLEVEL(5), 1);   // only reads
  EXPECT_EQ(VQ_ERRORLEVEL(-1), 1);  // only reads
  EXPECT_EQ(VQ_ERRORLEVEL(0), 1);
  VQERROR(3200, nullptr);
  VQERRORMSG(4000);
  EXPECT_TRUE(etest::ui_events().empty());
  EXPECT_EQ(VQ_ERRORLEVEL(2), 0);
}

// The host's services: run-time errors for hooked errors of string type 0
// from hosts above version 256; a host that throws does not unwind the engine.
namespace host {
std::vector<std::pair<int, std::string>> messages;
std::vector<int> raised;
unsigned version = 0;
bool throws = false;
unsigned get_version() { return version; }
void set_message(int n, const char* text) { messages.emplace_back(n, text); }
void raise(int n) {
  raised.push_back(n);
  if (throws) throw 42;
}
}  // namespace host

TEST_F(EngineTest, HostRunTimeErrors) {
  ZBE_HOSTSERVICES services{host::get_version, nullptr, host::set_message, host::raise};
  VQ_SETHOSTSERVICES(&services);
  VQ_SETERRORHOOK(1);
  struct Case {
    unsigned version;
    int stringType;
    bool raised;
  } cases[] = {{257, 0, true}, {256, 0, false}, {300, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    host::messages.clear();
    host::raised.clear();
    host::version = c.version;
    VQ_SETSTRINGTYPE(c.stringType);
    VQERROR(1500, "X");
    EXPECT_EQ(VQ_ERRORTEST(), 1500);
    if (c.raised) {
      EXPECT_EQ(host::raised, std::vector<int>{21500});
      ASSERT_EQ(host::messages.size(), 1u);
      EXPECT_EQ(host::messages[0].first, 21500);
      EXPECT_EQ(host::messages[0].second.substr(0, 20), "Field not found :  .");
    } else {
      EXPECT_TRUE(host::raised.empty());
    }
  }

  host::version = 400;
  host::throws = true;
  VQ_SETSTRINGTYPE(0);
  EXPECT_EQ(VQERROR(3200, nullptr), 0);
  host::throws = false;
  EXPECT_EQ(host::raised.back(), 23200);

  // A host of the older form (no version entry) counts as 256: nothing raised.
  services.version = nullptr;
  VQ_SETHOSTSERVICES(&services);
  host::raised.clear();
  VQERROR(3200, nullptr);
  EXPECT_TRUE(host::raised.empty());

  // Without a host nothing is raised either.
  VQ_SETHOSTSERVICES(nullptr);
  VQERROR(3200, nullptr);
  EXPECT_TRUE(host::raised.empty());
  EXPECT_EQ(VQ_ERRORTEST(), 3200);
}

}  // namespace
