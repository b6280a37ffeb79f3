// The embedding host's callbacks that outside code sets through the kernel
// vector: the restart hook and the plot callback in the host's callback copy,
// the rebinding of the plot streams, and the two restart notifications with
// the host's data.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "external/serialised_entries.h"
#include "interface/hostapi.h"

namespace {

// What the hooks received, in order.
struct Call {
  int hook;
  void *data;
};
std::vector<Call> Calls;
void HookA(void *data) { Calls.push_back({1, data}); }
void HookB(void *data) { Calls.push_back({2, data}); }
void PlotA(void *, void *) {}
void PlotB(void *, void *) {}
DAG NotAPlotHandler(void *, DAG) { return EmptyExpseq; }

int HostDataMarker;

class HostCallbacks : public ::testing::Test {
 protected:
  void SetUp() override {
    InitExternalApi(0);
    kv = DirectKernelVectorInstance();
    if (GetDefaultStreamTable() == nullptr) InstallDefaultHostStreamTable();
    Calls.clear();
  }
  void TearDown() override {
    memset(&EmbeddedHostSettings.table, 0, sizeof EmbeddedHostSettings.table);
    EmbeddedHostSettings.callbacks = nullptr;
    EmbeddedHostSettings.hostData = nullptr;
    EmbeddedHostSettings.kernelId = 0;
    kv->RegisterPostRestartCallBack(nullptr);
  }
  // As the embedded start leaves the settings: the copy is the host's table.
  void Embed() {
    EmbeddedHostSettings.hostData = &HostDataMarker;
    EmbeddedHostSettings.callbacks = &EmbeddedHostSettings.table;
    EmbeddedHostSettings.kernelId = 1;
  }
  KKernelVector kv = nullptr;
};

// Each row registers hooks in turn (null clears) and then lets the front end
// pass a restart on: the last registration wins, only in an embedded kernel.
TEST_F(HostCallbacks, TheRestartHookBelongsToAnEmbeddedHost) {
  typedef void (*Hook)(void *);
  const struct {
    bool embedded;
    std::vector<Hook> registered;
    int expectedHook;  // 0: nothing called
  } cases[] = {
      {false, {HookA}, 0},
      {false, {HookA, HookB}, 0},
      {true, {}, 0},
      {true, {HookA}, 1},
      {true, {HookA, HookB}, 2},
      {true, {HookA, nullptr}, 0},
  };
  for (const auto &c : cases) {
    TearDown();
    Calls.clear();
    if (c.embedded) Embed();
    for (Hook h : c.registered) kv->RegisterRestartCallBack(h);
    Hook expectedSlot = c.expectedHook == 1 ? HookA : c.expectedHook == 2 ? HookB : nullptr;
    EXPECT_EQ(EmbeddedHostSettings.table.restartCallBack, expectedSlot) << c.embedded << c.registered.size();
    CallHostRestartCallBack();
    if (c.expectedHook == 0) {
      EXPECT_TRUE(Calls.empty()) << c.embedded << c.registered.size();
    } else {
      ASSERT_EQ(Calls.size(), 1u);
      EXPECT_EQ(Calls[0].hook, c.expectedHook);
      EXPECT_EQ(Calls[0].data, &HostDataMarker);
    }
  }
}

// The serialised instance writes the same copy.
TEST_F(HostCallbacks, TheSerialisedInstanceRegistersTheSameHooks) {
  Embed();
  KKernelVector serialised = SerialisedKernelVectorInstance();
  serialised->RegisterRestartCallBack(HookB);
  serialised->RegisterPlotCallBack(PlotB);
  EXPECT_EQ(EmbeddedHostSettings.table.restartCallBack, HookB);
  EXPECT_EQ(EmbeddedHostSettings.table.plotCallBack, PlotB);
}

// The plot callback is stored (the host's own copy is what the embedded
// evaluations hand to the plot handlers) and PLOT and PLOT3D go to the host's
// plot handlers again, whatever was bound to them since.
TEST_F(HostCallbacks, ThePlotCallbackRebindsThePlotStreams) {
  StreamTable *table = GetDefaultStreamTable();
  RestoreHostPlotHandlers();
  StreamHandler plot = LookUpStreamHandler(table, "PLOT");
  StreamHandler plot3d = LookUpStreamHandler(table, "PLOT3D");
  ASSERT_NE(plot, nullptr);
  ASSERT_NE(plot3d, nullptr);
  for (bool embedded : {false, true}) {
    if (embedded) Embed();
    for (auto fn : {PlotA, PlotB}) {
      ReplaceStreamHandler(table, "PLOT", NotAPlotHandler);
      ReplaceStreamHandler(table, "PLOT3D", NotAPlotHandler);
      kv->RegisterPlotCallBack(fn);
      EXPECT_EQ(EmbeddedHostSettings.table.plotCallBack, fn) << embedded;
      EXPECT_EQ(LookUpStreamHandler(table, "PLOT"), plot) << embedded;
      EXPECT_EQ(LookUpStreamHandler(table, "PLOT3D"), plot3d) << embedded;
    }
  }
}

// The post-restart callback gets the embedding host's data (none for a kernel
// no host embeds); null removes it, and a later one replaces it.
TEST_F(HostCallbacks, ThePostRestartCallbackGetsTheHostsData) {
  CallPostRestartCallBack();
  EXPECT_TRUE(Calls.empty());
  kv->RegisterPostRestartCallBack(HookA);
  CallPostRestartCallBack();
  Embed();
  CallPostRestartCallBack();
  kv->RegisterPostRestartCallBack(HookB);
  CallPostRestartCallBack();
  kv->RegisterPostRestartCallBack(nullptr);
  CallPostRestartCallBack();
  ASSERT_EQ(Calls.size(), 3u);
  EXPECT_EQ(Calls[0].hook, 1);
  EXPECT_EQ(Calls[0].data, nullptr);
  EXPECT_EQ(Calls[1].hook, 1);
  EXPECT_EQ(Calls[1].data, &HostDataMarker);
  EXPECT_EQ(Calls[2].hook, 2);
  EXPECT_EQ(Calls[2].data, &HostDataMarker);
}

}  // namespace
