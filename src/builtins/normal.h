// The core of the builtin `normal`, used by the simplifier and the numerator
// and denominator code.
#pragma once

#include "store/dag.h"

// x over a common denominator, expanded when the flag is set.
DAG NormalForm(DAG x, bool expanded);
