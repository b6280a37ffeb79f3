// The hardware-float evaluator in its least form, until evalhf exists: the
// machine value of a number through the number layer, and an expression that
// evalhf cannot take handed back unevaluated.
#include "hfloat/hfloat.h"
#include "numbers/numbers.h"

double DagToDouble(DAG x) {
  if (IsType(x, COMPLEX)) {
    double re = 0.0, im = 0.0;
    ComplexValue(x, &re, &im);
    return re;
  }
  return FloatValue(x);
}

DAG EvaluateHardwareFloat(DAG expression) { return expression; }
