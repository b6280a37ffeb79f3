// Numeric events: the per-thread status words and enable flag, the handlers
// kept in the environment vector, SignalNumericEvent and the helpers that run
// a computation with events off, and the cores of the builtins
// NumericEventHandler, NumericStatus and NumericEvent.
#include <cstdint>
#include <cstdio>

#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/eval_internal.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

// The event texts, indexed by NumericEventKind; index 0 is the empty text.
static const char *const NumericEventText[kNumericEventCount + 1] = {
    "", "invalid operation", "division by zero", "overflow", "underflow", "inexact", "real to complex",
};
// The pre-installed names of the events, in the same order.
static const char *const NumericEventNameText[kNumericEventCount + 1] = {
    "", "invalid_operation", "division_by_zero", "overflow", "underflow", "inexact", "real_to_complex",
};

static const char kMsgNumericException[] = "numeric exception: %s";
extern const char kMsgHandlerNotNumeric[] = "handler returned %1; should return numeric value";
static const char kMsgHandlerWrongType[] = "type of value returned by handler is wrong";
static const char kMsgEventNameActionExpected[] = "event name=action expected";
static const char kMsgEventNameOrActionExpected[] = "event name or name=action expected";
static const char kMsgInvalidEventName[] = "invalid event name: `%1`";
static const char kMsgInvalidHandler[] = "procedure, `default`, or `exception` expected for event handler";
static const char kMsgEventNameValueExpected[] = "event name=value expected";
static const char kMsgTrueOrFalseExpected[] = "true or false expected for event value";
static const char kMsgEventNameOrValueExpected[] = "event name or name=value expected";
static const char kMsgSymbolForEventName[] = "symbol expected for event name";
static const char kMsgSymbolForOperation[] = "symbol expected for operation";
static const char kMsgListForOperands[] = "list expected for operands";
static const char kMsgNumericEventArguments[] = "event name, operation, operands, and default expected";

// The environment word that holds the handler sequence.
constexpr Word kHandlersWord = 9;
// Room for "numeric exception: " and the longest event text.
constexpr size_t kExceptionTextBytes = 64;

// ---------------------------------------------------------------------------
// Kinds of value, as the handler checks see them
// ---------------------------------------------------------------------------

// Names are looked up afresh: a NAME that nothing holds may be dropped by a
// collection and installed anew, so no node is kept across calls.
static DAG Name(const char *text) { return naminstall(text); }

static bool IsIntegerWord(DAG x) {
  return IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG);
}

// -infinity: the SUM {infinity, -1}.
static bool IsMinusInfinity(DAG x) {
  return IsType(x, SUM) && DagLength(x) == 3 && DagOp(x, 2) == ImmediateInt(-1) &&
         DagOp(x, 1) == Name("infinity");
}

static bool IsExtendedValue(DAG x) {
  if (IsIntegerWord(x) || IsType(x, RATIONAL)) return true;
  return x == Name("infinity") || x == Name("undefined") || IsMinusInfinity(x);
}

static bool IsFloatValue(DAG x) { return IsType(x, FLOAT) || IsType(x, HFLOAT); }

static bool IsNumberValue(DAG x) {
  return x != nullptr && (IsExtendedValue(x) || IsFloatValue(x) || IsType(x, COMPLEX));
}

static bool IsNameLike(DAG x) { return IsType(x, NAME) || IsType(x, MEMBER) || IsType(x, TABLEREF); }

// A float, or a COMPLEX whose first part is a float.
static bool IsFloatDefault(DAG x) {
  if (x == nullptr) return false;
  if (IsFloatValue(x)) return true;
  return IsType(x, COMPLEX) && IsFloatValue(DagOp(x, 1));
}

// The event number of an event's name, or 0.
static int EventOfName(DAG name) {
  if (!IsType(name, NAME)) return 0;
  for (int kind = 1; kind <= kNumericEventCount; kind++)
    if (name == Name(NumericEventNameText[kind])) return kind;
  return 0;
}

// ---------------------------------------------------------------------------
// Status words and the enable flag
// ---------------------------------------------------------------------------

void SetNumericEventStatus(int kind, int64_t value) {
  CurrentThreadState()->numericStatus[kind - 1] = (Word)value;
}

int64_t GetNumericEventStatus(int kind) { return (int64_t)CurrentThreadState()->numericStatus[kind - 1]; }

void InitNumericEventState(_ThreadLocalData *state) {
  for (Word &status : state->numericStatus) status = 0;
  state->numericEventsOn = 1;
}

// ---------------------------------------------------------------------------
// The current activation and its handlers
// ---------------------------------------------------------------------------

static ActivationRecord *CurrentActivation(_ThreadLocalData *state) {
  CatchFrame *frame = state->currentCatchFrame;
  return frame != nullptr && frame->activation != nullptr ? frame->activation : &state->baseActivation;
}

static DAG HandlerSequence(ActivationRecord *activation) {
  DAG environment = activation->environment;
  if (environment == nullptr || DagLength(environment) <= kHandlersWord) return nullptr;
  return DagOp(environment, kHandlersWord);
}

// The handler of an event in the current activation; `default` when the
// activation has no handler sequence (a state still being built).
DAG CurrentNumericEventHandler(int kind, _ThreadLocalData *state) {
  DAG handlers = HandlerSequence(CurrentActivation(state));
  if (!IsType(handlers, EXPSEQ) || DagLength(handlers) <= (Word)kind) return Name("default");
  return DagOp(handlers, kind);
}

void SetNumericEventLocation(DAG location, _ThreadLocalData *state) {
  (void)state;
  DAG name = Name("NumericEventLocation");
  if (name[0] & kNameThreadLocalBit)
    SetThreadLocalValue(name, location);
  else
    DagOp(name, 1) = location;
}

// Every handled signal records where it happened: the name the current
// procedure was called by (the empty sequence at top level).
static void AssignEventLocation(_ThreadLocalData *state) {
  DAG procname = CurrentActivation(state)->procname;
  SetNumericEventLocation(Simplify(procname != nullptr ? procname : EmptyExpseq, 1, state), state);
}

// Stores a new handler for this activation and what it calls: a vector or
// handler sequence still shared with the caller is copied first, so that the
// change ends when the procedure returns.
static void StoreHandler(int kind, DAG handler, _ThreadLocalData *state) {
  ActivationRecord *activation = CurrentActivation(state);
  ActivationRecord *parent = activation->parent;
  DAG environment = activation->environment;
  if (parent != nullptr && parent->environment == environment) {
    environment = ShallowCopyDag(environment);
    activation->environment = environment;
  }
  DAG handlers = DagOp(environment, kHandlersWord);
  if (parent != nullptr && parent->environment != nullptr && DagOp(parent->environment, kHandlersWord) == handlers) {
    handlers = ShallowCopyDag(handlers);
    DagOp(environment, kHandlersWord) = handlers;
  }
  DagOp(handlers, kind) = handler;
  ClearEvalfRememberTable(state);
}

// ---------------------------------------------------------------------------
// Signalling
// ---------------------------------------------------------------------------

[[noreturn]] void RaiseNumericException(int kind) {
  char text[kExceptionTextBytes];
  snprintf(text, sizeof text, kMsgNumericException, NumericEventText[kind]);
  KernelException(text);
}

// The handler's value is accepted when it is of the same kind as the default.
static bool IsSameKind(DAG value, DAG fallback, _ThreadLocalData *state) {
  if (IsExtendedValue(value) && IsExtendedValue(fallback)) return true;
  if (IsFloatValue(value) && IsFloatValue(fallback)) return true;
  if (IsType(value, COMPLEX) && IsType(fallback, COMPLEX) &&
      IsFloatValue(DagOp(value, 1)) == IsFloatValue(DagOp(fallback, 1)))
    return true;
  if (IsNameLike(value) && IsNameLike(fallback)) return true;
  DAG a = Simplify(NumericClass(value), 1, state);
  DAG b = Simplify(NumericClass(fallback), 1, state);
  return a == b || DagsEqual(a, b, state);
}

static DAG CheckHandlerValue(DAG value, DAG fallback, int requireSameKind, _ThreadLocalData *state) {
  if (!requireSameKind) {
    if (IsNumberValue(fallback) && !IsNumberValue(value)) KernelException(kMsgHandlerNotNumeric, value);
    return value;
  }
  if (fallback == nullptr || !IsSameKind(value, fallback, state)) KernelException(kMsgHandlerWrongType);
  return value;
}

// The argument sequence a handler procedure receives.
static DAG HandlerArguments(DAG operation, DAG operand1, DAG operand2, DAG fallback) {
  if (IsType(operation, EXPSEQ)) return operation;
  DAG operands = operand1 == nullptr   ? new1(DagTypeBits(EXPSEQ))
                 : operand2 == nullptr ? new2(DagTypeBits(EXPSEQ), operand1)
                                       : new3(DagTypeBits(EXPSEQ), operand1, operand2);
  DAG list = new2(DagTypeBits(LIST), operands);
  if (fallback == nullptr) return new3(DagTypeBits(EXPSEQ), operation, list);
  return new4(DagTypeBits(EXPSEQ), operation, list, fallback);
}

static DAG LastElement(DAG sequence) {
  Word n = DagLength(sequence);
  return n > 1 ? DagOp(sequence, n - 1) : nullptr;
}

static DAG SignalEvent(int kind, DAG operation, DAG operand1, DAG operand2, DAG fallback, int requireSameKind,
                       bool inexactOnly, _ThreadLocalData *state) {
  bool sequenceForm = IsType(operation, EXPSEQ);
  if (fallback == nullptr && sequenceForm && DagLength(operation) > 3) fallback = DagOp(operation, 3);
  if (state->numericEventsOn == 0) return fallback;
  state->numericStatus[kind - 1] = 1;
  AssignEventLocation(state);
  DAG handler = CurrentNumericEventHandler(kind, state);

  if (handler == Name("default")) {
    if (sequenceForm && DagLength(operation) > 3) fallback = DagOp(operation, 3);
    if (inexactOnly) return fallback;
    switch (kind) {
      case kNumericOverflow:
      case kNumericUnderflow:
        if (IsFloatDefault(fallback))
          return SignalEvent(kNumericInexact, operation, operand1, operand2, fallback, requireSameKind, true, state);
        state->numericStatus[kNumericInexact - 1] = 1;
        RaiseNumericException(kind);
      case kNumericDivisionByZero:
        if (IsFloatDefault(fallback)) return fallback;
        RaiseNumericException(kind);
      default:
        return fallback;
    }
  }
  if (handler == Name("exception")) RaiseNumericException(kind);

  DAG value = handler;
  if (IsType(handler, PROC)) {
    DAG arguments = HandlerArguments(operation, operand1, operand2, fallback);
    if (sequenceForm) fallback = LastElement(operation);
    value = Simplify(eval(newFUNCTION(handler, arguments), nullptr, state), 1, state);
  }
  return CheckHandlerValue(value, fallback, requireSameKind, state);
}

DAG SignalNumericEvent(int kind, DAG operation, DAG operand1, DAG operand2, DAG defaultValue, int requireSameKind) {
  return SignalEvent(kind, operation, operand1, operand2, defaultValue, requireSameKind, false, CurrentThreadState());
}

DAG SignalNumericEvent(int kind, const char *operation, DAG operands, DAG defaultResult, _ThreadLocalData *state) {
  if (state == nullptr) state = CurrentThreadState();
  DAG name = Name(operation);
  if (!IsType(operands, EXPSEQ) && !IsType(operands, LIST))
    return SignalEvent(kind, name, operands, nullptr, defaultResult, 0, false, state);
  DAG elements = IsType(operands, LIST) ? DagOp(operands, 1) : operands;
  Word n = DagLength(elements) - 1;
  if (n <= 2)
    return SignalEvent(kind, name, n >= 1 ? DagOp(elements, 1) : nullptr, n == 2 ? DagOp(elements, 2) : nullptr,
                       defaultResult, 0, false, state);
  // More operands than the two-operand form holds: the sequence form carries them.
  DAG list = IsType(operands, LIST) ? operands : new2(DagTypeBits(LIST), operands);
  DAG sequence = new4(DagTypeBits(EXPSEQ), name, list, defaultResult);
  return SignalEvent(kind, sequence, nullptr, nullptr, defaultResult, 0, false, state);
}

DAG SignalInexactEvent(DAG operation, DAG operand1, DAG operand2, DAG defaultValue, int requireSameKind) {
  return SignalEvent(kNumericInexact, operation, operand1, operand2, defaultValue, requireSameKind, true,
                     CurrentThreadState());
}

// ---------------------------------------------------------------------------
// Computations with events off
// ---------------------------------------------------------------------------

// The flag goes back to the value it had before the call, not to 1: these
// calls nest (a comparison inside a float evaluation that runs with events
// off), and an inner call that switched events on again would let the rest
// of the outer computation signal. The error procedure's data is the kernel
// state with the earlier flag in its lowest bit (the record is aligned), so
// that an entry never points into a stack frame that may be gone.
static void *EventsOffData(_ThreadLocalData *state) {
  return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(state) | (state->numericEventsOn != 0 ? 1 : 0));
}

static void ReenableNumericEvents(const char *message, void *data) {
  (void)message;
  uintptr_t word = reinterpret_cast<uintptr_t>(data);
  reinterpret_cast<_ThreadLocalData *>(word & ~uintptr_t(1))->numericEventsOn = word & 1;
}

DAG CallWithNumericEventsOff(DAG (*function)(DAG), DAG x) {
  _ThreadLocalData *state = CurrentThreadState();
  Word earlier = state->numericEventsOn != 0 ? 1 : 0;
  PushErrorProc(ReenableNumericEvents, EventsOffData(state), state);
  state->numericEventsOn = 0;
  DAG result = function(x);
  state->numericEventsOn = earlier;
  PopErrorProc(state);
  return result;
}

DAG CallWithNumericEventsOff2(DAG (*function)(DAG, DAG), DAG x, DAG y) {
  _ThreadLocalData *state = CurrentThreadState();
  Word earlier = state->numericEventsOn != 0 ? 1 : 0;
  PushErrorProc(ReenableNumericEvents, EventsOffData(state), state);
  state->numericEventsOn = 0;
  DAG result = function(x, y);
  state->numericEventsOn = earlier;
  PopErrorProc(state);
  return result;
}

// ---------------------------------------------------------------------------
// The builtins' cores (each receives the whole argument sequence)
// ---------------------------------------------------------------------------

static DAG NewEquation(DAG left, DAG right) { return new3(DagTypeBits(EQUATION), left, right); }

static Word ArgumentCount(DAG args) { return DagLength(args) - 1; }

// One answer alone, several as a sequence in argument order.
static DAG CollectAnswers(DAG answers) {
  return ArgumentCount(answers) == 1 ? DagOp(answers, 1) : answers;
}

static bool IsValidHandler(DAG handler) {
  return IsType(handler, PROC) || handler == Name("default") || handler == Name("exception") ||
         IsNumberValue(handler);
}

// Installs a new handler for an event; answers event = old handler.
static DAG ChangeHandler(int kind, DAG handler, _ThreadLocalData *state) {
  if (IsType(handler, NAME)) {
    DAG value = GetNameValue(handler);
    if (IsType(value, PROC)) handler = value;
  }
  if (!IsValidHandler(handler)) KernelException(kMsgInvalidHandler);
  DAG old = CurrentNumericEventHandler(kind, state);
  DAG answer = NewEquation(Name(NumericEventNameText[kind]), old);
  if (handler != old) StoreHandler(kind, handler, state);
  return answer;
}

DAG NumericEventHandler(DAG args) {
  _ThreadLocalData *state = CurrentThreadState();
  Word n = ArgumentCount(args);
  DAG only = n == 1 ? DagOp(args, 1) : nullptr;
  if (n == 0 || only == Name("default") || only == Name("exception")) {
    DAG answers = newl2(kNumericEventCount + 1, DagTypeBits(EXPSEQ));
    for (int kind = 1; kind <= kNumericEventCount; kind++)
      DagOp(answers, kind) = NewEquation(Name(NumericEventNameText[kind]), CurrentNumericEventHandler(kind, state));
    if (only != nullptr)
      for (int kind = 1; kind <= kNumericEventCount; kind++) ChangeHandler(kind, only, state);
    return answers;
  }
  DAG answers = newl2(n + 1, DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= n; i++) {
    DAG arg = DagOp(args, i);
    if (IsType(arg, NAME)) {
      int kind = EventOfName(arg);
      if (kind == 0) KernelException(kMsgInvalidEventName, arg);
      DagOp(answers, i) = CurrentNumericEventHandler(kind, state);
    } else if (IsType(arg, EQUATION)) {
      DAG left = DagOp(arg, 1);
      if (!IsType(left, NAME)) KernelException(kMsgEventNameActionExpected);
      int kind = EventOfName(left);
      if (kind == 0) KernelException(kMsgInvalidEventName, left);
      DagOp(answers, i) = ChangeHandler(kind, DagOp(arg, 2), state);
    } else {
      KernelException(kMsgEventNameOrActionExpected);
    }
  }
  return CollectAnswers(answers);
}

static DAG StatusName(_ThreadLocalData *state, int kind) {
  return Name(state->numericStatus[kind - 1] != 0 ? "true" : "false");
}

DAG NumericStatus(DAG args) {
  _ThreadLocalData *state = CurrentThreadState();
  Word n = ArgumentCount(args);
  DAG only = n == 1 ? DagOp(args, 1) : nullptr;
  if (n == 0 || only == Name("false")) {
    DAG answers = newl2(kNumericEventCount + 1, DagTypeBits(EXPSEQ));
    for (int kind = 1; kind <= kNumericEventCount; kind++)
      DagOp(answers, kind) = NewEquation(Name(NumericEventNameText[kind]), StatusName(state, kind));
    if (only != nullptr)
      for (Word &status : state->numericStatus) status = 0;
    return answers;
  }
  DAG answers = newl2(n + 1, DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= n; i++) {
    DAG arg = DagOp(args, i);
    if (IsType(arg, NAME)) {
      int kind = EventOfName(arg);
      if (kind == 0) KernelException(kMsgInvalidEventName, arg);
      DagOp(answers, i) = StatusName(state, kind);
    } else if (IsType(arg, EQUATION)) {
      DAG left = DagOp(arg, 1), right = DagOp(arg, 2);
      if (!IsType(left, NAME)) KernelException(kMsgEventNameValueExpected);
      if (right != Name("true") && right != Name("false")) KernelException(kMsgTrueOrFalseExpected);
      int kind = EventOfName(left);
      if (kind == 0) KernelException(kMsgInvalidEventName, left);
      DagOp(answers, i) = NewEquation(left, StatusName(state, kind));
      state->numericStatus[kind - 1] = right == Name("true") ? 1 : 0;
    } else {
      KernelException(kMsgEventNameOrValueExpected);
    }
  }
  return CollectAnswers(answers);
}

DAG NumericEvent(DAG args) {
  _ThreadLocalData *state = CurrentThreadState();
  Word n = ArgumentCount(args);
  if (n == 0) KernelException(kMsgNumericEventArguments);
  DAG event = DagOp(args, 1);
  if (!IsType(event, NAME)) KernelException(kMsgSymbolForEventName);
  int kind = EventOfName(event);
  if (kind == 0) KernelException(kMsgInvalidEventName, event);
  if (n == 4) {
    DAG operation = DagOp(args, 2), operands = DagOp(args, 3);
    if (!IsType(operation, NAME)) KernelException(kMsgSymbolForOperation);
    if (!IsType(operands, LIST)) KernelException(kMsgListForOperands);
    DAG sequence = new4(DagTypeBits(EXPSEQ), operation, operands, DagOp(args, 4));
    return SignalNumericEvent(kind, sequence, nullptr, nullptr, nullptr, 0);
  }
  ActivationRecord *activation = CurrentActivation(state);
  if (n == 2 && activation->parent != nullptr) {
    DAG procname = activation->procname != nullptr ? activation->procname : EmptyExpseq;
    DAG passed = activation->passedArguments != nullptr ? ActivationArguments(activation, state) : EmptyExpseq;
    DAG sequence = new4(DagTypeBits(EXPSEQ), procname, new2(DagTypeBits(LIST), passed), DagOp(args, 2));
    return SignalNumericEvent(kind, sequence, nullptr, nullptr, nullptr, 0);
  }
  KernelException(kMsgNumericEventArguments);
}
