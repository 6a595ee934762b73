// Library start-up and exit, the national collation tables and the
// collation services the driver calls for every key comparison and step.
#include <cstring>
#include <initializer_list>

#include "zbe/dbfarea.h"
#include "engine.h"
#include "plat/platform.h"
#include "zbe/export.h"

#if __has_include("collation_tables.inc")
#define ZBE_HAVE_COLLATION_TABLES 1
namespace zbe {
namespace {
#include "collation_tables.inc"
}  // namespace
}  // namespace zbe
#endif

namespace zbe {
namespace {

// Plain data, zero at load: the start-up routine may run before any dynamic
// initialiser of this file.
struct Collation {
  bool built;
  bool machineOrder;
  unsigned char ansiOrder[256];    // position -> byte
  unsigned char ansiWeight[256];   // byte -> position
  unsigned char oemOrder[256];     // position -> OEM byte of the ANSI byte there
  unsigned char oemPosition[256];  // OEM byte -> position
};
Collation g_col;

// The language's single-character order, or null (machine order).
const unsigned char* national_order(const char* lang) {
#ifdef ZBE_HAVE_COLLATION_TABLES
  for (const CollationTable& table : kCollationTables) {
    if (plat::lstrcmpi(table.lang, lang) != 0) continue;
    // Only a permutation of the 256 bytes is an order.
    bool seen[256] = {};
    for (unsigned char b : table.order) {
      if (seen[b]) return nullptr;
      seen[b] = true;
    }
    return table.order;
  }
#else
  (void)lang;
#endif
  return nullptr;
}

void build_tables() {
  if (g_col.built) return;
  for (int i = 0; i < 256; ++i) g_col.ansiOrder[i] = static_cast<unsigned char>(i);

  char lang[15];
  plat::get_profile_string("intl", "sLanguage", "enu", lang, sizeof lang);
  lang[3] = '\0';
  // English (and an unknown language) collate in machine order.
  bool english = false;
  for (const char* name : {"eng", "enc", "enu", "usa"})
    if (plat::lstrcmpi(lang, name) == 0) english = true;
  const unsigned char* order = english ? nullptr : national_order(lang);
  bool machine = true;
  if (order != nullptr) {
    std::memcpy(g_col.ansiOrder, order, 256);
    machine = false;
  }
  g_col.machineOrder = machine;

  for (int i = 0; i < 256; ++i) {
    unsigned char b = g_col.ansiOrder[i];
    g_col.ansiWeight[b] = static_cast<unsigned char>(i);
    g_col.oemOrder[i] = machine ? b : plat::ansi_to_oem_char(b);
  }
  for (int i = 0; i < 256; ++i) g_col.oemPosition[g_col.oemOrder[i]] = static_cast<unsigned char>(i);
  g_col.built = true;
}

// The tables a national step uses: OEM while the current area translates.
struct StepTables {
  const unsigned char* order;     // position -> byte
  const unsigned char* position;  // byte -> position
};

StepTables step_tables() {
  const _TASKINFO_* t = find_task_row();
  const _WORKAREA_* wa = area_of(t, t != nullptr ? t->currentArea : 0);
  if (wa != nullptr && wa->dbf != nullptr && wa->dbf->translate != 0)
    return {g_col.oemOrder, g_col.oemPosition};
  return {g_col.ansiOrder, g_col.ansiWeight};
}

bool plain(int national) { return national == 0 || g_col.machineOrder; }

// The first position after p whose byte differs from b; 256 when none.
// Tables whose positions repeat a byte would otherwise leave a key unchanged.
int next_position(const StepTables& s, int p, unsigned char b) {
  int q = p + 1;
  while (q < 256 && s.order[q] == b) ++q;
  return q;
}

int previous_position(const StepTables& s, int p, unsigned char b) {
  int q = p - 1;
  while (q >= 0 && s.order[q] == b) --q;
  return q;
}

// The library's start-up routine, run once when the library is loaded. The
// message texts are compiled in, so no instance handle is kept.
__attribute__((constructor)) void LIBMAIN() { build_tables(); }

// Unloading the library runs its exit routine. It never waits for the
// engine lock: a thread still inside the engine (a message box, a lock
// wait) would hold up the unload, or the program's exit, for good. The
// communication layer then stays loaded.
__attribute__((destructor)) void library_exit() {
  if (!plat::engine_try_lock()) return;
  WEP(0);
  plat::engine_unlock();
}

using VbxEntry = void (*)();
template <class F>
VbxEntry vbx(F* f) {
  return reinterpret_cast<VbxEntry>(f);
}

}  // namespace

void set_oem_positions(const unsigned char positions[256]) {
  plat::EngineLock lock;
  build_tables();
  std::memcpy(g_col.oemPosition, positions, 256);
  g_col.machineOrder = false;
}

}  // namespace zbe

using namespace zbe;

extern "C" {

ZBE_EXPORT int LMEMCMP(const void* a, const void* b, int length, int oem, int national) {
  plat::EngineLock lock;
  if (a == nullptr || b == nullptr) return 0;
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (int i = 0; i < length; ++i) {
    if (x[i] == y[i]) continue;
    if (plain(national)) return x[i] < y[i] ? -1 : 1;
    if (oem != 0) {
      unsigned char px = g_col.oemPosition[x[i]], py = g_col.oemPosition[y[i]];
      // Equal positions are broken by byte value, so the order stays total.
      if (px != py) return px < py ? -1 : 1;
      return x[i] < y[i] ? -1 : 1;
    }
    return g_col.ansiWeight[x[i]] < g_col.ansiWeight[y[i]] ? -1 : 1;
  }
  return 0;
}

ZBE_EXPORT void LNEXTCHAR(unsigned char* key, int length, int national) {
  plat::EngineLock lock;
  if (key == nullptr || length <= 0) return;
  if (plain(national)) {
    for (int i = length - 1; i >= 0; --i) {
      if (key[i] < 255) {
        ++key[i];
        return;
      }
      if (i == 0) return;  // no carry out of the key
      key[i] = 0;
    }
    return;
  }
  StepTables s = step_tables();
  for (int i = length - 1; i >= 0; --i) {
    int q = next_position(s, s.position[key[i]], key[i]);
    if (q < 256) {
      key[i] = s.order[q];
      return;
    }
    if (i == 0) return;
    key[i] = s.order[0];
  }
}

ZBE_EXPORT void LPREVCHAR(unsigned char* key, int length, int national) {
  plat::EngineLock lock;
  if (key == nullptr || length <= 0) return;
  if (plain(national)) {
    for (int i = length - 1; i >= 0; --i) {
      if (key[i] > 0) {
        --key[i];
        return;
      }
      key[i] = 255;
    }
    return;
  }
  StepTables s = step_tables();
  for (int i = length - 1; i >= 0; --i) {
    int q = previous_position(s, s.position[key[i]], key[i]);
    if (q >= 0) {
      key[i] = s.order[q];
      return;
    }
    key[i] = s.order[255];
  }
}

ZBE_EXPORT const char* LSTRCHR(const char* text, int character) {
  plat::EngineLock lock;
  if (text == nullptr) return nullptr;
  // Windows-1252 has no double-byte characters: every byte is a character.
  char c = static_cast<char>(character & 0xFF);
  for (const char* p = text; *p != '\0'; ++p)
    if (*p == c) return p;
  return nullptr;
}

ZBE_EXPORT const void* GETVBXTABLE(void) {
  // Entries of exports not built yet are null; still to fill, by name in
  // order: VQ_SETSCOPE, VQ_DTAKILL, VQ_DTAREGISTER, VQ_SETSOFTSEEK,
  // VQ_GETSCOPE.
  static const VbxEntry kVbxTable[48] = {
      vbx(VQ_BOF),             // 0
      vbx(VQ_DELETED),         // 1
      vbx(VQ_EOF),             // 2
      vbx(VQ_FOUND),           // 3
      vbx(VQ_EMPTY),           // 4
      vbx(VQ_SEEK),            // 5
      nullptr,                 // 6 VQ_SETSCOPE
      vbx(VQ_RLOCK),           // 7
      vbx(LSTRCHR),            // 8
      vbx(VQ_MEMALLOC),        // 9
      vbx(VQ_ORDERPOSGET),     // 10
      vbx(VQ_INDEXPOSGET),     // 11
      vbx(VQ_FIELDTYPE),       // 12
      vbx(VQ_GETDATESTRING),   // 13
      vbx(VQ_GETTRIMSTRING),   // 14
      vbx(VQ_FIELDNAME),       // 15
      vbx(VQ_GETMEMO),         // 16
      vbx(VQ_INDEXKEY),        // 17
      vbx(VQ_QUERYRECCOUNT),   // 18
      vbx(VQ_RECCOUNT),        // 19
      vbx(VQ_GETLOGICAL),      // 20
      vbx(VQ_SETORDER),        // 21
      vbx(TASKPTR),            // 22
      vbx(VQ_RECNO),           // 23
      vbx(GETFIELDINDEX),      // 24
      vbx(VQ_FIELDCOUNT),      // 25
      vbx(VQ_FIELDNUM),        // 26
      vbx(VQ_FIELDOFFSET),     // 27
      vbx(VQ_FIELDWIDTH),      // 28
      vbx(VQ_DTADATAMESSAGE),  // 29
      nullptr,                 // 30 VQ_DTAKILL
      nullptr,                 // 31 VQ_DTAREGISTER
      vbx(VQ_COMMIT),          // 32
      vbx(VQ_GOBOTTOM),        // 33
      vbx(VQ_GOTOP),           // 34
      vbx(VQ_GO),              // 35
      vbx(VQ_SKIP),            // 36
      vbx(VQ_UNLOCK),          // 37
      vbx(VQ_MEMDEALLOC),      // 38
      vbx(VQ_ORDERPOSSET),     // 39
      vbx(VQ_REPLACE),         // 40
      nullptr,                 // 41 VQ_SETSOFTSEEK
      vbx(VQ_SETSTRINGTYPE),   // 42
      vbx(VQ_GETSTRING),       // 43
      vbx(ISTASKYOURS),        // 44
      vbx(VQ_GETBLOB),         // 45
      vbx(VQ_GETBLOBLENGTH),   // 46
      nullptr,                 // 47 VQ_GETSCOPE
  };
  return kVbxTable;
}

ZBE_EXPORT int16_t WEP(int exitCode) {
  (void)exitCode;
  plat::EngineLock lock;
  // Work areas and driver libraries are the tasks' own: only the shared
  // communication layer goes here.
  release_comm_layer();
  return 1;
}

}  // extern "C"
