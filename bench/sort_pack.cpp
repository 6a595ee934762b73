// The order-sort and pack report: the external merge sort of 1,000,000
// 20-byte keys (with their record numbers) at the default arena and at the
// smallest one, beside std::stable_sort of the same pairs in memory; and the
// pack of a 1,000,000-record table with every third record deleted (through
// VQ_USE exclusive, VQ_PACK, VQ_CLOSE), beside a plain copy of the file
// (read, write, fsync). Each line: the time, its floor, the ratio.
//
//   lumora_sort_pack [--records=N]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "arena.h"
#include "bench_tables.h"
#include "plat/platform.h"
#include "services.h"
#include "sort.h"
#include "zbe2016.h"

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void* mem_alloc(uint32_t n) { return plat::block_alloc(n); }
void mem_free(void* p) { plat::block_free(p); }
// Prints the code and answers 0, so a reported error does not end the run by itself; the code
// below judges by return values and counts.
int16_t report(int code, const char*) {
  std::fprintf(stderr, "driver error %d\n", code);
  return 0;
}
void report_msg(int code) { report(code, nullptr); }
_TASKINFO_ g_task{};
_TASKINFO_* task_ptr() { return &g_task; }

struct Pair {
  std::array<char, 20> key;
  uint32_t record;
};

// A ratio above 1 means the measured work took longer than its floor: 3 s against 2 s prints 1.50.
void line(const char* what, double t, const char* floorName, double floor) {
  std::printf("%-52s %8.3f s   floor %-28s %8.3f s   ratio %5.2f\n", what, t, floorName, floor, t / floor);
}

// Times one whole sort, from setting the arena through adding and reading back to the closing
// ARENAALLOC(0). On failure it answers false and leaves *seconds as it was.
bool sort_once(const std::vector<Pair>& items, uint32_t arena, double* seconds) {
  const auto t0 = Clock::now();
  if (ARENAALLOC(arena) == 0) return false;
  if (SORTOPEN(int32_t(items.size()), 20, 4, 0) < 0) return false;
  for (const Pair& p : items)
    if (SORTADD(p.key.data(), &p.record) != 0) return false;
  const unsigned char* item = nullptr;
  // Reads a byte of every item returned, so the time includes touching the output. A sum of 0, as
  // when no item comes back, counts as failure.
  uint64_t sum = 0;
  while (SORTNEXT(&item) == 0 && item) sum += item[0];
  ARENAALLOC(0);
  *seconds = since(t0);
  return sum > 0;
}

bool copy_file(const std::string& from, const std::string& to) {
  const int in = open(from.c_str(), O_RDONLY), out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0) return false;
  std::vector<char> buf(64 * 1024);
  ssize_t n;
  // One short write makes ok false for good: the loop still reads on, but writes no more, and the
  // fsync is skipped.
  bool ok = true;
  while ((n = read(in, buf.data(), buf.size())) > 0) ok = ok && write(out, buf.data(), size_t(n)) == n;
  ok = ok && fsync(out) == 0;
  close(in);
  close(out);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t records = bench::records_argument(argc, argv, 1000000);
  if (records == 0) return 1;

  // The driver's sort with services of its own (no engine).
  static SERVICETABLE services{};
  services.VQ_MEMALLOC = mem_alloc;
  services.VQ_MEMDEALLOC = mem_free;
  services.VQERROR = report;
  services.VQERRORMSG = report_msg;
  services.TASKPTR = task_ptr;
  vcdx::g_services = &services;
  const std::string dir = bench::run_dir();
  SORTPLACE((dir + "/sort.dbf").c_str());
  // The fixed seed gives every run with the same record count the same keys.
  std::mt19937 rng(42);
  std::vector<Pair> items(records);
  for (uint32_t i = 0; i < records; ++i) {
    char key[21];
    // 1,000,000 records draw from 250,001 values, about four records to a key, so the sort meets
    // many duplicates. Zero padding to 20 digits makes byte order equal numeric order.
    std::snprintf(key, sizeof key, "%020u", unsigned(rng() % (records / 4 + 1)));
    std::memcpy(items[i].key.data(), key, 20);
    items[i].record = i + 1;
  }
  // The floor includes copying the pairs, because items must stay unsorted for the runs below.
  auto t0 = Clock::now();
  std::vector<Pair> copy = items;
  std::stable_sort(copy.begin(), copy.end(),
                   [](const Pair& a, const Pair& b) { return std::memcmp(a.key.data(), b.key.data(), 20) < 0; });
  const double floor = since(t0);
  int status = 0;
  for (uint32_t arena : {ARENACONFIGURED(), ARENA_FLOOR}) {
    double t = 0;
    // A failed arena size sets the exit status but does not keep the other size or the pack from
    // being measured.
    if (!sort_once(items, arena, &t)) {
      std::fprintf(stderr, "sort failed at arena %u\n", arena);
      status = 1;
      continue;
    }
    char what[80];
    std::snprintf(what, sizeof what, "sort %u keys, arena %u bytes", records, arena);
    line(what, t, "std::stable_sort in memory", floor);
  }
  vcdx::g_services = nullptr;

  // Pack through the engine.
  std::vector<unsigned char> image = bench::table_image(records, bench::kBenchLayout);
  const unsigned header = bench::kBenchLayout.header_length(), length = bench::kBenchLayout.record_length();
  // Record numbers start at 1, so record 3 begins at header + 2 * length, where its delete byte is
  // set. The size_t cast keeps the product from wrapping at 32 bits for large tables.
  for (uint32_t r = 3; r <= records; r += 3) image[header + size_t(r - 1) * length] = '*';
  const std::string table = dir + "/pack.dbf", plain = dir + "/plain.dbf";
  bench::note_file(table);
  bench::note_file(plain);
  {
    FILE* f = std::fopen(table.c_str(), "wb");
    if (!f || std::fwrite(image.data(), 1, image.size(), f) != image.size() || std::fclose(f) != 0) return 1;
  }
  t0 = Clock::now();
  // The copy is made before the pack, while the table still holds the deleted records, so the
  // floor covers the full file.
  if (!copy_file(table, plain)) return 1;
  const double copyTime = since(t0);
  unsetenv("ZBE_DRIVER_DIR");
  VQ_SETSTRINGTYPE(1);
  VQ_ERRORLEVEL(0);
  t0 = Clock::now();
  if (VQ_USE(table.c_str(), "PACKED", ZBE_OPEN_EXCLUSIVE, ZBE_VQFOX) == 0) {
    std::fprintf(stderr, "open failed\n");
    return 1;
  }
  VQ_PACK();
  // The count has to be read while the table is still open; the timed span runs from the open
  // through the close.
  const int32_t left = VQ_RECCOUNT();
  VQ_CLOSE();
  const double packTime = since(t0);
  // For 1,000,000 records 333,333 are marked, so 666,667 must remain. A mismatch fails the run,
  // yet the timing line is still printed.
  if (left != int32_t(records - records / 3)) {
    std::fprintf(stderr, "pack left %d records\n", left);
    status = 1;
  }
  char what[80];
  std::snprintf(what, sizeof what, "pack %u records (a third deleted)", records);
  line(what, packTime, "copy of the file + fsync", copyTime);
  bench::remove_run_dir();
  return status;
}
