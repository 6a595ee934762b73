// Navigation in natural order.
#include "nav.h"

#include "dbfarea.h"
#include "file.h"
#include "frame.h"
#include "methods.h"
#include "record.h"
#include "services.h"

using namespace vcdx;

int32_t RECCOUNTBODY(DBFAREA* d) {
  int32_t stored = static_cast<int32_t>(dbf_record_count(d));
  if (stored >= 0 && !d->shared) return stored;
  int32_t count = 0;
  if (d->tableFile && d->recordLength) {
    int64_t size = FILESIZE(d->tableFile);
    int64_t body = size - dbf_header_length(d);
    // A file shorter than its header holds no record.
    if (body > 0) count = static_cast<int32_t>(body / d->recordLength);
  }
  dbf_set_record_count(d, static_cast<uint32_t>(count));
  return count;
}

extern "C" {

MRESULT DBFRECCOUNT(WA* wa, int32_t* out) {
  if (!frame(wa, "V")) return 0;
  int32_t n = RECCOUNTBODY(wa->dbf);
  if (out) *out = n;
  return 1;
}

}  // extern "C"

extern "C" {

MRESULT DBFGOTOP(WA* wa) {
  if (!frame(wa, "VLF")) return 0;
  DBFAREA* d = wa->dbf;
  int32_t n = RECCOUNTBODY(d);
  d->found = 0;
  if (n <= 0) {
    RECORDBLANK(wa);
    d->recordNumber = static_cast<uint32_t>(n) + 1;
    d->bof = 1;
    d->eof = 1;
    d->bufferValid = 1;
    return 1;
  }
  d->recordNumber = 1;
  d->bof = 0;
  d->eof = 0;
  d->bufferValid = 0;
  return 1;
}

}  // extern "C"

void GOPHANTOM(WA* wa) {
  DBFAREA* d = wa->dbf;
  int32_t n = RECCOUNTBODY(d);
  RECORDBLANK(wa);
  d->recordNumber = static_cast<uint32_t>(n) + 1;
  d->bof = n == 0 ? 1 : 0;
  d->eof = 1;
  d->found = 0;
  d->bufferValid = 1;
}

void RESETNAVSTATE(WA*) {}
