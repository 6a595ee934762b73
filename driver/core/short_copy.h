// Copies of a length known only at run time that is mostly short: a field's
// text, a record of a narrow table.
#pragma once

#include <cstddef>
#include <cstring>

namespace vcdx {

namespace copy_detail {
// 16 bytes moved as one register.
typedef unsigned char Bytes16 __attribute__((vector_size(16)));

template <size_t n>
struct Piece {
  unsigned char b[n];
};
template <>
struct Piece<16> {
  Bytes16 b;
};
template <>
struct Piece<32> {
  Bytes16 b[2];
};

// Bytes [0, n) and [c - n, c) of in to out, both read before either is
// written (n <= c <= 2n).
template <size_t n>
inline void ends_copy(unsigned char* out, const unsigned char* in, size_t c) {
  Piece<n> head, tail;
  std::memcpy(&head, in, n);
  std::memcpy(&tail, in + c - n, n);
  std::memcpy(out, &head, n);
  std::memcpy(out + c - n, &tail, n);
}
}  // namespace copy_detail

// memcpy(out, in, c) for buffers that do not overlap. Up to 64 bytes are
// moved as two overlapping ends, which costs less than the call the compiler
// makes of a copy of unknown length.
inline void short_copy(void* to, const void* from, size_t c) {
  using copy_detail::ends_copy;
  auto* out = static_cast<unsigned char*>(to);
  const auto* in = static_cast<const unsigned char*>(from);
  if (c >= 8) {
    if (c <= 16)
      ends_copy<8>(out, in, c);
    else if (c <= 32)
      ends_copy<16>(out, in, c);
    else if (c <= 64)
      ends_copy<32>(out, in, c);
    else
      std::memcpy(out, in, c);
  } else if (c >= 4) {
    ends_copy<4>(out, in, c);
  } else if (c > 0) {
    // 1 to 3 bytes: the first, the middle and the last.
    const unsigned char first = in[0], middle = in[c / 2], last = in[c - 1];
    out[0] = first;
    out[c / 2] = middle;
    out[c - 1] = last;
  }
}

}  // namespace vcdx
