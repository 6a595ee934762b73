// Work areas and driver binding, through the recording test drivers.
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "zbe/dbfarea.h"
#include "plat/platform.h"
#include "support.h"
#include "zbe/errors.h"

namespace {

using etest::EngineTest;
using etest::Task;

// Null while the task has no area table, which is the case before its first open and after its
// last close. The number is not range checked, so pass only valid table rows.
_WORKAREA_* area(int n) {
  _TASKINFO_* t = TASKPTR();
  return t->areaTable != nullptr ? t->areaTable[n].area : nullptr;
}

// Cases open tables through VQ_USE and then look at both sides: the task row for the engine's
// state, and etest::driver() for what reached the driver. Load and unload counters are read at the
// start of a case and compared as differences.
class AreaTest : public EngineTest {
 protected:
  // Reports are stored, not shown, so that each case reads its code.
  void hook() {
    VQ_SETERRORHOOK(1);
    VQ_SETSTRINGTYPE(1);
  }
  // The file name is fixed because the cases differ only in alias, type and mode; the answer is
  // the new area's number, or 0 on failure.
  int16_t open(const char* alias, int type = VQFOX, int mode = 0) { return VQ_USE("table.dbf", alias, mode, type); }
};

// Each case breaks one argument and must leave no trace: no memory block, no area table and no
// loaded library. The alias limit depends on the type: ELEVENCHARS, with 11 characters, is refused
// for YQFOX but opens for VQFOX, which takes up to 63.
TEST_F(AreaTest, ArgumentsRejectedBeforeAnythingIsAllocated) {
  hook();
  std::string a63(63, 'A'), a64(64, 'A');
  struct Case {
    const char* file;
    const char* alias;
    int mode;
    int type;
    int code;
  } cases[] = {
      {"t.dbf", "T", 3, VQFOX, zbe::E_OPEN_MODE},
      {"t.dbf", "T", -1, VQFOX, zbe::E_OPEN_MODE},
      {"t.dbf", "T", 0, 4, zbe::E_TYPE_INVALID},
      {"t.dbf", "T", 0, 0, zbe::E_TYPE_INVALID},
      {"t.dbf", a64.c_str(), 0, VQFOX, zbe::E_ALIAS_LENGTH},
      {"t.dbf", "", 0, VQFOX, zbe::E_ALIAS_LENGTH},
      {"t.dbf", nullptr, 0, VQFOX, zbe::E_ALIAS_LENGTH},
      {"t.dbf", "ELEVENCHARS", 0, YQFOX, zbe::E_ALIAS_LENGTH},
      {nullptr, "T", 0, VQFOX, zbe::E_BAD_ADDRESS},
  };
  // Taken after hook(), so whatever the task row and the settings needed is already counted.
  size_t live = plat::live_block_count();
  int loads = etest::driver().loads;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(VQ_USE(c.file, c.alias, c.mode, c.type), 0);
    EXPECT_EQ(VQ_ERRORTEST(), c.code);
    EXPECT_EQ(plat::live_block_count(), live);
    EXPECT_EQ(TASKPTR()->areaTable, nullptr);
  }
  EXPECT_EQ(etest::driver().loads, loads);
  EXPECT_STREQ(etest::error_info().argument, "");  // the last case had no argument
  EXPECT_EQ(VQ_USE("t.dbf", a64.c_str(), 0, VQFOX), 0);
  EXPECT_EQ(std::string(etest::error_info().argument), a64);  // the alias is the argument
  EXPECT_EQ(VQ_ERRORTEST(), zbe::E_ALIAS_LENGTH);

  // The accepted side of the limits: 63 characters, and 11 for a local type. The numbers 1 and 2
  // also show that the refused opens used up no area.
  EXPECT_EQ(open(a63.c_str()), 1);
  EXPECT_EQ(open("ELEVENCHARS"), 2);
  EXPECT_EQ(VQ_ERRORTEST(), 0);
}

TEST_F(AreaTest, OpenMakesCurrentTranslatesOffAndGoesTop) {
  EXPECT_EQ(open("FIRST"), 1);
  EXPECT_EQ(open("SECOND", VQFOX, 1), 2);
  _TASKINFO_* t = TASKPTR();
  EXPECT_EQ(t->currentArea, 2);
  EXPECT_EQ(t->areaTable[2].type, VQFOX);
  _WORKAREA_* wa = area(2);
  ASSERT_NE(wa, nullptr);
  EXPECT_EQ(wa->areaNumber, 2);
  EXPECT_EQ(wa->taskRow, t);
  EXPECT_NE(wa->evalBlock, nullptr);
  ASSERT_NE(wa->dbf, nullptr);
  EXPECT_EQ(wa->dbf->translate, 0);  // the driver left it on
  std::vector<int> slots;
  // The log holds the calls of both areas, so those of area 1 are filtered out.
  for (int i = 0; i < etest::driver().count; ++i)
    if (etest::driver().calls[i].area == 2) slots.push_back(etest::driver().calls[i].slot);
  // The whole list is compared, so an extra driver call or a swapped order fails as well.
  EXPECT_EQ(slots, (std::vector<int>{30, 5}));
  EXPECT_TRUE(etest::ui_events().empty());
}

TEST_F(AreaTest, DriverGetsACopyOfTheAlias) {
  char alias[] = "lowercase_alias";
  ASSERT_EQ(open(alias), 1);
  EXPECT_STREQ(alias, "lowercase_alias");
  // Comparing addresses proves the copy; equal text alone would not.
  EXPECT_NE(etest::driver().aliasPointer, alias);
  EXPECT_STREQ(etest::driver().alias, "lowercase_alias");
  // The driver keeps the first 10 characters in upper case, although it was handed the full alias.
  EXPECT_STREQ(area(1)->dbf->alias, "LOWERCASE_");
}

TEST_F(AreaTest, LibraryLoadedOncePerTaskAndFreedWithTheLastArea) {
  int loads = etest::driver().loads, unloads = etest::driver().unloads;
  ASSERT_EQ(open("ONE"), 1);
  ASSERT_EQ(open("TWO"), 2);
  EXPECT_EQ(etest::driver().loads, loads + 1);
  void* lib = TASKPTR()->driverLib[1];
  EXPECT_NE(lib, nullptr);
  // The driver must receive the engine's own table, not a copy of it.
  EXPECT_EQ(etest::driver().services, ZBE_SERVICETABLE());

  // Area 1 is closed while area 2 still uses the same library, so nothing may be unloaded yet and
  // the table and work buffer must stay.
  VQ_SELECT(1);
  VQ_CLOSE();
  EXPECT_EQ(etest::driver().unloads, unloads);
  EXPECT_EQ(TASKPTR()->currentArea, 2);
  EXPECT_NE(TASKPTR()->areaTable, nullptr);
  EXPECT_NE(TASKPTR()->workBuffer, nullptr);

  // Now the last area goes, and with it the library, the area table and the work buffer.
  VQ_CLOSE();
  EXPECT_EQ(etest::driver().unloads, unloads + 1);
  EXPECT_EQ(TASKPTR()->driverLib[1], nullptr);
  EXPECT_EQ(TASKPTR()->areaTable, nullptr);
  EXPECT_EQ(TASKPTR()->workBuffer, nullptr);
  EXPECT_EQ(TASKPTR()->currentArea, 0);
  // Slot 26 is recorded once for each area closed.
  EXPECT_EQ(etest::driver_calls(26).size(), 2u);

  VQ_CLOSE();  // nothing open: no report
  EXPECT_TRUE(etest::ui_events().empty());
}

// After areas 2 and 4 are closed, 1, 3 and 5 remain and 5 is current, which VQ_SELECT(3) answers
// as the previous area. Closing 3 goes back to 5, not to the neighbour 1.
TEST_F(AreaTest, ClosingPicksTheHighestRemainingArea) {
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(open(("A" + std::to_string(i)).c_str()), i);
  VQ_SELECT(2);
  VQ_CLOSE();
  VQ_SELECT(4);
  VQ_CLOSE();
  EXPECT_EQ(VQ_SELECT(3), 5);
  VQ_CLOSE();
  EXPECT_EQ(TASKPTR()->currentArea, 5);
  // Areas 2, 3 and 4 are free here, and the lowest is taken.
  EXPECT_EQ(open("AGAIN"), 2);  // the first free row

  VQ_CLOSEALL();
  EXPECT_EQ(TASKPTR()->currentArea, 0);
  EXPECT_EQ(TASKPTR()->areaTable, nullptr);
  // Three single closes, then areas 1, 2 and 5 closed by VQ_CLOSEALL.
  EXPECT_EQ(etest::driver_calls(26).size(), 6u);
}

TEST_F(AreaTest, SelectOutsideTheOpenAreas) {
  ASSERT_EQ(open("ONE"), 1);
  ASSERT_EQ(open("TWO"), 2);
  VQ_ERRORLEVEL(2);
  // 250 is one past the last area and 3 is in range but not open. 65537 cut to 16 bits would be 1,
  // an open area, so the range must be tested on the full int.
  for (int n : {0, 250, 3, -1, 65536 + 1}) {
    SCOPED_TRACE(n);
    etest::ui_clear();
    EXPECT_EQ(VQ_SELECT(n), 0);
    EXPECT_EQ(etest::box_texts(), std::vector<std::string>{"Error: 3200\nInvalid work area"});
    EXPECT_EQ(TASKPTR()->currentArea, 2);
  }
  // A successful select answers the area that was current before it.
  EXPECT_EQ(VQ_SELECT(1), 2);
  EXPECT_EQ(VQ_SELECT(2), 1);
}

TEST_F(AreaTest, WorkAreaByAlias) {
  ASSERT_EQ(open("orders"), 1);
  ASSERT_EQ(open("Customers1X"), 2);  // the driver keeps "CUSTOMERS1"
  ASSERT_EQ(open("items"), 3);
  VQ_SELECT(1);
  EXPECT_EQ(VQ_WORKAREA("customers1"), 2);
  // The search name is cut to 10 characters as the stored alias was, so CUSTOMERS1-and-more
  // matches CUSTOMERS1.
  EXPECT_EQ(VQ_WORKAREA("CUSTOMERS1-and-more"), 2);  // first 10 characters
  EXPECT_EQ(VQ_WORKAREA("ITEMS"), 3);
  // A shorter name is not taken as a prefix: the whole stored alias must match.
  EXPECT_EQ(VQ_WORKAREA("custom"), 0);
  // A null or empty alias asks for the current area, here 1.
  EXPECT_EQ(VQ_WORKAREA(nullptr), 1);
  EXPECT_EQ(VQ_WORKAREA(""), 1);
  EXPECT_EQ(TASKPTR()->currentArea, 1);
  EXPECT_TRUE(etest::ui_events().empty());
  // Drivers reach the same function through the service table.
  EXPECT_EQ(ZBE_SERVICETABLE()->VQ_WORKAREA, &VQ_WORKAREA);
}

TEST_F(AreaTest, ManyAreasThenMaximumFiles) {
  hook();
  // Areas are numbered from 1, so 249 opens fill the table and the next one has no row to take.
  for (int i = 1; i <= 249; ++i) ASSERT_EQ(open(("T" + std::to_string(i)).c_str()), i);
  size_t live = plat::live_block_count();
  EXPECT_EQ(open("EXTRA"), 0);
  EXPECT_EQ(VQ_ERRORTEST(), zbe::E_MAX_FILES);
  EXPECT_STREQ(etest::error_info().argument, "EXTRA");
  // The refused open must give back anything it allocated on the way.
  EXPECT_EQ(plat::live_block_count(), live);
  EXPECT_EQ(TASKPTR()->currentArea, 249);
}

TEST_F(AreaTest, ServerTypeWithoutTheServerLayerOpensLocally) {
  EXPECT_EQ(VQ_SERVERLOADED("table.dbf"), 0);
  ASSERT_EQ(open("REMOTE", YQFOX), 1);
  // The row records the type really opened, not the server type asked for, so later calls treat
  // the area as local.
  EXPECT_EQ(TASKPTR()->areaTable[1].type, VQFOX);
  EXPECT_NE(TASKPTR()->driverLib[1], nullptr);
  // The server type's own library entry stays empty, because the local library was bound in its
  // place.
  EXPECT_EQ(TASKPTR()->driverLib[4], nullptr);
  ASSERT_FALSE(etest::driver_calls(30).empty());
  EXPECT_STREQ(etest::driver_calls(30)[0].library, "VCDX");

  ASSERT_EQ(open("NTX", YQNTX), 2);
  EXPECT_EQ(TASKPTR()->areaTable[2].type, VQNTX);
  EXPECT_STREQ(etest::driver_calls(30)[1].library, "VNTX");

  hook();
  // The current area was opened locally, so a transaction is refused and reported.
  EXPECT_EQ(VQ_TRANSACTION(1), 0);
  EXPECT_EQ(VQ_ERRORTEST(), zbe::E_CS_LOCAL);
  EXPECT_EQ(VQ_TPSCLEANUP("table.dbf"), 0);
}

// With the server layer present: areas of a server type bind their own
// server library, and the translation switch goes to that library.
TEST_F(AreaTest, ServerAreasUseTheirOwnLibrary) {
  // Set before the first call that looks for a library, so that the server libraries are found
  // there.
  setenv("ZBE_DRIVER_DIR", TESTSERVER_DIR, 1);
  TestDriverControl& c = etest::driver();
  int inits = c.commInits;
  EXPECT_EQ(VQ_SERVERLOADED("remote.dbf"), -1);
  EXPECT_EQ(VQ_SERVERLOADED("local.dbf"), 0);
  // Each question starts the communication once, even the one answered with 0.
  EXPECT_EQ(c.commInits, inits + 2);

  ASSERT_EQ(open("NTX", YQNTX), 1);
  ASSERT_EQ(open("CDX", YQFOX), 2);
  EXPECT_EQ(TASKPTR()->areaTable[1].type, YQNTX);
  EXPECT_EQ(TASKPTR()->areaTable[2].type, YQFOX);
  // Empties the call log, so that the count below covers only the translation switch.
  etest::driver_reset();
  VQ_SETTRANSLATE(1);
  std::vector<TestCall> calls = etest::driver_calls(SLOT_SETTRANSLATE);
  ASSERT_EQ(calls.size(), 1u);
  // Area 2 is current, so its library YCDX gets the call and area 1's YNTX does not.
  EXPECT_EQ(calls[0].area, 2);
  EXPECT_STREQ(calls[0].library, "YCDX");
  EXPECT_EQ(area(2)->dbf->translate, 1);

  EXPECT_EQ(VQ_TRANSACTION(1), -1);
  EXPECT_EQ(VQ_TRANSACTION(0), 0);
  EXPECT_STREQ(etest::driver_calls(SLOT_CSTRANSACTION).at(0).library, "YCDX");
  EXPECT_EQ(VQ_TPSCLEANUP("remote.dbf"), -1);
  // The cleanup went to YNTX although the current area is bound to YCDX: it does not follow the
  // current area.
  EXPECT_STREQ(etest::driver_calls(SLOT_TPSCLEANUP).at(0).library, "YNTX");
  EXPECT_TRUE(etest::ui_events().empty());

  // The last area of all resets the server library's communication first.
  etest::driver_reset();
  VQ_CLOSE();
  // Area 1 is still open after the first close, so the communication must not be reset yet.
  EXPECT_TRUE(etest::driver_calls(SLOT_RESETCOMMLAYER).empty());
  VQ_CLOSE();
  ASSERT_EQ(etest::driver_calls(SLOT_RESETCOMMLAYER).size(), 1u);
  // Area 2 closed first, so the last area, and the library that gets the reset, is the YNTX one.
  EXPECT_STREQ(etest::driver_calls(SLOT_RESETCOMMLAYER)[0].library, "YNTX");

  int uninits = c.commUninits;
  EXPECT_EQ(WEP(0), 1);
  EXPECT_EQ(c.commUninits, uninits + 1);
  EXPECT_EQ(WEP(0), 1);  // already shut down
  EXPECT_EQ(c.commUninits, uninits + 1);
}

TEST_F(AreaTest, MemoBlockSizeResetWhenTheLibraryIsLoaded) {
  TASKPTR()->memoBlockSize = 512;
  ASSERT_EQ(open("ONE"), 1);
  // Loading the library put the size back to 64, the same value a new task row starts with.
  EXPECT_EQ(TASKPTR()->memoBlockSize, 64);
  TASKPTR()->memoBlockSize = 512;
  ASSERT_EQ(open("TWO"), 2);  // already loaded
  EXPECT_EQ(TASKPTR()->memoBlockSize, 512);
  // This open loads a library too, yet the size set above survives.
  ASSERT_EQ(open("NTX", VQNTX), 3);  // type 1 keeps it
  EXPECT_EQ(TASKPTR()->memoBlockSize, 512);
}

// A library that cannot be loaded gives 6000, one without GetFuncTable 5900,
// both through VQERRORMSG (so visible at level 1). Nothing stays allocated.
TEST_F(AreaTest, BindingFailures) {
  std::string empty = etest::make_temp_dir();
  ASSERT_FALSE(empty.empty());
  struct Case {
    int type;
    bool emptyDir;
    const char* box;
  } cases[] = {
      {VQNQX, false, "Error: 5900\nDOZ DLL load error"},
      {VQNQX, true, "Error: 6000\nDOZ DLL not found or incorrect version"},
      {VQNTX, true, "Error: 6000\nDOZ DLL not found or incorrect version"},
  };
  VQ_ERRORLEVEL(1);
  size_t live = plat::live_block_count();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    // Chosen anew for every case: the normal driver directory holds a VQNQX library that loads but
    // cannot be bound, while the empty one holds none at all.
    setenv("ZBE_DRIVER_DIR", c.emptyDir ? empty.c_str() : etest::driver_dir().c_str(), 1);
    etest::ui_clear();
    int unloads = etest::driver().unloads;
    EXPECT_EQ(open("FAILS", c.type), 0);
    // Exactly one box: the failure must not be reported again on the way out of VQ_USE.
    ASSERT_EQ(etest::ui_events().size(), 1u);
    EXPECT_EQ(etest::ui_events()[0].text, c.box);
    EXPECT_EQ(etest::ui_events()[0].caption, "Data Driver Error");
    EXPECT_EQ(TASKPTR()->areaTable, nullptr);
    EXPECT_EQ(TASKPTR()->workBuffer, nullptr);
    for (void* lib : TASKPTR()->driverLib) EXPECT_EQ(lib, nullptr);
    EXPECT_EQ(plat::live_block_count(), live);
    // Only the 5900 case got as far as loading a library, so only there must an unload follow.
    if (!c.emptyDir) {
      EXPECT_EQ(etest::driver().unloads, unloads + 1);
    }
    // With the hook on the same failure is readable afterwards as well.
    VQ_SETERRORHOOK(1);
    EXPECT_EQ(open("FAILS", c.type), 0);
    // Skips the 7 characters of "Error: " and reads the digits up to the line break, so the
    // expected code comes from the box text itself.
    EXPECT_EQ(VQ_ERRORTEST(), std::atoi(c.box + 7));
    // Switched off again, since the next case expects its report in a box.
    VQ_SETERRORHOOK(0);
  }
  rmdir(empty.c_str());
}

TEST_F(AreaTest, FailedOpenFreesTheAreaAndKeepsTheCurrentOne) {
  VQ_ERRORLEVEL(0);
  size_t live = plat::live_block_count();
  int unloads = etest::driver().unloads;
  etest::driver().failOpen = 1;
  EXPECT_EQ(open("ALONE"), 0);
  EXPECT_EQ(TASKPTR()->areaTable, nullptr);
  EXPECT_EQ(TASKPTR()->currentArea, 0);
  // The failed area was the library's only user, so the library is unloaded again.
  EXPECT_EQ(etest::driver().unloads, unloads + 1);
  EXPECT_EQ(plat::live_block_count(), live);

  etest::driver().failOpen = 0;
  ASSERT_EQ(open("KEEP"), 1);
  etest::driver().failOpen = 1;
  EXPECT_EQ(open("FAILS"), 0);
  // With another area open, a failed open must bring the current area back to it.
  EXPECT_EQ(TASKPTR()->currentArea, 1);
  EXPECT_EQ(area(2), nullptr);
  EXPECT_NE(TASKPTR()->driverLib[1], nullptr);  // area 1 still uses it

  // The driver released the area itself (as it does with the hook on): the
  // engine frees nothing twice.
  etest::driver().releaseOnFail = 1;
  EXPECT_EQ(open("RELEASED"), 0);
  EXPECT_EQ(TASKPTR()->currentArea, 1);
  VQ_CLOSE();
  EXPECT_EQ(plat::live_block_count(), live);
  // One unload after ALONE and one when KEEP is closed; the two failures in between unload
  // nothing, because area 1 held the library.
  EXPECT_EQ(etest::driver().unloads, unloads + 2);
}

// A driver that releases the area while closing it: the engine touches
// nothing of the area after DBFCLOSE (no window list, no filter aliases).
TEST_F(AreaTest, AreaReleasedByTheDriverWhileClosing) {
  size_t live = plat::live_block_count();
  ASSERT_EQ(open("GONE"), 1);
  _WORKAREA_* wa = area(1);
  void* windows = VQ_MEMALLOC(2 * sizeof(void*));  // one node, no next
  void* aliases = VQ_MEMALLOC(sizeof(void*));      // one entry, no next
  wa->boundWindows = windows;
  wa->filterAliasList = aliases;
  etest::driver().releaseOnClose = 1;
  VQ_CLOSE();
  // The test driver records the area it released but leaves its memory allocated, so the fields
  // below can still be read.
  ASSERT_EQ(etest::driver().releasedArea, wa);
  EXPECT_EQ(wa->boundWindows, windows);
  EXPECT_EQ(wa->filterAliasList, aliases);
  // The fields alone would not show a freed list, so the blocks themselves are checked too.
  EXPECT_TRUE(plat::block_is_live(windows));
  EXPECT_TRUE(plat::block_is_live(aliases));
  EXPECT_EQ(TASKPTR()->areaTable, nullptr);
  EXPECT_EQ(TASKPTR()->currentArea, 0);
  // What the driver frees with the area it released.
  for (void* block : {windows, aliases, static_cast<void*>(wa->evalBlock), static_cast<void*>(wa)})
    VQ_MEMDEALLOC(block);
  EXPECT_EQ(plat::live_block_count(), live);
}

TEST_F(AreaTest, SetTranslate) {
  hook();
  // Without an open area there is no driver to switch, so the call is reported.
  VQ_SETTRANSLATE(1);
  EXPECT_EQ(VQ_ERRORTEST(), zbe::E_WORK_AREA);
  ASSERT_EQ(open("ONE"), 1);
  VQ_SETTRANSLATE(1);
  EXPECT_EQ(area(1)->dbf->translate, 1);
  VQ_SETTRANSLATE(0);
  EXPECT_EQ(area(1)->dbf->translate, 0);
  EXPECT_EQ(VQ_ERRORTEST(), 0);
}

// Two threads are two tasks: each has its own areas, current area,
// settings and error boxes.
TEST_F(AreaTest, TwoThreadsAreTwoTasks) {
  // Each Task keeps one thread for all its run calls, so its task row and open areas last from one
  // call to the next.
  Task a, b;
  EXPECT_EQ(a.run([] { return VQ_USE("a.dbf", "A", 0, VQFOX); }), 1);
  EXPECT_EQ(b.run([] { return VQ_USE("b1.dbf", "B1", 0, VQFOX); }), 1);
  EXPECT_EQ(b.run([] { return VQ_USE("b2.dbf", "B2", 0, VQFOX); }), 2);
  EXPECT_EQ(a.run([] { return TASKPTR()->currentArea; }), 1);
  EXPECT_EQ(b.run([] { return TASKPTR()->currentArea; }), 2);
  // An alias is searched only among the caller's own areas: B2 is unknown to a but is area 2 for
  // b.
  EXPECT_EQ(a.run([] { return VQ_WORKAREA("B2"); }), 0);
  EXPECT_EQ(b.run([] { return VQ_WORKAREA("B2"); }), 2);
  // Both tasks have an area 1, so the pointers are compared to show they are different areas.
  EXPECT_NE(a.run([] { return TASKPTR()->areaTable[1].area; }), b.run([] { return TASKPTR()->areaTable[1].area; }));

  a.run([] { return VQ_ERRORLEVEL(0); });
  // VQ_ERRORLEVEL answers the previous level: b still has the starting value 2, untouched by the 0
  // that a set.
  EXPECT_EQ(b.run([] { return VQ_ERRORLEVEL(9); }), 2);
  etest::ui_clear();
  // The same error is raised in both tasks: level 0 keeps it silent in a, while b shows one box.
  a.run([] { return VQERROR(3200, nullptr); });
  EXPECT_TRUE(etest::ui_events().empty());
  b.run([] { return VQERROR(3200, nullptr); });
  EXPECT_EQ(etest::box_texts().size(), 1u);

  a.run([] { VQ_CLOSE(); return 0; });
  EXPECT_EQ(a.run([] { return TASKPTR()->areaTable; }), nullptr);
  EXPECT_EQ(b.run([] { return TASKPTR()->currentArea; }), 2);
  b.run([] { VQ_CLOSEALL(); return 0; });
  // One close from a and two from b; the driver's log is shared by both threads.
  EXPECT_EQ(etest::driver_calls(26).size(), 3u);
}

TEST_F(EngineTest, ServiceTableSlots) {
  const SERVICETABLE* s = ZBE_SERVICETABLE();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->VQ_DTAREQUEST, &VQ_DTAREQUEST);
  EXPECT_EQ(s->LSTRCHR, &LSTRCHR);
  EXPECT_EQ(s->LMEMCMP, &LMEMCMP);
  EXPECT_EQ(s->VQ_MEMALLOC, &VQ_MEMALLOC);
  EXPECT_EQ(s->TASKPTR, &TASKPTR);
  EXPECT_EQ(s->GETFIELDINDEX, &GETFIELDINDEX);
  EXPECT_EQ(s->VQERROR, &VQERROR);
  EXPECT_EQ(s->VQ_DTADATAMESSAGE, &VQ_DTADATAMESSAGE);
  EXPECT_EQ(s->VQ_MEMDEALLOC, &VQ_MEMDEALLOC);
  EXPECT_EQ(s->VQ_SETSTRINGTYPE, &VQ_SETSTRINGTYPE);
  EXPECT_EQ(s->VQERRORMSG, &VQERRORMSG);
  void (*slots[34])();
  // Fails the build when a slot is added or removed, so the array below always covers the whole
  // table.
  static_assert(sizeof slots == sizeof *s);
  std::memcpy(slots, s, sizeof slots);
  // Catches an entry left null; the comparisons above cover only some of the slots.
  for (int i = 0; i < 34; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;
}

// Any value other than 0 is stored as 1, which matters because VQ_KEYDATA compares the stored flag
// with 1.
TEST_F(EngineTest, StringTypeIsAFlag) {
  VQ_SETSTRINGTYPE(7);
  EXPECT_EQ(TASKPTR()->stringType, 1);
  VQ_SETSTRINGTYPE(0);
  EXPECT_EQ(TASKPTR()->stringType, 0);
}

}  // namespace
