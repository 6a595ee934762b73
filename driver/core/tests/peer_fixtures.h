// The peer fixtures (tables written by other xBase programs) and what their
// expected.json says they hold, read through tools/fixture_dump.py.
#pragma once

#include <string>
#include <vector>

namespace peer {

struct Field {
  std::string name;
  char type;
  int length;
  int decimals;
  int offset;
};

struct Record {
  int recno;
  char deleteByte;
  std::vector<std::string> values;  // stored bytes as the fixture states them
};

struct Tag {
  std::string name;
  std::vector<std::pair<std::string, int>> entries;  // key bytes, record number
};

struct Fixture {
  std::string name;   // folder name, e.g. "hb_db3_basic"
  std::string dir;    // full path of the folder
  std::string table;  // the .dbf / .DBF file in it
  int version = 0;
  int recordCount = 0;
  int headerLength = 0;
  int recordLength = 0;
  std::vector<Field> fields;
  std::vector<Record> records;
  std::vector<Tag> tags;
};

// Folder of the fixtures (LUMORA_FIXTURES/peer).
std::string root();
// Every fixture folder, sorted by name; empty when python3 or the folder is missing.
std::vector<Fixture> load_all();

}  // namespace peer
