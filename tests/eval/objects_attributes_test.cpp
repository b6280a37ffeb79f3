// Objects in evaluation (operator methods of sums and products, the `[]`
// method of lists), attributes of nodes and the modulename attribute, and
// the restoring of evaluation contexts.
#include <gtest/gtest.h>

#include "eval/eval_internal.h"
#include "expression_eval_support.h"

namespace {

using namespace evaltest;

// An object whose members are the given (name, procedure text) pairs: the
// definition declares the global names, the instance holds copies of them.
DAG MakeObject(const std::vector<std::pair<const char *, const char *>> &members) {
  std::vector<DAG> exports, declared;
  for (auto &m : members) {
    exports.push_back(newLocalName(m.first, P(m.second), EmptyExpseq));
    declared.push_back(N(m.first));
  }
  DAG moddef = newl2(10, DagTypeBits(MODDEF));
  for (Word i = 1; i < 10; i++) DagOp(moddef, i) = EmptyExpseq;
  DagOp(moddef, 3) = Seq({N("object")});
  if (!declared.empty()) DagOp(moddef, 4) = Seq(declared);
  return new4(DagTypeBits(MODULE), Seq(exports), moddef, EmptyExpseq);
}

class ObjectsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char *n : {"obo", "obp", "obx"}) SetGlobal(n, nullptr);
  }
};

TEST_F(ObjectsTest, SumsCallThePlusMethodWithTheSequence) {
  SetGlobal("obo", MakeObject({{"+", "proc() [`plus`, nargs] end proc"}}));
  EXPECT_EQ(EvalText("obo + 1"), "[plus, 2]");
  EXPECT_EQ(EvalText("obo + obx + 1"), "[plus, 3]");
}

TEST_F(ObjectsTest, NegationAndScalingCallMinusOrTimes) {
  SetGlobal("obo", MakeObject({{"-", "proc(a) `neg` end proc"}, {"*", "proc(a, b) `times`(b) end proc"}}));
  EXPECT_EQ(EvalText("-obo"), "neg");
  EXPECT_EQ(EvalText("2*obo"), "times(2)");
  SetGlobal("obp", MakeObject({{"*", "proc(a, b) `times`(b) end proc"}}));
  EXPECT_EQ(EvalText("-obp"), "times(-1)");
}

TEST_F(ObjectsTest, ProductsCallTimesDivideAndPower) {
  SetGlobal("obo", MakeObject({{"*", "proc() `times`(nargs) end proc"},
                               {"/", "proc(a) `inverse` end proc"},
                               {"^", "proc(a, n) `power`(n) end proc"}}));
  EXPECT_EQ(EvalText("obo*obx^2"), "times(2)");
  EXPECT_EQ(EvalText("1/obo"), "inverse");
  EXPECT_EQ(EvalText("obo^3"), "power(3)");
}

TEST_F(ObjectsTest, SequenceAnswersBecomeSumsAndProducts) {
  SetGlobal("obo", MakeObject({{"+", "proc() obx, 5 end proc"}}));
  EXPECT_EQ(EvalText("obo + 1"), "obx+5");
  SetGlobal("obo", MakeObject({{"^", "proc(a, n) 7 end proc"}}));
  std::string kept = EvalText("obo*obx");
  EXPECT_EQ(kept.rfind("module", 0), 0u) << kept;
  EXPECT_NE(kept.find("*obx"), std::string::npos) << "no * method: the product stays, even with ^";
}

TEST_F(ObjectsTest, ListsOfObjectsCallTheBracketMethod) {
  SetGlobal("obo", MakeObject({{"[]", "proc() `list`(nargs) end proc"}}));
  EXPECT_EQ(EvalText("[1, obo, 3]"), "list(3)");
}

// A FOREIGN object whose descriptor answers applications, indexing and members.
DAG ForeignApply(DAG, DAG arguments, DAG procname) {
  return newFUNCTION(N("applied"), Seq({arguments, procname != nullptr ? procname : N("none")}));
}
DAG ForeignIndex(DAG, DAG index) { return newFUNCTION(N("indexed"), index); }
DAG ForeignMember(DAG, DAG name) { return newFUNCTION(N("member"), Seq({name})); }
const ForeignDescriptor kDescriptor = [] {
  ForeignDescriptor d = KernelForeignDescriptor();
  d.apply = ForeignApply;
  d.index = ForeignIndex;
  d.member = ForeignMember;
  return d;
}();

TEST(ForeignObjects, DescriptorCallbacksAnswerForTheObject) {
  DAG object = newForeign(2, 0);
  object[1] = reinterpret_cast<Word>(&kDescriptor);
  object[0] |= kSimplifiedBit;
  SetGlobal("obf", object);
  SetGlobal("obx", I(3));
  EXPECT_EQ(EvalText("obf(obx)"), "applied(3,none)") << "evaluated arguments, no procname";
  EXPECT_EQ(EvalText("obf[obx]"), "indexed(3)");
  EXPECT_EQ(EvalText("obf:-mem"), "member(mem)");
  DAG bare = newForeign(2, 0);
  bare[1] = kNoForeignDescriptor;
  bare[0] |= kSimplifiedBit;
  SetGlobal("obf", bare);
  DAG r = eval(P("obf[1]"), nullptr, State());
  ASSERT_TRUE(IsType(r, TABLEREF)) << "no descriptor: the object indexed, unevaluated";
  EXPECT_EQ(DagOp(r, 1), bare);
  SetGlobal("obf", nullptr);
  SetGlobal("obx", nullptr);
}

TEST(Attributes, WhereNodesKeepTheirAttributes) {
  EXPECT_EQ(GetAttributes(N("atnone")), EmptyExpseq);
  EXPECT_EQ(GetAttributes(P("2.5")), EmptyExpseq);
  EXPECT_EQ(GetAttributes(I(3)), EmptyExpseq);
  DAG name = newLocalName("atname", nullptr, Seq({N("a1"), N("a2")}));
  EXPECT_EQ(Show(GetAttributes(name)), "a1, a2");
  DAG list = new3(DagTypeBits(LIST), Seq({I(1)}), Seq({N("tag")}));
  EXPECT_EQ(Show(GetAttributes(list)), "tag");
  DAG moddef = newl2(10, DagTypeBits(MODDEF));
  for (Word i = 1; i < 10; i++) DagOp(moddef, i) = EmptyExpseq;
  DagOp(moddef, 3) = Seq({N("object")});
  DAG module = new4(DagTypeBits(MODULE), EmptyExpseq, moddef, EmptyExpseq);
  EXPECT_EQ(GetAttributes(module), N("object")) << "one option is unwrapped";
  EXPECT_EQ(Show(GetAttributes(P("proc() option remember; 1 end proc"))), "remember");
}

TEST(Attributes, ModuleNameAttribute) {
  DAG eq1 = new3(DagTypeBits(EQUATION), N("modulename"), N("M1"));
  DAG eq2 = new3(DagTypeBits(EQUATION), N("modulename"), N("M2"));
  DAG other = new3(DagTypeBits(EQUATION), N("other"), I(1));
  EXPECT_EQ(GetModuleNameAttribute(newLocalName("atp", nullptr, Seq({eq1, other}))), N("M1"));
  EXPECT_EQ(GetModuleNameAttribute(newLocalName("atp", nullptr, Seq({eq1, eq2}))), N("M2")) << "the later one wins";
  EXPECT_EQ(GetModuleNameAttribute(newLocalName("atp", nullptr, eq1)), N("M1"));
  EXPECT_EQ(GetModuleNameAttribute(newLocalName("atp", nullptr, EmptyExpseq)), nullptr);
  EXPECT_EQ(GetModuleNameAttribute(I(1)), nullptr);
}

TEST(EvalContexts, RestoringAFrameEmptiesEvalfsRememberTableWhenHandlersDiffer) {
  _ThreadLocalData *state = State();
  DAG evalf = N("evalf");
  DAG savedValue = DagOp(evalf, 1);
  DAG proc = ShallowCopyDag(P("proc(x) x end proc"));
  DAG table = newhashtab(8);
  hashinsert((Word)I(1), (Word)I(2), table);
  DagOp(proc, 4) = table;
  DagOp(evalf, 1) = proc;
  CatchFrame *top = state->currentCatchFrame;
  {
    Activation frame(P("proc() 1 end proc"), {});
    RestoreContext(top, state);
    EXPECT_EQ(CountHashEntries(table), 1) << "same handlers word: the results stay";
  }
  {
    Activation frame(P("proc() 1 end proc"), {});
    DAG env = PrivateEnvironment(state);
    DagOp(env, 9) = Seq({N("other")});
    RestoreContext(top, state);
    EXPECT_EQ(state->currentCatchFrame, top);
    EXPECT_EQ(CountHashEntries(table), 0) << "other handlers: the remembered results are emptied";
  }
  DagOp(evalf, 1) = savedValue;
}

}  // namespace
