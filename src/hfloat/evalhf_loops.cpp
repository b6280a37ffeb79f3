// Loops, assignments and range sums and products in evalhf. Their variables
// live in the local slots of the current frame: a global name can be neither
// a loop variable nor assigned, so nothing here changes a name the leaf memo
// holds.
#include <alloca.h>

#include <cmath>
#include <cstring>
#include <optional>

#include "eval/eval_internal.h"
#include "hfloat/evalhf_core.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "sort/sort.h"

namespace {

constexpr char kMsgForIn[] = "for-in is not supported in evalhf";
constexpr char kMsgGlobalLoopVariable[] = "evalhf cannot use global variable in for loop";
constexpr char kMsgWrongArguments[] = "wrong arguments for function `%1`";
constexpr char kMsgNoControlVariable[] = "evalhf: cannot allocate control variable";
constexpr char kMsgCannotAssign[] = "evalhf cannot assign to `%1`";
constexpr char kMsgMultipleAssignment[] = "multiple assignment is not supported in evalhf";
constexpr char kMsgCannotEvaluateAssignment[] = "evalhf cannot evaluate assignment";

constexpr Word kForVariable = kEvalhfForVariable, kForFrom = kEvalhfForFrom, kForBy = kEvalhfForBy,
               kForTo = kEvalhfForTo, kForWhile = kEvalhfForWhile, kForBody = kEvalhfForBody,
               kForUntil = kEvalhfForUntil;
constexpr Word kCountedForLength = kEvalhfCountedForLength;
constexpr Word kForNoOwnExitBit = kEvalhfForNoOwnExitBit;
// Assignments are shown while the nesting depth is below 4 * printlevel - 4015.
constexpr int64_t kDisplayDepthFactor = 4, kDisplayDepthOffset = 4015;

inline int64_t LocalIndex(DAG local) { return (int64_t)local[1]; }

}  // namespace

EvalhfResult *EvalhfLoopVariableSlot(DAG variable, _ThreadLocalData *state) {
  if (variable == EmptyExpseq) return nullptr;
  // A typed variable (i::integer) is the variable: evalhf checks no types.
  if (IsType(variable, DCOLON)) variable = DagOp(variable, 1);
  if (IsType(variable, LEXICAL)) KernelException(kMsgEvalhfLexical);
  EvalhfFrame *frame = EvalhfCurrentFrame(state);
  if (!IsType(variable, LOCAL) || frame == nullptr) KernelException(kMsgGlobalLoopVariable);
  int64_t k = LocalIndex(variable);
  frame->assigned[k] = 1;
  return &frame->locals[k];
}

bool EvalhfAssignmentsShown(_ThreadLocalData *state) {
  int64_t depth = state->currentCatchFrame->depth;
  return depth < kDisplayDepthFactor * (int64_t)CurrentEvalActivation(state)->printlevel - kDisplayDepthOffset;
}

namespace {

// The counted loop: no condition call and no jump target per pass.
int RunCountedLoop(DAG loop, EvalhfResult *variable, double from, double by, EvalhfResult *result,
                   _ThreadLocalData *state) {
  double to = EvaluateHardwareReal(DagOp(loop, kForTo), state);
  DAG body = DagOp(loop, kForBody), until = DagOp(loop, kForUntil);
  bool noUntil = until == EvalhfNamesOf().falseName;
  *variable = EvalhfReal(from);
  int compiledCode;
  if (RunCompiledCountedLoop(loop, variable, to, by, result, state, &compiledCode)) return compiledCode;
  while (to >= variable->re) {
    int code = ExecuteEvalhfStatements(body, result, state);
    if (code != kEvalhfNormal) return code;
    if (!noUntil && EvaluateHardwareBoolean(until, state)) break;
    StepEvalhfLoopVariable(variable, by);
    EvalhfSafePoint(state);
  }
  return kEvalhfNormal;
}

DAG DeclaredLocalName(DAG procedure, int64_t k) {
  DAG locals = IsType(procedure, PROC) ? DagOp(procedure, kProcLocals) : nullptr;
  DAG name = IsType(locals, EXPSEQ) && k < (int64_t)DagLength(locals) ? DagOp(locals, k) : nullptr;
  if (IsType(name, DCOLON)) name = DagOp(name, 1);
  return name != nullptr ? name : naminstall("LOCAL");
}

DAG DeclaredParameterName(DAG procedure, int64_t k) {
  DAG params = IsType(procedure, PROC) ? DagOp(procedure, kProcParameters) : nullptr;
  DAG name = IsType(params, EXPSEQ) && k >= 1 && k < (int64_t)DagLength(params) ? DagOp(params, k) : nullptr;
  if (IsType(name, DCOLON)) name = DagOp(name, 1);
  return name;
}

inline bool AssignmentShown(_ThreadLocalData *state) { return EvalhfAssignmentsShown(state); }

void ShowAssignment(DAG name, const EvalhfResult *value) {
  DAG v = HardwareResultToDag(value);
  DAG shown = new3(DagTypeBits(ASSIGN), name, v);
  InterfaceCallback(newFUNCTION(naminstall("INTERFACE_RESULT"), new2(DagTypeBits(EXPSEQ), shown)));
}

// name[...] for an indexed assignment: the declared name of the local or
// parameter that holds the array, else ARRAY.
DAG IndexedAssignmentName(DAG indexed, _ThreadLocalData *state) {
  EvalhfFrame *frame = EvalhfCurrentFrame(state);
  DAG holder = nullptr;
  if (frame != nullptr && IsType(indexed, LOCAL)) holder = DeclaredLocalName(frame->procedure, LocalIndex(indexed));
  else if (frame != nullptr && IsType(indexed, PARAM)) holder = DeclaredParameterName(frame->procedure, LocalIndex(indexed));
  if (holder == nullptr) holder = naminstall("ARRAY");
  return new3(DagTypeBits(TABLEREF), holder, new2(DagTypeBits(EXPSEQ), naminstall("...")));
}

// The kind of range loop, by the head of the call.
struct RangeCall {
  DAG head;
  DAG body;
  DAG variable;
  DAG low, high;
  bool strict;  // add and mul refuse a NaN bound; sum and product take it as empty
};

RangeCall ReadRangeCall(DAG call) {
  RangeCall r{};
  r.head = DagOp(call, 1);
  DAG arguments = DagOp(call, 2);
  if (!IsType(arguments, EXPSEQ) || DagLength(arguments) < 3) KernelException(kMsgWrongArguments, r.head);
  DAG equation = DagOp(arguments, 2);
  if (!IsType(equation, EQUATION) || !IsType(DagOp(equation, 2), RANGE)) KernelException(kMsgWrongArguments, r.head);
  r.body = DagOp(arguments, 1);
  r.variable = DagOp(equation, 1);
  r.low = DagOp(DagOp(equation, 2), 1);
  r.high = DagOp(DagOp(equation, 2), 2);
  const char *text = IsType(r.head, NAME) ? DagText(r.head) : "";
  r.strict = strcmp(text, "add") == 0 || strcmp(text, "mul") == 0;
  return r;
}

// At the top level a range loop runs as the body of a procedure of its own,
// whose one local is the control variable. Inside that procedure a local or
// parameter of the running ordinary procedure would name the new one's, so
// the call takes their values first; the control variable, which may be such
// a local, stands aside meanwhile as a fresh name.
void RunRangeCallInProcedure(DAG call, DAG variable, EvalhfResult *result, _ThreadLocalData *state) {
  DAG aside = newLocalName("i", nullptr, EmptyExpseq);
  DAG valued = SubstituteHardwareValues(Substitute(new3(DagTypeBits(EQUATION), variable, aside), call), nullptr, state);
  DAG local = new2(DagTypeBits(LOCAL), nullptr);
  local[1] = 1;
  DAG body = Substitute(new3(DagTypeBits(EQUATION), aside, local), valued);
  DAG record = newBinary(2, 0);
  record[1] = 0;
  DAG e = EmptyExpseq;
  DAG locals = new2(DagTypeBits(EXPSEQ), naminstall("i"));
  DAG procedure = new11(DagTypeBits(PROC), e, locals, e, e, body, e, e, e, record, e);
  ProcessProcedureOptions(procedure, 0);
  EvaluateHardwareScalar(newFUNCTION(procedure, EmptyExpseq), result, state);
}

// A range loop over a name inside a procedure takes one more local slot for
// its variable. The frame's locals may have room for the declared ones only,
// so they move, for the loop, to room for one more, and back on every way out
// (with the values the body gave them).
class ExtendedLocals {
 public:
  ExtendedLocals(EvalhfFrame *frame, EvalhfResult *locals, uint8_t *assigned)
      : frame_(frame), savedLocals_(frame->locals), savedAssigned_(frame->assigned), count_(frame->localCount) {
    for (int64_t i = 1; i <= count_; i++) {
      locals[i] = savedLocals_[i];
      assigned[i] = savedAssigned_[i];
    }
    // The new slot holds a value before the frame's marker can reach it.
    locals[count_ + 1] = EvalhfZero();
    assigned[count_ + 1] = 0;
    frame->locals = locals;
    frame->assigned = assigned;
    frame->localCount = count_ + 1;
  }
  ~ExtendedLocals() {
    for (int64_t i = 1; i <= count_; i++) {
      savedLocals_[i] = frame_->locals[i];
      savedAssigned_[i] = frame_->assigned[i];
    }
    frame_->localCount = count_;
    frame_->locals = savedLocals_;
    frame_->assigned = savedAssigned_;
  }
  ExtendedLocals(const ExtendedLocals &) = delete;
  ExtendedLocals &operator=(const ExtendedLocals &) = delete;

 private:
  EvalhfFrame *frame_;
  EvalhfResult *savedLocals_;
  uint8_t *savedAssigned_;
  int64_t count_;
};

// A part holding the pattern is absent: the sum of two absent parts is absent.
inline double AddPart(double a, double b) {
  if (IsNilZeroPattern(a)) return b;
  if (IsNilZeroPattern(b)) return a;
  return a + b;
}

void RangeLoop(DAG call, bool product, EvalhfResult *result, _ThreadLocalData *state) {
  RangeCall r = ReadRangeCall(call);
  EvalhfFrame *frame = EvalhfCurrentFrame(state);
  std::optional<ExtendedLocals> extended;
  int64_t k;
  bool named = IsType(r.variable, NAME) || IsType(r.variable, TABLEREF);
  if (frame == nullptr && (named || IsType(r.variable, LOCAL))) {
    return RunRangeCallInProcedure(call, r.variable, result, state);
  } else if (IsType(r.variable, LOCAL)) {
    k = LocalIndex(r.variable);
  } else if (named) {
    k = frame->localCount + 1;
    if (k > kEvalhfMaxLocals) KernelException(kMsgNoControlVariable);
    DAG local = new2(DagTypeBits(LOCAL), nullptr);
    local[1] = (Word)k;
    r = ReadRangeCall(Substitute(new3(DagTypeBits(EQUATION), r.variable, local), call));
    auto *room = static_cast<EvalhfResult *>(alloca(sizeof(EvalhfResult) * (size_t)(k + 1)));
    auto *roomAssigned = static_cast<uint8_t *>(alloca((size_t)(k + 1)));
    extended.emplace(frame, room, roomAssigned);
  } else {
    KernelException(kMsgWrongArguments, r.head);
  }
  EvalhfResult *slot = &frame->locals[k];
  EvaluateHardwareScalar(r.low, slot, state);
  frame->assigned[k] = 1;
  double low = slot->re;
  double high = EvaluateHardwareReal(r.high, state);
  EvalhfResult accumulated = EvalhfReal(product ? 1.0 : 0.0);
  bool empty = false;
  if ((low == kIEEEPosInfinity && high != kIEEEPosInfinity) || (high == kIEEENegInfinity && low != kIEEENegInfinity)) {
    empty = true;
  } else if (std::isnan(low) || std::isnan(high)) {
    if (r.strict) KernelException(kMsgWrongArguments, r.head);
    empty = true;
  } else if (low == kIEEENegInfinity || high == kIEEEPosInfinity) {
    KernelException(kMsgWrongArguments, r.head);
  }
  if (empty) {
    *result = accumulated;
    return;
  }
  bool reversed = low > high + 1;
  double upper = high;
  if (reversed) {
    slot->re = high + 1;
    upper = low - 1;
  }
  bool real = true;
  EvalhfResult term;
  while (slot->re <= upper) {
    EvaluateHardwareScalar(r.body, &term, state);
    if (!product) {
      accumulated.re = AddPart(accumulated.re, term.re);
      accumulated.im = AddPart(accumulated.im, term.im);
    } else if (real && IsEvalhfZeroPart(term.im)) {
      accumulated.re *= IsNilZeroPattern(term.re) ? 0.0 : term.re;
    } else {
      real = false;
      SetEvalhfComplex(&accumulated, hfb_MUL(EvalhfComplex(accumulated), EvalhfComplex(term)));
    }
    slot->re += 1.0;
    EvalhfSafePoint(state);
  }
  if (reversed) {
    if (product) SetEvalhfComplex(&accumulated, hfb_DIV(ComplexFloat64{1.0, kIEEENilZero}, EvalhfComplex(accumulated)));
    else {
      accumulated.re = -accumulated.re;
      accumulated.im = -accumulated.im;
    }
  }
  *result = accumulated;
}

}  // namespace

int EvaluateHardwareLoop(DAG loop, EvalhfResult *result, _ThreadLocalData *state) {
  EvalhfSafePoint(state);
  if (DagLength(loop) != kCountedForLength) KernelException(kMsgForIn);
  EvalhfResult *variable = EvalhfLoopVariableSlot(DagOp(loop, kForVariable), state);
  double from = EvaluateHardwareReal(DagOp(loop, kForFrom), state);
  SetEvalhfZero(result);
  double by = EvaluateHardwareReal(DagOp(loop, kForBy), state);
  const EvalhfNames &n = EvalhfNamesOf();
  DAG toClause = DagOp(loop, kForTo), whileClause = DagOp(loop, kForWhile);
  bool hasTo = toClause != EmptyExpseq;
  if (variable != nullptr && by > 0 && hasTo && whileClause == n.trueName && (loop[0] & kForNoOwnExitBit))
    return RunCountedLoop(loop, variable, from, by, result, state);
  double to = hasTo ? EvaluateHardwareReal(toClause, state) : 0.0;
  EvalhfResult counter;
  if (variable == nullptr) variable = &counter;
  *variable = EvalhfReal(from);
  DAG body = DagOp(loop, kForBody), until = DagOp(loop, kForUntil);
  bool noWhile = whileClause == n.trueName, noUntil = until == n.falseName;
  bool ascending = by > 0;
  for (;;) {
    if (hasTo && !(ascending ? to >= variable->re : variable->re >= to)) break;
    if (!noWhile && !EvaluateHardwareBoolean(whileClause, state)) break;
    int code = ExecuteEvalhfStatements(body, result, state);
    if (code == kEvalhfReturn) return code;
    if (code == kEvalhfBreak) {
      SetEvalhfZero(result);
      break;
    }
    if (code == kEvalhfNext) SetEvalhfZero(result);
    if (!noUntil && EvaluateHardwareBoolean(until, state)) break;
    StepEvalhfLoopVariable(variable, by);
    EvalhfSafePoint(state);
  }
  return kEvalhfNormal;
}

void EvaluateHardwareAssignment(DAG assign, EvalhfResult *result, _ThreadLocalData *state) {
  EvalhfSafePoint(state);
  DAG target = DagOp(assign, 1), value = DagOp(assign, 2);
  // x::t := v assigns x (evalhf checks no types).
  if (IsType(target, DCOLON)) target = DagOp(target, 1);
  EvalhfFrame *frame = EvalhfCurrentFrame(state);
  switch (DagType(target)) {
    case NAME:
      if (target == EvalhfNamesOf().Digits) {
        *result = EvalhfReal(kEvalhfDigits);
        return;
      }
      KernelException(kMsgCannotAssign, target);
    case EXPSEQ:
      KernelException(kMsgMultipleAssignment);
    case LEXICAL:
      KernelException(kMsgEvalhfLexical);
    case LOCAL: {
      if (frame == nullptr) KernelException(kMsgCannotEvaluateAssignment);
      int64_t k = LocalIndex(target);
      EvaluateHardwareNode(value, result, state);
      CopyEvalhfResult(&frame->locals[k], result);
      frame->assigned[k] = 1;
      if (AssignmentShown(state)) ShowAssignment(DeclaredLocalName(frame->procedure, k), result);
      return;
    }
    case TABLEREF: {
      EvalhfResult v;
      EvaluateHardwareNode(value, &v, state);
      *result = v;
      DAG array = EvaluateHardwareArray(DagOp(target, 1), state);
      IndexEvalhfArray(array, DagOp(target, 2), &v, true, false, result, state);
      if (AssignmentShown(state)) ShowAssignment(IndexedAssignmentName(DagOp(target, 1), state), result);
      return;
    }
    case FUNCTION: {
      EvalhfResult head;
      EvaluateHardwareNode(DagOp(target, 1), &head, state);
      DAG array = GetEvalhfResultArray(&head);
      if (array == nullptr) KernelException(kMsgCannotEvaluateAssignment);
      EvalhfResult v;
      EvaluateHardwareNode(value, &v, state);
      IndexEvalhfArray(array, DagOp(target, 2), &v, true, true, result, state);
      return;
    }
    default:
      KernelException(kMsgCannotEvaluateAssignment);
  }
}

void SumOverRange(DAG call, EvalhfResult *result, _ThreadLocalData *state) { RangeLoop(call, false, result, state); }
void ProductOverRange(DAG call, EvalhfResult *result, _ThreadLocalData *state) { RangeLoop(call, true, result, state); }
