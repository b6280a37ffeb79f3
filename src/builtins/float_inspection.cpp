// SFloatExponent and SFloatMantissa: the exponent and mantissa of a software
// float as stored (base 10), or of a hardware float split by its bits (base
// 2), so that for every finite non-zero double d = mantissa * 2^exponent.
#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "platform/hfloat_support.h"

namespace {

constexpr uint64_t kHiddenBit = uint64_t(1) << 52;

// The base-2 parts of a hardware float: exponent first, then mantissa.
void SplitBase2(double d, DAG *exponent, DAG *mantissa) {
  uint64_t bits = DoubleBits(d);
  bool negative = IsSignBitSet(bits);
  if (IsQuietNaNBits(bits)) {
    *exponent = UndefinedName();
    *mantissa = ImmediateInt(1);
  } else if (IsInfinityBits(bits)) {
    *exponent = InfinityName();
    *mantissa = ImmediateInt(negative ? -1 : 1);
  } else if (IsZeroBits(bits)) {
    // -0.0 == 0.0 holds: the sign bit decides. The mantissa of -0. is the
    // negative-zero integer, which reads as 0 but keeps the sign.
    *exponent = ImmediateInt(0);
    *mantissa = negative ? DagOp(SoftFloatNegZero, 1) : ImmediateInt(0);
  } else {
    // Subnormal, normal, and the bit patterns that are numbers by decision:
    // the no-imaginary-part pattern and the signalling NaNs (their biased
    // exponent is 2047). The sign comes from the sign bit, since d < 0 is
    // false for a NaN.
    int64_t stored = (int64_t)(bits & kIEEEMantissaMask);
    int64_t biased = (int64_t)((bits & kIEEEExponentMask) >> 52);
    int64_t m = IsSubnormalBits(bits) ? stored : stored + (int64_t)kHiddenBit;
    *exponent = Newint(IsSubnormalBits(bits) ? -1074 : biased - 1075);
    *mantissa = Newint(negative ? -m : m);
  }
}

}  // namespace

// Codes 285 (SFloatExponent) and 286 (SFloatMantissa).
DAG FloatInspectionBuiltin(int code, DAG args, DAG head) {
  Word n = ArgCount(args);
  if (n < 1 || n > 2) RaiseArgumentCountError(head, 1, 2, (int64_t)n);
  bool wantExponent = code == 285;
  DAG x = Arg(args, 1);
  if (n == 2) {
    DAG base = Arg(args, 2);
    if (base != ImmediateInt(2) && base != ImmediateInt(10)) RaiseArgumentTypeError(head, 2, "base", nullptr, base);
    if (base == ImmediateInt(2)) {
      if (!IsType(x, HFLOAT)) KernelException(kMsgHFloatForBase2);
      DAG exponent, mantissa;
      SplitBase2(HFloatValue(x), &exponent, &mantissa);
      return wantExponent ? exponent : mantissa;
    }
  }
  if (IsType(x, COMPLEX)) RaiseArgumentTypeError(head, 1, "x", nullptr, x);
  if (!IsRealNumberNode(x) && !IsInfinityOrUndefined(x)) return args;
  if (IsType(x, HFLOAT)) x = HardwareToSoftwareFloat(HFloatValue(x));
  if (!IsType(x, FLOAT)) RaiseArgumentTypeError(head, 1, "x", nullptr, x);
  return DagOp(x, wantExponent ? 2 : 1);
}
