// Least forms of the structural type tests that the numeric builtins use until
// the type checker exists: the polynom and ratpoly tests over real numeric
// coefficients and the constant test.
#include <cstring>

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

bool IsFiniteRealNumber(DAG x) {
  if (IsImmediate(x)) return true;
  switch (HeaderType(x[0])) {
    case INTNEG: case INTPOS: case RATIONAL: return true;
    case FLOAT: return !IsType(DagOp(x, 2), NAME);  // infinity and undefined carry a name
    case HFLOAT: {
      double d = HFloatValue(x);
      return d - d == 0;  // neither infinite nor NaN
    }
    default: return false;
  }
}

static bool IsIndeterminate(DAG x, DAG variables) {
  if (!IsType(x, NAME) && !IsType(x, TABLEREF)) return false;
  if (x == InfinityName() || x == UndefinedName()) return false;
  return variables == nullptr || FindInExpseq(variables, x) != 0;
}

// Everything not an indeterminate of the polynomial must be a coefficient.
static bool IsCoefficient(DAG x, DAG variables, int coefficients) {
  (void)coefficients;
  if (IsFiniteRealNumber(x)) return true;
  return variables != nullptr && !IsType(x, SUM) && !IsType(x, PROD) && !IsType(x, POLY) &&
         IsConstantExpr(x);
}

bool TestPolynomType(int mode, DAG x, DAG variables, int coefficients) {
  CheckStackDepth(CurrentThreadState());
  if (IsCoefficient(x, variables, coefficients) || IsIndeterminate(x, variables)) return true;
  switch (DagType(x)) {
    case SUM:
      for (Word i = 1; i + 1 < DagLength(x); i += 2)
        if (!TestPolynomType(mode, DagOp(x, i), variables, coefficients) ||
            !IsFiniteRealNumber(DagOp(x, i + 1)))
          return false;
      return true;
    case PROD:
      for (Word i = 1; i + 1 < DagLength(x); i += 2) {
        DAG e = DagOp(x, i + 1);
        if (!IsInteger(e) || (mode == kPolynomTest && IntegerSign(e) < 0)) return false;
        if (!TestPolynomType(mode, DagOp(x, i), variables, coefficients)) return false;
      }
      return true;
    case POLY:
      return true;
    default:
      return false;
  }
}

bool IsConstantExpr(DAG x) {
  if (IsImmediate(x)) return true;
  switch (HeaderType(x[0])) {
    case INTNEG: case INTPOS: case RATIONAL: case HFLOAT: return true;
    case FLOAT: return DagOp(x, 2) != UndefinedName();
    case COMPLEX:
      for (Word i = 1; i < DagLength(x); i++)
        if (!IsConstantExpr(DagOp(x, i))) return false;
      return true;
    case NAME: return IsConstantName(x);
    case SUM: case PROD: case POWER:
      for (Word i = 1; i < DagLength(x); i++)
        if (!IsConstantExpr(DagOp(x, i))) return false;
      return true;
    case FUNCTION: {
      DAG args = DagOp(x, 2);
      if (!IsType(args, EXPSEQ)) return IsConstantExpr(args);
      for (Word i = 1; i < DagLength(args); i++)
        if (!IsConstantExpr(DagOp(args, i))) return false;
      return true;
    }
    default: return false;
  }
}
