// The expression engine's joins with the table core (see core/joins.h).
// Until expressions compile no filter can be set, so there is no filter
// code to evaluate.
#include "joins.h"

namespace vcdx::join {

bool filter_passes(WA*) { return true; }

}  // namespace vcdx::join
