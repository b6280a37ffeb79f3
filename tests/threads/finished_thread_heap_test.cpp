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


// A thread on its way to its next function (a parked thread taken up again, or
// a new one whose heap took over an ended thread's region) joins no collection
// until it has registered, yet its heap holds nodes that others refer to. A
// collection meanwhile must mark that heap afresh too: a node there left with
// the mark of an earlier collection would be taken as marked already, and
// what only it refers to would be freed.
struct Handover {
  DAG holder;  // slot 1: the child until taken; slot 2: its parent
};

void MakeParent(void *argument) {
  auto *h = static_cast<Handover *>(argument);
  _ThreadLocalData *state = CurrentThreadState();
  UnlockKernelMutex(state);
  AdoptChild(h->holder, 0);
  // The parent's page is swept at once, so that it keeps the marks of every
  // later collection until its heap joins one again.
  CollectAndSweep(state);
  LockKernelMutex(state);
}

void DoNothing(void *argument) { (void)argument; }

// The child is made on the main thread's heap; only the parent holds it.
void ExpectChildSurvivesHandover(bool parked) {
  SetMultithreadedMode(1);
  _ThreadLocalData *self = CurrentThreadState();
  // A limit well above the thread count, so that the thread parks however
  // many other kernel threads the process has at that moment.
  SetParkedThreadLimit(parked ? 64 : 0);
  Handover h;
  h.holder = newl2(3, DagTypeBits(EXPSEQ));
  ProtectFromGC(h.holder);
  PlaceChild(h.holder, 0);
  int64_t id = StartKernelThread(MakeParent, &h, 0, 1);
  ASSERT_GT(id, 0);
  WaitForKernelThreads(1, &id);
  ASSERT_EQ(ParkedThreadCount(), parked ? 1 : 0);
  // The finished heap (parked, or ownerless once its thread ended) is marked
  // with everyone else's: the parent gets its mark of this collection.
  ASSERT_TRUE(CollectionMayStart(self));
  CollectionRequest(self);
  // The next collection starts while the thread for the next function is
  // being handed over, before it has registered.
  SetEventBits(kEventCollect);
  int64_t next = StartKernelThread(DoNothing, nullptr, 0, 1);
  ASSERT_GT(next, 0);
  WaitForKernelThreads(1, &next);
  // The lazy sweep of the child's class frees it if that collection left it
  // unmarked (the child's address is on no stack: only the parent holds it).
  SweepSizeClass(self, SizeClassOf(3));
  DAG parent = DagOp(h.holder, 2);
  ASSERT_TRUE(IsType(parent, LIST));
  DAG child = DagOp(parent, 1);
  ASSERT_TRUE(IsType(child, EXPSEQ)) << "the child was freed";
  EXPECT_EQ(DagOp(child, 1), ImmediateInt(kMarker));
  EXPECT_EQ(DagOp(child, 2), ImmediateInt(kMarker));
  AllowGC(h.holder);
  SetParkedThreadLimit(2);
}

TEST(FinishedThreadHeap, ParkedThreadTakenUpAgainKeepsWhatItsNodesHold) { ExpectChildSurvivesHandover(true); }

TEST(FinishedThreadHeap, NewThreadOnAnEndedThreadsRegionKeepsWhatItsNodesHold) {
  ExpectChildSurvivesHandover(false);
}

}  // namespace
