// Procedure options and procedure definitions on PROC DAGs built with the
// constructors: the option word and its written form, option errors and
// warnings, and the parameter, local and global checks of a definition.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "simplify/simplify.h"

namespace {

DAG N(const char *text) { return naminstall(text); }
DAG I(int64_t v) { return ImmediateInt(v); }
template <class... T>
DAG Seq(T... elements) {
  DAG s = new1(DagTypeBits(EXPSEQ));
  for (DAG x : std::initializer_list<DAG>{elements...}) s = Append2(s, x);
  return s;
}
DAG Eq(DAG a, DAG b) { return new3(DagTypeBits(EQUATION), a, b); }
DAG Call(const char *f, DAG args) { return newFUNCTION(N(f), args); }
DAG Typed(const char *name, DAG type) { return new3(DagTypeBits(DCOLON), N(name), type); }
DAG Default(DAG declaration, DAG value) { return new3(DagTypeBits(ASSIGN), declaration, value); }

struct ProcParts {
  DAG params = EmptyExpseq;
  DAG locals = nullptr;  // the sequence inside the LIST
  DAG options = EmptyExpseq;
  DAG body = EmptyExpseq;
  DAG globals = EmptyExpseq;
  DAG lineInfo = EmptyExpseq;
};

DAG NewProc(const ProcParts &parts) {
  Word positional = 0;
  for (Word i = 1; i < DagLength(parts.params); i++)
    if (!IsType(DagOp(parts.params, i), SET)) positional++;
  DAG count = newBinary(2, 0);
  count[1] = positional;
  DAG locals = new2(DagTypeBits(LIST), parts.locals != nullptr ? parts.locals : new1(DagTypeBits(EXPSEQ)));
  DAG E = EmptyExpseq;
  return new11(DagTypeBits(PROC), parts.params, locals, parts.options, E, parts.body, E, parts.globals, E, count,
               parts.lineInfo);
}

struct Outcome {
  int code;
  std::string message;
  std::vector<std::string> warnings;
};

template <class F>
Outcome RunCheck(F &&body) {
  Outcome out{0, "", {}};
  ClearRecordedWarnings();
  out.code = RunTrapped(body);
  if (out.code != 0) {
    out.message = LastErrorMessage(CurrentThreadState());
    ClearSimplifierMarkStack();
    CurrentThreadState()->ProcedureContext = nullptr;
    CurrentThreadState()->OuterProcedureContext = nullptr;
  }
  CurrentThreadState()->StatementLevel = 0;
  for (int64_t i = 0; i < RecordedWarningCount(); i++) out.warnings.push_back(RecordedWarningAt(i).text);
  return out;
}

Word OptionWordOf(DAG proc) { return ProcedureOptionWord(DagOp(proc, 3)); }

// A PROC made with the given options, processed tolerantly at construction.
DAG ProcWithOptions(DAG options) {
  ProcParts parts;
  parts.options = options;
  return NewProc(parts);
}

std::vector<std::string> Texts(DAG seq) {
  std::vector<std::string> out;
  for (Word i = 1; i < DagLength(seq); i++) {
    DAG x = DagOp(seq, i);
    if (IsType(x, NAME)) out.push_back(DagText(x));
    else if (IsType(x, EQUATION)) out.push_back(std::string(DagText(DagOp(x, 1))) + "=" +
                                                (IsImmediate(DagOp(x, 2)) ? std::to_string(ImmediateValue(DagOp(x, 2)))
                                                                          : std::string("?")));
    else if (IsType(x, FUNCTION)) out.push_back(std::string(DagText(DagOp(x, 1))) + "(...)");
    else out.push_back("?");
  }
  return out;
}

// ---------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------

TEST(ProcedureOptions, EmptyClauseGivesTheZeroWord) {
  DAG p = ProcWithOptions(EmptyExpseq);
  DAG options = DagOp(p, 3);
  ASSERT_TRUE(IsType(options, EXPSEQ));
  ASSERT_EQ(DagLength(options), 2u);
  EXPECT_EQ(DagOp(options, 1), I(0));  // the raw word 1
  EXPECT_EQ(DagLength(ProcedureOptionsToSeq(options, 0)), 1u);
}

TEST(ProcedureOptions, DuplicatesWarnOnlyWhenWritten) {
  DAG p = ProcWithOptions(Seq(N("remember"), N("remember")));
  Outcome silent = RunCheck([&] { ProcessProcedureOptions(p, 0); });
  ASSERT_EQ(silent.code, 0) << silent.message;
  EXPECT_TRUE(silent.warnings.empty());
  EXPECT_TRUE(OptionWordOf(p) & kOptionRemember);

  DagOp(p, 3) = Seq(N("remember"), N("remember"));
  Outcome written = RunCheck([&] { ProcessProcedureOptions(p, 0); });
  ASSERT_EQ(written.code, 0) << written.message;
  ASSERT_EQ(written.warnings.size(), 1u);
  EXPECT_EQ(written.warnings[0].rfind("duplicate option remember in procedure ", 0), 0u);
}

struct OptionErrorCase {
  const char *label;
  DAG (*options)();
  bool tolerantRaises;
  const char *error;
};

DAG InlineHfloat() { return Seq(N("inline"), N("hfloat")); }
DAG BuiltinInline() { return Seq(Eq(N("builtin"), I(300)), N("inline")); }
DAG InlineBuiltin() { return Seq(N("inline"), Eq(N("builtin"), I(300))); }
DAG TraceNotInteger() { return Seq(Eq(N("trace"), N("x"))); }
DAG CacheRemember() { return Seq(N("cache"), N("remember")); }
DAG ExternalRemember() { return Seq(N("call_external"), N("remember")); }
DAG InlineTrace() { return Seq(N("inline"), N("trace")); }

const char kAtMostOne[] =
    "a procedure can have at most one of options autocompile, builtin, call_external, hfloat, inline, or procname";

const OptionErrorCase kOptionErrors[] = {
    {"inline, hfloat", InlineHfloat, false, kAtMostOne},
    {"builtin = 300, inline", BuiltinInline, false, kAtMostOne},
    {"inline, builtin = 300", InlineBuiltin, false, kAtMostOne},
    {"trace = x", TraceNotInteger, true, "integer expected for rhs of option trace"},
    {"cache, remember", CacheRemember, false, "a procedure cannot have both option cache and option remember"},
    {"call_external, remember", ExternalRemember, false, "an external procedure cannot have any options"},
    {"inline, trace", InlineTrace, false, "cannot trace inline procedures"},
};

TEST(ProcedureOptions, Errors) {
  for (const OptionErrorCase &c : kOptionErrors) {
    DAG p = nullptr;
    Outcome built = RunCheck([&] { p = ProcWithOptions(c.options()); });
    if (c.tolerantRaises) {
      EXPECT_EQ(built.code, kJumpError) << c.label;
      EXPECT_EQ(built.message, c.error) << c.label;
      continue;
    }
    ASSERT_EQ(built.code, 0) << c.label << ": " << built.message;
    DAG before = DagOp(p, 3);
    Outcome strict = RunCheck([&] { ProcessProcedureOptions(p, 0); });
    EXPECT_EQ(strict.code, kJumpError) << c.label;
    EXPECT_EQ(strict.message, c.error) << c.label;
    // A failed pass leaves the option slot as it was.
    EXPECT_EQ(DagOp(p, 3), before) << c.label;
  }
}

TEST(ProcedureOptions, InlineProcedureChecks) {
  ProcParts parts;
  parts.options = Seq(N("inline"));
  parts.locals = Seq(N("i"));
  DAG withLocals = NewProc(parts);
  Outcome locals = RunCheck([&] { ProcessProcedureOptions(withLocals, 0); });
  EXPECT_EQ(locals.message, "local variables not permitted for inline procedure:\n proc () local i; option inline; end proc");
  parts.locals = nullptr;
  parts.options = Seq(N("inline"), N("overload"));
  Outcome overload = RunCheck([&] { ProcessProcedureOptions(NewProc(parts), 0); });
  EXPECT_EQ(overload.message, "option overload not permitted for inline procedure:\n proc () local ; options inline, overload; end proc");
  parts.options = Seq(N("inline"), N("remember"));
  DAG tables = NewProc(parts);
  Outcome ineffective = RunCheck([&] { ProcessProcedureOptions(tables, 0); });
  ASSERT_EQ(ineffective.code, 0) << ineffective.message;
  ASSERT_EQ(ineffective.warnings.size(), 1u);
  EXPECT_EQ(ineffective.warnings[0], "options remember, cache, and system are ineffective for inline procedures");
  EXPECT_FALSE(OptionWordOf(tables) & kOptionRemember);
}

TEST(ProcedureOptions, BuiltinNumbers) {
  DAG p = ProcWithOptions(Seq(Eq(N("builtin"), I(600))));
  EXPECT_EQ(ProcedureBuiltinNumber(OptionWordOf(p)), 600);
  for (int64_t bad : {500, 1000}) {
    DAG q = nullptr;
    Outcome out = RunCheck([&] { q = ProcWithOptions(Seq(Eq(N("builtin"), I(bad)))); });
    ASSERT_EQ(out.code, 0);
    EXPECT_EQ(ProcedureBuiltinNumber(OptionWordOf(q)), 0);
    ASSERT_EQ(out.warnings.size(), 1u);
    EXPECT_EQ(out.warnings[0], "not a built-in function (`" + std::to_string(bad) + "`)");
  }
  // A bare builtin takes its number from the body slot, which empties.
  ProcParts parts;
  parts.options = Seq(N("builtin"));
  parts.body = I(250);
  DAG bare = NewProc(parts);
  EXPECT_EQ(ProcedureBuiltinNumber(OptionWordOf(bare)), 250);
  EXPECT_EQ(DagOp(bare, 5), EmptyExpseq);
}

TEST(ProcedureOptions, OverloadForms) {
  DAG callseq = Call("overload", Seq(N("callseq_only")));
  for (DAG options : {Seq(N("overload"), callseq), Seq(callseq, N("overload"))}) {
    DAG p = ProcWithOptions(options);
    Word w = OptionWordOf(p);
    EXPECT_FALSE(w & kOptionOverload);
    EXPECT_TRUE(w & kOptionOverloadCallseq);
    EXPECT_EQ(Texts(ProcedureOptionsToSeq(DagOp(p, 3), 0)), (std::vector<std::string>{"overload(...)"}));
  }
}

TEST(ProcedureOptions, TraceLevelKeepsTheLast) {
  DAG p = ProcWithOptions(Seq(Eq(N("trace"), I(2)), Eq(N("trace"), I(3))));
  EXPECT_EQ(Texts(ProcedureOptionsToSeq(DagOp(p, 3), 0)), (std::vector<std::string>{"trace=3"}));
}

TEST(ProcedureOptions, AutocompileDropsRemember) {
  DAG p = nullptr;
  Outcome out = RunCheck([&] { p = ProcWithOptions(Seq(N("autocompile"), N("remember"))); });
  ASSERT_EQ(out.code, 0);
  ASSERT_EQ(out.warnings.size(), 1u);
  EXPECT_EQ(out.warnings[0], "remember tables are not used in compiled procedures");
  EXPECT_FALSE(OptionWordOf(p) & (kOptionRemember | kOptionSystem));
  EXPECT_EQ(Texts(ProcedureOptionsToSeq(DagOp(p, 3), 0)), (std::vector<std::string>{"autocompile"}));
}

TEST(ProcedureOptions, WrittenFormRoundTrips) {
  DAG written = Seq(Eq(N("builtin"), I(300)), N("remember"), N("system"), N("operator"), N("threadsafe"),
                    N("unknown_option"), N("trace"));
  DAG p = ProcWithOptions(written);
  Word word = OptionWordOf(p);
  DAG back = ProcedureOptionsToSeq(DagOp(p, 3), 0);
  EXPECT_EQ(Texts(back), (std::vector<std::string>{"builtin=300", "remember", "system", "operator", "threadsafe",
                                                    "unknown_option", "trace"}));
  DAG q = ProcWithOptions(back);
  EXPECT_EQ(OptionWordOf(q), word);
  EXPECT_TRUE(HasHfloatOption(ProcWithOptions(Seq(N("hfloat")))));
  EXPECT_FALSE(HasHfloatOption(p));
}

TEST(ProcedureOptions, ModuleOptionRanks) {
  EXPECT_EQ(ModuleOptionRank(N("package"), 5), 1);
  EXPECT_EQ(ModuleOptionRank(Call("object", Seq(N("B"))), 5), 1);
  EXPECT_EQ(ModuleOptionRank(N("hfloat"), 5), 2);
  EXPECT_EQ(ModuleOptionRank(N("trace"), 5), INT64_MAX);
  EXPECT_EQ(ModuleOptionRank(N("mutable"), 5), INT64_MAX - 1);
  EXPECT_EQ(ModuleOptionRank(N("load"), 5), ((int64_t(1) << 62) - 1) + 5);
}

// ---------------------------------------------------------------------------
// Definitions
// ---------------------------------------------------------------------------

Outcome ProcessDefinition(DAG p, DAG *result = nullptr) {
  return RunCheck([&] {
    DAG r = Simplify(p, 1, CurrentThreadState());
    if (result != nullptr) *result = r;
  });
}

struct DefinitionErrorCase {
  const char *label;
  ProcParts (*parts)();
  const char *error;
};

ProcParts RequiredAfterOptional() {
  ProcParts p;
  p.params = Seq(N("a"), Default(N("b"), I(1)), N("c"));
  return p;
}
ProcParts OptionalInOperator() {
  ProcParts p;
  p.params = Seq(Default(N("b"), I(1)));
  p.options = Seq(N("operator"));
  return p;
}
ProcParts ExpectedInOperator() {
  ProcParts p;
  p.params = Seq(Default(Typed("b", Call("expects", Seq(N("integer")))), I(1)));
  p.options = Seq(N("operator"));
  return p;
}
ProcParts SeqOfExpects() {
  ProcParts p;
  p.params = Seq(Typed("x", Call("seq", Seq(Call("expects", Seq(N("integer")))))));
  return p;
}
ProcParts SeqOfSeq() {
  ProcParts p;
  p.params = Seq(Typed("x", Call("seq", Seq(Call("seq", Seq(N("integer")))))));
  return p;
}
ProcParts LocalSelf() {
  ProcParts p;
  p.locals = Seq(N("_self"));
  return p;
}
ProcParts ReservedInDefault() {
  ProcParts p;
  p.params = Seq(Default(N("a"), N("nargs")));
  return p;
}
ProcParts PercentGlobal() {
  ProcParts p;
  p.globals = Seq(N("%"));
  return p;
}
ProcParts ParameterAndLocal() {
  ProcParts p;
  p.params = Seq(N("x"));
  p.locals = Seq(N("x"));
  return p;
}
ProcParts ParameterTwice() {
  ProcParts p;
  p.params = Seq(N("x"), N("x"));
  return p;
}
ProcParts LocalTwice() {
  ProcParts p;
  p.locals = Seq(N("y"), Typed("y", N("integer")));
  return p;
}
ProcParts LocalAndGlobal() {
  ProcParts p;
  p.locals = Seq(N("y"));
  p.globals = Seq(N("y"));
  return p;
}
ProcParts OptionalUneval() {
  ProcParts p;
  p.params = Seq(Default(Typed("x", N("uneval")), I(0)));
  return p;
}

const DefinitionErrorCase kDefinitionErrors[] = {
    {"required after optional", RequiredAfterOptional,
     "required parameter `c` cannot appear after optional or expected parameters"},
    {"optional in operator", OptionalInOperator, "optional parameters cannot be used in functional operators"},
    {"expected in operator", ExpectedInOperator, "expected parameters cannot be used in functional operators"},
    {"seq(expects)", SeqOfExpects, "`expects` and `seq` cannot be used together for parameter `x`"},
    {"seq(seq)", SeqOfSeq, "only one instance of `seq` can be used for parameter `x`"},
    {"local _self", LocalSelf, "cannot use reserved name `_self` as a local variable"},
    {"nargs in a default", ReservedInDefault, "cannot use reserved name `nargs` in a parameter declaration"},
    {"global %", PercentGlobal, "cannot use environment variable `%` as a global variable"},
    {"parameter and local", ParameterAndLocal, "parameter and local `x` have the same name"},
    {"parameter twice", ParameterTwice, "parameter `x` is declared more than once"},
    // The declarations (made before the name checks) report these first.
    {"local twice", LocalTwice, "declaration of local variable `y` masks an earlier local declaration"},
    {"local and global", LocalAndGlobal, "declaration of local variable `y` masks an earlier global declaration"},
    {"optional uneval", OptionalUneval, "optional parameter `x` cannot use `uneval` modifier"},
};

TEST(ProcedureDefinitions, Errors) {
  for (const DefinitionErrorCase &c : kDefinitionErrors) {
    DAG p = NewProc(c.parts());
    Outcome out = ProcessDefinition(p);
    EXPECT_EQ(out.code, kJumpError) << c.label;
    EXPECT_EQ(out.message, c.error) << c.label << ": " << out.message;
  }
}

// Locals already declared (no LIST around them): only the definition's own
// name checks see them.
TEST(ProcedureDefinitions, NameChecksOfDeclaredLocals) {
  struct Case {
    DAG locals, globals;
    const char *error;
  } cases[] = {
      {Seq(N("y"), Typed("y", N("integer"))), EmptyExpseq, "local `y` is declared more than once"},
      {Seq(N("y")), Seq(N("y")), "local and global `y` have the same name"},
      {Seq(I(3)), EmptyExpseq, "symbol or symbol::type expected in local list"},
      {EmptyExpseq, Seq(N("g"), N("g")), "global `g` is declared more than once"},
  };
  for (const Case &c : cases) {
    ProcParts parts;
    parts.globals = c.globals;
    DAG p = NewProc(parts);
    DagOp(p, 2) = c.locals;
    Outcome out = ProcessDefinition(p);
    EXPECT_EQ(out.code, kJumpError) << c.error;
    EXPECT_EQ(out.message, c.error);
  }
}

TEST(ProcedureDefinitions, AFailedDefinitionIsLeftAsWritten) {
  DAG p = NewProc(ParameterAndLocal());
  DAG locals = DagOp(p, 2);
  DAG params = DagOp(p, 1);
  Outcome out = ProcessDefinition(p);
  ASSERT_EQ(out.code, kJumpError);
  EXPECT_FALSE(IsSimplified(p));
  EXPECT_EQ(DagOp(p, 2), locals);
  EXPECT_TRUE(IsType(DagOp(p, 2), LIST));
  EXPECT_EQ(DagOp(p, 1), params);
  // The same failure again: the declarations were not skipped.
  Outcome again = ProcessDefinition(p);
  EXPECT_EQ(again.message, out.message);
}

TEST(ProcedureDefinitions, GlobalWarningsAndAccepted) {
  ProcParts parts;
  parts.params = Seq(N("_self"), N("a"));
  parts.globals = Seq(N("_Envfoo"));
  DAG result = nullptr;
  Outcome out = ProcessDefinition(NewProc(parts), &result);
  ASSERT_EQ(out.code, 0) << out.message;
  ASSERT_EQ(out.warnings.size(), 1u);
  EXPECT_EQ(out.warnings[0], "environment variable `_Envfoo` declared as a global variable");
  EXPECT_TRUE(IsSimplified(result));
  EXPECT_TRUE(result[0] & HeaderBit(49));
}

TEST(ProcedureDefinitions, KeywordParametersSortAfterPositional) {
  ProcParts parts;
  DAG group1 = new2(DagTypeBits(SET), Seq(Default(N("zeta"), I(1)), Default(N("Alpha"), I(2))));
  DAG group2 = new2(DagTypeBits(SET), Seq(Default(N("beta"), I(3))));
  parts.params = Seq(group1, N("x"), group2);
  DAG result = nullptr;
  Outcome out = ProcessDefinition(NewProc(parts), &result);
  ASSERT_EQ(out.code, 0) << out.message;
  DAG params = DagOp(result, 1);
  ASSERT_EQ(DagLength(params), 5u);
  EXPECT_EQ(DagOp(params, 1), N("x"));
  const char *expected[] = {"Alpha", "beta", "zeta"};
  for (int k = 0; k < 3; k++) {
    DAG d = DagOp(params, Word(k + 2));
    ASSERT_TRUE(IsType(d, ASSIGN));
    EXPECT_STREQ(DagText(DagOp(d, 1)), expected[k]);
  }
  EXPECT_TRUE(result[0] & HeaderBit(41));  // defaults need the general binder
}

TEST(ProcedureDefinitions, NextOutsideLoopInABody) {
  ProcParts parts;
  parts.body = new1(DagTypeBits(NEXT));
  Outcome out = ProcessDefinition(NewProc(parts));
  EXPECT_EQ(out.code, kJumpError);
  EXPECT_EQ(out.message, "next outside of loop");
}

TEST(ProcedureDefinitions, BodyIsBoundAndNumbered) {
  // y := x is statement 1, the IF 2, its branch 3, its else part 4.
  ProcParts parts;
  parts.params = Seq(N("x"));
  parts.locals = Seq(N("y"));
  DAG assignFirst = new3(DagTypeBits(ASSIGN), N("y"), N("x"));
  DAG ifTrue = new4(DagTypeBits(IF), N("true"), new3(DagTypeBits(ASSIGN), N("y"), I(1)),
                    new3(DagTypeBits(ASSIGN), N("y"), I(2)));
  parts.body = new3(DagTypeBits(STATSEQ), assignFirst, ifTrue);
  DAG info = new1(DagTypeBits(EXPSEQ));
  for (const char *t : {"L1", "L2", "L3", "L4", "L5"}) info = Append2(info, strinstall(t));
  parts.lineInfo = info;
  DAG result = nullptr;
  Outcome out = ProcessDefinition(NewProc(parts), &result);
  ASSERT_EQ(out.code, 0) << out.message;
  DAG body = DagOp(result, 5);
  ASSERT_TRUE(IsType(body, STATSEQ));
  ASSERT_EQ(DagLength(body), 3u);
  EXPECT_TRUE(IsType(DagOp(DagOp(body, 1), 1), LOCAL));
  EXPECT_TRUE(IsType(DagOp(DagOp(body, 1), 2), PARAM));
  EXPECT_EQ(DagOp(DagOp(body, 2), 2), I(1));
  DAG lines = DagOp(result, 10);
  ASSERT_EQ(DagLength(lines), 6u);
  const char *expected[] = {"L1", "L2", nullptr, "L4", nullptr};
  for (int k = 0; k < 5; k++) {
    if (expected[k] == nullptr)
      EXPECT_EQ(DagOp(lines, Word(k + 1)), EmptyExpseq) << k;
    else
      EXPECT_STREQ(DagText(DagOp(lines, Word(k + 1))), expected[k]) << k;
  }
}

TEST(ProcedureDefinitions, BreakInsideALoopOfTheBody) {
  ProcParts parts;
  DAG loop = new8(DagTypeBits(FOR), N("i"), I(1), I(1), I(3), N("true"), new1(DagTypeBits(BREAK)), N("false"));
  parts.body = loop;
  parts.locals = Seq(N("i"));
  DAG result = nullptr;
  Outcome out = ProcessDefinition(NewProc(parts), &result);
  ASSERT_EQ(out.code, 0) << out.message;
  EXPECT_TRUE(IsType(DagOp(result, 5), FOR));
  EXPECT_FALSE(DagOp(result, 5)[0] & HeaderBit(41));
}

// Options written in source are processed tolerantly by the grammar first.
TEST(ParsedProcedures, OptionsFromSource) {
  struct Case {
    const char *source;
    const char *error;    // "" when accepted
    const char *warning;  // "" when none
  } cases[] = {
      {"proc() option remember, remember; 1 end proc;", "", ""},
      {"proc() option inline, hfloat; 1 end proc;", kAtMostOne, ""},
      {"proc() option autocompile, remember; 1 end proc;", "", "remember tables are not used in compiled procedures"},
      // Raised while the grammar builds the procedure: the parse fails.
      {"proc() option trace = x; 1 end proc;", "parse failed", ""},
  };
  for (const Case &c : cases) {
    Outcome out = RunCheck([&] {
      DAG parsed = ParseString(c.source, 0, nullptr, 1);
      if (parsed == nullptr) KernelException("parse failed");
      Simplify(parsed, 1, CurrentThreadState());
    });
    EXPECT_EQ(out.message, c.error) << c.source;
    std::string warnings;
    for (const std::string &w : out.warnings) warnings += w;
    EXPECT_EQ(warnings, c.warning) << c.source;
  }
}

}  // namespace
