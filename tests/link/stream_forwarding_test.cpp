// Stream calls forwarded to a GUI front end: the frames byte for byte, the
// reply codes the kernel acts on while it waits, the forward target and the
// end of a connection.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <thread>

#include "link_records.h"
#include "parse/parse.h"
#include "platform/frontend_interrupt.h"
#include "threads/kernel_mutex.h"
#include "threads/language_threads.h"
#include "threads/threads.h"

namespace {

using namespace link_test;
using builtin_test::Args;

class StreamForwarding : public LinkRecords {};


// INTERFACE_<name>(_RAWDOTK("text")) with the STRING head the rule asks for.
DAG RawArguments(const char *text) {
  DAG inner = newl2(2, DagTypeBits(EXPSEQ));
  DagOp(inner, 1) = strinstall(text);
  DAG call = newFUNCTION(strinstall("_RAWDOTK"), inner);
  DAG args = newl2(2, DagTypeBits(EXPSEQ));
  DagOp(args, 1) = call;
  return args;
}

TEST_F(StreamForwarding, ThreeLetterNameAndTenCharacterTextMakeA24ByteFrame) {
  ClientConnection *c = Make();
  Reply(c, AnswerBytes(Parse("1")));
  ForwardStreamCall(c, "ABC", RawArguments("0123456789"));
  std::string sent = Sent(c);
  EXPECT_EQ(sent.size(), 24u);
  EXPECT_EQ(sent, Bytes({9, 0, 0, 0, 4}) + "ABC" + Bytes({0, 0, 0, 0, 11}) + "0123456789" + Bytes({0}));
}

TEST_F(StreamForwarding, ArgumentsTravelAsDotKTextUnlessTheyAreRawDotK) {
  ClientConnection *c = Make();
  Reply(c, AnswerBytes(Parse("1")));
  DAG args = builtin_test::Args("x + 1, [a, \"b\"]");
  ForwardStreamCall(c, "SET", args);
  EXPECT_EQ(Sent(c), StreamFrame("SET", DotK(args)));
  // A _RAWDOTK whose head is a name is an ordinary call.
  Reply(c, AnswerBytes(Parse("1")));
  DAG named = builtin_test::Args("_RAWDOTK(\"abc\")");
  ForwardStreamCall(c, "SET", named);
  EXPECT_EQ(Sent(c), StreamFrame("SET", DotK(named)));
  // Raw text is one STRING: two of them, or another value, are sent as .k.
  for (const char *inner : {"\"abc\", \"d\"", "3"}) {
    SCOPED_TRACE(inner);
    DAG innerArgs = builtin_test::Args(inner);
    DAG args = newl2(2, DagTypeBits(EXPSEQ));
    DagOp(args, 1) = newFUNCTION(strinstall("_RAWDOTK"), innerArgs);
    Reply(c, AnswerBytes(Parse("1")));
    ForwardStreamCall(c, "SET", args);
    EXPECT_EQ(Sent(c), StreamFrame("SET", DotK(args)));
  }
}

TEST_F(StreamForwarding, PendingPrefixPrecedesOneFrameOnly) {
  ClientConnection *c = Make();
  c->pendingPrefix19 = 1;
  Reply(c, AnswerBytes(Parse("1")) + AnswerBytes(Parse("1")));
  ForwardStreamCall(c, "ABC", RawArguments("t"));
  EXPECT_EQ(c->pendingPrefix19, 0u);
  ForwardStreamCall(c, "ABC", RawArguments("t"));
  EXPECT_EQ(Sent(c), Bytes({19}) + StreamFrame("ABC", "t") + StreamFrame("ABC", "t"));
}

TEST_F(StreamForwarding, ReplyCodesWhileWaiting) {
  struct Case {
    const char *what;
    std::string replies;
    std::string answer;       // printed result, or the ERROR's text after "error "
    std::string afterFrame;   // what the kernel sends after the frame
  };
  std::string x1 = AnswerBytes(Parse("x+1"));
  const Case cases[] = {
      {"answer", x1, "x+1", ""},
      {"keep waiting", Bytes({'#', '#'}) + x1, "x+1", ""},
      {"module details 1", Bytes({'%'}) + x1, "x+1", Bytes({0})},
      {"module details 3, 11, 10", Bytes({'&', '/', '0'}) + x1, "x+1", Bytes({0, 0, 0})},
      {"read depth", Bytes({'+'}) + x1, "x+1", Bytes({0})},
      {"one-element sequence", AnswerBytes(builtin_test::Args("y")), "y", ""},
      {"two-element sequence", AnswerBytes(builtin_test::Args("y, z")), "y, z", ""},
      {"empty answer text", Bytes({0}) + CountedString(""), "<empty>", ""},
      {"answer missing", Bytes({0}), "<empty>", ""},
      {"byte 200", Bytes({200}) + x1, "error broken connection", ""},
      {"byte 255", Bytes({255}), "error broken connection", ""},
      {"nothing at all", "", "error broken connection", ""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ClientConnection *c = Make();
    Reply(c, k.replies);
    // A peer that sends nothing more has gone.
    shutdown(Peer(c), SHUT_WR);
    DAG result = ForwardStreamCall(c, "ABC", RawArguments("t"));
    std::string printed = IsType(result, ERROR)     ? "error " + ErrorText(result)
                          : result == EmptyExpseq ? "<empty>"
                                                  : Print(result);
    EXPECT_EQ(printed, k.answer);
    std::string sent = Sent(c);
    std::string frame = StreamFrame("ABC", "t");
    ASSERT_GE(sent.size(), frame.size());
    EXPECT_EQ(sent.substr(0, frame.size()), frame);
    EXPECT_EQ(sent.substr(frame.size()), k.afterFrame);
  }
}

TEST_F(StreamForwarding, ReadDepthIsTheLowByteOfTheReadsInProgress) {
  ClientConnection *c = Make();
  ReadNestingCount.store(258);
  Reply(c, Bytes({'+'}) + AnswerBytes(Parse("1")));
  ForwardStreamCall(c, "ABC", RawArguments("t"));
  ReadNestingCount.store(0);
  EXPECT_EQ(Sent(c), StreamFrame("ABC", "t") + Bytes({2}));
}

TEST_F(StreamForwarding, AByteOutsideTheReplyCodesClosesTheSocket) {
  ClientConnection *c = Make();
  Reply(c, Bytes({'!'}) + AnswerBytes(Parse("1")));
  DAG result = ForwardStreamCall(c, "ABC", RawArguments("t"));
  EXPECT_EQ(ErrorText(result), "broken connection");
  EXPECT_EQ(c->socket, -1);
  Sent(c);
  EXPECT_TRUE(PeerSeesClose(c));
  // The record's socket is gone: the next call sends nothing.
  EXPECT_EQ(ErrorText(ForwardStreamCall(c, "ABC", RawArguments("t"))), "broken connection");
}

TEST_F(StreamForwarding, CloseReplyEndsASecondaryConnection) {
  ClientConnection *main = Make();
  MainConnection = main;
  ClientConnection *c = Make();
  Reply(c, Bytes({9}));
  DAG result = ForwardStreamCall(c, "ABC", RawArguments("t"));
  EXPECT_EQ(result, EmptyExpseq);
  // The end reply releases the peer; the record leaves the list.
  EXPECT_EQ(Sent(c), StreamFrame("ABC", "t") + Bytes({0}));
  EXPECT_TRUE(PeerSeesClose(c));
  EXPECT_EQ(ConnectionList, main);
  EXPECT_EQ(main->next, nullptr);
  EXPECT_EQ(MainConnection, main);
  // The caller's hold of the mutex is what it was.
  EXPECT_EQ(pthread_mutex_trylock(&c->mutex), 0);
  pthread_mutex_unlock(&c->mutex);
}

// A close reply inside a dispatched call: the dispatcher and the forwarder
// both hold the connection's mutex when the end waits for the list lock,
// which another thread holds while it waits for that mutex (as the host
// stream function takes them).
TEST_F(StreamForwarding, ACloseReplyLetsGoOfTheConnectionWhileTheEndWaitsForTheList) {
  ClientConnection *main = Make();
  MainConnection = main;
  ClientConnection *c = Make();
  Reply(c, Bytes({9}));
  DAG args = RawArguments("t");
  ASSERT_EQ(pthread_rwlock_rdlock(&ConnectionListLock), 0);
  std::atomic<bool> dispatching{false};
  DAG result = nullptr;
  std::thread dispatcher([&] {
    ConnectionGuard hold(c);
    dispatching = true;
    result = ForwardStreamCall(c, "ABC", args);
  });
  while (!dispatching) std::this_thread::yield();
  // Bounded only so that a deadlock fails rather than hangs the test.
  timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += 60;
  int taken = pthread_mutex_timedlock(&c->mutex, &until);
  EXPECT_EQ(taken, 0);
  if (taken == 0) pthread_mutex_unlock(&c->mutex);
  pthread_rwlock_unlock(&ConnectionListLock);
  dispatcher.join();
  EXPECT_EQ(result, EmptyExpseq);
  EXPECT_EQ(Sent(c), StreamFrame("ABC", "t") + Bytes({0}));
  EXPECT_EQ(ConnectionList, main);
  // The dispatcher's hold came back to it and went with its scope.
  EXPECT_EQ(pthread_mutex_trylock(&c->mutex), 0);
  pthread_mutex_unlock(&c->mutex);
}

// The end of a connection whose caller holds its mutex through a scope (as
// the start-up reports do) leaves that hold for the scope to give back.
TEST_F(StreamForwarding, EndingAConnectionKeepsTheCallersHolds) {
  ClientConnection *main = Make();
  MainConnection = main;
  ClientConnection *c = Make();
  _ThreadLocalData *state = CurrentThreadState();
  int64_t depth = state != nullptr ? state->suspendDepth : 0;
  {
    ConnectionGuard hold(c);
    LockConnection(c);
    EndConnection(c);
    UnlockConnection(c);
  }
  if (state != nullptr) EXPECT_EQ(state->suspendDepth, depth);
  std::thread other([c] {
    int taken = pthread_mutex_trylock(&c->mutex);
    EXPECT_EQ(taken, 0);
    if (taken == 0) pthread_mutex_unlock(&c->mutex);
  });
  other.join();
  EXPECT_EQ(Sent(c), Bytes({0}));
}

TEST_F(StreamForwarding, TaskTemplateAssignmentSendsTheCallsArguments) {
  ClientConnection *c = Make();
  Reply(c, AnswerBytes(Parse("1")));
  DAG call = Parse("INTERFACE_TASKTEMPLATE(1, 2)");
  DAG assignment = new3(DagTypeBits(ASSIGN), naminstall("t"), call);
  DAG args = newl2(2, DagTypeBits(EXPSEQ));
  DagOp(args, 1) = assignment;
  ForwardStreamCall(c, "SET", args);
  EXPECT_EQ(Sent(c), StreamFrame("TASKTEMPLATE", DotK(DagOp(call, 2))));
}

TEST_F(StreamForwarding, TheVersionAnswerIsCachedFromTheFirstQuery) {
  ClientConnection *c = Make();
  Reply(c, AnswerBytes(naminstall("Kovra GUI 7")));
  DAG args = builtin_test::Args("version");
  EXPECT_EQ(Print(ForwardStreamCall(c, "GET", args)), "`Kovra GUI 7`");
  EXPECT_EQ(Sent(c), StreamFrame("GET", DotK(args)));
  DAG again = ForwardStreamCall(c, "GET", builtin_test::Args("\"version\""));
  EXPECT_TRUE(IsType(again, NAME));
  EXPECT_STREQ(DagText(again), "Kovra GUI 7");
  EXPECT_EQ(Sent(c), "");
}

TEST_F(StreamForwarding, AStringVersionAnswerIsNotCached) {
  ClientConnection *c = Make();
  Reply(c, AnswerBytes(strinstall("v1")) + AnswerBytes(strinstall("v2")));
  DAG args = builtin_test::Args("version");
  ForwardStreamCall(c, "GET", args);
  EXPECT_EQ(Print(ForwardStreamCall(c, "GET", args)), "\"v2\"");
}

TEST_F(StreamForwarding, OutputFramesCarryKindLengthAndText) {
  ClientConnection *c = Make();
  DAG args = builtin_test::Args("x^2, \"s\"");
  SendGuiOutputFrame(c, 15, args);
  c->pendingPrefix19 = 1;
  SendGuiOutputFrame(c, 27, args);
  EXPECT_EQ(c->pendingPrefix19, 0u);
  std::string text = DotK(args);
  EXPECT_EQ(Sent(c), OutputFrame(15, text) + Bytes({19}) + OutputFrame(27, text));
  EXPECT_EQ(OutputFrame(15, text).size(), text.size() + 6);
}

TEST_F(StreamForwarding, ForwardTargetFollowsForwardToAndStopsOnACycle) {
  ClientConnection *a = Make(), *b = Make(), *c = Make(), *d = Make();
  a->forwardTo = b;
  b->forwardTo = c;
  c->forwardTo = d;
  EXPECT_EQ(SelectForwardTarget(a), d);
  d->forwardTo = a;
  // Four records: four links followed from a, then the chain is cut.
  EXPECT_EQ(SelectForwardTarget(a), a);
  EXPECT_EQ(SelectForwardTarget(b), b);
}

TEST_F(StreamForwarding, ForwardTargetWithoutForwarding) {
  ClientConnection *main = Make(), *current = Make(), *own = Make();
  int saved = EmbeddedHostMode;
  struct Case {
    const char *what;
    int embedded, launched;
    ClientConnection *main, *current, *asked;
    bool mainClosed;
    ClientConnection *expected;
  };
  const Case cases[] = {
      {"front end: main", 0, 0, main, current, own, false, main},
      {"front end: launched GUI, current", 0, 1, main, current, own, false, current},
      {"front end: launched GUI, no current", 0, 1, main, nullptr, own, false, main},
      {"front end: no main", 0, 0, nullptr, current, own, false, own},
      {"front end: nothing but current", 0, 0, nullptr, current, nullptr, false, current},
      {"front end: nothing", 0, 0, nullptr, nullptr, nullptr, false, nullptr},
      {"embedded: open main", 1, 0, main, current, own, false, main},
      {"embedded: closed main, current", 1, 0, main, current, own, true, current},
      {"embedded: closed main, asked", 1, 0, main, nullptr, own, true, own},
      {"embedded: closed main alone", 1, 0, main, nullptr, nullptr, true, main},
  };
  int mainSocket = main->socket;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    EmbeddedHostMode = k.embedded;
    GuiLaunchedFlag.store(k.launched);
    MainConnection = k.main;
    CurrentConnection = k.current;
    main->socket = k.mainClosed ? -1 : mainSocket;
    EXPECT_EQ(SelectForwardTarget(k.asked), k.expected);
  }
  main->socket = mainSocket;
  EmbeddedHostMode = saved;
  GuiLaunchedFlag.store(0);
}

TEST_F(StreamForwarding, WithoutAnyConnectionForwardersAnswerNothingAndOutputIsDropped) {
  EXPECT_EQ(SelectForwardTarget(nullptr), nullptr);
  EXPECT_EQ(ForwardStreamCall(nullptr, "GET", builtin_test::Args("x")), EmptyExpseq);
  SendGuiOutputFrame(nullptr, 15, builtin_test::Args("x"));
  StreamTable *defaults = GetDefaultStreamTable();
  ClientConnection *unlinked = Make(false);
  // Through the default table with host data that is no connection record.
  for (const char *call : {"INTERFACE_PRINT(x)", "INTERFACE_GET(worksheetdir)", "INTERFACE_SPELLCHECK(x)",
                           "INTERFACE_STATUS(1, 2, 3)", "INTERFACE_JAVA(a, b)"}) {
    SCOPED_TRACE(call);
    EXPECT_EQ(StreamDAG(defaults, Parse(call), unlinked), EmptyExpseq);
  }
  EXPECT_EQ(Sent(unlinked), "");
}

TEST_F(StreamForwarding, TheDefaultTableSendsToTheMainConnection) {
  ClientConnection *main = Make();
  MainConnection = main;
  StreamDAG(GetDefaultStreamTable(), Parse("INTERFACE_PRINT(x)"), nullptr);
  Reply(main, AnswerBytes(Parse("7")));
  DAG answer = StreamDAG(GetDefaultStreamTable(), Parse("INTERFACE_GET(worksheetdir)"), nullptr);
  EXPECT_EQ(Print(answer), "7");
  EXPECT_EQ(Sent(main), OutputFrame(15, DotK(builtin_test::Args("x"))) +
                            StreamFrame("GET", DotK(builtin_test::Args("worksheetdir"))));
}

TEST_F(StreamForwarding, ConnectionTablesForwardEveryUnknownName) {
  ClientConnection *c = Make();
  Reply(c, AnswerBytes(Parse("5")));
  EXPECT_EQ(Print(Dispatch(c, "INTERFACE_WHATEVER(1)")), "5");
  EXPECT_EQ(Sent(c), StreamFrame("WHATEVER", DotK(builtin_test::Args("1"))));
}

TEST_F(StreamForwarding, RecordsStartAsTheFrontEndExpects) {
  ClientConnection *c = Make();
  EXPECT_STREQ(c->marker, "xyxy");
  EXPECT_EQ(c->streamSocket, -1);
  EXPECT_EQ(c->forwardTo, nullptr);
  EXPECT_EQ(c->watchMainForInterrupt, 1u);
  EXPECT_EQ(c->interruptWatch, 1u);
  EXPECT_EQ(c->inLoop, 0u);
  EXPECT_EQ(c->pendingPrefix19, 0u);
  // Recursive: the dispatcher and the forwarder both hold it.
  ASSERT_EQ(pthread_mutex_lock(&c->mutex), 0);
  EXPECT_EQ(pthread_mutex_trylock(&c->mutex), 0);
  pthread_mutex_unlock(&c->mutex);
  pthread_mutex_unlock(&c->mutex);
  for (const char *name : {"START", "LOGO", "DONE", "INTR", "PETRI", "DISCONNECT_GUI", "SECURITY", "SYSTEM",
                           "REDIRECT", "JAVA", "GET", "SET", "JVM", "PRINT", "SMTPRINT", "CHAR", "WARN", "STATUS",
                           "WHITEBOARDASYNC", "EXCEL_IMPORT", "EXCEL_EXPORT", "ADML", "ACML", "STARTJVM"})
    EXPECT_NE(LookUpStreamHandler(c->streams, name), nullptr) << name;
  // Not embedded: the default table learns the front end's forwarders.
  StreamTable *defaults = GetDefaultStreamTable();
  for (const char *name : {"SPREADSHEET", "JAVA", "DIAG", "INFO", "GET", "SET", "LPRINT", "READLINE", "DEBUG",
                           "DEBUG_READLINE", "SPELLCHECK", "ACMLPLOT", "ACMLPLOT3D", "ACML", "PRINT", "WARN"})
    EXPECT_NE(LookUpStreamHandler(defaults, name), nullptr) << name;
  EXPECT_NE(LookUpStreamHandler(defaults, "GET"), LookUpStreamHandler(c->streams, "GET"));
  EXPECT_EQ(LookUpStreamHandler(c->streams, "SPREADSHEET"), nullptr);
}

TEST_F(StreamForwarding, AnEmbeddedKernelBuildsTheConnectionTableOnly) {
  int saved = EmbeddedHostMode;
  EmbeddedHostMode = 1;
  StreamTable *defaults = GetDefaultStreamTable();
  StreamHandler get = LookUpStreamHandler(defaults, "GET");
  ClientConnection *c = Make();
  EXPECT_EQ(LookUpStreamHandler(defaults, "GET"), get);
  EXPECT_NE(LookUpStreamHandler(c->streams, "GET"), nullptr);
  EmbeddedHostMode = saved;
}

TEST_F(StreamForwarding, GridNodesIgnoreRestartStatusAndStop) {
  int64_t saved = KernelOptions.gridNode;
  KernelOptions.gridNode = 3;
  StreamHandler system = [](void *, DAG) -> DAG { return ImmediateInt(9); };
  AddStreamHandler(GetDefaultStreamTable(), "SYSTEM", system);
  ClientConnection *c = Make();
  KernelOptions.gridNode = saved;
  // A node runs system calls itself, as the default table does.
  EXPECT_EQ(Dispatch(c, "INTERFACE_SYSTEM(\"ls\")"), ImmediateInt(9));
  for (const char *call : {"INTERFACE_RESTART()", "INTERFACE_STATUS(1, 2, 3)", "INTERFACE_STOP()"})
    EXPECT_EQ(Dispatch(c, call), EmptyExpseq) << call;
  EXPECT_EQ(Sent(c), "");
}

TEST_F(StreamForwarding, AGridNodesDefaultSettingsHandlersAskOnlyAConnection) {
  int64_t saved = KernelOptions.gridNode;
  KernelOptions.gridNode = 3;
  ClientConnection *c = Make();
  ClientConnection *unlinked = Make(false);
  KernelOptions.gridNode = saved;
  StreamTable *defaults = GetDefaultStreamTable();
  // Host data that is no connection record has no front end to ask.
  Reply(unlinked, AnswerBytes(Parse("1")));
  EXPECT_EQ(StreamDAG(defaults, Parse("INTERFACE_GET(worksheetdir)"), unlinked), EmptyExpseq);
  EXPECT_EQ(Sent(unlinked), "");
  Reply(c, AnswerBytes(Parse("7")));
  EXPECT_EQ(Print(StreamDAG(defaults, Parse("INTERFACE_GET(worksheetdir)"), c)), "7");
  EXPECT_EQ(Sent(c), StreamFrame("GET", DotK(Args("worksheetdir"))));
}

TEST_F(StreamForwarding, AddedGuiHandlersGoToTheMainConnection) {
  EXPECT_EQ(OpenKovraAddGuiStreamHandler("MINE", [](void *, DAG) -> DAG { return ImmediateInt(4); }), nullptr);
  ClientConnection *main = Make();
  MainConnection = main;
  EXPECT_NE(OpenKovraAddGuiStreamHandler("MINE", [](void *, DAG) -> DAG { return ImmediateInt(4); }), nullptr);
  EXPECT_EQ(Dispatch(main, "INTERFACE_MINE()"), ImmediateInt(4));
}

TEST_F(StreamForwarding, EndingASecondaryConnectionLeavesTheProcessRunning) {
  ClientConnection *main = Make();
  MainConnection = main;
  ClientConnection *c = Make();
  main->inLoop = 1;
  LockConnection(c);
  EndConnection(c);
  UnlockConnection(c);
  EXPECT_EQ(Sent(c), Bytes({0}));
  EXPECT_TRUE(PeerSeesClose(c));
  EXPECT_EQ(c->socket, -1);
  EXPECT_EQ(c->interruptWatch, 0u);
  EXPECT_EQ(ConnectionList, main);
  // A record no longer in the list is left alone.
  LockConnection(c);
  EndConnection(c);
  UnlockConnection(c);
  EXPECT_EQ(Sent(main), "");
}

// Only the main connection empties the list by being the oldest record.
TEST_F(StreamForwarding, EndingTheOldestRecordThatIsNotTheMainOneUnlinksOnlyIt) {
  ClientConnection *c = Make();
  ClientConnection *main = Make();
  MainConnection = main;
  LockConnection(c);
  EndConnection(c);
  UnlockConnection(c);
  EXPECT_EQ(ConnectionList, main);
  EXPECT_EQ(main->next, nullptr);
  EXPECT_EQ(MainConnection, main);
  EXPECT_EQ(Sent(c), Bytes({0}));
  EXPECT_EQ(main->socket >= 0, true);
}

TEST_F(StreamForwarding, EndingTheOldestMainConnectionEmptiesTheList) {
  ClientConnection *main = Make();
  MainConnection = main;
  ClientConnection *other = Make();
  // The main connection is the oldest record: every record leaves the list.
  LockConnection(main);
  EndConnection(main);
  UnlockConnection(main);
  EXPECT_EQ(ConnectionList, nullptr);
  EXPECT_EQ(MainConnection, nullptr);
  EXPECT_EQ(Sent(main), "");
  EXPECT_TRUE(PeerSeesClose(main));
  EXPECT_EQ(other->socket >= 0, true);
}

TEST_F(StreamForwarding, EndingTheLastLoopEndsTheProcess) {
  ClientConnection *main = Make();
  MainConnection = main;
  main->inLoop = 1;
  EXPECT_EXIT(
      {
        LockConnection(main);
        EndConnection(main);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(StreamForwarding, EndingAnyConnectionAfterTheGuiDetachedEndsTheProcess) {
  ClientConnection *c = Make();
  EXPECT_EXIT(
      {
        GuiDisconnectFlag.store(1);
        LockConnection(c);
        EndConnection(c);
      },
      ::testing::ExitedWithCode(0), "");
}

// Output of kernel-made threads with a front-end link goes to the current
// connection, else the main one.
TEST_F(StreamForwarding, ThreadOutputJoinsTheFrontEndsConnection) {
  ClientConnection *main = Make(), *current = Make();
  MainConnection = main;
  DefaultFrontEndStream(nullptr, Parse("INTERFACE_PRINT(a)"));
  EXPECT_EQ(Sent(main), OutputFrame(15, DotK(Args("a"))));
  // Through the current connection's own table: START stays on it.
  CurrentConnection = current;
  DefaultFrontEndStream(nullptr, Parse("INTERFACE_START(a)"));
  DAG result = Parse("INTERFACE_RESULT(b)");
  // Were the result sent, this would answer it.
  Reply(current, AnswerBytes(Parse("1")));
  EXPECT_EQ(FrontEndStreamWithoutResult(nullptr, result), result);
  FrontEndStreamWithoutResult(nullptr, Parse("INTERFACE_LOGO(c)"));
  EXPECT_EQ(Sent(current), OutputFrame(16, DotK(Args("a"))) + OutputFrame(18, DotK(Args("c"))));
  EXPECT_EQ(Sent(main), "");
}

int ProbeLocked = -1;
ClientConnection *Probed = nullptr;
DAG ProbeConnectionMutex(void *, DAG) {
  std::thread other([] {
    int taken = pthread_mutex_trylock(&Probed->mutex) == 0;
    if (taken) pthread_mutex_unlock(&Probed->mutex);
    ProbeLocked = !taken;
  });
  other.join();
  return EmptyExpseq;
}

TEST_F(StreamForwarding, HostStreamCallsHoldTheConnectionOfTheirKernel) {
  InstallHostStreamHandlers(1);
  AddStreamHandler(GetDefaultStreamTable(), "PROBE", ProbeConnectionMutex);
  HostCallBackVector callbacks{};
  HostCallRecord record{nullptr, &callbacks, 1};
  Probed = Make();
  // No main connection: no front end to keep in step with.
  HostStreamFunction(&record, Parse("INTERFACE_PROBE()"));
  EXPECT_EQ(ProbeLocked, 0);
  MainConnection = Probed;
  HostStreamFunction(&record, Parse("INTERFACE_PROBE()"));
  EXPECT_EQ(ProbeLocked, 1);
  Probed->kernelId = 2;
  HostStreamFunction(&record, Parse("INTERFACE_PROBE()"));
  EXPECT_EQ(ProbeLocked, 0);
  Probed->kernelId = 1;
  int saved = EmbeddedHostMode;
  EmbeddedHostMode = 1;
  HostStreamFunction(&record, Parse("INTERFACE_PROBE()"));
  EmbeddedHostMode = saved;
  EXPECT_EQ(ProbeLocked, 0);
}

TEST_F(StreamForwarding, QuittingTheSessionEndsTheCurrentConnectionAndClosesTheMainSocket) {
  ClientConnection *c = Make();
  CurrentConnection = c;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  MainSocket = sv[0];
  QuitFrontEndSession();
  EXPECT_EQ(Sent(c), Bytes({19, 0}));
  EXPECT_EQ(MainSocket, -1);
  char b;
  EXPECT_EQ(recv(sv[1], &b, 1, MSG_DONTWAIT), 0);
  close(sv[1]);
}

TEST_F(StreamForwarding, QuittingTheSessionKeepsTheMainSocketOfAnEmbeddedKernelOrADetachedGui) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  MainSocket = sv[0];
  int saved = EmbeddedHostMode;
  EmbeddedHostMode = 1;
  QuitFrontEndSession();
  EmbeddedHostMode = saved;
  EXPECT_EQ(MainSocket, sv[0]);
  GuiDisconnectFlag.store(1);
  QuitFrontEndSession();
  GuiDisconnectFlag.store(0);
  EXPECT_EQ(MainSocket, sv[0]);
  MainSocket = -1;
  close(sv[0]);
  close(sv[1]);
}

TEST_F(StreamForwarding, UrgentBytesOnTheMainSocketKeepOnlyInterrupts) {
  struct Case {
    int urgent;
    int64_t cached;
  } const cases[] = {{0, 0}, {0xFE, 0}, {5, -1}, {0xFF, -1}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.urgent);
    ClientConnection *c = Make(true, true);
    MainConnection = c;
    FrontEndInterruptAnswer.store(-1);
    unsigned char u = (unsigned char)k.urgent;
    ASSERT_EQ(send(Peer(c), &u, 1, MSG_OOB), 1);
    // The urgent byte stands for a '#': the answer still follows.
    Reply(c, AnswerBytes(Parse("x+1")));
    DAG answer = ForwardStreamCall(c, "ABC", RawArguments("t"));
    // Taken back before the answer is printed: a kept interrupt stops the printer.
    EXPECT_EQ(FrontEndInterruptAnswer.exchange(-1), k.cached);
    EXPECT_EQ(Print(answer), "x+1");
    EXPECT_EQ(Sent(c), StreamFrame("ABC", "t"));
  }
  FrontEndInterruptAnswer.store(-1);
}

TEST_F(StreamForwarding, ALongVersionIsKeptCut) {
  ClientConnection *c = Make();
  std::string version(2000, 'v');
  Reply(c, AnswerBytes(naminstall(version.c_str())));
  DAG args = builtin_test::Args("version");
  ForwardStreamCall(c, "GET", args);
  DAG cached = ForwardStreamCall(c, "GET", args);
  ASSERT_TRUE(IsType(cached, NAME));
  EXPECT_EQ(std::string(DagText(cached)), version.substr(0, 1023));
}

TEST_F(StreamForwarding, AnEmbeddedKernelMirrorsSetsToTheMainConnection) {
  ClientConnection *main = Make(), *c = Make();
  MainConnection = main;
  int saved = EmbeddedHostMode;
  EmbeddedHostMode = 1;
  Reply(main, AnswerBytes(Parse("1")));
  Reply(c, AnswerBytes(Parse("2")) + AnswerBytes(Parse("3")));
  DAG args = builtin_test::Args("prompt = \"x\"");
  EXPECT_EQ(Print(ForwardStreamCall(c, "SET", args)), "2");
  EXPECT_EQ(Sent(main), StreamFrame("SET", DotK(args)));
  ForwardStreamCall(c, "GET", args);
  EmbeddedHostMode = saved;
  EXPECT_EQ(Sent(main), "");
  EXPECT_EQ(Sent(c), StreamFrame("SET", DotK(args)) + StreamFrame("GET", DotK(args)));
}

TEST_F(StreamForwarding, NumericFormatAnswersAreSimplified) {
  ClientConnection *c = Make();
  DAG x = naminstall("x");
  DAG unsimplified = newl2(5, DagTypeBits(SUM));
  DagOp(unsimplified, 1) = x;
  DagOp(unsimplified, 2) = ImmediateInt(1);
  DagOp(unsimplified, 3) = x;
  DagOp(unsimplified, 4) = ImmediateInt(1);
  Reply(c, AnswerBytes(unsimplified) + AnswerBytes(unsimplified));
  EXPECT_EQ(Print(ForwardStreamCall(c, "NUMERIC_FORMAT", RawArguments("t"))), "2*x");
  EXPECT_NE(Print(ForwardStreamCall(c, "OTHER_FORMAT", RawArguments("t"))), "2*x");
}

TEST_F(StreamForwarding, StreamsOfOtherSubsystemsGoThroughTheFrontEndsTable) {
  ClientConnection *main = Make(), *current = Make();
  // No front end: the default table, whose START does nothing here.
  StreamToFrontEnd(Parse("INTERFACE_START(a)"));
  MainConnection = main;
  CurrentConnection = current;
  StreamToFrontEnd(Parse("INTERFACE_START(a)"));
  EXPECT_EQ(Sent(main), OutputFrame(16, DotK(builtin_test::Args("a"))));
  // Embedded, with the main socket closed: the current connection's table.
  int saved = EmbeddedHostMode, socket = main->socket;
  EmbeddedHostMode = 1;
  main->socket = -1;
  StreamToFrontEnd(Parse("INTERFACE_START(b)"));
  main->socket = socket;
  StreamToFrontEnd(Parse("INTERFACE_START(c)"));
  EmbeddedHostMode = saved;
  EXPECT_EQ(Sent(current), OutputFrame(16, DotK(builtin_test::Args("b"))));
  EXPECT_EQ(Sent(main), OutputFrame(16, DotK(builtin_test::Args("c"))));
}

// The process ends when the ended connection had a loop of its own and at
// most one record with a loop is left.
TEST_F(StreamForwarding, EndingALoopWithOneLoopLeftEndsTheProcess) {
  ClientConnection *main = Make();
  MainConnection = main;
  main->inLoop = 1;
  ClientConnection *c = Make();
  c->inLoop = 1;
  EXPECT_EXIT(
      {
        LockConnection(c);
        EndConnection(c);
        _exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(StreamForwarding, EndingALoopWithTwoLoopsLeftKeepsTheProcess) {
  ClientConnection *main = Make();
  MainConnection = main;
  main->inLoop = 1;
  Make()->inLoop = 1;
  ClientConnection *c = Make();
  c->inLoop = 1;
  EXPECT_EXIT(
      {
        LockConnection(c);
        EndConnection(c);
        _exit(3);
      },
      ::testing::ExitedWithCode(3), "");
}

TEST_F(StreamForwarding, AnUnreadableAnswerIsNone) {
  ClientConnection *c = Make();
  Reply(c, Bytes({0}) + CountedString("~~~~"));
  EXPECT_EQ(ForwardStreamCall(c, "ABC", RawArguments("t")), EmptyExpseq);
}


// ---------------------------------------------------------------------------
// The lock order: a thread about to wait for a connection's mutex holds
// neither the list lock nor the interface-variables lock, so the holder of the
// mutex may take either.
// ---------------------------------------------------------------------------

struct WaitSeen {
  bool waited = false;
  bool listFree = false;
  bool interfaceFree = false;
};
WaitSeen Waiter;
std::atomic<bool> LetGo{false};

void LookAtTheWaiter(ClientConnection *) {
  Waiter.waited = true;
  // A list lock this thread holds, for reading or writing, refuses a writer.
  int taken = pthread_rwlock_trywrlock(&ConnectionListLock);
  Waiter.listFree = taken == 0;
  if (taken == 0) pthread_rwlock_unlock(&ConnectionListLock);
  // The interface lock is recursive: only another thread sees it held.
  std::thread other([] {
    bool free = InterfaceVariablesMutex.try_lock();
    if (free) InterfaceVariablesMutex.unlock();
    Waiter.interfaceFree = free;
  });
  other.join();
  LetGo = true;
}

// Runs `wait` while another thread holds c's mutex, until `wait` is about to
// wait for it.
WaitSeen WaitForAHeldMutex(ClientConnection *c, const std::function<void()> &wait) {
  Waiter = WaitSeen();
  LetGo = false;
  std::atomic<bool> holding{false};
  std::thread holder([&] {
    pthread_mutex_lock(&c->mutex);
    holding = true;
    while (!LetGo) std::this_thread::yield();
    pthread_mutex_unlock(&c->mutex);
  });
  while (!holding) std::this_thread::yield();
  ConnectionWaitHook = LookAtTheWaiter;
  wait();
  ConnectionWaitHook = nullptr;
  LetGo = true;
  holder.join();
  return Waiter;
}

DAG NothingToDo(void *, DAG) { return EmptyExpseq; }

TEST_F(StreamForwarding, NoPathWaitsForAConnectionsMutexHoldingTheListOrTheInterfaceLock) {
  InstallHostStreamHandlers(1);
  AddStreamHandler(GetDefaultStreamTable(), "NOTHING", NothingToDo);
  HostCallBackVector callbacks{};
  HostCallRecord record{nullptr, &callbacks, 1};
  struct Case {
    const char *what;
    std::function<void(ClientConnection *)> wait;
  } cases[] = {
      {"a host stream call holding its kernel's connection",
       [&](ClientConnection *) { HostStreamFunction(&record, Parse("INTERFACE_NOTHING()")); }},
      {"the end of a connection", [](ClientConnection *c) { EndConnection(c); }},
      {"the closing of the other connections", [](ClientConnection *) { CloseOtherConnections(nullptr); }},
  };
  for (const Case &k : cases) {
    ConnectionList = nullptr;
    ClientConnection *main = Make();
    MainConnection = main;
    ClientConnection *c = Make();
    // The default table's output goes to the main connection: the host call
    // holds that one.
    ClientConnection *held = strcmp(k.what, cases[0].what) == 0 ? main : c;
    WaitSeen seen = WaitForAHeldMutex(held, [&] { k.wait(c); });
    EXPECT_TRUE(seen.waited) << k.what;
    EXPECT_TRUE(seen.listFree) << k.what;
    EXPECT_TRUE(seen.interfaceFree) << k.what;
  }
}


// The GUI answers a stream call on the stream socket when it likes: the
// thread waits outside the kernel, so that a collection another thread asks
// for meanwhile does not wait for the GUI, and is inside again with the answer.
TEST_F(StreamForwarding, TheStreamSocketsAnswerIsAwaitedOutsideTheKernel) {
  _ThreadLocalData *state = CurrentThreadState();
  KernelThreadRecord *record = state != nullptr ? state->threadRecord : nullptr;
  if (record == nullptr) GTEST_SKIP() << "no thread record";
  ASSERT_EQ(record->state, 1);
  ClientConnection *c = Make();
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  c->streamSocket = sv[0];
  int64_t outside = BusyOutsideCount.load();
  std::atomic<int64_t> stateSeen{-1}, outsideSeen{-1};
  // The answer's text is made here: the GUI's thread has no kernel state.
  std::string pair;
  PrintDotK(
      new3(DagTypeBits(EXPSEQ), ImmediateInt(1), ImmediateInt(2)),
      [](void *d, int ch) { static_cast<std::string *>(d)->push_back(char(ch)); }, [](void *, const char *) {}, 0, 0,
      nullptr, nullptr, 0, &pair);
  std::string reply = CountedString(pair);
  std::thread gui([&] {
    char b;
    // The frame's first byte: the kernel is about to wait.
    if (recv(sv[1], &b, 1, 0) != 1) return;
    // Bounded only so that a wait inside the kernel fails rather than hangs.
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += 60;
    for (timespec now = until; record->state != 2; std::this_thread::yield()) {
      clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec > until.tv_sec) break;
    }
    stateSeen = record->state;
    outsideSeen = BusyOutsideCount.load();
    send(sv[1], reply.data(), reply.size(), MSG_NOSIGNAL);
  });
  DAG answer = GuiStreamHandler(nullptr, "S", EmptyExpseq);
  gui.join();
  ASSERT_TRUE(IsType(answer, EXPSEQ));
  EXPECT_EQ(DagLength(answer), 3u);
  EXPECT_EQ(stateSeen.load(), 2);
  EXPECT_EQ(outsideSeen.load(), outside + 1);
  EXPECT_EQ(record->state, 1);
  EXPECT_EQ(BusyOutsideCount.load(), outside);
  c->streamSocket = -1;
  close(sv[0]);
  close(sv[1]);
}

int64_t OutsideAtTheEnd = 0;

// A request loop's thread that ends the process with the last loop goes back
// into the kernel for the shutdown: it is no longer counted outside.
TEST_F(StreamForwarding, TheLastLoopsEndShutsTheKernelDownFromInside) {
  _ThreadLocalData *state = CurrentThreadState();
  if (state == nullptr || state->threadRecord == nullptr) GTEST_SKIP() << "no thread record";
  ClientConnection *main = Make();
  MainConnection = main;
  main->inLoop = 1;
  EXPECT_EXIT(
      {
        // As the loop leaves the kernel for its reads.
        if (!MultithreadedMode) LeaveKernel(state->threadRecord);
        LockKernelMutex(state);
        if (MultithreadedMode) LeaveKernel(state->threadRecord);
        BusyOutsideCount.fetch_add(1);
        UnlockKernelMutex(state);
        OutsideAtTheEnd = BusyOutsideCount.load();
        atexit([] { fprintf(stderr, "left the count by %lld\n", (long long)(OutsideAtTheEnd - BusyOutsideCount.load())); });
        LockConnection(main);
        EndConnection(main);
      },
      ::testing::ExitedWithCode(0), "left the count by 1\n");
}

}  // namespace
