// The hardware-float evaluator's services used by the rest of the kernel:
// machine values of expressions and evalhf of an expression.
#pragma once

#include "store/dag.h"

// The real part of the hardware-float value of x.
double DagToDouble(DAG x);
// evalhf of an expression, answered as a DAG.
DAG EvaluateHardwareFloat(DAG expression);
// The double nearest to mantissa·10^exponent and to mantissa·2^exponent
// (integer DAGs).
double MantissaExponentToDouble(DAG mantissa, DAG exponent);
double MantissaTimesPowerOfTwo(DAG mantissa, DAG exponent);
