// Top-level evaluation: one statement from outside the evaluator is run under
// the thread's outermost traps, its error turned into a message for the front
// end, a stop into INTERFACE_STOP and a restart carried out; also the
// interface callback stack that holds each evaluation's stream function.
#include <cstdlib>
#include <cstring>

#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "external/kernel_vector.h"
#include "interface/hostapi.h"
#include "platform/fpu.h"
#include "print/print.h"
#include "simplify/simplify.h"
#include "store/heap.h"
#include "tools/debug.h"

static const char kMsgNoStackMemory[] = "out of memory";
static const char kMsgReturnOutOfContext[] = "return out of context";
static const char kMsgOutsideOfLoop[] = "%1 outside of loop";
static const char kMsgNoEnclosingLoop[] = "no enclosing loop matching %1 %2";
static const char kMsgInvalidStructureReceived[] = "invalid data structure received from user interface";
static const char kTextAtTopLevel[] = "at top level";
static const char kMsgRestartOnlyAtTop[] =
    "the restart command only works at the top level. It cannot be executed within a procedure, or from a file "
    "being read by the read statement.";
static const char kMsgTracelastOnlyAtTop[] =
    "the tracelast command only works at the top level. It cannot be executed within a procedure, or from a file "
    "being read by the read statement.";

int32_t PendingExitCode = 0;
int StopSentCount = 0;

// The entry layout of the store's interface stack array.
struct InterfaceCallbackEntry {
  void *data;
  TopLevelStreamFunction callback;
};

// The fields of the stack beside its entries and depth (which live in the
// thread's kernel state, where the error machinery reads the depth).
struct InterfaceStackExtras {
  int64_t showResult = 0;
  TopLevelStreamFunction currentCallback = nullptr;
};
static thread_local InterfaceStackExtras StackExtras;

static DAG DefaultStreamFunction(void *data, DAG request) { return EmptyExpseq; }

static InterfaceCallbackEntry *Entries(_ThreadLocalData *state) {
  return static_cast<InterfaceCallbackEntry *>(state->interfaceStack);
}

void PushInterfaceCallback(TopLevelStreamFunction streamFunction, void *hostData, _ThreadLocalData *state) {
  // Other threads read the initial thread's stack (their output joins its
  // evaluation's): it grows and changes only under the interface mutex.
  InterfaceVariablesLock hold;
  int64_t depth = state->interfaceStackDepth;
  if (state->interfaceStack == nullptr || depth >= state->interfaceStackCapacity) {
    int64_t capacity = state->interfaceStack == nullptr ? 10 : state->interfaceStackCapacity + 10;
    void *grown = realloc(state->interfaceStack, size_t(capacity) * sizeof(InterfaceCallbackEntry));
    if (grown == nullptr) userror(kMsgNoStackMemory);
    state->interfaceStack = grown;
    state->interfaceStackCapacity = capacity;
  }
  InterfaceCallbackEntry *entries = Entries(state);
  if (hostData == nullptr && depth > 0) hostData = entries[depth - 1].data;
  if (streamFunction != nullptr)
    StackExtras.currentCallback = streamFunction;
  else
    StackExtras.currentCallback = depth > 0 ? entries[depth - 1].callback : nullptr;
  entries[depth].data = hostData;
  entries[depth].callback = StackExtras.currentCallback;
}

TopLevelStreamFunction BaseStreamFunction() {
  InterfaceVariablesLock hold;
  return StackExtras.currentCallback;
}

void SetBaseStreamFunction(TopLevelStreamFunction streamFunction) {
  InterfaceVariablesLock hold;
  StackExtras.currentCallback = streamFunction;
}

bool FindInterfaceStream(_ThreadLocalData *state, bool (*accept)(TopLevelStreamFunction), TopLevelStreamFunction *found,
                         void **data) {
  InterfaceCallbackEntry *entries = Entries(state);
  if (entries == nullptr) return false;
  for (int64_t i = state->interfaceStackDepth - 1; i >= 0; i--) {
    if (entries[i].callback == nullptr || !accept(entries[i].callback)) continue;
    *found = entries[i].callback;
    *data = entries[i].data;
    return true;
  }
  return false;
}

void FreeInterfaceCallbackStack(_ThreadLocalData *state) {
  free(state->interfaceStack);
  state->interfaceStack = nullptr;
  state->interfaceStackCapacity = 0;
}

int64_t InterfaceShowResult() { return StackExtras.showResult; }

// The innermost target: the entry below depth, or the current callback with
// null data when no evaluation is active.
DAG SendToInnermost(DAG request, _ThreadLocalData *state) {
  int64_t depth = state->interfaceStackDepth;
  if (depth > 0) {
    InterfaceCallbackEntry &entry = Entries(state)[depth - 1];
    if (entry.callback != nullptr) return entry.callback(entry.data, request);
    return EmptyExpseq;
  }
  TopLevelStreamFunction f = StackExtras.currentCallback != nullptr ? StackExtras.currentCallback : DefaultStreamFunction;
  return f(nullptr, request);
}

DAG SendToOutermost(DAG request, _ThreadLocalData *state) {
  if (state->interfaceStackDepth <= 0) return SendToInnermost(request, state);
  InterfaceCallbackEntry &entry = Entries(state)[0];
  return entry.callback != nullptr ? entry.callback(entry.data, request) : EmptyExpseq;
}

static DAG NewStreamRequest(const char *name, DAG arguments) {
  return Simplify(newFUNCTION(naminstall(name), arguments), 1, CurrentThreadState());
}

static DAG Sequence1(DAG a) {
  DAG s = new2(DagTypeBits(EXPSEQ), a);
  return Simplify(s, 1, CurrentThreadState());
}

// ---------------------------------------------------------------------------
// Error reports
// ---------------------------------------------------------------------------

static DAG LastExceptionValue(_ThreadLocalData *state) {
  DAG e = LastException(state);
  return e != nullptr ? e : EmptyExpseq;
}

static DAG EmittedReport(TraceMessageKind kind, DAG operand = nullptr) {
  return EmitTraceMessage(NewTraceMessage(kind, operand));
}

// The message that reports the thread's last error on its own, by its kind;
// the kind is ordinary again afterwards.
static DAG ErrorReportRequest(_ThreadLocalData *state) {
  int kind = state->ErrorKind;
  DAG request;
  switch (kind) {
    case kErrorInterrupted:
      request = EmittedReport(kTraceKindInterrupt);
      InterruptAnswer.store(-1);
      break;
    case kErrorInternal: {
      DAG last = LastError(state);
      request = EmittedReport(kTraceKindInternalError, last != nullptr ? last : EmptyExpseq);
      break;
    }
    case kErrorReturnAtTop:
      // The Java front end takes a top-level return as the statement's value.
      if (IsJavaGui()) {
        DAG value = state->PendingControl != nullptr ? state->PendingControl : EmptyExpseq;
        request = NewStreamRequest("INTERFACE_TOPLEVELRETURN", IsType(value, EXPSEQ) ? value : Sequence1(value));
        break;
      }
      request = EmittedReport(kTraceKindException, LastExceptionValue(state));
      break;
    default:
      request = EmittedReport(kTraceKindException, LastExceptionValue(state));
      break;
  }
  state->ErrorKind = kErrorOrdinary;
  return request;
}

// An error that ended a top-level statement: interrupts, internal errors,
// deadlocks and a return the front end takes are reported alone; every other
// error with the frames it left, as many as the printlevel asks for.
static void ReportError(_ThreadLocalData *state) {
  int kind = state->ErrorKind;
  bool alone = kind == kErrorInterrupted || kind == kErrorInternal || kind == kErrorDeadlock ||
               (kind == kErrorReturnAtTop && IsJavaGui());
  if (alone) {
    SendToInnermost(ErrorReportRequest(state), state);
    return;
  }
  // The kind stays pending while the report is built (a recursion error
  // would otherwise be raised again by the report's own simplifications);
  // it is ordinary again afterwards, on every way out.
  struct Ordinary {
    _ThreadLocalData *state;
    ~Ordinary() { state->ErrorKind = kErrorOrdinary; }
  } ordinary{state};
  SnapshotLastError(state);
  ActivationRecord *activation = state->currentCatchFrame != nullptr && state->currentCatchFrame->activation != nullptr
                                     ? state->currentCatchFrame->activation
                                     : &state->baseActivation;
  ReportLastError(activation->printlevel, state);
}

int ReportErrorThrough(TopLevelStreamFunction streamFunction, void *data, _ThreadLocalData *state) {
  auto report = [&] { streamFunction(data, ErrorReportRequest(state)); };
  int code = RunTrapped(report);
  // A report that raised an error of its own (its message found no room)
  // gives way to the report of that error, tried once.
  if (code == kJumpError) code = RunTrapped(report);
  return code == kJumpError ? 0 : code;
}

static void RecordLoopControlError(_ThreadLocalData *state) {
  DAG node = state->PendingControl;
  bool isBreak = IsType(node, BREAK);
  DAG keyword = naminstall(isBreak ? "break" : "next");
  if (!IsNode(node) || DagLength(node) <= 1)
    FillInLastErrorAndException1(strinstall(kMsgOutsideOfLoop), keyword);
  else
    FillInLastErrorAndException2(strinstall(kMsgNoEnclosingLoop), keyword, DagOp(node, DagLength(node) - 1));
}

// ---------------------------------------------------------------------------
// The statement
// ---------------------------------------------------------------------------

static bool IsNamed(DAG x, const char *text) { return IsType(x, NAME) && strcmp(DagText(x), text) == 0; }

// Runs one statement under the trap; answers its value, or sets *reportError.
static DAG RunStatement(DAG statement, int64_t showResult, int64_t applyAliases, bool *reportError,
                        _ThreadLocalData *state) {
  if (StartStepPending) {
    StartStepPending = 0;
    RunStartStep(statement, state);
  }
  if (statement == nullptr) return nullptr;
  int64_t depth = state->interfaceStackDepth;
  if (IsNamed(statement, "restart")) {
    if (depth == 1) RestartFromTopLevel(nullptr, 0);
    KernelWarning(2, kMsgRestartOnlyAtTop);
  }
  if (IsNamed(statement, "tracelast")) {
    if (depth == 1) {
      ReportLastError(3, state);
      return statement;
    }
    KernelWarning(2, kMsgTracelastOnlyAtTop);
  }
  if (IsNode(statement) && !IsHeapAddressLocked(statement)) {
    DAG copy = CopyDAG(statement, nullptr, nullptr);
    if (copy == nullptr || copy == (DAG)(Word)2) KernelException(kMsgInvalidStructureReceived);
    statement = copy;
  }
  if (applyAliases) statement = ApplyAliases(statement);
  StatementResult result = {0, nullptr};
  int flags = kTopLevelStatementFlags | (showResult ? ShowValue : 0);
  ExecuteStatementNested(&result, statement, flags, state);
  if (result.code == kResultReturn) {
    FillInLastErrorAndException(strinstall(kMsgReturnOutOfContext));
    *reportError = true;
    return nullptr;
  }
  if (result.code == kResultLoopControl) {
    RecordLoopControlError(state);
    *reportError = true;
    return nullptr;
  }
  return result.value;
}

static _ThreadLocalData *InitialThreadState = nullptr;
void RecordInitialKernelThread(_ThreadLocalData *state) { InitialThreadState = state; }
static bool IsInitialThread(_ThreadLocalData *state) {
  return InitialThreadState == nullptr || InitialThreadState == state;
}
_ThreadLocalData *InitialKernelThreadState() {
  return InitialThreadState != nullptr ? InitialThreadState : GlobalKernelState;
}

// A trap's jump buffer only has to be non-null.
static char TopLevelTrapMarker;

// The restart, carrying the names a front end keeps across it.
int TransferSessionState(char *buffer, size_t size);

// The restart sequence, run by the outermost evaluation.
static DAG RestartSequence(TopLevelStreamFunction streamFunction, void (*restartHook)(void *), int64_t showResult,
                           int32_t catchDepth, void *hostData, _ThreadLocalData *state) {
  void *pairData;
  TopLevelStreamFunction pairCallback;
  {
    InterfaceVariablesLock hold;
    state->interfaceStackDepth = 0;
    pairData = state->interfaceStack != nullptr ? Entries(state)[0].data : nullptr;
    pairCallback = StackExtras.currentCallback != nullptr ? StackExtras.currentCallback : DefaultStreamFunction;
  }
  // The interface mutex is not held from here on but for the changes of the
  // stack: the rebuild waits for the other language threads to end, and the
  // initialisation files may start threads and wait for them, while those
  // threads take the mutex to push their own entries and to send output.
  char message[100] = "";
  int ok = TransferSessionState(message, sizeof message);
  state = CurrentThreadState();
  if (!ok) {
    pairCallback(pairData, EmittedReport(kTraceKindInternalError, StringToKString(AppendStringToString(NewLongString(), message))));
    // A kernel whose rebuild failed cannot go on: it stops with a failing
    // code, and the hooks that tell a host the kernel is fresh are not called.
    state->pendingExitCode = kNoTrapExitCode;
    PendingExitCode = kNoTrapExitCode;
    StopSentCount++;
    pairCallback(pairData, NewStreamRequest("INTERFACE_STOP", Sequence1(ImmediateInt(kNoTrapExitCode))));
    RestoreFPUExceptions();
    return nullptr;
  }
  if (SendRestartExceptions(pairData, pairCallback)) {
    pairCallback(pairData, NewStreamRequest("INTERFACE_START", EmptyExpseq));
  }
  {
    InterfaceVariablesLock hold;
    StackExtras.currentCallback = streamFunction != nullptr ? streamFunction : DefaultStreamFunction;
    PushInterfaceCallback(StackExtras.currentCallback, hostData, state);
    StackExtras.showResult = showResult;
    state->interfaceStackDepth = 1;
  }
  int code = RunTrapped([&] { ReadInitializationFiles(state); });
  if (code == kJumpError) ReportError(state);
  {
    InterfaceVariablesLock hold;
    state->interfaceStackDepth = 0;
  }
  if (state->currentCatchFrame != nullptr) state->currentCatchFrame->depth = catchDepth;
  pairCallback(pairData, NewStreamRequest("INTERFACE_DONE", EmptyExpseq));
  RestoreFPUExceptions();
  if (restartHook != nullptr) restartHook(hostData);
  // The embedding host hears last, of a kernel that is fresh and ready.
  CallPostRestartCallBack();
  return nullptr;
}

// The traps of the nested top-level evaluations running on this thread (a
// file's statements under `read`): counted in catchLevel for the error
// procedures, but no user's trap.
static thread_local int64_t NestedTopLevelTraps = 0;
int64_t TopLevelTrapCount() { return NestedTopLevelTraps; }

DAG EvaluateDAG(DAG statement, TopLevelStreamFunction streamFunction, void (*restartHook)(void *),
                int64_t showResult, int32_t catchDepth, void *hostData, int64_t applyAliases) {
  _ThreadLocalData *state = CurrentThreadState();
  PushInterfaceCallback(streamFunction, hostData, state);
  bool outermost = state->interfaceStackDepth == 0;
  CatchFrame *saved = state->currentCatchFrame;
  CatchFrame frame{};
  if (outermost) {
    // An interrupt belongs to the statement it interrupts: one that came
    // while no statement ran (the user pressed Ctrl-C at the prompt, or after
    // the last statement had passed its last poll) is dropped here, so that
    // it does not end the next statement. Language threads start their own
    // outermost evaluations while the session's statement runs: only the
    // initial thread's statement owns the pending interrupt.
    if (IsInitialThread(state)) ClearEventBits(kEventInterrupt);
    state->ErrorKind = kErrorOrdinary;
    DisableFPUExceptions();
    ResetSimplifierState();
    memset(state->applierScratch, 0, sizeof state->applierScratch);
    InterfaceVariablesLock hold;
    CatchFrame &base = state->baseCatchFrame;
    base.jumpBuffer = &TopLevelTrapMarker;
    base.activation = &state->baseActivation;
    base.depth = catchDepth;
    base.mode = 0;
    state->currentCatchFrame = &base;
    StackExtras.showResult = showResult;
  } else {
    frame.jumpBuffer = &TopLevelTrapMarker;
    frame.activation = saved != nullptr ? saved->activation : &state->baseActivation;
    frame.depth = saved != nullptr ? saved->depth : catchDepth;
    frame.mode = saved != nullptr ? saved->mode : 0;
    state->currentCatchFrame = &frame;
  }
  {
    InterfaceVariablesLock hold;
    state->interfaceStackDepth++;
  }
  state->catchLevel++;
  if (!outermost) NestedTopLevelTraps++;
  // The top level's own trap is no user's: an outermost statement starts
  // with no trap counted and no step pending.
  if (outermost) ClearDebuggerStepState(state);

  DAG value = nullptr;
  int passOn = 0;  // a stop or restart that belongs to an outer evaluation
  bool restart = false;
  int code = 0;
  bool reportError = false;
  try {
    value = RunStatement(statement, showResult, applyAliases, &reportError, state);
  } catch (const KernelJump &jump) {
    value = nullptr;
    code = jump.code;
  }
  state = CurrentThreadState();
  // The reports run under a trap of their own: whatever they raise (a
  // printer failure, a callback's error) must not skip the exit steps.
  auto quietly = [&](auto &&report) {
    try {
      report();
    } catch (const KernelJump &) {
    }
  };
  // While the statement's entry is still on the stack, a report that raised
  // an error (its message found no room, a callback failed) gives way to the
  // report of that error, tried once, so that the statement does not end
  // without a word.
  auto reporting = [&](auto &&report) {
    try {
      report();
    } catch (const KernelJump &jump) {
      if (jump.code == kJumpError) quietly([&] { ReportError(state); });
    }
  };
  if (reportError) reporting([&] { ReportError(state); });
  switch (code) {
    case 0:
      break;
    case kJumpError:
      // An interrupt or an expired time limit ends the computation that
      // evaluates a nested statement of the kernel's own (a `read` of a
      // source file, which has no stream function) as well: it is passed on
      // and reported once, by the outermost evaluation. A host's nested
      // evaluation reports it: no jump may cross the host's frames.
      if (!outermost && streamFunction == nullptr && IsStoppingError(state)) {
        passOn = kJumpError;
        break;
      }
      reporting([&] { ReportError(state); });
      break;
    case kJumpReturn:
      state->ErrorKind = kErrorReturnAtTop;
      reporting([&] {
        FillInLastErrorAndException(strinstall(kMsgReturnOutOfContext));
        ReportError(state);
      });
      break;
    case kJumpBreak:
      reporting([&] {
        RecordLoopControlError(state);
        ReportError(state);
      });
      break;
    case kJumpStop:
      if (outermost) {
        StopSentCount++;
        PendingExitCode = state->pendingExitCode;
        quietly([&] {
          SendToInnermost(NewStreamRequest("INTERFACE_STOP", Sequence1(ImmediateInt(state->pendingExitCode))), state);
        });
      } else {
        passOn = kJumpStop;
      }
      break;
    case kJumpThreadExit:
      // Another thread's outermost evaluation ends with its thread: only the
      // initial thread restarts the kernel.
      if (outermost && IsInitialThread(state))
        restart = true;
      else
        passOn = kJumpThreadExit;
      break;
    default:
      reporting([&] { SendToInnermost(EmittedReport(kTraceKindInternalError, strinstall(kTextAtTopLevel)), state); });
      break;
  }

  // The exit, on every path.
  state->catchLevel = outermost ? 0 : state->catchLevel - 1;
  if (!outermost) NestedTopLevelTraps--;
  state->currentCatchFrame = saved;
  if (restart) {
    {
      InterfaceVariablesLock hold;
      state->interfaceStackDepth = 0;
    }
    return RestartSequence(streamFunction, restartHook, showResult, catchDepth, hostData, state);
  }
  {
    InterfaceVariablesLock hold;
    state->interfaceStackDepth--;
  }
  if (passOn == kJumpError) RunErrorProcs(LastExceptionText(state));
  if (passOn != 0) throw KernelJump{passOn};
  if (state->interfaceStackDepth == 0 && IsInitialThread(state)) {
    InterfaceCallbackEntry &entry = Entries(state)[0];
    if (entry.callback != nullptr)
      quietly([&] { entry.callback(entry.data, NewStreamRequest("INTERFACE_DONE", EmptyExpseq)); });
    RestoreFPUExceptions();
  } else if (state->interfaceStackDepth == 0) {
    RestoreFPUExceptions();
  }
  return value;
}

int RestartFromTopLevel(char *buffer, size_t size) {
  _ThreadLocalData *state = CurrentThreadState();
  if (state->interfaceStackDepth > 0) throw KernelJump{kJumpThreadExit};
  return TransferSessionState(buffer, size);
}
