#!/usr/bin/env bash
# Builds the benchmarks (Release, build-bench, -DLUMORA_BENCH=ON, tests off)
# and runs them; every argument goes to the benchmark program, e.g.
#
#   scripts/bench.sh --benchmark_filter=Scan --benchmark_repetitions=3
#
# With --record-path first, runs the record-path report instead
# (lumora_record_path; docs/bench.md), e.g.
#
#   scripts/bench.sh --record-path                 # 1,000,000 records
#   scripts/bench.sh --record-path --records=10000 --repeat=1
#
# With --memo-path first, runs the memo report (lumora_memo_path), e.g.
#
#   scripts/bench.sh --memo-path                   # 100,000 records, 200-byte memos
# With --filter-eval first, runs the filter-evaluation report
# (lumora_filter_eval), with the same --records and --repeat options.
# With --index first, runs the index report (lumora_index_report), e.g.
#
#   scripts/bench.sh --index                       # 1,000,000 keys
#   scripts/bench.sh --index --keys=100000 --repeat=1
# With --sort-pack first, runs the order-sort and pack report
# (lumora_sort_pack), e.g. scripts/bench.sh --sort-pack --records=100000
# With --build first, runs the order-build report (lumora_build_report), e.g.
# scripts/bench.sh --build --records=100000
#
# The tables are written into a temporary folder ($TMPDIR, else /tmp) and
# removed afterwards. Environment: LUMORA_BENCH_BUILD (build folder),
# BENCH_JOBS (build jobs), LUMORA_BENCH_RECORDS and LUMORA_BENCH_REPEAT
# (the report's defaults).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
BUILD="${LUMORA_BENCH_BUILD:-$ROOT/build-bench}"

program=lumora_bench
if [ "${1:-}" = "--record-path" ]; then
  program=lumora_record_path
  shift
elif [ "${1:-}" = "--memo-path" ]; then
  program=lumora_memo_path
  shift
elif [ "${1:-}" = "--filter-eval" ]; then
  program=lumora_filter_eval
  shift
elif [ "${1:-}" = "--sort-pack" ]; then
  program=lumora_sort_pack
  shift
elif [ "${1:-}" = "--build" ]; then
  program=lumora_build_report
  shift
elif [ "${1:-}" = "--index" ]; then
  program=lumora_index_report
  shift
fi

"$ROOT/scripts"/install-packages.sh cmake ninja-build g++ libbenchmark-dev

configure() {
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMORA_BENCH=ON -DLUMORA_TESTS=OFF \
    -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc >&2
}
configure
# A folder configured with another compiler has its cache deleted, and the
# options given with it, by that run: a second run sets them again.
grep -q '^LUMORA_BENCH:BOOL=ON$' "$BUILD/CMakeCache.txt" || configure
cmake --build "$BUILD" -j "${BENCH_JOBS:-$(nproc)}" --target "$program" >&2
exec "$BUILD/bin/$program" "$@"
