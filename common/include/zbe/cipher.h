// The record cipher both libraries share: the driver enciphers records and
// text memos of tables that have a password, the engine enciphers callers'
// buffers with it (VQ_ENCRYPT, VQ_DECRYPT).
//
// It is an obfuscation, not protection: the constants and the algorithm are
// in every copy of the libraries, so anyone who has them can read an
// enciphered table. The two constants below are frozen: changing them makes
// every table enciphered so far unreadable (the golden vectors of the tests
// fail first).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zbe {

// The fold multiplier of the seed and the generator multiplier of the byte
// stream (odd): the 16-bit and 32-bit golden-ratio constants.
constexpr uint32_t CRYPT_FOLD = 0x9E37u;
constexpr uint32_t CRYPT_GENERATOR = 0x9E3779B1u;
constexpr size_t CRYPT_KEY_SIZE = 8;

// The 32-bit odd seed of a key.
uint32_t CRYPTSEED(const uint8_t key[CRYPT_KEY_SIZE]);
// Enciphers (deciphers) length bytes from src into dst, which may be the
// same buffer. Every call starts a stream of its own at its first byte.
void CRYPTENCODE(const void* src, void* dst, const uint8_t key[CRYPT_KEY_SIZE], size_t length);
void CRYPTDECODE(const void* src, void* dst, const uint8_t key[CRYPT_KEY_SIZE], size_t length);
// The table key of an 8-byte zero-padded password block: the block
// enciphered with itself as the key. password and key may not overlap.
void CRYPTMAKEKEY(const uint8_t password[CRYPT_KEY_SIZE], uint8_t key[CRYPT_KEY_SIZE]);
// The 8-byte zero-padded block of a password text: at most its first 8
// characters count.
void CRYPTPASSWORDBLOCK(const char* password, uint8_t block[CRYPT_KEY_SIZE]);
// Zeroes key material in a way the optimiser does not drop.
void CRYPTWIPE(void* p, size_t n);

}  // namespace zbe
