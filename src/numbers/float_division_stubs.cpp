// Complex float division and the complex reciprocal in their least working
// form until the software-float library exists: both go through the complex
// integer power (z^-1) and the product of numbers; exact operands of a
// division become floats first, as a float quotient requires.
#include "builtins/builtins.h"
#include "numbers/numbers.h"

DAG DivideComplexFloats(DAG a, DAG b, _ThreadLocalData *state);
DAG ReciprocalComplex(DAG z, _ThreadLocalData *state);

static bool IsFloatLikeNumber(DAG x) {
  if (IsType(x, FLOAT) || IsType(x, HFLOAT)) return true;
  return IsType(x, COMPLEX) && (IsType(DagOp(x, 1), FLOAT) || IsType(DagOp(x, 1), HFLOAT));
}

DAG ReciprocalComplex(DAG z, _ThreadLocalData *state) {
  if (IsInfinite(z)) return ImmediateInt(0);
  return PowerComplexFloatInt(z, ImmediateInt(-1), state);
}

DAG DivideComplexFloats(DAG a, DAG b, _ThreadLocalData *state) {
  if (!IsFloatLikeNumber(a)) a = EvalFloat(a);
  if (!IsFloatLikeNumber(b)) b = EvalFloat(b);
  return MultiplyNumbers(a, PowerComplexFloatInt(b, ImmediateInt(-1), state), state);
}
