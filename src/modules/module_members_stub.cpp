// Members of modules in their least form until modules exist.
#include <cstring>

#include "eval/eval.h"
#include "modules/modules.h"

// Until modules are built a MODULE's first word is the sequence of its exported
// member NAMEs; a member is found by the text of the name asked for.
DAG LookupModuleMember(DAG module, DAG name) {
  if (!IsType(module, MODULE) || !IsType(name, NAME) || DagLength(module) < 2) return nullptr;
  DAG exports = DagOp(module, 1);
  if (!IsType(exports, EXPSEQ)) return nullptr;
  for (Word i = 1; i < DagLength(exports); i++) {
    DAG member = DagOp(exports, i);
    if (IsType(member, NAME) && strcmp(DagText(member), DagText(name)) == 0) return member;
  }
  return nullptr;
}
