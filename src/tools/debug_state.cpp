// The debugger's per-thread state: its resets, its marking, and the global
// names the kernel shares with the library debugger.
#include <cstring>

#include "eval/errors.h"
#include "eval/eval.h"
#include "tools/debug.h"

DAG DebuggerName(const char *text) {
  char name[64];
  snprintf(name, sizeof name, "debugger/%s", text);
  return naminstall(name);
}

void SetDebuggerName(DAG name, DAG value) {
  if (name[0] & kNameThreadLocalBit) SetThreadLocalValue(name, value);
  else PublishNameValue(name, value);
}

DAG CopyIfShared(DAG sequence) {
  if (sequence == nullptr) return sequence;
  if (IsImmediate(sequence)) return new2(DagTypeBits(EXPSEQ), sequence);
  if (IsSimplified(sequence)) return ShallowCopyDag(sequence);
  return sequence;
}

void ResetTraceState(_ThreadLocalData *state) {
  state->watchTable = nullptr;
  state->pendingStop = nullptr;
  state->errorTable = nullptr;
  state->stopDepth = 0;
  state->stopAfterReturn = 0;
  state->skipStopCondition = 0;
  state->catchLevel = 0;
  state->timeLimitDeadline = 0;
  state->inDebugger = 0;
  state->traceAllProcedures = 0;
  state->traceRealTime = 0;
  state->savedLastError = state->savedLastErrorLocus = state->savedLastException = nullptr;
  state->stoppedStatement = nullptr;
  state->stoppedFrame = nullptr;
  state->stepLevel = 0;
  state->suppressErrorStop = 0;
  state->profileAccumulator = nullptr;
  state->showLocation = 1;
}

void ResetDebuggerState(_ThreadLocalData *state) {
  TracebackStore &t = state->traceback;
  t.frameCount = 0;
  t.lastException = t.lastErrorLocus = t.innermostLocals = nullptr;
  state->ErrorKind = kErrorOrdinary;
}

void ClearDebuggerStepState(_ThreadLocalData *state) {
  state->stopDepth = 0;
  state->stopAfterReturn = 0;
  state->skipStopCondition = 0;
  // A statement of a file read inside a `try` must not cancel it. The time
  // limit stays: `timelimit` gives its deadline back on every way out, and a
  // limit the host set for a whole evaluation must outlast its statements.
  if (state->fileReadDepth == 0) state->catchLevel = 0;
  state->inDebugger = 0;
  state->stoppedStatement = nullptr;
  state->stoppedFrame = nullptr;
  state->suppressErrorStop = 0;
  SetDebuggerName(DebuggerName("next_time"), nullptr);
  SetDebuggerName(DebuggerName("breakpoint_counts"), nullptr);
  SetDebuggerName(DebuggerName("no_output"), naminstall("false"));
}

void ResetDebuggerStateForRestart(_ThreadLocalData *state) {
  ClearDebuggerStepState(state);
  state->pendingStop = nullptr;
  state->errorTable = nullptr;
  state->watchTable = nullptr;
  state->traceAllProcedures = 0;
  state->traceRealTime = 0;
}

// Runs on collector workers: it may neither allocate nor raise.
void MarkDebuggerState(_ThreadLocalData *state, ThreadLocalMarkStack *stack) {
  for (DAG x : {state->watchTable, state->pendingStop, state->errorTable, state->savedLastError,
                state->savedLastErrorLocus, state->savedLastException, state->stoppedStatement})
    if (x != nullptr) MarkDag(x, stack);
  if (state->stoppedFrame != nullptr && state->stoppedFrame->activation != nullptr)
    MarkActivationChain(state->stoppedFrame->activation, stack);
}
