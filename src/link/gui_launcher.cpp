// A graphical front end attached to a kernel that already runs: started by
// the kernel itself (LaunchGui, kernel-vector slot 245 and request 252) and
// served in a thread of its own, or served on a thread an embedding host lends
// (extConnectGUI). With the launcher, the host thread and the GUI thread share
// the kernel's initial state and take turns in it through the turn lock.
#include <errno.h>
#include <semaphore.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "external/serialised_entries.h"
#include "interface/hostapi.h"
#include "io/io.h"
#include "link/krf.h"
#include "numbers/numbers.h"
#include "platform/platform.h"
#include "store/dag.h"
#include "threads/kernel_mutex.h"
#include "threads/threads.h"

extern char **environ;

namespace {

constexpr char kMsgGuiAlreadyConnected[] = "gui already connected";
constexpr char kMsgOnlyOneConnection[] = "only one Kovra connection at a time allowed";
constexpr char kMsgOutsideOpenKovra[] = "Error: invalid use outside of OpenKovra\n";
constexpr char kMsgGuiNotStarted[] = "could not start the graphical front end";
constexpr char kMsgGuiDidNotConnect[] = "the graphical front end did not connect";
constexpr char kMsgKernelNotRunning[] = "the kernel is not running";
constexpr char kMsgServerBound[] = "Server bound on port %d\n";
constexpr char kGuiProgramName[] = "/zivari";
constexpr char kLinkKeyVariable[] = "KOVRA_LINK_KEY";

// 1 from the moment a GUI is being served until its request loop ends.
std::atomic<uint64_t> GuiAttached{0};

// The turn lock. Error-checking, so that a release by a thread that does not
// hold it (the host side's count is shared by every thread but the GUI's)
// answers an error instead of undefined behaviour.
pthread_mutex_t TurnMutex = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;
// Index 1 the GUI server thread's nesting, index 0 every other thread's.
std::atomic<int> TurnCounts[2];
std::atomic<pthread_t> GuiThread{0};
std::atomic<bool> GuiThreadKnown{false};

// Posted by the server thread once the GUI is served, or once the accept
// failed (GateFailed then says so).
sem_t StartGate;
std::atomic<bool> GateFailed{false};
void (*OnConnect)(void *) = nullptr;
void *OnConnectData = nullptr;

int CallingSide() {
  return GuiThreadKnown.load() && pthread_equal(GuiThread.load(), pthread_self()) ? 1 : 0;
}

// Set on the thread that serves the GUI while it counts as inside the kernel
// on the main record (embedded kernels only).
thread_local bool EnteredForGui = false;

// A wait that may last long happens outside the kernel when the thread is a
// participant: a collection another thread requests meanwhile must not wait
// for it (the holder of the turn may be the one that needs the collection).
// The host thread and the GUI thread share one record: which of them is the
// participant is known by who entered, not by the record's state alone.
template <class F>
void WaitOutsideKernel(F &&wait) {
  _ThreadLocalData *state = CurrentThreadState();
  KernelThreadRecord *record = state != nullptr ? state->threadRecord : nullptr;
  bool participant = CallingSide() == 1 ? EnteredForGui
                                        : EmbeddedHostMode == 0 && record != nullptr && record->state == 1;
  if (!participant) {
    wait();
    return;
  }
  struct Call {
    F *wait;
    static void *Run(void *data) {
      pthread_mutex_unlock(&CollectorMutex);
      (*static_cast<Call *>(data)->wait)();
      pthread_mutex_lock(&CollectorMutex);
      return nullptr;
    }
  } call{&wait};
  CallOutsideKernelWithRecord(Call::Run, &call, record);
}

int WaitForTurn() {
  if (pthread_mutex_trylock(&TurnMutex) == 0) return kLockTaken;
  int code = 0;
  WaitOutsideKernel([&] { code = pthread_mutex_lock(&TurnMutex); });
  return code == 0 ? kLockTaken : -1;
}

int TryTurn() {
  int code = pthread_mutex_trylock(&TurnMutex);
  return code == 0 ? kLockTaken : code == EBUSY ? kLockBusy : -1;
}

// Takes one level of a side's turn: the answer of the wait, or 0 when the side
// held the turn already.
int TakeTurn(int side, bool wait) {
  std::atomic<int> &n = TurnCounts[side];
  if (n.load() > 0) {
    n++;
    return 0;
  }
  int result = wait ? WaitForTurn() : TryTurn();
  if (result == kLockTaken) n.store(1);
  return result;
}

void MarkMainStateAsFrontEnds() {
  CurrentIFVars()->helpbrowser = 's';
  InterfaceTemplate.helpbrowser = 's';
}

void MakeMainConnection(ClientConnection *c) {
  ListLock hold(true);
  MainConnection = c;
  CurrentConnection = c;
}

// Serves one GUI on the calling thread: print the port, accept, main
// connection, help handler, thread id, on-connect callback, the initial state
// bound to this thread, kernel entry, kind letter, request loop, kernel exit,
// main socket close. `gate`: post the start gate once the GUI is served (or
// could not be accepted).
void ServeGui(bool gate, void (*onConnect)(void *), void *data) {
  GuiAttached.store(1);
  printf(kMsgServerBound, GetMainSocketPort());
  fflush(stdout);
  // The launcher's GUI has its time to connect; after it the thread ends, and
  // a GUI that comes later is not served. A host that lends its thread waits
  // as long as it likes.
  ClientConnection *c = AcceptClientConnectionWithin(0, 1, gate ? GuiGateSeconds : -1);
  if (c == nullptr) {
    GuiAttached.store(0);
    if (gate) {
      GateFailed.store(true);
      sem_post(&StartGate);
    }
    return;
  }
  bool embedded = EmbeddedHostMode != 0;
  // Main (and current) before the help handler is installed: the help
  // handler goes to the main connection, which in an embedded kernel would
  // otherwise be the record without a peer that the start made.
  MakeMainConnection(c);
  if (embedded) OpenKovraInitGuiHelp();
  RecordGuiThread();
  if (onConnect != nullptr) onConnect(data);
  _ThreadLocalData *state = GlobalKernelState;
  BindThreadState(state);
  bool ownRecord = CreateGmpAllocatorRecord() != 0;
  PushGmpAllocatorsNoUnwind(state);
  if (embedded) {
    EnterKernelFromOutside(state);
    EnteredForGui = true;
  }
  MarkMainStateAsFrontEnds();
  if (gate) sem_post(&StartGate);
  Word mark = 0;
  // An answer at the outermost level has no request waiting for it.
  free(ProcessRemoteFunctions(c, &mark));
  if (embedded) {
    EnteredForGui = false;
    LeaveKernelToOutside(state);
  }
  CloseMainSocket();
  if (ownRecord) ReleaseGmpAllocatorRecord();
  ForgetGuiThread();
  GuiAttached.store(0);
}

void *GuiServerThread(void *) {
  ServeGui(true, OnConnect, OnConnectData);
  BindThreadState(nullptr);
  return nullptr;
}

// A detached thread of the platform's default stack; false when none could
// be had (nothing raises: the caller may be a host thread outside any trap).
bool StartDetachedThread(void *(*start)(void *), void *argument) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int code = pthread_create(&thread, &attributes, start, argument);
  pthread_attr_destroy(&attributes);
  return code == 0;
}

void *ReapChild(void *argument) {
  pid_t pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(argument));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return nullptr;
}

// The GUI program from an argument vector, in a session of its own, with the
// connection key in its environment (never on its command line). Answers 0
// or the error number.
int StartGuiProgram(int port) {
  SpawnRequest request;
  request.words = {std::string(GetBinaryDir(1)) + kGuiProgramName, "-km", "q", "-p", std::to_string(port),
                   "-nohome", "-c", "libname:=libname:"};
  request.newSession = true;
  request.searchPath = false;
  std::vector<std::string> environment;
  const std::string keyPrefix = std::string(kLinkKeyVariable) + "=";
  for (char **e = environ; e != nullptr && *e != nullptr; e++)
    if (keyPrefix.compare(0, keyPrefix.size(), *e, strnlen(*e, keyPrefix.size())) != 0) environment.push_back(*e);
  environment.push_back(keyPrefix + GetConnectionKey());
  request.environment = &environment;
  pid_t pid = 0;
  int code = Spawn(request, &pid);
  if (code != 0) {
    fprintf(stderr, "%s\n", strerror(code));
    for (size_t i = 0; i < request.words.size(); i++)
      fprintf(stderr, "%s%s", i == 0 ? "" : " ", request.words[i].c_str());
    fputc('\n', stderr);
    fflush(stderr);
    return code;
  }
  // Nobody else waits for the GUI program: its end must not leave a zombie.
  StartDetachedThread(ReapChild, reinterpret_cast<void *>(static_cast<intptr_t>(pid)));
  return 0;
}

// Waits at the start gate for the server thread, which posts it on every
// way: once the GUI is served, or once its accept gave up (the time limit is
// the accept's, so that no thread is left accepting after the launcher has
// given up, and a GUI the thread accepts is never one the launcher reported
// as missing).
bool PassStartGate() {
  bool passed = false;
  WaitOutsideKernel([&] {
    int code;
    while ((code = sem_wait(&StartGate)) != 0 && errno == EINTR) {
    }
    passed = code == 0;
  });
  return passed;
}

void InstallActivityCallback(int (*activity)(int)) {
  MutexRegion hold(KernelVectorMutex);
  EmbeddedHostSettings.activity = activity;
}

}  // namespace

int GuiGateSeconds = kGuiGateSeconds;

int IsGuiAttachedExternally() { return GuiAttached.load() != 0 ? 1 : 0; }

void RecordGuiThread() {
  GuiThread.store(pthread_self());
  GuiThreadKnown.store(true);
}

void ForgetGuiThread() { GuiThreadKnown.store(false); }

int GuiTurnCount(int side) { return TurnCounts[side != 0 ? 1 : 0].load(); }

int GuiActivityCallback(int type) {
  int side = CallingSide();
  std::atomic<int> &n = TurnCounts[side];
  switch (type) {
    case 0:
      return TakeTurn(side, true);
    case 1:
      if (n.load() <= 0) {
        n.store(0);
        return 0;
      }
      if (--n == 0) return pthread_mutex_unlock(&TurnMutex);
      return 0;
    case 2:
      return TakeTurn(side, false);
    default:
      return -1;
  }
}

int AcquireGuiTurn(void) {
  std::atomic<int> &n = TurnCounts[0];
  if (n.load() > 0) return ++n;
  int result = WaitForTurn();
  if (result == kLockTaken) n++;
  return result;
}

int ReleaseGuiTurn(void) {
  std::atomic<int> &n = TurnCounts[0];
  int count = n.load();
  if (count <= 0) {
    n.store(0);
    return count;
  }
  if (count > 1) return --n;
  n.store(0);
  return pthread_mutex_unlock(&TurnMutex);
}

const char *LaunchGui(void (*onConnect)(void *), void *data, int (**acquireOut)(void), int (**releaseOut)(void)) {
  // A host that stopped its embedded kernel (or never started it) would get
  // a GUI program serving nothing.
  if (GlobalKernelState == nullptr) return kMsgKernelNotRunning;
  if (GuiAttached.load() != 0) return kMsgGuiAlreadyConnected;
  TurnCounts[0].store(0);
  TurnCounts[1].store(0);
  sem_init(&StartGate, 0, 0);
  GateFailed.store(false);
  OnConnect = onConnect;
  OnConnectData = data;
  if (GuiAttached.load() != 0) return kMsgOnlyOneConnection;
  int port = GetMainSocketPort();
  TurnCounts[0].store(0);
  TurnCounts[1].store(0);
  // The program first: when it cannot start, no server thread is left
  // waiting for it. A GUI that connects before the thread accepts waits in
  // the listen queue.
  if (StartGuiProgram(port) != 0) return kMsgGuiNotStarted;
  if (!StartDetachedThread(GuiServerThread, nullptr)) return kMsgGuiNotStarted;
  if (!PassStartGate() || GateFailed.load()) return kMsgGuiDidNotConnect;
  if (EmbeddedHostMode == 0) AcquireGuiTurn();
  InstallActivityCallback(GuiActivityCallback);
  if (acquireOut != nullptr) *acquireOut = AcquireGuiTurn;
  if (releaseOut != nullptr) *releaseOut = ReleaseGuiTurn;
  if (onConnect != nullptr) onConnect(data);
  return nullptr;
}

const char *extConnectGUI(int (*activity)(int), void (*onConnect)(void *), void *data) {
  if (EmbeddedHostMode == 0) return kMsgOutsideOpenKovra;
  InstallActivityCallback(activity);
  OnConnect = onConnect;
  OnConnectData = data;
  ServeGui(false, onConnect, data);
  return nullptr;
}
