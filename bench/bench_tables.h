// The tables the benchmarks run on, written once per run into the run's
// temporary folder.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

// Every generated table has these fields:
//   NAME C(20), CITY C(15), AMOUNT N(10,2), BORN D(8), ACTIVE L(1)
constexpr unsigned kRecordLength = 1 + 20 + 15 + 10 + 8 + 1;

// The run's folder, made on first use (or named by LUMORA_BENCH_RUNDIR when
// the program runs itself again). remove_run_dir removes the files noted
// with note_file, then the folder if that left it empty.
const std::string& run_dir();
void note_file(const std::string& path);
void remove_run_dir();

// Writes a table of `records` records at `path` (and notes it); false when
// the file could not be written.
bool write_table(const std::string& path, uint32_t records);

// The path of the shared table of `records` records, written on first use.
// Empty when it could not be written.
const std::string& table(uint32_t records);

}  // namespace bench
