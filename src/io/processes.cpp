// Processes, system commands and times: callsys and ssystem run a command to
// completion (through /bin/sh unless it starts "CreateProcess:"), launch
// starts one without waiting and records it in the child-process list, wait
// and the reaping at quit wait only on recorded children; the CPU and
// wall-clock times behind timelimit and the statistics.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "builtins/builtin_messages.h"
#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/execution.h"
#include "interface/hostapi.h"
#include "io/iolib.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

extern char **environ;

namespace {

constexpr char kMsgCouldNotExecute[] = "could not execute command, %1; %2";
constexpr char kMsgPositivePid[] = "a positive integer expected for pid";
constexpr char kMsgInvalidPid[] = "invalid pid specifited";  // (sic)
constexpr char kMsgWaitFailed[] = "wait failed";
constexpr char kMsgUnexpectedArguments[] = "unexpected arguments";
constexpr char kMsgOutOfMemory[] = "out of memory";
constexpr char kDirectPrefix[] = "CreateProcess:";
constexpr char kShell[] = "/bin/sh";
// The child list's first capacity; a full list grows to processlimit.
constexpr int64_t kInitialChildCapacity = 50;
// The room strerror_r gets for the reason of a failed start.
constexpr size_t kReasonRoom = 256;

// ---------------------------------------------------------------------------
// The child-process list (under IoLock)
// ---------------------------------------------------------------------------

struct ChildProcessRecord {
  int64_t handle;  // the process id
  int64_t waitFlag;
};

struct ChildProcessList {
  ChildProcessRecord *records = nullptr;
  int64_t count = 0;
  int64_t capacity = 0;
};

ChildProcessList Children;

void AppendChild(int64_t handle) {
  if (Children.records == nullptr) {
    Children.records = static_cast<ChildProcessRecord *>(calloc(kInitialChildCapacity, sizeof(ChildProcessRecord)));
    if (Children.records == nullptr) KernelException(kMsgOutOfMemory);
    Children.capacity = kInitialChildCapacity;
  }
  if (Children.count == Children.capacity) {
    int64_t limit = KernelOptions.processlimit;
    int64_t capacity = limit > Children.count + 1 ? limit : Children.count + 1;
    auto *grown = static_cast<ChildProcessRecord *>(realloc(Children.records, capacity * sizeof(ChildProcessRecord)));
    if (grown == nullptr) KernelException(kMsgOutOfMemory);
    Children.records = grown;
    Children.capacity = capacity;
  }
  Children.records[Children.count++] = {handle, 0};
}

// The last record moves into the place of the first one with that handle.
void RemoveChild(int64_t handle) {
  for (int64_t i = 0; i < Children.count; i++) {
    if (Children.records[i].handle != handle) continue;
    Children.records[i] = Children.records[--Children.count];
    return;
  }
}

bool IsRecordedChild(int64_t handle) {
  for (int64_t i = 0; i < Children.count; i++)
    if (Children.records[i].handle == handle) return true;
  return false;
}

void FreeChildList() {
  free(Children.records);
  Children = ChildProcessList{};
}

// The exit code of a finished child: its status, or 128 + the signal that
// ended it; -1 when neither can be read.
int64_t ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits for one child (blocking, or only polling); answers the pid when it
// ended (its code in *code), 0 when it still runs, -1 when it cannot be
// waited for.
pid_t WaitOnPid(pid_t pid, int64_t *code, bool block) {
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, block ? 0 : WNOHANG);
    if (r < 0 && errno == EINTR) continue;
    if (r > 0 && code != nullptr) *code = ExitCodeOf(status);
    return r;
  }
}

void ReapChildren(bool freeList) {
  IoLockRegion lock;
  int64_t kept = 0;
  for (int64_t i = 0; i < Children.count; i++) {
    ChildProcessRecord r = Children.records[i];
    pid_t done = WaitOnPid(pid_t(r.handle), nullptr, r.waitFlag != 0);
    if (done == 0) Children.records[kept++] = r;
  }
  Children.count = kept;
  if (freeList) FreeChildList();
}

// ResetIoState reaps what has ended and leaves no list behind, on a restart
// as on a first start.
[[maybe_unused]] const bool kResetHookInstalled = [] {
  ResetChildProcessesHook = [](int) { ReapChildren(true); };
  return true;
}();

// ---------------------------------------------------------------------------
// Starting processes
// ---------------------------------------------------------------------------

}  // namespace

int Spawn(SpawnRequest &request, pid_t *pid) {
  if (request.words.empty()) return ENOENT;
  // As everywhere on the path layer, texts that are not UTF-8 never reach the system.
  for (const std::string &w : request.words)
    if (!IsValidUtf8(w.c_str())) return EILSEQ;
  std::vector<char *> argv;
  for (std::string &w : request.words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return ENOMEM;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return ENOMEM;
  }
  if (request.stdOutput >= 0) posix_spawn_file_actions_adddup2(&actions, request.stdOutput, 1);
  // The child gets the three standard streams and nothing else: a kernel
  // file (and a lock on it) must not live on in a command that outlasts it.
  // A kept descriptor is moved into place first; a dup2 onto its own number
  // would leave it close-on-exec, so one already at that number is moved away.
  int moved = -1;
  int firstClosed = kSpawnKeptDescriptor;
  if (request.keepDescriptor >= 0) {
    int source = request.keepDescriptor;
    if (source == kSpawnKeptDescriptor) source = moved = fcntl(source, F_DUPFD_CLOEXEC, kSpawnKeptDescriptor + 1);
    if (source < 0) {
      posix_spawnattr_destroy(&attributes);
      posix_spawn_file_actions_destroy(&actions);
      return errno;
    }
    posix_spawn_file_actions_adddup2(&actions, source, kSpawnKeptDescriptor);
    firstClosed = kSpawnKeptDescriptor + 1;
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, firstClosed);
  if (request.workdir != nullptr) posix_spawn_file_actions_addchdir_np(&actions, request.workdir);
  // The kernel ignores SIGPIPE (a closed front end must not end it); an
  // ignored signal stays ignored across exec, so the child gets the default.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (request.newGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  if (request.newSession) flags |= POSIX_SPAWN_SETSID;
  std::vector<char *> environment;
  if (request.environment != nullptr) {
    for (std::string &e : *request.environment) environment.push_back(e.data());
    environment.push_back(nullptr);
  }
  char **childEnvironment = request.environment != nullptr ? environment.data() : environ;
  posix_spawnattr_setflags(&attributes, flags);
  // The child writes to the same descriptors: what the kernel buffered so far
  // goes out first.
  fflush(stdout);
  fflush(stderr);
  int code = request.searchPath ? posix_spawnp(pid, argv[0], &actions, &attributes, argv.data(), childEnvironment)
                                : posix_spawn(pid, argv[0], &actions, &attributes, argv.data(), childEnvironment);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (moved >= 0) close(moved);
  return code;
}

namespace {

std::vector<std::string> SplitAtBlanks(const std::string &line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') i++;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// The steps callsys and ssystem share: the gate, line breaks as blanks, then
// the command through the shell, or after "CreateProcess:" directly (its
// words split as a command line, quotes grouping); waits for it. -1 when it could not be started.
int64_t RunCommandToCompletion(const char *command, int stdOutput) {
  if (!SystemCallsAllowed()) KernelException(kMsgSystemCallsDisabled);
  std::string line(command);
  for (char &c : line)
    if (c == '\n' || c == '\r') c = ' ';
  SpawnRequest request;
  request.stdOutput = stdOutput;
  if (line.compare(0, strlen(kDirectPrefix), kDirectPrefix) == 0) {
    request.words = SplitCommandLine(line.c_str() + strlen(kDirectPrefix));
  } else {
    request.words = {kShell, "-c", line};
    request.searchPath = false;
  }
  pid_t pid;
  if (Spawn(request, &pid) != 0) return -1;
  int64_t code = -1;
  if (WaitOnPid(pid, &code, true) != pid) return -1;
  return code;
}

// The temporary file ssystem's child writes to: made owner-only in TMPDIR
// (else /tmp) and unlinked at once, so that nothing is left behind on any
// way out; -1 when it cannot be made.
int MakeOutputFile() {
  const char *directory = getenv("TMPDIR");
  if (directory == nullptr || directory[0] == '\0') directory = "/tmp";
  std::string pattern = std::string(directory) + "/kvrXXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd < 0 && strcmp(directory, "/tmp") != 0) {
    pattern = "/tmp/kvrXXXXXX";
    fd = mkstemp(pattern.data());
  }
  if (fd < 0) return -1;
  unlink(pattern.c_str());
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

std::string ReadAll(int fd) {
  std::string text;
  if (lseek(fd, 0, SEEK_SET) < 0) return text;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, size_t(n));
  }
  // A STRING ends at its first NUL.
  text.resize(strlen(text.c_str()));
  return text;
}

// The decimal text of an integer of any size.
std::string IntegerText(DAG x) {
  if (IsImmediate(x)) return std::to_string(ImmediateValue(x));
  return DagText(FormatToString("%d", x, STRING));
}

DAG TypeSetOf(DAG a, DAG b) {
  return Simplify(new2(DagTypeBits(SET), new3(DagTypeBits(EXPSEQ), a, b)), 1, CurrentThreadState());
}

DAG ListOf2(DAG a, DAG b) { return new2(DagTypeBits(LIST), new3(DagTypeBits(EXPSEQ), a, b)); }

// Waits for whichever recorded child ends first, without reaping children the
// kernel did not launch: a pidfd per child, polled together.
pid_t WaitForAnyChild(const std::vector<pid_t> &pids, int64_t *code) {
  std::vector<pollfd> fds;
  for (pid_t p : pids) {
    int fd = int(syscall(SYS_pidfd_open, p, 0));
    if (fd >= 0) fds.push_back({fd, POLLIN, 0});
  }
  pid_t found = -1;
  if (fds.size() == pids.size()) {
    // A child that another waiter reaped first keeps its pidfd readable: it
    // leaves the set (poll skips a negative descriptor), or the loop would spin.
    size_t open = fds.size();
    while (found < 0 && open > 0) {
      int r = poll(fds.data(), fds.size(), -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) break;
      for (size_t i = 0; i < fds.size() && found < 0; i++) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        pid_t w = WaitOnPid(pids[i], code, false);
        if (w == pids[i]) {
          found = pids[i];
        } else if (w < 0) {
          close(fds[i].fd);
          fds[i].fd = -1;
          open--;
        }
      }
    }
  } else {
    // Without pidfds: poll each child in turn, sleeping a little between rounds.
    for (int round = 0; found < 0; round++) {
      bool any = false;
      for (pid_t p : pids) {
        pid_t r = WaitOnPid(p, code, false);
        if (r == p) {
          found = p;
          break;
        }
        any = any || r == 0;
      }
      if (found >= 0 || !any) break;
      usleep(round < 100 ? 1000 : 20000);
    }
  }
  for (pollfd &f : fds)
    if (f.fd >= 0) close(f.fd);
  return found;
}

}  // namespace

// ---------------------------------------------------------------------------
// Times
// ---------------------------------------------------------------------------

static double ClockSecondsOf(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double GetProcessCpuTime() { return ClockSecondsOf(CLOCK_PROCESS_CPUTIME_ID); }
double GetThreadCpuTime() { return ClockSecondsOf(CLOCK_THREAD_CPUTIME_ID); }
double GetWallClockSeconds() { return ClockSecondsOf(CLOCK_REALTIME); }

// The cheap test measures elapsed time on the monotonic clock: a wall clock
// set back would otherwise hold the CPU clock unread and the limit unseen.
int IsTimeSliceExceeded(int64_t budget, double *lastCpuSeconds, double *lastWallSeconds) {
  double now = ClockSecondsOf(CLOCK_MONOTONIC);
  if ((now - *lastWallSeconds + *lastCpuSeconds) * 100.0 <= double(budget)) return 0;
  *lastCpuSeconds = GetThreadCpuTime();
  *lastWallSeconds = ClockSecondsOf(CLOCK_MONOTONIC);
  return *lastCpuSeconds * 100.0 > double(budget) ? 1 : 0;
}

// The thread's running timelimit: timeLimitDeadline is the CPU deadline in
// hundredths, timeSliceWords the two samples as doubles.
bool IsTimeSliceExceeded(int64_t limit, _ThreadLocalData *state) {
  double cpu, wall;
  memcpy(&cpu, &state->timeSliceWords[0], sizeof cpu);
  memcpy(&wall, &state->timeSliceWords[1], sizeof wall);
  int exceeded = IsTimeSliceExceeded(limit, &cpu, &wall);
  memcpy(&state->timeSliceWords[0], &cpu, sizeof cpu);
  memcpy(&state->timeSliceWords[1], &wall, sizeof wall);
  return exceeded != 0;
}

void SetTimeLimit(int64_t hundredths, _ThreadLocalData *state) {
  if (hundredths <= 0) {
    state->timeLimitDeadline = 0;
    return;
  }
  double cpu = GetThreadCpuTime(), wall = ClockSecondsOf(CLOCK_MONOTONIC);
  memcpy(&state->timeSliceWords[0], &cpu, sizeof cpu);
  memcpy(&state->timeSliceWords[1], &wall, sizeof wall);
  state->timeLimitDeadline = Word(int64_t(cpu * 100.0) + hundredths);
}

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

int64_t callsys(const char *command) { return RunCommandToCompletion(command, -1); }

DAG ssystem(const char *command, int64_t timeout) {
  if (timeout > 0) KernelWarning(2, kMsgSsystemTimeout);
  if (!SystemCallsAllowed()) KernelException(kMsgSystemCallsDisabled);
  // Without an output file the output is lost, never mixed into the
  // kernel's own standard output.
  int fd = MakeOutputFile();
  if (fd < 0) fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  int64_t code;
  std::string output;
  try {
    code = RunCommandToCompletion(command, fd);
    if (fd >= 0) output = ReadAll(fd);
  } catch (...) {
    if (fd >= 0) close(fd);
    throw;
  }
  if (fd >= 0) close(fd);
  return ListOf2(Newint(code), strinstall(output.c_str()));
}

DAG RunSystemCommand(DAG *arguments, int64_t count) {
  DAG procedure = new3(DagTypeBits(TABLEREF), naminstall("system"), new2(DagTypeBits(EXPSEQ), naminstall("launch")));
  if (count < 1) RaiseArgumentCountError(procedure, 1, -1, count);
  DAG first = arguments[0];
  if (!IsType(first, NAME) && !IsType(first, STRING))
    RaiseArgumentTypeError(procedure, 1, "cmd", naminstall("string"), first);
  if (!SystemCallsAllowed()) KernelException(kMsgSystemCallsDisabled);
  std::string line;
  for (int64_t i = 0; i < count; i++) {
    DAG a = arguments[i];
    std::string text;
    if (IsInteger(a)) {
      text = IntegerText(a);
    } else if (IsType(a, NAME) || IsType(a, STRING)) {
      text = DagText(a);
    } else {
      DAG integer4 = new3(DagTypeBits(TABLEREF), naminstall("integer"), new2(DagTypeBits(EXPSEQ), ImmediateInt(4)));
      RaiseArgumentTypeError(procedure, i + 1, "option", TypeSetOf(naminstall("string"), integer4), a);
    }
    if (i > 0) line += ' ';
    line += text;
  }
  // The joined line is split at blanks again and started without a shell:
  // outside text never becomes shell syntax.
  SpawnRequest request;
  request.words = SplitAtBlanks(line);
  request.newGroup = true;
  pid_t pid;
  int error = Spawn(request, &pid);
  if (error != 0) {
    char reason[kReasonRoom];
    const char *text = strerror_r(error, reason, sizeof reason);
    KernelException(kMsgCouldNotExecute, strinstall(line.c_str()), strinstall(text));
  }
  {
    IoLockRegion lock;
    AppendChild(pid);
  }
  return Newint(int32_t(pid));
}

int64_t WaitForChild(int64_t handle, int64_t *exitCode, int64_t timeoutMilliseconds) {
  *exitCode = -1;
  {
    IoLockRegion lock;
    if (!IsRecordedChild(handle)) return -1;
  }
  if (timeoutMilliseconds >= 0) {
    for (int64_t waited = 0;; waited += 10) {
      pid_t r = WaitOnPid(pid_t(handle), exitCode, false);
      if (r == pid_t(handle)) return handle;
      if (r < 0 || waited >= timeoutMilliseconds) return -1;
      usleep(10000);
    }
  }
  return WaitOnPid(pid_t(handle), exitCode, true) == pid_t(handle) ? handle : -1;
}

void ReapChildProcesses() { ReapChildren(false); }

DAG IolibWait(DAG args) {
  Word n = DagLength(args) - 2;
  if (n == 0) {
    std::vector<pid_t> pids;
    {
      IoLockRegion lock;
      for (int64_t i = 0; i < Children.count; i++) pids.push_back(pid_t(Children.records[i].handle));
    }
    int64_t code = -1;
    pid_t done = pids.empty() ? -1 : WaitForAnyChild(pids, &code);
    if (done < 0) return ListOf2(ImmediateInt(-1), ImmediateInt(0));
    {
      IoLockRegion lock;
      RemoveChild(done);
    }
    return ListOf2(Newint(done), Newint(code));
  }
  if (n > 1) KernelException(kMsgUnexpectedArguments);
  DAG id = DagOp(args, 2);
  if (!IsInteger(id) || IsType(id, INTNEG) || (IsImmediate(id) && ImmediateValue(id) < 0))
    KernelException(kMsgPositivePid);
  int fits = 0;
  int64_t pid = IntegerWordValue(id, &fits);
  if (!fits) KernelException(kMsgInvalidPid);
  // A value past the range of process ids names no launched child.
  int64_t code;
  if (pid > INT32_MAX || WaitForChild(pid, &code, -1) < 0) KernelException(kMsgWaitFailed);
  {
    IoLockRegion lock;
    RemoveChild(pid);
  }
  return ListOf2(id, Newint(code));
}

// ---------------------------------------------------------------------------
// The builtins system and ssystem
// ---------------------------------------------------------------------------

DAG SystemBuiltin(DAG args, DAG head) {
  Word n = DagLength(args) - 1;
  if (IsType(head, TABLEREF)) {
    DAG index = DagOp(head, 2);
    if (IsType(index, EXPSEQ) && DagLength(index) == 2 && IsType(DagOp(index, 1), NAME) &&
        strcmp(DagText(DagOp(index, 1)), "launch") == 0)
      return RunSystemCommand(&DagOp(args, 1), int64_t(n));
  }
  if (n != 1) RaiseArgumentCountError(head, 1, 1, int64_t(n));
  DAG command = DagOp(args, 1);
  if (!IsType(command, NAME) && !IsType(command, STRING)) KernelException(kMsgSystemStringOnly);
  // A front end's own handler would run the command even in secure mode.
  if (!SystemCallsAllowed()) KernelException(kMsgSystemCallsDisabled);
  return InterfaceCallback(
      newFUNCTION(naminstall("INTERFACE_SYSTEM"), new3(DagTypeBits(EXPSEQ), naminstall("system"), command)));
}

DAG SsystemBuiltin(DAG args, DAG head) {
  Word n = DagLength(args) - 1;
  if (n < 1 || n > 2) RaiseArgumentCountError(head, 1, 2, int64_t(n));
  DAG command = DagOp(args, 1);
  if (!IsType(command, NAME) && !IsType(command, STRING))
    RaiseArgumentTypeError(head, 1, "command", TypeSetOf(naminstall("name"), naminstall("string")), command);
  DAG timeout = ImmediateInt(0);
  if (n == 2) {
    timeout = DagOp(args, 2);
    if (!IsInteger(timeout)) RaiseArgumentTypeError(head, 2, "time", naminstall("integer"), timeout);
    if (!IsType(timeout, INTNEG) && (!IsImmediate(timeout) || ImmediateValue(timeout) >= 1))
      KernelWarning(2, kMsgSsystemTimeout);
  }
  if (!SystemCallsAllowed()) KernelException(kMsgSystemCallsDisabled);
  return InterfaceCallback(newFUNCTION(naminstall("INTERFACE_SYSTEM"),
                                       new4(DagTypeBits(EXPSEQ), naminstall("ssystem"), command, timeout)));
}
