// Uniform random words and integers from the calling thread's Mersenne-twister
// generator (its 624-word state in the thread state), by rejection on the
// bit length of the bound, so that a seed reproduces the values drawn.
#include "builtins/builtins.h"
#include "numbers/numbers.h"

namespace {

constexpr int kStateWords = 624, kShiftWords = 397;
constexpr uint32_t kMatrixA = 0x9908b0dfu, kUpperMask = 0x80000000u, kLowerMask = 0x7fffffffu;

void Twist(Word *mt) {
  for (int i = 0; i < kStateWords; i++) {
    uint32_t y = ((uint32_t)mt[i] & kUpperMask) | ((uint32_t)mt[(i + 1) % kStateWords] & kLowerMask);
    uint32_t v = (uint32_t)mt[(i + kShiftWords) % kStateWords] ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
    mt[i] = v;
  }
}

uint64_t Mask(int bits) { return bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1; }

}  // namespace

uint32_t NextRandomWord32(_ThreadLocalData *state) {
  Word *mt = state->randomState;
  if (state->randomNext == nullptr || state->randomNext >= mt + kStateWords) {
    Twist(mt);
    state->randomNext = mt;
  }
  uint32_t y = (uint32_t)*state->randomNext++;
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= y >> 18;
  return y;
}

int RandomBoundBits(DAG bound, _ThreadLocalData *state) {
  (void)state;
  if (IsImmediate(bound)) {
    int64_t b = ImmediateValue(bound);
    if (b <= 1) return 0;
    return 64 - __builtin_clzll((uint64_t)(b - 1));
  }
  DAG less = AddIntegers(bound, ImmediateInt(-1));
  if (IsImmediate(less)) return 64 - __builtin_clzll((uint64_t)ImmediateValue(less));
  return (int)GmpFunctionTable.sizeinbase(NodeMpz(less), 2);
}

uint64_t RandomBelow(uint64_t bound, int bits, _ThreadLocalData *state) {
  if (bound <= 1) return 0;
  for (;;) {
    uint64_t v = NextRandomWord32(state) & Mask(bits);
    if (v < bound) return v;
  }
}

uint64_t RandomBelow64(uint64_t bound, int bits, _ThreadLocalData *state) {
  if (bound <= 1) return 0;
  for (;;) {
    uint64_t hi = NextRandomWord32(state), lo = NextRandomWord32(state);
    uint64_t v = ((hi << 32) | lo) & Mask(bits);
    if (v < bound) return v;
  }
}

// n random bits: the first output masked to n mod 32 bits is the most
// significant part, then whole outputs are appended below it.
static DAG RandomBits(int bits, _ThreadLocalData *state) {
  int left = bits, partial = bits % 32;
  DAG v = ImmediateInt(0);
  if (partial > 0) {
    v = NewUnsignedInteger(NextRandomWord32(state) & Mask(partial));
    left -= partial;
  }
  DAG radix = NewUnsignedInteger(uint64_t(1) << 32);
  for (; left > 0; left -= 32) v = AddIntegers(MultiplyIntegers(v, radix), NewUnsignedInteger(NextRandomWord32(state)));
  return v;
}

DAG RandomInteger(DAG bound, int bits, _ThreadLocalData *state) {
  if (IsImmediate(bound) && ImmediateValue(bound) <= 1) return ImmediateInt(0);
  if (bits <= 31) {
    // Outputs masked to the bit length (31 bits: the top bit cleared).
    for (;;) {
      uint64_t v = NextRandomWord32(state) & Mask(bits);
      if (CompareIntegerValues(NewUnsignedInteger(v), bound) < 0) return NewUnsignedInteger(v);
    }
  }
  for (;;) {
    DAG v = RandomBits(bits, state);
    if (CompareIntegerValues(v, bound) < 0) return v;
  }
}
