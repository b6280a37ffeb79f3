// Least form of the automatic compilation of procedures that the evaluator
// calls, until the compiler exists: no procedure is compiled.
#include "builtins/builtin_cases.h"

DAG CompileOnFirstCall(DAG proc) {
  (void)proc;
  return nullptr;
}
