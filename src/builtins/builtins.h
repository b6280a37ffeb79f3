// Services of the builtins, the type checker and the structural queries.
#pragma once

#include "store/dag.h"

// The kernel's type test.
int CheckType(DAG x, DAG type);
// True when x occurs in e: e itself or, below it, any operand of a node.
bool HasSubexpr(DAG x, DAG e);
// The `length` measure of an expression.
int64_t ComputeExprLength(DAG x);
// The remember table entry of a procedure for an argument, or NotFoundPair().
Word *LookupRemember(DAG procedure, DAG argument);
// Calls f on every element of an rtable's data that is an expression.
void WalkRtableData(DAG rtable, void (*f)(DAG element, void *data), void *data);
// infinity, -infinity, a float infinity (software or hardware), or a COMPLEX
// with an infinite part.
bool IsInfinite(DAG x);
// True when a FLOAT or HFLOAT occurs anywhere in x.
bool HasFloat(DAG x);

// The polynom (kPolynomTest) and ratpoly (kRatpolyTest) tests of x in the
// given variables (null: any names); kRealNumericCoefficients admits integers,
// rationals and finite floats as coefficients.
constexpr int kRatpolyTest = 0, kPolynomTest = 1;
constexpr int kRealNumericCoefficients = 1;
bool TestPolynomType(int mode, DAG x, DAG variables, int coefficients);
// An integer, rational or float that is neither infinite nor undefined.
bool IsFiniteRealNumber(DAG x);
// The `constant` type: numbers, constant names, and expressions of constants.
bool IsConstantExpr(DAG x);
// The indeterminates of x (`indets`) as a simplified SET.
DAG CollectIndets(DAG x);
// The builtin (a NAME) applied to x with x's non-polynomial subexpressions
// frozen as names and put back afterwards.
DAG frontend(DAG x, DAG builtin, DAG exceptions, DAG extra);
// The real and the imaginary part of an expression: exact for numbers,
// infinity, -infinity and undefined; the unevaluated Re(x) / Im(x) otherwise.
DAG SimplifyRe(DAG x);
DAG SimplifyIm(DAG x);

// The name of a builtin number (least form until the builtin tables exist:
// the number as an integer).
DAG BuiltinCodeToName(int64_t code);
// Validates the `depends` modifiers of a PROC's parameters; answers the PROC
// to continue with (least form: the PROC itself).
DAG CheckParameterDependencies(DAG proc, DAG name, int mode);
