// The Kovralets against the real JVM and our application manager: the kernel
// (in this process) starts the manager, which connects back to a main
// socket of the test's own; requests, answers, the Kovralets' connections
// and the _jvm options are checked as the kernel sees them. One manager
// serves the tests that can share it: a JVM start is the slow part.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "interface/hostapi.h"
#include "link/krf.h"

namespace {

#if defined(KOVRA_JAVA_DIR) && defined(KOVRA_JAVA_PROGRAM)
constexpr const char *kJavaDir = KOVRA_JAVA_DIR;
constexpr const char *kJavaProgram = KOVRA_JAVA_PROGRAM;
#else
constexpr const char *kJavaDir = nullptr;
constexpr const char *kJavaProgram = nullptr;
#endif

using builtin_test::Parse;
using builtin_test::Print;

constexpr char kKey[] = "8080271828182845904523536028747135266249";
const std::string kRequest = "com.oxbane.kovralets.test.TestRequest ";
const std::string kKovralet = "com.oxbane.kovralets.test.TestKovralet ";

// The stream calls the kernel sent to the front end (the default table's,
// with no front end attached), as NAME(arguments).
std::vector<std::string> FrontEndCalls;

template <const char *Name>
DAG Record(void *, DAG arguments) {
  FrontEndCalls.push_back(std::string(Name) + "(" + Print(arguments) + ")");
  return EmptyExpseq;
}
constexpr char kKovraletStream[] = "KOVRALET";
constexpr char kStatusStream[] = "KOVRALET_STATUS";
constexpr char kPipeStream[] = "KOVRALETPIPE";
constexpr char kCharStream[] = "CHAR";
constexpr char kPrintStream[] = "PRINT";

std::string ErrorText(DAG e) {
  if (!IsType(e, ERROR)) return "<not an error: " + Print(e) + ">";
  DAG s = DagOp(e, 1);
  DAG first = IsType(s, EXPSEQ) ? DagOp(s, 1) : s;
  return IsType(first, STRING) ? DagText(first) : Print(first);
}

// The text of a STRING answer, or what the answer was instead.
std::string Text(DAG x) {
  if (IsType(x, STRING)) return DagText(x);
  if (IsType(x, ERROR)) return "<error: " + ErrorText(x) + ">";
  return "<" + Print(x) + ">";
}

DAG Jvm(const std::string &options) { return HandleJvmOptions(nullptr, builtin_test::Args(options)); }

class Kovralets : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool installed = false;
    if (!installed) {
      InstallPredefinedNames(0);
      // The Kovralets' statements are evaluated for kernel 1.
      InstallHostStreamHandlers(1);
    }
    installed = true;
    KernelOptions.gridNode = -1;
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(listener_, 8);
    socklen_t n = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &n);
    MainSocket = listener_;
    MainAddress = a;
    snprintf(ConnectionKey, sizeof ConnectionKey, "%s", kKey);
    StreamTable *t = GetDefaultStreamTable();
    for (auto [name, handler] : Recorders()) saved_.push_back({name, LookUpStreamHandler(t, name)});
  }

  static const std::vector<std::pair<const char *, StreamHandler>> &Recorders() {
    static const std::vector<std::pair<const char *, StreamHandler>> recorders = {
        {kKovraletStream, Record<kKovraletStream>}, {kStatusStream, Record<kStatusStream>},
        {kPipeStream, Record<kPipeStream>},         {kCharStream, Record<kCharStream>},
        {kPrintStream, Record<kPrintStream>}};
    return recorders;
  }

  static void TearDownTestSuite() {
    QuitKovraletConnection();
    StreamTable *t = GetDefaultStreamTable();
    for (auto &[name, handler] : saved_) ReplaceStreamHandler(t, name, handler);
    saved_.clear();
    MainSocket = -1;
    close(listener_);
  }

  void SetUp() override {
    if (kJavaProgram == nullptr || access(kJavaProgram, X_OK) != 0) GTEST_SKIP() << "no java in this build";
    // Settings as a fresh kernel has them, the manager kept when one runs.
    if (!IsJavaRunning()) InitKovraletState();
    std::string program = kJavaProgram;
    std::string jre = program.substr(0, program.rfind('/') + 1);
    ASSERT_EQ(Print(Jvm("javadir = \"" + std::string(kJavaDir) + "\", jredir = \"" + jre + "\"")).find("Error"),
              std::string::npos);
    // The link's first request loop puts its own output handlers in the
    // default table: the recorders go in again for each test.
    for (auto [name, handler] : Recorders()) AddStreamHandler(GetDefaultStreamTable(), name, handler);
    FrontEndCalls.clear();
  }

  void TearDown() override {
    // Kovralets a test left running end with it.
    CloseOtherConnections(nullptr);
    UseJavaGui(0);
  }

  // The manager running, its start's announcement forgotten.
  static void ManagerRunning() {
    ASSERT_EQ(Text(Request(kRequest + "string up")), "up");
    FrontEndCalls.clear();
  }

  static DAG Request(const std::string &text, DAG prefix = nullptr) {
    return SendKovraletRequest(prefix, text.c_str(), 1);
  }

  // Nothing is waiting to be accepted on the main socket.
  static bool NobodyConnecting() {
    pollfd p{listener_, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }

  static int listener_;
  static std::vector<std::pair<const char *, StreamHandler>> saved_;
};
int Kovralets::listener_ = -1;
std::vector<std::pair<const char *, StreamHandler>> Kovralets::saved_;

// Several answers on one connection, so that an answer read a byte short or
// long shows in the next; the start is announced once, the prefix comes
// before the text.
TEST_F(Kovralets, AnswersAreReadByTheirFirstByte) {
  QuitKovraletConnection();
  struct Case {
    std::string prefix, text, expected;
  } cases[] = {
      {"", kRequest + "string abc", "abc"},
      {"", kRequest + "string ", ""},
      {"", kRequest + "none", "<<null>>"},
      {"", "no.such.Kovralet", "<error: unknown Kovralet class no.such.Kovralet>"},
      {"", kRequest + "error short text", "<error: short text>"},
      {kRequest.substr(0, 20), kRequest.substr(20) + "string split", "split"},
      {"", kRequest + "nested\neval kovralet_x := 6 * 7:\nanswer done", "done"},
      {"", kRequest + "string end", "end"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    DAG answer = Request(c.text, c.prefix.empty() ? nullptr : strinstall(c.prefix.c_str()));
    EXPECT_EQ(answer == nullptr ? "<<null>>" : Text(answer), c.expected);
  }
  EXPECT_TRUE(IsJavaRunning());
  // The nested loop's statement ran in this kernel.
  EXPECT_EQ(Print(eval(Parse("kovralet_x"), nullptr, CurrentThreadState())), "42");
  EXPECT_EQ(FrontEndCalls, std::vector<std::string>{"CHAR(\"Initializing Java runtime environment.\\n\")"});
  EXPECT_EQ(Print(Jvm("status, isrunning")), "running, true");
}

TEST_F(Kovralets, AnErrorTextIsCutAt128Bytes) {
  std::string text(200, 'e');
  EXPECT_EQ(Text(Request(kRequest + "error " + text)), "<error: " + text.substr(0, 128) + ">");
  // The rest of that answer is still on the socket: the manager goes.
  QuitKovraletConnection();
  EXPECT_FALSE(IsJavaRunning());
}

TEST_F(Kovralets, ALostConnectionStartsTheManagerAgainAndSendsTheRequestOnce) {
  char marker[] = "/tmp/kovralets_lose_XXXXXX";
  ASSERT_TRUE(mkdtemp(marker) != nullptr);
  std::string file = std::string(marker) + "/lost";
  ASSERT_EQ(Text(Request(kRequest + "string first")), "first");
  FrontEndCalls.clear();
  EXPECT_EQ(Text(Request(kRequest + "lose-once " + file)), "again");
  // The new start is announced as the first was.
  EXPECT_EQ(FrontEndCalls, std::vector<std::string>{"CHAR(\"Initializing Java runtime environment.\\n\")"});
  EXPECT_EQ(Text(Request(kRequest + "string after")), "after");
  unlink(file.c_str());
  rmdir(marker);
}

TEST_F(Kovralets, DisabledKovraletsRefuseOnlyCheckedRequests) {
  ASSERT_EQ(Text(Request(kRequest + "string up")), "up");
  DisableKovralets();
  EXPECT_EQ(ErrorText(Request(kRequest + "string x")), "Kovralets are disabled");
  EXPECT_EQ(Text(SendKovraletRequest(nullptr, (kRequest + "string unchecked").c_str(), 0)), "unchecked");
  EXPECT_EQ(ErrorText(StartKovralet((kKovralet + "answer x").c_str(), 4, 1, nullptr)), "Kovralets are disabled");
  EXPECT_EQ(ErrorText(StartKovraletHandler(nullptr, builtin_test::Args("\"x\", 4"))), "Kovralets are disabled");
  EXPECT_EQ(ErrorText(Jvm("start")), "Kovralets are disabled");
  QuitKovraletConnection();
}

TEST_F(Kovralets, AModelessKovraletAnswersAcmlThroughItsHandle) {
  EXPECT_EQ(Text(StartKovralet((kKovralet + "handle 5\nacml \"abc\";").c_str(), 5, 0, nullptr)), "_kovralet5");
  // Its connection is in the list with the handle, and stays there.
  ClientConnection *c = FindConnectionByHandle(5);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ConnectionKovraletFlag(c), 0u);
  // The quotes and the ';' of the answer go.
  EXPECT_EQ(Text(SendAcmlToKovralet(nullptr, builtin_test::Args("\"hello\", 5"))), "abc");
  EXPECT_EQ(ErrorText(SendAcmlToKovralet(nullptr, builtin_test::Args("\"hello\", 77"))), "invalid Kovralet handle");
  // A Kovralet that waits for nothing is not sent to.
  EXPECT_EQ(ForwardAcmlToKovralet(nullptr, builtin_test::Args("\"hello\", 5")), EmptyExpseq);
  // The stream handler's third argument "modeless" starts one the same way.
  EXPECT_EQ(Text(StartKovraletHandler(nullptr, builtin_test::Args("\"" + kKovralet + "handle 9\", 9, \"modeless\""))),
            "_kovralet9");
  // stop refuses while another connection than the front end's is open.
  EXPECT_EQ(ErrorText(Jvm("\"stop\"")), "cannot close connection while Kovralets are running");
  EXPECT_TRUE(IsJavaRunning());
}

// The modal Kovralet 1 starts the modal Kovralet 2 from a statement it has
// the kernel evaluate; thiskovralet follows the innermost one, and the front
// end hears of the outermost start and end only.
TEST_F(Kovralets, ModalKovraletsNestWithOneStartAndOneStop) {
  ManagerRunning();
  AssignStatementValue(naminstall("thiskovralet"), naminstall("thiskovralet"), CurrentThreadState());
  std::string inner = kKovralet + "handle 2\\neval inner_this := thiskovralet:\\nanswer inner";
  std::string outer = kKovralet + "handle 1\neval outer_before := thiskovralet:\neval inner_answer := streamcall(INTERFACE_ADML(\"" +
                      inner + "\", 2)):\neval outer_after := thiskovralet:\nanswer outer";
  EXPECT_EQ(Text(StartKovralet(outer.c_str(), 1, 1, nullptr)), "outer");
  auto value = [](const char *name) { return Print(eval(Parse(name), nullptr, CurrentThreadState())); };
  EXPECT_EQ(value("outer_before"), "1");
  EXPECT_EQ(value("inner_this"), "2");
  EXPECT_EQ(value("inner_answer"), "\"inner\"");
  EXPECT_EQ(value("outer_after"), "1");
  EXPECT_EQ(value("thiskovralet"), "thiskovralet");
  EXPECT_EQ(FrontEndCalls, (std::vector<std::string>{"KOVRALET_STATUS(\"start\")", "KOVRALET_STATUS(\"stop\")"}));
  // Both connections are closed.
  EXPECT_EQ(FindConnectionByHandle(1), nullptr);
  EXPECT_EQ(FindConnectionByHandle(2), nullptr);
}

// The request loop serving the front end holds its connection's mutex; a
// modal Kovralet is served with it let go, so that other threads can send
// to the front end meanwhile. Here such a thread takes it, then ends the
// Kovralet, which waits for that.
TEST_F(Kovralets, TheFrontEndsConnectionIsFreeWhileAModalKovraletRuns) {
  ManagerRunning();
  ClientConnection *main = AcceptClientConnection2(1, 1, 0);
  ASSERT_EQ(MainConnection, main);
  LockConnection(main);
  LockConnection(main);
  std::atomic<bool> taken{false};
  std::thread other([&] {
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 10;
    if (pthread_mutex_timedlock(&main->mutex, &until) == 0) {
      taken = true;
      pthread_mutex_unlock(&main->mutex);
    }
    CloseOtherConnections(main);
  });
  DAG result = StartKovralet((kKovralet + "handle 8\nwait").c_str(), 8, 1, nullptr);
  // Both holds are back.
  EXPECT_EQ(GiveBackHolds(main), 2);
  TakeHoldsBack(main, 2);
  UnlockConnection(main);
  UnlockConnection(main);
  other.join();
  EXPECT_TRUE(taken);
  EXPECT_EQ(ErrorText(result), "computation interrupted");
  {
    ListLock list(true);
    UnlinkConnection(main);
  }
  ReleaseConnection(main);
}

TEST_F(Kovralets, AKovraletThatEndsWithoutAnAnswerIsAnInterruption) {
  ManagerRunning();
  EXPECT_EQ(ErrorText(StartKovralet((kKovralet + "handle 3").c_str(), 3, 1, nullptr)), "computation interrupted");
  EXPECT_EQ(FrontEndCalls, (std::vector<std::string>{"KOVRALET_STATUS(\"start\")", "KOVRALET_STATUS(\"stop\")"}));
  // An error answer starts nothing and accepts nothing.
  FrontEndCalls.clear();
  EXPECT_EQ(ErrorText(StartKovralet("no.such.Kovralet", 3, 1, nullptr)), "unknown Kovralet class no.such.Kovralet");
  EXPECT_TRUE(FrontEndCalls.empty());
  EXPECT_TRUE(NobodyConnecting());
}

TEST_F(Kovralets, AnInterruptClosesRunningKovraletsOnly) {
  DAG name = naminstall("thiskovralet");
  AssignStatementValue(name, ImmediateInt(7), CurrentThreadState());
  ASSERT_EQ(Text(Request(kRequest + "string up")), "up");
  // Nothing to close: nothing is sent and thiskovralet stays.
  InterruptKovralets(nullptr);
  EXPECT_EQ(Print(eval(name, nullptr, CurrentThreadState())), "7");
  EXPECT_EQ(Text(StartKovralet((kKovralet + "handle 6\nwait").c_str(), 6, 0, nullptr)), "_kovralet6");
  InterruptKovralets(nullptr);
  EXPECT_EQ(FindConnectionByHandle(6), nullptr);
  EXPECT_EQ(Print(eval(name, nullptr, CurrentThreadState())), "thiskovralet");
  // The manager serves on, and stop now ends it.
  EXPECT_EQ(Text(Request(kRequest + "string after")), "after");
  EXPECT_EQ(Print(Jvm("\"stop\"")), "true");
  EXPECT_FALSE(IsJavaRunning());
}

TEST_F(Kovralets, AStartWithoutTheManagersJarStartsNoProcess) {
  QuitKovraletConnection();
  char dir[] = "/tmp/kovralets_nojar_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir) != nullptr);
  Jvm("javadir = \"" + std::string(dir) + "\"");
  EXPECT_EQ(ErrorText(Jvm("start")), "unable to open " + std::string(dir) + "/kovraclient.jar");
  EXPECT_FALSE(IsJavaRunning());
  EXPECT_TRUE(NobodyConnecting());
  // use_jar off needs KOVRA_ROOT for the class path.
  char *root = getenv("KOVRA_ROOT");
  std::string saved = root != nullptr ? root : "";
  unsetenv("KOVRA_ROOT");
  Jvm("use_jar = false");
  EXPECT_EQ(ErrorText(Jvm("command")), "Cannot start JVM. KOVRA_ROOT not defined.");
  if (root != nullptr) setenv("KOVRA_ROOT", saved.c_str(), 1);
  rmdir(dir);
}

// A java that never starts the manager: the time-out runs the version
// check, whose first line decides between the two messages.
TEST_F(Kovralets, ATimeOutNamesAJavaTooOldByItsVersion) {
  QuitKovraletConnection();
  char dir[] = "/tmp/kovralets_fakejava_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir) != nullptr);
  std::string java = std::string(dir) + "/java";
  struct Case {
    const char *version, *expected;
  } cases[] = {
      {"1.2.2", "java version 1.2.2 is too old to run Kovralets"},
      // Read up to the second '.': 1.1.
      {"1.10.0", "java version 1.10.0 is too old to run Kovralets"},
      {"0.9.1", "java version 0.9.1 is too old to run Kovralets"},
      // A line that is no number reads as 0: not a version too old.
      {"unknown",
       "connection request timed out.  Kovra could not establish a connection to the Kovralet application "
       "manager.  Use Kovralets:-Tools:-SetTimeout(120) to increase the maximum time allowed for establishing "
       "the initial connection.  Consult the Kovra documentation if problems persist."},
      {"17.0.15",
       "connection request timed out.  Kovra could not establish a connection to the Kovralet application "
       "manager.  Use Kovralets:-Tools:-SetTimeout(120) to increase the maximum time allowed for establishing "
       "the initial connection.  Consult the Kovra documentation if problems persist."},
  };
  Jvm("jredir = \"" + std::string(dir) + "/\", timeout = 1");
  // The key goes in the manager's environment, in place of one already there.
  setenv("KOVRA_LINK_KEY", "12345", 1);
  setenv("KOVRALETS_TEST_MARK", "kept", 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    FILE *f = fopen(java.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The manager's run leaves its environment behind.
    fprintf(f, "#!/bin/sh\nfor a; do last=$a; done\nif [ \"$last\" = version ]; then echo %s; else env > %s/env; fi\n",
            c.version, dir);
    fclose(f);
    chmod(java.c_str(), 0755);
    EXPECT_EQ(ErrorText(Jvm("start")), c.expected);
    EXPECT_FALSE(IsJavaRunning());
  }
  unsetenv("KOVRA_LINK_KEY");
  unsetenv("KOVRALETS_TEST_MARK");
  std::vector<std::string> keys;
  bool marked = false;
  FILE *env = fopen((std::string(dir) + "/env").c_str(), "r");
  ASSERT_NE(env, nullptr);
  char line[4096];
  while (fgets(line, sizeof line, env) != nullptr) {
    if (strncmp(line, "KOVRA_LINK_KEY=", 15) == 0) keys.push_back(line);
    marked = marked || strcmp(line, "KOVRALETS_TEST_MARK=kept\n") == 0;
  }
  fclose(env);
  unlink((std::string(dir) + "/env").c_str());
  EXPECT_EQ(keys, std::vector<std::string>{"KOVRA_LINK_KEY=" + std::string(kKey) + "\n"});
  EXPECT_TRUE(marked);
  // No java at all: neither the manager nor the version program starts.
  unlink(java.c_str());
  EXPECT_EQ(ErrorText(Jvm("start")),
            "unable to execute java.  Check to make sure you have a Java Runtime Environment (JRE) installed.  "
            "Visit the Kovra documentation for more information.\n");
  rmdir(dir);
}

// A manager that never connects keeps the kernel no longer than the user
// lets it: an interrupt ends the wait.
TEST_F(Kovralets, AnInterruptEndsTheWaitForTheManager) {
  QuitKovraletConnection();
  char dir[] = "/tmp/kovralets_silentjava_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir) != nullptr);
  std::string java = std::string(dir) + "/java";
  FILE *f = fopen(java.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("#!/bin/sh\nexec sleep 30\n", f);
  fclose(f);
  chmod(java.c_str(), 0755);
  Jvm("jredir = \"" + std::string(dir) + "/\", timeout = 60");
  InterruptPending = 1;
  std::string error = ErrorText(Jvm("start"));
  InterruptPending = 0;
  EXPECT_EQ(error, "computation interrupted");
  EXPECT_FALSE(IsJavaRunning());
  QuitKovraletConnection();
  unlink(java.c_str());
  rmdir(dir);
}

// The manager's line on the main socket, played by the test: a key that is
// not the kernel's is refused, any other text is the failure itself.
TEST_F(Kovralets, TheFirstLineOfTheManagerIsItsKeyOrItsFailure) {
  QuitKovraletConnection();
  struct Case {
    const char *line, *expected;
  } cases[] = {
      {"1234567890\n", "unauthorized remote connection"},
      {"8080271828182845904523536028747135266248\n", "unauthorized remote connection"},
      {"application manager started without a connection key\n",
       "application manager started without a connection key"},
      {"", "lost connection to app-manager"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    std::thread peer([&] {
      int s = socket(AF_INET, SOCK_STREAM, 0);
      connect(s, reinterpret_cast<const sockaddr *>(&MainAddress), sizeof MainAddress);
      send(s, c.line, strlen(c.line), MSG_NOSIGNAL);
      close(s);
    });
    std::string error;
    EXPECT_EQ(AwaitJavaConnection(-1, &error), 0);
    peer.join();
    EXPECT_EQ(error, c.expected);
    EXPECT_FALSE(IsJavaRunning());
  }
}

// A manager the test plays, with the right key: on top, the kernel asks it
// for its window's pipe and hands a text it answers to the front end.
TEST_F(Kovralets, AnAcceptedManagerIsAskedForItsWindowPipeWhenOnTop) {
  QuitKovraletConnection();
  char pid[32];
  snprintf(pid, sizeof pid, "%lx", (unsigned long)getpid());
  for (bool onTop : {true, false}) {
    SCOPED_TRACE(onTop);
    FrontEndCalls.clear();
    Jvm(std::string("kovralets_on_top = ") + (onTop ? "true" : "false"));
    std::string received;
    std::thread peer([&] {
      int s = socket(AF_INET, SOCK_STREAM, 0);
      connect(s, reinterpret_cast<const sockaddr *>(&MainAddress), sizeof MainAddress);
      std::string line = std::string(kKey) + "\n";
      send(s, line.data(), line.size(), MSG_NOSIGNAL);
      char b;
      bool answered = !onTop;
      while (recv(s, &b, 1, 0) == 1) {
        received.push_back(b);
        if (b == '\0' && !answered) {
          send(s, "pipe-7", 7, MSG_NOSIGNAL);
          answered = true;
        }
      }
      close(s);
    });
    std::string error;
    EXPECT_EQ(AwaitJavaConnection(-1, &error), 1) << error;
    EXPECT_TRUE(IsJavaRunning());
    QuitKovraletConnection();
    peer.join();
    std::string quit("<quit>", 7);
    EXPECT_EQ(received, onTop ? std::string("<get_kovralet_pipe>") + pid + std::string(1, '\0') + quit : quit);
    EXPECT_EQ(FrontEndCalls, onTop ? std::vector<std::string>{"KOVRALETPIPE(\"pipe-7\")"} : std::vector<std::string>{});
  }
  // A manager that goes away instead of answering is no connection.
  Jvm("kovralets_on_top = true");
  std::thread peer([] {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    connect(s, reinterpret_cast<const sockaddr *>(&MainAddress), sizeof MainAddress);
    std::string line = std::string(kKey) + "\n";
    send(s, line.data(), line.size(), MSG_NOSIGNAL);
    char b;
    while (recv(s, &b, 1, 0) == 1 && b != '\0') {
    }
    close(s);
  });
  std::string error;
  EXPECT_EQ(AwaitJavaConnection(-1, &error), 0);
  // Were the peer kept, it would be ended here.
  QuitKovraletConnection();
  peer.join();
  EXPECT_EQ(error, "lost connection to app-manager");
  EXPECT_FALSE(IsJavaRunning());
}

// However long the time-out, the manager's line is waited for until it ends
// (a wait in milliseconds cut to 32 bits was one of well under a second).
TEST_F(Kovralets, ALongTimeOutWaitsForTheKeyLineAsLong) {
  QuitKovraletConnection();
  Jvm("kovralets_on_top = false");
  std::thread peer([] {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    connect(s, reinterpret_cast<const sockaddr *>(&MainAddress), sizeof MainAddress);
    // A manager slow to say its key, as a loaded machine's may be.
    timespec pause = {1, 500 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    std::string line = std::string(kKey) + "\n";
    send(s, line.data(), line.size(), MSG_NOSIGNAL);
    char b;
    while (recv(s, &b, 1, 0) == 1) {
    }
    close(s);
  });
  std::string error;
  // 4294968 s is 4294968000 ms, 704 more than 2^32.
  EXPECT_EQ(AwaitJavaConnection(4294968, &error), 1) << error;
  QuitKovraletConnection();
  peer.join();
}

// start[debug] starts no process: it says where the kernel listens and
// waits for a manager started by hand.
TEST_F(Kovralets, ADebugStartWaitsForAManagerStartedByHand) {
  QuitKovraletConnection();
  Jvm("kovralets_on_top = false");
  std::thread peer([] {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    connect(s, reinterpret_cast<const sockaddr *>(&MainAddress), sizeof MainAddress);
    std::string line = std::string(kKey) + "\n";
    send(s, line.data(), line.size(), MSG_NOSIGNAL);
    char b;
    while (recv(s, &b, 1, 0) == 1) {
    }
    close(s);
  });
  EXPECT_EQ(Print(Jvm("start[debug]")), "true");
  EXPECT_TRUE(IsJavaRunning());
  QuitKovraletConnection();
  peer.join();
  EXPECT_EQ(FrontEndCalls, std::vector<std::string>{"PRINT(\"Server bound on port " +
                                                    std::to_string(ntohs(MainAddress.sin_port)) + "\")"});
}

// The command line: an argument vector, the key in none of its words.
TEST_F(Kovralets, TheCommandLineNamesTheManagerAndNoKey) {
  Jvm("java_args = \"-Xmx64m  -Dx=1 -Dy=2\", logging = on");
  std::vector<std::string> words;
  std::string error;
  ASSERT_EQ(BuildJavaCommandLine(4711, "localhost", &words, &error), 1);
  std::string program = kJavaProgram;
  std::vector<std::string> expected = {program.substr(0, program.rfind('/') + 1) + "java",
                                       "-classpath",
                                       std::string(kJavaDir) + "/*",
                                       "-Xmx64m",
                                       "-Dx=1",
                                       "-Dy=2",
                                       "-Dkovra.logging=on",
                                       "-Dkovra.java.path=" + std::string(kJavaDir)};
  ASSERT_GE(words.size(), expected.size() + 10);
  EXPECT_EQ(std::vector<std::string>(words.begin(), words.begin() + expected.size()), expected);
  std::vector<std::string> tail(words.end() - 8, words.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"com.oxbane.applicationmanager.ApplicationManager", "50588", "dummy",
                                             "4711", "localhost", "com.oxbane.kovralets.KovraletContext", "-command",
                                             "nothing"}));
  for (const std::string &w : words) EXPECT_EQ(w.find(kKey), std::string::npos) << w;
  EXPECT_EQ(Print(Jvm("command")).find(kKey), std::string::npos);
}

// The JRE's bin directory named by the environment is put before "java"
// with one separator.
TEST_F(Kovralets, TheJreDirectoryFromTheEnvironmentEndsWithASeparator) {
  auto saved = [](const char *name) {
    const char *v = getenv(name);
    return std::pair<bool, std::string>(v != nullptr, v != nullptr ? v : "");
  };
  auto bin = saved("KOVRA_JRE_BIN"), path = saved("KOVRA_JRE_PATH");
  struct Case {
    const char *bin, *path, *expected;
  } cases[] = {
      {"/opt/jre/bin", nullptr, "/opt/jre/bin/"},
      {"/opt/jre/bin/", nullptr, "/opt/jre/bin/"},
      {nullptr, "/usr/lib/jre", "/usr/lib/jre/"},
      {"/first", "/second", "/first/"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    for (auto [name, value] : {std::pair{"KOVRA_JRE_BIN", c.bin}, std::pair{"KOVRA_JRE_PATH", c.path}}) {
      if (value != nullptr)
        setenv(name, value, 1);
      else
        unsetenv(name);
    }
    InitJavaPaths();
    DAG jre = Jvm("jredir");
    EXPECT_EQ(IsType(jre, NAME) ? std::string(DagText(jre)) : Print(jre), c.expected);
  }
  for (auto &[name, value] : {std::pair{"KOVRA_JRE_BIN", bin}, std::pair{"KOVRA_JRE_PATH", path}}) {
    if (value.first)
      setenv(name, value.second.c_str(), 1);
    else
      unsetenv(name);
  }
}

// In Java-GUI mode the front end hosts the Java side: the start sends it the
// key, requests go to it as stream calls, and no process is started.
TEST_F(Kovralets, InJavaGuiModeOnlyTheFrontEndIsTold) {
  QuitKovraletConnection();
  UseJavaGui(1);
  EXPECT_EQ(IsJavaGui(), 1);
  EXPECT_EQ(Print(Jvm("start")), "true");
  EXPECT_EQ(FrontEndCalls, std::vector<std::string>{"KOVRALET(\"authentication_code\", \"" + std::string(kKey) + "\")"});
  FrontEndCalls.clear();
  EXPECT_EQ(Request("text", strinstall("prefix ")), nullptr);
  EXPECT_EQ(FrontEndCalls, std::vector<std::string>{"KOVRALET(\"adml\", \"text\")"});
  FrontEndCalls.clear();
  QuitKovraletConnection();
  EXPECT_TRUE(FrontEndCalls.empty());
  EXPECT_TRUE(NobodyConnecting());
  // The front end's stand-in for the Java side goes with the mode, however
  // it ends: a quit after it leaves the kernel's standard input alone.
  EXPECT_EQ(Print(Jvm("test_kovralet_stream = false")), "true");
  EXPECT_FALSE(IsJavaRunning());
  std::vector<std::function<void()>> ends = {[] { UseJavaGui(0); }, [] { SetKRFoffset(0); }};
  for (auto &end : ends) {
    UseJavaGui(1);
    EXPECT_EQ(Print(Jvm("start")), "true");
    end();
    EXPECT_EQ(IsJavaGui(), 0);
    EXPECT_FALSE(IsJavaRunning());
    QuitKovraletConnection();
    EXPECT_NE(fcntl(0, F_GETFD), -1);
  }
  InitKovraletState();
}

// The command line: -N disables the Kovralets; -O and -t leave the locale's
// warning and the help browser to a Java front end (a host that asked for
// the Java GUI mode before the start).
TEST_F(Kovralets, CommandLineOptionsFollowTheJavaGuiMode) {
  auto parse = [](std::vector<std::string> words) {
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    char missing[256] = {}, buffer[512] = {};
    EXPECT_NE(ParseCommandLine(int(words.size()), argv.data(), missing, buffer, sizeof buffer), 0) << buffer;
  };
  IFVars saved = InterfaceTemplate;
  for (bool gui : {false, true}) {
    SCOPED_TRACE(gui);
    UseJavaGui(gui ? 1 : 0);
    InterfaceTemplate.helpbrowser = 's';
    int warnings = StartupWarningCount();
    parse({"kovra", "-O", "no_such_locale", "-t"});
    EXPECT_EQ(StartupWarningCount() - warnings, gui ? 0 : 1);
    EXPECT_EQ(InterfaceTemplate.helpbrowser, gui ? 's' : 't');
  }
  InterfaceTemplate = saved;
  UseJavaGui(0);
  // Disabled comes before every other answer.
  parse({"kovra"});
  EXPECT_EQ(ErrorText(StartKovraletHandler(nullptr, builtin_test::Args("\"x\""))), "incorrect number of arguments");
  parse({"kovra", "-N"});
  EXPECT_EQ(ErrorText(StartKovraletHandler(nullptr, builtin_test::Args("\"x\""))), "Kovralets are disabled");
}

}  // namespace
