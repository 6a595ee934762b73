// The record buffer: reading, writing, appending and committing records.
#pragma once

#include <cstdint>

#include "zbe/records.h"

struct DBFAREA;

// Allocates the RECORDBUFFER of a table of record length L (3 x L + 1 bytes,
// blanks, three images with their NULs) and points the DBFAREA at it.
bool RECORDBUFFERALLOC(DBFAREA* d, uint16_t recordLength);
void RECORDBLANK(WA* wa);
int RECORDSEEK(WA* wa, uint32_t n);
int RECORDREAD(WA* wa, uint32_t n);
int RECORDWRITE(WA* wa, uint32_t n);
int TABLECOMMIT(WA* wa);
int DBFAPPENDBODY(WA* wa, uint16_t copy);
void COMMITDTAEDITS(WA* wa);
int DBFGOHOTBODY(WA* wa);
int DBFPUTRECBODY(WA* wa, const char* image);
// Stamps today's local date into the header image.
void HEADERSTAMPDATE(DBFAREA* d);
