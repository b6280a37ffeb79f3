// Integers in the least form the object store needs: immediates and integer
// nodes of up to two limbs in the in-place GMP layout (header, {alloc, size},
// limb pointer, limbs). Arbitrary sizes arrive with the GMP binding.
#include "numbers/numbers.h"

#include "eval/errors.h"

static const char kMsgIntegerTooLarge[] = "integer too large for the store's integer layer";

// A node for the magnitude m (one or two limbs) with the given sign.
static DAG NewIntegerNode(unsigned __int128 m, bool negative) {
  Word limbs = (m >> 64) ? 2 : 1;
  DAG x = newl2(limbs + 3, DagTypeBits(negative ? INTNEG : INTPOS));
  int32_t size = negative ? -(int32_t)limbs : (int32_t)limbs;
  x[1] = limbs | ((Word)(uint32_t)size << 32);
  x[2] = (Word)(x + 3);
  x[3] = (Word)m;
  if (limbs == 2) x[4] = (Word)(m >> 64);
  return x;
}

static DAG FromInt128(__int128 v) {
  if (v >= -(__int128)kMaxImmediate && v <= (__int128)kMaxImmediate) return ImmediateInt((int64_t)v);
  bool negative = v < 0;
  unsigned __int128 m = negative ? (unsigned __int128)(-v) : (unsigned __int128)v;
  return NewIntegerNode(m, negative);
}

static __int128 ToInt128(DAG x) {
  if (IsImmediate(x)) return ImmediateValue(x);
  int32_t size = (int32_t)(x[1] >> 32);
  int32_t limbs = size < 0 ? -size : size;
  if (limbs > 2 || (limbs == 2 && (x[4] >> 63))) KernelException(kMsgIntegerTooLarge);
  unsigned __int128 m = x[3];
  if (limbs == 2) m |= (unsigned __int128)x[4] << 64;
  return size < 0 ? -(__int128)m : (__int128)m;
}

DAG NewInteger(int64_t v) { return FromInt128(v); }
DAG Newint(int64_t v) { return FromInt128(v); }
DAG NewUnsignedInteger(uint64_t v) { return FromInt128((__int128)v); }

int64_t IntegerWordValue(DAG x, int *fits) {
  __int128 v = ToInt128(x);
  *fits = v >= INT64_MIN && v <= INT64_MAX;
  return (int64_t)v;
}

DAG AddIntegers(DAG a, DAG b) { return FromInt128(ToInt128(a) + ToInt128(b)); }
DAG MultiplyIntegers(DAG a, DAG b) {
  __int128 x = ToInt128(a), y = ToInt128(b), r;
  if (__builtin_mul_overflow(x, y, &r)) KernelException(kMsgIntegerTooLarge);
  return FromInt128(r);
}
