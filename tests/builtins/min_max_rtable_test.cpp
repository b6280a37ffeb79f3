// max and min over float[8] rtables: the extreme of the stored doubles (ties
// keep the first, a NaN absorbs unless an infinity of the direction is seen,
// `defined` passes NaNs over), the rtable's value combined with the other
// arguments, and max[index] / min[index] answering the index in either order.
#include <cmath>

#include "builtin_test_support.h"
#include "builtins/builtin_cases.h"
#include "rtable_test_support.h"

using namespace builtin_test;

namespace {

class MinMaxRtables : public BuiltinTest {};

// max or min (by code) under the head written as text, on the arguments.
std::string MinMax(int code, const std::string &head, std::initializer_list<DAG> arguments) {
  DAG args = newl2(arguments.size() + 1, DagTypeBits(EXPSEQ));
  Word i = 1;
  for (DAG a : arguments) DagOp(args, i++) = a;
  std::string out;
  std::string error = Raised([&] {
    out = Print(EvalBuiltin(nullptr, args, NewBuiltinProcedure(code), Parse(head), code, CurrentThreadState()));
  });
  return error.empty() ? out : "Error, " + error;
}

constexpr int kMax = 381, kMin = 385;
const double kNaN = std::nan(""), kInf = INFINITY;

TEST_F(MinMaxRtables, ExtremeOfTheStoredDoubles) {
  DAG a = FloatArray({{1, 4}}, {3.5, 1.25, 7.0, 7.0});
  struct Row {
    int code;
    const char *head;
    const char *expected;
  } rows[] = {
      {kMax, "max", "7."},          {kMin, "min", "1.25"},     {kMax, "max[index]", "3"},
      {kMin, "min[index]", "2"},    {kMax, "max[defined]", "7."},
  };
  for (const Row &row : rows) EXPECT_EQ(MinMax(row.code, row.head, {a}), row.expected) << row.head;
  EXPECT_EQ(MinMax(kMax, "max", {a, Parse("10")}), "10");
  EXPECT_EQ(MinMax(kMin, "min", {Parse("2"), a}), "1.25");
  EXPECT_EQ(MinMax(kMax, "max", {a, Parse("\"a\"")}), "Error, cannot mix numeric and string arguments to max");
  // The answer is the one shared copy of the value.
  _ThreadLocalData *state = CurrentThreadState();
  DAG shared = Simplify(NewHFloat(7.0), 1, state);
  DAG args = new2(DagTypeBits(EXPSEQ), a);
  EXPECT_EQ(EvalBuiltin(nullptr, args, NewBuiltinProcedure(kMax), Name("max"), kMax, state), shared);
}

TEST_F(MinMaxRtables, NaNsAbsorbUnlessDefined) {
  DAG a = FloatArray({{1, 3}}, {1.0, kNaN, 2.0});
  EXPECT_EQ(MinMax(kMax, "max", {a}), "HFloat(undefined)");
  EXPECT_EQ(MinMax(kMax, "max[defined]", {a}), "2.");
  EXPECT_EQ(MinMax(kMin, "min[index]", {a}), "2");
  EXPECT_EQ(MinMax(kMin, "min[defined, index]", {a}), "1");
  DAG b = FloatArray({{1, 3}}, {kNaN, kInf, 2.0});
  EXPECT_EQ(MinMax(kMax, "max", {b}), "HFloat(infinity)");
  EXPECT_EQ(MinMax(kMax, "max[index]", {b}), "2");
  EXPECT_EQ(MinMax(kMin, "min[index]", {b}), "1");
  DAG c = FloatArray({{1, 2}}, {kNaN, kNaN});
  EXPECT_EQ(MinMax(kMax, "max[defined]", {c}), "-infinity");
  EXPECT_EQ(MinMax(kMax, "max[defined, index]", {c}), "Error, max value cannot be reached via a one-level index");
}

TEST_F(MinMaxRtables, IndexInEitherOrderAndEmptyRtables) {
  // Fortran order: the first index varies fastest.
  DAG f = FloatArray({{1, 2}, {0, 2}}, {1, 2, 3, 4, 9, 5});
  EXPECT_EQ(MinMax(kMax, "max[index]", {f}), "1, 2");
  EXPECT_EQ(MinMax(kMin, "min[index]", {f}), "1, 0");
  // C order: the last index varies fastest.
  DAG c = FloatArray({{1, 2}, {0, 2}}, {1, 2, 3, 4, 9, 5}, true);
  EXPECT_EQ(MinMax(kMax, "max[index]", {c}), "2, 1");
  DAG empty = FloatArray({{1, 0}}, {});
  EXPECT_EQ(MinMax(kMax, "max", {empty}), "-infinity");
  EXPECT_EQ(MinMax(kMin, "min[nodefault]", {empty, Parse("3")}), "3");
  EXPECT_EQ(MinMax(kMax, "max[index]", {empty}),
            "Error, invalid input: no index for max or min element of an empty Array");
}

TEST_F(MinMaxRtables, ComplexElementsWithZeroImaginaryParts) {
  DAG z = FloatArray({{1, 3}}, {1.5, 0.0, 4.0, -0.0, 2.0, 0.0}, false, RTABLE_COMPLEX);
  EXPECT_EQ(MinMax(kMax, "max", {z}), "4.-0.*I");
  EXPECT_EQ(MinMax(kMin, "min[index]", {z}), "1");
  EXPECT_EQ(MinMax(kMax, "max[index]", {z}), "2");
  // The answer is the one shared copy of the element.
  _ThreadLocalData *state = CurrentThreadState();
  DAG shared = Simplify(new3(DagTypeBits(COMPLEX), NewHFloat(4.0), NewHFloat(-0.0)), 1, state);
  DAG args = new2(DagTypeBits(EXPSEQ), z);
  EXPECT_EQ(EvalBuiltin(nullptr, args, NewBuiltinProcedure(kMax), Name("max"), kMax, state), shared);
  DAG w = FloatArray({{1, 2}}, {1.0, 0.0, 2.0, 1.0}, false, RTABLE_COMPLEX);
  EXPECT_EQ(MinMax(kMax, "max", {w}), "Error, complex argument to max/min");
}

}  // namespace
