// The run-time entries of the kernel vector as outside code calls them: the
// error trap and its flag, error procedures, the GMP allocator stack, threads
// that register from outside, interrupts and time limits, memory held outside
// the heap and the collector's stack base.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

#include "eval/errors.h"
#include "eval/eval.h"
#include "external/external_internal.h"
#include "io/io.h"
#include "numbers/numbers.h"
#include "platform/frontend_interrupt.h"

namespace {

class RuntimeControl : public ::testing::Test {
 protected:
  void SetUp() override {
    InitExternalApi(0);
    kv = DirectKernelVectorInstance();
    state = CurrentThreadState();
  }
  // "" when body returned, else the text of the error it raised.
  template <class F>
  std::string ErrorOf(F &&body) {
    if (RunTrapped(std::forward<F>(body)) == 0) return "";
    return LastErrorMessage(state);
  }
  int64_t ProcDepth() const { return state->errorProcBase == nullptr ? 0 : state->errorProcTop - state->errorProcBase; }
  KKernelVector kv = nullptr;
  _ThreadLocalData *state = nullptr;
};

// Outside code's functions handed to the trap read the kernel vector through this.
KKernelVector TrapVector;
Word FlagSeenInside;

ALGEB RaiseOrdinary(void *data) {
  FlagSeenInside = InTrappedExternalCall(CurrentThreadState());
  TrapVector->KovraRaiseError("failed with %1", static_cast<ALGEB>(data), nullptr);
  return ImmediateInt(1);
}

ALGEB AnswerData(void *data) {
  FlagSeenInside = InTrappedExternalCall(CurrentThreadState());
  return static_cast<ALGEB>(data);
}

// An inner trap that fails, inside an outer one that goes on.
K_BOOL InnerFlag;
Word FlagAfterInner;
ALGEB TrapInner(void *data) {
  InnerFlag = 0;
  ALGEB inner = TrapVector->KovraTrapError(RaiseOrdinary, data, &InnerFlag);
  FlagAfterInner = InTrappedExternalCall(CurrentThreadState());
  return inner == nullptr ? ImmediateInt(7) : inner;
}

ALGEB RaiseInterrupt(void *) {
  CurrentThreadState()->ErrorKind = kErrorInterrupted;
  TrapVector->KovraCheckInterrupt();
  return ImmediateInt(1);
}

void *TestAlloc(size_t bytes) { return malloc(bytes); }
void *TestRealloc(void *p, size_t, size_t bytes) { return realloc(p, bytes); }
void TestFree(void *p, size_t) { free(p); }

ALGEB AllocatorInside(void *) {
  FlagSeenInside = CurrentGmpAllocatorRecord()->alloc == AllocGmpLimbsInHeap;
  return ImmediateInt(1);
}

TEST_F(RuntimeControl, TrapErrorReportsAnOrdinaryErrorThroughItsFlag) {
  TrapVector = kv;
  K_BOOL flag = 5;
  EXPECT_EQ(kv->KovraTrapError(RaiseOrdinary, ImmediateInt(3), &flag), nullptr);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(FlagSeenInside, 1u);
  EXPECT_EQ(InTrappedExternalCall(state), 0u);
  EXPECT_EQ(std::string(LastErrorMessage(state)), "failed with 3");

  flag = 5;
  EXPECT_EQ(kv->KovraTrapError(AnswerData, ImmediateInt(4), &flag), ImmediateInt(4));
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(FlagSeenInside, 1u);
  EXPECT_EQ(InTrappedExternalCall(state), 0u);
}

TEST_F(RuntimeControl, NestedTrapsKeepTheirOwnFlags) {
  TrapVector = kv;
  K_BOOL outer = 5;
  EXPECT_EQ(kv->KovraTrapError(TrapInner, ImmediateInt(3), &outer), ImmediateInt(7));
  EXPECT_EQ(InnerFlag, 1);
  EXPECT_EQ(outer, 0);
  EXPECT_EQ(FlagAfterInner, 1u);
  EXPECT_EQ(InTrappedExternalCall(state), 0u);
}

// Other kinds of error pass on through the trap; the thread is put back as
// the trap found it all the same, outside allocators included.
TEST_F(RuntimeControl, TrapErrorRestoresFlagAndAllocatorsWhenAnInterruptPassesThrough) {
  TrapVector = kv;
  kv->KovraPushGMPAllocators(TestAlloc, TestRealloc, TestFree);
  int64_t depth = ProcDepth();
  K_BOOL flag = 5;
  EXPECT_EQ(ErrorOf([&] { kv->KovraTrapError(RaiseInterrupt, nullptr, &flag); }), "interrupt");
  EXPECT_EQ(state->ErrorKind, kErrorInterrupted);
  state->ErrorKind = kErrorOrdinary;
  EXPECT_EQ(flag, 5);
  EXPECT_EQ(InTrappedExternalCall(state), 0u);
  EXPECT_EQ(ProcDepth(), depth);
  EXPECT_EQ(CurrentGmpAllocatorRecord()->alloc, TestAlloc);
  kv->KovraPopGMPAllocators();
}

TEST_F(RuntimeControl, TrapErrorRunsWithTheKernelsAllocators) {
  TrapVector = kv;
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails);
    kv->KovraPushGMPAllocators(TestAlloc, TestRealloc, TestFree);
    int64_t depth = ProcDepth();
    K_BOOL flag = 0;
    FlagSeenInside = 0;
    kv->KovraTrapError(fails ? RaiseOrdinary : AllocatorInside, ImmediateInt(1), &flag);
    if (!fails) {
      EXPECT_EQ(FlagSeenInside, 1u);
    }
    EXPECT_EQ(flag, fails ? 1 : 0);
    EXPECT_EQ(CurrentGmpAllocatorRecord()->alloc, TestAlloc);
    EXPECT_EQ(ProcDepth(), depth);
    kv->KovraPopGMPAllocators();
    EXPECT_EQ(CurrentGmpAllocatorRecord()->alloc, AllocGmpLimbsInHeap);
  }
}

TEST_F(RuntimeControl, RaiseErrorPassesOnlyTheArgumentsGiven) {
  struct Case {
    const char *format;
    ALGEB e1, e2;
    const char *text;
  } cases[] = {
      {nullptr, nullptr, nullptr, "unknown error"},
      {"plain", nullptr, nullptr, "plain"},
      {"one %1", ImmediateInt(5), nullptr, "one 5"},
      {"two %1 and %2", ImmediateInt(5), ImmediateInt(6), "two 5 and 6"},
      // An absent first argument ends the list.
      {"lone", nullptr, ImmediateInt(6), "lone"},
      {"after %1 lost %2", nullptr, ImmediateInt(6), "after  lost "},
      // Placeholders beyond the arguments given read nothing further.
      {"short %1 %2", ImmediateInt(5), nullptr, "short 5 "},
      {"three %1 %2 %3", ImmediateInt(5), ImmediateInt(6), "three 5 6 "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ErrorOf([&] { kv->KovraRaiseError(c.format, c.e1, c.e2); }), c.text);
  }
}

// Error procedures of outside code.
std::string ProcMessage;
int ProcRuns;
void RecordProc(const char *message, void *data) {
  ProcRuns++;
  ProcMessage = std::string(message) + "|" + static_cast<const char *>(data);
}

TEST_F(RuntimeControl, ErrorProceduresRunOnlyWhenAnErrorUnwinds) {
  static char data[] = "mine";
  ProcRuns = 0;
  int64_t depth = ProcDepth();
  kv->KovraPushErrorProc(RecordProc, data);
  EXPECT_EQ(ProcDepth(), depth + 1);
  kv->KovraPopErrorProc();
  EXPECT_EQ(ProcDepth(), depth);
  EXPECT_EQ(ProcRuns, 0);

  EXPECT_EQ(ErrorOf([&] {
              kv->KovraPushErrorProc(RecordProc, data);
              kv->KovraRaiseError("gone", nullptr, nullptr);
            }),
            "gone");
  EXPECT_EQ(ProcRuns, 1);
  EXPECT_EQ(ProcMessage, "gone|mine");
  EXPECT_EQ(ProcDepth(), depth);
}

TEST_F(RuntimeControl, AllocatorPushesNestAndAnErrorPopsThem) {
  GmpAllocatorRecord *record = CurrentGmpAllocatorRecord();
  int64_t depth = ProcDepth();
  kv->KovraPushGMPAllocators(TestAlloc, TestRealloc, TestFree);
  EXPECT_EQ(record->alloc, TestAlloc);
  EXPECT_EQ(record->realloc, TestRealloc);
  EXPECT_EQ(record->free, TestFree);
  EXPECT_EQ(ProcDepth(), depth + 1);
  kv->KovraPushGMPAllocators(nullptr, nullptr, nullptr);
  EXPECT_EQ(record->alloc, nullptr);
  kv->KovraPopGMPAllocators();
  EXPECT_EQ(record->alloc, TestAlloc);
  kv->KovraPopGMPAllocators();
  EXPECT_EQ(record->alloc, AllocGmpLimbsInHeap);
  EXPECT_EQ(record->top, nullptr);
  EXPECT_EQ(ProcDepth(), depth);

  EXPECT_EQ(ErrorOf([&] {
              kv->KovraPushGMPAllocators(TestAlloc, TestRealloc, TestFree);
              kv->KovraRaiseError("gone", nullptr, nullptr);
            }),
            "gone");
  EXPECT_EQ(record->alloc, AllocGmpLimbsInHeap);
  EXPECT_EQ(record->top, nullptr);
  EXPECT_EQ(ProcDepth(), depth);
}

void IgnoreProc(const char *, void *) {}

TEST_F(RuntimeControl, AllocatorPopsRefuseAnEmptyOrForeignBottomedStack) {
  GmpAllocatorRecord *record = CurrentGmpAllocatorRecord();
  // The entry slot 205 drops stands in for the one slot 204 would have pushed.
  EXPECT_EQ(ErrorOf([&] {
              kv->KovraPushErrorProc(IgnoreProc, nullptr);
              kv->KovraPopGMPAllocators();
            }),
            "cannot pop GMP allocators, no allocators on stack");
  // The thread's own triple was replaced behind the stack's back.
  record->alloc = TestAlloc;
  EXPECT_EQ(ErrorOf([&] {
              kv->KovraPushGMPAllocators(TestAlloc, TestRealloc, TestFree);
              kv->KovraPopGMPAllocators();
            }),
            "corrupted GMP allocator stack");
  record->alloc = AllocGmpLimbsInHeap;
}

TEST_F(RuntimeControl, OutsideThreadsRegisterAndUnregister) {
  K_INT answers[6] = {};
  bool hadRecord = true;
  std::thread outside([&] {
    answers[0] = kv->KovraRegisterThread(5);
    answers[1] = kv->KovraUnregisterThread();
    answers[2] = kv->KovraRegisterThread(1);
    hadRecord = CurrentGmpAllocatorRecord() != nullptr;
    answers[3] = kv->KovraRegisterThread(1);
    answers[4] = kv->KovraUnregisterThread();
    answers[5] = kv->KovraUnregisterThread();
  });
  outside.join();
  EXPECT_EQ(answers[0], 1);
  EXPECT_EQ(answers[1], 3);
  EXPECT_EQ(answers[2], 0);
  EXPECT_TRUE(hadRecord);
  EXPECT_EQ(answers[3], 2);
  EXPECT_EQ(answers[4], 0);
  EXPECT_EQ(answers[5], 3);
  EXPECT_EQ(MultithreadedMode, 1);
}

// A thread's stack of outside allocators lives in process memory and goes
// with its record.
TEST_F(RuntimeControl, AnOutsideThreadsAllocatorStackGoesWithItsRecord) {
  GmpAllocatorRecord *seen = nullptr;
  K_INT answer = -1;
  std::thread outside([&] {
    kv->KovraRegisterThread(1);
    kv->KovraPushGMPAllocators(TestAlloc, TestRealloc, TestFree);
    seen = CurrentGmpAllocatorRecord();
    answer = kv->KovraUnregisterThread();
    if (CurrentGmpAllocatorRecord() != nullptr) answer = -2;
  });
  outside.join();
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(answer, 0);
}

TEST_F(RuntimeControl, RegisteringIsNeededNoMoreOnKernelThreads) {
  EXPECT_EQ(kv->KovraRegisterThread(1), 2);
  EXPECT_EQ(kv->KovraUnregisterThread(), 3);
  EXPECT_EQ(CurrentGmpAllocatorRecord(), &state->gmpState.record);
}

TEST_F(RuntimeControl, NothingPendingAnswersMinusOneAndZero) {
  EXPECT_EQ(kv->KovraCheckInterrupt(), -1);
  EXPECT_EQ(kv->KovraQueryInterrupt(), 0);
}

TEST_F(RuntimeControl, AnInterruptBeingRaisedIsReportedAndRaised) {
  state->ErrorKind = kErrorInterrupted;
  EXPECT_EQ(kv->KovraQueryInterrupt(), 1);
  EXPECT_EQ(ErrorOf([&] { kv->KovraCheckInterrupt(); }), "interrupt");
  state->ErrorKind = kErrorOrdinary;
}

TEST_F(RuntimeControl, AnInterruptFromTheFrontEndIsPendingUntilAnEventIsPosted) {
  FrontEndInterruptAnswer.store(0);
  EXPECT_EQ(kv->KovraQueryInterrupt(), 1);
  // Posted with another event, the interrupt waits for that one first.
  KernelEventWord.fetch_or(kEventInterrupt | kEventDeadlock);
  EXPECT_EQ(kv->KovraQueryInterrupt(), 0);
  KernelEventWord.fetch_and(~kEventDeadlock);
  EXPECT_EQ(kv->KovraQueryInterrupt(), 1);
  FrontEndInterruptAnswer.store(-1);
  EXPECT_EQ(kv->KovraQueryInterrupt(), 1);
  // Checking runs the safe point, which raises the posted interrupt.
  EXPECT_EQ(ErrorOf([&] { kv->KovraCheckInterrupt(); }), "interrupted");
  EXPECT_EQ(KernelEventWord.load() & kEventInterrupt, 0u);
  state->ErrorKind = kErrorOrdinary;
  EXPECT_EQ(kv->KovraQueryInterrupt(), 0);
}

TEST_F(RuntimeControl, AnExceededTimeLimitIsRaisedOnce) {
  // The limit: a hundredth of a second of this thread's CPU time, used up.
  while (GetThreadCpuTime() < 0.02) {
  }
  double zero = 0;
  memcpy(&state->timeSliceWords[0], &zero, sizeof zero);
  memcpy(&state->timeSliceWords[1], &zero, sizeof zero);
  state->timeLimitDeadline = 1;
  EXPECT_EQ(kv->KovraQueryInterrupt(), 1);
  EXPECT_EQ(state->timeLimitDeadline, 1u);
  EXPECT_EQ(ErrorOf([&] { kv->KovraCheckInterrupt(); }), "time expired");
  EXPECT_EQ(state->ErrorKind, kErrorTimeExpired);
  EXPECT_EQ(state->timeLimitDeadline, 0u);
  state->ErrorKind = kErrorOrdinary;
  EXPECT_EQ(kv->KovraCheckInterrupt(), -1);
  EXPECT_EQ(kv->KovraQueryInterrupt(), 0);
}

TEST_F(RuntimeControl, ACollectionAskedForIsJoinedByBothPolls) {
  for (bool check : {true, false}) {
    SCOPED_TRACE(check);
    uint64_t before = CollectionCount.load();
    KernelEventWord.fetch_or(kEventCollect);
    if (check)
      EXPECT_EQ(kv->KovraCheckInterrupt(), -1);
    else
      EXPECT_EQ(kv->KovraQueryInterrupt(), 0);
    EXPECT_GT(CollectionCount.load(), before);
    EXPECT_EQ(KernelEventWord.load() & kEventCollect, 0u);
  }
}

TEST_F(RuntimeControl, ExternalMemoryIsCountedInWholeWords) {
  struct Case {
    K_INT bytes;
    int64_t external, temporary;
  } cases[] = {
      {9, 2, 2}, {-9, -2, 0}, {0, 0, 0}, {8, 1, 1}, {1, 1, 1}, {-1, -1, 0}, {-16, -2, 0}, {17, 3, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bytes);
    int64_t external = ExternalWordCount.load(), temporary = TemporaryWordCount.load();
    int64_t heap = GetHeapSizeWords() - external;
    EXPECT_EQ(kv->KovraAccountExternalMemory(c.bytes), external);
    EXPECT_EQ(ExternalWordCount.load() - external, c.external);
    EXPECT_EQ(TemporaryWordCount.load() - temporary, c.temporary);
    EXPECT_EQ(GetHeapSizeWords() - heap, external + c.external);
  }
}

TEST_F(RuntimeControl, TheMostNegativeCountHasAMagnitudeToo) {
  int64_t external = ExternalWordCount.load();
  kv->KovraAccountExternalMemory(INT64_MIN);
  EXPECT_EQ(ExternalWordCount.load(), external - (int64_t(1) << 60));
  ExternalWordCount.store(external);
}

TEST_F(RuntimeControl, StackBaseIsTheCallersAndAnswersTheKernelState) {
  Word *saved = state->stackBase;
  Word *base = saved - 16;
  EXPECT_EQ(kv->KovraSetStackBase(base), static_cast<void *>(state));
  EXPECT_EQ(state->stackBase, base);
  kv->KovraSetStackBase(saved);
}

TEST_F(RuntimeControl, TheDirectStopRefusesAndTheKernelKeepsRunning) {
  EXPECT_EQ(ErrorOf([&] { kv->StopKovra(); }), "cannot quit in the middle of an external call");
  K_BOOL failed = 1;
  EXPECT_EQ(kv->KovraTrapError(AnswerData, ImmediateInt(5), &failed), ImmediateInt(5));
  EXPECT_EQ(failed, 0);
}

}  // namespace
