// ORDERKEY: the stored forms of keys and their comparison.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "convert.h"
#include "zbe/dbfarea.h"
#include "index.h"
#include "keyeval.h"
#include "services.h"

// Makes plain byte order equal numeric order: the sign bit is set on positive values, every bit of
// a negative one is flipped, and the high byte goes first. So -2.0 starts 3F FF, -1.0 starts 40
// 0F, 0.0 starts 80 00 and 1.0 starts BF F0.
void KEYFROMDOUBLE(double value, unsigned char out[8]) {
  uint64_t bits;
  if (std::isnan(value)) {
    bits = ~uint64_t(0);  // one fixed place, after +infinity
  } else if (value == 0.0) {
    bits = uint64_t(1) << 63;  // -0.0 and 0.0 are one key
  } else {
    bits = std::bit_cast<uint64_t>(value);
    bits = (bits >> 63) ? ~bits : bits | uint64_t(1) << 63;
  }
  for (int i = 0; i < 8; ++i) out[i] = uint8_t(bits >> (56 - 8 * i));
}

double KEYTODOUBLE(const unsigned char key[8]) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = bits << 8 | key[i];
  // A set top bit marks a value that was not negative, so only that bit is cleared; otherwise all
  // bits flip back. The key of -0.0 comes back as 0.0.
  bits = (bits >> 63) ? bits & ~(uint64_t(1) << 63) : ~bits;
  return std::bit_cast<double>(bits);
}

uint32_t SWAPLONG(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

int KEYCOMPARE(const ORDERTAG* order, const unsigned char* a, const unsigned char* b, int length) {
  int i = 0;
  // The common prefix eight bytes at a time: on a little-endian machine the
  // lowest set bit of the difference lies in the first differing byte.
  if constexpr (std::endian::native == std::endian::little) {
    while (i + 8 <= length) {
      uint64_t x, y;
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) {
        // With a difference of 0x120000 the lowest set bit is 17, and 17 / 8 = 2 selects the third
        // byte of the eight.
        i += std::countr_zero(x ^ y) / 8;
        break;
      }
      i += 8;
    }
  }
  while (i < length && a[i] == b[i]) ++i;
  if (i == length) return 0;
  // Only the first differing byte is weighed by the service. Other key types must skip it, since
  // their stored forms rely on plain byte order.
  if (order->keyType == VT_CHARACTER) {
    const SERVICETABLE* s = vcdx::svc();
    if (s && s->LMEMCMP) {
      const DBFAREA* d = order->bag && order->bag->workArea ? order->bag->workArea->dbf : nullptr;
      return s->LMEMCMP(a + i, b + i, 1, d ? d->translate : 0, 1);
    }
  }
  return a[i] < b[i] ? -1 : 1;
}

// Answers the bytes written, 0 for a null argument or unknown type. Character keys are not padded
// here: the rest of out up to the key length is left untouched.
int KEYFROMVALUE(unsigned char* out, const void* value, int length, const ORDERTAG* order, int native) {
  if (!out || !value || !order) return 0;
  switch (order->keyType) {
    case VT_DOUBLE: {
      double d = 0;
      if (native) std::memcpy(&d, value, sizeof d);
      else TEXTTODOUBLE(static_cast<const char*>(value), length, &d);
      KEYFROMDOUBLE(d, out);
      return 8;
    }
    case VT_DATEJULIAN: {
      double d = 0;
      if (native) {
        std::memcpy(&d, value, sizeof d);
      } else {
        d = ORDERDAYNUMBER(static_cast<const char*>(value), length);
      }
      KEYFROMDOUBLE(d, out);
      return 8;
    }
    case VT_LOGICAL: {
      bool on;
      if (native) {
        int16_t v;
        std::memcpy(&v, value, sizeof v);
        on = v != 0;
      } else {
        const char c = length > 0 ? *static_cast<const char*>(value) : 0;
        on = c == 'Y' || c == 'y' || c == 'T' || c == 't';
      }
      // F is below T in byte order, so false sorts first.
      out[0] = on ? 'T' : 'F';
      return 1;
    }
    case VT_CHARACTER: {
      int n = std::max(length, 0);
      // Text ends at its first zero byte, while a native value keeps zero bytes as data.
      if (!native) n = int(strnlen(static_cast<const char*>(value), size_t(n)));
      n = std::min(n, int(order->keyLength));
      std::memcpy(out, value, size_t(n));
      return n;
    }
    default:
      return 0;
  }
}
