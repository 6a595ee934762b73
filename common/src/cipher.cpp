// The record cipher (see zbe/cipher.h).
#include "zbe/cipher.h"

#include <cstring>

namespace zbe {

namespace {

uint32_t swap_halves(uint32_t v) { return v << 16 | v >> 16; }

uint16_t key_word(const uint8_t* key, unsigned k) { return uint16_t(key[k] | key[k + 1] << 8); }

// The position and state of one stream.
struct Stream {
  explicit Stream(const uint8_t* key) : key(key) {
    const uint32_t seed = CRYPTSEED(key);
    state = swap_halves(seed);
    shift = uint16_t(seed);
  }
  // The shifts depend on the key and the position, not on the data, so both directions run through
  // the same ones. k cycles from 0 to 6, and at 6 the word reads key[7].
  void advance() {
    state *= CRYPT_GENERATOR;
    const uint16_t h = uint16_t(state >> 16) | 1u;
    shift = uint16_t(key_word(key, k) + h);
    k = k == 6 ? 0 : k + 1;
  }
  const uint8_t* key;
  uint32_t state;
  uint16_t shift;
  unsigned k = 0;
};

uint8_t rotate_right(uint8_t b, unsigned n) { return n ? uint8_t(b >> n | b << (8 - n)) : b; }
uint8_t rotate_left(uint8_t b, unsigned n) { return n ? uint8_t(b << n | b >> (8 - n)) : b; }

}  // namespace

uint32_t CRYPTSEED(const uint8_t key[CRYPT_KEY_SIZE]) {
  uint32_t acc = 0;
  for (unsigned k = 0; k < 7; ++k) acc = swap_halves(acc) * CRYPT_FOLD + key_word(key, k);
  return acc | 1u;
}

void CRYPTENCODE(const void* src, void* dst, const uint8_t key[CRYPT_KEY_SIZE], size_t length) {
  const auto* in = static_cast<const uint8_t*>(src);
  auto* out = static_cast<uint8_t*>(dst);
  Stream s(key);
  for (size_t i = 0; i < length; ++i) {
    // With shift 3, 0x41 turns to 0x28 and is stored as 0x2B; CRYPTDECODE subtracts first, then
    // turns back. Reading in[i] before writing out[i] lets src and dst be the same buffer.
    out[i] = uint8_t(rotate_right(in[i], s.shift % 8) + (s.shift & 0xFF));
    s.advance();
  }
}

void CRYPTDECODE(const void* src, void* dst, const uint8_t key[CRYPT_KEY_SIZE], size_t length) {
  const auto* in = static_cast<const uint8_t*>(src);
  auto* out = static_cast<uint8_t*>(dst);
  Stream s(key);
  for (size_t i = 0; i < length; ++i) {
    out[i] = rotate_left(uint8_t(in[i] - (s.shift & 0xFF)), s.shift % 8);
    s.advance();
  }
}

// key must not overlap password, which the stream still reads as its key while output is written.
void CRYPTMAKEKEY(const uint8_t password[CRYPT_KEY_SIZE], uint8_t key[CRYPT_KEY_SIZE]) {
  CRYPTENCODE(password, key, password, CRYPT_KEY_SIZE);
}

void CRYPTPASSWORDBLOCK(const char* password, uint8_t block[CRYPT_KEY_SIZE]) {
  // Clearing first gives zeros for a null password and pads a short one; a full block has no
  // terminator.
  std::memset(block, 0, CRYPT_KEY_SIZE);
  if (!password) return;
  for (size_t i = 0; i < CRYPT_KEY_SIZE && password[i]; ++i) block[i] = uint8_t(password[i]);
}

void CRYPTWIPE(void* p, size_t n) {
  // volatile keeps the compiler from dropping writes to memory that is not read again.
  volatile auto* v = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) v[i] = 0;
}

}  // namespace zbe
