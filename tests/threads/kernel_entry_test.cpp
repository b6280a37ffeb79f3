// Leaving and entering the kernel: threads blocked outside do not count as
// participants and publish where their stacks are; while a collection is
// requested a returning thread waits until the collection is over. Also the
// timed condition wait and the re-entrant owner lock.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <thread>

#include "threads/kernel_mutex.h"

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
  while (gate.outside.load() != 2) sched_yield();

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

TEST(TimedConditionWait, TimesOutWithoutASignal) {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t condition;
  InitMonotonicCondition(&condition);
  pthread_mutex_lock(&mutex);
  EXPECT_TRUE(TimedConditionWait(&condition, &mutex, 1));
  EXPECT_TRUE(TimedConditionWait(&condition, &mutex, 600000));  // carries into the seconds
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
