// Scopes and binding on definitions built with the constructors: references
// of parameters, locals, exports and statics, lexical pairs through enclosing
// definitions, use-binding scopes, implicit locals and statement declarations.
#include <cstring>

#include "scope_test_support.h"

using namespace scope_test;

namespace {

_ThreadLocalData *State() { return CurrentThreadState(); }

TEST(BindScopedNames, ProcedureNamesAndSpecials) {
  DAG proc = Proc(Seq({N("x")}), Seq({N("y")}), EmptyExpseq);
  struct Case {
    const char *name;
    const char *bound;
  } cases[] = {{"x", "PARAM(1)"}, {"y", "LOCAL(1)"}, {"nargs", "PARAM(0)"}, {"procname", "PARAM(-2)"},
               {"args", "PARAM(-1)"}, {"thisproc", "PARAM(-10)"}, {"z", "z"}};
  for (const Case &c : cases) EXPECT_EQ(Show(BindScopedNames(N(c.name), proc, nullptr, 1, 1)), c.bound) << c.name;
  // Parameters only when asked for, locals likewise.
  EXPECT_EQ(Show(BindScopedNames(N("x"), proc, nullptr, 1, 0)), "x");
  EXPECT_EQ(Show(BindScopedNames(N("y"), proc, nullptr, 0, 1)), "y");
}

TEST(BindScopedNames, ModuleNumbersExportsThenStatics) {
  DAG m = New13(DagTypeBits(MODDEF), {Seq({N("thismodule")}), Seq({N("a"), N("b")}), EmptyExpseq,
                Seq({N("c"), Typed(N("d"), N("integer"))}), EmptyExpseq, EmptyExpseq, EmptyExpseq, EmptyExpseq,
                EmptyExpseq, Seq({N("s")}), EmptyExpseq, Seq({N("s")})});
  EXPECT_EQ(Show(BindScopedNames(N("d"), m, nullptr, 1, 1)), "LOCAL(4)");
  EXPECT_EQ(Show(BindScopedNames(N("s"), m, nullptr, 1, 1)), "LOCAL(5)");
  EXPECT_EQ(Show(BindScopedNames(N("thismodule"), m, nullptr, 1, 1)), "PARAM(1)");
  EXPECT_EQ(Show(BindScopedNames(N("_thismoduledefinition"), m, nullptr, 1, 1)), "PARAM(1)");
  EXPECT_EQ(ModuleLocalCount(m), 3);
  EXPECT_EQ(Show(ModuleLocalAt(m, 3)), "s");
  EXPECT_EQ(Show(ModuleExportAt(m, 2)), "d");
  EXPECT_EQ(Show(BindScopedNames(N("nargs"), m, nullptr, 1, 1)), "nargs");
}

TEST(BindScopedNames, KeywordAlternativesAndGlobals) {
  DAG key = Assign(new2(DagTypeBits(LIST), Seq({N("a"), N("b")})), I(1));
  DAG proc = Proc(Seq({N("p"), key}), EmptyExpseq, EmptyExpseq, Seq({N("g")}));
  EXPECT_EQ(Show(BindScopedNames(N("a"), proc, nullptr, 1, 1)), "PARAM(2)");
  EXPECT_EQ(Show(BindScopedNames(N("b"), proc, nullptr, 1, 1)), "PARAM(2)");
  EXPECT_EQ(Show(BindScopedNames(N("g"), proc, nullptr, 1, 1)), "g");
}

TEST(BindScopedNames, CopiesAndDoesNotChangeTheInput) {
  DAG proc = Proc(Seq({N("x")}), EmptyExpseq, EmptyExpseq);
  DAG sum = Call("f", {N("x"), N("w")});
  DAG bound = BindScopedNames(sum, proc, nullptr, 1, 1);
  EXPECT_EQ(Show(bound), "FUNCTION(f, EXPSEQ(PARAM(1), w))");
  EXPECT_EQ(Show(sum), "FUNCTION(f, EXPSEQ(x, w))");
}

TEST(BindScopedNames, ReferencesOutOfRange) {
  struct Case {
    DAG def;
    DAG ref;
    const char *message;
  } cases[] = {
      {Proc(EmptyExpseq, Seq({N("a"), N("b")}), EmptyExpseq), Ref(LOCAL, 3), "nameless local variable in procedure"},
      {Module(Seq({N("a")}), EmptyExpseq, EmptyExpseq, EmptyExpseq, EmptyExpseq, EmptyExpseq, false), Ref(LOCAL, 2),
       "nameless local variable in module"},
      {Proc(Seq({N("x")}), EmptyExpseq, EmptyExpseq), Ref(PARAM, 2), "nameless parameter in procedure or module"},
      {Proc(EmptyExpseq, EmptyExpseq, EmptyExpseq), Ref(LEXICAL, 1),
       "unbound lexically scoped identifier in procedure or module"},
  };
  for (const Case &c : cases) {
    Outcome out = Trapped([&] { BindScopedNames(Stats({c.ref}), c.def, nullptr, 1, 1); });
    EXPECT_EQ(out.code, kJumpError);
    EXPECT_EQ(out.message, c.message);
  }
  DAG proc = Proc(EmptyExpseq, Seq({N("a"), N("b")}), EmptyExpseq);
  EXPECT_EQ(Show(BindScopedNames(Ref(LOCAL, 2), proc, nullptr, 1, 1)), "LOCAL(2)");
  EXPECT_EQ(Show(BindScopedNames(Ref(PARAM, -3), proc, nullptr, 1, 1)), "PARAM(-3)");
}

TEST(BindScopedNames, ConditionGuardsTheNextStatement) {
  DAG proc = Proc(Seq({N("x")}), EmptyExpseq, EmptyExpseq);
  DAG body = Stats({N("a"), N("condition"), new3(DagTypeBits(LESSTHAN), I(0), N("x")), N("b")});
  EXPECT_EQ(Show(BindScopedNames(body, proc, nullptr, 1, 1)),
            "STATSEQ(a, condition, IF(NOT(LESSTHAN(0, PARAM(1))), FUNCTION(goto, EXPSEQ(TABLEREF(_stat, "
            "EXPSEQ(1))))), b)");
  DAG last = Stats({N("a"), N("condition")});
  EXPECT_EQ(Show(BindScopedNames(last, proc, nullptr, 1, 1)), "STATSEQ(a, condition)");
}

TEST(LexicalLookup, ParameterOfTheEnclosingProcedure) {
  DAG outer = Proc(Seq({N("a")}), Seq({N("f")}), EmptyExpseq);
  DAG inner = Proc(EmptyExpseq, EmptyExpseq, Stats({Call("g", {N("a"), N("other")})}));
  ProcedureScopeGuard scope(outer, 0, State());
  DefinitionScopeGuard definition(inner, nullptr, State());
  DAG body = RegisterLexicalNames(DagOp(inner, 5), inner, 0);
  EXPECT_EQ(Show(DagOp(inner, 8)), "EXPSEQ(a, PARAM(1))");
  EXPECT_EQ(Show(BindScopedNames(body, inner, nullptr, 1, 1)), "STATSEQ(FUNCTION(g, EXPSEQ(LEXICAL(-1), other)))");
}

TEST(LexicalLookup, ThreeLevelsAndGlobals) {
  DAG outermost = Proc(EmptyExpseq, Seq({N("w"), N("x"), N("g")}), EmptyExpseq);
  DAG middle = Proc(EmptyExpseq, EmptyExpseq, EmptyExpseq, Seq({N("g")}));
  DAG inner = Proc(EmptyExpseq, EmptyExpseq, Stats({N("x"), N("g")}));
  ProcedureScopeGuard s1(outermost, 0, State());
  ProcedureScopeGuard s2(middle, 0, State());
  DAG body = RegisterLexicalNames(DagOp(inner, 5), inner, 0);
  EXPECT_EQ(Show(DagOp(middle, 8)), "EXPSEQ(x, LOCAL(2))");
  EXPECT_EQ(Show(DagOp(inner, 8)), "EXPSEQ(x, LEXICAL(1))");
  EXPECT_EQ(Show(BindScopedNames(body, inner, nullptr, 1, 1)), "STATSEQ(LEXICAL(1), g)");
}

TEST(LexicalLookup, NegativePairsFoldOnReadingExceptThismodule) {
  DAG lexicals = Seq({N("a"), Ref(PARAM, 1), N("b"), Ref(PARAM, 1), N("thismodule"), Ref(PARAM, 1)});
  DAG proc = Proc(EmptyExpseq, EmptyExpseq, EmptyExpseq, EmptyExpseq, lexicals);
  EXPECT_EQ(Show(BindScopedNames(N("a"), proc, nullptr, 1, 1)), "LEXICAL(-1)");
  EXPECT_EQ(Show(BindScopedNames(N("b"), proc, nullptr, 1, 1)), "LEXICAL(-1)");
  EXPECT_EQ(Show(BindScopedNames(N("thismodule"), proc, nullptr, 1, 1)), "LEXICAL(-3)");
  // The list itself keeps all three pairs.
  EXPECT_EQ(DagLength(DagOp(proc, 8)), Word(7));
}

TEST(LexicalLookup, ThismoduledefinitionOutsideAndInsideAModule) {
  DAG outer = Proc(EmptyExpseq, EmptyExpseq, EmptyExpseq);
  DAG inner = Proc(EmptyExpseq, EmptyExpseq, Stats({N("_thismoduledefinition")}));
  {
    ProcedureScopeGuard scope(outer, 0, State());
    EXPECT_EQ(Show(RegisterLexicalNames(DagOp(inner, 5), inner, 0)), "STATSEQ(thismodule)");
  }
  DAG m = Module(EmptyExpseq, EmptyExpseq, EmptyExpseq, EmptyExpseq, EmptyExpseq, EmptyExpseq, false);
  DagOp(m, 1) = Seq({N("thismodule")});
  DAG method = Proc(EmptyExpseq, EmptyExpseq, Stats({N("_thismoduledefinition")}));
  ProcedureScopeGuard scope(m, 0, State());
  DAG body = RegisterLexicalNames(DagOp(method, 5), method, 0);
  EXPECT_EQ(Show(DagOp(method, 8)), "EXPSEQ(_thismoduledefinition, PARAM(1))");
  EXPECT_EQ(Show(BindScopedNames(body, method, nullptr, 1, 1)), "STATSEQ(LEXICAL(-1))");
}

TEST(LexicalLookup, ObjectMethodsSelectFromSelf) {
  DAG m = New13(DagTypeBits(MODDEF), {Seq({N("thismodule")}), Seq({N("a")}), Seq({N("object")}), Seq({N("e")}),
                EmptyExpseq, EmptyExpseq, EmptyExpseq, EmptyExpseq, N("Obj"), Seq({N("st")}), EmptyExpseq,
                Seq({N("st")})});
  struct Case {
    DAG params;
    const char *body;
    const char *lexicals;
  } cases[] = {
      {Seq({N("_self")}), "STATSEQ(MEMBER(_self, a), MEMBER(_self, e), st)", "EXPSEQ(st, LOCAL(3))"},
      {Seq({Typed(N("_self"), N("Obj"))}), "STATSEQ(MEMBER(_self, a), MEMBER(_self, e), st)", "EXPSEQ(st, LOCAL(3))"},
      {Seq({Typed(N("_self"), N("Other"))}), "STATSEQ(a, e, st)", "EXPSEQ(a, LOCAL(1), e, LOCAL(2), st, LOCAL(3))"},
      {Seq({N("q")}), "STATSEQ(a, e, st)", "EXPSEQ(a, LOCAL(1), e, LOCAL(2), st, LOCAL(3))"},
  };
  for (const Case &c : cases) {
    DAG method = Proc(c.params, EmptyExpseq, Stats({N("a"), N("e"), N("st")}));
    DefinitionScopeGuard moduleScope(m, N("Obj"), State());
    DefinitionScopeGuard methodScope(method, nullptr, State());
    ProcedureScopeGuard scope(m, 0, State());
    EXPECT_EQ(Show(RegisterLexicalNames(DagOp(method, 5), method, 1)), c.body);
    EXPECT_EQ(Show(DagOp(method, 8)), c.lexicals);
  }
}

TEST(ReferenceToName, ModuleExportsKeepTheirType) {
  DAG m = Module(Seq({Typed(N("a"), N("integer"))}), Seq({Typed(N("c"), N("float"))}), EmptyExpseq, EmptyExpseq,
                 EmptyExpseq, EmptyExpseq, false);
  ProcedureScopeGuard scope(m, 0, State());
  EXPECT_EQ(Show(ReferenceToName(Ref(LOCAL, 1), nullptr)), "a");
  EXPECT_EQ(Show(ReferenceToName(Ref(LOCAL, 2), nullptr)), "DCOLON(c, float)");
  EXPECT_EQ(Show(ReferenceToName(Member(Ref(LOCAL, 1), N("z")), nullptr)), "MEMBER(a, z)");
  struct Case {
    DAG ref;
    const char *message;
  } cases[] = {{Ref(LOCAL, 3), "invalid local on stack"},
               {Ref(PARAM, -1), "invalid parameter on stack"},
               {Ref(LEXICAL, 1), "invalid lexically scoped identifier on stack"}};
  for (const Case &c : cases) {
    Outcome out = Trapped([&] {
      ProcedureScopeGuard inner(m, 0, State());
      ReferenceToName(c.ref, nullptr);
    });
    EXPECT_EQ(out.message, c.message);
  }
}

TEST(BindingScopes, UseBindingsSeenUnlessShadowed) {
  ClearImaginaryUnitEquation(nullptr);
  DAG outer = Proc(EmptyExpseq, Seq({N("M")}), EmptyExpseq);
  BindingScopeRecord base{Seq({Eq(N("f"), Member(N("M"), N("f"))), Eq(N("h"), N("hh"))}), nullptr, 0};
  State()->BindingList = &base;
  ProcedureScopeGuard scope(outer, 0, State());
  {
    DAG shadowing = Proc(EmptyExpseq, Seq({N("f")}), EmptyExpseq);
    BindingScopeRecord r;
    BuildScope(shadowing, &r);
    EXPECT_EQ(Show(r.table), "EXPSEQ(0, EQUATION(h, MEMBER(EXPSEQ, hh)))");
    EXPECT_EQ(LookupBinding(r.table, N("f")), nullptr);
    EndScope(&r);
  }
  DAG plain = Proc(EmptyExpseq, EmptyExpseq, EmptyExpseq);
  BindingScopeRecord r;
  BuildScope(plain, &r);
  EXPECT_EQ(Show(DagOp(LookupBinding(r.table, N("f")), 2)), "MEMBER(LEXICAL(1), f)");
  EXPECT_EQ(Show(DagOp(plain, 8)), "EXPSEQ(M, LOCAL(1))");
  EXPECT_EQ(Show(DagOp(LookupBinding(r.table, N("h")), 2)), "MEMBER(EXPSEQ, hh)");
  EXPECT_EQ(Show(BindScopedNames(N("f"), plain, r.table, 1, 1)), "MEMBER(LEXICAL(1), f)");
  EndScope(&r);
  EXPECT_EQ(State()->BindingList, &base);
  ResetSimplifierState();
}

TEST(BindingScopes, ImaginaryUnitShadowedByALocal) {
  MakeImaginaryUnitEquation();
  BindingScopeRecord base{EmptyExpseq, nullptr, 0};
  State()->BindingList = &base;
  EXPECT_FALSE(BindingListIsEmpty(EmptyExpseq));
  EXPECT_EQ(LookupBinding(EmptyExpseq, N("I")), ImaginaryUnitEquation);
  DAG proc = Proc(EmptyExpseq, Seq({N("I")}), EmptyExpseq);
  BindingScopeRecord r;
  BuildScope(proc, &r);
  EXPECT_EQ(ImaginaryShadowCount(State()), 1);
  EXPECT_EQ(LookupBinding(r.table, N("I")), nullptr);
  EXPECT_TRUE(BindingListIsEmpty(r.table));
  EndScope(&r);
  EXPECT_EQ(ImaginaryShadowCount(State()), 0);
  BindingIterator it;
  ASSERT_TRUE(NewBindingIterator(&it, EmptyExpseq));
  EXPECT_EQ(*BindingIteratorCurrent(&it), ImaginaryUnitEquation);
  EXPECT_EQ(BindingIteratorNext(&it), nullptr);
  ClearImaginaryUnitEquation(nullptr);
  EXPECT_FALSE(NewBindingIterator(&it, EmptyExpseq));
  ResetSimplifierState();
}

TEST(ReservedNames, IndexesAndEnvironment) {
  EXPECT_EQ(Show(ReservedNameAt(-1)), "_self");
  EXPECT_EQ(Show(ReservedNameAt(14)), "thisproc");
  EXPECT_EQ(ReservedNameAt(15), nullptr);
  EXPECT_EQ(ReservedNameAt(-2), nullptr);
  EXPECT_TRUE(IsEnvironmentVariable(N("Digits")));
  EXPECT_TRUE(IsEnvironmentVariable(N("%%")));
  EXPECT_TRUE(IsEnvironmentVariable(N("_EnvX")));
  EXPECT_FALSE(IsEnvironmentVariable(N("Digit")));
  EXPECT_FALSE(IsEnvironmentVariable(N("x")));
}

// ---------------------------------------------------------------------------
// Implicit locals
// ---------------------------------------------------------------------------

struct ImplicitCase {
  const char *what;
  DAG body;
  const char *locals;
  int warnings;
};

TEST(ImplicitLocals, DeclaredNamesAndWarnings) {
  DAG inlineOptions = Seq({(DAG)(Word)(1 | (kOptionKindInline << kOptionKindShift))});
  DAG range = new3(DagTypeBits(RANGE), I(1), I(5));
  ImplicitCase cases[] = {
      {"x := 1", Stats({Assign(N("x"), I(1))}), "EXPSEQ(x)", 1},
      {"x[2] := 1", Stats({Assign(new3(DagTypeBits(TABLEREF), N("x"), Seq({I(2)})), I(1))}), "EXPSEQ(x)", 1},
      {"M:-b := 1", Stats({Assign(Member(N("M"), N("b")), I(1))}), "EXPSEQ", 0},
      {"(a, b) := f()", Stats({Assign(Seq({N("a"), N("b")}), Call("f", {}))}), "EXPSEQ(a, b)", 2},
      {"seq", Stats({Call("seq", {N("i"), Eq(N("i"), range)})}), "EXPSEQ(i)", 1},
      {"numelems", Stats({Call("seq", {N("x"), Eq(N("numelems"), I(4))})}), "EXPSEQ", 0},
      {"$ numelems", Stats({Call("$", {N("x"), Eq(N("numelems"), I(4))})}), "EXPSEQ(numelems)", 1},
      {"gcd", Stats({Call("gcd", {N("a"), N("b"), new2(DagTypeBits(UNEVAL), N("c")),
                                  new2(DagTypeBits(UNEVAL), N("d"))})}),
       "EXPSEQ(c, d)", 2},
      {"x += 1", Stats({Call("+=", {N("x"), I(1)})}), "EXPSEQ(x)", 1},
      {"assign", Stats({Call("assign", {N("y"), I(2)})}), "EXPSEQ(y)", 1},
      {"for i, v", Stats({new8(DagTypeBits(FOR), Seq({N("i"), N("v")}), I(1), I(1), I(3), N("true"),
                               Stats({}), N("false"))}),
       "EXPSEQ(i, v)", 2},
      {"nargs", Stats({Assign(N("nargs"), I(1)), Assign(N("thisproc"), I(1)), Assign(N("_self"), I(1))}),
       "EXPSEQ", 0},
      {"use", Stats({new3(DagTypeBits(USE), Seq({Eq(N("y"), Member(N("M"), N("y")))}),
                          Stats({Assign(N("y"), I(1))}))}),
       "EXPSEQ", 0},
      {"Digits", Stats({Assign(N("Digits"), I(20))}), "EXPSEQ", 0},
  };
  for (const ImplicitCase &c : cases) {
    DAG proc = Proc(EmptyExpseq, newl2(1, DagTypeBits(EXPSEQ)), c.body);
    Outcome out = Trapped([&] { CheckImplicitLocals(c.body, proc, nullptr, EmptyExpseq, 1); });
    EXPECT_EQ(out.code, 0) << c.what << out.message;
    EXPECT_EQ(Show(DagOp(proc, 2)), c.locals) << c.what;
    ASSERT_EQ(int(out.warnings.size()), c.warnings) << c.what;
    if (c.warnings > 0) {
      EXPECT_NE(out.warnings[0].find("is implicitly declared local"), std::string::npos);
    }
  }
  // In an inline procedure the index rule does not apply.
  DAG body = Stats({Call("seq", {N("i"), Eq(N("i"), range)})});
  DAG inlined = Proc(EmptyExpseq, newl2(1, DagTypeBits(EXPSEQ)), body);
  DagOp(inlined, 3) = inlineOptions;
  Outcome out = Trapped([&] { CheckImplicitLocals(body, inlined, nullptr, EmptyExpseq, 1); });
  EXPECT_TRUE(out.warnings.empty());
  EXPECT_EQ(Show(DagOp(inlined, 2)), "EXPSEQ");
}

TEST(ImplicitLocals, IfThenUsedAsValue) {
  struct Case {
    DAG body;
    size_t warnings;
  } cases[] = {
      {Stats({Assign(N("y"), new3(DagTypeBits(IF), N("c"), Stats({I(1)})))}), 1},
      {Stats({Assign(N("y"), new4(DagTypeBits(IF), N("c"), Stats({I(1)}), Stats({I(2)})))}), 0},
      {Stats({Assign(N("y"), new5(DagTypeBits(IF), N("c"), Stats({I(1)}), N("true"), Stats({I(2)})))}), 0},
      {Stats({new3(DagTypeBits(IF), N("c"), Stats({I(1)}))}), 0},
  };
  for (const Case &c : cases) {
    DAG proc = Proc(EmptyExpseq, Seq({N("y")}), c.body);
    Outcome out = Trapped([&] { CheckImplicitLocals(c.body, proc, nullptr, EmptyExpseq, 1); });
    ASSERT_EQ(out.warnings.size(), c.warnings) << Show(c.body);
    if (c.warnings) {
      EXPECT_NE(out.warnings[0].find("if-then with no else part used as expression"), std::string::npos);
    }
  }
}

// ---------------------------------------------------------------------------
// Declarations in statements
// ---------------------------------------------------------------------------

// Runs the declaration steps of a definition on its body; answers the error.
Outcome Declare(DAG def, DAG *rootOut = nullptr) {
  return Trapped([&] {
    DAG root = NewScopingTree();
    DAG uses = newhashtab(32);
    DeclareVariables(DagOp(def, 7), &DagOp(def, 5), 0, -7, def, nullptr, DagOp(def, 5), root, &uses, 0);
    DeclareVariables(DagOp(def, 2), &DagOp(def, 5), 0, -2, def, nullptr, DagOp(def, 5), root, &uses, 0);
    if (IsType(def, MODDEF))
      DeclareVariables(DagOp(def, 4), &DagOp(def, 5), 0, -4, def, nullptr, DagOp(def, 5), root, &uses, 0);
    ProcessStatementDeclarations(&DagOp(def, 5), def, nullptr, DagOp(def, 5), root, &uses, 2, nullptr);
    CommitDeclarations(def, root);
    CheckOutOfScopeUses(uses, def, nullptr, State());
    if (rootOut) *rootOut = root;
  });
}

DAG Local(std::initializer_list<DAG> items) { return Call("_local", items); }
DAG Global(std::initializer_list<DAG> items) { return Call("_global", items); }
DAG Export(std::initializer_list<DAG> items) { return Call("_export", items); }
DAG If(DAG c, DAG a, DAG b) { return new4(DagTypeBits(IF), c, a, b); }
DAG LoopBody(DAG var, DAG body) {
  return new8(DagTypeBits(FOR), var, I(1), I(1), I(3), N("true"), body, N("false"));
}

TEST(Declarations, ErrorsOfTheScopingTree) {
  struct Case {
    const char *what;
    bool module;
    DAG body;
    const char *message;
  } cases[] = {
      {"used before", false, Stats({Assign(N("x"), I(1)), Local({Assign(N("x"), I(2))})}),
       "local variable `x` is used out of scope"},
      {"branches uninitialised", false,
       Stats({If(N("c"), Stats({Local({Assign(N("t"), I(1))})}), Stats({Local({N("t")})}))}),
       "multiply declared local variable `t` must be initialized at each declaration"},
      {"masks", false, Stats({Local({Assign(N("t"), I(1))}), LoopBody(N("i"), Stats({Local({Assign(N("t"), I(2))})}))}),
       "declaration of local variable `t` masks an earlier local declaration"},
      {"redeclared as", false,
       Stats({If(N("c"), Stats({Local({Assign(N("x"), I(1))})}), Stats({Global({N("x")})}))}),
       "local variable `x` is redeclared as a global variable"},
      {"retyped", false,
       Stats({If(N("c"), Stats({Local({Assign(Typed(N("x"), N("integer")), I(1))})}),
                 Stats({Local({Assign(Typed(N("x"), N("float")), I(2))})}))}),
       "local variable `x`::integer is redeclared with type float"},
      {"nested export", true, Stats({If(N("c"), Stats({Export({N("f")})}), Stats({}))}),
       "export `f` declaration is not allowed in a nested statement"},
      {"export in procedure", false, Stats({Export({N("f")})}), "export declaration unexpected"},
      {"sequence", false, Stats({Local({Assign(Seq({N("a"), N("b")}), I(3))})}),
       "declaration of variable sequence must initialize to a function call"},
      {"loop variable after the loop", false,
       Stats({LoopBody(Local({N("i")}), Stats({N("i")})), Assign(N("y"), N("i"))}),
       "local variable `i` is used out of scope"},
  };
  for (const Case &c : cases) {
    DAG def = c.module ? Module(EmptyExpseq, EmptyExpseq, c.body, EmptyExpseq, EmptyExpseq, EmptyExpseq, false)
                       : Proc(EmptyExpseq, EmptyExpseq, c.body);
    Outcome out = Declare(def);
    EXPECT_EQ(out.code, kJumpError) << c.what;
    EXPECT_EQ(out.message.substr(0, strlen(c.message)), c.message) << c.what;
  }
}

TEST(Declarations, CommittedDeclarationsAndInitialisers) {
  DAG body = Stats({If(N("c"), Stats({Local({Assign(N("t"), I(1))})}), Stats({Local({Assign(N("t"), I(2))})})),
                    If(N("d"), Stats({Global({N("g")})}), Stats({Global({N("g")})})),
                    Local({Assign(N("x"), N("x"))}), Local({N("z")}),
                    Local({Assign(Seq({N("a"), N("b")}), Call("f", {}))})});
  DAG proc = Proc(EmptyExpseq, EmptyExpseq, body);
  Outcome out = Declare(proc);
  ASSERT_EQ(out.code, 0) << out.message;
  EXPECT_EQ(Show(DagOp(proc, 2)), "EXPSEQ(t, x, z, a, b)");
  EXPECT_EQ(Show(DagOp(proc, 7)), "EXPSEQ(g)");
  EXPECT_EQ(Show(DagOp(proc, 5)),
            "STATSEQ(IF(c, STATSEQ(ASSIGN(t, 1)), STATSEQ(ASSIGN(t, 2))), IF(d, STATSEQ(FUNCTION(_global, EXPSEQ)), "
            "STATSEQ(FUNCTION(_global, EXPSEQ))), FUNCTION(_local, EXPSEQ), FUNCTION(_local, EXPSEQ), "
            "ASSIGN(EXPSEQ(a, b), FUNCTION(f, EXPSEQ)))");
}

TEST(Declarations, NotAllowedInAParameterDeclaration) {
  DAG proc = Proc(EmptyExpseq, EmptyExpseq, Stats({}));
  DAG param = Assign(N("p"), Local({N("y")}));
  Outcome out = Trapped([&] {
    DAG root = NewScopingTree();
    DAG uses = newhashtab(32);
    ProcessStatementDeclarations(&DagOp(param, 2), proc, nullptr, param, root, &uses, 0, "parameter declaration");
  });
  EXPECT_EQ(out.message, "declaration of `y` not allowed within parameter declaration");
}

}  // namespace
