// Shared pieces of the hardware-float tests: complex values with absent
// parts, names and sequences, comparison of parts by class, sign and
// tolerance, and printing of parts for failure messages.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

#include "hfloat/evalhf.h"
#include "numbers/numbers.h"
#include "store/dag.h"

namespace hfloat_test {

constexpr double kNil = kIEEENilZero;
constexpr double kInf = kIEEEPosInfinity;
constexpr double kNaN = kIEEEQuietNaN;

inline ComplexFloat64 R(double x) { return {x, kNil}; }
inline ComplexFloat64 Im(double y) { return {kNil, y}; }
inline ComplexFloat64 C(double x, double y) { return {x, y}; }

inline DAG N(const char *text) { return naminstall(text); }
inline DAG Seq(DAG a) { return new2(DagTypeBits(EXPSEQ), a); }

// Parts agree: the same class, the same sign for zeros and infinities, and
// within a relative tolerance for finite numbers (exact when tolerance is 0).
inline bool SamePart(double got, double want, double tolerance) {
  if (IsAbsentPart(want)) return IsAbsentPart(got);
  if (IsAbsentPart(got)) return false;
  if (IsNaNPart(want)) return IsNaNPart(got);
  if (IsNaNPart(got)) return false;
  if (want == 0.0 || std::isinf(want)) return DoubleBits(got) == DoubleBits(want);
  if (tolerance == 0.0) return got == want;
  return std::fabs(got - want) <= tolerance * std::fabs(want);
}

inline std::string Show(double x) {
  if (IsAbsentPart(x)) return "absent";
  char buffer[40];
  snprintf(buffer, sizeof buffer, "%.17g", x);
  return buffer;
}
inline std::string Show(ComplexFloat64 z) { return "(" + Show(z.re) + ", " + Show(z.im) + ")"; }

}  // namespace hfloat_test
