// The builtins that talk to the front end: the requests print, print[n],
// system, ssystem and streamcall send, and what becomes of the replies.
#include "builtin_test_support.h"
#include "builtins/builtin_cases.h"
#include "interface/print_settings.h"
#include "io/io.h"

#include <vector>

using namespace builtin_test;

namespace {

struct Seen {
  std::string request;
  int64_t prettyprint;  // the level in force when the request arrived
};
std::vector<Seen> *Requests = nullptr;
DAG Reply = nullptr;        // the front end's answer to every request (null: NULL)
const char *FailOn = nullptr;  // a stream whose requests the front end fails

DAG RecordingFrontEnd(void *, DAG request) {
  std::string text = Print(request);
  Requests->push_back({text, PrettyPrintSetting()});
  if (FailOn != nullptr && text.rfind(FailOn, 0) == 0) KernelException("front end failed");
  return Reply != nullptr ? Reply : EmptyExpseq;
}

class FrontEndBuiltins : public BuiltinTest {
 protected:
  void SetUp() override {
    Requests = &seen;
    Reply = nullptr;
    FailOn = nullptr;
    PushInterfaceCallback(RecordingFrontEnd, nullptr, CurrentThreadState());
  }
  void TearDown() override {
    PushInterfaceCallback(nullptr, nullptr, CurrentThreadState());
    Requests = nullptr;
    Reply = nullptr;
    FailOn = nullptr;
    CurrentThreadState()->ErrorKind = 0;
  }
  static DAG Indexed(const char *name, DAG index) {
    return new3(DagTypeBits(TABLEREF), naminstall(name), new2(DagTypeBits(EXPSEQ), index));
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (const Seen &s : seen) t.push_back(s.request);
    return t;
  }
  std::vector<Seen> seen;
};

// print[n] clamps n to -2..3, prints at that level and puts the previous one
// back; at the level in force no INTERFACE_SET is sent.
TEST_F(FrontEndBuiltins, PrintAtAnotherLevel) {
  int64_t level = PrettyPrintSetting();
  ASSERT_EQ(level, 1) << "the tests' start level";
  struct Case { int64_t index; int64_t printedAt; };
  for (Case c : {Case{9, 3}, Case{3, 3}, Case{0, 0}}) {
    seen.clear();
    DAG r = PrintBuiltin(Args("x"), Indexed("print", ImmediateInt(c.index)));
    EXPECT_EQ(r, EmptyExpseq) << c.index;
    ASSERT_EQ(seen.size(), 3u) << c.index;
    EXPECT_EQ(seen[0].request, "INTERFACE_SET(prettyprint," + std::to_string(c.printedAt) + ")");
    EXPECT_EQ(seen[1].request, "INTERFACE_PRINT(x)");
    EXPECT_EQ(seen[1].prettyprint, c.printedAt);
    EXPECT_EQ(seen[2].request, "INTERFACE_SET(prettyprint,1)");
    EXPECT_EQ(PrettyPrintSetting(), level);
  }
  // Below 0 the print form is the line form; -7 is printed at -2.
  seen.clear();
  PrintBuiltin(Args("x"), Indexed("print", ImmediateInt(-7)));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].request, "INTERFACE_SET(prettyprint,-2)");
  EXPECT_EQ(seen[1].prettyprint, -2);
  EXPECT_EQ(PrettyPrintSetting(), level);
  seen.clear();
  PrintBuiltin(Args("x, y"), Indexed("print", ImmediateInt(1)));
  EXPECT_EQ(Texts(), std::vector<std::string>{"INTERFACE_PRINT(x,y)"});
  // An index that is no immediate integer is no level.
  seen.clear();
  PrintBuiltin(Args("x"), Indexed("print", naminstall("a")));
  EXPECT_EQ(Texts(), std::vector<std::string>{"INTERFACE_PRINT(x)"});
}

// A failed print[n] answers NULL, raises nothing and restores the level.
TEST_F(FrontEndBuiltins, FailedPrintRestoresTheLevel) {
  FailOn = "INTERFACE_PRINT";
  DAG r = nullptr;
  EXPECT_EQ(Raised([&] { r = PrintBuiltin(Args("x"), Indexed("print", ImmediateInt(2))); }), "");
  EXPECT_EQ(r, EmptyExpseq);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].request, "INTERFACE_SET(prettyprint,1)");
  EXPECT_EQ(PrettyPrintSetting(), 1);
  // A front end that refuses the new level: the error is the caller's, and
  // the kernel's copy of the level, changed already, is put back.
  seen.clear();
  FailOn = "INTERFACE_SET(prettyprint,2)";
  EXPECT_EQ(Raised([&] { PrintBuiltin(Args("x"), Indexed("print", ImmediateInt(2))); }), "front end failed");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].request, "INTERFACE_SET(prettyprint,1)");
  EXPECT_EQ(PrettyPrintSetting(), 1);
  FailOn = "INTERFACE_PRINT";
  // Without an index the error is the caller's.
  EXPECT_EQ(Raised([&] { PrintBuiltin(Args("x"), naminstall("print")); }), "front end failed");
}

// system and ssystem ask the front end's SYSTEM handler; ssystem sends its
// timeout as given and warns about a positive one.
TEST_F(FrontEndBuiltins, SystemRequests) {
  if (!SystemCallsAllowed()) GTEST_SKIP() << "system calls are disabled";
  Reply = ImmediateInt(0);
  EXPECT_EQ(Print(SystemBuiltin(Args("\"dir\""), naminstall("system"))), "0");
  EXPECT_EQ(Texts(), std::vector<std::string>{"INTERFACE_SYSTEM(system,\"dir\")"});
  seen.clear();
  SystemBuiltin(Args("\"cmd\""), Indexed("system", naminstall("nolaunch")));
  EXPECT_EQ(Texts(), std::vector<std::string>{"INTERFACE_SYSTEM(system,\"cmd\")"});
  seen.clear();
  SsystemBuiltin(Args("\"cmd\", 0"), naminstall("ssystem"));
  EXPECT_EQ(Texts(), std::vector<std::string>{"INTERFACE_SYSTEM(ssystem,\"cmd\",0)"});
  seen.clear();
  SsystemBuiltin(Args("\"cmd\""), naminstall("ssystem"));
  EXPECT_EQ(Texts(), std::vector<std::string>{"INTERFACE_SYSTEM(ssystem,\"cmd\",0)"});
  seen.clear();
  SsystemBuiltin(Args("\"cmd\", 5"), naminstall("ssystem"));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].request.rfind("INTERFACE_WARN(", 0), 0u) << seen[0].request;
  EXPECT_EQ(seen[1].request, "INTERFACE_SYSTEM(ssystem,\"cmd\",5)");
}

// streamcall sends the request unchanged; an ERROR reply is raised.
TEST_F(FrontEndBuiltins, StreamcallReplies) {
  DAG request = Args("INTERFACE_FOO(1, b)");
  Reply = Parse("[1, 2]");
  EXPECT_EQ(Print(StreamcallBuiltin(request, naminstall("streamcall"))), "[1, 2]");
  EXPECT_EQ(Texts(), std::vector<std::string>{"INTERFACE_FOO(1,b)"});
  Reply = new2(DagTypeBits(ERROR), new3(DagTypeBits(EXPSEQ), strinstall("refused %1"), ImmediateInt(7)));
  EXPECT_EQ(Raised([&] { StreamcallBuiltin(request, naminstall("streamcall")); }), "refused 7");
}

}  // namespace
