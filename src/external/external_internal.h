// What the files of the external C API share: the kernel's slot functions,
// the kernel's error raise and the stand-in of an entry that is not built.
#pragma once

#include <type_traits>

#include "external/kernel_vector.h"
#include "eval/errors.h"
#include "numbers/numbers.h"

// Raises "<entry> is not available yet" for an entry that is not built yet.
[[noreturn]] void SlotNotAvailable(const char *entry);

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
