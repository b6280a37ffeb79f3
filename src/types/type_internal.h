// Private to the type checker: the pieces its files share.
#pragma once

#include <cstring>

#include "types/types.h"

// The checker's core with the calling thread's state.
bool CheckTypeIn(DAG x, DAG type, _ThreadLocalData *state);
// Every element of the sequence (an EXPSEQ) of the type; a builtin type name
// is looked up once for the whole sequence.
bool AllOfType(DAG elements, DAG type, _ThreadLocalData *state);
// A structured type: a call whose head is a NAME (list(t), And(...), a
// `type/foo` procedure with extra arguments ...).
bool CheckStructuredType(DAG x, DAG type, _ThreadLocalData *state);
bool IsValidStructuredType(DAG type);
// A number: as an operand of a type it stands for itself.
inline bool IsNumberLiteral(DAG t) { return IsImmediate(t) || (IsNode(t) && HeaderType(t[0]) <= COMPLEX); }
// A valid type, or a number, as an operand of a compound type.
bool IsValidOperandType(DAG type);
// A type procedure or alias `type/text` assigned a value: the value, or null.
DAG TypeRoutineValue(const char *text);
// The type routine called on x (and the extra arguments, an EXPSEQ or null),
// with the pattern store saved and restored around the call.
bool CallTypeRoutine(DAG routine, DAG x, DAG extra, _ThreadLocalData *state);

inline bool IsText(DAG x, const char *text) { return IsType(x, NAME) && strcmp(DagText(x), text) == 0; }
// The arguments of a call as an EXPSEQ.
inline DAG CallArgs(DAG call) {
  DAG args = DagOp(call, 2);
  return IsType(args, EXPSEQ) ? args : new2(DagTypeBits(EXPSEQ), args);
}
inline Word CountOf(DAG seq) { return DagLength(seq) - 1; }

// Powers are POWER nodes, or products of one factor (x^2, x^(1/2)).
inline bool AsPower(DAG x, DAG *base, DAG *exponent) {
  if (IsType(x, POWER) || (IsType(x, PROD) && DagLength(x) == 3 && DagOp(x, 2) != ImmediateInt(1))) {
    *base = DagOp(x, 1);
    *exponent = DagOp(x, 2);
    return true;
  }
  return false;
}
// A sum of several terms; a product of several factors, or one term with a
// numeric coefficient (3*x).
inline bool IsSumValue(DAG x) { return IsType(x, SUM) && DagLength(x) > 3; }
inline bool IsProductValue(DAG x) {
  if (IsType(x, SUM)) return DagLength(x) == 3;
  DAG b, e;
  return IsType(x, PROD) && !AsPower(x, &b, &e);
}

// Named tests other files of the checker use.
bool IsAlgebraicValue(DAG x);
bool IsBooleanValue(DAG x);
bool IsObjectOfDefinition(DAG x, DAG objectType);
bool IsRtableOfSubtype(DAG x, int subtype);
bool IsAppliableValue(DAG x);
