// Library start-up and exit, the national collation tables and the
// collation services the driver calls for every key comparison and step.
#include <cstring>
#include <initializer_list>

#include "core/dbfarea.h"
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

// Unloading the library runs its exit routine.
__attribute__((destructor)) void library_exit() { WEP(0); }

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
  // order: VQ_BOF, VQ_DELETED, VQ_EOF, VQ_FOUND, VQ_EMPTY, VQ_SEEK,
  // VQ_SETSCOPE, VQ_RLOCK, VQ_ORDERPOSGET, VQ_INDEXPOSGET, VQ_GETDATESTRING,
  // VQ_GETTRIMSTRING, VQ_GETMEMO, VQ_RECCOUNT, VQ_SETORDER, VQ_RECNO,
  // VQ_FIELDNUM, VQ_FIELDOFFSET, VQ_DTAKILL, VQ_DTAREGISTER, VQ_COMMIT,
  // VQ_GOBOTTOM, VQ_GOTOP, VQ_GO, VQ_SKIP, VQ_UNLOCK, VQ_ORDERPOSSET,
  // VQ_REPLACE, VQ_SETSOFTSEEK, VQ_GETBLOB, VQ_GETBLOBLENGTH, VQ_GETSCOPE.
  static const VbxEntry kVbxTable[48] = {
      nullptr,                 // 0 VQ_BOF
      nullptr,                 // 1 VQ_DELETED
      nullptr,                 // 2 VQ_EOF
      nullptr,                 // 3 VQ_FOUND
      nullptr,                 // 4 VQ_EMPTY
      nullptr,                 // 5 VQ_SEEK
      nullptr,                 // 6 VQ_SETSCOPE
      nullptr,                 // 7 VQ_RLOCK
      vbx(LSTRCHR),            // 8
      vbx(VQ_MEMALLOC),        // 9
      nullptr,                 // 10 VQ_ORDERPOSGET
      nullptr,                 // 11 VQ_INDEXPOSGET
      vbx(VQ_FIELDTYPE),       // 12
      nullptr,                 // 13 VQ_GETDATESTRING
      nullptr,                 // 14 VQ_GETTRIMSTRING
      vbx(VQ_FIELDNAME),       // 15
      nullptr,                 // 16 VQ_GETMEMO
      vbx(VQ_INDEXKEY),        // 17
      vbx(VQ_QUERYRECCOUNT),   // 18
      nullptr,                 // 19 VQ_RECCOUNT
      vbx(VQ_GETLOGICAL),      // 20
      nullptr,                 // 21 VQ_SETORDER
      vbx(TASKPTR),            // 22
      nullptr,                 // 23 VQ_RECNO
      vbx(GETFIELDINDEX),      // 24
      vbx(VQ_FIELDCOUNT),      // 25
      nullptr,                 // 26 VQ_FIELDNUM
      nullptr,                 // 27 VQ_FIELDOFFSET
      vbx(VQ_FIELDWIDTH),      // 28
      vbx(VQ_DTADATAMESSAGE),  // 29
      nullptr,                 // 30 VQ_DTAKILL
      nullptr,                 // 31 VQ_DTAREGISTER
      nullptr,                 // 32 VQ_COMMIT
      nullptr,                 // 33 VQ_GOBOTTOM
      nullptr,                 // 34 VQ_GOTOP
      nullptr,                 // 35 VQ_GO
      nullptr,                 // 36 VQ_SKIP
      nullptr,                 // 37 VQ_UNLOCK
      vbx(VQ_MEMDEALLOC),      // 38
      nullptr,                 // 39 VQ_ORDERPOSSET
      nullptr,                 // 40 VQ_REPLACE
      nullptr,                 // 41 VQ_SETSOFTSEEK
      vbx(VQ_SETSTRINGTYPE),   // 42
      vbx(VQ_GETSTRING),       // 43
      vbx(ISTASKYOURS),        // 44
      nullptr,                 // 45 VQ_GETBLOB
      nullptr,                 // 46 VQ_GETBLOBLENGTH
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
