// Warnings and recorded errors, aliases and macros, the global name listings
// and the containers of element assignments.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "statement_test_support.h"

namespace {

using eval_test::Eval;
using eval_test::Text;

DAG N(const char *t) { return naminstall(t); }
DAG Eq(DAG a, DAG b) { return new3(DagTypeBits(EQUATION), a, b); }
DAG Seq1(DAG a) { return new2(DagTypeBits(EXPSEQ), a); }
DAG Seq2(DAG a, DAG b) { return new3(DagTypeBits(EXPSEQ), a, b); }

std::string ErrorOf(std::function<void()> body) {
  int code = RunTrapped(body);
  return code == 0 ? "" : LastErrorMessage(CurrentThreadState());
}

TEST(Warnings, RecordedAsRaised) {
  ClearRecordedWarnings();
  KernelWarning(1, "level %1 note", ImmediateInt(1));
  ASSERT_EQ(RecordedWarningCount(), 1);
  EXPECT_STREQ(RecordedWarningAt(0).text, "level 1 note");
  EXPECT_EQ(RecordedWarningAt(0).level, 1);
}

std::vector<std::string> *CapturedRequests = nullptr;
DAG CaptureRequest(void *, DAG request) {
  if (CapturedRequests != nullptr) CapturedRequests->push_back(Text(request));
  return EmptyExpseq;
}

// A level-2 warning while a definition is checked names the procedure in
// front; the name is literal text of the message even when it holds a
// per-cent sign, never a placeholder.
TEST(Warnings, LocationPrefixIsLiteralText) {
  _ThreadLocalData *state = CurrentThreadState();
  std::vector<std::string> requests;
  CapturedRequests = &requests;
  PushInterfaceCallback(CaptureRequest, nullptr, state);
  DefinitionRecord record{EmptyExpseq, N("w%1x"), nullptr, 0};
  state->ProcedureContext = &record;
  KernelWarning(2, "duplicate %1", ImmediateInt(5));
  state->ProcedureContext = nullptr;
  KernelWarning(1, "plain %1", ImmediateInt(6));
  CapturedRequests = nullptr;
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].find("(in w%1x) duplicate 5"), std::string::npos) << requests[0];
  EXPECT_NE(requests[0].find("INTERFACE_WARN(2"), std::string::npos) << requests[0];
  EXPECT_NE(requests[1].find("plain 6"), std::string::npos) << requests[1];
  EXPECT_EQ(requests[1].find("(in"), std::string::npos) << requests[1];
}

// Both warning forms answer what the front end replied to INTERFACE_WARN.
DAG ReplySeven(void *, DAG request) {
  if (CapturedRequests != nullptr) CapturedRequests->push_back(Text(request));
  return ImmediateInt(7);
}

TEST(Warnings, AnswerTheFrontEndsReply) {
  _ThreadLocalData *state = CurrentThreadState();
  std::vector<std::string> requests;
  CapturedRequests = &requests;
  PushInterfaceCallback(ReplySeven, nullptr, state);
  DAG plain = KernelWarning(1, "note %1", ImmediateInt(1));
  DAG located = KernelWarning(2, "note %1", ImmediateInt(2));
  DAG withLine = KernelWarningWithLineInfo(EmptyExpseq, ImmediateInt(1), "line %1", ImmediateInt(3));
  PushInterfaceCallback(nullptr, nullptr, state);
  CapturedRequests = nullptr;
  EXPECT_EQ(plain, ImmediateInt(7));
  EXPECT_EQ(located, ImmediateInt(7));
  EXPECT_EQ(withLine, ImmediateInt(7));
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[2].find("INTERFACE_WARN(2"), std::string::npos) << requests[2];
}

// The test hook keeps only the latest warnings: a session that warns without
// end must not grow a list nobody reads.
TEST(Warnings, RecordedListIsBounded) {
  ClearRecordedWarnings();
  for (int64_t i = 0; i < kRecordedWarningLimit + 500; i++) KernelWarning(1, "bounded %1", ImmediateInt(i));
  ASSERT_EQ(RecordedWarningCount(), kRecordedWarningLimit);
  EXPECT_EQ(std::string(RecordedWarningAt(0).text), "bounded 500");
  EXPECT_EQ(std::string(RecordedWarningAt(kRecordedWarningLimit - 1).text),
            "bounded " + std::to_string(kRecordedWarningLimit + 499));
  ClearRecordedWarnings();
  EXPECT_EQ(RecordedWarningCount(), 0);
}

TEST(Warnings, FillInLastErrorWithoutRaising) {
  _ThreadLocalData *state = CurrentThreadState();
  FillInLastErrorAndException(strinstall("return out of context"));
  EXPECT_TRUE(IsType(LastError(state), NAME));
  EXPECT_STREQ(DagText(LastError(state)), "return out of context");
  DAG exception = LastException(state);
  ASSERT_TRUE(IsType(exception, EXPSEQ));
  EXPECT_EQ(DagOp(exception, 1), ImmediateInt(0));
  EXPECT_TRUE(IsType(DagOp(exception, 2), STRING));
  FillInLastErrorAndException2(strinstall("pair %1 %2"), ImmediateInt(1), ImmediateInt(2));
  EXPECT_EQ(Text(LastError(state)), "`pair %1 %2`, 1, 2");
}

TEST(UserInfo, EnabledByInfolevel) {
  EXPECT_FALSE(IsUserInfoEnabled(ImmediateInt(1), N("uif")));
  Eval("infolevel[uif] := 3;");
  EXPECT_TRUE(IsUserInfoEnabled(ImmediateInt(2), N("uif")));
  EXPECT_TRUE(IsUserInfoEnabled(ImmediateInt(3), N("uif")));
  EXPECT_FALSE(IsUserInfoEnabled(ImmediateInt(4), N("uif")));
  EXPECT_FALSE(IsUserInfoEnabled(ImmediateInt(1), N("uother")));
  // A set of names: any of them; infolevel[all] for every name.
  DAG names = new2(DagTypeBits(SET), Seq2(N("uother"), N("uif")));
  EXPECT_TRUE(IsUserInfoEnabled(ImmediateInt(2), names));
  Eval("infolevel[all] := 5;");
  EXPECT_TRUE(IsUserInfoEnabled(ImmediateInt(4), N("uother")));
  Eval("infolevel[all] := 0;");
}

TEST(Aliases, RefusedDefinitions) {
  EXPECT_EQ(ErrorOf([] { DefineAliases(Seq1(N("a")), true, true); }), "equations expected");
  EXPECT_EQ(ErrorOf([] { DefineAliases(Seq1(Eq(ImmediateInt(1), N("x"))), true, true); }),
            "aliases cannot be numeric or string constants");
  EXPECT_EQ(ErrorOf([] { DefineAliases(Seq1(Eq(N("s"), strinstall("t"))), true, true); }),
            "aliases cannot be numeric or string constants");
  DAG unit = newl2(2, DagTypeBits(COMPLEX));
  DagOp(unit, 1) = ImmediateInt(1);
  EXPECT_EQ(ErrorOf([&] { DefineAliases(Seq1(Eq(N("I2"), unit)), true, true); }),
            "use interface(imaginaryunit=...) to set the imaginary unit");
}

TEST(Aliases, DefineApplyAndRemove) {
  InitAliasTables();
  DAG call = newFUNCTION(N("BesselJ"), Seq1(N("x")));
  DefineAliases(Seq1(Eq(N("J"), call)), true, true);
  EXPECT_EQ(Text(ListAliasNames(true)), "J");
  EXPECT_EQ(Text(ListAliasNames(false)), "NULL");
  DAG replaced = ApplyAliases(newFUNCTION(N("f"), Seq1(N("J"))));
  EXPECT_EQ(Text(replaced), "f(BesselJ(x))");
  // A macro then an alias of the same name: the entry becomes an alias.
  DefineMacros(Seq1(Eq(N("mm"), N("g"))));
  EXPECT_EQ(Text(ListAliasNames(false)), "mm");
  DefineAliases(Seq1(Eq(N("mm"), N("h"))), true, true);
  EXPECT_EQ(Text(ListAliasNames(false)), "NULL");
  // name = name removes it.
  DefineAliases(Seq1(Eq(N("J"), N("J"))), true, true);
  DefineAliases(Seq1(Eq(N("mm"), N("mm"))), true, true);
  EXPECT_EQ(Text(ListAliasNames(true)), "NULL");
  // _NoAlias(x) keeps x as it is.
  EXPECT_EQ(Text(ApplyAliases(newFUNCTION(N("_NoAlias"), Seq1(N("J"))))), "J");
}

TEST(Aliases, OutputAliasesAndPreparedText) {
  InitAliasTables();
  DAG call = newFUNCTION(N("BesselY"), Seq1(N("t")));
  DefineAliases(Seq1(Eq(N("Y"), call)), true, true);
  // Values shown get the alias name back.
  DAG shown = ApplyOutputAliases(newFUNCTION(N("g"), Seq1(call)));
  EXPECT_EQ(Text(shown), "g(Y)");
  // Text prepared for the parse builtin has the alias replaced.
  DAG prepared = nullptr;
  int code = RunTrapped([&] { prepared = ParseAndPrepareText("Y + 1;", 1, 0, nullptr, 0, 0, 1); });
  ASSERT_EQ(code, 0) << LastErrorMessage(CurrentThreadState());
  EXPECT_EQ(Text(prepared), "BesselY(t)+1");
  InitAliasTables();
  EXPECT_EQ(ApplyOutputAliases(call), call);
}

TEST(Warnings, RestartMessagesAreSentOnce) {
  InitRestartExceptions();
  std::vector<std::string> requests;
  auto stream = [](void *data, DAG call) -> DAG {
    static_cast<std::vector<std::string> *>(data)->push_back(Text(call));
    return EmptyExpseq;
  };
  EXPECT_EQ(SendRestartExceptions(&requests, stream), 1);
  QueueRestartException("no read access (%1)", strinstall("/lib/x"));
  EXPECT_EQ(SendRestartExceptions(&requests, stream), 0);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("INTERFACE_EXCEPT"), std::string::npos) << requests[0];
  EXPECT_NE(requests[0].find("no read access"), std::string::npos) << requests[0];
  EXPECT_EQ(SendRestartExceptions(&requests, stream), 1);
}

TEST(Aliases, CircularDefinitionWarnsOnce) {
  InitAliasTables();
  ClearRecordedWarnings();
  DefineAliases(Seq2(Eq(N("ca"), N("cb")), Eq(N("cb"), N("ca"))), true, true);
  ASSERT_EQ(RecordedWarningCount(), 1);
  EXPECT_STREQ(RecordedWarningAt(0).text, "alias or macro ca defined in terms of cb");
  InitAliasTables();
}

TEST(NameListings, AssignedAndUnassigned) {
  Eval("lgassigned := 5;");
  Eval("lgunassigned;");
  DAG assigned = ListGlobalNames(3, nullptr);
  DAG unassigned = ListGlobalNames(4, nullptr);
  EXPECT_NE(FindInExpseq(assigned, N("lgassigned")), 0);
  EXPECT_EQ(FindInExpseq(assigned, N("lgunassigned")), 0);
  EXPECT_NE(FindInExpseq(unassigned, N("lgunassigned")), 0);
  EXPECT_EQ(FindInExpseq(unassigned, N("_seed")), 0);
  EXPECT_EQ(ListGlobalNames(7, ImmediateInt(5)), N("lgassigned"));
}

TEST(NameListings, EnvironmentUserAndRearm) {
  Eval("_EnvLgTest := 4;");
  DAG environment = ListGlobalNames(8, nullptr);
  EXPECT_NE(FindInExpseq(environment, N("_EnvLgTest")), 0);
  EXPECT_EQ(FindInExpseq(environment, N("lgassigned")), 0);
  Eval("lguser := 1; `lg/slash` := 2; _lghidden := 3;");
  DAG strict = ListGlobalNames(6, ImmediateInt(1)), loose = ListGlobalNames(6, ImmediateInt(0));
  EXPECT_NE(FindInExpseq(strict, N("lguser")), 0);
  EXPECT_EQ(FindInExpseq(strict, N("lg/slash")), 0);
  EXPECT_EQ(FindInExpseq(strict, N("_lghidden")), 0);
  EXPECT_NE(FindInExpseq(loose, N("lg/slash")), 0);
  // Kind 5 re-arms the library lookup of unassigned names without attributes.
  DAG fresh = N("lgfresh");
  fresh[0] &= ~kNameNotLookedUpBit;
  EXPECT_EQ(ListGlobalNames(5, nullptr), nullptr);
  EXPECT_NE(fresh[0] & kNameNotLookedUpBit, 0u);
  // Kind 9: procedures by their text.
  Eval("lgcmd := proc() 1 end proc;");
  DAG commands = ListGlobalNames(9, nullptr);
  bool found = false;
  for (Word i = 1; i < DagLength(commands); i++)
    found = found || (IsType(DagOp(commands, i), STRING) && strcmp(DagText(DagOp(commands, i)), "lgcmd") == 0);
  EXPECT_TRUE(found);
}

TEST(NameListings, StartupSnapshotWithNamesSharingOneBucket) {
  // The snapshot of assigned names has 512 buckets; seventy names in one
  // bucket outgrow the classic kind while the snapshot is taken.
  _ThreadLocalData *state = CurrentThreadState();
  constexpr size_t kCrowd = 70;
  int candidates = 0;
  {
    // The candidates live only in C++ containers, which the collector does
    // not scan: no collection may run until the chosen ones have values.
    state->suspendDepth++;
    std::map<Word, std::vector<DAG>> byBucket;
    std::vector<DAG> crowd;
    for (; crowd.empty() && candidates < 10000000; candidates++) {
      DAG name = N(("lgcrowd" + std::to_string(candidates)).c_str());
      std::vector<DAG> &bucket = byBucket[Word(ScrambleKey((Word)name)) & 511];
      bucket.push_back(name);
      if (bucket.size() == kCrowd) crowd = bucket;
    }
    for (DAG name : crowd) assign(name, ImmediateInt(1), state);
    state->suspendDepth--;
    ASSERT_EQ(crowd.size(), kCrowd);
  }
  RecordStartupNames();
  Eval("lgafter := 2;");
  DAG assigned = ListGlobalNames(3, nullptr);
  size_t checked = 0;
  for (int i = 0; i < candidates; i++) {
    DAG name = N(("lgcrowd" + std::to_string(i)).c_str());
    if (DagOp(name, 1) == nullptr) continue;  // not one of the crowd
    checked++;
    EXPECT_EQ(FindInExpseq(assigned, name), 0) << DagText(name);
  }
  EXPECT_EQ(checked, kCrowd);
  EXPECT_NE(FindInExpseq(assigned, N("lgafter")), 0);
}

TEST(ElementContainers, ProtectedTableAndAbsentEntry) {
  EXPECT_EQ(Eval("ecT := table(); ecT[1][2] := 0;"), "0");
  DAG protectedName = N("ecP");
  DagOp(protectedName, 2) = N("protected");
  DAG ref = new3(DagTypeBits(TABLEREF), protectedName, Seq1(ImmediateInt(1)));
  EXPECT_EQ(ErrorOf([&] { ResolveIndexedBase(ref, CurrentThreadState()); }),
            "attempting to assign to array/table `ecP` which is protected.  Try declaring `local ecP`; see ?protect "
            "for details.");
  DagOp(protectedName, 2) = EmptyExpseq;
  // A name holding a name is followed to the final value.
  Eval("ecA := ecB; ecB := [7, 8];");
  DAG inner = new3(DagTypeBits(TABLEREF), N("ecA"), Seq1(ImmediateInt(2)));
  EXPECT_EQ(Text(ResolveIndexedBase(inner, CurrentThreadState())), "8");
}

}  // namespace
