// The client library's remote-API requests and stream-form replies against a
// fake kernel: the test plays the kernel's end of a socket pair byte for
// byte, queuing its answers before the client reads them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "kovrac.h"
#include "link/client_streams.h"
#include "link/client_wire.h"
#include "link/kovra_client.h"
#include "link/krf.h"

extern char **environ;

namespace {

using builtin_test::Parse;

constexpr const char *kFakeKey = "fake-kernel-key-0123456789";
// A guard on a wait for the peer: a failed test, not a hang.
constexpr int kGuardMs = 60000;

// ---- The kernel's bytes ----

std::string Op(int n) { return std::string(1, char(n)); }
std::string I32(int32_t v) {
  std::string s(4, '\0');
  PutInt32BigEndian(reinterpret_cast<unsigned char *>(&s[0]), v);
  return s;
}
std::string Word8(int64_t v) { return std::string(reinterpret_cast<const char *>(&v), 8); }
std::string Real(double x) { return std::string(reinterpret_cast<const char *>(&x), 8); }
std::string Counted(const std::string &text) { return I32(int32_t(text.size() + 1)) + text + std::string(1, '\0'); }

// The .k text the library writes for a value.
std::string DotK(DAG x) { return ClientDotKText(x); }

std::string Drain(int socket) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    out.append(buffer, size_t(n));
  }
  return out;
}

bool Alive(const RemoteKernel *rk) { return rk->state != KOVRA_LINK_BROKEN; }

void SendAll(int socket, const std::string &bytes) {
  ASSERT_EQ(send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
}

// What a stream table was handed: "NAME: .k text of the argument".
std::vector<std::string> *Dispatched = nullptr;
DAG RecordStream(void *, const char *stream, DAG arguments) {
  if (Dispatched != nullptr) Dispatched->push_back(std::string(stream) + ": " + DotK(arguments));
  return strinstall("answered");
}

class ClientLink : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool installed = false;
    if (!installed) InstallPredefinedNames(0);
    installed = true;
  }

  void SetUp() override {
    SetClientKRFoffset(0);
    ResetClientPollState();
    dispatched_.clear();
    Dispatched = &dispatched_;
    table_ = NewStreamTable(16);
    SetGenericStreamHandler(table_, RecordStream);
  }

  void TearDown() override {
    Dispatched = nullptr;
    for (RemoteKernel *rk : records_) {
      // A quit that finds the kernel gone sends nothing: the link breaks.
      // The link's linger would hold each close until the fake kernel's
      // delayed acknowledgement of the end.
      linger none = {0, 0};
      if (rk->socket >= 0) setsockopt(rk->socket, SOL_SOCKET, SO_LINGER, &none, sizeof none);
      if (rk->socket >= 0) shutdown(rk->socket, SHUT_RDWR);
      MarkLinkBroken(rk);
      KovraClientQuit(rk);
    }
    for (int s : peers_) close(s);
    if (listener_ >= 0) close(listener_);
    ClientPollClock = saved_clock_;
  }

  // A record connected by the library's connect path to the test's kernel
  // end: the hand-shake with the key is answered on a loopback connection,
  // whose listener stays for second connections.
  RemoteKernel *Make() {
    if (listener_ < 0) {
      listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
      EXPECT_EQ(listen(listener_, 4), 0);
      socklen_t n = sizeof a;
      getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &n);
      port_ = ntohs(a.sin_port);
    }
    int kernel = -1;
    std::string handShake;
    std::thread admit([&] {
      kernel = AcceptHandShake(&handShake);
    });
    char errbuf[kKrfMessageSize] = "";
    RemoteKernel *rk =
        KovraClientInitialize("localhost", port_, nullptr, nullptr, kFakeKey, errbuf, 0, nullptr, nullptr, nullptr);
    admit.join();
    EXPECT_NE(rk, nullptr) << errbuf;
    EXPECT_EQ(handShake, I32(1) + Counted(kFakeKey));
    int one = 1;
    setsockopt(kernel, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    records_.push_back(rk);
    peers_.push_back(kernel);
    kernel_ = kernel;
    return rk;
  }

  // One connection on the listener: its hand-shake read, answered with a
  // handle and this process's id.
  int AcceptHandShake(std::string *handShake) {
    int s = accept(listener_, nullptr, nullptr);
    handShake->resize(4 + 4 + strlen(kFakeKey) + 1);
    recv(s, &(*handShake)[0], handShake->size(), MSG_WAITALL);
    std::string answer = I32(1) + I32(int32_t(getpid()));
    send(s, answer.data(), answer.size(), MSG_NOSIGNAL);
    return s;
  }

  // The kernel's end closes: every read of the client breaks.
  void CloseKernel() {
    shutdown(kernel_, SHUT_RDWR);
  }

  std::string Sent() { return Drain(kernel_); }

  int kernel_ = -1;
  int listener_ = -1;
  int port_ = 0;
  StreamTable *table_ = nullptr;
  std::vector<std::string> dispatched_;
  std::vector<RemoteKernel *> records_;
  std::vector<int> peers_;
  int64_t (*saved_clock_)() = ClientPollClock;
};

// ---------------------------------------------------------------------------
// Requests and their fixed answers
// ---------------------------------------------------------------------------

struct RequestCase {
  const char *what;
  std::string answer;                           // queued before the call
  std::function<int64_t(RemoteKernel *)> call;  // the result, widened
  std::string sent;                             // what the kernel must read
  int64_t result;
};

TEST_F(ClientLink, EachRequestSendsItsFrameAndReadsItsAnswer) {
  const int64_t h1 = 0x10008, h2 = 0x20010, made = 0x7f0000001230;
  const KovraHandle two[2] = {h1, h2};
  double third = 1.0 / 3;
  int64_t thirdBits;
  memcpy(&thirdBits, &third, 8);
  const RequestCase cases[] = {
      {"integer", Word8(made), [](RemoteKernel *rk) { return KovraClientToKovraInteger(rk, -5); },
       Op(67) + Word8(-5), made},
      {"integer64", Word8(made), [](RemoteKernel *rk) { return KovraClientToKovraInteger64(rk, INT64_MIN); },
       Op(192) + Word8(INT64_MIN), made},
      {"float", Word8(made), [](RemoteKernel *rk) { return KovraClientToKovraFloat(rk, 1.5); }, Op(193) + Real(1.5),
       made},
      {"global name 5 sends 1", Word8(made), [](RemoteKernel *rk) { return KovraClientToKovraName(rk, "x", 5); },
       Op(194) + Op(1) + Counted("x"), made},
      {"local name", Word8(made), [](RemoteKernel *rk) { return KovraClientToKovraName(rk, "ab", 0); },
       Op(194) + Op(0) + Counted("ab"), made},
      {"NULL", Word8(made), [](RemoteKernel *rk) { return KovraClientToKovraNULL(rk); }, Op(195), made},
      {"string", Word8(made), [](RemoteKernel *rk) { return KovraClientToKovraString(rk, "hi"); },
       Op(199) + Counted("hi"), made},
      {"complex float", Word8(made),
       [=](RemoteKernel *rk) { return KovraClientToKovraComplexFloat(rk, h1, h2); }, Op(188) + Word8(h1) + Word8(h2),
       made},
      {"to float64", Real(third),
       [=](RemoteKernel *rk) {
         double x = KovraClientKovraToFloat64(rk, h1);
         int64_t bits;
         memcpy(&bits, &x, 8);
         return bits;
       },
       Op(139) + Word8(h1), thirdBits},
      {"to integer64", Word8(-42), [=](RemoteKernel *rk) { return KovraClientKovraToInteger64(rk, h1); },
       Op(143) + Word8(h1), -42},
      {"to K_INT", Word8(77), [=](RemoteKernel *rk) { return KovraClientKovraToK_INT(rk, h2); }, Op(145) + Word8(h2),
       77},
      {"number of operands", Word8(3), [=](RemoteKernel *rk) { return KovraClientNumArgs(rk, h1); },
       Op(148) + Word8(h1), 3},
      {"type id", I32(2), [=](RemoteKernel *rk) { return KovraClientGetKovraID(rk, h1); }, Op(82) + Word8(h1), 2},
      {"property 18", I32(1), [=](RemoteKernel *rk) { return KovraClientIsProperty(rk, h1, 18); },
       Op(74) + Word8(h1) + Op(18), 1},
      {"list of two", Word8(made), [=](RemoteKernel *rk) { return KovraClientCreateList(rk, 2, two); },
       Op(70) + I32(2) + Word8(h1) + Word8(h2), made},
      {"object of a type", Word8(made), [=](RemoteKernel *rk) { return KovraClientCreateALGEB(rk, 28, 2, two); },
       Op(78) + I32(28) + I32(2) + Word8(h1) + Word8(h2), made},
      {"upper bound", Word8(9), [=](RemoteKernel *rk) { return KovraClientRTableUpperBound(rk, h1, 2); },
       Op(174) + Word8(h1) + I32(2), 9},
      {"sprintf stops at the first null", Word8(made),
       [=](RemoteKernel *rk) { return KovraClientSafeSprintf(rk, "%a%a", h1, h2, 0, h1, 0, 0, 0, 0, 0, 0); },
       Op(227) + Counted("%a%a") + I32(2) + Word8(h1) + Word8(h2), made},
      {"sprintf without arguments", Word8(made),
       [=](RemoteKernel *rk) { return KovraClientSafeSprintf(rk, "x", 0, h2, 0, 0, 0, 0, 0, 0, 0, 0); },
       Op(227) + Counted("x") + I32(0), made},
      {"error 0", "", [](RemoteKernel *rk) { return int64_t(KovraClientError0(rk, "bad")); },
       Op(81) + Counted("bad") + I32(0), 1},
      {"error 1 reads nothing", "", [=](RemoteKernel *rk) { return int64_t(KovraClientError1(rk, "bad %1", h1)); },
       Op(81) + Counted("bad %1") + I32(1) + Word8(h1), 1},
      {"error 2", "", [=](RemoteKernel *rk) { return int64_t(KovraClientError2(rk, "%1 %2", h1, h2)); },
       Op(81) + Counted("%1 %2") + I32(2) + Word8(h1) + Word8(h2), 1},
      {"printf", "", [](RemoteKernel *rk) { return int64_t(KovraClientPrintf(rk, "hello")); },
       Op(208) + Counted("hello"), 1},
      {"printf of objects answers n", "",
       [=](RemoteKernel *rk) { return int64_t(KovraClientALGEB_Printf(rk, "%a %a", 2, two)); },
       Op(229) + Counted("%a %a") + I32(2) + Word8(h1) + Word8(h2), 2},
      {"protect", "", [=](RemoteKernel *rk) { return int64_t(KovraClientGCProtect(rk, h1)); }, Op(134) + Word8(h1),
       1},
      {"allow", "", [=](RemoteKernel *rk) { return int64_t(KovraClientGCAllow(rk, h2)); }, Op(133) + Word8(h2), 1},
      {"grid set-up", "",
       [](RemoteKernel *rk) {
         SendGridSetup(rk, 4, 0, 7);
         return int64_t(0);
       },
       Op(5) + I32(4) + I32(0) + I32(7), 0},
      {"start GUI", "k", [](RemoteKernel *rk) { return int64_t(KovraClientStartGUI(rk)); }, Op(252), 'k'},
      {"read depth", Op(3), [](RemoteKernel *rk) { return int64_t(GetRUnit0(rk)); }, Op(43), 3},
  };
  for (const RequestCase &c : cases) {
    SCOPED_TRACE(c.what);
    RemoteKernel *rk = Make();
    SendAll(kernel_, c.answer);
    EXPECT_EQ(c.call(rk), c.result);
    EXPECT_EQ(Sent(), c.sent);
    int unread = -1;
    ioctl(rk->socket, FIONREAD, &unread);
    EXPECT_EQ(unread, 0) << "part of the answer was left unread";
    EXPECT_TRUE(Alive(rk));
  }
}

TEST_F(ClientLink, TheOffsetMovesEveryCodeButTheBareBytes) {
  RemoteKernel *rk = Make();
  SetClientKRFoffset(250);
  SendAll(kernel_, Word8(8) + Op(0));
  EXPECT_EQ(KovraClientToKovraInteger(rk, 1), 8);
  EXPECT_EQ(GetRUnit0(rk), 0);
  EXPECT_EQ(Sent(), Op((67 + 250) % 256) + Word8(1) + Op(43));
}

TEST_F(ClientLink, ComplexPairsAndTexts) {
  RemoteKernel *rk = Make();
  SendAll(kernel_, Real(1.25) + Real(-2));
  KovraComplexPair z = KovraClientKovraToComplexFloat64(rk, 9);
  EXPECT_EQ(z.re, 1.25);
  EXPECT_EQ(z.im, -2);
  EXPECT_EQ(Sent(), Op(136) + Word8(9));

  SendAll(kernel_, Counted("abc"));
  char *text = KovraClientKovraToString(rk, 9);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "abc");
  free(text);
  SendAll(kernel_, Counted(""));
  EXPECT_EQ(KovraClientKovraToString(rk, 9), nullptr) << "an empty text is none";
  EXPECT_EQ(Sent(), Op(147) + Word8(9) + Op(147) + Word8(9));
  EXPECT_TRUE(Alive(rk));
}

TEST_F(ClientLink, ElementsComeBackInANewArray) {
  RemoteKernel *rk = Make();
  SendAll(kernel_, I32(3) + Word8(11) + Word8(13) + Word8(15));
  int64_t count = 0;
  KovraHandle *hs = KovraClientGetElems(rk, 5, &count);
  ASSERT_NE(hs, nullptr);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(hs[0], 11);
  EXPECT_EQ(hs[2], 15);
  free(hs);
  SendAll(kernel_, I32(0));
  hs = KovraClientGetElems(rk, 5, &count);
  EXPECT_EQ(count, 0);
  free(hs);
  EXPECT_EQ(Sent(), Op(77) + Word8(5) + Op(77) + Word8(5));
  CloseKernel();
  EXPECT_EQ(KovraClientGetElems(rk, 5, &count), nullptr);
  EXPECT_EQ(count, -1);
}

// The caller's buffers are sized by the kernel's largest answers; a longer
// answer is no kernel's, breaks the link and leaves the buffer unwritten.
TEST_F(ClientLink, BoundedCopiesRefuseLongerAnswers) {
  struct Case {
    const char *what;
    int64_t count;
    bool fits;
  };
  const Case bounds[] = {{"two dimensions", 4, true}, {"the deepest", 126, true}, {"one too many", 128, false},
                         {"odd", 3, false},           {"negative", -2, false}};
  for (const Case &c : bounds) {
    SCOPED_TRACE(c.what);
    RemoteKernel *rk = Make();
    std::string answer = Word8(c.count);
    for (int64_t i = 0; i < (c.count > 0 ? c.count : 0); i++) answer += Word8(i + 1);
    SendAll(kernel_, answer);
    std::vector<int64_t> out(130, -7);
    EXPECT_EQ(KovraClientRTableBounds(rk, 3, out.data()), out.data());
    EXPECT_EQ(Alive(rk) != 0, c.fits);
    if (c.fits) {
      EXPECT_EQ(out[0], 1);
      EXPECT_EQ(out[c.count - 1], c.count);
      EXPECT_EQ(out[c.count], -7);
    } else {
      EXPECT_EQ(out[0], -7);
    }
    EXPECT_EQ(Sent(), Op(79) + Word8(3));
  }
  const struct {
    const char *what;
    std::string text;
    bool fits;
  } addresses[] = {{"short", "0x7f00", true}, {"31 characters and the NUL", std::string(31, '7'), true},
                   {"32 characters and the NUL", std::string(32, '7'), false}};
  for (const auto &c : addresses) {
    SCOPED_TRACE(c.what);
    RemoteKernel *rk = Make();
    SendAll(kernel_, Counted(c.text));
    char dst[64];
    memset(dst, 'x', sizeof dst);
    KovraClientAddressOf(rk, 2, dst);
    EXPECT_EQ(Alive(rk) != 0, c.fits);
    EXPECT_EQ(std::string(dst), c.fits ? c.text : std::string());
    EXPECT_EQ(Sent(), Op(251) + Word8(2));
  }
}

TEST_F(ClientLink, ABrokenLinkAnswersFailureValuesAndSendsNoMore) {
  RemoteKernel *rk = Make();
  CloseKernel();
  EXPECT_EQ(KovraClientToKovraInteger(rk, 1), -1);
  EXPECT_FALSE(Alive(rk));
  EXPECT_EQ(KovraClientToKovraString(rk, "s"), -1);
  EXPECT_TRUE(std::isnan(KovraClientKovraToFloat64(rk, 1)));
  KovraComplexPair z = KovraClientKovraToComplexFloat64(rk, 1);
  EXPECT_TRUE(std::isnan(z.re) && std::isnan(z.im));
  EXPECT_EQ(KovraClientKovraToInteger64(rk, 1), 0);
  EXPECT_EQ(KovraClientKovraToString(rk, 1), nullptr);
  EXPECT_EQ(KovraClientGetKovraID(rk, 1), -1);
  EXPECT_EQ(KovraClientStartGUI(rk), -1);
  EXPECT_EQ(GetRUnit0(rk), -1);
  EXPECT_EQ(KovraClientGCAllow(rk, 1), 0);
  EXPECT_EQ(FetchLastResultDotk(rk), nullptr);
  char dst[32] = "x";
  KovraClientAddressOf(rk, 1, dst);
  EXPECT_STREQ(dst, "");
}

TEST_F(ClientLink, TheLastResultComesAsItsCountedText) {
  RemoteKernel *rk = Make();
  SendAll(kernel_, Counted("f(x)"));
  char *text = FetchLastResultDotk(rk);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "f(x)");
  free(text);
  SendAll(kernel_, I32(0));
  EXPECT_EQ(FetchLastResultDotk(rk), nullptr);
  EXPECT_EQ(Sent(), Op(32) + Op(32));
}

TEST_F(ClientLink, RtableDefaultsFillTheCallersRecord) {
  RtableSettings s;
  memset(&s, 0x55, sizeof s);
  KovraClientRTableGetDefaults(nullptr, &s);
  EXPECT_EQ(s.datatypeCode, 0);
  EXPECT_EQ(s.datatypeExpr, nullptr);
  EXPECT_EQ(s.subtype, 0);
  EXPECT_EQ(s.storage, 4);
  EXPECT_EQ(s.storageParam1, -1);
  EXPECT_EQ(s.storageParam2, -1);
  EXPECT_EQ(s.order, 0);
  EXPECT_EQ(s.readOnly, 0);
  EXPECT_EQ(s.externalData, 0);
  EXPECT_EQ(s.numDims, -1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(s.indexFunctions), 17u);
  EXPECT_EQ(s.attributes, nullptr);
  EXPECT_EQ(s.transpose, 0);
  EXPECT_EQ(s.fill, ImmediateInt(0));
  KovraClientRTableGetDefaults(nullptr, nullptr);
}

// The kernel reads the request but its answer never comes: the read breaks
// the link and the failure value is answered.
TEST_F(ClientLink, AnAnswerThatNeverComesAnswersTheFailureValue) {
  const struct {
    const char *what;
    std::function<int64_t(RemoteKernel *)> call;
    int64_t failure;
  } cases[] = {
      {"handle", [](RemoteKernel *rk) { return KovraClientToKovraNULL(rk); }, -1},
      {"type id", [](RemoteKernel *rk) { return KovraClientGetKovraID(rk, 1); }, -1},
      {"property", [](RemoteKernel *rk) { return KovraClientIsProperty(rk, 1, 18); }, -1},
      {"start GUI", [](RemoteKernel *rk) { return int64_t(KovraClientStartGUI(rk)); }, -1},
      {"read depth", [](RemoteKernel *rk) { return int64_t(GetRUnit0(rk)); }, -1},
      {"integer64", [](RemoteKernel *rk) { return KovraClientKovraToInteger64(rk, 1); }, 0},
      {"text", [](RemoteKernel *rk) { return int64_t(KovraClientKovraToString(rk, 1) != nullptr); }, 0},
      {"last result", [](RemoteKernel *rk) { return int64_t(FetchLastResultDotk(rk) != nullptr); }, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    RemoteKernel *rk = Make();
    shutdown(kernel_, SHUT_WR);
    EXPECT_EQ(c.call(rk), c.failure);
    EXPECT_FALSE(Alive(rk));
    EXPECT_NE(Sent(), "") << "the request itself went out";
  }
}

// A length no kernel writes (above 2^30) cannot be followed: the link is
// broken, and nothing of the peer's choosing is allocated.
TEST_F(ClientLink, ATextLongerThanAnyKernelWritesBreaksTheLink) {
  const std::function<bool(RemoteKernel *)> calls[] = {
      [](RemoteKernel *rk) { return KovraClientKovraToString(rk, 1) == nullptr; },
      [](RemoteKernel *rk) { return FetchLastResultDotk(rk) == nullptr; },
  };
  for (const auto &call : calls) {
    RemoteKernel *rk = Make();
    SendAll(kernel_, I32((1 << 30) + 1) + "abc");
    EXPECT_TRUE(call(rk));
    EXPECT_FALSE(Alive(rk));
  }
}

// ---------------------------------------------------------------------------
// Module details on a second connection
// ---------------------------------------------------------------------------

TEST_F(ClientLink, ModuleDetailsOfAnUnknownTypeSendNothing) {
  RemoteKernel *rk = Make();
  for (int type : {0, 2, 4, 12}) EXPECT_EQ(GetModuleDetails(rk, Parse("m"), type), EmptyExpseq);
  EXPECT_EQ(Sent(), "");
}

// The kernel's main socket: it admits the second connection by the key,
// answers the query there and acknowledges on the link.
TEST_F(ClientLink, ModuleDetailsAskOnASecondConnection) {
  struct Case {
    int type;
    char code;
  };
  for (Case c : {Case{1, '%'}, Case{3, '&'}, Case{11, '/'}, Case{10, '0'}}) {
    SCOPED_TRACE(c.type);
    RemoteKernel *rk = Make();
    std::string handShake, query;
    std::string module = DotK(Parse("m"));
    std::string answer = DotK(Parse("[a = 1, b = 2]"));
    std::thread kernel([&] {
      int s = AcceptHandShake(&handShake);
      std::string buffer(1 + 4 + module.size() + 1, '\0');
      ssize_t got = recv(s, &buffer[0], buffer.size(), MSG_WAITALL);
      query = buffer.substr(0, got > 0 ? size_t(got) : 0);
      std::string reply = Counted(answer);
      send(s, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(s);
      // The acknowledgement on the link, once the query is answered.
      send(kernel_, "", 1, MSG_NOSIGNAL);
    });
    DAG value = GetModuleDetails(rk, Parse("m"), c.type);
    kernel.join();
    EXPECT_EQ(DotK(value), answer);
    EXPECT_EQ(handShake, I32(1) + Counted(kFakeKey)) << "the record's key";
    EXPECT_EQ(query, std::string(1, c.code) + Counted(module));
    EXPECT_EQ(Sent(), std::string(1, c.code)) << "a bare byte on the link";
    EXPECT_TRUE(Alive(rk));
  }
}

TEST_F(ClientLink, ModuleDetailsWithoutASecondConnectionStillReadTheAcknowledgement) {
  RemoteKernel *rk = Make();
  // Nobody listens any more: no second connection can be had.
  close(listener_);
  listener_ = -1;
  SendAll(kernel_, Op(0));
  EXPECT_EQ(GetModuleDetails(rk, Parse("m"), 1), EmptyExpseq);
  EXPECT_EQ(Sent(), "%");
  int unread = -1;
  ioctl(rk->socket, FIONREAD, &unread);
  EXPECT_EQ(unread, 0);
}

// ---------------------------------------------------------------------------
// Stream-form replies: the synchronous loop
// ---------------------------------------------------------------------------

std::string Expseq2(int64_t level, const char *text) {
  return DotK(new3(DagTypeBits(EXPSEQ), ImmediateInt(level), strinstall(text)));
}

TEST_F(ClientLink, TheSynchronousLoopDispatchesEachKindByItsStream) {
  const std::string body = DotK(Parse("f(x, \"y\")"));
  const std::string none = DotK(EmptyExpseq);
  struct Case {
    const char *what;
    std::string replies;
    std::vector<std::string> dispatched;
  };
  const Case cases[] = {
      {"status", Op(2) + Counted(body), {"STATUS: " + body}},
      {"result", Op(11) + Counted(body), {"RESULT: " + body}},
      {"print", Op(15) + Counted(body), {"PRINT: " + body}},
      {"start", Op(16) + Counted(body), {"START: " + body}},
      {"warn", Op(17) + Counted(body), {"WARN: " + body}},
      {"logo", Op(18) + Counted(body), {"LOGO: " + body}},
      {"char", Op(20) + Counted(body), {"CHAR: " + body}},
      {"intr", Op(21) + Counted(body), {"INTR: " + body}},
      {"whiteboard", Op(27) + Counted(body), {"WHITEBOARDASYNC: " + body}},
      {"end of a statement", Op(19), {"DONE: " + none}},
      {"start-up warning", Op(23) + Counted("careful"), {"WARN: " + Expseq2(0, "careful")}},
      {"a text that does not parse is NULL", Op(15) + Counted("\x01\x02"), {"PRINT: " + none}},
      {"other kinds read nothing", Op(30) + Op(8) + Op(15) + Counted(body), {"PRINT: " + body}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dispatched_.clear();
    RemoteKernel *rk = Make();
    SendAll(kernel_, c.replies + Op(0) + Op(15));
    ProcessDAGReplies(rk, table_, nullptr, nullptr);
    EXPECT_EQ(dispatched_, c.dispatched);
    EXPECT_EQ(rk->busy, 0u);
    EXPECT_TRUE(Alive(rk));
    EXPECT_EQ(Drain(rk->socket), Op(15)) << "the loop ends at the end reply";
  }
}

TEST_F(ClientLink, AFailedStartBreaksTheLinkAfterItsException) {
  RemoteKernel *rk = Make();
  SendAll(kernel_, Op(22) + Counted("no kernel") + Op(15));
  ProcessDAGReplies(rk, table_, nullptr, nullptr);
  EXPECT_EQ(dispatched_, std::vector<std::string>{"EXCEPT: " + Expseq2(7, "no kernel")});
  EXPECT_FALSE(Alive(rk));
  EXPECT_EQ(rk->busy, 0u);
}

TEST_F(ClientLink, AClosedConnectionEndsTheSynchronousLoop) {
  RemoteKernel *rk = Make();
  SendAll(kernel_, Op(15));
  CloseKernel();
  ProcessDAGReplies(rk, table_, nullptr, nullptr);
  EXPECT_EQ(dispatched_, std::vector<std::string>{"PRINT: " + DotK(EmptyExpseq)}) << "a body that never came";
  EXPECT_FALSE(Alive(rk));
  EXPECT_EQ(rk->busy, 0u);
}

TEST_F(ClientLink, AStreamRequestIsAnsweredInTheStreamForm) {
  RemoteKernel *rk = Make();
  const std::string argument = DotK(Parse("[1, 2]"));
  SendAll(kernel_, Op(9) + Counted("QUERY") + Counted(argument) + Op(0));
  ProcessDAGReplies(rk, table_, nullptr, nullptr);
  EXPECT_EQ(dispatched_, std::vector<std::string>{"QUERY: " + argument});
  EXPECT_EQ(Sent(), Op(0) + Counted(DotK(strinstall("answered"))));
}

int PollCalls = 0;
int AskForInterrupt() {
  PollCalls++;
  return 1;
}

TEST_F(ClientLink, APollFunctionThatAsksSendsOneUrgentByte) {
  RemoteKernel *rk = Make();
  PollCalls = 0;
  SendAll(kernel_, Op(19) + Op(0));
  ProcessDAGReplies(rk, table_, nullptr, AskForInterrupt);
  EXPECT_EQ(dispatched_.size(), 1u);
  EXPECT_GE(PollCalls, 1);
  pollfd urgent = {kernel_, POLLPRI, 0};
  ASSERT_EQ(poll(&urgent, 1, 5000), 1);
  char b = 0;
  ASSERT_EQ(recv(kernel_, &b, 1, MSG_OOB), 1);
  EXPECT_EQ(b, 1);
  char more;
  EXPECT_EQ(recv(kernel_, &more, 1, MSG_OOB | MSG_DONTWAIT), -1) << "one urgent byte only";
}

TEST_F(ClientLink, EvaluationFramesAndTheOpcodeTakenOnce) {
  RemoteKernel *rk = Make();
  DAG dag = Parse("x + 1");
  SendAll(kernel_, Op(0));
  KovraEvaluateDAG(rk, dag, 1, 1, table_, nullptr, nullptr);
  EXPECT_EQ(Sent(), Op(33) + Op(1) + Counted(DotK(dag)));
  SetClientKRFoffset(5);
  SendAll(kernel_, Op(0) + Op(0));
  KovraEvaluateDAG(rk, dag, 0, 1, table_, nullptr, nullptr);
  KovraEvaluateText2Dotk(rk, "1;", 1, table_, nullptr, nullptr);
  EXPECT_EQ(Sent(), Op(33) + Op(0) + Counted(DotK(dag)) + Op(41 + 5) + Op(0) + Counted("1;"));
  EXPECT_EQ(rk->blocking, 1);

  KovraEvaluateDAG(rk, dag, 0, 0, table_, nullptr, nullptr);
  EXPECT_EQ(rk->state, KOVRA_LINK_RUNNING);
  EXPECT_EQ(rk->blocking, 0);
  EXPECT_NE(fcntl(rk->socket, F_GETFL) & O_NONBLOCK, 0);
  CloseKernel();
  RemoteKernel *other = Make();
  shutdown(other->socket, SHUT_WR);
  KovraEvaluateDAG(other, dag, 0, 0, table_, nullptr, nullptr);
  EXPECT_FALSE(Alive(other)) << "a failed send breaks the link";
}

// ---------------------------------------------------------------------------
// The asynchronous poller
// ---------------------------------------------------------------------------

class ClientPoller : public ClientLink {
 protected:
  RemoteKernel *Start() {
    RemoteKernel *rk = Make();
    KovraEvaluateDAG(rk, Parse("1"), 0, 0, nullptr, nullptr, nullptr);
    Sent();
    return rk;
  }
};

TEST_F(ClientPoller, AValueWaitsUntilItIsTaken) {
  RemoteKernel *rk = Start();
  EXPECT_EQ(KovraServerStatus(nullptr), 4);
  EXPECT_EQ(KovraServerStatus(rk), 2) << "nothing there yet";
  const std::string body = DotK(Parse("5"));
  std::string reply = Op(15) + Counted(body);
  SendAll(kernel_, reply.substr(0, 3));
  EXPECT_EQ(KovraServerStatus(rk), 2) << "a body in pieces";
  SendAll(kernel_, reply.substr(3));
  EXPECT_EQ(KovraServerStatus(rk), 3);
  EXPECT_EQ(KovraServerStatus(rk), 3) << "until taken";
  DAG v = GetResult(rk);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(DotK(v), DotK(Parse("INTERFACE_PRINT(5)")));
  EXPECT_EQ(GetResult(rk), nullptr);
  KovraSendStreamDAGResult(rk, Parse("7"));
  EXPECT_EQ(Sent(), "") << "only a stream request is answered";
  SendAll(kernel_, Op(0));
  EXPECT_EQ(KovraServerStatus(rk), 1);
  EXPECT_EQ(GetResult(rk), nullptr);
}

TEST_F(ClientPoller, AStreamRequestIsDeliveredAndAnsweredByTheHost) {
  RemoteKernel *rk = Start();
  SendAll(kernel_, Op(9) + Counted("ASK") + Counted(DotK(Parse("[x]"))));
  DAG v = GetResult(rk);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(DotK(v), DotK(Parse("INTERFACE_ASK([x])")));
  KovraSendStreamDAGResult(rk, Parse("7"));
  EXPECT_EQ(Sent(), Op(0) + Counted(DotK(Parse("7"))));
}

TEST_F(ClientPoller, AnInterruptGivesIntrThenDoneThenIdle) {
  RemoteKernel *rk = Start();
  rk->interruptState = KOVRA_INTERRUPT_SENT;
  std::vector<int> reports;
  SendAll(kernel_, Op(15) + Counted(DotK(Parse("5"))));
  reports.push_back(KovraServerStatus(rk));
  SendAll(kernel_, Op(19));
  reports.push_back(KovraServerStatus(rk));
  DAG intr = GetResult(rk);
  ASSERT_NE(intr, nullptr);
  EXPECT_EQ(DotK(intr), DotK(newFUNCTION(naminstall("INTERFACE_INTR"), EmptyExpseq)));
  EXPECT_EQ(Sent(), Op(40)) << "the interrupt is acknowledged";
  SendAll(kernel_, Op(0));
  reports.push_back(KovraServerStatus(rk));
  DAG done = GetResult(rk);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(DotK(done), DotK(newFUNCTION(naminstall("INTERFACE_DONE"), EmptyExpseq)));
  reports.push_back(KovraServerStatus(rk));
  EXPECT_EQ(reports, (std::vector<int>{2, 3, 3, 1}));
  EXPECT_EQ(rk->interruptState, KOVRA_INTERRUPT_NONE);
}

TEST_F(ClientPoller, OnlyAnExceptionRequestOutlivesAnInterrupt) {
  RemoteKernel *rk = Start();
  rk->interruptState = KOVRA_INTERRUPT_SENT;
  SendAll(kernel_, Op(9) + Counted("OTHER") + Counted(DotK(Parse("1"))) + Op(9) + Counted("EXCEPT") +
                       Counted(DotK(Parse("2"))));
  EXPECT_EQ(KovraServerStatus(rk), 3);
  EXPECT_EQ(Sent(), Op(0) + Counted(DotK(EmptyExpseq))) << "the poller answers the other request itself";
  DAG v = GetResult(rk);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(DotK(v), DotK(Parse("INTERFACE_EXCEPT(2)")));
  // Its delivery ends the interrupt: the end of the statement is a DONE, and
  // the interrupt is not acknowledged again.
  EXPECT_EQ(rk->interruptState, KOVRA_INTERRUPT_NONE);
  SendAll(kernel_, Op(19) + Op(0));
  DAG done = GetResult(rk);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(DotK(done), DotK(newFUNCTION(naminstall("INTERFACE_DONE"), EmptyExpseq)));
  EXPECT_EQ(KovraServerStatus(rk), 1);
  EXPECT_EQ(Sent(), "");
}

TEST_F(ClientPoller, AValueReadBeforeAnInterruptIsDropped) {
  RemoteKernel *rk = Start();
  SendAll(kernel_, Op(9) + Counted("ASK") + Counted(DotK(Parse("1"))));
  EXPECT_EQ(KovraServerStatus(rk), 3);
  rk->interruptState = KOVRA_INTERRUPT_SENT;
  EXPECT_EQ(KovraServerStatus(rk), 2);
  EXPECT_EQ(rk->pendingValue, nullptr);
  EXPECT_EQ(Sent(), Op(0) + Counted(DotK(EmptyExpseq)));
}

TEST_F(ClientPoller, AClosedConnectionIsBroken) {
  RemoteKernel *rk = Start();
  SendAll(kernel_, Op(15) + I32(10) + "ab");
  CloseKernel();
  // The piece that came is taken first; the next read finds the close.
  int report = 2;
  for (int i = 0; i < 3 && report == 2; i++) report = KovraServerStatus(rk);
  EXPECT_EQ(report, 4);
  EXPECT_FALSE(Alive(rk));
  EXPECT_EQ(KovraServerStatus(rk), 4);
}

// The end of the connection found where a reply kind is awaited, after a
// poll that found nothing there.
TEST_F(ClientPoller, AConnectionEndedBetweenRepliesIsBroken) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    RemoteKernel *rk = Start();
    EXPECT_EQ(KovraServerStatus(rk), 2);
    if (reset) {
      linger now = {1, 0};
      setsockopt(kernel_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
      close(kernel_);
      peers_.back() = -1;
    } else {
      CloseKernel();
    }
    pollfd ended = {rk->socket, POLLIN, 0};
    poll(&ended, 1, kGuardMs);
    EXPECT_EQ(KovraServerStatus(rk), 4);
    EXPECT_FALSE(Alive(rk));
  }
}

int64_t FakeNow = 0;
int64_t FakeClock() { return FakeNow; }

TEST_F(ClientPoller, AnIdleLinkIsKeptAliveHourly) {
  RemoteKernel *rk = Make();
  ClientPollClock = FakeClock;
  // A clock that starts at 0: the first keep-alive time is a time like any.
  FakeNow = 0;
  auto polls = [&](int n) {
    for (int i = 0; i < n; i++) ASSERT_EQ(KovraServerStatus(rk), 1);
  };
  polls(1001);
  polls(1);  // the clock is read: the first keep-alive time
  EXPECT_EQ(Sent(), "");
  FakeNow += 3600;
  polls(1002);
  EXPECT_EQ(Sent(), "") << "an hour, not more";
  FakeNow += 1;
  polls(1002);
  EXPECT_EQ(Sent(), Op(39));
  polls(1002);
  EXPECT_EQ(Sent(), "");
}


// The deliveries of a reply script fed in the given pieces, answering each
// request with NULL as a host would.
std::vector<std::string> Deliveries(ClientPoller *, RemoteKernel *rk, int kernel,
                                    const std::vector<std::string> &pieces, int *finalReport) {
  std::vector<std::string> out;
  *finalReport = 0;
  for (const std::string &piece : pieces) {
    SendAll(kernel, piece);
    pollfd arrived = {rk->socket, POLLIN, 0};
    poll(&arrived, 1, kGuardMs);
    for (;;) {
      int r = KovraServerStatus(rk);
      if (r == 3) {
        DAG v = GetResult(rk);
        out.push_back(v != nullptr ? DotK(v) : "<null>");
        if (rk->lastKind == KRF_REPLY_STREAM) KovraSendStreamDAGResult(rk, EmptyExpseq);
        continue;
      }
      *finalReport = r;
      break;
    }
    Drain(kernel);
  }
  return out;
}

TEST_F(ClientPoller, RepliesCutAnywhereGiveTheSameDeliveries) {
  std::mt19937 random(20261230);
  const int kinds[] = {2, 15, 16, 17, 18, 20, 11, 27, 9, 19, 3, 21};
  size_t delivered = 0;
  for (int round = 0; round < 60; round++) {
    SCOPED_TRACE(round);
    std::string script;
    int n = 1 + int(random() % 8);
    for (int i = 0; i < n; i++) {
      int kind = kinds[random() % (sizeof kinds / sizeof kinds[0])];
      script += Op(kind);
      if (kind == 19) continue;
      if (kind == 9) script += Counted("REQ" + std::to_string(random() % 3));
      std::string value = random() % 2 ? std::to_string(int(random() % 100000) - 50000) : "\"s" + std::to_string(i) + "\"";
      script += Counted(DotK(Parse(value)));
    }
    script += Op(0);
    int whole = 0, cut = 0;
    RemoteKernel *a = Start();
    std::vector<std::string> expected = Deliveries(this, a, kernel_, {script}, &whole);
    std::vector<std::string> pieces;
    for (size_t at = 0; at < script.size();) {
      size_t len = 1 + random() % 6;
      pieces.push_back(script.substr(at, len));
      at += len;
    }
    RemoteKernel *b = Start();
    std::vector<std::string> got = Deliveries(this, b, kernel_, pieces, &cut);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(whole, 1);
    EXPECT_EQ(cut, 1);
    delivered += expected.size();
  }
  EXPECT_GT(delivered, 100u);
}

// ---------------------------------------------------------------------------
// Round trips with a real kserver, started by the library's start path
// ---------------------------------------------------------------------------

// A guard against a kernel that never answers: a failed test, not a hang.
constexpr int kGuardMilliseconds = 120000;

class KrfPortClient2Kernel : public ClientLink {
 protected:
  void TearDown() override {
    for (RemoteKernel *rk : started_) KovraClientQuit(rk);
    ClientLink::TearDown();
  }

  RemoteKernel *StartKernel() {
    static char program[] = "client_requests_test";
    static char quiet[] = "-q";
    static char *argv[] = {program, quiet, nullptr};
    char errbuf[kKrfMessageSize] = "";
    RemoteKernel *rk = KovraClientInitialize(nullptr, 0, nullptr, nullptr, nullptr, errbuf, 2, argv, KOVRA_KSERVER,
                                             nullptr);
    EXPECT_NE(rk, nullptr) << errbuf;
    if (rk != nullptr) started_.push_back(rk);
    return rk;
  }

  std::vector<RemoteKernel *> started_;
};

TEST_F(KrfPortClient2Kernel, HandlesRoundTrip) {
  RemoteKernel *rk = StartKernel();
  ASSERT_NE(rk, nullptr);
  KovraHandle seven = KovraClientToKovraInteger(rk, 7);
  EXPECT_EQ(KovraClientKovraToK_INT(rk, seven), 7);
  EXPECT_EQ(KovraClientGetKovraID(rk, seven), 2) << "a non-negative immediate integer";
  EXPECT_EQ(KovraClientGetKovraID(rk, KovraClientToKovraInteger(rk, -3)), 1);
  KovraHandle big = KovraClientToKovraInteger64(rk, int64_t(1) << 62);
  EXPECT_EQ(KovraClientKovraToInteger64(rk, big), int64_t(1) << 62);
  KovraHandle x = KovraClientToKovraFloat(rk, 2.5);
  EXPECT_EQ(KovraClientKovraToFloat64(rk, x), 2.5);
  KovraComplexPair z = KovraClientKovraToComplexFloat64(rk, KovraClientToKovraComplexFloat(rk, x, x));
  EXPECT_EQ(z.re, 2.5);
  EXPECT_EQ(z.im, 2.5);
  KovraHandle s = KovraClientToKovraString(rk, "hello");
  char *text = KovraClientKovraToString(rk, s);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "hello");
  free(text);
  EXPECT_NE(KovraClientIsProperty(rk, s, 18), 0) << "a string";
  EXPECT_EQ(KovraClientIsProperty(rk, seven, 18), 0);
  KovraHandle name = KovraClientToKovraName(rk, "abc", 1);
  EXPECT_NE(name, -1);
  EXPECT_EQ(KovraClientIsProperty(rk, name, 18), 0);
  const KovraHandle three[3] = {seven, s, name};
  KovraHandle list = KovraClientCreateList(rk, 3, three);
  EXPECT_EQ(KovraClientNumArgs(rk, list), 3);
  int64_t count = 0;
  KovraHandle *elements = KovraClientGetElems(rk, list, &count);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(KovraClientKovraToK_INT(rk, elements[0]), 7);
  char *second = KovraClientKovraToString(rk, elements[1]);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second, "hello");
  free(second);
  free(elements);
  char address[32];
  KovraClientAddressOf(rk, list, address);
  EXPECT_NE(address[0], '\0');
  EXPECT_TRUE(KovraClientGCAllow(rk, list));
  EXPECT_TRUE(Alive(rk));
}

// The kernel's statements come back as stream calls through the caller's
// table, synchronously or polled.
TEST_F(KrfPortClient2Kernel, StreamFormEvaluationSynchronousAndPolled) {
  RemoteKernel *rk = StartKernel();
  ASSERT_NE(rk, nullptr);
  KovraEvaluateText2Dotk(rk, "y := 40:", 1, table_, nullptr, nullptr);
  KovraEvaluateDAG(rk, Parse("y + 2"), 1, 1, table_, nullptr, nullptr);
  ASSERT_TRUE(Alive(rk));
  bool found = false;
  for (const std::string &d : dispatched_) found = found || d.find(DotK(Parse("42"))) != std::string::npos;
  EXPECT_TRUE(found) << ::testing::PrintToString(dispatched_);

  KovraEvaluateDAG(rk, Parse("y + 3"), 1, 0, table_, nullptr, nullptr);
  std::vector<std::string> values;
  for (int guard = 0; guard < 1000; guard++) {
    int report = KovraServerStatus(rk);
    if (report == 1) break;
    ASSERT_NE(report, 4);
    if (report == 3) {
      DAG v = GetResult(rk);
      ASSERT_NE(v, nullptr);
      values.push_back(DotK(v));
      if (rk->lastKind == KRF_REPLY_STREAM) KovraSendStreamDAGResult(rk, EmptyExpseq);
      continue;
    }
    pollfd ready = {rk->socket, POLLIN, 0};
    poll(&ready, 1, kGuardMilliseconds);
  }
  EXPECT_EQ(KovraServerStatus(rk), 1);
  found = false;
  for (const std::string &v : values) found = found || v.find(DotK(Parse("43"))) != std::string::npos;
  EXPECT_TRUE(found) << ::testing::PrintToString(values);
}

// An interrupt of an asynchronous evaluation on a real kernel: the values
// polled after it, and then an idle link that answers the next request.
TEST_F(KrfPortClient2Kernel, AnInterruptEndsAnAsynchronousEvaluation) {
  RemoteKernel *rk = StartKernel();
  ASSERT_NE(rk, nullptr);
  KovraEvaluateText2Dotk(rk, "f := proc() local i; print(waiting); for i do end do end proc:", 1, table_, nullptr,
                         nullptr);
  KovraEvaluateDAG(rk, Parse("f()"), 0, 0, table_, nullptr, nullptr);
  std::vector<std::string> values;
  std::vector<int> reports;
  bool interrupted = false;
  // A kernel that is never interrupted loops: the waits are bounded, so that
  // the fixture's quit ends its process.
  int idleWaits = 0;
  for (int guard = 0; guard < 10000 && idleWaits < 30; guard++) {
    int report = KovraServerStatus(rk);
    if (reports.empty() || reports.back() != report) reports.push_back(report);
    if (report == 1 || report == 4) break;
    if (report == 3) {
      DAG v = GetResult(rk);
      ASSERT_NE(v, nullptr);
      values.push_back(DotK(v));
      if (rk->lastKind == KRF_REPLY_STREAM) KovraSendStreamDAGResult(rk, EmptyExpseq);
      if (!interrupted && values.back().find("waiting") != std::string::npos) {
        EXPECT_EQ(KovraClientInterrupt(rk, nullptr), 1);
        interrupted = true;
      }
      continue;
    }
    pollfd ready = {rk->socket, POLLIN, 0};
    if (poll(&ready, 1, 1000) == 0) idleWaits++;
  }
  ASSERT_TRUE(interrupted);
  // Each value is reported (3) until taken: INTR, then DONE, then idle
  // (the polls in between report 2 or nothing, as the bytes come).
  ASSERT_GE(values.size(), 3u);
  const std::vector<std::string> last(values.end() - 2, values.end());
  EXPECT_EQ(last, (std::vector<std::string>{DotK(newFUNCTION(naminstall("INTERFACE_INTR"), EmptyExpseq)),
                                            DotK(newFUNCTION(naminstall("INTERFACE_DONE"), EmptyExpseq))}));
  EXPECT_EQ(reports.back(), 1);
  EXPECT_EQ(rk->interruptState, KOVRA_INTERRUPT_NONE);
  EXPECT_EQ(KovraClientKovraToK_INT(rk, KovraClientToKovraInteger(rk, 6)), 6) << "the link goes on";
}

TEST_F(KrfPortClient2Kernel, RtablesTheLastResultAndModuleQueries) {
  RemoteKernel *rk = StartKernel();
  ASSERT_NE(rk, nullptr);
  static HostCallBackVector quiet = [] {
    HostCallBackVector v{};
    v.textCallBack = [](void *, int, const char *) {};
    v.errorCallBack = [](void *, int64_t, const char *) {};
    return v;
  }();
  char *failed = RegisterCallbacks(rk, &quiet);
  ASSERT_EQ(failed, nullptr) << failed;
  KovraHandle m = KovraClientEvaluate(rk, "Matrix(2, 3);", nullptr);
  ASSERT_NE(m, -1);
  int64_t bounds[126];
  KovraClientRTableBounds(rk, m, bounds);
  EXPECT_EQ(std::vector<int64_t>(bounds, bounds + 4), (std::vector<int64_t>{1, 2, 1, 3}));
  EXPECT_EQ(KovraClientRTableUpperBound(rk, m, 2), 3);
  char *last = FetchLastResultDotk(rk);
  ASSERT_NE(last, nullptr);
  free(last);
  KovraEvaluateText2Dotk(rk, "mm := module() export a, b; a := 1; b := 2; end module:", 1, table_, nullptr, nullptr);
  // The query goes over a second connection the kernel admits by the
  // record's key; its acknowledgement on the link is read, so the link's
  // next answer is the next request's.
  for (int type : {1, 3, 11, 10}) {
    SCOPED_TRACE(type);
    GetModuleDetails(rk, Parse("mm"), type);
    EXPECT_TRUE(Alive(rk));
    EXPECT_EQ(KovraClientKovraToK_INT(rk, KovraClientToKovraInteger(rk, type)), type);
  }
  EXPECT_TRUE(Alive(rk));
}

}  // namespace
