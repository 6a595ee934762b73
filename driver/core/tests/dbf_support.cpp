/*
 * Builds table files in memory and moves them to and from disk for the tests. make_dbf assembles
 * the bytes, numbered_table feeds it generated records, and write_file and read_file do the
 * transfer, so a test can alter single bytes in between. TempDir owns the folder the files live in
 * and deletes it at the end. run_python_dbf lets an independent reader look at a file; it takes
 * its interpreter from python_with_dbf, which searches once and keeps the answer for the process.
 */
#include "dbf_support.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace dbftest {

// mkdtemp replaces the six X's in place, so it needs a writable buffer that ends in a zero byte,
// which the vector copy does not have by itself. An empty TMPDIR counts as not set.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lumora-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp");
  path = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form does not throw for a file system error, which would end the program if it
  // left a destructor.
  std::filesystem::remove_all(path, ec);
}

// Nothing is checked for consistency, so tests can ask for damaged files. Example: one C(10) field
// gives record length 11 and header length 65, or 328 for version 0x30.
std::vector<unsigned char> make_dbf(unsigned char version, const std::vector<FieldDef>& fields,
                                    const std::vector<std::string>& records, int headerLength) {
  unsigned recordLength = 1;
  for (const auto& f : fields) recordLength += f.length;
  unsigned extra = version == 0x30 ? 263 : 0;
  // A negative length means "compute it"; 0 and above is taken literally, even if the descriptors
  // do not fit.
  unsigned hl = headerLength >= 0 ? unsigned(headerLength) : 32 * unsigned(fields.size()) + 33 + extra;
  // Sized for all descriptors and the 0x0D even when a shorter header is asked for, so the writes
  // below stay inside. The resize to hl afterwards cuts the surplus.
  std::vector<unsigned char> out(std::max<size_t>(hl, 32 + 32 * fields.size() + 1), 0);
  out[0] = version;
  out[1] = 126;
  out[2] = 12;
  out[3] = 27;
  uint32_t n = uint32_t(records.size());
  std::memcpy(&out[4], &n, 4);
  out[8] = uint8_t(hl);
  out[9] = uint8_t(hl >> 8);
  out[10] = uint8_t(recordLength);
  out[11] = uint8_t(recordLength >> 8);
  for (size_t i = 0; i < fields.size(); ++i) {
    unsigned char* d = &out[32 + 32 * i];
    // An 11-character name fills its area with no zero byte after it; shorter ones are followed by
    // the zeros of the buffer.
    std::memcpy(d, fields[i].name.data(), std::min<size_t>(fields[i].name.size(), 11));
    d[11] = uint8_t(fields[i].type);
    // Character fields use the decimals byte as the high byte of the length: 2000 is stored as
    // 0xD0, 0x07. Their decimals value is ignored.
    if (fields[i].type == 'C') {
      d[16] = uint8_t(fields[i].length);
      d[17] = uint8_t(fields[i].length >> 8);
    } else {
      d[16] = uint8_t(fields[i].length);
      d[17] = uint8_t(fields[i].decimals);
    }
  }
  if (32 + 32 * fields.size() < out.size()) out[32 + 32 * fields.size()] = 0x0D;
  out.resize(hl);
  for (const auto& r : records) {
    std::string rec = r;
    // Pads short records and also cuts longer ones, so every record has exactly recordLength
    // bytes.
    rec.resize(recordLength, ' ');
    out.insert(out.end(), rec.begin(), rec.end());
  }
  out.push_back(0x1A);
  return out;
}

std::vector<unsigned char> numbered_table(const std::string& flags) {
  std::vector<std::string> recs;
  for (size_t i = 0; i < flags.size(); ++i) {
    char buf[32];
    // The number wraps after 999: record 1000 is named r000.
    std::snprintf(buf, sizeof buf, "%cr%03u", flags[i], unsigned(i + 1) % 1000);
    recs.push_back(buf);
  }
  return make_dbf(0x03, {{"NAME", 'C', 4}}, recs);
}

void write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<unsigned char> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Files already in the target that the source does not have stay there.
void copy_dir(const std::string& from, const std::string& to) {
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive |
                                      std::filesystem::copy_options::overwrite_existing);
}

std::string deep_dir(const std::string& base, size_t length) {
  std::string path = base;
  while (path.size() < length) {
    // Components stay under the 255 bytes a file name may have.
    size_t n = std::min<size_t>(200, std::max<size_t>(length - path.size(), 2) - 1);
    path += "/" + std::string(n, 'd');
    std::filesystem::create_directory(path);
  }
  return path;
}

std::string python_with_dbf() {
  static const std::string found = [] {
    for (const char* py : {"python3", "/usr/bin/python3"}) {
      std::string cmd = std::string(py) + " -c 'import dbf' >/dev/null 2>&1";
      if (std::system(cmd.c_str()) == 0) return std::string(py);
    }
    return std::string();
  }();
  return found;
}

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Runs the program through the shell with its output sent to files in a temporary folder. Without
// an interpreter it answers false and leaves *out unchanged.
bool run_python_dbf(const std::string& program, const std::vector<std::string>& args, std::string* out,
                    std::string* err) {
  const std::string py = python_with_dbf();
  if (py.empty()) {
    if (err) *err = "python3-dbf is not installed";
    return false;
  }
  TempDir dir;
  const std::string script = dir.file("run.py"), output = dir.file("out.txt"), errors = dir.file("err.txt");
  // The unnamed stream is closed at the end of this statement, so the script is complete on disk
  // before the interpreter starts.
  std::ofstream(script) << program;
  std::string cmd = py + " '" + script + "'";
  // Single quotes keep blanks and shell characters in an argument intact; the argument must not
  // contain a single quote itself.
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " > '" + output + "' 2> '" + errors + "'";
  const bool ok = std::system(cmd.c_str()) == 0;
  auto slurp = [](const std::string& path) {
    std::ifstream f(path);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  };
  // Must be read here: the folder with both files goes away when the function returns.
  if (out) *out = slurp(output);
  if (err) *err = slurp(errors);
  return ok;
}

}  // namespace dbftest
