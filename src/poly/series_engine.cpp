// The series engine: the SERIES of an expression in one variable to an
// order. Numbers, sums, products, integer powers of the variable, quotients,
// POLYs and series are expanded here; calls go to the library procedures
// "series/" + the function's name (or series/function), general powers to
// series/power, and what needs fractional exponents to series/fracpower.
// Results are remembered in the remember table of `series` with the order
// they were computed to, except while the float guard is set.
#include <cstring>
#include <string>

#include "builtins/builtin_cases.h"
#include "eval/eval_internal.h"
#include "library/library.h"
#include "poly/poly.h"

namespace {

const char kMsgInvalidOrder[] = "Order can only be assigned an integer";
const char kMsgInvalidExpression[] = "invalid expression for series";
const char kMsgNotASeries[] = "polyn did not return a series";
const char kMsgPowerNotSeries[] = "series/power must return a series";
const char kMsgNoTaylor[] = "does not have a taylor expansion, try series()";

constexpr int kSeriesRememberIndex = 3;  // "series" among the system remember procedures
constexpr int kTaylorCode = 450;
constexpr int64_t kNoTruncation = INT64_MAX;
constexpr int64_t kDefaultOrder = 6;

struct Engine {
  DAG x;
  int64_t n;
  DAG *out;
  int mode;
  _ThreadLocalData *state;
  DAG marker, fail, O, leadterm;

  bool Has(DAG e, DAG p) const { return mode == 0 ? HasSubexpr(e, p) : HasSubexprNoTableRefs(e, p); }

  bool IsConstant(DAG e) const {
    if (e == O || e == leadterm) return true;
    return !HasSubexprNoTableRefs(e, x) && !HasSubexprNoTableRefs(e, leadterm) && !HasSubexprNoTableRefs(e, O);
  }

  DAG Constant(DAG c) const { return SeriesOfOnePair(x, c, 0); }

  // The series of x^k alone.
  DAG VariablePower(int64_t k) const { return SeriesOfOnePair(x, n < k ? marker : ImmediateInt(1), k); }

  // A sub-expansion's answer checked: FAIL passes (the caller returns it),
  // anything else but a SERIES is an error.
  DAG Checked(DAG p) const {
    if (p != fail && !IsType(p, SERIES)) KernelException(kMsgNotASeries);
    return p;
  }

  static int64_t RememberLevel(int64_t order) { return order == kNoTruncation ? order : order + 1; }
  // A result truncated at 2^63 - 2 would be stored with 2^63 - 1, the number
  // of an untruncated one, and later answer for Order = infinity.
  static bool MayRemember(int64_t order) { return order != kNoTruncation - 1; }

  DAG Expand(DAG e);
  DAG ExpandProduct(DAG e);
  DAG ExpandSum(DAG e);
  DAG ExpandCall(DAG e, bool *remember);
};

DAG Engine::ExpandProduct(DAG e) {
  DAG acc = nullptr;
  for (Word i = 1; i + 1 < DagLength(e); i += 2) {
    DAG f = DagOp(e, i), m = DagOp(e, i + 1);
    DAG p;
    bool hasX = Has(f, x), hasO = Has(f, O);
    if (!hasX && !hasO) {
      p = m == ImmediateInt(1) ? Expand(f)
                               : Constant(Simplify(new3(DagTypeBits(PROD), f, m), 1, state));
    } else if (hasO && !hasX && f != O && f != marker) {
      // Free of x: its series is itself, the constant series.
      if (m == ImmediateInt(1)) {
        p = Constant(f);
      } else if (IsNegativeNumber(m)) {
        p = Constant(Simplify(new3(DagTypeBits(PROD), f, m), 1, state));
      } else {
        p = SeriesPower(Constant(f), m, n, f);
      }
    } else if (f == x && IsInteger(m)) {
      p = VariablePower(SeriesExponentOf(m));
    } else {
      p = Checked(Expand(f));
      if (p == fail) return fail;
      if (m == ImmediateInt(-1)) {
        p = DivideSeries(acc != nullptr ? acc : Constant(ImmediateInt(1)), p, n);
        acc = nullptr;
      } else if (m != ImmediateInt(1)) {
        p = SeriesPower(p, m, n, f);
      }
    }
    if (Checked(p) == fail) return fail;
    if (acc != nullptr) {
      CheckSeriesProductSize(acc, p);
      acc = MultiplySeries(acc, p, n);
    } else {
      acc = p;
    }
  }
  return acc != nullptr ? acc : Constant(ImmediateInt(1));
}

DAG Engine::ExpandSum(DAG e) {
  // The pairs gather in an EXPSEQ with immediate exponents (the collector
  // reads every word of it); the SERIES is made and normalised at the end.
  DAG pairs = NewExpseq(0);
  for (Word i = 1; i + 1 < DagLength(e); i += 2) {
    DAG t = DagOp(e, i), c = DagOp(e, i + 1);
    if (IsType(t, PROD) && !Has(t, O)) {
      Word position = 0;
      bool general = false;
      for (Word w = DagLength(t) - 2; w >= 1; w -= 2) {
        DAG f = DagOp(t, w);
        if (f == x) {
          position = w;
        } else if (IsNode(f) && HeaderType(f[0]) >= DCOLON && HasSubexpr(f, x)) {
          general = true;
          break;
        }
        if (w == 1) break;
      }
      if (!general) {
        if (position == 0) {
          pairs = Append3(pairs, MultiplyExpressions(t, c), ImmediateInt(0));
          continue;
        }
        // A power of x that is no integer needs fractional exponents; an
        // integer one beyond a machine word cannot be held (as in products).
        DAG m = DagOp(t, position + 1);
        if (!IsInteger(m)) return fail;
        int64_t k = SeriesExponentOf(m);
        DAG coefficient;
        if (n < k) {
          coefficient = marker;
        } else if (DagLength(t) == 3) {
          coefficient = c;
        } else {
          DAG rest = CopyDagWithoutWords(t, position, 2);
          rest[0] &= ~kSimplifiedBit;
          coefficient = new3(DagTypeBits(SUM), rest, c);
        }
        pairs = Append3(pairs, coefficient, Newint(k));
        continue;
      }
    }
    DAG s;
    if (Has(t, O) && !Has(t, x) && t != marker) s = Constant(t);
    else s = Checked(Expand(t));
    if (s == fail) return fail;
    for (Word k = 2; k + 1 < DagLength(s); k += 2) {
      DAG sc = DagOp(s, k);
      DAG coefficient = sc == marker ? marker : MultiplyExpressions(sc, c);
      pairs = Append3(pairs, coefficient, Newint((int64_t)s[k + 1]));
    }
  }
  Word count = (DagLength(pairs) - 1) / 2;
  DAG r = NewSeries(x, count);
  for (Word k = 0; k < count; k++) {
    DagOp(r, 2 + 2 * k) = DagOp(pairs, 1 + 2 * k);
    r[3 + 2 * k] = (Word)IntegerValue(DagOp(pairs, 2 + 2 * k));
  }
  return NormaliseSeries(r, n);
}

DAG Engine::ExpandCall(DAG e, bool *remember) {
  if (e == marker) {
    *remember = false;
    return SeriesOfOnePair(x, marker, 0);
  }
  DAG f = DagOp(e, 1), args = DagOp(e, 2);
  if (f == naminstall("PuiseuxSeries")) return Expand(DagLength(args) > 1 ? DagOp(args, 1) : EmptyExpseq);
  DAG root = f;
  while (IsType(root, TABLEREF)) root = DagOp(root, 1);
  DAG r = nullptr;
  if ((IsType(f, NAME) || IsType(f, TABLEREF)) && IsType(root, NAME) && HasLibraryRoutine("series/", DagText(root))) {
    DAG withVariable = ShallowCopyDag(args);
    withVariable[0] &= ~kSimplifiedBit;
    withVariable = Append2(withVariable, x);
    if (IsType(f, NAME)) {
      r = CallLibraryProc(DagText(f), nullptr, "series/", withVariable, "series");
    } else {
      std::string text = std::string("series/") + DagText(root);
      DAG head = naminstall(text.c_str());
      // series/f[i] for the call f[i](...): the indices follow the name.
      DAG indexed = f;
      DAG chain = NewExpseq(0);
      while (IsType(indexed, TABLEREF)) {
        chain = Append2(chain, DagOp(indexed, 2));
        indexed = DagOp(indexed, 1);
      }
      for (Word j = DagLength(chain) - 1; j >= 1; j--) head = new3(DagTypeBits(TABLEREF), head, DagOp(chain, j));
      r = CallLibraryProc(nullptr, Simplify(head, 1, state), "", withVariable, "series");
    }
  }
  if (r == nullptr || r == EmptyExpseq)
    r = CallLibraryProc("function", nullptr, "series/", new3(DagTypeBits(EXPSEQ), e, x), "series");
  if (IsType(r, SERIES)) return r;
  if (IsType(r, FUNCTION) && DagOp(r, 1) == naminstall("PuiseuxSeries") && DagLength(DagOp(r, 2)) == 2) {
    if (out != nullptr) *out = new3(DagTypeBits(EQUATION), e, DagOp(DagOp(r, 2), 1));
    *remember = false;
    return fail;
  }
  if (r == fail) {
    *remember = false;
    return fail;
  }
  return Constant(r);
}

DAG Engine::Expand(DAG e) {
  CheckStackDepth(state);
  for (;;) {
    if (e == x) return VariablePower(1);
    if (IsConstant(e)) return Constant(e);
    DAG memo = SystemRememberProcedures[kSeriesRememberIndex];
    DAG key = nullptr;
    bool remember = true;
    if (memo != nullptr) {
      key = Simplify(new3(DagTypeBits(EXPSEQ), e, x), 1, state);
      Word hit = LookupRemember(memo, key, RememberLevel(n));
      if (hit != kNotFound) {
        e = (DAG)hit;
        remember = false;
      }
    }
    DAG r;
    if (IsImmediate(e)) {
      r = Constant(e);
    } else {
      switch (HeaderType(e[0])) {
        case INTNEG: case INTPOS:
          r = Constant(e);
          break;
        case DCOLON:
          e = DagOp(e, 1);
          continue;
        case POWER: {
          DAG args = new3(DagTypeBits(EXPSEQ), e, x);
          r = CallLibraryProc("power", nullptr, "series/", args, "series");
          if (r == fail) return fail;
          if (!IsType(r, SERIES)) KernelException(kMsgPowerNotSeries);
          break;
        }
        case PROD:
          r = ExpandProduct(e);
          if (r == fail) return fail;
          break;
        case SERIES: {
          if (DagOp(e, 1) != x) {
            e = SeriesToSum(e);
            continue;
          }
          Word length = DagLength(e);
          if (length > 2) {
            int64_t g = (int64_t)e[length - 1];
            bool truncate = DagOp(e, length - 2) == marker ? (n != kNoTruncation && g > n + 1) : g > n;
            if (truncate) {
              DAG copy = ShallowCopyDag(e);
              copy[0] &= ~kSimplifiedBit;
              return NormaliseSeries(copy, n);
            }
          }
          return e;
        }
        case SUM:
          r = ExpandSum(e);
          if (r == fail) return fail;
          break;
        case POLY:
          r = Simplify(PolyToSeries(e, x, n), 1, state);
          break;
        case FUNCTION:
          r = ExpandCall(e, &remember);
          if (r == fail) return fail;
          break;
        default:
          KernelException(kMsgInvalidExpression);
      }
    }
    if (remember && key != nullptr && state->currentCatchFrame->mode == 0 && MayRemember(n) && IsType(r, SERIES))
      AddRemember(memo, key, r, RememberLevel(n));
    return r;
  }
}

DAG RunEngine(DAG e, DAG x, int64_t n, DAG *out, int mode) {
  _ThreadLocalData *state = CurrentThreadState();
  Engine engine{x, n, out, mode, state, SeriesOrderMarker(), naminstall("FAIL"), naminstall("O"),
                naminstall("leadterm")};
  return engine.Expand(e);
}

// The truncation order Order stands for.
int64_t CurrentOrder(_ThreadLocalData *state) {
  DAG order = CurrentEnvironmentWord(kEnvOrder, state);
  if (order == nullptr) return kDefaultOrder;
  if (order == InfinityName()) return kNoTruncation;
  if (IsImmediate(order)) return ImmediateValue(order);
  if (IsType(order, INTPOS) || IsType(order, INTNEG)) {
    int fits = 0;
    int64_t v = IntegerWordValue(order, &fits);
    if (fits) return v;
    // Beyond a machine word: as good as no truncation, but still a number.
    return IsType(order, INTPOS) ? kNoTruncation - 1 : INT64_MIN;
  }
  KernelException(kMsgInvalidOrder);
}

class FloatGuardScope {
 public:
  FloatGuardScope(_ThreadLocalData *state, uint8_t value) : frame_(state->currentCatchFrame), saved_(frame_->mode) {
    frame_->mode = value;
  }
  ~FloatGuardScope() { frame_->mode = saved_; }
  FloatGuardScope(const FloatGuardScope &) = delete;
  FloatGuardScope &operator=(const FloatGuardScope &) = delete;

 private:
  CatchFrame *frame_;
  uint8_t saved_;
};

}  // namespace

DAG SeriesAtPoint(DAG e, DAG x, DAG a) {
  _ThreadLocalData *state = CurrentThreadState();
  int64_t n = CurrentOrder(state);
  bool atZero = IsStructuralZero(a);
  if (!atZero) {
    DAG shift = Simplify(new5(DagTypeBits(SUM), x, ImmediateInt(1), a, ImmediateInt(1)), 1, state);
    e = Simplify(Substitute(new3(DagTypeBits(EQUATION), x, shift), e), 1, state);
  }
  DAG out = nullptr;
  DAG r;
  {
    FloatGuardScope guard(state, HasFloat(e) ? 1 : 0);
    r = RunEngine(e, x, n, &out, 0);
  }
  if (r == naminstall("FAIL")) {
    DAG args = out != nullptr ? new4(DagTypeBits(EXPSEQ), e, x, out) : new3(DagTypeBits(EXPSEQ), e, x);
    r = CallLibraryProc("fracpower", nullptr, "series/", args, "series");
  }
  if (!atZero) {
    DAG back = Simplify(new5(DagTypeBits(SUM), x, ImmediateInt(1), a, ImmediateInt(-1)), 1, state);
    r = Substitute(new3(DagTypeBits(EQUATION), x, back), r);
  }
  return r;
}

DAG SeriesToOrder(DAG e, DAG x, int64_t n) {
  DAG out = nullptr;
  return RunEngine(e, x, n, &out, 0);
}

DAG SeriesToOrderNoTableRefs(DAG e, DAG x, int64_t n) {
  DAG out = nullptr;
  return RunEngine(e, x, n, &out, 1);
}

DAG SeriesBuiltinCore(DAG args, int code) {
  _ThreadLocalData *state = CurrentThreadState();
  Word count = DagLength(args) - 1;
  DAG env = nullptr, saved = nullptr;
  if (count == 3) {
    env = PrivateEnvironment(state);
    saved = DagOp(env, kEnvOrder);
    DagOp(env, kEnvOrder) = DagOp(args, 3);
  }
  struct OrderRestorer {
    DAG env, saved;
    ~OrderRestorer() {
      if (env != nullptr) DagOp(env, kEnvOrder) = saved;
    }
  } restorer{env, saved};
  DAG e = DagOp(args, 1);
  DAG x = count >= 2 ? DagOp(args, 2) : nullptr;
  DAG a = ImmediateInt(0);
  if (IsType(x, EQUATION)) {
    a = DagOp(x, 2);
    x = DagOp(x, 1);
  }
  DAG s = Simplify(SeriesAtPoint(e, x, a), 1, state);
  if (code == kTaylorCode && s != ImmediateInt(0)) {
    bool ok = IsType(s, SERIES);
    DAG marker = SeriesOrderMarker();
    if (ok && DagLength(s) > 3 && (int64_t)s[3] < 0) ok = false;
    for (Word i = 2; ok && i < DagLength(s); i += 2)
      if (DagOp(s, i) != marker && HasSubexpr(DagOp(s, i), x)) ok = false;
    if (!ok) KernelException(kMsgNoTaylor);
  }
  return s;
}
