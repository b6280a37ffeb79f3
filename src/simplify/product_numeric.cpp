// The numeric cores of the builtins `*` and `^`: the leading numbers of a
// product multiplied into one number (in one private double when hardware
// floats allow it), rtable and object operands handed on, exact zero products
// recognised; numeric powers, elementwise powers of float Arrays, powers of
// objects, of rtables and of zero.
#include <cmath>

#include "eval/errors.h"
#include "hfloat/hfloat.h"
#include "library/library.h"
#include "numbers/hfloat_running.h"
#include "modules/modules.h"
#include "rtable/rtable.h"
#include "simplify/product_internal.h"

using namespace product;

static const char kEvalPrefix[] = "eval/";
static const char kZeroPowerName[] = "power/0";
static const char kPowerCaller[] = "^";

// A float that the prefix walk stops at: a FLOAT with exponent `undefined` or
// `infinity`, an HFLOAT NaN or infinity.
static bool IsNonFiniteFloat(DAG x) {
  if (IsType(x, FLOAT)) {
    DAG e = DagOp(x, 2);
    return e == InfinityName() || e == UndefinedName();
  }
  return IsType(x, HFLOAT) && !std::isfinite(HFloatValue(x));
}

static inline void SetHFloat(DAG h, double d) { __builtin_memcpy(&h[1], &d, sizeof d); }

// The running value of the numeric prefix. A hardware running value is one
// private HFLOAT node updated in place, never a shared node. Each hardware
// step has the HFLOAT arithmetic's results and events; a handler's answer that
// is no HFLOAT goes on through the number arithmetic (`settled`).
struct RunningValue {
  DAG value;
  bool privateHardware;
  bool changed;
  bool settled;
};

static double DoubleOf(DAG x) { return IsType(x, HFLOAT) ? HFloatValue(x) : FloatValue(x); }

static void MakeHardware(RunningValue &r) {
  if (r.privateHardware) return;
  r.value = NewHFloat(DoubleOf(r.value));
  r.privateHardware = true;
}

static DAG SoftwareOf(DAG f) { return IsType(f, HFLOAT) ? HardwareToSoftwareFloat(HFloatValue(f)) : f; }

// The private running value op y in hardware.
static void HardwareStepIn(RunningValue &r, HardwareStep op, double y) {
  double v = HFloatValue(r.value);
  DAG other = nullptr;
  if (HardwareRunningStep(op, &v, y, &other)) {
    SetHFloat(r.value, v);
    return;
  }
  r.value = other;
  r.privateHardware = false;
  r.settled = true;
}

static void MultiplyIn(RunningValue &r, DAG f, bool hardware, _ThreadLocalData *state) {
  if (r.settled) {
    r.value = MultiplyNumbers(r.value, f, state);
    r.changed = true;
    return;
  }
  if (IsType(f, HFLOAT) && hardware) {
    if (r.value == nullptr) {
      r.value = NewHFloat(HFloatValue(f));
      r.privateHardware = true;
      return;
    }
    MakeHardware(r);
    HardwareStepIn(r, HardwareStep::kMultiply, HFloatValue(f));
    r.changed = true;
    return;
  }
  if (r.privateHardware) {
    HardwareStepIn(r, HardwareStep::kMultiply, DoubleOf(f));
    r.changed = true;
    return;
  }
  f = SoftwareOf(f);
  if (r.value == nullptr) {
    r.value = f;
    return;
  }
  r.value = MultiplyNumbers(r.value, f, state);
  r.changed = true;
}

static void DivideBy(RunningValue &r, DAG f, int64_t e, bool hardware) {
  if (r.settled) {
    r.value = DivideFloats(r.value, f);
    return;
  }
  if ((IsType(f, HFLOAT) && hardware) || r.privateHardware || IsType(r.value, HFLOAT)) {
    MakeHardware(r);
    HardwareStepIn(r, HardwareStep::kDivide, DoubleOf(f));
    return;
  }
  f = SoftwareOf(f);
  if (e == -1) f = EvalFloat(f);
  r.value = DivideFloats(EvalFloat(r.value), f);
}

// `*`: step 1 walks the numeric prefix; the rest of the product is simplified
// factor by factor and handed to rtables, objects or the relation arithmetic.
DAG CombineProductFactors(DAG product, _ThreadLocalData *state) {
  DAG p = product;
  Word n = DagLength(p), pos = 1;
  bool hardware = UseHardwareFloatsInEffect(state);
  RunningValue r = {nullptr, false, false, false};
  for (; pos + 1 < n; pos += 2) {
    DAG f = DagOp(p, pos), e = DagOp(p, pos + 1);
    if (IsNode(f) && HeaderType(f[0]) > HFLOAT) break;
    if (IsNonFiniteFloat(f) || !IsImmediate(e)) break;
    int64_t k = ImmediateValue(e);
    if (IsZeroNumber(f)) {
      if (k <= 0) break;
      MultiplyIn(r, f, hardware, state);
      continue;
    }
    if (k == 0) {
      if (r.value == nullptr) r.value = ImmediateInt(1);
      if (pos != 1) r.changed = true;
      continue;
    }
    if (r.value != nullptr && k < 0 && IsFloatNode(f)) {
      if (k != -1) f = PowerNumberByWord(f, -k);
      DivideBy(r, f, k, hardware);
      r.changed = true;
      continue;
    }
    if (k != 1) {
      f = PowerNumberByWord(f, k);
      r.changed = true;
    }
    MultiplyIn(r, f, hardware, state);
  }
  if (pos + 1 >= n) return r.value != nullptr ? r.value : ImmediateInt(1);

  Word objects = 0, rtables = 0;
  for (Word i = pos; i + 1 < n; i += 2) {
    DAG f = DagOp(p, i);
    if (IsObjectModule(f)) objects++;
    else if (IsType(f, RTABLE)) rtables++;
  }
  if (r.changed) {
    DAG q = newl2(3 + (n - pos), DagTypeBits(PROD));
    DagOp(q, 1) = r.value;
    DagOp(q, 2) = ImmediateInt(1);
    for (Word i = pos; i < n; i++) q[3 + i - pos] = p[i];
    p = q;
  }
  if (objects == 0 && rtables == 0) {
    p = SimplifyRelationArithmetic(p);
    if (!IsType(p, PROD)) return p;
  }

  bool zeroSeen = false, blocker = false;
  DAG fail = GetProductNames().fail;
  for (Word i = 1; i + 1 < DagLength(p); i += 2) {
    DAG f = DagOp(p, i) = Simplify(DagOp(p, i), 1, state);
    bool negative = IsNegativeNumber(DagOp(p, i + 1));
    if (f == ImmediateInt(0)) {
      if (negative) blocker = true;
      else zeroSeen = true;
      continue;
    }
    if (IsType(f, FLOAT) || IsType(f, HFLOAT) || IsType(f, COMPLEX) ||
        IsUndefinedLike(f) || f == fail || IsInfinite(f) || IsType(f, EQUATION) || IsType(f, LIST))
      blocker = true;
  }
  if (objects != 0) {
    DAG dispatched = DispatchProductToObjects(p, state);
    if (dispatched != p) return dispatched;
  }
  if (rtables != 0) return MultiplyRtableFactors(p, state);
  if (zeroSeen && !blocker) return ImmediateInt(0);
  return SimplifyRelationArithmetic(p);
}

// A call f(a, b) handed to evalhf.
static DAG HardwareCall(const char *f, DAG a, DAG b) {
  DAG args = new4(DagTypeBits(EXPSEQ), GetProductNames().power, a, b);
  return EvaluateHardwareFloat(newFUNCTION(naminstall(f), args));
}

// The method `^` of an object operand called with (b, x), or null.
static DAG CallPowerMethod(DAG object, DAG b, DAG x) {
  if (!IsObjectModule(object)) return nullptr;
  DAG method = LookupModuleMember(object, GetProductNames().power);
  if (method == nullptr) return nullptr;
  return CallProcedureSeq(method, new3(DagTypeBits(EXPSEQ), b, x));
}

static bool IsNumericNodeOrImmediate(DAG x) { return IsImmediate(x) || (IsNode(x) && HeaderType(x[0]) <= HFLOAT); }

DAG CombinePower(DAG power, _ThreadLocalData *state) {
  DAG b = DagOp(power, 1), x = DagOp(power, 2);
  if (DAG r = CallPowerMethod(b, b, x)) return r;
  if (DAG r = CallPowerMethod(x, b, x)) return r;
  if ((IsImmediate(b) || IsType(b, INTPOS) || IsType(b, RATIONAL)) && IsImmediate(x) && !IsZeroNumber(b))
    return PowerNumberByWord(b, ImmediateValue(x));
  if (IsFloatNode(b) && IsNumericNodeOrImmediate(x)) return EvalfPower(b, x);
  bool rtableBase = IsType(b, RTABLE), rtableExponent = IsType(x, RTABLE);
  if (rtableBase && CanUseFastScalarPower(b, x, state)) return HardwareCall("map", b, x);
  if (rtableBase && rtableExponent && CanUseFastRtablePower(b, x, state)) return HardwareCall("zip", b, x);
  if (rtableExponent && CanUseFastScalarPower(x, b, state)) return HardwareCall("map2", b, x);
  if (rtableBase || rtableExponent) return CallRtablePower(Simplify(new3(DagTypeBits(EXPSEQ), b, x), 1, state));
  if (IsZeroNumber(b)) {
    DAG answer = CallLibraryProc(kZeroPowerName, nullptr, kEvalPrefix, new3(DagTypeBits(EXPSEQ), b, x), kPowerCaller);
    if (!(IsType(answer, EXPSEQ) && DagLength(answer) == 1)) return answer;
  }
  return power;
}
