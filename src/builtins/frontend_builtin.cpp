// frontend(f, [x1, ...], [types, names], extras): f is called on its
// arguments with every subexpression not built from the kept types replaced
// by a fresh name, and the replaced parts are substituted back into its
// answer. The same frozen expression gets the same name within one frontend
// level, a counter raised while f is `normal`.
#include <cstring>

#include "builtins/builtin_cases.h"
#include "eval/errors.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"
#include "sort/sort.h"

namespace {

struct Replacement {
  DAG kept;        // SET of type expressions
  DAG keepNames;   // SET of expressions never frozen, or null
  DAG equations;   // EXPSEQ of name = expression, in the order made
  bool plus, times;
  _ThreadLocalData *state;
};

bool IsSetMember(DAG set, DAG x) {
  if (!IsType(set, SET) && !IsType(set, EXPSEQ) && !IsType(set, LIST)) return set == x;
  DAG s = IsType(set, EXPSEQ) ? set : DagOp(set, 1);
  for (Word i = 1; i < DagLength(s); i++)
    if (DagOp(s, i) == x) return true;
  return false;
}

DAG Elements(DAG setOrList) { return DagOp(setOrList, 1); }

bool IsConstantName(DAG x) {
  if (x == UndefinedName()) return true;
  DAG constants = GetNameValue(naminstall("constants"));
  return constants != nullptr && IsSetMember(constants, x);
}

bool IsKernelName(DAG x) { return IsType(x, NAME) && !IsConstantName(x); }

bool IsKernelAtom(DAG x) {
  return IsImmediate(x) || IsType(x, INTPOS) || IsType(x, RATIONAL) || IsType(x, STRING) || IsKernelName(x);
}

// A product of kernel names with non-negative integer powers.
bool IsKernelMonomial(DAG x) {
  if (!IsType(x, PROD)) return false;
  for (Word i = 1; i + 1 < DagLength(x); i += 2) {
    DAG e = DagOp(x, i + 1);
    if (!IsKernelName(DagOp(x, i)) || !IsInteger(e) || IntegerSign(e) < 0) return false;
  }
  return true;
}

bool IsKernelTerm(DAG x) { return IsKernelAtom(x) || IsKernelMonomial(x); }

}  // namespace

bool IsFrontendKernel(DAG e) {
  if (IsKernelTerm(e)) return true;
  if (!IsType(e, SUM)) return false;
  for (Word i = 1; i < DagLength(e); i++)
    if (!IsKernelTerm(DagOp(e, i))) return false;
  return true;
}

namespace {

// The frontend names live in the remember table of the builtin `frontend`,
// keyed by (expression, level): the same expression gets the same name within
// one level, and, the table being a system one, the entries go at a collection.
constexpr int kFrontendRememberIndex = 5;  // "frontend" among the system remember procedures

DAG Freeze(DAG x, Replacement &r) {
  DAG key = Simplify(new3(DagTypeBits(EXPSEQ), x, ImmediateInt(int64_t(r.state->frontendWord))), 1, r.state);
  DAG memo = SystemRememberProcedures[kFrontendRememberIndex];
  Word hit = memo != nullptr ? LookupRemember(memo, key, -1) : kNotFound;
  DAG name;
  if (hit != kNotFound && IsNode(DAG(hit)) && IsType(DAG(hit), NAME)) {
    name = DAG(hit);
  } else {
    name = newLocalName("O", nullptr, EmptyExpseq);
    if (memo != nullptr) AddRemember(memo, key, name, -1);
  }
  DAG value = x;
  if (DagLength(r.equations) > 1) value = Substitute(Simplify(r.equations, 1, r.state), x, 0, 0, 0);
  r.equations = Append2(r.equations, new3(DagTypeBits(EQUATION), name, value));
  return name;
}

bool HasIntegerPowers(DAG x) {
  for (Word i = 2; i < DagLength(x); i += 2)
    if (!IsInteger(DagOp(x, i))) return false;
  return true;
}

// A product with integer powers (x^2 included, whose type is `^`) counts as
// a `*` node, and a sum as a `+` node.
bool MatchesKept(DAG x, const Replacement &r) {
  if (r.times && IsType(x, PROD) && HasIntegerPowers(x)) return true;
  if (r.plus && IsType(x, SUM)) return true;
  DAG types = Elements(r.kept);
  for (Word i = 1; i < DagLength(types); i++)
    if (CheckType(x, DagOp(types, i))) return true;
  return false;
}

bool ContainsKeptName(DAG x, const Replacement &r) {
  if (r.keepNames == nullptr) return false;
  DAG names = Elements(r.keepNames);
  for (Word i = 1; i < DagLength(names); i++)
    if (HasSubexpr(x, DagOp(names, i))) return true;
  return false;
}

bool IsNameBased(DAG x) {
  while (IsType(x, TABLEREF)) x = DagOp(x, 1);
  return IsType(x, NAME);
}

DAG Replace(DAG e, Replacement &r);

// The operands from first on replaced; the node copied only when one changed.
DAG ReplaceOperands(DAG x, Word first, Word step, Replacement &r) {
  DAG copy = nullptr;
  for (Word i = first; i < DagLength(x); i += step) {
    DAG old = DagOp(x, i);
    // The argument or element sequence of a call, list or set is walked
    // element by element.
    DAG now = IsType(old, EXPSEQ) ? ReplaceOperands(old, 1, 1, r) : Replace(old, r);
    if (now == old) continue;
    if (copy == nullptr) copy = ShallowCopyDag(x);
    DagOp(copy, i) = now;
  }
  return copy == nullptr ? x : Simplify(copy, 1, r.state);
}

DAG ReplaceProduct(DAG x, Replacement &r) {
  DAG copy = nullptr;
  for (Word i = 1; i + 1 < DagLength(x); i += 2) {
    DAG base = DagOp(x, i), e = DagOp(x, i + 1);
    if (IsInteger(e)) {
      DAG now = Replace(base, r);
      if (now == base) continue;
      if (copy == nullptr) copy = ShallowCopyDag(x);
      DagOp(copy, i) = now;
      continue;
    }
    // A factor with another power is examined as a whole.
    DAG now = Replace(Simplify(new3(DagTypeBits(PROD), base, e), 1, r.state), r);
    if (copy == nullptr) copy = ShallowCopyDag(x);
    DagOp(copy, i) = now;
    DagOp(copy, i + 1) = ImmediateInt(1);
  }
  return copy == nullptr ? x : Simplify(copy, 1, r.state);
}

DAG ReplaceComplex(DAG x, Replacement &r) {
  bool keepUnit = MatchesKept(ImaginaryUnit, r) || (r.keepNames != nullptr && IsSetMember(r.keepNames, ImaginaryUnit));
  if (keepUnit || MatchesKept(x, r)) return x;
  DAG n = Freeze(ImaginaryUnit, r);
  DAG re = ComplexRealPart(x), im = Replace(ComplexImaginaryPart(x), r);
  DAG imaginary = new5(DagTypeBits(PROD), im, ImmediateInt(1), n, ImmediateInt(1));
  if (DagLength(x) == 2) return Simplify(imaginary, 1, r.state);
  re = Replace(re, r);
  return Simplify(new5(DagTypeBits(SUM), re, ImmediateInt(1), imaginary, ImmediateInt(1)), 1, r.state);
}

DAG Replace(DAG e, Replacement &r) {
  CheckStackDepth(r.state);
  if (IsImmediate(e)) return e;
  DagTypeId t = HeaderType(e[0]);
  switch (t) {
    case INTPOS: case INTNEG: case RATIONAL:
      return e;
    case FLOAT: case HFLOAT:
      return IsFiniteRealNumber(e) ? e : Freeze(e, r);
    case NAME:
      return IsConstantName(e) ? Freeze(e, r) : e;
    case COMPLEX:
      return ReplaceComplex(e, r);
    default:
      break;
  }
  if (t == TABLEREF && IsNameBased(e)) return e;
  if (t < TABLEREF) return IsUndefinedNumber(e) || e == InfinityName() ? Freeze(e, r) : e;
  DAG x = Simplify(e, 1, r.state);
  for (Word i = 1; i < DagLength(r.equations); i++) {
    DAG eq = DagOp(r.equations, i);
    if (DagOp(eq, 2) == x) return DagOp(eq, 1);
  }
  if (r.keepNames != nullptr && IsSetMember(r.keepNames, x)) return x;
  // base^(p/q), p not 1, is (the replacement of base^(1/q))^p.
  if (IsType(x, PROD) && DagLength(x) == 3 && IsType(DagOp(x, 2), RATIONAL) && DagOp(DagOp(x, 2), 1) != ImmediateInt(1)) {
    DAG p = DagOp(DagOp(x, 2), 1), q = DagOp(DagOp(x, 2), 2);
    DAG root = Simplify(new3(DagTypeBits(PROD), DagOp(x, 1), Simplify(new3(DagTypeBits(RATIONAL), ImmediateInt(1), q), 1, r.state)), 1, r.state);
    DAG base = Replace(root, r);
    return Simplify(new3(DagTypeBits(PROD), base, p), 1, r.state);
  }
  if (!MatchesKept(x, r) && !ContainsKeptName(x, r)) return Freeze(x, r);
  switch (HeaderType(x[0])) {
    case INTPOS: case INTNEG: case RATIONAL: case FLOAT: case HFLOAT: case COMPLEX: case STRING: case NAME:
    case PROC: case MODULE: case MODDEF:
      return x;
    case PROD:
      return r.times ? ReplaceProduct(x, r) : x;
    case SUM:
      return r.plus ? ReplaceOperands(x, 1, 2, r) : x;
    case SERIES:
      return ReplaceOperands(x, 2, 2, r);
    case POLY:
      return x;
    case FUNCTION:
      return ReplaceOperands(x, 2, 1, r);
    case LIST: case SET:
      return ReplaceOperands(x, 1, 1, r);
    case EQUATION: case INEQUAT: case LESSEQ: case LESSTHAN: case AND: case OR: case XOR:
    case IMPLIES: case NOT: case RANGE: case POWER: case TABLEREF: case MEMBER: case UNEVAL:
      return ReplaceOperands(x, 1, 1, r);
    default:
      return x;
  }
}

bool HasTypeName(DAG kept, const char *text) {
  DAG types = Elements(kept);
  for (Word i = 1; i < DagLength(types); i++) {
    DAG t = DagOp(types, i);
    if (IsType(t, NAME) && std::strcmp(DagText(t), text) == 0) return true;
  }
  return false;
}

// The frontend level, raised while f is `normal`, and put back on every way out.
struct FrontendLevelScope {
  _ThreadLocalData *state;
  bool active;
  FrontendLevelScope(_ThreadLocalData *s, bool on) : state(s), active(on) {
    if (active) state->frontendWord++;
  }
  ~FrontendLevelScope() {
    if (active) state->frontendWord--;
  }
};

// f applied to arguments that are values already: they are held, so the call
// does not evaluate them once more.
DAG CallHeld(DAG f, DAG args, _ThreadLocalData *state) { return CallProcedureSeq(f, args, state); }

DAG SetOf(DAG elements, _ThreadLocalData *state) {
  DAG s = new2(DagTypeBits(SET), elements);
  return Simplify(s, 1, state);
}

}  // namespace

DAG FrontendBuiltin(DAG arguments, DAG head, _ThreadLocalData *state) {
  (void)head;
  Word n = DagLength(arguments) - 1;
  DAG f = DagOp(arguments, 1);
  DAG args = Elements(DagOp(arguments, 2));
  DAG spec = n >= 3 ? Elements(DagOp(arguments, 3)) : nullptr;
  if (spec == nullptr || DagLength(spec) == 1) {
    if (spec == nullptr && DagLength(args) == 2 && IsFrontendKernel(DagOp(args, 1)))
      return CallHeld(f, args, state);
  }
  Replacement r{};
  r.state = state;
  r.kept = spec != nullptr && DagLength(spec) >= 2 ? DagOp(spec, 1)
                                                  : SetOf(new3(DagTypeBits(EXPSEQ), Name("*"), Name("+")), state);
  r.keepNames = spec != nullptr && DagLength(spec) >= 3 ? DagOp(spec, 2) : nullptr;
  if (n > 3) {
    DAG extras = newl2(n - 2, DagTypeBits(EXPSEQ));
    for (Word i = 4; i <= n; i++) DagOp(extras, i - 3) = DagOp(arguments, i);
    if (r.keepNames == nullptr) {
      r.keepNames = SetOf(extras, state);
    } else {
      DAG both = ShallowCopyDag(Elements(r.keepNames));
      for (Word i = 1; i < DagLength(extras); i++) both = Append2(both, DagOp(extras, i));
      r.keepNames = SetOf(both, state);
    }
    DAG all = ShallowCopyDag(args);
    for (Word i = 1; i < DagLength(extras); i++) all = Append2(all, DagOp(extras, i));
    args = all;
  }
  r.plus = HasTypeName(r.kept, "+");
  r.times = HasTypeName(r.kept, "*");
  r.equations = newl2(1, DagTypeBits(EXPSEQ));
  args = Simplify(args, 1, state);
  bool normal = IsType(f, NAME) && std::strcmp(DagText(f), "normal") == 0;
  FrontendLevelScope level(state, normal);
  DAG replaced = ShallowCopyDag(args);
  for (Word i = 1; i < DagLength(replaced); i++) DagOp(replaced, i) = Replace(DagOp(replaced, i), r);
  replaced = Simplify(replaced, 1, state);
  DAG value = CallHeld(f, replaced, state);
  if (DagLength(r.equations) == 1) return value;
  return Substitute(Simplify(r.equations, 1, state), value, 0, 1, 0);
}
