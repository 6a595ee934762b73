// The methods that the expression and query layers define, for the core
// linked without those layers: each answers as unsupported.
#include "methods.h"

extern "C" {
MRESULT DBFCLEARFILTER(WA* wa) { return DBFUNSUPPORTED(wa, nullptr); }
MRESULT DBFCLEARLOCATE(WA* wa) { return DBFUNSUPPORTED(wa, nullptr); }
MRESULT DBFSETFILTER(WA* wa, DBFILTERINFO*) { return DBFUNSUPPORTED(wa, nullptr); }
MRESULT DBFSETLOCATE(WA* wa, DBSCOPEINFO*) { return DBFUNSUPPORTED(wa, nullptr); }
MRESULT DBFCOMPILE(WA* wa, const char*) { return DBFUNSUPPORTED(wa, nullptr); }
MRESULT DBFEVALBLOCK(WA* wa, _VALUE_*) { return DBFUNSUPPORTED(wa, nullptr); }
}

// The order methods and the lock layer's order hooks of the index engine:
// without it no order is ever open.
#include "zbe/dbfarea.h"
#include "lock.h"
extern "C" {
MRESULT DBFORDERLISTADD(WA* wa, DBORDERINFO*) { return DBFUNSUPPORTED(wa, nullptr); }
MRESULT DBFORDERLISTDELETE(WA* wa, DBORDERINFO*) { return DBFUNSUPPORTED(wa, nullptr); }
MRESULT DBFORDERLISTFOCUS(WA* wa, DBORDERINFO*) { return DBFUNSUPPORTED(wa, nullptr); }
MRESULT DBFORDERINFO(WA* wa, uint16_t, void*) { return DBFUNSUPPORTED(wa, nullptr); }
MRESULT DBFORDERLISTREBUILD(WA* wa) { return DBFUNSUPPORTED(wa, nullptr); }
MRESULT DBFORDERCREATE(WA* wa, DBORDERCREATEINFO*) { return DBFUNSUPPORTED(wa, nullptr); }
MRESULT DBFORDERLISTCLEAR(WA* wa) {
  if (!wa || !wa->dbf) return 0;
  wa->controllingOrder = wa->orderCount = wa->orderCapacity = wa->structuralBag = 0;
  wa->dbf->controllingOrder = nullptr;
  return 1;
}
}
int FILELOCKORDERSREFRESH(WA*, int) { return 0; }
int UNLOCKORDERSFLUSH(WA*) { return 0; }
