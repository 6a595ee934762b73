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
