// The RememberTableInterface builtin: function id 1 reports its further
// arguments as changed, so that every remember table whose results were
// computed before drops, on its next use, the results that involve them.
#include "builtins/builtin_cases.h"
#include "eval/errors.h"
#include "numbers/numbers.h"

static const char kMsgIdRequired[] = "RememberTable function id required";
static const char kMsgIdPositive[] = "RememberTable function id must be a positive integer";
static const char kMsgIdTooLarge[] = "integer too large for RememberTable function id";

DAG RememberTableInterface(Word wordCount, DAG arguments) {
  if (wordCount < 2 || !IsType(arguments, EXPSEQ) || DagLength(arguments) < 2) KernelException(kMsgIdRequired);
  DAG id = DagOp(arguments, 1);
  if (!IsInteger(id) || IsType(id, INTNEG) || (IsImmediate(id) && ImmediateValue(id) < 0))
    KernelException(kMsgIdPositive);
  int fits = 1;
  int64_t code = IsImmediate(id) ? ImmediateValue(id) : IntegerWordValue(id, &fits);
  if (!fits) KernelException(kMsgIdTooLarge);
  if (code == 1) ReportChangedObjects(arguments, 2);
  return EmptyExpseq;
}
