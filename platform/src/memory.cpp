// Memory blocks: zero-filled heap blocks and the registry of live ones, so
// that a stray free or realloc is ignored instead of corrupting the heap.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "plat/platform.h"

namespace plat {
namespace {

struct BlockTable {
  std::mutex mutex;
  std::unordered_map<const void*, size_t> sizes;
};

BlockTable& blocks() {
  static BlockTable* table = new BlockTable;
  return *table;
}

// No allocator can give more than this; refusing it here also keeps the
// sanitizer's allocator from treating it as a fault.
constexpr size_t kMaxBlock = static_cast<size_t>(PTRDIFF_MAX);

}  // namespace

void* block_alloc(size_t size) {
  if (size > kMaxBlock) return nullptr;
  // A block of size 0 is valid and distinct from every other block.
  void* p = std::calloc(1, size == 0 ? 1 : size);
  if (p == nullptr) return nullptr;
  BlockTable& t = blocks();
  std::lock_guard<std::mutex> g(t.mutex);
  t.sizes[p] = size;
  return p;
}

void* block_realloc(void* block, size_t size) {
  if (block == nullptr || size > kMaxBlock) return nullptr;
  BlockTable& t = blocks();
  std::lock_guard<std::mutex> g(t.mutex);
  auto it = t.sizes.find(block);
  if (it == t.sizes.end()) return nullptr;
  size_t old = it->second;
  void* p = std::realloc(block, size == 0 ? 1 : size);
  if (p == nullptr) return nullptr;
  // Blocks stay zero-filled when they grow.
  if (size > old) std::memset(static_cast<char*>(p) + old, 0, size - old);
  t.sizes.erase(it);
  t.sizes[p] = size;
  return p;
}

void block_free(void* block) {
  if (block == nullptr) return;
  BlockTable& t = blocks();
  std::lock_guard<std::mutex> g(t.mutex);
  auto it = t.sizes.find(block);
  if (it == t.sizes.end()) return;
  t.sizes.erase(it);
  std::free(block);
}

bool block_is_live(const void* block) {
  if (block == nullptr) return false;
  BlockTable& t = blocks();
  std::lock_guard<std::mutex> g(t.mutex);
  return t.sizes.count(block) != 0;
}

size_t block_size(const void* block) {
  if (block == nullptr) return 0;
  BlockTable& t = blocks();
  std::lock_guard<std::mutex> g(t.mutex);
  auto it = t.sizes.find(block);
  return it == t.sizes.end() ? 0 : it->second;
}

size_t live_block_count() {
  BlockTable& t = blocks();
  std::lock_guard<std::mutex> g(t.mutex);
  return t.sizes.size();
}

}  // namespace plat
