/* A counting allocator for the filter-evaluation report: the program's own
 * malloc, calloc and realloc, exported so that the engine, the platform
 * library and the driver bind to them; each counts and forwards to the C
 * library's allocator. */
#include <stddef.h>

#include "alloc_count.h"

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void __libc_free(void* block);

static unsigned long long g_allocations;

#define EXPORTED __attribute__((visibility("default")))

EXPORTED void* malloc(size_t size) {
  __atomic_add_fetch(&g_allocations, 1, __ATOMIC_RELAXED);
  return __libc_malloc(size);
}

EXPORTED void* calloc(size_t count, size_t size) {
  __atomic_add_fetch(&g_allocations, 1, __ATOMIC_RELAXED);
  return __libc_calloc(count, size);
}

EXPORTED void* realloc(void* block, size_t size) {
  __atomic_add_fetch(&g_allocations, 1, __ATOMIC_RELAXED);
  return __libc_realloc(block, size);
}

EXPORTED void free(void* block) { __libc_free(block); }

unsigned long long allocation_count(void) { return __atomic_load_n(&g_allocations, __ATOMIC_RELAXED); }
