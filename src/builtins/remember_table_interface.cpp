// The RememberTableInterface builtin: function id 1 reports its further
// arguments as changed, so that every remember table whose results were
// computed before drops, on its next use, the results that involve them.
#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "eval/errors.h"
#include "numbers/numbers.h"

DAG RememberTableInterface(Word wordCount, DAG arguments) {
  if (wordCount < 2) KernelException(kMsgRememberTableIdRequired);
  int64_t code = InterfaceFunctionId(arguments, kMsgRememberTableIdRequired, kMsgRememberTableIdPositive,
                                     kMsgRememberTableIdTooLarge);
  if (code == 1) ReportChangedObjects(arguments, 2);
  return EmptyExpseq;
}
