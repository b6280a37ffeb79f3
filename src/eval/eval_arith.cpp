// Full evaluation of sums, products and powers: operands evaluated, the leading
// numeric operands folded into one number (in doubles while hardware floats
// are in effect), objects handed to their operator methods, rtables to the
// rtable arithmetic, and a new node built only when an operand changed. The
// results are not simplified; the caller simplifies.
#include <cmath>

#include "builtins/builtins.h"
#include "eval/eval_internal.h"
#include "hfloat/hfloat.h"
#include "library/library.h"
#include "modules/modules.h"
#include "numbers/hfloat_running.h"
#include "numbers/numbers.h"
#include "rtable/rtable.h"
#include "simplify/simplify.h"

bool IsZeroLike(DAG x) {
  if (!IsNode(x)) return IsZeroWord(x);
  switch (HeaderType(x[0])) {
    case FLOAT:
      return IsZeroWord(DagOp(x, 1));
    case HFLOAT:
      return HFloatValue(x) == 0.0;
    case COMPLEX:
      for (Word i = 1; i < DagLength(x); i++)
        if (!IsZeroLike(DagOp(x, i))) return false;
      return true;
    default:
      return false;
  }
}

static double NumberToDouble(DAG x) {
  if (IsImmediate(x)) return (double)ImmediateValue(x);
  switch (HeaderType(x[0])) {
    case HFLOAT:
      return HFloatValue(x);
    case FLOAT:
      return HFloatValue(GetFloatDouble(x));
    case RATIONAL:
      return NumberToDouble(DagOp(x, 1)) / NumberToDouble(DagOp(x, 2));
    default:
      return IntegerToDouble(x);
  }
}

static DAG EvalOperand(DAG x, _ThreadLocalData *state) {
  if (!IsNode(x)) return x;
  switch (HeaderType(x[0])) {
    case LOCAL:
      if (DAG v = QuickLocalValue(x, state)) return v;
      return eval(x, nullptr, state);
    case PARAM:
      if (DAG v = QuickParameterValue(x, state)) return v;
      return eval(x, nullptr, state);
    case SUM:
      return EvalSum(x, state);
    case PROD:
      return EvalProduct(x, state);
    case POWER:
      return EvalPower(x, state);
    default:
      return eval(x, nullptr, state);
  }
}

static inline bool IsFoldableNumber(DAG v) { return !IsNode(v) || HeaderType(v[0]) <= HFLOAT; }
static bool IsNumberWord(DAG x);

namespace {
// The numeric accumulator of one folding run: exact or software-float while
// it can be, a double (made into one private HFLOAT at the end) once a
// hardware float joined it. Each hardware step has the HFLOAT arithmetic's
// results and events; when a handler answers something other than an HFLOAT,
// that value goes on through the number arithmetic (`settled`).
struct Accumulator {
  DAG exact;
  bool hardware = false;
  bool settled = false;
  double value = 0.0;
  DAG Result() const { return hardware ? NewHFloat(value) : exact; }
  void GoHardware() {
    if (!hardware) {
      value = NumberToDouble(exact);
      hardware = true;
    }
  }
  // value op y in hardware; on a handler's other answer the accumulator
  // leaves hardware with it.
  void Step(HardwareStep op, double y) {
    DAG other = nullptr;
    if (HardwareRunningStep(op, &value, y, &other)) return;
    exact = other;
    hardware = false;
    settled = true;
  }
};

// Object and rtable operands met on the way.
struct OperandKinds {
  int objects = 0, rtables = 0;
  void Note(DAG v, bool productsCount) {
    if (IsType(v, RTABLE)) rtables++;
    else if (IsObjectModule(v) || (productsCount && IsType(v, PROD) && ProductHasObjectFactor(v))) objects++;
  }
};
}  // namespace

// ---------------------------------------------------------------------------
// Sums
// ---------------------------------------------------------------------------

// The pairs from operand i on, once the numeric run before them is folded:
// `first` is operand i evaluated. When anything was folded, or the first
// operand changed, a new node holds the folded number (leading, only when
// something was folded into it) and the evaluated rest; otherwise x is copied
// only when a later operand's value differs.
template <typename Folded>
static DAG EvalRemainingPairs(DAG x, Word i, DAG first, DagTypeId type, OperandKinds &kinds, Folded folded,
                              _ThreadLocalData *state) {
  const bool sum = type == SUM;
  const Word n = DagLength(x);
  kinds.Note(first, sum);
  if (i > 1 || first != DagOp(x, i)) {
    Word lead = i > 1 ? 2 : 0;
    DAG r = newl2(n - i + 1 + lead, DagTypeBits(type));
    if (lead != 0) {
      DagOp(r, 1) = folded();
      DagOp(r, 2) = ImmediateInt(1);
    }
    DagOp(r, lead + 1) = first;
    DagOp(r, lead + 2) = DagOp(x, i + 1);
    Word w = lead + 3;
    for (Word j = i + 2; j < n; j += 2, w += 2) {
      DAG v = EvalOperand(DagOp(x, j), state);
      kinds.Note(v, sum);
      DagOp(r, w) = v;
      DagOp(r, w + 1) = DagOp(x, j + 1);
    }
    return r;
  }
  DAG r = x;
  for (Word j = i + 2; j < n; j += 2) {
    DAG operand = DagOp(x, j);
    DAG v = EvalOperand(operand, state);
    kinds.Note(v, sum);
    if (v == operand) continue;
    if (r == x) r = ShallowCopyDag(x);
    DagOp(r, j) = v;
  }
  return r;
}

// A term read from a frame or by indexing never evaluates to itself, so
// neither does a sum with one (the commonest sums in loops: s + A[i]).
static inline bool HasFrameOrIndexedTerm(DAG x) {
  for (Word i = 1, n = DagLength(x); i < n; i += 2) {
    DAG e = DagOp(x, i);
    if (!IsNode(e)) continue;
    DagTypeId t = HeaderType(e[0]);
    if (t == LOCAL || t == PARAM || t == LEXICAL || t == TABLEREF) return true;
  }
  return false;
}

// What a quick hardware sum's operand is.
enum class QuickOperandKind { kWord, kHardwareFloat, kSoftwareFloat };

// An operand of a quick hardware sum (below) as the folding reads it: a word
// (not the negative-zero word), an HFLOAT, a plain local or bound parameter
// of the frame holding either, or a float[8] element that QuickRtableDouble
// reads (a shape's implicit software 0. or 1. among them); its double, and
// its kind. False for anything else.
static inline bool QuickHardwareOperand(DAG x, ActivationRecord *a, _ThreadLocalData *state, double *d,
                                        QuickOperandKind *kind) {
  if (IsNode(x)) {
    Word t = x[0] & kTypeMask;
    if (t == DagTypeBits(TABLEREF)) {
      bool software;
      if (!QuickRtableDouble(x, state, d, &software)) return false;
      *kind = software ? QuickOperandKind::kSoftwareFloat : QuickOperandKind::kHardwareFloat;
      return true;
    }
    if (t == DagTypeBits(LOCAL)) x = QuickLocalValueIn(x, a);
    else if (t == DagTypeBits(PARAM)) x = QuickParameterValueIn(x, a);
    if (x == nullptr) return false;
  }
  if (IsImmediate(x)) {
    if ((Word)x == kNegativeZeroWord) return false;
    *d = (double)ImmediateValue(x);
    *kind = QuickOperandKind::kWord;
    return true;
  }
  if ((x[0] & kTypeMask) != DagTypeBits(HFLOAT)) return false;
  *d = HFloatValue(x);
  *kind = QuickOperandKind::kHardwareFloat;
  return true;
}

// A sum of two operands of coefficient 1 (s + A[i, j] in a loop), at least
// one of them a hardware float, while hardware floats are in effect: the folding's
// HFLOAT, added in one double without making a node for either operand, when
// no step of it needs a special rule or raises an event (QuietHardwareSum).
// The folding goes into hardware at its first float from the exact 0 (a word
// before it in the exact sum), so the double starts at 0. A sum with a term
// read from a frame or by indexing never evaluates to itself, which the
// folding tests first. Null otherwise; the reads change nothing, so the
// folding starts over (its guard again is only another safe point).
static inline DAG QuickHardwareSum(DAG x, _ThreadLocalData *state) {
  if (DagLength(x) != 5 || DagOp(x, 2) != ImmediateInt(1) || DagOp(x, 4) != ImmediateInt(1) ||
      !HasFrameOrIndexedTerm(x))
    return nullptr;
  GuardEvalWalk(state);
  ActivationRecord *a = QuickFrameActivation(state);
  double first, second, sum;
  QuickOperandKind firstKind, secondKind;
  if (!QuickHardwareOperand(DagOp(x, 1), a, state, &first, &firstKind) ||
      !QuickHardwareOperand(DagOp(x, 3), a, state, &second, &secondKind) ||
      (firstKind != QuickOperandKind::kHardwareFloat && secondKind != QuickOperandKind::kHardwareFloat) ||
      !QuietHardwareSum(0.0, first, &sum) || !QuietHardwareSum(sum, second, &sum))
    return nullptr;
  // The table's slot is fetched while the setting is read and the node made.
  PrefetchNewHFloatEntry(sum);
  return UseHardwareFloatsInEffect(state) ? NewHFloat(sum) : nullptr;
}

DAG QuickHardwareSumValue(DAG x, _ThreadLocalData *state) {
  DAG quick = QuickHardwareSum(x, state);
  return quick == nullptr ? nullptr : SimplifyNewHFloat(quick, state);
}

// The general sum: operands evaluated, the leading numbers folded. Out of
// line, so that the quick sums need no frame of its own.
[[gnu::noinline]] static DAG EvalFoldedSum(DAG x, _ThreadLocalData *state) {
  GuardEvalWalk(state);
  if (IsSimplified(x) && !HasFrameOrIndexedTerm(x) && EvaluatesToItself(x, state)) return x;
  Word n = DagLength(x);
  Accumulator acc{ImmediateInt(0)};
  Word i = 1;
  DAG first = nullptr;
  int hardwareInEffect = -1;  // read once, at the first HFLOAT
  for (; i < n; i += 2) {
    DAG v = EvalOperand(DagOp(x, i), state);
    DAG c = DagOp(x, i + 1);
    if (IsImmediate(v) && IsImmediate(c) && IsImmediate(acc.exact) && !acc.hardware) {
      // Word-sized integers (x + 1 in a loop) add here, without the number layer.
      int64_t product, sum;
      if (!__builtin_mul_overflow(ImmediateValue(c), ImmediateValue(v), &product) &&
          !__builtin_add_overflow(ImmediateValue(acc.exact), product, &sum) && sum <= kMaxImmediate &&
          sum >= -kMaxImmediate) {
        acc.exact = ImmediateInt(sum);
        continue;
      }
    }
    if (!IsFoldableNumber(v)) {
      first = v;
      break;
    }
    if (IsType(v, HFLOAT) && hardwareInEffect < 0) hardwareInEffect = UseHardwareFloatsInEffect(state);
    if (acc.settled) {
      acc.exact = AddNumbers(acc.exact, c == ImmediateInt(1) ? v : MultiplyNumbers(c, v, state), state);
    } else if ((IsType(v, HFLOAT) && hardwareInEffect == 1) || acc.hardware) {
      acc.GoHardware();
      double d = NumberToDouble(v);
      DAG term = nullptr;
      if (c != ImmediateInt(1) && !HardwareRunningStep(HardwareStep::kMultiply, &d, NumberToDouble(c), &term)) {
        acc.exact = AddNumbers(acc.Result(), term, state);
        acc.hardware = false;
        acc.settled = true;
      } else {
        acc.Step(HardwareStep::kAdd, d);
      }
    } else {
      if (IsType(v, HFLOAT)) v = HardwareToSoftwareFloat(HFloatValue(v));
      acc.exact = AddNumbers(acc.exact, c == ImmediateInt(1) ? v : MultiplyNumbers(c, v, state), state);
    }
  }
  if (i >= n) return acc.Result();
  OperandKinds kinds;
  DAG s = EvalRemainingPairs(x, i, first, SUM, kinds, [&] { return acc.Result(); }, state);
  if (kinds.objects != 0) {
    DAG r = DispatchSumToObjects(s, state);
    if (r != s) return r;
  }
  if (kinds.rtables != 0) return AddRtableTerms(s, state);
  return SimplifyRelationArithmetic(s);
}

// The quick sum calls nothing, so the depth guard is for the folding, which
// evaluates operands.
[[gnu::noinline]] static DAG EvalQuickOrFoldedSum(DAG x, _ThreadLocalData *state) {
  if (DAG quick; QuickWordSum(x, &quick, state)) return quick;
  if (DAG quick = QuickHardwareSum(x, state)) return quick;
  return EvalFoldedSum(x, state);
}

// A sum led by an indexed name (A[i] + s): the quick hardware sum, else the
// folding.
[[gnu::noinline]] static DAG EvalHardwareOrFoldedSum(DAG x, _ThreadLocalData *state) {
  if (DAG quick = QuickHardwareSum(x, state)) return quick;
  return EvalFoldedSum(x, state);
}

[[gnu::noinline]] static DAG EvalQuickGlobalOrFoldedSum(DAG x, _ThreadLocalData *state) {
  if (DAG quick; QuickWordSumIn<true, true>(x, QuickFrameActivation(state), &quick)) return quick;
  return EvalFoldedSum(x, state);
}

// A sum led by a global: a plain global holding a word plus a word constant
// (i + 1 at the top level), then a word sum whose operands may be globals as
// well (s + i), each as the folding would make it.
[[gnu::always_inline]] static inline DAG EvalGlobalLedSum(DAG x, _ThreadLocalData *state) {
  DAG v = QuickGlobalWord(DagOp(x, 1)), sum;
  // The quick sum would stop at the same first operand.
  if (v == nullptr) return EvalFoldedSum(x, state);
  if (QuickGlobalPlusConstant(x, v, &sum)) return sum;
  return EvalQuickGlobalOrFoldedSum(x, state);
}

DAG EvalSum(DAG x, _ThreadLocalData *state) {
  // Most sums that are not word sums are told by their first operand, before
  // the frame is read (and without the quick sum's frame); those led by a
  // global have their own quick ways.
  DAG lead = DagOp(x, 1);
  unsigned leadType = IsImmediate(lead) ? LOCAL : HeaderType(lead[0]);
  if (leadType - LOCAL > 1) {
    if (leadType == NAME) return EvalGlobalLedSum(x, state);
    if (leadType == TABLEREF) return EvalHardwareOrFoldedSum(x, state);
    return EvalFoldedSum(x, state);
  }
  // A word operand plus a word constant (i + 1, n - 1), the commonest word
  // sum, without the quick sum's loop: the same sum, by the same reads.
  if (DAG sum; QuickOperandPlusConstant(x, lead, state, &sum)) return sum;
  return EvalQuickOrFoldedSum(x, state);
}

// ---------------------------------------------------------------------------
// Products
// ---------------------------------------------------------------------------

static bool EndsProductFolding(DAG v, DAG e) {
  if (!IsImmediate(e)) return true;
  if (!IsNode(v)) return IsZeroWord(v);
  DagTypeId t = HeaderType(v[0]);
  if (t > HFLOAT) return true;
  if (t == FLOAT) {
    DAG exponent = DagOp(v, 2);
    if (exponent == Names().undefined || exponent == Names().infinity) return true;
  }
  if (t == HFLOAT && !std::isfinite(HFloatValue(v))) return true;
  return IsZeroLike(v);
}

// acc * v^n for word-sized integers acc and v and n > 0, when the product is
// word-sized again (i^2 in a loop): false when the number layer must decide.
static bool FoldWordPower(DAG &acc, DAG v, int64_t n) {
  int64_t base = ImmediateValue(v), r = ImmediateValue(acc);
  for (int64_t k = 0; k < n; k++) {
    if (__builtin_mul_overflow(r, base, &r) || r > kMaxImmediate || r < -kMaxImmediate) return false;
    if (r == 0 || base == 1) break;
  }
  acc = ImmediateInt(r);
  return true;
}

static void FoldFactor(Accumulator &acc, DAG v, int64_t n, bool hw, _ThreadLocalData *state) {
  if (!acc.settled && !acc.hardware && n > 0 && n <= 64 && IsImmediate(v) && IsImmediate(acc.exact) &&
      FoldWordPower(acc.exact, v, n))
    return;
  bool isFloat = IsType(v, FLOAT) || IsType(v, HFLOAT);
  if (acc.settled) {
    acc.exact = MultiplyNumbers(acc.exact, PowerNumberByWord(v, n), state);
    return;
  }
  if (!isFloat) {
    DAG p = PowerNumberByWord(v, n);
    if (acc.hardware) acc.Step(HardwareStep::kMultiply, NumberToDouble(p));
    else acc.exact = MultiplyNumbers(acc.exact, p, state);
    return;
  }
  if ((IsType(v, HFLOAT) && hw) || acc.hardware) {
    // The factor's power (its own events), then one hardware product or quotient.
    acc.GoHardware();
    int64_t m = n < 0 ? -n : n;
    double power;
    if (IsType(v, FLOAT)) {
      power = std::pow(NumberToDouble(v), (double)m);
    } else {
      DAG f = m == 1 ? v : PowerNumberByWord(v, m);
      if (!IsNumberWord(f)) {
        acc.exact = n < 0 ? DivideFloats(acc.Result(), f) : MultiplyNumbers(acc.Result(), f, state);
        acc.hardware = false;
        acc.settled = true;
        return;
      }
      power = NumberToDouble(f);
    }
    acc.Step(n < 0 ? HardwareStep::kDivide : HardwareStep::kMultiply, power);
    return;
  }
  if (IsType(v, HFLOAT)) v = HardwareToSoftwareFloat(HFloatValue(v));
  if (n < 0) {
    DAG divisor = n == -1 ? EvalFloat(v) : PowerNumberByWord(v, -n);
    acc.exact = DivideFloats(EvalFloat(acc.exact), divisor);
  } else {
    acc.exact = MultiplyNumbers(acc.exact, PowerNumberByWord(v, n), state);
  }
}

// A factor other than exact zero that keeps a zero factor from making the
// product 0.
static bool KeepsZeroProduct(DAG f, DAG e) {
  const EvalNames &names = Names();
  if (!IsNode(f)) return IsZeroWord(f) && IsImmediate(e) && ImmediateValue(e) < 0;
  DagTypeId t = HeaderType(f[0]);
  if (t == FLOAT || t == HFLOAT || t == COMPLEX || t == EQUATION || t == LIST) return true;
  if (f == names.undefined || f == names.FAIL) return true;
  return IsUndefinedNumber(f) || IsInfinite(f);
}

static bool ProductIsZero(DAG p, _ThreadLocalData *state) {
  Word n = DagLength(p);
  bool zero = false;
  for (Word i = 1; i < n; i += 2) {
    DAG f = DagOp(p, i);
    if (!IsSimplified(p) && IsNode(f) && !IsSimplified(f)) DagOp(p, i) = f = Simplify(f, 1, state);
    DAG e = DagOp(p, i + 1);
    if (IsZeroWord(f) && !(IsImmediate(e) && ImmediateValue(e) < 0) && !IsNegativeNumber(e)) zero = true;
  }
  if (!zero) return false;
  for (Word i = 1; i < n; i += 2) {
    DAG f = DagOp(p, i), e = DagOp(p, i + 1);
    if (IsZeroWord(f) && !(IsImmediate(e) && ImmediateValue(e) < 0)) continue;
    if (KeepsZeroProduct(f, e)) return false;
  }
  return true;
}

// The general product: factors evaluated, the leading numbers folded. Out of
// line, so that the quick product needs no frame of its own.
[[gnu::noinline]] static DAG EvalFoldedProduct(DAG x, _ThreadLocalData *state) {
  GuardEvalWalk(state);
  if (IsSimplified(x) && EvaluatesToItself(x, state)) return x;
  Word n = DagLength(x);
  Accumulator acc{ImmediateInt(1)};
  Word i = 1;
  DAG first = nullptr;
  int hardwareInEffect = -1;
  for (; i < n; i += 2) {
    DAG v = EvalOperand(DagOp(x, i), state);
    DAG e = DagOp(x, i + 1);
    if (EndsProductFolding(v, e)) {
      first = v;
      break;
    }
    int64_t k = ImmediateValue(e);
    if (IsType(v, HFLOAT) && hardwareInEffect < 0) hardwareInEffect = UseHardwareFloatsInEffect(state);
    if (k != 0) FoldFactor(acc, v, k, IsType(v, HFLOAT) && hardwareInEffect == 1, state);
  }
  if (i >= n) return acc.Result();
  OperandKinds kinds;
  DAG p = EvalRemainingPairs(x, i, first, PROD, kinds, [&] { return acc.Result(); }, state);
  if (kinds.objects != 0) {
    DAG r = DispatchProductToObjects(p, state);
    if (r != p) return r;
  }
  if (kinds.rtables != 0) return MultiplyRtableFactors(p, state);
  if (p != x && ProductIsZero(p, state)) return ImmediateInt(0);
  return SimplifyRelationArithmetic(p);
}

// A product of locals and parameters, first tried as a word product. Out of
// line, so that the power of a global below needs no frame of its own.
[[gnu::noinline]] static DAG EvalFrameProduct(DAG x, _ThreadLocalData *state) {
  if (DAG quick; QuickWordProduct(x, &quick, state)) return quick;
  return EvalFoldedProduct(x, state);
}

DAG EvalProduct(DAG x, _ThreadLocalData *state) {
  // As for sums, a product that is no word product is mostly told by its
  // first factor, before the frame is read.
  // One power of a plain global holding a word (i^2 at the top level), as
  // the folding would make it.
  DAG lead = DagOp(x, 1);
  unsigned leadType = IsImmediate(lead) ? LOCAL : HeaderType(lead[0]);
  if (leadType - LOCAL <= 1) return EvalFrameProduct(x, state);
  // (The negative-zero word, read as -2^62, fails the power's range test.)
  if (DAG power; leadType == NAME && QuickGlobalPower(x, lead, &power)) return power;
  return EvalFoldedProduct(x, state);
}

// ---------------------------------------------------------------------------
// Powers
// ---------------------------------------------------------------------------

static DAG PowerMethod(DAG v) { return IsObjectModule(v) ? LookupModuleMember(v, naminstall("^")) : nullptr; }

static bool IsNumberWord(DAG x) { return !IsNode(x) || HeaderType(x[0]) <= HFLOAT; }

static DAG TransposeCall(DAG b, bool hermitian, _ThreadLocalData *state) {
  const EvalNames &n = Names();
  DAG member = new3(DagTypeBits(MEMBER), n.LinearAlgebra, hermitian ? n.HermitianTranspose : n.Transpose);
  DAG call = newFUNCTION(member, new2(DagTypeBits(EXPSEQ), b));
  return eval(Simplify(call, 1, state), nullptr, state);
}

static DAG ElementwisePower(const char *applier, DAG b, DAG e, _ThreadLocalData *state) {
  DAG call = newFUNCTION(naminstall(applier), new4(DagTypeBits(EXPSEQ), naminstall("^"), b, e));
  return EvaluateHardwareFloat(Simplify(call, 1, state));
}

static bool HasZeroPowerRoutine() {
  LibraryRoutine routine;
  void *data;
  if (FindLibraryRoutine("eval/", "power/0", &routine, &data)) return true;
  return LookupLibraryRoutine("eval/", "power/0") != EmptyExpseq;
}

DAG EvalPower(DAG x, _ThreadLocalData *state) {
  GuardEvalWalk(state);
  if (IsSimplified(x) && EvaluatesToItself(x, state)) return x;
  DAG base = DagOp(x, 1), exponent = DagOp(x, 2);
  DAG b = EvalOperand(base, state);
  const EvalNames &n = Names();
  if (exponent == n.percentT || exponent == n.percentH) {
    if (DAG method = PowerMethod(b)) return CallProcedure2(method, b, exponent, state);
    return TransposeCall(b, exponent == n.percentH, state);
  }
  DAG e = EvalOperand(exponent, state);
  DAG method = PowerMethod(b);
  if (method == nullptr) method = PowerMethod(e);
  if (method != nullptr) return CallProcedure2(method, b, e, state);
  if (IsImmediate(e) && ((IsImmediate(b) && !IsZeroWord(b)) || IsType(b, INTPOS) || IsType(b, RATIONAL)))
    return PowerNumberByWord(b, ImmediateValue(e));
  if ((IsType(b, FLOAT) || IsType(b, HFLOAT)) && IsNumberWord(e)) return EvalfPower(b, e);
  if (IsType(b, RTABLE) || IsType(e, RTABLE)) {
    if (IsType(b, RTABLE) && !IsType(e, RTABLE) && CanUseFastScalarPower(b, e, state))
      return ElementwisePower("map", b, e, state);
    if (IsType(b, RTABLE) && IsType(e, RTABLE) && CanUseFastRtablePower(b, e, state))
      return ElementwisePower("zip", b, e, state);
    if (IsType(e, RTABLE) && !IsType(b, RTABLE) && CanUseFastScalarPower(e, b, state))
      return ElementwisePower("map2", b, e, state);
    return CallRtablePower(Simplify(new3(DagTypeBits(EXPSEQ), b, e), 0, state));
  }
  // Without a library the routine for powers of zero is absent: the power stays.
  if (IsZeroLike(b) && HasZeroPowerRoutine()) {
    DAG r = CallLibraryProc("power/0", nullptr, "eval/", new3(DagTypeBits(EXPSEQ), b, e), "eval");
    if (r != EmptyExpseq) return r;
  }
  if (b == base && e == exponent) return x;
  return new3(DagTypeBits(POWER), b, e);
}
