// Language threads where the language cannot reach: the creation and the
// wait when the process heap refuses their blocks, and the routing of a
// kernel-made thread's output to the evaluation that should show it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "threads/kernel_mutex.h"
#include "threads/language_threads.h"

namespace {

using namespace builtin_test;

constexpr int kMultiThreadInterfaceCode = 614;

class LanguageThreads : public BuiltinTest {
 protected:
  void TearDown() override { InjectThreadAllocationFailure(0); }
};

TEST_F(LanguageThreads, RefusedHeapBlocksGiveTheirMessagesAndStartNoThread) {
  struct Case {
    const char *args;
    const char *message;
  } cases[] = {
      {"1, x, 0", "could not create a new thread, insufficient system resources"},
      {"1, x, 0, 'r'", "could not create a new thread, insufficient system resources"},
      {"2, 0", "could not allocate memory"},
  };
  for (const Case &c : cases) {
    InjectThreadAllocationFailure(1);
    EXPECT_EQ(CallError(kMultiThreadInterfaceCode, c.args), c.message) << c.args;
  }
  // Nothing was started: a wait for the next id is refused.
  std::string next = "2, " + CallText(kMultiThreadInterfaceCode, "3") + " + 1";
  EXPECT_EQ(CallError(kMultiThreadInterfaceCode, next), "invalid thread handle 1");
}

TEST_F(LanguageThreads, ACallWhoseArgumentsRaiseLeavesNothingProtected) {
  // The error procedure of the creation runs before the thread exists.
  DAG name = Parse("unprotected_result");
  EXPECT_NE(CallError(kMultiThreadInterfaceCode, "1, 'f(1/0)', 0, 'unprotected_result'"), "");
  EXPECT_EQ(AllowGC(name), 0);
}

// A stream function of a test: records what it was given.
struct Recorder {
  std::vector<std::string> calls;
  void *data = nullptr;
};
Recorder *ActiveRecorder = nullptr;

DAG RecordStream(void *data, DAG value) {
  ActiveRecorder->data = data;
  ActiveRecorder->calls.push_back(Print(value));
  return EmptyExpseq;
}

// The initial thread's evaluation, as if a host evaluation were running.
struct PushedEvaluation {
  _ThreadLocalData *state;
  explicit PushedEvaluation(TopLevelStreamFunction f, void *data) : state(CurrentThreadState()) {
    PushInterfaceCallback(f, data, state);
    state->interfaceStackDepth++;
  }
  ~PushedEvaluation() { state->interfaceStackDepth--; }
};

TEST_F(LanguageThreads, OutputGoesToTheInitialThreadsStreamButNotTheEndOfStatement) {
  Recorder recorder;
  ActiveRecorder = &recorder;
  int host = 0;
  PushedEvaluation outer(RecordStream, &host);
  // The thread stream function on top of the stack is passed over.
  PushedEvaluation inner(ThreadStreamFunction, nullptr);
  ThreadStreamFunction(nullptr, Parse("INTERFACE_PRINT(x + 1)"));
  DAG done = Parse("INTERFACE_DONE()");
  EXPECT_EQ(ThreadStreamFunction(nullptr, done), done);
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0], "INTERFACE_PRINT(x+1)");
  EXPECT_EQ(recorder.data, &host);
}

struct ThreadOutput {
  DAG value;
  std::atomic<int> finished{0};
};

void SendFromThread(void *argument) {
  auto *output = static_cast<ThreadOutput *>(argument);
  _ThreadLocalData *state = CurrentThreadState();
  UnlockKernelMutex(state);
  ThreadStreamFunction(nullptr, output->value);
  output->finished.store(1);
  LockKernelMutex(state);
}

TEST_F(LanguageThreads, AnotherThreadWithoutAStreamOfItsOwnReachesTheInitialThreads) {
  SetMultithreadedMode(1);
  Recorder recorder;
  ActiveRecorder = &recorder;
  int host = 0;
  PushedEvaluation outer(RecordStream, &host);
  ThreadOutput output{Parse("INTERFACE_PRINT(from_thread)")};
  ProtectFromGC(output.value);
  int64_t id = StartKernelThread(SendFromThread, &output, 0, 1);
  WaitForKernelThreads(1, &id);
  AllowGC(output.value);
  EXPECT_EQ(output.finished.load(), 1);
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0], "INTERFACE_PRINT(from_thread)");
  EXPECT_EQ(recorder.data, &host);
}

// A stream function that refuses its first message with an error of its own.
DAG RefuseFirstStream(void *data, DAG value) {
  bool first = ActiveRecorder->calls.empty();
  RecordStream(data, value);
  if (first) KernelException("stream refused");
  return EmptyExpseq;
}

void RaiseWhereTheResultIsAssigned() { KernelException("no room for the result"); }
void EndWhereTheResultIsAssigned() { ExitKernelThread(CurrentThreadState()); }

// An error outside the thread's statement (the building of its result's
// assignment), and a report that raises, are reported all the same; a thread
// told to end there ends without a word.
TEST_F(LanguageThreads, ErrorsAroundTheStatementAreReportedAndAnEndIsQuiet) {
  struct Case {
    const char *expression;
    void (*fault)();
    TopLevelStreamFunction stream;
    std::vector<std::string> reports;  // the texts each report contains, in order
    const char *result;
  } cases[] = {
      {"x + 1", nullptr, RecordStream, {}, "x+1"},
      {"x + 1", RaiseWhereTheResultIsAssigned, RecordStream, {"no room for the result"}, "thread_result"},
      {"x + 1", RaiseWhereTheResultIsAssigned, RefuseFirstStream, {"no room for the result", "stream refused"},
       "thread_result"},
      {"op(5, [1])", nullptr, RefuseFirstStream, {"op", "stream refused"}, "thread_result"},
      {"x + 1", EndWhereTheResultIsAssigned, RecordStream, {}, "thread_result"},
  };
  SetMultithreadedMode(1);
  DAG name = Parse("thread_result");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expression);
    Recorder recorder;
    ActiveRecorder = &recorder;
    PushedEvaluation outer(c.stream, nullptr);
    assign(name, name, CurrentThreadState());
    ThreadResultFaultHook = c.fault;
    std::string id = CallText(kMultiThreadInterfaceCode, std::string("1, '") + c.expression + "', 0, 'thread_result'");
    CallText(kMultiThreadInterfaceCode, "2, " + id);
    ThreadResultFaultHook = nullptr;
    EXPECT_EQ(recorder.calls.size(), c.reports.size());
    for (size_t i = 0; i < c.reports.size() && i < recorder.calls.size(); i++) {
      EXPECT_EQ(recorder.calls[i].rfind("INTERFACE_EXCEPT(", 0), 0u) << recorder.calls[i];
      EXPECT_NE(recorder.calls[i].find(c.reports[i]), std::string::npos) << recorder.calls[i];
    }
    EXPECT_EQ(Print(eval(name, nullptr, CurrentThreadState())), c.result);
  }
}

}  // namespace
