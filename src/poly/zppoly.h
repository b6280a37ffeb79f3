// Modular polynomials (ZPPOLY) and their kernels: the node helpers, the
// integer modular inverse and power, and the coefficient-array kernels of
// products, division, gcds, resultants and powering modulo p.
//
// Node layout (store/dag.h has the mode test): word 1 the indeterminate (an
// EXPSEQ (outer, inner) for a bivariate one), word 2 the modulus p >= 2,
// words 3.. the coefficients in ascending degree, the leading one never zero.
// Word-size mode (ZppolyHasRawCoefficients): raw int64 residues in [0, p);
// integer mode: integer DAGs in [0, p), zero being the immediate 0.
//
// Coefficient arrays are Word pointers to the first coefficient with a
// degree (-1 for zero); a kernel given p reads them as raw residues when p
// is word-size and as integer DAGs otherwise.
#pragma once

#include "numbers/numbers.h"
#include "store/dag.h"

// ---------------------------------------------------------------------------
// Node helpers
// ---------------------------------------------------------------------------

constexpr Word kZppolyFirstCoefficient = 3;

inline Word *ZppolyCoefficients(DAG z) { return z + kZppolyFirstCoefficient; }
// The degree, -1 for the zero polynomial (the language's Degree answers 0).
inline int64_t ZppolyArrayDegree(DAG z) { return (int64_t)DagLength(z) - 4; }
// The word that stores zero in the mode of p: raw 0 or the immediate 0.
inline Word ZeroCoefficientWord(DAG p) { return IsWordSizeModulus(p) ? 0 : (Word)ImmediateInt(0); }
inline Word OneCoefficientWord(DAG p) { return IsWordSizeModulus(p) ? 1 : (Word)ImmediateInt(1); }
inline bool IsZeroCoefficientWord(Word w, bool raw) { return raw ? w == 0 : IsZeroWord((DAG)w); }

// A ZPPOLY {x, p} with room for that many coefficients, all zero in p's mode.
DAG NewZppoly(DAG x, DAG p, Word coefficients);
// Strips zero top coefficients (raw 0 or the immediate 0) and shrinks.
DAG ZppolyNormalize(DAG z);
// The largest index <= d whose coefficient is non-zero, or -1.
int64_t TrimCoefficientDegree(const Word *a, int64_t d, bool raw);
// n - 4 for n >= 5, else 0 (zero and constants alike).
int64_t ZppolyDegree(DAG z);
// The coefficient word as an integer DAG.
inline DAG CoefficientAsInteger(Word w, bool raw) { return raw ? Newint((int64_t)w) : (DAG)w; }
// The value v (an integer DAG in [0, p)) as a coefficient word of p's mode.
inline Word IntegerAsCoefficient(DAG v, bool raw) { return raw ? (Word)ImmediateValue(v) : (Word)v; }

// In-place word kernels on raw arrays (also used by the tower code).
int64_t ZppolyWordAdd(int64_t *target, const int64_t *source, int64_t dt, int64_t ds, int64_t p);
int64_t ZppolyWordSubtract(int64_t *target, const int64_t *source, int64_t dt, int64_t ds, int64_t p);
void ZppolyWordScale(int64_t c, int64_t *a, int64_t d, int64_t p);
int64_t ZppolyWordEval(DAG z, int64_t v, int64_t p);

bool ZppolyHasCoefficient(DAG z, DAG e);
int64_t ZppolyCountCoefficient(DAG z, DAG e);
DAG ZppolyReplaceTerm(DAG z, int64_t i, DAG v);
DAG ZppolySubstituteCoefficient(DAG z, DAG a, DAG b);

// Compatibility with a modulus (never raise).
bool IsZppolyModulo(DAG v, DAG p);
bool AreCompatibleZppolys(DAG v, DAG w, DAG p);
bool AreZppolysCompatibleSequence(DAG args, Word first, DAG p);
bool IsBivariateZppolyModulo(DAG v, DAG p);
bool IsResidueListModulo(DAG l, DAG p);
bool IsZppolyConstant(DAG a, DAG c);

// ---------------------------------------------------------------------------
// Integer modular inverse and power
// ---------------------------------------------------------------------------

// 0 when a has no inverse modulo m (and for m = 1).
int64_t InverseModWord(int64_t a, int64_t m);
// null when gcd(a, m) != 1; InverseModInteger(a, 1) is 0.
DAG InverseModInteger(DAG a, DAG m);
[[noreturn]] void RaiseNoModularInverse();
// a^n mod |m| in [0, |m|); "0^0 is undefined"; negative n through the inverse.
DAG PowerModInteger(DAG a, DAG n, DAG m);
// Bounds of the word routes.
constexpr int64_t kInverseWordRouteBound = 1518500249;
constexpr uint64_t kPowerWordRouteBound = uint64_t(1) << 32;

// ---------------------------------------------------------------------------
// Coefficient-array kernels
// ---------------------------------------------------------------------------

constexpr int64_t kWordSchoolbookDegree = 69;   // schoolbook while either degree <= 69
constexpr int64_t kIntegerPackingDegree = 15;   // integer mode packs above 15 on both
constexpr int64_t kWordRecursiveDivision = 600;
constexpr int64_t kIntegerRecursiveDivision = 100;

// x mod p for 0 <= x < 2^63 and a word-size p, by a multiplication with a
// precomputed reciprocal instead of a division.
struct WordReducer {
  uint64_t p, reciprocal;
  explicit WordReducer(int64_t modulus) : p((uint64_t)modulus), reciprocal(~uint64_t(0) / (uint64_t)modulus) {}
  int64_t operator()(int64_t x) const {
    uint64_t q = (uint64_t)(((unsigned __int128)(uint64_t)x * reciprocal) >> 64);
    uint64_t r = (uint64_t)x - q * p;
    while (r >= p) r -= p;
    return (int64_t)r;
  }
};

// Rows of words modulo p. SubtractScaledWordRow: t[i] := t[i] - e*b[i] for
// i < n, with t[i] in [0, p^2) before and after, e and b[i] in [0, p).
// ReduceWordRow: t[i] := t[i] mod p for t[i] in [0, p^2].
void SubtractScaledWordRow(int64_t *t, const int64_t *b, int64_t n, int64_t e, int64_t p);
void ReduceWordRow(int64_t *t, int64_t n, int64_t p);

// Products.
int64_t MultiplyWordArrays(const int64_t *a, const int64_t *b, int64_t *out, int64_t da, int64_t db, int64_t p);
// scratch: at least KaratsubaWorkspaceSize(e, e) + 2e + 1 words for
// e = max(da, db) div 2 + 1; each level takes 2H words (or one slice
// product's length) and passes the rest down.
int64_t KaratsubaWordArrays(const int64_t *a, const int64_t *b, int64_t *out, int64_t da, int64_t db,
                            int64_t *scratch, int64_t p);
int64_t KaratsubaWorkspaceSize(int64_t d1, int64_t d2);
// True when the word product of these degrees packs one coefficient per limb.
bool WordProductPacks(int64_t da, int64_t db, int64_t p);
int64_t MultiplyModArrays(const Word *a, const Word *b, Word *out, DAG s1, DAG s2, int64_t da, int64_t db, DAG p);
DAG MultiplyZppolys(DAG a, DAG b, DAG p);

// Differences, scaling, negation.
int64_t SubtractModArrays(Word *r, const Word *s, int64_t dr, int64_t ds, DAG p);
DAG ScaleZppolyCoefficients(DAG c, DAG a, Word n, DAG p);
DAG SubtractZppolys(DAG a, DAG b, DAG p);
DAG NegateZppoly(DAG a, DAG p);

// Division.
int64_t DivideModArrays(Word *r, const Word *b, DAG s1, DAG s2, int64_t dr, int64_t db, int64_t k, DAG inv, DAG p);
int64_t DivideModArraysRecursive(Word *A, const Word *B, DAG s1, DAG s2, int64_t da, int64_t db, int64_t k, Word *R,
                                 DAG inv, DAG p);
int64_t WordArrayRemainder(int64_t *A, const int64_t *B, int64_t *Q, int64_t da, int64_t db, int64_t inv, int64_t p);
// Either out-pointer may be null.
void ZppolyDivide(DAG a, DAG b, DAG *q, DAG *r, DAG p);

// Sums, derivative, evaluation.
DAG AddZppolys(DAG args, Word first, DAG p);
DAG ZppolyDiff(DAG a, DAG p);
DAG ZppolyEval(DAG a, DAG v, DAG p);
DAG ZppolyEvalList(DAG list, DAG v, DAG p);

// Conversions.
DAG ZppolyFromExpression(DAG e, DAG x, DAG p);
DAG ZppolyFromList(DAG list, DAG x, DAG p);
DAG ZppolyToList(DAG a);
DAG ZppolyToPoly(DAG a, DAG x);
DAG ZppolyCoeff(DAG a, int64_t i);
DAG ZppolyChangeModulus(DAG a, DAG n);

// Gcds, resultant, powering.
DAG ZppolyGcd(DAG a, DAG b, DAG p);
DAG ZppolyGcdex(DAG a, DAG b, DAG *s, DAG p);
DAG ZppolyResultant(DAG a, DAG b, DAG p);
int64_t WordArrayResultant(int64_t *a, int64_t *b, int64_t p, int64_t da, int64_t db);
DAG PowmodZppoly(DAG a, DAG n, DAG b, DAG p);

// The modp1 builtin: the front's checks, then the core on (f, p).
DAG Modp1Builtin(DAG args, DAG head, _ThreadLocalData *state);
DAG Modp1Core(DAG f, DAG p, _ThreadLocalData *state);
