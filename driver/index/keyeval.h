// Where the index engine evaluates an order's key and FOR expressions for
// the current record. Until compiled expressions serve as keys, an
// expression that names one field of the table (any letter case, blanks
// around it) is read straight from the record; any other expression gives
// no key.
#pragma once

#include <cstdint>

#include "zbe/records.h"

struct ORDERTAG;

// The field a key text names, from 1; 0 when it names none.
int16_t ORDERKEYFIELD(WA* wa, const char* text);
// The order's key for the current record of wa: answers the result's
// VALUETYPE (1024 character text of *length bytes, 8 numeric or 32 date as a
// double, 128 logical as a 16-bit value) with the value in out (at least 248
// bytes), or 0 when there is none.
uint16_t ORDERKEYEVAL(WA* wa, ORDERTAG* order, unsigned char* out, uint16_t* length);
// The FOR condition for the current record: 1 holds, 0 does not. A condition
// that cannot be read holds, so that no key is lost.
int ORDERFOREVAL(WA* wa, ORDERTAG* order);
// The day number of a CCYYMMDD date (length characters), 0.0 for the empty date.
double ORDERDAYNUMBER(const char* date, int length);
// The key type a plain field-name key has: 1024, 8, 32, 128; 0 when unknown.
uint16_t ORDERKEYTYPEOF(WA* wa, const char* text, uint16_t* length);
