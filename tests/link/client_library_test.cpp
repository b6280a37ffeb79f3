// The client library against a fake kernel on a loopback socket (the exact
// bytes of each frame, and each reply kind's callback) and against real
// kserver processes (start, evaluation, callbacks, interrupt, disconnect and
// quit with no process left). The suites that start kservers are named
// KrfPortClient*: a kserver binds the first free port from 50625, under the
// CTest lock krf_port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "builtins/builtins.h"
#include "interface/hostapi.h"
#include "link/kovra_client.h"
#include "link/krf.h"
#include "link_records.h"
#include "io/io.h"
#include "platform/frontend_interrupt.h"
#include "threads/threads.h"

namespace {

using link_test::CountedString;

constexpr const char *kFakeKey = "client-library-test-key-2718281828";

std::string Int32(int32_t v) {
  std::string s(4, '\0');
  PutInt32BigEndian(reinterpret_cast<unsigned char *>(&s[0]), v);
  return s;
}
std::string Handle(int64_t h) { return std::string(reinterpret_cast<const char *>(&h), 8); }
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

// ---- What the host's callbacks saw ----

struct Seen {
  std::vector<std::string> events;
  const char *readLineAnswer = "7;";
  const char *streamAnswer = "answered";
  RemoteKernel *interruptOn = nullptr;  // interrupted when "waiting" is shown
  std::string Joined() const {
    std::string all;
    for (const std::string &e : events) all += e + "\n";
    return all;
  }
};

Seen *Current(void *data) { return static_cast<Seen *>(data); }

void OnText(void *data, int tag, const char *text) {
  if (data == nullptr) {
    // The lost link is told with null data.
    static Seen *last = nullptr;
    (void)last;
  }
  Seen *s = data != nullptr ? Current(data) : nullptr;
  std::string e = "text " + std::to_string(tag) + " " + text;
  if (s != nullptr) {
    s->events.push_back(e);
    if (s->interruptOn != nullptr && strstr(text, "waiting") != nullptr) {
      KovraClientInterrupt(s->interruptOn, nullptr);
      s->interruptOn = nullptr;
    }
  }
}

// Texts told with null data (the lost link) land here.
Seen NullDataSeen;

void OnTextAny(void *data, int tag, const char *text) { OnText(data != nullptr ? data : &NullDataSeen, tag, text); }
void OnError(void *data, int64_t offset, const char *message) {
  Seen *s = data != nullptr ? Current(data) : &NullDataSeen;
  s->events.push_back("error " + std::to_string(offset) + " " + message);
}
void OnStatus(void *data, int32_t used, int32_t allocated, double seconds) {
  char text[128];
  snprintf(text, sizeof text, "status %d %d %g", used, allocated, seconds);
  Current(data)->events.push_back(text);
}
const char *OnReadLine(void *data, int flag) {
  Current(data)->events.push_back("readline " + std::to_string(flag));
  return Current(data)->readLineAnswer;
}
int OnRedirect(void *data, const char *name, const char *mode) {
  Current(data)->events.push_back(std::string("redirect ") + (name ? name : "(null)") + " " +
                                  (mode ? mode : "(null)"));
  return 0;
}
const char *OnStream(void *data, const char *stream, int n, const char **args) {
  std::string e = std::string("stream ") + stream + " " + std::to_string(n);
  for (int i = 0; i < n; i++) e += std::string(" ") + args[i];
  Current(data)->events.push_back(e);
  return Current(data)->streamAnswer;
}
const char *OnCallBack(void *data, const char *text) {
  Current(data)->events.push_back(std::string("callback ") + text);
  return "back";
}

HostCallBackVector FullVector() {
  HostCallBackVector v{};
  v.textCallBack = OnTextAny;
  v.errorCallBack = OnError;
  v.statusCallBack = OnStatus;
  v.readLineCallBack = OnReadLine;
  v.redirectCallBack = OnRedirect;
  v.streamCallBack = OnStream;
  v.callBackCallBack = OnCallBack;
  return v;
}

// ---- A fake kernel on a loopback port ----

// Each step reads exactly so many bytes of the client, then answers.
struct Step {
  size_t read;
  std::string reply;
  bool reset = false;   // end the connection with a reset instead
  bool close = false;   // end it with an orderly close
  bool urgent = false;  // then wait for an urgent byte, logged as <U..>
};

bool ReadExact(int fd, size_t n, std::string *log) {
  char buffer[4096];
  while (n > 0) {
    ssize_t k = recv(fd, buffer, n < sizeof buffer ? n : sizeof buffer, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    log->append(buffer, size_t(k));
    n -= size_t(k);
  }
  return true;
}

class FakeKernel {
 public:
  explicit FakeKernel(std::vector<Step> steps) : steps_(std::move(steps)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &n);
    port_ = ntohs(a.sin_port);
    listen(listener_, 4);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeKernel() {
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  int port() const { return port_; }
  // Every byte the client sent after its hand-shake, once it closed.
  std::string Received() {
    if (thread_.joinable()) thread_.join();
    return log_;
  }
  std::string handShake;

 private:
  void Serve() {
    int s = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) return;
    // Mode 1, the counted key, then the answer: handle 3, pid 77.
    if (!ReadExact(s, 8, &handShake)) return;
    int32_t n = int32_t(uint32_t((unsigned char)handShake[4]) << 24 | uint32_t((unsigned char)handShake[5]) << 16 |
                        uint32_t((unsigned char)handShake[6]) << 8 | uint32_t((unsigned char)handShake[7]));
    if (!ReadExact(s, size_t(n), &handShake)) return;
    std::string answer = Int32(3) + Int32(77);
    send(s, answer.data(), answer.size(), MSG_NOSIGNAL);
    for (const Step &step : steps_) {
      if (!ReadExact(s, step.read, &log_)) break;
      if (step.reset) {
        linger hard = {1, 0};
        setsockopt(s, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close(s);
        return;
      }
      if (step.close) {
        close(s);
        return;
      }
      if (step.urgent) {
        pollfd p{s, POLLPRI, 0};
        unsigned char b = 0;
        if (poll(&p, 1, 60000) == 1 && recv(s, &b, 1, MSG_OOB) == 1) {
          char text[8];
          snprintf(text, sizeof text, "<U%02X>", b);
          log_ += text;
        }
      }
      send(s, step.reply.data(), step.reply.size(), MSG_NOSIGNAL);
    }
    char buffer[4096];
    for (;;) {
      ssize_t k = recv(s, buffer, sizeof buffer, 0);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) break;
      log_.append(buffer, size_t(k));
    }
    close(s);
  }

  std::vector<Step> steps_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string log_;
};

RemoteKernel *ConnectTo(FakeKernel &fake, char *errbuf) {
  return KovraClientInitialize(nullptr, fake.port(), nullptr, nullptr, kFakeKey, errbuf, 0, nullptr, nullptr, nullptr);
}

std::string EvalFrame(const std::string &text) { return Byte(KRF_OK_EVAL_TEXT) + CountedString(text); }
std::string Done(int64_t h) { return Byte(KRF_REPLY_DONE) + Handle(h); }

class ClientLibraryWire : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InstallPredefinedNames(0); }
  void SetUp() override { NullDataSeen.events.clear(); }
};

TEST_F(ClientLibraryWire, ConnectPathHandShakeAndAccessors) {
  FakeKernel fake({});
  char errbuf[kKrfMessageSize] = "";
  RemoteKernel *rk = ConnectTo(fake, errbuf);
  ASSERT_NE(rk, nullptr) << errbuf;
  EXPECT_EQ(KovraKernelID(rk), 3);
  EXPECT_EQ(getKovraKernelPort(rk), fake.port());
  EXPECT_GE(getKovraKernelSocket(rk), 0);
  EXPECT_TRUE(IsKernelAlive(rk));
  EXPECT_STREQ(rk->host, "localhost");
  sockaddr_in address{};
  uint32_t pid = 0;
  GetInfoFromKernelStruct(rk, &address, &pid);
  EXPECT_EQ(pid, 77u);
  EXPECT_EQ(ntohs(address.sin_port), fake.port());
  KovraClientQuit(rk);
  EXPECT_EQ(Hex(fake.handShake), Hex(Int32(1) + CountedString(kFakeKey)));
  EXPECT_EQ(Hex(fake.Received()), Hex(Byte(KRF_OK_QUIT)));

  // A null record answers the neutral values.
  EXPECT_EQ(getKovraKernelSocket(nullptr), -1);
  EXPECT_EQ(getKovraKernelPort(nullptr), 0);
  EXPECT_EQ(getKovraKernelProcInfo(nullptr), nullptr);
  EXPECT_FALSE(IsKernelAlive(nullptr));
  EXPECT_EQ(KovraClientRestart(), 1);
}

TEST_F(ClientLibraryWire, AKernelThatDoesNotAnswerTheHandShakeFailsTheStart) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr *>(&a), &n);
  listen(listener, 1);
  std::thread closer([listener] {
    int s = accept(listener, nullptr, nullptr);
    std::string ignored;
    ReadExact(s, 4, &ignored);
    close(s);
  });
  char errbuf[kKrfMessageSize] = "";
  RemoteKernel *rk =
      KovraClientInitialize(nullptr, ntohs(a.sin_port), nullptr, nullptr, nullptr, errbuf, 0, nullptr, nullptr, nullptr);
  closer.join();
  close(listener);
  EXPECT_EQ(rk, nullptr);
  EXPECT_EQ(std::string(errbuf), "could not start localhost:" + std::to_string(ntohs(a.sin_port)));
}

TEST_F(ClientLibraryWire, RegisterCallbacksSendsTheFlagString) {
  HostCallBackVector partial{};
  partial.textCallBack = OnTextAny;
  partial.errorCallBack = OnError;
  partial.streamCallBack = OnStream;
  std::string flags = Byte(KRF_OK_REGISTER_CALLBACKS) + CountedString("1100000010");
  FakeKernel fake({{flags.size(), Byte(0)}, {flags.size(), Byte(22) + CountedString("cannot reserve memory")}});
  RemoteKernel *rk = ConnectTo(fake, nullptr);
  ASSERT_NE(rk, nullptr);
  HostCallBackVector *own = rk->callbacks;
  EXPECT_EQ(RegisterCallbacks(rk, &partial), nullptr);
  EXPECT_EQ(rk->callbacks, &partial);
  // A kernel that failed to start: its message, and the vector stays.
  HostCallBackVector other = FullVector();
  char *message = RegisterCallbacks(rk, &other);
  ASSERT_NE(message, nullptr);
  EXPECT_STREQ(message, "cannot reserve memory");
  free(message);
  EXPECT_EQ(rk->callbacks, &partial);
  EXPECT_NE(own, nullptr);
  KovraClientQuit(rk);
  std::string otherFlags = Byte(KRF_OK_REGISTER_CALLBACKS) + CountedString("1110011110");
  EXPECT_EQ(Hex(fake.Received()), Hex(flags + otherFlags + Byte(KRF_OK_QUIT)));
}

// The vector the plot registration answers is the library's own: handed back
// to tell the kernel of the plot callback, it stays the record's.
TEST_F(ClientLibraryWire, RegisteringTheRecordsOwnVectorKeepsIt) {
  std::string flags = Byte(KRF_OK_REGISTER_CALLBACKS) + CountedString("1001000010");
  FakeKernel fake({{flags.size(), Byte(0)}});
  RemoteKernel *rk = ConnectTo(fake, nullptr);
  ASSERT_NE(rk, nullptr);
  HostCallBackVector *own = KovraClientRegisterPlotCallBack(rk, [](void *, void *) {});
  ASSERT_NE(own, nullptr);
  own->textCallBack = OnTextAny;
  own->streamCallBack = OnStream;
  EXPECT_EQ(RegisterCallbacks(rk, own), nullptr);
  EXPECT_EQ(rk->callbacks, own);
  EXPECT_EQ(rk->callbacks->textCallBack, OnTextAny);
  EXPECT_EQ(ReplaceTextHandler(rk, OnText), OnTextAny);
  EXPECT_EQ(rk->callbacks->textCallBack, OnText);
  EXPECT_EQ(ReplaceTextHandler(nullptr, OnText), nullptr);
  KovraClientQuit(rk);
  EXPECT_EQ(Hex(fake.Received()), Hex(flags + Byte(KRF_OK_QUIT)));
}

// One statement against a fake kernel's scripted replies: what the callbacks
// saw, what came back, and what the client sent after the request.
struct ReplyCase {
  const char *what;
  std::string replies;
  std::vector<std::string> events;
  int64_t result;
  std::string answers;  // the client's bytes after the evaluation frame
  bool alive = true;
  std::string standardOutput = std::string();
};

// Local handlers of the count form: a STRING (or NAME) result is the
// answer, anything else answers the empty text.
DAG StringHandler(void *, DAG arguments) {
  std::string text = DagText(DagOp(arguments, 1));
  return strinstall((text + "!").c_str());
}
DAG NumberHandler(void *, DAG) { return ImmediateInt(4); }

TEST_F(ClientLibraryWire, EachReplyKindReachesItsCallback) {
  KovraClientRegisterStreamCallBack(nullptr, "CLIENTSTR", StringHandler);
  KovraClientRegisterStreamCallBack(nullptr, "CLIENTNUM", NumberHandler);
  const std::string statement = "f();";
  const std::vector<ReplyCase> cases = {
      {"text tag 3", Byte(10) + CountedString("3") + CountedString("2") + Done(5), {"text 3 2"}, 5, ""},
      {"error", Byte(1) + CountedString("12") + CountedString("division by zero") + Done(1),
       {"error 12 division by zero"}, 1, ""},
      {"status, saturated",
       Byte(2) + CountedString("123 99999999999 1.5") + Done(1), {"status 123 2147483647 1.5"}, 1, ""},
      {"readline", Byte(5) + Byte(0) + Done(1), {"readline 0"}, 1, Byte(34) + CountedString("7;")},
      {"redirect with empty texts", Byte(6) + CountedString("") + CountedString("") + Done(1),
       {"redirect (null) (null)"}, 1, ""},
      {"callback", Byte(7) + CountedString("ask") + Done(1), {"callback ask"}, 1, Byte(34) + CountedString("back")},
      {"ignored kinds", Byte(8) + Byte(19) + Done(9), {}, 9, ""},
      {"stream call with arguments, no local handler",
       Byte(9) + CountedString("INTERFACE_FOO") + CountedString("2") + CountedString("a") + CountedString("b") +
           Done(1),
       {"stream FOO 2 a b"}, 1, Byte(34) + CountedString("answered")},
      {"stream call with no arguments",
       Byte(9) + CountedString("INTERFACE_FOO") + CountedString("0") + Done(1), {"stream FOO 0"}, 1,
       Byte(34) + CountedString("answered")},
      {"kind 11 with its body", Byte(11) + CountedString("x") + Byte(10) + CountedString("3") + CountedString("4") +
                                    Done(9),
       {"text 4 ", "text 3 4"}, 9, "", true, "Type (11) not handled\n"},
      {"kind 27 with its body", Byte(27) + CountedString("y") + Done(9), {"text 4 "}, 9, "", true,
       "Type (27) not handled\n"},
      {"status, short text", Byte(2) + CountedString("5") + Done(1), {"status 5 0 0"}, 1, ""},
      {"restart without a hook", Byte(24) + Done(1), {}, 1, ""},
      {"stream call, local handler answering a string",
       Byte(9) + CountedString("INTERFACE_CLIENTSTR") + CountedString("1") + CountedString("q") + Done(1), {}, 1,
       Byte(34) + CountedString("q!")},
      {"stream call, local handler answering no text",
       Byte(9) + CountedString("INTERFACE_CLIENTNUM") + CountedString("0") + Done(1), {}, 1,
       Byte(34) + CountedString("")},
      {"kind 12: framing lost", Byte(12) + Done(9),
       {"text 4 "}, -1, "", false, "Type (12) not handled\n"},
  };
  for (const ReplyCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::string frame = EvalFrame(statement);
    FakeKernel fake({{frame.size(), c.replies}});
    RemoteKernel *rk = ConnectTo(fake, nullptr);
    ASSERT_NE(rk, nullptr);
    HostCallBackVector v = FullVector();
    rk->callbacks = &v;
    Seen seen;
    testing::internal::CaptureStdout();
    int64_t h = KovraClientEvaluate(rk, statement.c_str(), &seen);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(h, c.result);
    EXPECT_EQ(seen.events, c.events) << seen.Joined();
    EXPECT_EQ(out, c.standardOutput);
    EXPECT_EQ(bool(IsKernelAlive(rk)), c.alive);
    EXPECT_EQ(rk->busy, 0u);
    KovraClientQuit(rk);
    std::string sent = fake.Received();
    EXPECT_EQ(Hex(sent), Hex(frame + c.answers + (c.alive ? Byte(KRF_OK_QUIT) : std::string())));
  }
}

// A local handler answers a stream call of the stream form; the kernel's
// counted .k text arrives instead of the argument count.
DAG EchoHandler(void *, DAG arguments) { return arguments; }

TEST_F(ClientLibraryWire, StreamFormCallIsAnsweredInTheStreamForm) {
  KovraClientRegisterStreamCallBack(nullptr, "ECHOCLIENT", EchoHandler);
  DAG value = link_test::Parse("[1, x]");
  std::string text = link_test::DotK(value);
  std::string frame = EvalFrame("g();");
  FakeKernel fake({{frame.size(), Byte(9) + CountedString("INTERFACE_ECHOCLIENT") + CountedString(text) + Done(1)}});
  RemoteKernel *rk = ConnectTo(fake, nullptr);
  ASSERT_NE(rk, nullptr);
  HostCallBackVector v = FullVector();
  rk->callbacks = &v;
  Seen seen;
  EXPECT_EQ(KovraClientEvaluate(rk, "g();", &seen), 1);
  KovraClientQuit(rk);
  std::string sent = fake.Received();
  ASSERT_GT(sent.size(), frame.size());
  std::string answer = sent.substr(frame.size());
  ASSERT_GE(answer.size(), 6u);
  EXPECT_EQ(answer[0], '\0');
  std::string body = answer.substr(5, answer.size() - 5 - 2);
  EXPECT_EQ(link_test::Print(link_test::ReadDotKText(body.c_str())), "[1, x]");
  EXPECT_EQ(answer.back(), char(KRF_OK_QUIT));
}

// A lost link ends the statement with -1 and two reports with null data.
TEST_F(ClientLibraryWire, BrokenConnectionIsReportedOnceAndEndsTheStatement) {
  struct Case {
    const char *what;
    Step end;
    std::string message;
  };
  std::string frame = EvalFrame("h();");
  const std::vector<Case> cases = {
      {"reset", {frame.size(), "", true, false}, "error -1 fatal kernel communication error: " + std::string(strerror(ECONNRESET))},
      {"closed", {frame.size(), "", false, true}, "error -1 fatal kernel communication error"},
      {"closed inside a reply", {frame.size(), Byte(10) + Int32(5) + "ab", false, false},
       "error -1 fatal kernel communication error"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    NullDataSeen.events.clear();
    std::vector<Step> steps = {c.end};
    if (!c.end.reset && !c.end.close) steps.push_back({0, "", false, true});
    FakeKernel fake(steps);
    RemoteKernel *rk = ConnectTo(fake, nullptr);
    ASSERT_NE(rk, nullptr);
    HostCallBackVector v = FullVector();
    rk->callbacks = &v;
    Seen seen;
    EXPECT_EQ(KovraClientEvaluate(rk, "h();", &seen), -1);
    EXPECT_TRUE(seen.events.empty()) << seen.Joined();
    EXPECT_EQ(NullDataSeen.events, (std::vector<std::string>{c.message, "text 4 fatal error"}));
    EXPECT_FALSE(IsKernelAlive(rk));
    EXPECT_EQ(rk->busy, 0u);
    KovraClientQuit(rk);
  }
}

// A link whose framing was lost is not written again: the next statement
// is told the lost link and answers -1.
TEST_F(ClientLibraryWire, ABrokenLinkTakesNoFurtherStatement) {
  std::string frame = EvalFrame("f();");
  FakeKernel fake({{frame.size(), Byte(12) + Done(9)}, {frame.size(), "", false, true}});
  RemoteKernel *rk = ConnectTo(fake, nullptr);
  ASSERT_NE(rk, nullptr);
  HostCallBackVector v = FullVector();
  rk->callbacks = &v;
  Seen seen;
  testing::internal::CaptureStdout();
  EXPECT_EQ(KovraClientEvaluate(rk, "f();", &seen), -1);
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(IsKernelAlive(rk));
  NullDataSeen.events.clear();
  EXPECT_EQ(KovraClientEvaluate(rk, "f();", &seen), -1);
  EXPECT_EQ(NullDataSeen.events,
            (std::vector<std::string>{"error -1 fatal kernel communication error", "text 4 fatal error"}));
  EXPECT_EQ(KovraClientEvalProcedure(rk, 1, 2), -1);
  EXPECT_EQ(rk->busy, 0u);
  KovraClientQuit(rk);
  EXPECT_EQ(Hex(fake.Received()), Hex(frame));
}

// The body of a kind-15 reply is waited for as input outside the kernel:
// the count of such waits is raised for the read and given back after it.
TEST_F(ClientLibraryWire, APrintBodyIsReadAsAnInputWait) {
  std::string frame = EvalFrame("p();");
  FakeKernel fake({{frame.size(), Byte(KRF_REPLY_PRINT) + CountedString(link_test::DotK(link_test::Parse("6"))) +
                                      Done(1)}});
  RemoteKernel *rk = ConnectTo(fake, nullptr);
  ASSERT_NE(rk, nullptr);
  HostCallBackVector v = FullVector();
  rk->callbacks = &v;
  Seen seen;
  const int64_t before = BusyOutsideCount.load();
  EXPECT_EQ(KovraClientEvaluate(rk, "p();", &seen), 1);
  EXPECT_EQ(BusyOutsideCount.load(), before);
  KovraClientQuit(rk);
}

// A statement that cannot be sent (the link closed here, or reset by the
// kernel) answers -1 and is told as a lost link.
TEST_F(ClientLibraryWire, AStatementThatCannotBeSentAnswersMinusOne) {
  for (bool disconnected : {true, false}) {
    SCOPED_TRACE(disconnected ? "disconnected" : "reset by the kernel");
    FakeKernel fake({{0, "", true, false}});
    RemoteKernel *rk = ConnectTo(fake, nullptr);
    ASSERT_NE(rk, nullptr);
    HostCallBackVector v = FullVector();
    rk->callbacks = &v;
    if (disconnected) KovraClientDisconnect(rk, nullptr);
    fake.Received();
    Seen seen;
    NullDataSeen.events.clear();
    EXPECT_EQ(KovraClientEvaluate(rk, "f();", &seen), -1);
    EXPECT_FALSE(IsKernelAlive(rk));
    EXPECT_EQ(NullDataSeen.events.size(), 2u) << seen.Joined();
    EXPECT_EQ(rk->busy, 0u);
    KovraClientQuit(rk);
  }
}

// The urgent byte goes out only while a request runs; the clean interrupt
// always; our own SIGINT disposition is what it was before.
TEST_F(ClientLibraryWire, InterruptsSendTheUrgentByte) {
  // One urgent byte at a time: a second would take the first one's place.
  FakeKernel fake({{0, "k", false, false, true}, {0, "", false, false, true}});
  RemoteKernel *rk = ConnectTo(fake, nullptr);
  ASSERT_NE(rk, nullptr);
  struct sigaction before {}, after{};
  sigaction(SIGINT, nullptr, &before);
  EXPECT_EQ(KovraClientInterrupt(rk, nullptr), 0);
  EXPECT_EQ(rk->interruptState, KOVRA_INTERRUPT_NONE);
  EXPECT_EQ(KovraInterruptClean(rk), 1);
  EXPECT_EQ(ClientReadByte(rk), 'k');
  rk->busy = 1;
  EXPECT_EQ(KovraClientInterrupt(rk, nullptr), 1);
  EXPECT_EQ(rk->interruptState, KOVRA_INTERRUPT_SENT);
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  rk->busy = 0;
  KovraClientQuit(rk);
  EXPECT_EQ(fake.Received(), "<U00><U00>" + Byte(KRF_OK_QUIT));
}

// Only a link whose request runs ends its kernel's process: a busy record,
// or an asynchronous evaluation under way.
TEST_F(ClientLibraryWire, KillKernelProcessEndsOnlyARunningKernel) {
  FakeKernel fake({});
  RemoteKernel *rk = ConnectTo(fake, nullptr);
  ASSERT_NE(rk, nullptr);
  struct Case {
    uint64_t busy;
    int32_t blocking, state;
    bool killed;
  };
  const Case cases[] = {
      {0, 1, KOVRA_LINK_IDLE, false},   {1, 1, KOVRA_LINK_IDLE, true},  {0, 0, KOVRA_LINK_RUNNING, true},
      {0, 0, KOVRA_LINK_IDLE, false},   {0, 1, KOVRA_LINK_RUNNING, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "busy " << c.busy << " blocking " << c.blocking << " state " << c.state);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) pause();
    }
    rk->processInfo.process = child;
    rk->busy = c.busy;
    rk->blocking = c.blocking;
    rk->state = c.state;
    KillKernelProcess(rk);
    // A kill sent first is the one that ends the child.
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), c.killed ? SIGKILL : SIGTERM);
  }
  rk->processInfo.process = 0;
  rk->busy = 0;
  rk->blocking = 1;
  rk->state = KOVRA_LINK_IDLE;
  KillKernelProcess(nullptr);
  EXPECT_EQ(KovraClientInterrupt(nullptr, nullptr), 0);
  KovraClientQuit(rk);
  EXPECT_EQ(fake.Received(), Byte(KRF_OK_QUIT)) << "the link itself is left alone";
}

// The task monitor's relay passes a front-end interrupt to each open link
// whose request runs.
TEST_F(ClientLibraryWire, FrontEndInterruptIsRelayedToRunningLinks) {
  FakeKernel fake({{0, "", false, false, true}});
  RemoteKernel *rk = ConnectTo(fake, nullptr);
  ASSERT_NE(rk, nullptr);
  FrontEndInterruptAnswer.store(-1);
  RelayInterruptToRemoteKernels();
  rk->busy = 1;
  RelayInterruptToRemoteKernels();
  EXPECT_EQ(rk->interruptState, KOVRA_INTERRUPT_NONE) << "no interrupt from the front end yet";
  FrontEndInterruptAnswer.store(0);
  RelayInterruptToRemoteKernels();
  FrontEndInterruptAnswer.store(-1);
  EXPECT_EQ(rk->interruptState, KOVRA_INTERRUPT_SENT);
  rk->busy = 0;
  KovraClientQuit(rk);
  EXPECT_EQ(fake.Received(), "<U00>" + Byte(KRF_OK_QUIT));
}

// A kernel that waits for an answer gets NULL first; the link then closes
// with request 34 and the text, or request 9, and a quit sends nothing more.
TEST_F(ClientLibraryWire, DisconnectAnswersAPendingWaitFirst) {
  for (const char *text : {static_cast<const char *>(nullptr), "bye"}) {
    SCOPED_TRACE(text != nullptr ? text : "(null)");
    std::string nullAnswer = Byte(0) + CountedString(link_test::DotK(EmptyExpseq));
    FakeKernel fake({{nullAnswer.size(), "ab"}});
    RemoteKernel *rk = ConnectTo(fake, nullptr);
    ASSERT_NE(rk, nullptr);
    rk->busy = 1;
    KovraClientDisconnect(rk, text);
    EXPECT_EQ(getKovraKernelSocket(rk), -1);
    rk->busy = 0;
    KovraClientQuit(rk);
    std::string end = text != nullptr ? Byte(KRF_OK_ANSWER) + CountedString(text) : Byte(KRF_OK_QUIT);
    EXPECT_EQ(Hex(fake.Received()), Hex(nullAnswer + end));
  }
}

Seen RestartSeen;
void OnRestart(void *data) { RestartSeen.events.push_back(data == nullptr ? "restart (null)" : "restart"); }
void OnPostRestart(void *data, int kind) {
  RestartSeen.events.push_back(std::string(data == nullptr ? "post (null) " : "post ") + std::to_string(kind));
}

TEST_F(ClientLibraryWire, RestartHooksAreRegisteredAndCalled) {
  std::string frame = EvalFrame("restart;");
  FakeKernel fake({{2 + frame.size(), Byte(24) + Byte(25) + Done(1)}});
  RemoteKernel *rk = ConnectTo(fake, nullptr);
  ASSERT_NE(rk, nullptr);
  HostCallBackVector v = FullVector();
  rk->callbacks = &v;
  RestartSeen.events.clear();
  EXPECT_EQ(KovraClientRegisterRestartCallBack(rk, OnRestart), 1);
  EXPECT_EQ(KovraClientRegisterPostRestartCallBack(rk, OnPostRestart), 1);
  Seen seen;
  EXPECT_EQ(KovraClientEvaluate(rk, "restart;", &seen), 1);
  EXPECT_EQ(RestartSeen.events, (std::vector<std::string>{"restart", "post 25"}));
  KovraClientRegisterPostRestartCallBack(nullptr, nullptr);
  KovraClientQuit(rk);
  EXPECT_EQ(Hex(fake.Received()), Hex(Byte(KRF_OK_REGISTER_RESTART) + Byte(KRF_OK_REGISTER_POST_RESTART) + frame +
                                      Byte(KRF_OK_QUIT)));
}

// The help statement, then the string test of its result and the text of it
// to the caller's writer.
std::string HelpWritten;
int WriteHelp(void *, int c) {
  HelpWritten.push_back(char(c));
  return 0;
}

TEST_F(ClientLibraryWire, HelpLookUpSendsTheStatementAndWritesAStringResult) {
  struct Case {
    const char *section;
    std::string statement;
    int32_t isString;
  };
  const Case cases[] = {
      {"Examples", "HelpTools:-Display(\"int\",'text'=true,'screenwidth'=70,section=\"Examples\"):", 1},
      {nullptr, "HelpTools:-Display(\"int\",'text'=true,'screenwidth'=70):", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.statement);
    std::string frame = EvalFrame(c.statement);
    std::string property = Byte(KRF_OK_IS_PROPERTY) + Handle(41) + Byte(18);
    std::string toString = Byte(KRF_OK_TO_STRING) + Handle(41);
    std::vector<Step> steps = {{frame.size(), Done(41)}, {property.size(), Int32(c.isString)}};
    if (c.isString) steps.push_back({toString.size(), CountedString("abc")});
    FakeKernel fake(steps);
    RemoteKernel *rk = ConnectTo(fake, nullptr);
    ASSERT_NE(rk, nullptr);
    HostCallBackVector v = FullVector();
    rk->callbacks = &v;
    HelpWritten.clear();
    Seen seen;
    EXPECT_EQ(ClientHelpLookUpText(rk, "int", c.section, WriteHelp, nullptr, 70, &seen), 0);
    EXPECT_EQ(HelpWritten, c.isString ? "abc" : "");
    EXPECT_EQ(rk->helpCharWriter, CollectHelpLine);
    KovraClientQuit(rk);
    EXPECT_EQ(Hex(fake.Received()), Hex(frame + property + (c.isString ? toString : "") + Byte(KRF_OK_QUIT)));
  }
}

// A procedure's application hands the callbacks the data of the latest
// evaluation, null before any.
TEST_F(ClientLibraryWire, EvalProcedureUsesTheLatestCallerData) {
  std::string apply = Byte(KRF_OK_EVAL_PROCEDURE) + Handle(11) + Handle(13);
  std::string frame = EvalFrame("1;");
  std::string told = Byte(10) + CountedString("3") + CountedString("seen");
  FakeKernel fake({{apply.size(), told + Done(7)}, {frame.size(), Done(3)}, {apply.size(), told + Done(8)}});
  RemoteKernel *rk = ConnectTo(fake, nullptr);
  ASSERT_NE(rk, nullptr);
  HostCallBackVector v = FullVector();
  rk->callbacks = &v;
  NullDataSeen.events.clear();
  EXPECT_EQ(KovraClientEvalProcedure(rk, 11, 13), 7);
  EXPECT_EQ(NullDataSeen.events, (std::vector<std::string>{"text 3 seen"}));
  Seen seen;
  EXPECT_EQ(KovraClientEvaluate(rk, "1;", &seen), 3);
  EXPECT_EQ(KovraClientEvalProcedure(rk, 11, 13), 8);
  EXPECT_EQ(seen.events, (std::vector<std::string>{"text 3 seen"}));
  KovraClientQuit(rk);
  EXPECT_EQ(Hex(fake.Received()), Hex(apply + frame + apply + Byte(KRF_OK_QUIT)));
}

// Starts that fail: no process, or one that never tells a port. The path of
// a bare name is beside argv[0] when the file is there, else in the
// kernel's directory of executables.
TEST_F(ClientLibraryWire, StartsThatFailSayWhy) {
  static char besideTrue[] = "/bin/caller";
  static char bare[] = "caller";
  char *withDirectory[] = {besideTrue, nullptr};
  char *withoutDirectory[] = {bare, nullptr};
  std::string binaryDir = GetBinaryDir(0);
  struct Case {
    char **argv;
    const char *executable;
    bool initialize;
    std::string message;
  };
  const Case cases[] = {
      {withDirectory, "/nonexistent/kserver", true, "could not start /nonexistent/kserver"},
      {withDirectory, "true", true, "could not start true"},
      {withDirectory, "/nonexistent/kserver", false, "could not create process, /nonexistent/kserver"},
      {withDirectory, "true", false, "could not create process, /bin/true"},
      {withoutDirectory, "no-such-kernel", false, "could not create process, " + binaryDir + "/no-such-kernel"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    char errbuf[kKrfMessageSize] = "";
    RemoteKernel *rk =
        c.initialize ? KovraClientInitialize(nullptr, 0, nullptr, nullptr, nullptr, errbuf, 1, c.argv, c.executable,
                                             nullptr)
                     : KovraCreateNewServer(1, c.argv, nullptr, nullptr, nullptr, errbuf, c.executable, nullptr, 1);
    EXPECT_EQ(rk, nullptr);
    EXPECT_EQ(std::string(errbuf), c.message);
  }
  // Without errbuf the steps' own messages come first.
  testing::internal::CaptureStderr();
  EXPECT_EQ(KovraClientInitialize(nullptr, 0, nullptr, nullptr, nullptr, nullptr, 1, withDirectory,
                                  "/nonexistent/kserver", nullptr),
            nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Could not create server process\ncould not create process, /nonexistent/kserver\n"
            "could not start /nonexistent/kserver\n");
}

// A Grid barrier's stream call gives up the reply mutex while it waits, so
// that the other links go on; every other call keeps it.
std::vector<bool> FreeDuringCall;
DAG NoteMutex(void *, DAG) {
  bool free = pthread_mutex_trylock(ClientReplyMutex()) == 0;
  if (free) pthread_mutex_unlock(ClientReplyMutex());
  FreeDuringCall.push_back(free);
  return EmptyExpseq;
}

TEST_F(ClientLibraryWire, OnlyABarrierReleasesTheReplyMutex) {
  StreamTable *table = NewStreamTable(8);
  AddStreamHandler(table, "GRIDNODEINIT", NoteMutex);
  AddStreamHandler(table, "OTHER", NoteMutex);
  struct Case {
    const char *name;
    const char *value;
    bool released;
  };
  const Case cases[] = {
      {"GRIDNODEINIT", "\"barrier\", 1", true},   {"GRIDNODEINIT", "\"barrier\"", false},
      {"GRIDNODEINIT", "\"other\", 1", false},    {"GRIDNODEINIT", "barrier, 1", false},
      {"OTHER", "\"barrier\", 1", false},
  };
  std::string answers;
  for (const Case &c : cases) answers += Byte(0) + CountedString(link_test::DotK(EmptyExpseq));
  FakeKernel fake({{answers.size(), ""}});
  RemoteKernel *rk = ConnectTo(fake, nullptr);
  ASSERT_NE(rk, nullptr);
  FreeDuringCall.clear();
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + "(" + c.value + ")");
    DAG value = link_test::Parse(c.value);
    std::string text = link_test::DotK(value);
    LockClientReplyMutex();
    EXPECT_EQ(AnswerStreamRequest(c.name, rk, table, nullptr, text.c_str()), 1);
    // Held again afterwards, by this thread.
    EXPECT_TRUE(UnlockClientReplyMutex());
  }
  EXPECT_EQ(FreeDuringCall, (std::vector<bool>{true, false, false, false, false}));
  KovraClientQuit(rk);
  EXPECT_EQ(Hex(fake.Received()), Hex(answers + Byte(KRF_OK_QUIT)));
  DeleteStreamTable(table);
}

// The GUI stream reader serves stream calls on a connection of its own,
// admitted with the link's key: a handler that answers nothing and a stream
// without a handler both get the empty text, and 'q' ends the reader.
// The reader's handler runs on the reader's own thread, beside this one: it
// only notes its call.
std::atomic<int> GuiHandlerCalls{0};
DAG ListHandler(void *, DAG) {
  GuiHandlerCalls++;
  return nullptr;
}

TEST_F(ClientLibraryWire, GuiStreamReaderAnswersOnItsOwnConnection) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr *>(&a), &n);
  listen(listener, 4);
  std::string mainLog, secondHandShake, answers;
  std::string request = Byte(KRF_OK_ADD_GUI_STREAM) + CountedString("CLIENTGUI");
  std::string keyFrame = Int32(1) + CountedString(kFakeKey);
  // The fake kernel's thread runs no kernel code: its texts are made here.
  const std::string argumentText = link_test::DotK(link_test::Parse("x"));
  std::thread kernel([&] {
    int m = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::string hs;
    ReadExact(m, keyFrame.size(), &hs);
    std::string answer = Int32(3) + Int32(77);
    send(m, answer.data(), answer.size(), MSG_NOSIGNAL);
    ReadExact(m, request.size(), &mainLog);
    int g = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ReadExact(g, keyFrame.size(), &secondHandShake);
    send(g, answer.data(), answer.size(), MSG_NOSIGNAL);
    send(m, "\x05", 1, MSG_NOSIGNAL);
    // A byte of no meaning to the reader (0) is passed over.
    std::string calls = Byte(0) + Byte(9) + CountedString("CLIENTGUI") + CountedString(argumentText) +
                        Byte(9) + CountedString("NOHANDLER") + CountedString("1") + Byte('q');
    send(g, calls.data(), calls.size(), MSG_NOSIGNAL);
    std::string first;
    ReadExact(g, 4, &first);
    int32_t length = int32_t(uint32_t((unsigned char)first[0]) << 24 | uint32_t((unsigned char)first[1]) << 16 |
                             uint32_t((unsigned char)first[2]) << 8 | uint32_t((unsigned char)first[3]));
    ReadExact(g, size_t(length), &first);
    answers = first.substr(4);
    std::string second;
    ReadExact(g, 5, &second);
    answers += "|" + Hex(second);
    // The reader closes its connection once told to end.
    char b;
    answers += recv(g, &b, 1, 0) == 0 ? "|closed" : "|open";
    close(g);
    char buffer[256];
    for (ssize_t k; (k = recv(m, buffer, sizeof buffer, 0)) > 0;) mainLog.append(buffer, size_t(k));
    close(m);
  });
  RemoteKernel *rk = KovraClientInitialize(nullptr, ntohs(a.sin_port), nullptr, nullptr, kFakeKey, nullptr, 0, nullptr,
                                           nullptr, nullptr);
  ASSERT_NE(rk, nullptr);
  uintptr_t reader = KovraClientRegisterGUIStreamCallBack(rk, "CLIENTGUI", ListHandler);
  EXPECT_NE(reader, uintptr_t(5));
  KovraClientQuit(rk);
  kernel.join();
  close(listener);
  EXPECT_EQ(Hex(secondHandShake), Hex(keyFrame));
  EXPECT_EQ(Hex(mainLog), Hex(request + Byte(KRF_OK_QUIT)));
  EXPECT_EQ(answers, std::string(1, '\0') + "|00 00 00 01 00 |closed");
  EXPECT_EQ(GuiHandlerCalls.load(), 1);
}

// ---- Real kserver processes ----

bool ProcessGone(pid_t pid) {
  errno = 0;
  return waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD && kill(pid, 0) != 0;
}

RemoteKernel *StartKserver(char *errbuf) {
  static char program[] = "client_library_test";
  static char quiet[] = "-q";
  static char *argv[] = {program, quiet, nullptr};
  return KovraClientInitialize(nullptr, 0, nullptr, nullptr, nullptr, errbuf, 2, argv, KOVRA_KSERVER, nullptr);
}

class KrfPortClientKernel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InstallPredefinedNames(0);
    char errbuf[kKrfMessageSize] = "";
    shared = StartKserver(errbuf);
    ASSERT_NE(shared, nullptr) << errbuf;
    char *failed = RegisterCallbacks(shared, &vector);
    ASSERT_EQ(failed, nullptr) << failed;
  }
  static void TearDownTestSuite() {
    if (shared == nullptr) return;
    pid_t pid = pid_t(shared->processInfo.process);
    KovraClientQuit(shared);
    shared = nullptr;
    EXPECT_TRUE(ProcessGone(pid));
  }
  static RemoteKernel *shared;
  static HostCallBackVector vector;
};
RemoteKernel *KrfPortClientKernel::shared = nullptr;
HostCallBackVector KrfPortClientKernel::vector = FullVector();

TEST_F(KrfPortClientKernel, StartedKernelAnswersStatements) {
  ASSERT_NE(shared, nullptr);
  EXPECT_GT(shared->processInfo.process, 0);
  EXPECT_EQ(shared->processInfo.processId, uint32_t(shared->processInfo.process));
  EXPECT_EQ(shared->kernelProcessId, uint32_t(shared->processInfo.process));
  EXPECT_GE(getKovraKernelPort(shared), kKrfDefaultPort);
  EXPECT_STREQ(shared->host, "localhost");
  struct Case {
    const char *statement;
    int64_t result;  // -2: any
    const char *event;
  };
  const Case cases[] = {
      {"1+1;", 5, "text 3 2"},
      {"1/0;", -2, "division by zero"},
      {"readline(-1);", -2, "readline"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.statement);
    Seen seen;
    int64_t h = KovraClientEvaluate(shared, c.statement, &seen);
    if (c.result != -2) {
      EXPECT_EQ(h, c.result);
    }
    EXPECT_NE(seen.Joined().find(c.event), std::string::npos) << seen.Joined();
    EXPECT_TRUE(IsKernelAlive(shared));
  }
  // The readline's answer reached the statement.
  Seen seen;
  seen.readLineAnswer = "hello";
  KovraClientEvaluate(shared, "readline(-1);", &seen);
  EXPECT_NE(seen.Joined().find("hello"), std::string::npos) << seen.Joined();
}

TEST_F(KrfPortClientKernel, InterruptEndsARunningStatement) {
  ASSERT_NE(shared, nullptr);
  Seen seen;
  seen.interruptOn = shared;
  KovraClientEvaluate(shared,
                      "MTI := proc() option builtin = MultiThreadInterface; end proc: "
                      "f := proc() local i; for i do end do end proc: "
                      "print(waiting); MTI(2, MTI(1, 'f()', 0));",
                      &seen);
  EXPECT_NE(seen.Joined().find("interrupted"), std::string::npos) << seen.Joined();
  Seen after;
  EXPECT_EQ(KovraClientEvaluate(shared, "1+1;", &after), 5);
}

// Each way a link ends leaves no process behind.
TEST_F(KrfPortClientKernel, DisconnectAndQuitLeaveNoProcess) {
  for (bool disconnect : {false, true}) {
    SCOPED_TRACE(disconnect ? "disconnect, then quit" : "quit");
    char errbuf[kKrfMessageSize] = "";
    RemoteKernel *rk = StartKserver(errbuf);
    ASSERT_NE(rk, nullptr) << errbuf;
    pid_t pid = pid_t(rk->processInfo.process);
    if (disconnect) {
      KovraClientDisconnect(rk, nullptr);
      EXPECT_EQ(getKovraKernelSocket(rk), -1);
    }
    KovraClientQuit(rk);
    EXPECT_TRUE(ProcessGone(pid));
  }
}

}  // namespace
