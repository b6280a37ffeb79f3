// The least working form of the kernel's type test, until the type checker
// exists: the common named types, sets of alternatives, And, Or and Not, and
// the structured types list(T), set(T), identical(...) and specfunc(T, f).
// An unknown type name is not matched.
#include <cstring>
#include <string>

#include "builtins/builtins.h"
#include "eval/execution.h"

namespace {

bool IsValidType(DAG x);

bool IsInteger(DAG x) { return IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG); }
bool IsRational(DAG x) { return IsInteger(x) || IsType(x, RATIONAL); }
bool IsFloat(DAG x) { return IsType(x, FLOAT) || IsType(x, HFLOAT); }
bool IsNumeric(DAG x) { return IsRational(x) || IsFloat(x); }
bool IsNamed(DAG x, const char *text) { return IsType(x, NAME) && strcmp(DagText(x), text) == 0; }
bool IsTruth(DAG x) { return IsNamed(x, "true") || IsNamed(x, "false"); }

int Sign(DAG x) {
  if (IsImmediate(x)) return ImmediateValue(x) > 0 ? 1 : ImmediateValue(x) < 0 ? -1 : 0;
  return IsType(x, INTPOS) ? 1 : -1;
}

bool IsStatementNode(DAG x) {
  if (!IsNode(x)) return false;
  DagTypeId t = DagType(x);
  return t >= ASSIGN && t <= USE;
}

bool IsAlgebraic(DAG x) {
  if (IsImmediate(x)) return true;
  switch (DagType(x)) {
    case LIST: case SET: case EXPSEQ: case TABLE: case RTABLE: case PROC: case MODULE: case MODDEF:
    case EQUATION: case INEQUAT: case LESSEQ: case LESSTHAN: case AND: case OR: case NOT: case XOR:
    case IMPLIES: case RANGE: case STRING: case HASHTAB: case HASH: case BINARY: case FOREIGN:
      return false;
    default:
      return !IsStatementNode(x);
  }
}

bool NamedType(DAG x, const char *t) {
  struct Rule {
    const char *name;
    bool (*test)(DAG);
  };
  static const Rule rules[] = {
      {"anything", [](DAG) { return true; }},
      {"integer", IsInteger},
      {"posint", [](DAG x) { return IsInteger(x) && Sign(x) > 0; }},
      {"negint", [](DAG x) { return IsInteger(x) && Sign(x) < 0; }},
      {"nonnegint", [](DAG x) { return IsInteger(x) && Sign(x) >= 0; }},
      {"nonposint", [](DAG x) { return IsInteger(x) && Sign(x) <= 0; }},
      {"even", [](DAG x) { return IsImmediate(x) && ImmediateValue(x) % 2 == 0; }},
      {"odd", [](DAG x) { return IsImmediate(x) && ImmediateValue(x) % 2 != 0; }},
      {"rational", IsRational},
      {"fraction", [](DAG x) { return IsType(x, RATIONAL); }},
      {"float", IsFloat},
      {"sfloat", [](DAG x) { return IsType(x, FLOAT); }},
      {"hfloat", [](DAG x) { return IsType(x, HFLOAT); }},
      {"numeric", IsNumeric},
      {"extended_numeric", [](DAG x) { return IsNumeric(x) || IsNamed(x, "infinity") || IsNamed(x, "undefined"); }},
      {"complex", [](DAG x) { return IsNumeric(x) || IsType(x, COMPLEX); }},
      {"realcons", [](DAG x) { return IsNumeric(x) || IsInfinite(x); }},
      {"constant", [](DAG x) { return IsConstantExpr(x); }},
      {"string", [](DAG x) { return IsType(x, STRING); }},
      {"name", [](DAG x) { return IsType(x, NAME) || IsType(x, TABLEREF); }},
      {"symbol", [](DAG x) { return IsType(x, NAME); }},
      {"assignable", [](DAG x) { return IsType(x, NAME) || IsType(x, TABLEREF) || IsType(x, MEMBER); }},
      {"indexed", [](DAG x) { return IsType(x, TABLEREF); }},
      {"list", [](DAG x) { return IsType(x, LIST); }},
      {"set", [](DAG x) { return IsType(x, SET); }},
      {"exprseq", [](DAG x) { return IsType(x, EXPSEQ); }},
      {"truefalse", IsTruth},
      {"boolean",
       [](DAG x) {
         if (IsTruth(x) || IsNamed(x, "FAIL")) return true;
         if (!IsNode(x)) return false;
         DagTypeId t = DagType(x);
         return t >= EQUATION && t <= IMPLIES;
       }},
      {"procedure", [](DAG x) { return IsType(x, PROC); }},
      {"table", [](DAG x) { return IsType(x, TABLE); }},
      {"rtable", [](DAG x) { return IsType(x, RTABLE); }},
      {"module", [](DAG x) { return IsType(x, MODULE); }},
      {"function", [](DAG x) { return IsType(x, FUNCTION); }},
      {"range", [](DAG x) { return IsType(x, RANGE); }},
      {"equation", [](DAG x) { return IsType(x, EQUATION); }},
      {"=", [](DAG x) { return IsType(x, EQUATION); }},
      {"<>", [](DAG x) { return IsType(x, INEQUAT); }},
      {"<", [](DAG x) { return IsType(x, LESSTHAN); }},
      {"<=", [](DAG x) { return IsType(x, LESSEQ); }},
      {"+", [](DAG x) { return IsType(x, SUM); }},
      {"*", [](DAG x) { return IsType(x, PROD); }},
      {"^", [](DAG x) { return IsType(x, POWER); }},
      {"uneval", [](DAG x) { return IsType(x, UNEVAL); }},
      {"algebraic", IsAlgebraic},
      {"type", [](DAG x) { return IsValidType(x); }},
  };
  for (const Rule &r : rules)
    if (strcmp(r.name, t) == 0) return x == nullptr ? true : r.test(x);
  return false;
}

const char *const kStructuredTypes[] = {"list", "set", "identical", "And", "Or", "Not", "specfunc", "coerce",
                                        "seq", "expects", "depends", "evaln", "uneval", "name"};

DAG CallArguments(DAG call) {
  DAG args = DagOp(call, 2);
  return IsType(args, EXPSEQ) ? args : new2(DagTypeBits(EXPSEQ), args);
}

bool AllElements(DAG elements, DAG type) {
  for (Word i = 1; i < DagLength(elements); i++)
    if (!CheckType(DagOp(elements, i), type)) return false;
  return true;
}

bool StructuredType(DAG x, DAG type) {
  DAG head = DagOp(type, 1);
  if (!IsType(head, NAME)) return false;
  const char *t = DagText(head);
  DAG args = CallArguments(type);
  Word n = DagLength(args) - 1;
  if (strcmp(t, "list") == 0 && n == 1) return IsType(x, LIST) && AllElements(DagOp(x, 1), DagOp(args, 1));
  if (strcmp(t, "set") == 0 && n == 1) return IsType(x, SET) && AllElements(DagOp(x, 1), DagOp(args, 1));
  if (strcmp(t, "identical") == 0) {
    for (Word i = 1; i <= n; i++)
      if (DagOp(args, i) == x) return true;
    return false;
  }
  if (strcmp(t, "And") == 0) {
    for (Word i = 1; i <= n; i++)
      if (!CheckType(x, DagOp(args, i))) return false;
    return true;
  }
  if (strcmp(t, "Or") == 0) {
    for (Word i = 1; i <= n; i++)
      if (CheckType(x, DagOp(args, i))) return true;
    return false;
  }
  if (strcmp(t, "Not") == 0 && n == 1) return !CheckType(x, DagOp(args, 1));
  // A name whose value is of the type.
  if ((strcmp(t, "evaln") == 0 || strcmp(t, "name") == 0) && n == 1) {
    if (!IsType(x, NAME) && !IsType(x, TABLEREF)) return false;
    DAG v = EvalOneLevel(x);
    return v != x && CheckType(v, DagOp(args, 1));
  }
  if (strcmp(t, "specfunc") == 0 && n >= 1) {
    if (!IsType(x, FUNCTION)) return false;
    DAG f = n >= 2 ? DagOp(args, 2) : nullptr;
    if (f != nullptr && DagOp(x, 1) != f) return false;
    return AllElements(CallArguments(x), DagOp(args, 1));
  }
  return false;
}

bool IsValidType(DAG x) { return IsValidTypeExpr(x); }

}  // namespace

// A NAME is a type when the checker knows it or a `type/` routine is assigned.
bool IsValidTypeExpr(DAG type) {
  if (IsType(type, NAME)) {
    if (NamedType(nullptr, DagText(type))) return true;
    std::string routine = std::string("type/") + DagText(type);
    Word *pair = FindName(routine.c_str());
    return Found(pair) && pair != nullptr && DagOp((DAG)pair[1], 1) != nullptr;
  }
  if (IsType(type, SET)) {
    DAG elements = DagOp(type, 1);
    for (Word i = 1; i < DagLength(elements); i++)
      if (!IsValidTypeExpr(DagOp(elements, i))) return false;
    return true;
  }
  if (IsType(type, FUNCTION) && IsType(DagOp(type, 1), NAME)) {
    for (const char *t : kStructuredTypes)
      if (strcmp(DagText(DagOp(type, 1)), t) == 0) return true;
    return false;
  }
  return IsType(type, UNEVAL);
}

int CheckType(DAG x, DAG type) {
  if (type == nullptr || x == nullptr) return 0;
  if (IsType(type, NAME)) return NamedType(x, DagText(type));
  if (IsType(type, SET)) {
    DAG elements = DagOp(type, 1);
    for (Word i = 1; i < DagLength(elements); i++)
      if (CheckType(x, DagOp(elements, i))) return 1;
    return 0;
  }
  if (IsType(type, FUNCTION)) return StructuredType(x, type);
  if (IsType(type, UNEVAL)) return DagOp(type, 1) == x;
  return 0;
}
