// Least forms of the builtin-name table and the parameter-dependency check,
// until the builtin dispatch exists.
#include "builtins/builtins.h"
#include "numbers/numbers.h"

DAG BuiltinCodeToName(int64_t code) { return Newint(code); }

DAG CheckParameterDependencies(DAG proc, DAG name, int mode) {
  (void)name;
  (void)mode;
  return proc;
}
