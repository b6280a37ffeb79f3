// Reading the attributes attached to a node (floats, strings, names, calls,
// lists, sets, rtables, procedures and modules), and the `modulename`
// attribute of a procedure's name.
#include "eval/eval_internal.h"
#include "parse/parse.h"

static DAG Unwrapped(DAG s) { return IsType(s, EXPSEQ) && DagLength(s) == 2 ? DagOp(s, 1) : s; }

static DAG OptionalWord(DAG x, Word word) { return DagLength(x) > word ? DagOp(x, word) : EmptyExpseq; }

static bool IsFillEquation(DAG e) { return IsType(e, EQUATION) && IsTextName(DagOp(e, 1), "_fill"); }

static DAG RtableAttributes(DAG w) {
  if (IsFillEquation(w)) return EmptyExpseq;
  if (!IsType(w, EXPSEQ)) return w;
  Word n = DagLength(w);
  for (Word i = 1; i < n; i++) {
    if (!IsFillEquation(DagOp(w, i))) continue;
    DAG shorter = CopyDagWithoutWords(w, i, 1);
    if (DagLength(shorter) == 2) return DagOp(shorter, 1);
    return Simplify(shorter, 1, CurrentThreadState());
  }
  return w;
}

DAG GetAttributes(DAG x) {
  for (;;) {
    if (!IsNode(x)) return EmptyExpseq;
    switch (HeaderType(x[0])) {
      case FLOAT:
        return DagLength(x) == 5 ? DagOp(x, 4) : EmptyExpseq;
      case STRING:
      case NAME:
        return DagOp(x, 2) != nullptr ? DagOp(x, 2) : EmptyExpseq;
      case TABLEREF:
      case FUNCTION:
      case EQUATION:
        return DagLength(x) == 4 ? DagOp(x, 3) : EmptyExpseq;
      case LIST:
      case SET:
        return DagLength(x) == 3 ? DagOp(x, 2) : EmptyExpseq;
      case RTABLE:
        return RtableAttributes(OptionalWord(x, 4));
      case MODDEF:
        return Unwrapped(DagOp(x, 3));
      case MODULE: {
        DAG definition = DagOp(x, 2);
        return IsType(definition, MODDEF) ? Unwrapped(DagOp(definition, 3)) : EmptyExpseq;
      }
      case PROC: {
        DAG candidates = OverloadCandidates(x);
        if (candidates != nullptr) {
          DAG s = DagOp(candidates, 1);
          if (IsType(s, EXPSEQ) && DagLength(s) > 1 && IsType(DagOp(s, 1), EQUATION)) {
            x = EvalOneLevel(DagOp(DagOp(s, 1), 2));
            continue;
          }
        }
        return Unwrapped(ProcedureOptionsToSeq(DagOp(x, kProcOptions), 0));
      }
      default:
        return EmptyExpseq;
    }
  }
}

static bool IsModulenameKey(DAG left) {
  return left == Names().modulename || (IsType(left, NAME) && !IsSimplified(left) && IsTextName(left, "modulename"));
}

DAG GetModuleNameAttribute(DAG x) {
  if (!IsType(x, NAME)) return nullptr;
  DAG a = DagOp(x, 2);
  if (IsType(a, EQUATION)) return IsModulenameKey(DagOp(a, 1)) ? DagOp(a, 2) : nullptr;
  if (!IsType(a, EXPSEQ)) return nullptr;
  for (Word i = DagLength(a); i-- > 1;) {
    DAG e = DagOp(a, i);
    if (IsType(e, EQUATION) && IsModulenameKey(DagOp(e, 1))) return DagOp(e, 2);
  }
  return nullptr;
}
