// Mapping a function over the coefficients of a modular polynomial: a
// univariate one's results must be integers, stored reduced modulo p; a
// bivariate one's must be ZPPOLYs in its inner indeterminate.
#include "eval/errors.h"
#include "numbers/numbers.h"
#include "poly/poly.h"
#include "poly/zppoly.h"

namespace {

const char kMsgInvalidMap[] = "invalid map onto ZPPOLY";

bool IsZeroCoefficient(DAG zppoly, Word i, bool raw, bool bivariate) {
  if (bivariate) return DagLength(DagOp(zppoly, i)) == 3;
  return raw ? zppoly[i] == 0 : DagOp(zppoly, i) == ImmediateInt(0);
}

// Maps one coefficient in place; false when the result is of the wrong kind.
bool MapOne(CoefficientApplier applier, DAG zppoly, Word i, DAG data, DAG extra1, DAG extra2,
            _ThreadLocalData *state) {
  DAG modulus = DagOp(zppoly, 2), indeterminates = DagOp(zppoly, 1);
  if (IsType(indeterminates, EXPSEQ)) {
    DAG v = applier(DagOp(zppoly, i), data, extra1, extra2, state);
    if (!IsType(v, ZPPOLY) || DagOp(v, 1) != DagOp(indeterminates, 2)) return false;
    DagOp(zppoly, i) = v;
    return true;
  }
  bool raw = ZppolyHasRawCoefficients(zppoly);
  DAG c = raw ? Newint((int64_t)zppoly[i]) : DagOp(zppoly, i);
  DAG v = applier(c, data, extra1, extra2, state);
  if (!IsInteger(v)) return false;
  if (raw) {
    int64_t p = ImmediateValue(modulus), r = IntegerValue(v) % p;
    zppoly[i] = (Word)(r < 0 ? r + p : r);
  } else {
    DagOp(zppoly, i) = ModInteger(v, modulus, false);
  }
  return true;
}

}  // namespace

void MapZppolyCoefficientRange(CoefficientApplier applier, DAG zppoly, Word first, Word end, DAG data, DAG extra1,
                               DAG extra2, _ThreadLocalData *state) {
  for (Word i = first; i < end; i++)
    if (!MapOne(applier, zppoly, i, data, extra1, extra2, state)) KernelException(kMsgInvalidMap);
}

void ShrinkZppolyTrailingZeros(DAG zppoly) {
  bool bivariate = IsType(DagOp(zppoly, 1), EXPSEQ);
  bool raw = !bivariate && ZppolyHasRawCoefficients(zppoly);
  Word length = DagLength(zppoly), n = length;
  while (n > 3 && IsZeroCoefficient(zppoly, n - 1, raw, bivariate)) n--;
  if (n < length) ShrinkDag(zppoly, length, n);
}

void MapZppolyCoefficients(CoefficientApplier applier, DAG zppoly, Word first, Word end, DAG data, DAG extra1,
                           DAG extra2, _ThreadLocalData *state) {
  for (Word i = first; i < end; i++)
    if (!MapOne(applier, zppoly, i, data, extra1, extra2, state)) {
      dispose(zppoly, DagLength(zppoly), state);
      KernelException(kMsgInvalidMap);
    }
  ShrinkZppolyTrailingZeros(zppoly);
}
