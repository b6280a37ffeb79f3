// Structured types: calls whose head names the form (list(t), set(t), And,
// Or, Not, Non, identical, specfunc, anyfunc, specindex, the number classes
// complex(t) ..., with_unit, polynom and ratpoly, the rtable and table forms,
// the parameter modifiers), `type/foo` procedures given extra arguments, and
// otherwise a call f(t1, ..., tn) matching calls of f on arguments of those types.
#include <string_view>
#include <unordered_map>

#include "rtable/bulk/iteration.h"
#include "rtable/rtable_record.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "modules/modules.h"
#include "simplify/simplify.h"
#include "types/type_internal.h"

namespace {

typedef bool (*StructuredTest)(DAG x, DAG args, _ThreadLocalData *state);

DAG First(DAG args) { return DagOp(args, 1); }

bool IsListOf(DAG x, DAG args, _ThreadLocalData *state) {
  return CountOf(args) == 1 && IsType(x, LIST) && AllOfType(DagOp(x, 1), First(args), state);
}

bool IsSetOf(DAG x, DAG args, _ThreadLocalData *state) {
  return CountOf(args) == 1 && IsType(x, SET) && AllOfType(DagOp(x, 1), First(args), state);
}

bool AllTypes(DAG x, DAG args, _ThreadLocalData *state) {
  for (Word i = 1; i < DagLength(args); i++)
    if (!CheckTypeIn(x, DagOp(args, i), state)) return false;
  return true;
}

// Each alternative starts from the bindings before it.
bool AnyType(DAG x, DAG args, _ThreadLocalData *state) {
  int64_t mark = TypeCheckerWord(state);
  for (Word i = 1; i < DagLength(args); i++) {
    if (CheckTypeIn(x, DagOp(args, i), state)) return true;
    TypeCheckerWord(state) = mark;
  }
  return false;
}

// What a negated type binds does not outlive the test.
bool NotType(DAG x, DAG args, _ThreadLocalData *state) {
  if (CountOf(args) != 1) return false;
  int64_t mark = TypeCheckerWord(state);
  bool matched = CheckTypeIn(x, First(args), state);
  TypeCheckerWord(state) = mark;
  return !matched;
}

bool IsIdentical(DAG x, DAG args, _ThreadLocalData *) {
  for (Word i = 1; i < DagLength(args); i++)
    if (DagOp(args, i) == x) return true;
  return false;
}

// The head of a call is f, or one of a set of heads.
bool HeadMatches(DAG head, DAG f) {
  if (head == f) return true;
  if (IsType(f, SET)) return FindInExpseq(DagOp(f, 1), head) != 0;
  return IsType(head, NAME) && IsType(f, NAME) && strcmp(DagText(head), DagText(f)) == 0;
}

// specfunc(f): calls of f; specfunc(t, f): calls of f on arguments of type t.
bool IsSpecialFunction(DAG x, DAG args, _ThreadLocalData *state) {
  Word n = CountOf(args);
  if (!IsType(x, FUNCTION) || n < 1 || n > 2) return false;
  if (!HeadMatches(DagOp(x, 1), DagOp(args, n))) return false;
  return n == 1 || AllOfType(CallArgs(x), First(args), state);
}

// anyfunc(t1, ..., tn): a call of any head on n arguments of those types.
bool IsAnyFunction(DAG x, DAG args, _ThreadLocalData *state) {
  if (!IsType(x, FUNCTION)) return false;
  DAG xargs = CallArgs(x);
  if (CountOf(args) == 1) return AllOfType(xargs, First(args), state);
  if (DagLength(xargs) != DagLength(args)) return false;
  for (Word i = 1; i < DagLength(args); i++)
    if (!CheckTypeIn(DagOp(xargs, i), DagOp(args, i), state)) return false;
  return true;
}

// specindex(n): names indexed from n; specindex(t, n): with indices of type t.
bool IsSpecialIndex(DAG x, DAG args, _ThreadLocalData *state) {
  Word n = CountOf(args);
  if (!IsType(x, TABLEREF) || n < 1 || n > 2) return false;
  if (!HeadMatches(DagOp(x, 1), DagOp(args, n))) return false;
  return n == 1 || AllOfType(DagOp(x, 2), First(args), state);
}

bool ComplexForm(DAG x, DAG args, _ThreadLocalData *) {
  return CountOf(args) == 1 && IsComplexOfType(x, First(args));
}
bool ImaginaryForm(DAG x, DAG args, _ThreadLocalData *) {
  return CountOf(args) == 1 && IsImaginaryOfType(x, First(args));
}
bool EmbeddedRealForm(DAG x, DAG args, _ThreadLocalData *) {
  return CountOf(args) == 1 && IsEmbeddedRealOfType(x, First(args));
}
bool EmbeddedImaginaryForm(DAG x, DAG args, _ThreadLocalData *) {
  return CountOf(args) == 1 && IsEmbeddedImaginaryOfType(x, First(args));
}
bool NonrealForm(DAG x, DAG args, _ThreadLocalData *) {
  return CountOf(args) == 1 && IsNonrealOfType(x, First(args));
}

// magnitude * Unit(u): the Unit factors of a product, and what is left.
bool SplitUnit(DAG x, DAG *magnitude, DAG *unit, _ThreadLocalData *state) {
  auto isUnit = [](DAG f) { return IsType(f, FUNCTION) && IsText(DagOp(f, 1), "Unit"); };
  if (isUnit(x)) {
    *magnitude = ImmediateInt(1);
    *unit = x;
    return true;
  }
  if (IsType(x, SUM) && DagLength(x) == 3) {
    // c*t: the numeric coefficient belongs to the magnitude.
    DAG m;
    SplitUnit(DagOp(x, 1), &m, unit, state);
    *magnitude = Simplify(new3(DagTypeBits(SUM), m, DagOp(x, 2)), 1, state);
    return true;
  }
  if (!IsType(x, PROD)) {
    *magnitude = x;
    *unit = ImmediateInt(1);
    return true;
  }
  Word n = DagLength(x), units = 0;
  for (Word i = 1; i + 1 < n; i += 2)
    if (isUnit(DagOp(x, i))) units += 2;
  DAG m = newl2(n - units, DagTypeBits(PROD)), u = newl2(units + 1, DagTypeBits(PROD));
  Word mi = 1, ui = 1;
  for (Word i = 1; i + 1 < n; i += 2) {
    DAG *into = isUnit(DagOp(x, i)) ? &u : &m;
    Word &k = into == &u ? ui : mi;
    DagOp(*into, k) = DagOp(x, i);
    DagOp(*into, k + 1) = DagOp(x, i + 1);
    k += 2;
  }
  *magnitude = mi == 1 ? ImmediateInt(1) : Simplify(m, 1, state);
  *unit = ui == 1 ? ImmediateInt(1) : Simplify(u, 1, state);
  return true;
}

// with_unit(t): a value whose magnitude has type t; with_unit(t, a, b) also
// assigns the magnitude to a and the unit to b.
bool WithUnit(DAG x, DAG args, _ThreadLocalData *state) {
  Word n = CountOf(args);
  if (n != 1 && n != 3) return false;
  DAG magnitude, unit;
  if (!IsAlgebraicValue(x) || !SplitUnit(x, &magnitude, &unit, state)) return false;
  if (!CheckTypeIn(magnitude, First(args), state)) return false;
  if (n == 3) {
    AssignFromKernel(DagOp(args, 2), magnitude, state);
    AssignFromKernel(DagOp(args, 3), unit, state);
  }
  return true;
}

// The variables of polynom(R, v): a name, or a list or set of them.
DAG VariablesOf(DAG v) {
  if (IsType(v, LIST) || IsType(v, SET)) return DagOp(v, 1);
  return new2(DagTypeBits(EXPSEQ), v);
}

bool PolynomForm(int mode, DAG x, DAG args) {
  Word n = CountOf(args);
  if (n > 2) return false;
  DAG coefficients = n >= 1 ? First(args) : nullptr;
  DAG variables = n == 2 ? VariablesOf(DagOp(args, 2)) : nullptr;
  return IsPolynomialOfType(mode, x, variables, coefficients);
}
bool Polynom(DAG x, DAG args, _ThreadLocalData *) { return PolynomForm(kPolynomTest, x, args); }
bool Ratpoly(DAG x, DAG args, _ThreadLocalData *) { return PolynomForm(kRatpolyTest, x, args); }

struct ElementWalk {
  DAG type;
  _ThreadLocalData *state;
};

int64_t CheckRtableValue(void *data, DAG value) {
  ElementWalk *walk = static_cast<ElementWalk *>(data);
  return CheckTypeIn(value, walk->type, walk->state) ? 1 : 0;
}

// The number types every element of a hardware datatype has.
bool HardwareDatatypeHasType(Word code, DAG t) {
  if (!IsType(t, NAME)) return false;
  static const char *const integerTypes[] = {"anything", "integer", "rational", "numeric", "extended_numeric",
                                             "complex", "constant", "realcons", "algebraic", "atomic", "literal"};
  static const char *const floatTypes[] = {"anything", "float", "hfloat", "numeric", "extended_numeric",
                                           "complex", "constant", "algebraic", "atomic", "literal"};
  static const char *const complexTypes[] = {"anything", "complex", "constant", "algebraic"};
  const char *text = DagText(t);
  auto among = [text](auto &list) {
    for (const char *s : list)
      if (strcmp(s, text) == 0) return true;
    return false;
  };
  if (code >= 2 && code <= 5) return among(integerTypes);
  if (code == 6 || code == 8) return among(floatTypes);
  return among(complexTypes);
}

// Whether an option equation (datatype = float[8], order = C_order, ...) is
// one of the rtable's own, as rtable_options describes them.
bool HasRtableOption(DAG x, DAG options, DAG option, _ThreadLocalData *state) {
  DAG subtype = MakeRtableSubtypeExpr(RtableSubtypeCodeOf(x), true);
  if (DagsEqual(DagOp(subtype, 1), DagOp(option, 1), state)) return DagsEqual(DagOp(subtype, 2), DagOp(option, 2), state);
  Word n = IsType(options, EXPSEQ) ? DagLength(options) - 1 : 1;
  for (Word i = 1; i <= n; i++) {
    DAG own = IsType(options, EXPSEQ) ? DagOp(options, i) : options;
    if (IsType(own, EQUATION) && DagsEqual(DagOp(own, 1), DagOp(option, 1), state) &&
        DagsEqual(DagOp(own, 2), DagOp(option, 2), state))
      return true;
  }
  return false;
}

// Array(t), Matrix(t), Vector(t), rtable(t): of the subtype (-1 any), every
// element of type t. Option equations among the arguments (the parameter
// types define_external writes, rtable(datatype = float[8], order = C_order))
// must each hold of the rtable; the element type may then be left out.
bool RtableOf(DAG x, DAG args, int subtype, _ThreadLocalData *state) {
  Word n = CountOf(args);
  if (n == 0 || !IsType(x, RTABLE)) return false;
  if (subtype >= 0 && !IsRtableOfSubtype(x, subtype)) return false;
  DAG elementType = nullptr, options = nullptr;
  for (Word i = 1; i <= n; i++) {
    DAG a = DagOp(args, i);
    if (!IsType(a, EQUATION)) {
      if (elementType != nullptr) return false;
      elementType = a;
      continue;
    }
    if (options == nullptr) options = DescribeRtableOptions(x, false);
    if (!HasRtableOption(x, options, a, state)) return false;
  }
  if (elementType == nullptr) return true;
  // A type every element of a hardware datatype has needs no walk; any
  // other is decided by the values the rtable holds, the zeros and ones of
  // its shape included.
  int code = RtableDatatypeCodeOf(x);
  if (code >= RTABLE_INTEGER8 && HardwareDatatypeHasType(code, elementType)) return true;
  ElementWalk walk{elementType, state};
  return IterateRtable(x, CheckRtableValue, &walk) != 0;
}
bool ArrayOf(DAG x, DAG args, _ThreadLocalData *state) { return RtableOf(x, args, 0, state); }
bool MatrixOf(DAG x, DAG args, _ThreadLocalData *state) { return RtableOf(x, args, 1, state); }
bool VectorOf(DAG x, DAG args, _ThreadLocalData *state) { return RtableOf(x, args, 2, state); }
bool AnyRtableOf(DAG x, DAG args, _ThreadLocalData *state) { return RtableOf(x, args, -1, state); }

// table(t), array(t): every entry of type t.
bool TableOf(DAG x, DAG args, bool array, _ThreadLocalData *state) {
  if (CountOf(args) != 1 || !IsType(x, TABLE)) return false;
  if (array && !IsType(DagOp(x, 2), EXPSEQ)) return false;
  TableIterator it;
  if (!StartTableIteration(DagOp(x, 3), &it)) return true;
  for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it))
    if (!CheckTypeIn((DAG)pair[1], First(args), state)) return false;
  return true;
}
bool PlainTableOf(DAG x, DAG args, _ThreadLocalData *state) { return TableOf(x, args, false, state); }
bool ArrayTableOf(DAG x, DAG args, _ThreadLocalData *state) { return TableOf(x, args, true, state); }

// range(t), equation(t): both operands of type t.
bool RangeOf(DAG x, DAG args, _ThreadLocalData *state) {
  return CountOf(args) == 1 && IsType(x, RANGE) && CheckTypeIn(DagOp(x, 1), First(args), state) &&
         CheckTypeIn(DagOp(x, 2), First(args), state);
}
bool EquationOf(DAG x, DAG args, _ThreadLocalData *state) {
  return CountOf(args) == 1 && IsType(x, EQUATION) && CheckTypeIn(DagOp(x, 1), First(args), state) &&
         CheckTypeIn(DagOp(x, 2), First(args), state);
}

// Parameter modifiers read as types of the value they admit.
bool SequenceOf(DAG x, DAG args, _ThreadLocalData *state) {
  if (CountOf(args) != 1) return false;
  if (IsType(x, EXPSEQ)) return AllOfType(x, First(args), state);
  return CheckTypeIn(x, First(args), state);
}
bool ModifiedType(DAG x, DAG args, _ThreadLocalData *state) {
  return CountOf(args) == 1 && CheckTypeIn(x, First(args), state);
}
bool AnyValue(DAG, DAG, _ThreadLocalData *) { return true; }
// A name whose value is of the type.
bool NameOfType(DAG x, DAG args, _ThreadLocalData *state) {
  if (CountOf(args) != 1 || (!IsType(x, NAME) && !IsType(x, TABLEREF))) return false;
  DAG v = EvalOneLevel(x);
  return v != x && CheckTypeIn(v, First(args), state);
}
// coerce(t, p, ...): the types among the alternatives; procedures convert
// when parameters are bound, not here.
bool CoercibleType(DAG x, DAG args, _ThreadLocalData *state) {
  int64_t mark = TypeCheckerWord(state);
  for (Word i = 1; i < DagLength(args); i++) {
    DAG a = DagOp(args, i);
    if (IsType(a, DCOLON)) a = DagOp(a, 2);
    if (!IsValidTypeExpr(a)) continue;
    if (CheckTypeIn(x, a, state)) return true;
    TypeCheckerWord(state) = mark;
  }
  return false;
}

struct StructuredForm {
  const char *name;
  StructuredTest test;
};

const StructuredForm kStructuredForms[] = {
    {"list", IsListOf},
    {"set", IsSetOf},
    {"And", AllTypes},
    {"Or", AnyType},
    {"Not", NotType},
    {"Non", NotType},
    {"identical", IsIdentical},
    {"specfunc", IsSpecialFunction},
    {"anyfunc", IsAnyFunction},
    {"specindex", IsSpecialIndex},
    {"complex", ComplexForm},
    {"imaginary", ImaginaryForm},
    {"embedded_real", EmbeddedRealForm},
    {"embedded_imaginary", EmbeddedImaginaryForm},
    {"nonreal", NonrealForm},
    {"with_unit", WithUnit},
    {"polynom", Polynom},
    {"ratpoly", Ratpoly},
    {"Array", ArrayOf},
    {"Matrix", MatrixOf},
    {"Vector", VectorOf},
    {"rtable", AnyRtableOf},
    {"table", PlainTableOf},
    {"array", ArrayTableOf},
    {"range", RangeOf},
    {"equation", EquationOf},
    {"seq", SequenceOf},
    {"expects", ModifiedType},
    {"depends", ModifiedType},
    {"optional", ModifiedType},
    {"static", ModifiedType},
    {"uneval", AnyValue},
    {"evaln", NameOfType},
    {"name", NameOfType},
    {"coerce", CoercibleType},
};

StructuredTest FindStructuredForm(const char *text) {
  static const std::unordered_map<std::string_view, StructuredTest> forms = [] {
    std::unordered_map<std::string_view, StructuredTest> m;
    for (const StructuredForm &f : kStructuredForms) m.emplace(f.name, f.test);
    return m;
  }();
  auto it = forms.find(std::string_view(text));
  return it == forms.end() ? nullptr : it->second;
}

// f(t1, ..., tn): a call of f on n arguments of those types.
bool IsCallOfTypes(DAG x, DAG type, _ThreadLocalData *state) {
  if (!IsType(x, FUNCTION) || !HeadMatches(DagOp(x, 1), DagOp(type, 1))) return false;
  DAG args = CallArgs(type), xargs = CallArgs(x);
  if (DagLength(args) != DagLength(xargs)) return false;
  for (Word i = 1; i < DagLength(args); i++)
    if (!CheckTypeIn(DagOp(xargs, i), DagOp(args, i), state)) return false;
  return true;
}

}  // namespace

bool CheckStructuredType(DAG x, DAG type, _ThreadLocalData *state) {
  DAG head = DagOp(type, 1);
  if (IsType(head, NAME)) {
    if (StructuredTest test = FindStructuredForm(DagText(head))) return test(x, CallArgs(type), state);
    if (DAG routine = TypeRoutineValue(DagText(head)))
      if (IsType(routine, PROC) || IsAppliableValue(routine)) return CallTypeRoutine(routine, x, CallArgs(type), state);
  }
  // Vector[row](t) and the like: the indexed type, and the elements of type t.
  if (IsType(head, TABLEREF) && IsText(DagOp(head, 1), "Vector"))
    return CheckTypeIn(x, head, state) && RtableOf(x, CallArgs(type), 2, state);
  return IsCallOfTypes(x, type, state);
}

bool IsValidStructuredType(DAG type) {
  DAG head = DagOp(type, 1);
  if (IsType(head, NAME) && FindStructuredForm(DagText(head)) != nullptr) return true;
  if (IsType(head, NAME) && TypeRoutineValue(DagText(head)) != nullptr) return true;
  if (IsType(head, TABLEREF) && IsText(DagOp(head, 1), "Vector")) return true;
  // A call of types: the arguments must be types themselves.
  DAG args = CallArgs(type);
  for (Word i = 1; i < DagLength(args); i++)
    if (!IsValidOperandType(DagOp(args, i))) return false;
  return IsType(head, NAME) || IsType(head, TABLEREF) || IsType(head, SET);
}
