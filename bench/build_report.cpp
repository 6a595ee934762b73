// The order-build report: VQ_INDEXTAG of a 20-byte character tag (NAME) and
// of a numeric tag (AMOUNT) on a table of the benchmark tables' data, each
// beside its floor measured in the same run: one natural-order scan of the
// table file reading the key field, plus std::stable_sort of the same (key,
// record) pairs in memory. Once with the default [zbe] sizes, once with the
// smallest (ArenaBytes and ScanBufferBytes 64512). Each line: the time, its
// floor, the ratio (goal with the default sizes: 2 or less).
//
//   lumora_build_report [--records=N]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_tables.h"
#include "zbe2016.h"

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Pair {
  std::array<unsigned char, 20> key;
  uint32_t record;
};

// The 8 bytes of a numeric key: the double's bytes, most significant first,
// sign bit set for values >= 0, every bit inverted for negative ones.
void numeric_key(double v, unsigned char* out) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  bits = (bits >> 63) ? ~bits : bits | (uint64_t(1) << 63);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
}

// One read of the file in order, the field's key for every record, and a
// stable sort of (key, record).
double floor_time(const std::string& path, unsigned offset, unsigned width, bool numeric, uint32_t records) {
  const auto t0 = Clock::now();
  const unsigned header = bench::kBenchLayout.header_length(), length = bench::kBenchLayout.record_length();
  const size_t keyLength = numeric ? 8 : width;
  std::vector<Pair> pairs;
  pairs.reserve(records);
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  std::vector<unsigned char> buf(size_t(length) * 16384);
  uint32_t n = 0;
  off_t at = header;
  for (;;) {
    const ssize_t got = pread(fd, buf.data(), buf.size(), at);
    if (got <= 0) break;
    const size_t whole = size_t(got) / length;
    for (size_t i = 0; i < whole && n < records; ++i) {
      const unsigned char* field = buf.data() + i * length + offset;
      Pair p{};
      if (numeric) {
        char text[32];
        std::memcpy(text, field, width);
        text[width] = 0;
        numeric_key(std::strtod(text, nullptr), p.key.data());
      } else {
        std::memcpy(p.key.data(), field, width);
      }
      p.record = ++n;
      pairs.push_back(p);
    }
    at += off_t(whole * length);
    if (whole == 0 || n >= records) break;
  }
  close(fd);
  std::stable_sort(pairs.begin(), pairs.end(), [keyLength](const Pair& a, const Pair& b) {
    return std::memcmp(a.key.data(), b.key.data(), keyLength) < 0;
  });
  const double t = since(t0);
  return pairs.size() == records ? t : -1;
}

void line(const char* what, double t, double floor) {
  std::printf("%-58s %8.3f s   floor (scan + std::stable_sort) %8.3f s   ratio %5.2f\n", what, t, floor, t / floor);
}

bool write_profile(const std::string& path, const char* text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  return f && std::fputs(text, f) >= 0 && std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t records = bench::records_argument(argc, argv, 1000000);
  if (records == 0) return 1;
  const std::string dir = bench::run_dir();
  const std::string table = dir + "/build.dbf", profile = dir + "/build.ini";
  bench::note_file(table);
  bench::note_file(dir + "/build.cdx");
  bench::note_file(profile);
  {
    const std::vector<unsigned char> image = bench::table_image(records, bench::kBenchLayout);
    FILE* f = std::fopen(table.c_str(), "wb");
    if (!f || std::fwrite(image.data(), 1, image.size(), f) != image.size() || std::fclose(f) != 0) return 1;
  }
  unsetenv("ZBE_DRIVER_DIR");
  VQ_SETSTRINGTYPE(1);
  VQ_ERRORLEVEL(0);
  struct Tag {
    const char* name;
    unsigned offset, width;
    bool numeric;
  } tags[] = {{"NAME", 1, 20, false}, {"AMOUNT", 1 + 20 + 15, 10, true}};
  struct Sizes {
    const char* label;
    const char* profile;
  } sizes[] = {{"default sizes", "[zbe]\n"}, {"sizes 64512", "[zbe]\nArenaBytes=64512\nScanBufferBytes=64512\n"}};
  int status = 0;
  for (const Sizes& z : sizes) {
    if (!write_profile(profile, z.profile)) return 1;
    setenv("ZBE_WININI", profile.c_str(), 1);
    for (const Tag& t : tags) {
      // The file's pages are in the system's cache for both, read once before.
      const double floor = floor_time(table, t.offset, t.width, t.numeric, records);
      if (VQ_USE(table.c_str(), "BUILD", ZBE_OPEN_EXCLUSIVE, ZBE_VQFOX) == 0) {
        std::fprintf(stderr, "open failed\n");
        return 1;
      }
      const auto t0 = Clock::now();
      const int16_t n = VQ_INDEXTAG(nullptr, t.name, t.name, 0, 0, nullptr);
      const double took = since(t0);
      VQ_CLOSE();
      // The next build starts again without a structural bag.
      unlink((dir + "/build.cdx").c_str());
      const int fd = open(table.c_str(), O_WRONLY);
      const unsigned char none = 0;
      if (fd < 0 || pwrite(fd, &none, 1, 28) != 1) status = 1;
      if (fd >= 0) close(fd);
      if (n <= 0 || floor < 0) {
        std::fprintf(stderr, "build of %s failed\n", t.name);
        status = 1;
        continue;
      }
      char what[96];
      std::snprintf(what, sizeof what, "build %s (%s) %u records, %s", t.name, t.numeric ? "N(10,2)" : "C(20)",
                    records, z.label);
      line(what, took, floor);
    }
  }
  bench::remove_run_dir();
  return status;
}
