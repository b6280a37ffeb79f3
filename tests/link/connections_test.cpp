// The main socket, the hand-shake and its key, the connection records and
// their list, the port's notification, the start-up lists and the start-up
// reports. Suites named MainSocket* bind the main socket (CTest lock krf_port).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "builtins/builtins.h"
#include "interface/hostapi.h"
#include "io/io.h"
#include "interface/host_internal.h"
#include "interface/kovra_host.h"
#include "link/krf.h"
#include "print/print.h"
#include "store/heap.h"
#include "threads/language_threads.h"
#include "platform/frontend_interrupt.h"

namespace {

using Bytes = std::vector<unsigned char>;

const char kRefused[] = "Error accepting client connection\n";
const char kKey[] = "0123456789abcdefghij";

void EnsureKernel() {
  static bool installed = false;
  if (!installed) InstallPredefinedNames(0);
  installed = true;
}

Bytes Int32(int32_t v) { return {(unsigned char)(v >> 24), (unsigned char)(v >> 16), (unsigned char)(v >> 8), (unsigned char)v}; }
Bytes Counted(const std::string &text) {
  Bytes b = Int32(int32_t(text.size()) + 1);
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
void SendAll(int s, const Bytes &b) { ASSERT_EQ(send(s, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }
// Everything until the peer closes (or n bytes).
Bytes ReadBytes(int s, size_t n = 1 << 20) {
  Bytes out;
  unsigned char buffer[4096];
  while (out.size() < n) {
    ssize_t k = recv(s, buffer, std::min(sizeof buffer, n - out.size()), 0);
    if (k <= 0) break;
    out.insert(out.end(), buffer, buffer + k);
  }
  return out;
}
// What is buffered now, without waiting.
Bytes Pending(int s) {
  Bytes out;
  unsigned char buffer[4096];
  ssize_t k;
  while ((k = recv(s, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) out.insert(out.end(), buffer, buffer + k);
  return out;
}
Bytes Frame(int kind, const std::string &text) { return Cat({{(unsigned char)kind}, Counted(text)}); }

// A fresh link state with a known key; no socket.
class LinkState : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureKernel();
    signal(SIGPIPE, SIG_IGN);
    ResetLinkState();
    snprintf(ConnectionKey, sizeof ConnectionKey, "%s", kKey);
    EmbeddedHostMode = 1;
    KrfOffset = 0;
    GuiDisconnectFlag.store(0);
  }
  void TearDown() override {
    for (int fd : opened_) close(fd);
    EmbeddedHostMode = 0;
  }
  // A record without a peer, its socket one end of a fresh pair.
  ClientConnection *PairedRecord(int handle, int mainFlag, int *peer) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ClientConnection *c = AcceptClientConnection2(handle, mainFlag, 0);
    c->socket = sv[0];
    *peer = sv[1];
    opened_.push_back(sv[1]);
    return c;
  }
  std::vector<int> opened_;
};

// The main socket bound and listening; clients connect to it.
class MainSocketLink : public LinkState {
 protected:
  void SetUp() override {
    LinkState::SetUp();
    char message[kKrfMessageSize] = "";
    ASSERT_EQ(OpenMainSocket(message), 1) << message;
    port_ = GetMainSocketPort();
  }
  void TearDown() override {
    EmbeddedHostMode = 0;
    CloseMainSocket();
    LinkState::TearDown();
  }
  int Connect() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    opened_.push_back(s);
    return s;
  }
  int port_ = 0;
};

// ---------------------------------------------------------------------------
// The hand-shake
// ---------------------------------------------------------------------------

TEST_F(MainSocketLink, HandShakeAdmitsOnlyModeOneWithTheKey) {
  struct Case {
    const char *what;
    Bytes sent;
    bool thenGone = false;  // the peer closes its side after the bytes
  };
  const std::string key = kKey;
  const Case refused[] = {
      {"mode 0", Int32(0)},
      {"mode 0 with the key", Cat({Int32(0), Counted(key)})},
      {"mode 2 with the key", Cat({Int32(2), Counted(key)})},
      {"null key", Cat({Int32(1), Int32(0)})},
      {"empty key", Cat({Int32(1), Counted("")})},
      {"wrong key", Cat({Int32(1), Counted("0123456789abcdefghiX")})},
      {"the key's prefix", Cat({Int32(1), Counted(key.substr(0, 19))})},
      {"the key and more", Cat({Int32(1), Counted(key + "k")})},
      {"the key without its NUL", Cat({Int32(1), Int32(int32_t(key.size())), Bytes(key.begin(), key.end())})},
      {"the key, a NUL and more", Cat({Int32(1), Counted(key + std::string(1, '\0') + "k")})},
      {"the key broken off", Cat({Int32(1), Int32(int32_t(key.size()) + 1), Bytes(3, '0')}), true},
      {"the mode broken off", Bytes(2, 0), true},
      {"a length of 2^30", Cat({Int32(1), Int32(1 << 30)})},
      {"nothing, then gone", {}, true},
  };
  int warnings = 0;
  for (const Case &c : refused) {
    int client = Connect();
    SendAll(client, c.sent);
    if (c.thenGone) shutdown(client, SHUT_WR);
    EXPECT_EQ(AcceptClientConnection(3, 1), nullptr) << c.what;
    EXPECT_TRUE(ReadBytes(client).empty()) << c.what << ": the refused peer is disconnected";
    warnings++;
    ASSERT_EQ(StartupWarningCount(), warnings) << c.what;
    EXPECT_STREQ(StartupWarningText(warnings - 1), kRefused);
  }
  EXPECT_EQ(StartupErrorCount(), 0) << "a stray peer must not fail the start";
  EXPECT_EQ(ConnectionList, nullptr);
  EXPECT_EQ(MainConnection, nullptr);

  int client = Connect();
  SendAll(client, Cat({Int32(1), Counted(key)}));
  ClientConnection *c = AcceptClientConnection(0x01020304, 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ReadBytes(client, 8), Cat({Int32(0x01020304), Int32(getpid())}));
  EXPECT_TRUE(Pending(client).empty()) << "the answer is 8 bytes";
  EXPECT_EQ(c->handle, 0x01020304);
  EXPECT_GE(c->socket, 0);
  EXPECT_EQ(MainConnection, c);
  EXPECT_EQ(StartupWarningCount(), warnings);
}

// A local process that connects and keeps silent, or stops in the middle of
// a field, is refused when the hand-shake's time is up; the front end that
// connected behind it is then admitted.
TEST_F(MainSocketLink, SilentPeersAreRefusedAndTheFrontEndBehindThemGetsIn) {
  HandShakeSeconds = 1;
  int silent = Connect();
  int stalled = Connect();
  SendAll(stalled, Cat({Int32(1), Int32(int32_t(sizeof kKey)), Bytes(kKey, kKey + 5)}));
  int front = Connect();
  SendAll(front, Cat({Int32(1), Counted(kKey)}));
  EXPECT_EQ(AcceptClientConnection(5, 1), nullptr) << "the silent peer";
  EXPECT_EQ(AcceptClientConnection(5, 1), nullptr) << "the stalled peer";
  ClientConnection *c = AcceptClientConnection(5, 1);
  HandShakeSeconds = kHandShakeSeconds;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ReadBytes(front, 8), Cat({Int32(5), Int32(getpid())}));
  EXPECT_TRUE(ReadBytes(silent).empty());
  EXPECT_TRUE(ReadBytes(stalled).empty());
  ASSERT_EQ(StartupWarningCount(), 2);
  EXPECT_STREQ(StartupWarningText(1), kRefused);
}

TEST_F(MainSocketLink, KeyedSocketSkipsRefusedPeers) {
  int stray = Connect();
  SendAll(stray, Cat({Int32(1), Counted("not the key at all")}));
  int keyed = Connect();
  SendAll(keyed, Cat({Int32(1), Counted(kKey)}));
  int s = AcceptKeyedSocket(10);
  ASSERT_GE(s, 0);
  EXPECT_TRUE(ReadBytes(stray).empty());
  EXPECT_EQ(ReadBytes(keyed, 8), Cat({Int32(0), Int32(getpid())}));
  // The accepted socket is the keyed peer's.
  SendAll(keyed, {42});
  unsigned char b = 0;
  EXPECT_EQ(recv(s, &b, 1, 0), 1);
  EXPECT_EQ(b, 42);
  close(s);
  EXPECT_EQ(StartupWarningCount(), 0);
  EXPECT_EQ(ConnectionList, nullptr) << "a second socket makes no record";
}

TEST_F(MainSocketLink, KeyedSocketGivesUpWhenNobodyShowsTheKeyInTime) {
  EXPECT_EQ(AcceptKeyedSocket(0), -1);
  int silent = Connect();
  EXPECT_EQ(AcceptKeyedSocket(1), -1);
  EXPECT_TRUE(ReadBytes(silent).empty()) << "the silent peer is closed";
}

TEST_F(MainSocketLink, ClosedMainSocketEndsEveryAccept) {
  EmbeddedHostMode = 0;
  CloseMainSocket();
  ASSERT_EQ(GetMainSocket(), -1);
  EXPECT_EQ(GetMainSocket(), -1);
  EXPECT_EQ(AcceptClientConnection(0, 1), nullptr);
  EXPECT_EQ(AcceptKeyedSocket(5), -1);
  EXPECT_EQ(StartupWarningCount(), 0);
}

TEST_F(MainSocketLink, UnusableMainSocketGivesUpWithTheSystemText) {
  struct Case {
    const char *what;
    int fd;
    const char *text;
  };
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  opened_.push_back(pipeEnds[0]);
  opened_.push_back(pipeEnds[1]);
  int unbound = socket(AF_INET, SOCK_STREAM, 0);
  opened_.push_back(unbound);
  const Case cases[] = {{"not a socket", pipeEnds[0], strerror(ENOTSOCK)},
                        {"not listening", unbound, strerror(EINVAL)}};
  int listening = MainSocket;
  for (const Case &c : cases) {
    MainSocket = c.fd;
    testing::internal::CaptureStderr();
    EXPECT_EQ(AcceptClientConnection(0, 1), nullptr) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("server accept error: ") + c.text + "\n");
  }
  MainSocket = listening;
}

TEST_F(MainSocketLink, CloseMainSocketLeavesAnEmbeddedOrDetachedKernelListening) {
  for (int mode : {1, 2}) {
    EmbeddedHostMode = mode == 1;
    GuiDisconnectFlag.store(mode == 2);
    CloseMainSocket();
    EXPECT_GE(GetMainSocket(), 0) << mode;
    int client = Connect();
    SendAll(client, Cat({Int32(1), Counted(kKey)}));
    EXPECT_NE(AcceptClientConnection(mode, 0), nullptr) << mode;
  }
  EmbeddedHostMode = 0;
  GuiDisconnectFlag.store(0);
  CloseMainSocket();
  EXPECT_EQ(GetMainSocket(), -1);
}

TEST_F(MainSocketLink, PortIsTheBoundPort) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  ASSERT_EQ(getsockname(GetMainSocket(), reinterpret_cast<sockaddr *>(&a), &n), 0);
  EXPECT_EQ(GetMainSocketPort(), ntohs(a.sin_port));
  EXPECT_EQ(GetCurrentConnectionPort(), ntohs(a.sin_port));
}

// ---------------------------------------------------------------------------
// Records and the list
// ---------------------------------------------------------------------------

TEST_F(LinkState, RecordsCopyAddressAndKernelIdFromTheNewest) {
  MainAddress.sin_family = AF_INET;
  MainAddress.sin_port = htons(50631);
  ClientConnection *first = AcceptClientConnection2(5, 0, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->kernelId, 1);
  EXPECT_EQ(ntohs(first->address.sin_port), 50631);
  EXPECT_EQ(first->socket, -1);
  EXPECT_EQ(first->streamSocket, -1);
  EXPECT_EQ(first->handle, 5);
  EXPECT_STREQ(first->marker, "xyxy");
  first->kernelId = 7;
  first->address.sin_port = htons(1234);
  ClientConnection *second = AcceptClientConnection2(6, 0, 0);
  EXPECT_EQ(second->kernelId, 7);
  EXPECT_EQ(ntohs(second->address.sin_port), 1234);
  EXPECT_EQ(ConnectionList, second) << "newest first";
  EXPECT_EQ(second->next, first);
  EXPECT_EQ(FindConnectionByHandle(5), first);
  EXPECT_EQ(FindConnectionByHandle(6), second);
  EXPECT_EQ(FindConnectionByHandle(8), nullptr);
}

TEST_F(LinkState, OnlyTheFirstMainRecordBecomesTheMainConnection) {
  ClientConnection *plain = AcceptClientConnection2(1, 0, 0);
  EXPECT_EQ(MainConnection, nullptr);
  EXPECT_FALSE(HasOtherConnections() == 0) << "a record that is not the main one";
  ClientConnection *main = AcceptClientConnection2(2, 1, 0);
  ClientConnection *later = AcceptClientConnection2(3, 1, 0);
  EXPECT_EQ(MainConnection, main);
  EXPECT_NE(later, main);
  (void)plain;
}

TEST_F(LinkState, CloseOtherConnectionsKeepsTheMainOneAlone) {
  EXPECT_EQ(CloseOtherConnections(nullptr), 0);
  EXPECT_EQ(ConnectionList, nullptr);
  EXPECT_EQ(HasOtherConnections(), 0);

  int mainPeer, heldPeer, otherPeer;
  ClientConnection *main = PairedRecord(0, 1, &mainPeer);
  ClientConnection *held = PairedRecord(1, 0, &heldPeer);
  PairedRecord(2, 0, &otherPeer);
  EXPECT_EQ(HasOtherConnections(), 1);
  LockConnection(held);
  RetainConnection(held);
  EXPECT_EQ(CloseOtherConnections(held), 1);
  UnlockConnection(held);
  EXPECT_EQ(ConnectionList, main);
  EXPECT_EQ(main->next, nullptr);
  EXPECT_EQ(HasOtherConnections(), 0);
  EXPECT_EQ(held->socket, -1);
  EXPECT_TRUE(ReadBytes(heldPeer).empty()) << "closed";
  EXPECT_TRUE(ReadBytes(otherPeer).empty()) << "closed";
  EXPECT_GE(main->socket, 0);
  SendAll(mainPeer, {1});
  EXPECT_EQ(Pending(main->socket), Bytes{1}) << "the main connection stays open";
  ReleaseConnection(held);
  EXPECT_EQ(CloseOtherConnections(nullptr), 0);
}

TEST_F(LinkState, UnlinkTakesARecordOutOfTheList) {
  ClientConnection *a = AcceptClientConnection2(1, 1, 0);
  ClientConnection *b = AcceptClientConnection2(2, 0, 0);
  CurrentConnection = a;
  {
    ListLock hold(true);
    EXPECT_EQ(UnlinkConnection(a), 1);
    EXPECT_EQ(UnlinkConnection(a), 0);
  }
  EXPECT_EQ(ConnectionList, b);
  EXPECT_EQ(b->next, nullptr);
  EXPECT_EQ(MainConnection, nullptr) << "no dangling main connection";
  EXPECT_EQ(CurrentConnection, nullptr) << "no dangling current connection";
  ReleaseConnection(a);
}

// A peer that hangs up part way through the hand-shake is refused as soon as
// its end is read, however long the hand-shake may take.
TEST_F(LinkState, APeerThatHangsUpInTheHandShakeIsRefusedAtOnce) {
  HandShakeSeconds = 24 * 3600;
  const Bytes partial[] = {{}, Int32(1), Cat({Int32(1), Int32(int32_t(sizeof kKey))}),
                           Cat({Int32(1), Int32(int32_t(sizeof kKey)), Bytes(kKey, kKey + 5)})};
  for (const Bytes &sent : partial) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    if (!sent.empty()) SendAll(sv[1], sent);
    close(sv[1]);
    EXPECT_EQ(ReceiveHandShake(sv[0]), 0) << sent.size() << " bytes";
    close(sv[0]);
  }
  HandShakeSeconds = kHandShakeSeconds;
}

TEST_F(LinkState, TheOffsetEndsTheStartingMode) {
  InitKovraMode = 1;
  SetKRFoffset(10);
  EXPECT_EQ(GetKRFoffset(), 10);
  EXPECT_EQ(InitKovraMode, 0);
  SetKRFoffset(0);
}

// ---------------------------------------------------------------------------
// Holders of a record, and what names it as a host
// ---------------------------------------------------------------------------

TEST_F(LinkState, EveryHolderOfARecordCountsOnce) {
  int mainPeer, otherPeer, endedPeer;
  ClientConnection *main = PairedRecord(0, 1, &mainPeer);
  ClientConnection *other = PairedRecord(1, 0, &otherPeer);
  ClientConnection *ended = PairedRecord(2, 0, &endedPeer);
  for (ClientConnection *c : {main, other, ended}) EXPECT_EQ(c->references.load(), 1) << "the list's hold";
  RetainConnection(main);
  EXPECT_EQ(main->references.load(), 2);
  EXPECT_EQ(RetainLiveConnection(main), 1);
  EXPECT_EQ(main->references.load(), 3);
  ReleaseConnection(main);
  ReleaseConnection(main);
  EXPECT_EQ(main->references.load(), 1);
  // A record nobody holds is not taken up again.
  ClientConnection unheld;
  unheld.references.store(0);
  EXPECT_EQ(RetainLiveConnection(&unheld), 0);
  EXPECT_EQ(unheld.references.load(), 0);
  // Holds taken for a while are given back.
  EmbeddedHostMode = 0;
  ClientConnection *held = HoldKernelConnection(main->kernelId);
  EXPECT_NE(held, nullptr);
  EXPECT_EQ(held->references.load(), 2);
  ReleaseKernelConnection(held);
  EXPECT_EQ(held->references.load(), 1);
  EmbeddedHostMode = 1;
  // Ending a record or closing the others gives back the list's hold once.
  RetainConnection(ended);
  EndConnection(ended);
  EXPECT_EQ(ended->references.load(), 1);
  RetainConnection(other);
  EXPECT_EQ(CloseOtherConnections(nullptr), 1);
  EXPECT_EQ(other->references.load(), 1);
  EXPECT_EQ(main->references.load(), 1) << "the main connection stays in the list";
  RetainConnection(main);
  ResetLinkState();
  EXPECT_EQ(main->references.load(), 1);
  for (ClientConnection *c : {main, other, ended}) ReleaseConnection(c);
}

// Where a host's output went, by the data it was given.
std::vector<void *> HostOutputData;
void RecordHostText(void *data, int, const char *) { HostOutputData.push_back(data); }
void RecordHostError(void *data, int64_t, const char *) { HostOutputData.push_back(data); }
const char *RecordHostStream(void *data, const char *, int, const char **) {
  HostOutputData.push_back(data);
  return nullptr;
}

class EndedRecords : public LinkState {
 protected:
  void TearDown() override {
    KernelVectorHostRecord = HostCallRecord{};
    LinkState::TearDown();
  }
  // c as the latest host and as the kernel vector's front-end host.
  static void NameAsHost(ClientConnection *c) {
    HostCallBackVector callbacks{};
    callbacks.textCallBack = RecordHostText;
    callbacks.errorCallBack = RecordHostError;
    callbacks.streamCallBack = RecordHostStream;
    UpdateStack(c->kernelId, &callbacks, c);
    PopEvaluateLevel();
    KernelVectorHostRecord = HostCallRecord{c, &c->callbacks, c->kernelId};
  }
  static void *LatestHostData() {
    InterfaceVariablesLock hold;
    HostCallRecord record;
    return LatestHostRecord(&record) ? record.data : nullptr;
  }
  static DAG PrintCall() {
    return newFUNCTION(naminstall("INTERFACE_PRINT"), new2(DagTypeBits(EXPSEQ), naminstall("a")));
  }
};

TEST_F(EndedRecords, AnEndedRecordIsNoLongerAnyonesHost) {
  int mainPeer, peer, laterPeer;
  ClientConnection *main = PairedRecord(0, 1, &mainPeer);
  ClientConnection *c = PairedRecord(1, 0, &peer);
  NameAsHost(c);
  ASSERT_EQ(LatestHostData(), c);
  ASSERT_EQ(KernelVectorHostRecord.data, c);
  EndConnection(c);
  EXPECT_EQ(ReadBytes(peer), Bytes{0}) << "told, then closed";
  EXPECT_EQ(LatestHostData(), nullptr);
  EXPECT_EQ(KernelVectorHostRecord.data, nullptr);
  EXPECT_EQ(KernelVectorHostRecord.callbacks, nullptr);
  // Output that finds no evaluation running goes to the main connection.
  HostOutputData.clear();
  DefaultFrontEndStream(nullptr, PrintCall());
  Bytes sent = Pending(mainPeer);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0], 15);
  EXPECT_TRUE(HostOutputData.empty());

  // Another record's end leaves the main connection named.
  NameAsHost(main);
  ClientConnection *later = PairedRecord(2, 0, &laterPeer);
  EndConnection(later);
  EXPECT_EQ(LatestHostData(), main);
  EXPECT_EQ(KernelVectorHostRecord.data, main);

  // The main connection ends last, the record before it still in the list
  // (freed only once the list is let go of): no front end is left.
  ClientConnection *last = PairedRecord(3, 0, &laterPeer);
  NameAsHost(last);
  KernelVectorHostRecord = HostCallRecord{main, &main->callbacks, main->kernelId};
  EndConnection(main);
  EXPECT_EQ(ConnectionList, nullptr);
  EXPECT_EQ(LatestHostData(), nullptr);
  EXPECT_EQ(KernelVectorHostRecord.callbacks, nullptr);
  HostOutputData.clear();
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  DefaultFrontEndStream(nullptr, PrintCall());
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(HostOutputData.empty());
  EXPECT_TRUE(ReadBytes(mainPeer).empty()) << "closed";
}

// ---------------------------------------------------------------------------
// Notification of the port
// ---------------------------------------------------------------------------

TEST_F(LinkState, PipeRecordIsTwentyFourBytesAndTheHandleIsClosed) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  opened_.push_back(ends[0]);
  char message[kKrfMessageSize] = "";
  EXPECT_EQ(NotifyClientByPipe(ends[1], 50625, message), 1);
  EXPECT_EQ(fcntl(ends[1], F_GETFD), -1) << "closed";
  char record[64];
  ssize_t n = read(ends[0], record, sizeof record);
  ASSERT_EQ(n, 24);
  EXPECT_EQ(std::string(record, 6), std::string("50625\0", 6));

  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  EXPECT_EQ(NotifyClientByPipe(ends[1], 50626, message), 0);
  EXPECT_STREQ(message, "could not write through pipe");
  EXPECT_EQ(fcntl(ends[1], F_GETFD), -1) << "closed after a failure too";
}

// ---------------------------------------------------------------------------
// Start-up lists, key and program path
// ---------------------------------------------------------------------------

TEST(StartupLists, AppendStringToArrayDoublesAndCopies) {
  char **array = nullptr;
  int capacity = -1, count = -1;
  const int expected[] = {2, 2, 4, 4, 8, 8, 8, 8, 16};
  char text[8];
  for (int i = 0; i < 9; i++) {
    snprintf(text, sizeof text, "t%d", i);
    AppendStringToArray(&array, &capacity, &count, text);
    EXPECT_EQ(capacity, expected[i]) << i;
    EXPECT_EQ(count, i + 1);
  }
  strcpy(text, "changed");
  for (int i = 0; i < 9; i++) EXPECT_EQ(std::string(array[i]), "t" + std::to_string(i)) << "own copies";
  for (int i = 0; i < count; i++) free(array[i]);
  free(array);
}

TEST(StartupLists, ResetLinkStateEmptiesBoth) {
  ResetLinkState();
  std::string passing = "a warning that does not outlive its producer";
  AppendStartupWarning(passing.c_str());
  AppendStartupError("an error");
  passing.assign(passing.size(), 'x');
  EXPECT_STREQ(StartupWarningText(0), "a warning that does not outlive its producer");
  EXPECT_STREQ(StartupErrorText(0), "an error");
  EXPECT_EQ(StartupErrorText(1), nullptr);
  ResetLinkState();
  EXPECT_EQ(StartupWarningCount(), 0);
  EXPECT_EQ(StartupErrorCount(), 0);
  EXPECT_EQ(StartupErrorText(0), nullptr);
  EXPECT_EQ(MainSocket, -1);
}

// Only a start-up error that waits keeps the kernel starting: a failed
// initialisation without a message files nothing and does not.
TEST(StartupLists, TheInitializationResultIsFiledByItsKind) {
  struct Case {
    int32_t result;
    const char *message;
    bool earlierError;  // a refused peer's, say
    int errors, warnings, finished;
  } cases[] = {
      {1, "", false, 0, 0, 1},
      {0, "kovra: no such option", false, 1, 0, 0},
      {0, "", false, 0, 0, 1},
      {2, "no such file", false, 0, 1, 1},
      {0, "", true, 1, 0, 0},
      {1, "", true, 1, 0, 0},
  };
  for (const Case &k : cases) {
    ResetLinkState();
    if (k.earlierError) AppendStartupError("earlier");
    EXPECT_EQ(FileInitializeResult(k.result, k.message), k.finished) << k.result << " " << k.message;
    EXPECT_EQ(StartupErrorCount(), k.errors) << k.result << " " << k.message;
    EXPECT_EQ(StartupWarningCount(), k.warnings) << k.result << " " << k.message;
    if (k.errors == 1 && !k.earlierError) {
      EXPECT_STREQ(StartupErrorText(0), k.message);
    }
    if (k.warnings == 1) {
      EXPECT_STREQ(StartupWarningText(0), k.message);
    }
  }
  ResetLinkState();
}

bool AllDigits(const char *text, size_t n) {
  if (strlen(text) != n) return false;
  for (size_t i = 0; i < n; i++)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

TEST(ConnectionKey, OwnKeyIsFortyFreshDigits) {
  unsetenv("KOVRA_LINK_KEY");
  MakeConnectionKey();
  std::string first = ConnectionKey;
  EXPECT_TRUE(AllDigits(first.c_str(), 40)) << first;
  MakeConnectionKey();
  EXPECT_TRUE(AllDigits(ConnectionKey, 40));
  EXPECT_NE(first, ConnectionKey) << "made afresh at every start";
  // Every digit turns up: the digits are not drawn from a narrow range.
  std::string seen;
  for (int i = 0; i < 20; i++) {
    MakeConnectionKey();
    seen += ConnectionKey;
  }
  for (char d = '0'; d <= '9'; d++) EXPECT_NE(seen.find(d), std::string::npos) << d;
}

TEST(ConnectionKey, StartersKeyIsAdoptedOnlyInItsSafeForm) {
  struct Case {
    std::string given;
    bool adopted;
  };
  const Case cases[] = {
      {std::string(16, 'k'), true},
      {"!~printable-but-no-blank", true},
      {std::string(1023, 'z'), true},
      {std::string(15, 'k'), false},
      {std::string(1024, 'z'), false},
      {"a key with blanks in it", false},
      {"tab\tinside-of-this-key", false},
      {"control\x01inside-this-key", false},
      {"", false},
  };
  for (const Case &c : cases) {
    setenv("KOVRA_LINK_KEY", c.given.c_str(), 1);
    testing::internal::CaptureStderr();
    MakeConnectionKey();
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(getenv("KOVRA_LINK_KEY"), nullptr) << "unset for children: " << c.given;
    if (c.adopted) {
      EXPECT_EQ(std::string(ConnectionKey), c.given);
      EXPECT_EQ(said, "");
    } else {
      EXPECT_TRUE(AllDigits(ConnectionKey, 40)) << c.given;
      // A starter whose key is not taken would see every peer refused.
      EXPECT_EQ(said,
                "kovra: KOVRA_LINK_KEY is not a usable key (16 to 1023 printable characters, no blank): the kernel "
                "made a key of its own\n")
          << c.given;
    }
  }
  // Without the variable the kernel's own key is the plan: nothing is said.
  testing::internal::CaptureStderr();
  MakeConnectionKey();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ConnectionKey, KeyMatchesOnlyTheWholeKey) {
  snprintf(ConnectionKey, sizeof ConnectionKey, "%s", kKey);
  const std::pair<const char *, int> cases[] = {
      {kKey, 1},        {"0123456789abcdefghi", 0}, {"0123456789abcdefghijk", 0},
      {"1123456789abcdefghij", 0}, {"0123456789abcdefghiJ", 0}, {"", 0}, {nullptr, 0}};
  for (auto [presented, expected] : cases) EXPECT_EQ(KeyMatches(presented), expected) << (presented ? presented : "null");
  ConnectionKey[0] = '\0';
  EXPECT_EQ(KeyMatches(""), 0) << "no key: nobody is admitted";
}

TEST(ProgramPath, BareNamesLiveBesideTheProgram) {
  const std::string beside = std::string(GetBinaryDir(1)) + "/";
  const std::pair<const char *, std::string> cases[] = {
      {"/opt/kovra/bin/kserver", "/opt/kovra/bin/kserver"},
      {"./kserver", "./kserver"},
      {"bin/k", "bin/k"},
      {"kserver", beside + "kserver"},
      {"KSERVER.EXE", beside + "KSERVER.EXE"},
      {"k", beside + "k"},
  };
  for (const auto &[given, expected] : cases) EXPECT_EQ(ProgramPathFor(given), expected) << given;
}

// ---------------------------------------------------------------------------
// Start-up reports
// ---------------------------------------------------------------------------

TEST_F(LinkState, WarningsGoOutAsFramesAndTheStartGoesOn) {
  int peer;
  ClientConnection *c = PairedRecord(0, 1, &peer);
  AppendStartupWarning("first option warning");
  AppendStartupWarning("second option warning");
  EXPECT_EQ(PostClientConnectInitialization(c), 1);
  EXPECT_EQ(Pending(peer), Cat({Frame(23, "first option warning"), Frame(23, "second option warning")}));
}

TEST_F(LinkState, AnErrorWaitsForTheQuitRequestWithTheOffset) {
  int peer;
  ClientConnection *c = PairedRecord(0, 1, &peer);
  AppendStartupWarning("a warning");
  AppendStartupError("the first error");
  AppendStartupError("the second error");
  KrfOffset = 10;
  // 9 is no quit with offset 10; 19 is. The peer stays open: a wait that
  // went on past 19 would read 77 and then never return.
  SendAll(peer, {9, 46, 19, 77});
  // The record outlives its end here only for the look at it below.
  RetainConnection(c);
  _ThreadLocalData *state = CurrentThreadState();
  const int64_t depth = state != nullptr ? state->suspendDepth : 0;
  EXPECT_EQ(PostClientConnectInitialization(c), 0);
  EXPECT_EQ(Pending(peer), Cat({Frame(23, "a warning"), Frame(22, "the first error")}));
  EXPECT_EQ(c->socket, -1) << "the connection is ended";
  if (state != nullptr) EXPECT_EQ(state->suspendDepth, depth) << "the mutex is given up once";
  ReleaseConnection(c);
}

TEST_F(LinkState, AnErrorEndsAlsoWhenTheFrontEndGoesAway) {
  int peer;
  ClientConnection *c = PairedRecord(0, 1, &peer);
  AppendStartupError("fatal");
  SendAll(peer, {255, 8});
  shutdown(peer, SHUT_WR);
  EXPECT_EQ(PostClientConnectInitialization(c), 0);
  EXPECT_EQ(Pending(peer), Frame(22, "fatal"));
}

// Once the front end is served, memory exhaustion tells it the stop as the
// stream-call frame of INTERFACE_STOP made at the start, then the session's
// end (19, 0).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOVRA_LINK_UNDER_ASAN 1
#endif
#endif

TEST_F(LinkState, TheOutOfMemoryStopSendsThePreparedFrame) {
#ifdef KOVRA_LINK_UNDER_ASAN
  // The child forked from the sanitizer's threaded process can hang on a lock
  // one of them held at the fork; the plain build runs the case.
  GTEST_SKIP() << "fork under the address sanitizer";
#endif
  int peer;
  ClientConnection *c = PairedRecord(0, 1, &peer);
  EmbeddedHostMode = 0;
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (PostClientConnectInitialization(c) != 1) _exit(3);
    StopOutOfMemory();
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 152) << status;
  DAG arguments = new3(DagTypeBits(EXPSEQ), ImmediateInt(152),
                       strinstall("Execution stopped: Memory allocation failed.\nPlease see ?alloc for more detail."));
  std::string text;
  PrintDotK(
      arguments, [](void *d, int ch) { static_cast<std::string *>(d)->push_back(char(ch)); }, nullptr, 0, 0, nullptr,
      nullptr, 0, &text);
  Bytes expected = {9, 0, 0, 0, 5, 'S', 'T', 'O', 'P', 0};
  uint32_t n = uint32_t(text.size() + 1);
  for (int shift = 24; shift >= 0; shift -= 8) expected.push_back((unsigned char)(n >> shift));
  expected.insert(expected.end(), text.begin(), text.end());
  expected.push_back(0);
  expected.push_back(19);
  expected.push_back(0);
  EXPECT_EQ(Pending(peer), expected);
}

TEST_F(LinkState, WithoutAConnectionTheTextsGoToStandardError) {
  AppendStartupWarning("w\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(PostClientConnectInitialization(nullptr), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "w\n");
  AppendStartupError("e\n");
  EXPECT_EXIT(PostClientConnectInitialization(nullptr), testing::ExitedWithCode(1), "w\ne\n");
}

// A fatal stop of a kernel serving a front end ends that front end's
// session: the end bytes 19 0 on its connection, the main socket closed.
TEST_F(LinkState, FatalStopTellsTheFrontEnd) {
  int peer;
  ClientConnection *c = PairedRecord(0, 1, &peer);
  EmbeddedHostMode = 0;
  pid_t child = fork();
  if (child == 0) {
    ServeFatalStopsOn(c);
    FatalStop(9, "the stop");
  }
  close(c->socket);
  int status = 0;
  waitpid(child, &status, 0);
  Bytes got = ReadBytes(peer);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(Bytes(got.end() - 2, got.end()), (Bytes{19, 0}));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 137);
}

}  // namespace

namespace {

TEST(GridNode, PrescanTakesTheScannersForms) {
  struct Case {
    std::vector<const char *> args;
    int64_t node, count;
  };
  const Case cases[] = {
      {{"k", "--gridnode", "4/8"}, 4, 8},
      {{"k", "-q", "--grid=3/3"}, 3, 3},
      {{"k", "--grid=1/2", "--grid=2/2"}, 2, 2},
      {{"k", "--grid=0/3"}, -1, 0},
      {{"k", "--grid=4/3"}, -1, 0},
      {{"k", "--grid=4"}, -1, 0},
      {{"k", "--gridnode"}, -1, 0},
      {{"k", "--", "--grid=2/4"}, -1, 0},
      {{"k", "-grid=2/4"}, -1, 0},
      {{"k"}, -1, 0},
  };
  for (const Case &c : cases) {
    std::vector<char *> argv;
    for (const char *a : c.args) argv.push_back(const_cast<char *>(a));
    KernelOptions.gridNode = 77;
    PrescanGridNode(int(argv.size()), argv.data());
    EXPECT_EQ(KernelOptions.gridNode, c.node) << c.args.back();
    if (c.node > 0) EXPECT_EQ(KernelOptions.gridNodeCount, c.count) << c.args.back();
  }
}

TEST(MainSocketStart, InitializeMainSocketPreparesTheLinkAndListens) {
  AppendStartupError("left from before");
  FrontEndInterruptAnswer.store(5);
  char message[261] = "x";
  ASSERT_EQ(InitializeMainSocket(message), 1) << message;
  EXPECT_STREQ(message, "");
  EXPECT_EQ(StartupErrorCount(), 0);
  EXPECT_EQ(FrontEndInterruptAnswer.load(), -1);
  EXPECT_EQ(KernelOptions.gridNode, -1) << "this test program has no --grid";
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(GetMainSocketPort()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << "listening";
  close(s);
}

}  // namespace

namespace {

// Every holder of a link lock keeps collections from starting.
TEST(LinkLocks, HoldersRaiseTheSuspendDepthUntilTheyLetGo) {
  EnsureKernel();
  _ThreadLocalData *state = CurrentThreadState();
  ASSERT_NE(state, nullptr);
  const int64_t base = state->suspendDepth;
  ResetLinkState();
  ClientConnection *c = AcceptClientConnection2(1, 0, 0);
  {
    ListLock list(false);
    EXPECT_EQ(state->suspendDepth, base + 1);
  }
  EXPECT_EQ(state->suspendDepth, base);
  LockConnection(c);
  EXPECT_EQ(state->suspendDepth, base + 1);
  ASSERT_EQ(TryLockConnection(c), 1) << "recursive";
  EXPECT_EQ(state->suspendDepth, base + 2);
  int other = -1;
  std::thread([&] { other = TryLockConnection(c); }).join();
  EXPECT_EQ(other, 0) << "held by this thread";
  UnlockConnection(c);
  UnlockConnection(c);
  EXPECT_EQ(state->suspendDepth, base);
  {
    ConnectionGuard hold(c);
    EXPECT_EQ(state->suspendDepth, base + 1);
    hold.Release();
    EXPECT_EQ(state->suspendDepth, base);
    hold.Release();
    EXPECT_EQ(state->suspendDepth, base);
    hold.Relock();
    hold.Relock();
    EXPECT_EQ(state->suspendDepth, base + 1);
  }
  EXPECT_EQ(state->suspendDepth, base);
  {
    ConnectionGuard none(nullptr);
    EXPECT_EQ(state->suspendDepth, base);
  }
  {
    MainSocketGuard hold(false);
    EXPECT_EQ(state->suspendDepth, base) << "single-threaded: not taken";
  }
  SetMultithreadedMode(1);
  {
    MainSocketGuard hold(true);
    EXPECT_EQ(state->suspendDepth, base + 1);
  }
  EXPECT_EQ(state->suspendDepth, base);
}

}  // namespace

namespace {

// The front end listens; the kernel connects and tells its port.
TEST(PortNotice, NotifyClientBySocketSendsThePortText) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t n = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr *>(&a), &n);
  char message[kKrfMessageSize] = "";
  EXPECT_EQ(NotifyClientBySocket(ntohs(a.sin_port), 50627, message), 1) << message;
  int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  EXPECT_EQ(ReadBytes(peer), (Bytes{'5', '0', '6', '2', '7', 0})) << "the text and its NUL, then closed";
  close(peer);
  int port = ntohs(a.sin_port);
  close(listener);
  EXPECT_EQ(NotifyClientBySocket(port, 50627, message), 0) << "nobody listens";
}

}  // namespace
