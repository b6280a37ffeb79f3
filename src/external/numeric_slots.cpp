// Numeric arithmetic on kernel numbers and the random-number entries. The
// operands are numbers already: nothing here evaluates or simplifies them.
// The draws come from the calling thread's generator, the stream the
// language's random builtins use on that thread.
#include "builtins/builtins.h"
#include "external/external_internal.h"
#include "external/slot_support.h"
#include "simplify/simplify.h"

namespace {

// The masks keep the low bits of an output; a bit count of 32 or more keeps
// all of it, and none keeps nothing.
uint32_t LowBitsMask(int64_t bits) {
  if (bits <= 0) return 0;
  return bits >= 32 ? ~uint32_t(0) : (uint32_t(1) << bits) - 1;
}

// The one output width at which a draw is masked and compared in 31 bits.
constexpr int64_t kWordDrawBits = 31;

// No draw can be accepted below a bound under 1: such a bound answers 0
// before the generator moves.
bool IsPositiveIntegerBound(DAG bound) {
  if (IsImmediate(bound)) return ImmediateValue(bound) >= 1;
  return IsType(bound, INTPOS);
}

uint64_t DrawBelow(uint64_t limit, int64_t bits, _ThreadLocalData *state) {
  for (;;) {
    uint64_t v = NextRandom32(state) & LowBitsMask(bits);
    if (v < limit) return v;
  }
}

DAG UniformBelow(DAG bound, int64_t bits, _ThreadLocalData *state) {
  if (!IsPositiveIntegerBound(bound)) return ImmediateInt(0);
  int fits = 0;
  int64_t value = IntegerWordValue(bound, &fits);
  if (bits > kWordDrawBits) {
    for (;;) {
      DAG v = RandomBits(bits, state);
      if (CompareIntegerMagnitudes(v, bound) < 0) return v;
    }
  }
  if (bits == kWordDrawBits && !fits) return ImmediateInt(NextRandom31(state));
  // A bound beyond a word with fewer bits than its length takes every masked value.
  uint64_t limit = fits ? uint64_t(value) : ~uint64_t(0);
  return NewUnsignedInteger(DrawBelow(limit, bits, state));
}

K_INT BoundBitLength(DAG bound, _ThreadLocalData *state) {
  if (!IsPositiveIntegerBound(bound)) return 0;
  return RandomBoundBits(bound, state);
}

}  // namespace

namespace kapi {

ALGEB KovraNumericAdd(ALGEB a, ALGEB b) {
  return WithKernelGmpAllocators([&] { return AddNumbers(a, b, CurrentThreadState()); });
}

ALGEB KovraNumericSubtract(ALGEB a, ALGEB b) {
  return WithKernelGmpAllocators([&] {
    DAG negated = NegateNumber(b);
    return AddNumbers(a, negated, CurrentThreadState());
  });
}

ALGEB KovraNumericMultiply(ALGEB a, ALGEB b) {
  return WithKernelGmpAllocators([&] { return MultiplyNumbers(a, b, CurrentThreadState()); });
}

ALGEB KovraNumericPower(ALGEB a, K_INT n) {
  return WithKernelGmpAllocators([&] {
    // The word power leaves exact complex numbers to the simplifier's power
    // rules; outside code gets their value all the same.
    DAG power = PowerNumberByWord(a, n);
    if (power != nullptr) return power;
    return Simplify(new3(DagTypeBits(POWER), a, Newint(n)), 1, CurrentThreadState());
  });
}

ALGEB KovraIntegerDivide(ALGEB a, ALGEB b, ALGEB *quotient) {
  return WithKernelGmpAllocators([&] { return IntegerRemainderQuotient(a, b, quotient); });
}

int KovraIntegerAbsCompare(ALGEB a, ALGEB b) { return CompareIntegerMagnitudes(a, b); }

ALGEB KovraFloatDivide(ALGEB a, ALGEB b) {
  return WithKernelGmpAllocators([&] { return DivideFloats(a, b); });
}

unsigned int KovraRandom32(void) {
  return WithKernelGmpAllocators([] { return NextRandom32(CurrentThreadState()); });
}

uint64_t KovraRandom64(void) {
  return WithKernelGmpAllocators([] { return NextRandom64(CurrentThreadState()); });
}

double KovraRandomDouble(void) {
  return WithKernelGmpAllocators([] { return NextRandomDouble(CurrentThreadState()); });
}

ALGEB KovraRandomFloat(void) {
  return WithKernelGmpAllocators([] {
    _ThreadLocalData *state = CurrentThreadState();
    int64_t digits = CurrentDigits(state);
    DAG bound = PowerOfTenInteger(digits, nullptr);
    DAG mantissa = UniformBelow(bound, BoundBitLength(bound, state), state);
    return newFLOAT(mantissa, NewInteger(-digits));
  });
}

ALGEB KovraRandomBits(K_INT n) {
  return WithKernelGmpAllocators([&] { return RandomBits(n, CurrentThreadState()); });
}

K_INT KovraRandomBitLength(ALGEB bound) {
  return WithKernelGmpAllocators([&] { return BoundBitLength(bound, CurrentThreadState()); });
}

int KovraRandomBelow(int bound, int bits) {
  return WithKernelGmpAllocators([&] {
    if (bound < 1) return 0;
    return int(DrawBelow(uint64_t(bound), bits, CurrentThreadState()));
  });
}

ALGEB KovraRandomUniform(ALGEB bound, K_INT bits) {
  return WithKernelGmpAllocators([&] { return UniformBelow(bound, bits, CurrentThreadState()); });
}

}  // namespace kapi
