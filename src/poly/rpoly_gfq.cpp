// Remainders and gcds of polynomials in x over one simple extension GF(p)[z]/(m):
// the kernels of GFqREM and GFqGCD. Coefficients are handled as ZPPOLYs in the
// thread's _Z (integer mode, p beyond a word) or as raw residue records in the
// WordScratchBuffer (word-size p); a coefficient sharing a factor with m stops
// the computation with the factor in the report.
#include <cstring>

#include "poly/rpoly_interface.h"
#include "poly/wordpoly.h"
#include "poly/zppoly.h"
#include "builtins/builtin_messages.h"
#include "eval/errors.h"
#include "simplify/simplify.h"

namespace {

const char kMsgGcdOfZero[] = "GFqGCD may not be called with 0";

// ---------------------------------------------------------------------------
// Shared pieces
// ---------------------------------------------------------------------------

Word CoefficientCount(DAG a) { return (Word)RecPolyLength(a); }
DAG CoefficientAt(DAG a, Word i) { return RecPolyElements(a)[i]; }  // i from 0

void DisposeTemporary(DAG x) {
  if (IsNode(x) && !IsSimplified(x)) dispose(x, DagLength(x), CurrentThreadState());
}

// A univariate residue list from words: the integer 0 or [w0, ..., wd].
DAG WordsAsRecPoly(const int64_t *w, int64_t d) {
  if (d < 0) return ImmediateInt(0);
  DAG seq = newl2((Word)d + 2, DagTypeBits(EXPSEQ));
  for (int64_t i = 0; i <= d; i++) DagOp(seq, (Word)i + 1) = ImmediateInt(w[i]);
  return new2(DagTypeBits(LIST), seq);
}

// A LIST from the first count words of seq (an EXPSEQ), the integer 0 when none.
DAG ListOfFirst(DAG seq, Word count) {
  if (count == 0) return ImmediateInt(0);
  if (DagLength(seq) > count + 1) seq = DeleteDagWords(seq, count + 1, DagLength(seq) - count - 1);
  return new2(DagTypeBits(LIST), seq);
}

// ---------------------------------------------------------------------------
// Integer mode: coefficients as ZPPOLY nodes in _Z
// ---------------------------------------------------------------------------

struct ExtensionField {
  DAG p, z, m;  // the characteristic, _Z, m as a ZPPOLY
  DAG source;   // m as given, for the report
};

bool IsZppolyOne(DAG c) { return DagLength(c) == 4 && IsZppolyConstant(c, ImmediateInt(1)); }

DAG Reduce(const ExtensionField &f, DAG c) {
  if (DagLength(c) < DagLength(f.m)) return c;
  DAG r = nullptr;
  ZppolyDivide(c, f.m, nullptr, &r, f.p);
  return r;
}

DAG MultiplyMod(const ExtensionField &f, DAG a, DAG b) {
  DAG t = MultiplyZppolys(a, b, f.p);
  DAG r = Reduce(f, t);
  if (r != t && t != a && t != b) DisposeTemporary(t);
  return r;
}

// The inverse of a non-zero c modulo m, or the report of m's factor.
DAG InverseMod(const ExtensionField &f, DAG c) {
  DAG s = nullptr;
  DAG g = ZppolyGcdex(c, f.m, &s, f.p);
  if (DagLength(g) > 4) RaiseTowerZeroDivisor(f.p, 1, &f.source, ZppolyToRecPoly(g, false));
  return s;
}

ExtensionField NewExtensionField(DAG m, DAG p) {
  ExtensionField f{p, RecPolyIndeterminate(CurrentThreadState()), nullptr, m};
  f.m = ZppolyNormalize(RecPolyToZppoly(m, f.z, p, nullptr));
  // The reduction modulo m needs lc(m) invertible; a top coefficient that
  // vanishes modulo p is the same failure as in the word paths.
  if ((Word)ZppolyArrayDegree(f.m) + 1 != CoefficientCount(m)) RaiseNoModularInverse();
  return f;
}

// The coefficients of a as an EXPSEQ of reduced ZPPOLYs.
DAG ZppolyCoefficientsOf(const ExtensionField &f, DAG a) {
  Word n = CoefficientCount(a);
  DAG seq = newl2(n + 1, DagTypeBits(EXPSEQ));
  for (Word i = 0; i < n; i++) {
    DAG c = RecPolyToZppoly(CoefficientAt(a, i), f.z, f.p, nullptr);
    DAG r = Reduce(f, c);
    if (r != c) DisposeTemporary(c);
    DagOp(seq, i + 1) = r;
  }
  return seq;
}

// seq's first count ZPPOLYs back as recursive coefficients, as a LIST.
DAG RecPolyOfZppolys(DAG seq, Word count) {
  for (Word i = 1; i <= count; i++) DagOp(seq, i) = ZppolyToRecPoly(DagOp(seq, i), true);
  return ListOfFirst(seq, count);
}

bool IsZeroZppoly(DAG c) { return DagLength(c) == 3; }

// Makes r[0 .. n) monic in place (r[n - 1] its leading coefficient).
void MakeMonic(const ExtensionField &f, DAG r, Word n, DAG one) {
  DAG lc = DagOp(r, n);
  if (IsZppolyOne(lc)) return;
  DAG inv = InverseMod(f, lc);
  DagOp(r, n) = one;
  for (Word i = n - 1; i >= 1; i--) DagOp(r, i) = MultiplyMod(f, inv, DagOp(r, i));
  DisposeTemporary(inv);
}

// s[0 .. ns) reduced by the monic r[0 .. nr); answers the count left.
Word ReduceByMonic(const ExtensionField &f, DAG s, Word ns, DAG r, Word nr, DAG zero) {
  while (ns >= nr) {
    DAG c = DagOp(s, ns);
    Word base = ns - nr;
    bool unit = IsZppolyOne(c);
    for (Word i = nr - 1; i >= 1; i--) {
      DAG ri = DagOp(r, i);
      if (IsZeroZppoly(ri)) continue;
      DAG t = unit ? ri : MultiplyMod(f, c, ri);
      DagOp(s, base + i) = SubtractZppolys(DagOp(s, base + i), t, f.p);
      if (t != ri) DisposeTemporary(t);
    }
    DagOp(s, ns) = zero;
    ns--;
    while (ns >= 1 && IsZeroZppoly(DagOp(s, ns))) ns--;
  }
  return ns;
}

DAG RemainderInteger(DAG a, DAG b, DAG m, DAG p) {
  ExtensionField f = NewExtensionField(m, p);
  DAG zero = NewZppoly(f.z, p, 0);
  DAG A = ZppolyCoefficientsOf(f, a), B = ZppolyCoefficientsOf(f, b);
  Word na = CoefficientCount(a), nb = CoefficientCount(b);
  while (nb >= 1 && IsZeroZppoly(DagOp(B, nb))) nb--;
  if (nb == 0) KernelException(kMsgDivisionByZero);
  DAG lc = DagOp(B, nb);
  DAG inv = IsZppolyOne(lc) ? nullptr : InverseMod(f, lc);
  while (na >= 1 && IsZeroZppoly(DagOp(A, na))) na--;
  while (na >= nb) {
    DAG c = DagOp(A, na);
    if (inv != nullptr) c = MultiplyMod(f, c, inv);
    Word base = na - nb;
    for (Word i = nb - 1; i >= 1; i--) {
      // The product by a zero coefficient is that coefficient itself, which
      // later steps read again: skip it.
      if (IsZeroZppoly(DagOp(B, i))) continue;
      DAG t = MultiplyMod(f, c, DagOp(B, i));
      DagOp(A, base + i) = SubtractZppolys(DagOp(A, base + i), t, p);
      DisposeTemporary(t);
    }
    DagOp(A, na) = zero;
    na--;
    while (na >= 1 && IsZeroZppoly(DagOp(A, na))) na--;
  }
  DAG result = RecPolyOfZppolys(A, na);
  DisposeTemporary(B);
  return result;
}

DAG GcdInteger(DAG a, DAG b, DAG m, DAG p) {
  ExtensionField f = NewExtensionField(m, p);
  DAG zero = NewZppoly(f.z, p, 0);
  DAG one = NewZppoly(f.z, p, 1);
  one[3] = OneCoefficientWord(p);
  bool aFirst = CoefficientCount(a) >= CoefficientCount(b);
  DAG r = ZppolyCoefficientsOf(f, aFirst ? a : b), s = ZppolyCoefficientsOf(f, aFirst ? b : a);
  Word nr = DagLength(r) - 1, ns = DagLength(s) - 1;
  while (nr >= 1 && IsZeroZppoly(DagOp(r, nr))) nr--;
  while (ns >= 1 && IsZeroZppoly(DagOp(s, ns))) ns--;
  // An operand whose coefficients all vanish modulo p and m is a zero operand.
  if (nr == 0 || ns == 0) KernelException(kMsgGcdOfZero);
  MakeMonic(f, r, nr, one);
  std::swap(r, s), std::swap(nr, ns);
  while (nr > 0) {
    MakeMonic(f, r, nr, one);
    if (ns >= nr) ns = ReduceByMonic(f, s, ns, r, nr, zero);
    if (ns == 0) break;
    std::swap(r, s), std::swap(nr, ns);
  }
  return RecPolyOfZppolys(r, nr);
}

// ---------------------------------------------------------------------------
// Word-size mode: residue records in the WordScratchBuffer
// ---------------------------------------------------------------------------

// One polynomial in x: count coefficient records of dm words each, with their
// degrees (-1 for zero) kept apart.
struct WordPolyOverExtension {
  int64_t *records;
  int64_t *degrees;
  int64_t count;  // coefficients in use (the top one non-zero), 0 for zero
  int64_t *at(int64_t i) const { return records + i * stride; }
  int64_t stride;
};

struct WordExtension {
  int64_t p;
  int64_t dm;          // deg m
  const int64_t *m;    // dm + 1 residues
  int64_t mInverse;    // lc(m)^-1 mod p
  int64_t *product;    // 2 * dm words, also the reduction of long coefficients
  int64_t *quotient;   // quotients of the reductions
  int64_t *euclid;     // four runs of dm + 1 words and a product of 2 * dm + 2
  int64_t *inverse;    // dm words
  DAG source;          // m as given, for the report
  DAG pDag;
};

// out := a * b mod m (a, b of degree < dm); answers the degree.
int64_t MultiplyModWords(const WordExtension &f, const int64_t *a, int64_t da, const int64_t *b, int64_t db,
                         int64_t *out) {
  if (da < 0 || db < 0) return -1;
  int64_t d = MultiplyWordArrays(a, b, f.product, da, db, f.p);
  d = WordArrayRemainder(f.product, f.m, f.quotient, d, f.dm, f.mInverse, f.p);
  for (int64_t i = 0; i <= d; i++) out[i] = f.product[i];
  return d;
}

// The inverse of c (degree dc >= 0, below dm) modulo m into f.inverse, by the
// extended Euclidean algorithm; a gcd other than 1 raises the report.
int64_t InverseModWords(const WordExtension &f, const int64_t *c, int64_t dc) {
  const int64_t run = f.dm + 1;
  int64_t *r0 = f.euclid, *r1 = r0 + run, *s0 = r1 + run, *s1 = s0 + run, *t = s1 + run;
  for (int64_t i = 0; i <= f.dm; i++) r0[i] = f.m[i], r1[i] = 0, s0[i] = 0, s1[i] = 0;
  for (int64_t i = 0; i <= dc; i++) r1[i] = c[i];
  int64_t d0 = f.dm, d1 = dc, e0 = -1, e1 = 0;
  s1[0] = 1;
  while (d1 >= 0) {
    int64_t inv = InverseModWord(r1[d1], f.p);
    if (inv == 0) RaiseNoModularInverse();
    int64_t dq = d0 - d1;
    int64_t d2 = WordArrayRemainder(r0, r1, f.quotient, d0, d1, inv, f.p);
    int64_t dp = MultiplyWordArrays(f.quotient, s1, t, dq, e1, f.p);
    int64_t e2 = dp < 0 ? e0 : ZppolyWordSubtract(s0, t, e0, dp, f.p);
    std::swap(r0, r1), std::swap(s0, s1);
    d0 = d1, d1 = d2, e0 = e1, e1 = e2;
  }
  int64_t scale = InverseModWord(r0[d0], f.p);
  if (scale == 0) RaiseNoModularInverse();
  ZppolyWordScale(scale, r0, d0, f.p);
  if (d0 > 0) RaiseTowerZeroDivisor(f.pDag, 1, &f.source, WordsAsRecPoly(r0, d0));
  ZppolyWordScale(scale, s0, e0, f.p);
  for (int64_t i = 0; i <= e0; i++) f.inverse[i] = s0[i];
  return e0;
}

// Residues of a leaf list x into out (room for its length); answers the
// degree after trimming; reduced modulo m when it reaches dm.
int64_t WriteCoefficient(const WordExtension &f, DAG x, int64_t *out) {
  if (IsZeroValue(x)) return -1;
  int64_t n = (int64_t)CoefficientCount(x);
  int64_t *w = n > f.dm ? f.product : out;
  DAG p = f.pDag;
  for (int64_t i = 0; i < n; i++) {
    DAG c = CoefficientAt(x, (Word)i);
    if (!IsImmediate(c) || ImmediateValue(c) < 0 || ImmediateValue(c) >= f.p) c = ModInteger(c, p, false);
    w[i] = ImmediateValue(c);
  }
  int64_t d = n - 1;
  while (d >= 0 && w[d] == 0) d--;
  if (w != out) {
    d = WordArrayRemainder(w, f.m, f.quotient, d, f.dm, f.mInverse, f.p);
    for (int64_t i = 0; i <= d; i++) out[i] = w[i];
  }
  return d;
}

void WriteOperand(const WordExtension &f, DAG a, WordPolyOverExtension *x) {
  x->count = (int64_t)CoefficientCount(a);
  for (int64_t i = 0; i < x->count; i++) x->degrees[i] = WriteCoefficient(f, CoefficientAt(a, (Word)i), x->at(i));
  while (x->count > 0 && x->degrees[x->count - 1] < 0) x->count--;
}

bool IsOneRecord(const int64_t *c, int64_t d) { return d == 0 && c[0] == 1; }

void MakeMonicWords(const WordExtension &f, WordPolyOverExtension *r) {
  int64_t top = r->count - 1;
  if (IsOneRecord(r->at(top), r->degrees[top])) return;
  int64_t di = InverseModWords(f, r->at(top), r->degrees[top]);
  for (int64_t i = 0; i < top; i++) r->degrees[i] = MultiplyModWords(f, f.inverse, di, r->at(i), r->degrees[i], r->at(i));
  r->at(top)[0] = 1;
  r->degrees[top] = 0;
}

// s reduced in place by the monic r.
void ReduceByMonicWords(const WordExtension &f, WordPolyOverExtension *s, const WordPolyOverExtension &r) {
  int64_t nr = r.count;
  int64_t *t = f.inverse;  // free between inversions
  while (s->count >= nr) {
    int64_t top = s->count - 1, base = s->count - nr;
    const int64_t *c = s->at(top);
    int64_t dc = s->degrees[top];
    bool unit = IsOneRecord(c, dc);
    for (int64_t i = 0; i < nr - 1; i++) {
      if (r.degrees[i] < 0) continue;
      const int64_t *term = r.at(i);
      int64_t dt = r.degrees[i];
      if (!unit) {
        dt = MultiplyModWords(f, c, dc, r.at(i), r.degrees[i], t);
        term = t;
      }
      s->degrees[base + i] = ZppolyWordSubtract(s->at(base + i), term, s->degrees[base + i], dt, f.p);
    }
    s->count--;
    while (s->count > 0 && s->degrees[s->count - 1] < 0) s->count--;
  }
}

DAG RecPolyOfWords(const WordPolyOverExtension &x) {
  if (x.count == 0) return ImmediateInt(0);
  DAG seq = newl2((Word)x.count + 1, DagTypeBits(EXPSEQ));
  for (int64_t i = 0; i < x.count; i++) DagOp(seq, (Word)i + 1) = WordsAsRecPoly(x.at(i), x.degrees[i]);
  return new2(DagTypeBits(LIST), seq);
}

// The residues of m and the work areas in the scratch; answers the words
// left after them for the operands.
WordExtension NewWordExtension(DAG m, DAG p, Word operandWords, int64_t **operands) {
  WordExtension f{};
  f.p = ImmediateValue(p);
  f.pDag = p;
  f.source = m;
  f.dm = (int64_t)CoefficientCount(m) - 1;
  int64_t dm = f.dm;
  Word words = (Word)(dm + 1) + 2 * (Word)(dm + 1) + (Word)(2 * dm + 2) + 5 * (Word)(dm + 1) + (Word)(2 * dm + 2) +
               (Word)dm + 1 + operandWords;
  int64_t *w = (int64_t *)(GrowWordScratchBuffer(words + 1, CurrentThreadState()) + 1);
  int64_t *mw = w;
  for (int64_t i = 0; i <= dm; i++) {
    DAG c = CoefficientAt(m, (Word)i);
    mw[i] = ImmediateValue(ModInteger(c, p, false));
  }
  f.m = mw;
  f.mInverse = InverseModWord(mw[dm], f.p);
  if (f.mInverse == 0) RaiseNoModularInverse();
  w += dm + 1;
  f.product = w, w += 2 * (dm + 1);
  f.quotient = w, w += 2 * dm + 2;
  f.euclid = w, w += 5 * (dm + 1) + 2 * dm + 2;
  f.inverse = w, w += dm + 1;
  *operands = w;
  return f;
}

// The longest coefficient list of a, in words.
Word LongestCoefficient(DAG a) {
  Word n = 0;
  for (Word i = 0; i < CoefficientCount(a); i++) {
    DAG c = CoefficientAt(a, i);
    if (IsType(c, LIST) && CoefficientCount(c) > n) n = CoefficientCount(c);
  }
  return n;
}

}  // namespace

DAG GcdOverExtensionWord(DAG a, DAG b, DAG m, DAG p) {
  bool aFirst = CoefficientCount(a) >= CoefficientCount(b);
  DAG first = aFirst ? a : b, second = aFirst ? b : a;
  int64_t dm = (int64_t)CoefficientCount(m) - 1;
  Word n1 = CoefficientCount(first), n2 = CoefficientCount(second);
  // Long unreduced coefficients are reduced in the product area: make sure it
  // holds the longest one.
  Word longest = LongestCoefficient(a) > LongestCoefficient(b) ? LongestCoefficient(a) : LongestCoefficient(b);
  Word extra = longest > (Word)(2 * dm + 2) ? 2 * longest : 0;
  int64_t *operands = nullptr;
  WordExtension f = NewWordExtension(m, p, (n1 + n2) * (Word)(dm + 1) + extra, &operands);
  if (extra != 0) {
    f.product = operands + (n1 + n2) * (Word)(dm + 1);
    f.quotient = f.product + longest;
  }
  int64_t stride = dm > 0 ? dm : 1;
  WordPolyOverExtension r{operands, operands + (int64_t)n1 * stride, 0, stride};
  WordPolyOverExtension s{operands + (int64_t)n1 * (stride + 1), operands + (int64_t)n1 * (stride + 1) +
                                                                       (int64_t)n2 * stride,
                          0, stride};
  WriteOperand(f, first, &r);
  WriteOperand(f, second, &s);
  if (r.count == 0 || s.count == 0) KernelException(kMsgGcdOfZero);
  MakeMonicWords(f, &r);
  std::swap(r, s);
  while (r.count > 0) {
    MakeMonicWords(f, &r);
    if (s.count >= r.count) ReduceByMonicWords(f, &s, r);
    if (s.count == 0) break;
    std::swap(r, s);
  }
  return RecPolyOfWords(r);
}

DAG GcdOverExtension(DAG a, DAG b, DAG m, DAG p) {
  if (IsZeroValue(a) || IsZeroValue(b)) KernelException(kMsgGcdOfZero);
  if (IsWordSizeCharacteristic(p)) return GcdOverExtensionWord(a, b, m, p);
  return GcdInteger(a, b, m, p);
}

namespace {

// A leaf integer that is 0 modulo p.
bool LeafVanishes(DAG c, DAG p) {
  if (IsZeroValue(c)) return true;
  if (IsImmediate(c) && IsImmediate(p)) return ImmediateValue(c) % ImmediateValue(p) == 0;
  return IsZeroValue(ModInteger(c, p, false));
}

// A coefficient (a polynomial in z) that is 0 in GF(p)[z]/(m); lc(m) is a
// unit modulo p.
bool VanishesOverExtension(DAG c, DAG m, DAG p) {
  if (IsZeroValue(c)) return true;
  if (RecPolyLength(c) >= RecPolyLength(m)) return IsZeroValue(recrem(c, m, 1, nullptr, 0, p, nullptr));
  const DAG *e = RecPolyElements(c);
  for (int64_t i = RecPolyLength(c); i-- > 0;)
    if (!LeafVanishes(e[i], p)) return false;
  return true;
}

}  // namespace

DAG ExtensionDivisor(DAG b, DAG m, DAG p) {
  if (IsZeroValue(b)) KernelException(kMsgDivisionByZero);
  if (LeafVanishes(RecPolyElements(m)[RecPolyLength(m) - 1], p)) RaiseNoModularInverse();
  int64_t count = RecPolyLength(b);
  while (count > 0 && VanishesOverExtension(RecPolyElements(b)[count - 1], m, p)) count--;
  if (count == 0) KernelException(kMsgDivisionByZero);
  return count == RecPolyLength(b) ? b : RecPolyFromElements(RecPolyElements(b), count);
}

DAG RemainderOverExtension(DAG a, DAG b, DAG m, DAG p) {
  b = ExtensionDivisor(b, m, p);
  if (IsZeroValue(a)) return ImmediateInt(0);
  if (CoefficientCount(a) < CoefficientCount(b)) return a;
  if (IsWordSizeCharacteristic(p)) return DivideOverExtensionWord(a, b, m, ImmediateValue(p), nullptr);
  return RemainderInteger(a, b, m, p);
}
