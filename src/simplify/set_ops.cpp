// Sorting a set's element sequence into the current set order without repeats,
// and the linear merges behind union, difference and intersection, with the
// binary search behind membership. Elements are the same element exactly when
// they are the same word; the set order only places different ones.
#include <cstdlib>

#include "simplify/simplify.h"
#include "sort/sort.h"

// From this many words (999 elements) the structural orders sort through the
// library qsort, whose merge sort beats the kernel's on long arrays of words;
// shorter sequences and order 0 use the kernel's own sort.
constexpr Word kQsortFromWords = 1000;

// The two ways of comparing elements: order 0 inline on the words, the
// structural orders through the comparison in force.
struct AddressComparison {
  int operator()(DAG a, DAG b) const { return CompareAddresses(a, b); }
};
struct CurrentComparison {
  SetOrderComparison compare = CurrentSetOrder.compare;
  int operator()(DAG a, DAG b) const { return a == b ? 0 : compare(a, b); }
};

static inline DAG *Elements(DAG sequence) { return reinterpret_cast<DAG *>(sequence + 1); }
static inline Word ElementCount(DAG sequence) { return DagLength(sequence) - 1; }
static inline DAG NewSequence(Word count) { return newl2(count + 1, DagTypeBits(EXPSEQ)); }
static inline DAG WrapInSet(DAG sequence) { return new2(DagTypeBits(SET), sequence); }

// Shortens a sequence filled with `used` elements.
static inline DAG FinishSequence(DAG sequence, Word used) {
  return ShrinkDag(sequence, DagLength(sequence), used + 1);
}

// ---------------------------------------------------------------------------
// Sorting
// ---------------------------------------------------------------------------

template <class Compare>
static bool IsInSetOrder(DAG *e, Word n, Compare compare) {
  for (Word i = 0; i + 1 < n; i++)
    if (e[i] == e[i + 1] || compare(e[i], e[i + 1]) > 0) return false;
  return true;
}

DAG SortSetElements(DAG s) {
  Word length = DagLength(s);
  if (length <= 2) return s;
  Word n = length - 1;
  bool addressOrder = CurrentSetOrder.order == 0;
  if (addressOrder ? IsInSetOrder(Elements(s), n, AddressComparison{})
                   : IsInSetOrder(Elements(s), n, CurrentComparison{}))
    return s;
  // A shared sequence is never reordered.
  if (IsSimplified(s)) s = ShallowCopyDag(s);
  Word *words = s + 1;
  if (addressOrder)
    SortDagArray((int64_t)n, words, words, 1, 0, nullptr, 0, 0, nullptr, nullptr);
  else if (length < kQsortFromWords)
    SortDagArray((int64_t)n, words, words, 1, 0, nullptr, 0, 0, IsLessOrEqualInSetOrder, nullptr);
  else
    qsort(words, n, sizeof(Word), CompareSetElementsForQsort);
  // Among the elements only the same word compares equal, so repeats are
  // neighbours now: keep the first of every run.
  Word kept = 2;
  for (Word r = 2; r < length; r++)
    if (s[r] != s[kept - 1]) s[kept++] = s[r];
  return ShrinkDag(s, length, kept);
}

// ---------------------------------------------------------------------------
// Union
// ---------------------------------------------------------------------------

template <class Compare>
static Word MergeUnion(DAG *x, Word nx, DAG *y, Word ny, DAG *out, Compare compare) {
  Word i = 0, j = 0, k = 0;
  while (i < nx && j < ny) {
    if (x[i] == y[j]) {
      if (out) out[k] = x[i];
      i++, j++;
    } else if (compare(x[i], y[j]) <= 0) {
      if (out) out[k] = x[i];
      i++;
    } else {
      if (out) out[k] = y[j];
      j++;
    }
    k++;
  }
  if (out) {
    for (; i < nx; i++) out[k++] = x[i];
    for (; j < ny; j++) out[k++] = y[j];
    return k;
  }
  return k + (nx - i) + (ny - j);
}

DAG SetUnion(DAG a, DAG b) {
  DAG A = DagOp(a, 1), B = DagOp(b, 1);
  Word na = ElementCount(A), nb = ElementCount(B);
  if (CurrentSetOrder.order == 0) {
    // Counted first, so that the result is allocated exactly and an operand
    // that adds nothing lends its own sequence.
    Word count = MergeUnion(Elements(A), na, Elements(B), nb, nullptr, AddressComparison{});
    if (count == na) return WrapInSet(A);
    if (count == nb) return WrapInSet(B);
    DAG s = NewSequence(count);
    MergeUnion(Elements(A), na, Elements(B), nb, Elements(s), AddressComparison{});
    return WrapInSet(s);
  }
  DAG s = NewSequence(na + nb);
  Word used = MergeUnion(Elements(A), na, Elements(B), nb, Elements(s), CurrentComparison{});
  return WrapInSet(FinishSequence(s, used));
}

// ---------------------------------------------------------------------------
// Difference and intersection
// ---------------------------------------------------------------------------

template <class Compare>
static Word FilterMinus(DAG *x, Word nx, DAG *y, Word ny, Compare compare) {
  Word i = 0, kept = 0;
  for (Word j = 0; j < ny && i < nx; j++) {
    while (i < nx) {
      if (x[i] == y[j]) {
        i++;
        break;
      }
      if (compare(x[i], y[j]) > 0) break;
      x[kept++] = x[i++];
    }
  }
  for (; i < nx; i++) x[kept++] = x[i];
  return kept;
}

DAG SetMinus(DAG a, DAG b) {
  DAG s = ShallowCopyDag(DagOp(a, 1));
  DAG B = DagOp(b, 1);
  Word n = ElementCount(s);
  Word kept = CurrentSetOrder.order == 0
                  ? FilterMinus(Elements(s), n, Elements(B), ElementCount(B), AddressComparison{})
                  : FilterMinus(Elements(s), n, Elements(B), ElementCount(B), CurrentComparison{});
  return WrapInSet(FinishSequence(s, kept));
}

template <class Compare>
static Word MergeIntersect(DAG *x, Word nx, DAG *y, Word ny, DAG *out, Compare compare) {
  Word i = 0, k = 0;
  for (Word j = 0; j < ny && i < nx; j++) {
    while (i < nx && x[i] != y[j] && compare(x[i], y[j]) <= 0) i++;
    if (i < nx && x[i] == y[j]) out[k++] = x[i++];
  }
  return k;
}

DAG SetIntersect(DAG a, DAG b) {
  DAG A = DagOp(a, 1), B = DagOp(b, 1);
  Word na = ElementCount(A), nb = ElementCount(B);
  DAG s = NewSequence(na < nb ? na : nb);
  Word used = CurrentSetOrder.order == 0
                  ? MergeIntersect(Elements(A), na, Elements(B), nb, Elements(s), AddressComparison{})
                  : MergeIntersect(Elements(A), na, Elements(B), nb, Elements(s), CurrentComparison{});
  return WrapInSet(FinishSequence(s, used));
}

// ---------------------------------------------------------------------------
// Membership
// ---------------------------------------------------------------------------

// Finds the last element that does not come after x by halving power-of-two
// steps: every probe is one comparison and no division is needed.
template <class Compare>
static int64_t SearchSorted(DAG *e, Word n, DAG x, Compare compare) {
  if (n == 0) return 0;
  Word step = Word(1) << (63 - __builtin_clzll(n));
  Word pos = 0;
  for (; step > 0; step >>= 1) {
    Word i = pos | step;
    if (i < n) {
      if (compare(e[i], x) > 0) {
        for (Word s = step >> 1; s > 0; s >>= 1)
          if (compare(e[pos | s], x) <= 0) pos |= s;
        break;
      }
      pos = i;
    }
  }
  return e[pos] == x ? (int64_t)pos + 1 : 0;
}

int64_t FindInSortedSet(DAG set, DAG x) {
  DAG s = IsType(set, EXPSEQ) ? set : DagOp(set, 1);
  if (CurrentSetOrder.order == 0) return SearchSorted(Elements(s), ElementCount(s), x, AddressComparison{});
  return SearchSorted(Elements(s), ElementCount(s), x, CurrentComparison{});
}
