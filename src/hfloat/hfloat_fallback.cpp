// The software-float fall-back of the hardware-float special functions: the
// call is rebuilt on software floats, evaluated by evalf at 18 digits and its
// value brought back to hardware floats. The settings it touches (the
// current evalhf frame, and UseHardwareFloats where the caller asks for it)
// are put back on every exit, errors included.
#include <cmath>

#include "eval/eval.h"
#include "eval/eval_internal.h"
#include "hfloat/special_functions.h"
#include "numbers/numbers.h"

namespace {

constexpr int kFallbackDigits = 18;

// A whole double as an integer: through a 64-bit integer where it fits,
// exactly from its 53-bit mantissa and binary exponent where it does not.
DAG IntegerOfWholeDouble(double d) {
  if (std::fabs(d) < 0x1p63) return Newint((int64_t)d);
  int binaryExponent;
  double fraction = std::frexp(d, &binaryExponent);
  DAG mantissa = Newint((int64_t)std::ldexp(fraction, 53));
  return MultiplyIntegers(mantissa, PowerIntegerByWord(ImmediateInt(2), binaryExponent - 53), nullptr);
}

// A hardware value as an expression: a real value alone, a purely imaginary
// one as a COMPLEX node of its imaginary part, otherwise both parts.
DAG FallbackArgumentDag(const FallbackArgument &a) {
  if (a.isInteger) return IntegerOfWholeDouble(a.value.re);
  ComplexFloat64 z = a.value;
  if (IsAbsentPart(z.im)) return HardwareToDefaultFloat(z.re);
  if (IsAbsentPart(z.re)) return new2(DagTypeBits(COMPLEX), HardwareToDefaultFloat(z.im));
  DAG re = HardwareToDefaultFloat(z.re);
  return new3(DagTypeBits(COMPLEX), re, HardwareToDefaultFloat(z.im));
}

// Puts the thread's evalhf frame, and UseHardwareFloats when it was changed,
// back when the fall-back ends, normally or by an error.
class FallbackStateGuard {
 public:
  FallbackStateGuard(_ThreadLocalData *state, bool deduce)
      : state_(state), frame_(EvalhfCurrentFrame(state)), deduce_(deduce) {
    if (deduce_) {
      saved_ = CurrentEnvironmentWord(kEnvUseHardwareFloats, state);
      WriteEnvironmentWord(state, kEnvUseHardwareFloats, Names().deduced);
    }
  }
  ~FallbackStateGuard() {
    EvalhfCurrentFrame(state_) = frame_;
    if (deduce_) WriteEnvironmentWord(state_, kEnvUseHardwareFloats, saved_);
  }
  FallbackStateGuard(const FallbackStateGuard &) = delete;
  FallbackStateGuard &operator=(const FallbackStateGuard &) = delete;

 private:
  _ThreadLocalData *state_;
  EvalhfFrame *frame_;
  bool deduce_;
  DAG saved_ = nullptr;
};

ComplexFloat64 HardwareValueOf(DAG expression, _ThreadLocalData *state) {
  EvalhfFrame *frame = EvalhfCurrentFrame(state);
  EvalhfResult r;
  EvaluateHardwareScalar(expression, &r, state);
  EvalhfCurrentFrame(state) = frame;
  return EvalhfComplex(r);
}

}  // namespace

ComplexFloat64 SoftwareFloatFallbackCore(const char *name, const FallbackArgument *arguments, int count,
                                         FallbackOptions options) {
  _ThreadLocalData *state = CurrentThreadState();
  // One or two arguments: the members have no more.
  DAG first = FallbackArgumentDag(arguments[0]);
  DAG sequence = count == 1 ? new2(DagTypeBits(EXPSEQ), first)
                            : new3(DagTypeBits(EXPSEQ), first, FallbackArgumentDag(arguments[1]));
  DAG function = naminstall(name);
  ComplexFloat64 value;
  DAG software;
  {
    FallbackStateGuard guard(state, options.deduceHardwareFloats);
    DAG call = newFUNCTION(function, sequence);
    software = EvalfAtDigits(call, ImmediateInt(kFallbackDigits), false, state);
    ClearEvalhfLeafMemo(state);
    value = HardwareValueOf(software, state);
  }
  if (options.overflowEvent && (IsInfinitePart(value.re) || IsInfinitePart(value.im))) {
    DAG operand = count == 1 ? DagOp(sequence, 1) : sequence;
    DAG answer = SignalNumericEvent(kNumericOverflow, function, operand, nullptr, software, 0);
    ClearEvalhfLeafMemo(state);
    value = HardwareValueOf(answer, state);
  }
  return value;
}

ComplexFloat64 SoftwareFloatFallback(const char *name, ComplexFloat64 z) {
  FallbackArgument a{z, false};
  return SoftwareFloatFallbackCore(name, &a, 1, {false, true});
}

ComplexFloat64 SoftwareFloatFallback(const char *name, ComplexFloat64 a, ComplexFloat64 b) {
  FallbackArgument arguments[2] = {{a, false}, {b, false}};
  return SoftwareFloatFallbackCore(name, arguments, 2, {true, false});
}
