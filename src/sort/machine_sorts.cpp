// Sorts of blocks of machine numbers for the hardware rtables: counting sorts
// of 8- and 16-bit integers, and an introsort of every integer and float width
// that can carry a block of permutation words along; large blocks are split
// among threads once partitioned. The calling thread answers an interrupt
// while it sorts: the elements are then in some order, none lost.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "eval/eval.h"
#include "sort/sort.h"

// Below this many elements a range is sorted by insertion.
constexpr int64_t kIntroInsertionLimit = 17;
// A range of at least this many elements hands one side to another thread.
constexpr int64_t kParallelSortBlock = int64_t(1) << 17;
// At most this many levels of the partitioning hand work to new threads.
constexpr int kParallelSortDepth = 3;
// Element moves (or reads) of the calling thread between two safe points.
constexpr int64_t kSortSafePointWork = int64_t(1) << 18;
// How often the calling thread looks for an interrupt while it waits.
constexpr std::chrono::microseconds kSortJoinPoll{500};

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

// The calling thread's safe points. When an interrupt leaves the sort, the
// threads it started stop at their next range and are joined before the
// exception goes on.
struct SortSafePoints {
  _ThreadLocalData *state;  // null off a kernel thread: no safe points
  int64_t work = 0;         // the calling thread's only
  std::atomic<bool> abandoned{false};

  // The calling thread: count the work, answer a pending event when enough
  // was done. Another thread: false once the sort is abandoned.
  bool Go(bool caller, int64_t moves) {
    if (!caller) return !abandoned.load(std::memory_order_relaxed);
    work += moves;
    if (work >= kSortSafePointWork && state != nullptr) {
      work = 0;
      SafePoint(state);
    }
    return true;
  }
};

template <class T>
struct Block {
  T *x;
  Word *perm;  // null, or one word per element moving with it
  SortSafePoints *points;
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

// A safe point every kHeapSortStride sifts.
constexpr int64_t kHeapSortStride = 1 << 12;

template <class T>
void HeapSort(const Block<T> &b, int64_t lo, int64_t hi, bool caller) {
  int64_t n = hi - lo + 1;
  for (int64_t i = n / 2 - 1; i >= 0; i--) {
    if (i % kHeapSortStride == 0 && !b.points->Go(caller, kHeapSortStride)) return;
    SiftDown(b, lo, i, n);
  }
  for (int64_t end = n - 1; end > 0; end--) {
    if (end % kHeapSortStride == 0 && !b.points->Go(caller, kHeapSortStride)) return;
    b.Swap(lo, lo + end);
    SiftDown(b, lo, 0, end);
  }
}

// Median of three moved to lo, then a Hoare partition; answers the split.
// With safe points (the calling thread on a long range) it passes them
// between swaps, where every element is still in the block.
template <bool kSafePoints, class T>
int64_t Partition(const Block<T> &b, int64_t lo, int64_t hi) {
  int64_t mid = lo + (hi - lo) / 2;
  if (Less(b.x[mid], b.x[lo])) b.Swap(mid, lo);
  if (Less(b.x[hi], b.x[lo])) b.Swap(hi, lo);
  if (Less(b.x[hi], b.x[mid])) b.Swap(hi, mid);
  b.Swap(lo, mid);
  T pivot = b.x[lo];
  int64_t i = lo, j = hi + 1;
  // Elements passed (from both ends) at the next safe point.
  int64_t nextPoint = kSortSafePointWork;
  for (;;) {
    do i++; while (i <= hi && Less(b.x[i], pivot));
    do j--; while (Less(pivot, b.x[j]));
    if (i >= j) break;
    b.Swap(i, j);
    if constexpr (kSafePoints) {
      if ((i - lo) + (hi - j) >= nextPoint) {
        b.points->Go(true, kSortSafePointWork);
        nextPoint += kSortSafePointWork;
      }
    }
  }
  b.Swap(lo, j);
  return j;
}

template <class T>
void IntroSortRange(const Block<T> &b, int64_t lo, int64_t hi, int depthLeft, int threadLevels, bool caller) {
  while (hi - lo + 1 >= kIntroInsertionLimit) {
    if (!b.points->Go(caller, hi - lo + 1)) return;
    if (depthLeft-- == 0) {
      HeapSort(b, lo, hi, caller);
      return;
    }
    int64_t p = caller && hi - lo + 1 > kSortSafePointWork ? Partition<true>(b, lo, hi) : Partition<false>(b, lo, hi);
    if (threadLevels > 0 && hi - lo + 1 >= kParallelSortBlock) {
      std::atomic<bool> finished{false};
      std::thread other([&b, &finished, lo, p, depthLeft, threadLevels] {
        IntroSortRange(b, lo, p - 1, depthLeft, threadLevels - 1, false);
        finished.store(true, std::memory_order_release);
      });
      try {
        IntroSortRange(b, p + 1, hi, depthLeft, threadLevels - 1, caller);
        // The calling thread keeps answering while the other side is sorted.
        while (caller && !finished.load(std::memory_order_acquire)) {
          b.points->Go(true, kSortSafePointWork);
          std::this_thread::sleep_for(kSortJoinPoll);
        }
      } catch (...) {
        b.points->abandoned.store(true, std::memory_order_relaxed);
        other.join();
        throw;
      }
      other.join();
      return;
    }
    // Recurse into the smaller side, loop on the larger.
    if (p - lo < hi - p) {
      IntroSortRange(b, lo, p - 1, depthLeft, 0, caller);
      lo = p + 1;
    } else {
      IntroSortRange(b, p + 1, hi, depthLeft, 0, caller);
      hi = p - 1;
    }
  }
  InsertionSort(b, lo, hi);
}

template <class T>
void IntroSort(T *first, T *last, Word *permutation) {
  if (last <= first) return;
  int64_t n = last - first + 1;
  SortSafePoints points;
  points.state = CurrentThreadState();
  Block<T> b{first, permutation, &points};
  int depth = 2 * std::ilogb(double(n));
  int levels = std::thread::hardware_concurrency() > 1 ? kParallelSortDepth : 0;
  IntroSortRange(b, 0, n - 1, depth, levels, true);
}

template <class T, int64_t kValues>
void CountingSort(T *first, T *last) {
  if (last <= first) return;
  std::vector<int64_t> counts(static_cast<size_t>(kValues), 0);
  constexpr int64_t kOffset = kValues / 2;
  // Safe points only while counting: the block is rewritten in one pass,
  // which an interrupt must not cut short.
  _ThreadLocalData *state = CurrentThreadState();
  int64_t n = last - first + 1;
  for (int64_t start = 0; start < n; start += kSortSafePointWork) {
    if (start > 0 && state != nullptr) SafePoint(state);
    int64_t end = n - start > kSortSafePointWork ? start + kSortSafePointWork : n;
    for (int64_t k = start; k < end; k++) counts[size_t(int64_t(first[k]) + kOffset)]++;
  }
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
