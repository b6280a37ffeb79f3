// The polynomial types: polynom and ratpoly in given variables or in every
// indeterminate, over a coefficient type (the language's polynom(R, x)) or a
// coefficient bound by DAG type (the kernel's own test), and the constant test.
#include <unordered_set>

#include "numbers/numbers.h"
#include "poly/poly.h"
#include "simplify/simplify.h"
#include "types/type_internal.h"

// The names that are constants by themselves: the value of the global
// `constants`, which users extend; its start-up names while it has none.
static const char *const kConstantNames[] = {"Pi", "gamma", "Catalan", "infinity", "true", "false", "FAIL"};

static bool IsConstantName(DAG x) {
  DAG listed = GetNameValue(naminstall("constants"));
  if (listed == nullptr) {
    for (const char *text : kConstantNames)
      if (strcmp(DagText(x), text) == 0) return true;
    return false;
  }
  if (!IsType(listed, EXPSEQ)) return listed == x;
  for (Word i = 1; i < DagLength(listed); i++)
    if (DagOp(listed, i) == x) return true;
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

namespace {

// A part that is shared (f(c, c), a sum holding the same constant product
// twice) is proved constant once; a part found not constant ends the test.
struct ConstantTest {
  std::unordered_set<DAG> proven;

  bool AllConstant(DAG x, Word first) {
    for (Word i = first; i < DagLength(x); i++)
      if (!Of(DagOp(x, i))) return false;
    return true;
  }

  bool Of(DAG x) {
    if (IsImmediate(x)) return true;
    switch (HeaderType(x[0])) {
      case INTNEG: case INTPOS: case RATIONAL: case HFLOAT: return true;
      case FLOAT: return DagOp(x, 2) != UndefinedName();
      case NAME: return IsConstantName(x);
      case COMPLEX: case SUM: case PROD: case POWER: case FUNCTION: break;
      default: return false;
    }
    if (proven.count(x) != 0) return true;
    bool constant;
    if (IsType(x, FUNCTION)) {
      DAG args = DagOp(x, 2);
      constant = IsType(args, EXPSEQ) ? AllConstant(args, 1) : Of(args);
    } else {
      constant = AllConstant(x, 1);
    }
    if (constant) proven.insert(x);
    return constant;
  }
};

}  // namespace

bool IsConstantExpr(DAG x) {
  if (IsImmediate(x)) return true;
  ConstantTest test;
  return test.Of(x);
}

namespace {

struct PolynomialTest {
  int mode;
  DAG variables;        // EXPSEQ, or null: every indeterminate
  DAG coefficientType;  // the language's form: the type of coefficients (null: any)
  Word bound;           // the kernel's form: the highest DAG type of numeric coefficients
  bool languageForm;
};

bool OccursIn(DAG x, DAG v) {
  if (x == v) return true;
  if (!IsNode(x)) return false;
  switch (HeaderType(x[0])) {
    case INTPOS: case INTNEG: case RATIONAL: case FLOAT: case HFLOAT: case NAME: case STRING: return false;
    default:
      for (Word i = 1; i < DagLength(x); i++)
        if (OccursIn(DagOp(x, i), v)) return true;
      return false;
  }
}

bool FreeOfVariables(DAG x, DAG variables) {
  for (Word i = 1; i < DagLength(variables); i++)
    if (OccursIn(x, DagOp(variables, i))) return false;
  return true;
}

bool IsIndeterminate(DAG x, const PolynomialTest &p) {
  if (p.variables != nullptr) return FindInExpseq(p.variables, x) != 0;
  if (x == InfinityName() || x == UndefinedName()) return false;
  if (IsType(x, NAME) || IsType(x, TABLEREF)) return true;
  // Calls such as sin(x) are indeterminates of the language's polynomials.
  return p.languageForm && IsType(x, FUNCTION) && !IsConstantExpr(x);
}

// A numeric coefficient within the bound: any with the largest bound; up to
// HFLOAT only finite real numbers.
bool NumberWithinBound(DAG c, Word bound) {
  if (bound == kAnyCoefficients) return true;
  if (!IsImmediate(c) && !IsNode(c)) return false;
  DagTypeId t = DagType(c);
  if (t > HeaderType(bound)) return false;
  return t > HFLOAT || IsFiniteRealNumber(c);
}

bool IsNumberWord(DAG x) {
  if (IsImmediate(x)) return true;
  DagTypeId t = HeaderType(x[0]);
  return t <= COMPLEX;
}

bool CoefficientFits(DAG c, const PolynomialTest &p) {
  if (p.languageForm) return p.coefficientType == nullptr || CheckType(c, p.coefficientType);
  return IsNumberWord(c) ? NumberWithinBound(c, p.bound) : p.variables != nullptr;
}

// x stands as a coefficient: a number; with variables, anything free of them;
// in the language's form also the constants that are not names.
bool IsCoefficient(DAG x, const PolynomialTest &p) {
  if (IsNumberWord(x)) return true;
  if (p.variables != nullptr) {
    if (!p.languageForm && (IsType(x, SUM) || IsType(x, PROD) || IsType(x, POLY))) return false;
    return p.languageForm ? FreeOfVariables(x, p.variables) : IsConstantExpr(x) && FreeOfVariables(x, p.variables);
  }
  return p.languageForm && !IsType(x, NAME) && IsConstantExpr(x);
}

bool IsPolynomialWalk(DAG x, const PolynomialTest &p);

// base^e inside a product or power: a factor of the coefficient when the
// base is one (raised to a power free of the indeterminates), else an
// indeterminate's or a polynomial's integer power.
bool IsPolynomialPower(DAG base, DAG e, const PolynomialTest &p) {
  if (IsCoefficient(base, p)) {
    if (!IsInteger(e)) {
      if (p.variables != nullptr ? !FreeOfVariables(e, p.variables) : !p.languageForm || !IsConstantExpr(e))
        return false;
    }
    if (!p.languageForm) return IsInteger(e) ? CoefficientFits(base, p) : true;
    if (p.coefficientType == nullptr) return true;
    DAG power = e == ImmediateInt(1) ? base : Simplify(new3(DagTypeBits(POWER), base, e), 1, CurrentThreadState());
    return CheckType(power, p.coefficientType);
  }
  if (!IsInteger(e) || (p.mode == kPolynomTest && IntegerSign(e) < 0)) return false;
  return IsPolynomialWalk(base, p);
}

bool IsPolynomialWalk(DAG x, const PolynomialTest &p) {
  CheckStackDepth(CurrentThreadState());
  if (IsIndeterminate(x, p)) return true;
  if (IsCoefficient(x, p)) return CoefficientFits(x, p);
  switch (DagType(x)) {
    case SUM:
      for (Word i = 1; i + 1 < DagLength(x); i += 2) {
        DAG term = DagOp(x, i), c = DagOp(x, i + 1);
        if (!IsPolynomialWalk(term, p)) return false;
        if (p.languageForm ? !CoefficientFits(c, p) : !NumberWithinBound(c, p.bound)) return false;
      }
      return true;
    case PROD:
      for (Word i = 1; i + 1 < DagLength(x); i += 2)
        if (!IsPolynomialPower(DagOp(x, i), DagOp(x, i + 1), p)) return false;
      return true;
    case POWER:
      return IsPolynomialPower(DagOp(x, 1), DagOp(x, 2), p);
    case POLY:
      // Integer coefficients in its own variables; otherwise as the sum it
      // stands for.
      if (p.variables == nullptr && !p.languageForm) return true;
      return IsPolynomialWalk(ExpandPoly(x, 1), p);
    default:
      return false;
  }
}

}  // namespace

bool TestPolynomType(int mode, DAG x, DAG variables, Word bound, int flag) {
  (void)flag;
  PolynomialTest p{mode, variables, nullptr, bound, false};
  return IsPolynomialWalk(x, p);
}

bool IsPolynomialOfType(int mode, DAG x, DAG variables, DAG coefficientType) {
  if (IsType(coefficientType, NAME) && strcmp(DagText(coefficientType), "anything") == 0) coefficientType = nullptr;
  PolynomialTest p{mode, variables, coefficientType, kAnyCoefficients, true};
  if (!IsAlgebraicValue(x)) return false;
  return IsPolynomialWalk(x, p);
}

bool TestIntegerPolynomType(DAG x) { return TestPolynomType(kPolynomTest, x, nullptr, kIntegerCoefficients, 0); }
