// The client library's text-form evaluation: the request, the reply loop
// that turns each reply of the remote kernel into a host callback or a local
// stream call, help look-ups, procedure application, and the stream-form
// answer to a stream request that the stream-form loops share.
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "help/help_display.h"
#include "interface/hostapi.h"
#include "link/kovra_client.h"
#include "link/krf.h"
#include "threads/threads.h"

namespace {

constexpr char kMsgTypeNotHandled[] = "Type (%d) not handled\n";
constexpr char kMsgFatalCommunication[] = "fatal kernel communication error";
constexpr char kMsgFatalCommunicationWith[] = "fatal kernel communication error: %s";
constexpr char kMsgFatalError[] = "fatal error";
constexpr char kInterfacePrefix[] = "INTERFACE_";
constexpr size_t kInterfacePrefixLength = sizeof kInterfacePrefix - 1;
constexpr char kStreamSet[] = "SET";
constexpr char kStreamGet[] = "GET";
constexpr char kStreamPrint[] = "PRINT";
constexpr char kStreamChar[] = "CHAR";
constexpr char kStreamGridNodeInit[] = "GRIDNODEINIT";
constexpr char kBarrierText[] = "barrier";
constexpr char kHelpStatementWithSection[] =
    "HelpTools:-Display(\"%s\",'text'=true,'screenwidth'=%d,section=\"%s\"):";
constexpr char kHelpStatement[] = "HelpTools:-Display(\"%s\",'text'=true,'screenwidth'=%d):";
// The interface variables the client's host handlers use.
constexpr int kLocalKernelId = 1;
// The property test "is a string".
constexpr int kIsStringSelector = 18;

// The kinds that carry one counted body in every form: the text form has no
// use for them, but reads the body, so that the link keeps its framing.
bool CarriesOneBody(int kind) {
  return kind == 11 || (kind >= 16 && kind <= 18) || (kind >= 21 && kind <= 23) || kind == 27;
}

int Opcode(int n) { return ClientOpcode(n); }

void Text(RemoteKernel *rk, void *data, int tag, const char *text) {
  HostCallBackVector *v = rk->callbacks;
  if (v != nullptr && v->textCallBack != nullptr) v->textCallBack(data, tag, text != nullptr ? text : "");
}

void Error(RemoteKernel *rk, void *data, int64_t offset, const char *message) {
  HostCallBackVector *v = rk->callbacks;
  if (v != nullptr && v->errorCallBack != nullptr)
    v->errorCallBack(data, offset, message != nullptr ? message : "");
  else
    Text(rk, data, KOVRA_TEXT_ERROR, message);
}

// A lost link, told to the host the one way a lost link is told.
void ReportBrokenLink(RemoteKernel *rk, int error) {
  std::string message = kMsgFatalCommunication;
  if (error != 0) {
    char text[512];
    snprintf(text, sizeof text, kMsgFatalCommunicationWith, strerror(error));
    message = text;
  }
  Error(rk, nullptr, -1, message.c_str());
  Text(rk, nullptr, KOVRA_TEXT_STOP, kMsgFatalError);
}

// The error number a failed read left; a peer that closed leaves none.
int ReadKind(RemoteKernel *rk, int *error) {
  errno = 0;
  int kind = ClientReadByte(rk);
  *error = kind == KRF_OK_BROKEN ? errno : 0;
  return kind;
}

// Texts read off the link, freed on every way out of the reply.
struct Texts {
  std::vector<char *> held;
  ~Texts() {
    for (char *t : held) free(t);
  }
  char *Read(RemoteKernel *rk) {
    char *t = ClientReadCounted(rk);
    held.push_back(t);
    return t;
  }
};

// The answer frame: request 34 and a counted text.
void SendAnswer(RemoteKernel *rk, const char *text) {
  std::string frame;
  AppendFrameByte(frame, Opcode(KRF_OK_ANSWER));
  AppendFrameCounted(frame, text);
  ClientSendFrame(rk, frame);
}

// The thread counts as waiting on input for a blocking read: neither the
// collector nor the deadlock check waits for it.
struct InputWait {
  OutsideKernelWait outside;
  InputWait() { BusyOutsideCount.fetch_add(1); }
  ~InputWait() { BusyOutsideCount.fetch_sub(1); }
};

int32_t Saturated(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

void HandleStatus(RemoteKernel *rk, void *data, const char *text) {
  HostCallBackVector *v = rk->callbacks;
  if (v == nullptr || v->statusCallBack == nullptr) {
    Text(rk, data, KOVRA_TEXT_STATUS, text);
    return;
  }
  long long used = 0, allocated = 0;
  double seconds = 0;
  if (text != nullptr) sscanf(text, "%lld %lld %lf", &used, &allocated, &seconds);
  v->statusCallBack(data, Saturated(used), Saturated(allocated), seconds);
}

bool AllDigits(const char *text) {
  if (text == nullptr || *text == '\0') return false;
  for (const char *p = text; *p != '\0'; p++)
    if (*p < '0' || *p > '9') return false;
  return true;
}

}  // namespace

// The default table's host handlers answer through the host's callbacks,
// which only a host call record gives them.
DAG DispatchClientStream(RemoteKernel *rk, StreamTable *table, const char *name, DAG value, void *data) {
  if (table != nullptr && table != GetDefaultStreamTable()) return StreamCall(table, name, value, data);
  HostCallRecord record{data, rk->callbacks, kLocalKernelId};
  DAG arguments = value != nullptr && IsType(value, EXPSEQ) ? value : new2(DagTypeBits(EXPSEQ), value);
  std::string full = std::string(kInterfacePrefix) + name;
  return HostStreamFunction(&record, newFUNCTION(naminstall(full.c_str()), arguments));
}

namespace {

// Kind 9 of the text form.
void HandleStreamCall(RemoteKernel *rk, void *data) {
  Texts texts;
  const char *name = texts.Read(rk);
  if (name == nullptr) name = "";
  if (strncmp(name, kInterfacePrefix, kInterfacePrefixLength) == 0) name += kInterfacePrefixLength;
  if (strcmp(name, kStreamSet) == 0 || strcmp(name, kStreamGet) == 0) {
    AnswerStreamRequest(name, rk, nullptr, data, nullptr);
    return;
  }
  bool broken = false;
  char *second = ClientReadCounted(rk, &broken);
  texts.held.push_back(second);
  if (broken) return;
  if (!AllDigits(second)) {
    AnswerStreamRequest(name, rk, nullptr, data, second != nullptr ? second : "");
    return;
  }
  long n = strtol(second, nullptr, 10);
  std::vector<const char *> arguments;
  for (long i = 0; i < n && IsKernelAlive(rk); i++) {
    const char *t = texts.Read(rk);
    arguments.push_back(t != nullptr ? t : "");
  }
  if (!IsKernelAlive(rk)) return;
  std::string answer;
  StreamHandler handler = LookUpStreamHandler(GetDefaultStreamTable(), name);
  if (handler != nullptr) {
    DAG sequence = newl2(Word(arguments.size()) + 1, DagTypeBits(EXPSEQ));
    for (size_t i = 0; i < arguments.size(); i++) DagOp(sequence, Word(i) + 1) = strinstall(arguments[i]);
    DAG result = DispatchClientStream(rk, nullptr, name, sequence, data);
    if (result != nullptr && (IsType(result, NAME) || IsType(result, STRING))) answer = DagText(result);
  } else if (rk->callbacks != nullptr && rk->callbacks->streamCallBack != nullptr) {
    const char *given = rk->callbacks->streamCallBack(data, name, int(arguments.size()), arguments.data());
    if (given != nullptr) answer = given;
  } else {
    Text(rk, data, KOVRA_TEXT_CHAR, name);
  }
  SendAnswer(rk, answer.c_str());
}

// The record's help writers in the help system's form.
struct HelpWriters {
  RemoteKernel *rk;
  void *data;
};

int64_t WriteHelpChar(void *d, int c) {
  auto *w = static_cast<HelpWriters *>(d);
  return w->rk->helpCharWriter != nullptr ? w->rk->helpCharWriter(w->data, c) : 0;
}

int64_t WriteHelpAttrib(void *d, int code) {
  auto *w = static_cast<HelpWriters *>(d);
  return w->rk->helpAttribWriter != nullptr ? w->rk->helpAttribWriter(w->data, code) : 0;
}

void HandleHelpPage(RemoteKernel *rk, void *data) {
  Texts texts;
  const char *width = texts.Read(rk);
  const char *page = texts.Read(rk);
  if (!IsKernelAlive(rk)) return;
  DAG value = ClientParseDotK(rk, page);
  HelpWriters writers{rk, data};
  if (rk->helpCharWriter == CollectHelpLine) {
    if (rk->textBuffer != nullptr) ClearLongString(rk->textBuffer);
    writers.data = rk;
  }
  ProcessTTYHelp(value, WriteHelpChar, rk->helpAttribWriter != nullptr ? WriteHelpAttrib : nullptr, nullptr,
                 width != nullptr ? strtol(width, nullptr, 10) : 0, &writers);
}

// Kinds 15 and 20: the body is waited for outside the kernel.
void HandleLocalStream(RemoteKernel *rk, void *data, const char *stream) {
  char *body;
  {
    InputWait wait;
    body = ClientReadCounted(rk);
  }
  DAG value = ClientParseDotK(rk, body);
  free(body);
  DispatchClientStream(rk, nullptr, stream, value, data);
}

// One reply; false once the loop is to end (its result then in *result).
bool HandleReply(RemoteKernel *rk, void *data, KovraHandle *result) {
  int error = 0;
  int kind = ReadKind(rk, &error);
  HostCallBackVector *v = rk->callbacks;
  bool unframed = false;
  switch (kind) {
    case KRF_REPLY_DONE:
      *result = ClientReadHandle(rk);
      return false;
    case KRF_REPLY_ERROR: {
      Texts texts;
      const char *offset = texts.Read(rk);
      const char *message = texts.Read(rk);
      if (!IsKernelAlive(rk)) break;
      Error(rk, data, offset != nullptr ? strtoll(offset, nullptr, 10) : 0, message);
      return true;
    }
    case KRF_REPLY_STATUS: {
      Texts texts;
      const char *text = texts.Read(rk);
      if (!IsKernelAlive(rk)) break;
      HandleStatus(rk, data, text);
      return true;
    }
    case KRF_REPLY_PLOT2D:
    case KRF_REPLY_PLOT3D: {
      Texts texts;
      const char *text = texts.Read(rk);
      if (!IsKernelAlive(rk)) break;
      DAG plot = ClientParseDotK(rk, text);
      if (v != nullptr && v->plotCallBack != nullptr)
        DeliverPlotToCallback(data, plot, kind == KRF_REPLY_PLOT2D ? 2 : 3, v);
      return true;
    }
    case KRF_REPLY_REAL_MATH: {
      Texts texts;
      const char *text = texts.Read(rk);
      if (!IsKernelAlive(rk)) break;
      DAG value = ClientParseDotK(rk, text);
      if (v != nullptr && v->realMathCallBack != nullptr) v->realMathCallBack(data, value);
      return true;
    }
    case KRF_REPLY_READLINE: {
      int flag = ReadKind(rk, &error);
      if (flag == KRF_OK_BROKEN) {
        // Told as a lost link, and the host still answers: the next kind
        // then finds the link gone.
        ReportBrokenLink(rk, error);
        flag = -1;
      }
      const char *line = v != nullptr && v->readLineCallBack != nullptr ? v->readLineCallBack(data, flag) : nullptr;
      SendAnswer(rk, line);
      return true;
    }
    case KRF_REPLY_REDIRECT: {
      Texts texts;
      const char *name = texts.Read(rk);
      const char *mode = texts.Read(rk);
      if (!IsKernelAlive(rk)) break;
      if (v != nullptr && v->redirectCallBack != nullptr) v->redirectCallBack(data, name, mode);
      return true;
    }
    case KRF_REPLY_CALLBACK: {
      Texts texts;
      const char *text = texts.Read(rk);
      if (!IsKernelAlive(rk)) break;
      const char *answer =
          v != nullptr && v->callBackCallBack != nullptr ? v->callBackCallBack(data, text != nullptr ? text : "")
                                                         : nullptr;
      SendAnswer(rk, answer);
      return true;
    }
    case KRF_REPLY_IGNORED:
    case KRF_REPLY_PREFIX:
      return true;
    case KRF_REPLY_STREAM:
      HandleStreamCall(rk, data);
      if (!IsKernelAlive(rk)) break;
      return true;
    case KRF_REPLY_TEXT: {
      Texts texts;
      const char *tag = texts.Read(rk);
      const char *text = texts.Read(rk);
      if (!IsKernelAlive(rk)) break;
      Text(rk, data, tag != nullptr ? int(strtol(tag, nullptr, 10)) : 0, text);
      return true;
    }
    case KRF_REPLY_HELP:
      HandleHelpPage(rk, data);
      if (!IsKernelAlive(rk)) break;
      return true;
    case KRF_REPLY_PRINT:
    case KRF_REPLY_CHAR:
      HandleLocalStream(rk, data, kind == KRF_REPLY_PRINT ? kStreamPrint : kStreamChar);
      if (!IsKernelAlive(rk)) break;
      return true;
    case KRF_REPLY_RESTART:
      if (v != nullptr && v->restartCallBack != nullptr) v->restartCallBack(data);
      return true;
    case KRF_REPLY_POST_RESTART:
      if (ClientPostRestartCallBack() != nullptr) ClientPostRestartCallBack()(data, KRF_REPLY_POST_RESTART);
      return true;
    case KRF_OK_BROKEN:
      break;
    default:
      printf(kMsgTypeNotHandled, kind);
      fflush(stdout);
      Text(rk, data, KOVRA_TEXT_STOP, "");
      if (CarriesOneBody(kind)) {
        free(ClientReadCounted(rk));
        if (IsKernelAlive(rk)) return true;
      } else {
        // Its content, if any, has a length no one can know: the bytes that
        // follow can no longer be told apart.
        MarkLinkBroken(rk);
        unframed = true;
      }
      break;
  }
  // The link is gone: a failed read tells its error number (none when the
  // peer closed); a kind of unknown framing has none to tell.
  if (kind != KRF_OK_BROKEN) error = unframed ? 0 : errno;
  ReportBrokenLink(rk, error);
  MarkLinkBroken(rk);
  *result = -1;
  return false;
}

KovraHandle RunReplyLoop(RemoteKernel *rk, void *data) {
  KovraHandle result = -1;
  while (HandleReply(rk, data, &result)) {
  }
  rk->busy = 0;
  return result;
}

// The request frame, then the loop; busy from the send to the end reply.
KovraHandle Request(RemoteKernel *rk, const std::string &frame, void *data) {
  // A broken link's bytes can no longer be told apart: it takes no request.
  if (rk->state == KOVRA_LINK_BROKEN || rk->socket < 0) {
    MarkLinkBroken(rk);
    ReportBrokenLink(rk, 0);
    return -1;
  }
  rk->busy = 1;
  if (!ClientSendFrame(rk, frame)) {
    rk->busy = 0;
    ReportBrokenLink(rk, errno);
    return -1;
  }
  return RunReplyLoop(rk, data);
}

KovraHandle EvaluateWithFrame(RemoteKernel *rk, const char *text, void *data) {
  int pushed = UpdateStack(rk->handleNumber, rk->callbacks, data);
  rk->callerData = data;
  std::string frame;
  AppendFrameByte(frame, Opcode(KRF_OK_EVAL_TEXT));
  AppendFrameCounted(frame, text);
  KovraHandle h;
  try {
    h = Request(rk, frame, data);
  } catch (...) {
    // A kernel error out of a local stream handler leaves the host frame.
    rk->busy = 0;
    if (pushed) PopEvaluateLevel();
    throw;
  }
  if (pushed) PopEvaluateLevel();
  return h;
}

pthread_once_t ReplyMutexOnce = PTHREAD_ONCE_INIT;
pthread_mutex_t ReplyMutex;

void MakeReplyMutex() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // An unlock by a thread that does not hold it fails instead of freeing it
  // for another: the barrier release is asked of every stream answer.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_init(&ReplyMutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

bool IsBarrierCall(const char *name, DAG value) {
  if (strcmp(name, kStreamGridNodeInit) != 0 || value == nullptr || !IsType(value, EXPSEQ) || DagLength(value) < 3)
    return false;
  DAG first = DagOp(value, 1);
  return IsType(first, STRING) && strcmp(DagText(first), kBarrierText) == 0;
}

// The reply mutex given up for a Grid barrier's wait, and taken again on
// every way out of the dispatch.
struct BarrierRelease {
  bool released = UnlockClientReplyMutex();
  ~BarrierRelease() {
    if (released) LockClientReplyMutex();
  }
};

}  // namespace

pthread_mutex_t *ClientReplyMutex() {
  pthread_once(&ReplyMutexOnce, MakeReplyMutex);
  return &ReplyMutex;
}

void LockClientReplyMutex() {
  LockMutexOutsideKernel(ClientReplyMutex());
  _ThreadLocalData *state = CurrentThreadState();
  if (state != nullptr) state->suspendDepth++;
}

bool UnlockClientReplyMutex() {
  if (pthread_mutex_unlock(ClientReplyMutex()) != 0) return false;
  _ThreadLocalData *state = CurrentThreadState();
  if (state != nullptr) state->suspendDepth--;
  return true;
}

int AnswerStreamRequest(const char *name, RemoteKernel *rk, StreamTable *table, void *data, const char *text) {
  if (rk == nullptr) return 0;
  if (name == nullptr) name = "";
  char *read = nullptr;
  if (text == nullptr) text = read = ClientReadCounted(rk);
  DAG value = ClientParseDotK(rk, text);
  free(read);
  if (table == nullptr && GetDefaultStreamTable()->names != nullptr) table = GetDefaultStreamTable();
  DAG result;
  if (table != nullptr) {
    if (IsBarrierCall(name, value)) {
      BarrierRelease release;
      result = DispatchClientStream(rk, table, name, value, data);
    } else {
      result = DispatchClientStream(rk, table, name, value, data);
    }
  } else if (strcmp(name, kStreamGet) == 0) {
    result = getinterface(value, CurrentIFVars());
  } else if (strcmp(name, kStreamSet) == 0) {
    result = setinterface(value, CurrentIFVars());
  } else {
    Text(rk, data, KOVRA_TEXT_CHAR, name);
    result = EmptyExpseq;
  }
  return SendStreamAnswer(rk, result != nullptr ? result : EmptyExpseq) ? 1 : 0;
}

KovraHandle KovraClientEvaluate(RemoteKernel *rk, const char *text, void *data) {
  if (rk == nullptr) return -1;
  return EvaluateWithFrame(rk, text != nullptr ? text : "", data);
}

int ClientHelpLookUpText(RemoteKernel *rk, const char *topic, const char *section, KovraHelpCharWriter writeChar,
                         KovraHelpAttribWriter writeAttrib, int screenwidth, void *data) {
  if (rk == nullptr) return 0;
  if (topic == nullptr) topic = "";
  int n = section != nullptr ? snprintf(nullptr, 0, kHelpStatementWithSection, topic, screenwidth, section)
                             : snprintf(nullptr, 0, kHelpStatement, topic, screenwidth);
  std::string statement(size_t(n) + 1, '\0');
  if (section != nullptr)
    snprintf(&statement[0], statement.size(), kHelpStatementWithSection, topic, screenwidth, section);
  else
    snprintf(&statement[0], statement.size(), kHelpStatement, topic, screenwidth);
  statement.resize(size_t(n));
  KovraHelpCharWriter savedChar = rk->helpCharWriter;
  KovraHelpAttribWriter savedAttrib = rk->helpAttribWriter;
  rk->helpCharWriter = writeChar;
  rk->helpAttribWriter = writeAttrib;
  struct Restore {
    RemoteKernel *rk;
    KovraHelpCharWriter c;
    KovraHelpAttribWriter a;
    ~Restore() {
      rk->helpCharWriter = c;
      rk->helpAttribWriter = a;
    }
  } restore{rk, savedChar, savedAttrib};
  KovraHandle h = EvaluateWithFrame(rk, statement.c_str(), data);
  if (!IsKernelAlive(rk)) return 0;
  std::string frame;
  AppendFrameByte(frame, Opcode(KRF_OK_IS_PROPERTY));
  AppendFrameHandle(frame, h);
  AppendFrameByte(frame, kIsStringSelector);
  if (!ClientSendFrame(rk, frame) || ClientReadInt32(rk) == 0 || !IsKernelAlive(rk)) return 0;
  frame.clear();
  AppendFrameByte(frame, Opcode(KRF_OK_TO_STRING));
  AppendFrameHandle(frame, h);
  if (!ClientSendFrame(rk, frame)) return 0;
  char *text = ClientReadCounted(rk);
  if (text != nullptr && writeChar != nullptr)
    for (const char *p = text; *p != '\0'; p++)
      if (writeChar(data, (unsigned char)*p) != 0) break;
  free(text);
  return 0;
}

KovraHandle KovraClientEvalProcedure(RemoteKernel *rk, KovraHandle proc, KovraHandle args) {
  if (rk == nullptr) return -1;
  std::string frame;
  AppendFrameByte(frame, Opcode(KRF_OK_EVAL_PROCEDURE));
  AppendFrameHandle(frame, proc);
  AppendFrameHandle(frame, args);
  void *data = rk->callerData;
  try {
    return Request(rk, frame, data);
  } catch (...) {
    rk->busy = 0;
    throw;
  }
}
