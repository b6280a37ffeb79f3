// The type checker: the test of a value against a type expression (builtin
// type names, structured types, `type/` procedures, objects), the binding of
// pattern variables for typematch, and the fronts of type and typematch.
// CheckType and the polynomial and constant tests are declared with the other
// builtin services (builtins/builtins.h), IsValidTypeExpr with the evaluator's.
#pragma once

#include "builtins/builtins.h"

// ---------------------------------------------------------------------------
// The pattern store
// ---------------------------------------------------------------------------

// The thread's pattern count (in words) while typematch collects bindings;
// -1 while nothing is collected. Type procedures, alternatives and the
// appliers save and restore it.
constexpr int64_t kNotCollectingPatterns = -1;
// Words of the store: 25 (pattern name, matched value) pairs.
constexpr int64_t kPatternStoreWords = 50;

inline int64_t &TypeCheckerWord(_ThreadLocalData *state) { return state->typeStackDepth; }

// Sets the pattern count for a scope and puts the previous count back when
// the scope ends, by return or by an error unwinding through it.
struct PatternCountScope {
  _ThreadLocalData *state;
  int64_t saved;
  PatternCountScope(_ThreadLocalData *s, int64_t count) : state(s), saved(TypeCheckerWord(s)) {
    TypeCheckerWord(s) = count;
  }
  ~PatternCountScope() { TypeCheckerWord(state) = saved; }
  PatternCountScope(const PatternCountScope &) = delete;
  PatternCountScope &operator=(const PatternCountScope &) = delete;
};

// Records a bound pattern variable while the count is not -1; raises
// "too many patterns for typematch" when the store is full.
void RecordPatternBinding(DAG pattern, DAG value, _ThreadLocalData *state);

// CheckType with the pattern count -1 for the test, restored afterwards (the
// `type` applier and the rtable type scan).
int CheckTypeNotCollecting(DAG x, DAG type);

// ---------------------------------------------------------------------------
// Type names
// ---------------------------------------------------------------------------

// The DAG type id a type name denotes when it denotes exactly one (sfloat,
// list, `..` ...), else 0.
DagTypeId MapTypeNameToDagType(DAG name);

// The test of one builtin type name; null when the name is none.
typedef bool (*NamedTypeTest)(DAG x);
NamedTypeTest FindNamedType(const char *text);
// The same for a NAME node, without hashing its text in the common case.
NamedTypeTest FindNamedTypeOfName(DAG name);
// True when v passes the test of the builtin type a simplified NAME names (no
// simplifier scope open); false leaves the decision to the general check.
bool PassesBuiltinTypeName(DAG v, DAG type, _ThreadLocalData *state);
// x of the builtin type name text (false for an unknown name).
bool NamedType(DAG x, const char *text);

// ---------------------------------------------------------------------------
// Number classes (the types NumericClass answers with)
// ---------------------------------------------------------------------------

// An integer, RATIONAL, FLOAT or HFLOAT (any float value, infinities and NaNs included).
bool IsRealNumber(DAG x);
// A real number, infinity, -infinity or undefined.
bool IsExtendedRealNumber(DAG x);
// The name undefined, a FLOAT of undefined exponent, an HFLOAT NaN, a COMPLEX with such a part.
bool IsUndefinedValue(DAG x);
// -1, 0 or 1 for negative, zero and positive extended reals; 2 for anything
// without a sign (undefined, non-numbers). Zeros of either sign answer 0.
int ExtendedSign(DAG x);
// Zero floats: 1 for 0, 0. and the HFLOAT +0, -1 for -0. and the HFLOAT -0,
// 0 for anything else.
int ZeroKind(DAG x);

// Structured number types: complex(t), imaginary(t), embedded_real(t),
// embedded_imaginary(t), nonreal(t) (t null: anything).
bool IsComplexOfType(DAG x, DAG t);
bool IsImaginaryOfType(DAG x, DAG t);
bool IsEmbeddedRealOfType(DAG x, DAG t);
bool IsEmbeddedImaginaryOfType(DAG x, DAG t);
bool IsNonrealOfType(DAG x, DAG t);
// The indexed numeric types integer[n], integer[lo..hi], float[n], complex[n]
// and sfloat[...]; *known is cleared for any other base name.
bool CheckIndexedNumericType(DAG x, const char *base, DAG index, bool *known);

// ---------------------------------------------------------------------------
// Polynomials
// ---------------------------------------------------------------------------

// Coefficient bounds of TestPolynomType: the highest DAG type a numeric
// coefficient may have, in the type field of a header word.
constexpr Word kIntegerCoefficients = DagTypeBits(INTPOS);
constexpr Word kAnyCoefficients = Word(INT64_MAX);
// polynom or ratpoly in the variables (an EXPSEQ, or null: every
// indeterminate) whose coefficients are of the type coefficientType (null:
// any constant).
bool IsPolynomialOfType(int mode, DAG x, DAG variables, DAG coefficientType);
// A polynomial with integer coefficients in whatever indeterminates it has
// (the modular routines' test).
bool TestIntegerPolynomType(DAG x);

// ---------------------------------------------------------------------------
// Fronts of the builtins
// ---------------------------------------------------------------------------

DAG TypeBuiltin(DAG args, DAG head, _ThreadLocalData *state);
DAG TypematchBuiltin(DAG args, DAG head, _ThreadLocalData *state);

// Messages of the type checker.
extern const char kMsgTooManyPatterns[];
extern const char kMsgMatchedNotNames[];
extern const char kMsgIllegalPattern[];
