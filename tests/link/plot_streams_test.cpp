// The plot streams of a kernel serving a front end: the command-string
// device's texts, the way a PLOT or PLOT3D call goes for each plot device,
// output and Java-GUI mode, the plot options, character plots at the front
// end's size (one column narrower under TESTERTMP or -t), the kernel's own
// printing, and what the character plot and the command string let go of
// when they fail.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "interface/hostapi.h"
#include "link/krf.h"
#include "plot/plot.h"
#include "../plot/plot_records_support.h"
#include "link_records.h"
#include "../support/file_test_support.h"

namespace {

// ---------------------------------------------------------------------------
// The command-string device
// ---------------------------------------------------------------------------

std::string Draw(void (*steps)(std::string *)) {
  std::string text;
  steps(&text);
  return text;
}

TEST(CommandStringDevice, EachDrawingCallWritesItsPieceWithABlankAfterEveryItem) {
  PlotDeviceVector *d = &CommandStringDevice;
  struct Case {
    const char *name;
    void (*steps)(std::string *);
    const char *text;
  } cases[] = {
      {"a point and a line",
       [](std::string *t) {
         CommandStringDevice.drawPoint(t, &CommandStringDevice, nullptr, 10, 20, 3, 2);
         CommandStringDevice.drawLine(t, &CommandStringDevice, nullptr, 0, 0, 5, 5, 1);
       },
       "P 10 20 3 2 L 0 0 5 5 1 "},
      {"a triangle",
       [](std::string *t) {
         int64_t x[] = {0, 10, 5}, y[] = {0, 0, 8};
         CommandStringDevice.drawPolygon(t, &CommandStringDevice, nullptr, 3, x, y, 1);
       },
       "G 3 1 0 0 10 0 5 8 "},
      {"a polygon of no points", [](std::string *t) {
         CommandStringDevice.drawPolygon(t, &CommandStringDevice, nullptr, 0, nullptr, nullptr, 1);
       },
       "G 0 1 "},
      {"numbers keep their low 32 bits, signed",
       [](std::string *t) {
         CommandStringDevice.drawPoint(t, &CommandStringDevice, nullptr, 0x100000005, -1, 0x80000000, 0xFFFFFFFF);
         CommandStringDevice.drawLine(t, &CommandStringDevice, nullptr, INT64_MIN, INT64_MAX, 0x7FFFFFFF,
                                      -0x80000000LL, 0x1FFFFFFFFLL);
       },
       "P 5 -1 -2147483648 -1 L 0 -1 2147483647 -2147483648 -1 "},
      {"the slots the front end does without write nothing",
       [](std::string *t) {
         PlotDeviceVector *d = &CommandStringDevice;
         int64_t box[4] = {1, 2, 3, 4};
         uint32_t rgb[1] = {0};
         d->drawText(t, d, nullptr, 1, 2, "x", 0, 0, 0, 0);
         d->drawAxisLine(t, d, nullptr, 1, 2, 3, 4, 5);
         d->drawAxisText(t, d, nullptr, 1, 2, "x", 0, 0, 0, 0);
         d->unused();
         d->getTextExtents(t, d, nullptr, 1, 2, "x", 0, 0, 0, 0, &box[0], &box[1], &box[2], &box[3]);
         d->startImage(t, d, nullptr);
         d->setColorMap(t, d, nullptr, 1, rgb);
         if (box[0] != 1 || box[3] != 4) t->append("extents changed");
       },
       ""},
  };
  for (const Case &c : cases) EXPECT_EQ(Draw(c.steps), c.text) << c.name;
  EXPECT_EQ(d->endImage(nullptr, d, nullptr), 0) << "one frame is all the front end draws";
  EXPECT_EQ(d->plotQueryInterrupt(nullptr, d, nullptr), 0);
  // The device has a size, so that the plot's points keep their places.
  for (int64_t parameter : {2, 4, 7}) EXPECT_EQ(d->queryDevice(nullptr, d, nullptr, parameter), 0) << parameter;
  EXPECT_GT(d->queryDevice(nullptr, d, nullptr, 5), 0);
  EXPECT_EQ(d->queryDevice(nullptr, d, nullptr, 5), d->queryDevice(nullptr, d, nullptr, 6));
  EXPECT_EQ(CommandStringHostVector.plotCallBack != nullptr, true);
  EXPECT_EQ(CommandStringHostVector.streamCallBack, nullptr);
}

// ---------------------------------------------------------------------------
// A kernel with a front end: its settings, and a connection whose table
// answers GET with the front end's screen size and records CHAR texts.
// ---------------------------------------------------------------------------

struct FrontEnd {
  int getCalls = 0;
  // The size the front end reports, or another answer.
  enum { kSize, kOneNumber, kThreeNumbers, kText } answer = kSize;
  int64_t width = 40, height = 12;
  std::vector<std::string> chars;
};
FrontEnd Peer;

DAG PeerGet(void *, DAG arguments) {
  Peer.getCalls++;
  if (IsType(arguments, EXPSEQ) && DagLength(arguments) == 2) return strinstall("inline");
  switch (Peer.answer) {
    case FrontEnd::kOneNumber:
      return ImmediateInt(7);
    case FrontEnd::kThreeNumbers:
      return new4(DagTypeBits(EXPSEQ), ImmediateInt(Peer.width), ImmediateInt(Peer.height), ImmediateInt(1));
    case FrontEnd::kText:
      return new3(DagTypeBits(EXPSEQ), strinstall("40"), ImmediateInt(Peer.height));
    case FrontEnd::kSize:
      break;
  }
  return new3(DagTypeBits(EXPSEQ), ImmediateInt(Peer.width), ImmediateInt(Peer.height));
}

DAG PeerChar(void *, DAG arguments) {
  EXPECT_TRUE(IsType(arguments, EXPSEQ) && DagLength(arguments) == 2 && IsType(DagOp(arguments, 1), STRING));
  Peer.chars.push_back(DagText(DagOp(arguments, 1)));
  return EmptyExpseq;
}

ClientConnection *NewPeerConnection() {
  auto *c = new ClientConnection();
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&c->mutex, &attributes);
  pthread_mutex_init(&c->handleMutex, nullptr);
  c->socket = -1;
  c->streamSocket = -1;
  c->streams = NewStreamTable(16);
  AddStreamHandler(c->streams, "GET", PeerGet);
  AddStreamHandler(c->streams, "CHAR", PeerChar);
  c->references = 1;  // the test's own hold
  return c;
}

// Every hold the code took on the record has been let go again.
void FreePeerConnection(ClientConnection *c) {
  EXPECT_EQ(c->references.load(), 1);
  ReleaseConnection(c);
}

class PlotStreams : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool installed = false;
    if (!installed) InstallPredefinedNames(0);
    installed = true;
  }
  void SetUp() override {
    vars = CurrentIFVars();
    saved = *vars;
    savedTestMode = InterfaceTemplate.testMode;
    InterfaceTemplate.testMode = 0;
    unsetenv("TESTERTMP");
    Peer = FrontEnd();
    peer = NewPeerConnection();
    MainConnection = peer;
    UseJavaGui(0);
  }
  void TearDown() override {
    MainConnection = nullptr;
    FreePeerConnection(peer);
    UseJavaGui(0);
    unsetenv("TESTERTMP");
    InterfaceTemplate.testMode = savedTestMode;
    *vars = saved;
    RunTrapped([] { PlotStreamHandler(nullptr, new2(DagTypeBits(EXPSEQ), naminstall("unnormalize_plot"))); });
  }
  void Settings(const char *device, const char *output) {
    snprintf(vars->plotdevice, sizeof vars->plotdevice, "%s", device);
    snprintf(vars->plotoutput, sizeof vars->plotoutput, "%s", output);
  }
  IFVars *vars;
  IFVars saved;
  int64_t savedTestMode;
  ClientConnection *peer;
};

DAG Seq(const char *name) { return new2(DagTypeBits(EXPSEQ), naminstall(name)); }

// The formatted message of an ERROR value.
std::string ErrorText(DAG value) {
  if (!IsType(value, ERROR)) return "<not an error>";
  if (RunTrapped([&] { KovraException(DagOp(value, 1), 0); }) != kJumpError) return "<no error>";
  return LastErrorMessage(CurrentThreadState());
}

// ---------------------------------------------------------------------------
// Routing
// ---------------------------------------------------------------------------

TEST_F(PlotStreams, EachCallGoesTheWayItsDeviceOutputAndJavaGuiModeSay) {
  struct Case {
    const char *device;
    const char *output;
    int java;
    int64_t dimension;
    PlotRoute route;
  };
  std::vector<Case> cases;
  for (const char *device : {"default", "inline", "mac", "x11", "window", "win", "jack", "avs"})
    for (int java : {0, 1})
      for (int64_t d : {2, 3}) cases.push_back({device, "terminal", java, d, kPlotForwarded});
  for (const char *device : {"ps", "gif", "jpeg", "png", "bmp", "eps", "cps", "wmf", "svg"}) {
    cases.push_back({device, "/tmp/p.out", 1, 2, kPlotForwarded});
    cases.push_back({device, "/tmp/p.out", 0, 2, kPlotPrinted});
  }
  const Case more[] = {
      {"gdi", "terminal", 0, 2, kPlotForwarded},
      {"gdi", "terminal", 1, 2, kPlotRefused},
      {"gdi", "terminal", 1, 3, kPlotPrinted},  // PLOT3D has no refusal: it prints
      {"gdi", "/tmp/p.out", 1, 2, kPlotPrinted},
      {"char", "terminal", 0, 2, kPlotCharacters},
      {"char", "terminal", 1, 3, kPlotCharacters},
      {"colorchar", "terminal", 0, 3, kPlotCharacters},
      {"char", "/tmp/p.out", 0, 2, kPlotPrinted},
      {"new_gdi", "terminal", 1, 2, kPlotCommandString},
      {"new_gdi", "/tmp/p.out", 1, 3, kPlotCommandString},
      {"new_gdi", "terminal", 0, 2, kPlotPrinted},
      {"ps", "terminal", 1, 2, kPlotForwarded},
      {"ps", "terminal", 0, 2, kPlotPrinted},
      {"hpgl", "terminal", 1, 2, kPlotRefused},
      {"hpgl", "terminal", 0, 2, kPlotPrinted},
      // Exact names only.
      {"Inline", "terminal", 0, 2, kPlotPrinted},
      {"Gdi", "terminal", 0, 2, kPlotPrinted},
      {"Png", "/tmp/p.out", 1, 2, kPlotPrinted},
      {"Char", "terminal", 0, 2, kPlotPrinted},
      {"char", "Terminal", 0, 2, kPlotPrinted},
      {"", "terminal", 0, 2, kPlotPrinted},
  };
  cases.insert(cases.end(), std::begin(more), std::end(more));
  for (const Case &c : cases) {
    Settings(c.device, c.output);
    UseJavaGui(c.java);
    EXPECT_EQ(ChoosePlotRoute(peer, c.dimension), c.route)
        << c.device << " " << c.output << " java " << c.java << " dimension " << c.dimension;
    EXPECT_EQ(FrontEndDrawsPlotDevice(peer), c.route == kPlotForwarded) << c.device << " java " << c.java;
  }
  EXPECT_EQ(Peer.getCalls, 0) << "without an attached GUI the front end is not asked for its device";
  peer->inLoop = 1;
  Settings("hpgl", "terminal");
  EXPECT_FALSE(FrontEndDrawsPlotDevice(peer));
  EXPECT_EQ(Peer.getCalls, 0);
  Settings("inline", "terminal");
  EXPECT_TRUE(FrontEndDrawsPlotDevice(nullptr));
}

TEST(PlotRoutes, ForwardedPlotsGoUnderTheNameOfTheirDimension) {
  EXPECT_STREQ(ForwardedPlotStream(kPlotForwarded, 2), "PLOT");
  EXPECT_STREQ(ForwardedPlotStream(kPlotForwarded, 3), "PLOT3D");
  EXPECT_STREQ(ForwardedPlotStream(kPlotCommandString, 2), "GDIPLOT");
  EXPECT_STREQ(ForwardedPlotStream(kPlotCommandString, 3), "GDIPLOT3D");
  for (PlotRoute route : {kPlotCharacters, kPlotRefused, kPlotPrinted})
    EXPECT_EQ(ForwardedPlotStream(route, 2), nullptr) << route;
}

TEST_F(PlotStreams, TerminalOutputWithADeviceTheJavaGuiDoesNotDrawIsAnErrorValueForPlotOnly) {
  Settings("gdi", "terminal");
  UseJavaGui(1);
  DAG plot = plot_test::Operands("CURVES([[0, 0], [1, 1]])");
  DAG result = nullptr;
  ASSERT_EQ(RunTrapped([&] { result = PlotStreamHandler(peer, plot); }), 0) << "returned, not raised";
  EXPECT_EQ(ErrorText(result), "interface(plotoutput) = terminal is not valid with interface(plotdevice) = gdi");
  ASSERT_TRUE(IsType(result, ERROR));
  EXPECT_TRUE(IsType(DagOp(DagOp(result, 1), 2), NAME)) << "the device is named by a NAME";
  // PLOT3D prints on the device instead, and the printer finds no driver for it.
  std::string raised = plot_test::Raised([&] { result = Plot3DStreamHandler(peer, plot); });
  EXPECT_NE(raised, "");
  EXPECT_EQ(raised.find("not valid with"), std::string::npos) << raised;
}

// ---------------------------------------------------------------------------
// The plot options
// ---------------------------------------------------------------------------

// Everything the kernel sent to the front end's end of a socket pair so far.
std::string Received(int socket) {
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = recv(socket, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) out.append(buffer, size_t(n));
  return out;
}

TEST_F(PlotStreams, NormalizePlotOptionsAnswerTrueAndSetTheFlagForPlotOnly) {
  Settings("inline", "terminal");
  // The front end at the other end of a socket pair: a forwarded plot is a
  // stream-call frame under its stream's name, answered before it is sent.
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  peer->socket = sv[0];
  DAG drawn = naminstall("drawn");
  auto forwarded = [&](const char *stream, DAG (*handler)(void *, DAG), DAG arguments) {
    std::string answer = std::string(1, '\0') + link_test::CountedString(link_test::DotK(drawn));
    EXPECT_EQ(send(sv[1], answer.data(), answer.size(), 0), ssize_t(answer.size()));
    DAG result = handler(peer, arguments);
    std::string frame = Received(sv[1]);
    std::string head = std::string(1, '\x09') + link_test::CountedString(stream);
    EXPECT_EQ(frame.substr(0, head.size()), head) << stream;
    return result;
  };
  auto drawsNothing = [&](DAG (*handler)(void *, DAG), DAG arguments) {
    DAG result = handler(peer, arguments);
    EXPECT_EQ(Received(sv[1]), "");
    return result;
  };
  DAG invalid = Seq("not_a_plot_element");
  EXPECT_EQ(forwarded("PLOT", PlotStreamHandler, invalid), drawn) << "forwarded as it stands";
  DAG answer = drawsNothing(PlotStreamHandler, Seq("normalize_plot"));
  EXPECT_EQ(answer, naminstall("true"));
  EXPECT_EQ(PlotNormalizationFlag(), 1);
  // A normalised plot is checked before it goes anywhere.
  DAG refused = drawsNothing(PlotStreamHandler, plot_test::Operands("FOO(1)"));
  EXPECT_TRUE(IsType(refused, ERROR)) << "the normal form's refusal comes back at once";
  EXPECT_EQ(forwarded("PLOT", PlotStreamHandler, plot_test::Operands("CURVES([[0, 0], [1, 1]])")), drawn);
  // PLOT3D has no options: its NAME is a plot like any other (and is forwarded).
  EXPECT_EQ(drawsNothing(PlotStreamHandler, Seq("unnormalize_plot")), naminstall("true"));
  EXPECT_EQ(PlotNormalizationFlag(), 0);
  EXPECT_EQ(forwarded("PLOT3D", Plot3DStreamHandler, Seq("normalize_plot")), drawn);
  EXPECT_EQ(PlotNormalizationFlag(), 0);
  EXPECT_EQ(forwarded("PLOT", PlotStreamHandler, Seq("normalize")), drawn) << "another NAME is a plot";
  EXPECT_EQ(PlotNormalizationFlag(), 0);
  // A bare NAME for an argument sequence is the same option.
  EXPECT_EQ(drawsNothing(PlotStreamHandler, naminstall("normalize_plot")), naminstall("true"));
  EXPECT_EQ(PlotNormalizationFlag(), 1);
  EXPECT_EQ(drawsNothing(PlotStreamHandler, naminstall("unnormalize_plot")), naminstall("true"));
  // Two arguments are never options.
  EXPECT_EQ(forwarded("PLOT", PlotStreamHandler,
                      new3(DagTypeBits(EXPSEQ), naminstall("normalize_plot"), naminstall("x"))),
            drawn);
  EXPECT_EQ(PlotNormalizationFlag(), 0);
  peer->socket = -1;
  close(sv[0]);
  close(sv[1]);
}

TEST_F(PlotStreams, TheHandlersGoIntoTheTableTheyAreGiven) {
  StreamTable *table = NewStreamTable(16);
  AddPlotStreamHandlers(table);
  EXPECT_EQ(LookUpStreamHandler(table, "PLOT"), PlotStreamHandler);
  EXPECT_EQ(LookUpStreamHandler(table, "PLOT3D"), Plot3DStreamHandler);
  DeleteStreamTable(table);
}

// ---------------------------------------------------------------------------
// Character plots
// ---------------------------------------------------------------------------

int64_t WidestLine(const std::string &text) {
  std::istringstream lines(text);
  int64_t widest = 0;
  for (std::string line; std::getline(lines, line);) widest = std::max<int64_t>(widest, int64_t(line.size()));
  return widest;
}

TEST_F(PlotStreams, CharacterPlotsAreDrawnAtTheFrontEndsSizeAndOneColumnNarrowerWhenTesting) {
  Settings("char", "terminal");
  vars->screenwidth = 70;
  vars->screenheight = 30;
  DAG plot = plot_test::Operands("CURVES([[0, 0], [1, 1], [2, 0]])");
  struct Case {
    const char *name;
    decltype(FrontEnd::answer) answer;
    int64_t width, height;
    bool tester, testMode;
  } cases[] = {
      {"the front end's width", FrontEnd::kSize, 40, 12, false, false},
      {"TESTERTMP", FrontEnd::kSize, 40, 12, true, false},
      {"-t", FrontEnd::kSize, 40, 12, false, true},
      {"an answer that is no size leaves the settings", FrontEnd::kOneNumber, 40, 12, false, false},
      {"the settings under TESTERTMP", FrontEnd::kOneNumber, 40, 12, true, false},
      {"a negative width is no size", FrontEnd::kSize, -5, 12, false, false},
      {"a negative height is no size", FrontEnd::kSize, 40, -1, false, false},
      {"three numbers are no size", FrontEnd::kThreeNumbers, 40, 12, false, false},
      {"a text is no number", FrontEnd::kText, 40, 12, false, false},
      {"a width of 0 is a size", FrontEnd::kSize, 0, 12, false, false},
  };
  std::vector<int64_t> widths;
  for (const Case &c : cases) {
    Peer = FrontEnd();
    Peer.answer = c.answer;
    Peer.width = c.width;
    Peer.height = c.height;
    if (c.tester)
      setenv("TESTERTMP", "1", 1);
    else
      unsetenv("TESTERTMP");
    InterfaceTemplate.testMode = c.testMode;
    ASSERT_EQ(PlotStreamHandler(peer, plot), EmptyExpseq) << c.name;
    EXPECT_EQ(Peer.getCalls, 1) << c.name;
    ASSERT_EQ(Peer.chars.size(), 1u) << c.name;
    widths.push_back(WidestLine(Peer.chars[0]));
    EXPECT_EQ(CharPlotBuffer, nullptr) << "the buffer exists only while a plot is made";
  }
  EXPECT_LE(widths[0], 40);
  EXPECT_GT(widths[0], 30);
  EXPECT_EQ(widths[1], widths[0] - 1);
  EXPECT_EQ(widths[2], widths[0] - 1);
  EXPECT_GT(widths[3], 40);
  EXPECT_LE(widths[3], 70);
  EXPECT_EQ(widths[4], widths[3] - 1);
  for (size_t i = 5; i < widths.size() - 1; i++) EXPECT_EQ(widths[i], widths[3]) << cases[i].name;
  EXPECT_NE(widths.back(), widths[3]) << "screenwidth 0, no limit, is the printer's to interpret";
}

TEST_F(PlotStreams, ACharacterPlotHeightComesFromTheFrontEndToo) {
  Settings("char", "terminal");
  DAG plot = plot_test::Operands("CURVES([[0, 0], [1, 1], [2, 0]])");
  std::vector<size_t> lines;
  for (int64_t height : {10, 20}) {
    Peer = FrontEnd();
    Peer.height = height;
    PlotStreamHandler(peer, plot);
    ASSERT_EQ(Peer.chars.size(), 1u);
    lines.push_back(size_t(std::count(Peer.chars[0].begin(), Peer.chars[0].end(), '\n')));
  }
  EXPECT_LT(lines[0], lines[1]);
  EXPECT_LE(lines[1], 20u);
}

TEST_F(PlotStreams, AFailedCharacterPlotLeavesNoBufferAndSendsNothing) {
  Settings("char", "terminal");
  std::string raised = plot_test::Raised([&] { PlotStreamHandler(peer, plot_test::Operands("FOO(1)")); });
  EXPECT_EQ(raised, "unknown element FOO");
  EXPECT_EQ(CharPlotBuffer, nullptr);
  EXPECT_TRUE(Peer.chars.empty());
  // The main-socket lock is free again: a writer can take it at once.
  ASSERT_EQ(pthread_rwlock_trywrlock(&MainSocketLock), 0);
  pthread_rwlock_unlock(&MainSocketLock);
  // And the next plot goes out whole.
  PlotStreamHandler(peer, plot_test::Operands("CURVES([[0, 0], [1, 1]])"));
  EXPECT_EQ(Peer.chars.size(), 1u);
}

// Once the kernel is multithreaded, output of another thread takes the
// main-socket lock (for reading, or for writing as a frame's prefix does):
// the character plot is made and printed without it, so that neither waits
// for the other.
TEST_F(PlotStreams, ACharacterPlotIsPrintedWithoutTheMainSocketLock) {
  Settings("char", "terminal");
  _ThreadLocalData *state = CurrentThreadState();
  int savedMode = MultithreadedMode;
  MultithreadedMode = 1;
  if (CurrentThreadState() != state) {
    MultithreadedMode = savedMode;
    GTEST_SKIP() << "the test thread has no thread-mode state";
  }
  std::atomic<bool> holding{false}, drawn{false};
  bool drawnWhileHeld = false;
  std::thread other([&] {
    pthread_rwlock_rdlock(&MainSocketLock);
    holding = true;
    // Bounded only so that a plot that waits for the lock fails rather than
    // hangs the test.
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += 60;
    for (timespec now = until; !drawn; std::this_thread::yield()) {
      clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec > until.tv_sec) break;
    }
    drawnWhileHeld = drawn;
    pthread_rwlock_unlock(&MainSocketLock);
  });
  while (!holding) std::this_thread::yield();
  DAG answer = PlotStreamHandler(peer, plot_test::Operands("CURVES([[0, 0], [1, 1], [2, 0]])"));
  drawn = true;
  other.join();
  MultithreadedMode = savedMode;
  EXPECT_EQ(answer, EmptyExpseq);
  EXPECT_TRUE(drawnWhileHeld);
  EXPECT_EQ(Peer.chars.size(), 1u);
}

TEST_F(PlotStreams, WithoutAConnectionTheCharacterPlotUsesTheSettingsAndTheDefaultTable) {
  Settings("char", "terminal");
  vars->screenwidth = 50;
  MainConnection = nullptr;
  StreamTable *table = GetDefaultStreamTable();
  StreamHandler saved = LookUpStreamHandler(table, "CHAR");
  AddStreamHandler(table, "CHAR", PeerChar);
  SendCharacterPlot(plot_test::Operands("CURVES([[0, 0], [1, 1]])"), 2, nullptr);
  ReplaceStreamHandler(table, "CHAR", saved);
  MainConnection = peer;
  EXPECT_EQ(Peer.getCalls, 0);
  ASSERT_EQ(Peer.chars.size(), 1u);
  EXPECT_LE(WidestLine(Peer.chars[0]), 50);
  EXPECT_GT(WidestLine(Peer.chars[0]), 40);
}

TEST_F(PlotStreams, AnEmbeddedKernelSendsCharacterPlotsToTheCurrentConnectionWhileTheMainOnesSocketIsClosed) {
  Settings("char", "terminal");
  int savedEmbedded = EmbeddedHostMode;
  ClientConnection *current = NewPeerConnection();
  StreamTable *own = current->streams;
  // The current connection's table marks the frames it receives.
  struct Marked {
    static DAG Char(void *, DAG) {
      Peer.chars.push_back("current");
      return EmptyExpseq;
    }
  };
  AddStreamHandler(own, "CHAR", Marked::Char);
  CurrentConnection = current;
  struct Case {
    int embedded, mainSocket;
    const char *to;
  } cases[] = {{1, -1, "current"}, {1, 0, "main"}, {1, 5, "main"}, {0, -1, "main"}};
  for (const Case &c : cases) {
    Peer = FrontEnd();
    EmbeddedHostMode = c.embedded;
    peer->socket = c.mainSocket;
    SendCharacterPlot(plot_test::Operands("CURVES([[0, 0], [1, 1]])"), 2, nullptr);
    ASSERT_EQ(Peer.chars.size(), 1u);
    EXPECT_EQ(Peer.chars[0] == "current", std::string(c.to) == "current") << c.embedded << " " << c.mainSocket;
  }
  EmbeddedHostMode = savedEmbedded;
  CurrentConnection = nullptr;
  peer->socket = -1;
  FreePeerConnection(current);
}

TEST_F(PlotStreams, OtherDevicesArePrintedByTheKernel) {
  TempDir dir;
  std::string file = dir.File("plot.txt");
  Settings("char", file.c_str());
  EXPECT_EQ(Plot3DStreamHandler(peer, plot_test::Operands("POINTS([0, 0, 0], [1, 1, 1])")), EmptyExpseq);
  EXPECT_EQ(PlotStreamHandler(peer, plot_test::Operands("CURVES([[0, 0], [1, 1]])")), EmptyExpseq);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("///"), std::string::npos) << text.str();
  EXPECT_TRUE(Peer.chars.empty());
  // A driver's error is the statement's error.
  Settings("no_such_device_here", file.c_str());
  EXPECT_NE(plot_test::Raised([&] { PlotStreamHandler(peer, plot_test::Operands("CURVES([[0, 0], [1, 1]])")); }), "");
}

// ---------------------------------------------------------------------------
// The command string
// ---------------------------------------------------------------------------

bool Protected(DAG x) { return (x[0] & kProtectedBit) != 0; }

TEST_F(PlotStreams, ThePlotBecomesOneStringOfCommandsAndTheDeliveredPlotIsDisposed) {
  DAG plot = plot_test::Operands("POLYGONS([[0, 0], [1, 0], [0.5, 0.8]]), AXESSTYLE(NONE)");
  ASSERT_FALSE(Protected(plot));
  DAG result = RenderPlotToCommandString(plot, 2);
  ASSERT_TRUE(IsType(result, EXPSEQ));
  ASSERT_EQ(DagLength(result), 2u);
  ASSERT_TRUE(IsType(DagOp(result, 1), STRING));
  std::string text = DagText(DagOp(result, 1));
  // One triangle, its corners apart from one another, and a blank after each item.
  std::istringstream items(text);
  std::vector<long> numbers;
  std::string head;
  items >> head;
  EXPECT_EQ(head, "G") << text;
  for (long n; items >> n;) numbers.push_back(n);
  ASSERT_EQ(numbers.size(), 8u) << text;
  EXPECT_EQ(numbers[0], 3);
  EXPECT_NE(numbers[2], numbers[4]);
  EXPECT_NE(numbers[3], numbers[5]);
  EXPECT_EQ(text.back(), ' ');
  EXPECT_FALSE(Protected(plot)) << "the delivered plot was disposed";
  // A 3-D plot draws too.
  DAG surface = plot_test::Operands("POLYGONS([[0, 0, 0], [1, 0, 0], [0, 1, 1]])");
  std::string three = DagText(DagOp(RenderPlotToCommandString(surface, 3), 1));
  EXPECT_EQ(three.rfind("G ", 0) == 0 || three.find(" G ") != std::string::npos, true) << three;
  EXPECT_FALSE(Protected(surface));
}

void FailingPolygon(void *, PlotDeviceVector *, KovraPlot, int64_t, int64_t *, int64_t *, int64_t) {
  _userror2("pen %s went away", "7");
}

TEST_F(PlotStreams, AFailedRenderingRaisesItsMessageAfterTheDeliveredPlotIsDisposed) {
  DAG plot = plot_test::Operands("POLYGONS([[0, 0], [1, 0], [0.5, 0.8]])");
  auto saved = CommandStringDevice.drawPolygon;
  CommandStringDevice.drawPolygon = FailingPolygon;
  std::string raised = plot_test::Raised([&] { RenderPlotToCommandString(plot, 2); });
  CommandStringDevice.drawPolygon = saved;
  EXPECT_EQ(raised, "pen 7 went away");
  EXPECT_FALSE(Protected(plot));
  // What the conversion refuses is raised as well.
  EXPECT_EQ(plot_test::Raised([&] { RenderPlotToCommandString(plot_test::Operands("FOO(1)"), 2); }),
            "unknown element FOO");
  EXPECT_EQ(plot_test::Raised([&] { RenderPlotToCommandString(EmptyExpseq, 2); }), "empty plot");
  // A message with a per-cent sign in it is raised as it stands.
  EXPECT_EQ(plot_test::Raised([] { CommandStringHostVector.errorCallBack(nullptr, -1, "100%1 gone"); }), "100%1 gone");
}

}  // namespace
