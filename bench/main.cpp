// The benchmark program. Tables are written once per run into a temporary
// folder; the collation benchmarks need a national order, chosen by the
// profile the engine reads when it loads, so without a ZBE_WININI of the
// caller's the program writes a profile of its own (sLanguage ptb) and runs
// itself again with it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "bench_tables.h"
#include "zbe2016.h"

namespace bench {

int g_holderArea = 0;

void open_holder() {
  if (g_holderArea != 0) return;
  std::string path = run_dir() + "/holder.dbf";
  if (!write_table(path, 1)) return;
  g_holderArea = VQ_USE(path.c_str(), "HOLDER", ZBE_OPEN_READONLY, ZBE_VQFOX);
}

void close_holder() {
  if (g_holderArea == 0) return;
  VQ_SELECT(g_holderArea);
  VQ_CLOSE();
  g_holderArea = 0;
}

bool engine_ok(benchmark::State& state, const char* what) {
  int code = VQ_ERRORTEST();
  if (code == 0) return true;
  state.SkipWithError((std::string(what) + ": engine error " + std::to_string(code)).c_str());
  return false;
}

}  // namespace bench

int main(int argc, char** argv) {
  if (!bench::run_with_own_profile(argv, "[intl]\nsLanguage=ptb\n")) return 1;
  // The driver is the one beside the engine.
  unsetenv("ZBE_DRIVER_DIR");

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  VQ_SETSTRINGTYPE(1);
  VQ_ERRORLEVEL(0);  // no error boxes: the benchmarks test VQ_ERRORTEST
  VQ_SETERRORHOOK(1);
  bench::open_holder();
  if (bench::g_holderArea == 0) {
    std::fprintf(stderr, "cannot open a table through the engine (error %d)\n", VQ_ERRORTEST());
    bench::remove_run_dir();
    return 1;
  }
  unsigned char a = 'a', b = 'B';
  benchmark::AddCustomContext("profile", std::getenv("ZBE_WININI"));
  benchmark::AddCustomContext("national order", LMEMCMP(&a, &b, 1, 0, 1) < 0 ? "yes" : "no (machine order)");
  benchmark::AddCustomContext("tables in", bench::run_dir());

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  VQ_CLOSEALL();
  bench::remove_run_dir();
  return 0;
}
