// Reply frames of a running request, the connection's callback vector and
// the interrupt polls of the connections.
//
// The senders write to the record's socket without locking it: the host
// stream function that dispatches to them holds the connection's mutex.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "external/serialised_entries.h"
#include "link/krf.h"
#include "platform/frontend_interrupt.h"
#include "print/print.h"
#include "threads/kernel_mutex.h"

namespace {

ClientConnection *Record(void *c) { return static_cast<ClientConnection *>(c); }

// A text field: the text and its NUL, or the empty text for null.
void SendText(int socket, const char *text) {
  if (text == nullptr) text = "";
  SendString(socket, text, (int32_t)strlen(text) + 1);
}

void AppendToString(void *data, int ch) { static_cast<std::string *>(data)->push_back((char)ch); }

// The .k text of an expression at unlimited width.
std::string DotKText(DAG x) {
  std::string text;
  PrintDotK(x, AppendToString, nullptr, 0, 0, nullptr, nullptr, 0, &text);
  return text;
}

// An interrupt is a poll result of 0, or a broken connection (-2), which
// must stop the computation as well: no one is left to wait for.
bool IsInterruptResult(int result) { return result == 0 || result == -2; }

// The flag the kernel was started with: a host that starts it embedded
// without the embedded-host settings runs embedded all the same.
int KernelIsEmbedded() { return __atomic_load_n(&EmbeddedHostMode, __ATOMIC_ACQUIRE) != 0; }

// The text of the single call _RAWDOTK("text"), which is sent as it is.
const char *RawDotKText(DAG arguments) {
  if (!IsType(arguments, EXPSEQ) || DagLength(arguments) != 2) return nullptr;
  DAG call = DagOp(arguments, 1);
  if (!IsType(call, FUNCTION) || DagOp(call, 1) != naminstall("_RAWDOTK")) return nullptr;
  DAG inner = DagOp(call, 2);
  if (!IsType(inner, EXPSEQ) || DagLength(inner) != 2 || !IsType(DagOp(inner, 1), STRING)) return nullptr;
  return DagText(DagOp(inner, 1));
}

// The answer of a nested loop (malloc'd, or null) kept by the record; null
// stays null.
const char *KeepAnswer(ClientConnection *c, char *answer) {
  if (answer == nullptr) return nullptr;
  c->lastAnswer.assign(answer);
  free(answer);
  return c->lastAnswer.c_str();
}

}  // namespace

void SendTextReply(void *c, int tag, const char *text) {
  int socket = Record(c)->socket;
  char tagText[16];
  snprintf(tagText, sizeof tagText, "%d", tag);
  SendByte(socket, KRF_REPLY_TEXT);
  SendText(socket, tagText);
  SendText(socket, text);
}

void SendErrorReply(void *c, int64_t offset, const char *message) {
  int socket = Record(c)->socket;
  char offsetText[32];
  snprintf(offsetText, sizeof offsetText, "%ld", (long)offset);
  SendByte(socket, KRF_REPLY_ERROR);
  SendText(socket, offsetText);
  SendText(socket, message);
}

void SendStatusReply(void *c, int32_t used, int32_t allocated, double seconds) {
  char text[96];
  // The counts are sizes: a top bit set is no sign.
  snprintf(text, sizeof text, "%lu %lu %f", (unsigned long)(uint32_t)used, (unsigned long)(uint32_t)allocated,
           seconds);
  int socket = Record(c)->socket;
  SendByte(socket, KRF_REPLY_STATUS);
  SendText(socket, text);
}

void SendRealMathReply(void *c, KovraDAG expression) {
  std::string text = DotKText(expression);
  int socket = Record(c)->socket;
  SendByte(socket, KRF_REPLY_REAL_MATH);
  SendText(socket, text.c_str());
}

const char *SendReadlineRequest(void *c, int flag) {
  int socket = Record(c)->socket;
  SendByte(socket, KRF_REPLY_READLINE);
  SendByte(socket, flag != 0 ? 1 : 0);
  return KeepAnswer(Record(c), ProcessRemoteFunctions(Record(c), nullptr));
}

int SendRedirectReply(void *c, const char *name, const char *mode) {
  if (c == nullptr) return 0;
  int socket = Record(c)->socket;
  SendByte(socket, KRF_REPLY_REDIRECT);
  SendText(socket, name);
  SendText(socket, mode);
  return 1;
}

const char *SendStreamRequest(void *c, const char *name, int count, const char **texts) {
  ClientConnection *record = Record(c);
  int socket = record->socket;
  char countText[16];
  snprintf(countText, sizeof countText, "%d", count);
  SendByte(socket, KRF_REPLY_STREAM);
  SendText(socket, name);
  SendText(socket, countText);
  for (int i = 0; i < count; i++) SendText(socket, texts[i]);
  // The nested loop may evaluate (a request of the peer before its answer):
  // it runs inside the kernel, with the socket free for other senders.
  UnlockConnection(record);
  char *answer;
  {
    KernelStay stay;
    answer = ProcessRemoteFunctions(record, nullptr);
  }
  LockConnection(record);
  if (answer != nullptr && answer[0] == '\0') {
    free(answer);
    answer = nullptr;
  }
  return KeepAnswer(record, answer);
}

void SendRestartNotice(void *c) { SendByte(Record(c)->socket, KRF_REPLY_RESTART); }
void SendPostRestartNotice(void *c) { SendByte(Record(c)->socket, KRF_REPLY_POST_RESTART); }


int QueryInterrupt(void *c) {
  ClientConnection *polled = nullptr;
  int result = PollConnectionInterrupt(&polled);
  (void)c;
  return NoteInterruptPoll(result, polled);
}

void IgnorePlotCallback(void *, void *) {}

static DAG SendPlotCall(void *data, DAG arguments, int kind) {
  ClientConnection *c = Record(data);
  std::string text = DotKText(arguments);
  SendByte(c->socket, kind);
  SendText(c->socket, text.c_str());
  return EmptyExpseq;
}
DAG SendPlot2DCall(void *data, DAG arguments) { return SendPlotCall(data, arguments, KRF_REPLY_PLOT2D); }
DAG SendPlot3DCall(void *data, DAG arguments) { return SendPlotCall(data, arguments, KRF_REPLY_PLOT3D); }

namespace {
struct TextCursor {
  const char *text;
};
int NextTextChar(void *data) {
  TextCursor *cursor = static_cast<TextCursor *>(data);
  return *cursor->text == '\0' ? -1 : (unsigned char)*cursor->text++;
}
}  // namespace

DAG GuiStreamHandler(void *, const char *stream, DAG arguments) {
  int socket = -1;
  {
    ListLock hold(false);
    for (ClientConnection *r = ConnectionList; r != nullptr; r = r->next)
      if (r->streamSocket >= 0) {
        socket = r->streamSocket;
        break;
      }
  }
  if (socket < 0) return EmptyExpseq;
  std::string text = DotKText(arguments);
  SendByte(socket, KRF_REPLY_STREAM);
  SendText(socket, stream);
  SendText(socket, text.c_str());
  char *answer;
  {
    // The GUI answers in its own time: a collection another thread asks for
    // does not wait for it.
    OutsideKernelWait wait;
    answer = ReceiveString(socket);
  }
  if (answer == nullptr) return EmptyExpseq;
  if (answer[0] == '\0') {
    free(answer);
    return EmptyExpseq;
  }
  TextCursor cursor{answer};
  DAG value = ParseDotK(NextTextChar, nullptr, nullptr, nullptr, kDotKAllowObjects, nullptr, nullptr, nullptr,
                        nullptr, &cursor, nullptr);
  free(answer);
  if (value == nullptr || IsType(value, ERROR)) return EmptyExpseq;
  if (IsType(value, EXPSEQ) && DagLength(value) == 2) return DagOp(value, 1);
  return value;
}

int64_t BuildStreamFrame(ClientConnection *c, const char *name, DAG arguments) {
  if (KernelIsEmbedded() && MainConnection != nullptr) {
    if (c == MainConnection && strcmp(name, "RESTART") == 0) CallHostRestartCallBack();
    if (c != MainConnection && strcmp(name, "SET") == 0) ForwardStreamCall(MainConnection, name, arguments);
  }
  {
    MainSocketGuard hold(true);
    if (c->pendingPrefix19) {
      SendByte(c->socket, KRF_REPLY_PREFIX);
      c->pendingPrefix19 = 0;
    }
  }
  std::string text;
  const char *raw = RawDotKText(arguments);
  if (raw != nullptr)
    text = raw;
  else
    text = DotKText(arguments);
  size_t nameLength = strlen(name), textLength = text.size();
  std::string &frame = c->textBuffer;
  frame.clear();
  frame.push_back((char)KRF_REPLY_STREAM);
  unsigned char length[4];
  PutInt32BigEndian(length, (int32_t)nameLength + 1);
  frame.append((const char *)length, 4);
  frame.append(name, nameLength + 1);
  PutInt32BigEndian(length, (int32_t)textLength + 1);
  frame.append((const char *)length, 4);
  frame.append(text.c_str(), textLength + 1);
  return (int64_t)(nameLength + textLength + 11);
}

int PollConnectionInterrupt(ClientConnection **polled) {
  ListLock hold(false);
  ClientConnection *c = CurrentConnection;
  if (c == nullptr || c->socket < 0) c = MainConnection;
  if (c == nullptr) return -1;
  if (!TryLockConnection(c)) {
    c = nullptr;
    for (ClientConnection *r = ConnectionList; r != nullptr; r = r->next)
      if (TryLockConnection(r)) {
        c = r;
        break;
      }
    if (c == nullptr) return -1;
  }
  int result = -1;
  if (c->interruptWatch == 0) {
    result = -1;
  } else if (KernelIsEmbedded() && KrfThreadInterruptState == 2) {
    result = 0;
  } else if (KernelIsEmbedded() && c->socket < 0) {
    result = -1;
  } else {
    int ready = WaitReadableOrUrgent(c->socket, c->socket, 0);
    if (ready < 0) {
      result = -2;
    } else if (ready & 2) {
      signed char byte;
      result = ReceiveOutOfBand(c->socket, &byte, 1) == 1 ? (int)byte : -2;
    } else if (ready & 1) {
      result = ConnectionAlive(c->socket) ? -1 : -2;
    }
  }
  UnlockConnection(c);
  if (result != -1 && polled != nullptr) *polled = c;
  return result;
}

int NoteInterruptPoll(int result, ClientConnection *c) {
  if (!IsInterruptResult(result)) return 0;
  if (c != nullptr && c == MainConnection) InterruptGridNodes();
  InterruptPending = 1;
  return 1;
}

// Only interrupts are kept: an urgent byte of another meaning is answered to
// this poll and then dropped, so the next poll asks the socket again.
int PollFrontEndInterrupt(int wait) {
  (void)wait;
  int64_t cached = FrontEndInterruptAnswer.load();
  if (cached != -1) return (int)cached;
  // The task monitor asks from start-up on, a kernel without a front end
  // included: with no connection there is nothing to poll and no lock to
  // take (the poll's lock holder reads the kernel's threading mode, which a
  // starting thread may be changing).
  if (__atomic_load_n(&ConnectionList, __ATOMIC_ACQUIRE) == nullptr &&
      __atomic_load_n(&MainConnection, __ATOMIC_ACQUIRE) == nullptr &&
      __atomic_load_n(&CurrentConnection, __ATOMIC_ACQUIRE) == nullptr)
    return -1;
  ClientConnection *polled = nullptr;
  int result = PollConnectionInterrupt(&polled);
  if (!IsInterruptResult(result)) return result;
  if (polled != nullptr && polled == MainConnection) InterruptGridNodes();
  InterruptPending = 1;
  FrontEndInterruptAnswer = 0;
  return 0;
}

void FillConnectionCallbacks(HostCallBackVector *v) {
  v->textCallBack = SendTextReply;
  v->errorCallBack = SendErrorReply;
  v->statusCallBack = SendStatusReply;
  v->readLineCallBack = SendReadlineRequest;
  v->redirectCallBack = SendRedirectReply;
  v->streamCallBack = SendStreamRequest;
  v->queryInterruptCallBack = QueryInterrupt;
  v->callBackCallBack = nullptr;
  v->plotCallBack = IgnorePlotCallback;
  v->restartCallBack = nullptr;
  v->realMathCallBack = SendRealMathReply;
}

void RegisterConnectionCallbacks(ClientConnection *c, const char *flags) {
  if (KernelIsEmbedded()) return;
  size_t length = flags == nullptr ? 0 : strlen(flags);
  // Positions past the end of a short string count as '0'.
  auto on = [&](size_t i) { return i < length && flags[i] != '0'; };
  HostCallBackVector full;
  FillConnectionCallbacks(&full);
  HostCallBackVector *v = &c->callbacks;
  v->textCallBack = on(0) ? full.textCallBack : nullptr;
  v->errorCallBack = on(1) ? full.errorCallBack : nullptr;
  v->statusCallBack = on(2) ? full.statusCallBack : nullptr;
  v->plotCallBack = on(3) ? full.plotCallBack : nullptr;
  v->realMathCallBack = on(4) ? full.realMathCallBack : nullptr;
  v->readLineCallBack = on(5) ? full.readLineCallBack : nullptr;
  v->redirectCallBack = on(6) ? full.redirectCallBack : nullptr;
  v->streamCallBack = on(8) ? full.streamCallBack : nullptr;
  v->callBackCallBack = nullptr;
  v->restartCallBack = nullptr;
  v->queryInterruptCallBack = QueryInterrupt;
}
