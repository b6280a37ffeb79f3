// What the files of the external C API share: the kernel's slot functions,
// the kernel's error raise and the stand-in of an entry that is not built.
#pragma once

#include <cstdarg>

#include "eval/errors.h"
#include "external/kernel_vector.h"

// Raises "<entry> is not available yet" for an entry that is not built yet.
[[noreturn]] void SlotNotAvailable(const char *entry);

// The record of n (name text, object) pairs that follow in args: slot 119's
// work, shared by its serialised twin.
ALGEB RecordFromNamedValues(int n, va_list args);
