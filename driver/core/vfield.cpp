// V fields (see vfield.h and joins.h).
//
// The spilled tail of a text is stored like the record that refers to it:
// OEM when the area translates, enciphered with the table key when the
// record is (its delete byte 'E' or 'D'). The whole-table cipher passes
// encipher and decipher spills with their records. The 11 bytes of a
// spilled double are binary and stored as they are, never converted or
// enciphered.
#include "vfield.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "convert.h"
#include "zbe/dbfarea.h"
#include "fieldvalue.h"
#include "joins.h"
#include "memo.h"
#include "plat/platform.h"
#include "record.h"
#include "services.h"
#include "zbe/cipher.h"
#include "zbe/errors.h"

using namespace vcdx;

namespace {

// Both ends are accepted by vfield_put. Day 0 lies outside the range but stands for the empty
// date, so it is tested first.
constexpr int32_t FIRST_DAY = 1721426;  // 0001-01-01
constexpr int32_t LAST_DAY = 5373484;   // 9999-12-31

// p points into the area's current record image, not at a copy: a write through it changes the
// record.
struct Field {
  unsigned char* p;
  uint16_t w;
};

// n is used as an index just as it comes, so the caller must pass an existing field, counted from
// 0.
Field field_of(WA* wa, uint16_t n) {
  const DBFFIELD& f = wa->dbf->fields[n];
  return Field{wa->dbf->currentImage + f.offset, f.length};
}

// Built byte by byte, so neither the host's byte order nor the alignment of a field in the record
// matters: the bytes 01 FA give 0xFA01.
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put_le16(unsigned char* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put_le32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

bool all_blank(const unsigned char* p, uint16_t n) {
  for (uint16_t i = 0; i < n; ++i)
    if (p[i] != ' ') return false;
  return true;
}

// The spill reference of a field of width 6 or more (4 bytes at w-6).
MEMOREF spill_ref(unsigned char* field, uint16_t w) { return MEMOREF{field + w - 6, 4, true}; }

// The date of a packed field as CCYYMMDD in out (9 bytes); false for an
// empty date (zero bytes, blanks or no valid date).
bool packed_date(const unsigned char* p, char* out) {
  // Three blanks would unpack to year 4112, month 1, day 0, so the two empty forms are recognized
  // by their bytes and not by the unpacked numbers.
  uint16_t y, m, d;
  VDATEUNPACK(p, &y, &m, &d);
  if ((p[0] == 0 && p[1] == 0 && p[2] == 0) || (p[0] == ' ' && p[1] == ' ' && p[2] == ' ')) return false;
  if (DAYOFYEAR(int16_t(y), int16_t(m), int16_t(d)) < 0 || y == 0) return false;
  LONGTOTEXT(y, out, -4);
  LONGTOTEXT(m, out + 4, -2);
  LONGTOTEXT(d, out + 6, -2);
  out[8] = 0;
  return true;
}

// Packs a CCYYMMDD text (or zero bytes for a blank or invalid one).
void pack_text_date(unsigned char* p, const char* date) {
  if (ISBLANK(date)) {
    std::memset(p, 0, 3);
    return;
  }
  const int32_t y = TEXTTOLONG(date, 4), m = TEXTTOLONG(date + 4, 2), d = TEXTTOLONG(date + 6, 2);
  // A text that is no valid date is stored as the empty date and not refused, so a put of type
  // VT_DATETEXT still succeeds and clears the field.
  if (DAYOFYEAR(int16_t(y), int16_t(m), int16_t(d)) < 0 || y <= 0) {
    std::memset(p, 0, 3);
    return;
  }
  VDATEPACK(p, uint16_t(y), uint16_t(m), uint16_t(d));
}

// Significant digits s and decimals d of the double's 15-digit decimal form.
void digits_of(double x, int* s, int* d) {
  // For 12.5 the text is 1.25000000000000e+01: the digits shrink to 125, so s is 3, and with
  // exponent 1 d is 3 - 1 - 1 = 1. For 1000 one digit is left and d would be -3, so it becomes 0.
  // Sign and decimal point are skipped because only digits are collected.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14e", x);
  char digits[32];
  int n = 0;
  const char* q = buf;
  for (; *q && *q != 'e' && *q != 'E'; ++q)
    if (*q >= '0' && *q <= '9' && n < 31) digits[n++] = *q;
  const int exponent = (*q == 'e' || *q == 'E') ? std::atoi(q + 1) : 0;
  while (n > 1 && digits[n - 1] == '0') --n;
  *s = n;
  *d = n - 1 - exponent > 0 ? n - 1 - exponent : 0;
}

// The spilled double of a narrow field.
bool spilled_double(WA* wa, unsigned char* field, uint16_t w, double* out) {
  // The double starts at byte 3, behind the three leading bytes vfield_put writes. With no block,
  // or a read of fewer than 11 bytes, *out keeps its old value.
  unsigned char raw[VDOUBLE_SPILL];
  const uint32_t block = MEMOREFBLOCK(spill_ref(field, w));
  if (!block || MEMOREADRAW(wa, wa->dbf->recordNumber, block, raw, VDOUBLE_SPILL, 1) != int32_t(VDOUBLE_SPILL))
    return false;
  std::memcpy(out, raw + 3, 8);
  return true;
}

// What a rewrite of the field may reuse: the length of the raw memo its
// reference names now, 0 for none.
uint32_t old_spill(Field f) {
  // With width 10 the reference starts at byte 4 and the marker at byte 8. A marker of 100 means 4
  // bytes in the field and 96 in the memo, so 96 is returned. A text of up to 8 bytes covers the
  // reference bytes itself and has no memo to reuse.
  if (f.w < 6) return 0;
  const uint16_t m = le16(f.p + f.w - 2);
  if (m == VMARK_DOUBLE) return f.w < 13 ? VDOUBLE_SPILL : 0;
  if (m <= VTEXT_MAX && m > f.w - 2) return uint32_t(m) - (f.w - 6);
  return 0;
}

// Returns 0 so that the refusing branches of vfield_put can report and leave in one statement.
int refuse() {
  report(zbe::E_RECORD_NUMBER);
  return 0;
}

// The caller's text buffer holds v->length bytes when that is set.
uint32_t text_capacity(const _VALUE_* v) {
  // One byte is kept for the NUL: a length of 11 allows 10 characters. A length of 0 means the
  // caller gave no size, and then only VTEXT_READ_MAX limits the text.
  uint32_t cap = VTEXT_READ_MAX;
  if (v->length > 0 && uint32_t(v->length) - 1 < cap) cap = uint32_t(v->length) - 1;
  return cap;
}

void get_text(WA* wa, Field f, uint16_t mark, _VALUE_* v) {
  char* out = v->value.text;
  if (!out) return;
  char date[9];
  if (mark == VMARK_LONG) {
    // A buffer that is too small is left untouched, since a shortened number would read as a
    // different value. The date below follows the same rule with 8 characters.
    if (text_capacity(v) < 10) return;
    LONGTOTEXT(int32_t(le32(f.p)), out, 10);
    out[10] = 0;
    return;
  }
  if (mark == VMARK_DATE) {
    if (text_capacity(v) < 8) return;
    if (!packed_date(f.p, date)) std::memset(date, ' ', 8);
    std::memcpy(out, date, 8);
    out[8] = 0;
    return;
  }
  // Logicals and doubles have no text form here and read as an empty text, as do fields too narrow
  // for a marker.
  if (mark > VTEXT_MAX || f.w < 6) {
    out[0] = 0;
    return;
  }
  // With the reader limit set, only the bytes in front of the reference count. That is always
  // within w - 2, so the branch below is taken and the memo file is not read.
  uint32_t n = wa->vfieldReaderLimit ? uint32_t(f.w - 6) : mark;
  if (n <= uint32_t(f.w - 2)) {
    n = n < text_capacity(v) ? n : text_capacity(v);
    std::memcpy(out, f.p, n);
    out[n] = 0;
    return;
  }
  // Cutting to the buffer before the split means that a text whose wanted part lies in the field
  // needs no memo read.
  if (n > text_capacity(v)) n = text_capacity(v);
  const uint32_t inField = uint32_t(f.w - 6) < n ? uint32_t(f.w - 6) : n;
  std::memcpy(out, f.p, inField);
  uint32_t got = 0;
  if (n > inField) {
    // Without a block, or after a failed read, got stays 0 and the caller receives just the part
    // held in the field.
    const uint32_t block = MEMOREFBLOCK(spill_ref(f.p, f.w));
    const int32_t r = block ? MEMOREADRAW(wa, wa->dbf->recordNumber, block, out + inField, n - inField, 1) : 0;
    got = r > 0 ? uint32_t(r) : 0;
    // Only the tail from the memo is converted; the head comes from the record image and is copied
    // as it is. Deciphering must come first, because the translation works on the OEM characters
    // under the cipher.
    const unsigned char del = wa->dbf->currentImage[0];
    if (wa->passwordSet && (del == 'E' || del == 'D')) zbe::CRYPTDECODE(out + inField, out + inField, wa->tableKey, got);
    if (wa->dbf->translate) plat::oem_to_ansi(out + inField, out + inField, got);
  }
  out[inField + got] = 0;
}

}  // namespace

// 2024-03-15 becomes 2024 << 9 | 3 << 5 | 15 = 0x0FD06F, stored as 0F D0 6F. With the year in the
// highest bits and the high byte first, comparing the bytes orders the dates.
void VDATEPACK(unsigned char* bytes, uint16_t year, uint16_t month, uint16_t day) {
  const uint32_t v = uint32_t(year & 0x7FFF) << 9 | uint32_t(month & 0xF) << 5 | uint32_t(day & 0x1F);
  bytes[0] = uint8_t(v >> 16);
  bytes[1] = uint8_t(v >> 8);
  bytes[2] = uint8_t(v);
}

// Only splits the bits, with no check that they form a date; packed_date does that.
void VDATEUNPACK(const unsigned char* bytes, uint16_t* year, uint16_t* month, uint16_t* day) {
  const uint32_t v = uint32_t(bytes[0]) << 16 | uint32_t(bytes[1]) << 8 | bytes[2];
  *year = uint16_t(v >> 9 & 0x7FFF);
  *month = uint16_t(v >> 5 & 0xF);
  *day = uint16_t(v & 0x1F);
}

uint16_t VFIELDTYPE(WA* wa, uint16_t n) {
  Field f = field_of(wa, n);
  // Three blanks are left as they are, because packed_date takes them for an empty date just like
  // zero bytes.
  if (f.w == 3) return VMARK_DATE;
  if (f.w == 4) {
    // Four blanks would otherwise read as the number 538976288.
    if (all_blank(f.p, 4)) std::memset(f.p, 0, 4);
    return VMARK_LONG;
  }
  if (f.w < 6) {
    if (all_blank(f.p, f.w)) std::memset(f.p, 0, f.w);
    return 0;
  }
  // A blank marker would read as a text length of 8224. The length w - 6 makes it a text of blanks
  // that lies wholly in front of the reference.
  if (all_blank(f.p + f.w - 6, 6)) put_le16(f.p + f.w - 2, uint16_t(f.w - 6));
  return le16(f.p + f.w - 2);
}

bool VFIELDSPILL(const DBFAREA* d, const unsigned char* image, uint16_t n, uint32_t* block, uint32_t* length) {
  const DBFFIELD& fd = d->fields[n];
  const uint16_t w = fd.length;
  if (fd.type != 'V' || w < 6) return false;
  const unsigned char* p = image + fd.offset;
  // The image is const here, so a blank field cannot be given a marker as VFIELDTYPE does and has
  // to be recognized instead.
  if (all_blank(p + w - 6, 6)) return false;  // a blank field, not yet made empty
  const uint16_t m = le16(p + w - 2);
  // All type markers are above VTEXT_MAX, so a spilled double is not reported as a text.
  if (m > VTEXT_MAX || m <= w - 2) return false;
  *block = le32(p + w - 6);
  *length = uint32_t(m) - (w - 6);
  return *block != 0;
}

namespace vcdx::join {

int vfield_get(WA* wa, uint16_t n, _VALUE_* v) {
  // Must run before the value is read, since it may rewrite a blank field in the record image. The
  // function answers 1 in every case; where the stored type does not suit the request, v->value
  // mostly stays as the caller set it.
  const uint16_t mark = VFIELDTYPE(wa, n);
  Field f = field_of(wa, n);
  const bool empty = f.w < 3 || f.w == 5;
  char date[9];
  switch (v->type) {
    case VT_DESCRIBE:
      v->size = 0;
      v->decimals = 0;
      switch (mark) {
        case VMARK_DATE:
          v->type = VT_DATEJULIAN;
          v->length = 8;
          break;
        case VMARK_LONG:
          v->type = VT_NUMERIC;
          v->length = 10;
          break;
        case VMARK_LOGICAL:
          v->type = VT_LOGICAL;
          v->length = 1;
          break;
        case VMARK_DOUBLE:
          v->type = VT_NUMERIC;
          v->decimals = 2;
          v->length = 10;
          break;
        default:
          v->type = VT_CHARACTER;
          v->length = (empty || mark > VTEXT_MAX) ? 0 : wa->vfieldReaderLimit ? uint16_t(f.w - 6) : mark;
          break;
      }
      return 1;
    case VT_INT16:
      if (!empty) v->value.i16 = int16_t(le16(f.p));
      return 1;
    case VT_INT32:
      // Width 3 has no fourth byte, and le32 would run into whatever follows the field.
      if (!empty) v->value.i32 = f.w == 3 ? int32_t(f.p[0] | f.p[1] << 8 | f.p[2] << 16) : int32_t(le32(f.p));
      return 1;
    case VT_LOGICAL:
      if (!empty) v->value.i16 = f.p[0];
      return 1;
    case VT_DOUBLE:
      if (mark == VMARK_LONG) {
        v->value.d = double(int32_t(le32(f.p)));
      } else if (mark == VMARK_DOUBLE) {
        double x;
        // From width 13 on the double is in the field itself, behind the digit and decimals bytes;
        // narrower fields fetch it from the memo.
        if (f.w >= 13) {
          std::memcpy(&x, f.p + 2, 8);
          v->value.d = x;
        } else if (spilled_double(wa, f.p, f.w, &x)) {
          v->value.d = x;
        }
      }
      return 1;
    case VT_DATEJULIAN:
      if (mark == VMARK_DATE) {
        double day = 0.0;
        // Day 0 stands for the empty date, the same value vfield_put turns back into zero bytes.
        v->value.i32 = packed_date(f.p, date) && CCYYMMDDTOJULIAN(date, &day) == 0 ? int32_t(day) : 0;
      }
      return 1;
    case VT_CHARACTER:
      get_text(wa, f, empty ? uint16_t(0) : mark, v);
      return 1;
    case VT_DATETEXT:
      if (mark == VMARK_DATE && v->value.text) {
        char shown[32];
        if (packed_date(f.p, date)) {
          std::snprintf(shown, sizeof shown, "%s", DATETOTEXT(date, FIELDDATEPICTURE(wa)));
        } else {
          FIELDBLANKPICTURE(FIELDDATEPICTURE(wa), shown, sizeof shown);
        }
        std::strcpy(v->value.text, shown);
      }
      return 1;
    default:
      return 1;
  }
}

int vfield_put(WA* wa, uint16_t n, _VALUE_* v) {
  // Called for its effect on a blank field: without it, old_spill would take the blank marker for
  // a long text and name a memo that does not exist.
  VFIELDTYPE(wa, n);
  Field f = field_of(wa, n);
  const uint16_t w = f.w;
  if (w < 3 || w == 5) return refuse();
  // Width 3 holds only dates, width 4 only longs.
  const bool dateType = v->type == VT_DATEJULIAN || v->type == VT_DATETEXT;
  const bool longType = v->type == VT_INT16 || v->type == VT_INT32 || v->type == VT_DOUBLE;
  if ((w == 3 && !dateType) || (w == 4 && !longType)) return refuse();

  // The new contents are made in a copy; the field changes only when all is written.
  unsigned char work[256];
  if (w > sizeof work) return refuse();
  std::memcpy(work, f.p, w);
  // Widths 3 and 4 have no room for a marker; there the width alone tells the type.
  auto mark = [&](uint16_t m) {
    if (w >= 6) put_le16(work + w - 2, m);
  };
  // Has to be taken before the switch, whose cases overwrite the marker it is worked out from.
  const uint32_t oldRaw = old_spill(Field{work, w});
  switch (v->type) {
    case VT_INT16:
    case VT_INT32: {
      const int32_t x = v->type == VT_INT16 ? v->value.i16 : v->value.i32;
      put_le32(work, uint32_t(x));
      mark(VMARK_LONG);
      break;
    }
    case VT_DOUBLE: {
      const double x = v->value.d;
      if (!std::isfinite(x)) return refuse();
      if (w == 4) {
        // The range is tested after the fraction is cut off, so 2147483647.9 is still accepted and
        // stored as 2147483647.
        const double t = std::trunc(x);
        if (t < -2147483648.0 || t > 2147483647.0) return refuse();
        put_le32(work, uint32_t(int32_t(t)));
        break;
      }
      int s, dec;
      digits_of(x, &s, &dec);
      // For 12.5 the leading bytes are 3, 4 and 1: the 3 significant digits plus one, then the
      // decimals.
      unsigned char raw[VDOUBLE_SPILL] = {3, uint8_t(s + 1), uint8_t(dec)};
      std::memcpy(raw + 3, &x, 8);
      if (w >= 13) {
        // Leaves out the first raw byte, which puts the double at offset 2, where vfield_get looks
        // for it. A narrower field passes the reference inside work to the memo writer, so a
        // failed write leaves the record's field as it was.
        std::memcpy(work, raw + 1, 10);
      } else if (!MEMOWRITERAW(wa, spill_ref(work, w), raw, VDOUBLE_SPILL, oldRaw)) {
        return 0;
      }
      mark(VMARK_DOUBLE);
      break;
    }
    case VT_DATEJULIAN: {
      const int32_t day = v->value.i32;
      // An empty date stores zero bytes with the date marker.
      if (day == 0) {
        std::memset(work, 0, 3);
      } else if (day < FIRST_DAY || day > LAST_DAY) {
        report(zbe::E_INVALID_DATE);
        return 0;
      } else {
        char date[9] = {0};
        JULIANTOCCYYMMDD(day, date);
        pack_text_date(work, date);
      }
      mark(VMARK_DATE);
      break;
    }
    case VT_DATETEXT:
      pack_text_date(work, CTODBYPICTURE(v->value.text ? v->value.text : "", FIELDDATEPICTURE(wa)));
      mark(VMARK_DATE);
      break;
    case VT_LOGICAL:
      work[0] = v->value.i16 ? 1 : 0;
      mark(VMARK_LOGICAL);
      break;
    case VT_CHARACTER:
    case VT_MEMO: {
      const char* text = v->value.text ? v->value.text : "";
      const size_t len = std::strlen(text);
      if (len > VTEXT_MAX) return refuse();
      const uint32_t t = uint32_t(len);
      const uint32_t head = uint32_t(w - 6);
      // With width 10, head is 4: a text of 6 stays in the field with marker 6, while a text of 20
      // keeps 4 bytes here and sends 16 to the memo.
      if (t <= uint32_t(w - 2)) {
        // All in the field: the bytes of a reference are blanks then too.
        std::memset(work, ' ', w - 2u);
        std::memcpy(work, text, t);
        // A text shorter than head is padded with blanks that count as part of it: 3 characters in
        // a field of width 10 get marker 4, just as VFIELDTYPE marks a blank field.
        mark(uint16_t(t < head ? head : t));
      } else {
        std::memset(work, ' ', head);
        std::memcpy(work, text, head);
        if (!MEMOWRITETEXT(wa, spill_ref(work, w), text + head, t - head, 1, oldRaw)) return 0;
        mark(uint16_t(t));
      }
      break;
    }
    default:
      return 0;
  }
  // Reached only when the value was accepted and any memo write succeeded.
  std::memcpy(f.p, work, w);
  DBFGOHOTBODY(wa);
  return 1;
}

}  // namespace vcdx::join
