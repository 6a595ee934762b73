// The scratch arena: the driver's one large work buffer, carved into pieces
// by the index build and the external sort. One per library; nested
// users save its record and restore it afterwards.
#pragma once

#include <cstdint>

#include "zbe/records.h"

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
// The read-ahead buffer of a build's scan of the table: [zbe] ScanBufferBytes,
// never below the floor.
constexpr uint32_t SCAN_BUFFER_FLOOR = 64512;
constexpr uint32_t SCAN_BUFFER_DEFAULT = 1u << 20;
uint32_t SCANBUFFERCONFIGURED();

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

// A pack or an order build holds the arena and the sort while it runs, one
// at a time in the library. While it sends progress, a window procedure (or
// another thread, while the queue is drained) may call in: the holder's area
// is marked busy for that time, and every call on it answers busy (1700,
// see CHECKWORKAREA and the engine's call frame).
WA* ARENAUSER();
// 1700 reported and true when a pack or build is running (on any area).
bool ARENABUSY();
// Holds the arena for wa and marks its area busy until destroyed.
class ArenaHold {
 public:
  explicit ArenaHold(WA* wa);
  ~ArenaHold();
  ArenaHold(const ArenaHold&) = delete;
  ArenaHold& operator=(const ArenaHold&) = delete;

 private:
  WA* wa_;
  WA* outer_;
  int16_t wasBusy_;
};
// The holder's own calls through the engine (its key and FOR evaluation)
// pass while this lives.
class ArenaOwnCall {
 public:
  explicit ArenaOwnCall(WA* wa) : wa_(wa), was_(wa->buildBusy) { wa_->buildBusy = 0; }
  ~ArenaOwnCall() { wa_->buildBusy = was_; }
  ArenaOwnCall(const ArenaOwnCall&) = delete;
  ArenaOwnCall& operator=(const ArenaOwnCall&) = delete;

 private:
  WA* wa_;
  int16_t was_;
};
