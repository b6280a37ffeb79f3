// The builtin front of seq, add, mul, andseq, orseq, xorseq and `$`: reads
// the body, the control variable and what it runs over, and hands them to the
// loop engine of the loop services. The control variable is assigned each
// value, as a for loop assigns it, so that anything the body calls sees it;
// afterwards it gets back the value it had before.

#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"

namespace {

constexpr int kAdd = 230, kAndseq = 231, kMul = 241, kOrseq = 242, kXorseq = 250, kDollar = 335;

LoopFold FoldOfCode(int code) {
  switch (code) {
    case kAdd: return LoopFold::kSum;
    case kMul: return LoopFold::kProduct;
    case kAndseq: return LoopFold::kAnd;
    case kOrseq: return LoopFold::kOr;
    case kXorseq: return LoopFold::kXor;
    default: return LoopFold::kSequence;
  }
}

bool IsInCall(DAG x) { return IsType(x, FUNCTION) && IsNameText(DagOp(x, 1), "in") && ArgCount(DagOp(x, 2)) == 2; }

}  // namespace

DAG EvalLoopBuiltin(DAG call, DAG args, DAG head, int code, int evaluateArgs, _ThreadLocalData *state) {
  (void)call;
  LoopFold fold = FoldOfCode(code);
  Word n = ArgCount(args);
  DAG name = head != nullptr ? head : BuiltinCodeToName(code);
  // `$` has its arguments evaluated by the dispatcher; the others evaluate
  // what they run over, but never the body before the variable has a value.
  bool evaluateRange = code != kDollar;
  (void)evaluateArgs;
  if (n == 1) {
    DAG only = Arg(args, 1);
    if (evaluateRange) only = EvalAndSimplify(only, state);
    if (code == kDollar && IsType(only, STRING)) return only;
    return RunLoopFold(fold, nullptr, nullptr, only, nullptr, false, name, state);
  }
  if (n != 2 && n != 3) RaiseArgumentCountError(name, 1, 3, (int64_t)n);
  if (n == 3 && code == kDollar) RaiseArgumentCountError(name, 1, 2, (int64_t)n);
  DAG body = Arg(args, 1), control = Arg(args, 2);
  DAG written = nullptr, over = control;
  if (IsType(control, EQUATION)) {
    written = DagOp(control, 1);
    over = DagOp(control, 2);
  } else if (IsInCall(control)) {
    written = DagOp(DagOp(control, 2), 1);
    over = DagOp(DagOp(control, 2), 2);
  }
  if (evaluateRange) over = EvalAndSimplify(over, state);
  DAG step = n == 3 ? EvalAndSimplify(Arg(args, 3), state) : nullptr;
  if (step != nullptr && !IsType(over, RANGE)) KernelException(kMsgUnableToExecute, name);
  bool repeatBody = code == kDollar && written == nullptr;
  return RunLoopFold(fold, body, written, over, step, repeatBody, name, state);
}
