// V fields: variable-type fields that say in a 2-byte marker at their end
// what they hold (a date, a long, a logical, a double or a text); texts
// longer than the field spill their tail into the memo file.
#pragma once

#include <cstdint>

#include "zbe/records.h"

struct DBFAREA;

constexpr uint16_t VMARK_DATE = 0xFA01;
constexpr uint16_t VMARK_LONG = 0xFA02;
constexpr uint16_t VMARK_LOGICAL = 0xFA03;
constexpr uint16_t VMARK_DOUBLE = 0xFA04;
// Longest V text: longer ones would collide with the markers.
constexpr uint32_t VTEXT_MAX = 64000;
// Longest V text a read hands out.
constexpr uint32_t VTEXT_READ_MAX = 1024;
// Bytes of a double spilled by a field narrower than 13.
constexpr uint32_t VDOUBLE_SPILL = 11;

// The marker of field n (from 0), or its text length; blank fields are first
// made empty values in the record buffer. Width 3 answers VMARK_DATE, width 4
// VMARK_LONG, widths 1, 2 and 5 answer 0 (they hold nothing).
uint16_t VFIELDTYPE(WA* wa, uint16_t n);
// Packed 3-byte dates: year in 15 bits, month in 4, day in 5, big-endian.
void VDATEPACK(unsigned char* bytes, uint16_t year, uint16_t month, uint16_t day);
void VDATEUNPACK(const unsigned char* bytes, uint16_t* year, uint16_t* month, uint16_t* day);
// The text spill of field n (from 0, a V field) in a record image: its
// block and length. False when the field holds no spilled text.
bool VFIELDSPILL(const DBFAREA* d, const unsigned char* image, uint16_t n, uint32_t* block, uint32_t* length);
