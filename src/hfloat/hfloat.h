// The hardware-float evaluator's services used by the rest of the kernel:
// machine values of expressions and evalhf of an expression.
#pragma once

#include "store/dag.h"

// The real part of the hardware-float value of x.
double DagToDouble(DAG x);
// evalhf of an expression, answered as a DAG.
DAG EvaluateHardwareFloat(DAG expression);
// The principal square root of a real double, through hfu_sqrt with its
// real_to_complex event: an HFLOAT, or a COMPLEX of two HFLOATs when the root
// has a nonzero or NaN imaginary part. Not simplified.
DAG HardwareRealSquareRoot(double x);
