// SDMPolynom: expressions converted to SDPOLYs over a variable list, with the
// SDPOLY arithmetic the conversion needs (products by merging sorted runs,
// powers, the coefficient of one power of a variable, the polynomial without
// the terms of one degree) and the pseudo-remainder behind Prem(a, b, x).
#include "builtins/builtin_messages.h"
#include "builtins/builtins.h"
#include "eval/errors.h"
#include "numbers/numbers.h"
#include "poly/coeff_messages.h"
#include "poly/poly.h"
#include "simplify/simplify.h"

namespace {

inline Word TermWords(DAG p) { return SdpolyVariableCount(DagOp(p, 1)) + 1; }
inline Word TermCount(DAG p) { return (DagLength(p) - kSdpolyFirstTerm) / TermWords(p); }
inline Word *Exponents(DAG p, Word term) { return p + kSdpolyFirstTerm + term * TermWords(p) + 1; }
inline DAG &Coefficient(DAG p, Word term) { return DagOp(p, kSdpolyFirstTerm + term * TermWords(p)); }
inline DAG VariableAt(DAG variables, Word i) { return IsType(variables, EXPSEQ) ? DagOp(variables, i) : variables; }

int CompareExponents(const Word *a, const Word *b, Word n) {
  for (Word i = 0; i < n; i++) {
    int64_t x = (int64_t)a[i], y = (int64_t)b[i];
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

DAG NormaliseVariables(DAG v) {
  if (IsType(v, LIST)) v = DagOp(v, 1);
  if (IsType(v, EXPSEQ) && DagLength(v) == 2) v = DagOp(v, 1);
  return v;
}

DAG ConstantSdpoly(DAG variables, DAG c) {
  DAG p = NewSdpoly(variables, 1);
  Coefficient(p, 0) = c;
  return p;
}

// The monomial x_i^m, i counted from 1.
DAG MonomialSdpoly(DAG variables, Word i, int64_t m) {
  DAG p = NewSdpoly(variables, 1);
  Coefficient(p, 0) = ImmediateInt(1);
  Exponents(p, 0)[i - 1] = (Word)m;
  return p;
}

bool ContainsVariable(DAG e, DAG variables) {
  Word n = SdpolyVariableCount(variables);
  if (IsType(variables, EXPSEQ)) n = DagLength(variables) - 1;
  for (Word i = 1; i <= n; i++)
    if (HasSubexpr(e, VariableAt(variables, i))) return true;
  return false;
}

Word VariablePosition(DAG variables, DAG x) { return (Word)FindInExpseq(variables, x); }

// A power of a variable: an immediate >= 0 or an INTPOS.
int64_t NonnegativeExponent(DAG m) {
  if (IsImmediate(m) ? ImmediateValue(m) < 0 : !IsType(m, INTPOS)) KernelException(kMsgNonnegativeExponent);
  return IntegerValue(m);
}

DAG Negated(DAG c) { return IsSdpolyNumber(c) ? NegateNumber(c) : MultiplyExpressions(ImmediateInt(-1), c); }

// Appends count terms to p at term position used, growing it by doubling;
// answers the node to use from then on (its length covers the capacity).
DAG ReserveTerms(DAG p, Word used, Word count) {
  Word width = TermWords(p);
  Word capacity = TermCount(p);
  if (used + count <= capacity) return p;
  Word grow = capacity + count > 2 * capacity ? count : capacity;
  DAG q = GrowDag(p, grow * width);
  for (Word i = DagLength(q) - grow * width; i < DagLength(q); i++) q[i] = 0;
  return q;
}

DAG Finish(DAG p, Word used) {
  p = ShrinkDag(p, DagLength(p), kSdpolyFirstTerm + used * TermWords(p));
  return SortSdpolyTerms(p);
}

DAG Convert(DAG e, DAG variables);

// One SUM pair whose term is a PROD of variables and variable-free factors,
// as one new term; false sends the pair to the general path.
bool AppendFastTerm(DAG *p, Word *used, DAG term, DAG c, DAG variables) {
  Word n = SdpolyVariableCount(variables);
  if (!IsType(variables, EXPSEQ)) n = 1;
  else n = DagLength(variables) - 1;
  Word length = DagLength(term);
  Word variableFactors = 0;
  for (Word i = length - 2; i >= 1; i -= 2) {
    DAG f = DagOp(term, i);
    if (VariablePosition(variables, f) != 0) {
      variableFactors++;
    } else if (!IsImmediate(f) && DagType(f) > TABLEREF && ContainsVariable(f, variables)) {
      return false;
    }
    if (i == 1) break;
  }
  *p = ReserveTerms(*p, *used, 1);
  Word t = *used;
  (*used)++;
  Word *exponents = Exponents(*p, t);
  for (Word k = 0; k < n; k++) exponents[k] = 0;
  if (variableFactors == 0) {
    Coefficient(*p, t) = MultiplyExpressions(term, c);
    return true;
  }
  if (length == 3) {
    exponents[VariablePosition(variables, DagOp(term, 1)) - 1] = (Word)NonnegativeExponent(DagOp(term, 2));
    Coefficient(*p, t) = c;
    return true;
  }
  // The first occurrence of a variable in the product counts: scanning from
  // the last factor, earlier ones overwrite later ones.
  Word rest = (length - 1) / 2 - variableFactors;
  DAG others = rest == 0 ? nullptr : newl2(1 + 2 * rest, DagTypeBits(PROD));
  Coefficient(*p, t) = others != nullptr ? others : c;
  Word at = 2 * rest - 1;
  for (Word i = length - 2; i >= 1; i -= 2) {
    DAG f = DagOp(term, i);
    Word position = VariablePosition(variables, f);
    if (position != 0) {
      Exponents(*p, t)[position - 1] = (Word)NonnegativeExponent(DagOp(term, i + 1));
    } else {
      DagOp(others, at) = f;
      DagOp(others, at + 1) = DagOp(term, i + 1);
      at -= 2;
    }
    if (i == 1) break;
  }
  if (others != nullptr) Coefficient(*p, t) = new3(DagTypeBits(SUM), others, c);
  return true;
}

DAG ConvertSum(DAG e, DAG variables) {
  Word pairs = (DagLength(e) - 1) / 2;
  DAG p = NewSdpoly(variables, pairs);
  Word used = 0;
  for (Word i = 1; i + 1 < DagLength(e); i += 2) {
    DAG term = DagOp(e, i), c = DagOp(e, i + 1);
    if (IsType(term, PROD) && AppendFastTerm(&p, &used, term, c, variables)) continue;
    DAG m = Convert(term, variables);
    Word count = TermCount(m), width = TermWords(m);
    p = ReserveTerms(p, used, count);
    for (Word k = 0; k < count; k++) {
      for (Word j = 1; j < width; j++) Exponents(p, used)[j - 1] = Exponents(m, k)[j - 1];
      Coefficient(p, used) = MultiplyExpressions(c, Coefficient(m, k));
      used++;
    }
  }
  return Finish(p, used);
}

DAG ConvertProduct(DAG e, DAG variables) {
  DAG r = ConstantSdpoly(variables, ImmediateInt(1));
  for (Word i = 1; i + 1 < DagLength(e); i += 2) {
    DAG f = DagOp(e, i), m = DagOp(e, i + 1);
    Word position = VariablePosition(variables, f);
    DAG factor;
    if (position != 0) {
      factor = MonomialSdpoly(variables, position, NonnegativeExponent(m));
    } else if (ContainsVariable(f, variables)) {
      int64_t k = NonnegativeExponent(m);
      factor = PowerSdpoly(Convert(f, variables), k);
    } else {
      factor = ConstantSdpoly(variables, m == ImmediateInt(1) ? f : new3(DagTypeBits(PROD), f, m));
    }
    r = MultiplySdpolys(r, factor);
  }
  return r;
}

DAG Convert(DAG e, DAG variables) {
  CheckStackDepth(CurrentThreadState());
  for (;;) {
    if (!IsType(e, SDPOLY)) break;
    if (DagOp(e, 1) == variables) return e;
    e = SdpolyToSum(e);
  }
  if (Word position = VariablePosition(variables, e)) return MonomialSdpoly(variables, position, 1);
  if (!ContainsVariable(e, variables)) {
    if (IsNode(e) && DagType(e) >= EQUATION) KernelException(kMsgInvalidSdmExpression);
    if (IsStructurallyZero(e)) return NewSdpoly(variables, 0);
    return ConstantSdpoly(variables, e);
  }
  switch (DagType(e)) {
    case DCOLON:
      return Convert(DagOp(e, 1), variables);
    case PROD:
      return ConvertProduct(e, variables);
    case POLY:
      return Convert(ExpandPoly(e, 1), variables);
    case SUM:
      return ConvertSum(e, variables);
    case FUNCTION: {
      if (DagOp(e, 1) != naminstall("Prem")) KernelException(kMsgInvalidSdmExpression);
      DAG args = DagOp(e, 2);
      if (!IsType(args, EXPSEQ) || DagLength(args) != 4) KernelException(kMsgPremArguments);
      DAG a = Convert(DagOp(args, 1), variables);
      DAG b = Convert(DagOp(args, 2), variables);
      return SdpolyPrem(a, b, DagOp(args, 3));
    }
    default:
      KernelException(kMsgInvalidSdmExpression);
  }
}

// The terms of p in the given term positions (selected by keep), with the
// exponent at position drop (1-based; 0 none) removed, over newVariables.
template <class Keep>
DAG SelectTerms(DAG p, DAG newVariables, Word drop, Keep keep) {
  Word count = TermCount(p), width = TermWords(p), selected = 0;
  for (Word k = 0; k < count; k++)
    if (keep(k)) selected++;
  DAG q = NewSdpoly(newVariables, selected);
  Word at = 0;
  for (Word k = 0; k < count; k++) {
    if (!keep(k)) continue;
    Word *to = Exponents(q, at);
    for (Word j = 1, w = 0; j < width; j++)
      if (j != drop) to[w++] = Exponents(p, k)[j - 1];
    Coefficient(q, at) = Coefficient(p, k);
    at++;
  }
  return q;
}

// The block of terms whose first exponent is k: [*first, *end); empty when
// none. The first exponents decrease strictly from term to term in blocks.
void FindFirstVariableBlock(DAG p, int64_t k, Word *first, Word *end) {
  Word lo = 0, hi = TermCount(p);
  *first = *end = 0;
  while (lo < hi) {
    Word mid = lo + (hi - lo) / 2;
    int64_t d = (int64_t)Exponents(p, mid)[0];
    if (d == k) {
      Word a = mid, b = mid + 1;
      while (a > 0 && (int64_t)Exponents(p, a - 1)[0] == k) a--;
      while (b < TermCount(p) && (int64_t)Exponents(p, b)[0] == k) b++;
      *first = a;
      *end = b;
      return;
    }
    if (d > k) lo = mid + 1;
    else hi = mid;
  }
}

DAG WithoutVariable(DAG variables, Word position) {
  Word n = DagLength(variables) - 1;
  if (n == 2) return DagOp(variables, position == 1 ? 2 : 1);
  DAG rest = newl2(n, DagTypeBits(EXPSEQ));
  for (Word i = 1, at = 1; i <= n; i++)
    if (i != position) DagOp(rest, at++) = DagOp(variables, i);
  return Simplify(rest, 1, CurrentThreadState());
}

}  // namespace

DAG SDMPolynom(DAG e, DAG v) { return Convert(e, NormaliseVariables(v)); }

Word MergeSdpolyRuns(DAG source, DAG destination, Word runs, Word termWords) {
  _ThreadLocalData *state = CurrentThreadState();
  Word n = termWords - 1;
  Word from = 3, to = 3;
  for (Word r = 0; r < runs; r += 2) {
    Word aStart = from, aLength = source[from];
    if (r + 1 == runs) {
      for (Word i = 0; i < aLength; i++) destination[to + i] = source[aStart + i];
      to += aLength;
      break;
    }
    Word bStart = aStart + aLength, bLength = source[bStart];
    from = bStart + bLength;
    Word a = aStart + 1, aEnd = aStart + aLength, b = bStart + 1, bEnd = bStart + bLength;
    Word out = to + 1;
    destination[to] = 1;  // the length word, completed below
    while (a < aEnd || b < bEnd) {
      int c = a >= aEnd ? -1 : b >= bEnd ? 1 : CompareExponents(source + a + 1, source + b + 1, n);
      if (c > 0) {
        for (Word k = 0; k < termWords; k++) destination[out + k] = source[a + k];
        a += termWords;
      } else if (c < 0) {
        for (Word k = 0; k < termWords; k++) destination[out + k] = source[b + k];
        b += termWords;
      } else {
        DAG x = DagOp(source, a), y = DagOp(source, b);
        DAG s = IsSdpolyNumber(x) && IsSdpolyNumber(y)
                    ? AddNumbers(x, y, state)
                    : Simplify(new5(DagTypeBits(SUM), x, ImmediateInt(1), y, ImmediateInt(1)), 1, state);
        if (!IsStructurallyZero(s)) {
          DagOp(destination, out) = s;
          for (Word k = 1; k < termWords; k++) destination[out + k] = source[a + k];
          out += termWords;
        }
        a += termWords;
        b += termWords;
        continue;
      }
      out += termWords;
    }
    destination[to] = out - to;
    to = out;
  }
  // Stale words behind the merged runs are cleared: the buffers are scanned
  // word by word, and a stale coefficient would keep its node alive.
  for (Word i = to; i < DagLength(destination); i++) destination[i] = 0;
  return (runs + 1) / 2;
}

DAG MultiplySdpolys(DAG p, DAG q) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG variables = DagOp(p, 1);
  if (IsZeroSdpoly(p) || IsZeroSdpoly(q)) return NewSdpoly(variables, 0);
  DAG s = DagLength(p) <= DagLength(q) ? p : q, l = s == p ? q : p;
  Word width = TermWords(p), ts = TermCount(s), tl = TermCount(l);
  Word runWords = tl * width + 1;
  Word size;
  if (__builtin_mul_overflow(ts, runWords, &size) || size > (Word(1) << 40)) size = 2 * DagLength(l);
  else size += 3;
  DAG current = news(size), other = news(size);
  for (Word i = 1; i < size; i++) current[i] = other[i] = 0;
  Word used = 3, runs = 0;
  for (Word i = 0; i < ts; i++) {
    if (used + runWords > DagLength(current)) {
      while (runs > 1) {
        runs = MergeSdpolyRuns(current, other, runs, width);
        DAG t = current;
        current = other;
        other = t;
      }
      used = runs == 0 ? 3 : 3 + current[3];
      if (used + runWords > DagLength(current)) {
        Word grow = tl * width + 4;
        current = GrowDag(current, grow);
        other = GrowDag(other, grow);
        for (Word k = DagLength(current) - grow; k < DagLength(current); k++) current[k] = 0;
        for (Word k = DagLength(other) - grow; k < DagLength(other); k++) other[k] = 0;
      }
    }
    current[used] = runWords;
    DAG sc = Coefficient(s, i);
    for (Word j = 0; j < tl; j++) {
      Word at = used + 1 + j * width;
      for (Word k = 0; k < width - 1; k++) current[at + 1 + k] = Exponents(s, i)[k] + Exponents(l, j)[k];
      DagOp(current, at) = MultiplyExpressions(sc, Coefficient(l, j));
    }
    used += runWords;
    runs++;
  }
  while (runs > 1) {
    runs = MergeSdpolyRuns(current, other, runs, width);
    DAG t = current;
    current = other;
    other = t;
  }
  dispose(other, DagLength(other), state);
  Word runLength = current[3];
  Word size0 = DagLength(current);
  current[0] = DagTypeBits(SDPOLY) | size0;
  DagOp(current, 1) = variables;
  DagOp(current, 2) = EmptyExpseq;
  DagOp(current, 3) = EmptyExpseq;
  return ShrinkDag(current, size0, runLength + 3);
}

DAG PowerSdpoly(DAG p, int64_t k) {
  DAG variables = DagOp(p, 1);
  if (IsZeroSdpoly(p)) return NewSdpoly(variables, 0);
  if (k == 0) return ConstantSdpoly(variables, ImmediateInt(1));
  if (k == 1) return p;
  Word n = TermWords(p) - 1;
  // One term: its coefficient to the k-th power and every exponent times k
  // (also for no variables, where every polynomial is a single constant).
  if (TermCount(p) == 1 && (n != 1)) {
    DAG c = Coefficient(p, 0);
    DAG r = NewSdpoly(variables, 1);
    Coefficient(r, 0) = IsSdpolyNumber(c) ? PowerNumberByWord(c, k) : new3(DagTypeBits(PROD), c, Newint(k));
    for (Word i = 0; i < n; i++) Exponents(r, 0)[i] = Exponents(p, 0)[i] * (Word)k;
    return r;
  }
  DAG r = p;
  int bit = 62;
  while (bit >= 0 && !((k >> bit) & 1)) bit--;
  for (bit--; bit >= 0; bit--) {
    r = MultiplySdpolys(r, r);
    if ((k >> bit) & 1) r = MultiplySdpolys(r, p);
  }
  return r;
}

DAG SdpolyCoeffOfPower(DAG p, DAG x, int64_t k) {
  DAG variables = DagOp(p, 1);
  Word i = VariablePosition(variables, x);
  if (i == 0) return ImmediateInt(0);
  Word first = 0, end = 0;
  if (i == 1) FindFirstVariableBlock(p, k, &first, &end);
  auto keep = [&](Word t) { return i == 1 ? t >= first && t < end : (int64_t)Exponents(p, t)[i - 1] == k; };
  bool any = false;
  for (Word t = 0; t < TermCount(p) && !any; t++) any = keep(t);
  if (!any) return ImmediateInt(0);
  if (!IsType(variables, EXPSEQ)) return Coefficient(p, first);
  return SelectTerms(p, WithoutVariable(variables, i), i, keep);
}

DAG SdpolyWithoutDegree(DAG p, DAG x, int64_t k) {
  DAG variables = DagOp(p, 1);
  Word i = VariablePosition(variables, x);
  if (i == 0) return p;
  Word first = 0, end = 0;
  if (i == 1) FindFirstVariableBlock(p, k, &first, &end);
  auto keep = [&](Word t) { return i == 1 ? t < first || t >= end : (int64_t)Exponents(p, t)[i - 1] != k; };
  Word kept = 0;
  for (Word t = 0; t < TermCount(p); t++)
    if (keep(t)) kept++;
  if (kept == TermCount(p)) return p;
  return SelectTerms(p, variables, 0, keep);
}

DAG SdpolyPrem(DAG a, DAG b, DAG x) {
  if (IsZeroSdpoly(b)) KernelException(kMsgDivisionByZero);
  DAG variables = DagOp(a, 1);
  int64_t db = SdpolyDegree(b, x, 1), da = SdpolyDegree(a, x, 1), da0 = da;
  DAG lc = ImmediateInt(1), red = ImmediateInt(0);
  if (da >= db) {
    lc = SdpolyCoeffOfPower(b, x, db);
    if (db != 0) red = SdpolyWithoutDegree(b, x, db);
  }
  DAG lcPoly = Convert(lc, variables);
  int64_t count = 0;
  while (da != -1 && da >= db) {
    DAG power = new3(DagTypeBits(PROD), x, Newint(da - db));
    DAG t = MultiplySdpolys(Convert(power, variables), Convert(red, variables));
    t = MultiplySdpolys(t, Convert(SdpolyCoeffOfPower(a, x, da), variables));
    DAG next = da == 0 ? NewSdpoly(variables, 0) : MultiplySdpolys(lcPoly, SdpolyWithoutDegree(a, x, da));
    // next - t: the terms of both, t's negated, brought to normal form.
    Word nn = TermCount(next), nt = TermCount(t), width = TermWords(next);
    DAG r = NewSdpoly(variables, nn + nt);
    for (Word k = 0; k < nn; k++) {
      for (Word j = 0; j + 1 < width; j++) Exponents(r, k)[j] = Exponents(next, k)[j];
      Coefficient(r, k) = Coefficient(next, k);
    }
    for (Word k = 0; k < nt; k++) {
      for (Word j = 0; j + 1 < width; j++) Exponents(r, nn + k)[j] = Exponents(t, k)[j];
      Coefficient(r, nn + k) = Negated(Coefficient(t, k));
    }
    a = SortSdpolyTerms(r);
    da = SdpolyDegree(a, x, 1);
    count++;
  }
  if (IsZeroSdpoly(a)) return a;
  int64_t k = da0 - db - count + 1;
  if (k <= 0) return a;
  return MultiplySdpolys(PowerSdpoly(lcPoly, k), a);
}
