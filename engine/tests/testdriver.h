// The recording test driver's control block. It lives in the test program
// (exported as zbe_testdriver_control), so it outlasts every load and unload
// of the driver libraries, which find it with dlsym.
#pragma once

#include <cstdint>

#include "zbe/records.h"

// Entries of the server drivers are recorded as slots of their own.
enum TestServerSlot { SLOT_SETTRANSLATE = 100, SLOT_CSTRANSACTION, SLOT_TPSCLEANUP, SLOT_RESETCOMMLAYER };

struct TestCall {
  int16_t slot;
  int16_t area;     // the work area's number
  uint16_t task;    // the task row TASKPTR answered inside the call
  char library[8];  // "VCDX", "VNTX", "VNQX", "YNTX" or "YCDX"
};

struct TestDriverControl {
  int failOpen;            // DBFOPEN fails: request area 0, report 1800 with the file name
  int releaseOnFail;       // a failing DBFOPEN also releases the work area, as with the hook on
  int releaseOnClose;      // DBFCLOSE also releases the work area: clears its row and leaves
                           // the block in releasedArea for the test to free
  void* releasedArea;
  int loads;               // LOADFUNCTABLE calls
  int unloads;             // libraries unloaded
  const void* services;    // the table the last LOADFUNCTABLE received
  int commInits, commResets, commUninits;  // calls of the communication layer's entries
  const char* aliasPointer;  // DBOPENINFO's alias as the engine handed it
  char alias[80];          // its text before the driver changed it
  // Every table has one memo field BLOB. DBFGETVALUE describes it as a blob of
  // blobSize bytes; a blob read fills the caller's memory with 'b', at most
  // the capacity in the size word (0: no bound), and answers blobSize.
  uint32_t blobSize;
  _VALUE_ lastValue;       // the _VALUE_ the last DBFGETVALUE received
  int count;
  TestCall calls[4096];
};

extern "C" TestDriverControl* zbe_testdriver_control();
