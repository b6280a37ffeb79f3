// The kernel's shared loop services: the engine behind seq, add, mul,
// andseq, orseq, xorseq and `$` (a body over a numeric range, a range of
// characters, the characters of a string or the operands of a container),
// the counting and stepping of numeric ranges, and the positional for-in
// iteration that the parallel forms split between tasks.
#include <cstring>

#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "modules/modules.h"

static const char kMsgIncrementZero[] = "increment is zero in %1";
static const char kMsgObjectTooLargeIn[] = "object too large in %1";

namespace {

// The values of the body, combined as the fold asks. Sequences splice their
// values; sums and products gather terms and simplify once at the end; the
// boolean folds decide as they go and stop as soon as the answer is known.
struct Collector {
  LoopFold fold;
  _ThreadLocalData *state;
  DAG items = nullptr;
  DAG boolean = nullptr;  // and/or/xor: the fold so far
  bool done = false;      // and/or: the answer cannot change any more

  DAG TrueName() const { return Name("true"); }
  DAG FalseName() const { return Name("false"); }

  void Add(DAG v) {
    if (items == nullptr) items = NewExpseq(0);
    switch (fold) {
      case LoopFold::kSequence:
        if (IsType(v, EXPSEQ)) {
          for (Word i = 1; i < DagLength(v); i++) items = Append2(items, DagOp(v, i));
        } else {
          items = Append2(items, v);
        }
        return;
      case LoopFold::kSum:
      case LoopFold::kProduct:
        if (v == EmptyExpseq) return;
        items = Append3(items, v, ImmediateInt(1));
        return;
      case LoopFold::kAnd:
      case LoopFold::kOr:
      case LoopFold::kXor:
        AddBoolean(EvalBooleanDefault(v, state));
        return;
    }
  }

  void AddBoolean(DAG b) {
    DAG stop = fold == LoopFold::kAnd ? FalseName() : TrueName();
    if (fold != LoopFold::kXor && b == stop) {
      boolean = stop;
      done = true;
      return;
    }
    if (boolean == nullptr) {
      boolean = b;
      return;
    }
    DagTypeId type = fold == LoopFold::kAnd ? AND : fold == LoopFold::kOr ? OR : XOR;
    boolean = EvalBooleanDefault(Simplify(new3(DagTypeBits(type), boolean, b), 1, state), state);
    if (fold != LoopFold::kXor && boolean == stop) done = true;
  }

  DAG Result() {
    Word n = items == nullptr ? 0 : DagLength(items) - 1;
    switch (fold) {
      case LoopFold::kSequence:
        return n == 0 ? EmptyExpseq : Simplify(items, 1, state);
      case LoopFold::kSum:
      case LoopFold::kProduct: {
        if (n == 0) return ImmediateInt(fold == LoopFold::kSum ? 0 : 1);
        if (n == 2) return DagOp(items, 1);
        DAG node = newl2(n + 1, DagTypeBits(fold == LoopFold::kSum ? SUM : PROD));
        std::memcpy(&DagOp(node, 1), &DagOp(items, 1), n * sizeof(Word));
        return Simplify(node, 1, state);
      }
      default:
        if (boolean != nullptr) return boolean;
        return fold == LoopFold::kAnd ? TrueName() : FalseName();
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
  DAG body;  // null: the values themselves
  ControlVariable *variable;
  bool repeatBody;  // `$` without a variable: the body's value, repeated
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

// Single characters a..b by an integer step (1 when none).
bool RunCharacterRange(DAG a, DAG b, DAG step, Loop &loop) {
  if (!IsCharacterRange(a, b)) return false;
  int64_t by = 1;
  if (step != nullptr) {
    if (!IsImmediate(step) || ImmediateValue(step) == 0) return false;
    by = ImmediateValue(step);
  }
  int64_t first = (unsigned char)DagText(a)[0], last = (unsigned char)DagText(b)[0];
  for (int64_t c = first; by > 0 ? c <= last : c >= last; c += by)
    if (!loop.Step(InstallCharString((int)c))) break;
  return true;
}

// Numbers a..b by a step: as many values as CountRangeSteps finds, each one
// from the last as NextRangeValue makes it.
bool RunNumericRange(DAG a, DAG b, DAG step, DAG name, Loop &loop) {
  if (!IsRealNumberNode(a) || !IsRealNumberNode(b)) return false;
  if (step == nullptr) step = ImmediateInt(1);
  if (!IsRealNumberNode(step)) return false;
  if (CompareNumbers(step, ImmediateInt(0), 0) == 0) return false;
  int64_t n = CountRangeSteps(a, b, step, name, loop.state);
  DAG v = a;
  for (int64_t k = 1; k <= n; k++) {
    if (!loop.Step(v)) break;
    if (k < n) v = NextRangeValue(v, a, step, k, loop.state);
  }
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

// A loop whose control variable is restored however it ends.
template <class Walk>
DAG RunRestoring(DAG body, DAG written, bool repeatBody, Collector &out, _ThreadLocalData *state, Walk &&walk) {
  ControlVariable variable(written, state);
  Loop loop{body, &variable, repeatBody, &out, state};
  try {
    walk(loop);
  } catch (...) {
    variable.Restore();
    throw;
  }
  variable.Restore();
  return out.Result();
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

bool IsIntegerStep(DAG x) { return IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG); }

// The element at a position of a container with positional access: what the
// sequential loop reaches through its operands, the characters of a string.
DAG OperandAccessor(int64_t position, DAG container, ForInIteration *, void *) {
  if (IsType(container, STRING)) return InstallCharString((unsigned char)DagText(container)[position - 1]);
  return GetOperand(position, container);
}

}  // namespace

// ---------------------------------------------------------------------------
// The engine
// ---------------------------------------------------------------------------

DAG RunLoopFold(LoopFold fold, DAG body, DAG written, DAG over, DAG step, bool repeatBody, DAG name,
                _ThreadLocalData *state) {
  if (written != nullptr && !IsControlVariable(written)) KernelException(kMsgLoopVariableName, name);
  Collector out{fold, state};
  return RunRestoring(body, written, repeatBody, out, state, [&](Loop &loop) {
    if (IsType(over, RANGE)) {
      DAG a = DagOp(over, 1), b = DagOp(over, 2);
      // The builtins take characters without a step only.
      bool characters = step == nullptr && RunCharacterRange(a, b, step, loop);
      if (!characters && !RunNumericRange(a, b, step, name, loop))
        KernelException(kMsgUnableToExecute, name);
    } else {
      if (step != nullptr) KernelException(kMsgUnableToExecute, name);
      RunOperands(over, loop);
    }
  });
}

// ---------------------------------------------------------------------------
// Numeric ranges
// ---------------------------------------------------------------------------

int64_t CountRangeSteps(DAG start, DAG end, DAG step, DAG name, _ThreadLocalData *state) {
  if (CompareNumbers(step, ImmediateInt(0), 0) == 0) KernelException(kMsgIncrementZero, name);
  // The common case without a node: immediate integers whose difference fits.
  if (IsImmediate(start) && IsImmediate(end) && IsImmediate(step)) {
    __int128 d = (__int128)ImmediateValue(end) - ImmediateValue(start);
    int64_t s = ImmediateValue(step);
    if ((d < 0 && s > 0) || (d > 0 && s < 0)) return -1;
    __int128 n = d / s + 1;
    if (n > INT64_MAX) KernelException(kMsgObjectTooLargeIn, name);
    return (int64_t)n;
  }
  DAG difference = AddNumbers(end, NegateNumber(start), state);
  DAG quotient = Simplify(new5(DagTypeBits(PROD), difference, ImmediateInt(1), step, ImmediateInt(-1)), 1, state);
  if (!IsRealNumberNode(quotient) || IsUndefinedNumber(quotient)) KernelException(kMsgObjectTooLargeIn, name);
  // Compared, not sign-tested: a float quotient of -0. is a range of one value.
  if (CompareNumbers(quotient, ImmediateInt(0), 0) < 0) return -1;
  DAG whole = TruncateNumber(quotient);
  if (!IsImmediate(whole) || ImmediateValue(whole) >= INT64_MAX) KernelException(kMsgObjectTooLargeIn, name);
  return ImmediateValue(whole) + 1;
}

DAG NextRangeValue(DAG x, DAG start, DAG step, int64_t k, _ThreadLocalData *state) {
  if (step == ImmediateInt(1)) return IncrementNumber(x, state);
  if (IsIntegerStep(step)) return AddNumbers(x, step, state);
  // From the start each time, so that rounding does not accumulate.
  return AddNumbers(start, MultiplyNumbers(step, Newint(k), state), state);
}

DAG SeqOverCharacterRange(DAG variable, DAG start, DAG end, DAG expression, DAG step, _ThreadLocalData *state) {
  DAG name = Name("seq");
  Collector out{LoopFold::kSequence, state};
  return RunRestoring(expression, variable, false, out, state, [&](Loop &loop) {
    if (!RunCharacterRange(start, end, step, loop)) KernelException(kMsgUnableToExecute, name);
  });
}

DAG AddMulOverRange(DAG variable, DAG start, DAG end, DAG body, DAG step, int add, _ThreadLocalData *state) {
  DAG name = Name(add ? "add" : "mul");
  Collector out{add ? LoopFold::kSum : LoopFold::kProduct, state};
  return RunRestoring(body, variable, false, out, state, [&](Loop &loop) {
    if (!RunNumericRange(start, end, step, name, loop)) KernelException(kMsgUnableToExecute, name);
  });
}

// ---------------------------------------------------------------------------
// Positional for-in iteration
// ---------------------------------------------------------------------------

void IterateObjectForIn(DAG container, ForInIteration *iteration, ElementAccessor *accessor, _ThreadLocalData *state) {
  (void)state;
  *iteration = ForInIteration{};
  iteration->container = container;
  *accessor = nullptr;
  if (!IsNode(container)) return;
  switch (HeaderType(container[0])) {
    case LIST: case SET: case EXPSEQ: case SUM: case PROD: case FUNCTION: case STRING:
      break;
    default:
      return;  // no positional access
  }
  iteration->first = 1;
  iteration->last = IsType(container, STRING) ? (int64_t)std::strlen(DagText(container))
                    : container == EmptyExpseq ? 0
                                               : nops(container);
  iteration->splittable = 1;
  *accessor = OperandAccessor;
}

bool SplitIterationRange(DAG container, ForInIteration *iteration, ForInIteration *second) {
  (void)container;
  int64_t n = iteration->last - iteration->first + 1;
  if (!iteration->splittable || n < 2) return false;
  *second = *iteration;
  iteration->last = iteration->first + n / 2 - 1;
  second->first = iteration->last + 1;
  return true;
}

void MarkIterationState(ForInIteration *iteration, ThreadLocalMarkStack *stack) {
  if (IsNode(iteration->container)) MarkDag(iteration->container, stack);
}

DAG AddMulOverIteration(DAG variable, DAG container, DAG body, int add, ForInIteration *iteration,
                        ElementAccessor accessor, void *shared, _ThreadLocalData *state) {
  Collector out{add ? LoopFold::kSum : LoopFold::kProduct, state};
  return RunRestoring(body, variable, false, out, state, [&](Loop &loop) {
    for (int64_t k = iteration->first; k <= iteration->last; k++)
      if (!loop.Step(accessor(k, container, iteration, shared))) break;
  });
}
