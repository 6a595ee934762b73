// The order build and the creation and rebuild of orders over it.
#pragma once

#include <cstdint>

#include "index.h"
#include "leaf.h"
#include "zbe/records.h"

// Fills the order from the whole table: its pages from firstPage on, its
// root set, *endOfPages the offset after the last page written. 0, or
// negative after the failure was reported. The order's header is not
// written. While it runs it holds the arena (ArenaHold): calls on the area
// answer busy.
int ORDERKEYSCAN(WA* wa, ORDERTAG* order, uint32_t firstPage, uint32_t* endOfPages);
// Writes the order's header page and expression page.
bool ORDERHEADERWRITE(ORDERTAG* order);
// Half the percentage of j steps out of total (the scan and the writing
// each fill half the gauge), computed in 64 bits: j x 100 passes 32 bits
// beyond 21 million records.
int BUILDPERCENT(uint64_t j, uint64_t total);
// The leaf coding of a build over `records` records; false when a record
// number would need more than the format's 32 bits.
bool BUILDCODING(int keyLength, uint64_t records, LEAFCODING* out);
