// Helpers for the index engine's tests: the table test services with the
// collation services in machine order, small tables, new bags and orders,
// keys as strings, and walks of an order in stored order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dbf_support.h"
#include "index.h"
#include "zbe/records.h"

namespace ixtest {

using Entry = std::pair<std::string, uint32_t>;  // key bytes, record number

// tabletest::install() with LMEMCMP, LNEXTCHAR and LPREVCHAR added (machine
// order, as the engine's services answer for an English profile).
void install();

// A table of `records` blank records with the given fields, written as
// dir/name and opened in area `area`; null when the open failed.
WA* open_table(const dbftest::TempDir& dir, const std::string& name, const std::vector<dbftest::FieldDef>& fields,
               uint32_t records, bool shared, int area = 1);

// A new compound bag beside the table with one empty order.
struct BagAndTag {
  ORDERBAG* bag = nullptr;
  ORDERTAG* tag = nullptr;
};
BagAndTag new_order(WA* wa, const std::string& path, uint16_t keyType, uint16_t keyLength, bool unique = false,
                    bool descending = false, const char* keyText = "KEYEXPR");

// Every entry in stored order (forward from the first, or backward from
// the last, answered in the order met).
std::vector<Entry> walk(ORDERTAG* order, bool forward);

// A record of the peer table hb_dup_keys (NAME C(10), N, DAY).
struct Row {
  std::string name;  // 10 bytes
  int n;
  std::string day;  // CCYYMMDD or blank
};
std::string pad(std::string s, size_t w);
// Copies hb_dup_keys (table and bag) into dir/dup and lists its records;
// answers the copied table's path, empty without the fixture.
std::string copy_dup_keys(const dbftest::TempDir& dir, std::vector<Row>* rows);
std::string key_of(const ORDERTAG* order, const unsigned char* key);
// A key padded with the order's pad byte to its length.
std::string padded(const ORDERTAG* order, std::string key);
void insert(ORDERTAG* order, const std::string& key, uint32_t record);
// Finds and deletes the pair; false when it is not there.
bool erase(ORDERTAG* order, const std::string& key, uint32_t record);
// The page image as the order's cache or the file holds it.
std::vector<unsigned char> page(ORDERTAG* order, uint32_t offset);
// ORDERVALIDATE as a gtest assertion result.
::testing::AssertionResult valid(ORDERTAG* order, uint32_t maxRecord = 0);
// Bytes as lower-case hexadecimal digits.
std::string hex(const unsigned char* p, size_t n);
std::vector<unsigned char> read_file(const std::string& path);
std::string fixtures();
// DBFORDERCREATE of a tag (tag given) or a single-order file (tag null) in
// the bag named (null: the table's own); the new order's number, or -1
// when the creation answered 0.
int16_t create_order(WA* wa, const char* bag, const char* tag, const char* key, const char* forText = nullptr,
                     int options = 0, int descending = 0);
std::vector<int> codes();
// DBFPUTVALUE of a character value into field `field` (1-based), asserted.
void put_text(WA* wa, uint16_t field, const std::string& text);
// A Row's three fields (NAME, N as %4d, DAY) put into the current record.
void write_row(WA* wa, const Row& r);

}  // namespace ixtest
