// Stream-form evaluation: the remote kernel's output comes back as INTERFACE
// stream calls, dispatched through the caller's stream table by the
// synchronous loop, or read a piece at a time by the asynchronous poller that
// a host drives with KovraServerStatus and GetResult.
//
// One reply mutex serialises the handling of replies across every link of the
// process (a Grid master runs one loop per node thread); its holder has its
// collection-suspend depth raised, and both are given back on every way out,
// a kernel error in a stream handler included.
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "link/client_streams.h"
#include "link/client_wire.h"
#include "threads/threads.h"

namespace {

// The synchronous loop's readiness checks with an interrupt-poll function:
// each waits this long (ms), and the poll function is called at most this
// often (ms) over all links.
constexpr int kReadyCheckMs = 300;
constexpr int64_t kInterruptPollGapMs = 50;
// The out-of-band byte that asks the kernel to interrupt.
constexpr unsigned char kInterruptByte = 1;
// Idle polls between two looks at the clock, and the seconds between two
// keep-alives on an idle link.
constexpr int64_t kIdlePollsPerClockCheck = 1001;
constexpr int64_t kKeepAliveSeconds = 3600;
// The failed start's sequence (7, message) and a start warning's (0, text).
constexpr int64_t kExceptStartFailed = 7;
constexpr int64_t kStartWarningLevel = 0;

// The reply kinds of the stream form that the text form has no use for.
constexpr int kKindResult = 11;
constexpr int kKindWarn = 17;

constexpr char kStreamPrefix[] = "INTERFACE_";
// The kind-9 requests that survive an interrupt.
constexpr const char *kSurvivingRequests[] = {"EXCEPT", "KOVRALET_STATUS"};

// What a poll answers.
enum PollReport {
  kReportIdle = KOVRA_STATUS_IDLE,
  kReportRunning = KOVRA_STATUS_RUNNING,
  kReportReady = KOVRA_STATUS_VALUE_READY,
  kReportBroken = KOVRA_STATUS_BROKEN
};

std::atomic<int64_t> LastInterruptPollMs{-1};
std::atomic<int64_t> IdlePolls{0};
std::atomic<int64_t> LastKeepAliveSeconds{-1};

int64_t MonotonicMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int64_t WallSeconds() { return int64_t(time(nullptr)); }

// The stream name a reply kind carries in both forms, or null.
const char *StreamOfKind(int kind) {
  switch (kind) {
    case KRF_REPLY_STATUS:
      return "STATUS";
    case kKindResult:
      return "RESULT";
    case KRF_REPLY_PRINT:
      return "PRINT";
    case KRF_REPLY_START:
      return "START";
    case kKindWarn:
      return "WARN";
    case KRF_REPLY_LOGO:
      return "LOGO";
    case KRF_REPLY_CHAR:
      return "CHAR";
    case KRF_REPLY_INTR:
      return "INTR";
    case KRF_REPLY_WHITEBOARD:
      return "WHITEBOARDASYNC";
  }
  return nullptr;
}

bool Surviving(const char *name) {
  if (name == nullptr) return false;
  for (const char *s : kSurvivingRequests)
    if (strcmp(name, s) == 0) return true;
  return false;
}

DAG StreamValue(const char *name, DAG argument) {
  if (!IsType(argument, EXPSEQ)) argument = new2(DagTypeBits(EXPSEQ), argument);
  std::string head = std::string(kStreamPrefix) + (name != nullptr ? name : "");
  return newFUNCTION(naminstall(head.c_str()), argument);
}

DAG Pair(int64_t level, const char *text) {
  return new3(DagTypeBits(EXPSEQ), ImmediateInt(level), strinstall(text != nullptr ? text : ""));
}

bool SendEvaluateDotK(RemoteKernel *rk, int opcode, DAG dag, int mode) {
  std::string text = ClientDotKText(dag);
  LinkFrame f;
  f.Byte(opcode).Byte(mode).Counted(text.c_str());
  return SendLinkFrame(rk, f);
}

// The reply mutex held for a scope, taken outside the kernel so that a
// collection does not wait for another link's handler.
class ReplyMutexHold {
 public:
  ReplyMutexHold() { LockClientReplyMutex(); }
  ~ReplyMutexHold() { UnlockClientReplyMutex(); }
  ReplyMutexHold(const ReplyMutexHold &) = delete;
  ReplyMutexHold &operator=(const ReplyMutexHold &) = delete;
};

// The next kind byte, waited for outside the kernel; 255 when the link
// broke. With a poll function the wait is cut into readiness checks so that
// the host can ask for an interrupt meanwhile.
int WaitForKind(RemoteKernel *rk, KovraInterruptPoll pollFunction) {
  if (!LinkUsable(rk)) return KRF_OK_BROKEN;
  OutsideKernelWait outside;
  if (pollFunction == nullptr) return ReadLinkByte(rk);
  bool interruptSent = false;
  for (;;) {
    pollfd ready = {rk->socket, POLLIN | POLLPRI, 0};
    int r = poll(&ready, 1, kReadyCheckMs);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (!interruptSent) {
      int64_t now = MonotonicMs();
      int64_t last = LastInterruptPollMs.load();
      if (last < 0 || now - last > kInterruptPollGapMs) {
        LastInterruptPollMs.store(now);
        if (pollFunction() != 0) {
          SendOutOfBand(rk->socket, &kInterruptByte, 1);
          interruptSent = true;
        }
      }
    }
    if (r == 0) continue;
    if ((ready.revents & POLLIN) != 0) return ReadLinkByte(rk);
    break;
  }
  MarkLinkBroken(rk);
  return KRF_OK_BROKEN;
}

// A counted body read outside the kernel; null when it did not arrive.
char *ReadBodyOutside(RemoteKernel *rk) {
  OutsideKernelWait outside;
  return ReadLinkCounted(rk);
}

// ---------------------------------------------------------------------------
// The poller
// ---------------------------------------------------------------------------

void KeepAlive(RemoteKernel *rk) {
  int64_t polls = IdlePolls.load();
  if (polls < kIdlePollsPerClockCheck) {
    IdlePolls.store(polls + 1);
    return;
  }
  IdlePolls.store(0);
  int64_t now = ClientPollClock();
  int64_t last = LastKeepAliveSeconds.load();
  if (last < 0) {
    LastKeepAliveSeconds.store(now);
    return;
  }
  if (now - last > kKeepAliveSeconds) {
    LinkFrame f;
    f.Request(KRF_OK_STATUS_POLL);
    SendLinkFrame(rk, f);
    LastKeepAliveSeconds.store(now);
  }
}

void FreeStreamName(RemoteKernel *rk) {
  free(rk->streamName);
  rk->streamName = nullptr;
}

void SetStreamName(RemoteKernel *rk, const char *name) {
  FreeStreamName(rk);
  rk->streamName = strdup(name);
}

void DropPending(RemoteKernel *rk) {
  if (rk->pendingValue != nullptr) AllowGC(rk->pendingValue);
  rk->pendingValue = nullptr;
}

// The record's pending value is not a root of the collector: it is
// protected until the host takes it.
void HoldPending(RemoteKernel *rk, DAG value) {
  DropPending(rk);
  ProtectFromGC(value);
  rk->pendingValue = value;
}

// Who asks: KovraServerStatus leaves a delivered value pending, GetResult
// takes it.
struct PollRequest {
  bool take;
  DAG value = nullptr;
};

// A value the poller made: pending (state value ready) for a status poll,
// handed out (state running) for GetResult.
int Deliver(RemoteKernel *rk, PollRequest *request, DAG value) {
  if (request->take) {
    rk->state = KOVRA_LINK_RUNNING;
    request->value = value;
    if (rk->lastKind == KRF_REPLY_STREAM) FreeStreamName(rk);
  } else {
    HoldPending(rk, value);
    rk->state = KOVRA_LINK_VALUE_READY;
  }
  return kReportReady;
}

int TakePending(RemoteKernel *rk, PollRequest *request) {
  if (!request->take) return kReportReady;
  request->value = rk->pendingValue;
  DropPending(rk);
  // A request's name lives as long as its value waits: it decides whether
  // the value outlives an interrupt.
  if (rk->lastKind == KRF_REPLY_STREAM) FreeStreamName(rk);
  rk->state = KOVRA_LINK_RUNNING;
  return kReportReady;
}

void SendNullAnswer(RemoteKernel *rk) { SendStreamAnswer(rk, EmptyExpseq); }

// One reply kind without waiting: 0..255, -1 when nothing is there, -2 when
// the link broke.
int ReceiveKindNow(RemoteKernel *rk) {
  if (!LinkUsable(rk)) return -2;
  for (;;) {
    unsigned char b;
    ssize_t r = recv(rk->socket, &b, 1, MSG_DONTWAIT);
    if (r == 1) return b;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
    return -2;
  }
}

// A counted text a piece at a time, in the record's reader fields.
char *ReceivePiece(RemoteKernel *rk) {
  ReceiveState s;
  memcpy(s.lengthBytes, rk->readerLength, 4);
  s.received = rk->readerCount;
  s.phase = rk->readerStep;
  s.length = rk->readerTotal;
  s.body = rk->readerBuffer;
  char *got = ReceiveMessageIncremental(rk->socket, &s);
  memcpy(rk->readerLength, s.lengthBytes, 4);
  rk->readerCount = s.received;
  rk->readerStep = s.phase;
  rk->readerTotal = s.length;
  rk->readerBuffer = s.body;
  return got;
}

char *const kPieceBroken = reinterpret_cast<char *>(1);

int Broken(RemoteKernel *rk) {
  MarkLinkBroken(rk);
  return kReportBroken;
}

// Phases 0 to 2 on a running link, until a report.
int PollRunning(RemoteKernel *rk, PollRequest *request) {
  for (;;) {
    if (rk->pollPhase == 0) {
      int kind;
      if (rk->interruptState == KOVRA_INTERRUPT_DONE_PENDING) {
        rk->interruptState = KOVRA_INTERRUPT_NONE;
        kind = KRF_REPLY_DONE;
      } else {
        kind = ReceiveKindNow(rk);
        if (kind == -1) return kReportRunning;
        if (kind == -2) return Broken(rk);
      }
      rk->lastKind = uint8_t(kind);
      rk->pollPhase = 2;
      if (kind == KRF_REPLY_DONE) {
        rk->pollPhase = 0;
        rk->state = KOVRA_LINK_IDLE;
        if (rk->interruptState == KOVRA_INTERRUPT_DELIVERED) {
          rk->interruptState = KOVRA_INTERRUPT_DONE_PENDING;
          rk->lastKind = KRF_REPLY_PREFIX;
          return Deliver(rk, request, StreamValue("DONE", EmptyExpseq));
        }
        rk->interruptState = KOVRA_INTERRUPT_NONE;
        return kReportIdle;
      }
      if (kind == KRF_REPLY_PREFIX) {
        rk->pollPhase = 0;
        if (rk->interruptState == KOVRA_INTERRUPT_SENT) {
          LinkFrame f;
          f.Request(KRF_OK_CHECK_INTERRUPT);
          SendLinkFrame(rk, f);
          rk->interruptState = KOVRA_INTERRUPT_DELIVERED;
          rk->lastKind = KRF_REPLY_INTR;
          return Deliver(rk, request, StreamValue("INTR", EmptyExpseq));
        }
        return Deliver(rk, request, StreamValue("DONE", EmptyExpseq));
      }
      if (kind == KRF_REPLY_STREAM) {
        rk->pollPhase = 1;
      } else if (kind == KRF_REPLY_INTR) {
        rk->interruptState = KOVRA_INTERRUPT_SEEN;
        SetStreamName(rk, "INTR");
      } else if (kind != kKindResult && kind != KRF_REPLY_WHITEBOARD && StreamOfKind(kind) != nullptr) {
        SetStreamName(rk, StreamOfKind(kind));
      }
    }
    if (rk->pollPhase == 1) {
      char *name = ReceivePiece(rk);
      if (name == nullptr) return kReportRunning;
      if (name == kPieceBroken) return Broken(rk);
      FreeStreamName(rk);
      rk->streamName = name;
      rk->pollPhase = 2;
    }
    char *body = ReceivePiece(rk);
    if (body == nullptr) return kReportRunning;
    if (body == kPieceBroken) return Broken(rk);
    rk->pollPhase = 0;
    bool request9 = rk->lastKind == KRF_REPLY_STREAM;
    bool quiet = rk->interruptState == KOVRA_INTERRUPT_NONE || rk->lastKind == KRF_REPLY_INTR;
    if (rk->streamName == nullptr) {
      // A kind that names no stream, before any name was set: nowhere to go.
      free(body);
      continue;
    }
    if (quiet || (request9 && Surviving(rk->streamName))) {
      DAG value = StreamValue(rk->streamName, ClientParseDotK(rk, body));
      free(body);
      // A delivered body ends the interrupt's course, an exception's too.
      rk->interruptState = KOVRA_INTERRUPT_NONE;
      return Deliver(rk, request, value);
    }
    free(body);
    if (request9) {
      SendNullAnswer(rk);
      FreeStreamName(rk);
    }
  }
}

int RunPoller(RemoteKernel *rk, PollRequest *request) {
  if (rk == nullptr) return kReportBroken;
  switch (rk->state) {
    case KOVRA_LINK_RUNNING:
      return PollRunning(rk, request);
    case KOVRA_LINK_IDLE:
      KeepAlive(rk);
      return rk->interruptState == KOVRA_INTERRUPT_NONE ? kReportIdle : kReportRunning;
    case KOVRA_LINK_VALUE_READY: {
      bool keep = rk->interruptState == KOVRA_INTERRUPT_NONE || rk->lastKind == KRF_REPLY_PREFIX ||
                  rk->lastKind == KRF_REPLY_INTR ||
                  (rk->lastKind == KRF_REPLY_STREAM && Surviving(rk->streamName));
      if (keep) return TakePending(rk, request);
      // An interrupt came after the value was read: it is dropped, and a
      // request the kernel waits on is answered with NULL.
      if (rk->lastKind == KRF_REPLY_STREAM) {
        SendNullAnswer(rk);
        FreeStreamName(rk);
      }
      DropPending(rk);
      rk->state = KOVRA_LINK_RUNNING;
      rk->pollPhase = 0;
      return kReportRunning;
    }
  }
  return kReportBroken;
}

}  // namespace

int64_t (*ClientPollClock)() = WallSeconds;

void ResetClientPollState() {
  LastInterruptPollMs.store(-1);
  IdlePolls.store(0);
  LastKeepAliveSeconds.store(-1);
}

// ---------------------------------------------------------------------------
// Exports
// ---------------------------------------------------------------------------

KOVRA_CLIENT_API void ProcessDAGReplies(RemoteKernel *rk, StreamTable *table, void *data, KovraInterruptPoll poll) {
  if (rk == nullptr) return;
  rk->busy = 1;
  for (;;) {
    int kind = WaitForKind(rk, poll);
    ReplyMutexHold hold;
    if (kind == KRF_OK_BROKEN) {
      MarkLinkBroken(rk);
      rk->busy = 0;
      return;
    }
    switch (kind) {
      case KRF_REPLY_DONE:
        rk->busy = 0;
        return;
      case KRF_REPLY_STATUS:
      case kKindResult:
      case KRF_REPLY_PRINT:
      case KRF_REPLY_START:
      case kKindWarn:
      case KRF_REPLY_LOGO:
      case KRF_REPLY_CHAR:
      case KRF_REPLY_INTR:
      case KRF_REPLY_WHITEBOARD: {
        char *body = ReadBodyOutside(rk);
        DAG value = ClientParseDotK(rk, body);
        free(body);
        DispatchClientStream(rk, table, StreamOfKind(kind), value, data);
        break;
      }
      case KRF_REPLY_STREAM: {
        char *name = ReadLinkCounted(rk);
        if (name != nullptr) AnswerStreamRequest(name, rk, table, data, nullptr);
        free(name);
        break;
      }
      case KRF_REPLY_PREFIX:
        DispatchClientStream(rk, table, "DONE", EmptyExpseq, data);
        break;
      case KRF_REPLY_STARTUP_ERROR: {
        char *message = ReadLinkCounted(rk);
        MarkLinkBroken(rk);
        rk->busy = 0;
        DAG except = Pair(kExceptStartFailed, message);
        free(message);
        DispatchClientStream(rk, table, "EXCEPT", except, data);
        return;
      }
      case KRF_REPLY_STARTUP_WARNING: {
        char *text = ReadLinkCounted(rk);
        DAG warning = Pair(kStartWarningLevel, text);
        free(text);
        DispatchClientStream(rk, table, "WARN", warning, data);
        break;
      }
      default:
        break;
    }
  }
}

KOVRA_CLIENT_API void KovraEvaluateDAG(RemoteKernel *rk, KovraDAG dag, int mode, int sync, StreamTable *table,
                                       void *data, KovraInterruptPoll poll) {
  // Taken once: a Grid master's node links all use the code of its first call.
  static const int opcode = ClientOpcode(KRF_OK_EVAL_DOTK);
  if (!SendEvaluateDotK(rk, opcode, dag, mode)) {
    MarkLinkBroken(rk);
    return;
  }
  if (sync != 0) {
    if (rk->blocking == 0) {
      SetSocketBlocking(rk->socket);
      rk->blocking = 1;
    }
    ProcessDAGReplies(rk, table, data, poll);
    return;
  }
  if (rk->blocking != 0) {
    SetSocketNonBlocking(rk->socket);
    rk->blocking = 0;
  }
  rk->pollPhase = 0;
  rk->readerStep = 0;
  rk->state = KOVRA_LINK_RUNNING;
}

KOVRA_CLIENT_API void KovraEvaluateDAG2Dotk(RemoteKernel *rk, KovraDAG dag, int mode, int sync, StreamTable *table,
                                            void *data, KovraInterruptPoll poll) {
  static const int opcode = ClientOpcode(KRF_OK_EVAL_DOTK);
  if (!SendEvaluateDotK(rk, opcode, dag, mode)) {
    MarkLinkBroken(rk);
    return;
  }
  if (sync != 0) ProcessDAGReplies(rk, table, data, poll);
}

KOVRA_CLIENT_API void KovraEvaluateText2Dotk(RemoteKernel *rk, const char *text, int sync, StreamTable *table,
                                             void *data, KovraInterruptPoll poll) {
  LinkFrame f;
  f.Request(KRF_OK_EVAL_TEXT_TO_DOTK).Byte(0).Counted(text);
  if (!SendLinkFrame(rk, f)) return;
  if (sync != 0) ProcessDAGReplies(rk, table, data, poll);
}

KOVRA_CLIENT_API int KovraServerStatus(RemoteKernel *rk) {
  PollRequest request{false};
  return RunPoller(rk, &request);
}

KOVRA_CLIENT_API KovraDAG GetResult(RemoteKernel *rk) {
  PollRequest request{true};
  RunPoller(rk, &request);
  return request.value;
}

KOVRA_CLIENT_API void KovraSendStreamDAGResult(RemoteKernel *rk, KovraDAG value) {
  if (rk == nullptr || rk->lastKind != KRF_REPLY_STREAM) return;
  SendStreamAnswer(rk, value != nullptr ? value : EmptyExpseq);
}

