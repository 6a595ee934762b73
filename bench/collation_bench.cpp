// The collation services on 20-byte keys, as the index code calls them:
// LMEMCMP on pairs that share a prefix (keys of one index mostly do) and
// LNEXTCHAR stepping keys to their successor.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "zbe2016.h"

namespace bench {
namespace {

constexpr int kKeyLength = 20;
constexpr size_t kKeys = 1024;
using Key = std::array<unsigned char, kKeyLength>;

// Letters, digits and blanks with Portuguese accented letters of
// Windows-1252, where a national order differs from byte order.
const unsigned char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789  "
                                  "\xC1\xC9\xCD\xD3\xDA\xC7\xC3\xD5\xE1\xE9\xED\xF3\xFA\xE7\xE3\xF5\xE2\xEA\xF4";

Key random_key(std::mt19937& rng) {
  std::uniform_int_distribution<size_t> letter(0, sizeof kAlphabet - 2);
  Key k{};
  for (unsigned char& c : k) c = kAlphabet[letter(rng)];
  return k;
}

// Pairs equal up to a random position (one pair in eight equal throughout).
std::vector<std::array<Key, 2>> key_pairs() {
  std::mt19937 rng(4242u);
  std::uniform_int_distribution<int> at(0, kKeyLength * 8 / 7);
  std::vector<std::array<Key, 2>> pairs(kKeys);
  for (auto& p : pairs) {
    p[0] = random_key(rng);
    p[1] = random_key(rng);
    int same = at(rng);
    if (same > kKeyLength) same = kKeyLength;
    std::memcpy(p[1].data(), p[0].data(), size_t(same));
  }
  return pairs;
}

void BM_LMEMCMP(benchmark::State& state) {
  const int oem = static_cast<int>(state.range(0));
  const int national = static_cast<int>(state.range(1));
  const auto pairs = key_pairs();
  size_t i = 0;
  for (auto _ : state) {
    const auto& p = pairs[i++ & (kKeys - 1)];
    benchmark::DoNotOptimize(LMEMCMP(p[0].data(), p[1].data(), kKeyLength, oem, national));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_LNEXTCHAR(benchmark::State& state) {
  const int national = static_cast<int>(state.range(0));
  std::mt19937 rng(77u);
  std::vector<Key> keys(kKeys);
  for (Key& k : keys) k = random_key(rng);
  size_t i = 0;
  for (auto _ : state) {
    Key& k = keys[i++ & (kKeys - 1)];
    LNEXTCHAR(k.data(), kKeyLength, national);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_LMEMCMP)->ArgNames({"oem", "national"})->Args({0, 0})->Args({0, 1})->Args({1, 1});
BENCHMARK(BM_LNEXTCHAR)->ArgNames({"national"})->Arg(0)->Arg(1);

}  // namespace bench
