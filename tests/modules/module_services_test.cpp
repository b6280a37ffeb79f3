// Module services as kernel code calls them: the load and unload actions, the
// forms of member lookup (instance NAME or value, exports or locals too, the
// kinds of name asked for), the member memo across definitions, and the
// `_thismoduledefinition` slots of procedures loaded for a module.
#include <gtest/gtest.h>

#include <string>

#include "../eval/expression_eval_support.h"
#include "modules/modules.h"
#include "print/print.h"

using namespace evaltest;

namespace {

constexpr Word kLoadPendingBit = HeaderBit(43);

// The module a module definition's text evaluates to.
DAG Instance(const char *text) {
  DAG m = nullptr;
  int code = RunTrapped([&] { m = eval(P(text), nullptr, State()); });
  EXPECT_EQ(code, 0) << text << ": " << LastErrorMessage(State());
  EXPECT_TRUE(IsType(m, MODULE)) << text;
  return m;
}

std::string MemberValue(DAG module, const char *name) { return Show(LookupModuleMemberValue(module, N(name), 0)); }

TEST(ModuleLoad, RunsTheLoadMemberAndClearsThePendingFlag) {
  struct Case {
    const char *definition;
    const char *hits;
  };
  const Case cases[] = {
      // The default member, a local one.
      {"module() export hits; local ModuleLoad; hits := 0; ModuleLoad := proc() hits := hits + 1 end proc; "
       "end module",
       "1"},
      // Option load names the member; ModuleLoad is then not the one run.
      {"module() export hits, ModuleLoad; local init; option load = init; hits := 0; "
       "init := proc() hits := hits + 10 end proc; ModuleLoad := proc() hits := -1 end proc; end module",
       "10"},
      // An object's load member receives the object.
      {"module() option object; export hits; local ModuleLoad; hits := 5; "
       "ModuleLoad := proc(self) hits := [self:-hits] end proc; end module",
       "[5]"},
      // Nothing to run: only the flag goes.
      {"module() export hits; hits := 0; end module", "0"},
  };
  for (const Case &c : cases) {
    DAG m = Instance(c.definition);
    m[0] |= kLoadPendingBit;
    EXPECT_EQ(RunTrapped([&] { RunModuleLoad(m); }), 0) << c.definition << ": " << LastErrorMessage(State());
    EXPECT_EQ(m[0] & kLoadPendingBit, 0u) << c.definition;
    EXPECT_EQ(MemberValue(m, "hits"), c.hits) << c.definition;
  }
}

TEST(ModuleUnload, RunsTheUnloadMemberAndTurnsItsErrorIntoAWarning) {
  SetGlobal("unloadlog", I(0));
  DAG named = Instance("module() local bye; option unload = bye; bye := proc() global unloadlog; "
                       "unloadlog := unloadlog + 1 end proc; end module");
  DAG failing = Instance("module() export ModuleUnload; ModuleUnload := proc() error \"stuck %1\", 3 end proc; "
                         "end module");
  ClearRecordedWarnings();
  EXPECT_EQ(RunTrapped([&] { RunModuleUnload(named); }), 0);
  EXPECT_EQ(Show(DagOp(N("unloadlog"), 1)), "1");
  EXPECT_EQ(RunTrapped([&] { RunModuleUnload(failing); }), 0) << "the error does not leave the finaliser";
  ASSERT_EQ(RecordedWarningCount(), 1);
  RecordedWarning w = RecordedWarningAt(0);
  EXPECT_EQ(w.level, 2);
  EXPECT_EQ(std::string(w.text), "Exception in unload function 'ModuleUnload': stuck 3");
  SetGlobal("unloadlog", nullptr);
}

TEST(ModuleUnload, InstancesAndObjectCopiesWithAnUnloadActionAreRegistered) {
  // The unload member may be exported or local, or named by option unload;
  // copies (those Object makes) need their finaliser as much as the original.
  const char *definitions[] = {
      "module() option object; export v; local ModuleUnload; ModuleUnload := proc() NULL end proc; end module",
      "module() option object; export ModuleUnload; ModuleUnload := proc() NULL end proc; end module",
      "module() option object, unload = bye; local bye; bye := proc() NULL end proc; end module",
  };
  _ThreadLocalData *state = State();
  for (const char *definition : definitions) {
    state->suspendDepth++;  // no finaliser runs while the count is read
    int64_t before = CountFinalizables();
    DAG o = Instance(definition);
    EXPECT_EQ(CountFinalizables(), before + 1) << "the instance: " << definition;
    DAG copy = nullptr;
    EXPECT_EQ(RunTrapped([&] { copy = CopyObject(o, state); }), 0) << LastErrorMessage(state);
    EXPECT_TRUE(IsType(copy, MODULE) && copy != o);
    EXPECT_EQ(CountFinalizables(), before + 2) << "the copy: " << definition;
    state->suspendDepth--;
  }
}

TEST(ModuleDisplay, DisplayMembersAreFoundAsThePrinterFindsThem) {
  // Exported or local, ModulePrint gives the display form of the print
  // preprocessing and ModuleDeconstruct that of line printing.
  struct Case {
    const char *definition;
    bool line;
    const char *shown;
  };
  const Case cases[] = {
      {"module() option object; export v; local ModulePrint; v := 2; ModulePrint := proc(a) 'Shown'(a:-v) end proc; "
       "end module",
       false, "Shown(2)"},
      {"module() option object; export v, ModulePrint; v := 3; ModulePrint := proc(a) 'Shown'(a:-v) end proc; "
       "end module",
       false, "Shown(3)"},
      {"module() option object; export v; local ModuleDeconstruct; v := 4; "
       "ModuleDeconstruct := proc(a) 'Lpt'(a:-v) end proc; end module",
       true, "Lpt(4)"},
  };
  for (const Case &c : cases) {
    DAG m = Instance(c.definition);
    DAG shown = nullptr;
    EXPECT_EQ(RunTrapped([&] { shown = c.line ? lprtprepro1(m) : prtprepro(m, 0); }), 0)
        << c.definition << ": " << LastErrorMessage(State());
    EXPECT_EQ(Show(shown), c.shown) << c.definition;
  }
}

TEST(ModuleMembers, LookupFormsAnswerAsTheirCallersRead) {
  DAG m = Instance("module() export e::integer, f; local l; e := 1; l := 2; end module");
  DAG e = LookupModuleMember(m, N("e"));
  ASSERT_TRUE(IsType(e, NAME));
  EXPECT_NE(e, N("e")) << "the instance's own name, not the global one";
  EXPECT_EQ(LookupModuleMember(m, N("l")), nullptr) << "exports only";
  DAG l = LookupModuleMember(m, N("l"), 1);
  ASSERT_TRUE(IsType(l, NAME));
  EXPECT_EQ(Show(DagOp(l, 1)), "2");
  EXPECT_EQ(LookupModuleMember(m, new3(DagTypeBits(MEMBER), N("m"), N("e"))), e) << "m:-e stands for e";
  EXPECT_EQ(LookupModuleMember(m, naminstall("zz")), nullptr);
  // A name of the same text that is not the declared one is no member.
  EXPECT_EQ(LookupModuleMember(m, newLocalName("e", nullptr, EmptyExpseq)), nullptr);
  EXPECT_EQ(MemberValue(m, "e"), "1");
  EXPECT_EQ(MemberValue(m, "f"), "<null>") << "unassigned";
  EXPECT_EQ(FindMemberOfName(strinstall("e"), m), e) << "a string names the global name of its text";
  EXPECT_EQ(FindMemberOfName(N("l"), m), nullptr);
  EXPECT_EQ(FindModuleMemberOfType(N("integer"), m), e);
  EXPECT_EQ(ResolveMemberName(new3(DagTypeBits(MEMBER), EmptyExpseq, N("q")), 0, State()), N("q"));
}

TEST(ModuleMembers, InstanceMemberSeesLocalsOnlyWithoutOpaqueModules) {
  DAG m = Instance("module() export e; local l; end module");
  EXPECT_EQ(GetModuleInstanceMember(m, N("e")), LookupModuleMember(m, N("e")));
  int saved = OpaqueModules;
  OpaqueModules = 1;
  EXPECT_EQ(RunTrapped([&] { GetModuleInstanceMember(m, N("l")); }), kJumpError);
  EXPECT_STREQ(LastErrorMessage(State()), "module does not export `l`");
  OpaqueModules = 0;
  EXPECT_EQ(GetModuleInstanceMember(m, N("l")), LookupModuleMember(m, N("l"), 1));
  OpaqueModules = saved;
}

TEST(ModuleMembers, MemoAnswersForTheDefinitionAsked) {
  // The same name in two definitions at different positions: the memo entry
  // made for one must not answer for the other.
  DAG a = Instance("module() export x, y; x := 1; y := 2; end module");
  DAG b = Instance("module() export y, x; x := 3; y := 4; end module");
  for (int round = 0; round < 3; round++) {
    EXPECT_EQ(MemberValue(a, "x"), "1");
    EXPECT_EQ(MemberValue(b, "x"), "3");
    EXPECT_EQ(MemberValue(a, "y"), "2");
    EXPECT_EQ(MemberValue(b, "y"), "4");
  }
}

// A procedure whose lexical table captures `_thismoduledefinition` (as the
// procedures saved from inside a module do).
DAG CapturingProcedure(DAG body) {
  DAG p = ShallowCopyDag(P("proc() 1 end proc"));
  p[0] &= ~kSimplifiedBit;
  DagOp(p, 8) = Seq({N("_thismoduledefinition"), N("unset")});
  if (body != nullptr) DagOp(p, 5) = new2(DagTypeBits(STATSEQ), body);
  return p;
}

TEST(ModuleMembers, AttachStoresTheDefinitionInNestedProcedures) {
  DAG inner = CapturingProcedure(nullptr);
  DAG outer = CapturingProcedure(new3(DagTypeBits(ASSIGN), N("g"), inner));
  DAG definition = DagOp(Instance("module() export e; end module"), 2);
  AttachProcedureToModule(outer, definition);
  EXPECT_EQ(DagOp(DagOp(outer, 8), 2), definition);
  EXPECT_EQ(DagOp(DagOp(inner, 8), 2), definition) << "nested procedures too";
}

}  // namespace
