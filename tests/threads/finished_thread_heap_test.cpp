// Nodes made by kernel threads that have finished (parked for reuse, or ended
// beyond the parked limit) keep what they refer to alive in every later
// collection: their pages are marked afresh like everyone else's, so a node
// there is never taken as marked already from a collection its thread joined.
#include <gtest/gtest.h>

#include <atomic>

#include "eval/errors.h"
#include "store/heap.h"
#include "threads/kernel_mutex.h"

namespace {

constexpr int kThreads = 4;  // more than the parked limit: some park, some end
constexpr int64_t kMarker = 7001;

struct Shared {
  DAG holder;  // slot 2t+1: thread t's child until taken; slot 2t+2: its parent
  std::atomic<int> stored{0};
};

struct Worker {
  Shared *shared;
  int index;
};

// The child is made by the main thread, on a page whose marks every
// collection sets afresh; noinline keeps its address off the caller's frame.
__attribute__((noinline)) void PlaceChild(DAG holder, int t) {
  DagOp(holder, Word(2 * t + 1)) = new3(DagTypeBits(EXPSEQ), ImmediateInt(kMarker + t), ImmediateInt(kMarker));
}

// The parent is made on the thread's own heap and is the child's only holder.
__attribute__((noinline)) void AdoptChild(DAG holder, int t) {
  DAG child = DagOp(holder, Word(2 * t + 1));
  DagOp(holder, Word(2 * t + 2)) = new2(DagTypeBits(LIST), child);
  DagOp(holder, Word(2 * t + 1)) = nullptr;
}

void RunWorker(void *argument) {
  Worker *w = static_cast<Worker *>(argument);
  _ThreadLocalData *state = CurrentThreadState();
  UnlockKernelMutex(state);
  AdoptChild(w->shared->holder, w->index);
  w->shared->stored.fetch_add(1);
  // A collection this thread joins marks its parent; then the thread finishes
  // without allocating again, so its page keeps the marks of that collection.
  if (CollectionMayStart(state)) CollectionRequest(state);
  LockKernelMutex(state);
}

__attribute__((noinline)) void ChurnSmallNodes(int64_t count) {
  for (int64_t i = 0; i < count; i++) new3(DagTypeBits(EXPSEQ), ImmediateInt(i), ImmediateInt(-i));
}

TEST(FinishedThreadHeap, ParentsOnFinishedThreadsKeepTheirChildrenAlive) {
  SetMultithreadedMode(1);
  _ThreadLocalData *self = CurrentThreadState();
  Shared s;
  s.holder = newl2(2 * kThreads + 1, DagTypeBits(EXPSEQ));
  ProtectFromGC(s.holder);
  for (int t = 0; t < kThreads; t++) PlaceChild(s.holder, t);

  Worker workers[kThreads];
  int64_t ids[kThreads];
  for (int t = 0; t < kThreads; t++) {
    workers[t] = {&s, t};
    ids[t] = StartKernelThread(RunWorker, &workers[t], 0, 1);
    ASSERT_GT(ids[t], 0);
  }
  WaitForKernelThreads(kThreads, ids);
  ASSERT_EQ(s.stored.load(), kThreads);

  // Collections with every worker finished, and enough allocation between them
  // to reuse any slot the sweeps wrongly freed.
  for (int round = 0; round < 3; round++) {
    ASSERT_TRUE(CollectionMayStart(self));
    CollectionRequest(self);
    ChurnSmallNodes(200000);
  }

  for (int t = 0; t < kThreads; t++) {
    DAG parent = DagOp(s.holder, Word(2 * t + 2));
    ASSERT_TRUE(IsType(parent, LIST)) << "thread " << t;
    DAG child = DagOp(parent, 1);
    ASSERT_TRUE(IsType(child, EXPSEQ)) << "thread " << t << ": the child was freed";
    EXPECT_EQ(DagOp(child, 1), ImmediateInt(kMarker + t)) << "thread " << t;
    EXPECT_EQ(DagOp(child, 2), ImmediateInt(kMarker)) << "thread " << t;
  }
  AllowGC(s.holder);
}

}  // namespace
