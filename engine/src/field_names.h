// The plain field names the engine resolved last (kept by field_calls.cpp),
// and the question every export's frame asks first: is the name the one that
// followed the last one the last time? Inline, as a scan asks it for every
// field of every record.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine.h"
#include "zbe/dbfarea.h"

namespace zbe::names {

// The plain names resolved last, by the name's bytes as given and the table's field
// list: a scan names the same few fields on every record, in the same order,
// so the entry that followed the one that answered last is tried first. An entry answers
// only for the same DBFAREA and field list of the same length, while the
// field it names still has the bytes it had (a table being created gets its
// fields anew, maybe in the same memory), and only while no work area was
// made since it was kept (a new area may get the memory of a closed one).
// Under the engine lock.
struct NameEntry {
  // What the usual answer compares, first.
  const DBFAREA* table;
  const DBFFIELD* fields;
  const DBFFIELD* field;  // the one it names, fields[number - 1]
  uint64_t areasMade;
  uint64_t nameHead;  // bytes 0-7 and 7-10 of the field's name
  uint32_t nameTail;
  uint16_t fieldCount;
  int16_t number;
  unsigned length;  // of the name as given
  unsigned next;    // the entry that answered after this one the last time
  uint64_t text[2];  // the name's bytes as given, NUL-padded
};

inline uint64_t name_head(const DBFFIELD& f) {
  uint64_t v;
  std::memcpy(&v, f.name, sizeof v);
  return v;
}

inline uint32_t name_tail(const DBFFIELD& f) {
  static_assert(sizeof f.name == 11);
  uint32_t v;
  std::memcpy(&v, f.name + 7, sizeof v);
  return v;
}

constexpr unsigned kNameEntries = 16;  // a power of 2
extern NameEntry g_names[kNameEntries];
extern unsigned g_nameLast;  // the entry that answered or was kept last

// An empty entry has no table and answers for none.
inline bool same_table(const NameEntry& e, const DBFAREA* d) {
  return e.table == d && e.fields == d->fields && e.fieldCount == d->fieldCount && e.areasMade == g_areasMade &&
         name_head(*e.field) == e.nameHead && name_tail(*e.field) == e.nameTail;
}

// The text given is the entry's. A kept text has no NUL within its length,
// so a shorter text differs at its NUL: no byte past it is read.
inline bool same_text(const NameEntry& e, const char* text) {
  const char* kept = reinterpret_cast<const char*>(e.text);
  for (unsigned k = 0; k < e.length; ++k)
    if (text[k] != kept[k]) return false;
  return text[e.length] == '\0';
}

// The number of the field name that followed the last one the last time, when
// the text given is that one for wa's table (the area's last field set as
// GETFIELDINDEX sets it); 0 otherwise.
inline int16_t next_name(_WORKAREA_* wa, const char* name) {
  const DBFAREA* d = wa->dbf;
  if (d == nullptr || name == nullptr) return 0;
  const unsigned i = g_names[g_nameLast].next;
  const NameEntry& e = g_names[i];
  if (!same_table(e, d) || !same_text(e, name)) return 0;
  g_nameLast = i;
  wa->lastField = const_cast<DBFFIELD*>(e.field);
  return e.number;
}

}  // namespace zbe::names
