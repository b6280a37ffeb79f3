// The kernel event word: the servicing order, what stays pending where
// nothing may raise, the interrupt poster, the resource limits and the status
// report. Stops that end the process run in child processes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "interface/hostapi.h"
#include "numbers/numbers.h"
#include "store/heap.h"
#include "threads/threads.h"

namespace {

// What the front end received, with the event word as it stood then.
struct Received {
  std::string head;
  DAG arguments;
  Word eventWord;
};
std::vector<Received> *Requests = nullptr;

DAG Capture(void *data, DAG request) {
  (void)data;
  if (Requests != nullptr && IsType(request, FUNCTION) && IsType(DagOp(request, 1), NAME))
    Requests->push_back({DagText(DagOp(request, 1)), DagOp(request, 2), KernelEventWord.load()});
  return EmptyExpseq;
}

// Each test starts with an empty word and a front end that records.
class Events : public ::testing::Test {
 protected:
  void SetUp() override {
    state = CurrentThreadState();
    KernelEventWord.store(0);
    CollectionDisableFlag.store(0);
    Requests = &received;
    if (!pushed) {
      PushInterfaceCallback(Capture, nullptr, state);
      pushed = true;
    }
  }
  void TearDown() override {
    KernelEventWord.store(0);
    CollectionDisableFlag.store(1);
    Requests = nullptr;
    CpuLimitSeconds.store(-1);
    HostedMode = 0;
    StopSignalNumber.store(0);
  }
  int Service() {
    return RunTrapped([&] { ServicePendingEvents(KernelEventWord.load(), state); });
  }
  int StatusReports() const {
    int n = 0;
    for (const Received &r : received) n += r.head == "INTERFACE_STATUS";
    return n;
  }
  _ThreadLocalData *state = nullptr;
  std::vector<Received> received;
  static bool pushed;
};
bool Events::pushed = false;

TEST_F(Events, CollectionIsServicedBeforeOneStatusReport) {
  KernelEventWord.store(kEventCollect | kEventStatus);
  EXPECT_EQ(Service(), 0);
  ASSERT_EQ(StatusReports(), 1);
  EXPECT_EQ(received[0].eventWord & kEventCollect, 0u);
  EXPECT_EQ(KernelEventWord.load(), 0u);
  // A second service with the bit already taken sends nothing.
  EXPECT_EQ(Service(), 0);
  EXPECT_EQ(StatusReports(), 1);
}

// The events that end a computation, on the initial thread.
struct EndingCase {
  Word bit;
  int jump;
  int errorKind;
  const char *message;
};

TEST_F(Events, EndingEventsRaiseOnTheInitialThread) {
  const EndingCase cases[] = {
      {kEventInterrupt, kJumpError, kErrorInterrupted, "interrupted"},
      {kEventDeadlock, kJumpError, kErrorDeadlock, "deadlock detected"},
  };
  for (const EndingCase &c : cases) {
    KernelEventWord.store(c.bit);
    state->ErrorKind = 0;
    EXPECT_EQ(Service(), c.jump) << c.message;
    EXPECT_EQ(state->ErrorKind, c.errorKind) << c.message;
    EXPECT_STREQ(LastErrorMessage(state), c.message);
    EXPECT_EQ(KernelEventWord.load(), 0u) << c.message;
  }
}

// The deadlock comes before the interrupt: one raise, the interrupt stays.
TEST_F(Events, DeadlockIsServicedBeforeInterrupt) {
  KernelEventWord.store(kEventDeadlock | kEventInterrupt);
  EXPECT_EQ(Service(), kJumpError);
  EXPECT_STREQ(LastErrorMessage(state), "deadlock detected");
  EXPECT_EQ(KernelEventWord.load(), kEventInterrupt);
}

TEST_F(Events, StopLeavesThroughTheStopJumpWithTheSignalsCode) {
  const struct {
    int signal;
    int32_t code;
  } cases[] = {{0, 0}, {15, 143}, {1, 129}};
  for (const auto &c : cases) {
    KernelEventWord.store(kEventStop | kEventInterrupt);
    StopSignalNumber.store(c.signal);
    EXPECT_EQ(Service(), kJumpStop);
    EXPECT_EQ(state->pendingExitCode, c.code);
    // The stop bit is never taken back.
    EXPECT_EQ(KernelEventWord.load(), kEventStop | kEventInterrupt);
  }
  state->pendingExitCode = 0;
}

TEST_F(Events, NothingRunsUnderACollectionSuspendDepth) {
  KernelEventWord.store(kEventInterrupt | kEventStatus | kEventCollect);
  state->suspendDepth++;
  int code = Service();
  state->suspendDepth--;
  EXPECT_EQ(code, 0);
  EXPECT_EQ(KernelEventWord.load(), kEventInterrupt | kEventStatus | kEventCollect);
  EXPECT_EQ(StatusReports(), 0);
}

// Inside a GMP memory callback (a kernel lock counted, no suspend depth) a
// collection may run; the rest waits for the end of the GMP call.
TEST_F(Events, InsideAGmpCallbackOnlyTheCollectionRuns) {
  KernelEventWord.store(kEventInterrupt | kEventStatus | kEventCollect);
  state->gmpState.deferredEvents = 0;
  state->heldKernelLocks++;
  int code = Service();
  state->heldKernelLocks--;
  EXPECT_EQ(code, 0);
  EXPECT_EQ(KernelEventWord.load(), kEventInterrupt | kEventStatus);
  EXPECT_EQ(state->gmpState.deferredEvents, 1);
  EXPECT_EQ(StatusReports(), 0);
  state->gmpState.deferredEvents = 0;
}

TEST_F(Events, PostInterruptAddsNothingToAnEndingEvent) {
  for (Word bit : {kEventStop, kEventInterrupt, kEventDeadlock, kEventCpuLimit}) {
    KernelEventWord.store(bit);
    EXPECT_EQ(RunTrapped([] { PostInterruptEvent(); }), 0);
    EXPECT_EQ(KernelEventWord.load(), bit);
    PostInterruptFromSignal();
    EXPECT_EQ(KernelEventWord.load(), bit);
  }
}

TEST_F(Events, PostInterruptSendsAPendingStatusReportFirst) {
  KernelEventWord.store(kEventStatus);
  EXPECT_EQ(RunTrapped([] { PostInterruptEvent(); }), 0);
  ASSERT_EQ(StatusReports(), 1);
  EXPECT_EQ(received[0].eventWord & kEventInterrupt, 0u);
  EXPECT_EQ(KernelEventWord.load(), kEventInterrupt);
}

// A thread with no kernel state (a host's own thread) in multithreaded mode
// only adds the bit: it has no state to service with or to lock for.
TEST_F(Events, PostInterruptFromAThreadWithoutKernelState) {
  EXPECT_EXIT(
      {
        SetMultithreadedMode(1);
        std::thread([] { PostInterruptEvent(); }).join();
        _exit(KernelEventWord.load() == kEventInterrupt ? 0 : 8);
      },
      ::testing::ExitedWithCode(0), "");
}

// A collection that may not start here must not hold the interrupt back
// for ever.
TEST_F(Events, PostInterruptBesideACollectionThatCannotStart) {
  KernelEventWord.store(kEventCollect);
  CollectionDisableFlag.store(1);
  EXPECT_EQ(RunTrapped([] { PostInterruptEvent(); }), 0);
  EXPECT_EQ(KernelEventWord.load(), kEventCollect | kEventInterrupt);
}

TEST_F(Events, HandleInterruptWithoutRaising) {
  KernelEventWord.store(kEventInterrupt);
  state->ErrorKind = 0;
  EXPECT_EQ(RunTrapped([&] { HandleInterruptEvent(state, 0); }), 0);
  EXPECT_EQ(KernelEventWord.load(), 0u);
  EXPECT_EQ(state->ErrorKind, kErrorInterrupted);
}

TEST_F(Events, CpuLimitIsReachedOnlyPastIt) {
  const struct {
    int64_t limit;
    double used;
    bool reached;
  } cases[] = {{-1, 1e9, false}, {10, 10.0, false}, {10, 10.001, true}, {1, 0.5, false}};
  for (const auto &c : cases) {
    KernelEventWord.store(0);
    CpuLimitSeconds.store(c.limit);
    CheckResourceLimits(c.used);
    EXPECT_EQ(KernelEventWord.load() == kEventCpuLimit, c.reached) << c.limit << " " << c.used;
  }
}

TEST_F(Events, StatusCpuValueInWholeMilliseconds) {
  EXPECT_EQ(StatusCpuValue(0.0), ImmediateInt(0));
  DAG x = StatusCpuValue(1.2345);
  ASSERT_TRUE(IsType(x, FLOAT));
  EXPECT_EQ(DagOp(x, 1), ImmediateInt(1234));
  EXPECT_EQ(DagOp(x, 2), ImmediateInt(-3));
}

TEST_F(Events, StatusReportSendsEightCounts) {
  int64_t collections = int64_t(CollectionCount.load());
  EXPECT_EQ(RunTrapped([] { ReportStatus(); }), 0);
  ASSERT_EQ(StatusReports(), 1);
  DAG a = received[0].arguments;
  ASSERT_TRUE(IsType(a, EXPSEQ));
  ASSERT_EQ(DagLength(a), 9u);
  EXPECT_EQ(DagOp(a, 2), NewInteger(GetHeapSizeWords()));
  EXPECT_TRUE(IsType(DagOp(a, 3), FLOAT) || DagOp(a, 3) == ImmediateInt(0));
  EXPECT_EQ(DagOp(a, 4), ImmediateInt(0));
  EXPECT_EQ(DagOp(a, 5), ImmediateInt(0));
  EXPECT_EQ(DagOp(a, 8), NewInteger(collections));
}

// The words the last collection returned go out as kernelopts(gcwordsreturned)
// reports them.
TEST_F(Events, StatusReportSendsTheWordsCollectionsReturned) {
  for (int i = 0; i < 20000; i++) newl2(16, DagTypeBits(LIST));
  CollectionRequest(state);
  int64_t returned = CollectionWordsReturned.load();
  uint64_t cycles = CollectionCount.load();
  ASSERT_GT(returned, 0);
  EXPECT_EQ(RunTrapped([] { ReportStatus(); }), 0);
  ASSERT_EQ(StatusReports(), 1);
  EXPECT_NE(DagOp(received[0].arguments, 6), ImmediateInt(0));
  // Unless the report's own allocations met a collection.
  if (CollectionCount.load() == cycles) {
    EXPECT_EQ(DagOp(received[0].arguments, 6), NewInteger(returned));
    EXPECT_EQ(DagOp(received[0].arguments, 8), NewInteger(int64_t(cycles)));
  }
}

// The collector's end of cycle finds the data limit exceeded on a thread with
// no kernel state, holding the CollectorMutex: nothing may raise or wait
// there, so the stop is taken by the kernel thread's next event service.
TEST_F(Events, DataLimitFoundByTheCollectorStopsOnAKernelThread) {
  EXPECT_EXIT(
      {
        HostedMode = 1;
        KernelOptions.printbytes = 0;
        Memory.datalimitBytes = 8;
        CollectionRequest(state);
        // The collection has returned; the stop waits in the event word.
        if (KernelEventWord.load() == 0) _exit(3);
        int code = Service();
        bool raised = code == kJumpError &&
                      strcmp(LastErrorMessage(state),
                             "Execution stopped: Memory allocation failed.\nPlease see ?alloc for more detail.") == 0;
        // Hosted, the host's process goes on and the stop is not pending any more.
        _exit(raised && KernelEventWord.load() == 0 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        KernelOptions.printbytes = 0;
        Memory.datalimitBytes = 8;
        CollectionRequest(state);
        Service();
        _exit(5);
      },
      ::testing::ExitedWithCode(152), "Execution stopped: Memory allocation failed.");
}

// KovraQuit posts an interrupt before it asks every kernel thread to stop.
TEST_F(Events, QuitPostsTheInterruptAndTheStop) {
  EXPECT_EXIT(
      {
        KovraQuit(1);
        _exit(KernelEventWord.load() == (kEventStop | kEventInterrupt) ? 0 : 6);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Events, StatusReportStaysPendingWhileThreadsWorkOutside) {
  KernelEventWord.store(kEventStatus);
  BusyOutsideCount.fetch_add(1);
  EXPECT_EQ(Service(), 0);
  BusyOutsideCount.fetch_sub(1);
  EXPECT_EQ(StatusReports(), 0);
  EXPECT_EQ(KernelEventWord.load(), kEventStatus);
}

// Behind a front end the CPU limit ends the process with INTERFACE_STOP(137, text).
TEST_F(Events, CpuLimitStopsTheProcess) {
  EXPECT_EXIT(
      {
        Requests = nullptr;
        PushInterfaceCallback(
            [](void *, DAG request) -> DAG {
              DAG a = DagOp(request, 2);
              fprintf(stderr, "%s %lld %s\n", DagText(DagOp(request, 1)), (long long)ImmediateValue(DagOp(a, 1)),
                      DagText(DagOp(a, 2)));
              return EmptyExpseq;
            },
            nullptr, state);
        KernelEventWord.store(kEventCpuLimit | kEventInterrupt);
        Service();
        _exit(0);
      },
      ::testing::ExitedWithCode(137), "INTERFACE_STOP 137 Execution stopped: CPU time limit reached.");
}

// A host in the same process keeps running: the computation ends with the error.
TEST_F(Events, HostedCpuLimitRaises) {
  HostedMode = 1;
  KernelEventWord.store(kEventCpuLimit);
  EXPECT_EQ(Service(), kJumpError);
  EXPECT_STREQ(LastErrorMessage(state), "Execution stopped: CPU time limit reached.");
  EXPECT_EQ(state->ErrorKind, kErrorInterrupted);
  EXPECT_EQ(KernelEventWord.load(), 0u);
}

// The timer that kernelopts(cpulimit) arms reaches a computation that
// neither allocates nor collects.
TEST_F(Events, CpuLimitTimerSetsTheBit) {
  EXPECT_EXIT(
      {
        SetCpuLimit(1);
        volatile uint64_t spin = 0;
        while ((KernelEventWord.load() & kEventCpuLimit) == 0) spin = spin + 1;
        _exit(GetProcessCpuTime() > 1.0 ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
