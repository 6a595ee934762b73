// The record buffer: reading, writing, appending and committing records.
#pragma once

#include <cstdint>

#include "zbe/dbfarea.h"
#include "zbe/records.h"

// Allocates the RECORDBUFFER of a table of record length L (3 x L + 1 bytes,
// blanks, three images with their NULs) and points the DBFAREA at it.
bool RECORDBUFFERALLOC(DBFAREA* d, uint16_t recordLength);
// Empties the current image: blanks, and zero bytes in the fields that
// tables of version 0x30 store as binary numbers.
void RECORDBLANK(WA* wa);
int RECORDSEEK(WA* wa, uint32_t n);
int RECORDREAD(WA* wa, uint32_t n);
// A record's bytes as stored made plain in place, as RECORDREAD gives them:
// deciphered with the area's password, ANSI when the area translates.
void RECORDPLAIN(WA* wa, unsigned char* image);
int RECORDWRITE(WA* wa, uint32_t n);
int TABLECOMMIT(WA* wa);
// Whether a flush has anything to do: a change, an append, bound windows or
// a commit to disk running. Not so before nearly every move of a scan.
inline bool FLUSHPENDING(const WA* wa) {
  const DBFAREA* d = wa->dbf;
  return d->changed || d->appended || wa->boundWindows || wa->commitToDisk;
}
int MOVEFLUSHBODY(WA* wa);
// The flush before a move to another record. A write that is refused or
// fails (reported by the write) may keep its edit for a retry on the same
// record, but not across a move: the edit is dropped and the record read
// again at its next use, so the changed mark never reaches a record that was
// not edited. 1, or 0 when the flush failed.
inline int MOVEFLUSH(WA* wa) { return FLUSHPENDING(wa) ? MOVEFLUSHBODY(wa) : 1; }
// Gives up the pending first write of a blank appended record: the record
// stays in the table as the append wrote it, and that blank record's keys
// go into the orders (an order never lacks a record of the table).
void RECORDAPPENDDROP(WA* wa);
int DBFAPPENDBODY(WA* wa, uint16_t copy);
void COMMITDTAEDITS(WA* wa);
int DBFGOHOTBODY(WA* wa);
int DBFPUTRECBODY(WA* wa, const char* image);
// Stamps today's local date into the header image.
void HEADERSTAMPDATE(DBFAREA* d);
