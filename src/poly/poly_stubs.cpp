// The polynomial services the simplifier driver calls, in their least working
// form until the polynomial subsystem exists: expansion into a SUM, term
// sorting and merging on packed exponent words, and repacking for fewer
// variables. Reordering variables is declined (the caller expands instead).
#include <algorithm>
#include <utility>
#include <vector>

#include "numbers/numbers.h"
#include "poly/poly.h"

constexpr Word kFirstTerm = 2;

static int VariableCount(DAG poly) {
  DAG vars = DagOp(poly, 1);
  return IsType(vars, EXPSEQ) ? int(DagLength(vars)) - 1 : 1;
}

static inline int FieldBits(int n) { return 64 / (n + 1); }

// The exponent of variable v (1-based) in an exponent word.
static Word FieldOf(Word word, int v, int n) {
  if (n == 1) return word;
  int f = FieldBits(n);
  return (word >> ((n - v) * f)) & ((Word(1) << f) - 1);
}

static Word PackExponents(const std::vector<Word> &e) {
  int n = int(e.size());
  if (n == 1) return e[0];
  int f = FieldBits(n);
  Word word = 0, total = 0;
  for (int v = 1; v <= n; v++) {
    word |= e[v - 1] << ((n - v) * f);
    total += e[v - 1];
  }
  return word | (total << (n * f));
}

// Monomial of one exponent word, or null for the constant term.
static DAG Monomial(DAG vars, Word word, int n) {
  Word factors = 0;
  for (int v = 1; v <= n; v++)
    if (FieldOf(word, v, n) != 0) factors++;
  if (factors == 0) return nullptr;
  DAG monomial = newl2(1 + 2 * factors, DagTypeBits(PROD));
  Word at = 1;
  for (int v = 1; v <= n; v++) {
    Word e = FieldOf(word, v, n);
    if (e == 0) continue;
    DagOp(monomial, at++) = IsType(vars, EXPSEQ) ? DagOp(vars, Word(v)) : vars;
    DagOp(monomial, at++) = ImmediateInt(int64_t(e));
  }
  return monomial;
}

static inline bool IsZeroCoefficient(DAG c) { return IsImmediate(c) && IsZeroWord(c); }

// The SUM is allocated first and filled in place: the monomials built on the
// way are reachable from it, not from C++ storage the collector cannot see.
DAG ExpandPoly(DAG poly, int flag) {
  (void)flag;
  int n = VariableCount(poly);
  DAG vars = DagOp(poly, 1);
  Word length = DagLength(poly), terms = 0, last = 0;
  for (Word i = kFirstTerm; i + 1 < length; i += 2)
    if (!IsZeroCoefficient(DagOp(poly, i + 1))) {
      terms++;
      last = i;
    }
  if (terms == 0) return ImmediateInt(0);
  if (terms == 1 && DagOp(poly, last + 1) == ImmediateInt(1)) {
    DAG m = Monomial(vars, poly[last], n);
    return m != nullptr ? m : ImmediateInt(1);
  }
  DAG sum = newl2(1 + 2 * terms, DagTypeBits(SUM));
  Word at = 1;
  for (Word i = kFirstTerm; i + 1 < length; i += 2) {
    DAG c = DagOp(poly, i + 1);
    if (IsZeroCoefficient(c)) continue;
    DAG m = Monomial(vars, poly[i], n);
    DagOp(sum, at) = m != nullptr ? m : c;
    DagOp(sum, at + 1) = m != nullptr ? c : ImmediateInt(1);
    at += 2;
  }
  return sum;
}

DAG ReorderPolyVariables(DAG poly) {
  (void)poly;
  return nullptr;
}

// No allocation happens between reading the terms out and writing them
// back, so the coefficients stay reachable from the POLY throughout.
static std::vector<std::pair<Word, DAG>> ReadTerms(DAG poly) {
  std::vector<std::pair<Word, DAG>> terms;
  for (Word i = kFirstTerm; i + 1 < DagLength(poly); i += 2) terms.push_back({poly[i], DagOp(poly, i + 1)});
  return terms;
}

static void WriteTerms(DAG poly, const std::vector<std::pair<Word, DAG>> &terms) {
  Word length = DagLength(poly);
  Word at = kFirstTerm;
  for (const auto &t : terms) {
    poly[at] = t.first;
    DagOp(poly, at + 1) = t.second;
    at += 2;
  }
  if (at < length) ShrinkDag(poly, length, at);
}

void SortPolyTerms(DAG poly) {
  auto terms = ReadTerms(poly);
  std::stable_sort(terms.begin(), terms.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
  WriteTerms(poly, terms);
}

// Runs of equal exponent words are merged in place: the write position never
// passes the read position, and new coefficients live in the POLY itself.
static void FinishTerms(DAG poly, Word at) {
  Word length = DagLength(poly);
  if (at < length) ShrinkDag(poly, length, at);
}

void CombinePolyTerms(DAG poly, DAG modulus) {
  (void)modulus;  // only the immediate 0 (no reduction) reaches this form
  Word length = DagLength(poly), at = kFirstTerm;
  for (Word i = kFirstTerm; i + 1 < length;) {
    Word e = poly[i];
    DagOp(poly, at + 1) = DagOp(poly, i + 1);
    Word j = i + 2;
    for (; j + 1 < length && poly[j] == e; j += 2)
      DagOp(poly, at + 1) = AddIntegers(DagOp(poly, at + 1), DagOp(poly, j + 1));
    poly[at] = e;
    if (!IsZeroCoefficient(DagOp(poly, at + 1))) at += 2;
    i = j;
  }
  FinishTerms(poly, at);
}

void MergePolyTermsKeepingCancellations(DAG poly) {
  Word length = DagLength(poly), at = kFirstTerm;
  for (Word i = kFirstTerm; i + 1 < length;) {
    Word e = poly[i];
    Word j = i;
    // Locals are on the machine stack, which the collector scans.
    DAG positive = ImmediateInt(0), negative = ImmediateInt(0);
    for (; j + 1 < length && poly[j] == e; j += 2) {
      DAG c = DagOp(poly, j + 1);
      if (DagType(c) == INTNEG)
        negative = AddIntegers(negative, c);
      else
        positive = AddIntegers(positive, c);
    }
    DAG total = AddIntegers(positive, negative);
    if (IsZeroCoefficient(total) && e != 0 && !IsZeroCoefficient(positive)) {
      poly[at] = e;
      DagOp(poly, at + 1) = positive;
      poly[at + 2] = e;
      DagOp(poly, at + 3) = negative;
      at += 4;
    } else if (!IsZeroCoefficient(total)) {
      poly[at] = e;
      DagOp(poly, at + 1) = total;
      at += 2;
    }
    i = j;
  }
  FinishTerms(poly, at);
}

void RepackPolyExponents(DAG poly, DAG variables) {
  DAG old = DagOp(poly, 1);
  int n = VariableCount(poly);
  int k = IsType(variables, EXPSEQ) ? int(DagLength(variables)) - 1 : 1;
  std::vector<int> from(k);
  for (int v = 1; v <= k; v++) {
    DAG var = IsType(variables, EXPSEQ) ? DagOp(variables, Word(v)) : variables;
    from[v - 1] = 0;
    for (int w = 1; w <= n; w++)
      if ((IsType(old, EXPSEQ) ? DagOp(old, Word(w)) : old) == var) from[v - 1] = w;
  }
  std::vector<Word> e(k);
  for (Word i = kFirstTerm; i + 1 < DagLength(poly); i += 2) {
    for (int v = 0; v < k; v++) e[v] = from[v] ? FieldOf(poly[i], from[v], n) : 0;
    poly[i] = PackExponents(e);
  }
  DagOp(poly, 1) = variables;
}
