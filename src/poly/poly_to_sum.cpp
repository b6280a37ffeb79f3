// POLYs back to ordinary sums and products: the expansion with its per-thread
// memo (printing, evaluation and substitution expand the same POLY again and
// again), one term as a DAG, one term's exponents, and the expanded length.
#include <algorithm>
#include <cstring>

#include "numbers/numbers.h"
#include "poly/poly.h"
#include "simplify/simplify.h"
#include "builtins/builtins.h"

namespace {

// The side table's size when the first reordered node makes it.
constexpr Word kPolyDisplayBuckets = 256;

inline DAG PolyVariable(DAG variables, int i) {
  return IsType(variables, EXPSEQ) ? DagOp(variables, Word(i)) : variables;
}

inline int SequenceCount(DAG variables) { return IsType(variables, EXPSEQ) ? int(DagLength(variables)) - 1 : 1; }

// The monomial of one word: the integer 1, a lone variable, or a fresh PROD
// copied from a stack buffer at its exact size; simplified when asked, the
// temporary released when the simplifier answers another node.
DAG BuildMonomial(Word word, int w, DAG variables, bool simplify) {
  int n = SequenceCount(variables);
  Word mask = w >= 64 ? ~Word(0) : (Word(1) << w) - 1;
  // A word has at most 63 fields of one bit or more, even in a malformed
  // POLY with too many variables (which the simplifier expands).
  DAG buffer[2 * 63];
  int used = 0;
  for (int i = 1; i <= n; i++) {
    int shift = w * (n - i);
    Word e = shift >= 64 ? 0 : (word >> shift) & mask;
    if (e == 0) continue;
    buffer[used++] = PolyVariable(variables, i);
    // Only a malformed one-variable word holds an exponent beyond an immediate.
    buffer[used++] = e <= Word(kMaxImmediate) ? ImmediateInt(int64_t(e)) : NewUnsignedInteger(e);
  }
  if (used == 0) return ImmediateInt(1);
  if (used == 2 && buffer[1] == ImmediateInt(1)) return buffer[0];
  DAG m = newl2(Word(used) + 1, DagTypeBits(PROD));
  memcpy(m + 1, buffer, sizeof(DAG) * Word(used));
  if (!simplify) return m;
  _ThreadLocalData *state = CurrentThreadState();
  DAG s = Simplify(m, 1, state);
  if (s != m) dispose(m, Word(used) + 1, state);
  return s;
}

inline int PolyWidth(DAG poly) { return PolyFieldWidth(PolyVariableCount(poly)); }

}  // namespace

DAG PackedWordToMonomial(Word word, int w, DAG variables, int simplify) {
  return BuildMonomial(word, w, variables, simplify != 0);
}

DAG ExpandPoly(DAG poly, int flag) {
  Word length = DagLength(poly);
  if (length <= kPolyFirstTerm) return ImmediateInt(0);
  MemoCache *memo = &CurrentThreadState()->memo[kMemoPolyExpand];
  Word key = flag ? Word(poly) : ~Word(poly);
  if (Word *hit = LookupMemo(memo, key); hit != nullptr && *hit != 0) return DAG(*hit);
  DAG variables = DagOp(poly, 1);
  int w = PolyWidth(poly);
  if (length == kPolyFirstTerm + 2 && DagOp(poly, 3) == ImmediateInt(1))
    return BuildMonomial(poly[kPolyFirstTerm], w, variables, flag != 0);
  DAG sum = newl2(length - 1, DagTypeBits(SUM));
  // The SUM is filled in place, so every monomial built on the way is
  // reachable from it.
  for (Word i = kPolyFirstTerm, at = 1; i + 1 < length; i += 2, at += 2) {
    DAG c = DagOp(poly, i + 1);
    if (poly[i] == 0) {
      DagOp(sum, at) = c;
      DagOp(sum, at + 1) = ImmediateInt(1);
    } else {
      DagOp(sum, at + 1) = c;
      DagOp(sum, at) = BuildMonomial(poly[i], w, variables, flag != 0);
    }
  }
  *StoreMemo(memo, key) = Word(sum);
  return sum;
}

DAG PolyDisplaySum(DAG poly) {
  if (!(poly[0] & kSideTableBit) || SumSideTable == nullptr) return nullptr;
  return RunLocked<ReadRegion>(SumSideTableLock, [poly]() -> DAG {
    Word *pair = TableSearch(SumSideTable, (Word)poly);
    return Found(pair) ? (DAG)pair[1] : nullptr;
  });
}

void SetPolyDisplaySum(DAG poly, DAG sum) {
  RunLocked<WriteRegion>(SumSideTableLock, [&]() {
    if (SumSideTable == nullptr) SumSideTable = newhashtab(kPolyDisplayBuckets);
    TableReplace(SumSideTable, (Word)poly, (Word)sum);
    SetHeaderFlag(poly, kSideTableBit);
    return 0;
  });
}

DAG PolyTermToDag(DAG poly, Word i) {
  Word at = kPolyFirstTerm + 2 * (i - 1);
  DAG c = DagOp(poly, at + 1);
  if (poly[at] == 0) return c;
  DAG m = BuildMonomial(poly[at], PolyWidth(poly), DagOp(poly, 1), true);
  if (c == ImmediateInt(1)) return m;
  return new3(DagTypeBits(SUM), m, c);
}

DAG PolyTermExponents(DAG poly, int64_t i, int64_t *exponents) {
  if (i < 0 || i > (int64_t(1) << 61) || Word(i) >= PolyTermCount(poly)) return nullptr;
  Word word = poly[kPolyFirstTerm + 2 * Word(i)];
  int n = PolyVariableCount(poly);
  for (int j = 0; j < n; j++) exponents[j] = int64_t(PolyWordField(word, j + 1, n));
  return DagOp(poly, kPolyFirstTerm + 2 * Word(i) + 1);
}

static int64_t WordDecimalLength(Word e) {
  int64_t digits = 1;
  for (; e >= 10; e /= 10) digits++;
  return digits;
}

int64_t PolyExpandedLength(DAG poly) {
  DAG variables = DagOp(poly, 1);
  int n = std::min(PolyVariableCount(poly), kMaxPolyVariables);
  int64_t lengths[kMaxPolyVariables + 1];
  for (int i = 1; i <= n; i++) lengths[i] = ComputeExprLength(PolyVariable(variables, i));
  return PolyExpandedLengthGiven(poly, lengths);
}

int64_t PolyExpandedLengthGiven(DAG poly, const int64_t *lengths) {
  int n = std::min(PolyVariableCount(poly), kMaxPolyVariables);
  Word t = PolyTermCount(poly);
  int64_t total = 3 * int64_t(t) + 1;
  for (Word k = 0; k < t; k++) {
    Word word = poly[kPolyFirstTerm + 2 * k];
    total += IntegerDecimalLength(DagOp(poly, kPolyFirstTerm + 2 * k + 1));
    if (PolyWordDegree(word, n) == 1) total -= 4;
    for (int i = 1; i <= n; i++) {
      Word e = PolyWordField(word, i, n);
      if (e != 0) total += lengths[i] + WordDecimalLength(e) + 2;
    }
  }
  return total;
}
