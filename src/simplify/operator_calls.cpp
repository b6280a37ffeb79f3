// Unsimplified expressions rewritten as calls of the operator names (`+`, `*`,
// `^`, `=`, `and` ... and `_MEMBER`), in the operand order they were written
// in, for the two-dimensional display of the front end.
#include "eval/errors.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

static const char kBadIdText[] = "bad id";

static DAG Call(const char *op, DAG args) { return newFUNCTION(naminstall(op), args); }
static DAG Call1(const char *op, DAG a) { return Call(op, new2(DagTypeBits(EXPSEQ), a)); }
static DAG Call2(const char *op, DAG a, DAG b) { return Call(op, new3(DagTypeBits(EXPSEQ), a, b)); }

static inline bool IsWord(DAG x, int64_t v) { return x == ImmediateInt(v); }

static void ConvertOperandsInPlace(DAG x) {
  for (Word i = DagLength(x) - 1; i >= 1; i--) DagOp(x, i) = ToOperatorCallForm(DagOp(x, i));
}

// A node of exactly two operands, neither a sequence, becomes op(a, b); any
// other keeps its type with its operands converted.
static DAG BinaryToCall(DAG x, const char *op) {
  if (DagLength(x) != 3 || IsType(DagOp(x, 1), EXPSEQ) || IsType(DagOp(x, 2), EXPSEQ)) {
    ConvertOperandsInPlace(x);
    return x;
  }
  DAG a = ToOperatorCallForm(DagOp(x, 1));
  DAG b = ToOperatorCallForm(DagOp(x, 2));
  return Call2(op, a, b);
}

static DAG SumToCalls(DAG x) {
  Word n = DagLength(x);
  if (n < 3) return x;
  DAG t = ToOperatorCallForm(DagOp(x, 1)), c = DagOp(x, 2);
  DAG acc = IsWord(c, 1) ? t : IsWord(c, -1) ? Call1("-", t) : Call2("*", t, c);
  for (Word i = 3; i + 1 < n; i += 2) {
    t = ToOperatorCallForm(DagOp(x, i));
    c = DagOp(x, i + 1);
    if (IsWord(c, -1)) acc = Call2("-", acc, t);
    else if (IsWord(c, 1)) acc = Call2("+", acc, t);
    else acc = Call2("+", acc, Call2("*", t, c));
  }
  return acc;
}

static bool IsNegativeInteger(DAG e) {
  return DagType(e) == INTNEG;  // immediates included; the negative-zero word is 0
}

static DAG ProductToCalls(DAG x) {
  Word n = DagLength(x);
  if (n < 3) return x;
  DAG f = ToOperatorCallForm(DagOp(x, 1)), e = DagOp(x, 2);
  DAG acc;
  if (IsWord(e, 1)) acc = f;
  else if (IsWord(e, -1)) acc = Call2("/", ImmediateInt(1), f);
  else if (IsNegativeInteger(e)) acc = Call2("/", ImmediateInt(1), Call2("^", f, NegateNumber(e)));
  else acc = Call2("^", f, e);
  for (Word i = 3; i + 1 < n; i += 2) {
    f = ToOperatorCallForm(DagOp(x, i));
    e = DagOp(x, i + 1);
    if (IsWord(e, -1)) acc = Call2("/", acc, f);
    else if (IsWord(e, 1)) acc = Call2("*", acc, f);
    else acc = Call2("*", acc, Call2("^", f, e));
  }
  return acc;
}

// m:-n becomes a local name spelled like n that carries the call _MEMBER(m, n)
// as its attributes, so the display shows the member and can still find it.
static DAG MemberToName(DAG x) {
  DAG member = DagOp(x, 2);
  if (!IsType(member, NAME)) {
    ConvertOperandsInPlace(x);
    return x;
  }
  DAG call = ToOperatorCallForm(Call2("_MEMBER", DagOp(x, 1), member));
  return newLocalName(DagText(member), nullptr, call);
}

DAG ToOperatorCallForm(DAG x) {
  if (!IsNode(x) || IsSimplified(x)) return x;
  CheckStackDepth(CurrentThreadState());
  switch ((int)HeaderType(x[0])) {
    case 0:
      notimpl(kBadIdText);
    case INTNEG: case INTPOS: case FLOAT: case HFLOAT: case COMPLEX: case STRING: case NAME:
    case SERIES: case POLY: case ZPPOLY: case SDPOLY: case LOCAL: case PARAM: case LEXICAL:
    case PROC: case RTABLE: case MODDEF: case MODULE: case STOP:
      return x;
    case MEMBER: return MemberToName(x);
    case SUM: return SumToCalls(x);
    case PROD: return ProductToCalls(x);
    case POWER: return BinaryToCall(x, "^");
    case EQUATION: return BinaryToCall(x, "=");
    case INEQUAT: return BinaryToCall(x, "<>");
    case LESSEQ: return BinaryToCall(x, "<=");
    case LESSTHAN: return BinaryToCall(x, "<");
    case AND: return BinaryToCall(x, "and");
    case OR: return BinaryToCall(x, "or");
    case XOR: return BinaryToCall(x, "xor");
    case IMPLIES: return BinaryToCall(x, "implies");
    default:
      if (HeaderType(x[0]) >= BINARY) return x;  // types 56-63 hold no expressions
      ConvertOperandsInPlace(x);
      return x;
  }
}
