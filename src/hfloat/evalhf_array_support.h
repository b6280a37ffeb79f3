// What the evalhf array operations share: hardware values of indices and
// bounds, their checks, and the truncation of a double to a machine integer.
#pragma once

#include <cmath>
#include <cstdint>

#include "eval/errors.h"
#include "hfloat/evalhf.h"
#include "hfloat/evalhf_core.h"
#include "numbers/numbers.h"

constexpr char kMsgEvalhfCannotEvaluate[] = "cannot evaluate %1 in evalhf";

// An imaginary part that makes the value real: +0.0, -0.0 or the pattern.
inline bool IsRealImaginaryPart(double im) { return im == 0.0 || IsNilZeroPattern(im); }

// The hardware value of e; literal integers and hardware floats are read
// directly (the walk gives the same).
inline void EvalhfValueOf(DAG e, EvalhfResult *r, _ThreadLocalData *state) {
  if (IsImmediate(e)) {
    *r = EvalhfReal((double)ImmediateValue(e));
  } else if (IsType(e, HFLOAT)) {
    *r = EvalhfReal(HFloatValue(e));
  } else {
    EvaluateHardwareNode(e, r, state);
  }
}

// A real number, else the messages for a non-number and a complex number.
inline double RealOfEvalhfValue(const EvalhfResult &r) {
  if (r.flag != kEvalhfNumber) KernelException(kMsgEvalhfNonNumeric);
  if (!IsRealImaginaryPart(r.im)) KernelException(kMsgEvalhfRealExpected);
  return r.re;
}

// An index or bound expression: a LOCAL of the current frame is read from its
// slot, anything else evaluated; the value must be a real number.
inline double EvalhfIndexValue(DAG e, _ThreadLocalData *state) {
  EvalhfResult r;
  EvalhfFrame *frame = EvalhfCurrentFrame(state);
  if (IsNode(e) && IsType(e, LOCAL) && frame != nullptr) {
    int64_t k = (int64_t)e[1];
    if (k < 1 || k > frame->localCount) KernelException(kMsgEvalhfNonNumeric);
    r = frame->locals[k];
  } else {
    EvalhfValueOf(e, &r, state);
  }
  return RealOfEvalhfValue(r);
}

// x truncated toward zero, when x is finite and the result fits 64 bits.
inline bool TruncateToInt64(double x, int64_t *out) {
  if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) return false;
  *out = (int64_t)std::trunc(x);
  return true;
}
