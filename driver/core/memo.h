// FPT memo files.
#pragma once

#include "zbe/records.h"

struct FILEREC;
struct DBFAREA;

// The table's path without extension plus ".FPT" (in the case of the table's extension).
const char* MEMOFILENAME(WA* wa);
// The memo FILEREC, opening the file on first use; null when it cannot be opened.
FILEREC* MEMOFILEOPEN(WA* wa);
// Creates an empty memo file with the task's memo block size, left open; null on failure.
FILEREC* MEMOFILECREATE(const char* path);
