// B[i, ...] := v and B(i, ...) := v in a procedure, with B a global, a local
// or a parameter holding dense rectangular data and every index a word (or a
// quick word sum), store without building the target; every answer and every
// element afterwards must be the general assignment's, which
// B[op([i, ...])] := v takes (its index is no plain word). Both are run on a
// fresh copy of each layout, in and out of bounds, counting from the end,
// with values that convert, that are refused, and that ask for an
// unassignment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../eval/statement_test_support.h"
#include "eval/eval.h"
#include "rtable_model_support.h"

namespace {

using rtable_test::DefaultSettings;
using rtable_test::Value;

using Bounds = std::vector<std::pair<int64_t, int64_t>>;

DAG Make(const std::vector<std::string> &options, const Bounds &b) {
  RtableSettings s = DefaultSettings();
  for (const std::string &o : options) EXPECT_EQ(ParseRtableOptions(Value(o), &s), 1) << o;
  s.numDims = (int32_t)b.size();
  int64_t bounds[2 * kRtableMaxDims] = {};
  for (size_t k = 0; k < b.size(); k++) bounds[2 * k] = b[k].first, bounds[2 * k + 1] = b[k].second;
  return CreateRtable(&s, nullptr, bounds, 0);
}

// "i1, i2, ..." for rank n.
std::string Names(int n) {
  std::string out;
  for (int k = 1; k <= n; k++) out += (k > 1 ? ", i" : "i") + std::to_string(k);
  return out;
}

// Every base in both forms, each written quickly and generally; each answers
// the rtable it stored into.
void DefineWriters(int n) {
  std::string i = Names(n);
  std::string text;
  for (const char *form : {"%s", "op([%s])"}) {
    char sub[128];
    snprintf(sub, sizeof sub, form, i.c_str());
    std::string tag = std::string(form)[0] == '%' ? "q" : "g";
    for (const char *open : {"[", "("}) {
      std::string close = open[0] == '[' ? "]" : ")";
      std::string kind = tag + (open[0] == '[' ? "b" : "c");
      text += kind + "global := proc(v, " + i + ") global A; A" + open + sub + close + " := v; A end proc: ";
      text += kind + "param := proc(B, v, " + i + ") B" + open + sub + close + " := v; B end proc: ";
      text += kind + "local := proc(v, " + i + ") local B; B := A; B" + open + sub + close + " := v; B end proc: ";
    }
  }
  ASSERT_EQ(eval_test::RunStatements(text).code, 0);
}

// The answer of one writer on a fresh copy of A0, with what A holds after.
std::string Write(const std::string &writer, const std::string &args) {
  eval_test::Eval("A := rtable(A0):");
  std::string answer = eval_test::Eval(writer + args + ");");
  return answer + " | " + eval_test::Eval("A;");
}

class QuickStores : public builtin_test::BuiltinTest {};

struct Layout {
  const char *name;
  std::vector<std::string> options;
  Bounds bounds;
};

TEST_F(QuickStores, EveryBaseStoresAsTheGeneralPath) {
  const std::vector<Layout> layouts = {
      {"Fortran Matrix", {"subtype = Matrix"}, {{1, 2}, {1, 3}}},
      {"C Matrix", {"subtype = Matrix", "order = C_order"}, {{1, 2}, {1, 3}}},
      {"Array from -1", {}, {{-1, 1}}},
      {"Vector", {"subtype = Vector[row]"}, {{1, 3}}},
      {"3-D C Array", {"order = C_order"}, {{0, 1}, {1, 2}, {2, 3}}},
      {"float[8] Matrix", {"subtype = Matrix", "datatype = float[8]"}, {{1, 2}, {1, 2}}},
      {"integer[1] Array", {"datatype = integer[1]"}, {{1, 3}}},
      {"read-only Array", {"readonly"}, {{1, 2}}},
      {"sparse Vector", {"subtype = Vector[column]", "storage = sparse"}, {{1, 3}}},
      {"empty Array", {}, {{1, 0}}},
  };
  // Values: numbers that convert, one refused by byte and float storage, a
  // name, and the target itself (an unassignment).
  const std::vector<std::string> values = {"7", "2.5", "300", "x", "'A[1]'"};
  _ThreadLocalData *state = CurrentThreadState();
  for (const Layout &l : layouts) {
    AssignFromKernel(naminstall("A0"), Make(l.options, l.bounds), state);
    int n = (int)l.bounds.size();
    DefineWriters(n);
    std::vector<std::vector<int64_t>> tuples = {{}};
    for (int k = 0; k < n; k++) {
      std::vector<std::vector<int64_t>> next;
      for (auto &t : tuples) {
        for (int64_t v = l.bounds[k].first - 1; v <= l.bounds[k].second + 1; v++) {
          next.push_back(t);
          next.back().push_back(v);
        }
        next.push_back(t);
        next.back().push_back(-1);
      }
      tuples = next;
    }
    for (auto &t : tuples) {
      std::string args;
      for (int k = 0; k < n; k++) args += ", " + std::to_string(t[k]);
      for (const std::string &value : values) {
        std::string v = value == "'A[1]'" && n == 1 && t[0] == 1 ? "'A[1]'" : value;
        for (const char *form : {"b", "c"})
          for (const char *base : {"global(", "param(A, ", "local("}) {
            std::string quick = Write(std::string("q") + form + base + v, args);
            std::string general = Write(std::string("g") + form + base + v, args);
            EXPECT_EQ(quick, general) << l.name << ": " << form << base << v << args << ")";
            if (l.name == std::string("Fortran Matrix") && v == "7" && args == ", 1, 2" && form[0] == 'b')
              EXPECT_EQ(quick, "Matrix(2, 3, [[0,7,0],[0,0,0]]) | Matrix(2, 3, [[0,7,0],[0,0,0]])") << base;
          }
      }
    }
  }
}

// The index may be a quick word sum (n + 1), and the call form then grows a
// one-dimensional rtable; an index that a global holds counts too.
TEST_F(QuickStores, WordSumsGrowAndGlobalIndicesCount) {
  ASSERT_EQ(eval_test::RunStatements("grow := proc(V, m) local W, n; W := V; for n from 0 to m - 1 do "
                                     "W(n + 1) := n^2 end do; W end proc: k := 2: "
                                     "setk := proc(v) global A, k; A[k] := v; A end proc:")
                .code,
            0);
  EXPECT_EQ(eval_test::Eval("grow(rtable(1..0), 5);"), "Array(1..5, [0,1,4,9,16])");
  EXPECT_EQ(eval_test::Eval("grow(rtable(1..0, datatype = float[8]), 3);"),
            "Array(1..3, [0.,1.,4.], datatype = float[8])");
  EXPECT_EQ(eval_test::Eval("A := rtable(1..3): setk(5);"), "Array(1..3, [0,5,0])");
  // The statement's value: the element's for the bracket form, the rtable's
  // for the call form (a procedure's last statement answers it).
  ASSERT_EQ(eval_test::RunStatements("lastb := proc(B) B[1] := 5 end proc: lastc := proc(B) B(1) := 5 end proc:").code,
            0);
  EXPECT_EQ(eval_test::Eval("lastb(rtable(1..2)), lastc(rtable(1..2));"), "5, Array(1..2, [5,0])");
}

// The value is evaluated after the target is read: a value whose evaluation
// rebinds the base or the index does not move the store.
TEST_F(QuickStores, TheTargetIsReadBeforeTheValue) {
  ASSERT_EQ(eval_test::RunStatements("A := rtable(1..3): C := rtable(1..3): "
                                     "moved := proc() global A, C; A := C; 9 end proc: "
                                     "w := proc() global A; A[2] := moved(); NULL end proc: "
                                     "r := proc() global A; local i, f; i := 1; f := proc() i := 3; 8 end proc; "
                                     "A[i] := f(); i end proc:")
                .code,
            0);
  EXPECT_EQ(eval_test::Eval("B := A: w(): B, C;"), "Array(1..3, [0,9,0]), Array(1..3, [0,0,0])");
  EXPECT_EQ(eval_test::Eval("A := rtable(1..3): r(), A;"), "3, Array(1..3, [8,0,0])");
}

// A refused value that is neither a number nor a string ends the rtable's
// literal-only state before the store fails, in every datatype, as the
// general call form does; a refused literal keeps it.
TEST_F(QuickStores, ARefusedStoreEndsTheLiteralOnlyStateAsTheGeneralPath) {
  ASSERT_EQ(eval_test::RunStatements("qw := proc(B, v) B(1) := v end proc: gw := proc(B, v) B(op([1])) := v end proc:")
                .code,
            0);
  for (const char *datatype : {"float[8]", "integer[1]", "complex[8]", "integer"})
    for (const char *value : {"x", "[1]", "\"s\""})
      for (const char *writer : {"qw", "gw"}) {
        std::string made = std::string("W := rtable(1..2, datatype = ") + datatype + "):";
        eval_test::Outcome o = eval_test::RunStatements(made + " W;");
        ASSERT_EQ(o.code, 0) << made;
        DAG W = o.result.value;
        ASSERT_TRUE(RtableIsLiteralOnly(W)) << datatype;
        std::string answer = eval_test::Eval(std::string(writer) + "(W, " + value + ");");
        EXPECT_EQ(answer.rfind("error: ", 0), 0u) << writer << " " << datatype << " " << value << ": " << answer;
        EXPECT_EQ(RtableIsLiteralOnly(W), value[0] == '"') << writer << " " << datatype << " " << value;
      }
}

}  // namespace
