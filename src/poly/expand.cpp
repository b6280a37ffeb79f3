// Expansion: `expand` distributes products over sums, multiplies out positive
// integer powers of sums and expands inside every structure that can hold a
// sum; ExpandProduct multiplies two expanded factors. POLYs go through the
// packed arithmetic first; functions, POWER nodes, operators and very large
// products and powers go to the "expand/" library routines. Results are
// remembered in the remember table of `expand`, except while the float guard
// (the mode byte of the current CatchFrame) is set.
#include <string>

#include "builtins/builtin_cases.h"
#include "eval/execution.h"
#include "library/library.h"
#include "poly/poly.h"

namespace {

constexpr char kExpandPrefix[] = "expand/";
constexpr char kExpandCaller[] = "expand";
// Products whose operand lengths multiply beyond this go to "expand/bigprod".
constexpr Word kBigProductMeasure = 2000;
// (n - 2) x (length - 1) beyond this sends a power to "expand/bigpow".
constexpr unsigned __int128 kBigPowerMeasure = 32;
// The largest exponent multiplied out; beyond it the overflow event on `^`.
constexpr int64_t kLargestExponent = INT64_MAX - 1;
constexpr Word kOverflowSwitchWord = 10;
constexpr int kExpandRememberIndex = 1;  // "expand" among the system remember procedures

DAG ExpandRememberProcedure() { return SystemRememberProcedures[kExpandRememberIndex]; }

// Raises the current CatchFrame's nesting depth for a scope.
class NestingScope {
 public:
  explicit NestingScope(_ThreadLocalData *state) : frame_(state->currentCatchFrame) { frame_->depth++; }
  ~NestingScope() { frame_->depth--; }
  NestingScope(const NestingScope &) = delete;
  NestingScope &operator=(const NestingScope &) = delete;

 private:
  CatchFrame *frame_;
};

// Slot 10 of the environment vector set to `true` for a scope and put back
// on every way out (the overflow event's return and errors included).
class OverflowSwitchScope {
 public:
  explicit OverflowSwitchScope(_ThreadLocalData *state)
      : state_(state), saved_(CurrentEnvironmentWord(kOverflowSwitchWord, state)) {
    if (saved_ != nullptr) WriteEnvironmentWord(state_, kOverflowSwitchWord, naminstall("true"));
  }
  ~OverflowSwitchScope() {
    if (saved_ != nullptr) WriteEnvironmentWord(state_, kOverflowSwitchWord, saved_);
  }
  OverflowSwitchScope(const OverflowSwitchScope &) = delete;
  OverflowSwitchScope &operator=(const OverflowSwitchScope &) = delete;

 private:
  _ThreadLocalData *state_;
  DAG saved_;
};

DAG Unsimplified(DAG x) {
  DAG copy = ShallowCopyDag(x);
  copy[0] &= ~kSimplifiedBit;
  return copy;
}

bool IsEmptySequence(DAG x) { return IsType(x, EXPSEQ) && DagLength(x) == 1; }
bool IsSumLike(DAG x) { return IsType(x, SUM) || IsType(x, POLY) || IsType(x, COMPLEX); }
bool IsPositiveInteger(DAG x) {
  return (IsImmediate(x) && ImmediateValue(x) > 0) || IsType(x, INTPOS);
}

DAG CallExpandRoutine(const char *name, DAG args) {
  return CallLibraryProc(name, nullptr, kExpandPrefix, args, kExpandCaller);
}

DAG Pair(DAG a, DAG b) { return new3(DagTypeBits(EXPSEQ), a, b); }

// Operands are expanded; the node is copied at the first change and the copy
// simplified.
DAG ExpandOperandWords(DAG e, Word from, Word to, Word step, _ThreadLocalData *state) {
  DAG copy = nullptr;
  for (Word i = from; i <= to && i < DagLength(e); i += step) {
    DAG x = DagOp(e, i);
    if (x == nullptr) continue;
    DAG y = expand(x, state);
    if (y == x) continue;
    if (copy == nullptr) copy = Unsimplified(e);
    DagOp(copy, i) = y;
  }
  return copy == nullptr ? e : Simplify(copy, 1, state);
}

bool AllBasesAtomic(DAG prod) {
  for (Word i = 1; i + 1 < DagLength(prod); i += 2) {
    DAG base = DagOp(prod, i);
    if (IsNode(base) && (DagType(base) == COMPLEX || DagType(base) > TABLEREF)) return false;
  }
  return true;
}

// The monomial-and-coefficient pairs of a factor that is not a sum: {x, 1}.
DAG AsSum(DAG x) { return IsSumLike(x) ? x : new3(DagTypeBits(SUM), x, ImmediateInt(1)); }

DAG ImaginaryTimes(DAG im) { return new2(DagTypeBits(COMPLEX), im); }

DAG MultiplyByComplex(DAG a, DAG b, _ThreadLocalData *state) {
  if (IsType(a, POLY)) a = ExpandPoly(a, 1);
  Word na = (DagLength(a) - 1) / 2;
  bool both = DagLength(b) == 3;
  DAG sum = newl2(1 + 2 * na * (both ? 2 : 1), DagTypeBits(SUM));
  Word at = 1;
  for (Word i = 1; i + 1 < DagLength(a); i += 2) {
    DAG t = DagOp(a, i), c = DagOp(a, i + 1);
    bool plain = IsNameOrNameProduct(t);
    auto finish = [&](DAG x) { return plain ? x : expand(Simplify(x, 1, state), state); };
    if (both) {
      DAG re = DagOp(b, 1), im = ImaginaryTimes(DagOp(b, 2));
      DAG first = IsType(t, COMPLEX) ? ExpandProduct(re, t, state) : MultiplyExpressions(t, re);
      DagOp(sum, at) = finish(first);
      DagOp(sum, at + 1) = c;
      DAG second = IsType(t, COMPLEX) ? Simplify(MultiplyComplexFloats(t, Simplify(im, 1, state), state), 1, state)
                                      : MultiplyExpressions(t, Simplify(im, 1, state));
      DagOp(sum, at + 2) = finish(second);
      DagOp(sum, at + 3) = c;
      at += 4;
    } else {
      DAG product = IsType(t, COMPLEX) ? Simplify(MultiplyComplexFloats(t, b, state), 1, state)
                                       : MultiplyExpressions(t, b);
      DagOp(sum, at) = finish(product);
      DagOp(sum, at + 1) = c;
      at += 2;
    }
  }
  return Simplify(sum, 1, state);
}

DAG MultiplySums(DAG a, DAG b, _ThreadLocalData *state) {
  Word na = (DagLength(a) - 1) / 2, nb = (DagLength(b) - 1) / 2;
  DAG sum = newl2(2 * na * nb + 1, DagTypeBits(SUM));
  Word at = 1;
  for (Word i = 1; i + 1 < DagLength(a); i += 2) {
    NestingScope nesting(state);
    DAG tA = DagOp(a, i), cA = DagOp(a, i + 1);
    bool plain = IsNameOrNameProduct(tA);
    for (Word j = 1; j + 1 < DagLength(b); j += 2) {
      DAG tB = DagOp(b, j), cB = DagOp(b, j + 1);
      DAG term;
      if (IsType(tB, COMPLEX))
        term = ExpandProduct(tA, tB, state);
      else if (IsType(tA, COMPLEX))
        term = ExpandProduct(tB, tA, state);
      else if (IsType(tA, RTABLE) || IsType(tB, RTABLE))
        term = eval(MultiplyExpressions(tA, tB), nullptr, state);
      else
        term = MultiplyExpressions(tA, tB);
      if (!plain) term = expand(Simplify(term, 1, state), state);
      DagOp(sum, at) = Simplify(term, 1, state);
      DagOp(sum, at + 1) = Simplify(MultiplyNumbers(cA, cB, state), 1, state);
      at += 2;
    }
  }
  return Simplify(sum, 1, state);
}

// The product algorithm for a PROD. *remember is cleared when the result is
// the overflow event's answer.
DAG ExpandProductNode(DAG e, bool *remember, _ThreadLocalData *state) {
  DAG copy = nullptr, S = nullptr, L1 = nullptr, L2 = nullptr;
  bool anyLeft = false;
  for (Word i = 1; i + 1 < DagLength(e); i += 2) {
    NestingScope nesting(state);
    DAG base = DagOp(e, i), x = DagOp(e, i + 1);
    DAG b = expand(base, state);
    if (IsType(b, POLY) && IsImmediate(x) && ImmediateValue(x) >= 2) {
      if (DAG power = PowerPoly(b, ImmediateValue(x), ImmediateInt(0))) {
        b = Simplify(power, 1, state);
        x = ImmediateInt(1);
      }
    }
    if ((IsType(b, SUM) || IsType(b, POLY)) && IsPositiveInteger(x) && x != ImmediateInt(1)) {
      int64_t n;
      {
        OverflowSwitchScope overflowSwitch(state);
        int fits = 0;
        n = IntegerWordValue(x, &fits);
        if (!fits || n > kLargestExponent) {
          *remember = false;
          return SignalNumericEvent(kNumericOverflow, naminstall("^"), b, x, UndefinedName(), 0);
        }
      }
      if ((unsigned __int128)(n - 2) * (DagLength(b) - 1) > kBigPowerMeasure) {
        b = CallExpandRoutine("bigpow", Simplify(Pair(b, x), 1, state));
      } else {
        NestingScope loop(state);
        DAG r = b;
        for (int64_t k = 1; k < n; k++) {
          NestingScope each(state);
          r = ExpandProduct(b, r, state);
        }
        b = r;
      }
      x = ImmediateInt(1);
    }
    bool leaves = false;
    if (x == ImmediateInt(1) && (IsType(b, SUM) || IsType(b, POLY) || (IsType(b, COMPLEX) && DagLength(b) == 3))) {
      S = S == nullptr ? b : Simplify(ExpandProduct(S, b, state), 1, state);
      leaves = true;
    } else if (x == ImmediateInt(1) && IsType(b, LIST)) {
      if (L1 == nullptr)
        L1 = b;
      else
        L2 = L2 == nullptr ? b : Simplify(MultiplyExpressions(L2, b), 1, state);
      leaves = true;
    }
    if (leaves || b != base || x != DagOp(e, i + 1)) {
      if (copy == nullptr) copy = Unsimplified(e);
      DagOp(copy, i) = leaves ? ImmediateInt(1) : b;
      DagOp(copy, i + 1) = leaves ? ImmediateInt(1) : x;
    }
    if (!leaves) anyLeft = true;
  }
  DAG R = !anyLeft ? ImmediateInt(1) : copy != nullptr ? Simplify(copy, 1, state) : e;
  if (S != nullptr) R = R == ImmediateInt(1) ? Simplify(S, 1, state) : Simplify(ExpandProduct(R, S, state), 1, state);
  if (L1 != nullptr) {
    if (R == ImmediateInt(1)) {
      R = Simplify(L1, 1, state);
    } else if (IsType(R, LIST)) {
      R = Simplify(MultiplyExpressions(L1, R), 1, state);
    } else {
      DAG elements = DagOp(L1, 1);
      DAG distributed = Unsimplified(elements);
      for (Word j = 1; j < DagLength(elements); j++)
        DagOp(distributed, j) = Simplify(ExpandProduct(DagOp(elements, j), R, state), 1, state);
      DAG list = Unsimplified(L1);
      DagOp(list, 1) = distributed;
      R = Simplify(list, 1, state);
    }
  }
  if (L2 != nullptr) R = R == ImmediateInt(1) ? Simplify(L2, 1, state) : Simplify(MultiplyExpressions(R, L2), 1, state);
  return R;
}

bool SumStartsUndefined(DAG args) {
  if (!IsType(args, EXPSEQ) || DagLength(args) != 2) return false;
  DAG s = DagOp(args, 1);
  if (!IsType(s, SUM) || DagLength(s) < 3) return false;
  DAG first = DagOp(s, 1);
  return first == UndefinedName() || (IsNode(first) && DagType(first) <= COMPLEX && IsUndefinedNumber(first));
}

// The head's routine under "expand/": the empty sequence when there is none
// (or it answers the empty sequence) leaves the call unchanged.
DAG ExpandNamedCall(DAG e, DAG head, DAG args) {
  DAG root = IsType(head, TABLEREF) ? DagOp(head, 1) : head;
  if (!IsType(root, NAME)) return e;
  const char *text = DagText(root);
  if (!HasLibraryRoutine(kExpandPrefix, text)) return e;
  DAG result;
  if (IsType(head, TABLEREF)) {
    std::string combined = std::string(kExpandPrefix) + text;
    DAG indexed = new3(DagTypeBits(TABLEREF), naminstall(combined.c_str()), DagOp(head, 2));
    result = CallLibraryProc(nullptr, indexed, kExpandPrefix, args, kExpandCaller);
  } else {
    result = CallExpandRoutine(text, args);
  }
  return IsEmptySequence(result) ? e : result;
}

DAG ExpandFunction(DAG e, bool *remember, _ThreadLocalData *state) {
  DAG head = DagOp(e, 1), args = DagOp(e, 2);
  if (IsType(head, FUNCTION)) {
    DAG inner = DagOp(head, 2);
    if (DagOp(head, 1) == naminstall("@@") && IsType(inner, EXPSEQ) && DagLength(inner) == 3) {
      *remember = false;
      Word count = IsType(args, EXPSEQ) ? DagLength(args) - 1 : 1;
      DAG all = newl2(3 + count, DagTypeBits(EXPSEQ));
      DagOp(all, 1) = DagOp(inner, 1);
      DagOp(all, 2) = DagOp(inner, 2);
      for (Word i = 1; i <= count; i++) DagOp(all, 2 + i) = IsType(args, EXPSEQ) ? DagOp(args, i) : args;
      return CallExpandRoutine("@@_call", all);
    }
    return e;
  }
  if (!IsType(head, NAME) && !IsType(head, TABLEREF)) return e;
  if (SumStartsUndefined(args)) return e;
  (void)state;
  return ExpandNamedCall(e, head, args);
}

}  // namespace

DAG ExpandProduct(DAG a, DAG b, _ThreadLocalData *state) {
  CheckStackDepth(state);
  for (;;) {
    a = AsSum(a);
    b = AsSum(b);
    if (IsType(a, POLY) && IsType(b, POLY)) {
      if (DAG product = MultiplyPolys(a, b, ImmediateInt(0))) return Simplify(product, 1, state);
    }
    if (DagLength(a) > 3 && DagLength(b) > 3 && DagLength(a) * DagLength(b) > kBigProductMeasure)
      return CallExpandRoutine("bigprod", Pair(a, b));
    if (IsType(b, COMPLEX)) {
      if (IsType(a, COMPLEX)) return Simplify(MultiplyComplexFloats(a, b, state), 1, state);
      return MultiplyByComplex(a, b, state);
    }
    if (IsType(a, COMPLEX)) {
      std::swap(a, b);
      continue;
    }
    if (IsType(a, POLY) && IsType(b, SUM)) std::swap(a, b);
    if (IsType(a, POLY) && IsType(b, POLY) && DagLength(a) < DagLength(b)) std::swap(a, b);
    if (IsType(a, SUM) && IsType(b, POLY)) {
      DAG copy = Unsimplified(a);
      bool all = true;
      for (Word i = 1; i + 1 < DagLength(a) && all; i += 2) {
        DAG product = MultiplyPolyByTerm(b, DagOp(a, i));
        if (product == nullptr)
          all = false;
        else
          DagOp(copy, i) = product;
      }
      if (all) return Simplify(copy, 1, state);
      b = ExpandPoly(b, 1);
      continue;
    }
    if (!IsType(a, SUM)) {
      b = ExpandPoly(b, 1);
      continue;
    }
    if (IsType(b, POLY)) {
      b = ExpandPoly(b, 1);
      continue;
    }
    return MultiplySums(a, b, state);
  }
}

DAG expand(DAG e, _ThreadLocalData *state) {
  if (!IsNode(e)) return e;
  DagTypeId type = DagType(e);
  if (type <= TABLEREF || type == POLY) return e;
  if (type == PROD && AllBasesAtomic(e)) return e;
  CheckStackDepth(state);
  DAG memo = ExpandRememberProcedure();
  if (type != EXPSEQ && memo != nullptr) {
    Word hit = LookupRemember(memo, e, -1);
    if (hit != kNotFound) return (DAG)hit;
  }
  bool remember = true;
  DAG r;
  switch (type) {
    case SUM:
    case EQUATION: case INEQUAT: case LESSEQ: case LESSTHAN: case EXPSEQ:
      r = ExpandOperandWords(e, 1, DagLength(e) - 1, 1, state);
      if (IsType(r, EXPSEQ)) remember = false;
      break;
    case LIST: case SET:
      r = ExpandOperandWords(e, 1, 2, 1, state);
      break;
    case PROD:
      r = ExpandProductNode(e, &remember, state);
      break;
    case POWER:
      r = CallExpandRoutine("power", Pair(DagOp(e, 1), DagOp(e, 2)));
      break;
    case SERIES: {
      DAG copy = Unsimplified(e);
      DagOp(copy, 1) = expand(DagOp(e, 1), state);
      for (Word i = 2; i < DagLength(e); i += 2) DagOp(copy, i) = expand(DagOp(e, i), state);
      r = Simplify(copy, 1, state);
      break;
    }
    case SDPOLY: {
      DAG copy = Unsimplified(e);
      for (Word i = 1; i <= 3 && i < DagLength(e); i++) DagOp(copy, i) = expand(DagOp(e, i), state);
      DAG variables = DagOp(e, 1);
      Word s = IsType(variables, EXPSEQ) ? DagLength(variables) - 1 : 1;
      for (Word i = 4; i < DagLength(e); i += s + 1) DagOp(copy, i) = expand(DagOp(e, i), state);
      r = Simplify(copy, 1, state);
      break;
    }
    case FUNCTION:
      r = ExpandFunction(e, &remember, state);
      break;
    case DCOLON: {
      DAG first = expand(DagOp(e, 1), state);
      return first == DagOp(e, 1) ? e : new3(DagTypeBits(DCOLON), first, DagOp(e, 2));
    }
    case PROC:
      return IsOperatorProcedure(e) ? CallExpandRoutine("operator", e) : e;
    case MODULE: {
      DAG method = IsObjectModule(e) ? LookupModuleMember(e, naminstall("expand")) : nullptr;
      return method != nullptr ? CallProcedure1(method, e, state) : e;
    }
    default:
      return e;
  }
  if (remember && memo != nullptr && state->currentCatchFrame->mode == 0) AddRemember(memo, e, r, -1);
  return r;
}

DAG ExpandKeeping(DAG e, DAG keep, _ThreadLocalData *state) {
  CatchFrame *frame = state->currentCatchFrame;
  uint8_t saved = frame->mode;
  struct RestoreMode {
    CatchFrame *frame;
    uint8_t saved;
    ~RestoreMode() { frame->mode = saved; }
  } restore{frame, saved};
  Word count = keep == nullptr ? 0 : SeqCount(keep);
  if (count == 0) {
    frame->mode = HasFloat(e) ? 1 : 0;
    return expand(e, state);
  }
  DAG equations = newl2(count + 1, DagTypeBits(EXPSEQ));
  for (Word j = 1; j <= count; j++) {
    DAG placeholder = ShallowCopyDag(naminstall("O"));
    DagOp(placeholder, 1) = nullptr;
    DagOp(placeholder, 2) = EmptyExpseq;
    DagOp(equations, j) = new3(DagTypeBits(EQUATION), SeqAt(keep, j), placeholder);
  }
  frame->mode = HasFloat(e) ? 1 : 0;
  DAG r = expand(Simplify(Substitute(equations, e, 0, 0, 0), 1, state), state);
  frame->mode = saved;
  for (Word j = 1; j <= count; j++) {
    DAG eq = DagOp(equations, j);
    std::swap(DagOp(eq, 1), DagOp(eq, 2));
  }
  return Substitute(equations, r, 0, 0, 0);
}
