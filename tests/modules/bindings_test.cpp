// Binding lists: the equations of a use statement's bindings (modules and
// their exports, the options no_modules and only_bind, the refusals), the
// merge that keeps lists sorted and refuses cycles, and the binary search
// past entries removed in place.
#include "../builtins/builtin_test_support.h"
#include "eval/execution.h"
#include "builtins/builtin_cases.h"
#include "modules/modules.h"

using namespace builtin_test;

namespace {

class Bindings : public BuiltinTest {
 protected:
  // A module instance whose exports are local names holding the values.
  static DAG Module(std::initializer_list<std::pair<const char *, DAG>> exports, Word bits = 0) {
    DAG names = newl2(exports.size() + 1, DagTypeBits(EXPSEQ));
    Word i = 1;
    for (auto &e : exports) DagOp(names, i++) = newLocalName(e.first, e.second, EmptyExpseq);
    DAG module = new4(DagTypeBits(MODULE), names, EmptyExpseq, EmptyExpseq);
    module[0] |= bits;
    return module;
  }
  static DAG Seq(std::initializer_list<DAG> items) {
    DAG s = newl2(items.size() + 1, DagTypeBits(EXPSEQ));
    Word i = 1;
    for (DAG x : items) DagOp(s, i++) = x;
    return s;
  }
  static DAG Eq(DAG a, DAG b) { return new3(DagTypeBits(EQUATION), a, b); }
  // The equations printed with their right sides' values.
  static std::string Shown(DAG equations) {
    std::string out;
    for (Word i = 1; i < DagLength(equations); i++) {
      DAG e = DagOp(equations, i);
      DAG target = DagOp(e, 2);
      bool local = IsType(target, NAME) && target != Name(DagText(target));
      DAG value = local ? GetNameValue(target) : target;
      std::string shown = IsType(value, MODULE) ? "a module" : Print(value);
      out += (i > 1 ? ", " : "") + Print(DagOp(e, 1)) + (local ? " -> " : " = ") + shown;
    }
    return out;
  }
};

TEST_F(Bindings, UseBindsTheExportsOfModulesAndTheEquationsGiven) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG inner = Module({{"h", ImmediateInt(3)}});
  assign(Name("mm"), Module({{"f", ImmediateInt(1)}, {"g", Name("u")}, {"sub", inner}}), state);
  EXPECT_EQ(Shown(BuildBindingEquations(Seq({Name("mm"), Eq(Name("k"), ImmediateInt(9))}), 1, 1)),
            "f -> 1, g -> u, sub -> a module, k = 9");
  EXPECT_EQ(Shown(BuildBindingEquations(Seq({Name("no_modules"), Name("mm")}), 1, 1)), "f -> 1, g -> u");
  DAG only = new2(DagTypeBits(LIST), Seq({Name("g")}));
  EXPECT_EQ(Shown(BuildBindingEquations(Seq({Eq(Name("only_bind"), only), Name("mm")}), 1, 1)), "g -> u");
}

TEST_F(Bindings, UseRefusesWhatCannotBeBound) {
  _ThreadLocalData *state = CurrentThreadState();
  assign(Name("empty"), Module({}), state);
  assign(Name("packed"), Module({{"x", ImmediateInt(1)}}, HeaderBit(41)), state);
  struct Case {
    DAG bindings;
    const char *message;
  };
  const Case cases[] = {
      {Name("mm"), "invalid USE statement"},
      {EmptyExpseq, "no bindings were specified or implied"},
      {Seq({Name("no_modules")}), "no bindings were specified or implied"},
      {Seq({Name("empty")}), "module `empty` has no exports"},
      {Seq({Name("nomodule")}), "`nomodule` is not a module or member"},
      {Seq({Name("packed")}), "cannot bind a packed or squeezed record"},
  };
  for (const Case &c : cases) EXPECT_EQ(Raised([&] { BuildBindingEquations(c.bindings, 1, 1); }), c.message);
}

TEST_F(Bindings, MergedListsAreSortedWithLaterBindingsWinning) {
  DAG a = Name("a"), b = Name("b"), c = Name("c");
  DAG list = MergeBindingLists(nullptr, Seq({Eq(c, ImmediateInt(1)), Eq(a, ImmediateInt(2))}), 1, 0);
  list = MergeBindingLists(list, Seq({Eq(b, ImmediateInt(3)), Eq(c, ImmediateInt(4))}), 1, 0);
  EXPECT_EQ(Print(list), "a = 2, b = 3, c = 4");
  EXPECT_EQ(Raised([&] { MergeBindingLists(list, Seq({Eq(a, b), Eq(b, a)}), 1, 0); }),
            "cycle created by addition of bindings: (a = b,b = a)");
  EXPECT_EQ(Raised([&] { MergeBindingLists(Seq({Eq(a, b)}), Seq({Eq(b, a)}), 1, 0); }),
            "cycle created by addition of bindings: b = a");
  // A name bound to a local name of its own spelling is no cycle.
  EXPECT_EQ(Raised([&] { MergeBindingLists(list, Seq({Eq(a, newLocalName("a", nullptr, EmptyExpseq))}), 1, 0); }), "");
}

TEST_F(Bindings, SearchSeesPastRemovedEntries) {
  DAG names[] = {Name("p1"), Name("p2"), Name("p3"), Name("p4"), Name("p5")};
  DAG list = newl2(6, DagTypeBits(EXPSEQ));
  for (Word i = 0; i < 5; i++) DagOp(list, i + 1) = Eq(names[i], ImmediateInt(int64_t(i)));
  DagOp(list, 3) = ImmediateInt(0);
  for (Word i = 0; i < 5; i++) {
    Word *entry = FindBinding(list, names[i], 0);
    if (i == 2) {
      EXPECT_EQ(entry, nullptr);
    } else {
      ASSERT_NE(entry, nullptr) << i;
      EXPECT_EQ((DAG)entry[2], ImmediateInt(int64_t(i)));
    }
  }
}

}  // namespace
