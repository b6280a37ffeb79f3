// Reduction of any expression modulo a positive integer m, in the positive
// (modp) or the symmetric (mods) representation: numbers become residues,
// rationals through the inverse of their denominator; sums, products, powers,
// POLYs, SDPOLYs, series and containers are walked; the inert calls &^,
// Expand, Divide and Eval are modular operations; other calls go to the
// library's "mod/" procedures and rtables to mod/RTABLE.
#include <cstring>
#include <string>

#include "builtins/builtin_cases.h"
#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "library/library.h"
#include "numbers/numbers.h"
#include "poly/poly.h"
#include "poly/zppoly.h"
#include "simplify/simplify.h"

namespace {

const char kMsgInvalidArgument[] = "invalid argument for modp or mods";
const char kMsgWrongArguments[] = "wrong number (or type) of arguments";
const char kModPrefix[] = "mod/";
// A combined library name longer than this is no library name.
constexpr size_t kLibraryNameLimit = 322;

struct Mod {
  DAG m;
  bool symmetric;
  _ThreadLocalData *state;
};

DAG Reduce(DAG e, const Mod &c);

bool IsEmptySequence(DAG x) { return IsType(x, EXPSEQ) && DagLength(x) == 1; }
bool IsNumericTerm(DAG t) { return IsImmediate(t) || DagType(t) <= HFLOAT; }
DAG Seq1(DAG a) { return new2(DagTypeBits(EXPSEQ), a); }
DAG Seq2(DAG a, DAG b) { return new3(DagTypeBits(EXPSEQ), a, b); }
DAG SimplifyNode(DAG x, const Mod &c) { return Simplify(x, 1, c.state); }
Word CountOf(DAG args) { return IsType(args, EXPSEQ) ? DagLength(args) - 1 : 1; }
DAG ArgOf(DAG args, Word i) { return IsType(args, EXPSEQ) ? DagOp(args, i) : args; }

// The text of a NAME whose bytes hold no NUL before their end, else null: a
// name with an embedded NUL names no library procedure.
const char *LibraryKeyText(DAG name) {
  const char *text = DagText(name);
  size_t n = std::strlen(text), room = (DagLength(name) - 3) * sizeof(Word);
  for (size_t i = n; i < room; i++)
    if (text[i] != 0) return nullptr;
  return text;
}

// The library procedure "mod/" + the head's name (indexed like the head) on
// args, or null when it does not exist or answers NULL.
DAG CallModProcedure(DAG head, DAG args) {
  DAG root = IsType(head, TABLEREF) ? DagOp(head, 1) : head;
  if (!IsType(root, NAME)) return nullptr;
  const char *text = LibraryKeyText(root);
  if (text == nullptr || std::strlen(text) + sizeof kModPrefix - 1 > kLibraryNameLimit) return nullptr;
  if (!HasLibraryRoutine(kModPrefix, text)) return nullptr;
  DAG r;
  if (IsType(head, TABLEREF)) {
    std::string combined = std::string(kModPrefix) + text;
    DAG indexed = new3(DagTypeBits(TABLEREF), naminstall(combined.c_str()), DagOp(head, 2));
    r = CallLibraryProc(nullptr, indexed, kModPrefix, args, "mod");
  } else {
    r = CallLibraryProc(text, nullptr, kModPrefix, args, "mod");
  }
  return IsEmptySequence(r) ? nullptr : r;
}

DAG ArgsWithModulus(DAG args, DAG m) {
  Word n = CountOf(args);
  DAG s = newl2(n + 2, DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= n; i++) DagOp(s, i) = ArgOf(args, i);
  DagOp(s, n + 1) = m;
  return s;
}

DAG LibraryCall(DAG f, DAG args, const Mod &c) {
  DAG r = CallModProcedure(DagOp(f, 1), ArgsWithModulus(args, c.m));
  return r != nullptr ? r : f;
}

DAG PowerMod(DAG base, DAG exponent, const Mod &c) { return Reduce(PowerModInteger(base, exponent, c.m), c); }

bool HasRootOf(DAG e) { return HasSubexpr(e, naminstall("RootOf")); }

// Every operand from word `first` on reduced; a copy when one changed.
DAG ReduceOperands(DAG e, Word first, Word step, const Mod &c) {
  DAG copy = nullptr;
  for (Word i = first; i < DagLength(e); i += step) {
    DAG r = Reduce(DagOp(e, i), c);
    if (r == DagOp(e, i)) continue;
    if (copy == nullptr) copy = ShallowCopyDag(e);
    DagOp(copy, i) = r;
  }
  return copy;
}

DAG ReduceRational(DAG e, const Mod &c) {
  DAG inverse = InverseModInteger(DagOp(e, 2), c.m);
  if (inverse == nullptr) RaiseNoModularInverse();
  return ModInteger(MultiplyNumbers(DagOp(e, 1), inverse, c.state), c.m, c.symmetric);
}

DAG ReduceComplex(DAG e, const Mod &c) {
  DAG re = Reduce(ComplexRealPart(e), c), im = Reduce(ComplexImaginaryPart(e), c);
  return MakeComplex(re, im);
}

DAG ReduceProduct(DAG e, const Mod &c) {
  DAG copy = nullptr;
  for (Word i = 1; i + 1 < DagLength(e); i += 2) {
    DAG f = DagOp(e, i), x = DagOp(e, i + 1), r = Reduce(f, c);
    if (r == f) continue;
    if (copy == nullptr) copy = ShallowCopyDag(e);
    if (IsInteger(r) && IsInteger(x)) {
      DagOp(copy, i) = PowerMod(r, x, c);
      DagOp(copy, i + 1) = ImmediateInt(1);
    } else {
      DagOp(copy, i) = r;
    }
  }
  if (copy == nullptr) return e;
  DAG s = SimplifyNode(copy, c);
  return s == e ? s : Reduce(s, c);
}

DAG ReduceSum(DAG e, const Mod &c) {
  DAG copy = ShallowCopyDag(e);
  bool changed = false, rtable = false;
  for (Word i = 1; i + 1 < DagLength(e); i += 2) {
    DAG t = DagOp(e, i), k = DagOp(e, i + 1);
    if (IsNumericTerm(t)) {
      DAG r = Reduce(MultiplyNumbers(t, k, c.state), c);
      if (r != t || k != ImmediateInt(1)) {
        DagOp(copy, i) = r;
        DagOp(copy, i + 1) = ImmediateInt(1);
        changed = true;
      }
      continue;
    }
    DAG rk = Reduce(k, c);
    if (rk != k) DagOp(copy, i + 1) = rk, changed = true;
    if (IsNameOrNameProduct(t)) continue;
    DAG rt = Reduce(t, c);
    if (rt != t) {
      DagOp(copy, i) = rt;
      changed = true;
      rtable = rtable || IsType(rt, RTABLE);
    }
  }
  if (!changed) return e;
  DAG s = SimplifyNode(copy, c);
  if (rtable) s = eval(s, nullptr, c.state);
  if (s == e) return e;
  return Reduce(s, c);
}

DAG ReducePoly(DAG e, const Mod &c) {
  DAG copy = nullptr;
  for (Word i = kPolyFirstTerm + 1; i < DagLength(e); i += 2) {
    DAG r = ModInteger(DagOp(e, i), c.m, c.symmetric);
    if (r == DagOp(e, i)) continue;
    if (copy == nullptr) copy = ShallowCopyDag(e);
    DagOp(copy, i) = r;
  }
  return copy == nullptr ? e : SimplifyNode(copy, c);
}

DAG ReduceSdpoly(DAG e, const Mod &c) {
  Word stride = SdpolyVariableCount(DagOp(e, 1)) + 1;
  DAG copy = ReduceOperands(e, kSdpolyFirstTerm, stride, c);
  return copy == nullptr ? e : SortSdpolyTerms(copy);
}

DAG ModFunctionCall(DAG f, const Mod &c);

DAG Reduce(DAG e, const Mod &c) {
  if (IsImmediate(e)) return ModInteger(e, c.m, c.symmetric);
  switch (DagType(e)) {
    case INTNEG: case INTPOS:
      return ModInteger(e, c.m, c.symmetric);
    case RATIONAL:
      return ReduceRational(e, c);
    case COMPLEX:
      return ReduceComplex(e, c);
    case NAME: case TABLEREF: case CATENATE: case UNEVAL:
      return c.m == ImmediateInt(1) ? ImmediateInt(0) : e;
    case DCOLON: case POWER: {
      DAG b = Reduce(DagOp(e, 1), c);
      if (b == DagOp(e, 1)) return e;
      DAG copy = ShallowCopyDag(e);
      DagOp(copy, 1) = b;
      return SimplifyNode(copy, c);
    }
    case PROD:
      return ReduceProduct(e, c);
    case SERIES: {
      DAG copy = ReduceOperands(e, 2, 2, c);
      return copy == nullptr ? e : SimplifyNode(copy, c);
    }
    case SUM:
      return ReduceSum(e, c);
    case POLY:
      return ReducePoly(e, c);
    case SDPOLY:
      return ReduceSdpoly(e, c);
    case FUNCTION:
      return ModFunctionCall(e, c);
    case EQUATION: case INEQUAT: case EXPSEQ: case LIST: case SET: {
      DAG copy = ReduceOperands(e, 1, 1, c);
      if (copy == nullptr) return e;
      // A set whose elements met must be made a set again.
      return IsType(copy, SET) ? SimplifyNode(copy, c) : copy;
    }
    case RTABLE: {
      DAG r = CallModProcedure(naminstall("RTABLE"), Seq2(e, c.m));
      return r != nullptr ? r : e;
    }
    default:
      KernelException(kMsgInvalidArgument);
  }
}

// ---------------------------------------------------------------------------
// Expansion and evaluation with reduced powers
// ---------------------------------------------------------------------------

bool IsSumOrPoly(DAG x) { return IsType(x, SUM) || IsType(x, POLY); }

DAG ExpandModRec(DAG e, const Mod &c);

DAG ExpandProductMod(DAG e, const Mod &c) {
  bool plain = true;
  for (Word i = 1; i + 1 < DagLength(e) && plain; i += 2) {
    DAG f = DagOp(e, i);
    plain = IsImmediate(f) || (DagType(f) <= TABLEREF && !IsType(f, COMPLEX));
  }
  if (plain) return e;
  DAG copy = ShallowCopyDag(e);
  for (Word i = 1; i + 1 < DagLength(copy); i += 2) {
    DAG f = ExpandModRec(DagOp(copy, i), c), x = DagOp(copy, i + 1);
    if (IsSumOrPoly(f) && x != ImmediateInt(1)) {
      if (IsType(f, POLY) && IsImmediate(x) && ImmediateValue(x) > 0) {
        DAG r = PowerPoly(f, ImmediateValue(x), c.m);
        if (r != nullptr) {
          f = Reduce(SimplifyNode(r, c), c);
          x = ImmediateInt(1);
        }
      }
      if (x == ImmediateInt(2)) {
        f = Reduce(ExpandProduct(f, f, c.state), c);
        x = ImmediateInt(1);
      } else if (x != ImmediateInt(1)) {
        DAG power = SimplifyNode(new3(DagTypeBits(POWER), f, x), c);
        DAG r = CallModProcedure(naminstall("Expand"), Seq2(power, c.m));
        f = r != nullptr ? r : Reduce(expand(power, c.state), c);
        x = ImmediateInt(1);
      }
    }
    DagOp(copy, i) = f;
    DagOp(copy, i + 1) = x;
  }
  Word first = 0;
  for (Word i = 1; i + 1 < DagLength(copy); i += 2) {
    DAG f = DagOp(copy, i);
    if (!IsSumOrPoly(f) || DagOp(copy, i + 1) != ImmediateInt(1)) continue;
    if (first == 0) {
      first = i;
      continue;
    }
    DAG a = DagOp(copy, first), r = nullptr;
    if (IsType(a, POLY) && IsType(f, POLY)) {
      r = MultiplyPolys(a, f, c.m);
      if (r != nullptr) r = SimplifyNode(r, c);
    }
    if (r == nullptr) r = Reduce(ExpandProduct(a, f, c.state), c);
    DagOp(copy, first) = r;
    DagOp(copy, i) = ImmediateInt(1);
  }
  return expand(SimplifyNode(copy, c), c.state);
}

DAG ExpandModRec(DAG e, const Mod &c) {
  if (IsImmediate(e)) return e;
  switch (DagType(e)) {
    case INTNEG: case INTPOS: case NAME: case TABLEREF:
      return e;
    case COMPLEX: case SUM: case EQUATION: case LESSEQ: case LESSTHAN: case EXPSEQ: case LIST: case SET: {
      DAG copy = ShallowCopyDag(e);
      for (Word i = 1; i < DagLength(copy); i++) DagOp(copy, i) = ExpandModRec(DagOp(copy, i), c);
      return expand(SimplifyNode(copy, c), c.state);
    }
    case SERIES: {
      DAG copy = ShallowCopyDag(e);
      DagOp(copy, 1) = ExpandModRec(DagOp(copy, 1), c);
      for (Word i = 2; i < DagLength(copy); i += 2) DagOp(copy, i) = ExpandModRec(DagOp(copy, i), c);
      return expand(SimplifyNode(copy, c), c.state);
    }
    case PROD:
      return ExpandProductMod(e, c);
    default:
      return expand(SimplifyNode(e, c), c.state);
  }
}

DAG EvalAtMod(DAG eqs, DAG e, const Mod &c) {
  if (IsInteger(e)) return e;
  switch (DagType(e)) {
    case NAME: case TABLEREF:
      for (Word i = 1; i < DagLength(eqs); i++) {
        DAG q = DagOp(eqs, i);
        if (IsType(q, EQUATION) && DagOp(q, 1) == e) return DagOp(q, 2);
      }
      return e;
    case PROD: {
      DAG copy = nullptr;
      Word firstInteger = 0;
      for (Word i = 1; i + 1 < DagLength(e); i += 2) {
        DAG f = DagOp(e, i), x = DagOp(e, i + 1), r = EvalAtMod(eqs, f, c);
        if (r == f) continue;
        if (copy == nullptr) copy = ShallowCopyDag(e);
        DagOp(copy, i) = r;
        if (IsInteger(r) && IsInteger(x)) {
          DAG v = PowerModInteger(r, x, c.m);
          DagOp(copy, i + 1) = ImmediateInt(1);
          if (firstInteger == 0) {
            firstInteger = i;
            DagOp(copy, i) = v;
          } else {
            DagOp(copy, firstInteger) = ModInteger(MultiplyIntegers(DagOp(copy, firstInteger), v), c.m, false);
            DagOp(copy, i) = ImmediateInt(1);
          }
        }
      }
      return copy == nullptr ? e : Reduce(SimplifyNode(copy, c), c);
    }
    case SUM: case EXPSEQ: case LIST: case SET: case SERIES: {
      DAG copy = nullptr;
      for (Word i = 1; i < DagLength(e); i += IsType(e, SUM) || (IsType(e, SERIES) && i > 1) ? 2 : 1) {
        DAG r = EvalAtMod(eqs, DagOp(e, i), c);
        if (r == DagOp(e, i)) continue;
        if (copy == nullptr) copy = ShallowCopyDag(e);
        DagOp(copy, i) = r;
      }
      return copy == nullptr || IsType(e, EXPSEQ) ? (copy == nullptr ? e : copy) : SimplifyNode(copy, c);
    }
    case POLY: {
      DAG vars = DagOp(e, 1);
      DAG values = EvalAtMod(eqs, vars, c);
      if (values == vars) return e;
      DAG r = ReplacePolyVariables(e, IsType(values, EXPSEQ) ? values : Seq1(values), c.m);
      if (r != nullptr) return SimplifyNode(r, c);
      return SimplifyNode(EvalAtEquations(eqs, e), c);
    }
    default:
      return SimplifyNode(EvalAtEquations(eqs, e), c);
  }
}

// ---------------------------------------------------------------------------
// Calls
// ---------------------------------------------------------------------------

DAG InertPower(DAG f, DAG args, const Mod &c) {
  DAG base = ArgOf(args, 1), exponent = ArgOf(args, 2), b = Reduce(base, c);
  if (IsInteger(b) && IsInteger(exponent)) return PowerMod(b, exponent, c);
  if (b == base) return f;
  return SimplifyNode(newFUNCTION(DagOp(f, 1), Seq2(b, exponent)), c);
}

DAG EvalCall(DAG f, DAG args, const Mod &c) {
  if (CountOf(args) != 2) KernelException(kMsgWrongArguments);
  DAG e = ArgOf(args, 1), q = ArgOf(args, 2);
  if (!IsType(q, LIST) && !IsType(q, SET) && !IsType(q, EQUATION)) KernelException(kMsgWrongArguments);
  if (IsType(e, RTABLE) || CheckType(e, naminstall("array"))) return LibraryCall(f, args, c);
  e = Reduce(e, c);
  q = Reduce(q, c);
  DAG eqs = IsType(q, EQUATION) ? Seq1(q) : DagOp(q, 1);
  DAG r = Reduce(ExpandModRec(EvalAtMod(eqs, e, c), c), c);
  if (!HasRootOf(r)) return r;
  DAG l = CallModProcedure(naminstall("Expand"), Seq2(r, c.m));
  return l != nullptr ? l : LibraryCall(f, args, c);
}

DAG ExpandCall(DAG f, DAG args, const Mod &c) {
  if (CountOf(args) != 1) KernelException(kMsgWrongArguments);
  DAG r = Reduce(ExpandModRec(Reduce(ArgOf(args, 1), c), c), c);
  if (!HasRootOf(r)) return r;
  return LibraryCall(f, Seq1(r), c);
}

DAG DivideCall(DAG f, DAG args, const Mod &c) {
  Word n = CountOf(args);
  if (n < 2 || n > 3 || !IsInteger(c.m)) KernelException(kMsgWrongArguments);
  if (n == 3 && !IsType(ArgOf(args, 3), NAME) && !IsType(ArgOf(args, 3), TABLEREF))
    KernelException(kMsgWrongArguments);
  DAG a = Reduce(ArgOf(args, 1), c), b = Reduce(ArgOf(args, 2), c);
  if (!IsType(a, POLY) || !IsType(b, POLY)) return LibraryCall(f, args, c);
  DAG q = DividePolys(a, b, c.m);
  if (q == nullptr) return LibraryCall(f, args, c);
  if (IsEmptySequence(q)) return naminstall("false");
  if (n == 3) AssignFromKernel(ArgOf(args, 3), Reduce(SimplifyNode(q, c), c), c.state);
  return naminstall("true");
}

DAG ModFunctionCall(DAG f, const Mod &c) {
  DAG head = DagOp(f, 1), args = DagLength(f) > 2 ? DagOp(f, 2) : EmptyExpseq;
  if (IsType(head, TABLEREF)) return LibraryCall(f, args, c);
  if (!IsType(head, NAME)) return f;
  const char *name = DagText(head);
  if ((std::strcmp(name, "&^") == 0 || std::strcmp(name, "power") == 0) && CountOf(args) == 2)
    return InertPower(f, args, c);
  if (std::strcmp(name, "Eval") == 0) return EvalCall(f, args, c);
  if (std::strcmp(name, "Expand") == 0) return ExpandCall(f, args, c);
  if (std::strcmp(name, "Divide") == 0) return DivideCall(f, args, c);
  return LibraryCall(f, args, c);
}

}  // namespace

DAG ModExpression(DAG expression, DAG modulus, bool symmetric) {
  Mod c{modulus, symmetric, CurrentThreadState()};
  return Reduce(expression, c);
}

DAG ExpandMod(DAG e, DAG m, bool symmetric, _ThreadLocalData *state) {
  Mod c{m, symmetric, state};
  return ExpandModRec(e, c);
}

DAG EvalAtEquationsMod(DAG eqs, DAG e, DAG m, bool symmetric) {
  Mod c{m, symmetric, CurrentThreadState()};
  return EvalAtMod(eqs, e, c);
}
