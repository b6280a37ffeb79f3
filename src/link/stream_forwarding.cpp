// Stream calls of a statement travelling to a graphical front end: the
// stream-call frame and the wait for its answer, one-way output frames, the
// stream table of a connection record, the choice of the connection a
// default-table call goes to, and the end of a connection.
#include <unistd.h>

#include <ctime>

#include "external/kernel_vector.h"
#include "interface/hostapi.h"
#include "link/krf.h"
#include "parse/parse.h"
#include "platform/frontend_interrupt.h"
#include "print/print.h"
#include "simplify/simplify.h"
#include "threads/kernel_mutex.h"
#include "threads/task_monitor.h"
#include "threads/threads.h"

namespace {

constexpr char kMsgBrokenConnection[] = "broken connection";
// Display form, integers elided, names always attributed: the form the front
// end reads back.
constexpr uint32_t kStreamDotKOptions = 392;
constexpr int kConnectionTableSize = 25;
constexpr size_t kVersionCacheSize = 1024;
// The four placeholder bytes a frame's length field takes before it is known.
constexpr char kFramePlaceholder[] = "01234";

// The front end's answer to a `version` query, kept for the process's life.
char VersionCache[kVersionCacheSize];

void IgnoreDotKMessage(void *, const char *) {}
void IgnoreDotKEnd(void *, int64_t) {}
void IgnoreDotKParseMessage(void *, int64_t, const char *) {}

bool IsNamed(DAG x, const char *text) {
  return (IsType(x, NAME) || IsType(x, STRING)) && strcmp(DagText(x), text) == 0;
}

// An argument sequence's element count (a bare expression is one element).
Word ArgumentCount(DAG arguments) {
  if (arguments == nullptr) return 0;
  return IsType(arguments, EXPSEQ) ? DagLength(arguments) - 1 : 1;
}
DAG FirstArgument(DAG arguments) { return IsType(arguments, EXPSEQ) ? DagOp(arguments, 1) : arguments; }

DAG BrokenConnectionError() {
  DAG sequence = newl2(2, DagTypeBits(EXPSEQ));
  DagOp(sequence, 1) = strinstall(kMsgBrokenConnection);
  return new2(DagTypeBits(ERROR), sequence);
}

bool EmbeddedKernel() { return __atomic_load_n(&EmbeddedHostMode, __ATOMIC_ACQUIRE) != 0; }

void CopyVersion(const char *text) {
  strncpy(VersionCache, text, kVersionCacheSize - 1);
  VersionCache[kVersionCacheSize - 1] = '\0';
}

// The single text of INTERFACE_X(_RAWDOTK("...")): the caller holds .k text
// already. The head is the STRING "_RAWDOTK", never a name a user could call.
const char *RawDotKText(DAG arguments) {
  if (ArgumentCount(arguments) != 1) return nullptr;
  DAG e = FirstArgument(arguments);
  if (!IsType(e, FUNCTION) || !IsType(DagOp(e, 1), STRING) || strcmp(DagText(DagOp(e, 1)), "_RAWDOTK") != 0)
    return nullptr;
  DAG inner = DagOp(e, 2);
  if (ArgumentCount(inner) != 1 || !IsType(FirstArgument(inner), STRING)) return nullptr;
  return DagText(FirstArgument(inner));
}

// Sends 19 first when a DONE left it pending.
void SendPendingPrefix(ClientConnection *c) {
  if (!c->pendingPrefix19) return;
  c->pendingPrefix19 = 0;
  SendByte(c->socket, KRF_REPLY_PREFIX);
}

void SendStreamCallFrame(ClientConnection *c, const char *name, DAG arguments) {
  std::string &b = c->textBuffer;
  b.assign(kFramePlaceholder);
  b.append(name);
  size_t lengthAt = b.size();
  b.append(kFramePlaceholder);
  if (const char *raw = RawDotKText(arguments))
    b.append(raw);
  else
    WriteDotKArguments(c, arguments);
  size_t nameLength = lengthAt - 5, textLength = b.size() - lengthAt - 5;
  b[0] = char(KRF_REPLY_STREAM);
  PutInt32BigEndian(reinterpret_cast<unsigned char *>(&b[1]), int32_t(nameLength + 1));
  b[lengthAt] = '\0';
  PutInt32BigEndian(reinterpret_cast<unsigned char *>(&b[lengthAt + 1]), int32_t(textLength + 1));
  // The string's own terminator is the text's NUL.
  SendBuffer(c->socket, b.data(), int64_t(b.size() + 1));
}

void NoteUrgentByte(int byte) {
  auto value = int64_t(int8_t(byte));
  // Only an interrupt is kept: the cache answers "interrupt asked for" or not.
  if (value != 0 && value != -2) return;
  FrontEndInterruptAnswer.store(0);
  InterruptKovralets(nullptr);
  InterruptGridNodes();
}

// One reply byte, watching the main connection's socket for an urgent
// interrupt meanwhile: 0..255, or -1 when the read failed.
int ReadReplyByte(ClientConnection *c) {
  for (;;) {
    ClientConnection *m = MainConnection;
    int mainSocket = m != nullptr ? m->socket : -1;
    if (mainSocket < 0) return ReceiveByte(c->socket);
    int ready = WaitReadableOrUrgent(c->socket, mainSocket, 1);
    if (ready < 0) return -1;
    if (ready & 2) {
      unsigned char urgent = 0;
      int64_t n = ReceiveOutOfBand(mainSocket, &urgent, 1);
      if (n == 1) {
        if (urgent != 0xFF) NoteUrgentByte(urgent);
        return GUI_REPLY_WAIT;
      }
      if (n == 0 || (ready & 1) == 0) continue;
    }
    // A main socket that hung up is not waited on again.
    if (ready & (1 | 4)) return ReceiveByte(c->socket);
  }
}

struct AnswerReader {
  const char *cursor;
  bool failed;
};

// The front end's .k answer; an ERROR it answers is a value like any other,
// an answer that cannot be read is none.
DAG ParseAnswer(const char *text) {
  if (text == nullptr) return EmptyExpseq;
  AnswerReader reader{text, false};
  DAG value = ParseDotK(
      [](void *d) -> int {
        auto *r = static_cast<AnswerReader *>(d);
        if (*r->cursor == '\0') return -1;
        return (unsigned char)*r->cursor++;
      },
      IgnoreDotKEnd,
      [](void *d, int64_t, const char *) { static_cast<AnswerReader *>(d)->failed = true; },
      IgnoreDotKParseMessage, 0, nullptr, nullptr, nullptr, nullptr, &reader, &reader);
  if (value == nullptr || reader.failed) return EmptyExpseq;
  if (IsType(value, EXPSEQ) && DagLength(value) == 2) return DagOp(value, 1);
  return value;
}

int ModuleDetailsKind(int reply) {
  switch (reply) {
    case GUI_REPLY_MODULE_1: return 1;
    case GUI_REPLY_MODULE_3: return 3;
    case GUI_REPLY_MODULE_11: return 11;
    case GUI_REPLY_MODULE_10: return 10;
    default: return 0;
  }
}

void SleepMilliseconds(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000};
  nanosleep(&t, nullptr);
}

// The wait of a stream-call frame; the caller holds c's mutex.
DAG AwaitGuiAnswer(ClientConnection *c) {
  for (;;) {
    int byte = ReadReplyByte(c);
    if (byte < 0) {
      SleepMilliseconds(10);
      byte = ReadReplyByte(c);
      if (byte < 0) return BrokenConnectionError();
    }
    switch (byte) {
      case GUI_REPLY_ANSWER: {
        char *text = ReceiveString(c->socket);
        DAG value = ParseAnswer(text);
        free(text);
        return value;
      }
      case GUI_REPLY_CLOSE:
        EndConnection(c);
        return EmptyExpseq;
      case GUI_REPLY_WAIT: continue;
      case GUI_REPLY_READ_DEPTH: SendByte(c->socket, int(ReadNestingCount.load() & 0xFF)); continue;
      case GUI_REPLY_MODULE_1:
      case GUI_REPLY_MODULE_3:
      case GUI_REPLY_MODULE_11:
      case GUI_REPLY_MODULE_10:
        RunModuleDetails(c, ModuleDetailsKind(byte));
        SendByte(c->socket, 0);
        continue;
      default:
        // A peer that speaks no reply code is out of step with the protocol:
        // what follows on the socket cannot be trusted.
        if (c->socket >= 0) close(c->socket);
        c->socket = -1;
        return BrokenConnectionError();
    }
  }
}

DAG ConnectionGenericHandler(void *data, const char *stream, DAG arguments) {
  return ForwardStreamCall(static_cast<ClientConnection *>(data), stream, arguments);
}

DAG IgnoreStreamCall(void *, DAG) { return EmptyExpseq; }

// The default table is dispatched with any host's data: the settings
// handlers of a connection see a connection only when the data is one.
DAG DefaultTableGetHandler(void *data, DAG arguments) { return GetStreamHandler(LinkConnectionOf(data), arguments); }
DAG DefaultTableSetHandler(void *data, DAG arguments) { return SetStreamHandler(LinkConnectionOf(data), arguments); }

void AddGridNodeHandlers(StreamTable *t) {
  StreamTable *defaults = GetDefaultStreamTable();
  AddStreamHandler(t, "RESTART", IgnoreStreamCall);
  AddStreamHandler(t, "STATUS", IgnoreStreamCall);
  AddStreamHandler(t, "STOP", IgnoreStreamCall);
  AddStreamHandler(t, "GET", t == defaults ? DefaultTableGetHandler : GetStreamHandler);
  AddStreamHandler(t, "SET", t == defaults ? DefaultTableSetHandler : SetStreamHandler);
  // The default table's own system handler, which a Grid node runs locally.
  StreamHandler system = defaults != nullptr ? LookUpStreamHandler(defaults, "SYSTEM") : nullptr;
  if (system != nullptr && t != defaults) AddStreamHandler(t, "SYSTEM", system);
}

}  // namespace

// Lets go of every hold the calling thread has of c's mutex (a recursive
// mutex refuses the unlock of a thread that holds it no more) and answers
// how many there were; TakeHoldsBack takes them again. The holds' raise of
// the collection-suspend depth stays for the time between.
int GiveBackHolds(ClientConnection *c) {
  int holds = 0;
  while (pthread_mutex_unlock(&c->mutex) == 0) holds++;
  return holds;
}
void TakeHoldsBack(ClientConnection *c, int holds) {
  while (holds-- > 0) pthread_mutex_lock(&c->mutex);
}

namespace {

// A request loop's thread waits for its peer outside the kernel (counted
// there); one that ends the process goes back in first, as the loop's exit
// would have.
void EnterKernelToEnd() {
  _ThreadLocalData *state = CurrentThreadState();
  KernelThreadRecord *record = state != nullptr ? state->threadRecord : nullptr;
  if (record == nullptr || record->state != 2) return;
  LockKernelMutex(state);
  BusyOutsideCount.fetch_sub(1);
  if (MultithreadedMode) EnterKernel(record);
  UnlockKernelMutex(state);
  if (!MultithreadedMode) EnterKernel(record);
}

int ListRecordCount() {
  int n = 0;
  for (ClientConnection *r = ConnectionList; r != nullptr; r = r->next) n++;
  return n;
}

}  // namespace

void RememberFrontEndVersion(DAG answer) {
  if ((IsType(answer, NAME) || IsType(answer, STRING)) && VersionCache[0] == '\0') CopyVersion(DagText(answer));
}

void WriteDotKArguments(ClientConnection *c, DAG arguments) {
  PrintDotK(arguments, AppendConnectionText, IgnoreDotKMessage, 0, kStreamDotKOptions, nullptr, nullptr, 0, c);
}

DAG ForwardStreamCall(ClientConnection *c, const char *name, DAG arguments) {
  if (c == nullptr) return EmptyExpseq;
  bool fillVersion = false;
  if (ArgumentCount(arguments) == 1) {
    DAG e = FirstArgument(arguments);
    if (IsType(e, ASSIGN) && IsType(DagOp(e, 2), FUNCTION) && IsNamed(DagOp(DagOp(e, 2), 1), "INTERFACE_TASKTEMPLATE") &&
        IsType(DagOp(DagOp(e, 2), 1), NAME)) {
      name = "TASKTEMPLATE";
      arguments = DagOp(DagOp(e, 2), 2);
    } else if (IsNamed(e, "version") && !IsGuiAttachedExternally()) {
      if (VersionCache[0] != '\0') return naminstall(VersionCache);
      fillVersion = true;
    }
  }
  if (EmbeddedKernel()) {
    ClientConnection *m = MainConnection;
    if (m != nullptr && c == m && strcmp(name, "RESTART") == 0) CallHostRestartCallBack();
    if (m != nullptr && c != m && strcmp(name, "SET") == 0) ForwardStreamCall(m, name, arguments);
  }
  // A socket given up already answers as a broken one would, at once.
  if (c->socket < 0) return BrokenConnectionError();
  // Held through the wait: a close byte ends the connection meanwhile.
  RetainConnection(c);
  LockConnection(c);
  {
    MainSocketGuard hold(true);
    SendPendingPrefix(c);
  }
  SendStreamCallFrame(c, name, arguments);
  DAG answer = AwaitGuiAnswer(c);
  UnlockConnection(c);
  ReleaseConnection(c);
  if (fillVersion && IsType(answer, NAME)) CopyVersion(DagText(answer));
  if (strcmp(name, "NUMERIC_FORMAT") == 0) answer = SimplifyInScope(answer, 0, 1, CurrentThreadState());
  return answer;
}

void SendGuiOutputFrame(ClientConnection *c, int kind, DAG arguments) {
  // A detached GUI or no front end at all: the output has nowhere to go.
  if (c == nullptr || c->socket < 0) return;
  SendPendingPrefix(c);
  std::string &b = c->textBuffer;
  b.assign(kFramePlaceholder);
  WriteDotKArguments(c, arguments);
  b[0] = char(kind);
  PutInt32BigEndian(reinterpret_cast<unsigned char *>(&b[1]), int32_t(b.size() - 5 + 1));
  SendBuffer(c->socket, b.data(), int64_t(b.size() + 1));
}

namespace {

// SelectForwardTarget and LinkConnectionOf for a caller that holds the list
// lock.
ClientConnection *ForwardTargetInList(ClientConnection *c) {
  if (c != nullptr && c->forwardTo != nullptr) {
    // A chain that loops back on itself ends after as many links as there
    // are records.
    int steps = ListRecordCount();
    ClientConnection *r = c;
    while (r->forwardTo != nullptr && steps-- > 0) r = r->forwardTo;
    return r;
  }
  ClientConnection *m = MainConnection;
  if (EmbeddedKernel()) {
    if (m != nullptr && m->socket >= 0) return m;
    if (CurrentConnection != nullptr) return CurrentConnection;
    return c != nullptr ? c : m;
  }
  if (GuiLaunchedFlag.load() && CurrentConnection != nullptr) return CurrentConnection;
  if (m != nullptr) return m;
  return c != nullptr ? c : CurrentConnection;
}

ClientConnection *LinkConnectionInList(void *data) {
  if (data == nullptr) return nullptr;
  if (data == MainConnection || data == CurrentConnection) return static_cast<ClientConnection *>(data);
  for (ClientConnection *r = ConnectionList; r != nullptr; r = r->next)
    if (r == data) return r;
  return nullptr;
}

}  // namespace

ClientConnection *SelectForwardTarget(ClientConnection *c) {
  ListLock hold(false);
  return ForwardTargetInList(c);
}

ClientConnection *LinkConnectionOf(void *data) {
  if (data == nullptr) return nullptr;
  ListLock hold(false);
  return LinkConnectionInList(data);
}

ClientConnection *HoldKernelConnection(int kernelId, void *data) {
  if (EmbeddedKernel()) return nullptr;
  ClientConnection *held = nullptr;
  {
    ListLock hold(false);
    if (MainConnection == nullptr) return nullptr;
    // The stream call's output goes to the forward target: holding that one
    // spares the forwarder a second connection's mutex under the interface
    // lock.
    ClientConnection *target = ForwardTargetInList(LinkConnectionInList(data));
    for (ClientConnection *r = ConnectionList; r != nullptr; r = r->next) {
      if (r->kernelId != kernelId) continue;
      if (held == nullptr) held = r;
      if (r == target) {
        held = r;
        break;
      }
    }
    if (held == nullptr) return nullptr;
    RetainConnection(held);
  }
  // Not under the list lock: the record's holder may be waiting for it.
  LockConnection(held);
  return held;
}

void ReleaseKernelConnection(ClientConnection *c) {
  if (c == nullptr) return;
  UnlockConnection(c);
  ReleaseConnection(c);
}

DAG StreamToFrontEnd(DAG call) {
  ClientConnection *target = nullptr;
  {
    ListLock hold(false);
    target = MainConnection;
    if (EmbeddedKernel() && target != nullptr && target->socket < 0 && CurrentConnection != nullptr)
      target = CurrentConnection;
  }
  if (target == nullptr) return StreamDAG(GetDefaultStreamTable(), call, nullptr);
  return ConnectionStreamFunction(target, call);
}

DAG ConnectionStreamFunction(ClientConnection *c, DAG call) {
  ConnectionGuard hold(c);
  return StreamDAG(c->streams, call, c);
}

void InitConnectionRecord(ClientConnection *c) {
  FillConnectionCallbacks(&c->callbacks);
  c->pendingPrefix19 = 0;
  c->streamSocket = -1;
  c->forwardTo = nullptr;
  bool embedded = EmbeddedKernel();
  if (embedded) CopyCurrentHostCallBacks(&c->callbacks);
  c->streams = NewStreamTable(kConnectionTableSize);
  SetGenericStreamHandler(c->streams, ConnectionGenericHandler);
  bool gridNode = KernelOptions.gridNode != -1;
  StreamTable *passes[2] = {c->streams, embedded ? nullptr : GetDefaultStreamTable()};
  for (StreamTable *t : passes) {
    if (t == nullptr) continue;
    AddConnectionStreamHandlers(t);
    AddHelpStreamHandlers(t);
    if (gridNode) AddGridNodeHandlers(t);
    AddPlotStreamHandlers(t);
  }
  c->watchMainForInterrupt = 1;
  c->interruptWatch = 1;
  c->inLoop = 0;
  c->textBuffer.clear();
  memcpy(c->marker, "xyxy", 5);
  c->next = nullptr;
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&c->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  // The creator holds the record; linking it adds the list's hold.
  c->references.store(1);
}

void InitDefaultStreamHandlers(void) {
  StreamTable *t = GetDefaultStreamTable();
  if (t == nullptr) return;
  AddStreamHandler(t, "ACML", AcmlLocalStreamHandler);
  AddStreamHandler(t, "ADML", AdmlStreamHandler);
  AddStreamHandler(t, "JVM", JvmStreamHandler);
  AddStreamHandler(t, "EXCEL_IMPORT", ExcelImportStreamHandler);
  AddStreamHandler(t, "EXCEL_EXPORT", ExcelExportStreamHandler);
}

const char *OpenKovraAddGuiStreamHandler(const char *name, StreamHandler handler) {
  ClientConnection *m = MainConnection;
  if (m == nullptr) return nullptr;
  return AddStreamHandler(m->streams, name, handler);
}

void EndConnection(ClientConnection *c) {
  RetainConnection(c);
  // The list lock is not waited for with the mutex held by the thread that
  // ends the record (a dispatcher and the forwarder inside it may both hold
  // it), nor is the mutex waited for under the list lock: the list's part
  // comes first with every hold of the mutex given back, the socket's part
  // after it under the mutex. The holds come back before the return.
  int holds = GiveBackHolds(c);
  if (GuiDisconnectFlag.load()) ExitKernelProcess(0);
  bool wasMain, endProcess, lastMain;
  {
    ListLock list(true);
    wasMain = c == MainConnection;
    lastMain = wasMain && c->next == nullptr;
  }
  // The Java side's requests hold the Kovralet mutex while they take the
  // list lock: the manager is told to quit with the list let go.
  if (lastMain) QuitKovraletConnection();
  {
    ListLock list(true);
    wasMain = c == MainConnection;
    if (wasMain && c->next == nullptr) {
      ClientConnection *r = ConnectionList;
      ConnectionList = nullptr;
      while (r != nullptr) {
        ClientConnection *next = r->next;
        r->next = nullptr;
        ReleaseConnection(r);
        r = next;
      }
    } else {
      ClientConnection **link = &ConnectionList;
      while (*link != nullptr && *link != c) link = &(*link)->next;
      if (*link == nullptr) {
        TakeHoldsBack(c, holds);
        ReleaseConnection(c);
        return;
      }
      *link = c->next;
      c->next = nullptr;
      ReleaseConnection(c);
    }
    int n = 0;
    for (ClientConnection *r = ConnectionList; r != nullptr; r = r->next)
      if (r->inLoop) n++;
    endProcess = !EmbeddedKernel() && c->inLoop && n <= 1;
    if (wasMain) MainConnection = nullptr;
  }
  // A process that ends keeps none: the quit below needs the record free.
  if (!endProcess) TakeHoldsBack(c, holds);
  LockConnection(c);
  if (!wasMain) SendByte(c->socket, 0);
  c->interruptWatch = 0;
  if (!endProcess) {
    if (c->socket >= 0) close(c->socket);
    c->socket = -1;
  }
  UnlockConnection(c);
  if (endProcess) {
    // The loop that served the record left the kernel for its reads and
    // will not come back to enter it again: the shutdown runs inside.
    EnterKernelToEnd();
    // The locks go first: the quit joins the task monitor, whose interrupt
    // poll takes the list lock, and would wait for it for ever.
    KovraQuit(c->kernelId);
    RequestKernelStop();
    StopTaskMonitor();
    FreeThreadLocalData(CurrentThreadState());
    ResetSignalHandlers();
    // A front end that quits after a signal's stop ends the process with
    // the signal's status, as an unserved kernel would.
    ExitKernelProcess(SignalStopStatus());
  }
  ReleaseConnection(c);
}
