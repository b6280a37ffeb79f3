// The client library's links: the record, the start of a kernel process or
// the connection to a listening one, the hand-shake, the accessors, and the
// record's framed sends and checked reads that every request uses.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "interface/hostapi.h"
#include "io/io.h"
#include "link/kovra_client.h"
#include "link/krf.h"
#include "print/print.h"

extern char **environ;

namespace {

constexpr char kMsgCannotInitializeWinsock[] = "cannot initialize winsock";
constexpr char kMsgCouldNotStart[] = "could not start %s";
constexpr char kMsgOutOfMemoryKernel[] = "could not create kernel (out of memory)";
constexpr char kMsgOutOfMemory[] = "out of memory";
constexpr char kMsgCouldNotCreateServer[] = "Could not create server process\n";
constexpr char kMsgCouldNotCreateProcess[] = "could not create process, %s";
constexpr char kMsgCannotInitializeSockaddr[] = "cannot initialize sockaddr";
constexpr char kMsgSendInitCode[] = "send init code";
constexpr char kMsgSendInfo[] = "send info";
constexpr char kLocalHost[] = "localhost";
constexpr char kServiceName[] = "kovra";
constexpr char kServiceProtocol[] = "tcp";
constexpr char kKpipeOption[] = "-kpipe";
constexpr char kLinkKeyVariable[] = "KOVRA_LINK_KEY";
// As many digits as the kernel's own keys: far beyond guessing over a link.
constexpr int kKeyDigits = 40;
constexpr int32_t kHandShakeWithKey = 1;
constexpr int32_t kHandShakeWithoutKey = 0;
constexpr int kHandShakeAnswerSize = 8;

// Shared by every record; read at each request.
std::atomic<int> ClientOffset{0};

// A record and what only the library knows of it.
struct RemoteKernelBox {
  RemoteKernel record;
  HostCallBackVector *ownVector;  // the library's own vector, or null
  char *key;                      // what admits a second connection, or null
};

RemoteKernelBox *BoxOf(RemoteKernel *rk) { return reinterpret_cast<RemoteKernelBox *>(rk); }

// The records open now; the interrupt relay walks them under the mutex, and
// a quit unlists its record before anything of it is released.
std::mutex OpenKernelsMutex;
std::vector<RemoteKernel *> OpenKernels;

// Every failure goes to errbuf, or to the standard error stream on a line.
void Report(char *errbuf, const char *format, const char *argument = nullptr) {
  char text[kKrfMessageSize];
  snprintf(text, sizeof text, format, argument != nullptr ? argument : "");
  if (errbuf != nullptr) {
    snprintf(errbuf, kKrfMessageSize, "%s", text);
  } else {
    fputs(text, stderr);
    fputc('\n', stderr);
  }
}

// Messages that precede the final one on the standard error stream only.
void Precede(char *errbuf, const char *format, const char *argument = nullptr) {
  if (errbuf != nullptr) return;
  fprintf(stderr, format, argument != nullptr ? argument : "");
  size_t n = strlen(format);
  if (n == 0 || format[n - 1] != '\n') fputc('\n', stderr);
}

// The "kovra" service port, in host order at both ends, or the default.
int ServicePort() {
  servent *s = getservbyname(kServiceName, kServiceProtocol);
  return s != nullptr ? int(ntohs(uint16_t(s->s_port))) : kKrfDefaultPort;
}

RemoteKernel *NewRecord() {
  auto *box = static_cast<RemoteKernelBox *>(calloc(1, sizeof(RemoteKernelBox)));
  if (box == nullptr) return nullptr;
  box->record.socket = -1;
  return &box->record;
}

void FreeRecord(RemoteKernel *rk) {
  if (rk == nullptr) return;
  free(BoxOf(rk)->ownVector);
  free(BoxOf(rk)->key);
  free(rk->streamName);
  free(rk->readerBuffer);
  if (rk->textBuffer != nullptr) DisposeString(rk->textBuffer);
  free(BoxOf(rk));
}

bool IsAbsolute(const char *path) { return path[0] == '/'; }

// Beside the caller's program when the file is there, else in the kernel's
// directory of executables.
std::string ExecutablePath(const char *executable, const char *argv0) {
  if (IsAbsolute(executable)) return executable;
  std::string beside = argv0 != nullptr ? argv0 : "";
  size_t slash = beside.rfind('/');
  beside = slash == std::string::npos ? std::string(executable) : beside.substr(0, slash + 1) + executable;
  int fd = open(beside.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return beside;
  }
  return std::string(GetBinaryDir(0)) + "/" + executable;
}

// A key no one else can present, made for this kernel alone.
std::string MakeKey() {
  std::string key;
  while (int(key.size()) < kKeyDigits) {
    unsigned char bytes[64];
    ssize_t n = getrandom(bytes, sizeof bytes, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::string();
    }
    // Bytes of 250 and above would favour the low digits.
    for (ssize_t i = 0; i < n && int(key.size()) < kKeyDigits; i++)
      if (bytes[i] < 250) key.push_back(char('0' + bytes[i] % 10));
  }
  return key;
}

// The 24-byte port record: the port in decimal, NUL-padded; -1 when it
// does not arrive whole or holds no port.
int ReadPortRecord(int fd) {
  char record[kKrfPipeRecordSize + 1] = {};
  size_t got = 0;
  while (got < size_t(kKrfPipeRecordSize)) {
    ssize_t n = read(fd, record + got, size_t(kKrfPipeRecordSize) - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    got += size_t(n);
  }
  char *end = nullptr;
  long port = strtol(record, &end, 10);
  if (end == record || port <= 0 || port > 65535) return -1;
  return int(port);
}

// Starts the kernel with its port pipe and the key in its environment;
// answers the port, or -1 with *spawnFailed set when the process could not
// be made.
int StartKernelProcess(RemoteKernel *rk, const std::string &path, int argc, char **argv, const char *workdir,
                       const std::string &key, bool *spawnFailed) {
  *spawnFailed = false;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  SpawnRequest request;
  request.words = {path, kKpipeOption, std::to_string(kSpawnKeptDescriptor)};
  for (int i = 1; i < argc; i++) request.words.push_back(argv[i] != nullptr ? argv[i] : "");
  request.newSession = true;
  request.searchPath = false;
  request.keepDescriptor = ends[1];
  std::vector<std::string> environment;
  const std::string keyPrefix = std::string(kLinkKeyVariable) + "=";
  for (char **e = environ; e != nullptr && *e != nullptr; e++)
    if (strncmp(*e, keyPrefix.c_str(), keyPrefix.size()) != 0) environment.push_back(*e);
  environment.push_back(keyPrefix + key);
  request.environment = &environment;
  if (workdir != nullptr && workdir[0] != '\0') request.workdir = workdir;
  pid_t pid = 0;
  int code = Spawn(request, &pid);
  close(ends[1]);
  if (code != 0) {
    close(ends[0]);
    *spawnFailed = true;
    return -1;
  }
  rk->processInfo.process = int64_t(pid);
  rk->processInfo.thread = 0;
  rk->processInfo.processId = uint32_t(pid);
  rk->processInfo.threadId = uint32_t(pid);
  int port = ReadPortRecord(ends[0]);
  close(ends[0]);
  return port;
}

void KeepKey(RemoteKernel *rk, const char *key) {
  if (key != nullptr) BoxOf(rk)->key = strdup(key);
}

// Mode, key and the two numbers of the answer; false when the link broke.
bool HandShake(RemoteKernel *rk, const char *key) {
  std::string frame;
  if (key != nullptr) {
    AppendFrameInt32(frame, kHandShakeWithKey);
    AppendFrameCounted(frame, key);
  } else {
    AppendFrameInt32(frame, kHandShakeWithoutKey);
  }
  if (!ClientSendFrame(rk, frame)) {
    perror(key != nullptr ? kMsgSendInfo : kMsgSendInitCode);
    return false;
  }
  unsigned char answer[kHandShakeAnswerSize];
  if (!ClientReadExact(rk, answer, sizeof answer)) return false;
  rk->handleNumber = int32_t(uint32_t(answer[0]) << 24 | uint32_t(answer[1]) << 16 | uint32_t(answer[2]) << 8 |
                             uint32_t(answer[3]));
  rk->kernelProcessId =
      uint32_t(answer[4]) << 24 | uint32_t(answer[5]) << 16 | uint32_t(answer[6]) << 8 | uint32_t(answer[7]);
  return true;
}

// What every connected record holds after the hand-shake.
bool SetUpConnected(RemoteKernel *rk, const char *host, int port) {
  snprintf(rk->host, sizeof rk->host, "%s", host != nullptr ? host : kLocalHost);
  snprintf(rk->portText, sizeof rk->portText, "%d", port);
  rk->blocking = 1;
  rk->state = KOVRA_LINK_IDLE;
  auto *vector = static_cast<HostCallBackVector *>(calloc(1, sizeof(HostCallBackVector)));
  char *text = NewLongString();
  if (vector == nullptr || text == nullptr) {
    free(vector);
    if (text != nullptr) DisposeString(text);
    return false;
  }
  BoxOf(rk)->ownVector = vector;
  rk->callbacks = vector;
  rk->textBuffer = text;
  rk->helpCharWriter = CollectHelpLine;
  rk->helpAttribWriter = nullptr;
  rk->callerData = nullptr;
  rk->busy = 0;
  rk->interruptState = KOVRA_INTERRUPT_NONE;
  return true;
}

void KeepNullText(RemoteKernel *rk) {
  std::string text = ClientDotKText(EmptyExpseq);
  snprintf(rk->nullText, sizeof rk->nullText, "%s", text.c_str());
}

void CloseRecordSocket(RemoteKernel *rk) {
  if (rk->socket >= 0) close(rk->socket);
  rk->socket = -1;
}

// The start path of both start functions: the port, and with connect the
// connection and the hand-shake. Null with the message written.
RemoteKernel *StartServer(int argc, char **argv, const char *key, char *errbuf, const char *executable,
                          const char *workdir, bool connect, bool initialize) {
  if (executable == nullptr) executable = "";
  std::vector<std::string> copies;
  try {
    for (int i = 1; i < argc; i++) copies.push_back(argv[i] != nullptr ? argv[i] : "");
  } catch (const std::bad_alloc &) {
    Precede(initialize ? errbuf : nullptr, kMsgOutOfMemoryKernel);
    if (!initialize) Report(errbuf, kMsgOutOfMemoryKernel);
    if (initialize) Report(errbuf, kMsgCouldNotStart, executable);
    return nullptr;
  }
  auto fail = [&](const char *format, const char *argument) -> RemoteKernel * {
    if (initialize) {
      Precede(errbuf, format, argument);
      Report(errbuf, kMsgCouldNotStart, executable);
    } else {
      Report(errbuf, format, argument);
    }
    return nullptr;
  };
  RemoteKernel *rk = NewRecord();
  if (rk == nullptr) return fail(kMsgOutOfMemory, nullptr);
  std::string path = ExecutablePath(executable, argc > 0 ? argv[0] : nullptr);
  std::string ownKey = key != nullptr ? std::string(key) : MakeKey();
  bool spawnFailed = false;
  int port = StartKernelProcess(rk, path, argc, argv, workdir, ownKey, &spawnFailed);
  if (port < 0) {
    pid_t started = pid_t(rk->processInfo.process);
    if (spawnFailed) Precede(errbuf, kMsgCouldNotCreateServer);
    FreeRecord(rk);
    // A kernel that could not tell its port would wait for a peer forever.
    if (started > 0) {
      kill(started, SIGKILL);
      while (waitpid(started, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    return fail(kMsgCouldNotCreateProcess, path.c_str());
  }
  if (!InitWinsock()) {
    FreeRecord(rk);
    Report(errbuf, kMsgCannotInitializeWinsock);
    return nullptr;
  }
  char message[kKrfMessageSize] = "";
  if (!ResolveHostAddress(&rk->address, kLocalHost, port, message)) {
    FreeRecord(rk);
    return fail("%s", message);
  }
  snprintf(rk->host, sizeof rk->host, "%s", kLocalHost);
  snprintf(rk->portText, sizeof rk->portText, "%d", port);
  if (!connect) return rk;
  rk->socket = ConnectToPort(&rk->address, message);
  if (rk->socket < 0) {
    FreeRecord(rk);
    return fail("%s", message);
  }
  KeepKey(rk, ownKey.c_str());
  if (!HandShake(rk, ownKey.c_str()) || !SetUpConnected(rk, kLocalHost, port)) {
    CloseRecordSocket(rk);
    FreeRecord(rk);
    return fail(kMsgCouldNotStart, executable);
  }
  if (initialize) {
    InstallClientStreams();
    KeepNullText(rk);
  }
  ListRemoteKernel(rk);
  return rk;
}

}  // namespace

// The line collector: help lines to textCallBack with tag 9.
int CollectHelpLine(void *data, int character) {
  auto *rk = static_cast<RemoteKernel *>(data);
  if (character == '\n') {
    if (rk->callbacks != nullptr && rk->callbacks->textCallBack != nullptr)
      rk->callbacks->textCallBack(rk->callerData, KOVRA_TEXT_HELP, rk->textBuffer != nullptr ? rk->textBuffer : "");
    if (rk->textBuffer != nullptr) ClearLongString(rk->textBuffer);
  } else if (rk->textBuffer != nullptr) {
    rk->textBuffer = AppendToString(rk->textBuffer, char(character));
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Frames and checked reads
// ---------------------------------------------------------------------------

void AppendFrameByte(std::string &frame, int byte) { frame.push_back(char(byte)); }

void AppendFrameInt32(std::string &frame, int32_t value) {
  unsigned char b[4];
  PutInt32BigEndian(b, value);
  frame.append(reinterpret_cast<char *>(b), sizeof b);
}

void AppendFrameHandle(std::string &frame, KovraHandle handle) {
  frame.append(reinterpret_cast<const char *>(&handle), sizeof handle);
}

void AppendFrameCounted(std::string &frame, const char *text) {
  if (text == nullptr) text = "";
  size_t n = strlen(text) + 1;
  AppendFrameInt32(frame, int32_t(n));
  frame.append(text, n);
}

bool ClientSendFrame(RemoteKernel *rk, const std::string &frame) {
  if (rk == nullptr) return false;
  if (rk->socket < 0 || SendBuffer(rk->socket, frame.data(), int64_t(frame.size())) != 0) {
    MarkLinkBroken(rk);
    return false;
  }
  return true;
}

bool ClientReadExact(RemoteKernel *rk, void *buffer, int64_t n) {
  if (rk == nullptr) return false;
  if (rk->socket < 0 || !ReceiveExact(rk->socket, buffer, n)) {
    MarkLinkBroken(rk);
    return false;
  }
  return true;
}

int ClientReadByte(RemoteKernel *rk) {
  unsigned char b;
  return ClientReadExact(rk, &b, 1) ? int(b) : KRF_OK_BROKEN;
}

int32_t ClientReadInt32(RemoteKernel *rk) {
  unsigned char b[4];
  if (!ClientReadExact(rk, b, sizeof b)) return -1;
  return int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]));
}

KovraHandle ClientReadHandle(RemoteKernel *rk) {
  KovraHandle h;
  return ClientReadExact(rk, &h, sizeof h) ? h : -1;
}

char *ClientReadCounted(RemoteKernel *rk, bool *broken) {
  bool ignored;
  if (broken == nullptr) broken = &ignored;
  *broken = true;
  if (rk == nullptr || rk->socket < 0) {
    MarkLinkBroken(rk);
    return nullptr;
  }
  int32_t length = 0;
  char *text = ReceiveStringWithLength(rk->socket, &length);
  if (length == -1 || (text == nullptr && length > 1)) {
    // A length the peer chose past what is read, or a body cut short, leaves
    // no frame boundary to go on from.
    free(text);
    MarkLinkBroken(rk);
    return nullptr;
  }
  *broken = false;
  if (text != nullptr && text[0] == '\0') {
    free(text);
    return nullptr;
  }
  return text;
}

std::string ClientDotKText(KovraDAG value) {
  std::string text;
  PrintDotK(
      value, [](void *d, int ch) { static_cast<std::string *>(d)->push_back(char(ch)); },
      [](void *, const char *) {}, 0, 0, nullptr, nullptr, 0, &text);
  return text;
}

KovraDAG ClientParseDotK(RemoteKernel *rk, const char *text) {
  if (text == nullptr || (rk != nullptr && rk->nullText[0] != '\0' && strcmp(text, rk->nullText) == 0))
    return EmptyExpseq;
  struct Cursor {
    const char *p;
  } cursor{text};
  DAG value = ParseDotK(
      [](void *d) -> int {
        auto *c = static_cast<Cursor *>(d);
        return *c->p == '\0' ? -1 : (unsigned char)*c->p++;
      },
      [](void *, int64_t) {}, [](void *, int64_t, const char *) {}, [](void *, int64_t, const char *) {}, 0,
      nullptr, nullptr, nullptr, nullptr, &cursor, nullptr);
  if (value == nullptr || IsType(value, ERROR)) return EmptyExpseq;
  return value;
}

bool SendStreamAnswer(RemoteKernel *rk, KovraDAG value) {
  std::string text = ClientDotKText(value);
  std::string frame;
  AppendFrameByte(frame, 0);
  AppendFrameCounted(frame, text.c_str());
  return ClientSendFrame(rk, frame);
}

void ListRemoteKernel(RemoteKernel *rk) {
  std::lock_guard<std::mutex> hold(OpenKernelsMutex);
  OpenKernels.push_back(rk);
}

void UnlistRemoteKernel(RemoteKernel *rk) {
  std::lock_guard<std::mutex> hold(OpenKernelsMutex);
  OpenKernels.erase(std::remove(OpenKernels.begin(), OpenKernels.end(), rk), OpenKernels.end());
}

// Runs under the open-records mutex, so no record is released meanwhile.
void ForEachOpenRemoteKernel(void (*visit)(RemoteKernel *rk)) {
  std::unique_lock<std::mutex> hold(OpenKernelsMutex, std::try_to_lock);
  // A record being set up or released holds the mutex: the relay waits for
  // the next poll rather than for it.
  if (!hold.owns_lock()) return;
  for (RemoteKernel *rk : OpenKernels) visit(rk);
}

bool OwnsCallbackVector(RemoteKernel *rk) {
  return rk != nullptr && BoxOf(rk)->ownVector != nullptr && rk->callbacks == BoxOf(rk)->ownVector;
}

void ForgetOwnCallbackVector(RemoteKernel *rk) {
  if (rk == nullptr) return;
  if (rk->callbacks == BoxOf(rk)->ownVector) rk->callbacks = nullptr;
  free(BoxOf(rk)->ownVector);
  BoxOf(rk)->ownVector = nullptr;
}

RemoteKernel *NewRemoteKernelOnSocket(int socket, int32_t handleNumber) {
  RemoteKernel *rk = NewRecord();
  if (rk == nullptr) return nullptr;
  rk->socket = socket;
  rk->handleNumber = handleNumber;
  if (!SetUpConnected(rk, kLocalHost, 0)) {
    FreeRecord(rk);
    return nullptr;
  }
  KeepNullText(rk);
  return rk;
}

void InstallClientStreams() {
  if (GetDefaultStreamTable()->names == nullptr) InstallHostStreamHandlers(1);
}

int OpenSecondConnection(RemoteKernel *rk) {
  if (rk == nullptr) return -1;
  int s = ConnectToPort(&rk->address, nullptr);
  if (s < 0) return -1;
  // The second connection is a record of its own for the hand-shake alone.
  RemoteKernel probe{};
  probe.socket = s;
  const char *key = BoxOf(rk)->key;
  std::string frame;
  AppendFrameInt32(frame, key != nullptr ? kHandShakeWithKey : kHandShakeWithoutKey);
  if (key != nullptr) AppendFrameCounted(frame, key);
  unsigned char answer[kHandShakeAnswerSize];
  if (!ClientSendFrame(&probe, frame) || !ClientReadExact(&probe, answer, sizeof answer)) {
    close(s);
    return -1;
  }
  return s;
}

void ReleaseRemoteKernel(RemoteKernel *rk) {
  if (rk == nullptr) return;
  CloseRecordSocket(rk);
  FreeRecord(rk);
}

// ---------------------------------------------------------------------------
// The exports
// ---------------------------------------------------------------------------

int ClientOpcodeOffset() { return ClientOffset.load(std::memory_order_relaxed); }

void SetClientKRFoffset(int offset) { ClientOffset.store(offset & 0xff, std::memory_order_relaxed); }

int KovraClientRestart(void) { return 1; }

RemoteKernel *KovraClientInitialize(const char *host, int32_t port, void *reserved1, void *reserved2,
                                    const char *key, char *errbuf, int argc, char **argv, const char *executable,
                                    const char *workdir) {
  (void)reserved1;
  (void)reserved2;
  if (port == 0 && host == nullptr) return StartServer(argc, argv, key, errbuf, executable, workdir, true, true);
  if (port == 0) {
    if (!InitWinsock()) {
      Report(errbuf, kMsgCannotInitializeWinsock);
      return nullptr;
    }
    port = ServicePort();
  }
  RemoteKernel *rk = NewRecord();
  if (rk == nullptr) {
    Report(errbuf, kMsgOutOfMemory);
    return nullptr;
  }
  char message[kKrfMessageSize] = "";
  const char *name = host != nullptr ? host : kLocalHost;
  if (!ResolveHostAddress(&rk->address, name, port, message)) {
    FreeRecord(rk);
    Report(errbuf, kMsgCannotInitializeSockaddr);
    return nullptr;
  }
  rk->socket = ConnectToPort(&rk->address, message);
  if (rk->socket < 0) {
    FreeRecord(rk);
    InstallClientStreams();
    Report(errbuf, "%s", message);
    return nullptr;
  }
  std::string where = std::string(name) + ":" + std::to_string(port);
  KeepKey(rk, key);
  if (!HandShake(rk, key) || !SetUpConnected(rk, name, port)) {
    ReleaseRemoteKernel(rk);
    Report(errbuf, kMsgCouldNotStart, where.c_str());
    return nullptr;
  }
  InstallClientStreams();
  KeepNullText(rk);
  ListRemoteKernel(rk);
  return rk;
}

RemoteKernel *KovraCreateNewServer(int argc, char **argv, void *reserved1, void *reserved2, const char *key,
                                   char *errbuf, const char *executable, const char *workdir, unsigned char connect) {
  (void)reserved1;
  (void)reserved2;
  return StartServer(argc, argv, key, errbuf, executable, workdir, connect != 0, false);
}

int32_t KovraKernelID(RemoteKernel *rk) { return rk != nullptr ? rk->handleNumber : 0; }

KovraProcessInfo *getKovraKernelProcInfo(RemoteKernel *rk) { return rk != nullptr ? &rk->processInfo : nullptr; }

int32_t getKovraKernelPort(RemoteKernel *rk) { return rk != nullptr ? int32_t(atoi(rk->portText)) : 0; }

int32_t getKovraKernelSocket(RemoteKernel *rk) { return rk != nullptr ? rk->socket : -1; }

void GetInfoFromKernelStruct(RemoteKernel *rk, void *address, uint32_t *pid) {
  if (rk == nullptr) return;
  if (address != nullptr) memcpy(address, &rk->address, sizeof rk->address);
  if (pid != nullptr) *pid = rk->kernelProcessId;
}

int IsKernelAlive(RemoteKernel *rk) { return rk != nullptr && rk->state != KOVRA_LINK_BROKEN; }
