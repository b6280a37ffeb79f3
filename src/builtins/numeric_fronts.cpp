// The numeric builtin fronts trunc, negate, binomial_GMP and factorial_GMP:
// they decide which arguments the number core answers, which are refused and
// which go to the library routine simpl/trunc.
#include "builtins/builtin_cases.h"
#include "library/library.h"
#include "platform/hfloat_support.h"

namespace {

constexpr int kCodeNegate = 392, kCodeTrunc = 453, kCodeBinomial = 623, kCodeFactorial = 627;

bool IsIntegerArgument(DAG x) { return IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG); }
bool IsNonNegativeInteger(DAG x) { return IsImmediate(x) ? ImmediateValue(x) >= 0 : IsType(x, INTPOS); }

// The numbers the core truncates: integers, rationals and floats, but for
// the float undefined and float infinities, and hardware infinities and quiet
// NaNs (the no-imaginary-part pattern counts as a number and reaches the core).
bool TruncatesInCore(DAG x) {
  if (IsImmediate(x)) return true;
  switch (HeaderType(x[0])) {
    case INTPOS: case INTNEG: case RATIONAL:
      return true;
    case FLOAT: {
      DAG e = DagOp(x, 2);
      return e != UndefinedName() && e != InfinityName();
    }
    case HFLOAT: {
      uint64_t bits = uint64_t(x[1]);
      return !IsQuietNaNBits(bits) && !IsInfinityBits(bits);
    }
    default:
      return false;
  }
}

DAG Trunc(DAG args) {
  if (DAG method = FindObjectMethodInArgs(Name("trunc"), args)) return CallProcedureSeq(method, args);
  if (ArgCount(args) == 1 && TruncatesInCore(Arg(args, 1))) return TruncateNumber(Arg(args, 1));
  return CallLibraryProc("trunc", nullptr, "simpl/", args, "trunc");
}

void CheckCount(DAG head, DAG args, int64_t minimum, int64_t maximum) {
  int64_t n = int64_t(ArgCount(args));
  if (n < minimum || n > maximum) RaiseArgumentCountError(head, minimum, maximum, n);
}

}  // namespace

DAG NumericFrontBuiltin(int code, DAG args, DAG head) {
  switch (code) {
    case kCodeTrunc:
      return Trunc(args);
    case kCodeNegate: {
      CheckCount(head, args, 1, 1);
      DAG v = Arg(args, 1);
      if (!IsAlgebraicNode(v)) RaiseArgumentTypeError(head, 1, "v", Name("algebraic"), v);
      return NegateNumber(v);
    }
    case kCodeBinomial: {
      CheckCount(head, args, 2, 2);
      DAG n = Arg(args, 1), k = Arg(args, 2);
      if (!IsNonNegativeInteger(n)) RaiseArgumentTypeError(head, 1, "n", Name("nonnegint"), n);
      if (!IsIntegerArgument(k)) RaiseArgumentTypeError(head, 2, "k", Name("integer"), k);
      return BinomialOfWords(IntegerValue(n), IntegerValue(k));
    }
    case kCodeFactorial: {
      CheckCount(head, args, 1, 1);
      DAG n = Arg(args, 1);
      if (!IsNonNegativeInteger(n)) RaiseArgumentTypeError(head, 1, "n", Name("nonnegint"), n);
      return FactorialOfWord(IntegerValue(n));
    }
    default:
      return nullptr;
  }
}
