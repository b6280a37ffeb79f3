// Questions about a POLY answered on its exponent words: degrees in a set of
// variables, the coefficient of one power, the derivative, the series in one
// variable and the coefficients with respect to some variables. Coefficient
// POLYs are built over the remaining variables by taking fields out of the
// words and re-spacing the rest; every result is unsimplified.
#include <algorithm>
#include <vector>

#include "numbers/numbers.h"
#include "poly/poly.h"
#include "simplify/simplify.h"

namespace {

constexpr int kMaxVariables = 31;
constexpr int64_t kNoLowDegree = int64_t(1) << 62;

inline int SequenceCount(DAG s) { return IsType(s, EXPSEQ) ? int(DagLength(s)) - 1 : 1; }
inline DAG SequenceAt(DAG s, int i) { return IsType(s, EXPSEQ) ? DagOp(s, Word(i)) : s; }
inline int FieldWidthFor(int n) { return n == 1 ? 64 : 64 / (n + 1); }
inline Word TermCount(DAG p) { return (DagLength(p) - 2) / 2; }

// The exponents of a term, in the order of the variable sequence.
struct Layout {
  DAG variables;
  int n, w;
  Word mask;
  explicit Layout(DAG poly)
      : variables(DagOp(poly, 1)), n(SequenceCount(variables)), w(FieldWidthFor(n)),
        mask(n == 1 ? ~Word(0) : (Word(1) << w) - 1) {}
  Word Field(Word word, int i) const { return n == 1 ? word : (word >> (w * (n - i))) & mask; }
  Word Total(Word word) const { return n == 1 ? word : word >> (w * n); }
  int Shift(int i) const { return n == 1 ? 0 : w * (n - i); }
};

// Position (1-based) of x among the variables; 0 when absent.
int PositionOf(const Layout &l, DAG x) {
  for (int i = 1; i <= l.n; i++)
    if (SequenceAt(l.variables, i) == x) return i;
  return 0;
}

// Which variables of the POLY the set selects (null: all).
void Selected(const Layout &l, DAG set, bool *chosen) {
  for (int i = 1; i <= l.n; i++) {
    DAG v = SequenceAt(l.variables, i);
    chosen[i - 1] = set == nullptr || set == l.variables || (IsType(set, EXPSEQ) ? FindInExpseq(set, v) != 0 : set == v);
  }
}

// A word over the kept variables (chosen positions) from a full exponent vector.
Word PackKept(const Word *e, const int *kept, int m) {
  if (m == 1) return e[kept[0] - 1];
  int w = FieldWidthFor(m);
  Word word = 0, total = 0;
  for (int j = 0; j < m; j++) {
    word |= e[kept[j] - 1] << (w * (m - 1 - j));
    total += e[kept[j] - 1];
  }
  return word | (total << (w * m));
}

bool KeptFits(const Word *e, const int *kept, int m) {
  if (m == 1) return e[kept[0] - 1] <= Word(kMaxImmediate);
  int w = FieldWidthFor(m);
  Word total = 0;
  for (int j = 0; j < m; j++) {
    if (e[kept[j] - 1] >> w) return false;
    total += e[kept[j] - 1];
  }
  return (total >> (64 - m * w)) == 0 && (total >> w) == 0;
}

DAG SubSequence(const Layout &l, const int *kept, int m) {
  DAG s = newl2(Word(m) + 1, DagTypeBits(EXPSEQ));
  for (int j = 0; j < m; j++) DagOp(s, Word(j) + 1) = SequenceAt(l.variables, kept[j]);
  return s;
}

// The coefficient built from a block of terms (their words' kept fields and
// coefficients), in the order given, which must already be decreasing over
// the kept variables: the integer for no kept variable, else a POLY, or its
// expansion when a word does not pass the check.
DAG CoefficientFromTerms(DAG p, const Layout &l, const std::vector<Word> &terms, const int *kept, int m) {
  if (terms.empty()) return ImmediateInt(0);
  if (m == 0) return DagOp(p, 3 + 2 * terms[0]);
  DAG q = newl2(2 + 2 * terms.size(), DagTypeBits(POLY));
  DagOp(q, 1) = SubSequence(l, kept, m);
  Word e[kMaxVariables];
  bool fits = true;
  for (size_t t = 0; t < terms.size(); t++) {
    Word word = p[2 + 2 * terms[t]];
    for (int i = 1; i <= l.n; i++) e[i - 1] = l.Field(word, i);
    if (t == 0) fits = KeptFits(e, kept, m);
    q[2 + 2 * t] = PackKept(e, kept, m);
    DagOp(q, 3 + 2 * t) = DagOp(p, 3 + 2 * terms[t]);
  }
  return fits ? q : ExpandPoly(q, 1);
}

DAG OrderMarker(_ThreadLocalData *) { return SeriesOrderMarker(); }

}  // namespace

int64_t PolyDegreeInVariables(DAG p, DAG set, int high) {
  if (TermCount(p) == 0) return 0;
  Layout l(p);
  bool chosen[kMaxVariables];
  Selected(l, set, chosen);
  bool any = false, all = true;
  for (int i = 0; i < l.n; i++) any |= chosen[i], all &= chosen[i];
  if (!any) return 0;
  Word terms = TermCount(p);
  if (all) return int64_t(l.Total(p[high ? 2 : 2 + 2 * (terms - 1)]));
  int64_t best = high ? 0 : kNoLowDegree;
  for (Word t = 0; t < terms; t++) {
    Word word = p[2 + 2 * t];
    // Graded order: once the total degree is not above the best, no later
    // term can do better.
    if (high && int64_t(l.Total(word)) <= best) break;
    int64_t d = 0;
    for (int i = 1; i <= l.n; i++)
      if (chosen[i - 1]) d += int64_t(l.Field(word, i));
    best = high ? std::max(best, d) : std::min(best, d);
    if (!high && best == 0) break;
  }
  return best;
}

DAG PolyCoeffOfPower(DAG p, DAG x, int64_t k) {
  Layout l(p);
  int position = PositionOf(l, x);
  if (position == 0) return k == 0 ? p : ImmediateInt(0);
  if (k < 0 || TermCount(p) == 0 || Word(k) > l.Total(p[2])) return ImmediateInt(0);
  std::vector<Word> block;
  for (Word t = 0; t < TermCount(p); t++) {
    Word word = p[2 + 2 * t];
    if (l.Total(word) < Word(k)) break;
    if (l.Field(word, position) == Word(k)) block.push_back(t);
  }
  int kept[kMaxVariables], m = 0;
  for (int i = 1; i <= l.n; i++)
    if (i != position) kept[m++] = i;
  return CoefficientFromTerms(p, l, block, kept, m);
}

DAG DiffPoly(DAG p, DAG x) {
  Layout l(p);
  int position = PositionOf(l, x);
  if (position == 0) return ImmediateInt(0);
  Word D = l.n == 1 ? 1 : (Word(1) << l.Shift(position)) + (Word(1) << (l.w * l.n));
  DAG d = newl2(DagLength(p), DagTypeBits(POLY));
  DagOp(d, 1) = l.variables;
  Word at = 2;
  for (Word t = 0; t < TermCount(p); t++) {
    Word word = p[2 + 2 * t];
    Word e = l.Field(word, position);
    if (e == 0) continue;
    d[at] = word - D;
    DagOp(d, at + 1) = MultiplyIntegers(DagOp(p, 3 + 2 * t), NewInteger(int64_t(e)));
    at += 2;
  }
  if (at < DagLength(d)) ShrinkDag(d, DagLength(d), at);
  return d;
}

DAG PolyToSeries(DAG p, DAG x, int64_t order) {
  _ThreadLocalData *state = CurrentThreadState();
  if (order < 0) {
    DAG s = newl2(4, DagTypeBits(SERIES));
    DagOp(s, 1) = x;
    DagOp(s, 2) = OrderMarker(state);
    s[3] = 0;
    return s;
  }
  Layout l(p);
  int position = PositionOf(l, x);
  if (position == 0) {
    DAG s = newl2(4, DagTypeBits(SERIES));
    DagOp(s, 1) = x;
    DagOp(s, 2) = p;
    s[3] = 0;
    return s;
  }
  // Group the terms by their x exponent, increasing; within a group the
  // terms keep the POLY's order, which is decreasing over the others.
  std::vector<std::pair<Word, Word>> keyed;  // (exponent, term)
  bool dropped = false;
  Word smallestDropped = ~Word(0);
  for (Word t = 0; t < TermCount(p); t++) {
    Word e = l.Field(p[2 + 2 * t], position);
    if (int64_t(e) > order) {
      dropped = true;
      smallestDropped = std::min(smallestDropped, e);
    } else {
      keyed.push_back({e, t});
    }
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  size_t groups = 0;
  for (size_t i = 0; i < keyed.size(); i++)
    if (i == 0 || keyed[i].first != keyed[i - 1].first) groups++;
  DAG s = newl2(2 + 2 * (groups + (dropped ? 1 : 0)), DagTypeBits(SERIES));
  DagOp(s, 1) = x;
  int kept[kMaxVariables], m = 0;
  for (int i = 1; i <= l.n; i++)
    if (i != position) kept[m++] = i;
  Word at = 2;
  for (size_t i = 0; i < keyed.size();) {
    size_t j = i;
    std::vector<Word> block;
    for (; j < keyed.size() && keyed[j].first == keyed[i].first; j++) block.push_back(keyed[j].second);
    DagOp(s, at) = CoefficientFromTerms(p, l, block, kept, m);
    s[at + 1] = keyed[i].first;
    at += 2;
    i = j;
  }
  if (dropped) {
    DagOp(s, at) = OrderMarker(state);
    s[at + 1] = smallestDropped;
  }
  return s;
}

void PolyCoeffsInVariables(DAG p, DAG set, DAG *coefficients, DAG *monomials) {
  _ThreadLocalData *state = CurrentThreadState();
  Layout l(p);
  bool chosen[kMaxVariables];
  Selected(l, set, chosen);
  int sel[kMaxVariables], ns = 0, rest[kMaxVariables], nr = 0;
  for (int i = 1; i <= l.n; i++) {
    if (chosen[i - 1])
      sel[ns++] = i;
    else
      rest[nr++] = i;
  }
  if (ns == 0) {
    if (coefficients != nullptr) *coefficients = p;
    if (monomials != nullptr) *monomials = ImmediateInt(1);
    return;
  }
  // Group the terms by their selected exponents, decreasing lexicographically
  // (the first variable most significant); a group keeps the POLY's order.
  Word terms = TermCount(p);
  std::vector<std::vector<Word>> keys(terms);
  std::vector<Word> order(terms);
  for (Word t = 0; t < terms; t++) {
    order[t] = t;
    for (int j = 0; j < ns; j++) keys[t].push_back(l.Field(p[2 + 2 * t], sel[j]));
  }
  // Every variable selected: one group per term, in term order.
  if (nr > 0) std::stable_sort(order.begin(), order.end(), [&](Word a, Word b) { return keys[a] > keys[b]; });
  std::vector<std::vector<Word>> groups;
  for (size_t i = 0; i < order.size(); i++) {
    if (i == 0 || keys[order[i]] != keys[order[i - 1]]) groups.emplace_back();
    groups.back().push_back(order[i]);
  }
  DAG coeffSeq = coefficients != nullptr ? newl2(groups.size() + 1, DagTypeBits(EXPSEQ)) : nullptr;
  DAG monoSeq = monomials != nullptr ? newl2(groups.size() + 1, DagTypeBits(EXPSEQ)) : nullptr;
  DAG selectedVariables = monoSeq != nullptr ? SubSequence(l, sel, ns) : nullptr;
  Word e[kMaxVariables];
  for (size_t g = 0; g < groups.size(); g++) {
    if (coeffSeq != nullptr) DagOp(coeffSeq, g + 1) = CoefficientFromTerms(p, l, groups[g], rest, nr);
    if (monoSeq != nullptr) {
      Word word = p[2 + 2 * groups[g][0]];
      for (int i = 1; i <= l.n; i++) e[i - 1] = l.Field(word, i);
      Word packed = PackKept(e, sel, ns);
      DAG single = newl2(4, DagTypeBits(POLY));
      DagOp(single, 1) = selectedVariables;
      single[2] = packed;
      DagOp(single, 3) = ImmediateInt(1);
      DagOp(monoSeq, g + 1) = Simplify(ExpandPoly(single, 1), 1, state);
    }
  }
  if (coefficients != nullptr) *coefficients = coeffSeq;
  if (monomials != nullptr) *monomials = monoSeq;
}
