// The zero test and the normalizer that kernel code applies to the values it
// must decide: the easy cases answered directly, the rest through the
// environment variables Testzero and Normalizer of the current activation
// (the normal form itself while both keep their defaults).
#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "builtins/normal.h"
#include "eval/eval_internal.h"
#include "poly/poly.h"
#include "rtable/bulk/zero_tests.h"


namespace {

// Testzero's default: the environment word unset (null) or the name itself.
bool IsDefaultTestzero(DAG t) { return t == nullptr || t == Name("Testzero"); }
bool IsDefaultNormalizer(DAG t) { return t == nullptr || t == Name("normal"); }

bool IsOrderOneTerm(DAG x) {
  return DagOp(x, 1) == Name("O") && IsType(DagOp(x, 2), EXPSEQ) && DagLength(DagOp(x, 2)) == 2 &&
         DagOp(DagOp(x, 2), 1) == ImmediateInt(1);
}

}  // namespace

DAG NormalizeValue(DAG x) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG normalizer = CurrentEnvironmentWord(kEnvNormalizer, state);
  if (IsDefaultNormalizer(normalizer)) return NormalForm(x, false);
  DAG call = newFUNCTION(normalizer, new2(DagTypeBits(EXPSEQ), x));
  return Simplify(eval(Simplify(call, 1, state), nullptr, state), 1, state);
}

bool TestZero(DAG x) {
  if (IsImmediate(x)) return x == ImmediateInt(0);
  if ((Word)x == kNegativeZeroWord) return true;
  if (!IsNode(x)) return false;
  switch (DagType(x)) {
    case FLOAT: case HFLOAT: case COMPLEX:
      return IsStructuralZero(x);
    case PROD:
      for (Word i = 1; i + 1 < DagLength(x); i += 2)
        if (!IsNegativeNumber(DagOp(x, i + 1)) && TestZero(DagOp(x, i))) return true;
      return false;
    case SERIES:
      // The expansion expression, then (coefficient, exponent) pairs.
      for (Word i = 2; i < DagLength(x); i += 2)
        if (!TestZero(DagOp(x, i))) return false;
      return true;
    case SDPOLY: {
      Word step = SdpolyVariableCount(DagOp(x, 1)) + 1;
      for (Word i = kSdpolyFirstTerm; i < DagLength(x); i += step)
        if (!TestZero(DagOp(x, i))) return false;
      return true;
    }
    case DCOLON:
      return TestZero(DagOp(x, 1));
    case RTABLE:
      return rtable_is_zero(x) != 0;
    case FUNCTION: {
      if (IsOrderOneTerm(x)) return false;
      DAG head = DagOp(x, 1), args = DagOp(x, 2);
      if (head == Name("exp")) return false;
      if (head == Name("ln") && IsType(args, EXPSEQ) && DagLength(args) == 2 && IsNumericNode(DagOp(args, 1)))
        return DagOp(args, 1) == ImmediateInt(1);
      break;
    }
    case SUM: case POLY:
      break;
    default:
      return false;
  }
  _ThreadLocalData *state = CurrentThreadState();
  DAG testzero = CurrentEnvironmentWord(kEnvTestzero, state);
  if (IsDefaultTestzero(testzero) && IsDefaultNormalizer(CurrentEnvironmentWord(kEnvNormalizer, state))) {
    DAG v = NormalForm(x, false);
    return IsStructuralZero(v);
  }
  if (IsDefaultTestzero(testzero)) return IsStructuralZero(NormalizeValue(x));
  DAG call = newFUNCTION(testzero, new2(DagTypeBits(EXPSEQ), x));
  DAG answer = eval(Simplify(call, 1, state), nullptr, state);
  if (answer == Name("true")) return true;
  if (answer == Name("false")) return false;
  KernelException(kMsgTestzeroBoolean);
}
