// The kernel's stable sort of arrays of expression words (or of records of
// several words keyed by one of them), a bottom-up merge sort that stays in
// bounds whatever the predicate answers.
#include <cstring>
#include <vector>

#include "sort/sort.h"

// Runs of this many records are put in order by insertion before merging.
constexpr int64_t kInsertionRun = 8;

namespace {

struct RecordOrder {
  DagPrecedes precedes;
  int64_t keyOffset;
  bool operator()(const Word *a, const Word *b) const {
    DAG x = (DAG)a[keyOffset], y = (DAG)b[keyOffset];
    if (precedes == nullptr) return (int64_t)(Word)x <= (int64_t)(Word)y;
    return precedes(x, y) != 0;
  }
};

void InsertionSortRun(Word *base, int64_t count, int64_t r, const RecordOrder &order, Word *spare) {
  for (int64_t i = 1; i < count; i++) {
    memcpy(spare, base + i * r, r * sizeof(Word));
    int64_t j = i;
    // Move left only past records that come strictly after the new one.
    while (j > 0 && !order(base + (j - 1) * r, spare)) {
      memcpy(base + j * r, base + (j - 1) * r, r * sizeof(Word));
      j--;
    }
    memcpy(base + j * r, spare, r * sizeof(Word));
  }
}

// Merges runs [lo, mid) and [mid, hi) of from into to; ties keep the left record first.
void MergeRuns(const Word *from, Word *to, int64_t lo, int64_t mid, int64_t hi, int64_t r,
               const RecordOrder &order) {
  int64_t i = lo, j = mid, k = lo;
  while (i < mid && j < hi) {
    if (order(from + i * r, from + j * r)) memcpy(to + (k++) * r, from + (i++) * r, r * sizeof(Word));
    else memcpy(to + (k++) * r, from + (j++) * r, r * sizeof(Word));
  }
  if (i < mid) memcpy(to + k * r, from + i * r, (mid - i) * r * sizeof(Word));
  if (j < hi) memcpy(to + (k + (mid - i)) * r, from + j * r, (hi - j) * r * sizeof(Word));
}

}  // namespace

// No comparison allocates on the kernel heap, so no collection can start on
// this thread while words sit only in the scratch buffer.
void SortDagArray(int64_t count, Word *source, Word *destination, int64_t recordWords,
                  int64_t keyOffset, void *context, int64_t flags, int64_t flags2,
                  DagPrecedes precedes, void *second) {
  (void)context, (void)flags, (void)flags2, (void)second;
  int64_t r = recordWords < 1 ? 1 : recordWords;
  if (source != destination && count > 0) memmove(destination, source, count * r * sizeof(Word));
  if (count < 2) return;
  RecordOrder order{precedes, keyOffset};
  std::vector<Word> spare(r);
  for (int64_t lo = 0; lo < count; lo += kInsertionRun) {
    int64_t n = count - lo < kInsertionRun ? count - lo : kInsertionRun;
    InsertionSortRun(destination + lo * r, n, r, order, spare.data());
  }
  if (count <= kInsertionRun) return;
  std::vector<Word> buffer(count * r);
  Word *from = destination, *to = buffer.data();
  for (int64_t width = kInsertionRun; width < count; width *= 2) {
    for (int64_t lo = 0; lo < count; lo += 2 * width) {
      int64_t mid = lo + width < count ? lo + width : count;
      int64_t hi = lo + 2 * width < count ? lo + 2 * width : count;
      MergeRuns(from, to, lo, mid, hi, r, order);
    }
    Word *t = from;
    from = to;
    to = t;
  }
  if (from != destination) memcpy(destination, from, count * r * sizeof(Word));
}
