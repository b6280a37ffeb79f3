// Error messages and locations: placeholder expansion, the completion of error
// objects, location texts from definitions being checked and from running
// procedures, blame past hidden module locals, and source positions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "store/dag.h"

namespace {

DAG I(int64_t v) { return ImmediateInt(v); }
DAG N(const char *text) { return naminstall(text); }
DAG S(const char *text) { return strinstall(text); }

DAG Seq(std::vector<DAG> elements) {
  DAG s = newl2(Word(elements.size()) + 1, DagTypeBits(EXPSEQ));
  for (size_t i = 0; i < elements.size(); i++) DagOp(s, i + 1) = elements[i];
  return s;
}

// An error object (0, template, arguments...).
DAG Object(const char *tmpl, std::vector<DAG> arguments) {
  arguments.insert(arguments.begin(), S(tmpl));
  arguments.insert(arguments.begin(), I(0));
  return Seq(arguments);
}

std::string Expand(DAG object) { return DagText(FormatErrorToString(object)); }

TEST(FormatErrorToString, Placeholders) {
  DAG x = N("x"), f = N("f");
  DAG call = newFUNCTION(N(""), Seq({x, I(2)}));
  struct Case {
    const char *tmpl;
    std::vector<DAG> arguments;
    const char *text;
  };
  const std::vector<Case> cases = {
      {"%1 expects %2 arguments, but received %3", {f, I(2), I(3)}, "f expects 2 arguments, but received 3"},
      {"%2 %1", {x, f}, "f x"},
      {"args: %0", {x, I(-7), S("s")}, "args: x, -7, s"},
      {"args: %0", {}, "args: ()"},
      {"args: %+0", {x, S("s")}, "args: x, \"s\""},
      {"quoted %+1 and %+2", {S("text"), I(5)}, "quoted \"text\" and 5"},
      {"its %-2 argument", {f, I(2)}, "its 2nd argument"},
      {"its %-1 argument", {x}, "its x-th argument"},
      {"%{1|no terms|one term|%1 terms}", {I(0)}, "no terms"},
      {"%{1|no terms|one term|many terms}", {I(1)}, "one term"},
      {"%{1|no terms|one term|many terms}", {I(9)}, "many terms"},
      {"%{1|none|one|x|y}", {I(5)}, "x|y"},
      {"%{1|a|b}", {I(0)}, "%{1|a|b}"},
      {"%{1|a|b|c", {I(0)}, "%{1|a|b|c"},
      {"%{2|a|b|c}", {I(0)}, "%{2|a|b|c}"},
      {"%{x|a|b|c} %1", {I(0)}, "%{x|a|b|c} 0"},
      {"100%% sure, %%1", {}, "100% sure, %1"},
      {"no placeholder", {x, I(2)}, "no placeholder, x, 2"},
      {"%3 with two", {x, x}, "%3 with two"},
      {"%-3 with two", {x, x}, "%-3 with two"},
      {"%-0 and %1", {x}, "x and x"},
      {"%= %^ %! %x %", {}, "%= %^ %! %x %"},
      {"%1%2", {I(1), I(2)}, "12"},
      {"%10", {I(1), I(2)}, "%10"},
      {"sequence %1", {call}, "sequence (x,2)"},
      {"%1 / %2 / %3", {S("a"), NewInteger(-(int64_t(1) << 62)), new3(DagTypeBits(RATIONAL), I(1), I(2))},
       "a / -4611686018427387904 / 1/2"},
      {"%1", {new3(DagTypeBits(RATIONAL), I(-3), I(4))}, "-3/4"},
      {"%1", {new2(DagTypeBits(SET), Seq({}))}, "{}"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tmpl);
    EXPECT_EQ(Expand(Object(c.tmpl, c.arguments)), c.text);
  }
}

TEST(FormatErrorToString, Ordinals) {
  const std::vector<std::pair<int64_t, const char *>> cases = {
      {0, "0th"},     {1, "1st"},     {2, "2nd"},     {3, "3rd"},     {4, "4th"},     {11, "11th"},
      {12, "12th"},   {13, "13th"},   {20, "20th"},   {21, "21st"},   {22, "22nd"},   {23, "23rd"},
      {100, "100th"}, {101, "101st"}, {111, "111th"}, {112, "112th"}, {1002, "1002nd"},
  };
  for (auto [k, text] : cases) EXPECT_EQ(Expand(Object("%-1", {I(k)})), text) << k;
  // Only a non-negative immediate integer has an ordinal of its own.
  EXPECT_EQ(Expand(Object("%-1", {I(-2)})), "-2-th");
  EXPECT_EQ(Expand(Object("%-1", {NewInteger(INT64_MAX)})), "9223372036854775807-th");
  EXPECT_EQ(Expand(Object("%-1", {S("n")})), "n-th");
}

TEST(FormatErrorToString, CompletesTheObject) {
  DAG x = N("x");
  struct Case {
    const char *name;
    DAG object;
    const char *text;
  };
  const std::vector<Case> cases = {
      {"location only", Seq({I(0)}), "()"},
      {"an expression as message", Seq({I(0), I(7), x}), "7, x"},
      {"no placeholder", Seq({I(0), S("bad"), x, I(2)}), "bad, x, 2"},
      {"a NAME message", Seq({I(0), N("bad %1"), x}), "bad x"},
      {"a text alone", S("just %1 text"), "just %1 text"},
  };
  for (const Case &c : cases) EXPECT_EQ(Expand(c.object), c.text) << c.name;
}

TEST(NormalizeErrorObject, Shapes) {
  DAG x = N("x");
  DAG done = Object("bad %1", {x});
  EXPECT_EQ(NormalizeErrorObject(done), done) << "nothing to change: the object itself";
  DAG alone = Object("fine", {});
  EXPECT_EQ(NormalizeErrorObject(alone), alone);

  DAG bare = Seq({N("f")});
  DAG completed = NormalizeErrorObject(bare);
  ASSERT_EQ(DagLength(completed), 3u);
  EXPECT_EQ(DagOp(completed, 1), N("f"));
  EXPECT_EQ(DagOp(completed, 2), S("%0"));

  DAG expression = Seq({I(0), I(7), x});
  completed = NormalizeErrorObject(expression);
  ASSERT_EQ(DagLength(completed), 5u);
  EXPECT_EQ(DagOp(completed, 2), S("%0"));
  EXPECT_EQ(DagOp(completed, 3), I(7));
  EXPECT_EQ(DagOp(completed, 4), x);
  EXPECT_EQ(DagOp(expression, 2), I(7)) << "the given object is not changed";

  DAG suffix = Object("bad", {x});
  completed = NormalizeErrorObject(suffix);
  EXPECT_EQ(DagOp(completed, 2), S("bad, %0"));
  EXPECT_EQ(DagOp(suffix, 2), S("bad"));

  DAG name = Seq({I(0), N("named")});
  EXPECT_EQ(DagOp(NormalizeErrorObject(name), 2), S("named"));
}

TEST(HasErrorPlaceholder, Test) {
  const std::vector<std::pair<const char *, bool>> cases = {
      {"%1", true},  {"a %0 b", true}, {"%+2", true},  {"%-1", true},     {"%{1|a|b|c}", true},
      {"%{1", true}, {"%%1", false},   {"%%%1", true}, {"no", false},     {"%+x", false},
      {"%=", false}, {"%", false},     {"%{x", false}, {"100%% ", false},
  };
  for (auto [text, has] : cases) EXPECT_EQ(HasErrorPlaceholder(text), has) << text;
}

TEST(IsNameWithText, NamesOnly) {
  EXPECT_TRUE(IsNameWithText(N("ModuleApply"), "ModuleApply"));
  EXPECT_FALSE(IsNameWithText(S("ModuleApply"), "ModuleApply"));
  EXPECT_FALSE(IsNameWithText(N("ModuleApplyX"), "ModuleApply"));
  EXPECT_FALSE(IsNameWithText(I(1), "1"));
}

// ---------------------------------------------------------------------------
// Locations
// ---------------------------------------------------------------------------

class Locations : public ::testing::Test {
 protected:
  void SetUp() override {
    state = CurrentThreadState();
    base.procname = EmptyExpseq;
  }
  void TearDown() override {
    state->currentCatchFrame->activation = saved;
    state->ProcedureContext = state->OuterProcedureContext = nullptr;
    OpaqueModules = 1;
  }
  // Makes a the current activation.
  void Enter(ActivationRecord *a) { state->currentCatchFrame->activation = a; }
  ActivationRecord *Call(ActivationRecord *a, ActivationRecord *caller, DAG procname, DAG procedure) {
    *a = ActivationRecord{};
    a->parent = caller;
    a->procname = procname;
    a->thisproc = procedure;
    return a;
  }
  static DAG Proc() { return newl2(11, DagTypeBits(PROC)); }
  static DAG ProcWithOptionWord(Word word) {
    DAG p = Proc();
    DagOp(p, 3) = Seq({reinterpret_cast<DAG>(word)});
    return p;
  }
  static DAG Moddef() { return newl2(12, DagTypeBits(MODDEF)); }
  std::string Text(DAG location) { return IsType(location, NAME) ? DagText(location) : "<not a name>"; }
  _ThreadLocalData *state = nullptr;
  ActivationRecord *saved = CurrentThreadState()->currentCatchFrame->activation;
  ActivationRecord base{};
};

TEST_F(Locations, TopLevelIsZero) {
  Enter(&base);
  EXPECT_EQ(LocationOfCurrentProcedure(state), I(0));
  Enter(nullptr);
  EXPECT_EQ(LocationOfCurrentProcedure(state), I(0));
}

TEST_F(Locations, CallersOfAnonymousProcedures) {
  DAG f = N("f");
  ActivationRecord inF, anon1, anon2, module, named;
  Call(&inF, &base, f, Proc());
  Enter(&inF);
  EXPECT_EQ(LocationOfCurrentProcedure(state), f) << "a named procedure is its own location";

  Call(&anon1, &inF, EmptyExpseq, Proc());
  Enter(&anon1);
  EXPECT_EQ(Text(LocationOfCurrentProcedure(state)), "anonymous procedure called from f");

  Call(&anon2, &anon1, nullptr, Proc());
  Enter(&anon2);
  EXPECT_EQ(Text(LocationOfCurrentProcedure(state)),
            "anonymous procedure called from anonymous procedure called from f")
      << "the chain goes on to the first named caller";

  Call(&anon2, &anon1, N("unknown"), Moddef());
  EXPECT_EQ(Text(LocationOfCurrentProcedure(state)),
            "anonymous module instantiated by anonymous procedure called from f");

  Call(&module, &inF, EmptyExpseq, Moddef());
  Call(&named, &module, N("g"), Proc());
  Enter(&named);
  EXPECT_EQ(LocationOfCurrentProcedure(state), N("g"));
  Enter(&module);
  EXPECT_EQ(Text(LocationOfCurrentProcedure(state)), "anonymous module instantiated by f");
}

TEST_F(Locations, ProcnameOptionEndsTheWalk) {
  constexpr Word kProcnameOptionWord = 1 | (5 << 1);  // the immediate 0 with kind 5
  ActivationRecord inF, anon;
  Call(&inF, &base, N("f"), Proc());
  Call(&anon, &inF, EmptyExpseq, ProcWithOptionWord(kProcnameOptionWord));
  Enter(&anon);
  EXPECT_EQ(Text(LocationOfCurrentProcedure(state)), "anonymous procedure");
  Call(&anon, &inF, EmptyExpseq, ProcWithOptionWord(1 | (4 << 1)));  // inline: walks on
  EXPECT_EQ(Text(LocationOfCurrentProcedure(state)), "anonymous procedure called from f");
}

TEST_F(Locations, ModuleApplyIsNamedByItsModule) {
  DAG m = N("M"), e = N("e");
  DAG apply = newLocalName("ModuleApply", nullptr, new3(DagTypeBits(EQUATION), N("modulename"), m));
  ActivationRecord inE, inApply;
  Call(&inE, &base, e, Proc());
  Call(&inApply, &inE, apply, Proc());
  Enter(&inApply);
  EXPECT_EQ(LocationOfCurrentProcedure(state), m);
  EXPECT_EQ(ResolveErrorProcedureName(apply, &inApply), m);
  // The later of two modulename attributes counts.
  DAG twice = newLocalName(
      "ModuleApply", nullptr,
      Seq({new3(DagTypeBits(EQUATION), N("modulename"), N("Old")), new3(DagTypeBits(EQUATION), N("other"), I(1)),
           new3(DagTypeBits(EQUATION), N("modulename"), m)}));
  EXPECT_EQ(ResolveErrorProcedureName(twice, &inApply), m);
  EXPECT_EQ(ResolveErrorProcedureName(EmptyExpseq, &inApply), I(0));
  EXPECT_EQ(ResolveErrorProcedureName(nullptr, &inApply), I(0));
}

TEST_F(Locations, DefinitionsBeingChecked) {
  DAG f = N("f"), g = N("g");
  DefinitionRecord outer{Proc(), f, nullptr, 1};
  DefinitionRecord inner{Proc(), EmptyExpseq, &outer, 3};
  Enter(&base);
  state->ProcedureContext = &inner;
  EXPECT_EQ(Text(LocationOfCurrentProcedure(state)), "anonymous procedure within f");

  DefinitionRecord module{Moddef(), nullptr, &outer, 2};
  state->ProcedureContext = &module;
  EXPECT_EQ(Text(LocationOfCurrentProcedure(state)), "anonymous module within f");

  // A top-level anonymous procedure defined during a call of g.
  DefinitionRecord topLevel{Proc(), N("unknown"), nullptr, 1};
  state->ProcedureContext = &topLevel;
  ActivationRecord inG;
  Call(&inG, &base, g, Proc());
  Enter(&inG);
  EXPECT_EQ(Text(LocationOfCurrentProcedure(state)), "anonymous procedure created in g");
  Enter(&base);
  EXPECT_EQ(Text(LocationOfCurrentProcedure(state)), "anonymous procedure");

  // The outer chain is read when it is set.
  DefinitionRecord other{Proc(), N("h"), nullptr, 1};
  state->OuterProcedureContext = &other;
  EXPECT_EQ(LocationOfCurrentProcedure(state), N("h"));
}

// A module whose local-member values hold the local procedure's name, bound
// to the module's name; the local name carries modulename = that name.
struct ModuleFixture {
  DAG moduleName = newLocalName("Pkg", nullptr, EmptyExpseq);
  DAG local = newLocalName("helper", nullptr, new3(DagTypeBits(EQUATION), naminstall("modulename"), moduleName));
  DAG exported = naminstall("e");
  DAG module = newl2(4, DagTypeBits(MODULE));
  ModuleFixture() {
    DagOp(module, 3) = new2(DagTypeBits(EXPSEQ), local);
    DagOp(moduleName, 1) = module;
  }
};

TEST_F(Locations, HiddenModuleLocals) {
  ModuleFixture m;
  ActivationRecord inE, inLocal;
  Call(&inE, &base, m.exported, Proc());
  Call(&inLocal, &inE, m.local, Proc());
  EXPECT_TRUE(IsHiddenModuleLocal(m.local));
  EXPECT_FALSE(IsHiddenModuleLocal(m.exported));
  EXPECT_TRUE(IsHiddenModuleLocal(new3(DagTypeBits(TABLEREF), m.local, Seq({I(1)})))) << "by its base name";
  EXPECT_EQ(ResolveErrorProcedureName(m.local, &inLocal), m.exported);

  Enter(&inLocal);
  EXPECT_EQ(RunTrapped([] { KernelException("inside the module"); }), kJumpError);
  EXPECT_EQ(DagOp(LastException(state), 1), m.exported) << "attributed to the exported caller";

  OpaqueModules = 0;
  EXPECT_FALSE(IsHiddenModuleLocal(m.local));
  EXPECT_EQ(RunTrapped([] { KernelException("inside the module"); }), kJumpError);
  EXPECT_EQ(DagOp(LastException(state), 1), m.local) << "with opaquemodules off, the local itself";
}

TEST_F(Locations, ModuleNameCyclesEnd) {
  // a carries modulename = b, b carries modulename = a; c names itself.
  DAG a = newLocalName("a", nullptr, EmptyExpseq);
  DAG b = newLocalName("b", nullptr, new3(DagTypeBits(EQUATION), N("modulename"), a));
  DagOp(a, 2) = new3(DagTypeBits(EQUATION), N("modulename"), b);
  DAG c = newLocalName("c", nullptr, EmptyExpseq);
  DagOp(c, 2) = new3(DagTypeBits(EQUATION), N("modulename"), c);
  EXPECT_FALSE(IsHiddenModuleLocal(a));
  EXPECT_FALSE(IsHiddenModuleLocal(c));

  DAG apply1 = newLocalName("ModuleApply", nullptr, EmptyExpseq);
  DAG apply2 = newLocalName("ModuleApply", nullptr, new3(DagTypeBits(EQUATION), N("modulename"), apply1));
  DagOp(apply1, 2) = new3(DagTypeBits(EQUATION), N("modulename"), apply2);
  ActivationRecord inApply;
  Call(&inApply, &base, apply1, Proc());
  DAG resolved = ResolveModuleApplyName(apply1, &inApply);
  EXPECT_TRUE(resolved == apply1 || resolved == apply2) << "the chain stops where it comes back";
}

// ---------------------------------------------------------------------------
// Source positions
// ---------------------------------------------------------------------------

TEST(SourcePosition, WarningTextGetsFileAndLine) {
  DAG x = N("x");
  DAG file = S("/tmp/50%1/%0%%/f.mpl");
  struct Case {
    const char *tmpl;
    std::vector<DAG> arguments;
    const char *text;
  };
  const std::vector<Case> cases = {
      {"bad %1", {x}, "bad x |/tmp/50%1/%0%%/f.mpl:12|"},
      {"all: %0", {x, I(2)}, "all: x, 2 |/tmp/50%1/%0%%/f.mpl:12|"},
      {"none: %0", {}, "none: () |/tmp/50%1/%0%%/f.mpl:12|"},
      {"plain", {x}, "plain, x |/tmp/50%1/%0%%/f.mpl:12|"},
      {"%2 stays text", {x}, "%2 stays text |/tmp/50%1/%0%%/f.mpl:12|"},
      {"%{2|a|b|c} stays", {x}, "%{2|a|b|c} stays |/tmp/50%1/%0%%/f.mpl:12|"},
      {"%{1|zero|one|many} 100%% %", {I(1)}, "one 100% % |/tmp/50%1/%0%%/f.mpl:12|"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tmpl);
    DAG object = Object(c.tmpl, c.arguments);
    DAG warned = AppendSourcePosition(object, file, I(12));
    ASSERT_NE(warned, object) << "a copy";
    EXPECT_EQ(Expand(warned), c.text);
    EXPECT_EQ(strstr(DagText(DagOp(warned, 2)), "/tmp"), nullptr) << "the path is an argument";
    EXPECT_EQ(DagOp(warned, DagLength(warned) - 2), file);
    EXPECT_EQ(DagOp(warned, DagLength(warned) - 1), I(12));
    EXPECT_EQ(DagOp(object, 2), S(c.tmpl)) << "the given object is not changed";
  }
  // A message that already ends in "|", an empty one, or none, is left alone.
  for (DAG object : {Object("done |f:1|", {}), Object("", {x}), Seq({I(0), I(3)})})
    EXPECT_EQ(AppendSourcePosition(object, file, I(1)), object);
}

TEST(SourcePosition, LocusValue) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG file = S("f.mpl");
  DAG locus = NewErrorLocus(file, I(7), new2(DagTypeBits(ERROR), S("x")), state);
  ASSERT_TRUE(IsType(locus, LIST));
  DAG elements = DagOp(locus, 1);
  ASSERT_EQ(DagLength(elements), 4u);
  EXPECT_EQ(DagOp(elements, 1), file);
  EXPECT_EQ(DagOp(elements, 2), I(7));
  EXPECT_EQ(DagOp(elements, 3), N("true")) << "an error statement";
  locus = NewErrorLocus(file, I(7), I(3), state);
  EXPECT_EQ(DagOp(DagOp(locus, 1), 3), N("false"));
}

TEST(SourcePosition, RecordErrorLocusWithoutLineInformation) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG warning = Object("w %1", {I(1)});
  DAG given = warning;
  RecordErrorLocus(&warning, state);
  EXPECT_EQ(warning, given) << "no statement with a known position";

  // A procedure with line information running at a statement its body does
  // not hold: the header's position stands for it; an existing locus is kept.
  DAG proc = newl2(11, DagTypeBits(PROC));
  DagOp(proc, 10) = Seq({new2(DagTypeBits(LIST), Seq({S("f.mpl"), I(1)})), I(2)});
  ActivationRecord base{}, inP{};
  inP.parent = &base;
  inP.procname = N("p");
  inP.thisproc = proc;
  inP.statement = new2(DagTypeBits(ERROR), S("x"));
  ActivationRecord *saved = state->currentCatchFrame->activation;
  state->currentCatchFrame->activation = &inP;
  DagOp(state->lasterrorlocusName, 1) = I(4);
  RecordErrorLocus(nullptr, state);
  EXPECT_EQ(LastErrorLocus(state), I(4)) << "the first raise's position stays";
  DagOp(state->lasterrorlocusName, 1) = nullptr;
  RecordErrorLocus(nullptr, state);
  EXPECT_NE(LastErrorLocus(state), nullptr);
  state->currentCatchFrame->activation = saved;
}

}  // namespace
