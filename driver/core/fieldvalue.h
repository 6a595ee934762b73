// Field values of the current record as typed values (_VALUE_), the bodies
// of DBFGETVALUE and DBFPUTVALUE; other layers (expressions, transfers) call
// them directly after their own frame.
#pragma once

#include <cstdint>

#include "zbe/records.h"

// Field numbers from 1; field 0 of the get copies the whole current image.
// Answer 1 or 0.
int FIELDGETVALUE(WA* wa, uint16_t n, _VALUE_* v);
int FIELDPUTVALUE(WA* wa, uint16_t n, _VALUE_* v);
