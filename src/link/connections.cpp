// The main socket, the connection records and their list, the hand-shake
// that admits a peer, the notification of the port and the closing steps.
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interface/hostapi.h"
#include "link/krf.h"
#include "interface/host_internal.h"
#include "platform/platform.h"

// What a failed accept waits before it tries again when the process or the
// system is short of descriptors or memory.
constexpr long kAcceptRetryNanoseconds = 10 * 1000 * 1000;
constexpr int kListenBacklog = 5;
// How long a fatal stop waits for the connection's mutex before it sends the
// end of the session all the same.
constexpr int kQuitLockSeconds = 2;

static const char kMsgErrorAccepting[] = "Error accepting client connection\n";
static const char kMsgServerAcceptError[] = "server accept error";
static const char kMsgListenFailed[] = "socket %d listen failed (err=%d).\n";
static const char kMsgPipeFailed[] = "could not write through pipe";
static const char kMsgPortNotIdentified[] = "initialization error identifying main kernel port";
static const char kConnectionMarker[] = "xyxy";

int MainSocket = -1;
sockaddr_in MainAddress{};
pthread_rwlock_t MainSocketLock = PTHREAD_RWLOCK_INITIALIZER;
pthread_rwlock_t ConnectionListLock = PTHREAD_RWLOCK_INITIALIZER;
ClientConnection *ConnectionList = nullptr;
ClientConnection *MainConnection = nullptr;
ClientConnection *CurrentConnection = nullptr;
int KrfOffset = 0;

// Records whose last hold went while this thread held the list lock: freeing
// one takes the interface-variables lock, which comes before the list lock.
// They are freed when the thread lets go of the list.
static thread_local int ListLockDepth = 0;
static thread_local ClientConnection *FreedAfterListLock = nullptr;
static void FreeConnectionRecord(ClientConnection *c);

ListLock::ListLock(bool write) : state_(CurrentThreadState()) {
  if (write)
    pthread_rwlock_wrlock(&ConnectionListLock);
  else
    pthread_rwlock_rdlock(&ConnectionListLock);
  ListLockDepth++;
  if (state_ != nullptr) state_->suspendDepth++;
}
ListLock::~ListLock() {
  if (state_ != nullptr) state_->suspendDepth--;
  pthread_rwlock_unlock(&ConnectionListLock);
  if (--ListLockDepth != 0) return;
  while (FreedAfterListLock != nullptr) {
    ClientConnection *c = FreedAfterListLock;
    FreedAfterListLock = c->next;
    FreeConnectionRecord(c);
  }
}

MainSocketGuard::MainSocketGuard(bool write) : state_(CurrentThreadState()), held_(MultithreadedMode != 0) {
  if (!held_) return;
  if (write)
    pthread_rwlock_wrlock(&MainSocketLock);
  else
    pthread_rwlock_rdlock(&MainSocketLock);
  if (state_ != nullptr) state_->suspendDepth++;
}
MainSocketGuard::~MainSocketGuard() {
  if (!held_) return;
  if (state_ != nullptr) state_->suspendDepth--;
  pthread_rwlock_unlock(&MainSocketLock);
}

void (*ConnectionWaitHook)(ClientConnection *c) = nullptr;

void LockConnection(ClientConnection *c) {
  if (ConnectionWaitHook == nullptr || pthread_mutex_trylock(&c->mutex) != 0) {
    if (ConnectionWaitHook != nullptr) ConnectionWaitHook(c);
    pthread_mutex_lock(&c->mutex);
  }
  _ThreadLocalData *state = CurrentThreadState();
  if (state != nullptr) state->suspendDepth++;
}
void UnlockConnection(ClientConnection *c) {
  _ThreadLocalData *state = CurrentThreadState();
  if (state != nullptr) state->suspendDepth--;
  pthread_mutex_unlock(&c->mutex);
}
int TryLockConnection(ClientConnection *c) {
  if (pthread_mutex_trylock(&c->mutex) != 0) return 0;
  _ThreadLocalData *state = CurrentThreadState();
  if (state != nullptr) state->suspendDepth++;
  return 1;
}

ConnectionGuard::ConnectionGuard(ClientConnection *c) : c_(c), state_(nullptr), held_(false) { Relock(); }
ConnectionGuard::~ConnectionGuard() { Release(); }
void ConnectionGuard::Release() {
  if (!held_) return;
  UnlockConnection(c_);
  held_ = false;
}
void ConnectionGuard::Relock() {
  if (held_ || c_ == nullptr) return;
  LockConnection(c_);
  held_ = true;
}


// ---------------------------------------------------------------------------
// The main socket
// ---------------------------------------------------------------------------

int OpenMainSocket(char *message) {
  int s = CreateServerSocket(&MainAddress, message);
  {
    MainSocketGuard hold(true);
    MainSocket = s;
  }
  if (s < 0) return 0;
  if (listen(s, kListenBacklog) != 0) {
    int e = errno;
    if (message != nullptr) snprintf(message, kKrfMessageSize, kMsgListenFailed, s, e);
    return 0;
  }
  return 1;
}

int GetMainSocket() {
  MainSocketGuard hold(false);
  return MainSocket;
}

int GetMainSocketPort(void) {
  MainSocketGuard hold(false);
  return ntohs(MainAddress.sin_port);
}

int GetCurrentConnectionPort() {
  ListLock list(false);
  MainSocketGuard hold(false);
  const sockaddr_in &a = CurrentConnection != nullptr ? CurrentConnection->address : MainAddress;
  return ntohs(a.sin_port);
}

void CloseMainSocket(void) {
  // A GUI that detached, or a host that embeds the kernel, still wants to be
  // found on the socket.
  if (EmbeddedHostMode != 0 || GuiDisconnectFlag.load() != 0) return;
  MainSocketGuard hold(true);
  if (MainSocket >= 0) close(MainSocket);
  MainSocket = -1;
}

void SetKRFoffset(int offset) {
  KrfOffset = offset;
  InitKovraMode = 0;
  // A client that sets an offset is no Java front end.
  UseJavaGui(0);
}
int GetKRFoffset(void) { return KrfOffset; }

// ---------------------------------------------------------------------------
// Notifying the starter
// ---------------------------------------------------------------------------

int NotifyClientByPipe(int pipe, int port, char *message) {
  char record[kKrfPipeRecordSize] = {};
  snprintf(record, sizeof record, "%d", port);
  ssize_t n;
  do {
    n = write(pipe, record, sizeof record);
  } while (n < 0 && errno == EINTR);
  close(pipe);
  if (n == ssize_t(sizeof record)) return 1;
  if (message != nullptr) snprintf(message, kKrfMessageSize, "%s", kMsgPipeFailed);
  return 0;
}

int NotifyClientBySocket(int frontEndPort, int port, char *message) {
  sockaddr_in address{};
  if (!ResolveHostAddress(&address, nullptr, frontEndPort, message)) return 0;
  int s = ConnectToPort(&address, message);
  if (s < 0) return 0;
  char text[16];
  int n = snprintf(text, sizeof text, "%d", port);
  int sent = SendBuffer(s, text, n + 1);
  close(s);
  if (sent != 0) {
    if (message != nullptr) snprintf(message, kKrfMessageSize, "%s", kMsgPortNotIdentified);
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Accepting and the hand-shake
// ---------------------------------------------------------------------------

static int64_t MonotonicMilliseconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Readable within the time left (deadline < 0: wait as long as it takes).
static int WaitReadableUntil(int socket, int64_t deadline) {
  for (;;) {
    int wait = -1;
    if (deadline >= 0) {
      int64_t left = deadline - MonotonicMilliseconds();
      if (left <= 0) return 0;
      wait = int(left);
    }
    pollfd p = {socket, POLLIN, 0};
    int r = poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || (p.revents & POLLNVAL) != 0) return 0;
    return 1;
  }
}

static int AcceptUntil(int64_t deadline) {
  OutsideKernelWait outside;
  bool told = false;
  for (;;) {
    // Read again at every round: a closed main socket ends the wait instead
    // of failing the same way for ever.
    int s = GetMainSocket();
    if (s < 0) return -1;
    if (deadline >= 0 && !WaitReadableUntil(s, deadline)) return -1;
    int peer = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer >= 0) return peer;
    int e = errno;
    if (e == EINTR || e == ECONNABORTED) continue;
    if (e == EBADF || e == EINVAL || e == ENOTSOCK) {
      fprintf(stderr, "%s: %s\n", kMsgServerAcceptError, strerror(e));
      return -1;
    }
    // Short of descriptors or memory, or a network error the peer left
    // behind: said once, then tried again after a pause.
    if (!told) fprintf(stderr, "%s: %s\n", kMsgServerAcceptError, strerror(e));
    told = true;
    timespec pause = {0, kAcceptRetryNanoseconds};
    nanosleep(&pause, nullptr);
  }
}

int AcceptOnMainSocket(int seconds) {
  return AcceptUntil(seconds >= 0 ? MonotonicMilliseconds() + int64_t(seconds) * 1000 : -1);
}

// n bytes of a peer that has not yet shown the key, before the deadline;
// false when it broke off, went away or kept them back.
static bool ReceiveBefore(int socket, unsigned char *buffer, size_t n, int64_t deadline) {
  size_t got = 0;
  while (got < n) {
    if (!WaitReadableUntil(socket, deadline)) return false;
    ssize_t r = recv(socket, buffer + got, n - got, MSG_DONTWAIT);
    if (r > 0) {
      got += size_t(r);
      continue;
    }
    if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return false;
  }
  return true;
}

static int32_t DecodeInt32(const unsigned char *b) {
  return int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]));
}

int HandShakeSeconds = kHandShakeSeconds;

static int ReceiveHandShakeBefore(int socket, int64_t deadline) {
  unsigned char word[4];
  if (!ReceiveBefore(socket, word, sizeof word, deadline) || DecodeInt32(word) != 1) return 0;
  if (!ReceiveBefore(socket, word, sizeof word, deadline)) return 0;
  // The key is a text sent with its NUL; a length of any other text is
  // refused before a byte of its body is read or stored.
  int32_t n = DecodeInt32(word);
  if (n != int32_t(strlen(ConnectionKey)) + 1) return 0;
  std::string key(size_t(n), '\0');
  unsigned char *body = reinterpret_cast<unsigned char *>(&key[0]);
  if (!ReceiveBefore(socket, body, size_t(n), deadline) || key.back() != '\0') return 0;
  return KeyMatches(key.c_str());
}

int ReceiveHandShake(int socket) {
  return ReceiveHandShakeBefore(socket, MonotonicMilliseconds() + int64_t(HandShakeSeconds) * 1000);
}

// The answer of an admitted peer, in one send: its handle, our process id.
static void AnswerHandShake(int socket, int handle) {
  unsigned char answer[8];
  PutInt32BigEndian(answer, handle);
  PutInt32BigEndian(answer + 4, int32_t(getpid()));
  SendBuffer(socket, answer, sizeof answer);
}

int AcceptKeyedSocket(int seconds) {
  OutsideKernelWait outside;
  int64_t deadline = MonotonicMilliseconds() + int64_t(seconds < 0 ? 0 : seconds) * 1000;
  for (;;) {
    int peer = AcceptUntil(deadline);
    if (peer < 0) return -1;
    // A peer that connects and says nothing must not hold the wait longer.
    if (ReceiveHandShakeBefore(peer, deadline)) {
      AnswerHandShake(peer, 0);
      return peer;
    }
    close(peer);
  }
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

static ClientConnection *NewConnectionRecord() {
  // The record's mutex and its count (the list's hold) are made with the
  // rest of its state by InitConnectionRecord.
  ClientConnection *c = new ClientConnection();
  pthread_mutex_init(&c->handleMutex, nullptr);
  c->socket = -1;
  c->streamSocket = -1;
  memcpy(c->marker, kConnectionMarker, sizeof c->marker);
  return c;
}

// The count of a record whose last hold has gone. A hold taken and given
// back meanwhile (a host-layer reader that still routes to it until the
// record is forgotten) never brings the count back to a last hold.
constexpr int64_t kRecordDying = INT64_MIN / 2;

void RetainConnection(ClientConnection *c) { c->references.fetch_add(1); }

int RetainLiveConnection(ClientConnection *c) {
  int64_t n = c->references.load();
  while (n > 0)
    if (c->references.compare_exchange_weak(n, n + 1)) return 1;
  return 0;
}

// Nothing may route to the record once it is gone: the latest host and the
// kernel vector's front-end host let go of it first (a reader holding their
// locks finishes with it before).
static void FreeConnectionRecord(ClientConnection *c) {
  ForgetLatestHostData(c);
  {
    MutexRegion hold(KernelVectorMutex);
    if (KernelVectorHostRecord.data == c) KernelVectorHostRecord = HostCallRecord{};
  }
  if (c->streams != nullptr) DeleteStreamTable(c->streams);
  pthread_mutex_destroy(&c->mutex);
  pthread_mutex_destroy(&c->handleMutex);
  delete c;
}

void ReleaseConnection(ClientConnection *c) {
  if (c == nullptr) return;
  int64_t n = c->references.load();
  while (!c->references.compare_exchange_weak(n, n == 1 ? kRecordDying : n - 1)) {
  }
  if (n != 1) return;
  if (ListLockDepth > 0) {
    c->next = FreedAfterListLock;
    FreedAfterListLock = c;
    return;
  }
  FreeConnectionRecord(c);
}

ClientConnection *AcceptClientConnection(int handle, int mainFlag) { return AcceptClientConnection2(handle, mainFlag, 1); }

ClientConnection *AcceptClientConnection2(int handle, int mainFlag, int accept) {
  return accept ? AcceptClientConnectionWithin(handle, mainFlag, -1) : AcceptClientConnectionWithin(handle, mainFlag, -2);
}

// seconds -2: make the record without accepting a peer.
ClientConnection *AcceptClientConnectionWithin(int handle, int mainFlag, int seconds) {
  bool accept = seconds != -2;
  try {
    StartupJumpScope armed;
    StartupSignalScope signals;
    int socket = -1;
    if (accept) {
      socket = AcceptOnMainSocket(seconds < 0 ? -1 : seconds);
      if (socket < 0) return nullptr;
      if (!ReceiveHandShake(socket)) {
        close(socket);
        // A stray local process must not fail the front end's start: a
        // warning, not an error.
        AppendStartupWarning(kMsgErrorAccepting);
        return nullptr;
      }
    }
    ClientConnection *c = NewConnectionRecord();
    ListLock list(true);
    if (ConnectionList != nullptr) {
      c->address = ConnectionList->address;
      c->kernelId = ConnectionList->kernelId;
    } else {
      MainSocketGuard hold(false);
      c->address = MainAddress;
      c->kernelId = 1;
    }
    InitConnectionRecord(c);
    c->next = ConnectionList;
    ConnectionList = c;
    c->handle = handle;
    c->socket = socket;
    if (accept) AnswerHandShake(socket, handle);
    if (mainFlag && MainConnection == nullptr) MainConnection = c;
    return c;
  } catch (const StartupJump &) {
    return nullptr;
  }
}

// ---------------------------------------------------------------------------
// The list
// ---------------------------------------------------------------------------

ClientConnection *FindConnectionByHandle(int handle) {
  ListLock list(false);
  for (ClientConnection *c = ConnectionList; c != nullptr; c = c->next)
    if (c->handle == handle) return c;
  return nullptr;
}

int UnlinkConnection(ClientConnection *record) {
  for (ClientConnection **at = &ConnectionList; *at != nullptr; at = &(*at)->next) {
    if (*at != record) continue;
    *at = record->next;
    record->next = nullptr;
    if (MainConnection == record) MainConnection = nullptr;
    if (CurrentConnection == record) CurrentConnection = nullptr;
    return 1;
  }
  return 0;
}

int CloseOtherConnections(ClientConnection *held) {
  ClientConnection *dropped = nullptr;
  {
    // The list's part only: a record's mutex is not waited for under it.
    ListLock list(true);
    ClientConnection *c = ConnectionList;
    while (c != nullptr) {
      ClientConnection *next = c->next;
      if (c != MainConnection) {
        // The shutdown wakes a loop blocked reading this socket, which then
        // lets go of the record's mutex.
        if (c->socket >= 0) shutdown(c->socket, SHUT_RDWR);
        if (CurrentConnection == c) CurrentConnection = nullptr;
        c->next = dropped;
        dropped = c;
      }
      c = next;
    }
    ConnectionList = MainConnection;
    if (MainConnection != nullptr) MainConnection->next = nullptr;
  }
  int any = dropped != nullptr;
  // The sockets under each record's mutex, then the list's holds; a loop
  // still serving a record keeps its own.
  while (dropped != nullptr) {
    ClientConnection *next = dropped->next;
    dropped->next = nullptr;
    if (dropped != held) LockConnection(dropped);
    if (dropped->socket >= 0) close(dropped->socket);
    dropped->socket = -1;
    if (dropped != held) UnlockConnection(dropped);
    ReleaseConnection(dropped);
    dropped = next;
  }
  return any;
}

int HasOtherConnections() {
  ListLock list(false);
  for (ClientConnection *c = ConnectionList; c != nullptr; c = c->next)
    if (c != MainConnection) return 1;
  return 0;
}

const char *GetConnectionKey() { return ConnectionKey; }
int ConnectionHandle(ClientConnection *c) { return c->handle; }
uint64_t ConnectionKovraletFlag(ClientConnection *c) { return c->kovraletWait; }
void SetConnectionKovraletFlag(ClientConnection *c, uint64_t value) { c->kovraletWait = value; }
void SetLocalhostName(char *buffer) { strcpy(buffer, "localhost"); }
void AppendConnectionText(void *record, int character) {
  static_cast<ClientConnection *>(record)->textBuffer.push_back(char(character));
}
thread_local std::string *CharPlotBuffer = nullptr;
void AppendCharPlotText(void *, int character) {
  if (CharPlotBuffer == nullptr) CharPlotBuffer = new std::string;
  CharPlotBuffer->push_back(char(character));
}

// ---------------------------------------------------------------------------
// Fatal stops
// ---------------------------------------------------------------------------

void QuitFrontEndSession() {
  ClientConnection *c;
  {
    ListLock list(false);
    c = CurrentConnection != nullptr ? CurrentConnection : MainConnection;
    if (c != nullptr) RetainConnection(c);
  }
  if (c != nullptr) {
    // The stop must end the process: a holder of the mutex that never lets
    // go (a thread the stop left behind) is waited for a bounded time only.
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += kQuitLockSeconds;
    int locked = pthread_mutex_timedlock(&c->mutex, &until) == 0;
    const unsigned char end[2] = {KRF_REPLY_PREFIX, KRF_REPLY_DONE};
    SendBuffer(c->socket, end, sizeof end);
    if (locked) pthread_mutex_unlock(&c->mutex);
    KovraQuit(c->kernelId);
    ReleaseConnection(c);
  }
  CloseMainSocket();
}

void ServeFatalStopsOn(ClientConnection *c) {
  FrontEndStopDescriptor = c->socket;
  FrontEndQuitHook = QuitFrontEndSession;
}
