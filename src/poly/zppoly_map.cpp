// Mapping a function over the coefficients of a modular polynomial.
#include "eval/errors.h"
#include "numbers/numbers.h"
#include "poly/poly.h"

namespace {

const char kMsgCoefficientNotInteger[] = "coefficient of a modular polynomial must be an integer, got %1";

bool HasMachineCoefficients(DAG zppoly) {
  return ZppolyHasRawCoefficients(zppoly);
}

bool IsZeroCoefficient(DAG zppoly, Word i, bool machine) {
  return machine ? zppoly[i] == 0 : DagOp(zppoly, i) == ImmediateInt(0);
}

}  // namespace

void MapZppolyCoefficientRange(CoefficientApplier applier, DAG zppoly, Word first, Word end, DAG data, DAG extra1,
                               DAG extra2, _ThreadLocalData *state) {
  bool machine = HasMachineCoefficients(zppoly);
  DAG modulus = DagOp(zppoly, 2);
  for (Word i = first; i < end; i++) {
    DAG c = machine ? ImmediateInt((int64_t)zppoly[i]) : DagOp(zppoly, i);
    DAG v = applier(c, data, extra1, extra2, state);
    if (machine) {
      if (!IsInteger(v)) KernelException(kMsgCoefficientNotInteger, v);
      zppoly[i] = (Word)ImmediateValue(ModInteger(v, modulus, false));
    } else {
      DagOp(zppoly, i) = IsInteger(v) && IsInteger(modulus) ? ModInteger(v, modulus, false) : v;
    }
  }
}

void ShrinkZppolyTrailingZeros(DAG zppoly) {
  bool machine = HasMachineCoefficients(zppoly);
  Word length = DagLength(zppoly), n = length;
  while (n > 3 && IsZeroCoefficient(zppoly, n - 1, machine)) n--;
  if (n < length) ShrinkDag(zppoly, length, n);
}

void MapZppolyCoefficients(CoefficientApplier applier, DAG zppoly, Word first, Word end, DAG data, DAG extra1,
                           DAG extra2, _ThreadLocalData *state) {
  MapZppolyCoefficientRange(applier, zppoly, first, end, data, extra1, extra2, state);
  ShrinkZppolyTrailingZeros(zppoly);
}
