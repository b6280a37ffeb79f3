// Four kernel threads store into, remove from and read one NAG-sparse rtable
// at once, with collections between them: each thread's entries grow and
// re-sort the shared block under the rtable's lock, so none is lost, moved to
// another index or read half-written.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "numbers/numbers.h"
#include "rtable/rtable_record.h"
#include "rtable/sparse_storage.h"
#include "store/heap.h"
#include "threads/kernel_mutex.h"

namespace {

constexpr int kThreads = 4;
// Stores per thread; every fifth store of a thread removes one of its own
// earlier entries again.
constexpr int kStoresPerThread = 1500;
constexpr int kCollectEvery = 500;
constexpr int64_t kExtent = kThreads * kStoresPerThread;

struct Shared {
  DAG rtable;
  std::atomic<int64_t> wrongReads{0}, collections{0};
};

struct Worker {
  Shared *shared;
  int index;
};

// Thread t owns the indices congruent to t + 1 modulo kThreads, visited in an
// order that is neither ascending nor descending, so that the tail grows
// past the sort cutoff again and again.
int64_t IndexOf(int t, int k) { return 1 + t + kThreads * ((int64_t(k) * 7919) % kStoresPerThread); }
// The value thread t leaves at its k-th index, or 0 for a removed one.
int64_t FinalValueOf(int t, int k) { return k % 5 == 4 ? 0 : 1000 * (t + 1) + k; }

void RunWorker(void *argument) {
  Worker *w = static_cast<Worker *>(argument);
  Shared *s = w->shared;
  _ThreadLocalData *state = CurrentThreadState();
  UnlockKernelMutex(state);
  for (int k = 0; k < kStoresPerThread; k++) {
    int64_t i = IndexOf(w->index, k);
    StoreIOnNagSparse(s->rtable, i, NewInteger(1000 * (w->index + 1) + k));
    if (k % 5 == 4) StoreIOnNagSparse(s->rtable, i, ImmediateInt(0));
    int back = k / 2;
    if (FetchIOnNagSparse(s->rtable, IndexOf(w->index, back)) != ImmediateInt(FinalValueOf(w->index, back)))
      s->wrongReads.fetch_add(1, std::memory_order_relaxed);
    if (w->index == 0 && k % kCollectEvery == kCollectEvery - 1 && CollectionMayStart(state)) {
      CollectionRequest(state);
      s->collections.fetch_add(1, std::memory_order_relaxed);
    }
  }
  LockKernelMutex(state);
}

TEST(NagSparseThreads, ConcurrentStoresRemovalsAndReadsLoseNothing) {
  SetMultithreadedMode(1);
  RtableSettings settings;
  InitRtableSettings(&settings);
  settings.datatypeCode = RTABLE_INTEGER64;
  settings.storage = RTABLE_SPARSE;
  settings.storageParam2 = 0;
  settings.numDims = 1;
  int64_t bounds[2] = {1, kExtent};
  Shared s;
  s.rtable = CreateRtable(&settings, nullptr, bounds, 0);
  ProtectFromGC(s.rtable);

  Worker workers[kThreads];
  int64_t ids[kThreads];
  for (int t = 0; t < kThreads; t++) {
    workers[t] = {&s, t};
    ids[t] = StartKernelThread(RunWorker, &workers[t], 0, 1);
    ASSERT_GT(ids[t], 0);
  }
  WaitForKernelThreads(kThreads, ids);

  EXPECT_EQ(s.wrongReads.load(), 0);
  int64_t expected = 0, wrong = 0;
  for (int t = 0; t < kThreads; t++)
    for (int k = 0; k < kStoresPerThread; k++) {
      int64_t v = FinalValueOf(t, k);
      if (v != 0) expected++;
      if (FetchIOnNagSparse(s.rtable, IndexOf(t, k)) != ImmediateInt(v)) wrong++;
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(RtableSparseInUse(s.rtable), expected);
  EXPECT_LE(RtableSparseSorted(s.rtable), RtableSparseInUse(s.rtable));
  AllowGC(s.rtable);
  SetMultithreadedMode(0);
}

}  // namespace
