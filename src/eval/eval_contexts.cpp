// Putting a thread's evaluation context back after a trap: the saved frame
// becomes current again, and a change of the numeric-event handlers between
// the two activations empties evalf's remembered results.
#include "eval/eval_internal.h"

static DAG HandlersOf(ActivationRecord *a, _ThreadLocalData *state) {
  if (a == nullptr) a = &state->baseActivation;
  DAG env = a->environment;
  return IsNode(env) && DagLength(env) > kEnvHandlers ? DagOp(env, kEnvHandlers) : nullptr;
}

void RestoreContext(CatchFrame *saved, _ThreadLocalData *state) {
  DAG leaving = HandlersOf(CurrentEvalActivation(state), state);
  state->currentCatchFrame = saved;
  if (HandlersOf(saved->activation, state) != leaving) ClearEvalfRememberTable(state);
}
