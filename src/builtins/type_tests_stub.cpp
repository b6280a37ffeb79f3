// The least form of the indeterminates of an expression, until the
// structural queries exist.
#include <cstring>
#include <vector>

#include "builtins/builtins.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

// The names that are constants by themselves.
static const char *const kConstantNames[] = {"Pi", "gamma", "Catalan", "infinity", "true", "false", "FAIL"};

static bool IsConstantName(DAG x) {
  for (const char *text : kConstantNames)
    if (strcmp(DagText(x), text) == 0) return true;
  return false;
}

static void CollectInto(DAG x, std::vector<DAG> &found) {
  if (!IsNode(x)) return;
  switch (HeaderType(x[0])) {
    case NAME:
      if (!IsConstantName(x) && x != UndefinedName()) found.push_back(x);
      return;
    case TABLEREF: case FUNCTION: case LOCAL: case PARAM: case LEXICAL: case MEMBER:
      if (!IsConstantExpr(x)) found.push_back(x);
      return;
    case SUM: case PROD:
      for (Word i = 1; i + 1 < DagLength(x); i += 2) CollectInto(DagOp(x, i), found);
      return;
    case POWER: case EXPSEQ: case LIST: case SET: case EQUATION: case INEQUAT: case LESSEQ:
    case LESSTHAN: case COMPLEX: case RANGE:
      for (Word i = 1; i < DagLength(x); i++) CollectInto(DagOp(x, i), found);
      return;
    case POLY:
      CollectInto(DagOp(x, 1), found);
      return;
    default:
      return;
  }
}

// Every word collected is an operand of x, which the caller holds.
DAG CollectIndets(DAG x) {
  std::vector<DAG> found;
  CollectInto(x, found);
  DAG elements = newl2(found.size() + 1, DagTypeBits(EXPSEQ));
  for (size_t i = 0; i < found.size(); i++) DagOp(elements, i + 1) = found[i];
  return Simplify(new2(DagTypeBits(SET), elements), 1, CurrentThreadState());
}
