// Field and value calls: field specs (GETFIELDINDEX), the typed reads and
// writes of single fields through the driver's value methods, field
// descriptions and blobs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zbe/dbfarea.h"
#include "engine.h"
#include "field_names.h"
#include "frame.h"
#include "plat/platform.h"
#include "zbe/errors.h"
#include "zbe/export.h"

using namespace zbe;

namespace {

constexpr size_t kPartMax = 10;  // characters of an alias or a field name that count

// Upper-cased copy of at most kPartMax characters of s[0, n).
void part_copy(char* out, const char* s, size_t n) {
  if (n > kPartMax) n = kPartMax;
  std::memcpy(out, s, n);
  out[n] = '\0';
  plat::ansi_upper(out);
}

// lstrcmpi(a, b) == 0 without a call per byte: every call that names a
// field resolves it, so this runs several times per field access.
bool same_name(const char* a, const char* b) {
  static const unsigned char* const lower = plat::ansi_lower_table();
  for (;; ++a, ++b) {
    const unsigned char x = lower[static_cast<unsigned char>(*a)];
    if (x != lower[static_cast<unsigned char>(*b)]) return false;
    if (x == 0) return true;
  }
}

}  // namespace

namespace zbe {

uint64_t g_areasMade = 0;

// The kept names (field_names.h).
namespace names {
NameEntry g_names[kNameEntries];
unsigned g_nameLast = 0;
}  // namespace names

namespace {
using namespace names;

bool spec_matches(const NameEntry& e, const uint64_t text[2], const DBFAREA* d) {
  return e.text[0] == text[0] && e.text[1] == text[1] && same_table(e, d);
}

// Entry i answered: it follows the last one from now on.
int16_t answered(unsigned i) {
  g_names[g_nameLast].next = i;
  g_nameLast = i;
  return g_names[i].number;
}

int16_t known_spec(const uint64_t text[2], const DBFAREA* d) {
  for (unsigned i = 0; i < kNameEntries; ++i)
    if (spec_matches(g_names[i], text, d)) return answered(i);
  return 0;
}

void keep_spec(const uint64_t text[2], size_t length, const DBFAREA* d, int16_t number) {
  const unsigned i = (g_nameLast + 1) & (kNameEntries - 1);
  const DBFFIELD& f = d->fields[number - 1];
  g_names[i] = NameEntry{d,
                         d->fields,
                         &f,
                         g_areasMade,
                         name_head(f),
                         name_tail(f),
                         d->fieldCount,
                         number,
                         static_cast<unsigned>(length),
                         0,
                         {text[0], text[1]}};
  answered(i);
}

}  // namespace

namespace {

// plain_field past the field spec that followed the last one: the other kept
// specs, then the table's field list. Apart, so that the usual answer above
// takes no stack frame of its own.
__attribute__((noinline)) int16_t search_plain_field(_WORKAREA_* wa, DBFAREA* d, const char* spec) {
  static const unsigned char* const lower = plat::ansi_lower_table();
  // What same_name compares of a spec character: its lower case after the
  // upper-casing GETFIELDINDEX does first.
  static const struct Fold {
    unsigned char of[256];
    Fold() {
      const unsigned char* upper = plat::ansi_upper_table();
      for (int c = 0; c < 256; ++c) of[c] = lower[upper[c]];
    }
  } fold;
  // A letter or '_' first: no field number, which GETFIELDINDEX reads first.
  const unsigned char first = static_cast<unsigned char>(spec[0]);
  if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || first == '_')) return 0;
  uint64_t text[2] = {0, 0};
  char* raw = reinterpret_cast<char*>(text);
  size_t n = 0;
  for (; spec[n] != '\0'; ++n) {
    if (n == kPartMax) return 0;
    raw[n] = spec[n];
  }
  if (const int16_t known = known_spec(text, d); known != 0) {
    wa->lastField = &d->fields[known - 1];
    return known;
  }
  unsigned char key[kPartMax + 1];
  for (size_t k = 0; k < n; ++k) {
    if (spec[k] == '.' || spec[k] == '>') return 0;
    key[k] = fold.of[static_cast<unsigned char>(spec[k])];
  }
  key[n] = 0;
  for (uint16_t i = 0; i < d->fieldCount; ++i) {
    const unsigned char* a = reinterpret_cast<const unsigned char*>(d->fields[i].name);
    size_t k = 0;
    while (lower[a[k]] == key[k] && key[k] != 0) ++k;
    if (lower[a[k]] == key[k]) {
      const int16_t number = static_cast<int16_t>(i + 1);
      keep_spec(text, n, d, number);
      wa->lastField = &d->fields[i];
      return number;
    }
  }
  return 0;
}

}  // namespace

int16_t plain_field(_WORKAREA_* wa, const char* spec) {
  DBFAREA* d = wa->dbf;
  if (d == nullptr || spec == nullptr || d->fields == nullptr) return 0;
  return search_plain_field(wa, d, spec);
}

}  // namespace zbe

namespace {

// Leading blanks and tabs, an optional sign, decimal digits; 0 when none.
long whole_number(const char* s) {
  while (*s == ' ' || *s == '\t') ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  long v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + (*s - '0');
    if (v > 100000) break;  // beyond any field count
  }
  return negative ? -v : v;
}

// The describe request of a field (type 0): natural type, width, decimals,
// position and blob size. False when the field is not found.
bool describe(Frame& f, const char* spec, _VALUE_& v) {
  v = _VALUE_{};
  int16_t n = f.resolve_field(spec);
  if (n == 0) return false;
  v.type = VT_DESCRIBE;
  return f.call(&METHODTABLE::DBFGETVALUE, static_cast<uint16_t>(n), &v) != 0;
}

char type_letter(uint16_t type) {
  switch (type) {
    case VT_NUMERIC: return 'N';
    case VT_DATEJULIAN: return 'D';
    case VT_LOGICAL: return 'L';
    case VT_CHARACTER: return 'C';
    case VT_MEMO: return 'M';
    case VT_PICTURE: return 'P';
    case VT_BLOBFILE: return 'B';
    default: return ' ';
  }
}

// The field's type letter, ' ' when unknown or not found.
char field_letter(Frame& f, const char* spec) {
  _VALUE_ v;
  return describe(f, spec, v) ? type_letter(v.type) : ' ';
}

// A typed read of a resolved field. False when the driver refused.
bool get_value(Frame& f, int16_t n, _VALUE_& v) {
  return n != 0 && f.call(&METHODTABLE::DBFGETVALUE, static_cast<uint16_t>(n), &v) != 0;
}

// Reads a field as text of the given type into the result buffer (emptied
// first, so a field that is not found reads as an empty text).
// One typed read of a field in its own frame; false when the call failed.
bool read_typed(const char* spec, uint16_t type, _VALUE_& v) {
  Frame f;
  if (!f) return false;
  v.type = type;
  return get_value(f, f.resolve_field(spec), v);
}

char* get_text(Frame& f, const char* spec, uint16_t type) {
  char* buf = f.task->resultBuffer;
  buf[0] = '\0';
  int16_t n = f.resolve_field(spec);
  _VALUE_ v{};
  v.type = type;
  v.value.text = buf;
  get_value(f, n, v);
  buf[RESULTBUFFER_SIZE - 1] = '\0';
  return buf;
}

void trim_right(char* s) {
  size_t n = std::strlen(s);
  while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= 32) s[--n] = '\0';
}

double get_double(Frame& f, int16_t n) {
  _VALUE_ v{};
  v.type = VT_DOUBLE;
  v.value.d = 0.0;
  return get_value(f, n, v) ? v.value.d : 0.0;
}

// The blob's size by the describe request.
uint32_t blob_length(Frame& f, const char* spec) {
  f.task->resultBuffer[0] = '\0';
  _VALUE_ v;
  return describe(f, spec, v) ? v.size : 0;
}

// The blob's data into buffer, at most capacity bytes (0: the buffer holds
// the whole blob); answers the blob's full size as the driver reports it.
uint32_t blob_read(Frame& f, const char* spec, void* buffer, uint32_t capacity) {
  int16_t n = f.resolve_field(spec);
  if (n == 0) return 0;
  _VALUE_ v{};
  v.type = VT_BLOBDATA;
  v.value.p = buffer;
  v.size = capacity;  // the driver copies no more than this
  if (!get_value(f, n, v)) return 0;
  return v.size;
}

bool replace_type(int type) {
  switch (type) {
    case VT_INT16:
    case VT_INT32:
    case VT_DOUBLE:
    case VT_DATEJULIAN:
    case VT_LOGICAL:
    case VT_CHARACTER:
    case VT_DATETEXT:
    case VT_MEMO:
    case VT_PICTURE:
    case VT_BLOBFILE:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" {

ZBE_EXPORT int16_t GETFIELDINDEX(FIELDINDEXINFO* info) {
  plat::EngineLock lock;
  if (info == nullptr) return 0;
  _TASKINFO_* t = info->taskRow != nullptr ? info->taskRow : TASKPTR();
  if (t == nullptr || area_of(t, t->currentArea) == nullptr) {
    VQERROR(E_WORK_AREA, nullptr);
    return 0;
  }
  info->savedArea = info->areaUsed = t->currentArea;
  info->fieldNumber = 0;
  info->aliasPart[0] = '\0';
  const char* spec = info->fieldSpec != nullptr ? info->fieldSpec : "";

  // Windows-1252 has no double-byte characters: a byte search finds them.
  const char* sep = std::strchr(spec, '.');
  if (sep == nullptr) sep = std::strchr(spec, '>');
  if (sep != nullptr) {
    size_t k = static_cast<size_t>(sep - spec);
    part_copy(info->aliasPart, spec, k);
    size_t a = std::strlen(info->aliasPart);
    if (a > 0 && info->aliasPart[a - 1] == '-') info->aliasPart[a - 1] = '\0';
    part_copy(info->namePart, sep + 1, std::strlen(sep + 1));
    // A private buffer: the caller's text results stay where they are.
    char alias[RESULTBUFFER_SIZE];
    int16_t found = 0;
    for (int row = 1; row < AREATABLE_ROWS && found == 0; ++row) {
      _WORKAREA_* wa = area_of(t, row);
      if (wa == nullptr) continue;
      t->currentArea = static_cast<int16_t>(row);
      alias[0] = '\0';
      if (slot_call(wa, &METHODTABLE::DBFALIAS, alias) == 0) continue;
      alias[sizeof alias - 1] = '\0';
      if (plat::lstrcmpi(alias, info->aliasPart) == 0) found = static_cast<int16_t>(row);
    }
    if (found == 0) {
      // A mistyped alias must not fall back on the current area: a write
      // would go into the wrong table.
      t->currentArea = info->savedArea;
      char named[sizeof info->aliasPart + 2 + sizeof info->namePart];
      std::snprintf(named, sizeof named, "%s->%s", info->aliasPart, info->namePart);
      VQERROR(E_FIELD_NOT_FOUND, named);
      return 0;
    }
    info->areaUsed = found;
  } else {
    part_copy(info->namePart, spec, std::strlen(spec));
  }

  t->currentArea = info->areaUsed;
  _WORKAREA_* wa = area_of(t, info->areaUsed);
  DBFAREA* d = wa != nullptr ? wa->dbf : nullptr;
  if (d != nullptr && d->fields != nullptr) {
    long number = whole_number(info->namePart);
    if (number != 0) {
      if (number >= 1 && number <= d->fieldCount) info->fieldNumber = static_cast<int16_t>(number);
    } else {
      for (uint16_t i = 0; i < d->fieldCount; ++i)
        if (same_name(d->fields[i].name, info->namePart)) {
          info->fieldNumber = static_cast<int16_t>(i + 1);
          break;
        }
    }
    if (info->fieldNumber != 0) {
      wa->lastField = &d->fields[info->fieldNumber - 1];
      return info->fieldNumber;
    }
  }
  t->currentArea = info->savedArea;
  VQERROR(E_FIELD_NOT_FOUND, info->namePart);
  return 0;
}

ZBE_EXPORT int16_t VQ_FIELDCOUNT(void) {
  Frame f;
  if (!f) return 0;
  uint16_t n = 0;
  if (f.call(&METHODTABLE::DBFFIELDCOUNT, &n) == 0) return 0;
  return static_cast<int16_t>(n);
}

ZBE_EXPORT const char* VQ_FIELDNAME(int field) {
  Frame f;
  if (!f) return nullptr;
  char* buf = f.task->resultBuffer;
  buf[0] = '\0';
  if (field > 0 && field <= 0xFFFF)
    f.call(&METHODTABLE::DBFFIELDNAME, static_cast<uint16_t>(field), buf);
  else
    VQERROR(E_FIELD_NOT_FOUND, nullptr);
  buf[RESULTBUFFER_SIZE - 1] = '\0';
  return f.text(buf);
}

ZBE_EXPORT int16_t VQ_FIELDNUM(const char* field) {
  Frame f;
  if (!f) return 0;
  return f.resolve_field(field);
}

ZBE_EXPORT const char* VQ_FIELDTYPE(const char* field) {
  Frame f;
  if (!f) return text_result(f.task, "");
  _VALUE_ v;
  if (!describe(f, field, v)) return f.text("");
  char letter[2] = {type_letter(v.type), '\0'};
  return f.text(letter);
}

ZBE_EXPORT int16_t VQ_FIELDWIDTH(const char* field) {
  Frame f;
  if (!f) return 0;
  _VALUE_ v;
  return describe(f, field, v) ? static_cast<int16_t>(v.length) : 0;
}

ZBE_EXPORT int16_t VQ_FIELDDECIMALS(const char* field) {
  Frame f;
  if (!f) return 0;
  _VALUE_ v;
  return describe(f, field, v) ? static_cast<int16_t>(v.decimals) : 0;
}

ZBE_EXPORT int16_t VQ_FIELDOFFSET(const char* field) {
  Frame f;
  if (!f) return 0;
  _VALUE_ v;
  return describe(f, field, v) ? static_cast<int16_t>(v.position) : 0;
}

ZBE_EXPORT const char* VQ_GETSTRING(const char* field) {
  Frame f;
  if (!f) return text_result(f.task, "");
  get_text(f, field, VT_CHARACTER);
  return f.buffer_text();
}

ZBE_EXPORT const char* VQ_GETTRIMSTRING(const char* field) {
  Frame f;
  if (!f) return text_result(f.task, "");
  char* s = get_text(f, field, VT_CHARACTER);
  trim_right(s);
  return f.text(s);
}

ZBE_EXPORT const char* VQ_GETBYTE(const char* field) {
  Frame f;
  if (!f) return text_result(f.task, "");
  char* s = get_text(f, field, VT_CHARACTER);
  if (s[0] != '\0') s[1] = '\0';
  return f.text(s);
}

ZBE_EXPORT const char* VQ_GETDATESTRING(const char* field) {
  Frame f;
  if (!f) return text_result(f.task, "");
  return f.text(get_text(f, field, VT_DATETEXT));
}

ZBE_EXPORT int16_t VQ_GETLOGICAL(const char* field) {
  _VALUE_ v{};
  return read_typed(field, VT_LOGICAL, v) && v.value.i16 != 0 ? -1 : 0;
}

ZBE_EXPORT int16_t VQ_GETINTEGER(const char* field) {
  _VALUE_ v{};
  return read_typed(field, VT_INT16, v) ? v.value.i16 : 0;
}

ZBE_EXPORT int32_t VQ_GETLONG(const char* field) {
  _VALUE_ v{};
  return read_typed(field, VT_INT32, v) ? v.value.i32 : 0;
}

ZBE_EXPORT int32_t VQ_GETDATEJULIAN(const char* field) {
  _VALUE_ v{};
  return read_typed(field, VT_DATEJULIAN, v) ? v.value.i32 : 0;
}

ZBE_EXPORT double VQ_GETDOUBLE(const char* field) {
  Frame f;
  if (!f) return 0.0;
  return get_double(f, f.resolve_field(field));
}

ZBE_EXPORT char* VQ_GETMEMO(const char* field, int maxLength) {
  Frame f;
  if (!f) return const_cast<char*>(text_result(f.task, ""));
  char* buf = f.task->resultBuffer;
  buf[0] = '\0';
  int16_t n = f.resolve_field(field);
  _VALUE_ v{};
  v.type = VT_MEMO;
  v.length = static_cast<uint16_t>(maxLength < 0 ? 0 : maxLength > 0xFFFF ? 0xFFFF : maxLength);
  v.value.text = buf;
  if (!get_value(f, n, v) || v.value.text == nullptr) v.value.text = buf;
  char* text = v.value.text;
  if (text == buf) buf[RESULTBUFFER_SIZE - 1] = '\0';
  const ZBE_HOSTSERVICES* host = host_services();
  if (f.task->stringType == 0 && host != nullptr && host->make_string != nullptr) {
    // A host string is made from the whole text; the driver's block goes.
    const char* s = nullptr;
    try {
      s = host->make_string(text, std::strlen(text));
    } catch (...) {
      s = nullptr;
    }
    if (text != buf) VQ_MEMDEALLOC(text);
    return const_cast<char*>(s != nullptr ? s : "");
  }
  return text;
}

ZBE_EXPORT int16_t VQ_GETBITMAP(const char* field, intptr_t window) {
  Frame f;
  if (!f) return 0;
  _VALUE_ v{};
  v.type = VT_PICTURE;
  // The driver's picture path takes the window from the length word.
  v.length = static_cast<uint16_t>(window);
  return get_value(f, f.resolve_field(field), v) && v.value.i16 != 0 ? -1 : 0;
}

ZBE_EXPORT uint32_t VQ_GETBLOBLENGTH(const char* field) {
  Frame f;
  if (!f) return 0;
  return blob_length(f, field);
}

ZBE_EXPORT uint32_t VQ_GETBLOB(const char* field, void* buffer) {
  Frame f;
  if (!f || !f.readable(buffer)) return 0;
  return blob_read(f, field, buffer, 0);
}

ZBE_EXPORT uint32_t VQ_GETBLOBN(const char* field, void* buffer, size_t size) {
  Frame f;
  if (!f || !f.readable(buffer)) return 0;
  uint32_t length = blob_length(f, field);
  // A capacity of 0 would mean "unbounded" to the driver: nothing is read.
  if (length == 0 || size == 0) return length;
  const uint32_t capacity = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
  return blob_read(f, field, buffer, capacity);
}

ZBE_EXPORT uint32_t VQ_PUTBLOB(const char* field, const void* buffer, uint32_t size) {
  Frame f;
  if (!f) return 0;
  if (buffer == nullptr && size != 0) {
    VQERROR(E_BAD_ADDRESS, nullptr);
    return 0;
  }
  int16_t n = f.resolve_field(field);
  if (n == 0) return 0;
  _VALUE_ v{};
  v.type = VT_BLOBDATA;
  v.value.p = const_cast<void*>(buffer);
  v.size = size;
  // A refused put (read-only table, no record, no memo field) stored nothing.
  if (f.call(&METHODTABLE::DBFPUTVALUE, static_cast<uint16_t>(n), &v) == 0) return 0;
  return v.size;
}

ZBE_EXPORT int16_t VQ_BLOBTOFILE(const char* field, const char* fileName) {
  Frame f;
  if (!f) return 0;
  if (fileName == nullptr || fileName[0] == '\0') return 0;
  // File names are native byte strings here: no code-page conversion.
  uint32_t n = blob_length(f, field);
  if (n == 0) return 0;
  // One byte more than the blob, counted in size_t so that it cannot wrap.
  std::vector<unsigned char> data;
  try {
    data.resize(static_cast<size_t>(n) + 1);
  } catch (...) {
    VQERRORMSG(E_MEMORY);
    return 0;
  }
  if (blob_read(f, field, data.data(), n) != n) return 0;
  plat::remove_file(fileName);
  int err = 0;
  int fd = plat::open_file(fileName, plat::OPEN_CREATE | plat::OPEN_EXCL | plat::OPEN_READWRITE,
                           plat::SHARE_COMPAT, &err);
  if (fd < 0) {
    VQERROR(E_FILE_CREATE, fileName);
    return 0;
  }
  int64_t written = plat::write_at(fd, data.data(), n, 0);
  bool closed = plat::close_file(fd) == 0;
  if (written == static_cast<int64_t>(n) && closed) return -1;
  plat::remove_file(fileName);
  VQERROR(E_FILE_CREATE, fileName);
  return 0;
}

ZBE_EXPORT void VQ_REPLACE(const char* field, int type, const void* value) {
  Frame f;
  if (!f) return;
  if (!replace_type(type)) {
    VQERROR(E_REPLACE_TYPE, nullptr);
    return;
  }
  int16_t saved = f.task->currentArea;
  int16_t n = f.resolve_field(field);
  if (n == 0) return;
  _VALUE_ v{};
  v.type = static_cast<uint16_t>(type);
  switch (type) {
    case VT_INT16:
    case VT_LOGICAL:
      if (value != nullptr) std::memcpy(&v.value.i16, value, sizeof v.value.i16);
      break;
    case VT_INT32:
    case VT_DATEJULIAN:
      if (value != nullptr) std::memcpy(&v.value.i32, value, sizeof v.value.i32);
      break;
    case VT_DOUBLE:
      if (value != nullptr) std::memcpy(&v.value.d, value, sizeof v.value.d);
      break;
    default:
      // Texts: a value text, a date text, a memo text, a picture or blob file name.
      v.value.text = const_cast<char*>(value != nullptr ? static_cast<const char*>(value) : "");
      break;
  }
  f.call(&METHODTABLE::DBFPUTVALUE, static_cast<uint16_t>(n), &v);
  f.task->currentArea = saved;
  sync_children(area_of(f.task, saved));
}

ZBE_EXPORT int16_t VQ_EMPTY(const char* field) {
  Frame f;
  if (!f) return 0;
  char letter = field_letter(f, field);
  switch (letter) {
    case 'B':
    case 'M':
    case 'N':
    case 'P':
      return get_double(f, f.resolve_field(field)) == 0.0 ? -1 : 0;
    case 'C':
    case 'D': {
      const char* s = get_text(f, field, VT_CHARACTER);
      while (*s == ' ') ++s;
      return *s == '\0' ? -1 : 0;
    }
    case 'L': {
      _VALUE_ v{};
      v.type = VT_LOGICAL;
      return get_value(f, f.resolve_field(field), v) && v.value.i16 != 0 ? 0 : -1;
    }
    default:
      return 0;
  }
}

ZBE_EXPORT const char* VQ_RECTOSTRING(const void* buffer, int length) {
  plat::EngineLock lock;
  _TASKINFO_* t = TASKPTR();
  if (t == nullptr) return text_result(nullptr, "");
  if (buffer == nullptr) {
    VQERRORMSG(E_BAD_ADDRESS);
    t->resultBuffer[0] = '\0';
    return text_result(t, t->resultBuffer);
  }
  return text_result(t, static_cast<const char*>(buffer), length > 0 ? static_cast<size_t>(length) : 0);
}

ZBE_EXPORT const char* VQ_GETVARIANT(const char* field) {
  plat::EngineLock lock;
  const ZBE_HOSTSERVICES* host = host_services();
  // Host values only: C strings (and a program without a host) get null at
  // once, before anything is looked at or reported.
  const _TASKINFO_* t = TASKPTR();
  if (t == nullptr || t->stringType != 0 || host == nullptr || host->make_string == nullptr) return nullptr;
  Frame f;
  // No current area (3200 reported): the empty text as a host string.
  if (!f) return f.text("");
  char* buf = f.task->resultBuffer;
  buf[0] = '\0';
  if (f.resolve_field(field) == 0) return f.text(buf);
  char letter = field_letter(f, field);
  if (letter == 'D') {
    get_text(f, field, VT_DATETEXT);
  } else if (letter == 'M') {
    int16_t n = f.resolve_field(field);
    _VALUE_ v{};
    v.type = VT_MEMO;
    v.value.text = buf;
    if (get_value(f, n, v) && v.value.text != nullptr && v.value.text != buf) {
      const char* s = nullptr;
      try {
        s = host->make_string(v.value.text, std::strlen(v.value.text));
      } catch (...) {
      }
      VQ_MEMDEALLOC(v.value.text);
      return s != nullptr ? s : "";
    }
    buf[RESULTBUFFER_SIZE - 1] = '\0';
  } else {
    char* s = get_text(f, field, VT_CHARACTER);
    if (letter == 'N') {
      size_t skip = std::strspn(s, " ");
      std::memmove(s, s + skip, std::strlen(s + skip) + 1);
      if (s[0] == '\0') std::strcpy(s, "0");
    } else if (letter == 'L') {
      char c = s[0];
      std::strcpy(s, (c == 'Y' || c == 'y' || c == 'T' || c == 't') ? "-1" : "0");
    }
  }
  return f.text(buf);
}

ZBE_EXPORT void VQ_PUTVARIANT(const char*, const void*) {
  // The host services of this build carry no variant reader: a variant
  // cannot be read, so nothing is written (as for C-string callers).
  plat::EngineLock lock;
}

}  // extern "C"
