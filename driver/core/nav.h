// Navigation: record count, positioning, phantom record.
#pragma once

#include <cstdint>

#include "zbe/records.h"

struct DBFAREA;

// The record count, recomputed from the file size when the stored count is
// negative or the table is shared; stored in the header image.
int32_t RECCOUNTBODY(DBFAREA* d);
// Positions on the phantom record (record count + 1, blank image, EOF).
void GOPHANTOM(WA* wa);
// Forgets the cached navigation state of every order.
void RESETNAVSTATE(WA* wa);

// Goes to record r: the phantom record when r is 0 or above the count
// (answers 0), else reads it (the read's result).
int GORECORD(WA* wa, uint32_t r);
// The first / last visible record, or the phantom record when none is.
int GOTOPVISIBLE(WA* wa);
int GOBOTTOMVISIBLE(WA* wa);
// The seek after DBFSEEK's frame (a controlling order is present).
int DBFSEEKBODY(WA* wa, int16_t soft, _VALUE_* key);
// 1 when the current record is visible: scope condition, filter, SET DELETED
// and the current query bitmap; reads the record first when needed.
int RECORDVISIBLE(WA* wa);

// Query bits, bounded by the bitmap's allocation: record r is bit (r - 1),
// byte (r - 1) / 8, mask 0x80 >> (r - 1) % 8. A record outside 1..8 x size
// reads as clear and is not written (the write answers 0).
int QUERYBITREAD(const unsigned char* bitmap, uint32_t size, uint32_t r);
int QUERYBITWRITE(unsigned char* bitmap, uint32_t size, uint32_t r, int on);
// The bit of record r in the area's current query bitmap (bitmapSize bytes).
int QUERYBITTEST(WA* wa, uint32_t r);
// 1 when a current query bitmap exists and all its bitmapSize bytes are 0.
int QUERYBITMAPEMPTY(WA* wa);
