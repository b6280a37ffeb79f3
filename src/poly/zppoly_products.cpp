// Products of coefficient arrays modulo p: the word schoolbook with lazy p^2
// correction, GF(2) by exclusive or, Kronecker packing into one big-integer
// product (one limb per coefficient for word moduli, slots of limbs in
// integer mode) and Karatsuba for word moduli too large to pack.
#include "poly/zppoly.h"

namespace {

// An INTPOS node of n limbs with its size set after the top zero limbs.
void SetPackedSize(DAG x, Word n) {
  while (n > 0 && x[3 + n - 1] == 0) n--;
  x[1] = (x[1] & 0xffffffffull) | ((Word)(uint32_t)(int32_t)n << 32);
}

DAG PackWords(const int64_t *a, int64_t d) {
  DAG x = newGMPInteger((Word)(d + 1), INTPOS);
  for (int64_t i = 0; i <= d; i++) x[3 + i] = (Word)a[i];
  SetPackedSize(x, (Word)(d + 1));
  return x;
}

Word LimbCount(DAG x) { return IsImmediate(x) ? 1 : IntegerNodeLimbs(x); }
Word LimbAt(DAG x, Word i) {
  if (IsImmediate(x)) return i == 0 ? (Word)ImmediateValue(x) : 0;
  return i < IntegerNodeLimbs(x) ? x[3 + i] : 0;
}

void DisposeNode(DAG x) {
  if (IsNode(x)) dispose(x, DagLength(x), CurrentThreadState());
}

int64_t TrimWords(const int64_t *a, int64_t d) {
  while (d >= 0 && a[d] == 0) d--;
  return d;
}

int64_t SchoolbookWords(const int64_t *a, const int64_t *b, int64_t *out, int64_t da, int64_t db, int64_t p) {
  for (int64_t i = 0; i <= da + db; i++) out[i] = 0;
  if (p == 2) {
    if (a == b && da == db) {
      for (int64_t j = 0; j <= da; j++) out[2 * j] = a[j];
    } else {
      for (int64_t j = 0; j <= da; j++)
        if (a[j] != 0)
          for (int64_t k = 0; k <= db; k++) out[j + k] ^= b[k];
    }
  } else {
    const int64_t p2 = p * p;
    for (int64_t j = 0; j <= da; j++)
      if (a[j] != 0) SubtractScaledWordRow(out + j, b, db + 1, a[j], p);
    for (int64_t i = 0; i <= da + db; i++) out[i] = p2 - out[i];
    ReduceWordRow(out, da + db + 1, p);
  }
  return TrimWords(out, da + db);
}

void AddModInto(int64_t *out, const int64_t *z, int64_t dz, int64_t p) {
  for (int64_t i = 0; i <= dz; i++) {
    int64_t s = out[i] + z[i] - p;
    out[i] = s + ((s >> 63) & p);
  }
}

}  // namespace

int64_t KaratsubaWorkspaceSize(int64_t d1, int64_t d2) {
  if (d1 < 70 || d2 < 70) return 0;
  int64_t c = (d1 > d2 ? d1 : d2) / 2 + 1;
  return KaratsubaWorkspaceSize(c, c) + 2 * c;
}

bool WordProductPacks(int64_t da, int64_t db, int64_t p) {
  int64_t m = (da < db ? da : db) + 1;
  return p > 2 && (uint64_t)(p - 1) * (uint64_t)(p - 1) < (uint64_t)INT64_MAX / (uint64_t)m;
}

int64_t KaratsubaWordArrays(const int64_t *a, const int64_t *b, int64_t *out, int64_t da, int64_t db,
                            int64_t *scratch, int64_t p) {
  if (da < 0 || db < 0) return -1;
  if (da < 70 || db < 70) return SchoolbookWords(a, b, out, da, db, p);
  if (da < db) {
    const int64_t *t = a;
    a = b, b = t;
    int64_t e = da;
    da = db, db = e;
  }
  for (int64_t i = 0; i <= da + db; i++) out[i] = 0;
  if (da < 2 * db - 1) {
    int64_t H = da / 2 + 1;
    const int64_t *a1 = a + H, *b1 = b + H;
    int64_t da1 = da - H, db1 = db - H;
    // D_a and D_b take the first 2H words; once their product is in out the
    // same words receive z0 and then z2 (at most 2H - 1 coefficients each),
    // so each level needs 2H words and passes the rest down.
    int64_t *Da = scratch, *Db = scratch + H, *z = scratch, *rest = scratch + 2 * H;
    for (int64_t i = 0; i < H; i++) {
      int64_t x = a[i] - (i <= da1 ? a1[i] : 0);
      Da[i] = x + ((x >> 63) & p);
      int64_t y = (i <= db1 ? b1[i] : 0) - b[i];
      Db[i] = y + ((y >> 63) & p);
    }
    int64_t dDa = TrimWords(Da, H - 1), dDb = TrimWords(Db, H - 1);
    if (dDa >= 0 && dDb >= 0) KaratsubaWordArrays(Da, Db, out + H, dDa, dDb, rest, p);
    int64_t d0a = TrimWords(a, H - 1), d0b = TrimWords(b, H - 1);
    if (d0a >= 0 && d0b >= 0) {
      int64_t dz = KaratsubaWordArrays(a, b, z, d0a, d0b, rest, p);
      AddModInto(out, z, dz, p);
      AddModInto(out + H, z, dz, p);
    }
    int64_t dz = KaratsubaWordArrays(a1, b1, z, da1, db1, rest, p);
    AddModInto(out + H, z, dz, p);
    AddModInto(out + 2 * H, z, dz, p);
  } else {
    // The first slice's product goes straight into out; every further one
    // into the block's first ds + db + 1 words, the rest passed down.
    for (int64_t o = 0; o <= da; o += db + 1) {
      int64_t ds = TrimWords(a + o, (o + db <= da ? db : da - o));
      if (ds < 0) continue;
      if (o == 0) {
        KaratsubaWordArrays(a, b, out, ds, db, scratch, p);
        continue;
      }
      int64_t dz = KaratsubaWordArrays(a + o, b, scratch, ds, db, scratch + ds + db + 1, p);
      AddModInto(out + o, scratch, dz, p);
    }
  }
  return TrimWords(out, da + db);
}

int64_t MultiplyWordArrays(const int64_t *a, const int64_t *b, int64_t *out, int64_t da, int64_t db, int64_t p) {
  if (da < 0 || db < 0) return -1;
  int64_t full = da + db;
  bool same = a == b && da == db;
  da = TrimWords(a, da), db = same ? da : TrimWords(b, db);
  if (da < 0 || db < 0) {
    for (int64_t i = 0; i <= full; i++) out[i] = 0;
    return -1;
  }
  for (int64_t i = da + db + 1; i <= full; i++) out[i] = 0;
  if (da <= kWordSchoolbookDegree || db <= kWordSchoolbookDegree) return SchoolbookWords(a, b, out, da, db, p);
  if (WordProductPacks(da, db, p)) {
    DAG x = PackWords(a, da), y = same ? x : PackWords(b, db);
    DAG z = MultiplyIntegers(x, y);
    for (int64_t i = 0; i <= da + db; i++) out[i] = (int64_t)(LimbAt(z, (Word)i) % (Word)p);
    DisposeNode(z);
    if (y != x) DisposeNode(y);
    DisposeNode(x);
    return TrimWords(out, da + db);
  }
  int64_t e = (da > db ? da : db) / 2 + 1;
  int64_t words = KaratsubaWorkspaceSize(e, e) + 2 * e + 1;
  DAG block = newBinary((Word)words + 1, 0);
  int64_t d = KaratsubaWordArrays(a, b, out, da, db, (int64_t *)(block + 1), p);
  DisposeNode(block);
  return d;
}

// ---------------------------------------------------------------------------
// Integer mode
// ---------------------------------------------------------------------------

namespace {

uint64_t BitLength(DAG p) {
  if (IsImmediate(p)) return 64 - (uint64_t)__builtin_clzll((uint64_t)ImmediateValue(p));
  return GmpFunctionTable.sizeinbase(NodeMpz(p), 2);
}

uint64_t BitLengthOfWord(uint64_t v) { return v == 0 ? 0 : 64 - (uint64_t)__builtin_clzll(v); }

DAG PackIntegers(const Word *a, int64_t d, Word slot) {
  Word n = (Word)(d + 1) * slot;
  DAG x = newGMPInteger(n, INTPOS);
  for (Word i = 0; i < n; i++) x[3 + i] = 0;
  for (int64_t i = 0; i <= d; i++) {
    DAG c = (DAG)a[i];
    Word limbs = LimbCount(c);
    for (Word j = 0; j < limbs; j++) x[3 + (Word)i * slot + j] = LimbAt(c, j);
  }
  SetPackedSize(x, n);
  return x;
}

DAG Reduce(DAG v, DAG p) { return ModInteger(v, p, false); }

}  // namespace

int64_t MultiplyModArrays(const Word *a, const Word *b, Word *out, DAG s1, DAG s2, int64_t da, int64_t db, DAG p) {
  (void)s1, (void)s2;
  if (IsWordSizeModulus(p))
    return MultiplyWordArrays((const int64_t *)a, (const int64_t *)b, (int64_t *)out, da, db, ImmediateValue(p));
  if (da < 0 || db < 0) return -1;
  int64_t full = da + db;
  bool same = a == b && da == db;
  da = TrimCoefficientDegree(a, da, false), db = same ? da : TrimCoefficientDegree(b, db, false);
  for (int64_t i = 0; i <= full; i++) out[i] = (Word)ImmediateInt(0);
  if (da < 0 || db < 0) return -1;
  if (da > kIntegerPackingDegree && db > kIntegerPackingDegree) {
    uint64_t B = BitLength(p), c = BitLengthOfWord((uint64_t)((da < db ? da : db) + 1));
    Word slot = (Word)((c + 2 * B + 63) / 64);
    if ((uint64_t)(da + db + 2) * slot + 3 < (uint64_t(1) << 32)) {
      DAG x = PackIntegers(a, da, slot), y = same ? x : PackIntegers(b, db, slot);
      DAG z = MultiplyIntegers(x, y);
      DAG part = newGMPInteger(slot, INTPOS);
      for (int64_t i = 0; i <= da + db; i++) {
        for (Word j = 0; j < slot; j++) part[3 + j] = LimbAt(z, (Word)i * slot + j);
        SetPackedSize(part, slot);
        DAG v = NormalizeInteger(part);
        DAG r = Reduce(v, p);
        out[i] = (Word)(r == part ? CopyIntegerInto(newGMPInteger(IntegerNodeLimbs(part), INTPOS), part) : r);
        InitIntegerHeader(part, slot, INTPOS);
      }
      DisposeNode(part);
      DisposeNode(z);
      if (y != x) DisposeNode(y);
      DisposeNode(x);
      return TrimCoefficientDegree(out, da + db, false);
    }
  }
  for (int64_t j = da + db; j >= 0; j--) {
    DAG sum = ImmediateInt(0);
    int64_t lo = j - db > 0 ? j - db : 0, hi = j < da ? j : da;
    if (same) {
      // A square forms each cross product once: twice the sum over k < j - k,
      // plus the middle coefficient's square when j is even.
      for (int64_t k = lo; k < j - k; k++) sum = AddIntegers(sum, MultiplyIntegers((DAG)a[k], (DAG)a[j - k]));
      sum = AddIntegers(sum, sum);
      if (j % 2 == 0) sum = AddIntegers(sum, MultiplyIntegers((DAG)a[j / 2], (DAG)a[j / 2]));
    } else {
      for (int64_t k = lo; k <= hi; k++) sum = AddIntegers(sum, MultiplyIntegers((DAG)a[k], (DAG)b[j - k]));
    }
    out[j] = (Word)Reduce(sum, p);
  }
  return TrimCoefficientDegree(out, da + db, false);
}

DAG MultiplyZppolys(DAG a, DAG b, DAG p) {
  if (DagLength(a) == 3) return a;
  if (DagLength(b) == 3) return b;
  bool raw = IsWordSizeModulus(p);
  if (raw) {
    int64_t pv = ImmediateValue(p);
    if (DagLength(a) == 4 || DagLength(b) == 4) {
      DAG c = DagLength(a) == 4 ? a : b, o = c == a ? b : a;
      DAG r = NewZppoly(DagOp(a, 1), p, DagLength(o) - 3);
      for (Word i = 3; i < DagLength(o); i++) r[i] = (Word)((int64_t)c[3] * (int64_t)o[i] % pv);
      return ZppolyNormalize(r);
    }
  } else if (DagLength(a) == 4 || DagLength(b) == 4) {
    DAG c = DagLength(a) == 4 ? a : b, o = c == a ? b : a;
    DAG r = ScaleZppolyCoefficients(DagOp(c, 3), o, DagLength(o), p);
    if (IsNode(r) && DagOp(r, 1) != DagOp(a, 1)) {
      r = ShallowCopyDag(r);
      DagOp(r, 1) = DagOp(a, 1);
    }
    return r;
  }
  int64_t da = ZppolyArrayDegree(a), db = ZppolyArrayDegree(b);
  DAG r = NewZppoly(DagOp(a, 1), p, (Word)(da + db + 1));
  int64_t d = MultiplyModArrays(ZppolyCoefficients(a), ZppolyCoefficients(b), ZppolyCoefficients(r), nullptr,
                                nullptr, da, db, p);
  return ShrinkDag(r, DagLength(r), (Word)(d + 4));
}
