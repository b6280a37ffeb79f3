// Traps for kernel code that must survive what it calls: a call that reports
// an ordinary error as a failure flag, and an evaluation that turns every
// error and every escaping return, break or next into a recorded error value.
// Both make the frame current at entry current again on every way out.
#include "eval/execution.h"

static const char kMsgControlOutOfContext[] = "return, break, or next out of context";

namespace {

// The frame a trap stands on: its own CatchFrame copied from the current one,
// with the catch level raised while the guarded code runs.
struct KernelTrap {
  _ThreadLocalData *state;
  CatchFrame *saved;
  int32_t savedCount;
  CatchFrame frame;
  explicit KernelTrap(_ThreadLocalData *s)
      : state(s), saved(s->currentCatchFrame), savedCount(s->ExpectedResultCount),
        frame{&ExecutionTrapMarker, saved->activation, saved->depth, saved->mode} {}
  void Enter() {
    state->currentCatchFrame = &frame;
    state->catchLevel++;
  }
  void Leave() {
    state->catchLevel--;
    RestoreContext(saved, state);
    state->ExpectedResultCount = savedCount;
  }
};

}  // namespace

DAG CallTrappingErrors(DAG (*function)(DAG), DAG argument, int *failed) {
  KernelTrap trap(CurrentThreadState());
  _ThreadLocalData *state = trap.state;
  DAG value;
  try {
    trap.Enter();
    value = function(argument);
  } catch (const KernelJump &jump) {
    trap.Leave();
    if (jump.code == kJumpError) {
      if (state->ErrorKind == kErrorOrdinary) {
        *failed = 1;
        return nullptr;
      }
      RunErrorProcs(LastExceptionText(state));
      throw;
    }
    // A return, break or next (the builtin goto, a callback) has no meaning
    // for kernel code: it is reported as a failure and goes on outwards with
    // the frame restored, never leaving this trap's dead frame current.
    *failed = 1;
    throw;
  }
  state->catchLevel--;
  if (state->ErrorKind == kErrorOrdinary) ClearErrorNames(state);
  RestoreContext(trap.saved, state);
  state->ExpectedResultCount = trap.savedCount;
  *failed = 0;
  return value;
}

DAG EvalTrappingControlFlow(DAG expression) {
  KernelTrap trap(CurrentThreadState());
  _ThreadLocalData *state = trap.state;
  DAG value;
  try {
    trap.Enter();
    value = Simplify(eval(expression, nullptr, state), 1, state);
  } catch (const KernelJump &jump) {
    trap.Leave();
    switch (jump.code) {
      case kJumpReturn:
      case kJumpBreak:
        return FillInLastErrorAndException(strinstall(kMsgControlOutOfContext));
      case kJumpError:
        return UnwrapSingleton(Simplify(ReadErrorName(state->lasterrorName), 0, state));
      default:
        throw;  // a stop or thread exit belongs to the top level
    }
  }
  state->catchLevel--;
  if (state->ErrorKind == kErrorOrdinary) ClearErrorNames(state);
  RestoreContext(trap.saved, state);
  state->ExpectedResultCount = trap.savedCount;
  return UnwrapSingleton(value);
}

void RestoreDigitsOnError(const char *message, void *savedValue) {
  (void)message;
  _ThreadLocalData *state = CurrentThreadState();
  DAG environment = PrivateEnvironment(state);
  if (IsType(environment, EXPSEQ) && DagLength(environment) > 1) DagOp(environment, 1) = static_cast<DAG>(savedValue);
  PopErrorProc(state);
}
