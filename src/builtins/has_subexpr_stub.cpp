// The subexpression test in its least form, until the type layer's own
// exists: occurrence by identity of the word, through every operand of the
// nodes that hold expressions.
#include "builtins/builtins.h"

bool HasSubexpr(DAG x, DAG e) {
  if (e == x) return true;
  if (!IsNode(e)) return false;
  DagTypeId type = HeaderType(e[0]);
  // Numbers, texts and names hold no expressions; tables, binaries and other
  // raw-word nodes hold words that are not expressions.
  if (type <= NAME || type == TABLE || type == RTABLE || type >= BINARY) return false;
  if (type == LOCAL || type == PARAM || type == LEXICAL) return false;
  for (Word i = NextExpressionWord(e, 0); i < DagLength(e); i = NextExpressionWord(e, i))
    if (HasSubexpr(x, DagOp(e, i))) return true;
  return false;
}
