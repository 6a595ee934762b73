#!/usr/bin/env bash
# Builds the benchmarks (Release, build-bench, -DLUMORA_BENCH=ON, tests off)
# and runs them; every argument goes to the benchmark program, e.g.
#
#   scripts/bench.sh --benchmark_filter=Scan --benchmark_repetitions=3
#
# The tables (10k, 100k and 1M records) are written into a temporary folder
# ($TMPDIR, else /tmp) and removed afterwards. Environment: LUMORA_BENCH_BUILD
# (build folder), BENCH_JOBS (build jobs).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
BUILD="${LUMORA_BENCH_BUILD:-$ROOT/build-bench}"

"$ROOT/scripts"/install-packages.sh cmake ninja-build g++ libbenchmark-dev

configure() {
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMORA_BENCH=ON -DLUMORA_TESTS=OFF \
    -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc >&2
}
configure
# A folder configured with another compiler has its cache deleted, and the
# options given with it, by that run: a second run sets them again.
grep -q '^LUMORA_BENCH:BOOL=ON$' "$BUILD/CMakeCache.txt" || configure
cmake --build "$BUILD" -j "${BENCH_JOBS:-$(nproc)}" --target lumora_bench >&2
exec "$BUILD/bin/lumora_bench" "$@"
