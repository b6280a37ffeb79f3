// Indexed names and one-level evaluation: unassigned bases, tables with the
// last-name rule, list selection with and without a second evaluation,
// _params and _options subscripts, and EvalOneLevel of locals and calls.
#include <gtest/gtest.h>

#include "expression_eval_support.h"

namespace {

using namespace evaltest;

DAG NewTable() { return new4(DagTypeBits(TABLE), nullptr, N("false"), newhashtab(16)); }
void Put(DAG table, DAG key, DAG value) { hashinsert((Word)key, (Word)value, DagOp(table, 3)); }

TEST(IndexedNames, UnassignedBaseKeepsTheIndexedName) {
  DAG x = P("inu[1]");
  EXPECT_EQ(eval(x, nullptr, State()), x);
  EXPECT_EQ(EvalIndexedName(x, nullptr, true, true, State()), nullptr);
  SetGlobal("ini", I(2));
  EXPECT_EQ(EvalText("inu[ini]"), "inu[2]");
  SetGlobal("ini", nullptr);
}

TEST(IndexedNames, TableEntriesAndTheLastNameRule) {
  DAG t = NewTable();
  DAG p = P("proc(y) y end proc");
  Put(t, I(1), p);
  Put(t, I(2), N("inv"));
  SetGlobal("int", t);
  SetGlobal("inv", I(7));
  DAG ref = P("int[1]");
  EXPECT_EQ(eval(ref, nullptr, State()), ref) << "a procedure entry gives the indexed name";
  DAG slot = nullptr;
  EXPECT_EQ(eval(ref, &slot, State()), p);
  EXPECT_EQ(Show(slot), "int[1]");
  EXPECT_EQ(EvalText("int[2]"), "7") << "an entry is evaluated fully";
  EXPECT_EQ(EvalText("int[3]"), "int[3]");
  EXPECT_EQ(EvalIndexedName(P("int[3]"), nullptr, true, true, State()), nullptr);
  SetGlobal("int", nullptr);
  SetGlobal("inv", nullptr);
}

TEST(IndexedNames, TableHeldInATableEntry) {
  // The inner table is reached through the indexed name that the last-name
  // rule leaves for the entry, so nested tables can be indexed directly.
  DAG outer = NewTable();
  DAG inner = NewTable();
  Put(inner, N("ink"), N("inw"));
  Put(outer, I(1), inner);
  SetGlobal("ino", outer);
  EXPECT_EQ(EvalText("ino[1]"), "ino[1]");
  EXPECT_EQ(EvalText("ino[1][ink]"), "inw");
  EXPECT_EQ(EvalText("ino[1][inz]"), "ino[1][inz]");
  EXPECT_EQ(EvalText("ino[2][ink]"), "ino[2][ink]");
  SetGlobal("ino", nullptr);
}

TEST(IndexedNames, ListSelection) {
  SetGlobal("inb", I(9));
  SetGlobalText("inL", "[ina, inb, inc]");
  EXPECT_EQ(EvalText("inL[2]"), "9") << "a selection from a name's list is evaluated";
  EXPECT_EQ(EvalText("[ina, inb, inc][2]"), "9");
  SetGlobal("inb", nullptr);
  SetGlobal("inL", nullptr);
  EXPECT_EQ(EvalText("0[5]"), "0");
}

TEST(IndexedNames, ParamsAndOptionsSubscripts) {
  DAG proc = P("proc(a, b, c) _params[-1] end proc");
  Activation frame(proc, {I(1), I(2), I(3)});
  EXPECT_EQ(EvalShow(Body(proc)), "3");
  DAG from2 = P("proc(a, b, c) [_params[2 .. ]] end proc");
  EXPECT_EQ(EvalShow(Body(from2)), "[2, 3]");
  DAG beyond = P("proc(a, b, c) _params[4] end proc");
  EXPECT_EQ(EvalShow(Body(beyond)), "error: invalid subscript selector for _params");
  DAG quoted = P("proc(a, b, c) _params['b'] end proc");
  EXPECT_EQ(EvalShow(Body(quoted)), "2");
}

TEST(IndexedNames, OneLevelEvaluation) {
  DAG proc = P("proc(p) local q; f(p), q end proc");
  Activation frame(proc, {N("inw")});
  DagOp(frame.Local(1), 1) = N("inname");
  SetGlobal("inname", I(1));
  SetGlobal("inw", I(2));
  DAG body = Body(proc);
  DAG call = DagOp(body, 1), local = DagOp(body, 2);
  EXPECT_EQ(EvalOneLevel(local), N("inname")) << "the local's value, one level deep";
  DAG r = EvalOneLevel(call);
  EXPECT_EQ(Show(r), "f(inw)") << "the parameter's value, nothing called or evaluated";
  EXPECT_EQ(EvalOneLevel(N("inw")), I(2));
  SetGlobal("inname", nullptr);
  SetGlobal("inw", nullptr);
}

}  // namespace
