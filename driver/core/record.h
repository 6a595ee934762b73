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

// Hooks of later layers, called at their places in the record paths; each
// does nothing until its layer is built (see record.cpp).
void RECORDDECIPHER(WA* wa, unsigned char* image);  // after a read, password set, 'E'/'D'
void RECORDENCIPHER(WA* wa, unsigned char* image);  // the file form, password set
void RECORDKEYUPKEEP(WA* wa, uint32_t n);           // after record n was written
void APPENDKEYINSERT(WA* wa, uint32_t m);           // copy append as record m
void RECORDQUERYBITS(WA* wa);                       // changed mark with a query
