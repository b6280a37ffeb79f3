// Putting a thread's evaluation context back after a trap: the saved frame
// becomes current again, and a change of the numeric-event handlers or of the
// rounding mode between the two activations empties evalf's remembered results.
#include "eval/eval_internal.h"

static DAG EnvironmentWordOf(ActivationRecord *a, Word word, _ThreadLocalData *state) {
  if (a == nullptr) a = &state->baseActivation;
  DAG env = a->environment;
  return IsNode(env) && DagLength(env) > word ? DagOp(env, word) : nullptr;
}

void RestoreContext(CatchFrame *saved, _ThreadLocalData *state) {
  ActivationRecord *from = CurrentEvalActivation(state);
  state->currentCatchFrame = saved;
  // evalf's remembered results hold for the handlers and the rounding mode
  // they were made under.
  if (EnvironmentWordOf(saved->activation, kEnvHandlers, state) != EnvironmentWordOf(from, kEnvHandlers, state) ||
      EnvironmentWordOf(saved->activation, kEnvRounding, state) != EnvironmentWordOf(from, kEnvRounding, state))
    ClearEvalfRememberTable(state);
}
