// The hardware-float support layer over the C library: <fenv.h> for the
// flags (per thread on Linux), the C99 complex functions and lgamma_r.
#include <fenv.h>
#include <math.h>

#include "platform/hfloat_support.h"

void ClearFPUExceptions() { feclearexcept(FE_ALL_EXCEPT); }

int ExceptionByEventNumber(int n) {
  static constexpr int kFlagOfEvent[] = {0, FE_INVALID, FE_DIVBYZERO, FE_OVERFLOW, FE_UNDERFLOW, FE_INEXACT};
  if (n < 1 || n > 5) return 0;
  return fetestexcept(kFlagOfEvent[n]) != 0;
}

FPUExceptionFlags TakeFPUExceptions() {
  FPUExceptionFlags flags;
  flags.raised = fetestexcept(FE_ALL_EXCEPT);
  fegetexceptflag(&flags.saved, FE_ALL_EXCEPT);
  return flags;
}

void PutBackFPUExceptions(const FPUExceptionFlags &flags) {
  if (fetestexcept(FE_ALL_EXCEPT) == flags.raised) return;
  fesetexceptflag(&flags.saved, FE_ALL_EXCEPT);
}

namespace {
using CDouble = _Complex double;

CDouble ToC(ComplexFloat64 z) {
  CDouble c;
  __real__ c = z.re;
  __imag__ c = z.im;
  return c;
}

ComplexFloat64 FromC(CDouble c) { return ComplexFloat64{__real__ c, __imag__ c}; }
}  // namespace

ComplexFloat64 hf_clog(ComplexFloat64 z) { return FromC(__builtin_clog(ToC(z))); }
ComplexFloat64 hf_csqrt(ComplexFloat64 z) { return FromC(__builtin_csqrt(ToC(z))); }
ComplexFloat64 hf_casin(ComplexFloat64 z) { return FromC(__builtin_casin(ToC(z))); }
ComplexFloat64 hf_cacos(ComplexFloat64 z) { return FromC(__builtin_cacos(ToC(z))); }
ComplexFloat64 hf_catan(ComplexFloat64 z) { return FromC(__builtin_catan(ToC(z))); }
ComplexFloat64 hf_casinh(ComplexFloat64 z) { return FromC(__builtin_casinh(ToC(z))); }
ComplexFloat64 hf_cacosh(ComplexFloat64 z) { return FromC(__builtin_cacosh(ToC(z))); }
ComplexFloat64 hf_catanh(ComplexFloat64 z) { return FromC(__builtin_catanh(ToC(z))); }

double hflgamma(double x) {
  int sign = 0;
  return lgamma_r(x, &sign);
}
