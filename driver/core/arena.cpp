#include "arena.h"

#include <cstdlib>

#include "plat/platform.h"

namespace {
ARENA g_arena{};
}

uint32_t ARENACONFIGURED() {
  char buf[32];
  plat::get_profile_string("zbe", "ArenaBytes", "", buf, sizeof buf);
  if (!buf[0]) return ARENA_DEFAULT;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(buf, &end, 10);
  if (end == buf) return ARENA_DEFAULT;
  if (v < ARENA_FLOOR) return ARENA_FLOOR;
  return v > 0x7FFF0000ull ? 0x7FFF0000u : uint32_t(v);
}

uint32_t ARENAALLOC(uint32_t size) {
  if (g_arena.base) plat::block_free(g_arena.base);
  g_arena = ARENA{};
  if (size == 0) return 0;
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
