// The kernel vector's mutexes and external tasks: the mutex handlers reached
// with the builtin's argument sequences, task trees of outside functions with
// continuations, children and an early result, their marking while they wait,
// and the entries' refusals outside the task system.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "external/external_internal.h"
#include "numbers/numbers.h"
#include "threads/tasks.h"

namespace {

KKernelVector Kv;

class KernelVectorTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    InitExternalApi(0);
    Kv = DirectKernelVectorInstance();
    state = CurrentThreadState();
  }
  template <class F>
  std::string ErrorOf(F &&body) {
    if (RunTrapped(std::forward<F>(body)) == 0) return "";
    return LastErrorMessage(state);
  }
  _ThreadLocalData *state = nullptr;
};

TEST_F(KernelVectorTasks, MutexCreateTakesOnlyTheEmptySequence) {
  const char *refusal = "MutexCreate does not currently accept options";
  DAG one = newl2(2, DagTypeBits(EXPSEQ));
  DagOp(one, 1) = ImmediateInt(1);
  for (ALGEB options : {ALGEB(nullptr), ImmediateInt(0), one}) {
    EXPECT_EQ(ErrorOf([&] { Kv->KovraMutexCreate(options); }), refusal);
  }
  ALGEB first = nullptr, second = nullptr;
  EXPECT_EQ(ErrorOf([&] { first = Kv->KovraMutexCreate(EmptyExpseq); }), "");
  EXPECT_EQ(ErrorOf([&] { second = Kv->KovraMutexCreate(EmptyExpseq); }), "");
  ASSERT_TRUE(IsInteger(first));
  EXPECT_EQ(IntegerValue(second), IntegerValue(first) + 1);
}

TEST_F(KernelVectorTasks, MutexesLockUnlockAndDestroyThroughTheHandlers) {
  ALGEB id = Kv->KovraMutexCreate(EmptyExpseq);
  std::string n = std::to_string(IntegerValue(id));
  ALGEB answer = nullptr;
  EXPECT_EQ(ErrorOf([&] { answer = Kv->KovraMutexLock(id); }), "");
  EXPECT_EQ(answer, EmptyExpseq);
  EXPECT_EQ(ErrorOf([&] { Kv->KovraMutexDestroy(id); }), "cannot destroy mutex " + n + " while it is locked");
  EXPECT_EQ(ErrorOf([&] { answer = Kv->KovraMutexUnlock(id); }), "");
  EXPECT_EQ(answer, EmptyExpseq);
  EXPECT_EQ(ErrorOf([&] { Kv->KovraMutexUnlock(id); }), "mutex " + n + " is not locked");
  EXPECT_EQ(ErrorOf([&] { Kv->KovraMutexDestroy(id); }), "");
  EXPECT_EQ(ErrorOf([&] { Kv->KovraMutexLock(id); }), "invalid identifier given, no mutex with id " + n);
}

TEST_F(KernelVectorTasks, AMutexEntryWithoutAnIdIsRefusedAsTheBuiltinRefusesIt) {
  for (ALGEB id : {ALGEB(nullptr), EmptyExpseq}) {
    std::string lock = ErrorOf([&] { Kv->KovraMutexLock(id); });
    std::string unlock = ErrorOf([&] { Kv->KovraMutexUnlock(id); });
    std::string destroy = ErrorOf([&] { Kv->KovraMutexDestroy(id); });
    EXPECT_NE(lock.find("MultiThreadInterface"), std::string::npos) << lock;
    EXPECT_EQ(unlock, lock);
    EXPECT_EQ(destroy, "mutex identifier expected");
  }
}

// ---------------------------------------------------------------------------
// Task trees of outside functions
// ---------------------------------------------------------------------------

// What the calls of the task functions saw.
struct Seen {
  void *argument = nullptr;
  int index = -1;
  void *userdata = nullptr;
  void *extra = reinterpret_cast<void *>(1);
};
Seen RootSeen;

int Root(void *argument, int index, void *userdata, void *extra) {
  RootSeen = Seen{argument, index, userdata, extra};
  *static_cast<int64_t *>(argument) += *static_cast<int64_t *>(userdata);
  return 0;
}

TEST_F(KernelVectorTasks, ARootTaskRunsItsFunctionOnTheArgument) {
  for (int flags : {0, 1}) {
    SCOPED_TRACE(flags);
    int64_t argument = 5, userdata = 37;
    void *result = &argument;
    EXPECT_EQ(Kv->KovraTaskStartRoot(&argument, Root, &userdata, nullptr, &result, flags), 1);
    EXPECT_EQ(argument, 42);
    EXPECT_EQ(RootSeen.argument, &argument);
    EXPECT_EQ(RootSeen.index, 0);
    EXPECT_EQ(RootSeen.userdata, &userdata);
    EXPECT_EQ(RootSeen.extra, nullptr);
    // No early result: the caller's variable is left alone.
    EXPECT_EQ(result, &argument);
    EXPECT_FALSE(RunningTask(state));
  }
}

// The root makes a continuation that sums what its children leave in its
// user data; the sum replaces the tree's argument.
struct Sum {
  int64_t slot[8] = {};
  std::atomic<int> childCalls{0};
  std::atomic<int> continuationCalls{0};
  std::atomic<int> wrongExtra{0};
};
Sum *TheSum;
int64_t ChildValues[4] = {0, 10, 20, 30};

int Child(void *argument, int index, void *userdata, void *extra) {
  Sum *sum = static_cast<Sum *>(argument);
  if (sum != TheSum || extra == nullptr) TheSum->wrongExtra++;
  sum->slot[index] = 2 * *static_cast<int64_t *>(userdata);
  sum->childCalls++;
  return 0;
}

int Continuation(void *argument, int index, void *userdata, void *extra) {
  Sum *sum = static_cast<Sum *>(userdata);
  if (index != 0 || extra != nullptr) sum->wrongExtra++;
  sum->continuationCalls++;
  int64_t total = 0;
  for (int64_t v : sum->slot) total += v;
  if (argument != nullptr) *static_cast<int64_t *>(argument) = total;
  return 0;
}

int RootWithChildren(void *argument, int index, void *userdata, void *extra) {
  Kv->KovraCreateContinuationTask(Continuation, TheSum, nullptr);
  for (int i = 1; i <= 3; i++) Kv->KovraStartChildTask(i, Child, &ChildValues[i], nullptr);
  *static_cast<int64_t *>(argument) = -1;
  return 0;
}

TEST_F(KernelVectorTasks, ChildrenFillTheContinuationsDataBeforeItRuns) {
  for (int flags : {0, 1}) {
    SCOPED_TRACE(flags);
    Sum sum;
    TheSum = &sum;
    int64_t argument = 0;
    EXPECT_EQ(Kv->KovraTaskStartRoot(&argument, RootWithChildren, nullptr, nullptr, nullptr, flags), 1);
    EXPECT_EQ(sum.childCalls.load(), 3);
    EXPECT_EQ(sum.continuationCalls.load(), 1);
    EXPECT_EQ(sum.wrongExtra.load(), 0);
    EXPECT_EQ(sum.slot[2], 40);
    EXPECT_EQ(argument, 120);
  }
}

// Early results: the first offer wins, later ones are refused.
std::atomic<int> Offers[2];
int OfferTwice(void *argument, int index, void *userdata, void *extra) {
  K_BOOL first = Kv->KovraTaskReturn(userdata, nullptr);
  K_BOOL second = Kv->KovraTaskReturn(argument, nullptr);
  Offers[0] = int(first);
  Offers[1] = int(second);
  return 0;
}

TEST_F(KernelVectorTasks, TheFirstEarlyResultWins) {
  int64_t argument = 0, value = 9;
  void *result = nullptr;
  Kv->KovraTaskStartRoot(&argument, OfferTwice, &value, nullptr, &result, 0);
  EXPECT_EQ(Offers[0].load(), 1);
  EXPECT_EQ(Offers[1].load(), 0);
  EXPECT_EQ(result, &value);
  // Without a place for it the result is dropped, and the tree still ran.
  Offers[0] = Offers[1] = -1;
  Kv->KovraTaskStartRoot(&argument, OfferTwice, &value, nullptr, nullptr, 0);
  EXPECT_EQ(Offers[0].load(), 1);
  EXPECT_EQ(Offers[1].load(), 0);
}

int ChildOffering(void *argument, int index, void *userdata, void *extra) {
  Kv->KovraTaskReturn(userdata, nullptr);
  return Child(argument, index, userdata, extra);
}

int RootWithOfferingChildren(void *argument, int index, void *userdata, void *extra) {
  Kv->KovraCreateContinuationTask(Continuation, TheSum, nullptr);
  for (int i = 1; i <= 3; i++) Kv->KovraStartChildTask(i, ChildOffering, &ChildValues[i], nullptr);
  return 0;
}

TEST_F(KernelVectorTasks, AnEarlyResultOfAChildEndsTheTreeWithIt) {
  Sum sum;
  TheSum = &sum;
  int64_t argument = 0;
  void *result = nullptr;
  Kv->KovraTaskStartRoot(&argument, RootWithOfferingChildren, nullptr, nullptr, &result, 0);
  ASSERT_NE(result, nullptr);
  int64_t *v = static_cast<int64_t *>(result);
  EXPECT_TRUE(v == &ChildValues[1] || v == &ChildValues[2] || v == &ChildValues[3]);
}

TEST_F(KernelVectorTasks, TheTaskEntriesRefuseCallersOutsideTheTaskSystem) {
  EXPECT_EQ(ErrorOf([&] { Kv->KovraCreateContinuationTask(Continuation, nullptr, nullptr); }),
            "KovraCreateContinuationTask called outside of Task System, use KovraTaskStartRoot to create the "
            "initial task");
  EXPECT_EQ(ErrorOf([&] { Kv->KovraStartChildTask(1, Child, nullptr, nullptr); }),
            "KovraStartChildTask called outside of Task System, use KovraTaskStartRoot to create the initial task");
  EXPECT_EQ(Kv->KovraTaskReturn(nullptr, nullptr), 0);
}

// The scheduler's own refusals reach the root's caller.
int ContinueTwice(void *, int, void *, void *) {
  Kv->KovraCreateContinuationTask(Continuation, TheSum, nullptr);
  Kv->KovraCreateContinuationTask(Continuation, TheSum, nullptr);
  return 0;
}
int ChildWithoutContinuation(void *, int, void *, void *) {
  Kv->KovraStartChildTask(1, Child, &ChildValues[1], nullptr);
  return 0;
}
int ChildNumberZero(void *, int, void *, void *) {
  Kv->KovraCreateContinuationTask(Continuation, TheSum, nullptr);
  Kv->KovraStartChildTask(0, Child, &ChildValues[1], nullptr);
  return 0;
}
int RaiseInTask(void *, int, void *, void *) {
  Kv->KovraRaiseError("task failed with %1", ImmediateInt(3), nullptr);
  return 0;
}

TEST_F(KernelVectorTasks, ErrorsInsideTheTreeReachTheStarter) {
  struct Case {
    int (*root)(void *, int, void *, void *);
    const char *text;
  } cases[] = {
      {ContinueTwice, "continuation task already created for the current task"},
      {ChildWithoutContinuation, "no continuation task found"},
      {ChildNumberZero, "invalid argument given, arg_number must be greater than 0"},
      {RaiseInTask, "task failed with 3"},
  };
  for (const Case &c : cases) {
    for (int flags : {0, 1}) {
      SCOPED_TRACE(std::string(c.text) + (flags ? " without context" : " with context"));
      Sum sum;
      TheSum = &sum;
      int64_t argument = 0;
      EXPECT_EQ(ErrorOf([&] { Kv->KovraTaskStartRoot(&argument, c.root, nullptr, nullptr, nullptr, flags); }), c.text);
      EXPECT_FALSE(RunningTask(state));
    }
  }
}

TEST_F(KernelVectorTasks, ARecordWithoutAFunctionDoesNothing) {
  int64_t argument = 3;
  EXPECT_EQ(Kv->KovraTaskStartRoot(&argument, nullptr, nullptr, nullptr, nullptr, 0), 1);
  EXPECT_EQ(argument, 3);
}

// Marking: a waiting continuation's user data and an early result are kept
// through their mark functions while a collection runs inside the tree.
std::atomic<int> UserMarks, ValueMarks;
void MarkUser(void *) { UserMarks++; }
void MarkValue(void *) { ValueMarks++; }

// The child offers the tree's result and then asks for a collection, while
// the continuation waits for it.
int64_t OfferedValue = 1;
int CollectingChild(void *argument, int index, void *userdata, void *extra) {
  Kv->KovraTaskReturn(&OfferedValue, MarkValue);
  CollectionRequest(CurrentThreadState());
  return Child(argument, index, userdata, extra);
}

int RootOfferingAndCollecting(void *argument, int index, void *userdata, void *extra) {
  Kv->KovraCreateContinuationTask(Continuation, TheSum, MarkUser);
  Kv->KovraStartChildTask(1, CollectingChild, &ChildValues[1], nullptr);
  return 0;
}

TEST_F(KernelVectorTasks, WaitingTasksAndEarlyResultsAreMarkedThroughTheUsersFunctions) {
  Sum sum;
  TheSum = &sum;
  UserMarks = ValueMarks = 0;
  int64_t argument = 0;
  void *result = nullptr;
  uint64_t collections = CollectionCount.load();
  Kv->KovraTaskStartRoot(&argument, RootOfferingAndCollecting, nullptr, nullptr, &result, 0);
  ASSERT_GT(CollectionCount.load(), collections);
  EXPECT_GT(UserMarks.load(), 0);
  EXPECT_GT(ValueMarks.load(), 0);
  EXPECT_EQ(result, &OfferedValue);
}

}  // namespace

namespace {

// The caller's context: every task of a tree started without flag 0 runs in a
// fresh activation whose parent is the starter's.
ActivationRecord *Starter;
std::atomic<int> InContext, OutOfContext;
void CountContext() {
  ActivationRecord *a = CurrentEvalActivation(CurrentThreadState());
  if (a->parent == Starter)
    InContext++;
  else
    OutOfContext++;
}

int ChildInContext(void *argument, int index, void *userdata, void *extra) {
  CountContext();
  return Child(argument, index, userdata, extra);
}
int ContinuationInContext(void *argument, int index, void *userdata, void *extra) {
  CountContext();
  return Continuation(argument, index, userdata, extra);
}
int RootInContext(void *argument, int index, void *userdata, void *extra) {
  CountContext();
  Kv->KovraCreateContinuationTask(ContinuationInContext, TheSum, nullptr);
  for (int i = 1; i <= 3; i++) Kv->KovraStartChildTask(i, ChildInContext, &ChildValues[i], nullptr);
  return 0;
}

TEST_F(KernelVectorTasks, TasksRunInTheStartersContextUnlessFlagZeroIsSet) {
  Starter = CurrentEvalActivation(state);
  for (int flags : {0, 1}) {
    SCOPED_TRACE(flags);
    Sum sum;
    TheSum = &sum;
    InContext = OutOfContext = 0;
    int64_t argument = 0;
    Kv->KovraTaskStartRoot(&argument, RootInContext, nullptr, nullptr, nullptr, flags);
    EXPECT_EQ(argument, 120);
    EXPECT_EQ(InContext.load(), flags == 0 ? 5 : 0);
    EXPECT_EQ(OutOfContext.load(), flags == 0 ? 0 : 5);
  }
}

// A task of the kernel's own whose block is no external task record: the
// external continuation it makes has no context to inherit, and its child
// finds no continuation data to fill.
Word PlainBlock[4] = {0, 0, 0xdead0, 0};
std::atomic<int> PlainChildCalls, PlainChildArgument;
int ChildOfPlain(void *argument, int index, void *userdata, void *extra) {
  PlainChildCalls++;
  if (argument != nullptr) PlainChildArgument++;
  return 0;
}
int ContinuationOfPlain(void *argument, int index, void *userdata, void *extra) {
  Kv->KovraCreateContinuationTask(Continuation, TheSum, nullptr);
  Kv->KovraStartChildTask(1, ChildOfPlain, nullptr, nullptr);
  return 0;
}
int64_t PlainRoot(void *, int64_t, void *) {
  CreateContinuationTask(KernelTaskScheduler, [](void *, int64_t, void *) -> int64_t { return 1; }, PlainBlock,
                         nullptr, CurrentThreadState());
  Kv->KovraStartChildTask(1, ContinuationOfPlain, nullptr, nullptr);
  return 1;
}

TEST_F(KernelVectorTasks, TasksUnderAKernelTaskInheritNoContextOfItsBlock) {
  Sum sum;
  TheSum = &sum;
  PlainChildCalls = PlainChildArgument = 0;
  DAG result = nullptr;
  SubmitTask(KernelTaskScheduler, &result, nullptr, PlainRoot, PlainBlock, nullptr, state);
  EXPECT_EQ(sum.continuationCalls.load(), 1);
  EXPECT_EQ(PlainChildCalls.load(), 1);
  EXPECT_EQ(PlainChildArgument.load(), 1);
}

}  // namespace
