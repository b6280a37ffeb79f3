// Recursive dense polynomial values: the zero test, validation of values and
// towers, the operand checks of the RPolyInterface operations, the thread's
// local name _Z and its WordScratchBuffer.
#include <cstdio>

#include "builtins/builtin_messages.h"
#include "eval/errors.h"
#include "numbers/numbers.h"
#include "poly/rpoly.h"
#include "simplify/simplify.h"

namespace {

constexpr char kMsgInverseDoesNotExist[] = "inverse does not exist, %1";

// The operation's half of each message, "(name) " in front.
constexpr char kBadIndeterminates[] = "invalid number of indeterminates";
constexpr char kBadPolynomial[] = "invalid polynomial";
constexpr char kBadCharacteristic[] = "invalid characteristic";
constexpr char kBadExtension[] = "invalid extension";
constexpr char kBadExtensions[] = "invalid extensions";
constexpr char kBadScalar[] = "invalid scalar";
constexpr char kBadIndex[] = "invalid index";
constexpr char kBadExponents[] = "argument must be a list of integers";

constexpr const char *kOperationNames[] = {
    "recadd", "recsub", "recneg", "GFqMUL", "GFqREM", "GFqGCD", "recsca",
    "recmul", "receval", "recrem", "scamul", "recinv", "recmon", "recgcd",
};

[[noreturn]] void RaiseCheck(RecPolyOperation op, const char *what) {
  char message[96];
  snprintf(message, sizeof message, "(%s) %s", RecPolyOperationName(op), what);
  KernelException(message);
}

// Zero by the three scalar rules (no COMPLEX).
bool IsZeroScalar(DAG x) {
  if (IsImmediate(x)) return IsZeroWord(x);
  switch (HeaderType(x[0])) {
    case FLOAT: return IsZeroWord(DagOp(x, 1));
    case HFLOAT: return HFloatValue(x) == 0.0;
    default: return false;
  }
}

bool IsValidRecPoly(DAG x, int64_t n, bool rational) {
  if (n < 0) return IsZeroValue(x);
  if (n == 0) return IsInteger(x) || (rational && IsType(x, RATIONAL));
  if (IsZeroValue(x)) return true;
  if (!IsType(x, LIST)) return false;
  DAG *c = RecPolyElements(x);
  for (int64_t i = RecPolyLength(x); i-- > 0;) {
    if (n == 1) {
      if (!(IsInteger(c[i]) || (rational && IsType(c[i], RATIONAL)))) return false;
    } else if (!IsZeroValue(c[i]) && !IsValidRecPoly(c[i], n - 1, rational)) {
      return false;
    }
  }
  return true;
}

// A count of indeterminates: a non-negative immediate.
bool ReadCount(DAG n, int64_t *out) {
  if (!IsImmediate(n) || ImmediateValue(n) < 0) return false;
  *out = ImmediateValue(n);
  return true;
}

// An integer characteristic, never negative.
bool IsCharacteristic(DAG p) {
  if (IsImmediate(p)) return ImmediateValue(p) >= 0;
  return IsType(p, INTPOS);
}

void CheckCount(RecPolyOperation op, DAG n, int64_t *out) {
  if (!ReadCount(n, out)) RaiseCheck(op, kBadIndeterminates);
}
void CheckValue(RecPolyOperation op, DAG x, int64_t n, DAG p, const char *what) {
  if (!IsRecPolyValid(x, n, p)) RaiseCheck(op, what);
}
void CheckTower(RecPolyOperation op, DAG T, int64_t n, DAG p) {
  if (!IsRecPolyTower(T, n, p)) RaiseCheck(op, kBadExtensions);
}
void CheckCharacteristic(RecPolyOperation op, DAG p) {
  if (!IsCharacteristic(p)) RaiseCheck(op, kBadCharacteristic);
}

}  // namespace

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

bool IsZeroValue(DAG x) {
  if (IsImmediate(x)) return IsZeroWord(x);
  if (HeaderType(x[0]) != COMPLEX) return IsZeroScalar(x);
  if (!IsZeroScalar(DagOp(x, 1))) return false;
  return DagLength(x) == 2 || IsZeroScalar(DagOp(x, 2));
}

bool IsRecPolyChar0(DAG x, int64_t n) { return IsValidRecPoly(x, n, true); }
bool IsRecPolyCharP(DAG x, int64_t n) { return IsValidRecPoly(x, n, false); }
bool IsRecPolyValid(DAG x, int64_t n, DAG p) { return IsValidRecPoly(x, n, IsZeroValue(p)); }

bool IsRecPolyTower(DAG T, int64_t n, DAG p) {
  if (!IsType(T, LIST)) return false;
  int64_t k = RecPolyLength(T);
  if (k > n) return false;
  DAG *m = RecPolyElements(T);
  for (int64_t j = 1; j <= k; j++)
    if (!IsRecPolyValid(m[k - j], j, p)) return false;
  return true;
}

int64_t RecPolyDegree(DAG x) {
  if (IsZeroValue(x)) return -1;
  return IsType(x, LIST) ? RecPolyLength(x) - 1 : 0;
}

DAG RecPolyFromElements(const DAG *elements, int64_t count) {
  if (count <= 0) return ImmediateInt(0);
  DAG s = newl2((Word)count + 1, DagTypeBits(EXPSEQ));
  for (int64_t i = 0; i < count; i++) DagOp(s, (Word)i + 1) = elements[i];
  return new2(DagTypeBits(LIST), s);
}

DAG RecPolyConstant(DAG c, int64_t n) {
  for (int64_t j = 0; j < n; j++) c = new2(DagTypeBits(LIST), new2(DagTypeBits(EXPSEQ), c));
  return c;
}

// ---------------------------------------------------------------------------
// Operand checks
// ---------------------------------------------------------------------------

const char *RecPolyOperationName(RecPolyOperation op) { return kOperationNames[op]; }

void CheckRecAddOperands(RecPolyOperation op, DAG a, DAG b, DAG n, DAG p, int64_t *nOut) {
  CheckCount(op, n, nOut);
  CheckValue(op, a, *nOut, p, kBadPolynomial);
  CheckValue(op, b, *nOut, p, kBadPolynomial);
  CheckCharacteristic(op, p);
}

void CheckRecNegOperands(DAG a, DAG n, DAG p, int64_t *nOut) {
  CheckCount(kRecNeg, n, nOut);
  CheckValue(kRecNeg, a, *nOut, p, kBadPolynomial);
  CheckCharacteristic(kRecNeg, p);
}

void CheckGFqOperands(RecPolyOperation op, DAG a, DAG b, DAG m, DAG p) {
  CheckValue(op, a, 2, p, kBadPolynomial);
  CheckValue(op, b, 2, p, kBadPolynomial);
  // The kernels need a true polynomial in z: degree 1 or more once zero top
  // coefficients are set aside.
  if (!IsRecPolyValid(m, 1, p) || RecPolyDegree(m) < 1) RaiseCheck(op, kBadExtension);
  int64_t top = RecPolyLength(m) - 1;
  while (top >= 1 && IsZeroValue(RecPolyElements(m)[top])) top--;
  if (top < 1) RaiseCheck(op, kBadExtension);
  // The word paths divide by p: characteristic 0 has no meaning here.
  if (!IsCharacteristic(p) || IsZeroValue(p)) RaiseCheck(op, kBadCharacteristic);
}

void CheckRecScaOperands(DAG a, DAG s, DAG n, DAG k, DAG T, DAG p, int64_t *nOut, int64_t *kOut) {
  CheckCount(kRecSca, n, nOut);
  CheckCount(kRecSca, k, kOut);
  // The scalar lives among the innermost indeterminates of a.
  if (*kOut > *nOut) RaiseCheck(kRecSca, kBadIndeterminates);
  CheckValue(kRecSca, a, *nOut, p, kBadPolynomial);
  CheckValue(kRecSca, s, *kOut, p, kBadScalar);
  CheckTower(kRecSca, T, *nOut, p);
  CheckCharacteristic(kRecSca, p);
}

void CheckRecMulOperands(RecPolyOperation op, DAG a, DAG b, DAG n, DAG T, DAG p, int64_t *nOut) {
  CheckCount(op, n, nOut);
  CheckValue(op, a, *nOut, p, kBadPolynomial);
  CheckValue(op, b, *nOut, p, kBadPolynomial);
  CheckTower(op, T, *nOut, p);
  CheckCharacteristic(op, p);
}

void CheckRecEvalOperands(DAG a, DAG i, DAG n, DAG v, DAG k, DAG T, DAG p, int64_t *iOut, int64_t *nOut,
                          int64_t *kOut) {
  if (!IsImmediate(i)) RaiseCheck(kRecEval, kBadIndex);
  *iOut = ImmediateValue(i);
  CheckCount(kRecEval, n, nOut);
  CheckCount(kRecEval, k, kOut);
  if (*iOut < 1 || *iOut > *nOut) RaiseCheck(kRecEval, kBadIndex);
  // The value takes the place of indeterminate i, so it lives among the
  // indeterminates below it.
  if (*kOut >= *iOut) RaiseCheck(kRecEval, kBadIndeterminates);
  CheckCharacteristic(kRecEval, p);
  CheckValue(kRecEval, a, *nOut, p, kBadPolynomial);
  CheckValue(kRecEval, v, *kOut, p, kBadPolynomial);
  CheckTower(kRecEval, T, *nOut, p);
}

void CheckScaMulOperands(DAG s, DAG a, DAG n, DAG T, DAG p, int64_t *nOut) {
  CheckCount(kScaMul, n, nOut);
  CheckValue(kScaMul, a, *nOut, p, kBadPolynomial);
  CheckValue(kScaMul, s, *nOut - 1, p, kBadScalar);
  CheckTower(kScaMul, T, *nOut - 1, p);
  CheckCharacteristic(kScaMul, p);
}

void CheckRecInvOperands(DAG a, DAG n, DAG T, DAG p, int64_t *nOut) {
  CheckCount(kRecInv, n, nOut);
  CheckValue(kRecInv, a, *nOut, p, kBadPolynomial);
  // The inverse is taken in the ring of the whole tower: one level per
  // indeterminate, none free.
  if (!IsRecPolyTower(T, *nOut, p) || RecPolyLength(T) != *nOut) RaiseCheck(kRecInv, kBadExtensions);
  CheckCharacteristic(kRecInv, p);
}

void CheckRecMonOperand(DAG L) {
  if (!IsType(L, LIST)) RaiseCheck(kRecMon, kBadExponents);
  DAG *e = RecPolyElements(L);
  for (int64_t i = RecPolyLength(L); i-- > 0;)
    if (!IsImmediate(e[i]) || ImmediateValue(e[i]) < 0) RaiseCheck(kRecMon, kBadExponents);
}

// ---------------------------------------------------------------------------
// Per-thread state
// ---------------------------------------------------------------------------
// _Z lives in the thread's protected node slot, the scratch buffer in the
// slot the collector marks.

DAG RecPolyIndeterminate(_ThreadLocalData *state) {
  if (state->fieldNodeSlot == nullptr) {
    DAG z = newLocalName("_Z", nullptr, EmptyExpseq);
    ProtectFromGC(z);
    state->fieldNodeSlot = z;
  }
  return state->fieldNodeSlot;
}

void ForgetWordScratchBuffer(_ThreadLocalData *state) { state->fieldPointerSlot = nullptr; }

void ReleaseWordScratchBuffer(_ThreadLocalData *state) {
  DAG b = state->fieldPointerSlot;
  state->fieldPointerSlot = nullptr;
  if (b != nullptr) dispose(b, DagLength(b), state);
}

DAG GrowWordScratchBuffer(Word w, _ThreadLocalData *state) {
  DAG b = state->fieldPointerSlot;
  if (b != nullptr && DagLength(b) >= w) return b;
  ReleaseWordScratchBuffer(state);
  b = newl2(w, DagTypeBits(BINARY));
  state->fieldPointerSlot = b;
  return b;
}

// ---------------------------------------------------------------------------
// Reports
// ---------------------------------------------------------------------------

void RaiseTowerZeroDivisor(DAG p, int64_t j, const DAG *tower, DAG factor) {
  DAG report = new5(DagTypeBits(EXPSEQ), p, ImmediateInt(j), RecPolyFromElements(tower, j), factor);
  if (j == 0) DagOp(report, 3) = new2(DagTypeBits(LIST), EmptyExpseq);
  KernelException(kMsgInverseDoesNotExist, Simplify(new2(DagTypeBits(LIST), report), 1, CurrentThreadState()));
}

void RaiseRecPolyDivisionByZero() { KernelException(kMsgDivisionByZero); }
