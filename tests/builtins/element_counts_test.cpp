// numelems, lowerbound and upperbound of an rtable, read from its bound
// pairs: the size of the index space and the ends per dimension.
#include "builtin_test_support.h"
#include "builtins/builtin_cases.h"
#include "rtable_test_support.h"

using namespace builtin_test;

namespace {

class ElementCounts : public BuiltinTest {};

TEST_F(ElementCounts, RtableSizeAndBounds) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG a = FloatArray({{-2, 3}, {1, 4}});
  DAG lower = Name("lowerbound"), upper = Name("upperbound");
  EXPECT_EQ(Print(NumElems(a, Name("numelems"), state)), "24");
  EXPECT_EQ(Print(IndexBound(a, ImmediateInt(1), false, lower, state)), "-2");
  EXPECT_EQ(Print(IndexBound(a, ImmediateInt(2), true, upper, state)), "4");
  EXPECT_EQ(Print(IndexBound(a, nullptr, false, lower, state)), "-2, 1");
  EXPECT_EQ(Print(IndexBound(a, nullptr, true, upper, state)), "3, 4");
  for (int d : {0, 3})
    EXPECT_EQ(Raised([&] { IndexBound(a, ImmediateInt(d), true, upper, state); }),
              "invalid input: specified dimension, " + std::to_string(d) + ", outside of bounds");
  DAG v = FloatArray({{0, 6}});
  EXPECT_EQ(Print(NumElems(v, Name("numelems"), state)), "7");
  EXPECT_EQ(Print(IndexBound(v, nullptr, true, upper, state)), "6");
}

}  // namespace
