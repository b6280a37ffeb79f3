// The turn lock that a GUI server thread and the host share, the refusals of
// the launcher and of extConnectGUI, and the host plot slot the host stream
// handlers ask about.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>

#include "builtins/builtins.h"
#include "external/serialised_entries.h"
#include "interface/hostapi.h"
#include "io/io.h"
#include "link/krf.h"

namespace {

// A thread that runs one task at a time for the test, so that a lock it takes
// stays with it between two tasks.
class Worker {
 public:
  Worker() : thread_([this] { Loop(); }) {}
  ~Worker() {
    Run([] { return 0; }, true);
    thread_.join();
  }
  int Run(std::function<int()> task, bool last = false) {
    std::unique_lock<std::mutex> hold(mutex_);
    task_ = std::move(task);
    last_ = last;
    done_ = false;
    wake_.notify_all();
    wake_.wait(hold, [this] { return done_; });
    return result_;
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      wake_.wait(hold, [this] { return task_ != nullptr; });
      result_ = task_();
      task_ = nullptr;
      done_ = true;
      bool last = last_;
      wake_.notify_all();
      if (last) return;
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::function<int()> task_;
  int result_ = 0;
  bool done_ = false;
  bool last_ = false;
  std::thread thread_;
};

// The lock is free and both counts are 0 before and after each case.
class TurnLock : public ::testing::Test {
 protected:
  void TearDown() override {
    ForgetGuiThread();
    EXPECT_EQ(GuiTurnCount(0), 0);
    EXPECT_EQ(GuiTurnCount(1), 0);
    Worker probe;
    EXPECT_EQ(probe.Run([] { return GuiActivityCallback(2); }), kLockTaken);
    probe.Run([] { return GuiActivityCallback(1); });
  }
};

TEST_F(TurnLock, EachSideCountsItsOwnNestingAndTheLockGoesWithTheLastLevel) {
  Worker gui;
  gui.Run([] {
    RecordGuiThread();
    return 0;
  });
  EXPECT_EQ(gui.Run([] { return GuiActivityCallback(0); }), kLockTaken);
  EXPECT_EQ(gui.Run([] { return GuiActivityCallback(0); }), 0);
  EXPECT_EQ(GuiTurnCount(1), 2);
  EXPECT_EQ(GuiTurnCount(0), 0);
  // The host side finds the turn taken, and counts nothing.
  EXPECT_EQ(GuiActivityCallback(2), kLockBusy);
  EXPECT_EQ(GuiTurnCount(0), 0);
  EXPECT_EQ(gui.Run([] { return GuiActivityCallback(1); }), 0);
  EXPECT_EQ(GuiTurnCount(1), 1);
  EXPECT_EQ(GuiActivityCallback(2), kLockBusy);
  EXPECT_EQ(gui.Run([] { return GuiActivityCallback(1); }), 0);
  EXPECT_EQ(GuiTurnCount(1), 0);
  // Given back once: the host side takes it now, nesting on its own count.
  EXPECT_EQ(GuiActivityCallback(2), kLockTaken);
  EXPECT_EQ(GuiActivityCallback(2), 0);
  EXPECT_EQ(GuiActivityCallback(0), 0);
  EXPECT_EQ(GuiTurnCount(0), 3);
  EXPECT_EQ(gui.Run([] { return GuiActivityCallback(2); }), kLockBusy);
  for (int i = 0; i < 3; i++) EXPECT_EQ(GuiActivityCallback(1), 0);
}

TEST_F(TurnLock, AnEndWithoutABeginAndUnknownTypesChangeNothing) {
  struct Case {
    int type;
    int answer;
  } cases[] = {{1, 0}, {7, -1}, {-1, -1}, {3, -1}};
  for (const Case &c : cases) {
    EXPECT_EQ(GuiActivityCallback(c.type), c.answer) << c.type;
    EXPECT_EQ(GuiTurnCount(0), 0) << c.type;
  }
}

TEST_F(TurnLock, TheHostsReleaseAnswersTheNewCountAndKeepsTheTurnUntilTheLast) {
  EXPECT_EQ(AcquireGuiTurn(), kLockTaken);
  EXPECT_EQ(AcquireGuiTurn(), 2);
  EXPECT_EQ(AcquireGuiTurn(), 3);
  EXPECT_EQ(ReleaseGuiTurn(), 2);
  Worker other;
  EXPECT_EQ(other.Run([] {
    RecordGuiThread();
    return GuiActivityCallback(2);
  }),
            kLockBusy);
  EXPECT_EQ(ReleaseGuiTurn(), 1);
  EXPECT_EQ(other.Run([] { return GuiActivityCallback(2); }), kLockBusy);
  EXPECT_EQ(ReleaseGuiTurn(), 0);
  EXPECT_EQ(GuiTurnCount(0), 0);
  EXPECT_EQ(other.Run([] { return GuiActivityCallback(2); }), kLockTaken);
  EXPECT_EQ(other.Run([] { return GuiActivityCallback(1); }), 0);
}

TEST_F(TurnLock, AReleaseWithoutAnAcquireLeavesTheOtherSidesTurnAlone) {
  Worker gui;
  EXPECT_EQ(gui.Run([] {
    RecordGuiThread();
    return GuiActivityCallback(0);
  }),
            kLockTaken);
  EXPECT_EQ(ReleaseGuiTurn(), 0);
  EXPECT_EQ(GuiTurnCount(0), 0);
  EXPECT_EQ(GuiActivityCallback(2), kLockBusy);
  EXPECT_EQ(gui.Run([] { return GuiActivityCallback(1); }), 0);
}

// Request 252 in a kernel that is not embedded: the launch leaves the
// launching thread (a request loop's) with the turn and the launcher's
// activity callback installed; the loop's end of that request gives the turn
// back, so that the GUI thread's first request gets in, and the loop's next
// request takes it again as the host side.
TEST_F(TurnLock, TheLaunchingRequestsEndGivesTheTurnToTheGui) {
  int (*before)(int) = EmbeddedHostSettings.activity;
  Worker gui;
  gui.Run([] {
    RecordGuiThread();
    return 0;
  });
  EXPECT_EQ(AcquireGuiTurn(), kLockTaken);
  EmbeddedHostSettings.activity = GuiActivityCallback;
  EXPECT_EQ(gui.Run([] { return GuiActivityCallback(2); }), kLockBusy);
  EXPECT_EQ(HostActivityEnd(), 0);
  EXPECT_EQ(GuiTurnCount(0), 0);
  EXPECT_EQ(gui.Run([] { return GuiActivityCallback(0); }), kLockTaken);
  EXPECT_EQ(gui.Run([] { return GuiActivityCallback(1); }), 0);
  EXPECT_EQ(HostActivityBegin(), kLockTaken);
  EXPECT_EQ(gui.Run([] { return GuiActivityCallback(2); }), kLockBusy);
  EXPECT_EQ(HostActivityEnd(), 0);
  EmbeddedHostSettings.activity = before;
}

TEST(GuiLauncher, ExtConnectGuiOutsideAnEmbeddedKernelAcceptsNothing) {
  ASSERT_EQ(EmbeddedHostMode, 0);
  int (*before)(int) = EmbeddedHostSettings.activity;
  EXPECT_STREQ(extConnectGUI(GuiActivityCallback, nullptr, nullptr), "Error: invalid use outside of OpenKovra\n");
  EXPECT_EQ(EmbeddedHostSettings.activity, before);
  EXPECT_EQ(IsGuiAttachedExternally(), 0);
}

// A binaries directory without the GUI program: the launch reports the
// system's text and the arguments, and leaves nothing attached or installed.
TEST(GuiLauncher, AProgramThatCannotStartIsReportedWithItsArguments) {
  char root[] = "/tmp/gui_launcher_XXXXXX";
  ASSERT_NE(mkdtemp(root), nullptr);
  const char *saved = getenv("KOVRA_ROOT");
  std::string savedRoot = saved != nullptr ? saved : "";
  setenv("KOVRA_ROOT", root, 1);
  std::string bin = GetBinaryDirRefresh(0, 1);
  int (*before)(int) = EmbeddedHostSettings.activity;
  int (*acquire)(void) = nullptr;
  int (*release)(void) = nullptr;
  testing::internal::CaptureStderr();
  const char *answer = LaunchGui(nullptr, nullptr, &acquire, &release);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(answer, "could not start the graphical front end");
  EXPECT_NE(err.find("No such file or directory\n"), std::string::npos) << err;
  EXPECT_NE(err.find(bin + "/zivari -km q -p " + std::to_string(GetMainSocketPort()) +
                     " -nohome -c libname:=libname:\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(acquire, nullptr);
  EXPECT_EQ(release, nullptr);
  EXPECT_EQ(IsGuiAttachedExternally(), 0);
  EXPECT_EQ(EmbeddedHostSettings.activity, before);
  if (saved != nullptr)
    setenv("KOVRA_ROOT", savedRoot.c_str(), 1);
  else
    unsetenv("KOVRA_ROOT");
  GetBinaryDirRefresh(0, 1);
  rmdir(root);
}

void AnyPlot(void *, void *) {}

TEST(EmbeddedHost, ThePlotSlotOfTheHostTableDecides) {
  EmbeddedHostSettingsRecord saved = EmbeddedHostSettings;
  HostCallBackVector table{};
  table.plotCallBack = AnyPlot;
  struct Case {
    HostCallBackVector *callbacks;
    int answer;
  } cases[] = {{nullptr, 0}, {&table, 1}};
  for (const Case &c : cases) {
    EmbeddedHostSettings.callbacks = c.callbacks;
    EXPECT_EQ(HasHostPlotCallback(), c.answer);
  }
  table.plotCallBack = nullptr;
  EmbeddedHostSettings.callbacks = &table;
  EXPECT_EQ(HasHostPlotCallback(), 0);
  EmbeddedHostSettings = saved;
}

// A thread that works for a host enters the kernel on its record only when it
// counts as outside, and leaves only when inside; the count of threads
// outside follows every crossing.
TEST(EmbeddedHost, CrossingsOfTheKernelKeepTheRecordAndTheCountsInStep) {
  _ThreadLocalData *state = CurrentThreadState();
  KernelThreadRecord *record = state->threadRecord;
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->state, 1);
  struct Case {
    const char *name;
    int from;
    void (*cross)(_ThreadLocalData *);
    int to;
    int64_t participants;
    int64_t outside;
  } cases[] = {
      {"leave from inside", 1, LeaveKernelToOutside, 2, -1, 1},
      {"leave from outside", 2, LeaveKernelToOutside, 2, 0, 1},
      {"enter from outside", 2, EnterKernelFromOutside, 1, 1, -1},
      {"enter from inside", 1, EnterKernelFromOutside, 1, 0, -1},
  };
  for (const Case &c : cases) {
    int64_t before = OutsideThreadCount.load();
    if (c.from == 2) LeaveKernelToOutside(state);
    int64_t participants = ParticipantCount;
    int64_t outside = OutsideThreadCount.load();
    c.cross(state);
    EXPECT_EQ(record->state, c.to) << c.name;
    EXPECT_EQ(ParticipantCount - participants, c.participants) << c.name;
    EXPECT_EQ(OutsideThreadCount.load() - outside, c.outside) << c.name;
    // Back inside, with the count of before the case.
    if (record->state == 2) EnterKernelFromOutside(state);
    OutsideThreadCount.store(before);
    ASSERT_EQ(record->state, 1) << c.name;
  }
}

}  // namespace

namespace {

struct GuiSeen {
  bool servedIsMain = false;
  bool helpInstalled = false;
};

void NoteGuiConnection(void *data) {
  auto *seen = static_cast<GuiSeen *>(data);
  ClientConnection *served = nullptr;
  for (ClientConnection *r = ConnectionList; r != nullptr; r = r->next)
    if (r->socket >= 0) served = r;
  seen->servedIsMain = served != nullptr && MainConnection == served;
  seen->helpInstalled = served != nullptr && served->streams != nullptr &&
                        LookUpStreamHandler(served->streams, "HELP") == GuiHelpStreamHandler;
}

int NoActivity(int) { return 0; }

}  // namespace

// An embedded kernel whose main record has no peer serves a GUI on the
// host's thread: the GUI's own connection gets the GUI help handler, and it
// is the main connection by the time the host hears of it.
TEST(MainSocketGui, TheServedGuisConnectionGetsTheGuiHelpHandler) {
  InstallPredefinedNames(0);
  signal(SIGPIPE, SIG_IGN);
  ResetLinkState();
  const char key[] = "0123456789abcdefghij";
  snprintf(ConnectionKey, sizeof ConnectionKey, "%s", key);
  KrfOffset = 0;
  EmbeddedHostMode = 1;
  char message[kKrfMessageSize] = "";
  ASSERT_EQ(OpenMainSocket(message), 1) << message;
  ClientConnection *peerless = AcceptClientConnection2(0, 1, 0);
  ASSERT_NE(peerless, nullptr);
  int port = GetMainSocketPort();
  std::thread gui([port, &key] {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return;
    unsigned char head[8] = {0, 0, 0, 1, 0, 0, 0, (unsigned char)(strlen(key) + 1)};
    send(s, head, sizeof head, MSG_NOSIGNAL);
    send(s, key, strlen(key) + 1, MSG_NOSIGNAL);
    unsigned char answer[8];
    recv(s, answer, sizeof answer, MSG_WAITALL);
    // Leaving ends the GUI's request loop.
    close(s);
  });
  GuiSeen seen;
  testing::internal::CaptureStdout();
  EXPECT_EQ(extConnectGUI(NoActivity, NoteGuiConnection, &seen), nullptr);
  testing::internal::GetCapturedStdout();
  gui.join();
  EXPECT_TRUE(seen.servedIsMain);
  EXPECT_TRUE(seen.helpInstalled);
  EXPECT_EQ(IsGuiAttachedExternally(), 0);
  EmbeddedHostMode = 0;
}

// A launched GUI program that never connects: once its time to connect is
// over (none here) the launch answers that it did not connect, and the
// server thread has given up by then: nothing is attached or installed, and
// nobody is left accepting on the main socket for a GUI that comes later.
TEST(MainSocketGui, AGuiThatNeverConnectsLeavesNoThreadAccepting) {
  InstallPredefinedNames(0);
  signal(SIGPIPE, SIG_IGN);
  ResetLinkState();
  KrfOffset = 0;
  EmbeddedHostMode = 0;
  char message[kKrfMessageSize] = "";
  ASSERT_EQ(OpenMainSocket(message), 1) << message;
  char root[] = "/tmp/gui_launcher_XXXXXX";
  ASSERT_NE(mkdtemp(root), nullptr);
  std::string bin = std::string(root) + "/bin.X86_64_LINUX";
  mkdir(bin.c_str(), 0755);
  std::string program = bin + "/zivari";
  FILE *f = fopen(program.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("#!/bin/sh\nexit 0\n", f);
  fclose(f);
  chmod(program.c_str(), 0755);
  const char *saved = getenv("KOVRA_ROOT");
  std::string savedRoot = saved != nullptr ? saved : "";
  setenv("KOVRA_ROOT", root, 1);
  GetBinaryDirRefresh(0, 1);
  int (*before)(int) = EmbeddedHostSettings.activity;
  int savedGate = GuiGateSeconds;
  GuiGateSeconds = 0;
  int (*acquire)(void) = nullptr;
  testing::internal::CaptureStdout();
  const char *answer = LaunchGui(nullptr, nullptr, &acquire, nullptr);
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(answer, "the graphical front end did not connect");
  EXPECT_EQ(IsGuiAttachedExternally(), 0);
  EXPECT_EQ(acquire, nullptr);
  EXPECT_EQ(EmbeddedHostSettings.activity, before);
  EXPECT_EQ(GuiTurnCount(0), 0);
  // A launch after it is not refused as a second GUI.
  testing::internal::CaptureStdout();
  EXPECT_STREQ(LaunchGui(nullptr, nullptr, nullptr, nullptr), "the graphical front end did not connect");
  testing::internal::GetCapturedStdout();
  GuiGateSeconds = savedGate;
  EXPECT_EQ(IsGuiAttachedExternally(), 0);
  if (saved != nullptr)
    setenv("KOVRA_ROOT", savedRoot.c_str(), 1);
  else
    unsetenv("KOVRA_ROOT");
  GetBinaryDirRefresh(0, 1);
  unlink(program.c_str());
  rmdir(bin.c_str());
  rmdir(root);
  ResetLinkState();
}
