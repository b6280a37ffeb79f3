// The fronts of length, lexorder and hastype, with the length measure and the
// type walker they use. The length counts digits of integers, characters of
// strings and names, and for compound nodes their own word count plus the
// lengths of their operands.
#include <cstring>

#include "builtins/builtin_cases.h"

namespace {

int64_t IntegerDigits(DAG x) {
  if (IsImmediate(x)) {
    int64_t v = ImmediateValue(x);
    uint64_t u = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
    int64_t n = 1;
    while (u >= 10) {
      u /= 10;
      n++;
    }
    return n;
  }
  return IntegerValue(ilog10(AbsNumber(x))) + 1;
}

// Nodes whose words after the header are not expressions.
bool HasRawWords(DagTypeId t) {
  return t == HFLOAT || t == BINARY || t == FOREIGN || t == HASH || t == HASHTAB || t == RTABLE;
}

}  // namespace

int64_t ComputeExprLengthRec(DAG x) {
  if (IsImmediate(x)) return IntegerDigits(x);
  if (!IsNode(x)) return 0;
  DagTypeId t = HeaderType(x[0]);
  if (t == INTPOS || t == INTNEG) return IntegerDigits(x);
  if (t == NAME || t == STRING) return int64_t(std::strlen(DagText(x)));
  if (DAG method = ObjectMethod(x, "length")) return IntegerValue(CallProcedureSeq(method, new2(DagTypeBits(EXPSEQ), x)));
  CheckStackDepth(CurrentThreadState());
  int64_t n = int64_t(DagLength(x));
  if (HasRawWords(t)) return n;
  for (Word i = NextExpressionWord(x, 0); i < DagLength(x); i = NextExpressionWord(x, i))
    if (DagOp(x, i) != nullptr) n += ComputeExprLengthRec(DagOp(x, i));
  return n;
}

DAG LengthBuiltin(DAG args, DAG head) {
  DAG e = ArgCount(args) == 1 ? Arg(args, 1) : args;
  // length[shortname] has no count of its own yet: both forms count alike.
  (void)head;
  return Newint(ComputeExprLengthRec(e));
}

DAG LexorderBuiltin(DAG args, DAG head) {
  if (ArgCount(args) != 2) RaiseArgumentCountError(head, 2, 2, (int64_t)ArgCount(args));
  const char *texts[2];
  for (Word i = 1; i <= 2; i++) {
    DAG a = Arg(args, i);
    if (IsType(a, NAME) || IsType(a, STRING)) texts[i - 1] = DagText(a);
    else if (IsType(a, TABLEREF)) texts[i - 1] = DagText(ConvertCore(a, Name("string")));
    else RaiseArgumentTypeError(head, int64_t(i), i == 1 ? "s1" : "s2", nullptr, a);
  }
  return Name(std::strcmp(texts[0], texts[1]) <= 0 ? "true" : "false");
}

// True when some operand of e, at any depth, has the type; e itself is not
// tested. The terms of sums and the factors of products are tested as op
// gives them (2*x in 2*x + y), and below them their own parts. Procedures,
// modules, tables and rtables are not entered.
bool HasSubexprOfType(DAG e, DAG type) {
  if (!IsNode(e)) return false;
  DagTypeId t = HeaderType(e[0]);
  switch (t) {
    case INTPOS: case INTNEG: case FLOAT: case HFLOAT: case STRING: case NAME: case BINARY: case FOREIGN:
    case HASH: case HASHTAB: case PROC: case MODULE: case MODDEF: case TABLE: case RTABLE:
      return false;
    default:
      break;
  }
  CheckStackDepth(CurrentThreadState());
  if (t == SUM || t == PROD) {
    for (int64_t i = 1, n = nops(e); i <= n; i++) {
      DAG op = GetOperand(i, e);
      if (CheckType(op, type) || HasSubexprOfType(op, type)) return true;
    }
    return false;
  }
  for (Word i = NextExpressionWord(e, 0); i < DagLength(e); i = NextExpressionWord(e, i)) {
    DAG op = DagOp(e, i);
    if (op == nullptr) continue;
    if (!IsType(op, EXPSEQ) && CheckType(op, type)) return true;
    if (HasSubexprOfType(op, type)) return true;
  }
  return false;
}

// The type test of e itself (not of a sequence as a whole), then its parts.
bool HasTypeOperand(DAG e, DAG type) {
  if (!IsType(e, EXPSEQ) && CheckType(e, type)) return true;
  return HasSubexprOfType(e, type);
}

DAG HastypeBuiltin(DAG args, DAG head) {
  Word n = ArgCount(args);
  if (n == 3 && IsNameText(Arg(args, 3), "exclude_container"))
    return Name(HasSubexprOfType(Arg(args, 1), Arg(args, 2)) ? "true" : "false");
  if (n != 2) RaiseArgumentCountError(head, 2, 2, (int64_t)n);
  return Name(HasTypeOperand(Arg(args, 1), Arg(args, 2)) ? "true" : "false");
}
