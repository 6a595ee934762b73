// The library's face to the engine: binding entry points and the methods
// that belong to no other layer.
#include <cstring>

#include "zbe/dbfarea.h"
#include "frame.h"
#include "methods.h"
#include "plat/platform.h"
#include "services.h"
#include "zbe/errors.h"

namespace vcdx {
extern const METHODTABLE g_methodTable;
}

using namespace vcdx;

extern "C" {

ZBE_EXPORT const SERVICETABLE* LOADFUNCTABLE(const SERVICETABLE* services) {
  char buf[2];
  plat::get_profile_string("intl", "sDecimal", ".", buf, sizeof buf);
  // Only the first character of the setting counts, since buf holds one character and its NUL; an
  // empty setting falls back to the default.
  g_decimalSep[0] = buf[0] ? buf[0] : '.';
  plat::get_profile_string("intl", "sThousand", ",", buf, sizeof buf);
  g_thousandSep[0] = buf[0] ? buf[0] : ',';
  // The pointer is kept, not a copy of the table, so the engine's table must stay valid as long as
  // services are called through it.
  g_services = services;
  return services;
}

ZBE_EXPORT const METHODTABLE* GETFUNCTABLE() { return &g_methodTable; }

ZBE_EXPORT int16_t ISSERVERLOADED(const char*) { return 0; }

MRESULT DBFSYSNAME(WA*, char* buffer) {
  // Copies 15 bytes with the NUL; no size is passed, so the caller must provide that much room.
  if (buffer) std::strcpy(buffer, "ZUVUDI 1.32.09");
  return 1;
}

MRESULT DBFUNSUPPORTED(WA*, void*) {
  report_msg(zbe::E_UNSUPPORTED);
  return 0;
}

MRESULT DBFFIELDCOUNT(WA* wa, uint16_t* out) {
  if (!frame(wa, "V")) return 0;
  // Also the highest field number that DBFFIELDNAME accepts, as fields count from 1.
  if (out) *out = wa->dbf->fieldCount;
  return 1;
}

}  // extern "C"
