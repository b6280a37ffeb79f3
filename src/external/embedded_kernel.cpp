// The kernel embedded in a host program: started on the host's thread with
// the host's callbacks, driven through the serialised kernel vector, and
// stopped through its stop slot. Between two calls into the table the host's
// thread counts as outside the kernel.
#include <cstdio>
#include <type_traits>

#include "external/kernel_vector.h"
#include "external/serialised_entries.h"
#include "interface/hostapi.h"
#include "interface/kovra_host.h"
#include "link/krf.h"
#include "platform/platform.h"
#include "store/dag.h"
#include "threads/kernel_mutex.h"
#include "threads/threads.h"

namespace {

constexpr char kMsgCannotQuitInExternalCall[] = "cannot quit in the middle of an external call";
constexpr int kEmbeddedKernelId = 1;

// Set by the first successful start and never cleared: a stopped kernel is
// not started again in the same process.
int EmbeddedKernelStarted = 0;

void DefaultEmbeddedTextCallBack(void *, int, const char *text) {
  fputs(text, stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

// The kernel's own copy of the host's callbacks: the text slot always set;
// the plot and real-math slots, and the restart hook, only through their
// registration slots.
void CopyHostCallbacks(const HostCallBackVector *host, HostCallBackVector *copy) {
  *copy = HostCallBackVector{};
  copy->textCallBack =
      host != nullptr && host->textCallBack != nullptr ? host->textCallBack : DefaultEmbeddedTextCallBack;
  if (host == nullptr) return;
  copy->errorCallBack = host->errorCallBack;
  copy->statusCallBack = host->statusCallBack;
  copy->readLineCallBack = host->readLineCallBack;
  copy->redirectCallBack = host->redirectCallBack;
  copy->streamCallBack = host->streamCallBack;
  copy->queryInterruptCallBack = host->queryInterruptCallBack;
  copy->callBackCallBack = host->callBackCallBack;
}

// The start-up of the link takes the four start-up words before the command
// line; an older form took the command line, the message and the flag.
template <class Init>
int CallInitKovra(Init *init, int argc, char **argv, int embedded, char *message, Word *stackBase) {
  if constexpr (std::is_invocable_v<Init *, void *, void *, void *, void *, int, char **, int, char *>)
    return init(nullptr, nullptr, nullptr, stackBase, argc, argv, embedded, message);
  else
    return init(argc, argv, message, embedded);
}

}  // namespace

void EnterKernelFromOutside(_ThreadLocalData *state) {
  KernelThreadRecord *record = state->threadRecord;
  LockKernelMutex(state);
  OutsideThreadCount.fetch_sub(1);
  bool enter = record != nullptr && record->state == 2;
  if (enter && MultithreadedMode) EnterKernel(record);
  UnlockKernelMutex(state);
  if (enter && !MultithreadedMode) EnterKernel(record);
}

void LeaveKernelToOutside(_ThreadLocalData *state) {
  KernelThreadRecord *record = state->threadRecord;
  bool leave = record != nullptr && record->state == 1;
  if (leave && !MultithreadedMode) LeaveKernel(record);
  LockKernelMutex(state);
  if (leave && MultithreadedMode) LeaveKernel(record);
  OutsideThreadCount.fetch_add(1);
  UnlockKernelMutex(state);
}

int HasHostPlotCallback() {
  MutexRegion hold(KernelVectorMutex);
  return EmbeddedHostSettings.callbacks != nullptr && EmbeddedHostSettings.callbacks->plotCallBack != nullptr ? 1
                                                                                                            : 0;
}

KKernelVector extStartKovra(int argc, char **argv, HostCallBackVector *callbacks, void *hostData,
                            char *errorBuffer) {
  if (EmbeddedKernelStarted) return SerialisedKernelVectorInstance();
  static char programName[] = "kovra";
  static char *defaultArgv[] = {programName, nullptr};
  if (argv == nullptr) {
    argv = defaultArgv;
    argc = 1;
  }
  {
    MutexRegion hold(KernelVectorMutex);
    CopyHostCallbacks(callbacks, &EmbeddedHostSettings.table);
    EmbeddedHostSettings.hostData = hostData;
    EmbeddedHostSettings.callbacks = &EmbeddedHostSettings.table;
    EmbeddedHostSettings.kernelId = kEmbeddedKernelId;
  }
  if (!InitializeMainSocket(errorBuffer)) return nullptr;
  Word base = 0;
  if (!CallInitKovra(InitKovra, argc, argv, 1, errorBuffer, &base)) return nullptr;
  SetThreadHostData(hostData);
  InitDefaultStreamHandlers();
  if (ClientConnection *c = AcceptClientConnection2(0, 1, 0)) PostClientConnectInitialization(c);
  _ThreadLocalData *state = SetKernelStackBase(&base);
  LeaveKernelToOutside(state);
  HostCallBackVector *table;
  {
    MutexRegion hold(KernelVectorMutex);
    table = EmbeddedHostSettings.callbacks;
    hostData = EmbeddedHostSettings.hostData;
  }
  Word local = 0;
  if (&local > state->stackBase) SetKernelStackBase(&local);
  EnterKernelFromOutside(state);
  KovraEvaluate(kEmbeddedKernelId, "NULL;", table, hostData);
  LeaveKernelToOutside(state);
  UpdateStack(kEmbeddedKernelId, table, hostData);
  EmbeddedKernelStarted = 1;
  return SerialisedKernelVectorInstance();
}

namespace kapi {

void StopKovra(void) { KernelException(kMsgCannotQuitInExternalCall); }

const char *KovraStartGUI(void (*onConnect)(void *data), void *data, int (**acquire)(void), int (**release)(void)) {
  return LaunchGui(onConnect, data, acquire, release);
}

}  // namespace kapi

namespace kapi_serialised {

void StopKovra(void) {
  _ThreadLocalData *state = CurrentThreadState();
  if (state == nullptr) return;
  InterruptKovralets(nullptr);
  QuitKovraletConnection();
  // The kernel ends with this thread as a participant: nothing collects
  // under the quit's feet.
  EnterKernelFromOutside(state);
  KovraQuit(kEmbeddedKernelId);
  // Nothing may find the freed state afterwards: a later call through the
  // table sees a kernel without state.
  if (GlobalKernelState == state) SetGlobalKernelState(nullptr);
  FreeThreadLocalData(state);
}

}  // namespace kapi_serialised
