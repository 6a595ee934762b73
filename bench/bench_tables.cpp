#include "bench_tables.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

namespace bench {
namespace {

struct Field {
  const char* name;
  char type;
  unsigned char length;
  unsigned char decimals;
};
constexpr Field kFields[] = {
    {"NAME", 'C', 20, 0}, {"CITY", 'C', 15, 0}, {"AMOUNT", 'N', 10, 2}, {"BORN", 'D', 8, 0}, {"ACTIVE", 'L', 1, 0},
};
constexpr unsigned kFieldCount = sizeof kFields / sizeof kFields[0];
constexpr unsigned kHeaderLength = 32 + 32 * kFieldCount + 1;

constexpr const char* kCities[] = {"Lisboa", "Porto", "Coimbra", "Braga", "Faro", "Evora", "Sintra", "Tomar"};

std::string g_runDir;
std::vector<std::string> g_files;

void put16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// A cheap deterministic sequence, so that every run scans the same data.
uint32_t mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

void fill_record(unsigned char* rec, uint32_t n) {
  char text[64];
  std::memset(rec, ' ', kRecordLength);
  unsigned char* p = rec + 1;
  uint32_t h = mix(n);
  int len = std::snprintf(text, sizeof text, "Cliente %07u", unsigned(n));
  std::memcpy(p, text, size_t(len));
  p += 20;
  const char* city = kCities[h % 8];
  std::memcpy(p, city, std::strlen(city));
  p += 15;
  long cents = long(h % 20000000) - 5000000;
  len = std::snprintf(text, sizeof text, "%10.2f", double(cents) / 100.0);
  std::memcpy(p, text, 10);
  p += 10;
  len = std::snprintf(text, sizeof text, "%04u%02u%02u", 1940 + (h >> 8) % 80, 1 + (h >> 4) % 12, 1 + (h >> 12) % 28);
  std::memcpy(p, text, 8);
  p += 8;
  *p = (h & 1) ? 'T' : 'F';
}

}  // namespace

const std::string& run_dir() {
  if (g_runDir.empty()) {
    const char* given = std::getenv("LUMORA_BENCH_RUNDIR");
    if (given && *given) {
      g_runDir = given;
    } else {
      const char* base = std::getenv("TMPDIR");
      std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lumora-bench-XXXXXX";
      std::vector<char> buf(tmpl.begin(), tmpl.end());
      buf.push_back(0);
      if (mkdtemp(buf.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
      }
      g_runDir = buf.data();
    }
  }
  return g_runDir;
}

void note_file(const std::string& path) {
  for (const std::string& p : g_files)
    if (p == path) return;
  g_files.push_back(path);
}

void remove_run_dir() {
  if (g_runDir.empty()) return;
  std::error_code ec;
  for (const std::string& p : g_files) std::filesystem::remove(p, ec);
  g_files.clear();
  std::filesystem::remove(g_runDir, ec);
  g_runDir.clear();
}

bool write_table(const std::string& path, uint32_t records) {
  note_file(path);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  unsigned char header[kHeaderLength] = {};
  header[0] = 0x03;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  header[1] = static_cast<unsigned char>(tm.tm_year);
  header[2] = static_cast<unsigned char>(tm.tm_mon + 1);
  header[3] = static_cast<unsigned char>(tm.tm_mday);
  put32(header + 4, records);
  put16(header + 8, kHeaderLength);
  put16(header + 10, kRecordLength);
  unsigned offset = 1;
  for (unsigned i = 0; i < kFieldCount; ++i) {
    unsigned char* d = header + 32 + 32 * i;
    std::memcpy(d, kFields[i].name, std::strlen(kFields[i].name));
    d[11] = static_cast<unsigned char>(kFields[i].type);
    put32(d + 12, offset);
    d[16] = kFields[i].length;
    d[17] = kFields[i].decimals;
    offset += kFields[i].length;
  }
  header[kHeaderLength - 1] = 0x0D;
  bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;

  // Records in blocks of 4096, the end mark after the last.
  std::vector<unsigned char> block(size_t(kRecordLength) * 4096);
  for (uint32_t n = 1; ok && n <= records;) {
    size_t used = 0;
    for (; used < 4096 && n <= records; ++used, ++n) fill_record(block.data() + used * kRecordLength, n);
    ok = std::fwrite(block.data(), kRecordLength, used, f) == used;
  }
  ok = ok && std::fputc(0x1A, f) != EOF;
  // On the disk before anything is measured: the first commit's sync must
  // not write the whole new table.
  ok = ok && std::fflush(f) == 0 && fsync(fileno(f)) == 0;
  return std::fclose(f) == 0 && ok;
}

const std::string& table(uint32_t records) {
  static std::map<uint32_t, std::string> tables;
  static const std::string none;
  auto it = tables.find(records);
  if (it != tables.end()) return it->second;
  std::string path = run_dir() + "/t" + std::to_string(records) + ".dbf";
  if (!write_table(path, records)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return none;
  }
  return tables.emplace(records, path).first->second;
}

}  // namespace bench
