#include "builtins/builtin_cases.h"

DAG FrontendBuiltin(DAG arguments, DAG head, _ThreadLocalData *state) {
  (void)arguments, (void)state;
  BuiltinNotAvailable(head, 345);
}
