// A running hardware sum or product kept in one double: each step has the
// result and the events of the HFLOAT sum, product and quotient, and costs no
// allocation while the processor's answer needs none of their special rules
// and raises no event.
#pragma once

#include "store/dag.h"

enum class HardwareStep { kAdd, kMultiply, kDivide };

// *value op y. True while the running value stays a double (*value updated);
// false when a handler answered something other than an HFLOAT, which is then
// in *other and *value is left alone.
bool HardwareRunningStep(HardwareStep op, double *value, double y, DAG *other);
