// The AFM reader's storage, replaceable so that tests can refuse one request
// and see the reader give up cleanly; and the second look for faces that
// were missing.
#pragma once

#include <cstddef>

// realloc's contract: (null, n) allocates, (p, n) grows; null on failure.
using AfmReallocator = void *(*)(void *block, size_t bytes);
// Null restores the C library's realloc.
void SetAfmReallocator(AfmReallocator reallocator);

// Reads again the faces of AFMProcessFace that were missing or unusable, from
// the search directory as it is now; faces already read stay as they are.
void AFMRetryMissingFaces();
