#include "keyeval.h"

#include <cctype>
#include <cstring>
#include <string>

#include "convert.h"
#include "zbe/dbfarea.h"
#include "index.h"

namespace {

std::string trimmed_upper(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  s = s.substr(i);
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

const DBFFIELD* field_of(WA* wa, int16_t n) {
  if (!wa || !wa->dbf || n < 1 || n > wa->dbf->fieldCount) return nullptr;
  return &wa->dbf->fields[n - 1];
}

uint16_t type_of(char letter) {
  switch (letter) {
    case 'C': return VT_CHARACTER;
    case 'N':
    case 'F': return VT_DOUBLE;
    case 'D': return VT_DATEJULIAN;
    case 'L': return VT_LOGICAL;
    default: return 0;
  }
}

}  // namespace

double ORDERDAYNUMBER(const char* date, int length) {
  // Every year 0001-9999 has its day number, as the other programs that
  // write these keys give it; blanks and unreadable text are the empty date.
  bool digits = length >= 8;
  for (int i = 0; i < 8 && digits; ++i) digits = date[i] >= '0' && date[i] <= '9';
  if (!digits) return 0.0;
  const int32_t year = TEXTTOLONG(date, 4);
  const int16_t doy = DAYOFYEAR(int16_t(year), int16_t(TEXTTOLONG(date + 4, 2)), int16_t(TEXTTOLONG(date + 6, 2)));
  if (year < 1 || doy <= 0) return 0.0;
  return double(doy) + double(DAYSBEFOREYEAR(year)) + double(JULIAN_BASE);
}

int16_t ORDERKEYFIELD(WA* wa, const char* text) {
  if (!wa || !wa->dbf || !wa->dbf->fields) return 0;
  const std::string name = trimmed_upper(text);
  if (name.empty() || name.size() > 10) return 0;
  for (uint16_t i = 0; i < wa->dbf->fieldCount; ++i)
    if (name == wa->dbf->fields[i].name) return int16_t(i + 1);
  return 0;
}

uint16_t ORDERKEYTYPEOF(WA* wa, const char* text, uint16_t* length) {
  const DBFFIELD* f = field_of(wa, ORDERKEYFIELD(wa, text));
  if (!f) return 0;
  const uint16_t t = type_of(f->type);
  if (length) *length = t == VT_CHARACTER ? f->length : t == VT_LOGICAL ? 1 : 8;
  return t;
}

uint16_t ORDERKEYEVAL(WA* wa, ORDERTAG* order, unsigned char* out, uint16_t* length) {
  const DBFFIELD* f = field_of(wa, order->keyField);
  if (!f || !wa->dbf->currentImage) return 0;
  const char* p = reinterpret_cast<const char*>(wa->dbf->currentImage) + f->offset;
  const uint16_t t = type_of(f->type);
  switch (t) {
    case VT_CHARACTER:
      *length = uint16_t(f->length > MAX_KEY_LENGTH ? MAX_KEY_LENGTH : f->length);
      std::memcpy(out, p, *length);
      return t;
    case VT_DOUBLE: {
      double d = 0;
      TEXTTODOUBLE(p, f->length, &d);
      std::memcpy(out, &d, sizeof d);
      *length = 8;
      return t;
    }
    case VT_DATEJULIAN: {
      double d = ORDERDAYNUMBER(p, f->length);
      std::memcpy(out, &d, sizeof d);
      *length = 8;
      return t;
    }
    case VT_LOGICAL: {
      const int16_t b = (*p == 'T' || *p == 't' || *p == 'Y' || *p == 'y') ? 1 : 0;
      std::memcpy(out, &b, sizeof b);
      *length = 2;
      return t;
    }
    default:
      return 0;
  }
}

int ORDERFOREVAL(WA* wa, ORDERTAG* order) {
  const DBFFIELD* f = field_of(wa, ORDERKEYFIELD(wa, order->forText));
  if (!f || f->type != 'L' || !wa->dbf->currentImage) return 1;
  const char c = char(wa->dbf->currentImage[f->offset]);
  return (c == 'T' || c == 't' || c == 'Y' || c == 'y') ? 1 : 0;
}
