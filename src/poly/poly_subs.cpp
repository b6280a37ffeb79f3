// POLY membership, substitution and variable replacement on the packed form:
// occurrences of variables, monomials and integers found by word arithmetic
// and bisection, the split of a POLY into touched and untouched terms, and
// its variables replaced by other variables or by numbers.
#include <algorithm>
#include <vector>

#include "builtins/builtin_cases.h"
#include "builtins/builtins.h"
#include "numbers/numbers.h"
#include "poly/poly.h"
#include "simplify/simplify.h"

namespace {

inline Word WordAt(DAG poly, Word k) { return poly[kPolyFirstTerm + 2 * k]; }
inline DAG CoefficientAt(DAG poly, Word k) { return DagOp(poly, kPolyFirstTerm + 2 * k + 1); }
inline DAG Variable(DAG s, int i) { return IsType(s, EXPSEQ) ? DagOp(s, Word(i)) : s; }
inline int Count(DAG s) { return IsType(s, EXPSEQ) ? int(DagLength(s)) - 1 : 1; }

int PositionOf(DAG variables, DAG x) {
  for (int i = 1; i <= Count(variables); i++)
    if (Variable(variables, i) == x) return i;
  return 0;
}

// The number of leading terms whose total degree is at least k (the words
// decrease, and the degree is their most significant field).
Word TermsOfDegreeAtLeast(DAG poly, Word k) {
  int n = PolyVariableCount(poly);
  Word lo = 0, hi = PolyTermCount(poly);
  while (lo < hi) {
    Word mid = lo + (hi - lo) / 2;
    if (PolyWordDegree(WordAt(poly, mid), n) >= k)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// The index of the term with exactly this word, or -1.
int64_t FindWord(DAG poly, Word word) {
  Word lo = 0, hi = PolyTermCount(poly);
  while (lo < hi) {
    Word mid = lo + (hi - lo) / 2;
    Word w = WordAt(poly, mid);
    if (w == word) return int64_t(mid);
    if (w > word)
      lo = mid + 1;
    else
      hi = mid;
  }
  return -1;
}

bool IsMonomialBase(DAG m) {
  if (IsType(m, PROD)) return true;
  if (!IsType(m, NAME) && !IsType(m, TABLEREF)) return false;
  return m != InfinityName() && m != UndefinedName() && !IsInfinite(m) && !IsUndefinedNumber(m);
}

// The occurrence rules shared by has, numboccur and the term marking: the
// count of occurrences of x (stopping at the first when `any`), the terms
// they are in marked in bits when given.
int64_t Occurrences(DAG poly, DAG x, bool any, Word *bits) {
  auto mark = [bits](Word k) {
    if (bits != nullptr) bits[k / 64] |= Word(1) << (k % 64);
  };
  if (x == poly) return 1;
  DAG variables = DagOp(poly, 1);
  int n = PolyVariableCount(poly);
  Word terms = PolyTermCount(poly);
  if (IsValidPolyVariable(x)) {
    int p = PositionOf(variables, x);
    if (p == 0) return 0;
    int64_t count = 0;
    for (Word k = 0; k < terms; k++)
      if (PolyWordField(WordAt(poly, k), p, n) != 0) {
        count++;
        mark(k);
        if (any) return count;
      }
    return count;
  }
  if (IsType(x, PROD) && DagLength(x) == 3 && n >= 2) {
    int p = PositionOf(variables, DagOp(x, 1));
    DAG e = DagOp(x, 2);
    if (p == 0 || !IsImmediate(e) || ImmediateValue(e) < 0) return 0;
    Word k = Word(ImmediateValue(e));
    if (terms == 0 || k > PolyWordDegree(WordAt(poly, 0), n)) return 0;
    int64_t count = 0;
    for (Word j = 0, limit = TermsOfDegreeAtLeast(poly, k); j < limit; j++)
      if (PolyWordField(WordAt(poly, j), p, n) == k) {
        count++;
        mark(j);
        if (any) return count;
      }
    return count;
  }
  bool oneTerm = IsType(x, SUM) && DagLength(x) == 3 && IsInteger(DagOp(x, 2));
  if (oneTerm || IsType(x, PROD) || IsType(x, NAME) || IsType(x, TABLEREF)) {
    DAG m = oneTerm ? DagOp(x, 1) : x;
    DAG c = oneTerm ? DagOp(x, 2) : nullptr;
    if (!IsMonomialBase(m)) return 0;
    Word word = PackMonomial(m, variables);
    if (word == kNotRepresentableWord) return 0;
    int64_t k = FindWord(poly, word);
    if (k < 0 || (c != nullptr && CoefficientAt(poly, Word(k)) != c)) return 0;
    mark(Word(k));
    return 1;
  }
  if (IsInteger(x) && x != ImmediateInt(0) && (Word)x != kNegativeZeroWord) {
    int64_t count = 0;
    for (Word k = 0; k < terms; k++)
      if (CoefficientAt(poly, k) == x) {
        count++;
        mark(k);
        if (any) return count;
      }
    if (!IsImmediate(x) || ImmediateValue(x) < 0) return count;
    Word e = Word(ImmediateValue(x));
    for (Word j = 0, limit = TermsOfDegreeAtLeast(poly, e); j < limit; j++) {
      Word word = WordAt(poly, j);
      if (e == 1 && PolyWordDegree(word, n) == 1) continue;
      bool marked = false;
      for (int i = 1; i <= n; i++)
        if (PolyWordField(word, i, n) == e) {
          count++;
          if (!marked) mark(j);
          marked = true;
          if (any) return count;
        }
    }
    return count;
  }
  return 0;
}

}  // namespace

int PolyHas(DAG poly, DAG x) { return Occurrences(poly, x, true, nullptr) != 0; }

int64_t PolyOccurrenceCount(DAG poly, DAG x) { return Occurrences(poly, x, false, nullptr); }

void MarkPolyTermsContaining(Word *bits, DAG poly, DAG x) { Occurrences(poly, x, false, bits); }

int64_t SubstituteIntoPoly(DAG poly, DAG patterns, DAG *touched, DAG *untouched) {
  Word terms = PolyTermCount(poly);
  // Plain words, no DAGs: the collector need not see them.
  std::vector<Word> bits(terms / 64 + 1, 0);
  if (IsType(patterns, EXPSEQ)) {
    for (Word i = 1; i < DagLength(patterns); i++) MarkPolyTermsContaining(bits.data(), poly, DagOp(patterns, i));
  } else {
    MarkPolyTermsContaining(bits.data(), poly, patterns);
  }
  int64_t k = 0;
  for (Word b : bits) k += __builtin_popcountll(b);
  if (touched == nullptr && untouched == nullptr) return k;
  DAG a = touched ? newl2(kPolyFirstTerm + 2 * Word(k), DagTypeBits(POLY)) : nullptr;
  DAG r = untouched ? newl2(kPolyFirstTerm + 2 * (terms - Word(k)), DagTypeBits(POLY)) : nullptr;
  if (a) DagOp(a, 1) = DagOp(poly, 1);
  if (r) DagOp(r, 1) = DagOp(poly, 1);
  Word at = kPolyFirstTerm, rt = kPolyFirstTerm;
  for (Word j = 0; j < terms; j++) {
    bool marked = (bits[j / 64] >> (j % 64)) & 1;
    DAG target = marked ? a : r;
    Word &pos = marked ? at : rt;
    if (target == nullptr) continue;
    target[pos] = WordAt(poly, j);
    DagOp(target, pos + 1) = CoefficientAt(poly, j);
    pos += 2;
  }
  if (touched) *touched = a;
  if (untouched) *untouched = r;
  return k;
}

// ---- Variable replacement ----

namespace {

enum EntryClass { kEntryVariable, kEntryOne, kEntryZero, kEntryInteger, kEntryNumber, kEntryOther };

inline bool IsZeroEntry(DAG v) { return v == ImmediateInt(0) || (Word)v == kNegativeZeroWord; }

EntryClass Classify(DAG v) {
  if (IsValidPolyVariable(v)) return kEntryVariable;
  if (v == ImmediateInt(1)) return kEntryOne;
  if (IsZeroEntry(v)) return kEntryZero;
  if (IsInteger(v)) return kEntryInteger;
  if (IsType(v, RATIONAL)) return kEntryNumber;
  if (IsType(v, FLOAT))
    return DagOp(v, 2) == UndefinedName() || DagOp(v, 2) == InfinityName() ? kEntryOther : kEntryNumber;
  if (IsType(v, HFLOAT)) return IsInfinite(v) || IsUndefinedNumber(v) ? kEntryOther : kEntryNumber;
  return kEntryOther;
}

inline bool IsFloatEntry(DAG v) { return IsType(v, FLOAT) || IsType(v, HFLOAT); }

// v^e modulo m (m not 0) by squaring, every product reduced.
DAG PowerModulo(DAG v, Word e, DAG m) {
  DAG result = ImmediateInt(1), base = ModInteger(v, m, false);
  for (; e != 0; e >>= 1) {
    if (e & 1) result = ModInteger(MultiplyIntegers(result, base), m, false);
    if (e > 1) base = ModInteger(MultiplyIntegers(base, base), m, false);
  }
  return result;
}

enum EvalKind { kEvalInteger, kEvalNumber, kEvalModulo };

// One evaluation of the lowest field of a POLY in the working layout at v.
struct Evaluation {
  EvalKind kind;
  DAG v;
  DAG modulus;
  DAG cache;  // EXPSEQ: word 1 v, word k v^k once computed (0 until then)
  Word cached;
  _ThreadLocalData *state;
};

DAG Multiply(const Evaluation &e, DAG a, DAG b) {
  switch (e.kind) {
    case kEvalInteger: return MultiplyIntegers(a, b);
    case kEvalModulo: return ModInteger(MultiplyIntegers(a, b), e.modulus, false);
    default: return MultiplyNumbers(a, b, e.state);
  }
}

DAG Add(const Evaluation &e, DAG a, DAG b) {
  switch (e.kind) {
    case kEvalInteger: return AddIntegers(a, b);
    case kEvalModulo: return AddIntegers(a, b);
    default: return AddNumbers(a, b, e.state);
  }
}

DAG DirectPower(const Evaluation &e, Word k) {
  switch (e.kind) {
    case kEvalInteger: return PowerIntegerByWord(e.v, int64_t(k));
    case kEvalModulo: return PowerModulo(e.v, k, e.modulus);
    default: return PowerNumberByWord(e.v, int64_t(k));
  }
}

// v^k for k >= 1: from the cache when k lies inside it, filled on first use
// as v^(2^j) * v^(k - 2^j) with 2^j the largest power of two not above k/2.
DAG CachedPower(Evaluation &e, Word k) {
  if (k == 1) return e.v;
  if (k > e.cached) return DirectPower(e, k);
  DAG known = DagOp(e.cache, k);
  if (known != nullptr && known != ImmediateInt(0)) return known;
  Word half = Word(1) << (63 - __builtin_clzll(k / 2));
  DAG power = Multiply(e, CachedPower(e, half), CachedPower(e, k - half));
  DagOp(e.cache, k) = power;
  return power;
}

// Evaluates the lowest field (width w, mask b) of the POLY at v by groups of
// terms that agree outside it, Horner's scheme within a group; the field is
// removed from every word and the node shortened to the groups kept.
void EvaluateLowestField(DAG poly, Evaluation &e, int w) {
  Word terms = PolyTermCount(poly);
  if (terms == 0) return;
  Word b = w >= 64 ? ~Word(0) : (Word(1) << w) - 1;
  // The power cache: g = d below t, else 2 * floor(d / t), or floor(sqrt t)
  // when g^2 exceeds t; min(g, d) + 2 words.
  Word d = 0;
  for (Word k = 0; k < terms; k++) d = std::max(d, poly[kPolyFirstTerm + 2 * k] & b);
  Word g = d < terms ? d : 2 * (d / terms);
  if (g > 0 && g > terms / g) g = Word(__builtin_sqrt(double(terms)));
  e.cached = std::min(g, d) + 1;
  e.cache = newl2(e.cached + 1, DagTypeBits(EXPSEQ));
  for (Word k = 1; k <= e.cached; k++) DagOp(e.cache, k) = ImmediateInt(0);
  DagOp(e.cache, 1) = e.v;
  Word at = kPolyFirstTerm;
  for (Word k = 0; k < terms;) {
    Word word = poly[kPolyFirstTerm + 2 * k];
    DAG s = DagOp(poly, kPolyFirstTerm + 2 * k + 1);
    Word last = word;
    Word j = k + 1;
    for (; j < terms; j++) {
      Word next = poly[kPolyFirstTerm + 2 * j];
      if ((next & ~b) != (word & ~b)) break;
      // Words made equal by the fields dropped for entries 1 add up.
      Word step = (last & b) - (next & b);
      DAG scaled = step == 0 ? s : Multiply(e, s, CachedPower(e, step));
      s = Add(e, scaled, DagOp(poly, kPolyFirstTerm + 2 * j + 1));
      last = next;
    }
    if ((last & b) != 0) s = Multiply(e, s, CachedPower(e, last & b));
    if (e.kind == kEvalModulo) s = ModInteger(s, e.modulus, false);
    if (!IsZeroEntry(s)) {
      poly[at] = w >= 64 ? 0 : (word & ~b) >> w;
      DagOp(poly, at + 1) = s;
      at += 2;
    }
    k = j;
  }
  ShrinkDag(poly, DagLength(poly), at);
}

}  // namespace

DAG ReplacePolyVariables(DAG poly, DAG w, DAG modulus) {
  DAG old = DagOp(poly, 1);
  if (w == old) return poly;
  int n = PolyVariableCount(poly);
  if (!IsType(w, EXPSEQ) || int(DagLength(w)) - 1 != n || n > kMaxPolyVariables) return nullptr;
  bool reduce = !IsZeroEntry(modulus);
  EntryClass classes[kMaxPolyVariables + 1];
  int kept = 0;
  bool numeric = false, anyNumber = false;
  for (int i = n; i >= 1; i--) {
    classes[i] = Classify(DagOp(w, Word(i)));
    if (classes[i] == kEntryOther) return ReplacePolyVariablesGeneral(poly, w, modulus);
    if (classes[i] == kEntryVariable)
      kept++;
    else
      numeric = true;
    if (classes[i] == kEntryNumber) anyNumber = true;
  }
  // Rationals and floats have no residue: the callers expand instead.
  if (reduce && anyNumber) return nullptr;
  _ThreadLocalData *state = CurrentThreadState();
  Evaluation e{reduce ? kEvalModulo : anyNumber ? kEvalNumber : kEvalInteger, nullptr, modulus, nullptr, 0, state};
  Word terms = PolyTermCount(poly);
  DAG result = newl2(kPolyFirstTerm + 2 * terms, DagTypeBits(POLY));
  DagOp(result, 1) = w;
  for (Word k = 0; k < 2 * terms; k++) result[kPolyFirstTerm + k] = poly[kPolyFirstTerm + k];
  // A renaming: the simplifier sorts and merges the new variables.
  if (!numeric) return result;
  int width = PolyFieldWidth(n);
  if (n == 1) {
    e.v = DagOp(w, 1);
    EvaluateLowestField(result, e, 64);
    return PolyTermCount(result) == 0 ? ImmediateInt(0) : DagOp(result, kPolyFirstTerm + 1);
  }
  // The working layout: the fields of the numeric positions (entry 1 aside)
  // lowest, in their order, then those of the variables, then their sum.
  int positions[kMaxPolyVariables + 1], count = 0;
  for (int i = 1; i <= n; i++)
    if (classes[i] != kEntryVariable && classes[i] != kEntryOne) positions[count++] = i;
  Word at = kPolyFirstTerm;
  for (Word k = 0; k < terms; k++) {
    Word word = poly[kPolyFirstTerm + 2 * k], fresh = 0, total = 0;
    bool zeroed = false, floated = false;
    for (int i = 1; i <= n; i++) {
      Word f = PolyWordField(word, i, n);
      if (f == 0) continue;
      if (classes[i] == kEntryZero) zeroed = true;
      if (IsFloatEntry(DagOp(w, Word(i)))) floated = true;
    }
    DAG c = DagOp(poly, kPolyFirstTerm + 2 * k + 1);
    // A term with a variable set to 0 goes, unless a float stands for
    // another of its variables: it stays as 0 to give a float zero.
    if (zeroed) {
      if (!floated) continue;
      c = ImmediateInt(0);
    }
    int field = 0;
    for (int j = count - 1; j >= 0; j--, field++) fresh |= PolyWordField(word, positions[j], n) << (width * field);
    for (int i = n; i >= 1; i--) {
      if (classes[i] != kEntryVariable) continue;
      Word f = PolyWordField(word, i, n);
      fresh |= f << (width * field++);
      total += f;
    }
    fresh |= total << (width * field);
    result[at] = fresh;
    DagOp(result, at + 1) = c;
    at += 2;
  }
  ShrinkDag(result, DagLength(result), at);
  SortPolyTermsInPlace(result);
  for (int j = count - 1; j >= 0; j--) {
    e.v = DagOp(w, Word(positions[j]));
    EvaluateLowestField(result, e, width);
  }
  if (kept == 0) return PolyTermCount(result) == 0 ? ImmediateInt(0) : DagOp(result, kPolyFirstTerm + 1);
  DAG variables = newl2(Word(kept) + 1, DagTypeBits(EXPSEQ));
  for (int i = 1, v = 1; i <= n; i++)
    if (classes[i] == kEntryVariable) DagOp(variables, Word(v++)) = DagOp(w, Word(i));
  DagOp(result, 1) = variables;
  // Repack from width w to the new sequence's, the total in the top field.
  Word fieldMask = (Word(1) << width) - 1;
  int newWidth = PolyFieldWidth(kept);
  for (Word k = 0, t = PolyTermCount(result); k < t; k++) {
    Word word = result[kPolyFirstTerm + 2 * k], total = word >> (width * kept);
    if (kept == 1) {
      result[kPolyFirstTerm + 2 * k] = total;
      continue;
    }
    Word fresh = 0;
    for (int f = 0; f < kept; f++) fresh |= ((word >> (width * f)) & fieldMask) << (newWidth * f);
    int top = newWidth * kept;
    result[kPolyFirstTerm + 2 * k] = fresh | (top < 64 ? total << top : 0);
  }
  if (PolyTermCount(result) > 0) {
    Word first = result[kPolyFirstTerm];
    bool fits = kept == 1 ? first <= Word(kMaxImmediate) : IsValidPolyExponentWord(first, variables);
    if (!fits) return ExpandPoly(result, 1);
  }
  return result;
}

namespace {

inline bool IsFiniteNumber(DAG x) { return IsNumericNode(x) && !IsInfinite(x) && !IsUndefinedNumber(x); }

// The factors of a monomial entry: a PROD's pairs, or one POWER, or a bare
// base to the first power.
struct Factors {
  DAG node;
  Word count;
  DAG Base(Word k) const { return IsType(node, PROD) || IsType(node, POWER) ? DagOp(node, 2 * k + 1) : node; }
  DAG Exponent(Word k) const {
    return IsType(node, PROD) || IsType(node, POWER) ? DagOp(node, 2 * k + 2) : ImmediateInt(1);
  }
};

inline Factors FactorsOf(DAG m) {
  if (IsType(m, PROD)) return {m, DagLength(m) / 2};
  if (IsType(m, POWER)) return {m, 1};
  return {m, 1};
}

// The monomial and multiplier of an entry: a one-term SUM stands for its
// monomial with its coefficient as multiplier.
inline DAG EntryMonomial(DAG v, DAG *multiplier) {
  *multiplier = ImmediateInt(1);
  if (IsType(v, SUM) && DagLength(v) == 3) {
    *multiplier = DagOp(v, 2);
    return DagOp(v, 1);
  }
  return v;
}

inline int64_t FindVariable(DAG s, DAG x) {
  for (Word i = 1; i < DagLength(s); i++)
    if (DagOp(s, i) == x) return int64_t(i);
  return 0;
}

}  // namespace

DAG ReplacePolyVariablesGeneral(DAG poly, DAG w, DAG modulus) {
  DAG old = DagOp(poly, 1);
  if (w == old) return poly;
  int n = PolyVariableCount(poly);
  if (!IsType(w, EXPSEQ) || int(DagLength(w)) - 1 != n || n > kMaxPolyVariables) return nullptr;
  bool reduce = !IsZeroEntry(modulus);
  _ThreadLocalData *state = CurrentThreadState();
  // The new variables, from every entry in turn.
  DAG collected = newl2(kMaxPolyVariables + 2, DagTypeBits(EXPSEQ));
  for (Word k = 1; k <= kMaxPolyVariables + 1; k++) DagOp(collected, k) = ImmediateInt(0);
  Word found = 0;
  for (int i = 1; i <= n; i++) {
    DAG multiplier;
    DAG m = EntryMonomial(DagOp(w, Word(i)), &multiplier);
    if (IsFiniteNumber(m)) continue;
    if (!IsValidPolyVariable(m) && !IsType(m, PROD) && !IsType(m, POWER)) return nullptr;
    Factors f = FactorsOf(m);
    for (Word k = 0; k < f.count; k++) {
      DAG base = f.Base(k), exponent = f.Exponent(k);
      if (IsFiniteNumber(base)) continue;
      if (!IsValidPolyVariable(base)) return nullptr;
      bool known = false;
      for (Word j = 1; j <= found && !known; j++) known = DagOp(collected, j) == base;
      if (known) continue;
      if (!IsImmediate(exponent) || (n == 1 && ImmediateValue(exponent) < 0)) return nullptr;
      if (found == kMaxPolyVariables) return nullptr;
      DagOp(collected, ++found) = base;
    }
  }
  // Nothing but numbers: the callers expand and substitute into the sum.
  if (found == 0) return nullptr;
  ShrinkDag(collected, kMaxPolyVariables + 2, found + 1);
  DAG variables = SortVariablesInSetOrder(collected);
  int kept = int(DagLength(variables)) - 1, newWidth = PolyFieldWidth(kept);
  int64_t limit = kept == 1 ? int64_t(kMaxImmediate) : (int64_t(1) << newWidth) - 1;
  // Per old variable: multiplier L, divisor a and the exponent vectors of its
  // monomial's positive and negative powers over the new variables.
  DAG multipliers = newl2(Word(n) + 1, DagTypeBits(EXPSEQ));
  for (int i = 1; i <= n; i++) DagOp(multipliers, Word(i)) = ImmediateInt(1);
  std::vector<int64_t> positive(size_t(n + 1) * size_t(kept), 0), negative(positive.size(), 0);
  int64_t divisor[kMaxPolyVariables + 1];
  int64_t largest = 0;
  for (int i = 1; i <= n; i++) {
    DAG entry = DagOp(w, Word(i)), multiplier;
    divisor[i] = 1;
    DAG m = EntryMonomial(entry, &multiplier);
    for (int rounds = 0;; rounds++) {
      Factors f = FactorsOf(m);
      DAG denominator = nullptr;
      if (!IsFiniteNumber(m))
        for (Word k = 0; k < f.count && denominator == nullptr; k++)
          if (IsType(f.Exponent(k), RATIONAL)) denominator = DagOp(f.Exponent(k), 2);
      if (denominator == nullptr) break;
      if (!IsImmediate(denominator) || rounds == 64) return nullptr;
      int64_t q = ImmediateValue(denominator);
      if (__builtin_mul_overflow(divisor[i], q, &divisor[i]) || divisor[i] > kMaxImmediate) return nullptr;
      DAG raised = newl2(3, DagTypeBits(PROD));
      DagOp(raised, 1) = entry;
      DagOp(raised, 2) = denominator;
      entry = Simplify(raised, 1, state);
      m = EntryMonomial(entry, &multiplier);
    }
    if (IsFiniteNumber(m)) {
      multiplier = MultiplyNumbers(multiplier, m, state);
      m = nullptr;
    }
    // The coefficient arithmetic is on real numbers: a complex multiplier is
    // left to the callers' expansion.
    if (!IsFiniteNumber(multiplier) || IsType(multiplier, COMPLEX)) return nullptr;
    if (reduce) {
      if (!IsInteger(multiplier)) return nullptr;
      multiplier = ModInteger(multiplier, modulus, false);
    }
    DagOp(multipliers, Word(i)) = multiplier;
    if (m == nullptr) continue;
    Factors f = FactorsOf(m);
    int64_t degree = 0;
    for (Word k = 0; k < f.count; k++) {
      DAG base = f.Base(k), exponent = f.Exponent(k);
      int64_t at = FindVariable(variables, base);
      if (at == 0 || !IsImmediate(exponent)) return nullptr;
      int64_t x = ImmediateValue(exponent);
      int64_t *slot = x >= 0 ? &positive[size_t(i) * kept + size_t(at - 1)] : &negative[size_t(i) * kept + size_t(at - 1)];
      *slot += x >= 0 ? x : -x;
      if (*slot > limit) return nullptr;
      degree += x >= 0 ? x : -x;
    }
    largest = std::max(largest, degree);
  }
  // The largest total degree that can arise must fit the new layout.
  Word terms = PolyTermCount(poly);
  if (terms > 0) {
    Word top = PolyWordDegree(poly[kPolyFirstTerm], n);
    int bits = (largest == 0 ? 0 : 64 - __builtin_clzll(Word(largest))) + (top == 0 ? 0 : 64 - __builtin_clzll(top));
    if (bits > 63) return nullptr;
  }
  DAG result = newl2(kPolyFirstTerm + 2 * terms, DagTypeBits(POLY));
  DagOp(result, 1) = variables;
  std::vector<int64_t> exponents(static_cast<size_t>(kept));
  for (Word t = 0; t < terms; t++) {
    Word word = poly[kPolyFirstTerm + 2 * t];
    DAG c = DagOp(poly, kPolyFirstTerm + 2 * t + 1);
    std::fill(exponents.begin(), exponents.end(), 0);
    for (int i = 1; i <= n; i++) {
      int64_t e = int64_t(PolyWordField(word, i, n));
      if (e == 0) continue;
      if (e % divisor[i] != 0) return nullptr;
      e /= divisor[i];
      DAG multiplier = DagOp(multipliers, Word(i));
      if (multiplier != ImmediateInt(1)) {
        if (reduce)
          c = ModInteger(MultiplyIntegers(c, PowerModulo(multiplier, Word(e), modulus)), modulus, false);
        else
          c = MultiplyNumbers(c, PowerNumberByWord(multiplier, e), state);
      }
      for (int v = 0; v < kept; v++) {
        int64_t step;
        if (__builtin_mul_overflow(e, positive[size_t(i) * kept + size_t(v)] - negative[size_t(i) * kept + size_t(v)], &step) ||
            __builtin_add_overflow(exponents[size_t(v)], step, &exponents[size_t(v)]))
          return nullptr;
      }
    }
    Word fresh = 0, total = 0;
    for (int v = 0; v < kept; v++) {
      int64_t x = exponents[size_t(v)];
      if (x < 0 || x > limit) return nullptr;
      total += Word(x);
      if (kept > 1) fresh |= Word(x) << PolyFieldShift(v + 1, kept);
    }
    if (kept == 1) {
      fresh = total;
    } else {
      int top = newWidth * kept;
      if (top >= 64 || (total >> (64 - top)) != 0) return nullptr;
      fresh |= total << top;
    }
    result[kPolyFirstTerm + 2 * t] = fresh;
    DagOp(result, kPolyFirstTerm + 2 * t + 1) = c;
  }
  SortPolyTermsInPlace(result);
  return result;
}
