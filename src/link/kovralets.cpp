// Kovralets: the Java application manager the kernel starts on demand, its
// connection back to the main socket, the requests sent on it and the
// Kovralets' own connections, and the _jvm options that set it all up.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/builtin_messages.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "io/io.h"
#include "link/krf.h"

extern char **environ;

namespace {

constexpr int kDefaultTimeoutSeconds = 90;
// The largest timeout an immediate option value may set (2^30 - 1).
constexpr int64_t kMaxTimeoutSeconds = (int64_t(1) << 30) - 1;
// javaDir and jreDir keep the size of the fields they were made for.
constexpr size_t kJavaPathLimit = 259;
// The manager's first line is a key or a short message: a longer one is
// nobody the kernel started.
constexpr size_t kKeyLineLimit = 1024;
// An error answer is cut here; the manager keeps its own within it.
constexpr size_t kErrorTextLimit = 128;
// How long a quit waits for the manager to end before it leaves the
// process to end on its own (it is reaped at the next start).
constexpr int kQuitReapMilliseconds = 2000;
// The oldest Java that runs Kovralets.
constexpr double kOldestJava = 1.3;

constexpr char kManagerClass[] = "com.oxbane.applicationmanager.ApplicationManager";
constexpr char kContextClass[] = "com.oxbane.kovralets.KovraletContext";
constexpr char kManagerFirstWord[] = "50588";
constexpr char kManagerSecondWord[] = "dummy";
constexpr char kClientJar[] = "kovraclient.jar";
constexpr char kKeyVariable[] = "KOVRA_LINK_KEY";
constexpr char kThisKovralet[] = "thiskovralet";

constexpr char kRequestPipe[] = "<get_kovralet_pipe>%lx";
constexpr char kRequestQuit[] = "<quit>";
constexpr char kRequestInterrupt[] = "<interrupt>";

constexpr char kMsgInitializingJava[] = "Initializing Java runtime environment.\n";
constexpr char kMsgUnableToOpen[] = "unable to open ";
constexpr char kMsgNoKovraRoot[] = "Cannot start JVM. KOVRA_ROOT not defined.";
constexpr char kMsgJavaTooOld[] = "java version %s is too old to run Kovralets";
constexpr char kMsgJavaNotExecutable[] =
    "unable to execute java.  Check to make sure you have a Java Runtime Environment (JRE) installed.  Visit "
    "the Kovra documentation for more information.\n";
constexpr char kMsgNoConnection[] = "could not establish a connection to the Kovralet application manager";
constexpr char kMsgTimedOut[] =
    "connection request timed out.  Kovra could not establish a connection to the Kovralet application manager.  "
    "Use Kovralets:-Tools:-SetTimeout(120) to increase the maximum time allowed for establishing the initial "
    "connection.  Consult the Kovra documentation if problems persist.";
constexpr char kMsgLostManager[] = "lost connection to app-manager";
constexpr char kMsgUnauthorized[] = "unauthorized remote connection";
constexpr char kMsgDisabled[] = "Kovralets are disabled";
constexpr char kMsgEmptyReply[] = "empty reply";
constexpr char kMsgArgumentCount[] = "incorrect number of arguments";
constexpr char kMsgSmallIntegerSecond[] = "small integer expected as second argument";
constexpr char kMsgStringThird[] = "string expected as third argument";
constexpr char kMsgAcceptingClient[] = "accepting client connection";
constexpr char kMsgInterrupted[] = "computation interrupted";
constexpr char kMsgInvalidHandle[] = "invalid Kovralet handle";
constexpr char kMsgServerBound[] = "Server bound on port %d";
constexpr char kMsgCannotBeSet[] = "'%s' value cannot be set";
constexpr char kMsgDebugDeprecated[] = "debug is deprecated; specify start[debug] instead";
constexpr char kMsgJarDeprecated[] = "jar is deprecated; specify 'use_jar'=true instead";
constexpr char kMsgNojarDeprecated[] = "nojar is deprecated; specify 'use_jar'=false instead";
constexpr char kMsgStringExpected[] = "string expected for '%s'";
constexpr char kMsgPathTooLong[] = "'%s' value is longer than 259 bytes";
constexpr char kMsgTrueFalseExpected[] = "true or false expected for '%s' value";
constexpr char kMsgTimeoutRange[] = "integer in the range 1..2^30-1 expected for timeout value";
constexpr char kMsgUnrecognizedJvmName[] = "unrecognized _jvm option name, %1";
constexpr char kMsgUnrecognizedName[] = "unrecognized option name, %1";
constexpr char kMsgUnrecognizedStart[] = "unrecognized _jvm(start) option, %1";
constexpr char kMsgCannotClose[] = "cannot close connection while Kovralets are running";

// The answer kinds of the first byte on the Java socket.
constexpr int kAnswerNone = 0;
constexpr int kAnswerString = 1;
constexpr int kAnswerNested = 2;
constexpr int kAnswerLost = 255;

struct KovraletState {
  int javaSocket = -1;  // -1 none; 0 while Java-GUI mode stands in for it
  // The 0 above is Java-GUI mode's stand-in, no descriptor of ours: it goes
  // with the mode, or a later quit would send to and close the kernel's
  // standard input.
  bool javaGuiStandIn = false;
  ClientConnection *currentKovralet = nullptr;
  std::string javaArgs;
  bool hasJavaArgs = false;
  bool onTop = true;
  int64_t timeout = kDefaultTimeoutSeconds;
  bool logging = false;
  bool useJar = true;
  bool javaGui = false;
  bool disabled = false;
  std::string javaDir;
  std::string jreDir;
  pid_t managerPid = -1;
};

KovraletState Kovralets;
pthread_mutex_t KovraletMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

// The Kovralet mutex for a scope, taken only in multithreaded mode; while it
// is held the collection-suspend depth is raised. Release and Relock let the
// holder give it up around work that must not hold it.
class KovraletLock {
 public:
  KovraletLock() { Relock(); }
  ~KovraletLock() { Release(); }
  void Release() {
    if (!held_) return;
    if (state_ != nullptr) state_->suspendDepth--;
    pthread_mutex_unlock(&KovraletMutex);
    held_ = false;
  }
  void Relock() {
    if (held_ || MultithreadedMode == 0) return;
    pthread_mutex_lock(&KovraletMutex);
    state_ = CurrentThreadState();
    if (state_ != nullptr) state_->suspendDepth++;
    held_ = true;
  }
  bool Held() const { return held_; }
  KovraletLock(const KovraletLock &) = delete;
  KovraletLock &operator=(const KovraletLock &) = delete;

 private:
  _ThreadLocalData *state_ = nullptr;
  bool held_ = false;
};

// A wait for the Java side: outside the kernel, so that a collection does
// not wait for a peer, and with the raise of the suspend depth that the
// Kovralet mutex brings given back for the time of the wait.
class OutsideWaitForJava {
 public:
  OutsideWaitForJava() : state_(CurrentThreadState()) {
    if (state_ != nullptr && MultithreadedMode != 0 && state_->suspendDepth > 0) {
      state_->suspendDepth--;
      lowered_ = true;
    }
  }
  ~OutsideWaitForJava() {
    if (lowered_) state_->suspendDepth++;
  }
  OutsideWaitForJava(const OutsideWaitForJava &) = delete;
  OutsideWaitForJava &operator=(const OutsideWaitForJava &) = delete;

 private:
  _ThreadLocalData *state_;
  bool lowered_ = false;
  OutsideKernelWait outside_;
};

int64_t NowMilliseconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// 1 readable (or hung up), 0 time up, -1 the wait failed. deadline < 0: none.
int WaitReadable(int socket, int64_t deadline) {
  OutsideWaitForJava outside;
  for (;;) {
    int wait = -1;
    if (deadline >= 0) {
      int64_t left = deadline - NowMilliseconds();
      if (left <= 0) return 0;
      // poll takes an int of milliseconds: a longer wait is made of several.
      wait = left < INT_MAX ? int(left) : INT_MAX;
    }
    pollfd p = {socket, POLLIN | POLLPRI, 0};
    int r = poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (p.revents & POLLNVAL) != 0) return -1;
    // Time up is decided by the deadline above.
    if (r == 0) continue;
    return 1;
  }
}

// One answer byte of the Java side; 255 for a lost connection.
// The wait for the manager's connection, which a user may tire of: an
// interrupt ends it (the manager may still connect later; the next start
// reaps it).
constexpr int kWaitInterrupted = -2;
constexpr int64_t kInterruptLookMilliseconds = 100;

int WaitReadableUnlessInterrupted(int socket, int64_t deadline) {
  for (;;) {
    if ((KernelEventWord.load(std::memory_order_relaxed) & kEventInterrupt) != 0 || InterruptPending.load() != 0)
      return kWaitInterrupted;
    int64_t slice = NowMilliseconds() + kInterruptLookMilliseconds;
    int ready = WaitReadable(socket, deadline >= 0 && deadline < slice ? deadline : slice);
    if (ready != 0 || (deadline >= 0 && NowMilliseconds() >= deadline)) return ready;
  }
}

int ReadAnswerByte(int socket) {
  if (WaitReadable(socket, -1) < 0) return kAnswerLost;
  return ReceiveByte(socket);
}

DAG Sequence(std::initializer_list<DAG> items) {
  DAG s = newl2(Word(items.size() + 1), DagTypeBits(EXPSEQ));
  Word i = 1;
  for (DAG x : items) DagOp(s, i++) = x;
  return s;
}

DAG ErrorValue(const char *message, DAG argument = nullptr) {
  DAG text = strinstall(message);
  DAG s = argument != nullptr ? Sequence({text, argument}) : Sequence({text});
  return new2(DagTypeBits(ERROR), s);
}

DAG ErrorValueText(const std::string &message) { return ErrorValue(message.c_str()); }

std::string Formatted(const char *format, const char *text) {
  char buffer[512];
  snprintf(buffer, sizeof buffer, format, text);
  return buffer;
}

DAG StreamCall(const char *name, std::initializer_list<DAG> arguments) {
  return StreamToFrontEnd(newFUNCTION(naminstall(name), Sequence(arguments)));
}

DAG KovraletStreamCall(const char *kind, const char *text = nullptr) {
  if (text == nullptr) return StreamCall("INTERFACE_KOVRALET", {strinstall(kind)});
  return StreamCall("INTERFACE_KOVRALET", {strinstall(kind), strinstall(text)});
}

bool SendText(int socket, const char *text, bool withNul) {
  return SendBuffer(socket, text, int64_t(strlen(text) + (withNul ? 1 : 0))) == 0;
}

bool IsText(DAG x) { return IsType(x, NAME) || IsType(x, STRING); }
bool TextIs(DAG x, const char *text) { return IsText(x) && strcmp(DagText(x), text) == 0; }
DAG Truth(bool on) { return naminstall(on ? "true" : "false"); }

Word ArgumentCount(DAG arguments) {
  if (arguments == nullptr) return 0;
  return IsType(arguments, EXPSEQ) ? DagLength(arguments) - 1 : 1;
}
DAG Argument(DAG arguments, Word i) {
  if (i > ArgumentCount(arguments)) return nullptr;
  return IsType(arguments, EXPSEQ) ? DagOp(arguments, i) : arguments;
}

void AssignThisKovralet(DAG value) {
  DAG name = naminstall(kThisKovralet);
  AssignStatementValue(name, value != nullptr ? value : name, CurrentThreadState());
}

// The manager of an earlier start, once it has ended.
void ReapManager(int waitMilliseconds) {
  if (Kovralets.managerPid <= 0) return;
  int64_t until = NowMilliseconds() + waitMilliseconds;
  for (;;) {
    pid_t r = waitpid(Kovralets.managerPid, nullptr, WNOHANG);
    if (r == Kovralets.managerPid || (r < 0 && errno == ECHILD)) {
      Kovralets.managerPid = -1;
      return;
    }
    if (NowMilliseconds() >= until) return;
    timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

// The environment of a Java process: the kernel's, with the key the
// manager presents put in (never on its command line).
std::vector<std::string> JavaEnvironment() {
  std::vector<std::string> environment;
  size_t prefix = strlen(kKeyVariable);
  for (char **e = environ; *e != nullptr; e++)
    if (strncmp(*e, kKeyVariable, prefix) != 0 || (*e)[prefix] != '=') environment.push_back(*e);
  environment.push_back(std::string(kKeyVariable) + "=" + GetConnectionKey());
  return environment;
}

std::string JavaProgram() { return Kovralets.jreDir + "java"; }

// The version program's first line, and the version read from it: the
// text before the second '.' as a decimal number; -1 when nothing was said.
double JavaVersion(std::string *line) {
  line->clear();
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  SpawnRequest request;
  request.words = {JavaProgram(), "-classpath", Kovralets.javaDir, "version"};
  request.stdOutput = out[1];
  pid_t pid = -1;
  int started = Spawn(request, &pid);
  close(out[1]);
  std::string text;
  if (started == 0) {
    OutsideWaitForJava outside;
    char buffer[256];
    for (;;) {
      ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buffer, size_t(n));
    }
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  close(out[0]);
  if (text.empty()) return -1;
  *line = text.substr(0, text.find('\n'));
  size_t first = line->find('.');
  std::string head = first == std::string::npos ? *line : line->substr(0, line->find('.', first + 1));
  return strtod(head.c_str(), nullptr);
}

bool TooOldJava(std::string *error) {
  std::string line;
  double version = JavaVersion(&line);
  if (version > 0 && version < kOldestJava) {
    *error = Formatted(kMsgJavaTooOld, line.c_str());
    return true;
  }
  return false;
}

void Split(const std::string &text, std::vector<std::string> *words) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') i++;
    size_t start = i;
    while (i < text.size() && text[i] != ' ') i++;
    if (i > start) words->push_back(text.substr(start, i - start));
  }
}

// The bytes up to a line feed (or, with nulEnds, a NUL) before the deadline;
// false when the connection broke or the peer kept them back.
bool ReadLine(int socket, std::string *text, bool nulEnds, int64_t deadline) {
  text->clear();
  for (;;) {
    if (WaitReadable(socket, deadline) != 1) return false;
    unsigned char b;
    ssize_t n = recv(socket, &b, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return false;
    if (b == '\n' || (nulEnds && b == 0)) return true;
    if (text->size() >= kKeyLineLimit) return false;
    text->push_back(char(b));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// State and settings
// ---------------------------------------------------------------------------

void InitKovraletState() {
  KovraletLock hold;
  bool javaGui = Kovralets.javaGui;
  Kovralets = KovraletState();
  Kovralets.javaGui = javaGui;
}

void InitJavaPaths() {
  KovraletLock hold;
  const char *root = GetInstallRoot(0);
  std::string rootText = root != nullptr ? root : "";
  Kovralets.javaDir = rootText + "/java";
  // A kernel run from its build tree finds the archives the build made
  // beside its programs, not in the sources' java folder.
  const char *programs = GetBinaryDir(0);
  if (access((Kovralets.javaDir + "/" + kClientJar).c_str(), R_OK) != 0 && programs != nullptr) {
    std::string built = std::string(programs) + "/java";
    if (access((built + "/" + kClientJar).c_str(), R_OK) == 0) Kovralets.javaDir = built;
  }
  char *bin = GetenvUtf8("KOVRA_JRE_BIN");
  if (bin == nullptr) bin = GetenvUtf8("KOVRA_JRE_PATH");
  if (bin != nullptr) {
    Kovralets.jreDir = bin;
    free(bin);
    if (Kovralets.jreDir.empty() || Kovralets.jreDir.back() != '/') Kovralets.jreDir += "/";
  } else {
    std::string bundled = rootText + "/jre/bin/";
    Kovralets.jreDir = access((bundled + "java").c_str(), X_OK) == 0 ? bundled : "";
  }
}

void DisableKovralets() {
  KovraletLock hold;
  Kovralets.disabled = true;
}

namespace {

// Called with the mutex held.
void SetJavaGui(bool on) {
  Kovralets.javaGui = on;
  if (!on && Kovralets.javaGuiStandIn) {
    Kovralets.javaSocket = -1;
    Kovralets.javaGuiStandIn = false;
  }
}

}  // namespace

void UseJavaGui(int on) {
  KovraletLock hold;
  SetJavaGui(on != 0);
}

int IsJavaGui() {
  KovraletLock hold;
  return Kovralets.javaGui ? 1 : 0;
}

int IsJavaRunning() {
  KovraletLock hold;
  return Kovralets.javaSocket >= 0;
}

// ---------------------------------------------------------------------------
// The Java runtime and its connection
// ---------------------------------------------------------------------------

int BuildJavaCommandLine(int port, const char *host, std::vector<std::string> *words, std::string *error) {
  KovraletLock hold;
  words->clear();
  std::string classPath;
  if (!Kovralets.useJar) {
    char *root = GetenvUtf8("KOVRA_ROOT");
    if (root == nullptr) {
      *error = kMsgNoKovraRoot;
      return 0;
    }
    classPath = std::string(root) + "/internal/obj.java:";
    free(root);
  }
  classPath += Kovralets.javaDir + "/*";
  const char *bin = GetBinaryDir(0);
  std::string binDir = bin != nullptr ? bin : "";
  *words = {JavaProgram(), "-classpath", classPath};
  if (Kovralets.hasJavaArgs) Split(Kovralets.javaArgs, words);
  words->push_back(std::string("-Dkovra.logging=") + (Kovralets.logging ? "on" : "off"));
  words->push_back("-Dkovra.java.path=" + Kovralets.javaDir);
  words->push_back("-Dkovra.bin.path=" + binDir);
  words->push_back("-Djava.library.path=" + binDir);
  for (const char *w : {kManagerClass, kManagerFirstWord, kManagerSecondWord}) words->push_back(w);
  words->push_back(std::to_string(port));
  words->push_back(host);
  for (const char *w : {kContextClass, "-command", "nothing"}) words->push_back(w);
  return 1;
}

int AwaitJavaConnection(int seconds, std::string *error) {
  Kovralets.javaSocket = -1;
  int s = GetMainSocket();
  int64_t deadline = seconds >= 0 ? NowMilliseconds() + int64_t(seconds) * 1000 : -1;
  int ready = s >= 0 ? WaitReadableUnlessInterrupted(s, deadline) : -1;
  if (ready == kWaitInterrupted) {
    *error = kMsgInterrupted;
    return 0;
  }
  if (ready < 0) {
    *error = kMsgNoConnection;
    return 0;
  }
  if (ready == 0) {
    if (!TooOldJava(error)) *error = kMsgTimedOut;
    return 0;
  }
  int peer;
  do peer = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
  while (peer < 0 && errno == EINTR);
  if (peer < 0) {
    *error = kMsgNoConnection;
    return 0;
  }
  // A local process that connects and keeps silent must not hold the
  // kernel beyond the time it gives the manager.
  std::string line;
  if (!ReadLine(peer, &line, false, deadline)) {
    close(peer);
    *error = kMsgLostManager;
    return 0;
  }
  if (line.empty() || line[0] < '0' || line[0] > '9') {
    close(peer);
    *error = line;
    return 0;
  }
  if (!KeyMatches(line.c_str())) {
    close(peer);
    *error = kMsgUnauthorized;
    return 0;
  }
  Kovralets.javaSocket = peer;
  bool onTop;
  {
    MutexRegion options(KernelOptionsMutex);
    onTop = Kovralets.onTop && EmbeddedHostMode == 0;
  }
  if (!onTop) return 1;
  char request[64];
  snprintf(request, sizeof request, kRequestPipe, (unsigned long)getpid());
  std::string pipe;
  if (!SendText(peer, request, true) || !ReadLine(peer, &pipe, true, -1)) {
    close(peer);
    Kovralets.javaSocket = -1;
    *error = kMsgLostManager;
    return 0;
  }
  if (!pipe.empty()) StreamCall("INTERFACE_KOVRALETPIPE", {strinstall(pipe.c_str())});
  return 1;
}

int EnsureJavaRuntime(int announce, std::string *error) {
  KovraletLock hold;
  if (Kovralets.javaSocket >= 0) return 1;
  if (Kovralets.javaGui) {
    KovraletStreamCall("authentication_code", GetConnectionKey());
    Kovralets.javaSocket = 0;
    Kovralets.javaGuiStandIn = true;
    return 1;
  }
  hold.Release();
  // The manager is an outside program: secure mode's gate on system calls
  // holds for it as for ssystem, before anything of a start is done.
  if (!SystemCallsAllowed()) {
    *error = kMsgSystemCallsDisabled;
    return 0;
  }
  if (announce) StreamCall("INTERFACE_CHAR", {strinstall(kMsgInitializingJava)});
  char host[64];
  SetLocalhostName(host);
  hold.Relock();
  if (Kovralets.useJar) {
    std::string jar = Kovralets.javaDir + "/" + kClientJar;
    FILE *f = FopenPathUtf8(jar.c_str(), "rb");
    if (f == nullptr) {
      *error = kMsgUnableToOpen + jar;
      return 0;
    }
    fclose(f);
  }
  hold.Release();
  std::vector<std::string> words;
  if (!BuildJavaCommandLine(GetCurrentConnectionPort(), host, &words, error)) return 0;
  SpawnRequest request;
  request.words = words;
  request.newSession = true;
  std::vector<std::string> environment = JavaEnvironment();
  request.environment = &environment;
  pid_t pid = -1;
  hold.Relock();
  ReapManager(0);
  int started = Spawn(request, &pid);
  if (started == 0) {
    Kovralets.managerPid = pid;
    if (AwaitJavaConnection(int(Kovralets.timeout), error)) return 1;
    Kovralets.javaSocket = -1;
    return 0;
  }
  Kovralets.javaSocket = -1;
  if (!TooOldJava(error)) *error = kMsgJavaNotExecutable;
  return 0;
}

void QuitKovraletConnection() {
  KovraletLock hold;
  if (Kovralets.javaSocket >= 0 && !Kovralets.javaGui) {
    SendBuffer(Kovralets.javaSocket, kRequestQuit, sizeof kRequestQuit);
    close(Kovralets.javaSocket);
    Kovralets.javaSocket = -1;
    ReapManager(kQuitReapMilliseconds);
  }
}

namespace {

// What InterruptKovralets and the _jvm interrupt do once the running
// Kovralets' connections are closed.
void InterruptJavaSide() {
  AssignThisKovralet(nullptr);
  Kovralets.currentKovralet = nullptr;
  if (Kovralets.javaGui)
    KovraletStreamCall("interrupt");
  else
    SendBuffer(Kovralets.javaSocket, kRequestInterrupt, sizeof kRequestInterrupt);
}

}  // namespace

void InterruptKovralets(ClientConnection *c) {
  KovraletLock hold;
  if (Kovralets.javaSocket >= 0 && CloseOtherConnections(c)) InterruptJavaSide();
}

// ---------------------------------------------------------------------------
// Requests to the Java side
// ---------------------------------------------------------------------------

namespace {

// A nested request loop on the Java socket: the Java side sends kernel
// requests until it ends the loop with its text. The record is the loop's
// alone, never in the connection list: closing the other connections (an
// interrupt) must not close the Java socket under it.
DAG ServeNestedLoop(int socket) {
  ClientConnection *record = AcceptClientConnection2(2, 0, 0);
  if (record == nullptr) return ErrorValue(kMsgEmptyReply);
  {
    // The list's hold becomes the loop's.
    ListLock list(true);
    UnlinkConnection(record);
  }
  {
    ListLock list(false);
    ClientConnection *current = CurrentConnection;
    if (current != nullptr) {
      record->callbacks = current->callbacks;
      record->address = current->address;
      record->kernelId = current->kernelId;
      record->handle = current->handle;
    }
  }
  record->socket = socket;
  record->pendingPrefix19 = 0;
  char *text = ProcessRemoteFunctions(record, nullptr);
  record->socket = -1;
  ReleaseConnection(record);
  if (text == nullptr) return ErrorValue(kMsgEmptyReply);
  DAG result = strinstall(text);
  free(text);
  return result;
}

// The answer framing on the Java socket. Sets *lost when the connection
// went away (the caller starts the manager again); *none for the answers
// 0 and line feed.
DAG ReadJavaAnswer(int s, bool *lost, bool *none) {
  *lost = false;
  *none = false;
  int first = ReadAnswerByte(s);
  if (first == kAnswerLost) {
    *lost = true;
    return nullptr;
  }
  if (first == kAnswerString) {
    int32_t length = 0;
    char *text = ReceiveStringWithLength(s, &length);
    if (length == -1) {
      *lost = true;
      return nullptr;
    }
    if (text == nullptr) return ErrorValue(kMsgEmptyReply);
    DAG result = strinstall(text);
    free(text);
    return result;
  }
  if (first == kAnswerNested) return ServeNestedLoop(s);
  if (first == kAnswerNone || first == '\n') {
    *none = true;
    return nullptr;
  }
  std::string text(1, char(first));
  while (text.size() < kErrorTextLimit) {
    int b = ReadAnswerByte(s);
    if (b == kAnswerLost) {
      *lost = true;
      return nullptr;
    }
    if (b == 0 || b == '\n') break;
    text.push_back(char(b));
  }
  return ErrorValueText(text);
}

// Sends one request and reads its answer, starting the manager (again, once
// after a lost connection). *none: the answer was 0 or a line feed.
DAG ExchangeWithJava(DAG prefix, const char *text, bool announce, bool *none) {
  *none = false;
  for (int attempt = 0;; attempt++) {
    std::string error;
    if (!EnsureJavaRuntime(announce ? 1 : 0, &error)) return ErrorValueText(error);
    KovraletLock hold;
    if (Kovralets.javaSocket < 0) continue;
    if (Kovralets.javaGui) {
      KovraletStreamCall("adml", text);
      *none = true;
      return nullptr;
    }
    int s = Kovralets.javaSocket;
    bool sent = true;
    if (IsText(prefix)) sent = SendText(s, DagText(prefix), false);
    sent = sent && SendText(s, text, true);
    bool lost = !sent;
    DAG answer = lost ? nullptr : ReadJavaAnswer(s, &lost, none);
    if (!lost) return answer;
    close(Kovralets.javaSocket);
    Kovralets.javaSocket = -1;
    // One new start serves a manager that went away; a second loss is the
    // Java side failing, not a connection to mend.
    if (attempt >= 1) return ErrorValue(kMsgLostManager);
  }
}

}  // namespace

DAG ReadKovraletAnswer(int socket, int *lost, int *none) {
  bool l, n;
  DAG answer = ReadJavaAnswer(socket, &l, &n);
  *lost = l;
  *none = n;
  return answer;
}

DAG SendKovraletRequest(DAG prefix, const char *text, int check) {
  {
    KovraletLock hold;
    if (check && Kovralets.disabled) return ErrorValue(kMsgDisabled);
  }
  bool none;
  DAG answer = ExchangeWithJava(prefix, text, prefix == nullptr, &none);
  return none ? nullptr : answer;
}

// ---------------------------------------------------------------------------
// Kovralets
// ---------------------------------------------------------------------------

namespace {

DAG ServeModalKovralet(ClientConnection *kovralet) {
  bool embedded = EmbeddedHostMode != 0;
  ClientConnection *previous;
  {
    KovraletLock hold;
    previous = Kovralets.currentKovralet;
    if (previous == nullptr && !embedded) StreamCall("INTERFACE_KOVRALET_STATUS", {strinstall("start")});
    Kovralets.currentKovralet = kovralet;
    AssignThisKovralet(ImmediateInt(ConnectionHandle(kovralet)));
  }
  // The main connection's mutex is given up while the Kovralet is served:
  // the Kovralet's statements send to the front end from other loops.
  // A loop that ends the Kovralet's connection frees the record unless it
  // is held: it is read again afterwards.
  RetainConnection(kovralet);
  ClientConnection *main = embedded ? nullptr : MainConnection;
  int holds = main != nullptr && main != kovralet ? GiveBackHolds(main) : 0;
  char *text = ProcessRemoteFunctions(kovralet, nullptr);
  if (holds > 0) TakeHoldsBack(main, holds);
  {
    KovraletLock hold;
    Kovralets.currentKovralet = previous;
    if (previous != nullptr) {
      AssignThisKovralet(ImmediateInt(ConnectionHandle(previous)));
    } else {
      AssignThisKovralet(nullptr);
      bool stop;
      {
        // The options mutex guards the reading only: the stream call takes
        // the link's locks, which come before it.
        MutexRegion options(KernelOptionsMutex);
        stop = Kovralets.currentKovralet == nullptr && EmbeddedHostMode == 0;
      }
      if (stop) StreamCall("INTERFACE_KOVRALET_STATUS", {strinstall("stop")});
    }
  }
  if (text == nullptr) {
    ReleaseConnection(kovralet);
    return ErrorValue(kMsgInterrupted);
  }
  {
    ConnectionGuard connection(kovralet);
    EndConnection(kovralet);
  }
  ReleaseConnection(kovralet);
  DAG result = text[0] == '\0' ? EmptyExpseq : strinstall(text);
  free(text);
  return result;
}

}  // namespace

DAG StartKovralet(const char *text, int handle, int modal, ClientConnection *requester) {
  {
    KovraletLock hold;
    if (Kovralets.disabled) return ErrorValue(kMsgDisabled);
  }
  bool none;
  DAG answer = ExchangeWithJava(nullptr, text, true, &none);
  if (!none) return answer;
  ClientConnection *kovralet = AcceptClientConnection(handle, 0);
  if (kovralet == nullptr) return ErrorValue(kMsgAcceptingClient);
  {
    ConnectionGuard connection(kovralet);
    kovralet->forwardTo = requester;
    SetConnectionKovraletFlag(kovralet, modal ? 1 : 0);
  }
  if (!modal) {
    char name[32];
    snprintf(name, sizeof name, "_kovralet%d", ConnectionHandle(kovralet));
    return strinstall(name);
  }
  return ServeModalKovralet(kovralet);
}

DAG StartKovraletHandler(ClientConnection *connection, DAG arguments) {
  {
    KovraletLock hold;
    if (Kovralets.disabled) return ErrorValue(kMsgDisabled);
  }
  Word n = ArgumentCount(arguments);
  if (n != 2 && n != 3) return ErrorValue(kMsgArgumentCount);
  DAG definition = Argument(arguments, 1), handle = Argument(arguments, 2), mode = Argument(arguments, 3);
  if (!IsType(definition, STRING)) return ErrorValue(kMsgStringFirstArgument);
  if (!IsImmediate(handle)) return ErrorValue(kMsgSmallIntegerSecond);
  if (mode != nullptr && !IsType(mode, STRING)) return ErrorValue(kMsgStringThird);
  bool modal = !(mode != nullptr && strcmp(DagText(mode), "modeless") == 0);
  return StartKovralet(DagText(definition), int(ImmediateValue(handle)), modal, connection);
}

namespace {

// The checks both ACML handlers make: the Kovralet's connection, held, or
// the error value in *error.
ClientConnection *AcmlTarget(DAG arguments, DAG *error) {
  *error = nullptr;
  if (ArgumentCount(arguments) != 2) {
    *error = ErrorValue(kMsgArgumentCount);
    return nullptr;
  }
  if (!IsType(Argument(arguments, 1), STRING)) {
    *error = ErrorValue(kMsgStringFirstArgument);
    return nullptr;
  }
  DAG handle = Argument(arguments, 2);
  if (!IsImmediate(handle)) {
    *error = ErrorValue(kMsgSmallIntegerSecond);
    return nullptr;
  }
  ListLock list(false);
  for (ClientConnection *c = ConnectionList; c != nullptr; c = c->next)
    if (c->handle == ImmediateValue(handle) && RetainLiveConnection(c)) return c;
  *error = ErrorValue(kMsgInvalidHandle);
  return nullptr;
}

}  // namespace

DAG ForwardAcmlToKovralet(ClientConnection *, DAG arguments) {
  DAG error;
  ClientConnection *target = AcmlTarget(arguments, &error);
  if (target == nullptr) return error;
  DAG answer = EmptyExpseq;
  if (ConnectionKovraletFlag(target) != 0)
    answer = ForwardStreamCall(target, "ACML", Sequence({Argument(arguments, 1)}));
  ReleaseConnection(target);
  return answer;
}

DAG SendAcmlToKovralet(ClientConnection *, DAG arguments) {
  DAG error;
  ClientConnection *target = AcmlTarget(arguments, &error);
  if (target == nullptr) return error;
  std::string quoted = std::string("\"") + DagText(Argument(arguments, 1)) + "\"";
  std::string handle = std::to_string(ImmediateValue(Argument(arguments, 2)));
  const char *texts[2] = {quoted.c_str(), handle.c_str()};
  std::string answer;
  {
    ConnectionGuard connection(target);
    const char *text = SendStreamRequest(target, "ACML", 2, texts);
    if (text != nullptr) answer = text;
  }
  ReleaseConnection(target);
  if (!answer.empty() && answer[0] == '"') {
    // A quoted answer loses its quotes (and a closing ';'); one too short
    // to hold them is no answer.
    size_t cut = answer.back() == ';' ? 2 : 1;
    answer = answer.size() >= 1 + cut ? answer.substr(1, answer.size() - 1 - cut) : "";
  }
  return strinstall(answer.c_str());
}

// ---------------------------------------------------------------------------
// _jvm options
// ---------------------------------------------------------------------------

namespace {

enum class OptionForm { kQuery, kSet, kIndexed };

struct JvmOption {
  OptionForm form = OptionForm::kQuery;
  DAG name = nullptr;
  DAG value = nullptr;    // kSet
  DAG indices = nullptr;  // kIndexed
};

DAG CannotBeSet(const char *name) { return ErrorValueText(Formatted(kMsgCannotBeSet, name)); }

// A flag option: the old value, or the error value of a value that is
// neither "true" nor "false" (nor, with onOff, "on" or "off").
DAG FlagOption(const JvmOption &o, const char *name, bool *flag, bool onOff = false) {
  bool old = *flag;
  if (o.form != OptionForm::kSet) return Truth(old);
  DAG v = o.value;
  if (TextIs(v, "true") || (onOff && TextIs(v, "on")))
    *flag = true;
  else if (TextIs(v, "false") || (onOff && TextIs(v, "off")))
    *flag = false;
  else
    return ErrorValueText(Formatted(kMsgTrueFalseExpected, name));
  return Truth(old);
}

DAG PathOption(const JvmOption &o, const char *name, std::string *path) {
  DAG old = naminstall(path->c_str());
  if (o.form != OptionForm::kSet) return old;
  if (!IsText(o.value)) return ErrorValueText(Formatted(kMsgStringExpected, name));
  if (strlen(DagText(o.value)) > kJavaPathLimit) return ErrorValueText(Formatted(kMsgPathTooLong, name));
  *path = DagText(o.value);
  return old;
}

DAG CommandOption() {
  char host[64];
  SetLocalhostName(host);
  std::vector<std::string> words;
  std::string error;
  if (!BuildJavaCommandLine(GetCurrentConnectionPort(), host, &words, &error)) return ErrorValueText(error);
  std::string line;
  for (const std::string &w : words) line += (line.empty() ? "" : " ") + w;
  return strinstall(line.c_str());
}

void InterruptOption() {
  {
    KovraletLock hold;
    if (Kovralets.javaSocket >= 0 && CloseOtherConnections(nullptr)) InterruptJavaSide();
  }
  // The flag is the front end's interrupt, which the request loop serving
  // this thread clears when its request ends; with no loop (a terminal)
  // nothing would, and every later wait for the Java side would end at
  // once as interrupted.
  if (KrfLoopDepth > 0) InterruptPending = 1;
}

DAG StopOption() {
  if (HasOtherConnections()) return ErrorValue(kMsgCannotClose);
  QuitKovraletConnection();
  return Truth(true);
}

DAG StartOption(DAG indices) {
  {
    KovraletLock hold;
    if (Kovralets.disabled) return ErrorValue(kMsgDisabled);
  }
  bool debug = false;
  for (Word i = 1; i <= ArgumentCount(indices); i++) {
    DAG a = Argument(indices, i);
    if (!IsText(a)) continue;
    if (strcmp(DagText(a), "debug") != 0) return ErrorValue(kMsgUnrecognizedStart, a);
    debug = true;
  }
  std::string error;
  if (debug) {
    char text[64];
    snprintf(text, sizeof text, kMsgServerBound, GetCurrentConnectionPort());
    StreamCall("INTERFACE_PRINT", {strinstall(text)});
    KovraletLock hold;
    if (Kovralets.javaSocket >= 0) return nullptr;
    if (!AwaitJavaConnection(int(2 * Kovralets.timeout), &error)) return ErrorValueText(error);
    return nullptr;
  }
  if (!EnsureJavaRuntime(1, &error)) return ErrorValueText(error);
  return nullptr;
}

// One option: its result (null for none), an error value, or *interrupt
// set for the option that drops the results so far.
DAG HandleOneOption(const JvmOption &o, bool *interrupt, bool *start) {
  const char *name = DagText(o.name);
  bool set = o.form == OptionForm::kSet;
  auto queryOnly = [&](DAG result) { return set ? CannotBeSet(name) : result; };
  if (strcmp(name, "command") == 0) return set ? CannotBeSet(name) : CommandOption();
  if (strcmp(name, "debug") == 0) return ErrorValue(kMsgDebugDeprecated);
  if (strcmp(name, "jar") == 0) return ErrorValue(kMsgJarDeprecated);
  if (strcmp(name, "nojar") == 0) return ErrorValue(kMsgNojarDeprecated);
  if (strcmp(name, "interrupt") == 0) {
    if (set) return CannotBeSet(name);
    InterruptOption();
    *interrupt = true;
    return nullptr;
  }
  if (strcmp(name, "isrunning") == 0) return queryOnly(Truth(IsJavaRunning() != 0));
  if (strcmp(name, "status") == 0) return queryOnly(naminstall(IsJavaRunning() ? "running" : "stopped"));
  if (strcmp(name, "start") == 0) {
    if (set) return CannotBeSet(name);
    *start = true;
    return Truth(true);
  }
  if (strcmp(name, "stop") == 0) return set ? CannotBeSet(name) : StopOption();
  KovraletLock hold;
  if (strcmp(name, "javadir") == 0) return PathOption(o, name, &Kovralets.javaDir);
  if (strcmp(name, "jredir") == 0) return PathOption(o, name, &Kovralets.jreDir);
  if (strcmp(name, "java_args") == 0) {
    DAG old = strinstall(Kovralets.hasJavaArgs ? Kovralets.javaArgs.c_str() : "");
    if (!set) return old;
    if (!IsText(o.value)) return ErrorValueText(Formatted(kMsgStringExpected, name));
    Kovralets.javaArgs = DagText(o.value);
    Kovralets.hasJavaArgs = true;
    return old;
  }
  if (strcmp(name, "logging") == 0) return FlagOption(o, name, &Kovralets.logging, true);
  if (strcmp(name, "kovralets_on_top") == 0) return FlagOption(o, name, &Kovralets.onTop);
  if (strcmp(name, "test_kovralet_stream") == 0) {
    bool javaGui = Kovralets.javaGui;
    DAG old = FlagOption(o, name, &javaGui);
    SetJavaGui(javaGui);
    return old;
  }
  if (strcmp(name, "use_jar") == 0) return FlagOption(o, name, &Kovralets.useJar);
  if (strcmp(name, "timeout") == 0) {
    DAG old = ImmediateInt(Kovralets.timeout);
    if (!set) return old;
    DAG v = o.value;
    if (!IsImmediate(v) || ImmediateValue(v) < 1 || ImmediateValue(v) > kMaxTimeoutSeconds)
      return ErrorValue(kMsgTimeoutRange);
    Kovralets.timeout = ImmediateValue(v);
    return old;
  }
  return ErrorValue(kMsgUnrecognizedName, o.name);
}

}  // namespace

DAG HandleJvmOptions(ClientConnection *, DAG options) {
  Word n = ArgumentCount(options);
  // The results so far, in a kernel node: the collector sees them on the stack.
  DAG results = newl2(n + 1, DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= n; i++) DagOp(results, i) = ImmediateInt(0);
  Word count = 0;
  bool start = false;
  DAG startIndices = nullptr;
  for (Word i = 1; i <= n; i++) {
    DAG option = Argument(options, i);
    JvmOption o;
    if (IsType(option, EQUATION)) {
      o.form = OptionForm::kSet;
      o.name = DagOp(option, 1);
      o.value = DagOp(option, 2);
    } else if (IsType(option, TABLEREF)) {
      o.form = OptionForm::kIndexed;
      o.name = DagOp(option, 1);
      o.indices = DagOp(option, 2);
    } else {
      o.name = option;
    }
    if (!IsText(o.name)) return ErrorValue(kMsgUnrecognizedJvmName, o.name);
    bool interrupt = false, starts = false;
    DAG result = HandleOneOption(o, &interrupt, &starts);
    if (IsType(result, ERROR)) return result;
    if (interrupt) count = 0;
    if (starts) {
      start = true;
      if (o.form == OptionForm::kIndexed) startIndices = o.indices;
    }
    if (result != nullptr) DagOp(results, ++count) = result;
  }
  if (start) {
    DAG failure = StartOption(startIndices);
    if (failure != nullptr) return failure;
  }
  if (count == 0) return EmptyExpseq;
  if (count == 1) return DagOp(results, 1);
  DAG sequence = newl2(count + 1, DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= count; i++) DagOp(sequence, i) = DagOp(results, i);
  return sequence;
}

// ---------------------------------------------------------------------------
// The link's stream handlers
// ---------------------------------------------------------------------------

DAG StartJvmStreamHandler(void *data, DAG arguments) { return HandleJvmOptions(LinkConnectionOf(data), arguments); }
DAG AdmlStreamHandler(void *data, DAG arguments) { return StartKovraletHandler(LinkConnectionOf(data), arguments); }
DAG AcmlStreamHandler(void *data, DAG arguments) { return ForwardAcmlToKovralet(LinkConnectionOf(data), arguments); }
DAG AcmlLocalStreamHandler(void *data, DAG arguments) { return SendAcmlToKovralet(LinkConnectionOf(data), arguments); }
