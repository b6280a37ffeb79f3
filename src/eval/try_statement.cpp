// try, catch and finally: the body runs under a trap of its own; an ordinary
// error is matched against the catch strings (prefixes of the unformatted
// message template); the finally clause runs on every way out, and the error,
// return, break or next that was pending goes on outwards after it.
#include <cstring>

#include "eval/execution.h"

static const char kMsgInternalControlFlow[] = "internal control flow in try-catch";

// ---------------------------------------------------------------------------
// Catch strings
// ---------------------------------------------------------------------------

static bool IsText(DAG x) { return IsType(x, STRING) || IsType(x, NAME); }

static bool MatchesText(DAG catchString, DAG message) {
  if (!IsText(catchString)) return false;
  const char *prefix = DagText(catchString);
  return strncmp(prefix, DagText(message), strlen(prefix)) == 0;
}

bool MatchesCatchString(DAG catchString, DAG message) {
  if (IsType(catchString, EXPSEQ)) {
    Word n = DagLength(catchString);
    if (n == 1) return true;
    for (Word i = n - 1; i >= 1; i--)
      if (MatchesCatchString(DagOp(catchString, i), message)) return true;
    return false;
  }
  if (message == nullptr || IsImmediate(message)) return false;
  if (IsType(message, EXPSEQ)) {
    for (Word i = DagLength(message) - 1; i >= 1; i--)
      if (MatchesCatchString(catchString, DagOp(message, i))) return true;
    return false;
  }
  if (IsType(message, TABLEREF)) {
    message = DagOp(message, 1);
    if (IsImmediate(message)) return false;
  }
  if (!IsText(message)) return false;
  return MatchesText(catchString, message);
}

// ---------------------------------------------------------------------------
// try
// ---------------------------------------------------------------------------

namespace {


// Where a try stands while it runs. The outer frame is made current again on
// every way out; the catch level is raised only while the body runs.
struct TryState {
  _ThreadLocalData *state;
  CatchFrame *outer;
  CatchFrame frame;
  int32_t savedCount;
  int pendingControl = 0;
  DAG savedReturn = nullptr;
  bool errorPending = false;
  DAG finallyClause = nullptr;
  int flags = 0;
};

// An error of a kind no try catches (time expired, interrupted, internal
// errors, recursion limit ...) still runs the finally clause on its way out.
// The clause runs as ordinary code (its own trys work), but it can neither
// swallow the error nor lower its kind: a return in it is ignored, and an
// error raised in it leaves with the pending kind.
[[noreturn]] void PassErrorOutwards(TryState &t) {
  _ThreadLocalData *state = t.state;
  RestoreContext(t.outer, state);
  state->ExpectedResultCount = t.savedCount;
  t.outer->depth -= 3;
  if (t.finallyClause != nullptr) {
    int32_t kind = state->ErrorKind;
    ErrorNameValues pending = SaveErrorNames(state);
    StatementResult ignored;
    state->ErrorKind = kErrorOrdinary;
    try {
      ExecuteStatementNested(&ignored, t.finallyClause, t.flags, state);
    } catch (const KernelJump &) {
      if (state->ErrorKind == kErrorOrdinary) state->ErrorKind = kind;
      throw;
    }
    RestoreErrorNames(pending, state);
    state->ErrorKind = kind;
  }
  RunErrorProcs(LastExceptionText(state));
  throw KernelJump{kJumpError};
}

void TakeResultCode(TryState &t, StatementResult *result) {
  if (result->code == kResultReturn || result->code == kResultLoopControl) {
    t.pendingControl = result->code;
    t.savedReturn = t.state->PendingControl;
  }
}

// The body under the trap. Answers normally for every ordinary landing; an
// error of another kind goes on outwards without catch or finally clauses.
void RunBody(TryState &t, StatementResult *result, DAG body, int flags) {
  _ThreadLocalData *state = t.state;
  state->catchLevel++;
  try {
    state->currentCatchFrame = &t.frame;
    state->ErrorAsResult = 1;
    RunNestedStatement(result, body, flags, state);
    if (result->code != kResultErrorRaised) {
      if (state->ErrorKind == kErrorOrdinary) ClearErrorNames(state);
      TakeResultCode(t, result);
    }
  } catch (const KernelJump &jump) {
    switch (jump.code) {
      case kJumpReturn:
        if (state->ErrorKind == kErrorOrdinary) ClearErrorNames(state);
        t.pendingControl = kResultReturn;
        t.savedReturn = state->PendingControl;
        result->code = kResultReturn;
        result->value = nullptr;
        break;
      case kJumpBreak:
        if (state->ErrorKind == kErrorOrdinary) ClearErrorNames(state);
        t.pendingControl = kResultLoopControl;
        t.savedReturn = state->PendingControl;
        break;
      case kJumpError:
        if (state->ErrorKind != kErrorOrdinary) {
          state->catchLevel--;
          PassErrorOutwards(t);
        }
        state->currentCatchFrame = &t.frame;
        t.frame.depth = t.outer->depth;
        break;
      default:
        // A stop or thread exit is not this trap's to handle.
        state->catchLevel--;
        RestoreContext(t.outer, state);
        if (jump.code == kJumpStop || jump.code == kJumpThreadExit) throw;
        notimpl(kMsgInternalControlFlow);
    }
  }
  if (result->code == kResultErrorRaised) {
    // An `error` of the body itself, taken (outside the trap above) as the
    // trap takes a thrown one.
    result->code = kResultNothing;
    if (state->ErrorKind != kErrorOrdinary) {
      state->catchLevel--;
      PassErrorOutwards(t);
    }
    state->currentCatchFrame = &t.frame;
    t.frame.depth = t.outer->depth;
  }
  state->catchLevel--;
}

// An `error` without arguments that found nothing to re-raise reports the
// caught exception again, at the new location.
void KeepCaughtExceptionForBareError(const ErrorNameValues &s1, _ThreadLocalData *state) {
  DAG fresh = ReadErrorName(state->lastexceptionName);
  if (!IsType(fresh, EXPSEQ) || DagLength(fresh) != 3 || DagOp(fresh, 2) != ExecNames().unspecified) return;
  if (!IsType(s1.lastexception, EXPSEQ)) return;
  WriteErrorName(state->lasterrorName, s1.lasterror);
  WriteErrorName(state->lasterrorlocusName, s1.lasterrorlocus);
  DAG copy = ShallowCopyDag(s1.lastexception);
  DagOp(copy, 1) = DagOp(fresh, 1);
  WriteErrorName(state->lastexceptionName, copy);
}

void RunCatchClause(TryState &t, StatementResult *result, DAG clause, int flags, const ErrorNameValues &s1) {
  _ThreadLocalData *state = t.state;
  if (TraceCatchOption()) {
    DAG node = new5(DagTypeBits(DEBUG), ImmediateInt(12), CurrentProcedureName(2, state),
                    ReadErrorName(state->lasterrorName), ReadErrorName(state->lastexceptionName));
    InterfaceCallback(node);
  }
  try {
    RunNestedStatement(result, clause, flags | InCatchClause, state);
    t.errorPending = false;
    TakeResultCode(t, result);
  } catch (const KernelJump &jump) {
    switch (jump.code) {
      case kJumpReturn:
        t.errorPending = false;
        t.pendingControl = kResultReturn;
        t.savedReturn = state->PendingControl;
        result->code = kResultReturn;
        result->value = nullptr;
        break;
      case kJumpBreak:
        t.errorPending = false;
        t.pendingControl = kResultLoopControl;
        t.savedReturn = state->PendingControl;
        break;
      case kJumpError:
        if (state->ErrorKind != kErrorOrdinary) PassErrorOutwards(t);
        state->currentCatchFrame = &t.frame;
        t.frame.depth = t.outer->depth;
        KeepCaughtExceptionForBareError(s1, state);
        break;
      default:
        RestoreContext(t.outer, state);
        if (jump.code == kJumpStop || jump.code == kJumpThreadExit) throw;
        notimpl(kMsgInternalControlFlow);
    }
  }
}

void RecordTimeExpiredIfUnrecorded(_ThreadLocalData *state) {
  if (ReadErrorName(state->lastexceptionName) != nullptr || state->ErrorKind != kErrorTimeExpired) return;
  WriteErrorName(state->lastexceptionName, new3(DagTypeBits(EXPSEQ), ImmediateInt(0), ExecNames().timeExpired));
  WriteErrorName(state->lasterrorName, ExecNames().timeExpired);
  WriteErrorName(state->lasterrorlocusName, nullptr);
}

}  // namespace

StatementResult *ExecuteTry(StatementResult *result, DAG node, int flags, _ThreadLocalData *state) {
  result->code = kResultNothing;
  result->value = nullptr;
  TryState t{state, state->currentCatchFrame, {}, state->ExpectedResultCount};
  t.outer->depth += 3;
  t.frame = CatchFrame{&ExecutionTrapMarker, t.outer->activation, t.outer->depth, t.outer->mode};
  Word n = DagLength(node);
  bool hasFinally = n % 2 == 1;
  Word lastClauseWord = hasFinally ? n - 2 : n - 1;
  ErrorNameValues s0 = SaveErrorNames(state);
  t.finallyClause = hasFinally ? DagOp(node, n - 1) : nullptr;
  t.flags = flags;

  RunBody(t, result, DagOp(node, 1), flags);

  RecordTimeExpiredIfUnrecorded(state);
  DAG exception = ReadErrorName(state->lastexceptionName);
  if (exception != nullptr) {
    t.errorPending = true;
    ErrorNameValues s1 = SaveErrorNames(state);
    DAG message = IsType(exception, EXPSEQ) && DagLength(exception) >= 3 ? DagOp(exception, 2) : nullptr;
    for (Word i = 2; i + 1 <= lastClauseWord; i += 2) {
      if (MatchesCatchString(DagOp(node, i), message)) {
        RunCatchClause(t, result, DagOp(node, i + 1), flags, s1);
        break;
      }
    }
  }

  // The finally stage runs under the outer frame: anything raised or jumped
  // out of it leaves at once.
  RestoreContext(t.outer, state);
  state->ExpectedResultCount = t.savedCount;
  if (hasFinally) {
    ErrorNameValues s2{};
    if (t.errorPending) s2 = SaveErrorNames(state);
    StatementResult finallyResult;
    ExecuteStatementNested(&finallyResult, DagOp(node, n - 1), flags, state);
    if (t.errorPending) RestoreErrorNames(s2, state);
    if (finallyResult.code == kResultValue && result->code == kResultValue) {
      *result = finallyResult;
    } else if (finallyResult.code == kResultReturn || finallyResult.code == kResultLoopControl) {
      *result = finallyResult;
      t.errorPending = false;
      t.pendingControl = 0;
    }
  }
  if (t.errorPending) {
    t.outer->depth -= 3;
    RunErrorProcs(LastExceptionText(state));
    throw KernelJump{kJumpError};
  }
  if (s0.lastexception != nullptr) RestoreErrorNames(s0, state);
  if (t.pendingControl == kResultReturn) {
    state->PendingControl = t.savedReturn;
  } else if (t.pendingControl == kResultLoopControl) {
    t.outer->depth -= 3;
    state->PendingControl = t.savedReturn;
    throw KernelJump{kJumpBreak};
  }
  t.outer->depth -= 3;
  return result;
}
