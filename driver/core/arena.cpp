/*
 * Hands out pieces of one heap block by lowering a free level; pieces are released together, by
 * going back to a mark or a saved record. ARENAALLOC must have obtained a block before ARENATAKE
 * can succeed, and calling it again invalidates earlier pieces. Beside the block, g_user names the
 * area whose pack or build is running: ArenaHold sets it, and ARENABUSY reports a lock error while
 * it is set.
 */
#include "arena.h"

#include <cstdlib>

#include "plat/platform.h"
#include "services.h"
#include "zbe/errors.h"

namespace {
ARENA g_arena{};
WA* g_user = nullptr;
}  // namespace

WA* ARENAUSER() { return g_user; }

bool ARENABUSY() {
  if (!g_user) return false;
  vcdx::report(zbe::E_LOCK);
  return true;
}

ArenaHold::ArenaHold(WA* wa) : wa_(wa), outer_(g_user), wasBusy_(wa->buildBusy) {
  g_user = wa;
  wa->buildBusy = 1;
}

ArenaHold::~ArenaHold() {
  // The saved values, not zero, go back, so ending an inner hold leaves the outer one in force.
  wa_->buildBusy = wasBusy_;
  g_user = outer_;
}

namespace {
// A [zbe] size in bytes: the default when absent or not a number, never
// below the floor nor above 2 GB less 64 KB.
uint32_t configured_size(const char* key, uint32_t floor, uint32_t fallback) {
  char buf[32];
  plat::get_profile_string("zbe", key, "", buf, sizeof buf);
  if (!buf[0]) return fallback;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(buf, &end, 10);
  if (end == buf) return fallback;
  if (v < floor) return floor;
  return v > 0x7FFF0000ull ? 0x7FFF0000u : uint32_t(v);
}
}  // namespace

uint32_t ARENACONFIGURED() { return configured_size("ArenaBytes", ARENA_FLOOR, ARENA_DEFAULT); }

uint32_t SCANBUFFERCONFIGURED() {
  return configured_size("ScanBufferBytes", SCAN_BUFFER_FLOOR, SCAN_BUFFER_DEFAULT);
}

uint32_t ARENAALLOC(uint32_t size) {
  if (g_arena.base) plat::block_free(g_arena.base);
  g_arena = ARENA{};
  if (size == 0) return 0;
  // Signed 64-bit, so the step below zero ends the loop: 100000 tries 100000, 67232, 34464 and
  // 1696.
  for (int64_t s = size; s > 0; s -= 32768) {
    auto* p = static_cast<unsigned char*>(plat::block_alloc(size_t(s)));
    if (!p) continue;
    g_arena.base = p;
    g_arena.size = g_arena.free = g_arena.mark = uint32_t(s);
    return uint32_t(s);
  }
  return 0;
}

void* ARENATAKE(uint32_t count, uint16_t itemSize) {
  if (!g_arena.base) return nullptr;
  const uint32_t used = g_arena.size - g_arena.free;
  // The gap is 1 to 16 bytes: with 20 used it is 12 and the piece starts at 32; with 0 used it is
  // 16.
  const uint64_t gap = itemSize < 2 ? 0 : 16 - used % 16;
  const uint64_t need = uint64_t(count) * itemSize + gap;
  if (need > g_arena.free) return nullptr;
  g_arena.free -= uint32_t(need);
  return g_arena.base + used + gap;
}

void ARENAMARK() { g_arena.mark = g_arena.free; }

uint32_t ARENARESET() {
  g_arena.free = g_arena.mark;
  return g_arena.free;
}

uint32_t ARENAFREEBYTES() { return g_arena.free; }

void ARENASAVE(ARENA* out) {
  if (out) *out = g_arena;
}

void ARENARESTORE(const ARENA* in) {
  // Only the levels come back: the block is the one held now.
  if (in && in->base == g_arena.base) g_arena = *in;
}

unsigned char* ARENABASE() { return g_arena.base; }
