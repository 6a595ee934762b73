/*
 * Exercises the block allocator through its public calls: allocate, query, resize and free. Counts
 * are compared with a starting value rather than with zero, so blocks held elsewhere don't disturb
 * the result. Freed and foreign pointers are passed on purpose, but the tests never read through
 * them; the allocator has to recognise a block by its address.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "plat/platform.h"

TEST(Memory, BlocksAreZeroFilledAndRegistered) {
  const size_t before = plat::live_block_count();
  auto* p = static_cast<unsigned char*>(plat::block_alloc(100));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0);
  EXPECT_TRUE(plat::block_is_live(p));
  EXPECT_EQ(plat::block_size(p), 100u);
  EXPECT_EQ(plat::live_block_count(), before + 1);
  plat::block_free(p);
  EXPECT_FALSE(plat::block_is_live(p));
  EXPECT_EQ(plat::block_size(p), 0u);
  EXPECT_EQ(plat::live_block_count(), before);
}

TEST(Memory, SizeZeroIsAValidDistinctBlock) {
  void* a = plat::block_alloc(0);
  void* b = plat::block_alloc(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_TRUE(plat::block_is_live(a));
  EXPECT_EQ(plat::block_size(a), 0u);
  // Resizing consumes a, so afterwards only b and c are left to free.
  void* c = plat::block_realloc(a, 16);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(plat::block_size(c), 16u);
  plat::block_free(b);
  plat::block_free(c);
}

TEST(Memory, FreeOfAnythingButALiveBlockDoesNothing) {
  const size_t before = plat::live_block_count();
  char* p = static_cast<char*>(plat::block_alloc(32));
  ASSERT_NE(p, nullptr);
  int on_stack = 7;
  plat::block_free(&on_stack);  // foreign pointer
  // Only the start address of a block names it: one byte further must leave p live.
  plat::block_free(p + 1);      // inside a block
  plat::block_free(nullptr);
  EXPECT_TRUE(plat::block_is_live(p));
  plat::block_free(p);
  plat::block_free(p);  // double free
  EXPECT_EQ(plat::live_block_count(), before);
  EXPECT_EQ(plat::block_realloc(p, 64), nullptr);  // freed block
  EXPECT_EQ(plat::block_realloc(&on_stack, 64), nullptr);
  EXPECT_EQ(on_stack, 7);
}

TEST(Memory, ReallocKeepsContentsAndZeroFillsGrowth) {
  auto* p = static_cast<unsigned char*>(plat::block_alloc(10));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "0123456789", 10);
  auto* q = static_cast<unsigned char*>(plat::block_realloc(p, 5000));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(std::memcmp(q, "0123456789", 10), 0);
  for (int i = 10; i < 5000; ++i) ASSERT_EQ(q[i], 0) << i;
  EXPECT_EQ(plat::block_size(q), 5000u);
  // The block may grow in place, so the old address must be dead only when the data moved.
  if (q != p) {
    EXPECT_FALSE(plat::block_is_live(p));
  }

  auto* r = static_cast<unsigned char*>(plat::block_realloc(q, 4));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::memcmp(r, "0123", 4), 0);

  // A request no allocator can meet fails and leaves the block as it was.
  EXPECT_EQ(plat::block_realloc(r, SIZE_MAX), nullptr);
  // After a failed resize the caller still owns r, which is why it is freed at the end.
  EXPECT_TRUE(plat::block_is_live(r));
  EXPECT_EQ(plat::block_size(r), 4u);
  EXPECT_EQ(std::memcmp(r, "0123", 4), 0);
  EXPECT_EQ(plat::block_alloc(SIZE_MAX), nullptr);
  plat::block_free(r);
}
