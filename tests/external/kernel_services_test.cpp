// The service entries of the kernel vector: libraries through the registry,
// the access checks, kernel options, libname and the restart refusal.
#include <gtest/gtest.h>

#include "external/kernel_vector.h"
#include "interface/hostapi.h"
#include "io/io.h"
#include "numbers/numbers.h"
#include "slot_test_support.h"

namespace {

using slot_test::Raised;
using slot_test::RunStatement;
using slot_test::SlotTest;
using slot_test::Text;

class KernelServices : public SlotTest {};

TEST_F(KernelServices, LibrariesComeThroughTheRegistry) {
  char missing[] = "libkovra_no_such_library.so", symbol[] = "cos", libm[] = "libm.so.6";
  EXPECT_EQ(Raised([&] { kv->KovraLibrarySymbol(missing, symbol); }),
            "external library `libkovra_no_such_library.so' load failed");
  EXPECT_EQ(kv->KovraLoadLibrary(missing), nullptr);
  EXPECT_NE(kv->KovraLoadLibrary(libm), nullptr);
  EXPECT_NE(kv->KovraLibrarySymbol(libm, symbol), nullptr);
}

TEST_F(KernelServices, WithSecureModeOffEveryFileMayBeReadAndWritten) {
  char file[] = "/no/such/dir/file";
  EXPECT_EQ(kv->KovraSecureMode(), 0);
  EXPECT_EQ(kv->KovraCheckReadAccess(file), 1);
  EXPECT_EQ(kv->KovraCheckWriteAccess(file), 1);
}

TEST_F(KernelServices, InSecureModeTheChecksAskTheSettings) {
  char file[] = "/no/such/dir/file";
  ApplySecuritySettings(new2(DagTypeBits(EXPSEQ), slot_test::Parse("SECURE_MODE = true")), 1);
  EXPECT_EQ(kv->KovraSecureMode(), 1);
  EXPECT_EQ(kv->KovraCheckWriteAccess(file), 0);
  EXPECT_EQ(kv->KovraCheckReadAccess(file), 0);
}

TEST_F(KernelServices, SystemCommandsAnswerTheirExitCode) {
  char command[] = "exit 3";
  DAG answer = kv->KovraSystemCommand(command, 0);
  ASSERT_TRUE(IsType(answer, LIST)) << Text(answer);
  EXPECT_EQ(Text(DagOp(DagOp(answer, 1), 1)), "3");
}

TEST_F(KernelServices, KernelOptionsAreReadByTheirName) {
  char wordsize[] = "wordsize", unknown[] = "no_such_option";
  EXPECT_EQ(Text(kv->KovraKernelOpts(wordsize, nullptr)), "64");
  EXPECT_NE(Raised([&] { kv->KovraKernelOpts(unknown, nullptr); }), "");
}

TEST_F(KernelServices, LibnameIsReadAsASequenceAndAssigned) {
  RunStatement("libname := \"/tmp/one\":");
  DAG current = kv->KovraLibName(nullptr);
  ASSERT_TRUE(IsType(current, EXPSEQ));
  EXPECT_EQ(DagLength(current), 2u);
  EXPECT_EQ(Text(current), "\"/tmp/one\"");
  EXPECT_EQ(kv->KovraLibName(strinstall("/tmp/two")), naminstall("libname"));
  EXPECT_EQ(Text(kv->KovraLibName(nullptr)), "\"/tmp/two\"");
  // A sequence of several directories is assigned whole.
  kv->KovraLibName(new3(DagTypeBits(EXPSEQ), strinstall("/tmp/a"), strinstall("/tmp/b")));
  EXPECT_EQ(Text(kv->KovraLibName(nullptr)), "\"/tmp/a\", \"/tmp/b\"");
}

TEST_F(KernelServices, RestartIsRefusedInsideAnExternalCallAndTheCountIsTheKernels) {
  EXPECT_EQ(Raised([&] { kv->RestartKovra(); }), "cannot restart in the middle of an external call");
  EXPECT_EQ(kv->GetRestartCount(), RestartCount);
  EXPECT_EQ(kv->KovraAddGuiStreamHandler(nullptr, nullptr), nullptr);
}

// A help procedure of the tests' own, which answers the text of its arguments.
struct HelpSink {
  std::string text;
  size_t stopAfter = 0;  // 0: take everything
};
int PutHelpChar(void *data, int c) {
  auto *sink = static_cast<HelpSink *>(data);
  sink->text.push_back(char(c));
  return sink->stopAfter != 0 && sink->text.size() >= sink->stopAfter ? 1 : 0;
}

TEST_F(KernelServices, HelpPassesTheTextOfTheHelpProcedureToPut) {
  RunStatement(
      "HelpTools := module() export HelpCallUI; "
      "HelpCallUI := proc() sprintf(\"%a\", [args]) end proc; end module:");
  char topic[] = "int", section[] = "examples", empty[] = "";
  struct Case {
    char *topic;
    char *section;
    size_t stopAfter;
    const char *text;
  } cases[] = {
      {topic, nullptr, 0, "[makestring, topic = \"int\", screenwidth = 72]"},
      {topic, section, 0, "[makestring, topic = \"int\", screenwidth = 72, section = \"examples\"]"},
      {nullptr, nullptr, 0, "[makestring, topic = \"help\", screenwidth = 72]"},
      {empty, nullptr, 0, "[makestring, topic = \"help\", screenwidth = 72]"},
      // A put that answers nonzero at once gets one character.
      {topic, nullptr, 1, "["},
  };
  for (const Case &c : cases) {
    HelpSink sink;
    sink.stopAfter = c.stopAfter;
    EXPECT_EQ(kv->KovraHelp(c.topic, c.section, PutHelpChar, nullptr, 72, &sink), nullptr);
    EXPECT_EQ(sink.text, c.text);
  }
  // An answer that is no text is reported by the returned text, not raised.
  RunStatement("HelpTools := module() export HelpCallUI; HelpCallUI := proc() 7 end proc; end module:");
  HelpSink sink;
  const char *answer = nullptr;
  EXPECT_EQ(Raised([&] { answer = kv->KovraHelp(topic, nullptr, PutHelpChar, nullptr, 72, &sink); }), "");
  ASSERT_NE(answer, nullptr);
  EXPECT_STREQ(answer, "unexpected help error");
  EXPECT_EQ(sink.text, "");
}

TEST_F(KernelServices, KernelOptionsAreSetToTheValueGivenAndAnswerThePreviousOne) {
  char option[] = "assertlevel";
  DAG before = kv->KovraKernelOpts(option, nullptr);
  ASSERT_TRUE(IsInteger(before)) << Text(before);
  DAG other = ImmediateInt(IntegerValue(before) == 2 ? 1 : 2);
  EXPECT_EQ(Text(kv->KovraKernelOpts(option, other)), Text(before));
  EXPECT_EQ(Text(kv->KovraKernelOpts(option, nullptr)), Text(other));
  kv->KovraKernelOpts(option, before);
}

TEST_F(KernelServices, ASequenceOfOneDirectoryIsAssignedAsThatDirectory) {
  DAG one = newl2(2, DagTypeBits(EXPSEQ));
  DagOp(one, 1) = strinstall("/tmp/only");
  EXPECT_EQ(kv->KovraLibName(one), naminstall("libname"));
  DAG value = EvalOneLevel(naminstall("libname"));
  ASSERT_TRUE(IsType(value, STRING)) << Text(value);
  EXPECT_STREQ(DagText(value), "/tmp/only");
}

}  // namespace
