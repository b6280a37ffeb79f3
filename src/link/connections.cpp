// The main socket, connection records and the hand-shake (stand-ins until built).
#include "link/krf.h"

int MainSocket = -1;
sockaddr_in MainAddress{};
pthread_rwlock_t MainSocketLock = PTHREAD_RWLOCK_INITIALIZER;
pthread_rwlock_t ConnectionListLock = PTHREAD_RWLOCK_INITIALIZER;
ClientConnection *ConnectionList = nullptr;
ClientConnection *MainConnection = nullptr;
ClientConnection *CurrentConnection = nullptr;
int KrfOffset = 0;

ListLock::ListLock(bool write) : state_(CurrentThreadState()) {
  if (write)
    pthread_rwlock_wrlock(&ConnectionListLock);
  else
    pthread_rwlock_rdlock(&ConnectionListLock);
  if (state_ != nullptr) state_->suspendDepth++;
}
ListLock::~ListLock() {
  if (state_ != nullptr) state_->suspendDepth--;
  pthread_rwlock_unlock(&ConnectionListLock);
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

void LockConnection(ClientConnection *c) {
  pthread_mutex_lock(&c->mutex);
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

int NotifyClientByPipe(int, int, char *) { return 0; }
int NotifyClientBySocket(int, int, char *) { return 0; }
ClientConnection *AcceptClientConnection(int handle, int mainFlag) { return AcceptClientConnection2(handle, mainFlag, 1); }
ClientConnection *AcceptClientConnection2(int, int, int) { return nullptr; }
int GetMainSocketPort(void) { return 0; }
void CloseMainSocket(void) {}
void SetKRFoffset(int offset) { KrfOffset = offset; }
int GetKRFoffset(void) { return KrfOffset; }
int GetMainSocket() { return MainSocket; }
int GetCurrentConnectionPort() { return 0; }
ClientConnection *FindConnectionByHandle(int) { return nullptr; }
int UnlinkConnection(ClientConnection *) { return 0; }
int CloseOtherConnections(ClientConnection *) { return 0; }
int HasOtherConnections() { return 0; }
const char *GetConnectionKey() { return ConnectionKey; }
int ConnectionHandle(ClientConnection *c) { return c->handle; }
uint64_t ConnectionKovraletFlag(ClientConnection *c) { return c->kovraletWait; }
void SetConnectionKovraletFlag(ClientConnection *c, uint64_t value) { c->kovraletWait = value; }
void SetLocalhostName(char *buffer) { strcpy(buffer, "localhost"); }
void AppendConnectionText(void *record, int character) {
  static_cast<ClientConnection *>(record)->textBuffer.push_back((char)character);
}
std::string *CharPlotBuffer = nullptr;
void AppendCharPlotText(void *, int character) {
  if (CharPlotBuffer == nullptr) CharPlotBuffer = new std::string;
  CharPlotBuffer->push_back((char)character);
}
int AcceptKeyedSocket(int) { return -1; }
int KeyMatches(const char *) { return 0; }
void RetainConnection(ClientConnection *c) { c->references++; }
void ReleaseConnection(ClientConnection *) {}
