// Runtime-control entries: raising and trapping errors, error procedures, GMP
// allocators, interrupts, threads, memory accounting and the front end.
#include <atomic>
#include <cstdint>

#include "eval/eval.h"
#include "eval/execution.h"
#include "external/external_internal.h"
#include "external/serialised_entries.h"
#include "numbers/numbers.h"
#include "platform/frontend_interrupt.h"
#include "platform/platform.h"

static const char kMsgInterrupt[] = "interrupt";

namespace {

// The error procedures the thread holds now.
int64_t ErrorProcDepth(_ThreadLocalData *state) {
  return state->errorProcTop - state->errorProcBase;
}

// What KovraTrapError hands through CallTrappingErrors, which passes one word.
struct TrappedCall {
  ALGEB (*fn)(void *data);
  void *data;
};

DAG RunTrappedCall(DAG argument) {
  auto *call = reinterpret_cast<TrappedCall *>(argument);
  return call->fn(call->data);
}

// Puts the thread back as KovraTrapError found it, on every way out: the
// trapped-call flag, and the kernel's GMP allocators with the error procedure
// that pops them. An error of another kind than the ordinary one has run that
// procedure already on its way through the trap; a return or break out of
// the call has not.
class TrapErrorScope {
 public:
  explicit TrapErrorScope(_ThreadLocalData *state) : state_(state), savedFlag_(InTrappedExternalCall(state)) {
    int64_t depth = ErrorProcDepth(state);
    pushed_ = PushGmpAllocators(state) != 0;
    procIndex_ = depth;
    InTrappedExternalCall(state) = 1;
  }
  ~TrapErrorScope() {
    InTrappedExternalCall(state_) = savedFlag_;
    if (!pushed_ || ErrorProcDepth(state_) != procIndex_ + 1) return;
    if (state_->errorProcTop[-1].callback != PopGmpAllocatorsOnUnwind) return;
    PopErrorProc(state_);
    PopGmpAllocators(false, state_);
  }
  TrapErrorScope(const TrapErrorScope &) = delete;
  TrapErrorScope &operator=(const TrapErrorScope &) = delete;

 private:
  _ThreadLocalData *state_;
  Word savedFlag_;
  bool pushed_;
  int64_t procIndex_;
};

// An interrupt waits for this thread: the front end has asked for one that no
// event has posted yet, or the interrupt is the only event pending.
bool InterruptPending() {
  Word events = KernelEventWord.load();
  if (events == 0) return FrontEndInterruptAnswer.load() == 0;
  return events == kEventInterrupt;
}

// A collection asked for and nothing else: joined here, so that a long
// external computation that polls does not hold the collector up.
void ServeCollectionRequest(_ThreadLocalData *state) {
  Word events = KernelEventWord.load();
  if (events == kEventCollect) ServicePendingEvents(events, state);
}

}  // namespace

namespace kapi {

void KovraRaiseError(const char *msg, ALGEB e1, ALGEB e2) {
  if (msg == nullptr) msg = kMsgUnknownError;
  // The raise reads as many arguments as the template has placeholders, up to
  // the first null: the list always ends in one, and an absent first
  // argument ends it there.
  if (e1 == nullptr) e2 = nullptr;
  KernelException(msg, e1, e2, nullptr);
}

ALGEB KovraTrapError(ALGEB (*fn)(void *data), void *data, K_BOOL *errorflag) {
  _ThreadLocalData *state = CurrentThreadState();
  TrapErrorScope scope(state);
  TrappedCall call{fn, data};
  int failed = 0;
  DAG result = CallTrappingErrors(RunTrappedCall, reinterpret_cast<DAG>(&call), &failed);
  if (errorflag != nullptr) *errorflag = failed;
  return failed ? nullptr : result;
}

// The hook belongs in the callback copy of an embedding host; a kernel that
// no host started has no such copy, and no one whom a restart would concern.
void RegisterRestartCallBack(void (*restartCallBack)(void *data)) {
  MutexRegion hold(KernelVectorMutex);
  if (EmbeddedHostSettings.callbacks != nullptr) EmbeddedHostSettings.table.restartCallBack = restartCallBack;
}

K_INT KovraCheckInterrupt(void) {
  _ThreadLocalData *state = CurrentThreadState();
  if (InterruptPending()) {
    StatementResult result = {0, nullptr};
    ExecuteStatementNested(&result, EmptyExpseq, 1, state);
  }
  if (state->ErrorKind == kErrorInterrupted) KernelException(kMsgInterrupt);
  CheckTimeLimit(state);
  ServeCollectionRequest(state);
  return -1;
}

void KovraPushErrorProc(void (*callback)(const char *msg, void *data), void *data) {
  PushErrorProc(callback, data, CurrentThreadState());
}

void KovraPopErrorProc(void) { PopErrorProc(CurrentThreadState()); }

K_BOOL KovraQueryInterrupt(void) {
  _ThreadLocalData *state = CurrentThreadState();
  if (InterruptPending() || state->ErrorKind == kErrorInterrupted) return 1;
  if (state->timeLimitDeadline != 0 && IsTimeSliceExceeded(int64_t(state->timeLimitDeadline), state)) return 1;
  ServeCollectionRequest(state);
  return 0;
}

void KovraPushGMPAllocators(void *(*alloc)(size_t), void *(*realloc)(void *, size_t, size_t),
                            void (*free)(void *, size_t)) {
  _ThreadLocalData *state = CurrentThreadState();
  PushGmpAllocatorFunctions(alloc, realloc, free, state);
  if (state != nullptr) PushErrorProc(PopGmpAllocatorsOnUnwind, nullptr, state);
}

void KovraPopGMPAllocators(void) {
  _ThreadLocalData *state = CurrentThreadState();
  if (state != nullptr) PopErrorProc(state);
  PopGmpAllocators(true, state);
}

K_INT KovraRegisterThread(K_INT what) {
  SetMultithreadedMode(1);
  if (what != 1) return 1;
  return CreateGmpAllocatorRecord() ? 0 : 2;
}

K_INT KovraUnregisterThread(void) { return ReleaseGmpAllocatorRecord() ? 0 : 3; }

void *KovraSetStackBase(void *address) { return SetKernelStackBase(static_cast<Word *>(address)); }

K_INT KovraAccountExternalMemory(K_INT bytes) {
  // The magnitude as unsigned, so that the most negative count has one too.
  uint64_t magnitude = bytes < 0 ? uint64_t(0) - uint64_t(bytes) : uint64_t(bytes);
  int64_t words = int64_t(magnitude / sizeof(Word) + (magnitude % sizeof(Word) != 0));
  if (bytes > 0) {
    TemporaryWordCount.fetch_add(words);
    return ExternalWordCount.fetch_add(words);
  }
  return ExternalWordCount.fetch_sub(words);
}

}  // namespace kapi
