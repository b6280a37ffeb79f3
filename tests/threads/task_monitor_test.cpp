// The task monitor's count of idle polls, one poll at a time with the monitor
// thread itself paused: when a deadlock is declared and after how much sleep,
// a busy poll starting the count again (a starter handing work over counts as
// busy), the polls of start-up and restart that count nothing, and the pause.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "threads/kernel_mutex.h"
#include "threads/task_monitor.h"
#include "threads/tasks.h"
#include "threads/user_mutexes.h"

namespace {

bool DeadlockDeclared() { return (KernelEventWord.load() & kEventDeadlock) != 0; }

class TaskMonitorPolls : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMultithreadedMode(1);
    state_ = CurrentThreadState();
    ASSERT_NE(state_->threadRecord, nullptr);
    PauseTaskMonitor();
    ClearEventBits(kEventDeadlock);
  }
  void TearDown() override {
    if (outside_) Enter();
    CollectionDisableFlag.store(0);
    ClearEventBits(kEventDeadlock);
    // A declaration invalidated every language-level mutex.
    RearmAllUserMutexes();
    ResumeTaskMonitor();
  }
  // The only kernel thread leaves the kernel: every poll is idle.
  void Leave() {
    LockKernelMutex(state_);
    LeaveKernelSelf();
    UnlockKernelMutex(state_);
    outside_ = true;
  }
  void Enter() {
    LockKernelMutex(state_);
    EnterKernelSelf();
    UnlockKernelMutex(state_);
    outside_ = false;
  }
  // n polls; the sleeps they chose are added to *slept. Stops at a declaration.
  int Polls(int n, int64_t *slept = nullptr) {
    for (int i = 0; i < n; i++) {
      int64_t ms = 0;
      idle_ = PollTaskMonitor(idle_, &ms);
      if (slept != nullptr) *slept += ms;
      if (DeadlockDeclared()) return i + 1;
    }
    return n;
  }
  _ThreadLocalData *state_ = nullptr;
  bool outside_ = false;
  int64_t idle_ = 0;
};

// A deadlock is declared at the 1,001st idle poll in a row, after one 250 ms
// and 999 one-millisecond sleeps; the count then starts again from 0, at the
// busy rhythm.
TEST_F(TaskMonitorPolls, DeclaresAtTheThousandAndFirstIdlePollAfterOnePointTwoFiveSeconds) {
  Leave();
  int64_t slept = 0;
  ASSERT_EQ(Polls(1000, &slept), 1000);
  EXPECT_FALSE(DeadlockDeclared());
  EXPECT_EQ(idle_, 1000);
  EXPECT_EQ(slept, 250 + 999 * 1) << "the sleeps before the declaring poll";
  int64_t ms = 0;
  idle_ = PollTaskMonitor(idle_, &ms);
  EXPECT_TRUE(DeadlockDeclared());
  EXPECT_EQ(idle_, 0);
  EXPECT_EQ(ms, 500);
}

// Two threads handing work to each other are never both idle for long: each
// poll that finds one in the kernel, or one busy outside it, starts the count
// again. Without that, their idle moments would add up to a declaration.
TEST_F(TaskMonitorPolls, ABusyPollStartsTheCountAgain) {
  Leave();
  ASSERT_EQ(Polls(600), 600);
  Enter();
  int64_t ms = 0;
  idle_ = PollTaskMonitor(idle_, &ms);
  EXPECT_EQ(idle_, 0) << "a participant";
  EXPECT_EQ(ms, 500);
  Leave();
  ASSERT_EQ(Polls(600), 600);
  BusyOutsideCount.fetch_add(1);
  idle_ = PollTaskMonitor(idle_, &ms);
  BusyOutsideCount.fetch_sub(1);
  EXPECT_EQ(idle_, 0) << "a thread busy outside";
  EXPECT_EQ(ms, 500);
  EXPECT_EQ(Polls(1000), 1000);
  EXPECT_FALSE(DeadlockDeclared()) << "idle polls before a busy one were counted";
  EXPECT_EQ(Polls(1), 1);
  EXPECT_TRUE(DeadlockDeclared());
}

// While start-up or a restart bars collections the monitor only sleeps 1 ms
// per poll: an idle count is neither raised nor started again.
TEST_F(TaskMonitorPolls, PollsWhileCollectionsAreBarredCountNothing) {
  Leave();
  ASSERT_EQ(Polls(5), 5);
  for (int flag : {1, 2}) {
    CollectionDisableFlag.store(flag);
    int64_t slept = 0;
    ASSERT_EQ(Polls(2000, &slept), 2000);
    EXPECT_FALSE(DeadlockDeclared());
    EXPECT_EQ(idle_, 5) << "flag " << flag;
    EXPECT_EQ(slept, 2000) << "flag " << flag;
    Enter();
    EXPECT_EQ(Polls(3), 3);
    EXPECT_EQ(idle_, 5) << "a busy poll while barred, flag " << flag;
    Leave();
  }
  CollectionDisableFlag.store(0);
  EXPECT_EQ(Polls(1), 1);
  EXPECT_EQ(idle_, 6);
}

// A starter hands a function over to a thread and waits, outside the kernel,
// until the thread has registered: a poll in that window, with every other
// thread idle, finds the starter busy outside and starts the count again.
int64_t IdleSeenInHandOver = -1;
void PollInHandOver() {
  int64_t ms = 0;
  IdleSeenInHandOver = PollTaskMonitor(7, &ms);
}
void DoNothing(void *argument) { (void)argument; }

TEST_F(TaskMonitorPolls, AStarterHandingOverCountsAsBusy) {
  HandOverHook = PollInHandOver;
  int64_t id = StartKernelThread(DoNothing, nullptr, 0, 1);
  HandOverHook = nullptr;
  ASSERT_GT(id, 0);
  WaitForKernelThreads(1, &id);
  EXPECT_EQ(IdleSeenInHandOver, 0);
  EXPECT_FALSE(DeadlockDeclared());
}

// A paused monitor makes no poll at all (a restart re-initialises what the
// polls read meanwhile): however long every thread stays idle, nothing is
// declared until it resumes.
TEST_F(TaskMonitorPolls, APausedMonitorDeclaresNothing) {
  Leave();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_FALSE(DeadlockDeclared());
}

// The running monitor sleeps between its polls as it says it will: from the
// moment every thread is idle, no declaration comes before one 250 ms and 999
// one-millisecond sleeps have passed (a slower machine only makes it later),
// and it does come.
TEST_F(TaskMonitorPolls, TheRunningMonitorDeclaresOnlyAfterItsSleeps) {
  Leave();
  auto start = std::chrono::steady_clock::now();
  ResumeTaskMonitor();
  auto limit = start + std::chrono::seconds(60);
  while (!DeadlockDeclared() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto elapsed = std::chrono::steady_clock::now() - start;
  PauseTaskMonitor();
  EXPECT_TRUE(DeadlockDeclared());
  EXPECT_GE(elapsed, std::chrono::milliseconds(250 + 999));
}

}  // namespace
