// A[i, j] and A[i, j] := v in a procedure, over an rtable with one built-in
// shape, read and store through the I and IJ accessors; the general path,
// which A[op([i]), j] takes (its index is no plain word), goes through the
// sequence members. Over every shape and storage, both orders and two
// datatypes, read-only or not, at every position in and around the bounds,
// the two must give the same answers and refusals, and leave the same raw
// element slots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../eval/statement_test_support.h"
#include "eval/eval.h"
#include "rtable/accessor_selection.h"
#include "rtable_model_support.h"

namespace {

class QuickShaped : public builtin_test::BuiltinTest {};

// The raw slots of the rtable a name holds, one text per slot.
std::string Slots(const char *name) {
  eval_test::Outcome o = eval_test::RunStatements(std::string(name) + ";");
  if (o.code != 0 || !IsType(o.result.value, RTABLE)) return "not an rtable: " + o.text;
  DAG A = o.result.value;
  std::string out;
  int64_t n = RtableStorageSize(A);
  if (IsSparseStorageCode(RtableStorageCodeOf(A))) return "sparse";
  for (int64_t p = 0; p < n; p++) out += eval_test::Text(FetchRtablePos(A, p)) + ";";
  return out;
}

constexpr const char *kReaders =
    "qf := proc(B, i, j) B[i, j] end proc: gf := proc(B, i, j) B[op([i]), j] end proc: "
    "qf1 := proc(B, i) B[i] end proc: gf1 := proc(B, i) B[op([i])] end proc: "
    "qs := proc(B, v, i, j) B[i, j] := v end proc: gs := proc(B, v, i, j) B[op([i]), j] := v end proc: "
    "qs1 := proc(B, v, i) B[i] := v end proc: gs1 := proc(B, v, i) B[op([i])] := v end proc: "
    "ql := proc(v, i, j) local C; C := A; C[i, j] := v end proc: "
    "gl := proc(v, i, j) local C; C := A; C[op([i]), j] := v end proc: ";

struct Tally {
  int made = 0, compared = 0;
};


// Every position of -1..4 (x -1..4) with each value, quickly and generally on
// fresh rtables, then reads of every position of one filled generally.
void CompareLayout(const std::string &make, int rank, const std::vector<std::string> &values, Tally *run) {
  // Made afresh for every store: a copy by rtable(A0) is not simplified,
  // and a parameter's unsimplified value goes the general way.
  std::string fresh = "A := " + make + ":";
  if (eval_test::RunStatements(fresh).code != 0) return;
  run->made++;
  std::vector<std::vector<int>> positions;
  for (int i = 0; i <= 4; i++) {
    if (rank == 1) {
      positions.push_back({i});
      continue;
    }
    for (int j = 0; j <= 4; j++) positions.push_back({i, j});
  }
  // Counting from the end goes the general way in both forms.
  positions.push_back(rank == 1 ? std::vector<int>{-1} : std::vector<int>{-1, 2});
  auto args = [](const std::vector<int> &p) {
    std::string s;
    for (int k : p) s += ", " + std::to_string(k);
    return s;
  };
  for (const std::vector<int> &p : positions)
    for (const std::string &v : values) {
      std::string quickAnswer, generalAnswer, quickSlots, generalSlots;
      for (int general = 0; general < 2; general++) {
        std::string writer = std::string(general ? "g" : "q") + (rank == 1 ? "s1(A, " : "s(A, ");
        eval_test::Eval(fresh);
        std::string answer = eval_test::Eval(writer + v + args(p) + ");");
        (general ? generalAnswer : quickAnswer) = answer;
        (general ? generalSlots : quickSlots) = Slots("A");
      }
      EXPECT_EQ(quickAnswer, generalAnswer) << make << " := " << v << " at" << args(p);
      EXPECT_EQ(quickSlots, generalSlots) << make << " := " << v << " at" << args(p);
      if (rank == 2 && v == values[0]) {
        // A local holding the rtable stores as a parameter does.
        eval_test::Eval(fresh);
        std::string local = eval_test::Eval("ql(" + v + args(p) + ");");
        std::string localSlots = Slots("A");
        eval_test::Eval(fresh);
        EXPECT_EQ(local, eval_test::Eval("gl(" + v + args(p) + ");")) << make << " local at" << args(p);
        EXPECT_EQ(localSlots, Slots("A")) << make << " local at" << args(p);
      }
      run->compared++;
    }
  // One with whatever each position accepts of a value of its own, read
  // at every position: mirrored and implicit values.
  eval_test::Eval(fresh);
  for (const std::vector<int> &p : positions) {
    std::string v = std::to_string(10 * p[0] + (rank == 2 ? p[1] : 0) + 100);
    eval_test::Eval(std::string(rank == 1 ? "gs1(A, " : "gs(A, ") + v + args(p) + ");");
  }
  for (const std::vector<int> &p : positions) {
    std::string quick = eval_test::Eval(std::string(rank == 1 ? "qf1(A" : "qf(A") + args(p) + ");");
    std::string general = eval_test::Eval(std::string(rank == 1 ? "gf1(A" : "gf(A") + args(p) + ");");
    EXPECT_EQ(quick, general) << make << " read at" << args(p);
  }
}

TEST_F(QuickShaped, EveryShapeAndStorageAnswersAsTheGeneralPath) {
  ASSERT_EQ(eval_test::RunStatements(kReaders).code, 0);
  const std::vector<std::string> shapes2 = {
      "zero", "triangular[upper]", "triangular[lower]", "triangular[upper, unit]", "triangular[lower, unit]",
      "Hessenberg[upper]", "Hessenberg[lower]", "symmetric", "antisymmetric", "hermitian", "antihermitian",
      "scalar[5]", "identity", "diagonal", "constant[4]", "band[1, 0]", "band[0, 2]"};
  const std::vector<std::string> storages2 = {
      "", ", storage = rectangular", ", storage = triangular[upper]", ", storage = triangular[lower]",
      ", storage = triangular[upper, strict]", ", storage = triangular[lower, strict]",
      ", storage = Hessenberg[upper]", ", storage = Hessenberg[lower]", ", storage = band[1, 1]",
      ", storage = band[0, 2]", ", storage = diagonal", ", storage = empty", ", storage = scalar"};
  const std::vector<std::string> shapes1 = {"zero", "unit[2]", "constant[4]", "scalar[2, 5]", "identity",
                                            "diagonal", "symmetric", "band[0, 0]"};
  const std::vector<std::string> storages1 = {"", ", storage = rectangular", ", storage = diagonal",
                                              ", storage = empty", ", storage = scalar"};
  struct Kind {
    const char *options;
    std::vector<std::string> values;
  };
  const std::vector<Kind> kinds = {
      {"", {"5", "0", "1", "x", "1 + 2*I", "'A[1, 1]'"}},
      {", datatype = float[8]", {"4", "0", "1.", "x", "-0."}},
  };
  Tally run;
  // Fortran order with the general datatype, C order with float[8]: the
  // orders change the storages' maps, the datatypes the values' conversions.
  for (int c = 0; c < 2; c++) {
    const char *order = c == 0 ? "" : ", order = C_order";
    const Kind &k = kinds[c];
    for (const std::string &shape : shapes2) {
      for (const std::string &storage : storages2)
        CompareLayout("rtable(" + shape + ", 1..3, 1..3" + storage + order + k.options + ", subtype = Matrix)", 2,
                      k.values, &run);
      // Bounds from 0, where a shape allows them.
      CompareLayout("rtable(" + shape + ", 0..2, 0..2" + std::string(order) + k.options + ")", 2, k.values, &run);
    }
    for (const std::string &shape : shapes1)
      for (const std::string &storage : storages1)
        CompareLayout("rtable(" + shape + ", 1..3" + storage + order + k.options + ")", 1, k.values, &run);
  }
  // Read-only rtables refuse every store, in the refusal of the general path.
  for (const char *shape : {"symmetric", "triangular[upper]", "band[1, 1]"})
    CompareLayout(std::string("rtable(") + shape + ", 1..3, 1..3, readonly, subtype = Matrix)", 2, kinds[0].values,
                  &run);
  CompareLayout("rtable(unit[2], 1..3, readonly)", 1, kinds[0].values, &run);
  // Most combinations exist; a refused one is skipped.
  EXPECT_GT(run.made, 300);
  EXPECT_GT(run.compared, 20000);
}

#if KOVRA_CHECKS
// The checking build stops a shape's storage access at indices outside the
// bounds, which would address outside the element block: one layout per
// storage the shapes read, at positions just outside whose access reaches
// the storage (a mirrored position whose pair lies outside has no slot).
TEST_F(QuickShaped, CheckingBuildStopsStorageAccessOutsideTheBounds) {
  struct Case {
    const char *layout;
    std::vector<std::pair<int64_t, int64_t>> outside;
  };
  const Case cases[] = {
      {"rtable(symmetric, 1..2, 1..2, storage = rectangular)", {{0, 1}, {3, 1}, {1, 0}, {1, 3}}},
      {"rtable(triangular[upper], 1..2, 1..2)", {{0, 0}, {3, 3}, {0, 1}, {1, 3}}},
      {"rtable(symmetric, 1..2, 1..2, storage = triangular[lower], order = C_order)", {{0, 0}, {3, 3}, {1, 0}, {3, 1}}},
      {"rtable(band[1, 1], 1..2, 1..2, storage = band[1, 1])", {{0, 0}, {3, 3}, {0, 1}, {3, 2}}},
      {"rtable(diagonal, 1..2, 1..2)", {{0, 0}, {3, 3}}},
  };
  for (const Case &c : cases) {
    DAG r = eval_test::RunStatements(std::string(c.layout) + ";").result.value;
    ASSERT_TRUE(IsType(r, RTABLE)) << c.layout;
    RtableFetchIJAccessor fetch;
    SelectRtableFetchIJ(r, &fetch);
    for (auto [i, j] : c.outside)
      EXPECT_DEATH(fetch(r, i, j), "outside the bounds at \\(" + std::to_string(i) + ", " + std::to_string(j) + "\\)")
          << c.layout;
  }
}
#endif

}  // namespace
