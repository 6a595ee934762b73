// V fields (see joins.h): not built yet, every read and write answers as
// unsupported.
#include "joins.h"
#include "methods.h"

namespace vcdx::join {

int vfield_get(WA* wa, uint16_t, _VALUE_*) { return DBFUNSUPPORTED(wa, nullptr); }
int vfield_put(WA* wa, uint16_t, _VALUE_*) { return DBFUNSUPPORTED(wa, nullptr); }

}  // namespace vcdx::join
