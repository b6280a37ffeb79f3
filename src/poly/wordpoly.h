// Polynomials over extension towers of GF(p) as flat machine-word arrays,
// for a prime p <= 3037000453: the array kernels (sums, products, remainders,
// inverses and gcds) and the conversions between recursive dense lists,
// ZPPOLY records and word arrays.
//
// A level-L array is [degree d (-1 for zero), slot 0, ..., slot d]; at level 0
// a slot is one residue in [0, p), at level L > 0 a slot is strides[L] words
// holding a level L-1 array. strides[0] = 1, strides[k+1] = deg(m_k) *
// strides[k] + 1. A tower is the minimal polynomials as arrays, top level
// first (m_{c-1}, ..., m_0), entry m_k taking strides[k+1] + strides[k] words;
// a kernel at level L is given m_{L-1} (the inverse kernels m_L) and finds
// the next lower entry by skipping strides[L] + strides[L-1] words.
//
// The array kernels never allocate or touch DAGs, and raise nothing while p is
// prime: a residue without inverse (p not prime) stops the inverse and gcd
// kernels with "the modular inverse does not exist". Preconditions the
// callers establish: every level-0 word in [0, p), every tower
// entry monic at every level, divisors of WordPolyRemainder monic, arrays and
// scratch large enough, outputs distinct from inputs.
#pragma once

#include <cstdint>

#include "store/dag.h"

// ---------------------------------------------------------------------------
// Array kernels modulo p
// ---------------------------------------------------------------------------

// Words of a level-L array of degree d: (d + 1) * strides[L] + 1.
int64_t WordPolySize(int64_t d, Word L, const int64_t *strides);
// a := a + b in place; a may equal b.
void WordPolyAdd(int64_t *a, const int64_t *b, Word L, const int64_t *strides, int64_t p);
// a := a - b in place. b is not preserved: what is copied from b into a (all
// of b when a is zero, at level >= 1 the slots beyond a's degree) is negated
// in b itself first.
void WordPolySubtract(int64_t *a, int64_t *b, Word L, const int64_t *strides, int64_t p);
void WordPolyNegate(int64_t *a, Word L, const int64_t *strides, int64_t p);
// out := a * b, coefficients reduced modulo the tower below L (tower points at
// m_{L-1}), not reduced in x_L. scratch: 6 * strides[L] words suffice.
void WordPolyMultiply(const int64_t *a, const int64_t *b, int64_t *out, Word L, const int64_t *strides,
                      const int64_t *tower, int64_t p, int64_t *scratch);
// out := a * b mod m for level-0 elements of degree <= 1 and a monic quadratic m.
void WordQuadraticMultiply(const int64_t *a, const int64_t *b, int64_t *out, const int64_t *m, int64_t p);
// a := a rem b in place for a monic b; the quotient is left in slots
// deg b .. deg a of a. Nothing happens when deg a < deg b.
void WordPolyRemainder(int64_t *a, const int64_t *b, Word L, const int64_t *strides, const int64_t *tower,
                       int64_t p, int64_t *scratch);
bool WordPolyIsOne(const int64_t *x, Word L);

// Scratch words a product or a remainder at level L needs: 6 * strides[L]
// (more only if a tower ever needed more than that bound).
int64_t WordPolyMultiplyScratch(Word L, const int64_t *strides);

// ---------------------------------------------------------------------------
// Inverses and gcds over a tower that need not be a field
// ---------------------------------------------------------------------------

// Result protocol: -1 is success; k >= 0 means m_k was found reducible and
// the output holds a monic factor g of m_k, 0 < deg g < deg m_k, as a level-k
// array with slots of strides[k] words.
constexpr int64_t kWordPolySuccess = -1;

// out := x^-1 mod m_0 (x non-zero, level 0, degree below deg m_0), or 0 with
// the factor. p2 is passed along unused. scratch: WordPolyInverseScratch(0).
int64_t WordPolyInverseUnivariate(const int64_t *x, int64_t *out, const int64_t *strides, const int64_t *m0,
                                  int64_t p, int64_t p2, int64_t *scratch);
// out := x^-1 in the tower up to level L (tower points at x's own modulus
// m_L), or k >= 0 with a monic factor of m_k. x non-zero.
int64_t WordPolyInverse(const int64_t *x, int64_t *out, Word L, const int64_t *strides, const int64_t *tower,
                        int64_t p, int64_t p2, int64_t *scratch);
// a := the monic gcd of a and b (level L over the tower below, tower points
// at m_{L-1}), or k < L with a = a monic factor of m_k. Both are overwritten;
// both must be non-zero.
int64_t WordPolyGcd(int64_t *a, int64_t *b, Word L, const int64_t *strides, const int64_t *tower, int64_t p,
                    int64_t *scratch);

// Scratch words of WordPolyInverse at level L (its output excluded: 16 *
// strides[L + 1]) and of WordPolyGcd at level L (17 * strides[L]), or their
// exact need if a tower ever needed more.
int64_t WordPolyInverseScratch(Word L, const int64_t *strides);
int64_t WordPolyGcdScratch(Word L, const int64_t *strides);

// ---------------------------------------------------------------------------
// Conversions between recursive dense lists, ZPPOLYs and word arrays
// ---------------------------------------------------------------------------

// A univariate recursive dense polynomial as a ZPPOLY in name modulo p (a DAG
// integer): a new node when buffer is null, else the record written at
// buffer (header without flag bits, never simplified, stored or returned).
// Every leaf enters as its residue in [0, p). The new node is not simplified.
DAG RecPolyToZppoly(DAG x, DAG name, DAG p, Word *buffer);
// Words of the record RecPolyToZppoly writes for x (d + 4, or 3 for zero).
Word RecPolyZppolyWords(DAG x);
// A ZPPOLY back as the integer 0 or the LIST of its coefficients (raw words
// as immediates). With release, z is disposed unless immediate or simplified.
DAG ZppolyToRecPoly(DAG z, bool release);
// Writes x (levels >= 1 indeterminates) as a level (levels - 1) array at
// destination; leaves are reduced into [0, p). Each coefficient list must
// fit its slot (strides sized for reduced tower elements).
void RecPolyToWordArray(int64_t *destination, DAG x, const int64_t *strides, Word levels, int64_t p);
// A level (levels - 1) array as a recursive dense polynomial (not simplified;
// the degree word is trusted).
DAG WordArrayToRecPoly(const int64_t *array, const int64_t *strides, Word levels);

// Tower helpers shared by the word paths. tower is the address of the first
// of the k minimal polynomials of a tower LIST (top level first).
//
// Fills strides[0 .. k] (strides[i + 1] = WordPolySize(deg m - 1, i, strides)
// for the tower element k - i) and answers the words of the WordTower. A unit
// minimal polynomial (degree 0: the zero ring) gets stride 1, so that its
// entry and the zero operands over it still fit.
int64_t ComputeWordStrides(const DAG *tower, int64_t k, int64_t *strides);
// Writes the WordTower (top level first) at destination.
void WriteWordTower(int64_t *destination, const DAG *tower, int64_t k, const int64_t *strides, int64_t p);

// a * b over a word-size tower of k levels (a, b non-zero with k + 1
// indeterminates, every minimal polynomial monic, p <= 3037000453, the
// coefficients of the operands and of the tower entries reduced below the
// degrees of their minimal polynomials). Works in the thread's
// WordScratchBuffer.
DAG RecPolyMultiplyWord(DAG a, DAG b, const DAG *tower, int64_t k, int64_t p);
