/*
 * Plays the engine's host for the index tests and wraps the order calls in short helpers.
 * install() copies the service table left by the table tests' setup, replaces the key-stepping,
 * comparison and field-query entries, and puts the copy in place; the tests call it before opening
 * a table. Keys handed to insert() and erase() are padded to the order's key length before they
 * reach the engine, while walk() and page() bring entries and raw pages back for comparison. The
 * field name and string queries share one static buffer, so a returned text lasts only until the
 * next such call.
 */
#include "index_support.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zbe/dbfarea.h"
#include "fake_services.h"
#include "file.h"
#include "index_internal.h"
#include "methods.h"
#include "peer_fixtures.h"
#include "services.h"
#include "table_support.h"

namespace ixtest {
namespace {

SERVICETABLE g_table;

int lmemcmp(const void* a, const void* b, int length, int, int) {
  const int c = std::memcmp(a, b, size_t(length));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Steps the key to the next one in byte order, carrying leftwards: 01 FF becomes 02 00.
void lnextchar(unsigned char* key, int length, int) {
  for (int i = length - 1; i >= 0; --i) {
    if (key[i] < 255) {
      ++key[i];
      return;
    }
    if (i == 0) return;
    key[i] = 0;
  }
}

// The reverse step, borrowing leftwards: 02 00 becomes 01 FF.
void lprevchar(unsigned char* key, int length, int) {
  for (int i = length - 1; i >= 0; --i) {
    if (key[i] > 0) {
      --key[i];
      return;
    }
    if (i == 0) return;
    key[i] = 255;
  }
}

// What the expression compiler asks the engine about the current area.
WA* current_area() {
  _TASKINFO_* t = vcdx::task();
  return t && t->currentArea > 0 && t->currentArea < AREATABLE_ROWS ? t->areaTable[t->currentArea].area : nullptr;
}
char g_name[RESULTBUFFER_SIZE];
int16_t fieldcount() { return current_area() ? int16_t(current_area()->dbf->fieldCount) : 0; }
const char* fieldname(int n) {
  g_name[0] = 0;
  if (current_area()) DBFFIELDNAME(current_area(), uint16_t(n), g_name);
  return g_name;
}
// Areas are numbered from 1, so 0 can mean that no open table has the alias.
int16_t workarea(const char* alias) {
  _TASKINFO_* t = vcdx::task();
  for (int i = 1; i < AREATABLE_ROWS; ++i) {
    WA* wa = t->areaTable[i].area;
    if (wa && wa->dbf && strcasecmp(wa->dbf->alias, alias) == 0) return int16_t(i);
  }
  return 0;
}
// A field of the current area by name, as the engine reads it.
const DBFFIELD* named_field(const char* name) {
  WA* wa = current_area();
  for (int i = 0; wa && i < wa->dbf->fieldCount; ++i)
    if (strcasecmp(wa->dbf->fields[i].name, name) == 0) return &wa->dbf->fields[i];
  return nullptr;
}
// Copies the field's raw bytes from the current record image, blanks included, and cuts them to
// the buffer. An unknown field gives an empty string, which getlogical() then reads as false.
const char* getstring(const char* name) {
  g_name[0] = 0;
  if (const DBFFIELD* f = named_field(name)) {
    const size_t n = std::min<size_t>(f->length, sizeof g_name - 1);
    std::memcpy(g_name, current_area()->dbf->currentImage + f->offset, n);
    g_name[n] = 0;
  }
  return g_name;
}
int16_t getlogical(const char* name) {
  const char c = getstring(name)[0];
  return c == 'T' || c == 't' || c == 'Y' || c == 'y';
}
const char* fieldtype(const char* name) {
  const DBFFIELD* f = named_field(name);
  static char letter[2];
  letter[0] = f ? f->type : 0;
  return f ? letter : nullptr;
}
int16_t fieldwidth(const char* name) {
  const DBFFIELD* f = named_field(name);
  return f ? int16_t(f->length) : 0;
}
int16_t fielddecimals(const char* name) {
  const DBFFIELD* f = named_field(name);
  return f ? int16_t(f->decimals) : 0;
}
void setstringtype(int f) { vcdx::task()->stringType = int16_t(f != 0); }
alignas(16) unsigned char g_workBuffer[WORKBUFFER_SIZE];

}  // namespace

void install() {
  tabletest::install();
  // A copy is changed, not the table itself, so entries not replaced below keep what they held.
  g_table = *vcdx::g_services;
  g_table.LMEMCMP = lmemcmp;
  g_table.LNEXTCHAR = lnextchar;
  g_table.LPREVCHAR = lprevchar;
  g_table.VQ_FIELDCOUNT = fieldcount;
  g_table.VQ_FIELDNAME = fieldname;
  g_table.VQ_WORKAREA = workarea;
  g_table.VQ_SETSTRINGTYPE = setstringtype;
  g_table.VQ_GETSTRING = getstring;
  g_table.VQ_GETLOGICAL = getlogical;
  g_table.VQ_FIELDTYPE = fieldtype;
  g_table.VQ_FIELDWIDTH = fieldwidth;
  g_table.VQ_FIELDDECIMALS = fielddecimals;
  vcdx::g_services = &g_table;
  vcdx::task()->workBuffer = g_workBuffer;
}

WA* open_table(const dbftest::TempDir& dir, const std::string& name, const std::vector<dbftest::FieldDef>& fields,
               uint32_t records, bool shared, int area) {
  // Each row is only the blank that marks a record as not deleted, with no field values.
  std::vector<std::string> rows(records, std::string(" "));
  dbftest::write_file(dir.file(name), dbftest::make_dbf(0x03, fields, rows));
  return tabletest::open_table(area, dir.file(name), ("T" + std::to_string(area)).c_str(), shared);
}

BagAndTag new_order(WA* wa, const std::string& path, uint16_t keyType, uint16_t keyLength, bool unique,
                    bool descending, const char* keyText) {
  BagAndTag r;
  r.bag = ORDERBAGCREATE(wa, path.c_str(), 1);
  if (r.bag) r.tag = ORDERTAGADD(r.bag, "TAG1", keyText, "", keyType, keyLength, unique, descending);
  return r;
}

std::string key_of(const ORDERTAG* order, const unsigned char* key) {
  return std::string(reinterpret_cast<const char*>(key), order->keyLength);
}

std::string padded(const ORDERTAG* order, std::string key) {
  key.resize(order->keyLength, char(order->padByte));
  return key;
}

std::vector<Entry> walk(ORDERTAG* order, bool forward) {
  std::vector<Entry> out;
  TAGUNPOSITION(order);
  uint32_t r = TAGDESCEND(order, nullptr, 0, forward ? DESCEND_FIRST : DESCEND_LAST, order->root, 0);
  // Ends the walk if damaged links lead in a circle. The bound is twice the file's size in bytes,
  // far more than the entries a sound order holds.
  const size_t limit = size_t(order->bag->endOfFile) * 2;
  while (r && out.size() < limit) {
    out.emplace_back(key_of(order, order->currentKey), order->currentRecord);
    r = TAGSKIPKEYS(order, forward ? 1 : -1, 1);
  }
  return out;
}

void insert(ORDERTAG* order, const std::string& key, uint32_t record) {
  std::string k = padded(order, key);
  TAGINSERTKEY(order, reinterpret_cast<const unsigned char*>(k.data()), record);
}

bool erase(ORDERTAG* order, const std::string& key, uint32_t record) {
  std::string k = padded(order, key);
  // TAGDELETEKEY takes no key and removes the entry the order stands on, so the exact key and
  // record must be found first. If they are not, nothing is deleted.
  if (TAGFINDKEY(order, reinterpret_cast<const unsigned char*>(k.data()), record) != record) return false;
  TAGDELETEKEY(order);
  return true;
}

std::vector<unsigned char> page(ORDERTAG* order, uint32_t offset) {
  // The cache is searched first because a changed page may not have reached the file yet.
  for (PAGECACHENODE* n = order->cache; n; n = n->next)
    if (n->offset == offset) return std::vector<unsigned char>(n->image, n->image + INDEX_PAGE_SIZE);
  std::vector<unsigned char> out(INDEX_PAGE_SIZE);
  FILESEEK(order->bag->file, offset, 0);
  FILEREAD(order->bag->file, out.data(), INDEX_PAGE_SIZE);
  return out;
}

int16_t create_order(WA* wa, const char* bag, const char* tag, const char* key, const char* forText, int options,
                     int descending) {
  // The info block takes writable pointers, so the texts are copied into strings that live until
  // the call returns. A null bag or tag is passed on as null, not as an empty text.
  std::string b = bag ? bag : "", t = tag ? tag : "", k = key, f = forText ? forText : "";
  ORDERCONDITION cond{};
  cond.forText = forText ? f.data() : nullptr;
  cond.descending = int16_t(descending);
  _VALUE_ result{}, keyValue{};
  keyValue.value.text = k.data();
  DBORDERCREATEINFO info{&cond, bag ? b.data() : nullptr, tag ? t.data() : nullptr, uint16_t(options), &result,
                         &keyValue};
  return DBFORDERCREATE(wa, &info) ? result.value.i16 : int16_t(-1);
}

::testing::AssertionResult valid(ORDERTAG* order, uint32_t maxRecord) {
  ORDERCHECK c = ORDERVALIDATE(order, maxRecord);
  if (c.ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "page " << c.page << ": " << c.what;
}

std::string hex(const unsigned char* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s.push_back(d[p[i] >> 4]);
    s.push_back(d[p[i] & 15]);
  }
  return s;
}

std::vector<unsigned char> read_file(const std::string& path) { return dbftest::read_file(path); }

std::string fixtures() { return std::string(LUMORA_FIXTURES) + "/peer"; }

std::vector<int> codes() { return fake::codes(); }

// Also cuts a text that is longer than w.
std::string pad(std::string s, size_t w) {
  s.resize(w, ' ');
  return s;
}

// Works on a copy, so a test can change the table without touching the fixture. Rows are appended,
// and an empty path means the fixture was not found.
std::string copy_dup_keys(const dbftest::TempDir& dir, std::vector<Row>* rows) {
  for (const auto& fx : peer::load_all()) {
    if (fx.name != "hb_dup_keys") continue;
    dbftest::copy_dir(fx.dir, dir.file("dup"));
    for (const auto& r : fx.records)
      rows->push_back({pad(r.values[0], 10), std::atoi(r.values[1].c_str()), pad(r.values[2], 8)});
    // The table's path below the fixture directory is kept and moved under the copy.
    return dir.file("dup") + fx.table.substr(fx.dir.size());
  }
  return "";
}

// ASSERT_EQ returns only from this function, so a caller goes on after a failed write.
void put_text(WA* wa, uint16_t field, const std::string& text) {
  _VALUE_ v{};
  v.type = VT_CHARACTER;
  std::string copy = text;
  v.value.text = copy.data();
  ASSERT_EQ(DBFPUTVALUE(wa, field, &v), 1);
}

void write_row(WA* wa, const Row& r) {
  char n[8];
  // The number is right-aligned as text in 4 places: 7 becomes three blanks and a 7.
  std::snprintf(n, sizeof n, "%4d", r.n);
  put_text(wa, 1, r.name);
  put_text(wa, 2, n);
  put_text(wa, 3, r.day);
}

}  // namespace ixtest
