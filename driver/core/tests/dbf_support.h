// Helpers for table tests: temporary folders and DBF files written byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dbftest {

struct FieldDef {
  std::string name;
  char type;
  unsigned length;
  unsigned decimals = 0;
};

// A fresh temporary directory, removed with its contents on destruction.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
  std::string file(const std::string& name) const { return path + "/" + name; }
};

// Bytes of a DBF file: header (32n+33 or the given length), descriptors,
// 0x0D, the records (each the full image, delete byte first, padded with
// blanks), then 0x1A.
std::vector<unsigned char> make_dbf(unsigned char version, const std::vector<FieldDef>& fields,
                                    const std::vector<std::string>& records = {},
                                    int headerLength = -1);
// A one-field table (NAME C(4)) of records " r001", " r002", ... whose delete
// bytes are the characters of `flags` ('*' deleted).
std::vector<unsigned char> numbered_table(const std::string& flags);
void write_file(const std::string& path, const std::vector<unsigned char>& bytes);
std::vector<unsigned char> read_file(const std::string& path);
void copy_dir(const std::string& from, const std::string& to);
// The names in a directory (without "." and ".."), sorted.
std::vector<std::string> list_dir(const std::string& dir);
// Creates directories below base until the path is about length bytes long
// (components of at most 200 bytes); answers it.
std::string deep_dir(const std::string& base, size_t length);

// The interpreter that has the independent reader python3-dbf, or "".
std::string python_with_dbf();
// Runs the python3-dbf program text with the arguments; true when it ended
// with status 0. Its standard output goes into *out (when given), its errors
// into *err.
bool run_python_dbf(const std::string& program, const std::vector<std::string>& args, std::string* out,
                    std::string* err = nullptr);

}  // namespace dbftest
