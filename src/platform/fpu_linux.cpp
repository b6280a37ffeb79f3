// The floating-point environment on Linux: fegetenv/feholdexcept to hold
// exceptions off, fesetenv to restore; only the outermost pair acts.
#include <fenv.h>

#include <mutex>

#include "platform/fpu.h"

namespace {
struct SavedEnvironment {
  fenv_t environment;
  int depth = 0;
};
thread_local SavedEnvironment Saved;
std::once_flag IeeeOnce;
}  // namespace

void DisableFPUExceptions() {
  if (Saved.depth++ > 0) return;
  fegetenv(&Saved.environment);
  fenv_t held;
  feholdexcept(&held);
}

void RestoreFPUExceptions() {
  if (Saved.depth == 0) return;
  if (--Saved.depth > 0) return;
  fesetenv(&Saved.environment);
}

void InitializeIEEEMath() {
  std::call_once(IeeeOnce, [] { feclearexcept(FE_ALL_EXCEPT); });
}
