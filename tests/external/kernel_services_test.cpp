// The service entries of the kernel vector: libraries through the registry,
// the access checks, kernel options, libname and the restart refusal.
#include <gtest/gtest.h>

#include "external/kernel_vector.h"
#include "interface/hostapi.h"
#include "io/io.h"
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

}  // namespace
