// Names, special names and environment variables: the checks of assignments
// to Digits and the other environment words, environment names inside and
// outside procedures, %, the typed lookups and the deprecated _seed.
#include <gtest/gtest.h>

#include "expression_eval_support.h"

namespace {

using namespace evaltest;

std::string Assign(const char *name, DAG value) {
  int code = RunTrapped([&] { AssignSpecialName(N(name), value); });
  return code == 0 ? "ok" : std::string("error: ") + LastErrorMessage(State());
}

TEST(EvalNames, SpecialNameSlotsHoldTheFourteenNames) {
  for (const char *name : {"%", "%%", "%%%", "Digits", "Order", "mod", "Testzero", "Normalizer", "printlevel",
                           "index/newtable", "UseHardwareFloats", "Rounding", "NumericEventHandlers", "_ans"})
    EXPECT_TRUE(IsSpecialName(N(name), State())) << name;
  EXPECT_FALSE(IsSpecialName(N("x"), State()));
  EXPECT_FALSE(IsSpecialName(N("Digitz"), State()));
  EXPECT_TRUE(IsEnvironmentName(N("_EnvX")));
  EXPECT_FALSE(IsEnvironmentName(N("_Enx")));
}

TEST(EvalNames, DigitsAssignmentsAreChecked) {
  struct Case {
    DAG value;
    const char *expected;
  } cases[] = {
      {I(0), "error: invalid assignment to Digits"},
      {I(-3), "error: invalid assignment to Digits"},
      {P("2.5"), "error: invalid assignment to Digits"},
      {I(38654705647), "error: Digits cannot exceed 38654705646"},
      {I(20), "ok"},
  };
  for (const Case &c : cases) EXPECT_EQ(Assign("Digits", c.value), c.expected) << Show(c.value);
  EXPECT_EQ(EvalText("Digits"), "20");
  EXPECT_EQ(Assign("Digits", I(10)), "ok");
}

TEST(EvalNames, OtherEnvironmentWordsAreChecked) {
  struct Case {
    const char *name;
    DAG value;
    const char *expected;
  } cases[] = {
      {"Order", I(-1), "error: invalid assignment to Order"},
      {"Order", N("infinity"), "ok"},
      {"Order", I(6), "ok"},
      {"UseHardwareFloats", N("maybe"), "error: UseHardwareFloats must be true, false, or deduced"},
      {"Rounding", N("up"), "error: Rounding must be nearest, 0, simple, infinity, or -infinity"},
      {"Rounding", P("-infinity"), "ok"},
      {"Rounding", N("nearest"), "ok"},
      {"mod", N("modx"), "error: invalid assignment to mod"},
      {"mod", N("mods"), "ok"},
      {"mod", N("modp"), "ok"},
      {"Testzero", I(3), "error: invalid assignment to Testzero"},
      {"Testzero", P("f@g"), "ok"},
      {"Testzero", N("Testzero"), "ok"},
      {"Normalizer", P("evala@Normal"), "ok"},
      {"Normalizer", I(3), "error: invalid assignment to Normalizer"},
      {"Normalizer", N("Normalizer"), "ok"},
      {"index/newtable", I(3), "error: invalid assignment to index/newtable"},
      {"printlevel", P("1.5"), "error: printlevel must be a word sized integer"},
      {"NumericEventHandlers", I(1),
       "error: NumericEventHandlers cannot be assigned to; use the NumericEventHandler function instead"},
  };
  for (const Case &c : cases) EXPECT_EQ(Assign(c.name, c.value), c.expected) << c.name << " := " << Show(c.value);
}

TEST(EvalNames, DigitsChangedInsideAProcedureRevertsOnReturn) {
  DAG proc = P("proc() 1 end proc");
  {
    Activation frame(proc, {});
    EXPECT_EQ(Assign("Digits", I(30)), "ok");
    EXPECT_EQ(EvalText("Digits"), "30");
    EXPECT_NE(frame.Record().environment, frame.Record().parent->environment) << "the vector was copied";
  }
  EXPECT_EQ(EvalText("Digits"), "10");
}

TEST(EvalNames, EnvironmentNamesLiveInTheActivation) {
  DAG proc = P("proc() 1 end proc");
  DAG name = N("_EnvTestValue");
  DagOp(name, 1) = nullptr;
  {
    Activation outer(proc, {});
    EXPECT_EQ(Assign("_EnvTestValue", I(5)), "ok");
    {
      Activation inner(proc, {});
      EXPECT_EQ(EvalText("_EnvTestValue"), "5") << "seen by the procedures it calls";
      EXPECT_EQ(Assign("_EnvTestValue", name), "ok");
      EXPECT_EQ(EvalText("_EnvTestValue"), "_EnvTestValue") << "unassigned inside";
    }
    EXPECT_EQ(EvalText("_EnvTestValue"), "5");
  }
  EXPECT_EQ(DagOp(name, 1), nullptr) << "the global name is unchanged";
  EXPECT_EQ(EvalText("_EnvTestValue"), "_EnvTestValue");
  EXPECT_EQ(Assign("_EnvTestValue", I(8)), "ok");
  EXPECT_EQ(DagOp(name, 1), I(8)) << "at top level the name itself holds it";
  EXPECT_EQ(Assign("_EnvTestValue", name), "ok");
}

TEST(EvalNames, PercentHoldingItsOwnNameDoesNotRecurse) {
  ActivationRecord &top = State()->baseActivation;
  DAG saved = top.percent1;
  top.percent1 = N("%");
  EXPECT_EQ(EvalText("%"), "%");
  top.percent1 = N("edpct");
  SetGlobal("edpct", I(4));
  EXPECT_EQ(EvalText("%"), "4");
  SetGlobal("edpct", nullptr);
  top.percent1 = saved;
}

TEST(EvalNames, HardwareFloatsDeducedFromDigits) {
  EXPECT_EQ(Assign("UseHardwareFloats", N("deduced")), "ok");
  EXPECT_EQ(Assign("Digits", I(15)), "ok");
  EXPECT_TRUE(UseHardwareFloatsInEffect(State()));
  EXPECT_EQ(Assign("Digits", I(16)), "ok");
  EXPECT_FALSE(UseHardwareFloatsInEffect(State()));
  EXPECT_EQ(Assign("UseHardwareFloats", N("true")), "ok");
  EXPECT_TRUE(UseHardwareFloatsInEffect(State()));
  EXPECT_EQ(Assign("UseHardwareFloats", N("deduced")), "ok");
  EXPECT_EQ(Assign("Digits", I(10)), "ok");
}

TEST(EvalNames, PrintlevelIsTheActivationsAndTheGlobalNames) {
  EXPECT_EQ(Assign("printlevel", I(3)), "ok");
  EXPECT_EQ(State()->baseActivation.printlevel, 3);
  EXPECT_EQ(EvalText("printlevel"), "3");
  EXPECT_EQ(Assign("printlevel", I(1)), "ok");
}

TEST(EvalNames, LibraryDefinitionIsLookedUpOnFirstUse) {
  DAG name = N("edlib");
  DagOp(name, 1) = I(12);
  name[0] |= kNameNotLookedUpBit;
  EXPECT_EQ(EvalText("edlib"), "12");
  EXPECT_FALSE(name[0] & kNameNotLookedUpBit) << "the library was consulted once";
  DagOp(name, 1) = nullptr;
}

TEST(EvalNames, EnvironmentNamesAreListed) {
  DAG proc = P("proc() 1 end proc");
  Activation frame(proc, {});
  ASSERT_EQ(Assign("_EnvListed", I(1)), "ok");
  DAG names = nullptr;
  ASSERT_EQ(RunTrapped([&] { names = ListEnvironmentNames(true, State()); }), 0);
  for (const char *name : {"Digits", "%", "printlevel", "_EnvListed"})
    EXPECT_NE(FindInExpseq(names, N(name)), 0) << name;
  EXPECT_EQ(FindInExpseq(names, N("x")), 0);
}

TEST(EvalNames, ModWithModeRestoresMod) {
  DAG r = nullptr;
  ASSERT_EQ(RunTrapped([&] { r = EvalModWithMode(I(9), I(5), 390); }), 0);
  EXPECT_EQ(r, I(-1)) << "symmetric under mods";
  ASSERT_EQ(RunTrapped([&] { r = EvalModWithMode(I(9), I(5), 1); }), 0);
  EXPECT_EQ(r, I(4));
  EXPECT_EQ(DagOp(CurrentEvalActivation(State())->environment, 5), N("modp"));
}

TEST(EvalNames, TypedLookups) {
  DAG p = P("proc() 1 end proc");
  SetGlobal("edtp", p);
  EXPECT_EQ(GetProcedureOfName(N("edtp")), p);
  EXPECT_EQ(GetTableOfName(N("edtp")), nullptr);
  EXPECT_EQ(GetProcedureOfName(I(3)), nullptr);
  DAG table = new4(DagTypeBits(TABLE), nullptr, N("false"), newhashtab(8));
  SetGlobal("edtt", table);
  EXPECT_EQ(GetTableOfName(N("edtt")), table);
  EXPECT_EQ(GetArrayOfName(N("edtt")), nullptr) << "a plain table is no array";
  SetGlobal("edtp", nullptr);
  SetGlobal("edtt", nullptr);
}

TEST(EvalNames, SeedWarnsOnceAndNeedsItsModule) {
  ClearRecordedWarnings();
  EXPECT_EQ(EvalText("_seed"), "error: the module RandomTools was not found.");
  EXPECT_EQ(RecordedWarningCount(), 1);
  if (RecordedWarningCount() > 0)
    EXPECT_STREQ(RecordedWarningAt(0).text,
                 "the use of _seed is deprecated.  Please consider using one of the alternatives listed on the "
                 "_seed help page.");
  EXPECT_EQ(EvalText("_seed"), "error: the module RandomTools was not found.");
  EXPECT_EQ(RecordedWarningCount(), 1) << "once per process";
}

TEST(EvalNames, EvalfAtDigitsRestoresDigitsOnEveryWayOut) {
  DAG r = nullptr;
  ASSERT_EQ(RunTrapped([&] { r = EvalfAtDigits(I(2), I(25), true, State()); }), 0);
  EXPECT_EQ(EvalText("Digits"), "10");
  EXPECT_NE(RunTrapped([&] { EvalfAtDigits(new2(DagTypeBits(HASH), I(0)), I(25), true, State()); }), 0);
  EXPECT_EQ(EvalText("Digits"), "10");
  EXPECT_EQ(EvalShow(N("edunassigned")), "edunassigned");
}

}  // namespace
