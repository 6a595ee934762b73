// Work areas and driver binding: opening, closing, selecting and finding
// work areas, the driver libraries of the driver types, the server entry
// points and the engine's SERVICETABLE.
#include <cstring>
#include <initializer_list>

#include "zbe/dbfarea.h"
#include "engine.h"
#include "frame.h"
#include "plat/platform.h"
#include "zbe/cipher.h"
#include "zbe/errors.h"
#include "zbe/export.h"

namespace zbe {
namespace {

// Opens, closes, selects and finds a task's numbered work areas and ties each one to the driver
// library of its type. VQ_USE has LOADRDE claim a row, load the library and fetch its method
// table, and only then asks the driver to open the file. close_area goes the other way: driver
// close, row, library, and finally the shared tables. The task's areaTable, driverLib and
// currentArea carry the state between calls, and a driver may change them during a call, so rows
// are looked up again afterwards. The communication layer is held once for the whole process.
constexpr int kTypes[DRIVER_TYPES] = {VQNTX, VQFOX, VQNQX, YQNTX, YQFOX, YQNQX};
// Parallel to kTypes: driver_index gives one position that serves this array, kTypes and the
// task's driverLib, so the orders must stay in step.
constexpr const char* kLibraries[DRIVER_TYPES] = {"VNTX2016.DLL", "VCDX2016.DLL", "VNQX2016.DLL",
                                                 "YNTX2016.DLL", "YCDX2016.DLL", "YNQX2016.DLL"};
constexpr const char* kCommLayer = "YQSCOMM.DLL";
constexpr int kAliasMax = 63;
constexpr int kServerAliasMax = 10;
constexpr int kNoticeDataChange = 1125;
constexpr int kNoticeClose = 1127;

// The client/server communication layer, shared by all tasks.
void* g_commLayer = nullptr;

// Entries of the outside libraries, as the engine calls them.
using IntVoidFn = int (*)();
using IntTextFn = int (*)(const char*);
using AreaFn = int (*)(_WORKAREA_*);
using TransactionFn = int (*)(_WORKAREA_*, int);

// A range test, so it relies on the server types being adjacent numbers, 11 to 13.
bool is_server(int type) { return type >= YQNTX && type <= YQNQX; }

bool any_row_typed(const _TASKINFO_* t) {
  if (t->areaTable == nullptr) return false;
  for (int n = 1; n < AREATABLE_ROWS; ++n)
    if (t->areaTable[n].type != 0) return true;
  return false;
}

// Decides whether a library is still in use. Rows start at 1 throughout, because a currentArea of
// 0 means that no area is selected.
bool any_row_of_type(const _TASKINFO_* t, int type) {
  if (t->areaTable == nullptr) return false;
  for (int n = 1; n < AREATABLE_ROWS; ++n)
    if (t->areaTable[n].type == type) return true;
  return false;
}

bool any_area(const _TASKINFO_* t) {
  if (t->areaTable == nullptr) return false;
  for (int n = 1; n < AREATABLE_ROWS; ++n)
    if (t->areaTable[n].area != nullptr) return true;
  return false;
}

// The work buffer and the AREATABLE go with the task's last work area.
void free_tables_when_empty(_TASKINFO_* t) {
  if (any_row_typed(t)) return;
  plat::area_rows_cleared();
  VQ_MEMDEALLOC(t->workBuffer);
  VQ_MEMDEALLOC(t->areaTable);
  t->workBuffer = nullptr;
  t->areaTable = nullptr;
  t->currentArea = 0;
}

// Frees a type's library when no row of the task has that type any more.
void release_library(_TASKINFO_* t, int type) {
  int i = driver_index(type);
  if (i < 0 || any_row_of_type(t, type)) return;
  void*& lib = t->driverLib[i];
  if (lib == nullptr) return;
  // The reset concerns the communication layer as a whole, so it waits until the task has no area
  // left of any type, and it must run while the library is still loaded.
  if (is_server(type) && !any_area(t)) {
    if (auto reset = reinterpret_cast<IntVoidFn>(plat::get_proc(lib, "RESETCOMMLAYER"))) reset();
  }
  plat::free_library(lib);
  lib = nullptr;
}

// Frees the records the engine allocated for an area and clears its row.
void free_area(_TASKINFO_* t, int n, _WORKAREA_* wa) {
  plat::area_rows_cleared();
  // The key is wiped before the block is released, so that it does not linger in freed memory.
  zbe::CRYPTWIPE(wa->tableKey, sizeof wa->tableKey);
  VQ_MEMDEALLOC(wa->evalBlock);
  VQ_MEMDEALLOC(wa);
  if (t->areaTable != nullptr) {
    t->areaTable[n].area = nullptr;
    t->areaTable[n].type = 0;
  }
}

// Each entry begins with the pointer to the next one. That pointer is copied out before the entry
// is freed, since it is gone afterwards.
void free_filter_aliases(_WORKAREA_* wa) {
  void* entry = wa->filterAliasList;
  while (entry != nullptr) {
    void* next = nullptr;
    std::memcpy(&next, entry, sizeof next);
    VQ_MEMDEALLOC(entry);
    entry = next;
  }
  wa->filterAliasList = nullptr;
}

// The translation switch of an area, and a server driver's own copy of it.
void set_translate(_TASKINFO_* t, _WORKAREA_* wa, int type, int flag) {
  if (wa->dbf != nullptr) wa->dbf->translate = static_cast<int16_t>(flag);
  if (!is_server(type)) return;
  void* lib = t->driverLib[driver_index(type)];
  // The driver's entry receives the area but not the flag, so the field above has to be set before
  // this call.
  if (auto fn = reinterpret_cast<AreaFn>(plat::get_proc(lib, "SETTRANSLATE"))) fn(wa);
}

// The task's server library: type 11, else 12, else 13.
void* task_server_library(const _TASKINFO_* t) {
  for (int type : {YQNTX, YQFOX, YQNQX})
    if (void* lib = t->driverLib[driver_index(type)]) return lib;
  return nullptr;
}

// Turns the driver's result round: 0 from IsServerLoaded becomes -1 (true), while any other result
// or a missing entry becomes 0.
int16_t server_answer(void* lib, const char* path) {
  auto fn = reinterpret_cast<IntTextFn>(plat::get_proc(lib, "IsServerLoaded"));
  if (fn == nullptr) return 0;
  return fn(path) == 0 ? -1 : 0;
}

}  // namespace

// Returns -1 for an unknown type, which LOADRDE uses to reject a bad type before anything is
// allocated.
int driver_index(int type) {
  for (int i = 0; i < DRIVER_TYPES; ++i)
    if (kTypes[i] == type) return i;
  return -1;
}

// Closes row n and selects another open area. An empty row is ignored, and a busy area is refused
// with E_LOCK and stays open, so callers cannot assume that the row is free afterwards.
void close_area(_TASKINFO_* t, int n) {
  _WORKAREA_* wa = area_of(t, n);
  if (wa == nullptr) return;
  // A pack or an order build runs on it: it stays open.
  if (wa->buildBusy != 0) {
    VQERROR(E_LOCK, nullptr);
    return;
  }
  // Read before the driver closes, because the row may already be cleared when DBFCLOSE returns
  // and release_library still needs the type.
  int type = t->areaTable[n].type;
  slot_call(wa, &METHODTABLE::DBFCLOSE);
  // The driver may have released (and freed) the area itself while closing:
  // then nothing of it is touched any more.
  if (area_of(t, n) == wa) {
    if (wa->boundWindows != nullptr) {
      VQ_DTADATAMESSAGE(kNoticeClose);
      free_bound_windows(wa);
    }
    free_filter_aliases(wa);
    free_area(t, n, wa);
  }
  t->currentArea = 0;
  // Must follow the clearing of the row: while the row still carries the type, the library counts
  // as used and would stay loaded.
  release_library(t, type);
  if (t->areaTable != nullptr) {
    // The highest open row becomes current: with 1 and 4 still open after closing 2, area 4 is
    // selected. With none open, currentArea stays 0.
    for (int i = AREATABLE_ROWS - 1; i >= 1; --i)
      if (t->areaTable[i].area != nullptr) {
        t->currentArea = static_cast<int16_t>(i);
        break;
      }
  }
  free_tables_when_empty(t);
}

// The layer is told to shut down before its code is unloaded. Clearing the pointer makes a second
// call do nothing and lets VQ_SERVERLOADED load it afresh.
void release_comm_layer() {
  if (g_commLayer == nullptr) return;
  if (auto uninit = reinterpret_cast<IntVoidFn>(plat::get_proc(g_commLayer, "YQCOMMUNINIT"))) uninit();
  plat::free_library(g_commLayer);
  g_commLayer = nullptr;
}

const void* anchor() { return reinterpret_cast<const void*>(&TASKPTR); }

}  // namespace zbe

using namespace zbe;

// Prepares a row without opening the file or selecting the area. Returns the row number with the
// driver's methods bound, or 0 after giving back what this call allocated. The file name serves
// only to ask whether a server handles it.
int16_t LOADRDE(const char* alias, int type, const char* fileName) {
  plat::EngineLock lock;
  _TASKINFO_* t = TASKPTR();
  if (t == nullptr) return 0;
  if (fileName == nullptr) {
    VQERROR(E_BAD_ADDRESS, nullptr);
    return 0;
  }
  if (driver_index(type) < 0) {
    VQERROR(E_TYPE_INVALID, nullptr);
    return 0;
  }
  size_t len = alias != nullptr ? std::strlen(alias) : 0;
  // The limit follows the requested type, before any fall back to a local driver: an alias of 11
  // characters fails for type 11 even if the file would end up with a local type.
  if (len < 1 || len > static_cast<size_t>(is_server(type) ? kServerAliasMax : kAliasMax)) {
    VQERROR(E_ALIAS_LENGTH, alias);
    return 0;
  }

  if (t->workBuffer == nullptr) t->workBuffer = VQ_MEMALLOC(WORKBUFFER_SIZE);
  if (t->workBuffer == nullptr) return 0;
  if (t->areaTable == nullptr)
    t->areaTable = static_cast<AREAROW*>(VQ_MEMALLOC(sizeof(AREAROW) * AREATABLE_ROWS));
  if (t->areaTable == nullptr) {
    VQ_MEMDEALLOC(t->workBuffer);
    t->workBuffer = nullptr;
    return 0;
  }

  // Takes the lowest free row, so numbers of closed areas are reused.
  int n = 1;
  while (n < AREATABLE_ROWS && t->areaTable[n].area != nullptr) ++n;
  if (n == AREATABLE_ROWS) {
    VQERROR(E_MAX_FILES, alias);
    return 0;
  }

  // Without a server for this file the request drops to the local type ten lower, for example 12
  // to 2. Row, library and later release all go by the changed type, which is why VQ_USE reads it
  // back from the row.
  if (is_server(type) && VQ_SERVERLOADED(fileName) == 0) type -= 10;

  auto* wa = static_cast<_WORKAREA_*>(VQ_MEMALLOC(sizeof(_WORKAREA_)));
  ++g_areasMade;
  if (wa == nullptr) {
    free_tables_when_empty(t);
    return 0;
  }
  t->areaTable[n].type = static_cast<int16_t>(type);
  t->areaTable[n].area = wa;
  wa->areaNumber = static_cast<int16_t>(n);
  wa->vfieldReaderLimit = 0;
  wa->taskRow = t;
  wa->evalBlock = static_cast<_EVALBLOCK_*>(VQ_MEMALLOC(sizeof(_EVALBLOCK_)));
  if (wa->evalBlock == nullptr) {
    free_area(t, n, wa);
    free_tables_when_empty(t);
    return 0;
  }

  int i = driver_index(type);
  void*& lib = t->driverLib[i];
  bool loadedHere = false;
  if (lib == nullptr) {
    lib = plat::load_library(kLibraries[i], anchor());
    loadedHere = lib != nullptr;
    if (lib != nullptr) {
      // A library without LoadFuncTable is unloaded and then reported as not found. The service
      // table is handed over once per load, before the driver is asked for its methods.
      auto load = reinterpret_cast<LOADFUNCTABLE_FN>(plat::get_proc(lib, "LoadFuncTable"));
      if (load != nullptr) {
        close_tables_at_exit();
        load(services());
        if (type == VQFOX || type == VQNQX || type == YQFOX || type == YQNQX) t->memoBlockSize = 64;
      } else {
        plat::free_library(lib);
        lib = nullptr;
      }
    }
  }
  if (lib != nullptr) {
    auto get = reinterpret_cast<GETFUNCTABLE_FN>(plat::get_proc(lib, "GetFuncTable"));
    const METHODTABLE* methods = get != nullptr ? get() : nullptr;
    if (methods != nullptr) {
      wa->methods = methods;
      return static_cast<int16_t>(n);
    }
    VQERRORMSG(E_DLL_LOAD);
    // A library other areas of the task still use stays loaded.
    if (loadedHere) {
      plat::free_library(lib);
      lib = nullptr;
    }
  } else {
    VQERRORMSG(E_DLL_NOT_FOUND);
  }
  free_area(t, n, wa);
  free_tables_when_empty(t);
  return 0;
}

extern "C" {

ZBE_EXPORT int16_t VQ_USE(const char* fileName, const char* alias, int mode, int type) {
  // VQ_USE calls LOADRDE, which takes the lock again on the same thread, so the lock has to be
  // re-entrant.
  plat::EngineLock lock;
  // SetHandleCount(255): descriptors are not a per-task resource here.
  if (mode < 0 || mode > 2) {
    VQERROR(E_OPEN_MODE, nullptr);
    return 0;
  }
  if (fileName == nullptr) {
    VQERROR(E_BAD_ADDRESS, nullptr);
    return 0;
  }
  int16_t n = LOADRDE(alias, type, fileName);
  if (n == 0) return 0;
  _TASKINFO_* t = TASKPTR();
  _WORKAREA_* wa = t->areaTable[n].area;
  int rowType = t->areaTable[n].type;
  int16_t previous = t->currentArea;

  // The driver upper-cases and cuts the alias in place: it gets a copy.
  char aliasCopy[kAliasMax + 1];
  // Fits because LOADRDE has already refused a null alias and any longer than 63 characters; the
  // buffer holds 64 with the terminator.
  std::strcpy(aliasCopy, alias);
  DBOPENINFO req{};
  req.area = n;
  req.fileName = fileName;
  req.alias = aliasCopy;
  // Mode 0 opens shared for writing, 1 shared and read-only, 2 exclusive for writing.
  req.shared = mode != 2 ? 1 : 0;
  req.readOnly = mode == 1 ? 1 : 0;
  slot_call(wa, &METHODTABLE::DBFOPEN, &req);

  // Success is read from req.area, not from the result of the call, and the row must still hold
  // the same area.
  if (req.area != 0 && area_of(t, n) == wa) {
    t->currentArea = n;
    set_translate(t, wa, rowType, 0);
    slot_call(wa, &METHODTABLE::DBFGOTOP);
    if (wa->boundWindows != nullptr) VQ_DTADATAMESSAGE(kNoticeDataChange);
    return n;
  }

  // Failure. The driver may have released the area already.
  if (area_of(t, n) == wa) free_area(t, n, wa);
  // Runs after the row is cleared, so a library that no other area uses is unloaded as well.
  release_library(t, rowType);
  free_tables_when_empty(t);
  // Goes back to the area selected before the call. If 3 was current and the failed open left 4
  // selected, 3 returns, or 0 if 3 is no longer open.
  if (t->currentArea == n || area_of(t, t->currentArea) == nullptr)
    t->currentArea = area_of(t, previous) != nullptr ? previous : 0;
  return 0;
}

ZBE_EXPORT void VQ_CLOSE(void) {
  plat::EngineLock lock;
  _TASKINFO_* t = TASKPTR();
  if (t == nullptr || t->currentArea == 0) return;
  if (area_of(t, t->currentArea) == nullptr) {
    t->currentArea = 0;
    return;
  }
  close_area(t, t->currentArea);
}

ZBE_EXPORT void VQ_CLOSEALL(void) {
  plat::EngineLock lock;
  _TASKINFO_* t = TASKPTR();
  if (t == nullptr) return;
  // Closing the last area frees areaTable, so the pointer is tested again on each pass.
  for (int n = 1; n < AREATABLE_ROWS && t->areaTable != nullptr; ++n) {
    if (t->areaTable[n].area == nullptr) continue;
    t->currentArea = static_cast<int16_t>(n);
    close_area(t, n);
  }
  t->currentArea = 0;
}

ZBE_EXPORT int16_t VQ_SELECT(int area) {
  plat::EngineLock lock;
  _TASKINFO_* t = TASKPTR();
  if (t == nullptr) return 0;
  // The cast turns a negative number into a huge one, so a single comparison rejects both ends of
  // the range.
  if (static_cast<unsigned>(area) < AREATABLE_ROWS && area_of(t, area) != nullptr) {
    int16_t previous = t->currentArea;
    t->currentArea = static_cast<int16_t>(area);
    return previous;
  }
  VQERROR(E_WORK_AREA, nullptr);
  return 0;
}

ZBE_EXPORT int16_t VQ_WORKAREA(const char* alias) {
  plat::EngineLock lock;
  _TASKINFO_* t = TASKPTR();
  if (t == nullptr) return 0;
  if (alias == nullptr || alias[0] == '\0') return t->currentArea;

  // Only the first ten characters of the argument count: CUSTOMER_LIST is looked up as CUSTOMER_L.
  char wanted[11];
  std::strncpy(wanted, alias, 10);
  wanted[10] = '\0';
  plat::ansi_upper(wanted);

  int16_t saved = t->currentArea;
  int16_t found = 0;
  // A private buffer: the caller's text results stay where they are.
  char name[RESULTBUFFER_SIZE];
  for (int n = 1; n < AREATABLE_ROWS && t->areaTable != nullptr && found == 0; ++n) {
    _WORKAREA_* wa = t->areaTable[n].area;
    if (wa == nullptr) continue;
    // Each area is made current while its driver is asked for the alias; the caller's selection is
    // put back after the loop.
    t->currentArea = static_cast<int16_t>(n);
    name[0] = '\0';
    if (slot_call(wa, &METHODTABLE::DBFALIAS, name) == 0) continue;
    name[sizeof name - 1] = '\0';
    // Compares up to and including the terminator, ignoring the case of A to Z, so CUST does not
    // match CUSTOMER. The lowest matching row wins.
    bool same = true;
    for (size_t i = 0;; ++i) {
      char a = name[i], b = wanted[i];
      if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
      if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
      if (a != b) {
        same = false;
        break;
      }
      if (a == '\0') break;
    }
    if (same) found = static_cast<int16_t>(n);
  }
  t->currentArea = saved;
  return found;
}

ZBE_EXPORT void VQ_SETTRANSLATE(int flag) {
  Frame f;
  if (!f) return;
  set_translate(f.task, f.area, f.task->areaTable[f.task->currentArea].type, flag);
}

// Returns -1 when a server answers for the path, otherwise 0. On the way it may load the
// communication layer, which then stays loaded for later calls.
ZBE_EXPORT int16_t VQ_SERVERLOADED(const char* path) {
  plat::EngineLock lock;
  _TASKINFO_* t = TASKPTR();
  if (t == nullptr) return 0;
  if (!plat::library_exists(kCommLayer, anchor())) return 0;
  if (g_commLayer == nullptr) {
    g_commLayer = plat::load_library(kCommLayer, anchor());
    if (g_commLayer == nullptr) return 0;
  }
  // Runs on every call, not just after loading. A result other than 0 means failure, and the layer
  // stays loaded.
  if (auto init = reinterpret_cast<IntVoidFn>(plat::get_proc(g_commLayer, "YQCOMMINIT")))
    if (init() != 0) return 0;

  const char* serverFile = nullptr;
  for (int type : {YQNTX, YQFOX, YQNQX})
    if (plat::library_exists(kLibraries[driver_index(type)], anchor())) {
      serverFile = kLibraries[driver_index(type)];
      break;
    }
  // With no server driver present the layer has no use, so it is reset and unloaded again.
  if (serverFile == nullptr) {
    if (auto reset = reinterpret_cast<IntVoidFn>(plat::get_proc(g_commLayer, "RESETCOMMLAYER"))) reset();
    plat::free_library(g_commLayer);
    g_commLayer = nullptr;
    return 0;
  }
  if (void* lib = task_server_library(t)) return server_answer(lib, path);
  // A temporary load just for this question: it is not entered in driverLib and is released below.
  void* lib = plat::load_library(serverFile, anchor());
  if (lib == nullptr) return 0;
  int16_t answer = server_answer(lib, path);
  plat::free_library(lib);
  return answer;
}

ZBE_EXPORT int16_t VQ_TRANSACTION(int operation) {
  Frame f;
  if (!f) return 0;
  int type = f.task->areaTable[f.task->currentArea].type;
  // Type 13 and the local types end in E_CS_LOCAL, as does a library without the CSTransaction
  // entry.
  if (type == YQNTX || type == YQFOX) {
    void* lib = f.task->driverLib[driver_index(type)];
    if (auto fn = reinterpret_cast<TransactionFn>(plat::get_proc(lib, "CSTransaction")))
      return fn(f.area, operation) != 0 ? -1 : 0;
  }
  VQERROR(E_CS_LOCAL, nullptr);
  return 0;
}

ZBE_EXPORT int16_t VQ_TPSCLEANUP(const char* path) {
  plat::EngineLock lock;
  if (VQ_SERVERLOADED(path) == 0) return 0;
  _TASKINFO_* t = TASKPTR();
  if (t == nullptr) return 0;
  void* lib = task_server_library(t);
  bool ownLoad = false;
  // Runs only if the task holds no server library; the first one that loads is taken, and ownLoad
  // records that it must be freed here.
  for (int type : {YQNTX, YQFOX, YQNQX}) {
    if (lib != nullptr) break;
    lib = plat::load_library(kLibraries[driver_index(type)], anchor());
    ownLoad = lib != nullptr;
  }
  if (lib == nullptr) return 0;
  // A library loaded just above has no service table yet, so it is supplied before the cleanup
  // runs.
  if (auto load = reinterpret_cast<LOADFUNCTABLE_FN>(plat::get_proc(lib, "LoadFuncTable"))) load(services());
  int answer = 0;
  if (auto fn = reinterpret_cast<IntTextFn>(plat::get_proc(lib, "TPSCleanup"))) answer = fn(path);
  if (ownLoad) plat::free_library(lib);
  return answer != 0 ? -1 : 0;
}

ZBE_EXPORT void VQ_SETSTRINGTYPE(int flag) {
  plat::EngineLock lock;
  // Done before the task lookup, so the setting is kept even when there is no task.
  remember_rowless_string_type(flag);
  if (_TASKINFO_* t = TASKPTR()) t->stringType = flag != 0 ? 1 : 0;
}

}  // extern "C"

namespace zbe {
namespace {
// Drivers receive this table by pointer and reach entries by position. Moving or inserting one
// shifts all those behind it: a new entry before 23 would put another function where a driver
// expects VQ_WORKAREA.
const SERVICETABLE kServices = {
    VQ_DTAREQUEST,     // 0
    LSTRCHR,           // 1
    LNEXTCHAR,         // 2
    LPREVCHAR,         // 3
    LMEMCMP,           // 4
    VQ_MEMALLOC,       // 5
    VQ_MEMREALLOC,     // 6
    VQ_FIELDTYPE,      // 7
    VQ_GETSTRING,      // 8
    VQ_QUERY,          // 9
    VQ_FIELDNAME,      // 10
    VQ_INDEXKEY,       // 11
    VQ_INDEXKEYFIELD,  // 12
    VQ_QUERYRECCOUNT,  // 13
    VQ_GETLOGICAL,     // 14
    VQ_INDEXOPEN,      // 15
    VQ_QUERYTEST,      // 16
    VQ_INDEXTYPE,      // 17
    TASKPTR,           // 18
    GETFIELDINDEX,     // 19
    VQ_FIELDCOUNT,     // 20
    VQ_FIELDDECIMALS,  // 21
    VQ_FIELDWIDTH,     // 22
    VQ_WORKAREA,       // 23
    VQERROR,           // 24
    RDECHILDEND,       // 25
    RDECHILDSTART,     // 26
    RDECHILDSYNC,      // 27
    RDERELEVAL,        // 28
    VQ_DTADATAMESSAGE, // 29
    VQ_MEMDEALLOC,     // 30
    VQ_SETFILTER,      // 31
    VQ_SETSTRINGTYPE,  // 32
    VQERRORMSG,        // 33
};
}  // namespace

// The table is static, so the pointer stays valid for as long as the engine is loaded.
const SERVICETABLE* services() { return &kServices; }

}  // namespace zbe

extern "C" ZBE_EXPORT const SERVICETABLE* ZBE_SERVICETABLE(void) { return &kServices; }
