// Residue arithmetic and array helpers shared by the word polynomial kernels.
#pragma once

#include <cstdint>

#include "poly/zppoly.h"
#include "store/dag.h"

// x mod p lifted into [0, p), for any signed x.
inline int64_t ReduceAccumulator(int64_t x, int64_t p) {
  int64_t r = x % p;
  return r < 0 ? r + p : r;
}
// p with p^2 and the ZPPOLY kernels' reducer, so that an accumulator in
// (-p^2, p^2) is reduced by a multiplication instead of a division.
struct WordModulus {
  int64_t p, p2;
  WordReducer reducer;
  explicit WordModulus(int64_t q) : p(q), p2(q * q), reducer(q) {}
  int64_t Reduce(int64_t x) const { return reducer(x < 0 ? x + p2 : x); }
};
inline int64_t AddResidue(int64_t x, int64_t y, int64_t p) {
  int64_t t = x + y;
  return t >= p ? t - p : t;
}
inline int64_t SubtractResidue(int64_t x, int64_t y, int64_t p) {
  int64_t t = x - y;
  return t < 0 ? t + p : t;
}
inline int64_t MultiplyResidues(int64_t x, int64_t y, int64_t p) { return x * y % p; }
// (a*b + c*d) mod p for residues: two products near p = 3037000453 exceed
// 2^63, so the accumulator is lowered by p^2 before the second.
inline int64_t LazyDot2(int64_t a, int64_t b, int64_t c, int64_t d, int64_t p) {
  int64_t acc = a * b;
  if (acc > 0) acc -= p * p;
  return ReduceAccumulator(acc + c * d, p);
}

// Words a level-L array occupies up to the end of its content.
inline int64_t WordArrayWords(const int64_t *a, Word L, const int64_t *strides) {
  return a[0] < 0 ? 1 : (a[0] + 1) * strides[L] + 1;
}
// The degree d lowered past slots (width s) of degree -1.
inline int64_t LowerSlotDegree(const int64_t *a, int64_t d, int64_t s) {
  while (d >= 0 && a[1 + d * s] < 0) d--;
  return d;
}
// A level L-1 array holding the unreduced product of two elements reduced by
// a minimal polynomial of degree dm (degree 2dm - 2), slots of sl words.
inline int64_t ProductArrayWords(int64_t dm, int64_t sl) { return (2 * dm - 1) * sl + 1; }
// The degree of m_k, read from the strides.
inline int64_t LevelDegree(Word k, const int64_t *strides) { return (strides[k + 1] - 1) / strides[k]; }
// tower points at m_{L-1} of a kernel at level L: the entry below it.
inline const int64_t *LowerTowerEntry(const int64_t *tower, Word L, const int64_t *strides) {
  return tower + strides[L] + strides[L - 1];
}

// Exact scratch words of a product or remainder at level L.
int64_t ArithmeticScratchWords(Word L, const int64_t *strides);

// WordPolyMultiply and WordPolyRemainder with the modulus prepared once by
// the caller, for kernels that call them many times.
void WordPolyMultiplyWith(const int64_t *a, const int64_t *b, int64_t *out, Word L, const int64_t *strides,
                          const int64_t *tower, const WordModulus &M, int64_t *scratch);
void WordPolyRemainderWith(int64_t *a, const int64_t *b, Word L, const int64_t *strides, const int64_t *tower,
                           const WordModulus &M, int64_t *scratch);
