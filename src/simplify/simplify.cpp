// The simplifier driver: gives every node that kernel code builds its
// canonical form and answers the one shared copy of it. Already canonical
// words return at once, an equal shared node is answered from the table, and
// everything else is simplified by type (operands first, then the type's own
// rules) and entered in the simplification table.
#include <pthread.h>

#include <atomic>
#include <cstring>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "platform/platform.h"
#include "poly/poly.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"
#include "store/heap.h"
#include "store/shared_copy.h"
#include "store/word_hash.h"

const char kTooManyLevelsOfRecursion[] = "too many levels of recursion";
const char kInvalidAssignmentLhs[] = "invalid left hand side of assignment";
const char kInvalidMultipleAssignmentLhs[] = "invalid left hand side of multiple assignment";
const char kOverloadedIndexInMultipleAssignment[] =
    "overloaded `?[]` is invalid on the left hand side of multiple assignment";
static const char kBadId[] = "bad id";

int64_t StackLimit = 0;
// Past the recursion limit an error of another kind may still go deeper; this
// much stack is kept back from everything, so that raising still has room.
constexpr int64_t kStackHardMarginBytes = 65536;
// When the thread's stack cannot be measured.
constexpr int64_t kAssumedStackBytes = int64_t(8) << 20;

// Header flags of the driver.
constexpr Word kUnsharedCopyBit = kCopyBeforeSimplifyBit;            // 44
constexpr Word kPendingValuesBit = HeaderBit(45);                    // TABLE's HASHTAB, RTABLE
constexpr Word kHasTableBit = kContainsMutableBit;                   // 49
constexpr Word kModuleDefinitionCopyBit = HeaderBit(46);             // MODDEF
constexpr Word kListInlineBit = HeaderBit(41);                       // LIST
constexpr Word kModulePackedBit = HeaderBit(41);                     // MODULE
constexpr Word kModuleSqueezedBit = HeaderBit(42);                   // MODULE

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

namespace {

inline bool Carries49(DAG x) { return IsNode(x) && (x[0] & kHasTableBit); }

bool AnyOperandCarries49(DAG x, Word from = 1) {
  for (Word i = from; i < DagLength(x); i++)
    if (Carries49(DagOp(x, i))) return true;
  return false;
}

inline DAG Unwrap(DAG x) {
  return IsType(x, EXPSEQ) && DagLength(x) == 2 ? DagOp(x, 1) : x;
}

inline void SimplifyOperand(DAG x, Word i, Word mode, _ThreadLocalData *state) {
  DAG e = DagOp(x, i);
  // Simplify's quick answers inline, as most operands take them.
  if (e == nullptr || (!state->SimplifierScope && (IsImmediate(e) || IsSimplified(e)))) return;
  DagOp(x, i) = Simplify(e, mode, state);
}

void SimplifyOperands(DAG x, Word from, Word mode, _ThreadLocalData *state) {
  for (Word i = from; i < DagLength(x); i++) SimplifyOperand(x, i, mode, state);
}

// SimplifyOperands for a node hashed by its words, with h its hash as it came
// (0 when unknown): h while no operand changed, else 0.
uint64_t SimplifyOperandsKeepingHash(DAG x, Word mode, uint64_t h, _ThreadLocalData *state) {
  for (Word i = 1; i < DagLength(x); i++) {
    DAG before = DagOp(x, i);
    SimplifyOperand(x, i, mode, state);
    if (DagOp(x, i) != before) h = 0;
  }
  return h;
}

// The common end: the stored equal node, or the result itself once stored.
DAG EnterInTable(DAG r, bool carry49, uint64_t h = 0) {
  if (!IsNode(r)) return r;
  return EnterSharedCopy(r, kSimplifiedBit | (carry49 ? kHasTableBit : 0), h);
}

inline DAG PopBarrier(_ThreadLocalData *state) {
  PopSimplifierMark(kExpressionBarrier, state);
  return nullptr;
}

DAG BoundOperator(const char *text, _ThreadLocalData *state) {
  return MapBoundName(naminstall(text), state);
}

// Simplify(p(args...)) for a rebound operator.
DAG CallBound(DAG p, DAG args, Word mode, _ThreadLocalData *state) {
  return Simplify(newFUNCTION(p, args), mode, state);
}

}  // namespace

int64_t CountSequenceItems(DAG x) {
  if (x == nullptr) return 0;
  if (!IsType(x, EXPSEQ)) return 1;
  int64_t n = 0;
  for (Word i = 1; i < DagLength(x); i++) n += CountSequenceItems(DagOp(x, i));
  return n;
}

// ---------------------------------------------------------------------------
// Machine stack depth
// ---------------------------------------------------------------------------

// Single-threaded mode has one kernel state, so one set of bounds serves it
// without the thread-local access (a call in the shared library).
StackBounds SharedStack;

namespace {

thread_local StackBounds ThreadStack;

int64_t MeasureUsableStack(Word *base) {
  uintptr_t low = 0;
  size_t size = 0;
  if (!OsThreadStack(&low, &size)) return kAssumedStackBytes;
  int64_t usable = (int64_t)((uintptr_t)base - low);
  if (usable <= 0 || usable > (int64_t)size) return kAssumedStackBytes;
  return usable;
}

}  // namespace

int64_t StackBytesInUse(_ThreadLocalData *state) {
  char here;
  return (int64_t)((char *)state->stackBase - &here);
}

// The bounds measured for this thread's stack once, then the test; apart from
// CheckStackDepth so that its common way (bounds known, depth well inside
// them) sets up no frame for the measurement.
[[gnu::noinline]] void CheckStackDepthMeasured(_ThreadLocalData *state, int64_t used) {
  StackBounds &b = MultithreadedMode ? ThreadStack : SharedStack;
  if (b.base != state->stackBase) {
    b.base = state->stackBase;
    b.usable = MeasureUsableStack(state->stackBase);
  }
  int64_t safe = b.usable - kStackReserveBytes;
  if (safe > 0) state->stackSafeBytes = safe;
  int64_t limit = StackLimit > 0 ? StackLimit : safe;
  // A stack limit of kernelopts above a thread's own stack (a kernel thread
  // started with a small one) still stops the recursion at the hard margin,
  // before the stack runs out.
  if (StackLimit > 0 && limit > b.usable - kStackHardMarginBytes) limit = b.usable - kStackHardMarginBytes;
  if (used <= limit) return;
  if (state->ErrorKind == kErrorOrdinary || used > b.usable - kStackHardMarginBytes) {
    state->ErrorKind = kErrorRecursion;
    KernelException(kTooManyLevelsOfRecursion);
  }
}

// ---------------------------------------------------------------------------
// Per-type rules
// ---------------------------------------------------------------------------

namespace {

// Unshared results: a relation, sequence or list with an unshared operand is
// answered as it is; bit 44 travels up from the operand that decides.
enum UnsharedOrder { kFirstToLast, kLastToFirst, kLeftThenRight };

bool IsUnsharedResult(DAG x, UnsharedOrder order) {
  Word n = DagLength(x);
  DAG decider = nullptr;
  if (order == kLastToFirst) {
    for (Word i = n; i-- > 1;)
      if (IsNode(DagOp(x, i)) && !IsSimplified(DagOp(x, i))) {
        decider = DagOp(x, i);
        break;
      }
  } else {
    for (Word i = 1; i < n; i++)
      if (IsNode(DagOp(x, i)) && !IsSimplified(DagOp(x, i))) {
        decider = DagOp(x, i);
        break;
      }
  }
  if (decider == nullptr) return false;
  if (order == kLeftThenRight) {
    DAG left = DagOp(x, 1), right = DagOp(x, 2);
    if ((IsNode(left) && (left[0] & kUnsharedCopyBit)) || (IsNode(right) && (right[0] & kUnsharedCopyBit)))
      x[0] |= kUnsharedCopyBit;
  } else if (decider[0] & kUnsharedCopyBit) {
    x[0] |= kUnsharedCopyBit;
  }
  return true;
}

DAG FinishWithUnshared(DAG x, UnsharedOrder order, uint64_t h = 0) {
  if (IsUnsharedResult(x, order)) return x;
  return EnterInTable(x, AnyOperandCarries49(x), h);
}

// Rebound relation operators: p(left, right), or p[m](...) for a left side
// of m items; `>` and `>=` take the operands exchanged.
DAG CallBoundRelation(DAG p, DAG left, DAG right, bool exchange, Word mode, _ThreadLocalData *state) {
  int64_t m = CountSequenceItems(left);
  DAG procedure = p;
  if (m != 1) procedure = new3(DagTypeBits(TABLEREF), p, new2(DagTypeBits(EXPSEQ), ImmediateInt(m)));
  DAG args = exchange ? new3(DagTypeBits(EXPSEQ), right, left) : new3(DagTypeBits(EXPSEQ), left, right);
  return CallBound(procedure, args, mode, state);
}

// ---- Moving constants (LESSEQ, LESSTHAN) ----

Word HFloatBits(DAG x) { return x[1]; }
constexpr Word kSignMask = Word(1) << 63;
constexpr Word kPositiveInfinityBits = 0x7FF0000000000000ull;
constexpr Word kExponentBits51to62 = 0x7FF8000000000000ull;
constexpr Word kAllButSign = 0x7FFFFFFFFFFFFFFFull;

bool IsFiniteRealConstant(DAG x) {
  if (IsImmediate(x)) return true;
  if (x == nullptr) return false;
  switch (HeaderType(x[0])) {
    case INTNEG: case INTPOS: case RATIONAL:
      return true;
    case FLOAT: {
      DAG e = DagOp(x, 2);
      return e != UndefinedName() && e != InfinityName();
    }
    case HFLOAT: {
      Word bits = HFloatBits(x) & ~kSignMask;
      if (bits == kPositiveInfinityBits) return false;
      if ((bits & kExponentBits51to62) == kExponentBits51to62 && bits != kAllButSign) return false;
      return true;
    }
    default:
      return false;
  }
}

bool HasConstantTerm(DAG x) {
  if (IsFiniteRealConstant(x)) return true;
  if (IsType(x, SUM)) {
    for (Word i = 1; i + 1 < DagLength(x); i += 2)
      if (IsFiniteRealConstant(DagOp(x, i))) return true;
    return false;
  }
  if (IsType(x, POLY)) return DagLength(x) >= 4 && x[DagLength(x) - 2] == 0;
  return false;
}

// The constant of a left side to move across, or null.
DAG LeftConstantTerm(DAG left) {
  if (IsType(left, SUM)) {
    for (Word i = 1; i + 1 < DagLength(left); i += 2)
      if (IsFiniteRealConstant(DagOp(left, i))) return DagOp(left, i);
    return nullptr;
  }
  if (IsType(left, POLY) && DagLength(left) >= 4 && left[DagLength(left) - 2] == 0)
    return DagOp(left, DagLength(left) - 1);
  return nullptr;
}

DAG Minus(DAG side, DAG c, _ThreadLocalData *state) {
  return Simplify(new5(DagTypeBits(SUM), side, ImmediateInt(1), c, ImmediateInt(-1)), 1, state);
}

void MoveConstants(DAG x, _ThreadLocalData *state) {
  DAG left = DagOp(x, 1), right = DagOp(x, 2);
  bool leftConstant = IsFiniteRealConstant(left);
  if (!leftConstant && !IsType(left, SUM) && !IsType(left, POLY)) return;
  if (leftConstant) {
    if (IsFiniteRealConstant(right) || !HasConstantTerm(right)) return;
    DAG zero = ImmediateInt(0);
    if (IsType(left, HFLOAT))
      zero = HardFloatZero;
    else if (IsType(left, FLOAT))
      zero = SoftFloatZero;
    DagOp(x, 2) = Minus(right, left, state);
    DagOp(x, 1) = zero;
    return;
  }
  if (!HasConstantTerm(right)) return;
  DAG c = LeftConstantTerm(left);
  if (c == nullptr) return;
  DagOp(x, 1) = Minus(left, c, state);
  DagOp(x, 2) = Minus(right, c, state);
}

// ---- Complex parts ----

inline bool IsFloatNode(DAG x) { return IsType(x, FLOAT) || IsType(x, HFLOAT); }

void NormalizeComplexParts(DAG x, _ThreadLocalData *state) {
  if (DagLength(x) != 3) return;
  DAG re = DagOp(x, 1), im = DagOp(x, 2);
  if (IsFloatNode(re) != IsFloatNode(im)) {
    Word other = IsFloatNode(re) ? 2 : 1;
    DAG part = DagOp(x, other);
    bool keep = IsType(part, COMPLEX) && IsType(DagOp(part, 1), HFLOAT) && UseHardwareFloatsInEffect(state);
    if (!keep) DagOp(x, other) = Simplify(EvalFloat(part), 1, state);
  }
  re = DagOp(x, 1);
  im = DagOp(x, 2);
  if (IsType(re, HFLOAT) && IsType(im, FLOAT)) DagOp(x, 2) = Simplify(GetFloatDouble(im), 1, state);
  if (IsType(im, HFLOAT) && IsType(re, FLOAT)) DagOp(x, 1) = Simplify(GetFloatDouble(re), 1, state);
}

// ---- FLOAT ----

DAG SimplifyFloat(DAG x, Word mode, _ThreadLocalData *state) {
  Word originalLength = DagLength(x);
  DAG f = CheckFloatExponent(x);
  if (f != x) {
    if (IsNode(f) && IsSimplified(f)) return f;
    x = f;
  }
  DefinitionRecord *context = state->ProcedureContext;
  if (context != nullptr && HasHfloatOption(context->definition))
    return EnterInTable(GetFloatDouble(x), false);
  SimplifyOperand(x, 1, mode, state);
  if (DagOp(x, 1) == ImmediateInt(0))
    DagOp(x, 2) = ImmediateInt(0);
  else
    SimplifyOperand(x, 2, mode, state);
  if (DagLength(x) > 3) SimplifyOperand(x, 3, mode, state);
  if (DagLength(x) > 4) {
    if (originalLength > 4 && DagLength(f) == 4)
      ShrinkDag(x, DagLength(x), 4);
    else
      SimplifyOperand(x, 4, mode, state);
  }
  return EnterInTable(x, false);
}

// ---- Polynomials ----

}  // namespace

bool IsValidPolyExponentWord(Word word, DAG variables) {
  if (!IsType(variables, EXPSEQ) || DagLength(variables) <= 2) return true;
  int n = int(DagLength(variables)) - 1;
  Word sum = 0;
  for (int i = 1; i <= n; i++) sum += PolyWordField(word, i, n);
  return sum == PolyWordDegree(word, n);
}

namespace {

// The expanded sum is simplified in the caller's mode: in mode 0 its
// cancelling terms stay.
DAG ExpandAndSimplify(DAG poly, int flag, Word mode, _ThreadLocalData *state) {
  return Simplify(ExpandPoly(poly, flag), mode, state);
}

// Strictly decreasing words and non-increasing words, every coefficient
// non-zero; false in *valid when a coefficient is no integer or a word is
// not well formed.
void ScanPolyTerms(DAG poly, bool *strictly, bool *nonIncreasing, bool *valid) {
  *strictly = *nonIncreasing = *valid = true;
  DAG variables = DagOp(poly, 1);
  bool single = PolyVariableCount(poly) == 1;
  Word previous = ~Word(0), n = DagLength(poly);
  for (Word i = kPolyFirstTerm; i + 1 < n; i += 2) {
    DAG c = DagOp(poly, i + 1);
    Word word = poly[i];
    // A one-variable word is its exponent, an immediate integer's value.
    if (!IsInteger(c) || !IsValidPolyExponentWord(word, variables) || (single && word > Word(kMaxImmediate))) {
      *valid = false;
      return;
    }
    bool zero = c == ImmediateInt(0) || (Word)c == kNegativeZeroWord;
    if (zero || word >= previous) *strictly = false;
    if (zero || word > previous) *nonIncreasing = false;
    previous = word;
  }
}

bool HasEqualNeighbours(DAG poly) {
  Word n = DagLength(poly);
  for (Word i = kPolyFirstTerm; i + 3 < n; i += 2)
    if (poly[i] == poly[i + 2]) return true;
  return false;
}

DAG SimplifyPoly(DAG poly, Word mode, _ThreadLocalData *state) {
  SimplifyOperand(poly, 1, mode, state);
  if (DagLength(poly) < kPolyMinimumWords) return ExpandAndSimplify(poly, 0, mode, state);
  DAG vars = DagOp(poly, 1);
  if (!IsType(vars, EXPSEQ) || DagLength(vars) < 2 || DagLength(vars) > Word(kMaxPolyVariables) + 1)
    return ExpandAndSimplify(poly, 0, mode, state);
  Word nv = DagLength(vars) - 1;
  bool disordered = false;
  for (Word i = 1; i <= nv; i++) {
    DAG v = DagOp(vars, i);
    if (!IsValidPolyVariable(v)) return ExpandAndSimplify(poly, 0, mode, state);
    if (i > 1 && (v == DagOp(vars, i - 1) || !IsLessOrEqualInSetOrder(DagOp(vars, i - 1), v))) disordered = true;
  }
  if (disordered) {
    if (SortPolyVariables(poly) == nullptr) return ExpandAndSimplify(poly, 1, mode, state);
    SimplifyOperand(poly, 1, mode, state);
    vars = DagOp(poly, 1);
    nv = DagLength(vars) - 1;
  }
  bool strictly, nonIncreasing, valid;
  ScanPolyTerms(poly, &strictly, &nonIncreasing, &valid);
  if (!valid) return ExpandAndSimplify(poly, 1, mode, state);
  if (!nonIncreasing) {
    SortPolyTermsInPlace(poly);
    if (mode == 0) CombinePolyTermsKeepingCancellation(poly);
  }
  if (!strictly && mode == 1) {
    CombineLikePolyTerms(poly, ImmediateInt(0));
    strictly = true;
  }
  Word n = DagLength(poly);
  if (n < kPolyMinimumWords || PolyWordDegree(poly[kPolyFirstTerm], int(nv)) < 2)
    return ExpandAndSimplify(poly, 1, mode, state);
  bool immediate = true;
  Word all = 0;
  for (Word i = kPolyFirstTerm; i + 1 < n; i += 2) {
    if (!IsImmediate(DagOp(poly, i + 1))) SimplifyOperand(poly, i + 1, mode, state);
    if (!IsImmediate(DagOp(poly, i + 1))) immediate = false;
    all |= poly[i];
  }
  if (immediate)
    poly[0] |= kPolyImmediateCoefficientsBit;
  else
    poly[0] &= ~kPolyImmediateCoefficientsBit;

  // Variables that occur in no term are dropped.
  if (nv > 1) {
    int n0 = int(nv);
    Word kept = 0;
    for (int i = 1; i <= n0; i++)
      if (PolyWordField(all, i, n0) != 0) kept++;
    if (kept < nv) {
      DAG newVars = ShallowCopyDag(vars);
      Word at = 1;
      for (int i = 1; i <= n0; i++)
        if (PolyWordField(all, i, n0) != 0) DagOp(newVars, at++) = DagOp(vars, Word(i));
      for (Word i = at; i <= nv; i++) DagOp(newVars, i) = nullptr;
      ShrinkDag(newVars, nv + 1, kept + 1);
      if (kept >= 2) {
        int k = int(kept) + 1;
        int topBits = 64 / k + 64 % k;
        if (PolyWordDegree(all, n0) >> topBits) return ExpandAndSimplify(poly, 1, mode, state);
      }
      newVars = Simplify(newVars, mode, state);
      RepackPolyExponents(poly, newVars);
    }
  }
  if (mode == 0 && !strictly) strictly = !HasEqualNeighbours(poly);
  if (!strictly && mode == 0) {
    poly[0] |= kUnsharedCopyBit;
    return poly;
  }
  return EnterInTable(poly, false);
}

// ---- Assignments ----

bool IsAssignableTarget(DagTypeId t, bool inSequence) {
  switch (t) {
    case NAME: case MEMBER: case TABLEREF: case DCOLON: case CATENATE: case FUNCTION:
    case LOCAL: case PARAM: case LEXICAL:
      return true;
    case LIST:
      return !inSequence;
    default:
      return false;
  }
}

DAG SimplifyAssign(DAG x, Word mode, _ThreadLocalData *state) {
  DAG lhs = DagOp(x, 1);
  DagTypeId lt = DagType(lhs);
  DAG indexer = nullptr;
  if (lt == EXPSEQ) {
    bool indexBound = false;
    for (Word i = 1; i < DagLength(lhs); i++) {
      DAG e = DagOp(lhs, i);
      DagTypeId et = DagType(e);
      if (!IsAssignableTarget(et, true)) KernelException(kInvalidMultipleAssignmentLhs);
      if (et == TABLEREF && state->SimplifierScope) {
        if (!indexBound) indexBound = BoundOperator("?[]", state) != nullptr;
        if (indexBound) KernelException(kOverloadedIndexInMultipleAssignment);
      }
    }
  } else if (!IsAssignableTarget(lt, false)) {
    KernelException(kInvalidAssignmentLhs);
  } else if (lt == TABLEREF && state->SimplifierScope) {
    indexer = BoundOperator("?[]", state);
  }
  DAG rhs = DagOp(x, 2);
  if (indexer != nullptr) {
    // The table and its index, not the entry, are the call's arguments.
    SimplifyOperand(lhs, 1, mode, state);
    SimplifyOperand(lhs, 2, mode, state);
  } else {
    SimplifyOperand(x, 1, mode, state);
  }
  if ((IsType(rhs, PROC) || IsType(rhs, MODDEF)) && !IsSimplified(rhs)) state->AssignedName = DagOp(x, 1);
  SimplifyOperand(x, 2, mode, state);
  x[0] |= kSimplifiedBit;
  if (indexer != nullptr) {
    rhs = DagOp(x, 2);
    if (!IsType(rhs, EXPSEQ)) rhs = new2(DagTypeBits(EXPSEQ), rhs);
    DAG args = new4(DagTypeBits(EXPSEQ), DagOp(lhs, 1), new2(DagTypeBits(LIST), DagOp(lhs, 2)),
                    new2(DagTypeBits(LIST), rhs));
    return CallBound(indexer, args, mode, state);
  }
  if (Carries49(DagOp(x, 1)) || Carries49(DagOp(x, 2))) x[0] |= kHasTableBit;
  return x;
}

// ---- PROC: simplified under its address lock ----

DAG SimplifyProcedure(DAG x, Word mode, _ThreadLocalData *state) {
  if (!MultithreadedMode) {
    if (IsSimplified(x)) return x;
    return ProcessParameterDeclarations(x, mode, state);
  }
  // Both the lock and the raised depth are given back when the procedure
  // simplifier raises: other threads would spin on this PROC for ever, and
  // collections would stay suspended.
  AddressLockRegion lock(x, state);
  return IsSimplified(x) ? x : ProcessParameterDeclarations(x, mode, state);
}

// ---- TABLE, MODDEF, MODULE ----

DAG SimplifyTable(DAG x, Word mode, _ThreadLocalData *state) {
  SimplifyOperand(x, 1, mode, state);
  SimplifyOperand(x, 2, mode, state);
  // A TABLE always carries bit 49, from the moment it can be found.
  DAG s = EnterInTable(x, true);
  DAG entries = DagLength(s) > 3 ? DagOp(s, 3) : nullptr;
  if (IsNode(entries) && (entries[0] & kPendingValuesBit)) {
    TableIterator it;
    if (StartTableIteration(entries, &it))
      for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it))
        pair[1] = (Word)Simplify((DAG)pair[1], mode, state);
    entries[0] &= ~kPendingValuesBit;
  }
  return s;
}

// Element values the .k reader stored as read (bit 45): simplified once, in
// place. The bit goes first, so that an element holding the rtable itself
// finds nothing more to do. NAG-sparse values follow the index vectors, one
// per dimension of capacity (word 6) entries; the in-use count says how many
// hold values. Hashed sparse data keeps its values in a table of its own.
static void SimplifyPendingRtableElements(DAG x, _ThreadLocalData *state) {
  x[0] &= ~kPendingValuesBit;
  int code = RtableDatatypeCodeOf(x);
  if ((code != RTABLE_DAG && code != RTABLE_CXDAG) || RtableIsHashedSparse(x)) return;
  Word *slots = static_cast<Word *>(RtableData(x));
  if (slots == nullptr) return;
  int64_t count = RtableStorageSize(x);
  if (RtableIsNagSparse(x)) {
    slots += (int64_t)RtableNumDims(x) * count;
    count = RtableSparseInUse(x);
  }
  if (code == RTABLE_CXDAG) count *= 2;
  for (int64_t i = 0; i < count; i++) {
    DAG e = reinterpret_cast<DAG>(slots[i]);
    if (e != nullptr) slots[i] = (Word)Simplify(e, 1, state);
  }
}

DAG SimplifyModuleDefinition(DAG x, Word mode, _ThreadLocalData *state) {
  DAG auxiliary = nullptr;
  DAG r = ProcessModuleDefinition(x, mode, &auxiliary, state);
  if (!IsNode(r) || IsSimplified(r)) return r;
  // The line information goes where the description would be: a module with
  // a description keeps it and has none.
  if (IsType(auxiliary, EXPSEQ) && DagLength(auxiliary) > 1 && IsType(DagOp(auxiliary, 1), LIST) &&
      IsType(DagOp(r, 6), EXPSEQ) && DagLength(DagOp(r, 6)) == 1)
    DagOp(r, 6) = IsSimplified(auxiliary) ? auxiliary : Simplify(auxiliary, mode, state);
  DAG s = EnterSharedCopy(r, kSimplifiedBit | kHasTableBit, 0);
  if (s != r) CopyModuleDefinitionWords(s, r);
  return s;
}

bool IsNamedOption(DAG x, const char *text) {
  if (!IsType(x, NAME)) return false;
  if (x == naminstall(text)) return true;
  return !IsSimplified(x) && strcmp(DagText(x), text) == 0;
}

DAG SimplifyModule(DAG x, Word mode, _ThreadLocalData *state) {
  DAG definition = DagOp(x, 2);
  if (IsType(definition, MODDEF)) {
    if (DagLength(definition) > 9 && DagOp(definition, 9) != nullptr && !IsSimplified(definition))
      SimplifyOperand(definition, 9, mode, state);
    DagOp(x, 2) = definition = Simplify(definition, mode, state);
    DAG options = IsType(definition, MODDEF) ? DagOp(definition, 3) : nullptr;
    if (IsType(options, EXPSEQ) && DagLength(options) == 3 && IsNamedOption(DagOp(options, 1), "record") &&
        IsType(DagOp(definition, 2), EXPSEQ) && DagLength(DagOp(definition, 2)) == 1 &&
        DagLength(definition) <= 10) {
      if (IsNamedOption(DagOp(options, 2), "packed")) x[0] |= kModulePackedBit;
      if (IsNamedOption(DagOp(options, 2), "squeezed")) x[0] |= kModuleSqueezedBit;
    }
  } else {
    DagOp(x, 2) = Simplify(definition, mode, state);
  }
  return EnterInTable(x, true);
}

// ---- EXPSEQ ----

// h: the hash of x as it came (0 if unknown); it still holds when no operand
// changed, which spares hashing the sequence again (argument sequences).
DAG SimplifySequence(DAG x, Word mode, uint64_t h, _ThreadLocalData *state) {
  Word n = DagLength(x);
  Word scope = state->SimplifierScope;
  bool nested = false;
  for (Word i = 1; i < n; i++) {
    DAG before = DagOp(x, i);
    SimplifyOperand(x, i, mode, state);
    state->SimplifierScope = scope;
    if (DagOp(x, i) != before) h = 0;
    if (IsType(DagOp(x, i), EXPSEQ)) nested = true;
  }
  if (nested) {
    Word total = 1;
    for (Word i = 1; i < n; i++) {
      DAG e = DagOp(x, i);
      total += IsType(e, EXPSEQ) ? DagLength(e) - 1 : 1;
    }
    DAG spliced = newl2(total, DagTypeBits(EXPSEQ));
    Word at = 1;
    for (Word i = 1; i < n; i++) {
      DAG e = DagOp(x, i);
      if (IsType(e, EXPSEQ))
        for (Word j = 1; j < DagLength(e); j++) DagOp(spliced, at++) = DagOp(e, j);
      else
        DagOp(spliced, at++) = e;
    }
    x = spliced;
    h = 0;
  }
  if (IsUnsharedResult(x, kLastToFirst)) return x;
  return EnterInTable(x, AnyOperandCarries49(x), h);
}

// ---- The dispatch ----

DAG SimplifyRelation(DAG x, DagTypeId t, Word mode, _ThreadLocalData *state) {
  SimplifyOperand(x, 1, mode, state);
  DagOp(x, 1) = Unwrap(DagOp(x, 1));
  SimplifyOperand(x, 2, mode, state);
  DagOp(x, 2) = Unwrap(DagOp(x, 2));
  if (state->SimplifierScope) {
    const char *first = nullptr, *second = nullptr;
    switch (t) {
      case EQUATION: first = "="; break;
      case INEQUAT: first = "<>"; break;
      case LESSEQ: first = "<="; second = ">="; break;
      default: first = "<"; second = ">"; break;
    }
    DAG p = BoundOperator(first, state);
    if (p != nullptr) {
      PopBarrier(state);
      return CallBoundRelation(p, DagOp(x, 1), DagOp(x, 2), false, mode, state);
    }
    if (second != nullptr && (p = BoundOperator(second, state)) != nullptr) {
      PopBarrier(state);
      return CallBoundRelation(p, DagOp(x, 1), DagOp(x, 2), true, mode, state);
    }
  }
  if (t == LESSEQ || t == LESSTHAN) MoveConstants(x, state);
  PopBarrier(state);
  return FinishWithUnshared(x, t == EQUATION ? kFirstToLast : kLeftThenRight);
}

DAG SimplifyByType(DAG x, DagTypeId t, Word mode, uint64_t h, _ThreadLocalData *state) {
  switch (t) {
    case INTNEG:
    case INTPOS: {
      PopBarrier(state);
      DAG n = NormalizeInteger(x);
      return EnterInTable(n, false, n == x ? h : 0);
    }
    case RATIONAL: case DCOLON: case CATENATE: case RANGE:
      for (Word i = 1; i < DagLength(x); i++) {
        SimplifyOperand(x, i, mode, state);
        DagOp(x, i) = Unwrap(DagOp(x, i));
      }
      PopBarrier(state);
      return EnterInTable(x, AnyOperandCarries49(x));
    case FLOAT: {
      DAG r = SimplifyFloat(x, mode, state);
      PopBarrier(state);
      return r;
    }
    case COMPLEX:
      SimplifyOperands(x, 1, mode, state);
      NormalizeComplexParts(x, state);
      PopBarrier(state);
      return EnterInTable(x, false);
    case STRING:
      if (DagLength(x) > 2 && IsNode(DagOp(x, 2)) && !IsSimplified(DagOp(x, 2))) SimplifyOperand(x, 2, mode, state);
      PopBarrier(state);
      return EnterInTable(x, false, h);
    case HFLOAT: case NAME: case LOCAL: case PARAM: case LEXICAL: case BINARY: case HASH: case HASHTAB:
    case GARBAGE: case FOREIGN: case CONTROL: case DEBUG: case CHECKER_PRIVATE:
      PopBarrier(state);
      return EnterInTable(x, false, h);
    case MEMBER: {
      SimplifyOperand(x, 1, mode, state);
      DAG member = DagOp(x, 2);
      if (IsType(member, MEMBER)) {
        DAG module = DagOp(member, 1);
        if (IsType(module, EXPSEQ) && DagLength(module) == 1)
          DagOp(x, 2) = DagOp(member, 2);
        else
          SimplifyOperand(x, 2, mode, state);
      }
      PopBarrier(state);
      return EnterInTable(x, false);
    }
    case TABLEREF: {
      DAG p = state->SimplifierScope ? BoundOperator("?[]", state) : nullptr;
      if (p != nullptr) {
        PopBarrier(state);
        DAG args = new3(DagTypeBits(EXPSEQ), DagOp(x, 1), new2(DagTypeBits(LIST), DagOp(x, 2)));
        return CallBound(p, args, mode, state);
      }
      SimplifyOperands(x, 1, mode, state);
      PopBarrier(state);
      return EnterInTable(x, AnyOperandCarries49(x));
    }
    case POWER:
      PopBarrier(state);
      return SimplifyPower(x, mode, state);
    case PROD:
      PopBarrier(state);
      return SimplifyProduct(x, mode, state);
    case SUM:
      PopBarrier(state);
      return SimplifySum(x, mode, state);
    case SERIES: {
      PopBarrier(state);
      DAG r = SimplifySeries(x, state);
      return IsNode(r) && !IsSimplified(r) ? EnterInTable(r, false) : r;
    }
    case POLY: {
      DAG r = SimplifyPoly(x, mode, state);
      PopBarrier(state);
      return r;
    }
    case ZPPOLY: {
      if (ZppolyHasRawCoefficients(x)) {
        SimplifyOperand(x, 1, mode, state);
        SimplifyOperand(x, 2, mode, state);
      } else {
        SimplifyOperands(x, 1, mode, state);
      }
      PopBarrier(state);
      return EnterInTable(x, false);
    }
    case SDPOLY: {
      for (Word i = 1; i <= 3 && i < DagLength(x); i++) SimplifyOperand(x, i, mode, state);
      DAG vars = DagOp(x, 1);
      Word v = IsType(vars, EXPSEQ) ? DagLength(vars) - 1 : 1;
      for (Word i = 4; i < DagLength(x); i += v + 1) SimplifyOperand(x, i, mode, state);
      PopBarrier(state);
      return EnterInTable(x, false);
    }
    case FUNCTION:
      PopBarrier(state);
      return SimplifyFunction(x, mode, state);
    case UNEVAL:
      SimplifyOperand(x, 1, mode, state);
      PopBarrier(state);
      return EnterInTable(x, AnyOperandCarries49(x));
    case EQUATION: case INEQUAT: case LESSEQ: case LESSTHAN:
      return SimplifyRelation(x, t, mode, state);
    case AND: case NOT: case OR: case XOR: case IMPLIES: {
      static const char *const kBooleanOperators[] = {"and", "not", "or", "xor", "implies"};
      DAG p = state->SimplifierScope ? BoundOperator(kBooleanOperators[t - AND], state) : nullptr;
      if (p != nullptr) {
        SimplifyOperands(x, 1, mode, state);
        PopBarrier(state);
        DAG args = newl2(DagLength(x), DagTypeBits(EXPSEQ));
        for (Word i = 1; i < DagLength(x); i++) DagOp(args, i) = DagOp(x, i);
        return CallBound(p, args, mode, state);
      }
      PopBarrier(state);
      return SimplifyBoolean(x, mode, state);
    }
    case EXPSEQ: {
      if (DagLength(x) == 2 && IsType(DagOp(x, 1), EXPSEQ)) {
        PopBarrier(state);
        return Simplify(DagOp(x, 1), mode, state);
      }
      DAG r = SimplifySequence(x, mode, h, state);
      PopBarrier(state);
      return r;
    }
    case LIST: {
      DAG p = state->SimplifierScope ? BoundOperator("[]", state) : nullptr;
      if (p != nullptr) {
        PopBarrier(state);
        return CallBound(p, DagOp(x, 1), mode, state);
      }
      h = SimplifyOperandsKeepingHash(x, mode, h, state);
      PopBarrier(state);
      return FinishWithUnshared(x, kFirstToLast, h);
    }
    case PROC:
      PopBarrier(state);
      return SimplifyProcedure(x, mode, state);
    case SET: {
      DAG p = state->SimplifierScope ? BoundOperator("{}", state) : nullptr;
      if (p != nullptr) {
        PopBarrier(state);
        return CallBound(p, DagOp(x, 1), mode, state);
      }
      Word inside = state->InsideSet;
      state->InsideSet = 1;
      DAG r = SimplifySetElements(x, state);
      state->InsideSet = inside;
      PopBarrier(state);
      return EnterInTable(r, Carries49(IsType(r, SET) ? DagOp(r, 1) : nullptr));
    }
    case TABLE: {
      DAG r = SimplifyTable(x, mode, state);
      PopBarrier(state);
      return r;
    }
    case RTABLE:
      PopBarrier(state);
      if (x[0] & kPendingValuesBit) SimplifyPendingRtableElements(x, state);
      x = EnterInTable(x, true, h);
      return x;
    case MODDEF: {
      PopBarrier(state);
      return SimplifyModuleDefinition(x, mode, state);
    }
    case MODULE: {
      DAG r = SimplifyModule(x, mode, state);
      PopBarrier(state);
      return r;
    }
    case ASSIGN: {
      DAG r = SimplifyAssign(x, mode, state);
      PopBarrier(state);
      return r;
    }
    case READ: case SAVE: case ERROR: case RETURN:
      SimplifyOperands(x, 1, mode, state);
      PopBarrier(state);
      x[0] |= kSimplifiedBit | (AnyOperandCarries49(x) ? kHasTableBit : 0);
      return x;
    default:
      PopBarrier(state);
      notimpl(kBadId);
  }
}

}  // namespace

void CopyModuleDefinitionWords(DAG shared, DAG fresh) {
  if (DagLength(shared) <= 10 || DagLength(fresh) <= 10) return;
  DAG w10 = DagOp(fresh, 10);
  if (!IsNode(w10) || IsSimplified(w10)) DagOp(shared, 10) = w10;
  if (DagLength(shared) > 11 && DagLength(fresh) > 11) {
    DAG w11 = DagOp(fresh, 11);
    if (!IsNode(w11) || IsSimplified(w11)) DagOp(shared, 11) = w11;
  }
}

// The simplification of a node that no shared copy stands for (h: its hash,
// 0 when it was not looked up).
static inline DAG SimplifyAfterLookup(DAG x, Word mode, uint64_t h, _ThreadLocalData *state);

// A sequence whose operands are all immediates or simplified nodes other than
// sequences (an argument sequence, the items of a new list) simplifies to
// itself: with no simplifier scope in effect it is only entered in the table,
// under the hash it was looked up by. Null for any other node, and for a
// sequence living in a stack frame, which the general way copies first.
// Also answers in carry49 whether any of those operands carries a table.
[[gnu::always_inline]] static inline bool HoldsOnlySimplifiedItems(DAG x, bool *carry49) {
  Word headers = 0;
  for (Word i = 1, n = DagLength(x); i < n; i++) {
    DAG e = DagOp(x, i);
    if (!IsNode(e)) continue;
    if (!IsSimplified(e) || HeaderType(e[0]) == EXPSEQ) return false;
    headers |= e[0];
  }
  *carry49 = (headers & kHasTableBit) != 0;
  return true;
}

static inline DAG EnterSimplifiedSequence(DAG x, uint64_t h, _ThreadLocalData *state) {
  bool carry49;
  if ((x[0] & (kUnsharedCopyBit | kStackNodeBit)) || !HoldsOnlySimplifiedItems(x, &carry49)) return nullptr;
  CheckStackDepth(state);
  state->StatementLevel = 1;
  return EnterInTable(x, carry49, h);
}

// For Simplify's own path, before any lookup: the table's insertion finds an
// equal sequence as well as the lookup would, so a single probe serves both.
// What simplifying the sequence would have done besides is done only when
// it was new.
[[gnu::noinline]] static DAG FindOrEnterSimplifiedSequence(DAG x, uint64_t h, _ThreadLocalData *state) {
  bool carry49;
  if ((x[0] & (kUnsharedCopyBit | kStackNodeBit)) || !HoldsOnlySimplifiedItems(x, &carry49)) return nullptr;
  DAG s = EnterInTable(x, carry49, h);
  if (s == x) {
    CheckStackDepth(state);
    state->StatementLevel = 1;
  }
  return s;
}

// A list just built from simplified items (the value of a list expression):
// its new item sequence simplifies to itself, so the sequence and then the
// list are found or entered with one probe each. No stored list can hold the
// new sequence, so the lookup by the list's first hash is left out; were the
// sequence found stored, the list holds that copy before its own probe, as
// simplifying its operand would have left it. Null for any other node.
// The header of such a list: a LIST of one operand, neither an unshared copy
// nor a node in a stack frame.
constexpr Word kNewListHeaderMask = kTypeMask | kLengthMask | kUnsharedCopyBit | kStackNodeBit;
constexpr Word kNewListHeader = DagTypeBits(LIST) | 2;

// The header bits of such a list's new item sequence.
constexpr Word kNewItemsMask = kTypeMask | kSimplifiedBit | kUnsharedCopyBit | kStackNodeBit;

// The hash of a new item sequence.
[[gnu::always_inline]] static inline uint64_t NewItemsHash(DAG items) {
  return DagLength(items) <= 4 ? HashShortWordRuleNode(items) : HashDag(items);
}

// The new list x entered once its item sequence items is: x then holds the
// shared copy of the sequence (its hash taken again when that is another).
[[gnu::always_inline]] static inline DAG EnterListOfSharedItems(DAG x, DAG items, DAG shared, uint64_t listHash) {
  if (shared != items) {
    DagOp(x, 1) = shared;
    listHash = HashWordRuleNodeOf<1>(x);
  }
  return EnterSharedCopyNew(x, kSimplifiedBit | (shared[0] & kHasTableBit), listHash);
}

// EnterNewList while several kernel threads run.
[[gnu::noinline]] static DAG EnterNewListShared(DAG x, DAG items, Word itemsBits, uint64_t itemsHash,
                                                uint64_t listHash) {
  return EnterListOfSharedItems(x, items, EnterSharedCopyNew(items, itemsBits, itemsHash), listHash);
}

// EnterNewListAlone past the two slots it tries for the sequence, which
// could take neither (the sequence has its bits, itemsAdded of them new).
[[gnu::noinline]] static DAG EnterNewListPastItemsHome(DAG x, DAG items, Word itemsBits, Word itemsAdded,
                                                       uint64_t itemsHash, uint64_t listHash) {
  return EnterListOfSharedItems(x, items, EnterSharedCopyPastHome(items, itemsBits, itemsAdded, itemsHash),
                                listHash);
}

// EnterNewListAlone without the table's occupancy map: the table block and
// its mask are read once for both entries, and both home slots are found
// before either is read, so that their misses in a large table overlap.
[[gnu::noinline]] static DAG EnterNewListReadingSlots(DAG x, DAG items, Word itemsBits, uint64_t itemsHash,
                                                      uint64_t listHash) {
  using namespace table_layout;
  Word *block = SimplificationTable.block.load(std::memory_order_relaxed);
  Word mask = BlockSlots(block) - 1;
  Word itemsHome = itemsHash & mask, listHome = listHash & mask;
  Word itemsAdded = itemsBits & ~items[0];
  items[0] |= itemsAdded;
  if (!ClaimFreeSlotPlainly(block, itemsHome, itemsHash, (Word)items) &&
      !ClaimAfterHomePlainly(block, mask, itemsHome, itemsHash, (Word)items)) [[unlikely]]
    return EnterNewListPastItemsHome(x, items, itemsBits, itemsAdded, itemsHash, listHash);
  Word listBits = kSimplifiedBit | (items[0] & kHasTableBit);
  Word listAdded = listBits & ~x[0];
  x[0] |= listAdded;
  return ClaimHomeAlone(x, listBits, listAdded, listHash, block, mask, listHome);
}

// EnterNewListAlone where the sequence's quick probe by the map met a slot of
// its own tag, the block's end or its limit: the general way decides.
[[gnu::noinline]] static DAG EnterNewListPastMappedItemsHome(DAG x, DAG items, Word itemsBits, uint64_t itemsHash,
                                                             uint64_t listHash) {
  Word itemsAdded = itemsBits & ~items[0];
  items[0] |= itemsAdded;
  return EnterNewListPastItemsHome(x, items, itemsBits, itemsAdded, itemsHash, listHash);
}

// How many taken slots the quick ways pass by the map before the general
// way decides: the probe looks at this many and one more.
constexpr Word kQuickProbeSlots = table_layout::kProbeSlots - 1;

// The new list x whose new sequence takes slot itemsAt (its tag set), where
// the map shows no free slot in the quick way's reach from the list's home:
// the probe past it decides.
[[gnu::noinline]] static DAG EnterListOfMappedItems(DAG x, DAG items, Word itemsBits, uint64_t itemsHash,
                                                    Word itemsAt, uint64_t listHash) {
  using namespace table_layout;
  items[0] |= itemsBits;
  ClaimMappedFreeSlot(SimplificationTable.block.load(std::memory_order_relaxed), itemsAt, itemsHash, (Word)items);
  Word listBits = kSimplifiedBit | (items[0] & kHasTableBit);
  Word listAdded = listBits & ~x[0];
  x[0] |= listAdded;
  return EnterSharedCopyPastHome(x, listBits, listAdded, listHash);
}

// EnterNewList while one kernel thread runs. Its common way uses the table's
// occupancy map: the sequence's probe passes the taken slots whose tags are
// not its own (their hashes are others) without reading them, to the first
// free slot, taken by stores; a slot of its own tag is read and compared by
// the general way. Once the sequence is new, no stored list can equal x (none
// holds the new sequence), so the probe from the list's home passes every
// taken slot: it takes the first free one the map shows. Both ways stop
// short of the block's end and of the probe's limit.
[[gnu::always_inline]] static inline DAG EnterNewListAlone(DAG x, DAG items, Word itemsBits, uint64_t itemsHash,
                                                          uint64_t listHash) {
  using namespace table_layout;
  Word *block = SimplificationTable.block.load(std::memory_order_relaxed);
  if (!IsMapped(block)) [[unlikely]]
    return EnterNewListReadingSlots(x, items, itemsBits, itemsHash, listHash);
  Word mask = BlockSlots(block) - 1;
  Word itemsAt = itemsHash & mask, listAt = listHash & mask;
  SlotTag itemsTag = SlotTagOf(itemsHash);
  for (Word left = kQuickProbeSlots; SlotTags[itemsAt] != SlotTag::kFree; left--, itemsAt++)
    if (SlotTags[itemsAt] == itemsTag || itemsAt == mask || left == 0) [[unlikely]]
      return EnterNewListPastMappedItemsHome(x, items, itemsBits, itemsHash, listHash);
  SlotTags[itemsAt] = itemsTag;
  for (Word left = kQuickProbeSlots; SlotTags[listAt] != SlotTag::kFree; left--, listAt++)
    if (listAt == mask || left == 0) [[unlikely]]
      return EnterListOfMappedItems(x, items, itemsBits, itemsHash, itemsAt, listHash);
  SlotTags[listAt] = SlotTagOf(listHash);
  Word itemsHeader = items[0] | itemsBits;
  items[0] = itemsHeader;
  x[0] |= kSimplifiedBit | (itemsHeader & kHasTableBit);
  Word *itemsSlot = HashWordAt(block, itemsAt), *listSlot = HashWordAt(block, listAt);
  itemsSlot[0] = itemsHash;
  itemsSlot[1] = (Word)items;
  listSlot[0] = listHash;
  listSlot[1] = (Word)x;
  return x;
}

// A new list and its new item sequence of simplified items entered: the
// sequence first, then the list holding the copy entered. The list's hash is
// taken while it holds its own sequence, which mostly is the one entered.
[[gnu::always_inline]] static inline DAG EnterNewList(DAG x, DAG items, bool carry49, _ThreadLocalData *state) {
  uint64_t itemsHash = NewItemsHash(items);
  uint64_t listHash = HashWordRuleNodeOf<1>(x);
  CheckStackDepth(state);
  state->StatementLevel = 1;
  Word itemsBits = kSimplifiedBit | (carry49 ? kHasTableBit : 0);
  if (MultithreadedMode) [[unlikely]]
    return EnterNewListShared(x, items, itemsBits, itemsHash, listHash);
  return EnterNewListAlone(x, items, itemsBits, itemsHash, listHash);
}

// The new list described above entered, or null when x is no such list.
static inline DAG FindOrEnterNewList(DAG x, _ThreadLocalData *state) {
  if ((x[0] & kNewListHeaderMask) != kNewListHeader) return nullptr;
  DAG items = DagOp(x, 1);
  if (!IsNode(items) || (items[0] & kNewItemsMask) != DagTypeBits(EXPSEQ)) return nullptr;
  bool carry49;
  if (!HoldsOnlySimplifiedItems(items, &carry49)) return nullptr;
  return EnterNewList(x, items, carry49, state);
}

// A new HFLOAT, as NewHFloat makes it (a sum's or an element's value): its
// one operand is its double, so it simplifies to itself, and the table's
// insertion finds an equal node as well as the lookup would. While one kernel
// thread runs, the probe goes by the occupancy map, as a new list's sequence
// does: past the taken slots of other tags (other hashes) to the first free
// one, taken by stores, so that in a large table no slot is read for most
// new values; a slot of its own tag, the block's end or the probe's limit
// leaves it to the general way.
constexpr Word kNewHFloatMask = kTypeMask | kLengthMask | kSimplifiedBit | kUnsharedCopyBit | kStackNodeBit;
constexpr Word kNewHFloatHeader = DagTypeBits(HFLOAT) | 2;

// A hint only: nothing read here decides anything, so the block may be one
// that another kernel thread is migrating meanwhile. The map's byte is only
// fetched for a mapped block: a block of more slots than the map has would
// point past its end.
void PrefetchNewHFloatEntry(double d) {
  using namespace table_layout;
  Word words[2] = {kNewHFloatHeader, DoubleBits(d)};
  uint64_t h = HashWordRuleNodeOfType<1>(words, HFLOAT);
  Word *block = SimplificationTable.block.load(std::memory_order_acquire);
  Word at = h & (BlockSlots(block) - 1);
  if (IsMapped(block)) __builtin_prefetch(&SlotTags[at], 1);
  __builtin_prefetch(HashWordAt(block, at), 1);
}

// While several kernel threads run, the node is claimed as any new node is,
// but its bit is set by a plain store when it is the caller's own (just made,
// seen by no other thread until the claim publishes it).
[[gnu::noinline]] static DAG EnterNewHFloatShared(DAG x, uint64_t h, bool own) {
  using namespace table_layout;
  if (!own) return EnterSharedCopyNew(x, kSimplifiedBit, h);
  x[0] |= kSimplifiedBit;
  Word *block = SimplificationTable.block.load(std::memory_order_acquire);
  if (ClaimNeverClaimedSlot(block, h & (BlockSlots(block) - 1), h, (Word)x)) return x;
  return EnterSharedCopyPastHome(x, kSimplifiedBit, kSimplifiedBit, h);
}

template <bool Own>
[[gnu::always_inline]] static inline DAG EnterNewHFloat(DAG x, _ThreadLocalData *state) {
  using namespace table_layout;
  uint64_t h = HashWordRuleNodeOfType<1>(x, HFLOAT);
  CheckStackDepth(state);
  state->StatementLevel = 1;
  Word *block = SimplificationTable.block.load(std::memory_order_relaxed);
  if (MultithreadedMode) [[unlikely]]
    return EnterNewHFloatShared(x, h, Own);
  if (!IsMapped(block)) [[unlikely]]
    return EnterSharedCopyNew(x, kSimplifiedBit, h);
  Word mask = BlockSlots(block) - 1, at = h & mask;
  SlotTag tag = SlotTagOf(h);
  for (Word left = kQuickProbeSlots; SlotTags[at] != SlotTag::kFree; left--, at++)
    if (SlotTags[at] == tag || at == mask || left == 0) [[unlikely]] {
      x[0] |= kSimplifiedBit;
      return EnterSharedCopyPastHome(x, kSimplifiedBit, kSimplifiedBit, h);
    }
  x[0] |= kSimplifiedBit;
  ClaimMappedFreeSlot(block, at, h, (Word)x);
  return x;
}

// Simplify's way for a new HFLOAT, which may be any thread's.
[[gnu::noinline]] static DAG EnterNewHFloatOf(DAG x, _ThreadLocalData *state) { return EnterNewHFloat<false>(x, state); }

DAG SimplifyNewHFloat(DAG x, _ThreadLocalData *state) {
  if (state->SimplifierScope || (x[0] & kNewHFloatMask) != kNewHFloatHeader) return Simplify(x, 1, state);
  return EnterNewHFloat<true>(x, state);
}

// SimplifyNewListOfWords past its quick way.
[[gnu::noinline]] static DAG EnterNewListOfWords(DAG x, _ThreadLocalData *state) {
  return EnterNewList(x, DagOp(x, 1), false, state);
}

// The quick way: a sequence of at most three words, one kernel thread, a
// stack depth with nothing to check. Every other way is a tail call, so
// that this one sets up no frame.
DAG SimplifyNewListOfWords(DAG x, _ThreadLocalData *state) {
  if (state->SimplifierScope || (x[0] & (kNewListHeaderMask | kSimplifiedBit)) != kNewListHeader ||
      (DagOp(x, 1)[0] & kNewItemsMask) != DagTypeBits(EXPSEQ))
    return Simplify(x, 1, state);
  DAG items = DagOp(x, 1);
  if (DagLength(items) > 4 || MultithreadedMode || !StackDepthIsPlainlySafe(state)) [[unlikely]]
    return EnterNewListOfWords(x, state);
  // Three items first, the common display.
  uint64_t itemsHash = DagLength(items) == 4 ? HashWordRuleNodeOfType<3>(items, EXPSEQ)
                                             : HashShortWordRuleNodeOfType(items, EXPSEQ);
  uint64_t listHash = HashWordRuleNodeOfType<1>(x, LIST);
  state->StatementLevel = 1;
  return EnterNewListAlone(x, items, kSimplifiedBit, itemsHash, listHash);
}

// Simplify past its quick answers: kept apart, so that those answers set up
// no frame.
[[gnu::noinline]] static DAG SimplifyGeneral(DAG x, Word mode, _ThreadLocalData *state) {
  uint64_t h = 0;
  if (state->SimplifierScope) {
    if (IsImmediate(x)) return x;
    if (HeaderType(x[0]) == NAME) {
      DAG m = MapBoundName(x, state);
      if (m != nullptr && m != x) return m;
    }
    if (IsSimplified(x)) return x;
  } else {
    DagTypeId t = HeaderType(x[0]);
    h = HashDag(x);
    if (t == EXPSEQ)
      if (DAG s = FindOrEnterSimplifiedSequence(x, h, state)) return s;
    DAG hit = FindUniqueDag(&SimplificationTable, x, h);
    if (hit != nullptr) {
      if (hit != x && HeaderType(hit[0]) == MODDEF) CopyModuleDefinitionWords(hit, x);
      return hit;
    }
  }
  return SimplifyAfterLookup(x, mode, h, state);
}

// A node of one operand: a new HFLOAT or a new list of simplified items (the
// value of a list expression) is entered here, apart from SimplifyGeneral so
// that it sets up no more frame than its two entries need; anything else goes
// on there.
[[gnu::noinline]] static DAG SimplifyOneOperandNode(DAG x, Word mode, _ThreadLocalData *state) {
  if ((x[0] & kNewHFloatMask) == kNewHFloatHeader) return EnterNewHFloatOf(x, state);
  if (DAG s = FindOrEnterNewList(x, state)) return s;
  return SimplifyGeneral(x, mode, state);
}

DAG Simplify(DAG x, Word mode, _ThreadLocalData *state) {
  if (x == nullptr) return x;
  if (!state->SimplifierScope) {
    if (IsImmediate(x) || IsSimplified(x)) return x;
    if (DagLength(x) == 2) return SimplifyOneOperandNode(x, mode, state);
  }
  return SimplifyGeneral(x, mode, state);
}

DAG SimplifyNotFound(DAG x, Word mode, uint64_t h, _ThreadLocalData *state) {
  if (HeaderType(x[0]) == EXPSEQ)
    if (DAG entered = EnterSimplifiedSequence(x, h, state)) return entered;
  return SimplifyAfterLookup(x, mode, h, state);
}

static inline DAG SimplifyAfterLookup(DAG x, Word mode, uint64_t h, _ThreadLocalData *state) {
  CheckStackDepth(state);
  if (x[0] & (kUnsharedCopyBit | kStackNodeBit)) {
    if (x[0] & kStackNodeBit) {
      // A node in a caller's frame (an evaluated subscript sequence) is never
      // entered or kept itself: its heap copy is simplified in its place, and
      // so is each such child of a node being simplified.
      x = ShallowCopyDag(x);
    } else if (state->ProcedureContext == nullptr) {
      bool moduleCopy = HeaderType(x[0]) == MODDEF && (x[0] & kModuleDefinitionCopyBit);
      x = ShallowCopyDag(x);
      // The copy is the caller's own: it is no longer shared by several parents.
      x[0] &= ~kUnsharedCopyBit;
      if (moduleCopy) x[0] |= kModuleDefinitionCopyBit;
    }
  }
  uint8_t level = state->StatementLevel;
  state->StatementLevel = 1;
  DagTypeId t = HeaderType(x[0]);
  switch (t) {
    case FOR: return SimplifyForStatement(x, mode, level, state);
    case IF: return SimplifyIfStatement(x, mode, level, state);
    case STATSEQ: return SimplifyStatementSequence(x, mode, level, state);
    case TRY: return SimplifyTryStatement(x, mode, level, state);
    case BREAK: case NEXT: return SimplifyLoopExit(x, mode, level, state);
    case USE: return SimplifyUseStatement(x, mode, level, state);
    case STOP:
      x[0] |= kSimplifiedBit;
      return x;
    default:
      break;
  }
  if (t == 0) notimpl(kBadId);
  PushSimplifierMark(kExpressionBarrier, state);
  return SimplifyByType(x, t, mode, h, state);
}

// ---------------------------------------------------------------------------
// Simplifying with the scope changed
// ---------------------------------------------------------------------------

namespace {

struct ScopeSave {
  _ThreadLocalData *state;
  Word scope;
  BindingFrame *bindings;
};

void RestoreScopeOnError(const char *message, void *data) {
  (void)message;
  ScopeSave *save = static_cast<ScopeSave *>(data);
  save->state->SimplifierScope = save->scope;
}

void RestoreBindingsOnError(const char *message, void *data) {
  (void)message;
  ScopeSave *save = static_cast<ScopeSave *>(data);
  save->state->BindingList = save->bindings;
}

}  // namespace

DAG SimplifyInScope(DAG x, Word scope, Word mode, _ThreadLocalData *state) {
  if (state->SimplifierScope == scope) return Simplify(x, mode, state);
  ScopeSave save{state, state->SimplifierScope, state->BindingList};
  PushErrorProc(RestoreScopeOnError, &save, state);
  state->SimplifierScope = scope;
  DAG result = Simplify(x, mode, state);
  PopErrorProc(state);
  state->SimplifierScope = save.scope;
  return result;
}

DAG SimplifyFromInert(DAG x, Word mode, _ThreadLocalData *state) {
  ScopeSave save{state, state->SimplifierScope, state->BindingList};
  bool bindingsChange = state->BindingList != nullptr;
  bool scopeChanges = state->SimplifierScope != 1;
  if (bindingsChange) {
    PushErrorProc(RestoreBindingsOnError, &save, state);
    state->BindingList = nullptr;
  }
  if (scopeChanges) {
    PushErrorProc(RestoreScopeOnError, &save, state);
    state->SimplifierScope = 1;
  }
  DAG result = Simplify(x, mode, state);
  if (scopeChanges) {
    PopErrorProc(state);
    state->SimplifierScope = save.scope;
  }
  if (bindingsChange) {
    PopErrorProc(state);
    state->BindingList = save.bindings;
  }
  return result;
}
