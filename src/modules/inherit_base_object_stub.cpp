// Inheritance from a base object in its least form, until objects exist: no
// base object is known, so nothing is inherited.
#include "modules/modules.h"

void InheritBaseObject(DAG name, DAG moddef, DAG *staticLocals, DAG *staticExports, int64_t *addedLocals,
                       int64_t *addedExports, _ThreadLocalData *state) {
  (void)name;
  (void)moddef;
  (void)staticLocals;
  (void)staticExports;
  (void)state;
  *addedLocals = 0;
  *addedExports = 0;
}
