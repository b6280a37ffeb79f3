// The evaluator's full evaluation in its least form, until the evaluator
// exists: nothing can be evaluated yet, so a caller that needs a procedure
// applied (a numeric-event handler) gets an internal error it can report.
#include "eval/errors.h"
#include "eval/eval.h"

static const char kMsgHandlersNeedEvaluator[] = "procedure handlers need the evaluator";

DAG eval(DAG expression, ActivationRecord *frame, _ThreadLocalData *state) {
  (void)expression;
  (void)frame;
  (void)state;
  notimpl(kMsgHandlersNeedEvaluator);
}
