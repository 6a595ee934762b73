// The external merge sort of (key, record number) items for the index
// build: runs sorted in the scratch arena, spilled to one temporary file and
// merged. Equal keys come out in the order they were added. One sort at a
// time, driver-wide.
#pragma once

#include <cstdint>

// The comparison switches the build sets before SORTOPEN: the table's
// translate switch (LMEMCMP's OEM flag) and whether keys are character keys
// (compared by the national collation).
void SORTSWITCHES(int translate, int national);
// Where the run file goes: the directory of this table (a path), unless the
// profile's [zbe] SortDirectory names another. Null: the temporary directory.
void SORTPLACE(const char* tablePath);

// Plans the sort: 0 for one run in memory, 2..32250 runs, or -2 (5800
// reported, the sort closed and failed) when no plan fits the arena.
int32_t SORTOPEN(int32_t expected, uint16_t keyLength, uint16_t recordSize, int16_t descending);
// 0, or -1 after a failure (reported; the sort is closed).
int SORTADD(const void* key, const void* record);
// 0 with *item at the next item (key then record number; valid until the
// next call), or 0 with null after the last one (the sort is then closed);
// -1 on failure, and for a sort that failed before.
int SORTNEXT(const unsigned char** item);
// Releases everything and gives the arena back as it was at SORTOPEN.
void SORTCLOSE();

// For tests: the run file of the sort in progress ("" when none was made),
// and the runs written so far.
const char* SORTFILENAME();
int32_t SORTRUNSWRITTEN();
