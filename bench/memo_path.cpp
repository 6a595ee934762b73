// The memo report: writing and reading the text memos of one generated
// table (ID C(6), NOTES M(10); 100,000 records with a 200-byte memo each
// unless told) through the public VQ_ calls, each step beside its floor,
// the plain system calls that move the same bytes, measured back to back in
// the same run: the medians, memos per second and the ratio to the floor.
//
//   lumora_memo_path [--records=N] [--repeat=N] [--length=N]
//
// Environment: LUMORA_BENCH_RECORDS, LUMORA_BENCH_REPEAT (defaults for the
// options). Exit status 0, 1 when a step failed.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_tables.h"
#include "zbe2016.h"

namespace {

constexpr size_t kPiece = 64 * 1024;  // the floors' transfer size
constexpr uint32_t kBlock = 64;       // the memo file's block size
volatile long g_sink;                 // what the reads touched

struct Options {
  uint32_t records = 100000;
  int repeat = 3;
  uint32_t length = 200;
};

double measure(const char* what, const std::function<bool()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  const bool ok = f();
  const auto t1 = std::chrono::steady_clock::now();
  if (!ok) {
    std::fprintf(stderr, "%s failed (engine error %d)\n", what, VQ_ERRORTEST());
    std::exit(1);
  }
  return std::chrono::duration<double>(t1 - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

std::string seconds_text(double s) {
  char buf[64];
  if (s >= 1)
    std::snprintf(buf, sizeof buf, "%.2f s", s);
  else if (s >= 1e-3)
    std::snprintf(buf, sizeof buf, "%.1f ms", s * 1e3);
  else
    std::snprintf(buf, sizeof buf, "%.0f µs", s * 1e6);
  return buf;
}

// The memo of record n: `length` bytes, the same in every run.
std::string memo_of(uint32_t n, uint32_t length) {
  std::string s(length, ' ');
  for (uint32_t i = 0; i < length; ++i) s[i] = char('a' + (n * 31 + i * 7) % 26);
  return s;
}

// The table with blank memo references and an empty memo file (block size 64).
bool write_tables(const std::string& dbf, const std::string& fpt, uint32_t records) {
  const unsigned header = 32 * 3 + 1, length = 1 + 6 + 10;
  std::vector<unsigned char> t(header, 0);
  t[0] = 0xF5;
  t[1] = 126;
  t[2] = 1;
  t[3] = 1;
  for (int i = 0; i < 4; ++i) t[4 + i] = uint8_t(records >> (8 * i));
  t[8] = uint8_t(header);
  t[9] = uint8_t(header >> 8);
  t[10] = uint8_t(length);
  const char* names[] = {"ID", "NOTES"};
  const char types[] = {'C', 'M'};
  const unsigned char widths[] = {6, 10};
  for (int i = 0; i < 2; ++i) {
    std::memcpy(&t[32 + 32 * i], names[i], std::strlen(names[i]));
    t[32 + 32 * i + 11] = uint8_t(types[i]);
    t[32 + 32 * i + 16] = widths[i];
  }
  t[header - 1] = 0x0D;
  t.reserve(header + size_t(records) * length + 1);
  char rec[32];
  for (uint32_t r = 1; r <= records; ++r) {
    std::snprintf(rec, sizeof rec, " %06u          ", r % 1000000);
    t.insert(t.end(), rec, rec + length);
  }
  t.push_back(0x1A);
  std::vector<unsigned char> m(512, 0);
  m[3] = 512 / kBlock;
  m[7] = kBlock;
  return bench::write_file(dbf, t) && bench::write_file(fpt, m);
}

// The floor of the write: the same memo file bytes written in 64 KB pieces, synced.
bool floor_write(const std::string& path, uint32_t records, uint32_t length) {
  const uint32_t blocks = (length + 8 + kBlock - 1) / kBlock;
  std::vector<unsigned char> file(512, 0);
  file.reserve(512 + size_t(records) * blocks * kBlock);
  for (uint32_t r = 1; r <= records; ++r) {
    const size_t at = file.size();
    file.resize(at + size_t(blocks) * kBlock, 0);
    file[at + 3] = 1;
    file[at + 4] = uint8_t(length >> 24), file[at + 5] = uint8_t(length >> 16);
    file[at + 6] = uint8_t(length >> 8), file[at + 7] = uint8_t(length);
    const std::string s = memo_of(r, length);
    std::memcpy(&file[at + 8], s.data(), length);
  }
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t at = 0; ok && at < file.size(); at += kPiece) {
    const size_t n = std::min(kPiece, file.size() - at);
    ok = write(fd, file.data() + at, n) == ssize_t(n);
  }
  ok = fsync(fd) == 0 && ok;
  return close(fd) == 0 && ok;
}

// The floor of the exclusive read: the memo file read in 64 KB pieces, one
// byte of each memo touched.
bool floor_read(const std::string& path, uint32_t length) {
  const uint32_t span = (length + 8 + kBlock - 1) / kBlock * kBlock;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<unsigned char> buf(kPiece);
  long sum = 0;
  int64_t offset = 0;
  for (;;) {
    const ssize_t n = pread(fd, buf.data(), buf.size(), offset);
    if (n <= 0) break;
    for (int64_t at = (offset + span - 1) / span * span; at < offset + n; at += span) sum += buf[size_t(at - offset)];
    offset += n;
  }
  g_sink = sum;
  return close(fd) == 0;
}

// The floor of the shared read: one pread of a memo's header and data per memo.
bool floor_read_each(const std::string& path, uint32_t records, uint32_t length) {
  const uint32_t span = (length + 8 + kBlock - 1) / kBlock * kBlock;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<unsigned char> buf(length + 8);
  long sum = 0;
  for (uint32_t r = 0; r < records; ++r)
    if (pread(fd, buf.data(), buf.size(), 512 + int64_t(r) * span) == ssize_t(buf.size())) sum += buf[8];
  g_sink = sum;
  return close(fd) == 0;
}

bool engine_write(const std::string& dbf, uint32_t records, uint32_t length) {
  if (VQ_USE(dbf.c_str(), "MEMO", ZBE_OPEN_EXCLUSIVE, ZBE_VQFOX) == 0) return false;
  for (uint32_t r = 1; r <= records; ++r) {
    VQ_GO(r);
    VQ_REPLACE("NOTES", ZBE_VT_MEMO, memo_of(r, length).c_str());
  }
  VQ_COMMIT();
  VQ_CLOSE();
  return VQ_ERRORTEST() == 0;
}

bool engine_read(const std::string& dbf, int mode, uint32_t records, uint32_t length) {
  if (VQ_USE(dbf.c_str(), "MEMO", mode, ZBE_VQFOX) == 0) return false;
  long sum = 0;
  uint32_t seen = 0;
  for (VQ_GOTOP(); !VQ_EOF(); VQ_SKIP(1)) {
    char* text = VQ_GETMEMO("NOTES", 0);
    if (text && std::strlen(text) == length) ++seen;
    if (text) sum += text[0];
    VQ_MEMDEALLOC(text);
  }
  g_sink = sum;
  VQ_CLOSE();
  return seen == records && VQ_ERRORTEST() == 0;
}

uint32_t option(const char* arg, const char* name, uint32_t value) {
  const size_t n = std::strlen(name);
  return std::strncmp(arg, name, n) == 0 ? uint32_t(std::strtoul(arg + n, nullptr, 10)) : value;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (const char* e = std::getenv("LUMORA_BENCH_RECORDS")) o.records = uint32_t(std::strtoul(e, nullptr, 10));
  if (const char* e = std::getenv("LUMORA_BENCH_REPEAT")) o.repeat = std::atoi(e);
  for (int i = 1; i < argc; ++i) {
    o.records = option(argv[i], "--records=", o.records);
    o.repeat = int(option(argv[i], "--repeat=", uint32_t(o.repeat)));
    o.length = option(argv[i], "--length=", o.length);
  }
  if (o.records == 0 || o.repeat < 1 || o.length == 0 || o.length > 65518) {
    std::fprintf(stderr, "usage: %s [--records=N] [--repeat=N] [--length=N (1-65518)]\n", argv[0]);
    return 1;
  }
  unsetenv("ZBE_DRIVER_DIR");
  VQ_SETSTRINGTYPE(1);
  VQ_ERRORLEVEL(0);
  const std::string dir = bench::run_dir();
  const std::string dbf = dir + "/memo.dbf", fpt = dir + "/memo.fpt", plain = dir + "/plain.fpt";
  for (const std::string& p : {dbf, fpt, plain}) bench::note_file(p);

  struct Row {
    const char* step;
    const char* floor;
    std::vector<double> runs, floors;
  };
  Row rows[] = {
      {"write: `VQ_GO` + `VQ_REPLACE` (memo) per record, exclusive, `VQ_COMMIT`, close",
       "`write()` of the same memo file in 64 KB pieces, `fsync`"},
      {"exclusive read: `VQ_GOTOP`, `VQ_SKIP(1)`, `VQ_GETMEMO` per record",
       "`pread()` of the memo file in 64 KB pieces, one byte of each memo touched"},
      {"shared read: the same", "one `pread()` of each memo's header and data"},
  };
  for (int run = 0; run < o.repeat; ++run) {
    std::fprintf(stderr, "run %d of %d\n", run + 1, o.repeat);
    if (!write_tables(dbf, fpt, o.records)) return 1;
    rows[0].floors.push_back(measure("floor write", [&] { return floor_write(plain, o.records, o.length); }));
    rows[0].runs.push_back(measure("write", [&] { return engine_write(dbf, o.records, o.length); }));
    rows[1].floors.push_back(measure("floor read", [&] { return floor_read(fpt, o.length); }));
    rows[1].runs.push_back(
        measure("read", [&] { return engine_read(dbf, ZBE_OPEN_EXCLUSIVE, o.records, o.length); }));
    rows[2].floors.push_back(measure("floor read", [&] { return floor_read_each(fpt, o.records, o.length); }));
    rows[2].runs.push_back(measure("shared read", [&] { return engine_read(dbf, ZBE_OPEN_SHARED, o.records, o.length); }));
  }
  bench::remove_run_dir();

  std::printf("# Memo report: %u records, %u-byte text memos, block size %u, %d runs\n\n", o.records, o.length,
              kBlock, o.repeat);
  std::printf("| step | time | memos/s | floor | floor time | ratio |\n|---|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    const double t = median(r.runs), f = median(r.floors);
    std::printf("| %s | %s | %.0f | %s | %s | %.1f× |\n", r.step, seconds_text(t).c_str(), o.records / t, r.floor,
                seconds_text(f).c_str(), t / f);
  }
  return 0;
}
