// Real and imaginary parts in their least form until the builtins of complex
// parts exist: numbers and the extended values are split exactly; any other
// expression gives the unevaluated call Re(x) or Im(x).
#include "builtins/builtins.h"
#include "numbers/numbers.h"

static bool IsRealValue(DAG x) {
  if (IsImmediate(x)) return true;
  if (HeaderType(x[0]) >= INTNEG && HeaderType(x[0]) <= HFLOAT) return true;
  return x == InfinityName() || x == UndefinedName() || IsNegativeInfinitySum(x);
}

static DAG Unevaluated(const char *name, DAG x) {
  return newFUNCTION(naminstall(name), new2(DagTypeBits(EXPSEQ), x));
}

DAG SimplifyRe(DAG x) {
  if (IsType(x, COMPLEX)) return ComplexRealPart(x);
  if (IsRealValue(x)) return x;
  return Unevaluated("Re", x);
}

DAG SimplifyIm(DAG x) {
  if (IsType(x, COMPLEX)) return ComplexImaginaryPart(x);
  if (x == UndefinedName()) return x;
  if (IsRealValue(x)) return ImmediateInt(0);
  return Unevaluated("Im", x);
}
