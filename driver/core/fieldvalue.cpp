// Field values: reading and writing single fields of the current record as
// typed values, and the field name method.
//
// A field's bytes are the current image's bytes at the field's offset; they
// are plain text. Numbers and dates go through the conversion routines.
// Memo contents, pictures, blobs and V fields join their subsystems through
// joins.h.
#include <cstddef>
#include <cstring>

#include "fieldvalue.h"

#include "convert.h"
#include "zbe/dbfarea.h"
#include "frame.h"
#include "joins.h"
#include "memo.h"
#include "methods.h"
#include "nav.h"
#include "services.h"
#include "short_copy.h"
#include "zbe/errors.h"

using namespace vcdx;

namespace {

// A field text handed back as a value is at most this long (the engine's
// result buffer holds 1026 bytes).
constexpr uint16_t TEXT_VALUE_MAX = 1023;
// Widest number text the conversion makes.
constexpr uint16_t NUMBER_TEXT_MAX = 128;
// Day numbers of 0001-01-01 and 9999-12-31: the dates that CCYYMMDD can hold.
constexpr int32_t FIRST_DAY = 1721426;
constexpr int32_t LAST_DAY = 5373484;

const _TASKINFO_* task_row(WA* wa) {
  const _TASKINFO_* t = task();
  return t ? t : wa->taskRow;
}

const char* date_picture(WA* wa) { return FIELDDATEPICTURE(wa); }

void blank_picture(const char* picture, char* out, size_t size) { FIELDBLANKPICTURE(picture, out, size); }

// The first c bytes of the field with a NUL, in buf (c + 1 bytes).
void field_copy(const unsigned char* field, uint16_t c, char* buf) {
  std::memcpy(buf, field, c);
  buf[c] = 0;
}

// Number text of width w with d decimals, right-aligned in the field. The
// conversion makes at most 128 characters; a wider field gets leading blanks.
void put_number(unsigned char* field, uint16_t w, uint16_t d, double value) {
  uint16_t tw = w < NUMBER_TEXT_MAX ? w : NUMBER_TEXT_MAX;
  const char* text = DOUBLETOTEXT(value, static_cast<int16_t>(tw), static_cast<int16_t>(d));
  size_t len = strnlen(text, tw);
  std::memset(field, ' ', w);
  std::memcpy(field + (w - len), text, len);
}

bool is_memo(const DBFFIELD* f) { return f->type == 'M'; }

int typed_value(WA* wa, const DBFFIELD* f, const unsigned char* field, uint16_t c, _VALUE_* v);

// No record to change: before the first record, on the phantom record past
// the end (EOF), or on a number the table does not hold (a shared table's
// count is taken again before the number is refused). An edit there would
// never be written.
bool no_record(DBFAREA* d) {
  const int32_t r = static_cast<int32_t>(d->recordNumber);
  if (r < 1 || d->eof) return true;
  const int32_t stored = static_cast<int32_t>(dbf_record_count(d));
  if (stored >= 0 && r <= stored) return false;
  return r > RECCOUNTBODY(d);
}

}  // namespace

const char* FIELDDATEPICTURE(WA* wa) {
  const _TASKINFO_* t = task_row(wa);
  return t && t->datePicture[0] ? t->datePicture : "MM/DD/YY";
}

void FIELDBLANKPICTURE(const char* picture, char* out, size_t size) {
  size_t i = 0;
  for (; picture[i] && i + 1 < size; ++i) {
    char c = picture[i];
    out[i] = (c == 'C' || c == 'Y' || c == 'M' || c == 'D') ? ' ' : c;
  }
  out[i] = 0;
}

int FIELDGETVALUE(WA* wa, uint16_t n, _VALUE_* v) {
  DBFAREA* d = wa->dbf;
  if (static_cast<int32_t>(d->recordNumber) < 1) {
    report(zbe::E_RECORD_NUMBER);
    return 0;
  }
  if (!v || n > d->fieldCount) return 0;
  if (n == 0) {
    if (!v->value.p) return 0;
    std::memcpy(v->value.p, d->currentImage, d->recordLength);
    return 1;
  }
  const DBFFIELD* f = &d->fields[n - 1];
  const unsigned char* field = d->currentImage + f->offset;
  v->decimals = f->decimals;
  v->position = static_cast<uint16_t>(f->offset + 1);
  if (f->type == 'V') return join::vfield_get(wa, static_cast<uint16_t>(n - 1), v);
  const uint16_t c = f->length < TEXT_VALUE_MAX ? f->length : TEXT_VALUE_MAX;
  if (v->type == VT_CHARACTER) {
    // The read of every text call, first: the field's bytes as they stand.
    v->length = f->length;
    if (char* text = v->value.text) {
      short_copy(text, field, c);
      text[c] = 0;
    }
    return 1;
  }
  if (v->type != VT_PICTURE && v->type != VT_MEMO) v->length = f->length;
  return typed_value(wa, f, field, c, v);
}

namespace {

// FIELDGETVALUE's conversions of field f (bytes at field, c of them count)
// to every type but a text.
int typed_value(WA* wa, const DBFFIELD* f, const unsigned char* field, uint16_t c, _VALUE_* v) {
  char work[TEXT_VALUE_MAX + 1];
  if (is_memo(f) && (v->type == VT_INT16 || v->type == VT_INT32 || v->type == VT_DOUBLE)) {
    // A memo field counts as its block number, which tables of version
    // 0x30 keep as a binary number, not as text.
    const uint32_t block = MEMOREFBLOCK(MEMOFIELDREF(wa, const_cast<unsigned char*>(field), f->length));
    if (v->type == VT_DOUBLE) v->value.d = block;
    else if (v->type == VT_INT32) v->value.i32 = static_cast<int32_t>(block);
    else v->value.i16 = static_cast<int16_t>(block);
    return 1;
  }

  switch (v->type) {
    case VT_DESCRIBE:
      v->size = 0;
      switch (f->type) {
        case 'C':
          v->type = VT_CHARACTER;
          break;
        case 'D':
          v->type = VT_DATEJULIAN;
          break;
        case 'N':
        case 'F':
          v->type = VT_NUMERIC;
          break;
        case 'L':
          v->type = VT_LOGICAL;
          break;
        case 'M':
          v->length = f->length;
          join::memo_describe(wa, f, v);
          break;
        default:
          break;
      }
      break;
    case VT_INT16:
      v->value.i16 = static_cast<int16_t>(TEXTTOLONG(reinterpret_cast<const char*>(field), c));
      break;
    case VT_INT32:
      v->value.i32 = TEXTTOLONG(reinterpret_cast<const char*>(field), c);
      break;
    case VT_DOUBLE: {
      double x = 0.0;
      TEXTTODOUBLE(reinterpret_cast<const char*>(field), c, &x);
      v->value.d = x;
      break;
    }
    case VT_DATEJULIAN:
      if (f->type == 'D') {
        field_copy(field, c, work);
        double day = 0.0;
        if (!ISBLANK(work) && CCYYMMDDTOJULIAN(work, &day) == 0) v->value.i32 = static_cast<int32_t>(day);
      }
      break;
    case VT_LOGICAL:
      if (f->type == 'L' && f->length > 0) {
        unsigned char b = field[0];
        if (b == 'Y' || b == 'y' || b == 'T' || b == 't') v->value.i16 = 1;
      }
      break;
    case VT_DATETEXT:
      if (f->type == 'D' && v->value.text) {
        field_copy(field, c, work);
        char shown[32];
        if (ISBLANK(work)) {
          blank_picture(date_picture(wa), shown, sizeof shown);
        } else {
          const char* text = DATETOTEXT(work, date_picture(wa));
          size_t len = strnlen(text, sizeof shown - 1);
          std::memcpy(shown, text, len);
          shown[len] = 0;
        }
        std::strcpy(v->value.text, shown);
      }
      break;
    case VT_BLOBDATA: {
      // The caller's size word is the capacity of its memory.
      const uint32_t capacity = v->size;
      v->size = 0;
      if (!is_memo(f)) {
        report(zbe::E_MEMO_REQUIRED);
        break;
      }
      return join::blob_get(wa, f, v, capacity);
    }
    case VT_MEMO:
    case VT_PICTURE:
      if (v->type == VT_PICTURE) v->value.i16 = 0;
      if (!is_memo(f)) {
        report(zbe::E_MEMO_REQUIRED);
        break;
      }
      return join::memo_get(wa, f, v);
    default:
      break;
  }
  return 1;
}

}  // namespace

int FIELDPUTVALUE(WA* wa, uint16_t n, _VALUE_* v) {
  DBFAREA* d = wa->dbf;
  if (no_record(d)) {
    report(zbe::E_RECORD_NUMBER);
    return 0;
  }
  if (!v || n < 1 || n > d->fieldCount) return 0;
  const DBFFIELD* f = &d->fields[n - 1];
  if (f->type == 'V') return join::vfield_put(wa, static_cast<uint16_t>(n - 1), v);
  if (v->type != VT_MEMO) v->length = f->length;
  v->decimals = f->decimals;
  uint16_t w = f->length;
  unsigned char* field = d->currentImage + f->offset;

  switch (v->type) {
    case VT_INT16:
      put_number(field, w, f->decimals, v->value.i16);
      break;
    case VT_INT32:
      put_number(field, w, f->decimals, v->value.i32);
      break;
    case VT_DOUBLE:
      put_number(field, w, f->decimals, v->value.d);
      break;
    case VT_DATEJULIAN:
      if (v->value.i32 == 0) {
        std::memset(field, ' ', w);
      } else if (v->value.i32 < FIRST_DAY || v->value.i32 > LAST_DAY) {
        // No CCYYMMDD text names such a day: the conversion would leave '*'
        // in the year.
        report(zbe::E_INVALID_DATE);
        return 0;
      } else {
        char date[9] = {0};
        JULIANTOCCYYMMDD(v->value.i32, date);
        std::memcpy(field, date, w < 8 ? w : 8);
      }
      break;
    case VT_LOGICAL:
      if (w > 0) field[0] = v->value.i16 ? 'T' : 'F';
      break;
    case VT_CHARACTER: {
      const char* text = v->value.text ? v->value.text : "";
      size_t len = strnlen(text, w);
      std::memcpy(field, text, len);
      std::memset(field + len, ' ', w - len);
      break;
    }
    case VT_DATETEXT: {
      const char* date = CTODBYPICTURE(v->value.text ? v->value.text : "", date_picture(wa));
      std::memcpy(field, date, w < 8 ? w : 8);
      break;
    }
    case VT_MEMO:
    case VT_PICTURE:
    case VT_BLOBFILE:
    case VT_BLOBDATA:
      if (!is_memo(f)) {
        if (v->type == VT_BLOBDATA) v->size = 0;
        report(zbe::E_MEMO_REQUIRED);
        return 0;
      }
      // The memo writers mark the record changed themselves.
      return join::memo_put(wa, f, v);
    default:
      break;
  }
  DBFGOHOT(wa);
  return 1;
}

extern "C" {

MRESULT DBFGETVALUE(WA* wa, uint16_t n, _VALUE_* v) {
  if (!frame_vrl(wa)) return 0;
  return static_cast<MRESULT>(FIELDGETVALUE(wa, n, v));
}

MRESULT DBFPUTVALUE(WA* wa, uint16_t n, _VALUE_* v) {
  if (!frame(wa, "VRWL")) return 0;
  return static_cast<MRESULT>(FIELDPUTVALUE(wa, n, v));
}

MRESULT DBFFIELDNAME(WA* wa, uint16_t n, char* buffer) {
  if (!frame(wa, "V")) return 0;
  DBFAREA* d = wa->dbf;
  if (n < 1 || n > d->fieldCount) {
    report(zbe::E_FIELD_NOT_FOUND);
    return 0;
  }
  DBFFIELD* f = &d->fields[n - 1];
  if (buffer) {
    size_t len = strnlen(f->name, 10);
    std::memcpy(buffer, f->name, len);
    buffer[len] = 0;
  }
  wa->lastField = f;
  return 1;
}

}  // extern "C"
