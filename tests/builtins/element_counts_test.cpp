// numelems, lowerbound and upperbound of an rtable, read from its bound
// pairs: the size of the index space and the ends per dimension.
#include "builtin_test_support.h"
#include "builtins/builtin_cases.h"
#include "rtable/rtable.h"

using namespace builtin_test;

namespace {

class ElementCounts : public BuiltinTest {};

// A float[8] Array with the given (lower, upper) pairs.
DAG FloatArray(std::initializer_list<std::pair<int64_t, int64_t>> bounds) {
  Word d = bounds.size();
  DAG shape = newl2(kRtableBoundsWord + 2 * (d > 4 ? d : 4), DagTypeBits(RTABLE));
  shape[kRtableDataWord] = 0;
  DagOp(shape, kRtableDatatypeWord) = EmptyExpseq;
  DagOp(shape, kRtableIndexingWord) = EmptyExpseq;
  DagOp(shape, kRtableAttributesWord) = EmptyExpseq;
  SetRtableFlagBits(shape, d | (kRtableStorageRectangular << kRtableStorageShift) |
                               (kRtableDatatypeFloat8 << kRtableDatatypeShift));
  int64_t count = 1;
  Word i = kRtableBoundsWord;
  for (auto [lo, hi] : bounds) {
    DagOp(shape, i++) = ImmediateInt(lo);
    DagOp(shape, i++) = ImmediateInt(hi);
    count *= hi - lo + 1;
  }
  for (; i < DagLength(shape); i++) DagOp(shape, i) = ImmediateInt(0);
  DagOp(shape, kRtableCountWord) = ImmediateInt(count);
  RtableSettings settings;
  InitRtableSettings(&settings);
  settings.datatype = kRtableDatatypeFloat8;
  settings.dimensions = int(d);
  return CreateRtable(&settings, nullptr, shape, 0);
}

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
