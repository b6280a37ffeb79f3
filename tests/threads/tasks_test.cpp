// The task scheduler: a root task with and without a continuation, children
// delivering into the continuation's arguments, the errors of the task calls,
// failing trees (only the first error reaches the starter, the rest drains),
// stopping a tree with a result, a pool of one member, trees started inside
// tasks, trees that run through collections, admission of two starters, and
// stopping the idle pool so that the next one has the new size.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "eval/errors.h"
#include "interface/hostapi.h"
#include "threads/kernel_mutex.h"
#include "threads/tasks.h"

namespace {

// The block of a continuation in these tests: argument slots its children
// fill, and how often its body ran.
struct CallBlock {
  std::atomic<Word> args[8];
  std::atomic<int> runs{0};
  std::atomic<int> childRuns{0};
};

// Where a body's value goes: the root's result variable, an argument of the
// parent's call (unless the task has handed its slot to a continuation).
void StoreValue(void *parentBlock, int64_t index, DAG value) {
  if (index == 0) {
    if (parentBlock != nullptr) *static_cast<DAG *>(parentBlock) = value;
  } else if (index > 0 && !CurrentTaskHasContinuation(CurrentThreadState())) {
    static_cast<CallBlock *>(parentBlock)->args[index].store(Word(value));
  }
}

// A leaf: its own block is an immediate integer word, its value twice that.
int64_t Double(void *parentBlock, int64_t index, void *ownBlock) {
  StoreValue(parentBlock, index, ImmediateInt(2 * ImmediateValue(static_cast<DAG>(ownBlock))));
  return 1;
}

// A continuation: the sum of its filled argument slots.
int64_t SumArguments(void *parentBlock, int64_t index, void *ownBlock) {
  CallBlock *call = static_cast<CallBlock *>(ownBlock);
  call->runs.fetch_add(1);
  int64_t sum = 0;
  for (auto &a : call->args)
    if (Word w = a.load()) sum += ImmediateValue(DAG(w));
  StoreValue(parentBlock, index, ImmediateInt(sum));
  return 1;
}

DAG Int(int64_t v) { return ImmediateInt(v); }

// Error text of a trapped body, "" when none was raised.
template <class F>
std::string ErrorOf(F &&body) {
  _ThreadLocalData *state = CurrentThreadState();
  int code = RunTrapped(std::forward<F>(body));
  if (code == 0) return "";
  state->ErrorKind = 0;
  return LastErrorMessage(state);
}

class Tasks : public ::testing::Test {
 protected:
  // Each test runs in a process of its own: the pool is made at the first
  // tree with the size given here.
  void UsePool(int64_t members) {
    KernelOptions.numcpus = members;
    EnsureTaskScheduler();
    state_ = CurrentThreadState();
  }
  int64_t Submit(TaskBodyFunction body, void *block, DAG *result, DAG *early = nullptr) {
    return SubmitTask(KernelTaskScheduler, result, early, body, block, nullptr, CurrentThreadState());
  }
  _ThreadLocalData *state_ = nullptr;
};

TEST_F(Tasks, RootTaskWithoutContinuationDeliversItsResult) {
  UsePool(4);
  DAG result = nullptr;
  EXPECT_EQ(Submit(Double, Int(21), &result), 1);
  EXPECT_EQ(result, Int(42));
  EXPECT_EQ(CurrentThreadState()->taskDeque, nullptr);
  EXPECT_FALSE(RunningTask(CurrentThreadState()));
}

// The root makes a continuation and three children: the continuation runs
// once, after them all, and its value replaces the root's own.
CallBlock *ThreeChildrenCall;
int64_t RootWithThreeChildren(void *parentBlock, int64_t index, void *ownBlock) {
  _ThreadLocalData *state = CurrentThreadState();
  StoreValue(parentBlock, index, Int(-1));
  CreateContinuationTask(KernelTaskScheduler, SumArguments, ThreeChildrenCall, nullptr, state);
  EXPECT_TRUE(CurrentTaskHasContinuation(state));
  for (int64_t i = 1; i <= 3; i++) StartChildTask(KernelTaskScheduler, i, Double, Int(10 * i), nullptr, state);
  // The slot is the continuation's now: this value is dropped.
  StoreValue(parentBlock, 2, Int(1000));
  return 1;
}

TEST_F(Tasks, ContinuationRunsOnceAfterTheTaskAndItsChildren) {
  for (int64_t members : {1, 4}) {
    SCOPED_TRACE(members);
    if (members == 1) UsePool(1);
    CallBlock call;
    ThreeChildrenCall = &call;
    DAG result = nullptr;
    Submit(RootWithThreeChildren, nullptr, &result);
    EXPECT_EQ(call.runs.load(), 1);
    EXPECT_EQ(call.args[1].load(), Word(Int(20)));
    EXPECT_EQ(call.args[2].load(), Word(Int(40)));
    EXPECT_EQ(call.args[3].load(), Word(Int(60)));
    EXPECT_EQ(result, Int(120));
    if (members == 1) {
      // A new pool size takes effect with the next pool.
      StopIdleTaskWorkers();
      KernelOptions.numcpus = 4;
    }
  }
}

// The errors of the task calls fail the tree and reach the starter.
int64_t ContinueTwice(void *, int64_t, void *) {
  static CallBlock call;
  CreateContinuationTask(KernelTaskScheduler, SumArguments, &call, nullptr, CurrentThreadState());
  CreateContinuationTask(KernelTaskScheduler, SumArguments, &call, nullptr, CurrentThreadState());
  return 1;
}
int64_t ChildNumberZero(void *, int64_t, void *) {
  static CallBlock call;
  CreateContinuationTask(KernelTaskScheduler, SumArguments, &call, nullptr, CurrentThreadState());
  StartChildTask(KernelTaskScheduler, 0, Double, Int(1), nullptr, CurrentThreadState());
  return 1;
}
int64_t ChildWithoutContinuation(void *, int64_t, void *) {
  StartChildTask(KernelTaskScheduler, 1, Double, Int(1), nullptr, CurrentThreadState());
  return 1;
}

TEST_F(Tasks, TaskCallErrorsFailTheTree) {
  UsePool(2);
  struct Case {
    TaskBodyFunction body;
    const char *message;
  } cases[] = {
      {ContinueTwice, "continuation task already created for the current task"},
      {ChildNumberZero, "invalid argument given, arg_number must be greater than 0"},
      {ChildWithoutContinuation, "no continuation task found"},
  };
  for (const Case &c : cases) {
    DAG result = nullptr;
    EXPECT_EQ(ErrorOf([&] { Submit(c.body, nullptr, &result); }), c.message);
  }
  // Outside any task there is no current task to give a continuation to.
  EXPECT_FALSE(CurrentTaskHasContinuation(state_));
  EXPECT_FALSE(SetTaskTreeResult(Int(1), nullptr, state_));
  // The scheduler goes on working after failed trees.
  DAG result = nullptr;
  Submit(Double, Int(4), &result);
  EXPECT_EQ(result, Int(8));
}

// Two tasks of one tree fail: the starter sees the first error, and the
// tasks still queued drain without running.
CallBlock *FailingCall;
int64_t FailingChild(void *, int64_t index, void *) {
  FailingCall->childRuns.fetch_add(1);
  KernelException("child %1 failed", Int(index));
}
int64_t RootStartsFailingChildrenThenFails(void *, int64_t, void *) {
  _ThreadLocalData *state = CurrentThreadState();
  CreateContinuationTask(KernelTaskScheduler, SumArguments, FailingCall, nullptr, state);
  for (int64_t i = 1; i <= 5; i++) StartChildTask(KernelTaskScheduler, i, FailingChild, nullptr, nullptr, state);
  KernelException("the root failed");
}
int64_t RootStartsFailingChildren(void *, int64_t, void *) {
  _ThreadLocalData *state = CurrentThreadState();
  CreateContinuationTask(KernelTaskScheduler, SumArguments, FailingCall, nullptr, state);
  for (int64_t i = 1; i <= 5; i++) StartChildTask(KernelTaskScheduler, i, FailingChild, nullptr, nullptr, state);
  return 1;
}

TEST_F(Tasks, OnlyTheFirstErrorReachesTheStarterAndTheRestDrains) {
  UsePool(1);
  CallBlock call;
  FailingCall = &call;
  DAG result = nullptr;
  // One member: the root fails before any child is taken.
  EXPECT_EQ(ErrorOf([&] { Submit(RootStartsFailingChildrenThenFails, nullptr, &result); }), "the root failed");
  EXPECT_EQ(call.childRuns.load(), 0);
  EXPECT_EQ(call.runs.load(), 0);
  // Children run newest first; the first to fail stops the others.
  EXPECT_EQ(ErrorOf([&] { Submit(RootStartsFailingChildren, nullptr, &result); }), "child 5 failed");
  EXPECT_EQ(call.childRuns.load(), 1);
  EXPECT_EQ(call.runs.load(), 0);
  EXPECT_EQ(result, nullptr);
}

TEST_F(Tasks, FailingChildrenOnManyMembersRaiseOneOfTheirErrors) {
  UsePool(4);
  for (int round = 0; round < 20; round++) {
    CallBlock call;
    FailingCall = &call;
    DAG result = nullptr;
    std::string error = ErrorOf([&] { Submit(RootStartsFailingChildren, nullptr, &result); });
    EXPECT_TRUE(error.size() == strlen("child 1 failed") && error.rfind("child ", 0) == 0) << error;
    EXPECT_GE(call.childRuns.load(), 1);
    EXPECT_EQ(call.runs.load(), 0);
  }
}

// Stopping a tree with a result: the first call succeeds, a second fails,
// the starter's early variable holds the value and the rest drains.
std::atomic<int> StopAnswers[2];
int64_t StopTwice(void *parentBlock, int64_t index, void *) {
  _ThreadLocalData *state = CurrentThreadState();
  StopAnswers[0] = SetTaskTreeResult(Int(7), nullptr, state);
  StopAnswers[1] = SetTaskTreeResult(Int(8), nullptr, state);
  static CallBlock call;
  FailingCall = &call;
  CreateContinuationTask(KernelTaskScheduler, SumArguments, &call, nullptr, state);
  StartChildTask(KernelTaskScheduler, 1, FailingChild, nullptr, nullptr, state);
  return 1;
}

TEST_F(Tasks, SetTaskTreeResultAnswersTrueOnce) {
  UsePool(2);
  DAG result = nullptr, early = Int(99);
  EXPECT_EQ(ErrorOf([&] { Submit(StopTwice, nullptr, &result, &early); }), "");
  EXPECT_EQ(StopAnswers[0].load(), 1);
  EXPECT_EQ(StopAnswers[1].load(), 0);
  EXPECT_EQ(early, Int(7));
  EXPECT_EQ(FailingCall->childRuns.load(), 0);
  EXPECT_EQ(FailingCall->runs.load(), 0);
  // Without a stop the early variable is cleared.
  Submit(Double, Int(1), &result, &early);
  EXPECT_EQ(early, nullptr);
  EXPECT_EQ(result, Int(2));
}

// fib by continuations, over blocks that are FOREIGN nodes: a task's block
// holds {n, argument 1, argument 2}. Every few leaves ask for a collection,
// and some subtrees are trees of their own, started inside a task.
const ForeignDescriptor *FibBlockDescriptor() {
  static const ForeignDescriptor *descriptor = NewMarkOnlyDescriptor([](ALGEB node, void *context) {
    auto *stack = static_cast<ThreadLocalMarkStack *>(context);
    MarkDag(node, stack);
    for (int i = 1; i < 3; i++) MarkDag(DAG(ForeignData(node)[i]), stack);
  });
  return descriptor;
}
DAG NewFibBlock(int64_t n) {
  DAG block = NewForeignObject(3, FibBlockDescriptor());
  ForeignData(block)[0] = Word(Int(n));
  return block;
}
std::atomic<int64_t> FibLeaves{0};
int64_t FibAdd(void *parentBlock, int64_t index, void *ownBlock);
void StoreFib(void *parentBlock, int64_t index, DAG value) {
  if (index == 0) {
    if (parentBlock != nullptr) *static_cast<DAG *>(parentBlock) = value;
  } else if (index > 0 && !CurrentTaskHasContinuation(CurrentThreadState())) {
    ForeignData(static_cast<DAG>(parentBlock))[index] = Word(value);
  }
}
int64_t Fib(void *parentBlock, int64_t index, void *ownBlock) {
  _ThreadLocalData *state = CurrentThreadState();
  int64_t n = ImmediateValue(DAG(ForeignData(static_cast<DAG>(ownBlock))[0]));
  if (n < 2) {
    if (FibLeaves.fetch_add(1) % 97 == 0) CollectionRequest(state);
    StoreFib(parentBlock, index, Int(n));
    return 1;
  }
  if (n == 9) {
    // A nested tree: its starter is a pool member already.
    DAG value = nullptr;
    SubmitTask(KernelTaskScheduler, &value, nullptr, Fib, NewFibBlock(8), MarkForeignBlock, state);
    DAG other = nullptr;
    SubmitTask(KernelTaskScheduler, &other, nullptr, Fib, NewFibBlock(7), MarkForeignBlock, state);
    StoreFib(parentBlock, index, Int(ImmediateValue(value) + ImmediateValue(other)));
    return 1;
  }
  CreateContinuationTask(KernelTaskScheduler, FibAdd, NewFibBlock(n), MarkForeignBlock, state);
  StartChildTask(KernelTaskScheduler, 1, Fib, NewFibBlock(n - 1), MarkForeignBlock, state);
  StartChildTask(KernelTaskScheduler, 2, Fib, NewFibBlock(n - 2), MarkForeignBlock, state);
  return 1;
}
int64_t FibAdd(void *parentBlock, int64_t index, void *ownBlock) {
  Word *data = ForeignData(static_cast<DAG>(ownBlock));
  StoreFib(parentBlock, index, Int(ImmediateValue(DAG(data[1])) + ImmediateValue(DAG(data[2]))));
  return 1;
}

TEST_F(Tasks, TreesWithNestedTreesRunThroughCollections) {
  UsePool(4);
  uint64_t collections = CollectionCount.load();
  for (int round = 0; round < 3; round++) {
    DAG result = nullptr;
    SubmitTask(KernelTaskScheduler, &result, nullptr, Fib, NewFibBlock(18), MarkForeignBlock, state_);
    EXPECT_EQ(result, Int(2584));
  }
  EXPECT_GT(CollectionCount.load(), collections);
}
// Two children that can finish only together: each waits for the other to
// have started. Both are pushed on the starter's deque, so they meet only if
// the pool's other member steals one of them while the starter runs the other.
std::atomic<int> MeetingArrivals{0};
std::atomic<int> MeetingsMissed{0};
int64_t MeetTheOther(void *parentBlock, int64_t index, void *ownBlock) {
  (void)ownBlock;
  MeetingArrivals.fetch_add(1);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (MeetingArrivals.load() < 2 && std::chrono::steady_clock::now() < until) sched_yield();
  if (MeetingArrivals.load() < 2) MeetingsMissed.fetch_add(1);
  StoreValue(parentBlock, index, Int(1));
  return 1;
}
CallBlock *MeetingCall;
int64_t RootWithTwoMeetingChildren(void *parentBlock, int64_t index, void *ownBlock) {
  (void)ownBlock;
  _ThreadLocalData *state = CurrentThreadState();
  StoreValue(parentBlock, index, Int(-1));
  CreateContinuationTask(KernelTaskScheduler, SumArguments, MeetingCall, nullptr, state);
  for (int64_t i = 1; i <= 2; i++) StartChildTask(KernelTaskScheduler, i, MeetTheOther, nullptr, nullptr, state);
  return 1;
}

TEST_F(Tasks, AnIdleMemberStealsFromABusyOnesDeque) {
  UsePool(2);
  CallBlock call;
  MeetingCall = &call;
  DAG result = nullptr;
  Submit(RootWithTwoMeetingChildren, nullptr, &result);
  EXPECT_EQ(MeetingsMissed.load(), 0) << "no member took the waiting child's sibling";
  EXPECT_EQ(result, Int(2));
}


TEST_F(Tasks, PoolOfOneRunsEveryTaskOnTheStarter) {
  UsePool(1);
  EXPECT_EQ(TaskSchedulerMembers(), 1);
  DAG result = nullptr;
  SubmitTask(KernelTaskScheduler, &result, nullptr, Fib, NewFibBlock(12), MarkForeignBlock, state_);
  EXPECT_EQ(result, Int(144));
}

// Two threads that are no pool members start trees at the same time: one
// waits for the other's tree (the trees are not mixed), and both get their
// results.
struct StarterJob {
  std::atomic<int> done{0};
  DAG result = nullptr;
};
void RunStarter(void *argument) {
  StarterJob *job = static_cast<StarterJob *>(argument);
  _ThreadLocalData *state = CurrentThreadState();
  UnlockKernelMutex(state);
  for (int i = 0; i < 5; i++)
    SubmitTask(KernelTaskScheduler, &job->result, nullptr, Fib, NewFibBlock(14), MarkForeignBlock, state);
  job->done.store(1);
  LockKernelMutex(state);
}

TEST_F(Tasks, StartersThatAreNoMembersTakeTurns) {
  UsePool(3);
  StarterJob job;
  int64_t id = StartKernelThread(RunStarter, &job, 0, 1);
  ASSERT_GT(id, 0);
  for (int i = 0; i < 5; i++) {
    DAG result = nullptr;
    SubmitTask(KernelTaskScheduler, &result, nullptr, Fib, NewFibBlock(13), MarkForeignBlock, state_);
    EXPECT_EQ(result, Int(233));
  }
  WaitForKernelThreads(1, &id);
  EXPECT_EQ(job.done.load(), 1);
  EXPECT_EQ(job.result, Int(377));
}

TEST_F(Tasks, StoppedIdlePoolIsMadeAgainWithTheNewSize) {
  UsePool(3);
  EXPECT_EQ(TaskSchedulerMembers(), 3);
  DAG result = nullptr;
  Submit(Double, Int(5), &result);
  StopIdleTaskWorkers();
  EXPECT_EQ(TaskSchedulerMembers(), 0);
  KernelOptions.numcpus = 2;
  CallBlock call;
  ThreeChildrenCall = &call;
  Submit(RootWithThreeChildren, nullptr, &result);
  EXPECT_EQ(TaskSchedulerMembers(), 2);
  EXPECT_EQ(result, Int(120));
}

// An interrupt while a tree runs: the other kernel threads end (the pool's
// members with them), the starter raises "interrupted" at once, and the next
// tree runs on a new pool.
std::atomic<int> InterruptedLeaves{0};
int64_t LeafThatSpins(void *parentBlock, int64_t index, void *) {
  // Allocates until the interrupt reaches this thread (at an allocation).
  for (int i = 0; i < 1000000; i++) newl2(3, DagTypeBits(EXPSEQ));
  InterruptedLeaves.fetch_add(1);
  StoreValue(parentBlock, index, Int(1));
  return 1;
}
int64_t RootThatInterrupts(void *, int64_t, void *) {
  _ThreadLocalData *state = CurrentThreadState();
  static CallBlock call;
  CreateContinuationTask(KernelTaskScheduler, SumArguments, &call, nullptr, state);
  for (int64_t i = 1; i <= 6; i++) StartChildTask(KernelTaskScheduler, i, LeafThatSpins, nullptr, nullptr, state);
  SetEventBits(kEventInterrupt);
  return 1;
}

TEST_F(Tasks, AnInterruptEndsTheTreeAndThePool) {
  UsePool(4);
  DAG result = nullptr;
  EXPECT_EQ(ErrorOf([&] { Submit(RootThatInterrupts, nullptr, &result); }), "interrupted");
  EXPECT_EQ(TaskSchedulerMembers(), 0);
  EXPECT_EQ(KernelThreadCount.load(), 1);
  CallBlock call;
  ThreeChildrenCall = &call;
  Submit(RootWithThreeChildren, nullptr, &result);
  EXPECT_EQ(result, Int(120));
  EXPECT_EQ(TaskSchedulerMembers(), 4);
}

}  // namespace
