// Memo files written byte by byte for the tests: an FPT header, memos of any
// type and length, references as the records hold them, signatures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace memotest {

inline void put_be32(std::vector<unsigned char>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 24);
  b[at + 1] = uint8_t(v >> 16);
  b[at + 2] = uint8_t(v >> 8);
  b[at + 3] = uint8_t(v);
}
inline uint32_t be32(const std::vector<unsigned char>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// An FPT file: the header (next free block, block size) and memos appended
// block-aligned.
struct Fpt {
  explicit Fpt(uint32_t blockSize, uint32_t headerBytes = 512) : blockSize(blockSize), bytes(headerBytes, 0) {
    const uint32_t b = blockSize ? blockSize : 64;
    bytes.resize((headerBytes + b - 1) / b * b, 0);
    put_be32(bytes, 4, blockSize);
    sync();
  }
  // Appends a memo with a block header (type, length); answers its block.
  uint32_t add(const std::string& data, uint32_t type = 1, int64_t length = -1) {
    const uint32_t b = blockSize ? blockSize : 64;
    const uint32_t block = uint32_t(bytes.size() / b);
    std::vector<unsigned char> head(8, 0);
    put_be32(head, 0, type);
    put_be32(head, 4, length < 0 ? uint32_t(data.size()) : uint32_t(length));
    bytes.insert(bytes.end(), head.begin(), head.end());
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.resize((bytes.size() + b - 1) / b * b, 0);
    sync();
    return block;
  }
  // Appends bytes without a block header (a V-field spill).
  uint32_t add_raw(const std::string& data) {
    const uint32_t b = blockSize ? blockSize : 64;
    const uint32_t block = uint32_t(bytes.size() / b);
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.resize((bytes.size() + b - 1) / b * b, 0);
    sync();
    return block;
  }
  void sync() { put_be32(bytes, 0, uint32_t(bytes.size() / (blockSize ? blockSize : 64))); }
  uint32_t blockSize;
  std::vector<unsigned char> bytes;
};

// A block number as an M field of other versions than 0x30 holds it.
inline std::string ref_text(uint32_t block, size_t width = 10) {
  std::string s = block ? std::to_string(block) : "";
  return std::string(width - s.size(), ' ') + s;
}
// ... and as tables of version 0x30 (and V-field spills) hold it.
inline std::string ref_binary(uint32_t block) {
  return std::string{char(block), char(block >> 8), char(block >> 16), char(block >> 24)};
}

inline std::string signature(bool picture, uint32_t size) {
  std::string s = picture ? "@ROQPIC@" : "@R_BLOB@";
  s += std::string{char(0), char(26), char(11), char(12)};
  s += ref_binary(size);
  return s;
}

// Every byte value, then more, `n` bytes in all.
inline std::string all_bytes(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + i / 256) & 0xFF);
  return s;
}

}  // namespace memotest
