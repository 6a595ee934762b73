// Tables through the public VQ_ interface: open and close, a natural-order
// scan, random positioning, record changes and appends. Each benchmark
// reports items (records, opens, moves, changes) per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "bench_tables.h"
#include "zbe2016.h"

namespace bench {
namespace {

constexpr const char* kAlias = "BENCH";

int mode_of(int64_t exclusive) { return exclusive ? ZBE_OPEN_EXCLUSIVE : ZBE_OPEN_SHARED; }

// Opens the table of `records` records; false (benchmark skipped) on failure.
bool open_table(benchmark::State& state, uint32_t records, int mode) {
  const std::string& path = table(records);
  if (path.empty()) {
    state.SkipWithError("cannot write the table");
    return false;
  }
  VQ_ERRORTEST();
  if (VQ_USE(path.c_str(), kAlias, mode, ZBE_VQFOX) == 0) {
    engine_ok(state, "VQ_USE");
    return false;
  }
  return true;
}

// Record numbers 1..records in a fixed random order.
std::vector<uint32_t> random_records(uint32_t records) {
  std::mt19937 rng(20160101u);
  std::uniform_int_distribution<uint32_t> pick(1, records);
  std::vector<uint32_t> out(4096);
  for (uint32_t& r : out) r = pick(rng);
  return out;
}

void BM_OpenClose(benchmark::State& state) {
  const auto records = static_cast<uint32_t>(state.range(0));
  const int mode = mode_of(state.range(1));
  const std::string& path = table(records);
  if (path.empty()) {
    state.SkipWithError("cannot write the table");
    return;
  }
  VQ_ERRORTEST();
  for (auto _ : state) {
    if (VQ_USE(path.c_str(), kAlias, mode, ZBE_VQFOX) == 0) {
      engine_ok(state, "VQ_USE");
      break;
    }
    VQ_CLOSE();
  }
  state.SetItemsProcessed(state.iterations());
}

// The same with no other area open: every open loads the driver library
// and every close frees it again.
void BM_OpenCloseLoadingDriver(benchmark::State& state) {
  close_holder();
  BM_OpenClose(state);
  open_holder();
}

void BM_Scan(benchmark::State& state) {
  const auto records = static_cast<uint32_t>(state.range(0));
  if (!open_table(state, records, mode_of(state.range(1)))) return;
  for (auto _ : state) {
    uint32_t seen = 0;
    for (VQ_GOTOP(); !VQ_EOF(); VQ_SKIP(1)) {
      benchmark::DoNotOptimize(VQ_GETSTRING("NAME"));
      benchmark::DoNotOptimize(VQ_GETSTRING("AMOUNT"));
      ++seen;
    }
    if (seen != records) {
      state.SkipWithError(("scan saw " + std::to_string(seen) + " records").c_str());
      break;
    }
  }
  engine_ok(state, "scan");
  VQ_CLOSE();
  state.SetItemsProcessed(state.iterations() * records);
}

void BM_GoRandom(benchmark::State& state) {
  const auto records = static_cast<uint32_t>(state.range(0));
  const std::vector<uint32_t> order = random_records(records);
  if (!open_table(state, records, mode_of(state.range(1)))) return;
  size_t i = 0;
  for (auto _ : state) VQ_GO(order[i++ & 4095]);
  if (VQ_RECNO() != static_cast<int32_t>(order[(i - 1) & 4095])) state.SkipWithError("VQ_GO went elsewhere");
  engine_ok(state, "VQ_GO");
  VQ_CLOSE();
  state.SetItemsProcessed(state.iterations());
}

// A new NAME for a random record, written by VQ_COMMIT (which also syncs the
// file to disk) or, with commit 0, by the next move.
void BM_ReplaceCommit(benchmark::State& state) {
  const auto records = static_cast<uint32_t>(state.range(0));
  const bool commit = state.range(2) != 0;
  const std::vector<uint32_t> order = random_records(records);
  if (!open_table(state, records, mode_of(state.range(1)))) return;
  size_t i = 0;
  char name[32];
  for (auto _ : state) {
    VQ_GO(order[i & 4095]);
    // Always a different text: an unchanged image is not written.
    std::snprintf(name, sizeof name, "Alterado %09zu", i);
    VQ_REPLACE("NAME", ZBE_VT_CHARACTER, name);
    if (commit) VQ_COMMIT();
    ++i;
  }
  engine_ok(state, "VQ_REPLACE");
  VQ_CLOSE();
  state.SetItemsProcessed(state.iterations());
}

// 10,000 appends to an empty table, the close that writes the header
// included: VQ_APPENDBLANK (copy 0) or VQ_APPEND (copy 1), which copies the
// current record, blank here since the table starts empty.
void BM_Append10k(benchmark::State& state) {
  constexpr uint32_t kAppends = 10000;
  const int mode = mode_of(state.range(0));
  const bool copy = state.range(1) != 0;
  const std::string path = run_dir() + "/append.dbf";
  VQ_ERRORTEST();
  for (auto _ : state) {
    state.PauseTiming();
    bool opened = write_table(path, 0) && VQ_USE(path.c_str(), kAlias, mode, ZBE_VQFOX) != 0;
    state.ResumeTiming();
    if (!opened) {
      if (engine_ok(state, "VQ_USE")) state.SkipWithError("cannot write the table");
      break;
    }
    for (uint32_t n = 0; n < kAppends; ++n) copy ? VQ_APPEND() : VQ_APPENDBLANK();
    const int32_t count = VQ_RECCOUNT();
    VQ_CLOSE();
    if (count != static_cast<int32_t>(kAppends)) {
      state.SkipWithError(("appended " + std::to_string(count) + " records").c_str());
      break;
    }
  }
  engine_ok(state, "VQ_APPEND");
  state.SetItemsProcessed(state.iterations() * kAppends);
}

void sizes_and_modes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"records", "exclusive"});
  for (int64_t records : {10000, 100000, 1000000})
    for (int64_t exclusive : {1, 0}) b->Args({records, exclusive});
}

void replace_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"records", "exclusive", "commit"});
  for (int64_t records : {10000, 100000, 1000000})
    for (int64_t exclusive : {1, 0})
      for (int64_t commit : {1, 0}) b->Args({records, exclusive, commit});
}

}  // namespace

BENCHMARK(BM_OpenClose)->Apply(sizes_and_modes);
BENCHMARK(BM_OpenCloseLoadingDriver)->ArgNames({"records", "exclusive"})->Args({10000, 1});
BENCHMARK(BM_Scan)->Apply(sizes_and_modes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GoRandom)->Apply(sizes_and_modes);
BENCHMARK(BM_ReplaceCommit)->Apply(replace_args)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Append10k)
    ->ArgNames({"exclusive", "copy"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace bench
