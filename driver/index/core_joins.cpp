// The index engine's joins with the table core (see core/joins.h). No order
// can be opened yet: the order paths, reached only with a controlling order,
// answer as unsupported, and there are no keys to keep and no cached
// navigation state to forget.
#include "joins.h"

#include "methods.h"

namespace vcdx::join {

void order_follow_record(WA*, bool) {}

int order_go_edge(WA* wa, int32_t, bool, bool* reachedPhantom, bool* candidateMet) {
  *reachedPhantom = false;
  *candidateMet = false;
  return DBFUNSUPPORTED(wa, nullptr);
}

int order_skip(WA* wa, int32_t) { return DBFUNSUPPORTED(wa, nullptr); }

int order_seek(WA* wa, int16_t, _VALUE_*, const void*, uint32_t) { return DBFUNSUPPORTED(wa, nullptr); }

const char* order_for_text(WA*) { return nullptr; }

void order_reset_nav(WA*) {}

void record_key_upkeep(WA*, uint32_t) {}

void append_key_insert(WA*, uint32_t) {}

int orders_rebuild_after_pack(WA* wa) { return wa->orderCount > 0 ? DBFORDERLISTREBUILD(wa) : 1; }

}  // namespace vcdx::join
