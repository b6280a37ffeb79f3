// Fatal stops and signal handlers: the static INTERFACE_STOP call, the
// out-of-memory stop through a loopback front end, and every handler path,
// each signal in a child process of its own.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "eval/errors.h"
#include "eval/eval.h"
#include "store/heap.h"

namespace {

const char kOutOfMemoryText[] = "Execution stopped: Memory allocation failed.\nPlease see ?alloc for more detail.";

struct ChildResult {
  int status = -1;  // the exit code, or 1000 + the signal that ended it
  std::string out;  // what it wrote to the descriptor given to it
};

// Runs body in a child whose descriptor `fd` (and, when wanted, standard
// output) feeds a socket the parent reads to the end.
template <class F>
ChildResult InChild(F &&body, bool captureStdout = false) {
  int sv[2];
  ChildResult r;
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return r;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(sv[0]);
    if (captureStdout) dup2(sv[1], STDOUT_FILENO);
    body(sv[1]);
    _exit(99);
  }
  close(sv[1]);
  char buffer[512];
  ssize_t n;
  while ((n = read(sv[0], buffer, sizeof buffer)) > 0) r.out.append(buffer, size_t(n));
  close(sv[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  return r;
}

class FatalStops : public ::testing::Test {
 protected:
  void TearDown() override {
    HostedMode = 0;
    KernelEventWord.store(0);
  }
};

TEST_F(FatalStops, StopCallCarriesTheCodeAndAMessageThatFits) {
  const std::string fits(255, 'x'), tooLong(256, 'y');
  const struct {
    const char *message;
    Word length;
    const char *sent;
  } cases[] = {{"Execution stopped: CPU time limit reached.", 3, "Execution stopped: CPU time limit reached."},
               {fits.c_str(), 3, fits.c_str()},
               {tooLong.c_str(), 3, "Error mssage too long"},
               {nullptr, 2, nullptr}};
  for (const auto &c : cases) {
    DAG call = BuildStopCall(9, c.message);
    ASSERT_TRUE(IsType(call, FUNCTION));
    EXPECT_STREQ(DagText(DagOp(call, 1)), "INTERFACE_STOP");
    DAG a = DagOp(call, 2);
    ASSERT_TRUE(IsType(a, EXPSEQ));
    ASSERT_EQ(DagLength(a), c.length);
    EXPECT_EQ(DagOp(a, 1), ImmediateInt(137));
    if (c.sent == nullptr) continue;
    DAG s = DagOp(a, 2);
    ASSERT_TRUE(IsType(s, STRING));
    EXPECT_STREQ(DagText(s), c.sent);
    EXPECT_EQ(DagLength(s), strlen(c.sent) / 8 + 4);
    EXPECT_EQ(DagOp(s, 2), EmptyExpseq);
  }
}

TEST_F(FatalStops, FatalStopWithoutMessageSendsTheCodeAlone) {
  EXPECT_EXIT(
      {
        PushInterfaceCallback(
            [](void *, DAG request) -> DAG {
              fprintf(stderr, "elements %lld\n", (long long)DagLength(DagOp(request, 2)) - 1);
              return EmptyExpseq;
            },
            nullptr, CurrentThreadState());
        FatalStop(3, nullptr);
      },
      ::testing::ExitedWithCode(131), "elements 1");
}

// A collector or pool thread has no kernel state, in single-threaded mode
// too: it aborts with the thread's id and the message instead of telling a
// front end.
TEST_F(FatalStops, FatalStopOnAThreadWithoutKernelStateDuringACollectionAborts) {
  ASSERT_EQ(MultithreadedMode, 0);
  EXPECT_DEATH(
      {
        PushInterfaceCallback([](void *, DAG) -> DAG { _exit(7); }, nullptr, CurrentThreadState());
        CollectionRunningFlag.store(1);
        std::thread([] { FatalStop(9, "the collector's stop"); }).join();
      },
      "GC Thread signalAbort 0x[0-9a-f]+ the collector's stop");
}

TEST_F(FatalStops, OutOfMemoryWritesThePreparedTextToTheFrontEnd) {
  ChildResult r = InChild([](int fd) {
    FrontEndStopDescriptor = fd;
    StopOutOfMemory();
  });
  EXPECT_EQ(r.status, 152);
  EXPECT_EQ(r.out, std::string(kOutOfMemoryText) + "\n");
}

// The stop waits for the other threads a bounded time and never for the
// kernel mutex: a new kernel thread whose heap cannot be set up stops while
// its creator holds that mutex, waiting for the new thread.
TEST_F(FatalStops, OutOfMemoryStopsWhileAnotherThreadHoldsTheKernelMutex) {
  ChildResult r = InChild([](int fd) {
    alarm(10);
    SetMultithreadedMode(1);
    pthread_mutex_lock(&CollectorMutex);
    std::thread([fd] {
      FrontEndStopDescriptor = fd;
      StopOutOfMemory();
    }).join();
  });
  EXPECT_EQ(r.status, 152) << "1014: the stop waited for the mutex until the alarm";
  EXPECT_EQ(r.out, std::string(kOutOfMemoryText) + "\n");
}

TEST_F(FatalStops, SecondOutOfMemoryPrintsAndExits) {
  ChildResult r = InChild(
      [](int) {
        StopInProgress.store(1);
        StopOutOfMemory();
      },
      true);
  EXPECT_EQ(r.status, 152);
  EXPECT_EQ(r.out, std::string(kOutOfMemoryText) + "\n");
}

TEST_F(FatalStops, HostedOutOfMemoryRaisesEveryTime) {
  HostedMode = 1;
  _ThreadLocalData *state = CurrentThreadState();
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(RunTrapped([] { StopOutOfMemory(); }), kJumpError);
    EXPECT_STREQ(LastErrorMessage(state), kOutOfMemoryText);
  }
  EXPECT_EQ(StopInProgress.load(), 0);
}

// A signal raised in a child after the given installation: exit status and
// the text on standard error.
struct SignalCase {
  const char *what;
  void (*install)();
  int signal;
  int status;
  const char *text;
};

void Startup() { InstallStartupSignalHandlers(); }
void Runtime() { InstallRuntimeSignalHandlers(); }
void StopBegun() {
  InstallRuntimeSignalHandlers();
  signal(SIGSEGV, ExitOnSignal);
}

TEST_F(FatalStops, SignalPaths) {
  const SignalCase cases[] = {
      {"start-up SIGSEGV", Startup, SIGSEGV, 1, "Signal received during initialization: SIGSEGV (11)\n"},
      {"start-up SIGABRT", Startup, SIGABRT, 1, "Signal received during initialization: SIGABRT (6)\n"},
      {"start-up SIGINT", Startup, SIGINT, 1, "Signal received during initialization: SIGINT (2)\n"},
      {"fault SIGSEGV", Runtime, SIGSEGV, 1, "Execution stopped: fatal signal SIGSEGV (11)\n"},
      {"fault SIGBUS", Runtime, SIGBUS, 1, "Execution stopped: fatal signal SIGBUS (7)\n"},
      {"fault SIGFPE", Runtime, SIGFPE, 1, "Execution stopped: fatal signal SIGFPE (8)\n"},
      {"fault SIGILL", Runtime, SIGILL, 1, "Execution stopped: fatal signal SIGILL (4)\n"},
      {"abort", Runtime, SIGABRT, 1000 + SIGABRT, ""},
      {"idle SIGTERM", Runtime, SIGTERM, 143, ""},
      {"idle SIGHUP", Runtime, SIGHUP, 129, ""},
      {"after a stop began", StopBegun, SIGSEGV, 1, ""},
  };
  for (const SignalCase &c : cases) {
    ChildResult r = InChild([&](int fd) {
      dup2(fd, STDERR_FILENO);
      c.install();
      raise(c.signal);
    });
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.out, c.text) << c.what;
  }
}

// Each level keeps a kilobyte live across the call, so the recursion cannot
// become a loop and overflows the stack.
volatile int DeepestLevel = 1 << 30;
int Deep(int n) {
  volatile char pad[1024];
  pad[0] = char(n);
  if (n >= DeepestLevel) return pad[0];
  return Deep(n + 1) + pad[0];
}

// The overflow of the stack itself is a fault like any other: its handler
// runs on a stack of its own and writes the text.
TEST_F(FatalStops, StackOverflowEndsWithTheFaultText) {
  ChildResult r = InChild([](int fd) {
    dup2(fd, STDERR_FILENO);
    // On a thread of a known, small stack, which installs the handlers as
    // the session's thread does.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 1 << 20);
    pthread_t thread;
    pthread_create(
        &thread, &attributes,
        [](void *) -> void * {
          InstallRuntimeSignalHandlers();
          Deep(0);
          return nullptr;
        },
        nullptr);
    pthread_join(thread, nullptr);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Execution stopped: fatal signal SIGSEGV (11)\n");
}

TEST_F(FatalStops, InterruptSignalReturnsAndPostsTheInterrupt) {
  ChildResult r = InChild([](int) {
    InstallRuntimeSignalHandlers();
    raise(SIGINT);
    bool first = KernelEventWord.load() == kEventInterrupt;
    KernelEventWord.store(0);
    raise(SIGINT);
    bool second = KernelEventWord.load() == kEventInterrupt;
    raise(SIGPIPE);
    _exit(first && second ? 0 : 1);
  });
  EXPECT_EQ(r.status, 0);
}

// While a statement runs the stop is orderly: the bit is set for the next
// poll and the process goes on to meet it; a second request ends the process.
TEST_F(FatalStops, TerminationDuringAStatement) {
  ChildResult first = InChild([](int) {
    InstallRuntimeSignalHandlers();
    GlobalKernelState->interfaceStackDepth++;
    raise(SIGTERM);
    _exit(KernelEventWord.load() == kEventStop && StopSignalNumber.load() == SIGTERM ? 7 : 1);
  });
  EXPECT_EQ(first.status, 7);
  ChildResult second = InChild([](int) {
    InstallRuntimeSignalHandlers();
    GlobalKernelState->interfaceStackDepth++;
    raise(SIGTERM);
    raise(SIGTERM);
    _exit(2);
  });
  EXPECT_EQ(second.status, 143);
}

// A computation that meets no safe point (one long call of a library) does
// not keep the process alive: the stop ends it after a grace period.
TEST_F(FatalStops, TerminationThatMeetsNoSafePointEndsTheProcess) {
  ChildResult r = InChild([](int) {
    InstallRuntimeSignalHandlers();
    GlobalKernelState->interfaceStackDepth++;
    raise(SIGTERM);
    for (int i = 0; i < 600; i++) usleep(100000);
    _exit(2);
  });
  EXPECT_EQ(r.status, 143);
}

TEST_F(FatalStops, InstallationCoversTheLinuxSignalsOnly) {
  ChildResult r = InChild([](int) {
    InstallRuntimeSignalHandlers();
    struct sigaction a;
    for (int s : {SIGINT, SIGILL, SIGFPE, SIGSEGV, SIGBUS, SIGTERM, SIGABRT, SIGHUP, SIGQUIT}) {
      sigaction(s, nullptr, &a);
      if (a.sa_handler != RuntimeSignalHandler) _exit(10 + s);
    }
    for (int s : {SIGCHLD, SIGSTKFLT, SIGTTIN, SIGTTOU}) {
      sigaction(s, nullptr, &a);
      if (a.sa_handler != SIG_DFL) _exit(50 + s);
    }
    sigaction(SIGPIPE, nullptr, &a);
    if (a.sa_handler != SIG_IGN) _exit(90);
    ResetSignalHandlers();
    sigaction(SIGSEGV, nullptr, &a);
    _exit(a.sa_handler == SIG_DFL ? 0 : 91);
  });
  EXPECT_EQ(r.status, 0);
}

TEST_F(FatalStops, HostedModeInstallsNothing) {
  ChildResult r = InChild([](int) {
    HostedMode = 1;
    // What the process had before (a sanitizer runtime may have its own).
    const int signals[] = {SIGINT, SIGSEGV, SIGTERM, SIGPIPE};
    struct sigaction before[4], a;
    for (int i = 0; i < 4; i++) sigaction(signals[i], nullptr, &before[i]);
    InstallStartupSignalHandlers();
    InstallRuntimeSignalHandlers();
    for (int i = 0; i < 4; i++) {
      sigaction(signals[i], nullptr, &a);
      if (a.sa_handler != before[i].sa_handler) _exit(10 + signals[i]);
    }
    _exit(0);
  });
  EXPECT_EQ(r.status, 0);
}

}  // namespace
