// Full evaluation through eval: constants, global names with full and
// last-name evaluation and the last-name slot, locals one level deep, lists
// and sets, quoted expressions, statements that have no value, and the
// recursion limit.
#include <gtest/gtest.h>

#include "expression_eval_support.h"

namespace {

using namespace evaltest;

TEST(EvalDispatch, ConstantsComeBackAsTheSameWord) {
  DAG big = P("123456789012345678901234567890");
  for (DAG x : {I(5), P("2/3"), P("\"text\""), big, P("2.5")}) {
    DAG r = nullptr;
    ASSERT_EQ(RunTrapped([&] { r = eval(x, nullptr, State()); }), 0);
    EXPECT_EQ(r, x) << Show(x);
  }
}

TEST(EvalDispatch, UnsimplifiedConstantIsSimplified) {
  DAG r = new3(DagTypeBits(RATIONAL), I(1), I(2));
  DAG v = eval(r, nullptr, State());
  EXPECT_TRUE(IsSimplified(v));
  EXPECT_EQ(Show(v), "1/2");
}

TEST(EvalDispatch, GlobalProcedureEvaluatesToItsName) {
  DAG p = P("proc(x) x end proc");
  SetGlobal("edp", p);
  EXPECT_EQ(eval(N("edp"), nullptr, State()), N("edp"));
  DAG slot = nullptr;
  EXPECT_EQ(eval(N("edp"), &slot, State()), p);
  EXPECT_EQ(slot, N("edp"));
  SetGlobal("edp", nullptr);
}

TEST(EvalDispatch, TablesAndModuleDefinitionsEvaluateToTheirNames) {
  SetGlobalText("edt", "table()");
  SetGlobal("edt", new4(DagTypeBits(TABLE), nullptr, N("false"), newhashtab(8)));
  EXPECT_EQ(eval(N("edt"), nullptr, State()), N("edt"));
  SetGlobal("edt", nullptr);
}

static DAG MakeModule(bool object) {
  DAG options = object ? Seq({N("object")}) : EmptyExpseq;
  DAG moddef = newl2(10, DagTypeBits(MODDEF));
  for (Word i = 1; i < 10; i++) DagOp(moddef, i) = EmptyExpseq;
  DagOp(moddef, 3) = options;
  return new4(DagTypeBits(MODULE), EmptyExpseq, moddef, EmptyExpseq);
}

TEST(EvalDispatch, ObjectModulesEvaluateToThemselvesOtherModulesToTheName) {
  DAG object = MakeModule(true), plain = MakeModule(false);
  EXPECT_TRUE(IsObjectModule(object));
  EXPECT_FALSE(IsObjectModule(plain));
  SetGlobal("edo", object);
  SetGlobal("edm", plain);
  EXPECT_EQ(eval(N("edo"), nullptr, State()), object);
  EXPECT_EQ(eval(N("edm"), nullptr, State()), N("edm"));
  SetGlobal("edo", nullptr);
  SetGlobal("edm", nullptr);
}

TEST(EvalDispatch, ChainsOfGlobalNamesAreFollowed) {
  SetGlobal("eda", N("edb"));
  SetGlobal("edb", I(5));
  EXPECT_EQ(eval(N("eda"), nullptr, State()), I(5));
  DAG slot = nullptr;
  EXPECT_EQ(eval(N("eda"), &slot, State()), I(5));
  EXPECT_EQ(slot, N("edb"));
  SetGlobal("eda", nullptr);
  SetGlobal("edb", nullptr);
}

TEST(EvalDispatch, LocalsAreEvaluatedOneLevel) {
  DAG proc = P("proc() local a, b; a end proc");
  Activation frame(proc, {});
  DAG a = frame.Local(1), b = frame.Local(2);
  DagOp(a, 1) = b;
  DagOp(b, 1) = I(5);
  DAG ref = Body(proc);
  ASSERT_TRUE(IsType(ref, LOCAL));
  EXPECT_EQ(eval(ref, nullptr, State()), b);
  DAG slot = nullptr;
  EXPECT_EQ(eval(ref, &slot, State()), I(5));
  EXPECT_EQ(slot, b);
  DagOp(a, 1) = nullptr;
  EXPECT_EQ(eval(ref, nullptr, State()), a) << "an unassigned local is its own name";
  DagOp(a, 1) = P("proc(y) y end proc");
  EXPECT_EQ(eval(ref, nullptr, State()), a) << "a local procedure evaluates to the local's name";
}

TEST(EvalDispatch, QuotedCallHasItsFrameReferencesReplacedOnly) {
  DAG proc = P("proc(p) local q; 'g(p, q)' end proc");
  Activation frame(proc, {N("edz")});
  DagOp(frame.Local(1), 1) = I(7);
  DAG r = eval(Body(proc), nullptr, State());
  ASSERT_TRUE(IsType(r, FUNCTION));
  EXPECT_EQ(DagOp(r, 1), N("g"));
  EXPECT_EQ(DagOp(DagOp(r, 2), 1), N("edz"));
  EXPECT_EQ(DagOp(DagOp(r, 2), 2), frame.Local(1)) << "the local's name, not its value";
}

TEST(EvalDispatch, ListsAllocateOnlyWhenAnElementChanges) {
  DAG same = P("[edu, 2, \"s\"]");
  EXPECT_EQ(eval(same, nullptr, State()), same);
  SetGlobal("edu", I(4));
  DAG changed = eval(same, nullptr, State());
  EXPECT_NE(changed, same);
  EXPECT_EQ(Show(changed), "[4, 2, \"s\"]");
  EXPECT_EQ(Show(same), "[edu, 2, \"s\"]") << "the given list is untouched";
  SetGlobal("edu", nullptr);
  DAG set = P("{edv, 3}");
  EXPECT_EQ(eval(set, nullptr, State()), set);
}

TEST(EvalDispatch, RelationsAndSequencesEvaluateTheirOperands) {
  SetGlobal("edr", I(3));
  EXPECT_EQ(EvalText("edr = x"), "3 = x");
  EXPECT_EQ(EvalText("edr <> edr"), "3 <> 3");
  EXPECT_EQ(EvalText("edr .. 5"), "3 .. 5");
  DAG seq = Seq({N("edr"), N("y"), N("edr")});
  EXPECT_EQ(EvalShow(seq), "3, y, 3");
  DAG one = Seq({N("edr")});
  EXPECT_EQ(EvalShow(one), "3");
  EXPECT_EQ(eval(EmptyExpseq, nullptr, State()), EmptyExpseq);
  SetGlobal("edr", nullptr);
}

TEST(EvalDispatch, NodesWithoutValueRaise) {
  DAG hash = newhashtab(4);
  EXPECT_EQ(EvalShow(hash), "error: invalid expression for eval");
  DAG brk = new2(DagTypeBits(BREAK), EmptyExpseq);
  EXPECT_EQ(EvalShow(brk), "error: invalid expression for eval");
  DAG control = new2(DagTypeBits(CONTROL), I(0));
  EXPECT_EQ(EvalShow(control), "error: invalid expression for eval");
}

TEST(EvalDispatch, DeepChainsOfNamesHitTheRecursionLimit) {
  // A chain of names longer than a small stack limit allows.
  constexpr int kLinks = 4000;
  DAG previous = I(1);
  char text[32];
  for (int i = 0; i < kLinks; i++) {
    snprintf(text, sizeof text, "edchain%d", i);
    SetGlobal(text, previous);
    previous = N(text);
  }
  int64_t saved = StackLimit;
  StackLimit = 64 * 1024;
  _ThreadLocalData *state = State();
  EXPECT_EQ(EvalShow(previous), "error: too many levels of recursion");
  EXPECT_EQ(state->ErrorKind, kErrorRecursion);
  state->ErrorKind = kErrorInterrupted;  // another error under way: the check lets it go deeper
  DAG r = nullptr;
  int code = RunTrapped([&] { r = eval(previous, nullptr, state); });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(r, I(1));
  state->ErrorKind = 0;
  StackLimit = saved;
}

TEST(EvalDispatch, DeepSumsHitTheRecursionLimitNotTheMachineStack) {
  DAG x = N("edw");
  for (int i = 0; i < 200000; i++) x = new5(DagTypeBits(SUM), x, I(1), N("edq"), I(1));
  int64_t saved = StackLimit;
  StackLimit = 512 * 1024;
  EXPECT_EQ(EvalShow(x), "error: too many levels of recursion");
  State()->ErrorKind = 0;
  StackLimit = saved;
}

}  // namespace
