// What the files of the external C API share: the kernel's slot functions,
// the kernel's error raise and the stand-in of an entry that is not built.
#pragma once

#include <cstdarg>
#include <type_traits>

#include "eval/errors.h"
#include "eval/eval.h"
#include "external/external_messages.h"
#include "external/kernel_vector.h"
#include "numbers/numbers.h"

// The argument resolution of the entries: x itself when of the wanted type, a
// NAME's value of that type, else x evaluated one level; null is NULL.
DAG ResolveKovraArgument(DAG x, DagTypeId wanted);

// Runs work with the kernel's GMP allocators installed for the calling
// thread, restoring the caller's on the way out. An error unwinding past
// here pops them through the error procedure PushGmpAllocators pushes.
template <class F>
auto WithKernelAllocators(F &&work) -> decltype(work()) {
  _ThreadLocalData *state = CurrentThreadState();
  int pushed = PushGmpAllocators(state);
  auto finish = [&] {
    if (pushed) {
      PopErrorProc(state);
      PopGmpAllocators(true, state);
    }
  };
  if constexpr (std::is_void_v<decltype(work())>) {
    work();
    finish();
  } else {
    auto result = work();
    finish();
    return result;
  }
}

// The record of n (name text, object) pairs that follow in args: slot 119's
// work, shared by its serialised twin.
ALGEB RecordFromNamedValues(int n, va_list args);

// The thread's InTrappedExternalCall flag: nonzero while it runs inside
// KovraTrapError, where a serialised entry's error unwinds to that trap
// instead of being reported to the host.
inline Word &InTrappedExternalCall(_ThreadLocalData *state) { return state->externalApiWord; }
