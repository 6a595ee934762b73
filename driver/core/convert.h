// Date and number conversion: numbers as right-aligned decimal text, dates as
// eight digits CCYYMMDD, day numbers (Julian day of the proleptic Gregorian
// calendar, 0001-01-01 = 1721426) and the task's date picture.
//
// None of it depends on the process locale: the viewer's toolkit sets
// LC_NUMERIC from the user's locale, while the decimal point of a table is
// always '.' (or the [intl] separator, handled here explicitly).
//
// DOUBLETOTEXT, DATETOTEXT and CTODBYPICTURE answer one static 512-byte buffer
// of the library; a result is valid until the next call of any of the three.
// The driver runs under the engine lock, one task at a time.
#pragma once

#include <cstddef>
#include <cstdint>

// Day number of 0001-01-01 minus one.
constexpr int32_t JULIAN_BASE = 1721425;
// Empty-date value of driver types 1 and 11; other types use 0.0.
constexpr double EMPTY_DATE_NTX = 1e100;

// The empty-date value for the task's current work area.
double EMPTYDATEVALUE();

// 1 when text holds only blanks (also when empty or null), else 0.
int ISBLANK(const char* text);

// |width| characters (at most 128) and a NUL in the static buffer; '*' when
// the value does not fit.
char* DOUBLETOTEXT(double value, int16_t width, int16_t decimals);

// Exactly |width| characters into dest, no NUL. A negative width keeps the
// leading zeros.
char* LONGTOTEXT(int32_t value, char* dest, int16_t width);

// Decimal integer of the first length characters (at most 127; stops at a NUL).
int32_t TEXTTOLONG(const char* text, int length);

// Decimal number of the first length characters (at most 49; stops at a NUL);
// the library's decimal separator is accepted in place of '.'.
void TEXTTODOUBLE(const char* text, int length, double* out);

// The CCYYMMDD date (8 characters, or fewer before a NUL) shown through picture.
char* DATETOTEXT(const char* date, const char* picture);

// A date as typed, read through picture: 8 characters CCYYMMDD and a NUL, or
// 8 blanks when it is not a valid date.
char* CTODBYPICTURE(const char* text, const char* picture);

// 0 and the day number in *out; -2 for an empty date (empty-date value
// stored); -1 for an invalid month or day (nothing stored).
int16_t CCYYMMDDTOJULIAN(const char* date, double* out);

// The day number of a date field's stored bytes (up to 8), as index keys and
// field reads in expressions take it: every year 0001-9999 has its day
// number, as the files of other xBase programs store it (0001-01-01 is
// 1721426; CCYYMMDDTOJULIAN leaves years below 1000 empty for dates typed by
// a user). Blank or impossible dates give the empty-date value.
double DATEFIELDTOJULIAN(const char* bytes, size_t length);

// 8 characters CCYYMMDD into dest (no NUL), or 8 blanks and a NUL for an
// empty date (0.0 or 1e100).
void JULIANTOCCYYMMDD(double value, char* dest);

// Day of the year 1-366, or -1 for an invalid date.
int16_t DAYOFYEAR(int16_t year, int16_t month, int16_t day);

// Days from 0001-01-01 to the first day of year.
int32_t DAYSBEFOREYEAR(int32_t year);

// 1 and the month and day of dayOfYear in year; 0 (month and day 0) when the
// day does not lie in the year.
int16_t MONTHDAY(int32_t year, int32_t dayOfYear, int16_t* month, int16_t* day);
