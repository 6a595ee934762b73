// The joins of filters, scopes and queries with the table core (see
// core/joins.h). No scope or query can be set yet: every condition holds and
// there is no query bitmap to keep.
#include "joins.h"

namespace vcdx::join {

bool scope_condition_passes(WA*) { return true; }

bool query_condition_passes(WA*) { return true; }

const char* query_text(WA*) { return nullptr; }

void record_query_bits(WA*) {}

}  // namespace vcdx::join
