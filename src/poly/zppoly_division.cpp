// Division with remainder modulo p: the column-wise kernel (each new
// coefficient one dot product reduced once), its divide-and-conquer form for
// large operands, and the row-wise word remainder the gcds reduce with.
#include "eval/errors.h"
#include "poly/zppoly.h"

namespace {

const char kMsgDivisionByZero[] = "division by zero";

void DisposeNode(DAG x) {
  if (IsNode(x)) dispose(x, DagLength(x), CurrentThreadState());
}

int64_t ColumnWords(int64_t *r, const int64_t *b, int64_t dr, int64_t db, int64_t k, int64_t c, int64_t p) {
  const int64_t p2 = p * p;
  const WordReducer reduce(p);
  for (int64_t a = dr; a >= dr - k && a >= 0; a--) {
    int64_t lo = a - dr + db > 0 ? a - dr + db : 0, hi = db - 1 < a ? db - 1 : a;
    int64_t h = r[a];
    const int64_t *q = r + a + db;
    for (int64_t i = lo; i <= hi; i++) {
      h -= b[i] * q[-i];
      h += (h >> 63) & p2;
    }
    h = reduce(h);
    if (a >= db && c != 1) h = reduce(h * c);
    r[a] = h;
  }
  int64_t d = db - 1;
  while (d >= 0 && r[d] == 0) d--;
  return d;
}

int64_t ColumnGf2(int64_t *r, const int64_t *b, int64_t dr, int64_t db) {
  int64_t a = dr;
  while (a >= 0 && r[a] == 0) a--;
  while (a - db >= 0) {
    int64_t base = a - db;
    for (int64_t i = 0; i < db; i++) r[base + i] ^= b[i];
    r[a] = 1;
    a--;
    while (a >= 0 && r[a] == 0) a--;
  }
  if (a >= db) a = db - 1;
  while (a >= 0 && r[a] == 0) a--;
  return a;
}

// An immediate p above word size: every coefficient is an immediate below
// 2^62, so each dot product runs in 128 bits, reduced once (and when the
// sum nears the top of its range).
int64_t ColumnImmediates(Word *r, const Word *b, int64_t dr, int64_t db, int64_t k, DAG inv, DAG p) {
  const uint64_t pv = (uint64_t)ImmediateValue(p), c = (uint64_t)ImmediateValue(inv);
  for (int64_t a = dr; a >= dr - k && a >= 0; a--) {
    int64_t lo = a - dr + db > 0 ? a - dr + db : 0, hi = db - 1 < a ? db - 1 : a;
    unsigned __int128 acc = 0;
    for (int64_t i = lo; i <= hi; i++) {
      acc += (unsigned __int128)(uint64_t)ImmediateValue((DAG)b[i]) * (uint64_t)ImmediateValue((DAG)r[a - i + db]);
      if (acc >> 125) acc %= pv;
    }
    uint64_t s = (uint64_t)(acc % pv), v = (uint64_t)ImmediateValue((DAG)r[a]) % pv;
    uint64_t h = v >= s ? v - s : v + (pv - s);
    if (a >= db && c != 1) h = (uint64_t)((unsigned __int128)h * c % pv);
    r[a] = (Word)ImmediateInt((int64_t)h);
  }
  return TrimCoefficientDegree(r, db - 1, false);
}

int64_t ColumnIntegers(Word *r, const Word *b, int64_t dr, int64_t db, int64_t k, DAG inv, DAG p) {
  if (IsImmediate(p)) return ColumnImmediates(r, b, dr, db, k, inv, p);
  bool one = inv == ImmediateInt(1);
  for (int64_t a = dr; a >= dr - k && a >= 0; a--) {
    int64_t lo = a - dr + db > 0 ? a - dr + db : 0, hi = db - 1 < a ? db - 1 : a;
    DAG h = (DAG)r[a];
    for (int64_t i = lo; i <= hi; i++) {
      DAG q = (DAG)r[a - i + db];
      if (IsZeroWord(q) || IsZeroWord((DAG)b[i])) continue;
      h = AddIntegers(h, NegateInteger(MultiplyIntegers((DAG)b[i], q)));
    }
    h = ModInteger(h, p, false);
    if (a >= db && !one) h = ModInteger(MultiplyIntegers(h, inv), p, false);
    r[a] = (Word)h;
  }
  return TrimCoefficientDegree(r, db - 1, false);
}

}  // namespace

int64_t DivideModArrays(Word *r, const Word *b, DAG s1, DAG s2, int64_t dr, int64_t db, int64_t k, DAG inv, DAG p) {
  if (db < 0) KernelException(kMsgDivisionByZero);
  if (dr < db) return dr;
  int64_t f = dr - db < k ? dr - db : k;
  if (IsWordSizeModulus(p)) {
    int64_t pv = ImmediateValue(p);
    if (pv == 2) return ColumnGf2((int64_t *)r, (const int64_t *)b, dr, db);
    if (db >= kWordRecursiveDivision && f >= kWordRecursiveDivision) {
      DAG block = newBinary((Word)dr + 3, 0);
      int64_t d = DivideModArraysRecursive(r, b, s1, s2, dr, db, k, block + 1, inv, p);
      DisposeNode(block);
      return d;
    }
    return ColumnWords((int64_t *)r, (const int64_t *)b, dr, db, k, ImmediateValue(inv), pv);
  }
  if (db >= kIntegerRecursiveDivision && f >= kIntegerRecursiveDivision) {
    DAG block = NewZppoly(ImmediateInt(0), p, (Word)dr + 2);
    int64_t d = DivideModArraysRecursive(r, b, s1, s2, dr, db, k, ZppolyCoefficients(block), inv, p);
    DisposeNode(block);
    return d;
  }
  return ColumnIntegers(r, b, dr, db, k, inv, p);
}

int64_t DivideModArraysRecursive(Word *A, const Word *B, DAG s1, DAG s2, int64_t da, int64_t db, int64_t k, Word *R,
                                 DAG inv, DAG p) {
  bool raw = IsWordSizeModulus(p);
  int64_t T = raw ? kWordRecursiveDivision : kIntegerRecursiveDivision;
  int64_t f = da - db < k ? da - db : k;
  if (f < T || db < T) {
    if (raw && ImmediateValue(p) == 2) return ColumnGf2((int64_t *)A, (const int64_t *)B, da, db);
    if (raw) return ColumnWords((int64_t *)A, (const int64_t *)B, da, db, k, ImmediateValue(inv), ImmediateValue(p));
    return ColumnIntegers(A, B, da, db, k, inv, p);
  }
  int64_t g = f / 2, h = db + g + 1;
  DivideModArraysRecursive(A + g + 1, B, s1, s2, da - g - 1, db, da - h, R, inv, p);
  int64_t l = db < f ? db : f, m = g + db - l + 1;
  MultiplyModArrays(A + h, B + db - l, R + m, s1, s2, da - h, l, p);
  m = m > db ? m : db;
  int64_t o = f - k > 0 ? f - k : 0, t = db + g - m - o;
  if (t >= 0) SubtractModArrays(A + m + o, R + m + o, t, t, p);
  DivideModArraysRecursive(A, B, s1, s2, db + g, db, g, R, inv, p);
  if (f < k) {
    int64_t lq = f < db - 1 ? f : db - 1;
    int64_t u = MultiplyModArrays(A + db, B, R, s1, s2, lq, db, p);
    u = u < db - 1 ? u : db - 1;
    int64_t v = da - k > 0 ? da - k : 0;
    if (u >= v) SubtractModArrays(A + v, R + v, u - v, u - v, p);
  }
  return TrimCoefficientDegree(A, db - 1, raw);
}

int64_t WordArrayRemainder(int64_t *A, const int64_t *B, int64_t *Q, int64_t da, int64_t db, int64_t inv, int64_t p) {
  if (db < 0) KernelException(kMsgDivisionByZero);
  if (da < db) return da;
  for (int64_t i = 0; i <= da - db; i++) Q[i] = 0;
  int64_t a = da;
  if (p == 2) {
    while (a >= db) {
      int64_t base = a - db;
      Q[base] = 1;
      for (int64_t i = 0; i < db; i++) A[base + i] ^= B[i];
      a--;
      while (a >= 0 && A[a] == 0) a--;
    }
    return a;
  }
  const WordReducer reduce(p);
  while (a >= db) {
    int64_t e = reduce(inv * A[a]);
    int64_t base = a - db;
    Q[base] = e;
    SubtractScaledWordRow(A + base, B, db, e, p);
    a--;
    while (a >= 0 && (A[a] = reduce(A[a])) == 0) a--;
  }
  ReduceWordRow(A, a + 1, p);
  return a;
}

void ZppolyDivide(DAG a, DAG b, DAG *q, DAG *r, DAG p) {
  if (DagLength(b) < 4) KernelException(kMsgDivisionByZero);
  int64_t da = ZppolyArrayDegree(a), db = ZppolyArrayDegree(b);
  DAG x = DagOp(a, 1);
  if (da < db) {
    if (q != nullptr) *q = NewZppoly(x, p, 0);
    if (r != nullptr) *r = a;
    return;
  }
  bool raw = IsWordSizeModulus(p);
  Word lc = b[DagLength(b) - 1];
  DAG inv;
  if (raw) {
    int64_t c = InverseModWord((int64_t)lc, ImmediateValue(p));
    if (c == 0) RaiseNoModularInverse();
    inv = ImmediateInt(c);
  } else if ((DAG)lc == ImmediateInt(1)) {
    inv = ImmediateInt(1);
  } else {
    inv = InverseModInteger((DAG)lc, p);
    if (inv == nullptr) RaiseNoModularInverse();
  }
  DAG work = NewZppoly(x, p, (Word)da + 1);
  for (Word i = 3; i < DagLength(a); i++) work[i] = a[i];
  Word *w = ZppolyCoefficients(work);
  int64_t g = DivideModArrays(w, ZppolyCoefficients(b), nullptr, nullptr, da, db, r != nullptr ? da : da - db, inv, p);
  if (q != nullptr) {
    DAG quotient = NewZppoly(x, p, (Word)(da - db + 1));
    for (int64_t i = 0; i <= da - db; i++) quotient[3 + i] = w[db + i];
    *q = ZppolyNormalize(quotient);
  }
  if (r != nullptr) {
    if (raw && ImmediateValue(p) == 2) g = TrimCoefficientDegree(w, db - 1, true);
    DAG remainder = NewZppoly(x, p, (Word)(g + 1));
    for (int64_t i = 0; i <= g; i++) remainder[3 + i] = w[i];
    *r = remainder;
  }
  DisposeNode(work);
}
