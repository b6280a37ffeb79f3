// Stops that end the kernel process instead of raising: memory exhaustion,
// the general fatal stop (the CPU time limit), and the signal handlers of
// start-up, of the running kernel and of a stop under way.
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "eval/errors.h"
#include "eval/eval.h"
#include "store/heap.h"

// The exit codes travel as code + 128 to the front end, and the process ends
// with the same number so that a shell or a supervisor sees why.
constexpr int kOutOfMemoryExitCode = 152;
constexpr int kStopCodeOffset = 128;
// A stop waits at most this many yields for the other kernel threads to leave.
constexpr int kStopWaitRounds = 100;
// An orderly stop asked for by a signal that no safe point meets within this
// many seconds (a computation in one long call of a library) ends the
// process all the same, with the code the orderly stop would have given.
constexpr unsigned kStopGraceSeconds = 5;
// The longest stop message (with its NUL) that the static STRING node holds.
constexpr size_t kStopMessageBytes = 256;

static const char kMsgStopOutOfMemory[] =
    "Execution stopped: Memory allocation failed.\nPlease see ?alloc for more detail.";
static const char kMsgStopMessageTooLong[] = "Error mssage too long";
static const char kMsgCollectorThreadAbort[] = "GC Thread signalAbort %p %s\n";
static const char kTextStartupSignal[] = "Signal received during initialization: ";
static const char kTextFatalSignal[] = "Execution stopped: fatal signal ";

int HostedMode = 0;
int FrontEndStopDescriptor = STDERR_FILENO;
void (*FrontEndQuitHook)() = nullptr;
std::atomic<int> StopInProgress{0};
std::atomic<int> StopSignalNumber{0};

// The bytes of the out-of-memory stop, made before memory can run out: the
// text and a newline for a reader of text (standard error, a host in this
// process), a frame for a front end that reads frames.
char PreparedStopMessage[256];
size_t PreparedStopMessageLength = 0;

static const int kHandledSignals[] = {SIGINT, SIGILL, SIGFPE, SIGSEGV, SIGBUS, SIGTERM, SIGABRT, SIGHUP, SIGQUIT};

// ---- Async-signal-safe output ----

static void WriteAll(int fd, const char *bytes, size_t n) {
  while (n > 0) {
    ssize_t k = write(fd, bytes, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return;
    bytes += k;
    n -= size_t(k);
  }
}

// A peer that went away must not end the process with SIGPIPE halfway
// through a stop; a descriptor that is no socket takes a plain write.
static void SendToFrontEnd(const char *bytes, size_t n) {
  int fd = FrontEndStopDescriptor;
  while (n > 0) {
    ssize_t k = send(fd, bytes, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && errno == ENOTSOCK) {
      WriteAll(fd, bytes, n);
      return;
    }
    if (k <= 0) return;
    bytes += k;
    n -= size_t(k);
  }
}

static size_t AppendText(char *buffer, size_t at, size_t size, const char *text) {
  while (*text != '\0' && at + 1 < size) buffer[at++] = *text++;
  buffer[at] = '\0';
  return at;
}

static size_t AppendNumber(char *buffer, size_t at, size_t size, int value) {
  char digits[12];
  int n = 0;
  unsigned v = value < 0 ? 0u - unsigned(value) : unsigned(value);
  do {
    digits[n++] = char('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (value < 0 && at + 1 < size) buffer[at++] = '-';
  while (n > 0 && at + 1 < size) buffer[at++] = digits[--n];
  buffer[at] = '\0';
  return at;
}

const char *SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGTERM: return "SIGTERM";
    case SIGABRT: return "SIGABRT";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return "UNKNOWN";
  }
}

// "<lead><name> (<number>)\n" into buffer, without the C library's
// formatting, which is not safe in a handler.
static size_t FormatSignalText(char *buffer, size_t size, const char *lead, int signal) {
  size_t n = AppendText(buffer, 0, size, lead);
  n = AppendText(buffer, n, size, SignalName(signal));
  n = AppendText(buffer, n, size, " (");
  n = AppendNumber(buffer, n, size, signal);
  return AppendText(buffer, n, size, ")\n");
}

// ---- Installation ----

// A fault that is the overflow of the thread's own stack leaves no room to
// run its handler there: the thread that installs the handlers (the one that
// runs the session) gets a stack of its own for them. Other threads run their
// handlers on their own stacks.
static char HandlerStack[64 * 1024];
static std::atomic<int> HandlerStackTaken{0};

static void UseHandlerStack() {
  stack_t current;
  if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
  if (HandlerStackTaken.exchange(1) != 0) return;
  stack_t s = {};
  s.ss_sp = HandlerStack;
  s.ss_size = sizeof HandlerStack;
  sigaltstack(&s, nullptr);
}

static void InstallHandler(void (*handler)(int)) {
  if (HostedMode) return;
  if (handler != SIG_DFL) UseHandlerStack();
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_ONSTACK;
  for (int s : kHandledSignals) sigaction(s, &action, nullptr);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

void InstallStartupSignalHandlers() { InstallHandler(StartupSignalHandler); }
void ResetSignalHandlers() { InstallHandler(SIG_DFL); }
int InstallRuntimeSignalHandlers() {
  InstallHandler(RuntimeSignalHandler);
  return 1;
}

// ---- The handlers ----

char StartupSignalText[96];

void StartupSignalHandler(int signal) {
  size_t n = FormatSignalText(StartupSignalText, sizeof StartupSignalText, kTextStartupSignal, signal);
  WriteAll(STDERR_FILENO, StartupSignalText, n);
  _exit(1);
}

int SignalStopStatus() {
  int signal = StopSignalNumber.load();
  return signal != 0 ? kStopCodeOffset + signal : 0;
}

static void StopGraceExpired(int) { _exit(SignalStopStatus()); }

static void ArmStopGrace() {
  struct sigaction action = {};
  action.sa_handler = StopGraceExpired;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  alarm(kStopGraceSeconds);
}

// Only lock-free atomics here: the handler may have interrupted the kernel
// anywhere, also inside the allocator or under a lock.
void RuntimeSignalHandler(int signal) {
  switch (signal) {
    case SIGINT:
      PostInterruptFromSignal();
      return;
    case SIGTERM:
    case SIGHUP:
    case SIGQUIT: {
      // A second request, or one while no statement runs to notice the stop
      // bit, ends the process at once.
      bool idle = GlobalKernelState == nullptr ||
                  __atomic_load_n(&GlobalKernelState->interfaceStackDepth, __ATOMIC_RELAXED) == 0;
      if ((KernelEventWord.load() & kEventStop) != 0 || idle) _exit(kStopCodeOffset + signal);
      StopSignalNumber = signal;
      RequestKernelStop();
      ArmStopGrace();
      return;
    }
    case SIGABRT: {
      // abort() means to die by the signal (a core, the status a parent
      // waits for): the default action takes the signal, pending until now.
      struct sigaction action = {};
      action.sa_handler = SIG_DFL;
      sigemptyset(&action.sa_mask);
      sigaction(SIGABRT, &action, nullptr);
      raise(SIGABRT);
      return;
    }
    default: {
      // A fault: returning would run the faulting instruction again.
      char text[96];
      size_t n = FormatSignalText(text, sizeof text, kTextFatalSignal, signal);
      WriteAll(STDERR_FILENO, text, n);
      _exit(1);
    }
  }
}

void ExitOnSignal(int signal) {
  (void)signal;
  _exit(1);
}

// ---- The stops ----

// Other kernel threads see the stop bit at their next event service; the
// stopping thread gives them a bounded number of chances to leave. The
// kernel mutex is only tried, never waited for: the stopping thread may be a
// new one setting its heap up while its creator holds that mutex and waits
// for it, or may hold the mutex itself. A round without it counts as well.
static void WaitForOtherThreadsToLeave() {
  if (!MultithreadedMode) return;
  for (int i = 0; i < kStopWaitRounds; i++) {
    if (pthread_mutex_trylock(&CollectorMutex) == 0) {
      bool left = ParticipantCount == 0;
      pthread_mutex_unlock(&CollectorMutex);
      if (left) return;
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
    sched_yield();
  }
}

// The process ends whatever the front end's side of the quit does.
static void TellFrontEndTheEnd() {
  if (FrontEndQuitHook == nullptr) return;
  try {
    FrontEndQuitHook();
  } catch (...) {
  }
}

void PrepareOutOfMemoryStop() {
  if (PreparedStopMessageLength != 0) return;
  size_t n = AppendText(PreparedStopMessage, 0, sizeof PreparedStopMessage, kMsgStopOutOfMemory);
  PreparedStopMessageLength = AppendText(PreparedStopMessage, n, sizeof PreparedStopMessage, "\n");
}

void StopOutOfMemory() {
  // Nothing here may allocate: memory is gone.
  if (HostedMode) {
    // The host's process is not the kernel's to end, and later exhaustion
    // must raise again, so no stop is recorded.
    RaiseStoreError(kMsgStopOutOfMemory);
  }
  if (StopInProgress.exchange(1) != 0) {
    WriteAll(STDOUT_FILENO, kMsgStopOutOfMemory, sizeof kMsgStopOutOfMemory - 1);
    WriteAll(STDOUT_FILENO, "\n", 1);
    _exit(kOutOfMemoryExitCode);
  }
  InstallHandler(ExitOnSignal);
  RequestKernelStop();
  WaitForOtherThreadsToLeave();
  PrepareOutOfMemoryStop();
  fflush(stdout);
  SendToFrontEnd(PreparedStopMessage, PreparedStopMessageLength);
  TellFrontEndTheEnd();
  _exit(kOutOfMemoryExitCode);
}

// The INTERFACE_STOP call, built outside the heap: a stop may come when the
// heap cannot be trusted, and the call must stay valid while the front end
// reads it.
static Word StopNameNode[5];
static Word StopMessageNode[kStopMessageBytes / 8 + 4];
static Word StopArgumentNode[3];
static Word StopCallNode[3];

static DAG FillStopCall(int exitCode, const char *message) {
  StopNameNode[0] = DagTypeBits(NAME) | 5;
  StopNameNode[1] = 0;
  StopNameNode[2] = Word(EmptyExpseq);
  memset(&StopNameNode[3], 0, 2 * sizeof(Word));
  memcpy(&StopNameNode[3], "INTERFACE_STOP", 14);
  StopArgumentNode[0] = DagTypeBits(EXPSEQ) | (message != nullptr ? 3 : 2);
  StopArgumentNode[1] = Word(ImmediateInt(exitCode));
  if (message != nullptr) {
    if (strlen(message) + 1 > kStopMessageBytes) message = kMsgStopMessageTooLong;
    size_t n = strlen(message);
    memset(StopMessageNode, 0, sizeof StopMessageNode);
    StopMessageNode[0] = DagTypeBits(STRING) | Word(n / 8 + 4);
    StopMessageNode[2] = Word(EmptyExpseq);
    memcpy(&StopMessageNode[3], message, n);
    StopArgumentNode[2] = Word(StopMessageNode);
  }
  StopCallNode[0] = DagTypeBits(FUNCTION) | 3;
  StopCallNode[1] = Word(StopNameNode);
  StopCallNode[2] = Word(StopArgumentNode);
  return StopCallNode;
}

DAG BuildStopCall(int code, const char *message) { return FillStopCall(code + kStopCodeOffset, message); }

DAG OutOfMemoryStopCall() { return FillStopCall(kOutOfMemoryExitCode, kMsgStopOutOfMemory); }

void SetPreparedStopBytes(const char *bytes, size_t n) {
  if (n == 0 || n > sizeof PreparedStopMessage) return;
  memcpy(PreparedStopMessage, bytes, n);
  PreparedStopMessageLength = n;
}

void FatalStop(int code, const char *message) {
  // A collector or pool thread has no kernel state in either mode (in
  // single-threaded mode CurrentThreadState() would answer the initial
  // thread's): it can tell no front end, nor wait for the kernel threads that
  // wait for it.
  if (CollectionRunningFlag.load() != 0 && CurrentKernelStateMirror == nullptr) {
    fprintf(stderr, kMsgCollectorThreadAbort, (void *)pthread_self(), message != nullptr ? message : "");
    abort();
  }
  InstallHandler(ExitOnSignal);
  RequestKernelStop();
  WaitForOtherThreadsToLeave();
  DAG call = BuildStopCall(code, message);
  // The process ends whatever the front end does with the call.
  try {
    InterfaceCallback(call);
  } catch (...) {
  }
  TellFrontEndTheEnd();
  fflush(nullptr);
  _exit(code + kStopCodeOffset);
}
