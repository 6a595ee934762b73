// The scratch arena: the driver's one large work buffer, carved into pieces
// by the index build and the external sort. One per library; nested
// users save its record and restore it afterwards.
#pragma once

#include <cstdint>

struct ARENA {
  uint32_t size;  // bytes obtained by the last ARENAALLOC
  uint32_t free;  // bytes not yet taken
  uint32_t mark;  // a saved free level; ARENARESET returns to it
  unsigned char* base;
};

// The smallest arena the driver works with, and the size it asks for unless
// [zbe] ArenaBytes says otherwise (never below the floor).
constexpr uint32_t ARENA_FLOOR = 64512;
constexpr uint32_t ARENA_DEFAULT = 64u << 20;
uint32_t ARENACONFIGURED();

// Frees the block held and obtains one of `size` bytes, or the largest that
// can be had in steps of 32 KB below it; 0 frees and answers 0.
uint32_t ARENAALLOC(uint32_t size);
// count items of itemSize bytes; items of 2 bytes or more start 16-aligned
// from the base with a gap of at least one byte. Null when they do not fit.
void* ARENATAKE(uint32_t count, uint16_t itemSize);
void ARENAMARK();
uint32_t ARENARESET();
uint32_t ARENAFREEBYTES();
void ARENASAVE(ARENA* out);
void ARENARESTORE(const ARENA* in);
unsigned char* ARENABASE();
