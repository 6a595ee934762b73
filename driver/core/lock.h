// Byte-range locks of tables, memo files and order bags.
#pragma once

#include <cstdint>

#include "zbe/records.h"

struct FILEREC;

// 0 when the range is locked; -2 when the caller should give up.
int LOCKREGIONRETRY(FILEREC* f, uint32_t offset, uint32_t length);
int UNLOCKREGION(FILEREC* f, uint32_t offset, uint32_t length);
// record: r >= 1 a record, 0 the header lock, -1 the whole file (and, for the unlock, everything).
int LOCKRECORD(WA* wa, int32_t record, int listFlag);
int UNLOCKRECORD(WA* wa, int32_t record);
int RECORDLOCKEDTEST(WA* wa, int32_t record);
int FILELOCKREFRESH(WA* wa, int flushFlag);
