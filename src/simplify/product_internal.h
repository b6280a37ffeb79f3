// The working state that the two halves of product simplification share (the
// factor pass and the completion), and the small tests of numbers and special
// values that both halves and the product builders read. Private to the
// product files of the simplifier.
#pragma once

#include "builtins/builtins.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

// Float services the product rules call that the number layer's header does
// not list yet (their least bodies live with the float services).
DAG DivideComplexFloats(DAG a, DAG b, _ThreadLocalData *state);
DAG ReciprocalComplex(DAG z, _ThreadLocalData *state);

// Kept in a namespace of their own: other simplifier files have helpers of the
// same names with other meanings.
namespace product {

// ---------------------------------------------------------------------------
// Numeric kinds, only ever raised while a product is simplified
// ---------------------------------------------------------------------------

enum ProductNumericKind : int { kExactKind = 2, kSoftwareFloatKind = 4, kHardwareFloatKind = 5 };

// The state of one SimplifyProduct call. Positions are word indexes of a pair's
// base (1, 3, 5 ...); 0 means none. A pair folded away is (0, 0) until the
// node is compacted.
struct ProductWork {
  DAG node;
  Word mode;
  _ThreadLocalData *state;
  Word accumulator;
  int kind;
  int sign;
  bool complexSeen;
  bool infinitySeen;
  bool recheck;
  Word deferredPi;
};

// ---------------------------------------------------------------------------
// Names the product rules recognise by address
// ---------------------------------------------------------------------------

struct ProductNames {
  DAG infinity, undefined, fail, pi, null, interval;
  DAG percent, percent2, percent3, ans;
  DAG times, divide, power, trueName, falseName;
};
// The installed names, looked up again after a restart has cleared them.
const ProductNames &GetProductNames();

// ---------------------------------------------------------------------------
// Tests of numbers
// ---------------------------------------------------------------------------

inline Word PairCount(DAG p) { return (DagLength(p) - 1) / 2; }
inline DagTypeId TypeOf(DAG x) { return x == nullptr ? DagTypeId(0) : DagType(x); }
// An immediate integer or a node of a type up to HFLOAT.
inline bool IsRealNumber(DAG x) { return x != nullptr && (IsImmediate(x) || HeaderType(x[0]) <= HFLOAT); }
// An integer or a RATIONAL.
inline bool IsExactRealNumber(DAG x) {
  return x != nullptr && (IsImmediate(x) || (HeaderType(x[0]) >= INTNEG && HeaderType(x[0]) <= RATIONAL));
}
inline bool IsIntegerWord(DAG x) { return x != nullptr && IsInteger(x); }
inline bool IsFloatNode(DAG x) { return IsType(x, FLOAT) || IsType(x, HFLOAT); }
// A FLOAT, an HFLOAT, or a COMPLEX whose first stored part is one.
inline bool IsFloatLike(DAG x) {
  if (IsFloatNode(x)) return true;
  return IsType(x, COMPLEX) && IsFloatNode(DagOp(x, 1));
}
// The COMPLEX of one stored part (its real part is zero).
inline bool IsPurelyImaginary(DAG x) { return IsType(x, COMPLEX) && DagLength(x) == 2; }
inline DAG ImaginaryPart(DAG z) { return DagOp(z, DagLength(z) - 1); }
inline DAG RealPartOrNull(DAG z) { return DagLength(z) == 3 ? DagOp(z, 1) : nullptr; }
// The FLOAT infinity with mantissa 1 or the HFLOAT +infinity.
bool IsPositiveFloatInfinity(DAG x);
// The FLOAT -0. (negative-zero mantissa) or the HFLOAT -0.0.
bool IsNegativeZero(DAG x);
// An HFLOAT NaN (quiet bit set, other than the all-ones pattern that reads as 0).
bool IsHardwareNaN(DAG x);
bool IsHardwareInfinity(DAG x);
// `undefined`, a float undefined, or a COMPLEX with such a part.
bool IsUndefinedLike(DAG x);
// A number, `infinity`, -infinity or `undefined`: what numeric events may answer.
bool IsExtendedNumber(DAG x);
// A number of the kinds the arithmetic reads (integer to COMPLEX).
bool IsNumberNode(DAG x);
bool IsNumericOneWord(DAG x);
// The integer n of a RATIONAL n/2, or null when r is no such rational.
DAG HalfIntegerNumerator(DAG r);
bool IsOneHalf(DAG r);

// ---------------------------------------------------------------------------
// Pair storage
// ---------------------------------------------------------------------------

// Removes the emptied (0, 0) pairs in place, keeping the accumulator, the
// deferred Pi and the tracked position (when given) on their pairs.
void CompactProduct(ProductWork &w, Word *track = nullptr);
// Makes room for `pairs` pairs right after word `after` (0: in front), in a
// new node when the block is full; positions at or behind the gap move up.
void InsertPairGap(ProductWork &w, Word after, Word pairs);
// Removes the pair at position pos at once.
void RemovePair(ProductWork &w, Word pos);

// e1 + e2 of two exponents: AddNumbers for numbers, a simplified sum otherwise.
DAG AddExponents(DAG e1, DAG e2, _ThreadLocalData *state);
// -e of an exponent: NegateNumber for numbers, a simplified sum otherwise.
DAG NegateExponent(DAG e, _ThreadLocalData *state);

// The completion of SimplifyProduct after the factor pass.
DAG CompleteProduct(ProductWork &w);

// The product returned without entering the table: in mode 0 it carries bit 44,
// so that it is copied before it is simplified again.
DAG ReturnUnsharedProduct(ProductWork &w);

}  // namespace product
