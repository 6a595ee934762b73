// A recording driver library for the engine's tests (never shipped); with
// TESTDRIVER_SERVER also the server entries. Every method records its call; DBFOPEN does what the real one does to the
// engine's records (the new area becomes current, a DBFAREA hangs on it, the
// alias is upper-cased and cut in place), DBFCLOSE frees the DBFAREA (and on
// request releases the area).
#include <dlfcn.h>

#include <cstring>

#include "zbe/dbfarea.h"
#include "testdriver.h"
#include "zbe/export.h"
#include "zbe/records.h"

#ifndef TESTDRIVER_NAME
#define TESTDRIVER_NAME "VCDX"
#endif

namespace {

// Null until LOADFUNCTABLE stores the engine's table. record copes with null, but open_table and
// close_table call through it directly.
const SERVICETABLE* g_svc = nullptr;
TestDriverControl g_local;  // when the host program has no control block

TestDriverControl* control() {
  using Fn = TestDriverControl* (*)();
  // Looks the function up by name at run time, so the library links without the test program and
  // falls back to its own block when the name is not found.
  auto fn = reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, "zbe_testdriver_control"));
  return fn != nullptr ? fn() : &g_local;
}

// Appends one call to the log. The task is asked for during the call, so a test can tell whose row
// the engine answers, for instance while it closes the tables of an ended thread. A null work area
// is logged as area 0.
void record(int slot, WA* wa) {
  TestDriverControl* c = control();
  // A full log drops further calls; the method itself still does its work.
  if (c->count >= static_cast<int>(sizeof c->calls / sizeof c->calls[0])) return;
  TestCall& call = c->calls[c->count++];
  call.slot = static_cast<int16_t>(slot);
  call.area = wa != nullptr ? wa->areaNumber : 0;
  _TASKINFO_* t = g_svc != nullptr ? g_svc->TASKPTR() : nullptr;
  call.task = t != nullptr ? t->task : 0;
  std::strncpy(call.library, TESTDRIVER_NAME, sizeof call.library - 1);
  call.library[sizeof call.library - 1] = '\0';
}

template <int N, class F>
struct Rec;
// Takes the method's signature apart from its pointer type, so one template yields a matching stub
// for each slot: it logs slot N, ignores the other arguments and answers 1.
template <int N, class R, class... A>
struct Rec<N, R (*)(WA*, A...)> {
  static R fn(WA* wa, A...) {
    record(N, wa);
    return R(1);
  }
};

// What a driver does to the engine's records when it releases an area.
void clear_row(_TASKINFO_* t, WA* wa) {
  // Row 0 is skipped: area numbers start at 1, and a currentArea of 0 stands for no area.
  for (int i = 1; i < AREATABLE_ROWS; ++i)
    if (t->areaTable[i].area == wa) {
      t->areaTable[i].area = nullptr;
      t->areaTable[i].type = 0;
      if (t->currentArea == i) t->currentArea = 0;
    }
}

MRESULT open_table(WA* wa, DBOPENINFO* req) {
  record(30, wa);
  TestDriverControl* c = control();
  // The pointer and the text are kept before the alias is changed below, so a test sees what the
  // engine passed.
  c->aliasPointer = req->alias;
  std::strncpy(c->alias, req->alias != nullptr ? req->alias : "", sizeof c->alias - 1);
  _TASKINFO_* t = g_svc->TASKPTR();
  if (c->failOpen) {
    req->area = 0;
    g_svc->VQERROR(1800, req->fileName);
    if (c->releaseOnFail) {
      clear_row(t, wa);
      // The evaluation block goes first, since its pointer is read from the work area freed next.
      g_svc->VQ_MEMDEALLOC(wa->evalBlock);
      g_svc->VQ_MEMDEALLOC(wa);
    }
    return 0;
  }
  // Allocated through the engine's services, so the block counts among its live blocks and
  // close_table can give it back the same way.
  auto* d = static_cast<DBFAREA*>(g_svc->VQ_MEMALLOC(sizeof(DBFAREA)));
  if (d == nullptr) return 0;
  // Like the real driver: the alias is cut to 10 and upper-cased where it lies.
  char* a = req->alias;
  // Writes into the caller's own buffer: "customers_2016" becomes "customers_" here and
  // "CUSTOMERS_" after the loop.
  if (std::strlen(a) > 10) a[10] = '\0';
  for (char* p = a; *p != '\0'; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  std::strcpy(d->alias, a);
  d->translate = 1;
  // Static because the areas keep a pointer to it after this call; all of them share it, and
  // close_table frees only the DBFAREA.
  static DBFFIELD blobField = {"BLOB", 'M', 10, 0, 1};
  d->fields = &blobField;
  d->fieldCount = 1;
  wa->dbf = d;
  t->currentArea = req->area;
  return 1;
}

MRESULT get_value(WA* wa, uint16_t, _VALUE_* v) {
  record(16, wa);
  if (v == nullptr) return 0;
  TestDriverControl* c = control();
  // Copied before the branches below overwrite the type and size, so the test sees the request and
  // not the answer.
  c->lastValue = *v;
  if (v->type == VT_DESCRIBE) {
    v->type = VT_BLOBFILE;
    v->size = c->blobSize;
  } else if (v->type == VT_BLOBDATA) {
    // With a blobSize of 300, a capacity of 100 fills 100 bytes, while 0 or 500 fills 300. The
    // size answered is 300 in each case, so the caller learns the full length even from a partial
    // read.
    uint32_t n = v->size != 0 && v->size < c->blobSize ? v->size : c->blobSize;
    if (v->value.p != nullptr) std::memset(v->value.p, 'b', n);
    v->size = c->blobSize;
  }
  return 1;
}

MRESULT close_table(WA* wa) {
  record(26, wa);
  g_svc->VQ_MEMDEALLOC(wa->dbf);
  wa->dbf = nullptr;
  TestDriverControl* c = control();
  // Only the table row is cleared here; the work area's block stays allocated and is handed to the
  // test through releasedArea.
  if (c->releaseOnClose) {
    clear_row(g_svc->TASKPTR(), wa);
    c->releasedArea = wa;
  }
  return 1;
}

MRESULT alias(WA* wa, char* buffer) {
  record(25, wa);
  // Without an open table the answer is 0 and the buffer is left as it was.
  if (wa->dbf == nullptr) return 0;
  std::strcpy(buffer, wa->dbf->alias);
  return 1;
}

// Fills the table with logging stubs, then puts in the four methods that do real work. Slots 25,
// 26 and 30 have no stub line, as their methods log those numbers themselves.
[[maybe_unused]] METHODTABLE build_table() {
  METHODTABLE m{};
// The member's own type picks the signature, so only the number and the name have to agree; the
// number is what driver_calls searches for.
#define SLOT(n, name) m.name = Rec<n, decltype(m.name)>::fn
  SLOT(0, DBFBOF);
  SLOT(1, DBFEOF);
  SLOT(2, DBFFOUND);
  SLOT(3, DBFGOBOTTOM);
  SLOT(4, DBFGO);
  SLOT(5, DBFGOTOP);
  SLOT(6, DBFSEEK);
  SLOT(7, DBFSKIP);
  SLOT(8, DBFSKIPFILTER);
  SLOT(9, DBFADDFIELD);
  SLOT(10, DBFAPPEND);
  SLOT(11, DBFDELETE);
  SLOT(12, DBFDELETED);
  SLOT(13, DBFFIELDCOUNT);
  SLOT(14, DBFFIELDNAME);
  SLOT(15, DBFFLUSH);
  SLOT(16, DBFGETVALUE);
  SLOT(17, DBFGOCOLD);
  SLOT(18, DBFGOHOT);
  SLOT(19, DBFPUTREC);
  SLOT(20, DBFPUTVALUE);
  SLOT(21, DBFRECALL);
  SLOT(22, DBFRECCOUNT);
  SLOT(23, DBFRECNO);
  SLOT(24, DBFSETFIELDEXTENT);
  SLOT(27, DBFCREATE);
  SLOT(28, DBFINFO);
  SLOT(29, DBFNEW);
  SLOT(31, DBFRELEASE);
  SLOT(32, DBFSYSNAME);
  SLOT(33, DBFPACK);
  SLOT(34, DBFTRANS);
  SLOT(35, DBFTRANSREC);
  SLOT(36, DBFZAP);
  SLOT(37, DBFCHILDEND);
  SLOT(38, DBFCHILDSTART);
  SLOT(39, DBFCHILDSYNC);
  SLOT(40, DBFSYNCCHILDREN);
  SLOT(41, DBFCLEARREL);
  SLOT(42, DBFFORCEREL);
  SLOT(43, DBFRELEVAL);
  SLOT(44, DBFUNSUPPORTED);
  SLOT(45, DBFSETREL);
  SLOT(46, DBFORDERLISTADD);
  SLOT(47, DBFORDERLISTCLEAR);
  SLOT(48, DBFORDERLISTDELETE);
  SLOT(49, DBFORDERLISTFOCUS);
  SLOT(50, DBFORDERLISTREBUILD);
  SLOT(51, DBFORDERCREATE);
  SLOT(52, DBFORDERINFO);
  SLOT(53, DBFCLEARFILTER);
  SLOT(54, DBFCLEARLOCATE);
  SLOT(55, DBFCLEARSCOPE);
  SLOT(56, DBFFILTERTEXT);
  SLOT(57, DBFSETFILTER);
  SLOT(58, DBFSETLOCATE);
  SLOT(59, DBFSETSCOPE);
  SLOT(60, DBFCLEARQUERY);
  SLOT(61, DBFSETQUERY);
  SLOT(62, DBFTESTQUERY);
  SLOT(63, DBFQUERYCOUNT);
  SLOT(64, DBFFILTERALIAS);
  SLOT(65, DBFFILTERDLG);
  SLOT(66, DBFSETQUERYBIT);
  SLOT(67, DBFGETQUERYBIT);
  SLOT(68, DBFCOMPILE);
  SLOT(69, DBFEVALBLOCK);
  SLOT(70, DBFLOCK);
  SLOT(71, DBFUNLOCK);
  SLOT(72, DBFSETPASSWORD);
  SLOT(73, DBFENCRYPTDBF);
  SLOT(74, DBFDECRYPTDBF);
  SLOT(75, ORDERKEYADDDROP);
#undef SLOT
  m.DBFALIAS = alias;
  // Replaces the stub set for slot 16 above, so it must stay after that line.
  m.DBFGETVALUE = get_value;
  m.DBFCLOSE = close_table;
  m.DBFOPEN = open_table;
  return m;
}

#ifndef TESTDRIVER_NO_GETFUNCTABLE
// Built as the library loads, before LOADFUNCTABLE runs; that works because building it only
// stores function addresses and needs no engine service.
const METHODTABLE g_methods = build_table();
#endif

// Runs when the library is really unloaded, not merely when one of several handles to it is
// closed, so the count shows that the last reference went.
__attribute__((destructor)) void unloaded() { control()->unloads++; }

}  // namespace

extern "C" {

ZBE_EXPORT const SERVICETABLE* LOADFUNCTABLE(const SERVICETABLE* services) {
  g_svc = services;
  TestDriverControl* c = control();
  c->loads++;
  c->services = services;
  return services;
}

#ifndef TESTDRIVER_NO_GETFUNCTABLE
ZBE_EXPORT const METHODTABLE* GETFUNCTABLE() { return &g_methods; }
#endif

#ifdef TESTDRIVER_SERVER
// A server serves every path except those holding "local".
ZBE_EXPORT int ISSERVERLOADED(const char* path) { return path != nullptr && std::strstr(path, "local") ? 1 : 0; }
ZBE_EXPORT int SETTRANSLATE(WA* wa) {
  record(SLOT_SETTRANSLATE, wa);
  return 1;
}
// Answers the operation it was given, so the caller's result shows which one arrived, as the log
// has no field for it.
ZBE_EXPORT int CSTRANSACTION(WA* wa, int operation) {
  record(SLOT_CSTRANSACTION, wa);
  return operation;
}
ZBE_EXPORT int TPSCLEANUP(const char*) {
  record(SLOT_TPSCLEANUP, nullptr);
  return 1;
}
ZBE_EXPORT int RESETCOMMLAYER() {
  record(SLOT_RESETCOMMLAYER, nullptr);
  return 0;
}
#endif

}  // extern "C"
