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
