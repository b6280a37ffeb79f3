// The Kovralet application manager driven as the kernel drives it: the test
// holds a loopback listening socket for the kernel's main socket, starts
// `java` with the manager's command line and the key in KOVRA_LINK_KEY, and
// checks every byte the manager and the tests' Kovralets answer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace {

#if defined(KOVRA_JAVA_DIR) && defined(KOVRA_JAVA_PROGRAM)
constexpr const char *kJavaDir = KOVRA_JAVA_DIR;
constexpr const char *kJavaProgram = KOVRA_JAVA_PROGRAM;
#else
constexpr const char *kJavaDir = nullptr;
constexpr const char *kJavaProgram = nullptr;
#endif

constexpr char kKey[] = "4711081512345678901234567890123456789012";
constexpr char kTestKovralet[] = "com.oxbane.kovralets.test.TestKovralet";
constexpr char kTestRequest[] = "com.oxbane.kovralets.test.TestRequest";
// A safety net against a peer that never answers, far above any real wait:
// a hung manager fails the test instead of holding it to CTest's limit.
constexpr int kPeerWaitMs = 60000;

std::string Counted(const std::string &text) {
  std::string s(4, '\0');
  uint32_t n = uint32_t(text.size() + 1);
  s[0] = char(n >> 24);
  s[1] = char(n >> 16);
  s[2] = char(n >> 8);
  s[3] = char(n);
  return s + text + std::string(1, '\0');
}

void SendAll(int fd, const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0) << strerror(errno);
    done += size_t(n);
  }
}

// One byte, or -1 at the end of the stream (or when nothing came in time).
int ReadByte(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, kPeerWaitMs) != 1) return -1;
  unsigned char b;
  ssize_t n;
  do n = read(fd, &b, 1);
  while (n < 0 && errno == EINTR);
  return n == 1 ? int(b) : -1;
}

// Exactly n bytes; fewer when the stream ended first.
std::string ReadBytes(int fd, size_t n) {
  std::string s;
  while (s.size() < n) {
    int b = ReadByte(fd);
    if (b < 0) break;
    s.push_back(char(b));
  }
  return s;
}

uint32_t ReadInt32(int fd) {
  std::string b = ReadBytes(fd, 4);
  if (b.size() != 4) return 0xFFFFFFFFu;
  return uint32_t((unsigned char)b[0]) << 24 | uint32_t((unsigned char)b[1]) << 16 |
         uint32_t((unsigned char)b[2]) << 8 | uint32_t((unsigned char)b[3]);
}

std::string ReadCounted(int fd) {
  uint32_t n = ReadInt32(fd);
  if (n == 0xFFFFFFFFu || n > (1u << 20)) return "<broken>";
  std::string body = ReadBytes(fd, n);
  if (body.size() != n || body.empty() || body.back() != '\0') return "<broken>";
  body.pop_back();
  return body;
}

// The bytes before the first of `ends`; `ended` tells whether one came.
std::string ReadUntil(int fd, const std::string &ends, bool *ended) {
  std::string s;
  *ended = false;
  for (;;) {
    int b = ReadByte(fd);
    if (b < 0) return s;
    if (ends.find(char(b)) != std::string::npos) {
      *ended = true;
      return s;
    }
    s.push_back(char(b));
  }
}

// The peer closed the stream: its end read, not merely nothing in time.
bool AtEnd(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, kPeerWaitMs) != 1) return false;
  unsigned char b;
  ssize_t n;
  do n = read(fd, &b, 1);
  while (n < 0 && errno == EINTR);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

std::string Int32Bytes(uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

class KovraletManager : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kJavaProgram == nullptr || access(kJavaProgram, X_OK) != 0) GTEST_SKIP() << "no java in this build";
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener_, 8), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len), 0);
    port_ = ntohs(a.sin_port);
  }

  void TearDown() override {
    for (int fd : peers_) close(fd);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (listener_ >= 0) close(listener_);
  }

  // The manager's command line as the kernel builds it, less the key.
  std::vector<std::string> CommandLine() const {
    std::string dir = kJavaDir;
    return {kJavaProgram,
            "-classpath",
            dir + "/*",
            "-Dkovra.logging=off",
            "-Dkovra.java.path=" + dir,
            "-Dkovra.bin.path=" + dir,
            "-Djava.library.path=" + dir,
            "com.oxbane.applicationmanager.ApplicationManager",
            "50588",
            "dummy",
            std::to_string(port_),
            "localhost",
            "com.oxbane.kovralets.KovraletContext",
            "-command",
            "nothing"};
  }

  void StartManager(bool withKey = true, std::vector<std::string> args = {}) {
    if (args.empty()) args = CommandLine();
    std::vector<char *> argv;
    for (std::string &s : args) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    std::string keyEntry = std::string("KOVRA_LINK_KEY=") + kKey;
    std::vector<char *> envp;
    for (char **e = environ; *e != nullptr; e++)
      if (strncmp(*e, "KOVRA_LINK_KEY=", 15) != 0) envp.push_back(*e);
    if (withKey) envp.push_back(&keyEntry[0]);
    envp.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid_, kJavaProgram, nullptr, nullptr, argv.data(), envp.data()), 0);
  }

  // One connection on the main socket, or -1.
  int Accept() {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, kPeerWaitMs) != 1) return -1;
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) peers_.push_back(fd);
    return fd;
  }

  // The manager started, connected, and its key line read and checked.
  int Connected() {
    StartManager();
    int fd = Accept();
    EXPECT_GE(fd, 0) << "the manager did not connect";
    bool ended;
    EXPECT_EQ(ReadUntil(fd, "\n", &ended), kKey);
    EXPECT_TRUE(ended);
    return fd;
  }

  // A Kovralet's connection: its hand-shake read and answered with `handle`.
  int AcceptKovralet(uint32_t handle) {
    int fd = Accept();
    EXPECT_GE(fd, 0) << "the Kovralet did not connect";
    EXPECT_EQ(ReadInt32(fd), 1u);
    EXPECT_EQ(ReadCounted(fd), kKey);
    SendAll(fd, Int32Bytes(handle) + Int32Bytes(uint32_t(getpid())));
    return fd;
  }

  // The exit status of the manager, -1 when it did not end in time.
  int ExitStatus() {
    for (int waited = 0; waited < kPeerWaitMs; waited += 10) {
      int status;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(10000);
    }
    return -1;
  }

  static void Request(int fd, const std::string &text) { SendAll(fd, text + std::string(1, '\0')); }

  int listener_ = -1;
  int port_ = 0;
  pid_t pid_ = -1;
  std::vector<int> peers_;
};

TEST_F(KovraletManager, SendsItsKeyAndALineFeedThenAnswersThePipeRequestAndEndsOnQuit) {
  int java = Connected();
  Request(java, "<get_kovralet_pipe>1a2b");
  bool ended;
  // A headless manager has no window to hand over: the empty text.
  EXPECT_EQ(ReadUntil(java, std::string("\n") + '\0', &ended), "");
  EXPECT_TRUE(ended);
  Request(java, "<quit>");
  EXPECT_TRUE(AtEnd(java));
  EXPECT_EQ(ExitStatus(), 0);
}

TEST_F(KovraletManager, WithoutAKeyItsLineIsAMessageAndItEnds) {
  // A key on the command line is not taken for one.
  std::vector<std::string> args = CommandLine();
  args.push_back(kKey);
  StartManager(false, args);
  int java = Accept();
  ASSERT_GE(java, 0);
  bool ended;
  std::string line = ReadUntil(java, "\n", &ended);
  EXPECT_TRUE(ended);
  ASSERT_FALSE(line.empty());
  // The kernel takes a line that starts with a digit for a key.
  EXPECT_FALSE(line[0] >= '0' && line[0] <= '9') << line;
  EXPECT_TRUE(AtEnd(java));
  EXPECT_EQ(ExitStatus(), 1);
}

TEST_F(KovraletManager, RefusesACommandLineWithoutAPortAndHost) {
  std::vector<std::string> full = CommandLine();
  const size_t portAt = 10;
  ASSERT_EQ(full[portAt], std::to_string(port_));
  struct Case {
    const char *what;
    std::vector<std::string> args;
  } cases[] = {
      {"no host", std::vector<std::string>(full.begin(), full.begin() + portAt + 1)},
      {"a port that is no number", full},
      {"port 0", full},
      {"a port above 65535", full},
  };
  cases[1].args[portAt] = "50625x";
  cases[2].args[portAt] = "0";
  cases[3].args[portAt] = "65536";
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    StartManager(true, c.args);
    EXPECT_EQ(ExitStatus(), 2);
  }
  // None of them came near the main socket.
  pollfd p{listener_, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);
}

TEST_F(KovraletManager, EndsWithStatus1WhenNobodyListensOnThePort) {
  // The port stays bound by a socket that never listens, so a connection is
  // refused and no other process on the machine can take the port meanwhile.
  close(listener_);
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener_, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len), 0);
  port_ = ntohs(a.sin_port);
  StartManager();
  EXPECT_EQ(ExitStatus(), 1);
}

TEST_F(KovraletManager, EndsWhenTheKernelRefusesItsKey) {
  int java = Connected();
  // The kernel's refusal: the accepted socket closed, nothing sent.
  close(java);
  peers_.clear();
  EXPECT_EQ(ExitStatus(), 0);
}

// The answer framing on the manager's connection: several answers in a row
// on one connection, so that an answer that leaves a byte behind or takes
// one too many shows in the next.
TEST_F(KovraletManager, AnswersAreFramedAsTheKernelReadsThem) {
  std::string longName(300, 'q');
  std::string cutMessage = ("unknown Kovralet class " + longName).substr(0, 127);
  // Two-byte characters from an even offset: byte 127 would be the second
  // half of one, which is cut with its first half.
  std::string wideName = "x";
  for (int i = 0; i < 100; i++) wideName += "\xc3\xa9";
  std::string wideCut = ("unknown Kovralet class " + wideName).substr(0, 126);
  struct Case {
    std::string request;
    std::string answer;  // the exact bytes
  } cases[] = {
      {std::string(kTestRequest) + " string abc", std::string(1, '\1') + Counted("abc")},
      {std::string(kTestRequest) + " string ", std::string(1, '\1') + Counted("")},
      {std::string(kTestRequest) + " none", std::string(1, '\0')},
      {"no.such.Kovralet", std::string("unknown Kovralet class no.such.Kovralet") + '\0'},
      {"java.lang.String arguments", std::string("class java.lang.String is not a Kovralet") + '\0'},
      {"com.oxbane.kovralets.Kovralet", std::string("cannot start Kovralet com.oxbane.kovralets.Kovralet: ")},
      // 127 bytes and the NUL: the kernel's 128 take the NUL with them.
      {longName, cutMessage + '\0'},
      {wideName, wideCut + '\0'},
      {"", std::string("unknown Kovralet class ") + '\0'},
  };
  int java = Connected();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    Request(java, c.request);
    if (c.answer.back() != '\0' && c.answer[0] != '\1') {
      // A message with the machine's own text after a fixed start.
      bool ended;
      std::string text = ReadUntil(java, std::string(1, '\0'), &ended);
      EXPECT_TRUE(ended);
      EXPECT_EQ(text.substr(0, c.answer.size()), c.answer);
      EXPECT_LE(text.size() + 1, 128u);
      EXPECT_EQ(text.find('\n'), std::string::npos);
      continue;
    }
    EXPECT_EQ(ReadBytes(java, c.answer.size()), c.answer);
  }
  // Still in step after all of them.
  Request(java, std::string(kTestRequest) + " string end");
  EXPECT_EQ(ReadBytes(java, 1 + 8), std::string(1, '\1') + Counted("end"));
}

TEST_F(KovraletManager, ALostAnswerIsServedByTheNextManager) {
  char marker[] = "/tmp/kovralet_lose_XXXXXX";
  ASSERT_TRUE(mkdtemp(marker) != nullptr);
  std::string file = std::string(marker) + "/lost";
  std::string request = std::string(kTestRequest) + " lose-once " + file;
  int java = Connected();
  Request(java, request);
  // The start of a string answer, then the end of the stream: the kernel's 255.
  EXPECT_EQ(ReadBytes(java, 16), std::string("\1\0\0", 3));
  EXPECT_EQ(ExitStatus(), 3);
  // The kernel starts the manager again and sends the same request.
  int again = Connected();
  Request(again, request);
  EXPECT_EQ(ReadBytes(again, 1 + 10), std::string(1, '\1') + Counted("again"));
  unlink(file.c_str());
  rmdir(marker);
}

TEST_F(KovraletManager, ANestedRequestLoopEndsWithItsTextResult) {
  int java = Connected();
  Request(java, std::string(kTestRequest) + " nested\neval x := 1;\nanswer done");
  EXPECT_EQ(ReadByte(java), 2);
  EXPECT_EQ(ReadByte(java), 8);
  EXPECT_EQ(ReadCounted(java), "x := 1;");
  // The evaluation's replies: a text, the prefix, the end.
  SendAll(java, std::string(1, '\x0a') + Counted("x := 1") + std::string(1, '\x13') + std::string(1, '\0'));
  EXPECT_EQ(ReadByte(java), 34);
  EXPECT_EQ(ReadCounted(java), "done");
  // The manager reads requests again.
  Request(java, std::string(kTestRequest) + " none");
  EXPECT_EQ(ReadByte(java), 0);
}

TEST_F(KovraletManager, AModelessKovraletAnswersAcml) {
  int java = Connected();
  Request(java, std::string(kTestKovralet) + " handle 5\nacml \"abc\";");
  EXPECT_EQ(ReadByte(java), 0);
  int kovralet = AcceptKovralet(5);
  // The ACML stream call: its name, the argument count, the arguments.
  SendAll(kovralet, std::string(1, '\x09') + Counted("ACML") + Counted("2") + Counted("\"hello\"") + Counted("5"));
  EXPECT_EQ(ReadByte(kovralet), 34);
  EXPECT_EQ(ReadCounted(kovralet), "\"abc\";");
  EXPECT_TRUE(AtEnd(kovralet));
}

TEST_F(KovraletManager, ModalKovraletsNest) {
  int java = Connected();
  Request(java, std::string(kTestKovralet) + " handle 1\neval _kovralet(inner, 2);\nanswer outer");
  EXPECT_EQ(ReadByte(java), 0);
  int outer = AcceptKovralet(1);
  EXPECT_EQ(ReadByte(outer), 8);
  EXPECT_EQ(ReadCounted(outer), "_kovralet(inner, 2);");
  // While the outer one's statement runs, the kernel starts the inner one.
  Request(java, std::string(kTestKovralet) + " handle 2\nanswer inner");
  EXPECT_EQ(ReadByte(java), 0);
  int inner = AcceptKovralet(2);
  EXPECT_EQ(ReadByte(inner), 34);
  EXPECT_EQ(ReadCounted(inner), "inner");
  EXPECT_TRUE(AtEnd(inner));
  // The outer statement's end; then the outer result.
  SendAll(outer, std::string(1, '\x0a') + Counted("inner") + std::string(1, '\0'));
  EXPECT_EQ(ReadByte(outer), 34);
  EXPECT_EQ(ReadCounted(outer), "outer");
  EXPECT_TRUE(AtEnd(outer));
}

TEST_F(KovraletManager, AKovraletGivenAnotherHandleGivesUp) {
  int java = Connected();
  Request(java, std::string(kTestKovralet) + " handle 4\nanswer never");
  EXPECT_EQ(ReadByte(java), 0);
  int kovralet = AcceptKovralet(9);
  EXPECT_TRUE(AtEnd(kovralet));
}

TEST_F(KovraletManager, InterruptClosesRunningKovraletsAndServingGoesOn) {
  int java = Connected();
  Request(java, std::string(kTestKovralet) + " handle 3\nwait");
  EXPECT_EQ(ReadByte(java), 0);
  int kovralet = AcceptKovralet(3);
  Request(java, "<interrupt>");
  EXPECT_TRUE(AtEnd(kovralet));
  Request(java, std::string(kTestRequest) + " string after");
  EXPECT_EQ(ReadBytes(java, 1 + 10), std::string(1, '\1') + Counted("after"));
}

// An interrupt that comes while a Kovralet is still connecting: its
// connection is closed all the same, though its hand-shake is never answered.
TEST_F(KovraletManager, AnInterruptWhileAKovraletConnectsClosesItsConnection) {
  int java = Connected();
  Request(java, std::string(kTestKovralet) + " handle 7\nwait");
  EXPECT_EQ(ReadByte(java), 0);
  Request(java, "<interrupt>");
  // Answered after the interrupt was served.
  Request(java, std::string(kTestRequest) + " string after");
  EXPECT_EQ(ReadBytes(java, 1 + 10), std::string(1, '\1') + Counted("after"));
  int kovralet = Accept();
  ASSERT_GE(kovralet, 0);
  // Its hand-shake, when it got that far, then the end.
  ReadBytes(kovralet, 4 + 4 + sizeof kKey);
  EXPECT_TRUE(AtEnd(kovralet));
}

TEST_F(KovraletManager, QuitEndsTheProcessWithKovraletsRunning) {
  int java = Connected();
  Request(java, std::string(kTestKovralet) + " handle 6\nwait");
  EXPECT_EQ(ReadByte(java), 0);
  int kovralet = AcceptKovralet(6);
  Request(java, "<quit>");
  EXPECT_TRUE(AtEnd(kovralet));
  EXPECT_TRUE(AtEnd(java));
  EXPECT_EQ(ExitStatus(), 0);
}

// The version check's program: the first line read by the kernel's rule (the
// text before its second '.', as a decimal number) names a Java that runs
// Kovralets.
TEST_F(KovraletManager, TheVersionProgramPrintsTheVersionOnItsFirstLine) {
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string program = kJavaProgram, classpath = "-classpath", dir = kJavaDir, name = "version";
  char *argv[] = {&program[0], &classpath[0], &dir[0], &name[0], nullptr};
  ASSERT_EQ(posix_spawn(&pid_, kJavaProgram, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  bool ended;
  std::string line = ReadUntil(out[0], "\n", &ended);
  close(out[0]);
  EXPECT_TRUE(ended);
  EXPECT_EQ(ExitStatus(), 0);
  size_t first = line.find('.');
  std::string head = first == std::string::npos ? line : line.substr(0, line.find('.', first + 1));
  char *end = nullptr;
  double v = strtod(head.c_str(), &end);
  EXPECT_TRUE(end != head.c_str()) << line;
  EXPECT_GE(v, 1.3) << line;
}

}  // namespace
