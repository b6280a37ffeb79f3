// Sums, differences, negation, scaling and products of recursive dense
// polynomials over the rationals, GF(p) and extension towers. Univariate work
// modulo p goes to the ZPPOLY kernels, towers over a word-size prime with
// monic minimal polynomials to the word kernels.
#include <algorithm>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "poly/poly.h"
#include "poly/rpoly.h"
#include "poly/wordpoly.h"
#include "poly/zppoly.h"

namespace {

_ThreadLocalData *S() { return CurrentThreadState(); }
DAG Zero() { return ImmediateInt(0); }

// A number reduced to its positive residue unless the characteristic is 0.
DAG Residue(DAG x, DAG p) {
  if (IsZeroValue(p)) return x;
  return IsInteger(x) ? ModInteger(x, p, false) : ModExpression(x, p, false);
}

DAG ScaledNumber(DAG a, DAG b, DAG p) { return Residue(MultiplyNumbers(a, b, S()), p); }

// One level down for the coefficient products of a's main indeterminate:
// the top minimal polynomial governs the coefficients themselves only when
// they have exactly as many indeterminates as the tower has levels.
struct SubTower {
  const DAG *tower;
  int64_t c;
};
SubTower CoefficientTower(int64_t n, const DAG *tower, int64_t c) {
  if (n == c + 1 && n >= 2) return {tower + 1, c - 1};
  return {tower, c};
}

// The product on ZPPOLYs of one indeterminate, reduced by the one minimal
// polynomial when the tower has a level.
DAG MultiplyUnivariate(DAG a, DAG b, const DAG *tower, int64_t c, DAG p) {
  DAG z = RecPolyIndeterminate(S());
  DAG A = RecPolyToZppoly(a, z, p, nullptr);
  DAG B = a == b ? A : RecPolyToZppoly(b, z, p, nullptr);
  DAG P = MultiplyZppolys(A, B, p);
  if (c >= 1) {
    DAG M = RecPolyToZppoly(tower[0], z, p, nullptr);
    DAG R;
    ZppolyDivide(P, M, nullptr, &R, p);
    if (R != P) DisposeTemporary(P, A, B);
    DisposeTemporary(M, R);
    P = R;
  }
  DisposeTemporary(A, P);
  if (B != A) DisposeTemporary(B, P);
  return ZppolyToRecPoly(P, true);
}

// The schoolbook product in the main indeterminate, each result coefficient
// reduced once by the top minimal polynomial when the coefficients are tower
// elements; a square forms each cross product once.
DAG SchoolbookProduct(DAG a, DAG b, int64_t n, const DAG *tower, int64_t c, DAG p) {
  const DAG *x = RecPolyElements(a), *y = RecPolyElements(b);
  int64_t la = RecPolyLength(a), lb = RecPolyLength(b);
  if (la == 0 || lb == 0) return Zero();
  bool square = a == b;
  SubTower sub = CoefficientTower(n, tower, c);
  bool reduceTop = n == c + 1 && c >= 1;
  int64_t length = la + lb - 1;
  DAG s = newl2((Word)length + 1, DagTypeBits(EXPSEQ));
  for (int64_t j = length - 1; j >= 0; j--) {
    int64_t lo = j - (lb - 1) > 0 ? j - (lb - 1) : 0, hi = j < la - 1 ? j : la - 1;
    DAG sum = Zero();
    if (n == 1) {
      if (square) {
        for (int64_t i = lo; i < j - i && i <= hi; i++) sum = AddNumbers(sum, MultiplyNumbers(x[i], x[j - i], S()), S());
        sum = MultiplyNumbers(sum, ImmediateInt(2), S());
        if (j % 2 == 0) sum = AddNumbers(sum, PowerNumberByWord(x[j / 2], 2), S());
      } else {
        for (int64_t i = lo; i <= hi; i++) sum = AddNumbers(sum, MultiplyNumbers(x[i], y[j - i], S()), S());
      }
      sum = Residue(sum, p);
    } else {
      if (square) {
        for (int64_t i = lo; i < j - i && i <= hi; i++)
          sum = recadd(sum, recmul(x[i], x[j - i], n - 1, sub.tower, sub.c, p), n - 1, p);
        sum = recsca(sum, ImmediateInt(2), n - 1, 0, sub.tower, sub.c, p);
        if (j % 2 == 0) sum = recadd(sum, recmul(x[j / 2], x[j / 2], n - 1, sub.tower, sub.c, p), n - 1, p);
      } else {
        for (int64_t i = lo; i <= hi; i++)
          sum = recadd(sum, recmul(x[i], y[j - i], n - 1, sub.tower, sub.c, p), n - 1, p);
      }
      if (reduceTop && !IsZeroValue(sum)) sum = recrem(sum, tower[0], n - 1, tower + 1, c - 1, p, nullptr);
    }
    DagOp(s, (Word)j + 1) = sum;
  }
  return FinishRecPolyCoefficients(s);
}

// The word-size tower product on reduced operands.
DAG MultiplyOverWordTower(DAG a, DAG b, int64_t n, const DAG *tower, int64_t c, DAG p) {
  DAG holder = nullptr;
  const DAG *t = RecPolyReducedTower(tower, c, p, &holder);
  DAG x = RecPolyReduceOverTower(a, n, t, c, p);
  DAG y = a == b ? x : RecPolyReduceOverTower(b, n, t, c, p);
  if (IsZeroValue(x) || IsZeroValue(y)) return Zero();
  return RecPolyMultiplyWord(x, y, t, (Word)c, ImmediateValue(p));
}

// Products over GF(p)[z]/(m) degree by degree from the top, each coefficient
// reduced modulo m once: the word form on records in the scratch buffer.
DAG MultiplyOverExtensionWords(DAG a, DAG b, DAG m, DAG p) {
  _ThreadLocalData *st = S();
  int64_t pw = ImmediateValue(p);
  DAG z = RecPolyIndeterminate(st);
  DAG M = RecPolyToZppoly(m, z, p, nullptr);
  int64_t dm = ZppolyArrayDegree(M);
  if (dm < 0) RaiseRecPolyDivisionByZero();
  int64_t inv = InverseModWord((int64_t)M[3 + dm], pw);
  if (inv == 0) RaiseNoModularInverse();
  const DAG *x = RecPolyElements(a), *y = RecPolyElements(b);
  int64_t la = RecPolyLength(a), lb = RecPolyLength(b);
  // Records of every coefficient, then the accumulator, a product and the
  // quotient area of the reduction, each as long as the longest product.
  Word words = 1, widest = 0;
  for (int64_t i = 0; i < la; i++) words += RecPolyZppolyWords(x[i]), widest = std::max<Word>(widest, RecPolyZppolyWords(x[i]));
  Word widestB = 0;
  for (int64_t i = 0; i < lb; i++) words += RecPolyZppolyWords(y[i]), widestB = std::max<Word>(widestB, RecPolyZppolyWords(y[i]));
  Word work = widest + widestB + (Word)dm + 2;
  DAG buffer = GrowWordScratchBuffer(words + (Word)(la + lb) + 3 * work, st);
  Word *table = buffer + 1;
  Word *at = table + la + lb;
  for (int64_t i = 0; i < la + lb; i++) {
    DAG c = i < la ? x[i] : y[i - la];
    RecPolyToZppoly(c, z, p, at);
    table[i] = (Word)(at - buffer);
    at += DagLength((DAG)at);
  }
  int64_t *acc = (int64_t *)at, *product = acc + work, *quotient = product + work;
  auto record = [&](int64_t i) { return (DAG)(buffer + table[i]); };
  int64_t length = la + lb - 1;
  DAG s = newl2((Word)length + 1, DagTypeBits(EXPSEQ));
  for (int64_t t = length - 1; t >= 0; t--) {
    int64_t lo = t - (lb - 1) > 0 ? t - (lb - 1) : 0, hi = t < la - 1 ? t : la - 1;
    int64_t d = -1;
    for (int64_t i = lo; i <= hi; i++) {
      DAG u = record(i), v = record(la + t - i);
      int64_t du = ZppolyArrayDegree(u), dv = ZppolyArrayDegree(v);
      if (du < 0 || dv < 0) continue;
      if (d < 0) {
        d = MultiplyWordArrays((int64_t *)ZppolyCoefficients(u), (int64_t *)ZppolyCoefficients(v), acc, du, dv, pw);
      } else {
        int64_t e = MultiplyWordArrays((int64_t *)ZppolyCoefficients(u), (int64_t *)ZppolyCoefficients(v), product,
                                       du, dv, pw);
        if (e >= 0) d = ZppolyWordAdd(acc, product, d, e, pw);
      }
    }
    if (d >= dm) d = WordArrayRemainder(acc, (int64_t *)ZppolyCoefficients(M), quotient, d, dm, inv, pw);
    DagOp(s, (Word)t + 1) = WordsToRecPoly(acc, d);
  }
  DisposeTemporary(M, nullptr);
  return FinishRecPolyCoefficients(s);
}

// The same on ZPPOLY nodes for a p beyond the word size.
DAG MultiplyOverExtensionIntegers(DAG a, DAG b, DAG m, DAG p) {
  _ThreadLocalData *st = S();
  DAG z = RecPolyIndeterminate(st);
  DAG M = RecPolyToZppoly(m, z, p, nullptr);
  if (DagLength(M) < 4) RaiseRecPolyDivisionByZero();
  int64_t la = RecPolyLength(a), lb = RecPolyLength(b);
  DAG A = ZppolyCoefficientSequence(a, z, p), B = a == b ? A : ZppolyCoefficientSequence(b, z, p);
  int64_t length = la + lb - 1;
  DAG s = newl2((Word)length + 1, DagTypeBits(EXPSEQ));
  for (int64_t t = length - 1; t >= 0; t--) {
    int64_t lo = t - (lb - 1) > 0 ? t - (lb - 1) : 0, hi = t < la - 1 ? t : la - 1;
    // Zero coefficients are skipped: the product kernel answers a zero
    // operand itself, which must not be disposed with the sums.
    DAG sum = nullptr;
    for (int64_t i = lo; i <= hi; i++) {
      DAG u = DagOp(A, (Word)i + 1), v = DagOp(B, (Word)(t - i) + 1);
      if (DagLength(u) == 3 || DagLength(v) == 3) continue;
      DAG q = MultiplyZppolys(u, v, p);
      if (sum == nullptr) {
        sum = q;
      } else {
        DAG next = AddZppolys(new3(DagTypeBits(EXPSEQ), sum, q), 1, p);
        DisposeTemporary(q, next);
        DisposeTemporary(sum, next);
        sum = next;
      }
    }
    if (sum == nullptr) {
      DagOp(s, (Word)t + 1) = Zero();
      continue;
    }
    DAG r;
    ZppolyDivide(sum, M, nullptr, &r, p);
    DagOp(s, (Word)t + 1) = ZppolyToRecPoly(r, false);
    if (r != sum) DisposeTemporary(r, nullptr);
    DisposeTemporary(sum, nullptr);
  }
  DisposeZppolySequence(A);
  if (B != A) DisposeZppolySequence(B);
  DisposeTemporary(M, nullptr);
  return FinishRecPolyCoefficients(s);
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers shared by the list kernels
// ---------------------------------------------------------------------------

void DisposeTemporary(DAG x, DAG keep1, DAG keep2) {
  if (!IsNode(x) || IsSimplified(x) || x == keep1 || x == keep2) return;
  dispose(x, DagLength(x), S());
}

DAG FinishRecPolyCoefficients(DAG s) {
  Word length = DagLength(s), n = length - 1;
  while (n > 0 && IsZeroValue(DagOp(s, n))) n--;
  if (n == 0) return Zero();
  if (n + 1 < length) DeleteDagWords(s, n + 1, length - 1 - n);
  return new2(DagTypeBits(LIST), s);
}

DAG WordsToRecPoly(const int64_t *w, int64_t d) {
  if (d < 0) return Zero();
  DAG s = newl2((Word)d + 2, DagTypeBits(EXPSEQ));
  for (int64_t i = 0; i <= d; i++) DagOp(s, (Word)i + 1) = ImmediateInt(w[i]);
  return new2(DagTypeBits(LIST), s);
}

DAG ZppolyCoefficientSequence(DAG a, DAG z, DAG p) {
  int64_t la = RecPolyLength(a);
  DAG s = newl2((Word)la + 1, DagTypeBits(EXPSEQ));
  for (int64_t i = 0; i < la; i++) DagOp(s, (Word)i + 1) = RecPolyToZppoly(RecPolyElements(a)[i], z, p, nullptr);
  return s;
}

void DisposeZppolySequence(DAG s) {
  for (Word i = 1; i < DagLength(s); i++) DisposeTemporary(DagOp(s, i), nullptr);
  DisposeTemporary(s, nullptr);
}

int64_t RecPolyTrimmedLength(DAG x) {
  if (!IsType(x, LIST)) return 0;
  int64_t l = RecPolyLength(x);
  while (l > 0 && IsZeroRecPoly(RecPolyElements(x)[l - 1])) l--;
  return l;
}

DAG RecPolyWithoutZeroTop(DAG x) {
  if (!IsType(x, LIST) || RecPolyTrimmedLength(x) == RecPolyLength(x)) return x;
  return RecPolyFromElements(RecPolyElements(x), RecPolyTrimmedLength(x));
}

bool IsRecPolyConstantOne(DAG x) {
  while (IsType(x, LIST)) {
    if (RecPolyLength(x) != 1) return false;
    x = RecPolyElements(x)[0];
  }
  return IsImmediate(x) && ImmediateValue(x) == 1;
}

// ---------------------------------------------------------------------------
// The kernels
// ---------------------------------------------------------------------------

bool RecPolyIsMonicChain(DAG x) {
  while (IsType(x, LIST)) {
    int64_t l = RecPolyLength(x);
    if (l == 0) return false;
    x = RecPolyElements(x)[l - 1];
  }
  return IsImmediate(x) && ImmediateValue(x) == 1;
}

bool IsWordTower(const DAG *tower, int64_t c) {
  for (int64_t j = 0; j < c; j++) {
    DAG m = tower[j];
    if (!IsType(m, LIST) || RecPolyLength(m) < 2 || !IsRecPolyConstantOne(RecPolyElements(m)[RecPolyLength(m) - 1]))
      return false;
  }
  return true;
}

DAG recadd(DAG a, DAG b, int64_t n, DAG p) {
  if (n == 0) return Residue(AddNumbers(a, b, S()), p);
  if (IsZeroValue(a)) return IsZeroValue(b) ? Zero() : b;
  if (IsZeroValue(b)) return a;
  if (n == 1 && !IsZeroValue(p)) {
    DAG z = RecPolyIndeterminate(S());
    DAG A = RecPolyToZppoly(a, z, p, nullptr), B = RecPolyToZppoly(b, z, p, nullptr);
    DAG sum = AddZppolys(new3(DagTypeBits(EXPSEQ), A, B), 1, p);
    DisposeTemporary(A, sum);
    DisposeTemporary(B, sum);
    return ZppolyToRecPoly(sum, true);
  }
  int64_t la = RecPolyLength(a), lb = RecPolyLength(b);
  DAG longer = la > lb ? a : b;
  DAG s = ShallowCopyDag(DagOp(longer, 1));
  const DAG *x = RecPolyElements(a), *y = RecPolyElements(b);
  for (int64_t i = (la < lb ? la : lb); i-- > 0;) DagOp(s, (Word)i + 1) = recadd(x[i], y[i], n - 1, p);
  return FinishRecPolyCoefficients(s);
}

DAG recneg(DAG a, int64_t n, DAG p) {
  if (n == 0) return Residue(NegateNumber(a), p);
  if (IsZeroValue(a)) return a;
  int64_t la = RecPolyLength(a);
  DAG s = newl2((Word)la + 1, DagTypeBits(EXPSEQ));
  const DAG *x = RecPolyElements(a);
  for (int64_t i = 0; i < la; i++) DagOp(s, (Word)i + 1) = recneg(x[i], n - 1, p);
  return FinishRecPolyCoefficients(s);
}

DAG RecPolySubtract(DAG a, DAG b, int64_t n, DAG p) {
  if (n == 0) return Residue(AddNumbers(a, NegateNumber(b), S()), p);
  if (IsZeroValue(a)) return recneg(b, n, p);
  if (IsZeroValue(b)) return a;
  return recadd(a, recneg(b, n, p), n, p);
}

DAG recsca(DAG a, DAG s, int64_t n, int64_t k, const DAG *tower, int64_t c, DAG p) {
  if (IsZeroValue(a) || IsZeroValue(s)) return Zero();
  if (n == k) return recmul(a, s, n, tower, c, p);
  int64_t la = RecPolyLength(a);
  DAG q = ShallowCopyDag(DagOp(a, 1));
  for (int64_t i = 0; i < la; i++) DagOp(q, (Word)i + 1) = recsca(DagOp(q, (Word)i + 1), s, n - 1, k, tower, c, p);
  return FinishRecPolyCoefficients(q);
}

DAG recmul(DAG a, DAG b, int64_t n, const DAG *tower, int64_t c, DAG p) {
  if (IsZeroRecPoly(a) || IsZeroRecPoly(b)) return Zero();
  if (n == 0) return ScaledNumber(a, b, p);
  // Only the innermost n levels of a longer tower act on n indeterminates.
  if (c > n) tower += c - n, c = n;
  bool modular = !IsZeroValue(p);
  if (n == 1 && modular) return MultiplyUnivariate(a, b, tower, c, p);
  if (IsWordSizeCharacteristic(p) && n == c + 1 && IsWordTower(tower, c))
    return MultiplyOverWordTower(a, b, n, tower, c, p);
  if (n == 2 && modular && c == 1) return MultiplyOverExtension(a, b, tower[0], p);
  if (n == c) {
    DAG product = recmul(a, b, n, tower + 1, c - 1, p);
    if (IsZeroValue(product)) return Zero();
    return recrem(product, tower[0], n, tower + 1, c - 1, p, nullptr);
  }
  return SchoolbookProduct(a, b, n, tower, c, p);
}

DAG MultiplyOverExtension(DAG a, DAG b, DAG m, DAG p) {
  if (IsZeroRecPoly(a) || IsZeroRecPoly(b)) return Zero();
  // The reduction modulo m needs lc(m) invertible: a top coefficient that
  // vanishes modulo p leaves no extension of degree deg m to multiply in (the
  // remainders over one extension refuse it alike), whatever the operands.
  if (!IsZeroRecPoly(m)) {
    DAG top = RecPolyElements(m)[RecPolyLength(m) - 1];
    if (IsZeroValue(top) || IsZeroValue(ModInteger(top, p, false))) RaiseNoModularInverse();
  }
  if (RecPolyLength(a) == 1) return recsca(b, RecPolyElements(a)[0], 2, 1, &m, 1, p);
  if (RecPolyLength(b) == 1) return recsca(a, RecPolyElements(b)[0], 2, 1, &m, 1, p);
  if (IsWordSizeCharacteristic(p)) return MultiplyOverExtensionWords(a, b, m, p);
  return MultiplyOverExtensionIntegers(a, b, m, p);
}

DAG scamul(DAG s, DAG a, int64_t n, const DAG *tower, int64_t k, DAG p) {
  if (IsZeroValue(a) || IsZeroValue(s)) return Zero();
  if (n == 1 && !IsZeroValue(p) && k == 0) {
    DAG z = RecPolyIndeterminate(S());
    DAG S1 = RecPolyToZppoly(new2(DagTypeBits(LIST), new2(DagTypeBits(EXPSEQ), s)), z, p, nullptr);
    DAG A = RecPolyToZppoly(a, z, p, nullptr);
    DAG P = MultiplyZppolys(S1, A, p);
    DisposeTemporary(S1, P);
    DisposeTemporary(A, P);
    return ZppolyToRecPoly(P, true);
  }
  int64_t la = RecPolyLength(a);
  DAG q = ShallowCopyDag(DagOp(a, 1));
  for (int64_t i = la; i-- > 0;) DagOp(q, (Word)i + 1) = recmul(DagOp(q, (Word)i + 1), s, n - 1, tower, k, p);
  return FinishRecPolyCoefficients(q);
}

// ---------------------------------------------------------------------------
// Reduction before the word paths
// ---------------------------------------------------------------------------

namespace {

// A leaf as the kernels read it: an immediate (the word paths read leaves as
// words) or, for the integer paths, an integer, in [0, p); any number in
// characteristic 0.
bool IsReducedLeaf(DAG x, DAG p, bool words) {
  if (IsZeroValue(p)) return IsInteger(x) || IsType(x, RATIONAL);
  if (IsImmediate(x)) return ImmediateValue(x) >= 0 && (!IsImmediate(p) || ImmediateValue(x) < ImmediateValue(p));
  return !words && IsType(x, INTPOS) && CompareIntegerValues(x, p) < 0;
}

// x in the form the word and extension paths rely on: every leaf reduced,
// no list empty or with a zero top coefficient (so a non-zero value has a
// non-zero leading coefficient), and every coefficient at a tower level
// shorter than its minimal polynomial.
bool FitsTower(DAG x, int64_t n, const DAG *tower, int64_t c, DAG p, bool words) {
  if (n == 0) return IsReducedLeaf(x, p, words);
  if (!IsType(x, LIST)) return false;
  int64_t l = RecPolyLength(x);
  const DAG *e = RecPolyElements(x);
  if (l == 0 || IsZeroValue(e[l - 1])) return false;
  if (n == c) {
    if (l >= RecPolyTrimmedLength(tower[0])) return false;
    tower++, c--;
  }
  for (int64_t i = 0; i < l; i++)
    if (!(IsImmediate(e[i]) && IsZeroWord(e[i])) && !FitsTower(e[i], n - 1, tower, c, p, words)) return false;
  return true;
}

DAG ReduceOverTower(DAG x, int64_t n, const DAG *tower, int64_t c, DAG p) {
  if (IsZeroValue(x)) return Zero();
  if (n == 0) return IsZeroValue(p) ? x : ModInteger(x, p, false);
  if (FitsTower(x, n, tower, c, p, IsWordSizeCharacteristic(p))) return x;
  bool top = n == c;
  const DAG *below = top ? tower + 1 : tower;
  int64_t cb = top ? c - 1 : c;
  int64_t l = RecPolyLength(x);
  DAG s = ShallowCopyDag(DagOp(x, 1));
  for (int64_t i = 0; i < l; i++) DagOp(s, (Word)i + 1) = ReduceOverTower(DagOp(s, (Word)i + 1), n - 1, below, cb, p);
  DAG r = FinishRecPolyCoefficients(s);
  if (top && RecPolyDegree(r) >= RecPolyTrimmedLength(tower[0]) - 1) {
    DAG m = RecPolyWithoutZeroTop(tower[0]);
    if (!IsZeroValue(m)) r = recrem(r, m, n, below, cb, p, nullptr);
  }
  return r;
}

}  // namespace

DAG RecPolyReduceOverTower(DAG a, int64_t n, const DAG *tower, int64_t c, DAG p) {
  if (c > n) tower += c - n, c = n;
  return ReduceOverTower(a, n, tower, c, p);
}

const DAG *RecPolyReducedTower(const DAG *tower, int64_t c, DAG p, DAG *holder) {
  DAG copy = nullptr;
  bool words = IsWordSizeCharacteristic(p);
  for (int64_t j = c; j-- > 0;) {
    // Entry j has c - j indeterminates; its coefficients are elements of the
    // tower below it.
    const DAG *t = copy != nullptr ? RecPolyElements(copy) : tower;
    DAG e = t[j];
    if (IsZeroValue(e) || !IsType(e, LIST)) continue;
    int64_t levels = c - j - 1, l = RecPolyLength(e);
    bool fits = l > 0 && !IsZeroValue(RecPolyElements(e)[l - 1]);
    for (int64_t i = 0; i < l && fits; i++) {
      DAG ei = RecPolyElements(e)[i];
      fits = (IsImmediate(ei) && IsZeroWord(ei)) || FitsTower(ei, levels, t + j + 1, levels, p, words);
    }
    if (fits) continue;
    DAG s = ShallowCopyDag(DagOp(e, 1));
    for (int64_t i = 0; i < l; i++)
      DagOp(s, (Word)i + 1) = ReduceOverTower(DagOp(s, (Word)i + 1), levels, t + j + 1, levels, p);
    DAG reduced = FinishRecPolyCoefficients(s);
    if (copy == nullptr) copy = RecPolyFromElements(tower, c);
    RecPolyElements(copy)[j] = reduced;
  }
  if (copy == nullptr) return tower;
  *holder = copy;
  return RecPolyElements(copy);
}
