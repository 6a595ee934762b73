// Compact leaves: the bit-packed entry descriptors and the prefix/pad
// compressed keys packed downward from the page end, decoded into a plain
// list of keys and record numbers and encoded back from one.
#pragma once

#include <cstdint>
#include <vector>

// The bit layout of one leaf's descriptors.
struct LEAFCODING {
  uint8_t recBits;
  uint8_t dupBits;
  uint8_t trailBits;
  uint8_t entrySize;
};

// A decoded leaf.
struct LEAFVIEW {
  uint32_t page = 0;
  bool valid = false;
  uint16_t attributes = 0;
  uint32_t left = 0xFFFFFFFFu;
  uint32_t right = 0xFFFFFFFFu;
  LEAFCODING coding{};
  int count = 0;
  std::vector<unsigned char> keys;  // count x key length
  std::vector<uint32_t> recs;
};

// Bits needed to write v (0 for 0).
int BITSFOR(uint32_t v);
// The layout a new leaf of an order starts from: duplicate and trailing bits
// for the key length, record bits for the record count (at least 12), raised
// until the descriptor is whole bytes.
LEAFCODING LEAFINITIALCODING(int keyLength, uint32_t recordCount);
// Widens the layout by whole bytes until record fits. False when it cannot
// (more than 32 record bits).
bool LEAFWIDENFOR(LEAFCODING* c, uint32_t record);
// Whether a stored layout is one this engine can read safely.
bool LEAFCODINGSOUND(const LEAFCODING& c, int keyLength);
// Decodes a leaf page. False (and *why) when the page breaks a rule of the
// format: its coding, counts, free bytes, or an entry reaching outside.
bool LEAFDECODE(const unsigned char* page, int keyLength, uint8_t pad, LEAFVIEW* out, const char** why);
// Stored bytes of key when it follows prev (null: the first entry of a leaf).
void LEAFENTRYCOUNTS(const unsigned char* prev, const unsigned char* key, int keyLength, uint8_t pad, int* dup,
                     int* trail);
// Bytes that entries [from, to) of keys take in a leaf of layout c (the
// first of them written whole).
int LEAFUSEDBYTES(const LEAFCODING& c, const unsigned char* keys, int from, int to, int keyLength, uint8_t pad);
// Writes a whole leaf page: header, descriptors, keys, zeros in the free
// space. False when the entries do not fit with a free byte left.
bool LEAFENCODE(unsigned char* page, uint16_t attributes, uint32_t left, uint32_t right, const LEAFCODING& c,
                int keyLength, uint8_t pad, const unsigned char* keys, const uint32_t* recs, int count);
// Little-endian and big-endian fields of a page image.
inline uint16_t get16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t get32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t get32be(const unsigned char* p) {
  return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}
inline void put16(unsigned char* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void put32be(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
