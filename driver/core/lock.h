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
// Whether this area holds record r (r >= 1) now: its single lock, its list
// or the whole file; always on a table opened exclusively.
bool RECORDHELD(const WA* wa, uint32_t r);
int RECORDLOCKEDTEST(WA* wa, int32_t record);
int FILELOCKREFRESH(WA* wa, int flushFlag);

// One further locked record of a work area (an engine memory block); the list
// is kept in locking order and holds no duplicates.
struct LOCKNODE {
  uint32_t record;
  LOCKNODE* prev;
  LOCKNODE* next;
};

// The forms of LOCKREGIONRETRY and UNLOCKREGION that name the holder. Ranges
// taken through one FILEREC by different holders conflict like ranges of two
// opens (the kernel does not refuse overlapping locks of one open file
// description). Callers that know the holder use these. The plain forms name
// the task's current work area when the file is its table or memo file, else
// the task's area whose file it is.
int LOCKREGIONRETRYFOR(FILEREC* f, uint32_t offset, uint32_t length, const void* holder);
int UNLOCKREGIONFOR(FILEREC* f, uint32_t offset, uint32_t length, const void* holder);
// Releases every range the holder still has in the FILEREC, those taken by
// offset included (a closing work area, for its table and memo files).
void UNLOCKALLFOR(FILEREC* f, const void* holder);

// The range that LOCKRECORD takes for a record (r >= 1), the header (0) or
// the whole file (-1) of the area's table, in the area's current scheme
// (scheme A while the structural compound index is attached, else B).
// False without an open table, or for a record whose byte would lie beyond
// 0x7FFFFFFE (LOCKRECORD then reports 1700 and answers -2).
bool LOCKRANGEOF(const WA* wa, int32_t record, uint32_t* offset, uint32_t* length);

// Order hooks of the lock layer. The index engine's bag header access
// (ORDERHEADERREFRESH / ORDERHEADERFLUSH) is called from here once orders
// exist; until then there is no order to refresh or flush and both answer 0.
int FILELOCKORDERSREFRESH(WA* wa, int flushFlag);
int UNLOCKORDERSFLUSH(WA* wa);
