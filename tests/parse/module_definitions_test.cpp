// Module definitions built with the constructors and processed as the
// simplifier hands them over: parameters, option order and rules, records,
// static variables, declared-name checks, load and unload options.
#include <cstring>

#include "scope_test_support.h"

using namespace scope_test;

namespace {

_ThreadLocalData *State() { return CurrentThreadState(); }

struct Processed {
  Outcome outcome;
  DAG module = nullptr;
  DAG lineInfo = nullptr;
};

Processed Process(DAG m) {
  Processed p;
  p.outcome = Trapped([&] {
    State()->StatementLevel = 0;
    p.module = ProcessModuleDefinition(m, 1, &p.lineInfo, State());
  });
  return p;
}

std::string Options(DAG m) { return Show(DagOp(m, 3)); }

TEST(ModuleDefinitions, ParametersAndReprocessing) {
  DAG withParameter = Module(EmptyExpseq, EmptyExpseq, Stats({}));
  DagOp(withParameter, 1) = Seq({N("p")});
  Processed bad = Process(withParameter);
  EXPECT_EQ(bad.outcome.message, "modules cannot have parameters");

  DAG m = Module(Seq({N("a")}), Seq({N("e")}), Stats({Assign(N("a"), N("e"))}));
  DagOp(m, 8) = Seq({strinstall("lines")});
  Processed once = Process(m);
  ASSERT_EQ(once.outcome.code, 0) << once.outcome.message;
  EXPECT_EQ(Show(DagOp(once.module, 1)), "EXPSEQ(thismodule)");
  EXPECT_EQ(Show(once.lineInfo), "EXPSEQ(\"lines\")");
  EXPECT_NE(Show(DagOp(once.module, 5)).find("ASSIGN(LOCAL(1), LOCAL(2))"), std::string::npos);
  EXPECT_EQ(Show(DagOp(once.module, 8)), "EXPSEQ");
  Processed again = Process(once.module);
  ASSERT_EQ(again.outcome.code, 0) << again.outcome.message;
  EXPECT_EQ(Show(DagOp(again.module, 1)), "EXPSEQ(thismodule)");
  EXPECT_EQ(Show(again.lineInfo), "EXPSEQ");
}

TEST(ModuleDefinitions, OptionOrderAndRules) {
  struct Case {
    std::initializer_list<DAG> written;
    const char *sorted;  // null when processing fails
    const char *message;
    size_t warnings;
  } cases[] = {
      {{N("packed"), N("record")}, "EXPSEQ(record, packed)", "", 0},
      {{N("trace"), N("record"), N("packed")}, nullptr, "a record cannot have any additional options", 0},
      {{N("record"), N("record")}, nullptr, "a record cannot have any additional options", 1},
      {{N("object"), N("package")}, nullptr,
       "a module can have at most one of the options object, package, or record", 0},
      {{N("packed")}, nullptr, "option packed can only be used with option record", 0},
      {{N("squeezed")}, nullptr, "option squeezed can only be used with option record", 0},
      {{N("record"), N("packed"), N("squeezed")}, nullptr,
       "a record cannot have both option packed and option squeezed", 0},
      {{N("mutable"), N("hfloat"), N("package")}, "EXPSEQ(package, hfloat, mutable)", "", 0},
      {{N("trace"), N("hfloat"), N("trace")}, "EXPSEQ(hfloat, trace)", "", 1},
  };
  for (const Case &c : cases) {
    DAG m = Module(EmptyExpseq, EmptyExpseq, Stats({}), Seq(c.written));
    Processed p = Process(m);
    if (c.sorted != nullptr) {
      EXPECT_EQ(p.outcome.code, 0) << p.outcome.message;
      EXPECT_EQ(Options(p.module), c.sorted);
    } else {
      EXPECT_EQ(p.outcome.message, c.message);
    }
    ASSERT_EQ(p.outcome.warnings.size(), c.warnings) << c.message;
    if (c.warnings) {
      EXPECT_NE(p.outcome.warnings[0].find("duplicate option"), std::string::npos);
    }
  }
}

TEST(ModuleDefinitions, RecordsHaveNoLocalsOrStatics) {
  DAG withLocal = Module(Seq({N("a")}), EmptyExpseq, Stats({}), Seq({N("record")}));
  EXPECT_EQ(Process(withLocal).outcome.message, "a record cannot have any local variables");
  DAG withStatic = Module(EmptyExpseq, Seq({Typed(N("s"), N("static"))}), Stats({}), Seq({N("record")}));
  EXPECT_EQ(Process(withStatic).outcome.message, "a record cannot have any static variables");
  // A record's exports skip the reserved-name and environment tests.
  DAG record = Module(EmptyExpseq, Seq({N("thisproc"), N("Digits")}), Stats({}), Seq({N("record")}));
  Processed p = Process(record);
  EXPECT_EQ(p.outcome.code, 0) << p.outcome.message;
}

TEST(ModuleDefinitions, ThreadLocalOnlyOnLocals) {
  DAG onExport = Module(EmptyExpseq, Seq({Typed(N("x"), N("thread_local"))}), Stats({}));
  EXPECT_EQ(Process(onExport).outcome.message, "type modifier thread_local can only be used on module locals");
  DAG onLocal = Module(Seq({Typed(N("x"), N("thread_local"))}), EmptyExpseq, Stats({}));
  EXPECT_EQ(Process(onLocal).outcome.code, 0);
}

TEST(ModuleDefinitions, StaticVariables) {
  DAG s = newLocalName("s", nullptr, EmptyExpseq);
  DagOp(s, 1) = I(5);
  DAG body = Stats({Assign(s, N("c")), Assign(N("a"), I(1))});
  DAG m = Module(Seq({N("a"), Typed(s, N("static")), Typed(N("c"), Call("static", {N("integer")}))}), Seq({N("e")}),
                 body);
  Processed p = Process(m);
  ASSERT_EQ(p.outcome.code, 0) << p.outcome.message;
  DAG r = p.module;
  ASSERT_EQ(DagLength(r), Word(13));
  EXPECT_EQ(Show(DagOp(r, 2)), "EXPSEQ(a)");
  EXPECT_EQ(Show(DagOp(r, 12)), "EXPSEQ(s, c)");
  DAG storage = DagOp(r, 10);
  ASSERT_EQ(DagLength(storage), Word(3));
  DAG s1 = DagOp(storage, 1), c1 = DagOp(storage, 2);
  ASSERT_TRUE(IsType(s1, NAME));
  EXPECT_NE(s1, s);
  EXPECT_STREQ(DagText(s1), "s");
  EXPECT_EQ(DagOp(s1, 1), nullptr);
  ASSERT_TRUE(IsType(c1, DCOLON));
  EXPECT_NE(DagOp(c1, 1), N("c"));
  EXPECT_EQ(Show(DagOp(c1, 2)), "integer");
  // nL = 1, nE = 1: s is LOCAL(3), c LOCAL(4).
  EXPECT_EQ(Show(DagOp(r, 5)), "STATSEQ(ASSIGN(LOCAL(3), LOCAL(4)), ASSIGN(LOCAL(1), 1))");
  EXPECT_EQ(ModuleLocalCount(r), 3);
  EXPECT_EQ(Show(ModuleLocalAt(r, 2)), "s");
}

TEST(ModuleDefinitions, DeclaredNameChecks) {
  struct Case {
    DAG locals, exports, globals;
    const char *message;
  } cases[] = {
      {EmptyExpseq, Seq({N("_self")}), EmptyExpseq, "cannot use reserved name `_self` as an exported variable"},
      {EmptyExpseq, Seq({N("thisproc")}), EmptyExpseq, "cannot use reserved name `thisproc` as an exported variable"},
      {Seq({N("_self")}), EmptyExpseq, EmptyExpseq, "cannot use reserved name `_self` as a local variable"},
      {Seq({N("a")}), Seq({N("a")}), EmptyExpseq, "export and local `a` have the same name"},
      {EmptyExpseq, Seq({N("a")}), Seq({N("a")}), "export and global `a` have the same name"},
      {EmptyExpseq, Seq({N("a"), N("a")}), EmptyExpseq, "export `a` is declared more than once"},
      {Seq({N("a"), N("a")}), EmptyExpseq, EmptyExpseq, "local `a` is declared more than once"},
      {Seq({N("a")}), EmptyExpseq, Seq({N("a")}), "local and global `a` have the same name"},
      {EmptyExpseq, Seq({N("Digits")}), EmptyExpseq, "cannot use environment variable `Digits` as an exported variable"},
      {EmptyExpseq, EmptyExpseq, Seq({N("%%")}), "cannot use environment variable `%%` as a global variable"},
      {EmptyExpseq, EmptyExpseq, Seq({N("g"), N("g")}), "global `g` is declared more than once"},
      {EmptyExpseq, EmptyExpseq, Seq({N("nargs")}), "cannot use reserved name `nargs` as a global variable"},
  };
  // Lists already filled, as in a definition read back: the checks of the
  // lists themselves, not those of the scoping tree, apply.
  for (const Case &c : cases) {
    DAG m = Module(c.locals, c.exports, Stats({}), EmptyExpseq, c.globals, EmptyExpseq, false);
    Processed p = Process(m);
    EXPECT_EQ(p.outcome.message, c.message);
  }
  DAG selfGlobal = Module(EmptyExpseq, EmptyExpseq, Stats({}), EmptyExpseq, Seq({N("_self")}), EmptyExpseq, false);
  EXPECT_EQ(Process(selfGlobal).outcome.code, 0);
  DAG envGlobal = Module(EmptyExpseq, EmptyExpseq, Stats({}), EmptyExpseq, Seq({N("Digits")}), EmptyExpseq, false);
  Processed p = Process(envGlobal);
  EXPECT_EQ(p.outcome.code, 0);
  ASSERT_EQ(p.outcome.warnings.size(), 1u);
  EXPECT_NE(p.outcome.warnings[0].find("environment variable `Digits` declared as a global variable"), std::string::npos);
}

TEST(ModuleDefinitions, LoadAndUnloadOptions) {
  DAG quoted = Module(EmptyExpseq, EmptyExpseq, Stats({}),
                      Seq({Eq(N("unload"), new2(DagTypeBits(UNEVAL), N("f")))}));
  Processed p = Process(quoted);
  ASSERT_EQ(p.outcome.code, 0) << p.outcome.message;
  EXPECT_EQ(Options(p.module), "EXPSEQ(EQUATION(unload, f))");
  DAG bad = Module(EmptyExpseq, EmptyExpseq, Stats({}), Seq({Eq(N("load"), I(3))}));
  EXPECT_EQ(Process(bad).outcome.message, "invalid value for option load");
}

TEST(ModuleDefinitions, StatementDeclarationsAndImplicitLocals) {
  DAG body = Stats({Call("_local", {Assign(N("a"), I(1))}), Call("_export", {N("f")}), Assign(N("f"), N("a")),
                    Assign(N("z"), I(2))});
  DAG m = Module(EmptyExpseq, EmptyExpseq, body);
  Processed p = Process(m);
  ASSERT_EQ(p.outcome.code, 0) << p.outcome.message;
  EXPECT_EQ(Show(DagOp(p.module, 2)), "EXPSEQ(a, z)");
  EXPECT_EQ(Show(DagOp(p.module, 4)), "EXPSEQ(f)");
  ASSERT_EQ(p.outcome.warnings.size(), 1u);
  EXPECT_NE(p.outcome.warnings[0].find("`z` is implicitly declared local"), std::string::npos);
}

TEST(ModuleDefinitions, NestedModuleOfAnEncryptedModule) {
  DAG inner = Module(EmptyExpseq, EmptyExpseq, Stats({}), Seq({N("trace")}));
  DAG outer = Module(Seq({N("Inner")}), EmptyExpseq, Stats({Assign(N("Inner"), inner)}), Seq({N("encrypted")}));
  Processed p = Process(outer);
  ASSERT_EQ(p.outcome.code, 0) << p.outcome.message;
  DAG statement = DagOp(p.module, 5);
  if (IsType(statement, STATSEQ)) statement = DagOp(statement, 1);
  DAG innerDone = IsType(statement, ASSIGN) ? DagOp(statement, 2) : nullptr;
  ASSERT_TRUE(IsType(innerDone, MODDEF)) << Show(DagOp(p.module, 5));
  EXPECT_EQ(Options(innerDone), "EXPSEQ(encrypted, trace)");
}

TEST(ModuleDefinitions, ExtractStaticDeclarations) {
  DAG list = Seq({N("a"), Typed(N("s"), N("static")), Typed(N("c"), Call("static", {N("integer")})),
                  Typed(N("d"), Call("static", {N("x"), N("y")}))});
  DAG slot = list;
  DAG collected = ExtractStaticDeclarations(&slot);
  EXPECT_EQ(Show(collected), "EXPSEQ(s, DCOLON(c, integer))");
  EXPECT_EQ(Show(slot), "EXPSEQ(a, DCOLON(d, FUNCTION(static, EXPSEQ(x, y))))");
  DAG none = Seq({N("a")});
  DAG slot2 = none;
  EXPECT_EQ(ExtractStaticDeclarations(&slot2), EmptyExpseq);
  EXPECT_EQ(slot2, none);
}

}  // namespace

namespace {

// A procedure as the parser leaves it: locals in a LIST, the positional count.
DAG ParsedProc(DAG params, DAG body) {
  DAG count = newBinary(2, 0);
  count[1] = Word(DagLength(params) - 1);
  DAG E = EmptyExpseq;
  return new11(DagTypeBits(PROC), params, new2(DagTypeBits(LIST), new1(DagTypeBits(EXPSEQ))), EmptyExpseq, E, body,
               E, E, E, count, E);
}

TEST(ModuleDefinitions, MethodSeesModuleLocalsLexically) {
  DAG method = ParsedProc(Seq({N("x")}), Stats({Call("g", {N("a"), N("x"), N("e")})}));
  DAG body = Stats({Call("_local", {N("a")}), Call("_export", {N("e")}), Assign(N("a"), I(1)), Assign(N("e"), method)});
  DAG m = Module(EmptyExpseq, EmptyExpseq, body);
  Processed p = Process(m);
  ASSERT_EQ(p.outcome.code, 0) << p.outcome.message;
  std::string shown = Show(DagOp(p.module, 5));
  EXPECT_NE(shown.find("ASSIGN(LOCAL(2), PROC)"), std::string::npos) << shown;
  DAG statements = DagOp(p.module, 5);
  DAG last = DagOp(statements, DagLength(statements) - 1);
  ASSERT_TRUE(IsType(last, ASSIGN));
  DAG proc = DagOp(last, 2);
  ASSERT_TRUE(IsType(proc, PROC));
  // The procedure processor may register pairs of its own first.
  DAG lexicals = DagOp(proc, 8);
  int64_t pa = 0;
  for (Word i = 1; i < DagLength(lexicals); i += 2)
    if (DagOp(lexicals, i) == N("a")) pa = int64_t(i + 1) / 2;
  ASSERT_GT(pa, 0) << Show(lexicals);
  EXPECT_NE(Show(lexicals).find("a, LOCAL(1), e, LOCAL(2)"), std::string::npos) << Show(lexicals);
  std::string call = "FUNCTION(g, EXPSEQ(LEXICAL(" + std::to_string(pa) + "), PARAM(1), LEXICAL(" +
                     std::to_string(pa + 1) + ")))";
  EXPECT_NE(Show(DagOp(proc, 5)).find(call), std::string::npos) << Show(DagOp(proc, 5));
}

}  // namespace
