// The request loop: one request code at a time from a connection, each
// executed and answered, until the peer quits, the connection breaks or, in a
// nested loop, the awaited answer arrives.
//
// The loop waits for its peer outside the kernel, so that a collection never
// waits for a front end that is thinking; work on the heap enters it again
// (KernelStay).
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "external/serialised_entries.h"
#include "link/krf.h"
#include "platform/frontend_interrupt.h"
#include "parse/parse.h"
#include "threads/kernel_mutex.h"

std::atomic<int> InterruptPending{0};
std::atomic<int> GuiLaunchedFlag{0};
thread_local int KrfLoopDepth = 0;
thread_local int KrfThreadInterruptState = 0;
HostCallRecord KernelVectorHostRecord{};

static const char kMsgUnhandledRequest[] = "ERROR: unhandled KRF_OK_ %d communication\n";
static const char kMsgMalformedRequest[] = "ERROR: malformed KRF_OK_ %d request\n";

// The snapshot the collector scans this thread by while it waits outside
// the kernel: the innermost loop's, in that loop's frame.
static thread_local RegisterSnapshot *LoopSnapshot = nullptr;

namespace {

// What a request leads to.
enum RequestOutcome {
  kNextRequest,      // the end-of-request step, then the next request
  kNextWithoutStep,  // straight to the next request
  kAnswered,         // request 34: the loop returns its text
  kLeave,            // the connection ends (quit, broken, malformed, unhandled)
};

// The handlers a code reaches, by group.
enum RequestGroup : uint8_t {
  kNotHandled,
  kRemoteApi,
  kEvalText,
  kEvalDotK,
  kParseEval,
  kTypeset,
  kModuleDetails,
  kAnswer,
  kInterrupt,
  kCallbacks,
  kRunit,
  kHelp,
};

struct RequestEntry {
  int8_t fate;  // 1 handled, 0 silent leave, -1 unhandled text
  uint8_t endReply;
  RequestGroup group;
};

constexpr int kFirstCode = 5;
constexpr int kTableSize = 251;

struct RequestTable {
  RequestEntry entries[kTableSize];
};

constexpr void Set(RequestTable &t, int code, RequestGroup group, int endReply = 0) {
  t.entries[code - kFirstCode] = RequestEntry{1, (uint8_t)endReply, group};
}
constexpr void Silent(RequestTable &t, int first, int last) {
  for (int code = first; code <= last; code++) t.entries[code - kFirstCode] = RequestEntry{0, 0, kNotHandled};
}

constexpr RequestTable BuildRequestTable() {
  RequestTable t{};
  for (int i = 0; i < kTableSize; i++) t.entries[i] = RequestEntry{-1, 0, kNotHandled};
  Silent(t, 6, 7);
  Silent(t, 9, 16);
  Silent(t, 18, 31);
  Silent(t, 75, 76);
  Silent(t, 83, 99);
  Silent(t, 112, 129);
  Silent(t, 191, 191);
  Silent(t, 212, 212);
  Silent(t, 224, 225);
  Silent(t, 235, 235);
  Silent(t, 250, 250);
  Silent(t, 253, 255);
  const int remote[] = {5,   32,  39,  40,  67,  69,  70,  71,  72,  74,  77,  78,  79,  80,  81,  82,
                        110, 133, 134, 136, 139, 143, 145, 147, 148, 152, 153, 154, 156, 158, 174, 175,
                        188, 192, 193, 194, 195, 199, 208, 227, 229, 236, 241, 251, 252};
  for (int code : remote) Set(t, code, kRemoteApi);
  Set(t, KRF_OK_EVAL_TEXT_QUIET, kEvalText, 1);
  Set(t, KRF_OK_EVAL_TEXT, kEvalText, 1);
  Set(t, KRF_OK_HELP_LOOKUP, kHelp, 1);
  Set(t, KRF_OK_EVAL_DOTK, kEvalDotK, 1);
  Set(t, KRF_OK_ANSWER, kAnswer);
  Set(t, KRF_OK_INTERRUPT, kInterrupt);
  Set(t, KRF_OK_REGISTER_CALLBACKS, kCallbacks, 1);
  Set(t, KRF_OK_MODULE_DETAILS_1, kModuleDetails, 1);
  Set(t, KRF_OK_MODULE_DETAILS_3, kModuleDetails, 1);
  Set(t, KRF_OK_MODULE_DETAILS_11, kModuleDetails, 1);
  Set(t, KRF_OK_MODULE_DETAILS_10, kModuleDetails, 1);
  Set(t, KRF_OK_EVAL_TEXT_TO_DOTK, kParseEval, 1);
  Set(t, KRF_OK_EVAL_TYPESET, kParseEval, 1);
  Set(t, KRF_OK_TYPESET_A, kTypeset, 1);
  Set(t, KRF_OK_TYPESET_B, kTypeset, 1);
  Set(t, KRF_OK_TYPESET_C, kTypeset, 1);
  Set(t, KRF_OK_TYPESET_D, kTypeset, 1);
  Set(t, KRF_OK_GET_RUNIT, kRunit);
  return t;
}

constexpr RequestTable kRequestTable = BuildRequestTable();

const RequestEntry *EntryOf(int code) {
  if (code < kFirstCode || code >= kFirstCode + kTableSize) return nullptr;
  return &kRequestTable.entries[code - kFirstCode];
}

// The flag the kernel was started with: a host that starts it embedded
// without the embedded-host settings runs embedded all the same.
int KernelIsEmbedded() { return __atomic_load_n(&EmbeddedHostMode, __ATOMIC_ACQUIRE) != 0; }

// A broken connection comes back from the readers as -1 and is the 255
// entry; every byte else is reduced by the offset modulo 256.
int DecodeRequestByte(int byte) {
  if (byte < 0) return KRF_OK_BROKEN;
  return ((byte - KrfOffset) % 256 + 256) % 256;
}

void ReplaceCurrentConnection(ClientConnection *c, ClientConnection **previous) {
  ListLock hold(true);
  if (previous != nullptr) *previous = CurrentConnection;
  CurrentConnection = c;
}

// The end reply: the byte 0, or 19 and 0 when a prefix is pending; request
// 46 adds its result handle to the same send.
void SendEndReply(ClientConnection *c, bool withHandle, DAG result) {
  unsigned char frame[10];
  int n = 0;
  MainSocketGuard hold(true);
  if (c->pendingPrefix19) {
    frame[n++] = KRF_REPLY_PREFIX;
    c->pendingPrefix19 = 0;
  }
  frame[n++] = KRF_REPLY_DONE;
  if (withHandle) {
    RecordSentHandle(c, result);
    int64_t word = (int64_t)(Word)result;
    memcpy(frame + n, &word, 8);
    n += 8;
  }
  SendBuffer(c->socket, frame, n);
}

// Leaving the kernel for the wait: the snapshot is what the collector scans
// meanwhile. True when this call left (a thread outside already, or one
// without a record, stays as it is).
bool LeaveKernelForLoop(_ThreadLocalData *state, RegisterSnapshot *snapshot) {
  KernelThreadRecord *record = state != nullptr ? state->threadRecord : nullptr;
  if (record == nullptr || record->state != 1) return false;
  if (!MultithreadedMode) LeaveKernel(record);
  LockKernelMutex(state);
  if (MultithreadedMode) LeaveKernel(record);
  state->registerSnapshot = snapshot;
  BusyOutsideCount.fetch_add(1);
  UnlockKernelMutex(state);
  return true;
}

void EnterKernelFromLoop(_ThreadLocalData *state) {
  KernelThreadRecord *record = state->threadRecord;
  LockKernelMutex(state);
  BusyOutsideCount.fetch_sub(1);
  if (MultithreadedMode) EnterKernel(record);
  UnlockKernelMutex(state);
  if (!MultithreadedMode) EnterKernel(record);
}

// A text field of the loop's own requests, by the rule of every request's
// texts: it ends in its NUL and holds no other, and its length is in range.
// 1 with the text (null for the null text), 0 for a malformed field, -1 for
// a broken connection.
int ReceiveTextField(ClientConnection *c, char **text) {
  int32_t length = 0;
  *text = ReceiveStringWithLength(c->socket, &length);
  if (*text == nullptr) return length == -1 ? -1 : length == 0 ? 1 : 0;
  if ((int32_t)strlen(*text) == length - 1) return 1;
  free(*text);
  *text = nullptr;
  return 0;
}

RequestOutcome MalformedRequest(int code) {
  ReportMalformedRequest(code);
  fflush(stdout);
  return kLeave;
}

// The handlers that are not host-API calls.
RequestOutcome RunLoopRequest(ClientConnection *c, int code, const RequestEntry &entry, DAG *result,
                              char **answer) {
  int status = 1;
  switch (entry.group) {
    case kRemoteApi:
      status = RunRemoteApiRequest(c, code);
      break;
    case kEvalText:
      status = EvalTextRequest(c, code, result);
      break;
    case kEvalDotK:
      status = EvalDotKRequest(c);
      break;
    case kParseEval:
      status = ParseEvalRequest(c, code);
      break;
    case kTypeset:
      status = TypesetRequest(c, code);
      break;
    case kModuleDetails: {
      int selector = code == KRF_OK_MODULE_DETAILS_1 ? 1 : code == KRF_OK_MODULE_DETAILS_3 ? 3 :
                     code == KRF_OK_MODULE_DETAILS_11 ? 11 : 10;
      status = ModuleDetailsRequest(c, selector);
      break;
    }
    case kAnswer: {
      char *text;
      int got = ReceiveTextField(c, &text);
      if (got < 0) return kLeave;
      if (got == 0) return MalformedRequest(code);
      *answer = text;
      return kAnswered;
    }
    case kInterrupt:
      if (FrontEndInterruptAnswer.load() == 0) {
        KrfThreadInterruptState = 2;
        InterruptPending = 1;
        // A computation runs beneath a nested loop: it hears of the
        // interrupt through the kernel's event word.
        if (KrfLoopDepth > 1) PostInterruptFromSignal();
      }
      break;
    case kCallbacks: {
      char *flags;
      int got = ReceiveTextField(c, &flags);
      if (got < 0) return kLeave;
      // The flags are a text the request needs: the null text is none.
      if (got == 0 || flags == nullptr) return MalformedRequest(code);
      RegisterConnectionCallbacks(c, flags);
      free(flags);
      break;
    }
    case kRunit:
      SendByte(c->socket, (int)(ReadNestingCount.load() & 0xFF));
      return kNextWithoutStep;
    case kHelp:
      status = HelpLookUpRequest(c);
      break;
    case kNotHandled:
      break;
  }
  return status < 0 ? kLeave : kNextRequest;
}

}  // namespace

int KrfCodeFate(int code) {
  const RequestEntry *entry = EntryOf(code);
  return entry == nullptr ? 0 : entry->fate;
}

int KrfCodeSendsEndReply(int code) {
  const RequestEntry *entry = EntryOf(code);
  return entry != nullptr && entry->endReply;
}

void ReportMalformedRequest(int code) { printf(kMsgMalformedRequest, code); }

int ReceiveRequestByte(ClientConnection *c) {
  for (;;) {
    ClientConnection *main = MainConnection;
    int mainSocket = main != nullptr ? main->socket : -1;
    if (mainSocket < 0) return ReceiveByte(c->socket);
    int ready = WaitReadableOrUrgent(c->socket, mainSocket, 1);
    if (ready < 0) return -1;
    if (ready & 2) {
      signed char byte;
      if (ReceiveOutOfBand(mainSocket, &byte, 1) != 1) continue;
      if ((unsigned char)byte == 0xFF) continue;
      // Only interrupts are kept (0, and 0xFE read as 0); the request 35
      // returned acts only on a kept one.
      if (byte == 0 || byte == -2) {
        FrontEndInterruptAnswer = 0;
        InterruptKovralets(c);
        InterruptGridNodes();
      }
      return ((KRF_OK_INTERRUPT + KrfOffset) % 256 + 256) % 256;
    }
    if (ready & 1) return ReceiveByte(c->socket);
    // A main connection that hung up or failed sends no interrupt any more:
    // this wait is then the plain read of a closed main socket.
    if (ready & 4) return ReceiveByte(c->socket);
  }
}

char *ProcessRemoteFunctions(ClientConnection *c, void *stackMark) {
  _ThreadLocalData *state = CurrentThreadState();
  RegisterSnapshot snapshot;
  if (state != nullptr) {
    SaveRegisters(snapshot.registers);
    snapshot.stackBase = state->stackBase;
    snapshot.stackPointer = reinterpret_cast<Word *>(snapshot.registers[7]);
    snapshot.state = state;
  }
  RegisterSnapshot *outerSnapshot = LoopSnapshot;
  LoopSnapshot = &snapshot;
  Word *outerBase = state != nullptr ? state->stackBase : nullptr;
  bool movedBase = false;
  if (stackMark != nullptr) {
    c->inLoop = 1;
    // The frame that called the outermost loop is scanned too.
    if (state != nullptr && reinterpret_cast<Word *>(stackMark) > state->stackBase) {
      SetStackBase(state, reinterpret_cast<Word *>(stackMark));
      movedBase = true;
      snapshot.stackBase = state->stackBase;
    }
  }
  ClientConnection *entryCurrent = nullptr;
  ReplaceCurrentConnection(c, &entryCurrent);
  KrfLoopDepth++;
  if (KernelVectorHostRecord.callbacks == nullptr) {
    KernelVectorHostRecord.data = c;
    KernelVectorHostRecord.callbacks = &c->callbacks;
    KernelVectorHostRecord.kernelId = c->kernelId;
  }
  bool left = LeaveKernelForLoop(state, LoopSnapshot);
  LockConnection(c);
  RetainConnection(c);

  char *answer = nullptr;
  bool ended = false;
  for (;;) {
    int byte = c->watchMainForInterrupt ? ReceiveRequestByte(c) : ReceiveByte(c->socket);
    int code = DecodeRequestByte(byte);
    HostActivityBegin();
    ClientConnection *requestCurrent = nullptr;
    ReplaceCurrentConnection(c, &requestCurrent);
    const RequestEntry *entry = EntryOf(code);
    RequestOutcome outcome = kLeave;
    DAG result = nullptr;
    if (entry != nullptr && entry->fate == 1) {
      outcome = RunLoopRequest(c, code, *entry, &result, &answer);
    } else if (entry != nullptr && entry->fate < 0) {
      printf(kMsgUnhandledRequest, code);
      fflush(stdout);
    }
    if (outcome == kAnswered) break;
    if (outcome == kLeave) {
      // An embedded kernel serving a GUI keeps a second connection's loop
      // until the GUI detaches, rather than end its peer.
      int inLoopRecords = 0;
      if (c->inLoop && IsGuiAttachedExternally()) {
        ListLock hold(false);
        for (ClientConnection *r = ConnectionList; r != nullptr; r = r->next) inLoopRecords += r->inLoop != 0;
      }
      if (c->inLoop && IsGuiAttachedExternally() && inLoopRecords >= 2) {
        if (c != MainConnection) {
          ReplaceCurrentConnection(requestCurrent, nullptr);
          HostActivityEnd();
          struct timespec step = {0, 5000000};
          while (IsGuiAttachedExternally()) nanosleep(&step, nullptr);
          HostActivityBegin();
        }
      } else {
        UnlockConnection(c);
        EndConnection(c);
        ended = true;
      }
      break;
    }
    if (outcome == kNextRequest) {
      if (InterruptPending.load()) {
        if (KrfLoopDepth > 1) break;
        if (KernelIsEmbedded() && c != MainConnection) break;
        InterruptPending = 0;
        FrontEndInterruptAnswer = -1;
        KrfThreadInterruptState = 0;
      }
      if (entry->endReply) SendEndReply(c, code == KRF_OK_EVAL_TEXT, result);
      // A termination signal stopped the statement and the front end has
      // been told: the process ends here, with the signal's status, rather
      // than serve on until the stop's grace runs out in the middle of a
      // later request.
      if (SignalStopStatus() != 0 && StopSentCount > 0) ExitKernelProcess(SignalStopStatus());
    }
    ReplaceCurrentConnection(requestCurrent, nullptr);
    HostActivityEnd();
  }

  if (!ended) UnlockConnection(c);
  ReleaseConnection(c);
  if (left) EnterKernelFromLoop(state);
  LoopSnapshot = outerSnapshot;
  if (state != nullptr) {
    state->registerSnapshot = outerSnapshot;
    if (movedBase) SetStackBase(state, outerBase);
  }
  HostActivityEnd();
  ReplaceCurrentConnection(entryCurrent, nullptr);
  if (--KrfLoopDepth == 0 && KernelIsEmbedded()) {
    InterruptPending = 0;
    KrfThreadInterruptState = 0;
  }
  return answer;
}

// The snapshot of an evaluation request's stay outlives the frame that left:
// the collector scans from it while the loop waits for the next byte.
static thread_local RegisterSnapshot StaySnapshot;

KernelStay::KernelStay(ClientConnection *unlocked)
    : state_(CurrentThreadState()), unlocked_(unlocked), entered_(false) {
  if (unlocked_ != nullptr) UnlockConnection(unlocked_);
  KernelThreadRecord *record = state_ != nullptr ? state_->threadRecord : nullptr;
  if (record == nullptr || record->state != 2) return;
  if (unlocked_ == nullptr && LoopSnapshot == nullptr) return;
  EnterKernelFromLoop(state_);
  entered_ = true;
}

KernelStay::~KernelStay() {
  if (entered_) Leave();
  if (unlocked_ != nullptr) LockConnection(unlocked_);
}

// Not inlined: the registers saved here are those of a frame below the
// request's, so every frame of the request is scanned.
__attribute__((noinline)) void KernelStay::Leave() {
  if (unlocked_ == nullptr) {
    LeaveKernelForLoop(state_, LoopSnapshot);
    return;
  }
  SaveRegisters(StaySnapshot.registers);
  StaySnapshot.stackBase = state_->stackBase;
  StaySnapshot.stackPointer = reinterpret_cast<Word *>(StaySnapshot.registers[7]);
  StaySnapshot.state = state_;
  LeaveKernelForLoop(state_, &StaySnapshot);
}

OutsideKernelWait::OutsideKernelWait() : state_(CurrentThreadState()) {
  KernelThreadRecord *record = state_ != nullptr ? state_->threadRecord : nullptr;
  if (record == nullptr || record->state != 1) return;
  Leave();
}

OutsideKernelWait::~OutsideKernelWait() {
  if (!left_) return;
  EnterKernelFromLoop(state_);
  state_->registerSnapshot = outer_;
}

// Not inlined: the registers saved here are those of a frame below the
// waiting caller's, so every frame of the wait is scanned.
__attribute__((noinline)) void OutsideKernelWait::Leave() {
  outer_ = state_->registerSnapshot;
  SaveRegisters(snapshot_.registers);
  snapshot_.stackBase = state_->stackBase;
  snapshot_.stackPointer = reinterpret_cast<Word *>(snapshot_.registers[7]);
  snapshot_.state = state_;
  left_ = LeaveKernelForLoop(state_, &snapshot_);
}
