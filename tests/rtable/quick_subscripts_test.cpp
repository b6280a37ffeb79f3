// A[i, ...] with word indices on a global, a local or a parameter reads dense
// rectangular elements in place; every answer must be the general subscript
// path's, which A[op([i, ...])] takes (its index is no plain word). Both are
// compared on each layout, in and out of bounds, counting from the end, and
// on elements that a global's evaluation changes or that stand as the
// indexed name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../eval/statement_test_support.h"
#include "eval/eval.h"
#include "rtable/accessor_selection.h"
#include "rtable_model_support.h"

namespace {

using rtable_test::DefaultSettings;
using rtable_test::Value;

using Bounds = std::vector<std::pair<int64_t, int64_t>>;

DAG Make(const std::vector<std::string> &options, const Bounds &b, const std::string &function = "") {
  RtableSettings s = DefaultSettings();
  for (const std::string &o : options) EXPECT_EQ(ParseRtableOptions(Value(o), &s), 1) << o;
  s.numDims = (int32_t)b.size();
  if (!function.empty()) s.indexFunctions = new2(DagTypeBits(EXPSEQ), builtin_test::Parse(function));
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

// The three bases, each read in the quick form and the general form.
void DefineReaders(int n) {
  std::string i = Names(n);
  std::string text;
  for (const char *form : {"%s", "op([%s])"}) {
    char sub[128];
    snprintf(sub, sizeof sub, form, i.c_str());
    std::string tag = std::string(form)[0] == '%' ? "q" : "g";
    text += tag + "global := proc(" + i + ") A[" + sub + "] end proc: ";
    text += tag + "param := proc(B, " + i + ") B[" + sub + "] end proc: ";
    text += tag + "local := proc(" + i + ") local B; B := A; B[" + sub + "] end proc: ";
  }
  ASSERT_EQ(eval_test::RunStatements(text).code, 0);
}

class QuickSubscripts : public builtin_test::BuiltinTest {};

struct Layout {
  const char *name;
  std::vector<std::string> options;
  Bounds bounds;
  std::string function;
};

TEST_F(QuickSubscripts, EveryBaseAnswersAsTheGeneralPath) {
  ASSERT_EQ(eval_test::RunStatements("x := 5: y := 7: ").code, 0);
  const std::vector<Layout> layouts = {
      {"Fortran Matrix", {"subtype = Matrix"}, {{1, 3}, {1, 4}}, ""},
      {"C Matrix", {"subtype = Matrix", "order = C_order"}, {{1, 3}, {1, 4}}, ""},
      {"Array from -2", {}, {{-2, 2}}, ""},
      {"Vector", {"subtype = Vector[column]"}, {{1, 5}}, ""},
      {"3-D C Array", {"order = C_order"}, {{0, 1}, {1, 3}, {2, 3}}, ""},
      {"3-D Fortran Array", {}, {{0, 1}, {1, 3}, {2, 3}}, ""},
      {"float[8] C Matrix", {"subtype = Matrix", "datatype = float[8]", "order = C_order"}, {{1, 2}, {1, 3}}, ""},
      {"sparse Matrix", {"subtype = Matrix", "storage = sparse"}, {{1, 3}, {1, 3}}, ""},
      {"symmetric Matrix", {"subtype = Matrix"}, {{1, 3}, {1, 3}}, "symmetric"},
      {"empty Array", {}, {{1, 0}, {1, 2}}, ""},
  };
  // Stored by flat count (a shape's elements are left as made: its accessor
  // may not be built), cycling: unevaluated names and sums, a procedure,
  // a table, numbers and a string.
  const std::vector<std::string> elements = {"x", "y + 1", "proc() 1 end proc", "table([1 = 2])", "2.5", "7",
                                             "\"s\"", "2/3", "z", "3 + 4*I"};
  _ThreadLocalData *state = CurrentThreadState();
  for (const Layout &l : layouts) {
    DAG A = Make(l.options, l.bounds, l.function);
    int n = (int)l.bounds.size();
    bool hardware = RtableDatatypeCodeOf(A) != RTABLE_DAG;
    // Every index tuple from one below to one above each dimension's bounds,
    // and counting from the end.
    std::vector<std::vector<int64_t>> tuples = {{}};
    for (int k = 0; k < n; k++) {
      std::vector<std::vector<int64_t>> next;
      for (auto &t : tuples)
        for (int64_t v = l.bounds[k].first - 1; v <= l.bounds[k].second + 1; v++) {
          next.push_back(t);
          next.back().push_back(v);
        }
      for (auto &t : tuples) {
        next.push_back(t);
        next.back().push_back(-1);
      }
      tuples = next;
    }
    size_t count = 0;
    for (auto &t : tuples) {
      bool inside = true;
      for (int k = 0; k < n; k++) inside = inside && t[k] >= l.bounds[k].first && t[k] <= l.bounds[k].second;
      if (!inside || l.function == "symmetric") continue;
      std::string e = hardware ? std::to_string(1.5 + (double)count) : elements[count % elements.size()];
      count++;
      DAG seq = newl2(Word(n) + 1, DagTypeBits(EXPSEQ));
      for (int k = 0; k < n; k++) DagOp(seq, Word(k) + 1) = NewInteger(t[k]);
      DAG v = Simplify(e.find("proc") == 0 || e.find("table") == 0 ? Value(e) : builtin_test::Parse(e), 1, state);
      StoreRtableSeq(A, seq, v);
    }
    AssignFromKernel(naminstall("A"), A, state);
    DefineReaders(n);
    for (auto &t : tuples) {
      std::string args;
      for (int k = 0; k < n; k++) args += (k ? ", " : "") + std::to_string(t[k]);
      for (const char *base : {"global(", "param(A, ", "local("}) {
        std::string quick = eval_test::Eval(std::string("q") + base + args + ");");
        std::string general = eval_test::Eval(std::string("g") + base + args + ");");
        EXPECT_EQ(quick, general) << l.name << ": " << base << args << ")";
      }
    }
  }
  // Every reader reaches the rtable through A's evaluation, which marks its
  // entries as awaiting evaluation: the global's and the parameter's element
  // is evaluated fully, the local's one level (x's value either way).
  DAG V = Make({}, {{1, 2}});
  StoreRtableSeq(V, builtin_test::Args("1"), Simplify(builtin_test::Parse("x"), 1, state));
  StoreRtableSeq(V, builtin_test::Args("2"), Value("proc() 1 end proc"));
  AssignFromKernel(naminstall("A"), V, state);
  DefineReaders(1);
  EXPECT_EQ(eval_test::Eval("qglobal(1), qlocal(1), qparam(A, 1);"), "5, 5, 5");
  EXPECT_EQ(eval_test::Eval("qglobal(2), qlocal(2);"), "A[2], B[2]");
  // Later tests in the same process read x and y as names.
  ASSERT_EQ(eval_test::RunStatements("x := 'x': y := 'y':").code, 0);
}

}  // namespace
