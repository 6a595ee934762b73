// What the benchmarks share: the table that keeps the driver loaded and the
// error check after a setup step.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

namespace bench {

// The area of a one-record table kept open for the whole run (0 while it is
// closed), so that the driver library stays loaded between the measured
// opens: the engine frees it with a task's last area of its type.
extern int g_holderArea;
void open_holder();
void close_holder();

// False, and the benchmark skipped with the engine's error number, when the
// engine reported an error since the last check.
bool engine_ok(benchmark::State& state, const char* what);

}  // namespace bench
