// The tables the benchmarks run on, written once per run into the run's
// temporary folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct FieldDef {
  const char* name;
  char type;
  unsigned char length;
  unsigned char decimals;
};

// A table's fields: C(name), C(city), N(amount), D(born), L(flag), in that
// order; only the names and widths differ between the layouts.
struct Layout {
  FieldDef fields[5];
  unsigned header_length() const { return 32 + 32 * 5 + 1; }
  unsigned record_length() const;
};

// The tables of the Google Benchmark program:
//   NAME C(20), CITY C(15), AMOUNT N(10,2), BORN D(8), ACTIVE L(1)
extern const Layout kBenchLayout;
// The record-path report's table:
//   NAME C(20), CITY C(15), AMOUNT N(12,2), BORN D(8), FLAG L(1)
extern const Layout kRecordPathLayout;

// The values of generated record n (from 1), the same in every run.
struct RecordValues {
  char name[24];
  const char* city;
  long cents;
  char born[9];  // YYYYMMDD
  bool flag;
};
RecordValues record_values(uint32_t n);

// The whole file of a table of `records` generated records: header (dated
// today), records, end mark.
std::vector<unsigned char> table_image(uint32_t records, const Layout& layout);

// The value of a --records=N argument, else `fallback`.
uint32_t records_argument(int argc, char** argv, uint32_t fallback);

// The run's folder, made on first use (or named by LUMORA_BENCH_RUNDIR when
// the program runs itself again). remove_run_dir removes the files noted
// with note_file, then the folder if that left it empty.
const std::string& run_dir();
void note_file(const std::string& path);
void remove_run_dir();

// Without a ZBE_WININI of the caller's, writes a profile of the run's own
// (`contents`) into the run's folder and runs the program again with it
// (the engine reads the profile when it loads); returns only when the
// program runs with a profile, or false when the profile cannot be written.
// With the caller's profile, the run's own is noted for removal.
bool run_with_own_profile(char** argv, const char* contents);

// Writes a table of `records` records at `path` (and notes it), synced to
// disk; false when the file could not be written.
bool write_table(const std::string& path, uint32_t records, const Layout& layout = kBenchLayout);
// Writes `bytes` as the whole file at `path`, synced to disk.
bool write_file(const std::string& path, const std::vector<unsigned char>& bytes);

// The path of the shared table of `records` records, written on first use.
// Empty when it could not be written.
const std::string& table(uint32_t records);

}  // namespace bench
