// Recursive dense polynomials over the rationals, GF(p) and extension towers:
// the value form, its zero test and validation, the operand checks of every
// RPolyInterface operation, the per-thread state, and the list kernels of
// sums, products, remainders, inverses and evaluation.
//
// A RecursiveDensePoly with n indeterminates is a number when n = 0 and
// otherwise the integer 0 or a LIST [c0, ..., cd] of coefficients (ascending
// degree in the main, outermost indeterminate), each with n - 1. A tower is a
// LIST [m1, ..., mk] of minimal polynomials, m1 with k indeterminates and mk
// univariate; the kernels receive it as the address of its first element and
// the count, entry 0 being the top one, one level down being (tower + 1,
// count - 1). The characteristic p is passed as received: zero in the sense
// of IsZeroValue means characteristic 0, otherwise a positive integer.
//
// The word-array form (WordPolyArray and its kernels) and the conversions
// between the forms live in wordpoly.h.
#pragma once

#include "store/dag.h"

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

// The integer 0 (including the word 2^63 + 1), a FLOAT of mantissa 0, an
// HFLOAT +-0.0, or a COMPLEX whose stored parts are all such zeros.
bool IsZeroValue(DAG x);

// Valid RecursiveDensePoly with n indeterminates in characteristic 0
// (integer and RATIONAL leaves), respectively p (integer leaves). A negative
// n admits only the zero value.
bool IsRecPolyChar0(DAG x, int64_t n);
bool IsRecPolyCharP(DAG x, int64_t n);
// The rule chosen by p: IsRecPolyChar0 when IsZeroValue(p).
bool IsRecPolyValid(DAG x, int64_t n, DAG p);
// T a LIST of at most n elements, its j-th from the end valid with j.
bool IsRecPolyTower(DAG T, int64_t n, DAG p);

// The elements of a LIST as an address and count (the form the kernels take
// towers and coefficient sequences in).
inline DAG *RecPolyElements(DAG list) { return reinterpret_cast<DAG *>(DagOp(list, 1) + 1); }
inline int64_t RecPolyLength(DAG list) { return (int64_t)DagLength(DagOp(list, 1)) - 1; }
// The zero polynomial as the kernels read it: a zero value or an empty LIST
// (valid input that has no leading coefficient to read).
inline bool IsZeroRecPoly(DAG x) { return IsZeroValue(x) || (IsType(x, LIST) && RecPolyLength(x) == 0); }
// Degree in the main indeterminate: -1 for the zero value, 0 for numbers.
int64_t RecPolyDegree(DAG x);

// p an immediate 0 < p <= 3037000453: the word paths apply.
inline bool IsWordSizeCharacteristic(DAG p) {
  return IsImmediate(p) && (int64_t)(Word)p > (int64_t)(Word)ImmediateInt(0) && (Word)p <= kMaxWordSizeModulusWord;
}

// A new LIST of the first count words of elements; count 0 gives the integer 0.
DAG RecPolyFromElements(const DAG *elements, int64_t count);
// The constant c with n indeterminates: [[...[c]...]] nested n deep.
DAG RecPolyConstant(DAG c, int64_t n);

// Helpers of the list kernels.
// Disposes a node made by a kernel unless it is shared (simplified), an
// immediate, or one of the nodes to keep.
void DisposeTemporary(DAG x, DAG keep1, DAG keep2 = nullptr);
// An EXPSEQ of coefficients made by a kernel, zero top coefficients removed
// in place: the integer 0 when none is left, else the LIST of it.
DAG FinishRecPolyCoefficients(DAG coefficients);
// Residues w[0..d] as the integer 0 (d < 0) or the LIST of immediates.
DAG WordsToRecPoly(const int64_t *w, int64_t d);
// An EXPSEQ holding each coefficient of a (two indeterminates) as a new
// ZPPOLY in z modulo p; disposed by DisposeZppolySequence.
DAG ZppolyCoefficientSequence(DAG a, DAG z, DAG p);
void DisposeZppolySequence(DAG s);
// Coefficients of a LIST without its zero top ones (zero values and empty
// lists; 0 for a non-list), and
// the LIST so shortened (x itself when it has none, 0 when none is left).
int64_t RecPolyTrimmedLength(DAG x);
DAG RecPolyWithoutZeroTop(DAG x);
// [[...[1]...]]: the constant 1 with any number of indeterminates.
bool IsRecPolyConstantOne(DAG x);

// ---------------------------------------------------------------------------
// Operand checks of the RPolyInterface operations
// ---------------------------------------------------------------------------
// Each runs its checks in order and raises the first failure's message
// "(operation) ..." through KernelException; none changes anything. n, k and
// i are the words as received; on success the out-parameters hold them as
// machine integers.

// In the order of the RPolyInterface ids: the value is id - 1.
enum RecPolyOperation : int {
  kRecAdd, kRecSub, kRecNeg, kGFqMul, kGFqRem, kGFqGcd, kRecSca, kRecMul,
  kRecEval, kRecRem, kScaMul, kRecInv, kRecMon, kRecGcd,
};
// The name shown in the messages: "recadd", "GFqMUL", ...
const char *RecPolyOperationName(RecPolyOperation op);

// recadd, recsub.
void CheckRecAddOperands(RecPolyOperation op, DAG a, DAG b, DAG n, DAG p, int64_t *nOut);
void CheckRecNegOperands(DAG a, DAG n, DAG p, int64_t *nOut);
// GFqMUL, GFqREM, GFqGCD: also p <= 0 ("invalid characteristic") and m = 0 or
// of degree below 1 ("invalid extension").
void CheckGFqOperands(RecPolyOperation op, DAG a, DAG b, DAG m, DAG p);
void CheckRecScaOperands(DAG a, DAG s, DAG n, DAG k, DAG T, DAG p, int64_t *nOut, int64_t *kOut);
// recmul, recrem, recgcd.
void CheckRecMulOperands(RecPolyOperation op, DAG a, DAG b, DAG n, DAG T, DAG p, int64_t *nOut);
// i in 1..n.
void CheckRecEvalOperands(DAG a, DAG i, DAG n, DAG v, DAG k, DAG T, DAG p, int64_t *iOut, int64_t *nOut,
                          int64_t *kOut);
void CheckScaMulOperands(DAG s, DAG a, DAG n, DAG T, DAG p, int64_t *nOut);
// T must have exactly n levels.
void CheckRecInvOperands(DAG a, DAG n, DAG T, DAG p, int64_t *nOut);
// Every exponent a non-negative immediate.
void CheckRecMonOperand(DAG L);

// ---------------------------------------------------------------------------
// Per-thread state
// ---------------------------------------------------------------------------

// The thread's local name _Z, the indeterminate of every ZPPOLY the kernels
// build; made and protected on first use.
DAG RecPolyIndeterminate(_ThreadLocalData *state);
// The WordScratchBuffer (a BINARY node): the slot is forgotten at the start
// of every interface call and released at its normal end.
void ForgetWordScratchBuffer(_ThreadLocalData *state);
void ReleaseWordScratchBuffer(_ThreadLocalData *state);
// A buffer of at least w words in all (header included), the present one when
// long enough, else a new one that replaces it. Addresses into the old buffer
// are dead afterwards.
DAG GrowWordScratchBuffer(Word w, _ThreadLocalData *state);

// "inverse does not exist, %1" with [p, j, [the j minimal polynomials from
// tower], factor], simplified.
[[noreturn]] void RaiseTowerZeroDivisor(DAG p, int64_t j, const DAG *tower, DAG factor);
[[noreturn]] void RaiseRecPolyDivisionByZero();

// Before a word path: a with every leaf taken into [0, p) (p non-zero), zero
// top coefficients and empty lists dropped, and every coefficient that lies
// in the tower reduced below the degree of its minimal polynomial
// (bottom-up, by recrem over the tower below), so that a non-zero result has
// a non-zero leading coefficient at every level. Reduced input comes back
// unchanged (one scan).
DAG RecPolyReduceOverTower(DAG a, int64_t n, const DAG *tower, int64_t c, DAG p);
// The tower with each entry so reduced over the entries below it; the
// address itself when nothing needs reducing, else the elements of a new
// EXPSEQ stored in *holder (keep it alive while in use).
const DAG *RecPolyReducedTower(const DAG *tower, int64_t c, DAG p, DAG *holder);

// ---------------------------------------------------------------------------
// Sums, differences, negation, scaling and products
// ---------------------------------------------------------------------------
// Results are new unsimplified nodes (or an operand itself); operands are
// never changed.

DAG recadd(DAG a, DAG b, int64_t n, DAG p);
DAG RecPolySubtract(DAG a, DAG b, int64_t n, DAG p);
DAG recneg(DAG a, int64_t n, DAG p);
// a * s, s with k <= n indeterminates (the innermost k of a's).
DAG recsca(DAG a, DAG s, int64_t n, int64_t k, const DAG *tower, int64_t c, DAG p);
DAG recmul(DAG a, DAG b, int64_t n, const DAG *tower, int64_t c, DAG p);
// a * b over GF(p)[z]/(m), two indeterminates; p > 0.
DAG MultiplyOverExtension(DAG a, DAG b, DAG m, DAG p);
// s * a, a with n indeterminates, s with n - 1 over a tower of k levels.
DAG scamul(DAG s, DAG a, int64_t n, const DAG *tower, int64_t k, DAG p);
// Following the last element of each nested LIST ends at the integer 1.
bool RecPolyIsMonicChain(DAG x);
// The word kernels divide by the minimal polynomials as monic ones: every
// entry's leading coefficient must be the constant 1 of the level below.
// RecPolyIsMonicChain alone also passes z^2 y^2 + ..., whose word remainders
// would be wrong, so the word paths are gated on this test.
bool IsWordTower(const DAG *tower, int64_t c);

// ---------------------------------------------------------------------------
// Remainder, quotient and inverse
// ---------------------------------------------------------------------------

// The remainder of a by b in the main indeterminate (unsimplified); the
// quotient, simplified, into *quotient unless it is null. A zero b raises
// "division by zero".
DAG recrem(DAG a, DAG b, int64_t n, const DAG *tower, int64_t c, DAG p, DAG *quotient);
// Over GF(p)[z]/(m), two indeterminates; any a (zero and low degree answered
// at once), b non-zero. The word form takes p as its machine value.
DAG DivideOverExtension(DAG a, DAG b, DAG m, DAG p, DAG *quotient);
DAG DivideOverExtensionWord(DAG a, DAG b, DAG m, int64_t p, DAG *quotient);
// a^-1 in the ring of the tower (tower with k levels, k = n at the top call).
DAG recinv(DAG a, int64_t n, const DAG *tower, int64_t k, DAG p);
// The word-size path of recinv: k = n, p a word-size prime.
DAG RecPolyInverseWord(DAG a, const DAG *tower, int64_t k, int64_t p);

// ---------------------------------------------------------------------------
// Evaluation
// ---------------------------------------------------------------------------

// a with indeterminate i (1 innermost, n the main one) replaced by v, a
// polynomial with k indeterminates; T the tower LIST.
DAG receval(DAG a, int64_t i, int64_t n, DAG v, int64_t k, DAG T, DAG p);
