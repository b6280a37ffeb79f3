// Sorts of blocks of machine numbers for the hardware rtables: counting sorts
// of 8- and 16-bit integers, and an introsort of every integer and float width
// that can carry a block of permutation words along; large blocks are split
// among threads once partitioned.
#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "sort/sort.h"

// Below this many elements a range is sorted by insertion.
constexpr int64_t kIntroInsertionLimit = 17;
// A range of at least this many elements hands one side to another thread.
constexpr int64_t kParallelSortBlock = int64_t(1) << 17;
// At most this many levels of the partitioning hand work to new threads.
constexpr int kParallelSortDepth = 3;

namespace {

template <class T>
inline bool Less(T a, T b) {
  return a < b;
}
// Floats in the machine order, NaNs last (so that the order is an order).
template <>
inline bool Less<float>(float a, float b) {
  return std::isnan(b) ? !std::isnan(a) : a < b;
}
template <>
inline bool Less<double>(double a, double b) {
  return std::isnan(b) ? !std::isnan(a) : a < b;
}

template <class T>
struct Block {
  T *x;
  Word *perm;  // null, or one word per element moving with it
  void Swap(int64_t i, int64_t j) const {
    std::swap(x[i], x[j]);
    if (perm != nullptr) std::swap(perm[i], perm[j]);
  }
};

template <class T>
void InsertionSort(const Block<T> &b, int64_t lo, int64_t hi) {
  for (int64_t i = lo + 1; i <= hi; i++) {
    T v = b.x[i];
    Word p = b.perm != nullptr ? b.perm[i] : 0;
    int64_t j = i;
    while (j > lo && Less(v, b.x[j - 1])) {
      b.x[j] = b.x[j - 1];
      if (b.perm != nullptr) b.perm[j] = b.perm[j - 1];
      j--;
    }
    b.x[j] = v;
    if (b.perm != nullptr) b.perm[j] = p;
  }
}

template <class T>
void SiftDown(const Block<T> &b, int64_t base, int64_t root, int64_t n) {
  for (;;) {
    int64_t child = 2 * root + 1;
    if (child >= n) return;
    if (child + 1 < n && Less(b.x[base + child], b.x[base + child + 1])) child++;
    if (!Less(b.x[base + root], b.x[base + child])) return;
    b.Swap(base + root, base + child);
    root = child;
  }
}

template <class T>
void HeapSort(const Block<T> &b, int64_t lo, int64_t hi) {
  int64_t n = hi - lo + 1;
  for (int64_t i = n / 2 - 1; i >= 0; i--) SiftDown(b, lo, i, n);
  for (int64_t end = n - 1; end > 0; end--) {
    b.Swap(lo, lo + end);
    SiftDown(b, lo, 0, end);
  }
}

// Median of three moved to lo, then a Hoare partition; answers the split.
template <class T>
int64_t Partition(const Block<T> &b, int64_t lo, int64_t hi) {
  int64_t mid = lo + (hi - lo) / 2;
  if (Less(b.x[mid], b.x[lo])) b.Swap(mid, lo);
  if (Less(b.x[hi], b.x[lo])) b.Swap(hi, lo);
  if (Less(b.x[hi], b.x[mid])) b.Swap(hi, mid);
  b.Swap(lo, mid);
  T pivot = b.x[lo];
  int64_t i = lo, j = hi + 1;
  for (;;) {
    do i++; while (i <= hi && Less(b.x[i], pivot));
    do j--; while (Less(pivot, b.x[j]));
    if (i >= j) break;
    b.Swap(i, j);
  }
  b.Swap(lo, j);
  return j;
}

template <class T>
void IntroSortRange(const Block<T> &b, int64_t lo, int64_t hi, int depthLeft, int threadLevels) {
  while (hi - lo + 1 >= kIntroInsertionLimit) {
    if (depthLeft-- == 0) {
      HeapSort(b, lo, hi);
      return;
    }
    int64_t p = Partition(b, lo, hi);
    if (threadLevels > 0 && hi - lo + 1 >= kParallelSortBlock) {
      std::thread other([&b, lo, p, depthLeft, threadLevels] { IntroSortRange(b, lo, p - 1, depthLeft, threadLevels - 1); });
      IntroSortRange(b, p + 1, hi, depthLeft, threadLevels - 1);
      other.join();
      return;
    }
    // Recurse into the smaller side, loop on the larger.
    if (p - lo < hi - p) {
      IntroSortRange(b, lo, p - 1, depthLeft, 0);
      lo = p + 1;
    } else {
      IntroSortRange(b, p + 1, hi, depthLeft, 0);
      hi = p - 1;
    }
  }
  InsertionSort(b, lo, hi);
}

template <class T>
void IntroSort(T *first, T *last, Word *permutation) {
  if (last <= first) return;
  int64_t n = last - first + 1;
  Block<T> b{first, permutation};
  int depth = 2 * std::ilogb(double(n));
  int levels = std::thread::hardware_concurrency() > 1 ? kParallelSortDepth : 0;
  IntroSortRange(b, 0, n - 1, depth, levels);
}

template <class T, int64_t kValues>
void CountingSort(T *first, T *last) {
  if (last <= first) return;
  std::vector<int64_t> counts(static_cast<size_t>(kValues), 0);
  constexpr int64_t kOffset = kValues / 2;
  for (T *p = first; p <= last; p++) counts[size_t(int64_t(*p) + kOffset)]++;
  T *out = first;
  for (int64_t v = 0; v < kValues; v++)
    for (int64_t c = counts[size_t(v)]; c > 0; c--) *out++ = T(v - kOffset);
}

}  // namespace

void CountingSortInteger8(int8_t *first, int8_t *last) { CountingSort<int8_t, 256>(first, last); }
void CountingSortInteger16(int16_t *first, int16_t *last) { CountingSort<int16_t, 65536>(first, last); }
void IntroSortInteger8(int8_t *first, int8_t *last, Word *permutation) { IntroSort(first, last, permutation); }
void IntroSortInteger16(int16_t *first, int16_t *last, Word *permutation) { IntroSort(first, last, permutation); }
void IntroSortInteger32(int32_t *first, int32_t *last, Word *permutation) { IntroSort(first, last, permutation); }
void IntroSortInteger64(int64_t *first, int64_t *last, Word *permutation) { IntroSort(first, last, permutation); }
void IntroSortFloat32(float *first, float *last, Word *permutation) { IntroSort(first, last, permutation); }
void IntroSortFloat64(double *first, double *last, Word *permutation) { IntroSort(first, last, permutation); }
