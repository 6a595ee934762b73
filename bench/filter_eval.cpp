// The filter-evaluation report: a filter compiled once and evaluated on every
// record of a generated table (NAME C(20), CITY C(15), AMOUNT N(12,2), BORN D,
// FLAG L; 1,000,000 records unless told) in natural order, beside its floor,
// the plain scan that reads the same three fields with VQ_GETSTRING, in the
// same run; and the allocations per record of the filtered walk, counted by
// the program's own allocator (alloc_count.c), for the filter of the issue
// and for a filter of 40 terms.
//
//   lumora_filter_eval [--records=N] [--repeat=N]
//
// Environment: LUMORA_BENCH_RECORDS, LUMORA_BENCH_REPEAT (defaults for the
// options). Exit status 0; 1 when a step failed (an engine error, a wrong
// record count).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "bench_tables.h"
#include "zbe2016.h"

namespace bench {
namespace {

const char* const kFilter = "UPPER(NAME) = 'KA' .AND. AMOUNT > 500000 .AND. BORN >= STOD('19700101')";
constexpr uint32_t kLongFilterRecords = 100000;
volatile long g_sink;

struct Options {
  uint32_t records = 1000000;
  int repeat = 3;
};

long env_number(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

Options parse(int argc, char** argv) {
  Options o;
  o.records = uint32_t(env_number("LUMORA_BENCH_RECORDS", o.records));
  o.repeat = int(env_number("LUMORA_BENCH_REPEAT", o.repeat));
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--records=", 10) == 0) o.records = uint32_t(std::strtoul(argv[i] + 10, nullptr, 10));
    else if (std::strncmp(argv[i], "--repeat=", 9) == 0) o.repeat = std::atoi(argv[i] + 9);
    else {
      std::fprintf(stderr, "usage: %s [--records=N] [--repeat=N]\n", argv[0]);
      std::exit(1);
    }
  }
  if (o.records == 0) o.records = 1;
  if (o.repeat < 1) o.repeat = 1;
  return o;
}

struct Run {
  double seconds = 0;
  uint32_t visited = 0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

void fail(const char* what) {
  std::fprintf(stderr, "%s failed (engine error %d)\n", what, VQ_ERRORTEST());
  std::exit(1);
}

// Opens the table, runs the walk between two readings of the clock, closes
// it. The open and close are timed too, as in the record-path report.
Run measure(const std::string& table, const std::function<uint32_t()>& steps) {
  Run r;
  const auto t0 = std::chrono::steady_clock::now();
  if (VQ_USE(table.c_str(), "T", ZBE_OPEN_EXCLUSIVE, ZBE_VQFOX) == 0) fail("open");
  r.visited = steps();
  VQ_CLOSE();
  const auto t1 = std::chrono::steady_clock::now();
  r.seconds = std::chrono::duration<double>(t1 - t0).count();
  if (VQ_ERRORTEST() != 0) fail("walk");
  return r;
}

uint32_t plain_scan() {
  uint32_t seen = 0;
  long sink = 0;
  for (VQ_GOTOP(); !VQ_EOF(); VQ_SKIP(1), ++seen)
    for (const char* field : {"NAME", "AMOUNT", "BORN"}) sink += VQ_GETSTRING(field)[0];
  g_sink = sink;
  return seen;
}

uint32_t walk() {
  uint32_t seen = 0;
  for (VQ_GOTOP(); !VQ_EOF(); VQ_SKIP(1)) ++seen;
  return seen;
}

// The filter is set (compiled once) before the walk. The allocations are
// counted over a second walk of the same open: what the first one allocates
// once (the file's cache blocks) is not per record.
uint32_t filtered_walk(const char* filter, unsigned long long* setAllocations, unsigned long long* walkAllocations) {
  const unsigned long long a0 = allocation_count();
  VQ_SETFILTER(filter);
  *setAllocations = allocation_count() - a0;
  const uint32_t seen = walk();
  const unsigned long long a1 = allocation_count();
  if (walk() != seen) return 0;
  *walkAllocations = allocation_count() - a1;
  return seen;
}

// 40 terms, each of them evaluated on every record (.AND. and .OR. always
// evaluate both operands).
std::string long_filter() {
  std::string f;
  const char* terms[] = {"AMOUNT > 0",          "UPPER(NAME) = 'CLIENTE'", "BORN >= STOD('19700101')",
                         "'a' $ CITY",          "FLAG",                    "LEN(TRIM(CITY)) > 3",
                         "SUBSTR(NAME, 9, 2) = '00'", "YEAR(BORN) < 2000"};
  for (int i = 0; i < 40; ++i) {
    if (i) f += i % 2 ? " .OR. " : " .AND. ";
    f += terms[i % 8];
  }
  return f;
}

// The brute-force count of the records the filter of the issue selects.
uint32_t expected_matches(uint32_t records) {
  uint32_t n = 0;
  for (uint32_t r = 1; r <= records; ++r) {
    RecordValues v = record_values(r);
    std::string name = v.name;
    for (char& c : name) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (name.compare(0, 2, "KA") == 0 && v.cents > 50000000 && std::strcmp(v.born, "19700101") >= 0) ++n;
  }
  return n;
}

std::string seconds_text(double s) {
  char buf[32];
  if (s >= 1)
    std::snprintf(buf, sizeof buf, "%.2f s", s);
  else
    std::snprintf(buf, sizeof buf, "%.1f ms", s * 1e3);
  return buf;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  if (!run_with_own_profile(argv, "[zbe]\n")) return 1;
  unsetenv("ZBE_DRIVER_DIR");
  const Options o = parse(argc, argv);
  VQ_SETSTRINGTYPE(1);
  VQ_ERRORLEVEL(0);
  VQ_SETERRORHOOK(1);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  std::fprintf(stderr, "writing %u records...\n", o.records);
  const std::string table = run_dir() + "/filter.dbf";
  const std::string small = run_dir() + "/filter100k.dbf";
  const uint32_t smallRecords = std::min(o.records, kLongFilterRecords);
  if (!write_table(table, o.records, kRecordPathLayout) || !write_table(small, smallRecords, kRecordPathLayout))
    fail("writing the tables");
  const uint32_t expected = expected_matches(o.records);

  std::vector<double> floors, evals;
  for (int r = 0; r < o.repeat; ++r) {
    std::fprintf(stderr, "run %d of %d...\n", r + 1, o.repeat);
    Run floor = measure(table, plain_scan);
    if (floor.visited != o.records) fail("plain scan count");
    floors.push_back(floor.seconds);
    Run eval = measure(table, [] {
      VQ_SETFILTER(kFilter);
      return walk();
    });
    if (eval.visited != expected) fail("filtered walk count");
    evals.push_back(eval.seconds);
  }
  std::fprintf(stderr, "allocations...\n");
  unsigned long long setAllocations = 0, walkAllocations = 0, longSet = 0, longAllocations = 0;
  Run counted = measure(table, [&] { return filtered_walk(kFilter, &setAllocations, &walkAllocations); });
  if (counted.visited != expected) fail("counted walk");
  const std::string longText = long_filter();
  Run longRun = measure(small, [&] { return filtered_walk(longText.c_str(), &longSet, &longAllocations); });

  const double f = median(floors), e = median(evals), ratio = e / f;
  std::printf("## Filter evaluation, %u records, median of %d runs\n\n", o.records, o.repeat);
  std::printf("Filter: `%s` (compiled once; %u records selected, as the brute-force count says)\n\n", kFilter,
              expected);
  std::printf("| step | time | records/s | floor | floor time | ratio | goal | met |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  std::printf("| VQ_SETFILTER + VQ_GOTOP + VQ_SKIP(1) to EOF, exclusive | %s | %.0f | VQ_GOTOP + VQ_SKIP(1) + 3 "
              "VQ_GETSTRING (NAME, AMOUNT, BORN) per record | %s | %.2fx | <= 1.5x floor | %s |\n",
              seconds_text(e).c_str(), o.records / e, seconds_text(f).c_str(), ratio, ratio <= 1.5 ? "yes" : "no");
  std::printf("\nAllocations (malloc, calloc, realloc):\n\n");
  std::printf("| filter | records | setting the filter | second walk | per record | goal | met |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  std::printf("| the filter above | %u | %llu | %llu | %.4f | 0 | %s |\n", o.records, setAllocations, walkAllocations,
              double(walkAllocations) / o.records, walkAllocations == 0 ? "yes" : "no");
  std::printf("| 40 terms | %u | %llu | %llu | %.4f | 0 | %s |\n", smallRecords, longSet, longAllocations,
              double(longAllocations) / smallRecords, longAllocations == 0 ? "yes" : "no");
  std::printf("\n40-term filter, two walks: %s (%u records selected)\n", seconds_text(longRun.seconds).c_str(),
              longRun.visited);
  VQ_CLOSEALL();
  remove_run_dir();
  return 0;
}
