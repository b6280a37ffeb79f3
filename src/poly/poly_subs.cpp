// POLY membership, substitution and variable replacement on the packed form:
// occurrences of variables, monomials and integers found by word arithmetic
// and bisection, the split of a POLY into touched and untouched terms, and
// its variables replaced by other variables or by numbers.
#include <vector>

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

EntryClass Classify(DAG v) {
  if (IsValidPolyVariable(v)) return kEntryVariable;
  if (v == ImmediateInt(1)) return kEntryOne;
  if (v == ImmediateInt(0) || (Word)v == kNegativeZeroWord) return kEntryZero;
  if (IsInteger(v)) return kEntryInteger;
  if (IsType(v, RATIONAL)) return kEntryNumber;
  if (IsType(v, FLOAT))
    return DagOp(v, 2) == UndefinedName() || DagOp(v, 2) == InfinityName() ? kEntryOther : kEntryNumber;
  if (IsType(v, HFLOAT)) return IsInfinite(v) || IsUndefinedNumber(v) ? kEntryOther : kEntryNumber;
  return kEntryOther;
}

// v^e modulo m (m not 0) by squaring, every product reduced.
DAG PowerModulo(DAG v, Word e, DAG m) {
  DAG result = ImmediateInt(1), base = ModInteger(v, m, false);
  for (; e != 0; e >>= 1) {
    if (e & 1) result = ModInteger(MultiplyIntegers(result, base), m, false);
    if (e > 1) base = ModInteger(MultiplyIntegers(base, base), m, false);
  }
  return result;
}

}  // namespace

DAG ReplacePolyVariables(DAG poly, DAG w, DAG modulus) {
  DAG old = DagOp(poly, 1);
  if (w == old) return poly;
  int n = PolyVariableCount(poly);
  if (!IsType(w, EXPSEQ) || int(DagLength(w)) - 1 != n || n > kMaxPolyVariables) return nullptr;
  bool reduce = modulus != ImmediateInt(0) && (Word)modulus != kNegativeZeroWord;
  EntryClass classes[kMaxPolyVariables + 1];
  int kept = 0;
  bool numeric = false;
  for (int i = n; i >= 1; i--) {
    classes[i] = Classify(DagOp(w, Word(i)));
    if (classes[i] == kEntryOther) return ReplacePolyVariablesGeneral(poly, w, modulus);
    if (classes[i] == kEntryVariable)
      kept++;
    else
      numeric = true;
    if (reduce && classes[i] == kEntryNumber) return nullptr;
  }
  // A renaming: the simplifier sorts and merges the new variables.
  if (!numeric) {
    DAG copy = ShallowCopyDag(poly);
    DagOp(copy, 1) = w;
    return copy;
  }
  _ThreadLocalData *state = CurrentThreadState();
  Word terms = PolyTermCount(poly);
  DAG variables = newl2(Word(kept) + 1, DagTypeBits(EXPSEQ));
  for (int i = 1, at = 1; i <= n; i++)
    if (classes[i] == kEntryVariable) DagOp(variables, Word(at++)) = DagOp(w, Word(i));
  // Each term's numeric factors go into its coefficient; the fields of the
  // variables that stay are re-spaced to the new width.
  DAG result = kept == 0 ? newl2(2 * terms + 1, DagTypeBits(SUM)) : newl2(kPolyFirstTerm + 2 * terms, DagTypeBits(POLY));
  if (kept > 0) DagOp(result, 1) = variables;
  int newWidth = PolyFieldWidth(kept), top = kept <= 1 ? 64 : newWidth * kept;
  Word at = kept == 0 ? 1 : kPolyFirstTerm;
  for (Word k = 0; k < terms; k++) {
    Word word = WordAt(poly, k), fresh = 0, total = 0;
    DAG c = CoefficientAt(poly, k);
    bool dropped = false;
    for (int i = 1, position = 0; i <= n; i++) {
      Word e = PolyWordField(word, i, n);
      switch (classes[i]) {
        case kEntryVariable:
          position++;
          fresh |= kept <= 1 ? e : e << PolyFieldShift(position, kept);
          total += e;
          break;
        case kEntryOne:
          break;
        case kEntryZero:
          if (e != 0) dropped = true;
          break;
        default:
          if (e == 0) break;
          if (reduce)
            c = ModInteger(MultiplyIntegers(c, PowerModulo(DagOp(w, Word(i)), e, modulus)), modulus, false);
          else
            c = MultiplyNumbers(c, PowerNumberByWord(DagOp(w, Word(i)), int64_t(e)), state);
          break;
      }
    }
    if (dropped) continue;
    if (reduce) c = ModInteger(c, modulus, false);
    if (kept == 0) {
      DagOp(result, at) = c;
      DagOp(result, at + 1) = ImmediateInt(1);
    } else {
      if (top < 64) fresh |= total << top;
      result[at] = fresh;
      DagOp(result, at + 1) = c;
    }
    at += 2;
  }
  if (kept == 0) {
    if (at == 1) return ImmediateInt(0);
    return ShrinkDag(result, 2 * terms + 1, at);
  }
  ShrinkDag(result, kPolyFirstTerm + 2 * terms, at);
  // The words keep their relative order only for the variables that stay:
  // sort them for the simplifier, which combines equal words.
  SortPolyTermsInPlace(result);
  if (PolyTermCount(result) > 0) {
    Word first = result[kPolyFirstTerm];
    bool fits = kept == 1 ? first <= Word(kMaxImmediate) : IsValidPolyExponentWord(first, variables);
    if (!fits) return ExpandPoly(result, 1);
  }
  return result;
}

// Replacement by monomials and other expressions is not done on the packed
// form: the callers expand and substitute into the sum.
DAG ReplacePolyVariablesGeneral(DAG poly, DAG w, DAG modulus) {
  (void)modulus;
  if (w == DagOp(poly, 1)) return poly;
  return nullptr;
}
