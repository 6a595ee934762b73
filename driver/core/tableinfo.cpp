// Table information by code (DBFINFO).
#include <cstdio>
#include <cstring>

#include "convert.h"
#include "zbe/dbfarea.h"
#include "frame.h"
#include "methods.h"
#include "record.h"
#include "services.h"

using namespace vcdx;

namespace {

enum InfoCode : uint16_t {
  INFO_FULLPATH = 1,
  INFO_ALIAS = 2,
  INFO_LASTUPDATE = 3,
  INFO_RECORDLENGTH = 4,
  INFO_ENCIPHERED = 5,
};

// The last-update date of the header as CCYYMMDD: a year byte of 0-9 counts
// from 2000 (programs that store the year modulo 100), any other from 1900.
void last_update(const DBFAREA* d, char* out) {
  unsigned year = d->header[1] <= 9 ? 2000u + d->header[1] : 1900u + d->header[1];
  std::snprintf(out, 9, "%04u%02u%02u", year, unsigned(d->header[2] % 100), unsigned(d->header[3] % 100));
}

// The table's full path into text, which holds size bytes (0: the engine's
// result buffer). A path that does not fit gives an empty text: cut, it would
// name another file.
void full_path_text(const DBFAREA* d, char* text, uint32_t size) {
  const size_t room = size ? size : RESULTBUFFER_SIZE;
  const size_t n = strnlen(d->fullPath, sizeof d->fullPath);
  if (n < room && n < sizeof d->fullPath)
    std::memcpy(text, d->fullPath, n + 1);
  else
    text[0] = '\0';
}

}  // namespace

extern "C" {

MRESULT DBFINFO(WA* wa, uint16_t code, _VALUE_* v) {
  if (!frame(wa, "V")) return 0;
  DBFAREA* d = wa->dbf;
  if (!v) return 1;
  switch (code) {
    case INFO_FULLPATH:
      if (v->value.text) full_path_text(d, v->value.text, v->size);
      break;
    case INFO_ALIAS:
      if (v->value.text) std::strcpy(v->value.text, d->alias);
      break;
    case INFO_LASTUPDATE:
      if (v->value.text) {
        char date[9];
        last_update(d, date);
        _TASKINFO_* t = task();
        const char* shown = DATETOTEXT(date, t && t->datePicture[0] ? t->datePicture : "MM/DD/YY");
        std::strcpy(v->value.text, shown);
      }
      break;
    case INFO_RECORDLENGTH:
      v->value.i32 = d->recordLength;
      break;
    case INFO_ENCIPHERED: {
      int16_t answer;
      if (v->value.i32 != 0) {
        if (!d->bufferValid) RECORDREAD(wa, d->recordNumber);
        unsigned char flag = d->currentImage[0];
        answer = (flag == 'E' || flag == 'D') ? 1 : 0;
      } else {
        unsigned char version = d->header[0];
        answer = (version == 0x06 || version == 0x86 || version == 0xE6 || version == 0xF6) ? 1 : 0;
      }
      v->value.i32 = 0;
      v->value.i16 = answer;
      break;
    }
    default:
      break;
  }
  return 1;
}

}  // extern "C"
