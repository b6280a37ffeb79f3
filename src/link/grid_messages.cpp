// Values between Grid kernels: each kernel listens on a port of its own and
// admits peers that present the Grid key; a sender opens one connection to a
// receiver at its first Send and both use it from then on.
//
// A connection opens with the sender's slot (Int32) and the Grid key (a
// CountedString). A message is the sender's generation (Int32) and a counted
// buffer whose first byte tags it: 0 .k text, 1 a string's characters; a NUL
// ends both.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "link/grid.h"
#include "numbers/numbers.h"
#include "platform/frontend_interrupt.h"
#include "print/print.h"
#include "threads/threads.h"

static const char kMsgSendCannotSelf[] = "invalid input: cannot send to myself";
static const char kMsgReceiveCannotSelf[] = "cannot receive from self";
const char kMsgGridNodeNotValid[] = "invalid input: node number, %1 is not valid";
static const char kMsgGridNotInitialized[] = "the grid has not been initialized";
static const char kMsgNoCommunicationPort[] = "unable to determine communication port";
static const char kMsgProblemDuringSend[] = "problem during send";
static const char kMsgErrorDuringReceive[] = "error during receive";
static const char kMsgConnectionText[] = "%1";

static const char kOpGetPort[] = "getport";
static const char kOpWaiting[] = "waiting";
static const char kOpRunning[] = "running";
static const char kAnySource[] = "ANY_SOURCE";
static const char kSendName[] = "Send";
static const char kReceiveName[] = "Receive";
static const char kNodeParameter[] = "node";

constexpr unsigned char kTagDotK = 0;
constexpr unsigned char kTagString = 1;
// The least backlog of a Grid kernel's listening socket.
constexpr int kLeastBacklog = 20;
// An ANY_SOURCE cycle waits this long for a readable peer.
constexpr int kAnySourceWaitMs = 10;
// A given source is waited for in cycles this long.
constexpr int kGivenSourceWaitMs = 5000;
// The sleep while a port or a peer's connection is not there yet.
constexpr int kAbsentPeerSleepMs = 100;
// A message buffer is read in pieces of at most this many bytes.
constexpr size_t kReadChunk = 65536;
// Every this many cycles a waiting node reports itself.
constexpr int64_t kReportCycles = 50;

// The kernel's own listening socket and its slot (-1 when none).
static std::atomic<int> OwnListener{-1};
static std::atomic<int64_t> OwnListenerSlot{-1};

// ---------------------------------------------------------------------------
// Reads with a deadline, and the key
// ---------------------------------------------------------------------------

static int64_t NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Reads exactly n bytes before the deadline (-1: none); false on a break,
// an error or the deadline.
static bool ReadExact(int socket, void *buffer, size_t n, int64_t deadline) {
  auto *p = static_cast<unsigned char *>(buffer);
  while (n > 0) {
    if (deadline >= 0) {
      int64_t left = deadline - NowMs();
      if (left <= 0) return false;
      pollfd f{socket, POLLIN, 0};
      int r = poll(&f, 1, int(left));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
    }
    ssize_t got = recv(socket, p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= size_t(got);
  }
  return true;
}

static bool ReadInt32(int socket, int32_t *value, int64_t deadline) {
  unsigned char b[4];
  if (!ReadExact(socket, b, 4, deadline)) return false;
  *value = int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]));
  return true;
}

bool GridKeyMatches(const char *presented) {
  size_t n = strlen(GridKey);
  if (presented == nullptr || n == 0) return false;
  size_t m = strlen(presented);
  // Every byte of the key is looked at, so the time tells nothing of how much
  // of a guess was right.
  unsigned difference = n != m ? 1u : 0u;
  for (size_t i = 0; i < n; i++) {
    unsigned char p = i < m ? static_cast<unsigned char>(presented[i]) : 0;
    difference |= unsigned(static_cast<unsigned char>(GridKey[i]) ^ p);
  }
  return difference == 0;
}

// The key as a CountedString with its NUL; a length other than the key's is
// refused before a byte of the body is read.
static bool ReadGridKey(int socket, int64_t deadline) {
  int32_t n;
  if (!ReadInt32(socket, &n, deadline)) return false;
  if (GridKey[0] == '\0' || n != int32_t(strlen(GridKey)) + 1) return false;
  std::string key(size_t(n), '\0');
  if (!ReadExact(socket, &key[0], size_t(n), deadline) || key.back() != '\0') return false;
  return GridKeyMatches(key.c_str());
}

static bool SendSlotAndKey(int socket, int32_t slot) {
  std::string frame(8, '\0');
  auto *b = reinterpret_cast<unsigned char *>(&frame[0]);
  int32_t n = int32_t(strlen(GridKey)) + 1;
  PutInt32BigEndian(b, slot);
  PutInt32BigEndian(b + 4, n);
  frame.append(GridKey, size_t(n));
  return SendBuffer(socket, frame.data(), int64_t(frame.size())) == 0;
}

// ---------------------------------------------------------------------------
// The accept thread
// ---------------------------------------------------------------------------

// The stored pair first: whoever finds the slot set finds the pair set too.
static void AdmitPeer(int32_t slot, int socket) {
  if (slot == 1) {
    if (LocalNode0())
      MasterSocket = socket;
    else
      Node0RemoteSocket = socket;
  }
  SetGridSlotSocket(slot, socket);
}

void *GridAcceptThread(void *argument) {
  int listener = int(reinterpret_cast<intptr_t>(argument));
  for (;;) {
    int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      // A socket that is no listener any more ends the thread; anything else
      // (a peer gone before its accept, a signal, no descriptor just now) is
      // tried again.
      if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK || errno == EOPNOTSUPP) break;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) usleep(kAbsentPeerSleepMs * 1000);
      continue;
    }
    // A peer that keeps silent is dropped after the link's hand-shake time.
    int64_t deadline = NowMs() + int64_t(HandShakeSeconds) * 1000;
    int32_t slot = -1;
    if (!ReadInt32(c, &slot, deadline) || !ReadGridKey(c, deadline)) {
      close(c);
      continue;
    }
    if (slot == kGridShutdownSlot) {
      // The listener goes first: once the shutdown sees its connection
      // closed, no peer reaches this kernel's port any more.
      OwnListener = -1;
      close(listener);
      close(c);
      break;
    }
    // A slot out of range, or the one this kernel listens in, names no peer.
    if (slot < 0 || slot > GridNodeCapacity || GridSlotSocket(slot) == listener) {
      close(c);
      continue;
    }
    AdmitPeer(slot, c);
  }
  return nullptr;
}

bool StartGridListener(int64_t slot, char *message) {
  sockaddr_in address;
  int s = CreateServerSocket(&address, message);
  if (s < 0) return false;
  // Listening before the thread runs: a peer that connects at once is queued
  // rather than refused.
  int64_t count = GridNodeCount;
  int backlog = count > kLeastBacklog ? int(count) : kLeastBacklog;
  if (listen(s, backlog) != 0) {
    close(s);
    return false;
  }
  pthread_t thread;
  if (pthread_create(&thread, nullptr, GridAcceptThread, reinterpret_cast<void *>(intptr_t(s))) != 0) {
    close(s);
    return false;
  }
  pthread_detach(thread);
  SetGridSlotSocket(slot, s);
  SetGridSlotPort(slot, int32_t(ntohs(address.sin_port)));
  OwnListener = s;
  OwnListenerSlot = slot;
  return true;
}

void StopGridListener() {
  int64_t slot = OwnListenerSlot.exchange(-1);
  if (slot < 0) return;
  int32_t port = GridSlotPort(slot);
  if (port < 0) return;
  char message[kKrfMessageSize] = "";
  sockaddr_in address;
  if (!ResolveHostAddress(&address, "localhost", port, message)) return;
  int s = ConnectToPort(&address, message);
  if (s < 0) return;
  if (SendSlotAndKey(s, kGridShutdownSlot)) {
    // The accept thread closes its side once it has closed the listener.
    char byte;
    ReadExact(s, &byte, 1, NowMs() + int64_t(HandShakeSeconds) * 1000);
  }
  close(s);
}

// ---------------------------------------------------------------------------
// Waiting: the interrupt check and the reports
// ---------------------------------------------------------------------------

static void GridInterruptCheck() {
  Word events = KernelEventWord.load();
  bool pending = (FrontEndInterruptAnswer.load() == 0 && events == 0) || events == kEventInterrupt;
  if (!pending) return;
  StatementResult result = {0, nullptr};
  ExecuteStatementNested(&result, EmptyExpseq, 1, CurrentThreadState());
}

struct PollWait {
  pollfd *fds;
  size_t count;
  int timeoutMs;
  int answer;
};

// Entered with the kernel mutex held: the thread blocks in poll outside the
// kernel, so that a collection never waits for it.
static void *PollOutside(void *argument) {
  auto *w = static_cast<PollWait *>(argument);
  pthread_mutex_unlock(&CollectorMutex);
  if (w->count == 0) {
    usleep(useconds_t(w->timeoutMs) * 1000);
    w->answer = 0;
  } else {
    do w->answer = poll(w->fds, nfds_t(w->count), w->timeoutMs);
    while (w->answer < 0 && errno == EINTR);
  }
  pthread_mutex_lock(&CollectorMutex);
  return nullptr;
}

static int PollSockets(pollfd *fds, size_t count, int timeoutMs) {
  PollWait w{fds, count, timeoutMs, 0};
  BusyOutsideCount++;
  CallOutsideKernel(PollOutside, &w);
  BusyOutsideCount--;
  return w.answer;
}

static void NodeInitCall(const char *operation, int64_t node) {
  DAG arguments = newl2(1, DagTypeBits(EXPSEQ));
  arguments = Append2(arguments, strinstall(operation));
  arguments = Append2(arguments, NewInteger(node));
  InterfaceCallback(newFUNCTION(naminstall(kGridNodeInitStream), arguments));
}

namespace {
// The waiting reports of one Receive.
struct WaitReports {
  int64_t own;
  bool reported = false;
  void Waiting() {
    if (GridIsMaster) {
      GridDeadlockStep();
    } else if (!reported) {
      NodeInitCall(kOpWaiting, own);
      reported = true;
    }
  }
  void Arrived() {
    if (reported) NodeInitCall(kOpRunning, own);
    reported = false;
  }
};
}  // namespace

// ---------------------------------------------------------------------------
// Send
// ---------------------------------------------------------------------------

static void StoreNodeZeroPair(std::atomic<int32_t> &remote, std::atomic<int32_t> &master, int32_t value) {
  if (LocalNode0())
    master = value;
  else
    remote = value;
}

// The port of a peer that has none in its slot yet: the master waits for the
// peer's report, a node asks the master.
static int32_t PeerPort(int64_t node) {
  int64_t slot = node + 1;
  int32_t port = GridSlotPort(slot);
  if (port >= 0) return port;
  if (GridIsMaster) {
    while ((port = GridSlotPort(slot)) < 0) {
      PollSockets(nullptr, 0, kAbsentPeerSleepMs);
      GridInterruptCheck();
    }
    return port;
  }
  DAG arguments = newl2(1, DagTypeBits(EXPSEQ));
  arguments = Append2(arguments, strinstall(kOpGetPort));
  arguments = Append2(arguments, NewInteger(node));
  DAG answer = InterfaceCallback(newFUNCTION(naminstall(kGridNodeInitStream), arguments));
  if (IsType(answer, EXPSEQ) && DagLength(answer) == 2) answer = DagOp(answer, 1);
  if (!IsImmediate(answer) || ImmediateValue(answer) < 0 || ImmediateValue(answer) > INT32_MAX)
    KernelException(kMsgNoCommunicationPort);
  port = int32_t(ImmediateValue(answer));
  SetGridSlotPort(slot, port);
  if (node == 0) StoreNodeZeroPair(Node0RemotePort, MasterPort, port);
  return port;
}

static int OpenPeerConnection(int64_t node, int64_t own) {
  int32_t port = PeerPort(node);
  char message[kKrfMessageSize] = "";
  sockaddr_in address;
  if (!ResolveHostAddress(&address, "localhost", port, message)) KernelException(kMsgConnectionText, strinstall(message));
  int s = ConnectToPort(&address, message);
  if (s < 0) KernelException(kMsgConnectionText, strinstall(message));
  if (!SendSlotAndKey(s, int32_t(own + 1))) {
    close(s);
    KernelException(kMsgProblemDuringSend);
  }
  SetGridSlotSocket(node + 1, s);
  if (node == 0) StoreNodeZeroPair(Node0RemoteSocket, MasterSocket, s);
  return s;
}

static void AppendChar(void *data, int ch) {
  if (ch != '\n' && ch != '\r') static_cast<std::string *>(data)->push_back(char(ch));
}

// The message frame: generation, the buffer's length, the tagged buffer.
std::string GridMessageFrame(int64_t generation, DAG value) {
  std::string frame(8, '\0');
  if (IsType(value, STRING)) {
    frame.push_back(char(kTagString));
    frame.append(DagText(value));
  } else {
    frame.push_back(char(kTagDotK));
    PrintDotK(value, AppendChar, nullptr, 0, 0, nullptr, nullptr, 0, &frame);
  }
  frame.push_back('\0');
  auto *b = reinterpret_cast<unsigned char *>(&frame[0]);
  PutInt32BigEndian(b, int32_t(generation));
  PutInt32BigEndian(b + 4, int32_t(frame.size() - 8));
  return frame;
}

DAG GridSend(int64_t count, const DAG *arguments) {
  int64_t own = EffectiveGridNode();
  if (count < 2) RaiseArgumentCountError(naminstall(kSendName), 2, -1, count);
  DAG target = arguments[0];
  if (!IsInteger(target)) RaiseArgumentTypeError(naminstall(kSendName), 1, kNodeParameter, naminstall("nonnegint"), target);
  if (!IsImmediate(target) || ImmediateValue(target) < -1 || ImmediateValue(target) >= GridNodeCount)
    KernelException(kMsgGridNodeNotValid, target);
  int64_t node = ImmediateValue(target);
  if (node == own) KernelException(kMsgSendCannotSelf);
  if (!HasGridSocketTable()) KernelException(kMsgGridNotInitialized);
  int s = GridSlotSocket(node + 1);
  if (s < 0) s = OpenPeerConnection(node, own);
  DAG value = arguments[1];
  if (count > 2) {
    value = newl2(1, DagTypeBits(EXPSEQ));
    for (int64_t i = 1; i < count; i++) value = Append2(value, arguments[i]);
  }
  std::string frame = GridMessageFrame(GridGeneration, value);
  if (SendBuffer(s, frame.data(), int64_t(frame.size())) != 0) KernelException(kMsgProblemDuringSend);
  return EmptyExpseq;
}

// ---------------------------------------------------------------------------
// Receive
// ---------------------------------------------------------------------------

namespace {
struct BufferCursor {
  const char *p, *end;
};
}  // namespace

static int NextBufferChar(void *data) {
  auto *c = static_cast<BufferCursor *>(data);
  if (c->p >= c->end) return -1;
  return static_cast<unsigned char>(*c->p++);
}

DAG GridMessageValue(const char *buffer, size_t length) {
  if (length >= 1 && static_cast<unsigned char>(buffer[0]) == kTagString)
    return strinstall(std::string(buffer + 1, strnlen(buffer + 1, length - 1)).c_str());
  if (length < 1 || buffer[0] != char(kTagDotK)) KernelException(kMsgErrorDuringReceive);
  BufferCursor cursor{buffer + 1, buffer + 1 + strnlen(buffer + 1, length - 1)};
  DAG value = ParseDotK(
      NextBufferChar, [](void *, int64_t) {}, [](void *, int64_t, const char *) {},
      [](void *, int64_t, const char *) {}, 0, nullptr, nullptr, nullptr, nullptr, &cursor, nullptr);
  if (value == nullptr || IsType(value, ERROR)) KernelException(kMsgErrorDuringReceive);
  if (IsType(value, EXPSEQ) && DagLength(value) == 2) return DagOp(value, 1);
  return value;
}

// Reads one message; answers false (the message dropped) for another
// generation. The generation comes first, then the buffer, each in one wait.
static bool ReadMessage(int socket, DAG *value) {
  int32_t generation, length;
  if (!ReadInt32(socket, &generation, -1) || !ReadInt32(socket, &length, -1) || length < 1 || length > (1 << 30))
    KernelException(kMsgErrorDuringReceive);
  // The buffer grows as its bytes arrive: a length alone never makes the
  // receiver take the memory it names.
  std::vector<char> buffer;
  for (size_t have = 0; have < size_t(length);) {
    size_t chunk = size_t(length) - have < kReadChunk ? size_t(length) - have : kReadChunk;
    buffer.resize(have + chunk);
    if (!ReadExact(socket, buffer.data() + have, chunk, -1)) KernelException(kMsgErrorDuringReceive);
    have += chunk;
  }
  GridDeadlockIdleCount = 0;
  if (generation != GridGeneration) return false;
  *value = GridMessageValue(buffer.data(), buffer.size());
  return true;
}

static DAG ReceiveFrom(int64_t source, WaitReports *reports) {
  int64_t slot = source + 1;
  int s;
  for (int64_t cycle = 1; (s = GridSlotSocket(slot)) < 0; cycle++) {
    PollSockets(nullptr, 0, kAbsentPeerSleepMs);
    GridInterruptCheck();
    if (cycle % kReportCycles == 0) reports->Waiting();
  }
  for (;;) {
    GridInterruptCheck();
    pollfd f{s, POLLIN, 0};
    if (PollSockets(&f, 1, kGivenSourceWaitMs) > 0) {
      reports->Arrived();
      DAG value = nullptr;
      if (ReadMessage(s, &value)) return value;
      continue;
    }
    reports->Waiting();
  }
}

static DAG ReceiveAny(int64_t own, WaitReports *reports) {
  for (int64_t cycle = 1;; cycle++) {
    GridInterruptCheck();
    if (cycle % kReportCycles == 0) reports->Waiting();
    std::vector<pollfd> fds;
    std::vector<int64_t> nodes;
    for (int64_t slot = 1; slot <= GridNodeCount; slot++) {
      if (slot == own + 1) continue;
      int s = GridSlotSocket(slot);
      if (s < 0) continue;
      fds.push_back(pollfd{s, POLLIN, 0});
      nodes.push_back(slot - 1);
    }
    int64_t source = -1;
    int socket = -1;
    if (PollSockets(fds.data(), fds.size(), kAnySourceWaitMs) > 0) {
      for (size_t i = 0; i < fds.size() && source < 0; i++)
        if (fds[i].revents != 0) source = nodes[i], socket = fds[i].fd;
    }
    if (GridIsMaster) GridDeadlockStep();
    if (source < 0) continue;
    reports->Arrived();
    DAG value = nullptr;
    if (ReadMessage(socket, &value)) return value;
    // Another generation's message: the wait goes on on that source.
    return ReceiveFrom(source, reports);
  }
}

DAG GridReceive(int64_t count, const DAG *arguments) {
  int64_t own = EffectiveGridNode();
  bool any = count == 0;
  int64_t source = -1;
  if (!any) {
    DAG x = arguments[0];
    if ((IsType(x, STRING) || IsType(x, NAME)) && strcmp(DagText(x), kAnySource) == 0) {
      any = true;
    } else {
      if (!IsInteger(x)) RaiseArgumentTypeError(naminstall(kReceiveName), 1, kNodeParameter, naminstall("integer"), x);
      if (!IsImmediate(x) || ImmediateValue(x) < -1 || ImmediateValue(x) >= GridNodeCount)
        KernelException(kMsgGridNodeNotValid, x);
      source = ImmediateValue(x);
      if (source == own) KernelException(kMsgReceiveCannotSelf);
    }
  }
  WaitReports reports{own};
  return any ? ReceiveAny(own, &reports) : ReceiveFrom(source, &reports);
}
