// The kernel's stable sorts of arrays of expression words (or of records of
// several words keyed by one of them): a bottom-up merge sort over insertion-
// sorted runs that stays in bounds whatever the order answers, and reports
// the parity of the permutation it applied.
#include <cstring>
#include <vector>

#include "sort/sort.h"

// Below this many records a plain insertion sort is used.
constexpr int64_t kInsertionSortLimit = 15;
// Runs of this many records are put in order by insertion before merging.
constexpr int64_t kInsertionRun = 8;
// Scratch of up to this many words lives in the sorting frame, where the
// collector's stack scan sees it.
constexpr int64_t kStackScratchWords = 1024;

namespace {

// Scratch space of count·r words. Words the order reads as expressions may sit
// only here while an order that evaluates allocates, so the scratch must be
// seen by the collector: a stack buffer when small, else an expression
// sequence on the kernel heap. Address order allocates nothing and may use
// the C++ heap.
class SortScratch {
 public:
  SortScratch(int64_t words, bool visible) {
    if (words <= kStackScratchWords) {
      words_ = stack_;
    } else if (visible) {
      node_ = newl2(Word(words) + 1, DagTypeBits(EXPSEQ));
      words_ = node_ + 1;
    } else {
      plain_.resize(size_t(words));
      words_ = plain_.data();
    }
  }
  ~SortScratch() {
    // Leaves no stale words for the collector to keep alive.
    if (node_ != nullptr) std::memset(node_ + 1, 0, (DagLength(node_) - 1) * sizeof(Word));
  }
  Word *words() const { return words_; }

 private:
  Word stack_[kStackScratchWords];
  std::vector<Word> plain_;
  DAG volatile node_ = nullptr;
  Word *words_ = nullptr;
};

inline void CopyRecord(Word *to, const Word *from, int64_t r) {
  if (r == 1) *to = *from;
  else std::memcpy(to, from, size_t(r) * sizeof(Word));
}

// Sorts count records of r words at base; takeRight(left, right) answers true
// when the right record must be placed before the left one. The first
// count - sortedTail records are sorted and then merged with the tail, which
// is taken to be in order already. Answers the number of transpositions
// modulo 2.
template <class TakeRight>
int64_t MergeSortRecords(Word *base, int64_t count, int64_t r, int64_t sortedTail, Word *scratch,
                         const TakeRight &takeRight) {
  int64_t parity = 0;
  auto insertion = [&](Word *run, int64_t n) {
    Word *spare = scratch;
    for (int64_t i = 1; i < n; i++) {
      CopyRecord(spare, run + i * r, r);
      int64_t j = i;
      while (j > 0 && takeRight(run + (j - 1) * r, spare)) {
        CopyRecord(run + j * r, run + (j - 1) * r, r);
        j--;
      }
      parity += i - j;
      CopyRecord(run + j * r, spare, r);
    }
  };
  // Merges runs [lo, mid) and [mid, hi) of from into to; ties keep the left first.
  auto merge = [&](const Word *from, Word *to, int64_t lo, int64_t mid, int64_t hi) {
    int64_t i = lo, j = mid, k = lo;
    while (i < mid && j < hi) {
      if (takeRight(from + i * r, from + j * r)) {
        parity += mid - i;
        CopyRecord(to + (k++) * r, from + (j++) * r, r);
      } else {
        CopyRecord(to + (k++) * r, from + (i++) * r, r);
      }
    }
    if (i < mid) std::memcpy(to + k * r, from + i * r, size_t((mid - i) * r) * sizeof(Word));
    if (j < hi) std::memcpy(to + (k + (mid - i)) * r, from + j * r, size_t((hi - j) * r) * sizeof(Word));
  };
  int64_t head = count - (sortedTail < 1 ? 1 : sortedTail > count ? count : sortedTail);
  if (sortedTail <= 1) head = count;
  if (head < kInsertionSortLimit) {
    insertion(base, head);
  } else {
    for (int64_t lo = 0; lo < head; lo += kInsertionRun)
      insertion(base + lo * r, head - lo < kInsertionRun ? head - lo : kInsertionRun);
    Word *from = base, *to = scratch;
    for (int64_t width = kInsertionRun; width < head; width *= 2) {
      for (int64_t lo = 0; lo < head; lo += 2 * width) {
        int64_t mid = lo + width < head ? lo + width : head;
        int64_t hi = lo + 2 * width < head ? lo + 2 * width : head;
        merge(from, to, lo, mid, hi);
      }
      Word *t = from;
      from = to;
      to = t;
    }
    if (from != base) std::memcpy(base, from, size_t(head * r) * sizeof(Word));
  }
  if (head > 0 && head < count) {
    merge(base, scratch, 0, head, count);
    std::memcpy(base, scratch, size_t(count * r) * sizeof(Word));
  }
  return parity & 1;
}

inline int64_t KeyAsSigned(const Word *record, int64_t keyOffset) { return (int64_t)record[keyOffset]; }

}  // namespace

int64_t SortDagArray(int64_t count, Word *source, Word *destination, int64_t recordWords, int64_t keyOffset,
                     void *context, int64_t flags, int64_t flags2, DagPrecedes precedes, void *second) {
  (void)context, (void)flags, (void)flags2, (void)second;
  int64_t r = recordWords < 1 ? 1 : recordWords;
  if (source != destination && count > 0) std::memmove(destination, source, size_t(count * r) * sizeof(Word));
  if (count < 2) return 0;
  SortScratch scratch(count * r, precedes != nullptr);
  if (precedes == nullptr)
    return MergeSortRecords(destination, count, r, 1, scratch.words(), [keyOffset](const Word *a, const Word *b) {
      return KeyAsSigned(a, keyOffset) > KeyAsSigned(b, keyOffset);
    });
  return MergeSortRecords(destination, count, r, 1, scratch.words(),
                          [precedes, keyOffset](const Word *a, const Word *b) {
                            return precedes((DAG)a[keyOffset], (DAG)b[keyOffset]) == 0;
                          });
}

int64_t SortDagArrayWithSortedTail(int64_t count, Word *source, Word *destination, int64_t sortedTail,
                                   int64_t mode, DagBelongsBefore before) {
  (void)mode;
  if (source != destination && count > 0) std::memmove(destination, source, size_t(count) * sizeof(Word));
  if (count < 2) return 0;
  SortScratch scratch(count, before != nullptr);
  if (before == nullptr)
    return MergeSortRecords(destination, count, 1, sortedTail, scratch.words(),
                            [](const Word *a, const Word *b) { return (int64_t)*a > (int64_t)*b; });
  return MergeSortRecords(destination, count, 1, sortedTail, scratch.words(),
                          [before](const Word *a, const Word *b) { return before((DAG)*b, (DAG)*a) != 0; });
}

int64_t SortDagsWithComparator(Word *first, Word *last, int64_t step, int64_t keyOffset, Word *permutation,
                               DagComparator comparator, void *data, int kind, int nonstrict) {
  (void)kind;
  if (last < first) return 0;
  int64_t r = step < 1 ? 1 : step;
  int64_t count = (last - first) / r + 1;
  if (count < 2) return 0;
  auto takeRight = [&](const Word *a, const Word *b) {
    DAG x = (DAG)a[keyOffset], y = (DAG)b[keyOffset];
    // With a nonstrict order the left record stays unless it may not precede;
    // with a strict one the right moves ahead only when it must.
    return nonstrict ? comparator(x, y, data) == 0 : comparator(y, x, data) != 0;
  };
  if (permutation == nullptr) {
    SortScratch scratch(count * r, true);
    return MergeSortRecords(first, count, r, 1, scratch.words(), takeRight);
  }
  // The permutation entries travel as one more word of each record.
  int64_t wide = r + 1;
  SortScratch records(count * wide, true);
  SortScratch scratch(count * wide, true);
  Word *w = records.words();
  for (int64_t i = 0; i < count; i++) {
    std::memcpy(w + i * wide, first + i * r, size_t(r) * sizeof(Word));
    w[i * wide + r] = permutation[i];
  }
  int64_t parity = MergeSortRecords(w, count, wide, 1, scratch.words(), takeRight);
  for (int64_t i = 0; i < count; i++) {
    std::memcpy(first + i * r, w + i * wide, size_t(r) * sizeof(Word));
    permutation[i] = w[i * wide + r];
  }
  return parity;
}
