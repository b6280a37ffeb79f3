// Leaving and entering the kernel: threads blocked outside do not count as
// participants and publish where their stacks are; while a collection is
// requested a returning thread waits until the collection is over; real
// collections among several kernel threads go on without the blocked ones
// and keep what only their stacks hold. Also the timed condition wait and the
// re-entrant owner lock.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <thread>

#include "../store/collection_fixture.h"
#include "threads/kernel_mutex.h"

using namespace collection_fixture;

namespace {

// Where the blocked threads wait, under the kernel mutex.
struct OutsideGate {
  pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
  bool released = false;
  std::atomic<int> outside{0};
};

// Entered and left with the kernel mutex held, as CallOutsideKernel requires.
void *BlockOutside(void *argument) {
  OutsideGate *gate = static_cast<OutsideGate *>(argument);
  gate->outside.fetch_add(1);
  while (!gate->released) pthread_cond_wait(&gate->condition, &CollectorMutex);
  return gate;
}

struct Blocked {
  OutsideGate *gate;
  _ThreadLocalData *state = nullptr;
  void *answer = nullptr;
};

void BlockThroughCallOutside(void *argument) {
  Blocked *blocked = static_cast<Blocked *>(argument);
  _ThreadLocalData *state = CurrentThreadState();
  blocked->state = state;
  UnlockKernelMutex(state);
  blocked->answer = CallOutsideKernel(BlockOutside, blocked->gate);
  LockKernelMutex(state);
}

// The same by hand: leave, publish, block, enter.
void BlockThroughLeaveAndEnter(void *argument) {
  Blocked *blocked = static_cast<Blocked *>(argument);
  _ThreadLocalData *state = CurrentThreadState();
  blocked->state = state;
  RegisterSnapshot snapshot;
  LeaveKernelSelf();
  KOVRA_PUBLISH_SNAPSHOT(snapshot, state);
  BlockOutside(blocked->gate);
  EnterKernelSelf();
}

// Spins outside the kernel, so that a collection another thread asks for
// meanwhile does not wait for the test thread.
void SpinOutsideUntil(const std::function<bool()> &done) {
  CallOutsideKernel(
      [](void *argument) -> void * {
        pthread_mutex_unlock(&CollectorMutex);
        while (!(*static_cast<const std::function<bool()> *>(argument))()) sched_yield();
        pthread_mutex_lock(&CollectorMutex);
        return nullptr;
      },
      const_cast<std::function<bool()> *>(&done));
}

class SafePoints : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMultithreadedMode(1);
    main_ = CurrentThreadState();
    ASSERT_NE(main_->threadRecord, nullptr);
  }
  _ThreadLocalData *main_ = nullptr;
};

TEST_F(SafePoints, BlockedThreadsAreNoParticipantsAndReturnOnlyAfterTheCollection) {
  ASSERT_EQ(KernelEventWord.load() & kEventCollect, 0u);
  OutsideGate gate;
  Blocked first{&gate}, second{&gate};
  LockKernelMutex(main_);
  int64_t participants = ParticipantCount;
  UnlockKernelMutex(main_);
  int64_t a = StartKernelThread(BlockThroughCallOutside, &first, 0, 1);
  int64_t b = StartKernelThread(BlockThroughLeaveAndEnter, &second, 0, 1);
  SpinOutsideUntil([&] { return gate.outside.load() == 2; });

  LockKernelMutex(main_);
  EXPECT_EQ(ParticipantCount, participants);
  RegisterSnapshot *published[2];
  int i = 0;
  for (Blocked *blocked : {&first, &second}) {
    EXPECT_EQ(blocked->state->threadRecord->state, 2);
    RegisterSnapshot *snapshot = blocked->state->registerSnapshot;
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->state, blocked->state);
    EXPECT_EQ(snapshot->stackBase, blocked->state->stackBase);
    EXPECT_LT(snapshot->stackPointer, snapshot->stackBase);
    published[i++] = snapshot;
  }
  // A request that nobody inside the kernel answers: the test plays the
  // collector and ends it below.
  SetEventBits(kEventCollect);
  gate.released = true;
  pthread_cond_broadcast(&gate.condition);
  UnlockKernelMutex(main_);

  // Each returning thread publishes a new snapshot at the safe point, then
  // waits there with the kernel mutex released.
  for (;;) {
    LockKernelMutex(main_);
    bool waiting = first.state->registerSnapshot != published[0] && second.state->registerSnapshot != published[1];
    if (waiting) break;
    UnlockKernelMutex(main_);
    sched_yield();
  }
  EXPECT_EQ(first.state->threadRecord->state, 2);
  EXPECT_EQ(second.state->threadRecord->state, 2);
  EXPECT_EQ(ParticipantCount, participants);
  EXPECT_EQ(first.answer, nullptr);
  ClearEventBits(kEventCollect);
  pthread_cond_broadcast(&CollectionOverCondition);
  UnlockKernelMutex(main_);

  int64_t ids[] = {a, b};
  WaitForKernelThreads(2, ids);
  EXPECT_EQ(first.answer, &gate);
  LockKernelMutex(main_);
  EXPECT_EQ(ParticipantCount, participants);
  UnlockKernelMutex(main_);
}

// Real collections with several kernel threads: two block outside the kernel
// (through CallOutsideKernel and through LeaveKernel/EnterKernel), each
// holding a node only in its own frame; one keeps allocating inside the
// kernel. The rendezvous goes on without the blocked ones, scans their
// published stacks and reclaims garbage.
struct Holder {
  OutsideGate *gate;
  Word hidden;  // the node, disguised; the thread's frame holds it plainly
  int64_t tag;
  bool byCallOutside;
  std::atomic<int> intact{0};
};

__attribute__((noinline)) void HoldWhileBlocked(Holder *holder) {
  volatile Word own = (Word)Reveal(holder->hidden);
  if (holder->byCallOutside) {
    _ThreadLocalData *state = CurrentThreadState();
    UnlockKernelMutex(state);
    CallOutsideKernel(BlockOutside, holder->gate);
    LockKernelMutex(state);
  } else {
    RegisterSnapshot snapshot;
    LeaveKernelSelf();
    KOVRA_PUBLISH_SNAPSHOT(snapshot, CurrentThreadState());
    BlockOutside(holder->gate);
    EnterKernelSelf();
  }
  DAG x = (DAG)own;
  holder->intact.store(x[0] != 0 && DagOp(x, 1) == ImmediateInt(holder->tag));
}

void RunHolder(void *argument) { HoldWhileBlocked(static_cast<Holder *>(argument)); }

struct Allocator {
  std::atomic<int> stop{0};
  std::atomic<int64_t> rounds{0};
};

void RunAllocator(void *argument) {
  Allocator *allocator = static_cast<Allocator *>(argument);
  _ThreadLocalData *state = CurrentThreadState();
  UnlockKernelMutex(state);
  while (allocator->stop.load() == 0) {
    for (int i = 0; i < 1000; i++) new4(DagTypeBits(LIST), ImmediateInt(i), ImmediateInt(i), ImmediateInt(i));
    allocator->rounds.fetch_add(1);
  }
  LockKernelMutex(state);
}

TEST_F(SafePoints, CollectionsProceedWithoutBlockedThreadsAndScanTheirStacks) {
  OutsideGate gate;
  Holder holders[2];
  for (int i = 0; i < 2; i++) {
    holders[i].gate = &gate;
    holders[i].tag = 31 + i;
    holders[i].hidden = NewTaggedLeaf(holders[i].tag);
    holders[i].byCallOutside = i == 0;
  }
  Allocator allocator;
  int64_t ids[3];
  for (int i = 0; i < 2; i++) ids[i] = StartKernelThread(RunHolder, &holders[i], 0, 1);
  ids[2] = StartKernelThread(RunAllocator, &allocator, 0, 1);
  SpinOutsideUntil([&] { return gate.outside.load() == 2; });

  uint64_t before = CollectionCount.load();
  for (int k = 0; k < 5; k++) {
    Word garbage = NewTaggedLeaf(40);
    CollectAndSweep();
    EXPECT_FALSE(LeafAlive(garbage, 40)) << "collection " << k;
    for (Holder &h : holders) EXPECT_TRUE(LeafAlive(h.hidden, h.tag)) << "holder " << h.tag << ", collection " << k;
  }
  EXPECT_GE(CollectionCount.load(), before + 5);
  SpinOutsideUntil([&] { return allocator.rounds.load() >= 20; });

  LockKernelMutex(main_);
  gate.released = true;
  pthread_cond_broadcast(&gate.condition);
  UnlockKernelMutex(main_);
  allocator.stop.store(1);
  WaitForKernelThreads(3, ids);
  for (Holder &h : holders) EXPECT_EQ(h.intact.load(), 1) << "holder " << h.tag;
  EXPECT_EQ(ArrivalCounts[0] + ArrivalCounts[1], 0);
}

TEST(TimedConditionWait, TimesOutWithoutASignal) {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t condition;
  InitMonotonicCondition(&condition);
  pthread_mutex_lock(&mutex);
  EXPECT_TRUE(TimedConditionWait(&condition, &mutex, 1));
  EXPECT_TRUE(TimedConditionWait(&condition, &mutex, 600000));  // carries into the seconds
  // n counts 2-microsecond units: the owner lock's longest wait is 131.072 ms.
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  EXPECT_TRUE(TimedConditionWait(&condition, &mutex, 65536));
  clock_gettime(CLOCK_MONOTONIC, &end);
  double waited = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) * 1e-9;
  EXPECT_GE(waited, 0.131072);
  EXPECT_LT(waited, 5.0);
  pthread_mutex_unlock(&mutex);
  pthread_cond_destroy(&condition);
}

TEST(TimedConditionWait, ASignalEndsTheWaitWithoutTimeout) {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t condition;
  InitMonotonicCondition(&condition);
  bool signalled = false;
  pthread_mutex_lock(&mutex);
  std::thread signaller([&] {
    pthread_mutex_lock(&mutex);
    signalled = true;
    pthread_cond_signal(&condition);
    pthread_mutex_unlock(&mutex);
  });
  bool timedOut = true;
  while (!signalled) timedOut = TimedConditionWait(&condition, &mutex, 50000000);  // 100 s
  pthread_mutex_unlock(&mutex);
  signaller.join();
  EXPECT_FALSE(timedOut);
  pthread_cond_destroy(&condition);
}

struct LockWaiter {
  OwnerLock *lock;
  std::atomic<int> started{0};
  std::atomic<int> acquired{0};
};

void TakeOwnerLock(void *argument) {
  LockWaiter *waiter = static_cast<LockWaiter *>(argument);
  _ThreadLocalData *state = CurrentThreadState();
  UnlockKernelMutex(state);
  waiter->started.store(1);
  AcquireOwnerLock(waiter->lock);
  EXPECT_EQ(waiter->lock->owner, state);
  waiter->acquired.store(1);
  ReleaseOwnerLock(waiter->lock);
  LockKernelMutex(state);
}

TEST_F(SafePoints, OwnerLockTakenTwiceNeedsTwoReleasesBeforeAnotherThreadGetsIt) {
  OwnerLock lock;
  InitOwnerLock(&lock);
  AcquireOwnerLock(&lock);
  AcquireOwnerLock(&lock);
  EXPECT_EQ(lock.count, 2);
  EXPECT_EQ(lock.owner, main_);
  LockWaiter waiter{&lock};
  int64_t id = StartKernelThread(TakeOwnerLock, &waiter, 0, 1);
  while (waiter.started.load() == 0) sched_yield();
  ReleaseOwnerLock(&lock);
  EXPECT_EQ(lock.count, 1);
  EXPECT_EQ(waiter.acquired.load(), 0);
  ReleaseOwnerLock(&lock);
  WaitForKernelThreads(1, &id);
  EXPECT_EQ(waiter.acquired.load(), 1);
  EXPECT_EQ(lock.count, 0);
  EXPECT_EQ(lock.owner, nullptr);
}

}  // namespace
