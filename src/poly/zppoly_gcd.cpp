// Euclid's remainder sequence modulo p: the monic gcd, the half-extended gcd
// with the cofactor of the first operand, the resultant, and a^n rem b. The
// loops reuse their arrays by rotating the roles of the remainders.
#include "poly/zppoly.h"

namespace {

void DisposeNode(DAG x) {
  if (IsNode(x)) dispose(x, DagLength(x), CurrentThreadState());
}

// A scratch ZPPOLY-shaped block whose coefficient words serve as an array.
struct Scratch {
  DAG node;
  Word *w;
  Scratch(DAG p, Word n) : node(NewZppoly(ImmediateInt(0), p, n)), w(ZppolyCoefficients(node)) {}
};

// The inverse of a leading coefficient word as an integer DAG; raises when none.
DAG LeadingInverse(Word lc, DAG p) {
  if (IsWordSizeModulus(p)) {
    int64_t c = InverseModWord((int64_t)lc, ImmediateValue(p));
    if (c == 0) RaiseNoModularInverse();
    return ImmediateInt(c);
  }
  if ((DAG)lc == ImmediateInt(1)) return ImmediateInt(1);
  DAG c = InverseModInteger((DAG)lc, p);
  if (c == nullptr) RaiseNoModularInverse();
  return c;
}

// A := A rem B in place (remainder degree answered); the quotient of degree
// da - db goes to Q when Q is not null.
int64_t RemainderInPlace(Word *A, int64_t da, const Word *B, int64_t db, Word *Q, DAG p) {
  DAG inv = LeadingInverse(B[db], p);
  if (da < db) return da;
  if (IsWordSizeModulus(p)) {
    if (Q != nullptr)
      return WordArrayRemainder((int64_t *)A, (const int64_t *)B, (int64_t *)Q, da, db, ImmediateValue(inv),
                                ImmediateValue(p));
    DAG block = newBinary((Word)(da - db) + 2, 0);
    int64_t d = WordArrayRemainder((int64_t *)A, (const int64_t *)B, (int64_t *)(block + 1), da, db,
                                   ImmediateValue(inv), ImmediateValue(p));
    DisposeNode(block);
    return d;
  }
  int64_t d = DivideModArrays(A, B, nullptr, nullptr, da, db, da, inv, p);
  if (Q != nullptr)
    for (int64_t i = 0; i <= da - db; i++) Q[i] = A[db + i];
  return d;
}

// A ZPPOLY {x, p} of the array scaled by c (made monic when c is the inverse).
DAG ScaledArrayPolynomial(DAG x, DAG p, const Word *a, int64_t d, DAG c) {
  DAG r = NewZppoly(x, p, (Word)(d + 1));
  bool raw = IsWordSizeModulus(p);
  if (raw) {
    int64_t pv = ImmediateValue(p), cv = ImmediateValue(c);
    for (int64_t i = 0; i <= d; i++) r[3 + i] = (Word)(cv * (int64_t)a[i] % pv);
  } else {
    for (int64_t i = 0; i <= d; i++) r[3 + i] = (Word)ModInteger(MultiplyIntegers(c, (DAG)a[i]), p, false);
  }
  return ZppolyNormalize(r);
}

void CopyCoefficients(Word *to, DAG z) {
  for (Word i = 3; i < DagLength(z); i++) to[i - 3] = z[i];
}

DAG NegateMod(DAG v, DAG p) { return IsZeroWord(v) ? v : AddIntegers(p, NegateInteger(v)); }

}  // namespace

DAG ZppolyGcd(DAG a, DAG b, DAG p) {
  if (ZppolyArrayDegree(a) < ZppolyArrayDegree(b)) {
    DAG t = a;
    a = b, b = t;
  }
  DAG x = DagOp(a, 1);
  if (DagLength(b) == 3) {
    if (DagLength(a) == 3) return a;
    return ScaledArrayPolynomial(x, p, ZppolyCoefficients(a), ZppolyArrayDegree(a),
                                 LeadingInverse(a[DagLength(a) - 1], p));
  }
  Scratch A(p, DagLength(a)), B(p, DagLength(b));
  CopyCoefficients(A.w, a), CopyCoefficients(B.w, b);
  Word *r0 = A.w, *r1 = B.w;
  int64_t d0 = ZppolyArrayDegree(a), d1 = ZppolyArrayDegree(b);
  bool raw = IsWordSizeModulus(p);
  DAG quotient = raw ? newBinary((Word)(d0 + 2), 0) : nullptr;
  Word *Q = raw ? quotient + 1 : nullptr;
  for (;;) {
    int64_t d2 = RemainderInPlace(r0, d0, r1, d1, Q, p);
    if (d2 < 0) break;
    Word *t = r0;
    r0 = r1, r1 = t;
    d0 = d1, d1 = d2;
  }
  DAG g;
  if (d1 == 0)
    g = NewZppoly(x, p, 1), g[3] = OneCoefficientWord(p);
  else
    g = ScaledArrayPolynomial(x, p, r1, d1, LeadingInverse(r1[d1], p));
  DisposeNode(quotient);
  DisposeNode(A.node), DisposeNode(B.node);
  return g;
}

DAG ZppolyGcdex(DAG a, DAG b, DAG *s, DAG p) {
  DAG x = DagOp(a, 1);
  if (DagLength(a) == 3 && DagLength(b) == 3) {
    *s = NewZppoly(x, p, 1);
    (*s)[3] = OneCoefficientWord(p);
    return a;
  }
  Word n = DagLength(a) + DagLength(b);
  Scratch R0(p, n), R1(p, n), S0(p, n), S1(p, n), Q(p, n), P(p, n);
  CopyCoefficients(R0.w, a), CopyCoefficients(R1.w, b);
  Word *r0 = R0.w, *r1 = R1.w, *s0 = S0.w, *s1 = S1.w;
  int64_t d0 = ZppolyArrayDegree(a), d1 = ZppolyArrayDegree(b), e0 = 0, e1 = -1;
  s0[0] = OneCoefficientWord(p);
  while (d1 >= 0) {
    int64_t d2 = RemainderInPlace(r0, d0, r1, d1, Q.w, p);
    int64_t dq = d0 >= d1 ? d0 - d1 : -1;
    int64_t dp = MultiplyModArrays(Q.w, s1, P.w, nullptr, nullptr, dq, e1, p);
    int64_t e2 = dp < 0 ? e0 : SubtractModArrays(s0, P.w, e0, dp, p);
    Word *t = r0;
    r0 = r1, r1 = t;
    d0 = d1, d1 = d2;
    t = s0;
    s0 = s1, s1 = t;
    e0 = e1, e1 = e2;
  }
  DAG c = LeadingInverse(r0[d0], p);
  DAG g = ScaledArrayPolynomial(x, p, r0, d0, c);
  *s = e0 < 0 ? NewZppoly(x, p, 0) : ScaledArrayPolynomial(x, p, s0, e0, c);
  DisposeNode(R0.node), DisposeNode(R1.node), DisposeNode(S0.node), DisposeNode(S1.node);
  DisposeNode(Q.node), DisposeNode(P.node);
  return g;
}

static DAG ArrayResultant(Word *a, Word *b, int64_t e, int64_t f, DAG p) {
  bool raw = IsWordSizeModulus(p);
  DAG g = ImmediateInt(1);
  if (e < f) {
    Word *t = a;
    a = b, b = t;
    int64_t d = e;
    e = f, f = d;
    if ((e & 1) && (f & 1)) g = NegateMod(g, p);
  }
  while (f > 0) {
    int64_t l = RemainderInPlace(a, e, b, f, nullptr, p);
    DAG lc = CoefficientAsInteger(b[f], raw);
    DAG h = e == l ? ImmediateInt(1) : PowerModInteger(lc, Newint(e - l), p);
    g = ModInteger(MultiplyIntegers(g, h), p, false);
    if ((e & 1) && (f & 1)) g = NegateMod(g, p);
    Word *t = a;
    a = b, b = t;
    e = f, f = l;
  }
  if (f < 0) return ImmediateInt(0);
  if (e == 0) return g;
  DAG h = CoefficientAsInteger(b[0], raw);
  return ModInteger(MultiplyIntegers(g, PowerModInteger(h, Newint(e), p)), p, false);
}

DAG ZppolyResultant(DAG a, DAG b, DAG p) {
  if (DagLength(b) == 3) return ImmediateInt(DagLength(a) == 4 ? 1 : 0);
  if (DagLength(a) == 3) return ImmediateInt(DagLength(b) == 4 ? 1 : 0);
  Scratch A(p, DagLength(a)), B(p, DagLength(b));
  CopyCoefficients(A.w, a), CopyCoefficients(B.w, b);
  DAG r = ArrayResultant(A.w, B.w, ZppolyArrayDegree(a), ZppolyArrayDegree(b), p);
  DisposeNode(A.node), DisposeNode(B.node);
  return r;
}

int64_t WordArrayResultant(int64_t *a, int64_t *b, int64_t p, int64_t da, int64_t db) {
  if (db < 0) return da == 0 ? 1 : 0;
  if (da < 0) return db == 0 ? 1 : 0;
  return ImmediateValue(ArrayResultant((Word *)a, (Word *)b, da, db, ImmediateInt(p)));
}

DAG PowmodZppoly(DAG a, DAG n, DAG b, DAG p) {
  DAG x = DagOp(a, 1);
  if (IsZeroWord(n)) {
    DAG one = NewZppoly(x, p, 1);
    one[3] = OneCoefficientWord(p);
    return one;
  }
  DAG r;
  ZppolyDivide(a, b, nullptr, &r, p);
  if (DagLength(r) == 3 || n == ImmediateInt(1)) return r;
  DAG inv = LeadingInverse(b[DagLength(b) - 1], p);
  (void)inv;
  // The bits of n from the lowest.
  int64_t bits = 0;
  DAG bitBlock;
  if (IsImmediate(n)) {
    uint64_t v = (uint64_t)ImmediateValue(n);
    bitBlock = newBinary(66, 0);
    while (v != 0) ((uint8_t *)(bitBlock + 1))[bits++] = (uint8_t)(v & 1), v >>= 1;
  } else {
    Word limbs = IntegerNodeLimbs(n);
    bitBlock = newBinary(limbs * 8 + 2, 0);
    DAG m = ShallowCopyDag(n);  // halved in place: never the caller's exponent
    while (!IsZeroWord(m)) {
      ((uint8_t *)(bitBlock + 1))[bits++] = IsOddInteger(m) ? 1 : 0;
      m = HalveInteger(m);
    }
  }
  const uint8_t *bit = (const uint8_t *)(bitBlock + 1);
  int64_t db = ZppolyArrayDegree(b), dr = ZppolyArrayDegree(r);
  Scratch acc(p, (Word)(db + 1)), prod(p, (Word)(2 * db + 2));
  CopyCoefficients(acc.w, r);
  int64_t da = dr;
  auto reduce = [&](int64_t d) {
    if (d >= db) d = RemainderInPlace(prod.w, d, ZppolyCoefficients(b), db, nullptr, p);
    for (int64_t i = 0; i <= d; i++) acc.w[i] = prod.w[i];
    da = d;
  };
  for (int64_t i = bits - 2; i >= 0; i--) {
    reduce(MultiplyModArrays(acc.w, acc.w, prod.w, nullptr, nullptr, da, da, p));
    if (bit[i]) reduce(MultiplyModArrays(acc.w, ZppolyCoefficients(r), prod.w, nullptr, nullptr, da, dr, p));
  }
  DAG result = NewZppoly(x, p, (Word)(da + 1));
  for (int64_t i = 0; i <= da; i++) result[3 + i] = acc.w[i];
  DisposeNode(bitBlock), DisposeNode(acc.node), DisposeNode(prod.node);
  return result;
}
