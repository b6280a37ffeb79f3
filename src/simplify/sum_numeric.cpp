// The numeric core of `+`: the leading numbers of a SUM added into one number
// (one private double under hardware floats), rtables and objects handed on,
// relations sent to the library, repeats of a simplified sum merged on a copy.
#include "eval/eval.h"
#include "numbers/hfloat_running.h"
#include "simplify/sum_power_internal.h"

using namespace sumpower;

// Simplified sums longer than this hold their equal terms next to each other
// (the simplifier orders them by term address): one linear pass merges them.
constexpr Word kNeighbourMergeFromWords = 51;

static inline DAG One() { return ImmediateInt(1); }
static inline DAG Zero() { return ImmediateInt(0); }

// A numeric term of `+`: an immediate, or a node of type INTNEG up to HFLOAT.
static inline bool IsNumericTerm(DAG t) { return IsRealNumber(t); }

// The zero coefficients of this Part: a COMPLEX counts when its real part is
// a zero and its imaginary part is absent or a zero.
static bool IsZeroCoefficient(DAG c) {
  if (IsType(c, COMPLEX)) {
    if (DagLength(c) == 2) return IsZeroValue(DagOp(c, 1));
    return IsZeroValue(DagOp(c, 1)) && IsZeroValue(DagOp(c, 2));
  }
  return IsZeroValue(c);
}

// The zero a merged-away coefficient becomes, of the coefficient's kind.
static DAG ZeroOfKind(DAG c) {
  if (IsType(c, FLOAT)) return c == SoftFloatNegZero ? SoftFloatNegZero : SoftFloatZero;
  if (IsType(c, HFLOAT)) return c == HardFloatNegZero ? HardFloatNegZero : HardFloatZero;
  return Zero();
}

static bool IsObjectTerm(DAG t) { return IsObjectModule(t) || (IsType(t, PROD) && ProductHasObjectFactor(t)); }

// ---------------------------------------------------------------------------
// The numeric prefix
// ---------------------------------------------------------------------------

namespace {
// The running value of the prefix. A hardware value lives in one HFLOAT node
// of our own, made on the first hardware addition and updated in place. Each
// hardware step has the HFLOAT arithmetic's results and events; a handler's
// answer that is no HFLOAT goes on through the number arithmetic (`settled`).
struct RunningValue {
  DAG value = nullptr;
  bool privateHFloat = false;
  bool settled = false;

  void Store(double d) {
    if (!privateHFloat) {
      value = NewHFloat(d);
      privateHFloat = true;
    } else {
      memcpy(value + 1, &d, sizeof d);
    }
  }
  void Settle(DAG v) {
    value = v;
    privateHFloat = false;
    settled = true;
  }
  // value + t*c in hardware.
  void AddTerm(DAG t, DAG c, _ThreadLocalData *state) {
    double d = FloatValue(t);
    DAG other = nullptr;
    if (c != One() && !HardwareRunningStep(HardwareStep::kMultiply, &d, FloatValue(c), &other)) {
      Settle(AddNumbers(value, other, state));
      return;
    }
    double sum = HFloatDouble(value);
    if (!HardwareRunningStep(HardwareStep::kAdd, &sum, d, &other)) {
      Settle(other);
      return;
    }
    Store(sum);
  }
  void MakeHardware() {
    if (IsType(value, HFLOAT)) return;
    value = NewHFloat(FloatValue(value));
    privateHFloat = true;
  }
};
}  // namespace

// Adds the leading numbers; answers the index of the first non-numeric pair
// and whether anything was combined or scaled.
static Word AddNumericPrefix(DAG sum, RunningValue &run, bool &changed, _ThreadLocalData *state) {
  Word length = DagLength(sum);
  Word i = 1;
  int hardware = -1;  // UseHardwareFloatsInEffect, asked once when first needed
  for (; i < length; i += 2) {
    DAG t = DagOp(sum, i), c = DagOp(sum, i + 1);
    if (!IsNumericTerm(t)) break;
    if (c != One() || run.value != nullptr) changed = true;
    if (run.settled) {
      run.value = AddNumbers(run.value, c == One() ? t : MultiplyNumbers(c, t, state), state);
      continue;
    }
    if (IsType(t, HFLOAT) && hardware < 0) hardware = UseHardwareFloatsInEffect(state);
    if (IsType(t, HFLOAT) && hardware) {
      if (run.value == nullptr) {
        run.value = t;
        if (c != One()) {
          double d = HFloatValue(t);
          DAG other = nullptr;
          run.value = nullptr;
          if (HardwareRunningStep(HardwareStep::kMultiply, &d, FloatValue(c), &other)) run.Store(d);
          else run.Settle(other);
        }
      } else {
        run.MakeHardware();
        run.AddTerm(t, c, state);
      }
      continue;
    }
    if (run.value != nullptr && IsType(run.value, HFLOAT)) {
      run.AddTerm(t, c, state);
      continue;
    }
    if (IsType(t, HFLOAT)) t = HardwareToSoftwareFloat(HFloatDouble(t));
    DAG v = c == One() ? t : MultiplyNumbers(c, t, state);
    run.value = run.value == nullptr ? v : AddNumbers(run.value, v, state);
    // Later hardware steps may then update the result in place.
    run.privateHFloat = false;
    if (IsType(run.value, HFLOAT)) {
      run.value = NewHFloat(HFloatDouble(run.value));
      run.privateHFloat = true;
    }
  }
  return i;
}

// ---------------------------------------------------------------------------
// Merging repeated terms of a simplified sum (on a copy)
// ---------------------------------------------------------------------------

static DAG MergeNeighbours(DAG sum, _ThreadLocalData *state) {
  // A sum that the sort builtin reordered in place no longer holds its equal
  // terms together; its canonical copy does.
  DAG source = (sum[0] & kSideTableBit) ? ReorderedOriginal(sum, state) : sum;
  Word length = DagLength(source);
  DAG copy = nullptr;
  Word w = 1;
  for (Word i = 1; i < length;) {
    DAG t = DagOp(source, i), c = DagOp(source, i + 1);
    Word end = i + 2;
    for (; end < length && DagOp(source, end) == t; end += 2) c = AddNumbers(c, DagOp(source, end + 1), state);
    c = Simplify(c, 1, state);
    bool keep = !IsZeroCoefficient(c);
    bool same = keep && end == i + 2 && c == DagOp(source, i + 1) && w == i;
    if (!same && copy == nullptr) {
      copy = ShallowCopyDag(source);
    }
    if (copy != nullptr && keep) {
      DagOp(copy, w) = t;
      DagOp(copy, w + 1) = c;
    }
    if (keep) w += 2;
    i = end;
  }
  if (copy == nullptr) return sum;
  return ShrinkDag(copy, length, w);
}

static DAG MergePairwise(DAG sum, _ThreadLocalData *state) {
  Word length = DagLength(sum);
  DAG copy = nullptr;
  for (Word i = 1; i < length; i += 2) {
    DAG node = copy != nullptr ? copy : sum;
    DAG t = DagOp(node, i), c = DagOp(node, i + 1);
    if (IsZeroCoefficient(c) || !IsNode(t) || HeaderType(t[0]) <= COMPLEX) continue;
    if (IsType(t, FUNCTION) || IsType(t, SET)) continue;
    for (Word j = length - 2; j > i; j -= 2) {
      if (DagOp(node, j) != t) continue;
      if (copy == nullptr) node = copy = ShallowCopyDag(sum);
      c = Simplify(AddNumbers(DagOp(copy, j + 1), c, state), 1, state);
      DagOp(copy, i + 1) = c;
      DagOp(copy, j + 1) = ZeroOfKind(DagOp(copy, j + 1));
      DagOp(copy, j) = Zero();
    }
  }
  if (copy == nullptr) return sum;
  Word w = 1;
  for (Word i = 1; i < length; i += 2) {
    DAG c = DagOp(copy, i + 1);
    if (c == Zero()) continue;
    DagOp(copy, w) = DagOp(copy, i);
    DagOp(copy, w + 1) = c;
    w += 2;
  }
  return ShrinkDag(copy, length, w);
}

// ---------------------------------------------------------------------------
// CombineSumTerms
// ---------------------------------------------------------------------------

DAG CombineSumTerms(DAG sum, _ThreadLocalData *state) {
  // 1. The numeric prefix.
  RunningValue run;
  bool changed = false;
  Word first = AddNumericPrefix(sum, run, changed, state);
  Word length = DagLength(sum);

  // 2. Every term numeric.
  if (first >= length) return run.value != nullptr ? run.value : Zero();

  // 3. Objects and rtables among the rest.
  Word objects = 0, rtables = 0;
  for (Word i = first; i < length; i += 2) {
    DAG t = DagOp(sum, i);
    if (IsType(t, RTABLE)) rtables++;
    else if (IsObjectTerm(t)) objects++;
  }

  // 4. A new SUM only when the prefix changed.
  if (changed) {
    Word rest = length - first;
    DAG fresh = newl2(rest + 3, DagTypeBits(SUM));
    DagOp(fresh, 1) = run.value;
    DagOp(fresh, 2) = One();
    memcpy(fresh + 3, sum + first, rest * sizeof(Word));
    sum = fresh;
  }

  // 5. Relations go to the library.
  if (objects == 0 && rtables == 0) {
    DAG s = SimplifyRelationArithmetic(sum);
    if (!IsType(s, SUM)) return s;
    sum = s;
  }

  // 6. Repeated terms of a simplified sum.
  if (IsSimplified(sum))
    sum = DagLength(sum) >= kNeighbourMergeFromWords ? MergeNeighbours(sum, state) : MergePairwise(sum, state);

  // 7-8. Objects' methods, then rtable addition.
  if (objects != 0) {
    DAG r = DispatchSumToObjects(sum, state);
    if (r != sum) return r;
  }
  if (rtables != 0) return AddRtableTerms(sum, state);
  return SimplifyRelationArithmetic(sum);
}
