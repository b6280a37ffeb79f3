// The name-style map's life in the kernel's: loaded by the session's start,
// freed by quit and by a restart, whose new session loads it again from the
// built-in lines. Quit and restart end the kernel state they run in, so each
// runs in a process of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include "eval/eval.h"
#include "interface/hostapi.h"
#include "interface/kovra_host.h"
#include "io/io.h"
#include "typeset/typeset.h"
#include "../eval/statement_test_support.h"

namespace {

// The map is not consulted on character cells: ask as another device would.
XPPDevice LookingDevice() {
  XPPDevice d = XPPCharDevice;
  d.kind = 4;
  return d;
}
const XPPDevice Looking = LookingDevice();

// The variable style of a name, -1 when the map has none.
// The lookup of a plain name reads only the record's device, so a record
// outside the kernel's memory serves, also after quit.
int VariableStyle(const char *name) {
  FmtInfo fi{};
  fi.device = &Looking;
  const char *text = nullptr;
  int style = -1;
  return LookupNameStyle(&fi, name, 2, &text, &style) == 0 ? style : -1;
}

DAG NoFrontEnd(void *, DAG) { return EmptyExpseq; }

TEST(NameMapLifecycle, RestartFreesTheMapAndTheNewSessionLoadsItAgain) {
  EXPECT_EXIT(
      {
        // As the session's start left it, plus a rule of the session's own.
        XPPLoadDefaultNameMap();
        bool loaded = VariableStyle("alpha") == 2;
        AddNameStyleLine("kovraLifecycleName BOLD");
        bool added = VariableStyle("kovraLifecycleName") == 3;
        _ThreadLocalData *state = CurrentThreadState();
        if (state->interfaceStackDepth == 0) PushInterfaceCallback(NoFrontEnd, nullptr, state);
        char message[100] = "";
        int ok = TransferSessionState(message, sizeof message);
        // Loaded again, from the built-in lines only; a further load changes nothing.
        bool reloaded = VariableStyle("alpha") == 2 && VariableStyle("kovraLifecycleName") == -1;
        bool again = XPPLoadDefaultNameMap() == 0 && VariableStyle("alpha") == 2;
        _exit(!loaded ? 2 : !added ? 3 : !ok ? 4 : !reloaded ? 5 : !again ? 6 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(NameMapLifecycle, QuitFreesTheMap) {
  EXPECT_EXIT(
      {
        XPPLoadDefaultNameMap();
        bool loaded = VariableStyle("beta") == 2;
        KovraQuit(1);
        bool freed = VariableStyle("beta") == -1;
        _exit(!loaded ? 2 : !freed ? 3 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
