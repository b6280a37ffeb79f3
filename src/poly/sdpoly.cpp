// The SDPOLY node's shared operations: the zero test, the monomial of an
// exponent vector, the degree in a variable, sorting and combining terms into
// the normal form, and the conversion back to an ordinary sum. The exponent
// words are raw machine integers: only word 1 tells where the terms start and
// how wide they are, so word 1 is always set before any exponent is written.
#include "builtins/builtins.h"
#include "numbers/numbers.h"
#include "poly/poly.h"
#include "simplify/simplify.h"

namespace {

inline Word TermWords(DAG p) { return SdpolyVariableCount(DagOp(p, 1)) + 1; }

// -1, 0 or 1 as a is lexicographically below, equal to or above b (signed
// exponents, first variable first).
int CompareExponents(const Word *a, const Word *b, Word n) {
  for (Word i = 0; i < n; i++) {
    int64_t x = (int64_t)a[i], y = (int64_t)b[i];
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

void SwapTerms(DAG p, Word a, Word b, Word width) {
  for (Word k = 0; k < width; k++) {
    Word t = p[a + k];
    p[a + k] = p[b + k];
    p[b + k] = t;
  }
}

// Gapped insertion passes with the gaps 1, 4, 13, 40, ...: the first gap is
// the member below the first one whose terms would cover the whole node.
void ShellSortTerms(DAG p, Word width) {
  Word length = DagLength(p), n = width - 1;
  Word count = (length - kSdpolyFirstTerm) / width;
  Word big = 1;
  while (big * width < length) big = 3 * big + 1;
  for (Word h = (big - 1) / 3; h >= 1; h = (h - 1) / 3) {
    for (Word i = h; i < count; i++) {
      for (Word j = i; j >= h; j -= h) {
        Word earlier = kSdpolyFirstTerm + (j - h) * width, later = kSdpolyFirstTerm + j * width;
        if (CompareExponents(p + earlier + 1, p + later + 1, n) >= 0) break;
        SwapTerms(p, earlier, later, width);
      }
    }
  }
}

// The coefficient of a run of terms with one exponent vector.
DAG CombineRun(DAG p, Word first, Word end, Word width, _ThreadLocalData *state) {
  if (end - first == width) return DagOp(p, first);
  bool numbers = true;
  for (Word i = first; i < end && numbers; i += width) numbers = IsSdpolyNumber(DagOp(p, i));
  if (numbers) {
    DAG c = DagOp(p, first);
    for (Word i = first + width; i < end; i += width) c = AddNumbers(c, DagOp(p, i), state);
    return c;
  }
  Word pairs = (end - first) / width;
  DAG sum = newl2(1 + 2 * pairs, DagTypeBits(SUM));
  Word at = 1;
  for (Word i = first; i < end; i += width) {
    DAG c = DagOp(p, i);
    bool onePair = IsType(c, SUM) && DagLength(c) == 3;
    DagOp(sum, at) = onePair ? DagOp(c, 1) : c;
    DagOp(sum, at + 1) = onePair ? DagOp(c, 2) : ImmediateInt(1);
    at += 2;
  }
  return sum;
}

}  // namespace

bool IsSdpolyNumber(DAG c) {
  if (IsImmediate(c)) return true;
  DagTypeId t = DagType(c);
  return t >= INTNEG && t <= HFLOAT;
}

bool IsStructurallyZero(DAG c) {
  if (c == ImmediateInt(0) || (Word)c == kNegativeZeroWord) return true;
  if (!IsNode(c)) return false;
  switch (DagType(c)) {
    case FLOAT: case HFLOAT:
      return IsZeroNumber(c);
    case COMPLEX:
      for (Word i = 1; i < DagLength(c); i++)
        if (!IsStructurallyZero(DagOp(c, i))) return false;
      return true;
    default:
      return false;
  }
}

DAG NewSdpoly(DAG variables, Word terms) {
  Word width = SdpolyVariableCount(variables) + 1;
  DAG p = newl2(kSdpolyFirstTerm + terms * width, DagTypeBits(SDPOLY));
  DagOp(p, 1) = variables;
  DagOp(p, 2) = EmptyExpseq;
  DagOp(p, 3) = EmptyExpseq;
  return p;
}

bool IsZeroSdpoly(DAG p) { return DagLength(p) == kSdpolyFirstTerm; }

DAG ExponentVectorToMonomial(const Word *exponents, DAG variables) {
  if (IsType(variables, EXPSEQ) && DagLength(variables) != 2) {
    Word n = DagLength(variables) - 1, factors = 0;
    for (Word i = 0; i < n; i++)
      if (exponents[i] != 0) factors++;
    // All exponents zero: the monomial is 1 (the empty product, simplified).
    if (factors == 0) return ImmediateInt(1);
    DAG m = newl2(1 + 2 * factors, DagTypeBits(PROD));
    Word at = 1;
    for (Word i = 0; i < n; i++) {
      if (exponents[i] == 0) continue;
      DagOp(m, at) = DagOp(variables, i + 1);
      DagOp(m, at + 1) = Newint((int64_t)exponents[i]);
      at += 2;
    }
    return m;
  }
  DAG v = IsType(variables, EXPSEQ) ? DagOp(variables, 1) : variables;
  if (exponents[0] == 0) return ImmediateInt(1);
  return new3(DagTypeBits(PROD), v, Newint((int64_t)exponents[0]));
}

bool HasAnySequenceElement(DAG e, DAG s) {
  for (Word i = 1; i < DagLength(s); i++)
    if (HasSubexpr(e, DagOp(s, i))) return true;
  return false;
}

int64_t SdpolyDegree(DAG p, DAG x, int highest) {
  if (IsZeroSdpoly(p)) return -1;
  if (IsType(x, EXPSEQ) && DagLength(x) >= 2) {
    int64_t total = 0;
    for (Word i = 1; i < DagLength(x); i++) total += SdpolyDegree(p, DagOp(x, i), highest);
    return total;
  }
  int64_t i = FindInExpseq(DagOp(p, 1), x);
  if (i == 0) return 0;
  if (i == 1 && highest) return (int64_t)p[kSdpolyFirstTerm + 1];
  Word width = TermWords(p);
  int64_t best = (int64_t)p[kSdpolyFirstTerm + i];
  for (Word t = kSdpolyFirstTerm + width; t < DagLength(p); t += width) {
    int64_t d = (int64_t)p[t + i];
    if (highest ? d > best : d < best) best = d;
  }
  return best;
}

DAG SortSdpolyTerms(DAG p) {
  _ThreadLocalData *state = CurrentThreadState();
  Word width = TermWords(p), n = width - 1;
  ShellSortTerms(p, width);
  Word length = DagLength(p), at = kSdpolyFirstTerm;
  for (Word i = kSdpolyFirstTerm; i < length;) {
    Word j = i + width;
    while (j < length && CompareExponents(p + i + 1, p + j + 1, n) == 0) j += width;
    DAG c = CombineRun(p, i, j, width, state);
    if (!IsSdpolyNumber(c) && state->currentCatchFrame != nullptr && state->currentCatchFrame->mode)
      c = EvalFloat(c);
    c = Simplify(c, 1, state);
    if (!IsStructurallyZero(c)) {
      // The run's exponents are read before the coefficient is written: the
      // write position never passes the run's first term.
      for (Word k = 1; k < width; k++) p[at + k] = p[i + k];
      DagOp(p, at) = c;
      at += width;
    }
    i = j;
  }
  return ShrinkDag(p, length, at);
}

DAG SdpolyToSum(DAG p) {
  _ThreadLocalData *state = CurrentThreadState();
  if (IsZeroSdpoly(p)) return ImmediateInt(0);
  Word width = TermWords(p), terms = (DagLength(p) - kSdpolyFirstTerm) / width;
  DAG variables = DagOp(p, 1);
  // The SUM is made first and filled term by term, so that the monomials
  // built on the way are reachable from it.
  DAG sum = newl2(1 + 2 * terms, DagTypeBits(SUM));
  for (Word k = 0; k < terms; k++) {
    Word t = kSdpolyFirstTerm + k * width;
    DAG c = DagOp(p, t);
    DAG m = ExponentVectorToMonomial(p + t + 1, variables);
    if (IsSdpolyNumber(c)) {
      DagOp(sum, 1 + 2 * k) = m;
      DagOp(sum, 2 + 2 * k) = c;
    } else {
      DagOp(sum, 1 + 2 * k) = MultiplyExpressions(c, Simplify(m, 1, state));
      DagOp(sum, 2 + 2 * k) = ImmediateInt(1);
    }
  }
  return Simplify(sum, 1, state);
}
