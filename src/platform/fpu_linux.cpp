// The floating-point environment on Linux: fegetenv/feholdexcept to hold
// exceptions off, fesetenv to restore; only the outermost pair acts. While
// the kernel computes, subnormals are kept (flush-to-zero and
// denormals-are-zero off: a host built with fast-math turns them on) and
// rounding is to nearest, as the conversions of doubles assume.
#include <fenv.h>
#include <xmmintrin.h>

#include <mutex>

#include "platform/fpu.h"

namespace {
struct SavedEnvironment {
  fenv_t environment;
  int depth = 0;
};
thread_local SavedEnvironment Saved;
std::once_flag IeeeOnce;

constexpr unsigned kMxcsrFlushToZero = 1u << 15;
constexpr unsigned kMxcsrDenormalsAreZero = 1u << 6;
constexpr unsigned kMxcsrRoundingBits = 3u << 13;

void SelectIEEEArithmetic() {
  _mm_setcsr(_mm_getcsr() & ~(kMxcsrFlushToZero | kMxcsrDenormalsAreZero | kMxcsrRoundingBits));
  fesetround(FE_TONEAREST);
}
}  // namespace

void DisableFPUExceptions() {
  if (Saved.depth++ > 0) return;
  fegetenv(&Saved.environment);
  fenv_t held;
  feholdexcept(&held);
  SelectIEEEArithmetic();
}

void RestoreFPUExceptions() {
  if (Saved.depth == 0) return;
  if (--Saved.depth > 0) return;
  fesetenv(&Saved.environment);
}

void InitializeIEEEMath() {
  SelectIEEEArithmetic();
  std::call_once(IeeeOnce, [] { feclearexcept(FE_ALL_EXCEPT); });
}
