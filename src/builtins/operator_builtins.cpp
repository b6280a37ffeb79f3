// The operators called as procedures by their quoted names: `*`, `+`, `^`,
// `**`, `||`, `::`, `..` and `{}`. Each builds the operator's node from its
// arguments and lets the simplifier combine it, so that a call by name gives
// what the operator written in an expression gives.
#include <cstring>

#include "builtins/builtin_cases.h"
#include "platform/hfloat_support.h"

namespace {

bool IsDollarCall(DAG x) { return IsType(x, FUNCTION) && IsNameText(DagOp(x, 1), "$"); }

// An unevaluated repetition (x$3, k$k=1..4, $1..4) that reached `*` or `+`
// as an argument, written as the product or sum it stands for.
DAG RewriteRepetition(DAG call, bool product, _ThreadLocalData *state) {
  DAG s = DagLength(call) > 2 ? DagOp(call, 2) : EmptyExpseq;
  Word n = ArgCount(s);
  DAG rewritten = nullptr;
  if (n == 2) {
    DAG f = Arg(s, 1), x = Arg(s, 2);
    if (IsRealNumberNode(x))
      rewritten = new3(DagTypeBits(product ? PROD : SUM), f, x);
    else if (IsType(x, EQUATION))
      rewritten = newFUNCTION(Name(product ? "product" : "sum"), s);
    else
      rewritten = product ? new3(DagTypeBits(POWER), f, x) : new5(DagTypeBits(PROD), f, ImmediateInt(1), x, ImmediateInt(1));
  } else if (n == 1 && IsType(Arg(s, 1), RANGE)) {
    DAG k = newLocalName("k", nullptr, EmptyExpseq);
    DAG eq = new3(DagTypeBits(EQUATION), k, Arg(s, 1));
    rewritten = newFUNCTION(Name(product ? "product" : "sum"), new3(DagTypeBits(EXPSEQ), k, eq));
  }
  if (rewritten == nullptr) return call;
  return eval(Simplify(rewritten, 1, state), nullptr, state);
}

// `*` and `+`: the PROD or SUM of one pair (a, 1) per argument.
DAG ProductOrSum(DAG args, bool product, _ThreadLocalData *state) {
  DAG seq = args;
  bool copied = false;
  for (Word i = 1; i < DagLength(seq); i++) {
    DAG a = DagOp(seq, i);
    if (!IsDollarCall(a)) continue;
    DAG value = RewriteRepetition(a, product, state);
    if (value == a) continue;
    if (!copied) {
      seq = ShallowCopyDag(seq);
      seq[0] &= ~kSimplifiedBit;
      copied = true;
    }
    DagOp(seq, i) = value;
  }
  if (copied) {
    seq = Simplify(seq, 1, state);
    if (!IsType(seq, EXPSEQ)) return seq;
    if (DagLength(seq) == 2) return DagOp(seq, 1);
  }
  Word n = ArgCount(seq);
  DAG node = newl2(2 * n + 1, DagTypeBits(product ? PROD : SUM));
  for (Word i = 1; i <= n; i++) {
    DagOp(node, 2 * i - 1) = DagOp(seq, i);
    DagOp(node, 2 * i) = ImmediateInt(1);
  }
  return Simplify(node, 1, state);
}

// An HFLOAT that is neither zero, infinite nor a quiet NaN, judged on its
// bits: the no-imaginary-part pattern and a signalling NaN count as finite.
bool IsFiniteNonzeroHFloat(DAG x) {
  uint64_t bits = x[1];
  return !IsZeroBits(bits) && !IsInfinityBits(bits) && !IsQuietNaNBits(bits);
}

bool IsFiniteNonzeroReal(DAG e) {
  if (IsImmediate(e)) return ImmediateValue(e) != 0;
  switch (HeaderType(e[0])) {
    case INTPOS: case INTNEG: case RATIONAL: return true;
    case FLOAT: {
      DAG mantissa = DagOp(e, 1), exponent = DagOp(e, 2);
      return !IsZeroWord(mantissa) && exponent != UndefinedName() && exponent != InfinityName();
    }
    case HFLOAT: return IsFiniteNonzeroHFloat(e);
    default: return false;
  }
}

DAG Power(DAG base, DAG exponent, _ThreadLocalData *state) {
  DAG node = IsFiniteNonzeroReal(exponent) ? new3(DagTypeBits(PROD), base, exponent)
                                           : new3(DagTypeBits(POWER), base, exponent);
  return Simplify(node, 1, state);
}

void ExpectTwo(DAG head, DAG args) {
  if (ArgCount(args) != 2) RaiseArgumentCountError(head, 2, 2, (int64_t)ArgCount(args));
}

}  // namespace

DAG OperatorBuiltin(int code, DAG args, DAG head, _ThreadLocalData *state) {
  switch (code) {
    case 252: return ProductOrSum(args, true, state);
    case 280: return ProductOrSum(args, false, state);
    case 253: case 257:
      ExpectTwo(head, args);
      return Power(Arg(args, 1), Arg(args, 2), state);
    case 256:
      ExpectTwo(head, args);
      return Simplify(eval(new3(DagTypeBits(CATENATE), Arg(args, 1), Arg(args, 2)), nullptr, state), 1, state);
    case 259:
      ExpectTwo(head, args);
      return Simplify(new3(DagTypeBits(DCOLON), Arg(args, 1), Arg(args, 2)), 1, state);
    case 261:
      ExpectTwo(head, args);
      return Simplify(new3(DagTypeBits(RANGE), Arg(args, 1), Arg(args, 2)), 1, state);
    default:  // 326 {}
      return new2(DagTypeBits(SET), args);
  }
}
