// A real kserver process driven over its socket by a client written from the
// wire protocol alone: the port record on the inherited pipe, the hand-shake
// and its refusals, evaluation replies and their end replies, the host-API
// requests, nested waits, the urgent interrupt byte, stream frames of the
// parse path, a fatal stop, and the ways the process ends. Every test starts
// its own kserver; the suite's name puts it under the CTest lock krf_port
// (the main socket's port is one for the machine).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "print/print.h"
#include "store/dag.h"

extern char **environ;

namespace {

// A guard against a kernel that never answers: a failed test, not a hang.
// No test measures time with it.
constexpr int kGuardMilliseconds = 120000;
constexpr int kDefaultPort = 50625;
constexpr int kPipeRecordSize = 24;
// The key this test hands to the kernel it starts (printable, no blank).
constexpr const char *kKey = "b8-kserver-client-key-3141592653";
constexpr const char *kRefusedText = "Error accepting client connection\n";
constexpr const char *kMissingSemicolon = "inserted missing semicolon at end of statement";
constexpr const char *kStopDisabled = "done/quit/stop disabled.  Please use File->Close";
constexpr const char *kUnexpectedEnd = "unexpected end of statement";
constexpr const char *kCpuLimitStop = "Execution stopped: CPU time limit reached.";
constexpr int kCpuLimitExit = 9 + 128;

// ---- Bytes on the wire ----

std::string Int32(int32_t v) {
  uint32_t u = uint32_t(v);
  return std::string{char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
}
std::string Int64(int64_t v) { return std::string(reinterpret_cast<const char *>(&v), 8); }
// A text as a CountedString: its length with the NUL, the bytes, the NUL.
std::string Counted(const std::string &text) { return Int32(int32_t(text.size() + 1)) + text + std::string(1, '\0'); }
std::string Byte(int b) { return std::string(1, char(b)); }
std::string Hex(const std::string &bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  return out;
}

bool WaitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = poll(&p, 1, kGuardMilliseconds);
    if (r > 0) return true;
    if (r < 0 && errno == EINTR) continue;
    return false;
  }
}

void SendAll(int fd, const std::string &bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t k = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      ADD_FAILURE() << "send failed: " << strerror(errno);
      return;
    }
    at += size_t(k);
  }
}

// Exactly n bytes appended to *raw (a socket or the port pipe); false when
// the peer closed or the guard ran out first.
bool ReadExact(int fd, size_t n, std::string *raw) {
  char buffer[65536];
  while (n > 0) {
    if (!WaitFor(fd, POLLIN)) return false;
    ssize_t k = read(fd, buffer, n < sizeof buffer ? n : sizeof buffer);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    raw->append(buffer, size_t(k));
    n -= size_t(k);
  }
  return true;
}

// Everything until the peer closes (or resets) the connection.
std::string ReadToEnd(int fd) {
  std::string all;
  char buffer[4096];
  for (;;) {
    if (!WaitFor(fd, POLLIN)) {
      ADD_FAILURE() << "the peer did not close the connection";
      return all;
    }
    ssize_t k = recv(fd, buffer, sizeof buffer, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return all;
    all.append(buffer, size_t(k));
  }
}

int ReadByteValue(int fd) {
  std::string b;
  return ReadExact(fd, 1, &b) ? (unsigned char)b[0] : -1;
}

int32_t DecodeInt32(const std::string &b, size_t at) {
  return int32_t(uint32_t((unsigned char)b[at]) << 24 | uint32_t((unsigned char)b[at + 1]) << 16 |
                 uint32_t((unsigned char)b[at + 2]) << 8 | uint32_t((unsigned char)b[at + 3]));
}

// A CountedString's body without its NUL; *null for a length of 0 or below.
bool ReadCounted(int fd, std::string *raw, std::string *text, bool *null = nullptr) {
  size_t start = raw->size();
  if (!ReadExact(fd, 4, raw)) return false;
  int32_t n = DecodeInt32(*raw, start);
  if (null != nullptr) *null = n <= 0;
  text->clear();
  if (n <= 0) return true;
  size_t body = raw->size();
  if (!ReadExact(fd, size_t(n), raw)) return false;
  *text = raw->substr(body, size_t(n));
  if (!text->empty() && text->back() == '\0') text->pop_back();
  return true;
}

bool ReadInt32(int fd, int32_t *value) {
  std::string b;
  if (!ReadExact(fd, 4, &b)) return false;
  *value = DecodeInt32(b, 0);
  return true;
}

bool ReadInt64(int fd, int64_t *value) {
  std::string b;
  if (!ReadExact(fd, 8, &b)) return false;
  memcpy(value, b.data(), 8);
  return true;
}

// ---- Reply frames ----

struct Frame {
  int kind = -1;
  std::vector<std::string> fields;  // the texts, without their NULs
  std::string raw;                  // every byte of the frame
  bool streamRequest = false;       // kind 9: a stream request (answered by 34)
  bool unknown = false;             // a first byte that is no reply kind
};

// The names a kernel that serves a front end forwards as stream-call frames
// (name, .k text; answered by reply bytes) from the statements of requests 8
// and 46. Every other stream without a handler reaches the stream callback,
// whose frame carries a count and that many texts (answered by request 34).
bool IsForwardedName(const std::string &name) {
  static const char *const forwarded[] = {"READLINE", "DEBUG_READLINE", "WARN", "INFO", "DIAG", "LPRINT", "SPELLCHECK",
                                          "SPREADSHEET", "DEBUG", "GET", "SET", "JAVA", "JVM", "HELP", "HELPCLASSIC",
                                          "HELPDEPRECATED", "HELPPRINT", "EXCEL_IMPORT", "EXCEL_EXPORT"};
  for (const char *f : forwarded)
    if (name == f) return true;
  return false;
}

// One frame; hostPath tells the two kind-9 forms apart: true for the
// statements of requests 8 and 46, false where the connection's own table
// forwards every stream (33, 41, 44).
bool ReadFrame(int fd, bool hostPath, Frame *f) {
  *f = Frame{};
  if (!ReadExact(fd, 1, &f->raw)) return false;
  f->kind = (unsigned char)f->raw[0];
  std::string text;
  auto counted = [&](int n) {
    for (int i = 0; i < n; i++) {
      if (!ReadCounted(fd, &f->raw, &text)) return false;
      f->fields.push_back(text);
    }
    return true;
  };
  switch (f->kind) {
    case 0: case 8: case 19: case 24: case 25:
      return true;
    case 5:
      return ReadExact(fd, 1, &f->raw);
    case 1: case 6: case 10:
      return counted(2);
    case 2: case 3: case 4: case 7: case 13: case 15: case 16: case 18: case 20: case 21: case 22: case 23: case 27:
      return counted(1);
    case 9: {
      if (!counted(1)) return false;
      f->streamRequest = hostPath && !IsForwardedName(f->fields[0]);
      if (!f->streamRequest) return counted(1);
      if (!counted(1)) return false;
      return counted(atoi(f->fields[1].c_str()));
    }
    default:
      f->unknown = true;
      return false;
  }
}

// The .k text of a value, as the kernel writes it for a peer.
void AppendChar(void *data, int c) { static_cast<std::string *>(data)->push_back(char(c)); }
std::string DotK(DAG value) {
  std::string text;
  PrintDotK(value, AppendChar, nullptr, 0, 392, nullptr, nullptr, 0, &text);
  return text;
}

// The client side of one connection.
struct Client {
  int fd = -1;
  bool hostPath = true;
  // Called with a copy of every frame before the end reply; answers what
  // it takes on (and may run requests of its own, which replace `frames`)
  // and says so. A forwarded stream call nobody took on is answered NULL.
  std::function<bool(Frame)> onFrame;
  std::vector<Frame> frames;

  void Send(const std::string &bytes) const { SendAll(fd, bytes); }
  void AnswerNull() const { Send(Byte(0) + Counted(DotK(EmptyExpseq))); }

  bool Dispatch(const Frame &f) {
    bool taken = onFrame && onFrame(f);
    if (!taken && f.kind == 9 && !f.streamRequest) AnswerNull();
    return true;
  }

  // Reads frames up to the end reply (kind 0), keeping them in `frames`; a
  // status frame (kind 2, sent when a collection reports) may come at any
  // time and is dropped.
  bool UntilDone() {
    frames.clear();
    for (;;) {
      Frame f;
      if (!ReadFrame(fd, hostPath, &f)) {
        if (f.unknown) ADD_FAILURE() << "unknown reply kind " << f.kind;
        return false;
      }
      if (f.kind == 0) return true;
      if (f.kind == 2) continue;
      frames.push_back(f);
      Dispatch(f);
    }
  }

  // Every byte until the kernel closes the connection, answering forwarded
  // calls on the way.
  std::string UntilClosed() {
    std::string all;
    for (;;) {
      Frame f;
      bool complete = ReadFrame(fd, hostPath, &f);
      all += f.raw;
      if (!complete) return f.unknown ? all + ReadToEnd(fd) : all;
      Dispatch(f);
    }
  }

  // The frames without the kernel's questions about the front end's
  // settings (forwarded GET calls, asked when the kernel sees fit).
  std::vector<Frame> Output() const {
    std::vector<Frame> out;
    for (const Frame &f : frames)
      if (!(f.kind == 9 && !f.streamRequest && f.fields[0] == "GET")) out.push_back(f);
    return out;
  }

  // Request 46: the frames, then the end reply and the result handle (raw).
  bool Evaluate(const std::string &statement, std::string *trailer) {
    Send(Byte(46) + Counted(statement));
    if (!UntilDone()) return false;
    *trailer = std::string(1, '\0');
    return ReadExact(fd, 8, trailer);
  }

  int64_t EvaluateHandle(const std::string &statement) {
    std::string trailer;
    if (!Evaluate(statement, &trailer)) {
      ADD_FAILURE() << "no end reply for " << statement;
      return -1;
    }
    int64_t h;
    memcpy(&h, trailer.data() + 1, 8);
    return h;
  }

  std::string Texts() const {
    std::string all;
    for (const Frame &f : frames)
      for (const std::string &s : f.fields) all += s + "\n";
    return all;
  }
};

// The environment of a kserver child: this process's, with
// KOVRA_LINK_KEY=key in place of its own (without one when key is null). The
// entries point into environ and into *entry, which must outlive them.
std::vector<char *> KserverEnvironment(const char *key, std::string *entry) {
  std::vector<char *> envp;
  for (char **e = environ; *e != nullptr; e++)
    if (strncmp(*e, "KOVRA_LINK_KEY=", 15) != 0) envp.push_back(*e);
  if (key != nullptr) {
    *entry = std::string("KOVRA_LINK_KEY=") + key;
    envp.push_back(entry->data());
  }
  envp.push_back(nullptr);
  return envp;
}

// ---- Ports ----

int FirstPort() {
  servent *s = getservbyname("kovra", "tcp");
  return s != nullptr ? ntohs(uint16_t(s->s_port)) : kDefaultPort;
}

sockaddr_in Loopback(int port, in_addr_t address = htonl(INADDR_LOOPBACK)) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = address;
  return a;
}

// A socket bound to the port, or -1; with reuse, a port that only closed
// connections still name counts as free.
int BindPort(int port, bool reuse) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  if (reuse) setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = Loopback(port);
  if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

int FirstFreePort(int from, bool reuse) {
  for (int p = from; p <= 65535; p++) {
    int s = BindPort(p, reuse);
    if (s >= 0) {
      close(s);
      return p;
    }
  }
  return -1;
}

// ---- The kserver process ----

int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status); }

class KrfPortKserver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InstallPredefinedNames(0); }

  void TearDown() override {
    if (client.fd >= 0) close(client.fd);
    if (stdoutPipe >= 0) close(stdoutPipe);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    for (const std::string &f : {outPath, errPath})
      if (!f.empty()) unlink(f.c_str());
  }

  // Starts kserver as Start does, on the first port from `from` that is
  // free. Other kernels of the machine (every terminal host binds its main
  // socket) may take a port between the probe and the kernel's bind: then
  // the start is made again, a few times at most. lowest and highest: the
  // ports the last probe found free with and without address reuse.
  void StartOnFirstFree(int from, int *lowest, int *highest) {
    for (int attempt = 0;; attempt++) {
      *lowest = FirstFreePort(from, true);
      *highest = FirstFreePort(from, false);
      ASSERT_NO_FATAL_FAILURE(Start());
      bool expected = port >= *lowest && port <= *highest && (*highest != from || port == from);
      // The ports from 50625 on lie in the machine's ephemeral range: a
      // busy machine's outgoing connections take and free them between the
      // probe and the kernel's bind.
      if (expected || attempt == 19) return;
      usleep(50000);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
      unlink(outPath.c_str());
      unlink(errPath.c_str());
    }
  }

  // Starts kserver with -kpipe and the key in its environment; reads the
  // port record (24 bytes, then the pipe's end).
  void Start(const std::vector<std::string> &options = {}) {
    char out[] = "/tmp/kserver_out.XXXXXX", err[] = "/tmp/kserver_err.XXXXXX";
    int outFd = mkostemp(out, O_CLOEXEC), errFd = mkostemp(err, O_CLOEXEC);
    ASSERT_GE(outFd, 0);
    ASSERT_GE(errFd, 0);
    outPath = out;
    errPath = err;
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    fcntl(p[0], F_SETFD, FD_CLOEXEC);
    std::string fd = std::to_string(pipeDescriptor >= 0 ? pipeDescriptor : p[1]);
    std::vector<std::string> args = {KOVRA_KSERVER, "-kpipe", fd, "-q", "-s"};
    // Without -kpipe the port comes as a line on standard output: the pipe.
    if (!usePipe) args.erase(args.begin() + 1, args.begin() + 3);
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string keyEntry;
    std::vector<char *> envp = KserverEnvironment(giveKey ? startKey.c_str() : nullptr, &keyEntry);
    fflush(nullptr);
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(usePipe ? outFd : p[1], STDOUT_FILENO);
      dup2(errFd, STDERR_FILENO);
      if (pipeDescriptor >= 0) {
        dup2(p[1], pipeDescriptor);
        close(p[1]);
      }
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(p[1]);
    close(outFd);
    close(errFd);
    if (!usePipe) {
      std::string line;
      while (line.empty() || line.back() != '\n')
        if (!ReadExact(p[0], 1, &line)) break;
      // The kernel's later output goes on into the pipe: it stays open.
      stdoutPipe = p[0];
      int n = -1;
      char rest = 0;
      ASSERT_EQ(sscanf(line.c_str(), "Server bound on port %d%c", &n, &rest), 2) << line << Stderr();
      ASSERT_EQ(rest, '\n') << line;
      port = n;
      return;
    }
    std::string record;
    bool complete = ReadExact(p[0], kPipeRecordSize, &record);
    std::string after;
    bool more = ReadExact(p[0], 1, &after);
    close(p[0]);
    if (!expectPortRecord) {
      EXPECT_EQ(record, "") << "a port record of a kernel that could not listen";
      return;
    }
    ASSERT_TRUE(complete) << "port record: " << Hex(record) << "\nstderr: " << Stderr();
    EXPECT_FALSE(more) << "the pipe holds more than the record";
    size_t digits = record.find('\0');
    ASSERT_NE(digits, std::string::npos);
    ASSERT_GT(digits, 0u);
    for (size_t i = 0; i < digits; i++) ASSERT_TRUE(isdigit((unsigned char)record[i])) << Hex(record);
    port = atoi(record.c_str());
  }

  int Connect() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a = Loopback(port, address);
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      ADD_FAILURE() << "connect to " << port << ": " << strerror(errno);
      close(s);
      return -1;
    }
    return s;
  }

  // The hand-shake with the key; the 8-byte answer is checked (the pid).
  int Admit() {
    int s = Connect();
    if (s < 0) return -1;
    SendAll(s, Int32(1) + Counted(kKey));
    std::string answer;
    if (!ReadExact(s, 8, &answer)) {
      ADD_FAILURE() << "no hand-shake answer; stderr: " << Stderr();
      close(s);
      return -1;
    }
    EXPECT_EQ(DecodeInt32(answer, 4), pid) << Hex(answer);
    return s;
  }

  // Admits the front end and reads the start-up frames up to the answer of
  // a request 43 sent behind them; the warning texts go to `warnings`.
  void AdmitFrontEnd(std::vector<std::string> *warnings = nullptr) {
    client.fd = Admit();
    ASSERT_GE(client.fd, 0);
    client.Send(Byte(43));
    for (;;) {
      std::string raw, text;
      ASSERT_TRUE(ReadExact(client.fd, 1, &raw));
      int kind = (unsigned char)raw[0];
      if (kind != 22 && kind != 23) {
        EXPECT_EQ(kind, 0) << "request 43's answer";
        break;
      }
      ASSERT_TRUE(ReadCounted(client.fd, &raw, &text));
      EXPECT_EQ(kind, 23) << "start-up error: " << text;
      if (warnings != nullptr) warnings->push_back(text);
    }
  }

  int WaitExit() {
    for (int i = 0; i < kGuardMilliseconds / 10; i++) {
      int status = 0;
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        return ExitStatus(status);
      }
      timespec t{0, 10 * 1000 * 1000};
      nanosleep(&t, nullptr);
    }
    ADD_FAILURE() << "kserver did not end";
    return -1;
  }

  static std::string FileText(const std::string &path) {
    std::string text;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
    return text;
  }
  std::string Stdout() const { return FileText(outPath); }
  std::string Stderr() const { return FileText(errPath); }

  // Request 9, then the process ends with status 0 and closes the socket.
  void Quit() {
    client.Send(Byte(9));
    EXPECT_EQ(Hex(ReadToEnd(client.fd)), "");
    EXPECT_EQ(WaitExit(), 0) << Stderr();
  }

  pid_t pid = -1;
  bool expectPortRecord = true;  // Start's kernel opens its main socket
  int port = -1;
  in_addr_t address = htonl(INADDR_LOOPBACK);  // where the kernel listens
  bool giveKey = true;                          // KOVRA_LINK_KEY in the environment
  std::string startKey = kKey;                  // its value
  int pipeDescriptor = -1;                      // the port pipe's number in kserver, when given
  bool usePipe = true;                          // -kpipe, else the port line on standard output
  int stdoutPipe = -1;                          // kserver's standard output without -kpipe
  std::string outPath, errPath;
  Client client;
};

// The record names the first free port; every peer without the key is
// closed unanswered and leaves a start-up warning; the front end with the
// key gets its handle and the kernel's pid; request 9 ends the process.
TEST_F(KrfPortKserver, PortRecordHandshakeAndRefusals) {
  int lowest, highest;
  ASSERT_NO_FATAL_FAILURE(StartOnFirstFree(FirstPort(), &lowest, &highest));
  EXPECT_GE(port, lowest);
  EXPECT_LE(port, highest);
  if (highest == FirstPort()) {
    EXPECT_EQ(port, kDefaultPort);
  }

  const struct {
    const char *what;
    std::string bytes;
  } refused[] = {
      {"mode 0", Int32(0) + Counted(kKey)},
      {"a wrong key", Int32(1) + Counted(std::string(kKey).substr(1) + "x")},
      {"a longer key", Int32(1) + Counted(std::string(kKey) + "0")},
      {"an empty key", Int32(1) + Counted("")},
      {"no key (length 0)", Int32(1) + Int32(0)},
  };
  for (const auto &r : refused) {
    int s = Connect();
    ASSERT_GE(s, 0);
    SendAll(s, r.bytes);
    EXPECT_EQ(Hex(ReadToEnd(s)), "") << r.what;
    close(s);
  }
  std::vector<std::string> warnings;
  ASSERT_NO_FATAL_FAILURE(AdmitFrontEnd(&warnings));
  int refusals = 0;
  for (const std::string &w : warnings) refusals += w == kRefusedText;
  EXPECT_EQ(refusals, int(std::size(refused)));
  Quit();
}

// A main socket that cannot be bound is told on one line of standard error,
// and the kernel ends with status 1 without a port record.
TEST_F(KrfPortKserver, AMainSocketThatCannotBeBoundIsToldOnOneLine) {
  expectPortRecord = false;
  ASSERT_NO_FATAL_FAILURE(Start({"--link-address=192.0.2.1"}));
  EXPECT_EQ(WaitExit(), 1);
  EXPECT_EQ(Stderr(), "could not bind socket to port " + std::to_string(FirstPort()) +
                          ": err = " + std::to_string(EADDRNOTAVAIL) + "\n");
}

// A kernel that will admit nobody says so on standard error before it tells
// its port: without a key, or with one it cannot take (too short here). A
// key it takes is not mentioned.
TEST_F(KrfPortKserver, KeyThatNoPeerCanPresentIsToldOnStandardError) {
  const struct {
    bool give;
    std::string key;
    std::string said;
  } cases[] = {
      {false, "", "kserver: KOVRA_LINK_KEY is not set: the kernel makes a key of its own, which no peer can present\n"},
      {true, "short-key",
       "kovra: KOVRA_LINK_KEY is not a usable key (16 to 1023 printable characters, no blank): the kernel made a key "
       "of its own\n"},
      {true, kKey, ""},
  };
  for (const auto &c : cases) {
    giveKey = c.give;
    startKey = c.key;
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(Stderr(), c.said) << c.key;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
}

// The address of --link-address is the one the main socket listens on,
// though the socket is made before the kernel reads its options.
TEST_F(KrfPortKserver, LinkAddressOptionIsWhereTheKernelListens) {
  ASSERT_NO_FATAL_FAILURE(Start({"--link-address=127.0.0.2"}));
  address = inet_addr("127.0.0.2");
  ASSERT_NO_FATAL_FAILURE(AdmitFrontEnd());
  Quit();
}

// With the first port taken, the kernel binds the next free one.
TEST_F(KrfPortKserver, NextPortWhenTheFirstIsTaken) {
  int held = BindPort(FirstPort(), false);
  if (held >= 0) {
    ASSERT_EQ(listen(held, 1), 0);
  }
  int lowest, highest;
  ASSERT_NO_FATAL_FAILURE(StartOnFirstFree(FirstPort() + 1, &lowest, &highest));
  EXPECT_GE(port, lowest);
  EXPECT_LE(port, highest);
  if (held >= 0 && highest == FirstPort() + 1) {
    EXPECT_EQ(port, kDefaultPort + 1);
  }
  ASSERT_NO_FATAL_FAILURE(AdmitFrontEnd());
  Quit();
  if (held >= 0) close(held);
}

// Evaluation replies end with 00 and the result handle; an error frame (kind
// 1) comes first when the statement fails, whose handle is then the integer
// 1. The host-API requests answer their encodings exactly.
TEST_F(KrfPortKserver, EvaluationAndHostApiRequests) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(AdmitFrontEnd());
  std::string trailer;
  ASSERT_TRUE(client.Evaluate("1+1;", &trailer));
  EXPECT_EQ(Hex(trailer), "00 05 00 00 00 00 00 00 00 ");
  ASSERT_EQ(client.Output().size(), 1u) << client.Texts();
  EXPECT_EQ(Hex(client.Output()[0].raw), Hex(Byte(10) + Counted("3") + Counted("2")));

  ASSERT_TRUE(client.Evaluate("1/0;", &trailer));
  EXPECT_EQ(Hex(trailer), "00 03 00 00 00 00 00 00 00 ");
  ASSERT_FALSE(client.Output().empty());
  EXPECT_EQ(client.Output()[0].kind, 1);
  EXPECT_NE(client.Texts().find("division by zero"), std::string::npos) << client.Texts();

  // 67, 82, 43: the immediate 7, its type id INTPOS, no read in progress.
  std::string raw;
  client.Send(Byte(67) + Int64(7));
  ASSERT_TRUE(ReadExact(client.fd, 8, &raw));
  EXPECT_EQ(Hex(raw), "0F 00 00 00 00 00 00 00 ");
  raw.clear();
  client.Send(Byte(82) + Int64(15));
  ASSERT_TRUE(ReadExact(client.fd, 4, &raw));
  EXPECT_EQ(Hex(raw), "00 00 00 02 ");
  client.Send(Byte(43));
  EXPECT_EQ(ReadByteValue(client.fd), 0);

  // 199 then 147: a STRING and its text back; 195 twice: one handle.
  client.Send(Byte(199) + Counted("ab"));
  int64_t s;
  ASSERT_TRUE(ReadInt64(client.fd, &s));
  EXPECT_NE(s, 0);
  raw.clear();
  std::string text;
  client.Send(Byte(147) + Int64(s));
  ASSERT_TRUE(ReadCounted(client.fd, &raw, &text));
  EXPECT_EQ(Hex(raw), Hex(Counted("ab")));
  int64_t null1, null2;
  client.Send(Byte(195));
  ASSERT_TRUE(ReadInt64(client.fd, &null1));
  client.Send(Byte(195));
  ASSERT_TRUE(ReadInt64(client.fd, &null2));
  EXPECT_EQ(null1, null2);
  EXPECT_NE(null1, 0);

  // 133 answers nothing: the byte after it is 43's.
  int64_t list = client.EvaluateHandle("[1, 2];");
  client.Send(Byte(133) + Int64(list) + Byte(43));
  EXPECT_EQ(ReadByteValue(client.fd), 0);
  Quit();
}

// Request 74: each selector's predicate, on values of every kind the
// predicates tell apart; -1 marks an answer the table does not fix.
TEST_F(KrfPortKserver, PropertySelectors) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(AdmitFrontEnd());
  auto handle67 = [&](int64_t v) {
    client.Send(Byte(67) + Int64(v));
    int64_t h = 0;
    EXPECT_TRUE(ReadInt64(client.fd, &h));
    return h;
  };
  auto handle199 = [&](const char *text) {
    client.Send(Byte(199) + Counted(text));
    int64_t h = 0;
    EXPECT_TRUE(ReadInt64(client.fd, &h));
    return h;
  };
  auto handle194 = [&](const char *text) {
    client.Send(Byte(194) + Byte(0) + Counted(text));
    int64_t h = 0;
    EXPECT_TRUE(ReadInt64(client.fd, &h));
    return h;
  };
  // Selectors:        1  2  3  4  5  6  7  8  9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26
  struct Case {
    const char *value;
    int64_t handle;
    int expected[26];
  } cases[] = {
      {"7", handle67(7), {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"0", handle67(0), {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}},
      {"-200", handle67(-200), {0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"2^70", client.EvaluateHandle("2^70;"),
       {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"x", handle194("x"), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
      {"y (assigned 3)", client.EvaluateHandle("y := 3: 'y';"),
       {0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"\"ab\"", handle199("ab"), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"\"NULL\"", handle199("NULL"), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"NULL", [&] {
         client.Send(Byte(195));
         int64_t h = 0;
         EXPECT_TRUE(ReadInt64(client.fd, &h));
         return h;
       }(),
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
      {"[1, 2]", client.EvaluateHandle("[1, 2];"),
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
      {"{1}", client.EvaluateHandle("{1};"),
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
      {"table()", client.EvaluateHandle("table();"),
       {0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"array(1..2)", client.EvaluateHandle("array(1..2);"),
       {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"proc", client.EvaluateHandle("proc() end proc;"),
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"Vector(2)", client.EvaluateHandle("Vector(2);"),
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"1.5", client.EvaluateHandle("1.5;"),
       {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"1+2*I", client.EvaluateHandle("1+2*I;"),
       {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"f(x)", client.EvaluateHandle("f(x);"),
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const Case &c : cases) {
    for (int selector = 1; selector <= 26; selector++) {
      if (c.expected[selector - 1] < 0) continue;
      client.Send(Byte(74) + Int64(c.handle) + Byte(selector));
      int32_t answer = -1;
      ASSERT_TRUE(ReadInt32(client.fd, &answer));
      EXPECT_EQ(answer, c.expected[selector - 1]) << c.value << ", selector " << selector;
    }
  }
  // Selectors outside 1..26 answer 0; the null handle is the null pointer
  // (15) and counts as zero (21).
  for (int selector : {0, 27, 200, 255}) {
    client.Send(Byte(74) + Int64(15) + Byte(selector));
    int32_t answer = -1;
    ASSERT_TRUE(ReadInt32(client.fd, &answer));
    EXPECT_EQ(answer, 0) << "selector " << selector;
  }
  for (int selector : {15, 21}) {
    client.Send(Byte(74) + Int64(0) + Byte(selector));
    int32_t answer = -1;
    ASSERT_TRUE(ReadInt32(client.fd, &answer));
    EXPECT_EQ(answer, 1) << "null handle, selector " << selector;
  }
  Quit();
}

// A stream request waits in a nested loop that serves further requests,
// itself a statement with a stream request of its own; request 34 answers
// each, innermost first. A readline is forwarded and answered by reply bytes.
TEST_F(KrfPortKserver, NestedWaitsAnsweredByRequest34) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(AdmitFrontEnd());
  int depth = 0;
  std::vector<std::string> seen;
  std::string innerTrailer;
  std::vector<Frame> innerFrames;
  client.onFrame = [&](Frame f) {
    if (f.kind != 9 || !f.streamRequest) return false;
    seen.push_back(f.fields[0] + "/" + f.fields[1]);
    if (f.fields[0] == "FOO") {
      depth++;
      // Inside the wait: a host-API request, then a statement of its own.
      std::string raw;
      client.Send(Byte(67) + Int64(7));
      EXPECT_TRUE(ReadExact(client.fd, 8, &raw));
      EXPECT_EQ(Hex(raw), "0F 00 00 00 00 00 00 00 ");
      std::vector<Frame> outer = client.frames;
      EXPECT_TRUE(client.Evaluate("streamcall(INTERFACE_BAR(2));", &innerTrailer));
      innerFrames = client.Output();
      client.frames = outer;
      client.Send(Byte(34) + Counted("y+1"));
    } else if (f.fields[0] == "BAR") {
      EXPECT_EQ(depth, 1);
      client.Send(Byte(34) + Counted("5"));
    }
    return true;
  };
  std::string trailer;
  ASSERT_TRUE(client.Evaluate("streamcall(INTERFACE_FOO(1, x));", &trailer));
  EXPECT_EQ(seen, (std::vector<std::string>{"FOO/2", "BAR/1"}));
  EXPECT_EQ(Hex(innerTrailer), "00 0B 00 00 00 00 00 00 00 ");
  ASSERT_EQ(innerFrames.size(), 2u);
  EXPECT_EQ(Hex(innerFrames[1].raw), Hex(Byte(10) + Counted("3") + Counted("5")));
  EXPECT_EQ(trailer[0], '\0');
  EXPECT_NE(client.Texts().find("y+1"), std::string::npos) << client.Texts();

  // A readline: forwarded; '#' waits on, '+' asks for the read depth (one
  // byte, 0), then the answer.
  bool asked = false;
  client.onFrame = [&](Frame f) {
    if (f.kind != 9 || f.fields[0] != "READLINE") return false;
    EXPECT_FALSE(f.streamRequest);
    asked = true;
    client.Send("#+");
    EXPECT_EQ(ReadByteValue(client.fd), 0);
    client.Send(Byte(0) + Counted(DotK(strinstall("hello"))));
    return true;
  };
  ASSERT_TRUE(client.Evaluate("readline(-1);", &trailer));
  EXPECT_TRUE(asked);
  EXPECT_NE(client.Texts().find("hello"), std::string::npos) << client.Texts();
  client.onFrame = nullptr;
  Quit();
}

// The urgent byte 0 while the loop waits is request 35: nothing is sent and
// the next statement runs uninterrupted. While a statement waits for a
// thread that never ends, it ends the wait with "interrupted".
TEST_F(KrfPortKserver, UrgentInterrupt) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(AdmitFrontEnd());
  ASSERT_EQ(send(client.fd, "\0", 1, MSG_OOB | MSG_NOSIGNAL), 1);
  std::string trailer;
  ASSERT_TRUE(client.Evaluate("1+1;", &trailer));
  EXPECT_EQ(Hex(trailer), "00 05 00 00 00 00 00 00 00 ");
  ASSERT_EQ(client.Output().size(), 1u) << client.Texts();
  EXPECT_EQ(Hex(client.Output()[0].raw), Hex(Byte(10) + Counted("3") + Counted("2")));

  bool sent = false;
  client.onFrame = [&](Frame f) {
    // print's output: a text reply, or the front end's print frame (15).
    bool waiting = false;
    for (const std::string &text : f.fields) waiting = waiting || text.find("waiting") != std::string::npos;
    if (!sent && waiting) {
      sent = true;
      EXPECT_EQ(send(client.fd, "\0", 1, MSG_OOB | MSG_NOSIGNAL), 1);
    }
    return false;
  };
  ASSERT_TRUE(client.Evaluate("MTI := proc() option builtin = MultiThreadInterface; end proc: "
                              "f := proc() local i; for i do end do end proc: "
                              "print(waiting); MTI(2, MTI(1, 'f()', 0));",
                              &trailer));
  EXPECT_TRUE(sent);
  EXPECT_NE(client.Texts().find("interrupted"), std::string::npos) << client.Texts();
  client.onFrame = nullptr;
  ASSERT_TRUE(client.Evaluate("1+1;", &trailer));
  EXPECT_EQ(Hex(trailer), "00 05 00 00 00 00 00 00 00 ");
  Quit();
}

// Request 41 of a statement without its semicolon: the warning reaches the
// front end as a stream-call frame of WARN, then the statement runs.
TEST_F(KrfPortKserver, MissingSemicolonWarningFrame) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(AdmitFrontEnd());
  client.hostPath = false;
  client.Send(Byte(41) + Byte(1) + Counted("x+1"));
  ASSERT_TRUE(client.UntilDone());
  std::string expected =
      Byte(9) + Counted("WARN") + Counted(DotK(new3(DagTypeBits(EXPSEQ), ImmediateInt(3), strinstall(kMissingSemicolon))));
  std::vector<Frame> output = client.Output();
  ASSERT_FALSE(output.empty());
  EXPECT_EQ(Hex(output[0].raw), Hex(expected));
  // Then the statement's own output.
  EXPECT_GE(output.size(), 2u);
  client.hostPath = true;
  Quit();
}

// A quit that the front end refuses (a worksheet's, with a warning) takes
// its terminator in request 46 too: the rest of the text runs, with no empty
// statement reported after the quit.
TEST_F(KrfPortKserver, RefusedQuitOfRequest46TakesItsTerminator) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(AdmitFrontEnd());
  std::string trailer;
  ASSERT_TRUE(client.Evaluate("quit; 1+1;", &trailer));
  std::string texts = client.Texts();
  EXPECT_NE(texts.find("WARN\n"), std::string::npos) << texts;  // the refusal, a forwarded call
  EXPECT_EQ(texts.find("empty expression"), std::string::npos) << texts;
  EXPECT_NE(texts.find("2\n"), std::string::npos) << texts;
  Quit();
}

// Request 41 of a quit statement, which a kernel serving a front end does
// not carry out: the warning, and no empty statement after the quit word; an
// unclosed quoted name is an unexpected end of the statement.
TEST_F(KrfPortKserver, QuitAndUnclosedNameFramesOfRequest41) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(AdmitFrontEnd());
  client.hostPath = false;
  auto seq = [](int64_t n, const char *text) { return new3(DagTypeBits(EXPSEQ), ImmediateInt(n), strinstall(text)); };
  struct Case {
    const char *text;
    std::string frames;
  } cases[] = {
      {"quit;", Byte(9) + Counted("WARN") + Counted(DotK(seq(1, kStopDisabled)))},
      {"`abc", Byte(9) + Counted("EXCEPT") + Counted(DotK(seq(104, kUnexpectedEnd)))},
  };
  for (const Case &k : cases) {
    client.Send(Byte(41) + Byte(1) + Counted(k.text));
    ASSERT_TRUE(client.UntilDone()) << k.text;
    std::string frames;
    for (const Frame &f : client.Output())
      if (f.kind == 9) frames += f.raw;
    EXPECT_EQ(Hex(frames), Hex(k.frames)) << k.text;
  }
  client.hostPath = true;
  Quit();
}

// A stream socket (request 71) is a second peer: one without the key is
// closed, the accept goes on, and a peer with the key is answered; then 'k'.
TEST_F(KrfPortKserver, SecondConnectionNeedsTheKey) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(AdmitFrontEnd());
  // Both peers wait in the main socket's queue, their hand-shakes sent,
  // before the request: the kernel's limit on the accept cannot run out
  // while this side is slow.
  int stranger = Connect();
  ASSERT_GE(stranger, 0);
  SendAll(stranger, Int32(1) + Counted("not-the-key-0000000000"));
  int stream = Connect();
  ASSERT_GE(stream, 0);
  SendAll(stream, Int32(1) + Counted(kKey));
  client.Send(Byte(71) + Counted("FOO"));
  EXPECT_EQ(Hex(ReadToEnd(stranger)), "");
  close(stranger);
  std::string answer;
  ASSERT_TRUE(ReadExact(stream, 8, &answer)) << Stderr();
  EXPECT_EQ(DecodeInt32(answer, 0), 0) << Hex(answer);
  EXPECT_EQ(DecodeInt32(answer, 4), pid) << Hex(answer);
  EXPECT_EQ(ReadByteValue(client.fd), 'k');
  close(stream);
  Quit();
}

// A fatal stop (the CPU time limit) tells the front end why before the
// process ends with the stop's code.
TEST_F(KrfPortKserver, FatalStopMessageOnTheSocket) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(AdmitFrontEnd());
  client.Send(Byte(46) + Counted("kernelopts(cpulimit = 1): for i do end do;"));
  std::string all = client.UntilClosed();
  EXPECT_NE(all.find(kCpuLimitStop), std::string::npos) << Hex(all);
  EXPECT_EQ(WaitExit(), kCpuLimitExit) << Stderr();
}

// A termination signal during a statement stops it; once the front end has
// the statement's end, the process ends with the signal's status instead of
// serving on until the stop's grace ends it in the middle of the session.
TEST_F(KrfPortKserver, TerminationSignalEndsTheProcessAfterTheStatement) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(AdmitFrontEnd());
  bool sent = false;
  client.onFrame = [&](Frame f) {
    bool waiting = false;
    for (const std::string &text : f.fields) waiting = waiting || text.find("waiting") != std::string::npos;
    if (!sent && waiting) {
      sent = true;
      EXPECT_EQ(kill(pid, SIGTERM), 0);
    }
    return false;
  };
  std::string trailer;
  // One statement: between two statements of a text the kernel is idle, and
  // the signal would end it at once.
  ASSERT_TRUE(client.Evaluate("for i do if i = 1 then print(waiting) end if end do;", &trailer));
  EXPECT_TRUE(sent);
  client.onFrame = nullptr;
  // A next statement is not served.
  client.Send(Byte(46) + Counted("1+1;"));
  EXPECT_EQ(Hex(client.UntilClosed()), "");
  EXPECT_EQ(WaitExit(), 128 + SIGTERM) << Stderr();
}

// A starter that hands over its pipe as standard output (-kpipe 1) gets the
// record there, and the kernel's later standard output never reaches the
// front end's socket, which would otherwise take the closed number.
TEST_F(KrfPortKserver, PipeOnStandardOutputKeepsTheSocketClean) {
  for (int descriptor : {STDIN_FILENO, STDOUT_FILENO}) {
    pipeDescriptor = descriptor;
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(AdmitFrontEnd());
    client.Send(Byte(0x3C));
    EXPECT_EQ(Hex(ReadToEnd(client.fd)), "") << descriptor;
    EXPECT_EQ(WaitExit(), 0) << Stderr();
    close(client.fd);
    client.fd = -1;
  }
}

// Without -kpipe the port is a line on standard output; request 34 outside
// any wait ends the front end's loop, and with it the process, status 0.
TEST_F(KrfPortKserver, PortLineAndAnAnswerOutsideAnyWait) {
  usePipe = false;
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(AdmitFrontEnd());
  client.Send(Byte(34) + Counted("done"));
  EXPECT_EQ(Hex(ReadToEnd(client.fd)), "");
  EXPECT_EQ(WaitExit(), 0) << Stderr();
}

// A code outside the table prints its text on standard output and ends the
// connection, and with it the process.
TEST_F(KrfPortKserver, UnhandledCodeOnStandardOutput) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(AdmitFrontEnd());
  client.Send(Byte(0x3C));
  EXPECT_EQ(Hex(ReadToEnd(client.fd)), "");
  EXPECT_EQ(WaitExit(), 0) << Stderr();
  EXPECT_NE(Stdout().find("ERROR: unhandled KRF_OK_ 60 communication\n"), std::string::npos) << Stdout();
}

// kserver run to its end with the arguments after the program name and the
// key in its environment: the exit status, with what it wrote on standard
// error in *said.
int RunKserver(const std::vector<std::string> &arguments, std::string *said) {
  int err[2];
  if (pipe(err) != 0) return -1;
  std::vector<std::string> args = {KOVRA_KSERVER};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string keyEntry;
  std::vector<char *> envp = KserverEnvironment(kKey, &keyEntry);
  fflush(nullptr);
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    dup2(err[1], STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(err[1]);
  said->clear();
  while (ReadExact(err[0], 1, said)) {
  }
  close(err[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return ExitStatus(status);
}

// A -kpipe without a plain descriptor after it ends kserver before it binds.
TEST(KserverProgram, KpipeNeedsADescriptor) {
  const std::vector<std::string> refused[] = {
      {"-kpipe"}, {"-kpipe", ""}, {"-kpipe", "x"}, {"-kpipe", "3x"}, {"-kpipe", "-3"}, {"-kpipe", "99999999999"},
  };
  for (const auto &args : refused) {
    std::string said;
    EXPECT_EQ(RunKserver(args, &said), 1) << args.back();
    EXPECT_EQ(said, "kserver: -kpipe needs a descriptor\n") << args.back();
  }
}

// kserver --help names the program's own option and the key it needs, on
// standard output, and ends with status 0 without binding a port.
TEST(KserverProgram, HelpNamesItsOwnOptionAndTheKey) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    execl(KOVRA_KSERVER, KOVRA_KSERVER, "--help", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  while (ReadExact(out[0], 1, &text)) {
  }
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(ExitStatus(status), 0);
  EXPECT_EQ(text.rfind("Usage: kserver [-kpipe <fd>] [kernel options]\n", 0), 0u) << text;
  EXPECT_NE(text.find("KOVRA_LINK_KEY"), std::string::npos) << text;
}

}  // namespace
