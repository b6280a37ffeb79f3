// The client library's remote-API requests and stream-form replies against a
// fake kernel: the test plays the kernel's end of a socket pair byte for
// byte, queuing its answers before the client reads them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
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

namespace {

using builtin_test::Parse;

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

std::string DotK(DAG x) {
  std::string text;
  PrintDotK(
      x, [](void *d, int ch) { static_cast<std::string *>(d)->push_back(char(ch)); }, [](void *, const char *) {},
      2147483647, 392, nullptr, nullptr, 0, &text);
  return text;
}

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

void TcpPair(int sv[2]) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t n = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr *>(&a), &n);
  sv[0] = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(sv[0], reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  sv[1] = accept(listener, nullptr, nullptr);
  close(listener);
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
      if (rk->socket >= 0) close(rk->socket);
      free(rk->streamName);
      free(rk->readerBuffer);
      ForgetClientKey(rk);
      free(rk);
    }
    for (int s : peers_) close(s);
    ClientPollClock = saved_clock_;
  }

  // A connected record as the start path leaves it; the test holds the
  // kernel's end.
  RemoteKernel *Make(bool tcp = false) {
    int sv[2];
    if (tcp)
      TcpPair(sv);
    else
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    auto *rk = static_cast<RemoteKernel *>(calloc(1, sizeof(RemoteKernel)));
    rk->socket = sv[0];
    rk->blocking = 1;
    rk->state = KOVRA_LINK_IDLE;
    records_.push_back(rk);
    peers_.push_back(sv[1]);
    kernel_ = sv[1];
    return rk;
  }

  // The kernel's end closes: every read of the client breaks.
  void CloseKernel() {
    shutdown(kernel_, SHUT_RDWR);
  }

  std::string Sent() { return Drain(kernel_); }

  int kernel_ = -1;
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
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    rk->address.sin_family = AF_INET;
    rk->address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&rk->address), sizeof rk->address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t n = sizeof rk->address;
    getsockname(listener, reinterpret_cast<sockaddr *>(&rk->address), &n);
    RememberClientKey(rk, "1234");
    std::string handShake, query;
    std::string module = DotK(Parse("m"));
    std::string answer = DotK(Parse("[a = 1, b = 2]"));
    std::thread kernel([&] {
      int s = accept(listener, nullptr, nullptr);
      char buffer[256];
      handShake.resize(4 + 4 + 5);
      recv(s, &handShake[0], handShake.size(), MSG_WAITALL);
      send(s, (I32(1) + I32(77)).data(), 8, 0);
      size_t want = 1 + 4 + module.size() + 1;
      ssize_t got = recv(s, buffer, want, MSG_WAITALL);
      query.assign(buffer, got > 0 ? size_t(got) : 0);
      std::string reply = Counted(answer);
      send(s, reply.data(), reply.size(), 0);
      close(s);
      // The acknowledgement on the link, once the query is answered.
      send(kernel_, "", 1, 0);
    });
    DAG value = GetModuleDetails(rk, Parse("m"), c.type);
    kernel.join();
    close(listener);
    EXPECT_EQ(DotK(value), answer);
    EXPECT_EQ(handShake, I32(1) + Counted("1234"));
    EXPECT_EQ(query, std::string(1, c.code) + Counted(module));
    EXPECT_EQ(Sent(), std::string(1, c.code)) << "a bare byte on the link";
    EXPECT_TRUE(Alive(rk));
  }
}

TEST_F(ClientLink, ModuleDetailsWithoutASecondConnectionStillReadTheAcknowledgement) {
  RemoteKernel *rk = Make();
  // No key is known for the record: no second connection can be had.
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
  RemoteKernel *rk = Make(true);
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
  CloseKernel();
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

int64_t FakeNow = 0;
int64_t FakeClock() { return FakeNow; }

TEST_F(ClientPoller, AnIdleLinkIsKeptAliveHourly) {
  RemoteKernel *rk = Make();
  ClientPollClock = FakeClock;
  FakeNow = 1000;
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

}  // namespace
