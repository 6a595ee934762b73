// Copies of a length known only at run time that is mostly short: a field's
// text, a record of a narrow table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vcdx {

namespace copy_detail {
// 16 bytes moved as one register.
typedef unsigned char Bytes16 __attribute__((vector_size(16)));

template <class T>
inline T load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
inline void store(unsigned char* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Bytes [0, n) and [c - n, c) of in to out (and out2 with `twice`), all read
// before any is written (n <= c <= 2n; T is n bytes wide, or half of 32).
template <class T, size_t n, bool twice>
inline void ends_copy(unsigned char* out, unsigned char* out2, const unsigned char* in, size_t c) {
  constexpr size_t w = sizeof(T);
  static_assert(n == w || n == 2 * w, "one or two pieces of T per end");
  const T head = load<T>(in), tail = load<T>(in + c - w);
  const T head2 = load<T>(in + (n - w)), tail2 = load<T>(in + c - n);
  auto put = [&](unsigned char* to) {
    store(to, head);
    store(to + (n - w), head2);
    store(to + c - n, tail2);
    store(to + c - w, tail);
  };
  put(out);
  if (twice) put(out2);
}

// memcpy(out, in, c), and with `twice` memcpy(out2, in, c).
template <bool twice>
inline void copy_to(unsigned char* out, unsigned char* out2, const unsigned char* in, size_t c) {
  if (c >= 8) {
    if (c <= 16) {
      ends_copy<uint64_t, 8, twice>(out, out2, in, c);
    } else if (c <= 32) {
      ends_copy<Bytes16, 16, twice>(out, out2, in, c);
    } else if (c <= 64) {
      ends_copy<Bytes16, 32, twice>(out, out2, in, c);
    } else {
      std::memcpy(out, in, c);
      if (twice) std::memcpy(out2, in, c);
    }
  } else if (c >= 4) {
    ends_copy<uint32_t, 4, twice>(out, out2, in, c);
  } else if (c > 0) {
    // 1 to 3 bytes: the first, the middle and the last.
    const unsigned char first = in[0], middle = in[c / 2], last = in[c - 1];
    auto put = [&](unsigned char* to) {
      to[0] = first;
      to[c / 2] = middle;
      to[c - 1] = last;
    };
    put(out);
    if (twice) put(out2);
  }
}
}  // namespace copy_detail

// memcpy(out, in, c) for buffers that do not overlap. Up to 64 bytes are
// moved as two overlapping ends, which costs less than the call the compiler
// makes of a copy of unknown length.
inline void short_copy(void* out, const void* in, size_t c) {
  copy_detail::copy_to<false>(static_cast<unsigned char*>(out), nullptr, static_cast<const unsigned char*>(in), c);
}

// The same bytes to two places (neither overlapping in), read once.
inline void short_copy_twice(void* out, void* out2, const void* in, size_t c) {
  copy_detail::copy_to<true>(static_cast<unsigned char*>(out), static_cast<unsigned char*>(out2),
                             static_cast<const unsigned char*>(in), c);
}

}  // namespace vcdx
