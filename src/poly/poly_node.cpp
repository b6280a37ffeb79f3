// The POLY node's canonical form on exponent words: sorting the variables
// (merging duplicates), sorting the terms (insertion sort, American flag
// radix sort), merging equal words and repacking to another variable sequence.
#include "poly/poly.h"

#include "builtins/builtins.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

Word PolyCarryMask(int n) {
  if (n <= 1) return 0;
  int w = PolyFieldWidth(n);
  Word mask = 0;
  for (int i = 1; i <= n; i++) mask |= Word(1) << (i * w);
  return mask;
}

Word PolyVariableFieldsMask(int n) {
  if (n <= 1) return ~Word(0);
  return (Word(1) << (PolyFieldWidth(n) * n)) - 1;
}

bool IsValidPolyVariable(DAG v) {
  if (!IsType(v, NAME) && !IsType(v, TABLEREF)) return false;
  return v != InfinityName() && v != UndefinedName() && !IsInfinite(v) && !IsUndefinedNumber(v);
}

static inline bool IsZeroInteger(DAG c) { return c == ImmediateInt(0) || (Word)c == kNegativeZeroWord; }

// ---- Merging equal words ----

// The write position never passes the read position, and every sum formed
// on the way is held by a local (the stack is scanned) or by the POLY itself.
void CombineLikePolyTerms(DAG poly, DAG m) {
  Word length = DagLength(poly), at = kPolyFirstTerm;
  bool reduce = !IsZeroInteger(m);
  for (Word i = kPolyFirstTerm; i + 1 < length;) {
    Word word = poly[i];
    DAG sum = DagOp(poly, i + 1);
    Word j = i + 2;
    for (; j + 1 < length && poly[j] == word; j += 2) sum = AddIntegers(sum, DagOp(poly, j + 1));
    if (reduce) sum = ModInteger(sum, m, false);
    if (!IsZeroInteger(sum)) {
      poly[at] = word;
      DagOp(poly, at + 1) = sum;
      at += 2;
    }
    i = j;
  }
  ShrinkDag(poly, length, at);
}

static inline bool IsPositiveInteger(DAG c) {
  return IsImmediate(c) ? ImmediateValue(c) > 0 : IsType(c, INTPOS);
}

void CombinePolyTermsKeepingCancellation(DAG poly) {
  Word length = DagLength(poly);
  // All constant terms fold into the first of them.
  while (length >= kPolyFirstTerm + 4 && poly[length - 4] == 0) {
    DagOp(poly, length - 3) = AddIntegers(DagOp(poly, length - 3), DagOp(poly, length - 1));
    ShrinkDag(poly, length, length - 2);
    length -= 2;
  }
  Word at = kPolyFirstTerm;
  for (Word i = kPolyFirstTerm; i + 1 < length;) {
    Word word = poly[i];
    DAG c = DagOp(poly, i + 1);
    if (IsZeroInteger(c)) {
      i += 2;
      continue;
    }
    if (i + 3 >= length || poly[i + 2] != word) {
      poly[at] = word;
      DagOp(poly, at + 1) = c;
      at += 2;
      i += 2;
      continue;
    }
    DAG positive = ImmediateInt(0), negative = ImmediateInt(0);
    Word j = i;
    for (; j + 1 < length && poly[j] == word; j += 2) {
      DAG d = DagOp(poly, j + 1);
      if (IsPositiveInteger(d))
        positive = AddIntegers(positive, d);
      else
        negative = AddIntegers(negative, d);
    }
    DAG total = AddIntegers(positive, negative);
    // A run of zero coefficients alone cancels nothing: it goes.
    if (IsZeroInteger(positive) && IsZeroInteger(negative)) {
      i = j;
      continue;
    }
    if (IsZeroInteger(total)) {
      poly[at] = word;
      DagOp(poly, at + 1) = positive;
      poly[at + 2] = word;
      DagOp(poly, at + 3) = negative;
      at += 4;
    } else {
      poly[at] = word;
      DagOp(poly, at + 1) = total;
      at += 2;
    }
    i = j;
  }
  ShrinkDag(poly, length, at);
}

// ---- Repacking ----

void RepackPolyExponents(DAG poly, DAG s) {
  DAG old = DagOp(poly, 1);
  int n = PolyVariableCount(poly);
  int k = IsType(s, EXPSEQ) ? int(DagLength(s)) - 1 : 1;
  int newWidth = PolyFieldWidth(k);
  // Both sequences are in set order: one backward pass finds every old
  // variable's place in s.
  int oldShift[kMaxPolyVariables + 1], newShift[kMaxPolyVariables + 1];
  bool kept[kMaxPolyVariables + 1];
  int position = k;
  for (int i = n; i >= 1; i--) {
    DAG v = IsType(old, EXPSEQ) ? DagOp(old, Word(i)) : old;
    int p = position;
    while (p >= 1 && (IsType(s, EXPSEQ) ? DagOp(s, Word(p)) : s) != v) p--;
    kept[i] = p >= 1;
    if (kept[i]) position = p - 1;
    oldShift[i] = n <= 1 ? 0 : PolyFieldShift(i, n);
    newShift[i] = kept[i] ? newWidth * (k - p) : 0;
  }
  Word oldMask = PolyFieldMask(n);
  int top = newWidth * k;
  for (Word t = kPolyFirstTerm; t + 1 < DagLength(poly); t += 2) {
    Word word = poly[t], fresh = 0, total = 0;
    for (int i = 1; i <= n; i++) {
      if (!kept[i]) continue;
      Word e = (word >> oldShift[i]) & oldMask;
      fresh |= e << newShift[i];
      total += e;
    }
    if (top < 64) fresh |= total << top;
    poly[t] = fresh;
  }
  DagOp(poly, 1) = s;
}

// ---- Variable order ----

// Insertion sort in which an element moves before each predecessor it is
// less than or equal to; answers the length after removing adjacent
// duplicates (identical nodes).
static Word SortSequenceWords(DAG s, Word count) {
  for (Word j = 2; j <= count; j++) {
    DAG x = DagOp(s, j);
    Word k = j;
    while (k > 1 && IsLessOrEqualInSetOrder(x, DagOp(s, k - 1))) {
      DagOp(s, k) = DagOp(s, k - 1);
      k--;
    }
    DagOp(s, k) = x;
  }
  Word at = count == 0 ? 0 : 1;
  for (Word j = 2; j <= count; j++)
    if (DagOp(s, j) != DagOp(s, at)) DagOp(s, ++at) = DagOp(s, j);
  return at;
}

DAG SortVariablesInSetOrder(DAG s) {
  Word length = DagLength(s);
  Word kept = SortSequenceWords(s, length - 1);
  return ShrinkDag(s, length, kept + 1);
}

DAG SortPolyVariables(DAG poly) {
  DAG old = DagOp(poly, 1);
  int n = int(DagLength(old)) - 1;
  DAG s = ShallowCopyDag(old);
  int k = int(SortSequenceWords(s, Word(n)));
  ShrinkDag(s, Word(n) + 1, Word(k) + 1);
  // Where each old variable went.
  int target[kMaxPolyVariables + 1];
  for (int i = 1; i <= n; i++) {
    target[i] = 0;
    for (int p = 1; p <= k; p++)
      if (DagOp(s, Word(p)) == DagOp(old, Word(i))) target[i] = p;
  }
  int w = PolyFieldWidth(n), top = w * n;
  Word mask = PolyFieldMask(n);
  Word length = DagLength(poly);
  if (k == n) {
    for (Word t = kPolyFirstTerm; t + 1 < length; t += 2) {
      Word word = poly[t], fresh = word >> top << top;
      for (int i = 1; i <= n; i++) fresh |= ((word >> PolyFieldShift(i, n)) & mask) << PolyFieldShift(target[i], n);
      poly[t] = fresh;
    }
  } else {
    int w2 = PolyFieldWidth(k), top2 = w2 * k;
    // The terms need not be in graded order (a POLY built from lists), so
    // every term's degree is bounded, not only the first's.
    Word largest = 0;
    for (Word t = kPolyFirstTerm; t + 1 < length; t += 2) largest = std::max(largest, poly[t] >> top);
    if (k >= 2 && (largest >> w2) != 0) return nullptr;
    if (k == 1 && largest > Word(kMaxImmediate)) return nullptr;
    for (Word t = kPolyFirstTerm; t + 1 < length; t += 2) {
      Word word = poly[t], sums[kMaxPolyVariables + 1] = {};
      for (int i = 1; i <= n; i++) sums[target[i]] += (word >> PolyFieldShift(i, n)) & mask;
      if (k == 1) {
        poly[t] = sums[1];
        continue;
      }
      Word fresh = top2 < 64 ? (word >> top) << top2 : 0;
      for (int p = 1; p <= k; p++) fresh |= sums[p] << PolyFieldShift(p, k);
      poly[t] = fresh;
    }
  }
  DagOp(poly, 1) = s;
  return poly;
}

// ---- Term order ----

static void InsertionSortPairs(Word *pairs, Word count) {
  for (Word j = 1; j < count; j++) {
    Word word = pairs[2 * j], coefficient = pairs[2 * j + 1];
    Word k = j;
    for (; k > 0 && pairs[2 * (k - 1)] < word; k--) {
      pairs[2 * k] = pairs[2 * (k - 1)];
      pairs[2 * k + 1] = pairs[2 * (k - 1) + 1];
    }
    pairs[2 * k] = word;
    pairs[2 * k + 1] = coefficient;
  }
}

static int BitLength(Word x) { return x == 0 ? 0 : 64 - __builtin_clzll(x); }

// Most-significant-digit radix sort on 6-bit digits, the pairs permuted in
// place along cycles (American flag sort). Nothing allocates, so the
// coefficients stay reachable from the node throughout.
void SortPolyTerms(Word *pairs, Word count, int bits) {
  if (count < 2) return;
  for (;;) {
    int s = std::max(bits - 6, 0);
    Word counts[64] = {};
    Word all = 0;
    bool sorted = true;
    for (Word i = 0; i < count; i++) {
      Word word = pairs[2 * i];
      counts[(word >> s) & 63]++;
      all |= word;
      if (i > 0 && word > pairs[2 * i - 2]) sorted = false;
    }
    if (sorted) return;
    int below = BitLength(s == 0 ? 0 : all & ((Word(1) << s) - 1));
    if (counts[0] == count) {
      if (s == 0) return;
      bits = below;
      continue;
    }
    // Bucket d covers [start[d], end[d]), digit 63 first.
    Word start[64], next[64], end[64], at = 0;
    for (int d = 63; d >= 0; d--) {
      start[d] = next[d] = at;
      at += counts[d];
      end[d] = at;
    }
    for (int d = 63; d >= 0; d--) {
      while (next[d] < end[d]) {
        Word word = pairs[2 * next[d]], coefficient = pairs[2 * next[d] + 1];
        int digit = int((word >> s) & 63);
        // Carry the displaced pair to its bucket until one of bucket d returns.
        while (digit != d) {
          Word slot = next[digit]++;
          std::swap(word, pairs[2 * slot]);
          std::swap(coefficient, pairs[2 * slot + 1]);
          digit = int((word >> s) & 63);
        }
        pairs[2 * next[d]] = word;
        pairs[2 * next[d] + 1] = coefficient;
        next[d]++;
      }
    }
    if (s == 0) return;
    for (int d = 63; d >= 0; d--) {
      Word size = end[d] - start[d];
      if (size < 2) continue;
      if (size < kPolyInsertionSortLimit)
        InsertionSortPairs(pairs + 2 * start[d], size);
      else
        SortPolyTerms(pairs + 2 * start[d], size, below);
    }
    return;
  }
}

void SortPolyTermsInPlace(DAG poly) {
  if (!IsType(poly, POLY)) return;
  Word count = PolyTermCount(poly);
  Word *pairs = poly + kPolyFirstTerm;
  if (count >= kPolyInsertionSortLimit)
    SortPolyTerms(pairs, count, 64);
  else
    InsertionSortPairs(pairs, count);
}
