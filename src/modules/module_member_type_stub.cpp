// The search of a module's members by the type of their values, in its least
// form until modules are built: the exported member NAMEs of the module's
// first word, last to first.
#include "builtins/builtins.h"
#include "modules/modules.h"

DAG FindModuleMemberOfType(DAG type, DAG module) {
  if (!IsType(module, MODULE) || DagLength(module) < 2) return nullptr;
  DAG exports = DagOp(module, 1);
  if (!IsType(exports, EXPSEQ)) return nullptr;
  for (Word i = DagLength(exports) - 1; i >= 1; i--) {
    DAG member = DagOp(exports, i);
    DAG value = IsType(member, NAME) ? GetNameValue(member) : nullptr;
    if (value != nullptr && value != member && CheckType(value, type)) return member;
  }
  return nullptr;
}
