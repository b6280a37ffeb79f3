// The AFM reader's storage, replaceable so that tests can refuse one request
// and see the reader give up cleanly.
#pragma once

#include <cstddef>

// realloc's contract: (null, n) allocates, (p, n) grows; null on failure.
using AfmReallocator = void *(*)(void *block, size_t bytes);
// Null restores the C library's realloc.
void SetAfmReallocator(AfmReallocator reallocator);
