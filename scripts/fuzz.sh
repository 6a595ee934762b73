#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (build-fuzz, -DLUMORA_FUZZ=ON)
# and runs each for a bounded time; fails when any target finds a fault.
#
#   scripts/fuzz.sh [seconds-per-target [target...]]   (default 60 s, every target)
#
# Each target keeps its corpus in build-fuzz/corpus/<target> between runs;
# fuzz_dbf_open starts from the peer fixture tables (copied at run time, a
# table with a memo file as <dbf>"\n@@FPT@@\n"<fpt>). A crashing input lands
# in build-fuzz/artifacts/<target>/. Environment: LUMORA_FUZZ_BUILD (build
# folder), LUMORA_FIXTURES (fixtures folder), FUZZ_JOBS (build jobs).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
BUILD="${LUMORA_FUZZ_BUILD:-$ROOT/build-fuzz}"
FIXTURES="${LUMORA_FIXTURES:-$ROOT/../shared/fixtures}"
SECONDS_EACH="${1:-60}"
shift || true
TARGETS=("$@")
((${#TARGETS[@]})) || TARGETS=(fuzz_dbf_open fuzz_convert fuzz_memo fuzz_expr)

"$ROOT/scripts"/install-packages.sh cmake ninja-build clang libclang-rt-dev

configure() {
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMORA_FUZZ=ON -DLUMORA_TESTS=OFF \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
}
configure
# A folder configured with another compiler has its cache deleted, and the
# options given with it, by that run: a second run sets them again.
grep -q '^LUMORA_FUZZ:BOOL=ON$' "$BUILD/CMakeCache.txt" || configure
cmake --build "$BUILD" -j "${FUZZ_JOBS:-$(nproc)}" --target "${TARGETS[@]}"

seed_tables() {
  local out="$1" dbf base fpt
  rm -rf "$out"
  mkdir -p "$out"
  [ -d "$FIXTURES/peer" ] || { echo "note: no peer fixtures in $FIXTURES/peer, no seeds"; return 0; }
  while IFS= read -r -d '' dbf; do
    base="${dbf%.*}"
    fpt=""
    for ext in fpt FPT; do [ -f "$base.$ext" ] && fpt="$base.$ext"; done
    local name
    name="$(basename "$(dirname "$dbf")")_$(basename "$dbf")"
    if [ -n "$fpt" ]; then
      { cat "$dbf"; printf '\n@@FPT@@\n'; cat "$fpt"; } >"$out/$name"
    else
      cp "$dbf" "$out/$name"
    fi
  done < <(find "$FIXTURES/peer" -type f \( -iname '*.dbf' \) -print0)
}

# Memo seeds: the peer memo files behind references to their first blocks.
seed_memos() {
  local out="$1" fpt
  rm -rf "$out"
  mkdir -p "$out"
  [ -d "$FIXTURES/peer" ] || return 0
  while IFS= read -r -d '' fpt; do
    { printf '\x10\x00\x11\x00\x12\x00\x13\x00\x14\x00\x15\x00\x16\x00\x00\x00'
      printf '\x14\x00\x00\x00\x08\x00\x00\x00'; cat "$fpt"; } >"$out/$(basename "$(dirname "$fpt")")"
  done < <(find "$FIXTURES/peer" -type f -iname '*.fpt' -print0)
}

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
failed=()
for t in "${TARGETS[@]}"; do
  corpus="$BUILD/corpus/$t"
  seeds="$BUILD/seeds/$t"
  artifacts="$BUILD/artifacts/$t/"
  mkdir -p "$corpus" "$artifacts"
  flags=()
  dirs=("$corpus")
  case "$t" in
    fuzz_dbf_open)
      seed_tables "$seeds"
      flags=(-dict="$ROOT/fuzz/dbf.dict")
      dirs+=("$seeds")
      ;;
    fuzz_memo)
      seed_memos "$seeds"
      dirs+=("$seeds")
      ;;
    fuzz_expr)
      flags=(-dict="$ROOT/fuzz/expr.dict")
      ;;
  esac
  echo "== $t for ${SECONDS_EACH}s"
  if ! "$BUILD/bin/$t" -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="$artifacts" "${flags[@]}" "${dirs[@]}"; then
    failed+=("$t")
  fi
done
if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]} (inputs in $BUILD/artifacts/)"
  exit 1
fi
echo "no faults found"
