// Methods whose bodies are not built yet: each answers as DBFUNSUPPORTED
// does. A method moves out of this file when it is built.
#include "methods.h"

extern "C" {
// The work area is the only argument passed on. The second parameter is unnamed, so nothing in the
// caller's structure is read or written here, and the caller gets exactly what DBFUNSUPPORTED
// returns.
MRESULT DBFTRANS(WA* wa, DBTRANSINFO*) { return DBFUNSUPPORTED(wa, nullptr); }
MRESULT DBFTRANSREC(WA* wa, DBTRANSINFO*) { return DBFUNSUPPORTED(wa, nullptr); }
MRESULT DBFCHILDEND(WA* wa, _DBRELINFO_*) { return DBFUNSUPPORTED(wa, nullptr); }
MRESULT DBFCHILDSTART(WA* wa, _DBRELINFO_*) { return DBFUNSUPPORTED(wa, nullptr); }
MRESULT DBFCHILDSYNC(WA* wa, _DBRELINFO_*) { return DBFUNSUPPORTED(wa, nullptr); }
MRESULT DBFSYNCCHILDREN(WA* wa) { return DBFUNSUPPORTED(wa, nullptr); }
MRESULT DBFCLEARREL(WA* wa) { return DBFUNSUPPORTED(wa, nullptr); }
MRESULT DBFFORCEREL(WA* wa) { return DBFUNSUPPORTED(wa, nullptr); }
MRESULT DBFRELEVAL(WA* wa, _DBRELINFO_*) { return DBFUNSUPPORTED(wa, nullptr); }
MRESULT DBFSETREL(WA* wa, _DBRELINFO_*) { return DBFUNSUPPORTED(wa, nullptr); }
MRESULT DBFCLEARSCOPE(WA* wa) { return DBFUNSUPPORTED(wa, nullptr); }
MRESULT DBFSETSCOPE(WA* wa, DBSCOPE*) { return DBFUNSUPPORTED(wa, nullptr); }
MRESULT DBFCLEARQUERY(WA* wa) { return DBFUNSUPPORTED(wa, nullptr); }
MRESULT DBFSETQUERY(WA* wa, const char*) { return DBFUNSUPPORTED(wa, nullptr); }
MRESULT DBFTESTQUERY(WA* wa, const char*) { return DBFUNSUPPORTED(wa, nullptr); }
// The int32_t is never written, so after this call a caller must not take a count from it.
MRESULT DBFQUERYCOUNT(WA* wa, int32_t*) { return DBFUNSUPPORTED(wa, nullptr); }
MRESULT DBFFILTERALIAS(WA* wa, _FILTERALIAS_*) { return DBFUNSUPPORTED(wa, nullptr); }
MRESULT DBFFILTERDLG(WA* wa, unsigned, char*) { return DBFUNSUPPORTED(wa, nullptr); }
MRESULT DBFSETQUERYBIT(WA* wa, uint16_t, _VALUE_*) { return DBFUNSUPPORTED(wa, nullptr); }
MRESULT DBFGETQUERYBIT(WA* wa, int32_t) { return DBFUNSUPPORTED(wa, nullptr); }
}

// The result is an int16_t rather than an MRESULT, so the answer of DBFUNSUPPORTED is dropped and
// the caller gets 0. The call still has to be made for whatever DBFUNSUPPORTED does to the area.
int16_t ORDERKEYADDDROP(WA* wa, const char*, int16_t) {
  DBFUNSUPPORTED(wa, nullptr);
  return 0;
}
