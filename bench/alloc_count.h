/* Allocations (malloc, calloc, realloc) made in the whole program so far. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif
unsigned long long allocation_count(void);
#ifdef __cplusplus
}
#endif
