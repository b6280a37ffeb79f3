// What the files of the external C API share: the kernel's slot functions,
// the kernel's error raise and the stand-in of an entry that is not built.
#pragma once

#include "external/kernel_vector.h"
#include "eval/errors.h"

// Raises "<entry> is not available yet" for an entry that is not built yet.
[[noreturn]] void SlotNotAvailable(const char *entry);

// The thread's InTrappedExternalCall flag: nonzero while it runs inside
// KovraTrapError, where a serialised entry's error unwinds to that trap
// instead of being reported to the host.
inline Word &InTrappedExternalCall(_ThreadLocalData *state) { return state->externalApiWord; }
