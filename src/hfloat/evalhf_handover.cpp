// Hardware values put back into expressions: the walk that rebuilds an
// expression with the values of the running procedure's locals and
// parameters in place of their references (for messages, Array(...) and
// eval), and eval(...) inside evalhf, which lets the ordinary evaluator see
// the locals as names and carries what it assigns to them back into the frame.
#include <cstdio>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/eval_internal.h"
#include "hfloat/evalhf.h"

namespace {

const char kMsgModuleMember[] = "module member referencing is not supported in evalhf";
const char kMsgLexical[] = "lexical scoping is not supported in evalhf";
const char kMsgUnableFunction[] = "unable to evaluate function `%1` in evalhf";

DAG HardwareValueOf(DAG reference, _ThreadLocalData *state) {
  EvalhfResult value;
  EvaluateHardwareNode(reference, &value, state);
  return HardwareResultToDag(&value);
}

// A local seen by the ordinary evaluator: a local name "_evalhf_<k>", valued
// only when the local was assigned inside evalhf.
DAG LocalName(DAG local, DAG *names, _ThreadLocalData *state) {
  int64_t k = (int64_t)local[1];
  EvalhfFrame *frame = EvalhfCurrentFrame(state);
  if (names == nullptr || frame == nullptr || k < 1 || k > kEvalhfMaxLocals) return HardwareValueOf(local, state);
  if (names[k] != nullptr) return names[k];
  bool assigned = k <= frame->localCount && frame->assigned[k] != 0;
  DAG value = assigned ? HardwareValueOf(local, state) : nullptr;
  char text[32];
  snprintf(text, sizeof text, "_evalhf_%lld", (long long)k);
  names[k] = newLocalName(text, value, EmptyExpseq);
  return names[k];
}

void CheckProcedureLexicals(DAG procedure) {
  DAG lexicals = DagOp(procedure, kProcLexicals);
  int64_t n = IsNode(lexicals) ? (int64_t)DagLength(lexicals) - 1 : 0;
  if (n == 0) return;
  if (n <= 2 && IsTextName(DagOp(lexicals, 1), "_thismoduledefinition")) return;
  KernelException(kMsgLexical);
}

// Operand i of x walked; the copy is made at the first change.
inline void WalkOperand(DAG x, DAG *copy, Word i, DAG *names, _ThreadLocalData *state) {
  DAG operand = DagOp(x, i);
  if (!IsNode(operand)) return;
  DAG rebuilt = SubstituteHardwareValuesStep(operand, names, state);
  if (rebuilt == operand) return;
  if (*copy == x) *copy = ShallowCopyDag(x);
  DagOp(*copy, i) = rebuilt;
}

}  // namespace

MemoCache *EvalhfWalkMemo(_ThreadLocalData *state) { return &state->memoReserved; }

DAG SubstituteHardwareValuesStep(DAG e, DAG *names, _ThreadLocalData *state) {
  if (!IsNode(e)) return e;
  DagTypeId type = DagType(e);
  switch (type) {
    case INTNEG:
    case INTPOS:
    case RATIONAL:
    case FLOAT:
    case HFLOAT:
    case COMPLEX:
    case STRING:
    case TABLE:
    case RTABLE:
    case FOREIGN:
      return e;
    case MEMBER:
      KernelException(kMsgModuleMember);
    case LEXICAL:
      KernelException(kMsgLexical);
    case PARAM:
      return HardwareValueOf(e, state);
    case LOCAL:
      return LocalName(e, names, state);
    case NAME: {
      const EvalNames &n = Names();
      if (e == n.percent1 || e == n.percent2 || e == n.percent3) return EvalName(e, false, nullptr, state);
      return e;
    }
    case PROC:
      CheckProcedureLexicals(e);
      return e;
    case MODDEF: {
      DAG lexicals = DagOp(e, kProcLexicals);
      if (IsNode(lexicals) && DagLength(lexicals) > 1) KernelException(kMsgLexical);
      DAG copy = e;
      if (DagLength(e) > 9) WalkOperand(e, &copy, 9, names, state);
      return copy;
    }
    case ZPPOLY: {
      DAG copy = e;
      WalkOperand(e, &copy, 1, names, state);
      return copy;
    }
    default:
      break;
  }
  // Raw words from BINARY on: nothing to walk.
  if (type >= BINARY) return e;
  MemoCache *memo = EvalhfWalkMemo(state);
  if (Word *hit = LookupMemo(memo, (Word)e); hit != nullptr && *hit != 0) return (DAG)*hit;
  DAG copy = e;
  Word length = DagLength(e);
  switch (type) {
    case POLY:
      WalkOperand(e, &copy, 1, names, state);
      break;
    case SERIES:
      WalkOperand(e, &copy, 1, names, state);
      for (Word i = 2; i < length; i += 2) WalkOperand(e, &copy, i, names, state);
      break;
    case SDPOLY: {
      DAG variables = DagOp(e, 1);
      Word v = IsType(variables, EXPSEQ) ? DagLength(variables) - 1 : 1;
      for (Word i = 1; i <= 3 && i < length; i++) WalkOperand(e, &copy, i, names, state);
      for (Word i = 4; i < length; i += v + 1) WalkOperand(e, &copy, i, names, state);
      break;
    }
    default:
      for (Word i = length - 1; i >= 1; i--) WalkOperand(e, &copy, i, names, state);
      break;
  }
  *StoreMemo(memo, (Word)copy) = (Word)copy;
  return copy;
}

DAG SubstituteHardwareValues(DAG e, DAG *names, _ThreadLocalData *state) {
  InvalidateMemoCache(EvalhfWalkMemo(state));
  return SubstituteHardwareValuesStep(e, names, state);
}

void EvalhfEvalCall(DAG call, EvalhfResult *result, _ThreadLocalData *state) {
  DAG names[kEvalhfMaxLocals + 1] = {};
  EvalhfFrame *frame = EvalhfCurrentFrame(state);
  DAG arguments = SubstituteHardwareValues(DagOp(call, 2), frame != nullptr ? names : nullptr, state);
  DAG value = ApplyEvalBuiltin(arguments, true, state);
  ClearEvalhfLeafMemo(state);
  if (frame != nullptr) {
    for (int64_t i = 1; i <= kEvalhfMaxLocals; i++) {
      if (names[i] == nullptr || NameValue(names[i]) == nullptr) continue;
      EvaluateHardwareNode(names[i], &frame->locals[i], state);
    }
  }
  if (IsType(value, FUNCTION) && DagOp(value, 1) == naminstall("eval"))
    KernelException(kMsgUnableFunction, arguments);
  EvaluateHardwareNode(value, result, state);
}
