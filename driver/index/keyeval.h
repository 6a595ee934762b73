// Where the index engine evaluates an order's key and FOR expressions for
// the current record: through the expression engine, the compiled code kept
// on the order.
#pragma once

#include <cstdint>

#include "zbe/records.h"

struct ORDERTAG;

// Compiles an order's key (and its FOR condition when forText is not empty)
// with wa's area current, and takes the key's type from one evaluation on a
// blank record (the record is put back): 1024 character (*length its
// result's length), 8 numeric, 32 date, 128 logical. A FOR condition must be
// logical. Answers the key type with the codes in *keyCode and *forCode
// (engine memory), or 0 after 6800 with the tag name (nothing kept).
uint16_t ORDERKEYCOMPILE(WA* wa, const char* keyText, const char* forText, const char* tagName, void** keyCode,
                         void** forCode, uint16_t* length);
// Releases the order's compiled key and FOR.
void ORDERKEYRELEASE(ORDERTAG* order);
// The order's key for the current record of wa, as the key evaluator gives
// it: answers the result's VALUETYPE (1024 character text of *length bytes,
// 8 numeric or 32 date as a double, 128 logical as a 16-bit value) with the
// value in out (at least 248 bytes), or 0 when there is none (the evaluator
// or the compiler has reported why). An order opened with its key type given
// compiles its texts on first use.
uint16_t ORDERKEYEVAL(WA* wa, ORDERTAG* order, unsigned char* out, uint16_t* length);
// The FOR condition for the current record: 1 holds, 0 does not, -1 it
// could not be evaluated (6800 with the tag name, or the evaluator's own
// error, has been reported).
int ORDERFOREVAL(WA* wa, ORDERTAG* order);
// The day number of a CCYYMMDD date (length characters), 0.0 for the empty date.
double ORDERDAYNUMBER(const char* date, int length);
