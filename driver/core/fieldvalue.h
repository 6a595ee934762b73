// Field values of the current record as typed values (_VALUE_), the bodies
// of DBFGETVALUE and DBFPUTVALUE; other layers (expressions, transfers) call
// them directly after their own frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zbe/records.h"

// Field numbers from 1; field 0 of the get copies the whole current image.
// Answer 1 or 0.
//
// Blob data (value type 8193) read by FIELDGETVALUE: on entry v.size is the
// capacity of the memory at v.value, 0 when that memory holds the whole blob
// (the caller sized it by a describe request). At most that many bytes of
// the memo's data are copied there; on return v.size is the blob's full
// length (0 when the field holds no blob), which may exceed the capacity.
//
// FIELDPUTVALUE refuses (3100, answer 0, nothing changed) while the area
// stands on no record: before the first, on the phantom record past the end
// (EOF set), or on a number above the record count. A day number outside
// 0001-01-01 .. 9999-12-31 (value type 32) is refused with 2900.
int FIELDGETVALUE(WA* wa, uint16_t n, _VALUE_* v);
int FIELDPUTVALUE(WA* wa, uint16_t n, _VALUE_* v);

// The task's date picture ("MM/DD/YY" when none is set).
const char* FIELDDATEPICTURE(WA* wa);
// The picture with every C, Y, M and D turned into a blank: how a blank date
// shows (at most size - 1 characters and a NUL).
void FIELDBLANKPICTURE(const char* picture, char* out, size_t size);
