// The Python bridge's connection: starting kpython (or reaching one on a
// port), one request/reply exchange at a time, reading replies to kernel
// values, and the ends of the connection, after which every reference made
// before is stale.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "io/io.h"
#include "io/iolib.h"
#include "link/kovra_client.h"
#include "link/krf.h"
#include "link/python_bridge_internal.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"
#include "threads/threads.h"

namespace pw = python_wire;

PythonBridgeState PythonBridge;

namespace {

// How long one wait for the server lasts before the kernel looks again: the
// server's own interrupt queries come about this often while Python runs.
constexpr int kReplyWaitMilliseconds = 100;
// Bytes taken from the socket per read: a reply of many small kinds is read
// in a few system calls.
constexpr size_t kReadChunk = 65536;
// Lists nested deeper than CPython's own recursion limit cannot come from
// the server; a reply that claims them is broken, not a stack to exhaust.
constexpr int kDeepestReplyList = 1000;
// A LIST reply's node grows as its elements arrive, never by the count the
// server announces.
constexpr int64_t kFirstListRoom = 64;
// The key kpython must be shown: 40 decimal digits.
constexpr int kKeyDigits = 40;

constexpr char kServerProgram[] = "kpython";
// A server reached on a port is shown the key of this kernel's environment.
constexpr char kKeyVariable[] = "KOVRA_LINK_KEY";
constexpr char kHomeVariable[] = "PYTHONHOME";
constexpr char kPathVariable[] = "PYTHONPATH";
constexpr char kExplicitHome[] = "$PYTHONHOME=%s";
constexpr char kExplicitPath[] = "$PYTHONPATH=%s";
constexpr char kHomeSetting[] = "PYTHONHOME=%s";
constexpr char kPathSetting[] = "PYTHONPATH=%s/Lib";
constexpr char kHomeBelowRoot[] = "%s/Python.%s";
constexpr char kPlatformName[] = "X86_64_LINUX";
constexpr char kMsgAlreadyRunning[] =
    "Python server is already running; use Python:-Stop() first to stop the server before calling "
    "Python:-Start() with changed settings";

// Trace lines.
constexpr char kTraceText[] = "Python intermediate-result; text to display: %s\n";
constexpr char kTraceError1[] = "Python ERROR1: %s\n";
constexpr char kTraceError2[] = "Python ERROR2: %s\n%s\n";
constexpr char kTraceInterrupt[] = "Python reply %d to CHECK_INTERRUPT\n";
constexpr char kTraceLost[] = "Python socket-read error getting result; connection lost\n";
constexpr char kTraceInteger[] = "Python Result is INTEGER: %lld\n";
constexpr char kTraceString[] = "Python Result is STRING: %s\n";
constexpr char kTraceObject[] = "Python Result is OBJECT: %llx\n";
constexpr char kTraceNone[] = "Python Result is Python-None\n";
constexpr char kTraceFloat[] = "Python Result is HFLOAT: %f\n";
constexpr char kTraceBig[] = "Python Result is BIGINTEGER: %s\n";
constexpr char kTraceList[] = "Python Result is LIST: len=%d\n";
constexpr char kTraceFalse[] = "Python Result is boolean false\n";
constexpr char kTraceTrue[] = "Python Result is boolean true\n";
constexpr char kTraceComplex[] = "Python Result is COMPLEX: %a\n";
constexpr char kTraceInvalid[] = "Python INVALID Result!\n";

// What the exchange has queued for the server: a request leaves in one send.
std::string Outgoing;
// What has been read from the server and not yet taken.
unsigned char Incoming[kReadChunk];
size_t IncomingStart = 0, IncomingEnd = 0;

// The server program; empty: kpython beside the kernel's binaries.
std::string ServerProgram;

// ---------------------------------------------------------------------------
// Waiting for the server, outside the kernel
// ---------------------------------------------------------------------------

struct OutsideWait {
  int fd;
  int result;
};

// Runs with the kernel mutex held, as CallOutsideKernel runs it: a thread
// blocked here holds no collection up.
void *PollWhileOutside(void *data) {
  OutsideWait *w = static_cast<OutsideWait *>(data);
  BusyOutsideCount.fetch_add(1);
  pthread_mutex_unlock(&CollectorMutex);
  pollfd p{w->fd, POLLIN, 0};
  w->result = poll(&p, 1, kReplyWaitMilliseconds);
  if (w->result < 0 && errno == EINTR) w->result = 0;
  pthread_mutex_lock(&CollectorMutex);
  BusyOutsideCount.fetch_sub(1);
  return nullptr;
}

bool InterruptIsPending();

// An interrupt the server has not asked about within this many waits: Python
// runs code that never reaches its query (a loop of one line), and the
// server we started is sent the interrupt signal, which its Python turns into
// KeyboardInterrupt.
constexpr int kQuietWaitsBeforeSignal = 3;

void SignalStartedServer() {
  RemoteKernel *rk = PythonBridge.serverRecord;
  if (rk != nullptr && rk->processInfo.processId > 0) kill(pid_t(rk->processInfo.processId), SIGINT);
}

// Waits until fd is readable (or closed); false when the wait itself failed.
bool WaitReadable(int fd) {
  _ThreadLocalData *state = CurrentThreadState();
  int quietWaits = 0;
  for (;;) {
    OutsideWait w{fd, 0};
    // The exchange raised the suspend depth; a blocked thread does not keep it.
    int64_t depth = state != nullptr ? state->suspendDepth : 0;
    if (state != nullptr) state->suspendDepth = 0;
    if (MultithreadedMode && state != nullptr) {
      CallOutsideKernel(PollWhileOutside, &w);
    } else {
      pollfd p{fd, POLLIN, 0};
      w.result = poll(&p, 1, kReplyWaitMilliseconds);
      if (w.result < 0 && errno == EINTR) w.result = 0;
    }
    if (state != nullptr) state->suspendDepth = depth;
    if (w.result > 0) return true;
    if (w.result < 0) return false;
    if (InterruptIsPending() && ++quietWaits == kQuietWaitsBeforeSignal) SignalStartedServer();
  }
}

[[noreturn]] void LoseConnection() {
  PythonTrace(kTraceLost);
  EndPythonConnection();
  KernelException(kMsgPythonLost);
}

// n bytes of the reply, or the lost connection.
void ReadExactly(void *buffer, size_t n) {
  unsigned char *out = static_cast<unsigned char *>(buffer);
  while (n > 0) {
    if (IncomingStart == IncomingEnd) {
      int fd = PythonBridge.socket;
      if (fd <= 0 || !WaitReadable(fd)) LoseConnection();
      ssize_t got = recv(fd, Incoming, sizeof Incoming, MSG_DONTWAIT);
      if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (got <= 0) LoseConnection();
      IncomingStart = 0;
      IncomingEnd = size_t(got);
    }
    size_t take = std::min(n, IncomingEnd - IncomingStart);
    memcpy(out, Incoming + IncomingStart, take);
    IncomingStart += take;
    out += take;
    n -= take;
  }
}

int32_t ReadInt32() {
  unsigned char b[4];
  ReadExactly(b, 4);
  return int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]));
}

uint64_t ReadHalves() {
  uint32_t low = uint32_t(ReadInt32());
  uint32_t high = uint32_t(ReadInt32());
  return uint64_t(high) << 32 | low;
}

// A counted text: its length counts the NUL, which must be there.
std::string ReadText() {
  int32_t n = ReadInt32();
  if (n < 1 || n > pw::kLongestCountedText) LoseConnection();
  std::string text(size_t(n), '\0');
  ReadExactly(text.data(), size_t(n));
  if (text.back() != '\0') LoseConnection();
  text.pop_back();
  return text;
}

DAG HFloatOfBits(uint64_t bits) {
  double d;
  memcpy(&d, &bits, sizeof d);
  return NewHFloat(d);
}

// The decimal text of a Python int beyond 64 bits; nothing else is parsed.
DAG BigIntegerOf(const std::string &text) {
  size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
  if (i == text.size()) LoseConnection();
  for (size_t k = i; k < text.size(); k++)
    if (text[k] < '0' || text[k] > '9') LoseConnection();
  return NormalizeInteger(newGMPIntFromString(text.c_str(), CurrentThreadState()));
}

bool InterruptIsPending() {
  Word events = KernelEventWord.load(std::memory_order_relaxed);
  return (events & kEventInterrupt) != 0 || InterruptPending.load() != 0;
}

DAG DecodeResult(int32_t kind, int depth);

// A trace line whose value the kernel's own printf engine writes, as it
// writes floats and complex numbers everywhere else.
void TraceValue(const char *format, DAG value) {
  if (PythonBridge.trace != 0) PrintToOutputStream(format, new2(DagTypeBits(EXPSEQ), value));
}

DAG DecodeList(int depth) {
  int32_t count = ReadInt32();
  PythonTrace(kTraceList, int(count));
  if (depth >= kDeepestReplyList) LoseConnection();
  if (count <= 0) return new2(DagTypeBits(LIST), EmptyExpseq);
  int64_t room = std::min<int64_t>(count, kFirstListRoom);
  DAG items = newl2(Word(room) + 1, DagTypeBits(EXPSEQ));
  for (int64_t i = 0; i < count; i++) {
    if (i == room) {
      room = std::min<int64_t>(count, room * 2);
      DAG grown = newl2(Word(room) + 1, DagTypeBits(EXPSEQ));
      memcpy(grown + 1, items + 1, size_t(i) * sizeof(Word));
      items = grown;
    }
    int32_t kind = ReadInt32();
    // Inside a list only values count: text, errors and interrupt queries
    // stand as empty elements.
    DAG element = kind >= pw::INTEGER && kind <= pw::COMPLEX && kind != pw::CHECK_INTERRUPT ? DecodeResult(kind, depth + 1)
                                                                               : nullptr;
    DagOp(items, Word(i) + 1) = element != nullptr ? element : EmptyExpseq;
  }
  return Simplify(new2(DagTypeBits(LIST), items), 1, CurrentThreadState());
}

DAG DecodeResult(int32_t kind, int depth) {
  switch (kind) {
    case pw::INTEGER: {
      int64_t v = int64_t(ReadHalves());
      PythonTrace(kTraceInteger, (long long)v);
      return NewInteger(v);
    }
    case pw::STRING: {
      std::string text = ReadText();
      PythonTrace(kTraceString, text.c_str());
      return strinstall(text.c_str());
    }
    case pw::OBJECT: {
      int64_t id = 0;
      ReadExactly(&id, sizeof id);
      PythonTrace(kTraceObject, (unsigned long long)id);
      return PythonObjectForId(id);
    }
    case pw::PYTHON_NONE:
      PythonTrace(kTraceNone);
      return PythonBridge.noneValue != nullptr ? PythonBridge.noneValue : naminstall("None");
    case pw::HFLOAT: {
      DAG f = HFloatOfBits(ReadHalves());
      TraceValue(kTraceFloat, f);
      return f;
    }
    case pw::BIGINTEGER: {
      std::string text = ReadText();
      PythonTrace(kTraceBig, text.c_str());
      return BigIntegerOf(text);
    }
    case pw::LIST:
      return DecodeList(depth);
    case pw::BOOLEAN_FALSE:
      PythonTrace(kTraceFalse);
      return naminstall("false");
    case pw::BOOLEAN_TRUE:
      PythonTrace(kTraceTrue);
      return naminstall("true");
    case pw::COMPLEX: {
      DAG re = HFloatOfBits(ReadHalves());
      DAG im = HFloatOfBits(ReadHalves());
      DAG z = Simplify(new3(DagTypeBits(COMPLEX), re, im), 1, CurrentThreadState());
      TraceValue(kTraceComplex, z);
      return z;
    }
    default:
      PythonTrace(kTraceInvalid);
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Starting
// ---------------------------------------------------------------------------

std::string MakeKey() {
  std::string key;
  while (key.size() < size_t(kKeyDigits)) {
    unsigned char bytes[64];
    ssize_t n = getrandom(bytes, sizeof bytes, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // 250 is the largest multiple of 10 below 256: no digit is likelier.
    for (ssize_t i = 0; i < n && key.size() < size_t(kKeyDigits); i++)
      if (bytes[i] < 250) key.push_back(char('0' + bytes[i] % 10));
  }
  return key;
}

// The record of the kpython we started is given back once the connection
// has ended: kpython ends with it, and the record's quit reaps it.
void ReleaseServerRecord() {
  RemoteKernel *rk = PythonBridge.serverRecord;
  PythonBridge.serverRecord = nullptr;
  if (rk != nullptr) KovraClientQuit(rk);
}

// Starts kpython through the client library, with the key it must be shown,
// without connecting; fills its address, or the library's text.
bool LaunchServer(const std::string &key, sockaddr_in *address, std::string *error) {
  // Always a full path: a kpython in the working directory is no program of ours.
  std::string program = !ServerProgram.empty() ? ServerProgram : std::string(GetBinaryDir()) + "/" + kServerProgram;
  std::string word = kServerProgram;
  char *argv[] = {word.data(), nullptr};
  char errbuf[kKrfMessageSize] = "";
  RemoteKernel *rk = KovraCreateNewServer(1, argv, nullptr, nullptr, key.c_str(), errbuf, program.c_str(), nullptr, 0);
  if (rk == nullptr) {
    *error = errbuf;
    return false;
  }
  PythonBridge.serverRecord = rk;
  GetInfoFromKernelStruct(rk, address, nullptr);
  return true;
}

void SetEnvironment(const char *format, const std::string &value) {
  std::string assignment(strlen(format) + value.size(), '\0');
  snprintf(assignment.data(), assignment.size() + 1, format, value.c_str());
  assignment.resize(strlen(assignment.c_str()));
  PutenvUtf8(assignment.c_str());
}

// The environment the server inherits: an explicit home or path in the
// variables kpython reads for them; else a home below the installation root
// when one is there (CPython stops on a home that does not exist).
void SetPythonEnvironment(const char *home, const char *path) {
  std::string homeText;
  if (home != nullptr) {
    SetEnvironment(kExplicitHome, home);
    homeText = home;
  } else if (const char *set = getenv(kHomeVariable)) {
    homeText = set;
  } else {
    const char *root = GetInstallRoot(0);
    if (root == nullptr || root[0] == '\0') return;
    char below[4096];
    snprintf(below, sizeof below, kHomeBelowRoot, root, kPlatformName);
    if (!IsDirectoryPath(below)) return;
    homeText = below;
    SetEnvironment(kHomeSetting, homeText);
  }
  if (path != nullptr && path[0] != '\0')
    SetEnvironment(kExplicitPath, path);
  else if (getenv(kPathVariable) == nullptr && !homeText.empty())
    SetEnvironment(kPathSetting, homeText);
}

// Step 8 of a start: the connection and the hand-shake kpython asks for.
void ConnectServer(const sockaddr_in &address, const std::string &key) {
  char message[1024] = "";
  int s = ConnectToPort(&address, message);
  if (s < 0) {
    PythonBridge.socket = 0;
    KernelException(kMsgPythonSocketFailed);
  }
  std::string hello;
  unsigned char word[4];
  PutInt32BigEndian(word, pw::kPythonHandShakeWord);
  hello.append(reinterpret_cast<char *>(word), 4);
  PutInt32BigEndian(word, int32_t(key.size() + 1));
  hello.append(reinterpret_cast<char *>(word), 4);
  hello.append(key);
  hello.push_back('\0');
  if (SendBuffer(s, hello.data(), int64_t(hello.size())) != 0) {
    close(s);
    PythonBridge.socket = 0;
    KernelException(kMsgPythonSocketFailed);
  }
  PythonBridge.socket = s;
  IncomingStart = IncomingEnd = 0;
}

// Python:-None, the value the server's None becomes; the NAME None while no
// Python package is loaded to say otherwise.
void SetNoneValue(_ThreadLocalData *state) {
  if (PythonBridge.noneValue != nullptr) return;
  RegisterPythonBridgeRoots();
  DAG package = naminstall("Python");
  DAG value = GetNameValue(package);
  if (value != nullptr && IsType(value, MODULE))
    PythonBridge.noneValue = eval(new3(DagTypeBits(MEMBER), package, naminstall("None")), nullptr, state);
  else
    PythonBridge.noneValue = naminstall("None");
}

// The lock of a start, released on every way out.
class StartLock {
 public:
  StartLock() { LockMutexOutsideKernel(&PythonBridge.exchangeMutex); }
  ~StartLock() { pthread_mutex_unlock(&PythonBridge.exchangeMutex); }
  StartLock(const StartLock &) = delete;
  StartLock &operator=(const StartLock &) = delete;
};

bool StartServer(DAG settings) {
  _ThreadLocalData *state = CurrentThreadState();
  StartLock lock;
  SetNoneValue(state);
  if (PythonBridge.socket != 0) return true;
  Word n = settings != nullptr ? DagLength(settings) - 1 : 0;
  DAG first = n >= 1 ? DagOp(settings, 1) : nullptr;
  std::string key = MakeKey();
  if (first != nullptr && IsImmediate(first) && ImmediateValue(first) > 0 && (ImmediateValue(first) & 0xffffffff) != 0) {
    // A server that is already running on this machine, started with the
    // key this kernel's environment gives.
    int64_t port = ImmediateValue(first) & 0xffffffff;
    sockaddr_in address{};
    char message[kKrfMessageSize] = "";
    if (port > 65535 || !ResolveHostAddress(&address, "localhost", int(port), message))
      KernelException(kMsgPythonSockaddr);
    const char *given = getenv(kKeyVariable);
    ConnectServer(address, given != nullptr ? given : "");
    return true;
  }
  const char *home = nullptr, *path = nullptr;
  if (n >= 2 && IsType(DagOp(settings, 2), STRING) && DagText(DagOp(settings, 2))[0] != '\0') {
    home = DagText(DagOp(settings, 2));
    if (!IsExistingPath(home)) KernelException(kMsgPythonHomeMissing, DagOp(settings, 2));
    if (!IsDirectoryPath(home)) KernelException(kMsgPythonHomeNotDirectory, DagOp(settings, 2));
    if (n >= 3 && IsType(DagOp(settings, 3), STRING)) path = DagText(DagOp(settings, 3));
  }
  // Starting a program is a system call as far as secure mode goes.
  if (!SystemCallsAllowed()) KernelException(kMsgSystemCallsDisabled);
  SetPythonEnvironment(home, path);
  ReleaseServerRecord();
  sockaddr_in address{};
  std::string error;
  if (!LaunchServer(key, &address, &error)) KernelException(kMsgPythonStartFailed, strinstall(error.c_str()));
  ConnectServer(address, key);
  return true;
}

void SendOutgoing() {
  if (Outgoing.empty()) return;
  int fd = PythonBridge.socket;
  int failed = fd > 0 ? SendBuffer(fd, Outgoing.data(), int64_t(Outgoing.size())) : EPIPE;
  Outgoing.clear();
  if (failed != 0) LoseConnection();
}

void AppendInt32(int32_t value) {
  unsigned char b[4];
  PutInt32BigEndian(b, value);
  Outgoing.append(reinterpret_cast<char *>(b), 4);
}

}  // namespace

// ---------------------------------------------------------------------------
// The exchange
// ---------------------------------------------------------------------------

void PythonTrace(const char *format, ...) {
  if (PythonBridge.trace == 0) return;
  // As long as the line is: a traced text or source is never cut.
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  int n = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string line(n > 0 ? size_t(n) : 0, '\0');
  if (n > 0) vsnprintf(line.data(), line.size() + 1, format, again);
  va_end(again);
  PrintToOutputStream("%s", new2(DagTypeBits(EXPSEQ), strinstall(line.c_str())));
}

bool IsPythonConnected() { return PythonBridge.socket != 0; }

void SendPythonInt32(int32_t value) { AppendInt32(value); }

void SendPythonInt64(int64_t value) { Outgoing.append(reinterpret_cast<const char *>(&value), sizeof value); }

void SendPythonText(const char *text) {
  size_t n = strlen(text);
  if (n + 1 > size_t(pw::kLongestCountedText)) KernelException(kMsgPythonCannotConvert, strinstall(text));
  AppendInt32(int32_t(n + 1));
  Outgoing.append(text, n + 1);
}

void FlushPendingReleases() {
  LockMutexOutsideKernel(&PythonBridge.referenceMutex);
  PendingPythonReleases &p = PythonBridge.pendingReleases;
  if (p.count > 0 && PythonBridge.socket != 0) {
    AppendInt32(pw::RELEASE_OBJECTS);
    SendPythonInt64(p.count);
    Outgoing.append(reinterpret_cast<const char *>(p.items), size_t(p.count) * sizeof(int64_t));
  }
  p.count = 0;
  pthread_mutex_unlock(&PythonBridge.referenceMutex);
}

PythonExchange::PythonExchange() {
  LockMutexOutsideKernel(&PythonBridge.exchangeMutex);
  Outgoing.clear();
  CurrentThreadState()->suspendDepth++;
  FlushPendingReleases();
}

void PythonExchange::Release() {
  if (!held_) return;
  held_ = false;
  CurrentThreadState()->suspendDepth--;
  // What a request without a reply queued leaves now; a broken connection
  // found here is only noticed by the next request.
  if (!Outgoing.empty() && PythonBridge.socket > 0)
    (void)SendBuffer(PythonBridge.socket, Outgoing.data(), int64_t(Outgoing.size()));
  Outgoing.clear();
  pthread_mutex_unlock(&PythonBridge.exchangeMutex);
}

void EndPythonConnection() {
  if (PythonBridge.socket > 0) close(PythonBridge.socket);
  PythonBridge.socket = 0;
  LockMutexOutsideKernel(&PythonBridge.referenceMutex);
  PythonBridge.pendingReleases.count = 0;
  PythonBridge.objectTable = nullptr;
  PythonBridge.generation++;
  pthread_mutex_unlock(&PythonBridge.referenceMutex);
  Outgoing.clear();
  IncomingStart = IncomingEnd = 0;
  ReleaseServerRecord();
}

DAG ReadPythonReply() {
  SendOutgoing();
  for (;;) {
    int32_t kind = ReadInt32();
    switch (kind) {
      case -1:
        // What a broken read of the kind gives: the server is taken for gone.
        LoseConnection();
      case pw::INTERMEDIATE_TEXT: {
        std::string text = ReadText();
        PythonTrace(kTraceText, text.c_str());
        InterfaceCallback(newFUNCTION(naminstall("INTERFACE_CHAR"), new2(DagTypeBits(EXPSEQ), strinstall(text.c_str()))));
        break;
      }
      case pw::CHECK_INTERRUPT: {
        int answer = InterruptIsPending() ? 1 : 0;
        PythonTrace(kTraceInterrupt, answer);
        AppendInt32(answer);
        SendOutgoing();
        break;
      }
      case pw::ERROR1: {
        std::string text = ReadText();
        PythonTrace(kTraceError1, text.c_str());
        // The server's text is the message itself, never a template.
        std::string escaped;
        for (char c : text) {
          escaped.push_back(c);
          if (c == '%') escaped.push_back('%');
        }
        KernelException(escaped.c_str());
      }
      case pw::ERROR2: {
        std::string a = ReadText();
        std::string b = ReadText();
        PythonTrace(kTraceError2, a.c_str(), b.c_str());
        KernelException(kMsgPythonError2, strinstall(a.c_str()), strinstall(b.c_str()));
      }
      default: {
        DAG value = DecodeResult(kind, 0);
        return value != nullptr ? value : EmptyExpseq;
      }
    }
  }
}

int64_t ReadPythonInt64() {
  SendOutgoing();
  int64_t v = 0;
  ReadExactly(&v, sizeof v);
  return v;
}

bool StartPythonServer(DAG arguments) {
  DAG settings = nullptr;
  Word n = DagLength(arguments) - 1;
  if (n >= 2) {
    settings = newl2(n, DagTypeBits(EXPSEQ));
    for (Word i = 2; i <= n; i++) DagOp(settings, i - 1) = DagOp(arguments, i);
  }
  return StartServer(settings);
}

bool AutoStartPythonServer() { return StartServer(nullptr); }

bool ClosePythonConnection() {
  LockMutexOutsideKernel(&PythonBridge.exchangeMutex);
  Outgoing.clear();
  FlushPendingReleases();
  if (PythonBridge.socket != 0) {
    AppendInt32(pw::PYTHON_QUIT);
    if (PythonBridge.socket > 0) (void)SendBuffer(PythonBridge.socket, Outgoing.data(), int64_t(Outgoing.size()));
    EndPythonConnection();
  }
  Outgoing.clear();
  pthread_mutex_unlock(&PythonBridge.exchangeMutex);
  return true;
}

bool StopPythonServer() { return ClosePythonConnection(); }
bool ShutdownPythonServer() { return ClosePythonConnection(); }
bool ShutDownPythonBridge() { return ClosePythonConnection(); }

// A store started afresh (a restart, an embedding's new start) has lists of
// its own: the slots are entered again, once each, whenever a table is made.
void RegisterPythonBridgeRoots() {
  for (void *slot : {static_cast<void *>(&PythonBridge.objectTable), static_cast<void *>(&PythonBridge.noneValue)}) {
    RemoveFromRootList(&RegisteredRoots, slot);
    AddToRootList(&RegisteredRoots, slot);
  }
}

void InitPythonBridge(int restarting) {
  RegisterPythonBridgeRoots();
  (void)restarting;
  PythonBridge.objectTable = nullptr;
  PythonBridge.noneValue = nullptr;
}

void AttachPythonServerSocket(int socket) {
  LockMutexOutsideKernel(&PythonBridge.exchangeMutex);
  if (PythonBridge.socket > 0) close(PythonBridge.socket);
  PythonBridge.socket = socket;
  IncomingStart = IncomingEnd = 0;
  RegisterPythonBridgeRoots();
  if (PythonBridge.noneValue == nullptr) PythonBridge.noneValue = naminstall("None");
  pthread_mutex_unlock(&PythonBridge.exchangeMutex);
}

void SetPythonServerProgram(const char *path) { ServerProgram = path != nullptr ? path : ""; }

uint64_t PythonBridgeGeneration() { return PythonBridge.generation; }

const char *PythonAlreadyRunningMessage() { return kMsgAlreadyRunning; }
