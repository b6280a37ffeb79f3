// Least form of the parameter-dependency check, until parameter dependencies
// are ordered.
#include "builtins/builtins.h"

DAG CheckParameterDependencies(DAG proc, DAG name, int mode) {
  (void)name;
  (void)mode;
  return proc;
}
