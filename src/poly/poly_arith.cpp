// POLY products, exact quotients and powers: small products on exponent words
// in the kernel, everything larger handed to the sparse-polynomial library
// ("spoly.dll", found through the library registry on every call), and the
// merge of variable sequences the other POLY operations share. Each answers
// null when it cannot (degree overflow, the library absent): the caller then
// falls back to its general algorithm. Results are unsimplified.
#include <bit>
#include <cstring>

#include "external/kernel_vector.h"
#include "numbers/numbers.h"
#include "platform/platform.h"
#include "poly/poly.h"
#include "simplify/simplify.h"

namespace {

constexpr char kSparsePolyLibrary[] = "spoly.dll";
// The kernel product holds all term pairs before sorting: meant for small operands.
constexpr double kKernelProductPairLimit = 250.0;
constexpr Word kMaxDegree = (Word(1) << 62) - 1;
constexpr int kMaxVariables = 31;

bool SparsePolyLayerDisabled = false;

inline Word TermCount(DAG poly) { return (DagLength(poly) - 2) / 2; }
inline int SequenceCount(DAG s) { return IsType(s, EXPSEQ) ? int(DagLength(s)) - 1 : 1; }
inline DAG SequenceAt(DAG s, int i) { return IsType(s, EXPSEQ) ? DagOp(s, Word(i)) : s; }
inline int FieldWidthFor(int n) { return n == 1 ? 64 : 64 / (n + 1); }

// The total degree of an exponent word over n variables of width w.
inline Word TotalDegree(Word word, int n, int w) { return n == 1 ? word : word >> (w * n); }
inline Word FirstTotalDegree(DAG poly) {
  if (DagLength(poly) < 4) return 0;
  int n = SequenceCount(DagOp(poly, 1));
  return TotalDegree(poly[2], n, FieldWidthFor(n));
}
inline int BitLength(Word x) { return 64 - std::countl_zero(x); }

// The library's entries: kovra_mul, kovra_div and kovra_pow, each handed the
// direct kernel vector, through which it builds its answer.
typedef DAG (*SparsePolyEntry)(KKernelVector kv, DAG request);

// The library's entry point, or null: the layer is found through the
// registry (which takes its own lock), and the name is looked up anew on
// every call, since a restart may have unloaded it.
SparsePolyEntry FindSparsePolyEntry(const char *name) {
  if (SparsePolyLayerDisabled) return nullptr;
  void *handle = FindOrLoadLibraryQuietly(kSparsePolyLibrary, 0, true);
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<SparsePolyEntry>(GetLibrarySymbol(handle, name));
}

DAG CallSparsePoly(const char *name, DAG modulus, int bits, DAG variables, DAG x, DAG y) {
  SparsePolyEntry entry = FindSparsePolyEntry(name);
  if (entry == nullptr) return nullptr;
  DAG list = new2(DagTypeBits(LIST), variables);
  DAG request = new6(DagTypeBits(EXPSEQ), modulus, ImmediateInt(bits), list, x, y);
  return entry(DirectKernelVectorInstance(), request);
}

// Word of a term moved from a POLY's layout (n variables) to V's (k
// variables): position[i] is variable i+1's place in V (0-based).
Word RepackWord(Word word, int n, const int *position, int k) {
  int w = FieldWidthFor(n), wk = FieldWidthFor(k);
  Word mask = n == 1 ? ~Word(0) : (Word(1) << w) - 1;
  if (k == 1) return n == 1 ? word : (word >> (w * (n - 1))) & mask;
  Word out = 0, total = 0;
  for (int v = 1; v <= n; v++) {
    Word e = n == 1 ? word : (word >> (w * (n - v))) & mask;
    out |= e << (wk * (k - 1 - position[v - 1]));
    total += e;
  }
  return out | (total << (wk * k));
}

// Positions of the POLY's variables in V; false when one is missing.
bool PositionsIn(DAG poly, DAG V, int *position) {
  DAG own = DagOp(poly, 1);
  int n = SequenceCount(own), k = SequenceCount(V), from = 0;
  for (int i = 1; i <= n; i++) {
    int found = -1;
    for (int j = from; j < k && found < 0; j++)
      if (SequenceAt(V, j + 1) == SequenceAt(own, i)) found = j;
    if (found < 0) return false;
    position[i - 1] = found;
    from = found + 1;
  }
  return true;
}

// Insertion sort of the terms into decreasing word order; equal words keep
// their order.
void InsertionSortTerms(DAG poly) {
  Word length = DagLength(poly);
  for (Word i = 4; i + 1 < length; i += 2) {
    Word word = poly[i];
    DAG c = DagOp(poly, i + 1);
    Word j = i;
    while (j > 2 && poly[j - 2] < word) {
      poly[j] = poly[j - 2];
      DagOp(poly, j + 1) = DagOp(poly, j - 1);
      j -= 2;
    }
    poly[j] = word;
    DagOp(poly, j + 1) = c;
  }
}

// Runs of equal words summed, each sum reduced modulo m when m is not 0,
// zero sums dropped; the node shortened in place.
void CombineProductTerms(DAG poly, DAG modulus) {
  Word length = DagLength(poly), at = 2;
  bool reduce = modulus != ImmediateInt(0);
  for (Word i = 2; i + 1 < length;) {
    Word word = poly[i];
    DAG sum = DagOp(poly, i + 1);
    Word j = i + 2;
    for (; j + 1 < length && poly[j] == word; j += 2) sum = AddIntegers(sum, DagOp(poly, j + 1));
    if (reduce) sum = ModInteger(sum, modulus, false);
    if (!(IsImmediate(sum) && IsZeroWord(sum))) {
      poly[at] = word;
      DagOp(poly, at + 1) = sum;
      at += 2;
    }
    i = j;
  }
  // Words beyond the new end are cleared by the shrink: no stale DAGs stay.
  if (at < length) ShrinkDag(poly, length, at);
}

DAG KernelProduct(DAG p, DAG q, DAG V, DAG modulus) {
  int k = SequenceCount(V);
  int pp[kMaxVariables], qp[kMaxVariables];
  if (!PositionsIn(p, V, pp) || !PositionsIn(q, V, qp)) return nullptr;
  int np = SequenceCount(DagOp(p, 1)), nq = SequenceCount(DagOp(q, 1));
  Word tp = TermCount(p), tq = TermCount(q);
  if (tp == 0 || tq == 0) return newl3(2, DagTypeBits(POLY), V);
  Word qw[256];
  bool sameP = DagOp(p, 1) == V, sameQ = DagOp(q, 1) == V;
  for (Word j = 0; j < tq; j++) qw[j] = sameQ ? q[2 + 2 * j] : RepackWord(q[2 + 2 * j], nq, qp, k);
  DAG r = newl2(2 + 2 * tp * tq, DagTypeBits(POLY));
  DagOp(r, 1) = V;
  Word at = 2;
  for (Word i = 0; i < tp; i++) {
    Word pw = sameP ? p[2 + 2 * i] : RepackWord(p[2 + 2 * i], np, pp, k);
    DAG pc = DagOp(p, 3 + 2 * i);
    for (Word j = 0; j < tq; j++) {
      r[at] = pw + qw[j];
      DagOp(r, at + 1) = MultiplyIntegers(pc, DagOp(q, 3 + 2 * j));
      at += 2;
    }
  }
  if (tp * tq >= 48)
    SortPolyTerms(r + 2, tp * tq, 64);
  else
    InsertionSortTerms(r);
  CombineProductTerms(r, modulus);
  return r;
}

}  // namespace

void SetSparsePolyLayerDisabled(bool disabled) { SparsePolyLayerDisabled = disabled; }

DAG MergeVariableSequences(DAG s1, DAG s2) {
  if (s1 == nullptr || s1 == s2) return s2;
  if (s2 == nullptr) return s1;
  if (DagLength(s1) > DagLength(s2)) std::swap(s1, s2);
  Word n1 = DagLength(s1), n2 = DagLength(s2);
  Word j = 1;
  for (Word i = 1; i < n1 && j < n2; j++)
    if (DagOp(s1, i) == DagOp(s2, j)) {
      if (++i == n1) return s2;
    }
  if (n1 == 1) return s2;
  DAG merged = newl2(n1 + n2 - 1, DagTypeBits(EXPSEQ));
  Word a = 1, b = 1, at = 1;
  while (a < n1 && b < n2) {
    DAG x = DagOp(s1, a), y = DagOp(s2, b);
    if (x == y) {
      DagOp(merged, at++) = x;
      a++, b++;
    } else if (IsLessOrEqualInSetOrder(x, y)) {
      DagOp(merged, at++) = x;
      a++;
    } else {
      DagOp(merged, at++) = y;
      b++;
    }
  }
  while (a < n1) DagOp(merged, at++) = DagOp(s1, a++);
  while (b < n2) DagOp(merged, at++) = DagOp(s2, b++);
  if (at < DagLength(merged)) ShrinkDag(merged, DagLength(merged), at);
  return merged;
}

DAG MultiplyPolys(DAG p, DAG q, DAG modulus) {
  DAG V = MergeVariableSequences(DagOp(p, 1), DagOp(q, 1));
  int k = SequenceCount(V);
  if (k > kMaxVariables) return nullptr;
  int f = FieldWidthFor(k);
  Word g = FirstTotalDegree(p) + FirstTotalDegree(q);
  if (FirstTotalDegree(p) > kMaxDegree || FirstTotalDegree(q) > kMaxDegree || g > kMaxDegree) return nullptr;
  bool fits = f >= 64 || g < (Word(1) << f);
  double pairs = ((double(DagLength(p)) - 2) * 0.5) * (double(DagLength(q)) - 2) * 0.5;
  if (fits && pairs < kKernelProductPairLimit) return KernelProduct(p, q, V, modulus);
  int bits = fits ? f : BitLength(g);
  bool pFirst = DagLength(p) >= DagLength(q);
  return CallSparsePoly("kovra_mul", modulus, bits, V, pFirst ? p : q, pFirst ? q : p);
}

DAG DividePolys(DAG a, DAG b, DAG modulus) {
  DAG V = MergeVariableSequences(DagOp(a, 1), DagOp(b, 1));
  int k = SequenceCount(V);
  if (k > kMaxVariables) return nullptr;
  int f = FieldWidthFor(k);
  Word l = std::max(FirstTotalDegree(a), FirstTotalDegree(b));
  int bits = f >= 64 || l < (Word(1) << f) ? f : BitLength(l);
  return CallSparsePoly("kovra_div", modulus, bits, V, a, b);
}

DAG PowerPoly(DAG p, int64_t n, DAG modulus) {
  if (n <= 0) return nullptr;
  int d = FieldWidthFor(SequenceCount(DagOp(p, 1)));
  Word e = FirstTotalDegree(p);
  if (kMaxDegree / Word(n) < e) return nullptr;
  Word total = Word(n) * e;
  int bits = d >= 64 || total < (Word(1) << d) ? d : BitLength(total);
  return CallSparsePoly("kovra_pow", modulus, bits, DagOp(p, 1), p, ImmediateInt(n));
}
