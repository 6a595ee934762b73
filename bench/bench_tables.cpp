/*
 * Generates the same table data in every run, writes it synced into one folder per run and deletes
 * it at the end. A record's values follow from its number alone; they are laid out as fixed-width
 * text by a Layout, and the image builder adds header and end mark before the file is written. The
 * folder's path and the list of noted files are shared by these functions without a lock, so they
 * must not run on several threads at once. Running the program again with its own profile replaces
 * the process, so that step belongs before any other work; only the environment carries the folder
 * over.
 */
#include "bench_tables.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <system_error>

namespace bench {

const Layout kBenchLayout = {{
    {"NAME", 'C', 20, 0},
    {"CITY", 'C', 15, 0},
    {"AMOUNT", 'N', 10, 2},
    {"BORN", 'D', 8, 0},
    {"ACTIVE", 'L', 1, 0},
}};

const Layout kRecordPathLayout = {{
    {"NAME", 'C', 20, 0},
    {"CITY", 'C', 15, 0},
    {"AMOUNT", 'N', 12, 2},
    {"BORN", 'D', 8, 0},
    {"FLAG", 'L', 1, 0},
}};

// Starts at 1 for the flag byte in front of the first field: kBenchLayout gives 1 + 20 + 15 + 10 +
// 8 + 1 = 55, kRecordPathLayout 57.
unsigned Layout::record_length() const {
  unsigned n = 1;
  for (const FieldDef& f : fields) n += f.length;
  return n;
}

namespace {

constexpr const char* kCities[] = {"Lisboa", "Porto", "Coimbra", "Braga", "Faro", "Evora", "Sintra", "Tomar"};

std::string g_runDir;
std::vector<std::string> g_files;

// Low byte first, whatever the machine's own order: a header length of 193 becomes C1 00.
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

// Blanking the whole record first sets the flag byte to a blank and pads each text that is shorter
// than its field. The values are placed by position, so a layout must keep the field order the
// header gives.
void fill_record(unsigned char* rec, uint32_t n, const Layout& layout) {
  const RecordValues v = record_values(n);
  const FieldDef* f = layout.fields;
  char text[64];
  std::memset(rec, ' ', layout.record_length());
  unsigned char* p = rec + 1;
  std::memcpy(p, v.name, std::strlen(v.name));
  p += f[0].length;
  std::memcpy(p, v.city, std::strlen(v.city));
  p += f[1].length;
  // Right-aligned to the field's width. Amounts run from -50000.00 to 149999.99, nine characters
  // at most, so both layouts' widths hold them; a wider number would lose its last digits in the
  // copy below.
  std::snprintf(text, sizeof text, "%*.*f", int(f[2].length), int(f[2].decimals), double(v.cents) / 100.0);
  std::memcpy(p, text, f[2].length);
  p += f[2].length;
  std::memcpy(p, v.born, 8);
  p += f[3].length;
  *p = v.flag ? 'T' : 'F';
}

// Whole-file writes, retried over short writes.
bool write_all(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

}  // namespace

// All but the name comes from one hash of n. A hash of 5 gives Evora, -4999995 cents, born
// 19400101 and a true flag. The flag is also the low bit of the city's index, so the two are not
// independent.
RecordValues record_values(uint32_t n) {
  RecordValues v{};
  uint32_t h = mix(n);
  std::snprintf(v.name, sizeof v.name, "Cliente %07u", unsigned(n));
  v.city = kCities[h % 8];
  v.cents = long(h % 20000000) - 5000000;
  // Years run from 1940 to 2019, and days stop at 28 so that every month has them.
  std::snprintf(v.born, sizeof v.born, "%04u%02u%02u", 1940 + (h >> 8) % 80, 1 + (h >> 4) % 12, 1 + (h >> 12) % 28);
  v.flag = (h & 1) != 0;
  return v;
}

std::vector<unsigned char> table_image(uint32_t records, const Layout& layout) {
  const unsigned hl = layout.header_length();
  const unsigned rl = layout.record_length();
  // Two records of the 55-byte layout take 193 + 110 + 1 = 304 bytes. The vector starts zeroed,
  // which ends the field names and fills the header bytes not set below.
  std::vector<unsigned char> image(hl + size_t(rl) * records + 1);
  unsigned char* header = image.data();
  header[0] = 0x03;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  header[1] = static_cast<unsigned char>(tm.tm_year);
  header[2] = static_cast<unsigned char>(tm.tm_mon + 1);
  header[3] = static_cast<unsigned char>(tm.tm_mday);
  put32(header + 4, records);
  put16(header + 8, hl);
  put16(header + 10, rl);
  // Field offsets count from the flag byte, so the first is 1; kBenchLayout gives 1, 21, 36, 46
  // and 54.
  unsigned offset = 1;
  for (unsigned i = 0; i < 5; ++i) {
    const FieldDef& f = layout.fields[i];
    unsigned char* d = header + 32 + 32 * i;
    std::memcpy(d, f.name, std::strlen(f.name));
    d[11] = static_cast<unsigned char>(f.type);
    put32(d + 12, offset);
    d[16] = f.length;
    d[17] = f.decimals;
    offset += f.length;
  }
  header[hl - 1] = 0x0D;
  for (uint32_t n = 1; n <= records; ++n) fill_record(header + hl + size_t(n - 1) * rl, n, layout);
  image.back() = 0x1A;
  return image;
}

const std::string& run_dir() {
  if (g_runDir.empty()) {
    const char* given = std::getenv("LUMORA_BENCH_RUNDIR");
    if (given && *given) {
      g_runDir = given;
    } else {
      const char* base = std::getenv("TMPDIR");
      std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lumora-bench-XXXXXX";
      // mkdtemp replaces the X's in place, so it needs a writable, terminated copy.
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

bool run_with_own_profile(char** argv, const char* contents) {
  const char* profile = std::getenv("ZBE_WININI");
  if (profile == nullptr || *profile == '\0') {
    const std::string& dir = run_dir();
    std::string path = dir + "/win.ini";
    note_file(path);
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr || std::fputs(contents, f) < 0 || std::fclose(f) != 0) {
      std::perror(path.c_str());
      return false;
    }
    setenv("ZBE_WININI", path.c_str(), 1);
    setenv("LUMORA_BENCH_RUNDIR", dir.c_str(), 1);
    // Returns only on failure. The new process finds ZBE_WININI set, so it does not come this way
    // again, but it starts with an empty file list and must note the profile itself.
    execv("/proc/self/exe", argv);
    std::perror("execv");
    return false;
  }
  // The profile written before running again goes with the run's folder.
  const char* given = std::getenv("LUMORA_BENCH_RUNDIR");
  if (given != nullptr && *given != '\0' && std::string(profile) == std::string(given) + "/win.ini")
    note_file(profile);
  return true;
}

bool write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // On the disk before anything is measured: the first commit's sync must
  // not write the whole new table.
  bool ok = write_all(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

bool write_table(const std::string& path, uint32_t records, const Layout& layout) {
  note_file(path);
  return write_file(path, table_image(records, layout));
}

// Only successes are remembered, so a failed write is tried again on the next call. Map entries do
// not move, so a returned reference stays valid while other tables are added.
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

// The last --records= wins, and text that is not a number gives 0, not the fallback.
uint32_t records_argument(int argc, char** argv, uint32_t fallback) {
  uint32_t records = fallback;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--records=", 10) == 0) records = uint32_t(std::strtoul(argv[i] + 10, nullptr, 10));
  return records;
}

}  // namespace bench
