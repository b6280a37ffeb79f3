// The loop engine of seq, add, mul, andseq, orseq, xorseq and `$`: runs a
// body over a numeric range (with an optional step), a range of characters,
// the characters of a string or the operands of a container. The control
// variable is assigned each value, as a for loop assigns it, so that anything
// the body calls sees it; afterwards it gets back the value it had before.
#include <cstring>

#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"

namespace {

constexpr int kAdd = 230, kAndseq = 231, kMul = 241, kOrseq = 242, kXorseq = 250, kDollar = 335;

enum class Fold { kSequence, kSum, kProduct, kAnd, kOr, kXor };

Fold FoldOfCode(int code) {
  switch (code) {
    case kAdd: return Fold::kSum;
    case kMul: return Fold::kProduct;
    case kAndseq: return Fold::kAnd;
    case kOrseq: return Fold::kOr;
    case kXorseq: return Fold::kXor;
    default: return Fold::kSequence;
  }
}

// The values of the body, combined as the builtin asks. Sequences splice
// their values; sums and products gather terms and simplify once at the end;
// the boolean folds decide as they go and stop as soon as the answer is known.
struct Collector {
  Fold fold;
  _ThreadLocalData *state;
  DAG items = nullptr;
  DAG boolean = nullptr;  // and/or/xor: the fold so far
  bool done = false;      // and/or: the answer cannot change any more

  DAG TrueName() const { return Name("true"); }
  DAG FalseName() const { return Name("false"); }

  void Add(DAG v) {
    if (items == nullptr) items = NewExpseq(0);
    switch (fold) {
      case Fold::kSequence:
        if (IsType(v, EXPSEQ)) {
          for (Word i = 1; i < DagLength(v); i++) items = Append2(items, DagOp(v, i));
        } else {
          items = Append2(items, v);
        }
        return;
      case Fold::kSum:
      case Fold::kProduct:
        if (v == EmptyExpseq) return;
        items = Append3(items, v, ImmediateInt(1));
        return;
      case Fold::kAnd:
      case Fold::kOr:
      case Fold::kXor:
        AddBoolean(EvalBooleanDefault(v, state));
        return;
    }
  }

  void AddBoolean(DAG b) {
    DAG stop = fold == Fold::kAnd ? FalseName() : TrueName();
    if (fold != Fold::kXor && b == stop) {
      boolean = stop;
      done = true;
      return;
    }
    if (boolean == nullptr) {
      boolean = b;
      return;
    }
    DagTypeId type = fold == Fold::kAnd ? AND : fold == Fold::kOr ? OR : XOR;
    boolean = EvalBooleanDefault(Simplify(new3(DagTypeBits(type), boolean, b), 1, state), state);
    if (fold != Fold::kXor && boolean == stop) done = true;
  }

  DAG Result() {
    Word n = items == nullptr ? 0 : DagLength(items) - 1;
    switch (fold) {
      case Fold::kSequence:
        return n == 0 ? EmptyExpseq : Simplify(items, 1, state);
      case Fold::kSum:
      case Fold::kProduct: {
        if (n == 0) return ImmediateInt(fold == Fold::kSum ? 0 : 1);
        if (n == 2) return DagOp(items, 1);
        DAG node = newl2(n + 1, DagTypeBits(fold == Fold::kSum ? SUM : PROD));
        std::memcpy(&DagOp(node, 1), &DagOp(items, 1), n * sizeof(Word));
        return Simplify(node, 1, state);
      }
      default:
        if (boolean != nullptr) return boolean;
        return fold == Fold::kAnd ? TrueName() : FalseName();
    }
  }
};

// The control variable: assigned through the assignment core with the flags
// of a loop, and given back its earlier value (or unassigned) when the loop
// ends, also when it ends by an error.
class ControlVariable {
 public:
  ControlVariable(DAG written, _ThreadLocalData *state) : state_(state) {
    if (written == nullptr) return;
    target_ = EvalLeftHandSide(written, state);
    name_ = target_;
    while (IsType(name_, DCOLON)) name_ = DagOp(name_, 1);
    if (IsType(name_, NAME)) saved_ = GetNameValue(name_);
    else name_ = nullptr;
  }

  bool Present() const { return target_ != nullptr; }

  void Set(DAG value) {
    DAG t = target_;
    AssignValue(&t, &value, 0, kAssignFlagsLoop, state_);
    assigned_ = true;
  }

  void Restore() {
    if (!assigned_ || name_ == nullptr) return;
    assigned_ = false;
    DAG t = name_, v = saved_ != nullptr ? saved_ : name_;
    AssignValue(&t, &v, 0, kAssignFlagsLoop & ~kAssignShowValue, state_);
  }

 private:
  _ThreadLocalData *state_;
  DAG target_ = nullptr, name_ = nullptr, saved_ = nullptr;
  bool assigned_ = false;
};

struct Loop {
  DAG body;             // null: the values themselves
  ControlVariable *variable;
  bool repeatBody;      // `$` without a variable: the body's value, repeated
  Collector *out;
  _ThreadLocalData *state;

  // Answers false once the fold knows its answer.
  bool Step(DAG value) {
    CheckTimeLimit(state);
    if (body == nullptr) {
      out->Add(value);
    } else if (repeatBody) {
      out->Add(body);
    } else {
      if (variable->Present()) variable->Set(value);
      out->Add(EvalAndSimplify(body, state));
    }
    return !out->done;
  }
};

bool IsCharacterRange(DAG a, DAG b) {
  return IsType(a, STRING) && IsType(b, STRING) && std::strlen(DagText(a)) == 1 && std::strlen(DagText(b)) == 1;
}

// A range a..b, by a step: numbers, or single characters (step 1).
bool RunRange(DAG range, DAG step, Loop &loop) {
  DAG a = DagOp(range, 1), b = DagOp(range, 2);
  if (IsCharacterRange(a, b) && step == nullptr) {
    for (int c = (unsigned char)DagText(a)[0]; c <= (unsigned char)DagText(b)[0]; c++)
      if (!loop.Step(InstallCharString(c))) break;
    return true;
  }
  if (!IsRealNumberNode(a) || !IsRealNumberNode(b)) return false;
  if (step == nullptr) step = ImmediateInt(1);
  if (!IsRealNumberNode(step)) return false;
  int direction = CompareNumbers(step, ImmediateInt(0), 0);
  if (direction == 0) return false;
  for (DAG v = a; direction * CompareNumbers(v, b, 0) <= 0; v = AddNumbers(v, step, loop.state))
    if (!loop.Step(v)) break;
  return true;
}

// The operands of a container; the characters of a string.
void RunOperands(DAG container, Loop &loop) {
  if (IsType(container, STRING)) {
    const char *text = DagText(container);
    for (size_t i = 0; text[i] != 0; i++)
      if (!loop.Step(InstallCharString((unsigned char)text[i]))) break;
    return;
  }
  if (container == EmptyExpseq) return;
  int64_t m = nops(container);
  for (int64_t i = 1; i <= m; i++)
    if (!loop.Step(GetOperand(i, container))) break;
}

bool IsControlVariable(DAG x) {
  while (IsType(x, DCOLON)) x = DagOp(x, 1);
  if (!IsNode(x)) return false;
  switch (HeaderType(x[0])) {
    case NAME: case LOCAL: case PARAM: case LEXICAL: case MEMBER: case TABLEREF:
      return true;
    default:
      return false;
  }
}

bool IsInCall(DAG x) { return IsType(x, FUNCTION) && IsNameText(DagOp(x, 1), "in") && ArgCount(DagOp(x, 2)) == 2; }

DAG RunLoop(DAG body, DAG written, DAG over, DAG step, bool repeatBody, DAG name, Collector &out,
            _ThreadLocalData *state) {
  if (written != nullptr && !IsControlVariable(written)) KernelException(kMsgLoopVariableName, name);
  ControlVariable variable(written, state);
  Loop loop{body, &variable, repeatBody, &out, state};
  try {
    if (IsType(over, RANGE)) {
      if (!RunRange(over, step, loop)) KernelException(kMsgUnableToExecute, name);
    } else {
      if (step != nullptr) KernelException(kMsgUnableToExecute, name);
      RunOperands(over, loop);
    }
  } catch (...) {
    variable.Restore();
    throw;
  }
  variable.Restore();
  return out.Result();
}

}  // namespace

DAG EvalLoopBuiltin(DAG call, DAG args, DAG head, int code, int evaluateArgs, _ThreadLocalData *state) {
  (void)call;
  Collector out{FoldOfCode(code), state};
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
    return RunLoop(nullptr, nullptr, only, nullptr, false, name, out, state);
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
  return RunLoop(body, written, over, step, repeatBody, name, out, state);
}
