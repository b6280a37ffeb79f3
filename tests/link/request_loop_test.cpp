// The request loop driven over a socket pair: the fate of every request byte,
// the handles a peer may present, and request and reply frames byte for byte.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <random>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "external/kernel_vector.h"
#include "external/serialised_entries.h"
#include "interface/hostapi.h"
#include "link/krf.h"
#include "link_records.h"
#include "platform/frontend_interrupt.h"
#include "print/print.h"

// Counts the waits that watch one main socket for urgent bytes; after the
// first, the peer's request byte arrives (a wait that keeps polling a main
// socket that can send nothing more shows as a second one).
static std::atomic<int> WatchedMainSocket{-1};
static std::atomic<int> MainSocketWaits{0};
static std::atomic<int> PeerAfterFirstWait{-1};

// Where the thread stood when it waited on one spied socket: its record's
// state and the count of threads outside the kernel.
static std::atomic<int> SpiedSocket{-1};
static int64_t StateAtSpiedWait = -1, OutsideAtSpiedWait = -1;

extern "C" int poll(struct pollfd *fds, nfds_t n, int timeout) {
  if (n >= 1 && fds[0].fd == SpiedSocket.load() && fds[0].fd >= 0) {
    _ThreadLocalData *state = CurrentThreadState();
    StateAtSpiedWait = state != nullptr && state->threadRecord != nullptr ? state->threadRecord->state : -1;
    OutsideAtSpiedWait = BusyOutsideCount.load();
  }
  int r = int(syscall(SYS_poll, fds, n, timeout));
  int watched = WatchedMainSocket.load();
  if (watched >= 0 && n == 2 && fds[1].fd == watched && MainSocketWaits.fetch_add(1) == 0) {
    int peer = PeerAfterFirstWait.load();
    unsigned char request = KRF_OK_STATUS_POLL;
    if (peer >= 0 && write(peer, &request, 1) != 1) abort();
  }
  return r;
}

namespace {

typedef std::vector<unsigned char> Bytes;

// A connection record on one end of a socket pair; the test is the peer on
// the other end.
struct LinkFixture {
  ClientConnection *c = nullptr;
  int peer = -1;

  void Open(bool tcp = false) {
    int fds[2];
    if (tcp) {
      TcpPair(fds);
    } else {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    }
    c = new ClientConnection{};
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&c->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    pthread_mutex_init(&c->handleMutex, nullptr);
    c->socket = fds[0];
    c->references = 1;  // the fixture's hold: ending the connection does not free it
    c->streamSocket = -1;
    c->interruptWatch = 1;
    c->handle = 1;
    c->kernelId = 1;
    strcpy(c->marker, "xyxy");
    FillConnectionCallbacks(&c->callbacks);
    peer = fds[1];
  }
  static void TcpPair(int fds[2]) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(listener, (sockaddr *)&address, sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, (sockaddr *)&address, &size), 0);
    fds[1] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(fds[1], (sockaddr *)&address, sizeof address), 0);
    fds[0] = accept(listener, nullptr, nullptr);
    ASSERT_GE(fds[0], 0);
    int one = 1;
    setsockopt(fds[1], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    close(listener);
  }
  void Close() {
    if (c == nullptr) return;
    if (c->socket >= 0) close(c->socket);  // an ended connection closed its own
    close(peer);
    ReleaseConnection(c);
    c = nullptr;
  }
  void Send(const Bytes &bytes) { ASSERT_EQ(write(peer, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
  // Whatever the kernel sent so far.
  Bytes Received() {
    Bytes out;
    unsigned char buffer[4096];
    for (;;) {
      ssize_t n = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      out.insert(out.end(), buffer, buffer + n);
    }
    return out;
  }
  int Unread() {
    int n = 0;
    ioctl(c->socket, FIONREAD, &n);
    return n;
  }
  // Runs the outermost loop over what the peer sent; stdout is captured.
  char *Run(std::string *printed = nullptr) {
    int mark;
    testing::internal::CaptureStdout();
    char *answer = ProcessRemoteFunctions(c, &mark);
    std::string out = testing::internal::GetCapturedStdout();
    if (printed != nullptr) *printed = out;
    return answer;
  }
};

// Frame builders of the peer.
struct Frame {
  Bytes b;
  Frame &Byte(int v) {
    b.push_back((unsigned char)v);
    return *this;
  }
  Frame &Code(int code) { return Byte((code + KrfOffset) % 256); }
  Frame &Int32(int32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back((unsigned char)((uint32_t)v >> shift));
    return *this;
  }
  Frame &Int64(int64_t v) {
    for (int i = 0; i < 8; i++) b.push_back((unsigned char)((uint64_t)v >> (8 * i)));
    return *this;
  }
  Frame &Text(const std::string &t) {
    Int32((int32_t)t.size() + 1);
    b.insert(b.end(), t.begin(), t.end());
    b.push_back(0);
    return *this;
  }
};

int64_t Int64At(const Bytes &b, size_t at) {
  int64_t v = 0;
  memcpy(&v, b.data() + at, 8);
  return v;
}
int32_t Int32At(const Bytes &b, size_t at) {
  return (int32_t)(((uint32_t)b[at] << 24) | ((uint32_t)b[at + 1] << 16) | ((uint32_t)b[at + 2] << 8) | b[at + 3]);
}

class RequestLoopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool installed = false;
    if (!installed) InstallPredefinedNames(0);
    installed = true;
    InitExternalApi(0);
    // Kernel 1, which the records evaluate for.
    InstallHostStreamHandlers(1);
  }
  void SetUp() override {
    SetKRFoffset(0);
    InterruptPending = 0;
    FrontEndInterruptAnswer = -1;
    link.Open();
  }
  void TearDown() override {
    {
      ListLock hold(true);
      if (MainConnection == link.c) MainConnection = nullptr;
      if (CurrentConnection == link.c) CurrentConnection = nullptr;
    }
    KernelVectorHostRecord = HostCallRecord{};
    link.Close();
    SetKRFoffset(0);
  }
  // One request (and the quit request after it) through a fresh loop run.
  Bytes Request(const Frame &frame, std::string *printed = nullptr) {
    Bytes bytes = frame.b;
    bytes.push_back((unsigned char)((KRF_OK_QUIT + KrfOffset) % 256));
    link.Send(bytes);
    EXPECT_EQ(link.Run(printed), nullptr);
    return link.Received();
  }
  LinkFixture link;
};

// The fates as the request table lists them.
int ModelFate(int code) {
  static const std::set<int> handled = {
      5,   8,   17,  32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,  48,  49,
      50,  67,  69,  70,  71,  72,  74,  77,  78,  79,  80,  81,  82,  110, 133, 134, 136, 139, 143, 145, 147,
      148, 152, 153, 154, 156, 158, 174, 175, 188, 192, 193, 194, 195, 199, 208, 227, 229, 236, 241, 251, 252};
  static const int silentRanges[][2] = {{0, 4},     {6, 7},     {9, 16},    {18, 31},   {75, 76},
                                        {83, 99},   {112, 129}, {191, 191}, {212, 212}, {224, 225},
                                        {235, 235}, {250, 250}, {253, 255}};
  if (handled.count(code)) return 1;
  for (auto &r : silentRanges)
    if (code >= r[0] && code <= r[1]) return 0;
  return -1;
}

// The evaluation, typeset and module-details requests belong to another
// file; where they are not built yet they end the connection at once.
bool EvaluationRequest(int code) {
  return code == 8 || code == 33 || (code >= 37 && code <= 38) || (code >= 41 && code <= 42) ||
         (code >= 44 && code <= 50);
}

TEST_F(RequestLoopTest, EveryByteAtEveryOffsetMeetsItsTableFate) {
  int handledCount = 0;
  for (int code = 0; code < 256; code++) {
    ASSERT_EQ(KrfCodeFate(code), ModelFate(code)) << "code " << code;
    handledCount += ModelFate(code) == 1;
  }
  EXPECT_EQ(handledCount, 63);
  EXPECT_EQ(KrfCodeFate(-1), 0);
  EXPECT_EQ(KrfCodeFate(256), 0);
  const int kFiller = 64;
  for (int offset : {0, 10, 200}) {
    for (int byte = 0; byte < 256; byte++) {
      SetKRFoffset(offset);
      int code = ((byte - offset) % 256 + 256) % 256;
      // After the byte, quit requests: a handled request goes on reading, a
      // leaving one leaves them all unread.
      Bytes bytes(1 + kFiller, (unsigned char)((KRF_OK_QUIT + offset) % 256));
      bytes[0] = (unsigned char)byte;
      link.Send(bytes);
      shutdown(link.peer, SHUT_WR);
      std::string printed;
      EXPECT_EQ(link.Run(&printed), nullptr);
      std::string unhandled = "ERROR: unhandled KRF_OK_ " + std::to_string(code) + " communication\n";
      SCOPED_TRACE("offset " + std::to_string(offset) + " byte " + std::to_string(byte));
      switch (ModelFate(code)) {
        case -1:
          EXPECT_EQ(printed, unhandled);
          EXPECT_EQ(link.Unread(), kFiller);
          break;
        case 0:
          EXPECT_EQ(printed, "");
          EXPECT_EQ(link.Unread(), kFiller);
          break;
        default:
          EXPECT_EQ(printed.find("unhandled"), std::string::npos) << printed;
          if (!EvaluationRequest(code)) {
            EXPECT_LT(link.Unread(), kFiller);
          }
          break;
      }
      link.Close();
      link.Open();
    }
  }
}

TEST_F(RequestLoopTest, OffsetTwoHundredReadsByte246AsRequest46AndByte45AsCode101) {
  SetKRFoffset(200);
  std::string printed;
  link.Send({45});
  link.Run(&printed);
  EXPECT_EQ(printed, "ERROR: unhandled KRF_OK_ 101 communication\n");
  EXPECT_EQ(KrfCodeFate((246 - 200) % 256), 1);
}

TEST_F(RequestLoopTest, Byte3CPrintsTheUnhandledText) {
  std::string printed;
  link.Send({0x3C, 9});
  link.Run(&printed);
  EXPECT_EQ(printed, "ERROR: unhandled KRF_OK_ 60 communication\n");
  EXPECT_EQ(link.Unread(), 1);
}

TEST_F(RequestLoopTest, BrokenConnectionLeavesWithoutText) {
  for (int offset : {0, 10}) {
    SetKRFoffset(offset);
    shutdown(link.peer, SHUT_WR);
    std::string printed;
    EXPECT_EQ(link.Run(&printed), nullptr);
    EXPECT_EQ(printed, "");
    link.Close();
    link.Open();
  }
}

TEST_F(RequestLoopTest, IntegerThenTypeIdThenReadDepth) {
  Bytes out = Request(Frame().Code(67).Int64(7).Code(82).Int64(0x0F).Code(43));
  EXPECT_EQ(out, (Bytes{0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0}));
}

TEST_F(RequestLoopTest, NullRequestAnswersTheSameHandleEveryCall) {
  Bytes out = Request(Frame().Code(195).Code(195));
  ASSERT_EQ(out.size(), 16u);
  EXPECT_EQ(Int64At(out, 0), Int64At(out, 8));
  EXPECT_EQ((DAG)(Word)Int64At(out, 0), EmptyExpseq);
}

TEST_F(RequestLoopTest, PropertySelectorsAskTheirPredicates) {
  // Handles of a NULL, a string and an unassigned name first.
  Bytes made = Request(Frame().Code(195).Code(199).Text("s").Code(194).Byte(0).Text("unassigned_link_name"));
  ASSERT_EQ(made.size(), 24u);
  int64_t null = Int64At(made, 0), text = Int64At(made, 8), name = Int64At(made, 16), seven = 0x0F;
  struct Case {
    int64_t handle;
    std::set<int> trueSelectors;
  };
  const Case cases[] = {
      {seven, {6, 7, 8, 9, 10, 13}},  // the integers, numeric
      {null, {11, 25}},                  // NULL, expression sequence
      {text, {18}},                      // string
      {name, {12, 20}},                  // name, unassigned name
  };
  for (const Case &k : cases) {
    Frame frame;
    for (int selector = 0; selector <= 27; selector++) frame.Code(74).Int64(k.handle).Byte(selector);
    frame.Code(74).Int64(k.handle).Byte(255);
    Bytes out = Request(frame);
    ASSERT_EQ(out.size(), 29u * 4);
    for (int selector = 0; selector <= 28; selector++) {
      int expected = k.trueSelectors.count(selector) ? 1 : 0;
      EXPECT_EQ(Int32At(out, selector * 4), expected) << "selector " << selector << " handle " << k.handle;
    }
  }
}

TEST_F(RequestLoopTest, EvaluateProcedureAnswersZeroAndAHandle) {
  Bytes made = Request(Frame().Code(194).Byte(0).Text("max"));
  ASSERT_EQ(made.size(), 8u);
  int64_t max = Int64At(made, 0);
  // max(7) is 7; without a procedure there is no value: handle 0.
  Bytes out = Request(Frame().Code(110).Int64(max).Int64(0x0F).Code(110).Int64(0).Int64(0x0F));
  EXPECT_EQ(out, (Bytes{0, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(RequestLoopTest, CountsOutOfRangeAreMalformed) {
  struct Case {
    int code;
    Frame frame;
  };
  std::vector<Case> cases = {
      {70, Frame().Code(70).Int32(-1)},
      {70, Frame().Code(70).Int32((1 << 24) + 1)},
      {78, Frame().Code(78).Int32(0).Int32(0)},
      {78, Frame().Code(78).Int32(63).Int32(0)},
      {78, Frame().Code(78).Int32(7).Int32((1 << 24) + 1)},
      {227, Frame().Code(227).Text("%a").Int32(12)},
      {229, Frame().Code(229).Text("%a").Int32((1 << 16) + 1)},
      {81, Frame().Code(81).Text("oops").Int32(3)},
      {81, Frame().Code(81).Text("oops").Int32(-1)},
      {199, Frame().Code(199).Int32(3).Byte('a').Byte(0).Byte('b')},  // a NUL inside
      {199, Frame().Code(199).Int32(2).Byte('a').Byte('b')},          // no NUL at the end
      {199, Frame().Code(199).Int32(0)},                              // a null text
      {82, Frame().Code(82).Int64(0x1000)},                           // never sent
      {78, Frame().Code(78).Int32(7).Int32(2).Int64(0x0F).Int64(0x1000)},  // a word never sent
      {70, Frame().Code(70).Int32(1).Int64(0x2000)},
      // Node shapes a peer may not build word by word: an integer whose limb
      // count the peer chose, a float of one word, a list of no sequence, a
      // call without its arguments.
      {78, Frame().Code(78).Int32(INTPOS).Int32(1).Int64(0x3800000000000009)},
      {78, Frame().Code(78).Int32(FLOAT).Int32(1).Int64(0x03)},
      {78, Frame().Code(78).Int32(LIST).Int32(1).Int64(0x0F)},
      {78, Frame().Code(78).Int32(FUNCTION).Int32(1).Int64(0x0F)},
      {78, Frame().Code(78).Int32(EQUATION).Int32(1).Int64(0x0F)},
      // The loop's own texts: the answer and the callback flags.
      {34, Frame().Code(34).Int32(-1)},
      {34, Frame().Code(34).Int32((1 << 30) + 1)},
      {34, Frame().Code(34).Int32(3).Byte('a').Byte(0).Byte('b')},
      {36, Frame().Code(36).Int32(2).Byte('1').Byte('1')},
      {36, Frame().Code(36).Int32(0)},
  };
  for (Case &k : cases) {
    std::string printed;
    Bytes out = Request(k.frame, &printed);
    EXPECT_EQ(printed, "ERROR: malformed KRF_OK_ " + std::to_string(k.code) + " request\n");
    EXPECT_TRUE(out.empty());
    // The quit request after it stays unread: the loop left.
    EXPECT_GE(link.Unread(), 1);
    link.Close();
    link.Open();
  }
}

// What request 78 may build: sequences of any length, and the nodes of
// expression words in their own counts.
TEST_F(RequestLoopTest, CreateAlgebBuildsNodesOfExpressionWords) {
  struct Case {
    int32_t id;
    std::vector<int64_t> words;
    const char *printed;
  };
  std::vector<Case> cases = {
      {EXPSEQ, {0x0F, 0x03}, "7, 1"},
      {EXPSEQ, {}, ""},
      {EQUATION, {0x0F, 0x03}, "7 = 1"},
      {RANGE, {0x03, 0x0F}, "1 .. 7"},
  };
  for (Case &k : cases) {
    Frame frame = Frame().Code(78).Int32(k.id).Int32((int32_t)k.words.size());
    for (int64_t w : k.words) frame.Int64(w);
    std::string printed;
    Bytes out = Request(frame, &printed);
    EXPECT_EQ(printed, "") << k.printed;
    ASSERT_EQ(out.size(), 8u) << k.printed;
    int64_t h;
    memcpy(&h, out.data(), 8);
    DAG x = (DAG)(Word)h;
    EXPECT_TRUE(IsType(x, (DagTypeId)k.id)) << k.printed;
    link.Close();
    link.Open();
  }
}

TEST_F(RequestLoopTest, RequestBrokenOffMidwayRunsNothing) {
  link.Send(Frame().Code(67).Byte(1).Byte(2).b);
  shutdown(link.peer, SHUT_WR);
  std::string printed;
  link.Run(&printed);
  EXPECT_EQ(printed, "");
  EXPECT_TRUE(link.Received().empty());
}

// A model of the handles a connection was sent: what it may present.
TEST_F(RequestLoopTest, RandomRequestsPresentOnlyHandlesTheyWereSent) {
  LinkFixture other;
  other.Open();
  std::mt19937 random(53);
  struct Held {
    int64_t handle;
    int type;
  };
  std::vector<Held> mine, theirs;
  DAG stranger = naminstall("link_test_never_sent");
  for (int step = 0; step < 300; step++) {
    int choice = random() % 6;
    LinkFixture &target = (choice == 5) ? other : link;
    if (choice <= 2 || choice == 5 || mine.empty()) {
      // Make a protected object: a float, a name or a list of held ones.
      Frame frame;
      int type;
      int kind = random() % 3;
      if (kind == 0) {
        frame.Code(193).Int64(0x400c000000000000);  // 3.5
        type = FLOAT;
      } else if (kind == 1) {
        frame.Code(194).Byte(0).Text("n" + std::to_string(step));
        type = NAME;
      } else {
        std::vector<Held> &pool = &target == &link ? mine : theirs;
        int n = pool.empty() ? 0 : (int)(random() % 3);
        frame.Code(70).Int32(n);
        for (int i = 0; i < n; i++) frame.Int64(pool[random() % pool.size()].handle);
        type = LIST;
      }
      Bytes bytes = frame.b;
      bytes.push_back(KRF_OK_QUIT);
      target.Send(bytes);
      target.Run();
      Bytes out = target.Received();
      ASSERT_EQ(out.size(), 8u) << "step " << step;
      (&target == &link ? mine : theirs).push_back({Int64At(out, 0), type});
      continue;
    }
    // Present a handle: one of ours, one of the other connection's, or a
    // live node never sent.
    int64_t presented;
    int expected = -1;
    if (choice == 3) {
      const Held &h = mine[random() % mine.size()];
      presented = h.handle;
      expected = h.type;
    } else if (!theirs.empty() && random() % 2 == 0) {
      presented = theirs[random() % theirs.size()].handle;
    } else {
      presented = (int64_t)(Word)stranger;
    }
    bool ours = false;
    for (const Held &h : mine) ours |= h.handle == presented;
    if (ours && expected < 0) continue;
    std::string printed;
    Bytes out = Request(Frame().Code(82).Int64(presented), &printed);
    if (expected >= 0) {
      ASSERT_EQ(out.size(), 4u) << "step " << step;
      EXPECT_EQ(Int32At(out, 0), expected);
      EXPECT_EQ(printed, "");
    } else {
      EXPECT_TRUE(out.empty()) << "step " << step;
      EXPECT_EQ(printed, "ERROR: malformed KRF_OK_ 82 request\n");
      // The loop left before the quit request: drop it.
      link.Close();
      link.Open();
      for (const Held &h : mine) HandleAdmissible(link.c, h.handle);
      // The new record was sent nothing: what ours held is refused by it.
      for (const Held &h : mine) EXPECT_FALSE(HandleAdmissible(link.c, h.handle));
      mine.clear();
    }
  }
  for (const Held &h : theirs) Request(Frame().Code(133).Int64(h.handle));
  other.Close();
}

TEST_F(RequestLoopTest, ImmediateIntegersAndNullAreAlwaysAdmissible) {
  EXPECT_TRUE(HandleAdmissible(link.c, 0));
  EXPECT_TRUE(HandleAdmissible(link.c, 0x0F));
  EXPECT_TRUE(HandleAdmissible(link.c, -1));
  EXPECT_FALSE(HandleAdmissible(link.c, (int64_t)(Word)naminstall("link_test_name")));
  RecordSentHandle(link.c, naminstall("link_test_name"));
  EXPECT_TRUE(HandleAdmissible(link.c, (int64_t)(Word)naminstall("link_test_name")));
  // A word in the table that is no node start (as a dead node's would be)
  // is refused, and forgotten.
  DAG inside = naminstall("link_test_name") + 2;
  RecordSentHandle(link.c, inside);
  EXPECT_EQ(link.c->sentHandles.count((uint64_t)(Word)inside), 1u);
  EXPECT_FALSE(HandleAdmissible(link.c, (int64_t)(Word)inside));
  EXPECT_EQ(link.c->sentHandles.count((uint64_t)(Word)inside), 0u);
}

TEST_F(RequestLoopTest, AnswerRequestEndsTheLoopWithItsText) {
  link.Send(Frame().Code(34).Text("the answer").b);
  char *answer = link.Run();
  ASSERT_NE(answer, nullptr);
  EXPECT_STREQ(answer, "the answer");
  free(answer);
  // A null text is the loop's null answer.
  link.Send(Frame().Code(34).Int32(0).b);
  EXPECT_EQ(link.Run(), nullptr);
  EXPECT_TRUE(link.Received().empty());
}

TEST_F(RequestLoopTest, RegisterCallbacksByFlagString) {
  struct Case {
    std::string flags;
    std::set<int> installed;  // positions of the string
  };
  const Case cases[] = {
      {"111011101", {0, 1, 2, 4, 5, 6, 8}},
      {"111111111", {0, 1, 2, 3, 4, 5, 6, 8}},
      {"000000000", {}},
      {"11", {0, 1}},
      {"", {}},
      {"1111111", {0, 1, 2, 3, 4, 5, 6}},
      {"01", {1}},
      {"10x", {0, 2}},
  };
  for (const Case &k : cases) {
    memset(&link.c->callbacks, 0, sizeof link.c->callbacks);
    link.c->callbacks.callBackCallBack = [](void *, const char *) -> const char * { return nullptr; };
    link.c->callbacks.restartCallBack = [](void *) {};
    Bytes out = Request(Frame().Code(36).Text(k.flags));
    EXPECT_EQ(out, Bytes{0}) << k.flags;
    const HostCallBackVector &v = link.c->callbacks;
    auto on = [&](int position) { return k.installed.count(position) != 0; };
    SCOPED_TRACE(k.flags);
    EXPECT_EQ(v.textCallBack != nullptr, on(0));
    EXPECT_EQ(v.errorCallBack != nullptr, on(1));
    EXPECT_EQ(v.statusCallBack != nullptr, on(2));
    EXPECT_EQ(v.plotCallBack != nullptr, on(3));
    EXPECT_EQ(v.realMathCallBack != nullptr, on(4));
    EXPECT_EQ(v.readLineCallBack != nullptr, on(5));
    EXPECT_EQ(v.redirectCallBack != nullptr, on(6));
    EXPECT_EQ(v.streamCallBack != nullptr, on(8));
    EXPECT_EQ(v.callBackCallBack, nullptr);
    EXPECT_EQ(v.restartCallBack, nullptr);
    EXPECT_NE(v.queryInterruptCallBack, nullptr);
  }
}

// The embedded flag the kernel was started with decides, whatever the
// embedded-host settings hold.
TEST_F(RequestLoopTest, AnEmbeddedKernelKeepsItsCallbacksAndEndsAnotherConnectionsLoopAtAnInterrupt) {
  ASSERT_EQ(EmbeddedHostSettings.kernelId, 0);
  for (int embedded : {0, 1}) {
    SCOPED_TRACE(embedded);
    EmbeddedHostMode = embedded;
    memset(&link.c->callbacks, 0, sizeof link.c->callbacks);
    FrontEndInterruptAnswer = 0;
    // The callbacks, then an interrupt on a connection that is not the main one.
    link.Send(Frame().Code(36).Text("111111111").Code(35).Code(67).Int64(5).Code(KRF_OK_QUIT).b);
    EXPECT_EQ(link.Run(), nullptr);
    Bytes out = link.Received();
    EXPECT_EQ(link.c->callbacks.textCallBack != nullptr, embedded == 0);
    EXPECT_EQ(InterruptPending.load(), 0);
    if (embedded) {
      // The loop left at the end of request 35: the rest stays unread.
      EXPECT_EQ(out, Bytes{0});
      EXPECT_EQ(link.Unread(), 10);
    } else {
      EXPECT_EQ(out, (Bytes{0, 0x0B, 0, 0, 0, 0, 0, 0, 0}));
      EXPECT_EQ(FrontEndInterruptAnswer.load(), -1);
    }
    link.Close();
    link.Open();
  }
  // The poll of an embedded kernel answers an interrupted thread at once.
  EmbeddedHostMode = 1;
  KrfThreadInterruptState = 2;
  {
    ListLock hold(true);
    CurrentConnection = link.c;
  }
  ClientConnection *polled = nullptr;
  EXPECT_EQ(PollConnectionInterrupt(&polled), 0);
  EXPECT_EQ(polled, link.c);
  KrfThreadInterruptState = 0;
  EmbeddedHostMode = 0;
  FrontEndInterruptAnswer = -1;
}

TEST_F(RequestLoopTest, EndReplyCarriesAPendingPrefix) {
  link.c->pendingPrefix19 = 1;
  EXPECT_EQ(Request(Frame().Code(36).Text("1").Code(36).Text("1")), (Bytes{19, 0, 0}));
  EXPECT_EQ(link.c->pendingPrefix19, 0u);
}

TEST_F(RequestLoopTest, ReplyFramesByteForByte) {
  struct Case {
    const char *name;
    void (*send)(ClientConnection *c);
    Bytes expected;
  };
  const Case cases[] = {
      {"text tag 3 x", [](ClientConnection *c) { SendTextReply(c, 3, "x"); },
       {0x0A, 0, 0, 0, 2, '3', 0, 0, 0, 0, 2, 'x', 0}},
      {"text without text", [](ClientConnection *c) { SendTextReply(c, 12, nullptr); },
       {0x0A, 0, 0, 0, 3, '1', '2', 0, 0, 0, 0, 1, 0}},
      {"error -1 no message", [](ClientConnection *c) { SendErrorReply(c, -1, nullptr); },
       {1, 0, 0, 0, 3, '-', '1', 0, 0, 0, 0, 1, 0}},
      {"error 12 msg", [](ClientConnection *c) { SendErrorReply(c, 12, "no"); },
       {1, 0, 0, 0, 3, '1', '2', 0, 0, 0, 0, 3, 'n', 'o', 0}},
      {"status", [](ClientConnection *c) { SendStatusReply(c, 1, 2, 0.5); },
       {2, 0, 0, 0, 13, '1', ' ', '2', ' ', '0', '.', '5', '0', '0', '0', '0', '0', 0}},
      // The counts are unsigned: the top bit is a size, not a sign.
      {"status of unsigned counts", [](ClientConnection *c) { SendStatusReply(c, INT32_MIN, 3, 0); },
       {2, 0, 0, 0, 22, '2', '1', '4', '7', '4', '8', '3', '6', '4', '8', ' ', '3', ' ', '0', '.', '0', '0', '0',
        '0', '0', '0', 0}},
      {"redirect", [](ClientConnection *c) { EXPECT_EQ(SendRedirectReply(c, "f", nullptr), 1); },
       {6, 0, 0, 0, 2, 'f', 0, 0, 0, 0, 1, 0}},
      {"restart", [](ClientConnection *c) { SendRestartNotice(c); }, {24}},
      {"post restart", [](ClientConnection *c) { SendPostRestartNotice(c); }, {25}},
  };
  for (const Case &k : cases) {
    k.send(link.c);
    EXPECT_EQ(link.Received(), k.expected) << k.name;
  }
  EXPECT_EQ(SendRedirectReply(nullptr, "f", "w"), 0);
}

TEST_F(RequestLoopTest, ReadlineIsAnsweredByRequest34OrNullByAClose) {
  link.Send(Frame().Code(34).Text("line").b);
  const char *line = SendReadlineRequest(link.c, 1);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "line");
  EXPECT_EQ(link.Received(), (Bytes{5, 1}));
  shutdown(link.peer, SHUT_WR);
  EXPECT_EQ(SendReadlineRequest(link.c, 0), nullptr);
  EXPECT_EQ(link.Received(), (Bytes{5, 0}));
}

TEST_F(RequestLoopTest, StreamRequestSendsItsCallAndReturnsTheAnswer) {
  const char *texts[] = {"a", "bc"};
  link.Send(Frame().Code(34).Text("42").Code(34).Text("").b);
  const char *answer = SendStreamRequest(link.c, "S", 2, texts);
  ASSERT_NE(answer, nullptr);
  EXPECT_STREQ(answer, "42");
  EXPECT_EQ(link.Received(), (Bytes{9, 0, 0, 0, 2, 'S', 0, 0, 0, 0, 2, '2', 0, 0, 0, 0, 2, 'a', 0, 0, 0, 0, 3,
                                    'b', 'c', 0}));
  // An empty answer is none.
  EXPECT_EQ(SendStreamRequest(link.c, "S", 0, nullptr), nullptr);
}

std::string Printed(DAG x) {
  std::string s;
  PrintKovra(
      x, [](void *d, int c) { static_cast<std::string *>(d)->push_back(char(c)); }, [](void *, const char *) {}, 0,
      0, nullptr, &s);
  return s;
}

// The texts the readline and stream senders give the host layer are the
// record's, as a host's callback texts are the host's: the layer copies each
// at once and frees none. Each lasts until the next answer on the connection;
// answers to nested requests that come first leave the outer ones whole.
TEST_F(RequestLoopTest, SendersAnswersAreTheRecordsUntilTheNextAnswer) {
  link.Send(Frame().Code(34).Text("first").b);
  const char *first = SendReadlineRequest(link.c, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first, "first");
  link.Send(Frame().Code(34).Text("second").b);
  const char *second = SendStreamRequest(link.c, "S", 0, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second, "second");
  EXPECT_EQ(link.c->lastAnswer, "second");
  link.Received();
  // Through the kernel: an outer stream call whose wait serves an evaluation
  // with a stream call of its own, then a readline.
  link.Send(Frame()
                .Code(46)
                .Text("streamcall(INTERFACE_BAR(2));")
                .Code(34)
                .Text("5")
                .Code(34)
                .Text("y+1")
                .Code(34)
                .Text("abc")
                .b);
  LockConnection(link.c);
  DAG value = KovraEvaluate(1, "[streamcall(INTERFACE_FOO(1)), readline(-1)];", &link.c->callbacks, link.c);
  UnlockConnection(link.c);
  ASSERT_TRUE(IsType(value, LIST));
  EXPECT_EQ(Printed(value), "[y+1, \"abc\"]");
  EXPECT_EQ(link.c->lastAnswer, "abc");
}
// Set while a test on the main connection runs: a process that ends then
// ended through the connection's end, and fails rather than passes.
bool MainConnectionTestRunning = false;

// Loopback delivery can lag the send on a loaded machine: where the kernel's
// side only polls (no frame follows), the urgent byte is waited for first
// (up to 5 s).
void WaitForUrgentByte(int socket) {
  pollfd p{socket, POLLPRI, 0};
  poll(&p, 1, 5000);
}

class UrgentByteTest : public RequestLoopTest {
 protected:
  static void SetUpTestSuite() {
    RequestLoopTest::SetUpTestSuite();
    atexit([] {
      if (MainConnectionTestRunning) _exit(1);
    });
  }
  void SetUp() override {
    MainConnectionTestRunning = true;
    SetKRFoffset(0);
    InterruptPending = 0;
    FrontEndInterruptAnswer = -1;
    link.Open(true);
    ListLock hold(true);
    MainConnection = link.c;
    CurrentConnection = link.c;
  }
  void TearDown() override {
    InterruptPending = 0;
    FrontEndInterruptAnswer = -1;
    RequestLoopTest::TearDown();
    MainConnectionTestRunning = false;
  }
  void SendUrgent(unsigned char byte) { ASSERT_EQ(send(link.peer, &byte, 1, MSG_OOB), 1); }
  // The record is the main connection here: a quit request would end the
  // last front end and the process with it (which a test runner takes for
  // a pass). The loop ends with a null answer instead.
  Bytes Request(const Frame &frame) {
    Frame ended = frame;
    ended.Code(KRF_OK_ANSWER).Int32(0);
    link.Send(ended.b);
    EXPECT_EQ(link.Run(), nullptr);
    return link.Received();
  }
};

TEST_F(UrgentByteTest, AnUrgentFiveIsAnsweredOnceAndNotKept) {
  SendUrgent(5);
  EXPECT_EQ(PollFrontEndInterrupt(0), 5);
  EXPECT_EQ(FrontEndInterruptAnswer.load(), -1);
  EXPECT_EQ(InterruptPending.load(), 0);
  EXPECT_EQ(PollFrontEndInterrupt(0), -1);
}

TEST_F(UrgentByteTest, AnUrgentZeroIsKeptAsAnInterrupt) {
  SendUrgent(0);
  EXPECT_EQ(PollFrontEndInterrupt(0), 0);
  EXPECT_EQ(FrontEndInterruptAnswer.load(), 0);
  EXPECT_EQ(InterruptPending.load(), 1);
  // The cache answers without asking the socket.
  EXPECT_EQ(PollFrontEndInterrupt(0), 0);
}

TEST_F(UrgentByteTest, AConnectionNotWatchedIsNotPolled) {
  ClientConnection *polled = nullptr;
  EXPECT_EQ(PollConnectionInterrupt(&polled), -1);
  EXPECT_EQ(polled, nullptr);
  link.c->interruptWatch = 0;
  SendUrgent(0);
  EXPECT_EQ(PollConnectionInterrupt(&polled), -1);
  EXPECT_EQ(polled, nullptr);
  link.c->interruptWatch = 1;
  EXPECT_EQ(PollConnectionInterrupt(&polled), 0);
  EXPECT_EQ(polled, link.c);
}

// The poll never waits for a busy record: it takes the first record of the
// list it can lock.
TEST_F(UrgentByteTest, ABusyCurrentConnectionIsPassedForTheFirstFreeRecord) {
  LinkFixture other;
  other.Open(true);
  {
    ListLock hold(true);
    ConnectionList = other.c;
  }
  unsigned char zero = 0;
  ASSERT_EQ(send(other.peer, &zero, 1, MSG_OOB), 1);
  WaitForUrgentByte(other.c->socket);
  std::promise<void> locked, release;
  std::thread holder([&] {
    LockConnection(link.c);
    locked.set_value();
    release.get_future().wait();
    UnlockConnection(link.c);
  });
  locked.get_future().wait();
  ClientConnection *polled = nullptr;
  EXPECT_EQ(PollConnectionInterrupt(&polled), 0);
  EXPECT_EQ(polled, other.c);
  // The record polled was unlocked again.
  std::thread([&] {
    EXPECT_TRUE(TryLockConnection(other.c));
    UnlockConnection(other.c);
  }).join();
  release.set_value();
  holder.join();
  {
    ListLock hold(true);
    ConnectionList = nullptr;
  }
  other.Close();
}

TEST_F(UrgentByteTest, QueryInterruptCountsZeroAndBrokenAsInterrupts) {
  EXPECT_EQ(QueryInterrupt(link.c), 0);
  SendUrgent(7);
  EXPECT_EQ(QueryInterrupt(link.c), 0);
  EXPECT_EQ(InterruptPending.load(), 0);
  SendUrgent(0);
  EXPECT_EQ(QueryInterrupt(link.c), 1);
  EXPECT_EQ(InterruptPending.load(), 1);
  InterruptPending = 0;
  close(link.peer);
  link.peer = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(QueryInterrupt(link.c), 1);
}

// The urgent byte is no request byte: the offset does not apply to it.
TEST_F(UrgentByteTest, AnUrgentZeroDispatchesRequest35WhateverTheOffset) {
  link.c->watchMainForInterrupt = 1;
  SetKRFoffset(200);
  SendUrgent(0);
  EXPECT_EQ(Request(Frame().Code(43)), Bytes{0});
  EXPECT_EQ(InterruptPending.load(), 0);
  EXPECT_EQ(FrontEndInterruptAnswer.load(), -1);
}

TEST_F(UrgentByteTest, AnUrgentZeroDispatchesRequest35) {
  link.c->watchMainForInterrupt = 1;
  // The outermost loop consumes the interrupt and reads on. It ends on an
  // answer: the quit request would end the main connection, and with its
  // loop the process.
  SendUrgent(0);
  link.Send(Frame().Code(43).Code(34).Text("on").b);
  char *read = link.Run();
  EXPECT_STREQ(read, "on");
  free(read);
  EXPECT_EQ(link.Received(), Bytes{0});
  EXPECT_EQ(InterruptPending.load(), 0);
  EXPECT_EQ(FrontEndInterruptAnswer.load(), -1);
  // A nested loop ends with null and leaves the interrupt to the outer one.
  SendUrgent(0);
  link.Send(Frame().Code(34).Text("late").b);
  KrfLoopDepth++;
  char *answer = ProcessRemoteFunctions(link.c, nullptr);
  KrfLoopDepth--;
  EXPECT_EQ(answer, nullptr);
  EXPECT_EQ(InterruptPending.load(), 1);
  unsigned char next;
  EXPECT_EQ(recv(link.c->socket, &next, 1, MSG_DONTWAIT), 1);
  EXPECT_EQ(next, 34);
}

// A nested loop of an embedded kernel leaves the interrupt to the outer loop
// as well: its exit clears nothing while loops remain.
TEST_F(UrgentByteTest, AnEmbeddedKernelsNestedLoopLeavesTheInterruptToTheOuterOne) {
  link.c->watchMainForInterrupt = 1;
  int embedded = EmbeddedHostMode;
  EmbeddedHostMode = 1;
  SendUrgent(0);
  link.Send(Frame().Code(34).Text("late").b);
  KrfLoopDepth++;
  char *answer = ProcessRemoteFunctions(link.c, nullptr);
  KrfLoopDepth--;
  EmbeddedHostMode = embedded;
  EXPECT_EQ(answer, nullptr);
  EXPECT_EQ(InterruptPending.load(), 1);
  EXPECT_EQ(KrfThreadInterruptState, 2);
  KrfThreadInterruptState = 0;
}

// A loop that answers gives the connection's mutex up: another thread may
// write to the socket again.
TEST_F(RequestLoopTest, TheLoopGivesUpTheConnectionsMutexWhenItAnswers) {
  link.Send(Frame().Code(KRF_OK_STATUS_POLL).Code(34).Text("done").b);
  char *answer = link.Run();
  EXPECT_STREQ(answer, "done");
  free(answer);
  bool taken = false;
  std::thread([&] {
    taken = TryLockConnection(link.c);
    if (taken) UnlockConnection(link.c);
  }).join();
  EXPECT_TRUE(taken);
}

// A main connection whose socket hung up or was closed sends no urgent byte
// any more: the wait for this connection's next request watches it once,
// not again and again until the request comes.
TEST_F(RequestLoopTest, AMainSocketThatCanSendNoMoreIsWatchedOnce) {
  for (bool closed : {false, true}) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ClientConnection main{};
    main.socket = pair[0];
    close(pair[1]);
    if (closed) close(pair[0]);
    {
      ListLock hold(true);
      MainConnection = &main;
    }
    MainSocketWaits = 0;
    PeerAfterFirstWait = link.peer;
    WatchedMainSocket = main.socket;
    int byte = ReceiveRequestByte(link.c);
    WatchedMainSocket = -1;
    PeerAfterFirstWait = -1;
    {
      ListLock hold(true);
      MainConnection = nullptr;
    }
    if (!closed) close(pair[0]);
    EXPECT_EQ(byte, KRF_OK_STATUS_POLL) << closed;
    EXPECT_EQ(MainSocketWaits.load(), 1) << closed;
  }
}

}  // namespace

namespace {

// Reads a CountedString at `at`; advances past it.
std::string TextAt(const Bytes &b, size_t *at) {
  int32_t n = Int32At(b, *at);
  *at += 4;
  std::string text(b.begin() + *at, b.begin() + *at + n);
  *at += n;
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

TEST_F(RequestLoopTest, ValueRequestsAnswerTheirEncodings) {
  Bytes made = Request(Frame().Code(193).Int64(0x400c000000000000).Code(199).Text("word").Code(70).Int32(2).Int64(0x0F).Int64(0x11));
  ASSERT_EQ(made.size(), 24u);
  int64_t f = Int64At(made, 0), s = Int64At(made, 8), list = Int64At(made, 16);
  struct Case {
    const char *name;
    Frame request;
    Bytes expected;
  };
  double three5 = 3.5, seven = 7.0, zero = 0.0;
  auto raw = [](const void *p, size_t n) { return Bytes((const unsigned char *)p, (const unsigned char *)p + n); };
  Bytes complexSeven = raw(&seven, 8);
  Bytes zeroBytes = raw(&zero, 8);
  complexSeven.insert(complexSeven.end(), zeroBytes.begin(), zeroBytes.end());
  std::vector<Case> cases = {
      {"float64", Frame().Code(139).Int64(f), raw(&three5, 8)},
      {"complex64", Frame().Code(136).Int64(0x0F), complexSeven},
      {"integer64", Frame().Code(143).Int64(0x0F), {7, 0, 0, 0, 0, 0, 0, 0}},
      {"m_int", Frame().Code(145).Int64(0x0F), {7, 0, 0, 0, 0, 0, 0, 0}},
      {"numargs", Frame().Code(148).Int64(list), {2, 0, 0, 0, 0, 0, 0, 0}},
      {"to string", Frame().Code(147).Int64(s), {0, 0, 0, 5, 'w', 'o', 'r', 'd', 0}},
      {"elements", Frame().Code(77).Int64(list), {0, 0, 0, 2, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0x11, 0, 0, 0, 0, 0, 0, 0}},
      {"type of list", Frame().Code(82).Int64(list), {0, 0, 0, LIST}},
      {"type of -3", Frame().Code(82).Int64(-5), {0, 0, 0, INTNEG}},
      {"integer64 value", Frame().Code(192).Int64(9), {0x13, 0, 0, 0, 0, 0, 0, 0}},
      {"grid set-up", Frame().Code(5).Int32(4).Int32(1).Int32(2).Code(43), {0}},
      {"nothing", Frame().Code(39).Code(69).Code(40), {}},
      {"gui stream", Frame().Code(71).Text("MYSTREAM"), {'k'}},
      {"restart notices", Frame().Code(236).Code(72), {}},
  };
  for (Case &k : cases) EXPECT_EQ(Request(k.request), k.expected) << k.name;
  // The address text: decimal digits.
  Bytes address = Request(Frame().Code(251).Int64(s));
  size_t at = 0;
  std::string digits = TextAt(address, &at);
  EXPECT_EQ(at, address.size());
  EXPECT_FALSE(digits.empty());
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
  // The elements of a list are handles the peer may present.
  Bytes inner = Request(Frame().Code(70).Int32(1).Int64(s).Code(77).Int64(0));
  ASSERT_EQ(inner.size(), 12u);
  EXPECT_EQ(Int32At(inner, 8), 0);
  Bytes element = Request(Frame().Code(77).Int64(Int64At(inner, 0)));
  ASSERT_EQ(element.size(), 12u);
  EXPECT_EQ(Int64At(element, 4), s);
  EXPECT_EQ(Request(Frame().Code(82).Int64(Int64At(element, 4))), (Bytes{0, 0, 0, STRING}));
}

TEST_F(RequestLoopTest, FormattedRequestsUseTheirHandles) {
  Bytes made = Request(Frame().Code(227).Text("%a-%a").Int32(2).Int64(0x0F).Int64(0x11));
  ASSERT_EQ(made.size(), 8u);
  Bytes text = Request(Frame().Code(147).Int64(Int64At(made, 0)));
  size_t at = 0;
  EXPECT_EQ(TextAt(text, &at), "7-8");
  // printf writes through the connection's text sender.
  Bytes printed = Request(Frame().Code(229).Text("<%a>").Int32(1).Int64(0x0F).Code(208).Text("plain"));
  std::string all(printed.begin(), printed.end());
  EXPECT_NE(all.find("<7>"), std::string::npos);
  EXPECT_NE(all.find("plain"), std::string::npos);
  EXPECT_EQ(printed[0], KRF_REPLY_TEXT);
}

TEST_F(RequestLoopTest, HelpLookUpAnswersAFlagATextAndTheEndReply) {
  Bytes out = Request(Frame().Code(17).Text("no_such_topic_for_the_link").Text("60"));
  ASSERT_GE(out.size(), 6u);
  EXPECT_TRUE(out[0] == 0 || out[0] == 1);
  size_t at = 1;
  TextAt(out, &at);
  ASSERT_EQ(at + 1, out.size());
  EXPECT_EQ(out[at], 0);
}

TEST_F(RequestLoopTest, RtableRequestsCreateAndDescribe) {
  RtableSettings s;
  SerialisedKernelVectorInstance()->RTableGetDefaults(&s);
  s.numDims = 1;
  s.datatypeExpr = nullptr;
  s.indexFunctions = nullptr;
  s.attributes = nullptr;
  s.fill = nullptr;
  Frame create;
  create.Code(241).Int64(0).Byte(1);
  create.b.insert(create.b.end(), (unsigned char *)&s, (unsigned char *)&s + sizeof s);
  create.Int64(1).Int64(3);
  Bytes made = Request(create);
  ASSERT_EQ(made.size(), 8u);
  int64_t rt = Int64At(made, 0);
  ASSERT_NE(rt, 0);
  EXPECT_EQ(Request(Frame().Code(82).Int64(rt)), (Bytes{0, 0, 0, RTABLE}));
  Bytes bounds = Request(Frame().Code(79).Int64(rt));
  ASSERT_EQ(bounds.size(), 24u);
  EXPECT_EQ(Int64At(bounds, 0), 2);
  EXPECT_EQ(Int64At(bounds, 8), 1);
  EXPECT_EQ(Int64At(bounds, 16), 3);
  EXPECT_EQ(Request(Frame().Code(174).Int64(rt).Int32(1)), (Bytes{3, 0, 0, 0, 0, 0, 0, 0}));
  Bytes settings = Request(Frame().Code(158).Int64(rt));
  ASSERT_EQ(settings.size(), 1u + sizeof(RtableSettings));
  EXPECT_EQ(settings[0], 1);
  RtableSettings back;
  memcpy(&back, settings.data() + 1, sizeof back);
  EXPECT_EQ(back.numDims, 1);
  Bytes data = Request(Frame().Code(156).Int64(rt));
  ASSERT_GE(data.size(), 5u);
  EXPECT_EQ(data[0], '1');
  EXPECT_EQ((size_t)Int32At(data, 1) + 5, data.size());
  EXPECT_EQ(Request(Frame().Code(156).Int64(0x0F)), Bytes{'0'});
  // The settings the peer was sent come back as words it may present.
  Frame copy;
  copy.Code(152).Byte(1);
  copy.b.insert(copy.b.end(), settings.begin() + 1, settings.end());
  copy.Int64(rt);
  Bytes copied = Request(copy);
  ASSERT_EQ(copied.size(), 8u);
  EXPECT_EQ(Request(Frame().Code(82).Int64(Int64At(copied, 0))), (Bytes{0, 0, 0, RTABLE}));
  // 64 dimensions is one too many for the bounds.
  s.numDims = 64;
  Frame tooMany;
  tooMany.Code(241).Int64(0).Byte(1);
  tooMany.b.insert(tooMany.b.end(), (unsigned char *)&s, (unsigned char *)&s + sizeof s);
  std::string printed;
  EXPECT_TRUE(Request(tooMany, &printed).empty());
  EXPECT_EQ(printed, "ERROR: malformed KRF_OK_ 241 request\n");
}

TEST_F(RequestLoopTest, StartGuiAnswersAndRaisesTheFlag) {
  GuiLaunchedFlag = 0;
  EXPECT_EQ(Request(Frame().Code(252)), Bytes{'k'});
  EXPECT_EQ(GuiLaunchedFlag.load(), 1);
  GuiLaunchedFlag = 0;
}

TEST_F(RequestLoopTest, PlotAndRealMathFramesCarryDotKText) {
  DAG seven = ImmediateInt(7);
  SendRealMathReply(link.c, seven);
  Bytes out = link.Received();
  ASSERT_GE(out.size(), 6u);
  EXPECT_EQ(out[0], KRF_REPLY_REAL_MATH);
  EXPECT_EQ((size_t)Int32At(out, 1) + 5, out.size());
  EXPECT_EQ(SendPlot2DCall(link.c, seven), EmptyExpseq);
  EXPECT_EQ(link.Received()[0], KRF_REPLY_PLOT2D);
  EXPECT_EQ(SendPlot3DCall(link.c, seven), EmptyExpseq);
  EXPECT_EQ(link.Received()[0], KRF_REPLY_PLOT3D);
}

TEST_F(RequestLoopTest, StreamFrameOfRawDotKKeepsTheText) {
  DAG raw = newFUNCTION(naminstall("_RAWDOTK"), new2(DagTypeBits(EXPSEQ), strinstall("0123456789")));
  DAG arguments = new2(DagTypeBits(EXPSEQ), raw);
  link.c->pendingPrefix19 = 1;
  EXPECT_EQ(BuildStreamFrame(link.c, "ABC", arguments), 24);
  EXPECT_EQ(link.Received(), Bytes{19});
  EXPECT_EQ(link.c->pendingPrefix19, 0u);
  const std::string &frame = link.c->textBuffer;
  ASSERT_EQ(frame.size(), 24u);
  EXPECT_EQ(frame, std::string("\x09\0\0\0\x04" "ABC\0\0\0\0\x0b" "0123456789\0", 24));
  // Only a string is taken as it is: any other argument is sent as .k text.
  DAG number =
      new2(DagTypeBits(EXPSEQ), newFUNCTION(naminstall("_RAWDOTK"), new2(DagTypeBits(EXPSEQ), ImmediateInt(5))));
  std::string dotK;
  PrintDotK(number, [](void *data, int ch) { static_cast<std::string *>(data)->push_back((char)ch); }, nullptr, 0,
            0, nullptr, nullptr, 0, &dotK);
  EXPECT_EQ(BuildStreamFrame(link.c, "ABC", number), (int64_t)(3 + dotK.size() + 11));
  EXPECT_EQ(link.c->textBuffer.substr(13), dotK + std::string(1, '\0'));
}

TEST_F(RequestLoopTest, GuiStreamHandlerAsksTheStreamSocket) {
  EXPECT_EQ(GuiStreamHandler(nullptr, "S", EmptyExpseq), EmptyExpseq);
  LinkFixture stream;
  stream.Open();
  link.c->streamSocket = stream.c->socket;
  {
    ListLock hold(true);
    link.c->next = ConnectionList;
    ConnectionList = link.c;
  }
  std::string five;
  PrintDotK(ImmediateInt(5), [](void *data, int ch) { static_cast<std::string *>(data)->push_back((char)ch); },
            nullptr, 0, 0, nullptr, nullptr, 0, &five);
  stream.Send(Frame().Text(five).b);
  DAG answer = GuiStreamHandler(nullptr, "S", new2(DagTypeBits(EXPSEQ), ImmediateInt(1)));
  Bytes sent = stream.Received();
  ASSERT_GE(sent.size(), 7u);
  EXPECT_EQ(sent[0], KRF_REPLY_STREAM);
  size_t at = 1;
  EXPECT_EQ(TextAt(sent, &at), "S");
  stream.Send(Frame().Text("").b);
  EXPECT_EQ(GuiStreamHandler(nullptr, "S", EmptyExpseq), EmptyExpseq);
  // A sequence of two comes back as it is; text that is no .k gives nothing.
  std::string pair;
  PrintDotK(new3(DagTypeBits(EXPSEQ), ImmediateInt(1), ImmediateInt(2)),
            [](void *data, int ch) { static_cast<std::string *>(data)->push_back((char)ch); }, nullptr, 0, 0,
            nullptr, nullptr, 0, &pair);
  stream.Send(Frame().Text(pair).b);
  DAG two = GuiStreamHandler(nullptr, "S", EmptyExpseq);
  ASSERT_TRUE(IsType(two, EXPSEQ));
  EXPECT_EQ(DagLength(two), 3u);
  stream.Send(Frame().Text("\x01garbage").b);
  EXPECT_EQ(GuiStreamHandler(nullptr, "S", EmptyExpseq), EmptyExpseq);
  {
    ListLock hold(true);
    ConnectionList = link.c->next;
    link.c->next = nullptr;
  }
  link.c->streamSocket = -1;
  EXPECT_EQ(answer, ImmediateInt(5));
  stream.Close();
}

}  // namespace

namespace {

TEST_F(RequestLoopTest, RtableFromPeerDataMustHoldEveryElement) {
  RtableSettings s;
  SerialisedKernelVectorInstance()->RTableGetDefaults(&s);
  s.numDims = 1;
  s.datatypeExpr = nullptr;
  s.indexFunctions = nullptr;
  s.attributes = nullptr;
  s.fill = nullptr;
  double values[2] = {1.5, -2.0};
  auto request = [&](int64_t datatype, int32_t bytes) {
    Frame frame;
    frame.Code(80).Byte(1);
    frame.b.insert(frame.b.end(), (unsigned char *)&s, (unsigned char *)&s + sizeof s);
    frame.Int64(datatype).Int64(1).Int64(2).Int32(bytes);
    frame.b.insert(frame.b.end(), (unsigned char *)values, (unsigned char *)values + bytes);
    return frame;
  };
  Bytes made = Request(request(6, 16));
  ASSERT_EQ(made.size(), 8u);
  EXPECT_EQ(Request(Frame().Code(82).Int64(Int64At(made, 0))), (Bytes{0, 0, 0, RTABLE}));
  Bytes bounds = Request(Frame().Code(79).Int64(Int64At(made, 0)));
  ASSERT_EQ(bounds.size(), 24u);
  EXPECT_EQ(Int64At(bounds, 16), 2);
  struct Refusal {
    int64_t datatype;
    int32_t bytes;
  };
  // Too few bytes; words that would be taken as nodes; no datatype.
  for (Refusal r : {Refusal{6, 15}, Refusal{0, 16}, Refusal{1, 16}, Refusal{9, 16}}) {
    std::string printed;
    EXPECT_TRUE(Request(request(r.datatype, r.bytes), &printed).empty());
    EXPECT_EQ(printed, "ERROR: malformed KRF_OK_ 80 request\n") << r.datatype << " " << r.bytes;
    link.Close();
    link.Open();
  }
}

}  // namespace

namespace {

TEST_F(RequestLoopTest, EndRepliesFollowExactlyTheirRequests) {
  const std::set<int> ending = {8, 17, 33, 36, 37, 38, 41, 42, 44, 45, 46, 47, 48, 49, 50};
  for (int code = -1; code <= 256; code++)
    EXPECT_EQ(KrfCodeSendsEndReply(code), ending.count(code) ? 1 : 0) << code;
}

// The activity callback runs right after a request byte was read: the loop
// waits outside the kernel.
_ThreadLocalData *ActivityState = nullptr;
std::vector<int> ActivitySeen;
int64_t OutsideBefore = 0;
int RecordActivity(int code) {
  KernelThreadRecord *record = ActivityState->threadRecord;
  ActivitySeen.push_back(code);
  ActivitySeen.push_back(record != nullptr ? (int)record->state : -1);
  ActivitySeen.push_back((int)(BusyOutsideCount.load() - OutsideBefore));
  return 0;
}

TEST_F(RequestLoopTest, TheLoopWaitsOutsideTheKernelAndComesBack) {
  _ThreadLocalData *state = CurrentThreadState();
  ASSERT_NE(state->threadRecord, nullptr);
  ASSERT_EQ(state->threadRecord->state, 1);
  ActivityState = state;
  ActivitySeen.clear();
  OutsideBefore = BusyOutsideCount.load();
  EmbeddedHostSettings.activity = RecordActivity;
  // A request that enters the kernel for its work, then quit.
  Bytes out = Request(Frame().Code(67).Int64(3));
  EmbeddedHostSettings.activity = nullptr;
  EXPECT_EQ(out, (Bytes{7, 0, 0, 0, 0, 0, 0, 0}));
  // busy (outside, counted), idle, busy for the quit, idle at the exit
  // (inside again).
  EXPECT_EQ(ActivitySeen, (std::vector<int>{0, 2, 1, 1, 2, 1, 0, 2, 1, 1, 1, 0}));
  EXPECT_EQ(state->threadRecord->state, 1);
  EXPECT_EQ(BusyOutsideCount.load(), OutsideBefore);
}

// A loopback listener standing in as the main socket, with a connection key
// of the test's own; both are put back at the end of the scope.
struct LoopbackMainSocket {
  explicit LoopbackMainSocket(const char *key) : savedKey(ConnectionKey) {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener, (sockaddr *)&address, sizeof address) != 0 || listen(listener, 2) != 0 ||
        getsockname(listener, (sockaddr *)&address, &size) != 0) {
      close(listener);
      listener = -1;
      return;
    }
    MainSocketGuard hold(true);
    saved = MainSocket;
    MainSocket = listener;
    snprintf(ConnectionKey, sizeof ConnectionKey, "%s", key);
  }
  ~LoopbackMainSocket() {
    if (listener < 0) return;
    snprintf(ConnectionKey, sizeof ConnectionKey, "%s", savedKey.c_str());
    {
      MainSocketGuard hold(true);
      MainSocket = saved;
    }
    close(listener);
  }
  LoopbackMainSocket(const LoopbackMainSocket &) = delete;
  LoopbackMainSocket &operator=(const LoopbackMainSocket &) = delete;

  int listener = -1;
  int saved = -1;
  sockaddr_in address{};
  std::string savedKey;
};

// A thread inside the kernel waits for a peer on the main socket outside it,
// counted there, and comes back in: the accept of the front end and the
// keyed accepts of a stream or module-details socket alike.
TEST_F(RequestLoopTest, AcceptsWaitOutsideTheKernel) {
  _ThreadLocalData *state = CurrentThreadState();
  ASSERT_NE(state->threadRecord, nullptr);
  ASSERT_EQ(state->threadRecord->state, 1);
  LoopbackMainSocket main("a-key-for-the-accept-test");
  ASSERT_GE(main.listener, 0);
  const sockaddr_in &address = main.address;
  int listener = main.listener;
  int64_t outside = BusyOutsideCount.load();
  for (int keyed = 0; keyed < 2; keyed++) {
    // The peer is there before the wait: the accept answers at once.
    int peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(peer, (sockaddr *)&address, sizeof address), 0);
    if (keyed) {
      Frame shake;
      shake.Int32(1).Text(ConnectionKey);
      ASSERT_EQ(write(peer, shake.b.data(), shake.b.size()), (ssize_t)shake.b.size());
    }
    StateAtSpiedWait = OutsideAtSpiedWait = -5;
    SpiedSocket = listener;
    int accepted = keyed ? AcceptKeyedSocket(5) : AcceptOnMainSocket(5);
    SpiedSocket = -1;
    EXPECT_GE(accepted, 0) << keyed;
    EXPECT_EQ(StateAtSpiedWait, 2) << keyed;
    EXPECT_EQ(OutsideAtSpiedWait, outside + 1) << keyed;
    EXPECT_EQ(state->threadRecord->state, 1) << keyed;
    EXPECT_EQ(BusyOutsideCount.load(), outside) << keyed;
    if (accepted >= 0) close(accepted);
    close(peer);
  }
}

// The module-details requests answer their selector's members on a second
// connection (a keyed peer on the main socket), then the end reply.
TEST_F(RequestLoopTest, ModuleDetailsRequestsAnswerTheirSelectorsMembers) {
  LoopbackMainSocket main("a-key-for-the-details-test");
  ASSERT_GE(main.listener, 0);
  const sockaddr_in &address = main.address;
  HostCallBackVector quiet{};
  quiet.textCallBack = [](void *, int, const char *) {};
  quiet.errorCallBack = [](void *, int64_t, const char *) {};
  KovraEvaluate(1, "mdl := module() export a; local l; a := 1; l := 3; end module:", &quiet, nullptr);
  // The name at word 9 of the second word designates the module.
  std::string text;
  PrintDotK(
      KovraEvaluate(1, "'f'(1,2,3,4,5,6,7,8,mdl);", &quiet, nullptr),
      [](void *d, int ch) { static_cast<std::string *>(d)->push_back(char(ch)); }, nullptr, 0, 0, nullptr, nullptr, 0,
      &text);
  const std::pair<int, const char *> cases[] = {{KRF_OK_MODULE_DETAILS_1, "a = 1"}, {KRF_OK_MODULE_DETAILS_3, "l = 3"}};
  for (const auto &[code, members] : cases) {
    int peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(peer, (sockaddr *)&address, sizeof address), 0);
    Frame shake;
    shake.Int32(1).Text(ConnectionKey).Byte(0).Text(text);
    ASSERT_EQ(write(peer, shake.b.data(), shake.b.size()), (ssize_t)shake.b.size());
    EXPECT_EQ(Request(Frame().Code(code)), Bytes{0}) << code;
    unsigned char answer[8];
    ASSERT_EQ(recv(peer, answer, sizeof answer, MSG_WAITALL), 8) << code;
    int32_t n = -1;
    char *reply = ReceiveStringWithLength(peer, &n);
    ASSERT_NE(reply, nullptr) << code;
    DAG value = link_test::ReadDotKText(reply);
    free(reply);
    std::string shown;
    if (value != nullptr)
      PrintKovra(
          value, [](void *d, int ch) { static_cast<std::string *>(d)->push_back(char(ch)); },
          [](void *, const char *) {}, 0, 0, nullptr, &shown);
    EXPECT_EQ(shown, members) << code;
    close(peer);
  }
}

// A stay within an evaluation (a stream call of request 41's statement, which
// entered the kernel for it) stays inside, with or without the connection.
struct NestedStaySeen {
  int64_t stateInside = -1, outsideBefore = -1, outsideInside = -1, outsideAfter = -1;
} NestedStay[2];
Word *BaseWhileEvaluating = nullptr;

DAG StayWithinTheEvaluation(void *data, const char *stream, DAG) {
  if (strcmp(stream, "RESULT") != 0) return EmptyExpseq;
  BaseWhileEvaluating = CurrentThreadState()->stackBase;
  for (int unlocked = 0; unlocked < 2; unlocked++) {
    NestedStaySeen &seen = NestedStay[unlocked];
    seen.outsideBefore = BusyOutsideCount.load();
    {
      KernelStay stay(unlocked ? static_cast<ClientConnection *>(data) : nullptr);
      seen.stateInside = CurrentThreadState()->threadRecord->state;
      seen.outsideInside = BusyOutsideCount.load();
    }
    seen.outsideAfter = BusyOutsideCount.load();
  }
  return EmptyExpseq;
}

TEST_F(RequestLoopTest, AStayWithinAnEvaluationStaysInside) {
  _ThreadLocalData *state = CurrentThreadState();
  ASSERT_NE(state->threadRecord, nullptr);
  link.c->streams = NewStreamTable(4);
  SetGenericStreamHandler(link.c->streams, StayWithinTheEvaluation);
  int64_t outside = BusyOutsideCount.load();
  Word *base = state->stackBase;
  BaseWhileEvaluating = nullptr;
  Request(Frame().Code(KRF_OK_EVAL_TEXT_TO_DOTK).Byte(1).Text("7;"));
  // The loop's stack mark lies below the base: the base stays.
  EXPECT_EQ(BaseWhileEvaluating, base);
  DeleteStreamTable(link.c->streams);
  link.c->streams = nullptr;
  for (const NestedStaySeen &seen : NestedStay) {
    EXPECT_EQ(seen.stateInside, 1);
    // The loop's own count stands while the statement runs.
    EXPECT_EQ(seen.outsideBefore, outside);
    EXPECT_EQ(seen.outsideInside, outside);
    EXPECT_EQ(seen.outsideAfter, outside);
  }
  EXPECT_EQ(state->threadRecord->state, 1);
  EXPECT_EQ(BusyOutsideCount.load(), outside);
}

TEST_F(RequestLoopTest, AnotherConnectionsOutermostLoopConsumesTheInterrupt) {
  FrontEndInterruptAnswer = 0;
  Bytes out = Request(Frame().Code(35).Code(43));
  EXPECT_EQ(out, Bytes{0});
  EXPECT_EQ(InterruptPending.load(), 0);
  EXPECT_EQ(FrontEndInterruptAnswer.load(), -1);
  EXPECT_EQ(KrfThreadInterruptState, 0);
  // Without a kept interrupt request 35 does nothing.
  FrontEndInterruptAnswer = 5;
  out = Request(Frame().Code(35).Code(43));
  EXPECT_EQ(out, Bytes{0});
  EXPECT_EQ(InterruptPending.load(), 0);
  EXPECT_EQ(FrontEndInterruptAnswer.load(), 5);
}

}  // namespace

namespace {

// Which answers are protected from collection until the peer allows them.
TEST_F(RequestLoopTest, CreatedObjectsAreProtectedAsTheTableSays) {
  struct Case {
    const char *name;
    Frame request;
    bool protectedResult;
  };
  std::vector<Case> cases = {
      {"big integer", Frame().Code(67).Int64(INT64_MAX), true},
      {"float", Frame().Code(193).Int64(0x400c000000000000), true},
      {"name", Frame().Code(194).Byte(0).Text("protected_link_name"), true},
      {"list", Frame().Code(70).Int32(1).Int64(0x0F), true},
      {"big integer64", Frame().Code(192).Int64(INT64_MIN), true},
      {"string", Frame().Code(199).Text("unprotected"), false},
      {"sprintf", Frame().Code(227).Text("%a").Int32(1).Int64(0x0F), false},
  };
  KKernelVector kv = SerialisedKernelVectorInstance();
  for (Case &k : cases) {
    Bytes out = Request(k.request);
    ASSERT_EQ(out.size(), 8u) << k.name;
    DAG value = (DAG)(Word)Int64At(out, 0);
    ASSERT_TRUE(IsNode(value)) << k.name;
    EXPECT_EQ(kv->GCIsProtected(value) != 0, k.protectedResult) << k.name;
    if (k.protectedResult) Request(Frame().Code(133).Int64(Int64At(out, 0)));
  }
  // The peer protects and allows what it holds.
  Bytes text = Request(Frame().Code(199).Text("held by the peer"));
  ASSERT_EQ(text.size(), 8u);
  DAG value = (DAG)(Word)Int64At(text, 0);
  Request(Frame().Code(134).Int64(Int64At(text, 0)));
  EXPECT_NE(kv->GCIsProtected(value), 0);
  Request(Frame().Code(133).Int64(Int64At(text, 0)));
  EXPECT_EQ(kv->GCIsProtected(value), 0);
}

TEST_F(RequestLoopTest, ComplexFloatFromTwoHandles) {
  Bytes parts = Request(Frame().Code(193).Int64(0x400c000000000000).Code(193).Int64(0x3ff0000000000000));
  ASSERT_EQ(parts.size(), 16u);
  Bytes made = Request(Frame().Code(188).Int64(Int64At(parts, 0)).Int64(Int64At(parts, 8)));
  ASSERT_EQ(made.size(), 8u);
  double re = 3.5, im = 1.0;
  Bytes expected((unsigned char *)&re, (unsigned char *)&re + 8);
  expected.insert(expected.end(), (unsigned char *)&im, (unsigned char *)&im + 8);
  EXPECT_EQ(Request(Frame().Code(136).Int64(Int64At(made, 0))), expected);
}

TEST_F(RequestLoopTest, PrintfWithoutArguments) {
  Bytes printed = Request(Frame().Code(229).Text("none here").Int32(0));
  std::string all(printed.begin(), printed.end());
  EXPECT_NE(all.find("none here"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(RequestLoopTest, ZipOfTwoRtables) {
  RtableSettings s;
  SerialisedKernelVectorInstance()->RTableGetDefaults(&s);
  s.numDims = 1;
  s.datatypeExpr = nullptr;
  s.indexFunctions = nullptr;
  s.attributes = nullptr;
  s.fill = nullptr;
  auto settings = [&](Frame &frame) {
    frame.Byte(1);
    frame.b.insert(frame.b.end(), (unsigned char *)&s, (unsigned char *)&s + sizeof s);
  };
  Frame create;
  for (int i = 0; i < 2; i++) {
    create.Code(241).Int64(0);
    settings(create);
    create.Int64(1).Int64(2);
  }
  Bytes made = Request(create);
  ASSERT_EQ(made.size(), 16u);
  Frame zip;
  zip.Code(175);
  settings(zip);
  zip.Int64(Int64At(made, 0)).Int64(Int64At(made, 8));
  Bytes zipped = Request(zip);
  ASSERT_EQ(zipped.size(), 8u);
  EXPECT_EQ(Request(Frame().Code(82).Int64(Int64At(zipped, 0))), (Bytes{0, 0, 0, RTABLE}));
}

}  // namespace
