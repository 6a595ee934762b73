// SHA-256 (FIPS 180-4), for the fingerprints of the tables the benchmarks
// write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

class Sha256 {
 public:
  Sha256();
  void update(const void* data, size_t size);
  // The digest as 64 lower-case hex digits; the object is spent afterwards.
  std::string hex();

 private:
  void block(const unsigned char* p);
  uint32_t h_[8];
  unsigned char buf_[64];
  size_t used_ = 0;
  uint64_t total_ = 0;
};

std::string sha256_hex(const void* data, size_t size);

// False when the published examples of the standard do not come out.
bool sha256_selftest();

}  // namespace bench
