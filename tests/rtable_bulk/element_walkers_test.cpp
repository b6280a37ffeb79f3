// The element walkers against what they must offer: the values and calls of
// the shape short cuts of the count walk, the stop at a 0 answer, the roads
// of the map (kept storage, rectangular result, memoized images of 0 and 1,
// the zero rules of the two sparse forms) and the adapters' index handling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "rtable/bulk/bulk.h"
#include "numbers/numbers.h"
#include "rtable/rtable_record.h"

namespace {

using builtin_test::Args;
using builtin_test::Print;
using builtin_test::Raised;

class ElementWalkers : public builtin_test::BuiltinTest {};

DAG Rtable(const std::string &text) { return DagOp(Args(text), 1); }

// The values a value walk offered, in order; stopAt answers 0 on that call.
struct Offered {
  std::vector<std::string> values;
  int64_t stopAt = -1;
};
int64_t Offer(void *data, DAG value) {
  auto *o = static_cast<Offered *>(data);
  o->values.push_back(Print(value));
  return (int64_t)o->values.size() == o->stopAt ? 0 : 1;
}

std::string Joined(const std::vector<std::string> &v) {
  std::string s;
  for (const auto &x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

struct CountCase {
  const char *rtable;
  const char *offered;
};

TEST_F(ElementWalkers, CountOffersWhatEachShapeFixes) {
  const CountCase cases[] = {
      {"rtable(identity, 1..3, 1..5)", "1 1 1"},
      {"rtable(zero, 1..3, 1..3)", ""},
      {"rtable(constant[7], 1..2, 1..3)", "7 7 7 7 7 7"},
      {"rtable(scalar[2, 5], 1..3)", "5"},
      // The value on the diagonal, then the zero of the rest once.
      {"rtable(scalar[9], 1..2, 1..3)", "9 9 0"},
      {"rtable(scalar[9], 1..1, 1..1)", "9"},
      {"rtable(unit[2], 1..3)", "1"},
      {"rtable(triangular[upper, unit], 1..2, 1..2, [[5, 6], [0, 7]])", "1 1 6"},
      // Dense data from the first element in storage order, whatever the datatype.
      {"rtable(1..2, 1..2, [[1, 2], [3, 4]])", "1 3 2 4"},
      {"rtable(1..2, 1..2, [[1, 2], [3, 4]], datatype = integer[1], order = C_order)", "1 2 3 4"},
      {"rtable(1..4, {2 = x}, storage = sparse)", "x 0"},
  };
  for (const auto &c : cases) {
    DAG r = Rtable(c.rtable);
    Offered o;
    EXPECT_EQ(CountRtableEntries(r, Offer, &o), 1) << c.rtable;
    EXPECT_EQ(Joined(o.values), c.offered) << c.rtable;
  }
}

TEST_F(ElementWalkers, ACountStopsAtTheFirstZeroAnswer) {
  const char *rtables[] = {"rtable(constant[7], 1..2, 1..3)", "rtable(identity, 1..3, 1..3)",
                           "rtable(scalar[9], 1..2, 1..3)", "rtable(unit[1], 1..3)",
                           "rtable(scalar[1, 4], 1..2)",   "rtable(1..3, [1, 2, 3])",
                           "rtable(symmetric, 1..2, 1..2)"};
  for (const char *text : rtables) {
    Offered o;
    o.stopAt = 1;
    EXPECT_EQ(CountRtableEntries(Rtable(text), Offer, &o), 0) << text;
    EXPECT_EQ(o.values.size(), 1u) << text;
  }
}

TEST_F(ElementWalkers, AHugeConstantIndexSpaceOverflows) {
  DAG r = Rtable("rtable(constant[1], 1..2^40, 1..2^40)");
  Offered o;
  EXPECT_EQ(Raised([&] { CountRtableEntries(r, Offer, &o); }), "overflow in index operation");
}

// The map's callbacks: x -> x + 1, x -> 2x, the count of calls, and a stop.
struct MapCalls {
  int64_t calls = 0;
  int kind = 0;  // 0: x + 1, 1: 2 x, 2: identity
  int64_t stopAt = -1;
};
int MapOne(void *data, DAG *slot) {
  auto *m = static_cast<MapCalls *>(data);
  if (++m->calls == m->stopAt) return 0;
  _ThreadLocalData *state = CurrentThreadState();
  if (m->kind == 0) *slot = Simplify(new5(DagTypeBits(SUM), *slot, ImmediateInt(1), ImmediateInt(1), ImmediateInt(1)), 1, state);
  if (m->kind == 1) *slot = Simplify(new3(DagTypeBits(SUM), *slot, ImmediateInt(2)), 1, state);
  return 1;
}

DAG Mapped(DAG source, MapCalls *m, int *answer = nullptr) {
  DAG destination = CopyRtableRecord(source, 1);
  int a = MapRtableEntries(destination, source, MapOne, m);
  if (answer != nullptr) *answer = a;
  return destination;
}

TEST_F(ElementWalkers, AnImageOfZeroThatIsNotZeroMakesTheResultRectangular) {
  DAG source = Rtable("rtable(triangular[upper], 1..3, 1..3, [[1, 2, 3], [0, 4, 5], [0, 0, 6]])");
  MapCalls m;
  DAG r = Mapped(source, &m);
  EXPECT_EQ(RtableStorageCodeOf(r), RTABLE_RECT);
  EXPECT_FALSE(RtableHasIndexingFunctions(r));
  EXPECT_EQ(Print(r), "Array(1..3, 1..3, [[2,3,4],[1,5,6],[1,1,7]])");
}

TEST_F(ElementWalkers, TheImagesOfZeroAndOneAreComputedOnce) {
  DAG source = Rtable("rtable(identity, 1..3, 1..3)");
  MapCalls m;
  m.kind = 1;
  DAG r = Mapped(source, &m);
  EXPECT_EQ(Print(r), "Array(1..3, 1..3, [[2,0,0],[0,2,0],[0,0,2]])");
  // The same-layout test asks for 0 and 1; every entry is one of them.
  EXPECT_EQ(m.calls, 2);
}

TEST_F(ElementWalkers, ACallbackThatKeepsTheShapesValuesKeepsTheStorage) {
  DAG source = Rtable("rtable(triangular[upper], 1..2, 1..2, [[1, 2], [0, 3]], storage = triangular[upper])");
  MapCalls m;
  m.kind = 2;
  DAG r = Mapped(source, &m);
  EXPECT_EQ(RtableStorageCodeOf(r), RtableStorageCodeOf(source));
  EXPECT_TRUE(RtableHasIndexingFunctions(r));
  EXPECT_NE(RtableData(r), RtableData(source));
  EXPECT_EQ(Print(r), Print(source));
}

// 5 becomes the integer 0, 6 a float zero, 8 stops the walk (by the leading
// digit of the printed value, whatever its datatype).
int Zeroing(void *, DAG *slot) {
  _ThreadLocalData *state = CurrentThreadState();
  char first = Print(Simplify(*slot, 1, state))[0];
  if (first == '5') *slot = ImmediateInt(0);
  if (first == '6') *slot = Simplify(eval(builtin_test::Parse("0."), nullptr, state), 1, state);
  return first == '8' ? 0 : 1;
}

TEST_F(ElementWalkers, AHashedMapDropsOnlyTheZeroWordItself) {
  DAG source = Rtable("rtable(1..4, {1 = 5, 2 = 6, 3 = 7}, storage = sparse)");
  DAG r = CopyRtableRecord(source, 1);
  EXPECT_EQ(MapRtableEntries(r, source, Zeroing, nullptr), 1);
  EXPECT_TRUE(RtableIsHashedSparse(r));
  EXPECT_EQ(Print(FetchRtableI(r, 2)), "0.");
  EXPECT_EQ(Print(FetchRtableI(r, 3)), "7");
  EXPECT_EQ(CountHashEntries(static_cast<DAG>(RtableData(r))), 2);
  EXPECT_EQ(Print(source), "Array(1..4, {1 = 5, 2 = 6, 3 = 7}, storage = sparse)");
}

// A scalar shape needs both its zero and its value kept: 0 stays 0 under
// Zeroing, but 5 does not, so the map leaves the shape.
TEST_F(ElementWalkers, AScalarWhoseValueChangesMakesTheResultRectangular) {
  DAG source = Rtable("rtable(scalar[5], 1..2, 1..2, subtype = Matrix)");
  DAG r = CopyRtableRecord(source, 1);
  EXPECT_EQ(MapRtableEntries(r, source, Zeroing, nullptr), 1);
  EXPECT_FALSE(RtableHasIndexingFunctions(r));
  EXPECT_EQ(RtableStorageCodeOf(r), RTABLE_RECT);
  EXPECT_EQ(Print(r), "Matrix(2, 2, [[0,0],[0,0]])");
}

TEST_F(ElementWalkers, ANagSparseMapStoresNoZeroImage) {
  for (const char *datatype : {"float[8]", "integer[4]", "sfloat", "complex[8]", "float[4]"}) {
    // A float zero cannot be stored as an integer: the integer keeps 6 out.
    bool integer = std::string(datatype) == "integer[4]";
    DAG source = Rtable(std::string("rtable(1..5, {1 = 5, ") + (integer ? "" : "2 = 6, ") +
                        "4 = 7}, storage = sparse, datatype = " + datatype + ")");
    DAG r = CopyRtableRecord(source, 1);
    EXPECT_EQ(MapRtableEntries(r, source, Zeroing, nullptr), 1) << datatype;
    EXPECT_TRUE(RtableIsNagSparse(r)) << datatype;
    EXPECT_EQ(RtableSparseInUse(r), 1) << datatype;
    EXPECT_EQ(Print(FetchRtableI(r, 4)), Print(FetchRtableI(source, 4))) << datatype;
    EXPECT_EQ(RtableSparseInUse(source), integer ? 2 : 3) << datatype;
  }
}

TEST_F(ElementWalkers, AStopOnTheFirstEntryAnswersZeroOnEveryRoad) {
  const char *rtables[] = {"rtable(1..3, [8, 1, 2])", "rtable(1..3, [8, 1, 2], datatype = float[8])",
                           "rtable(1..3, {1 = 8}, storage = sparse)",
                           "rtable(1..3, {1 = 8}, storage = sparse, datatype = integer[4])",
                           "rtable(triangular[upper], 1..2, 1..2, [[8, 1], [0, 1]])"};
  for (const char *text : rtables) {
    DAG source = Rtable(text);
    DAG r = CopyRtableRecord(source, 1);
    if (RtableHasIndexingFunctions(source)) SetRtableRingDatatype(r, RTABLE_DAG);
    EXPECT_EQ(MapRtableEntries(r, source, Zeroing, nullptr), 0) << text;
    Offered o;
    o.stopAt = 1;
    EXPECT_EQ(ScanRtableValues(source, Offer, &o), 0) << text;
    o = Offered{};
    o.stopAt = 1;
    EXPECT_EQ(ForEachRtableEntryOfRing(source, Offer, &o), 0) << text;
  }
}

TEST_F(ElementWalkers, AMapStopOnALaterEntryLeavesTheEarlierImages) {
  DAG source = Rtable("rtable(1..4, [1, 2, 8, 4])");
  MapCalls m;
  m.stopAt = 3;
  int answer = -1;
  DAG r = Mapped(source, &m, &answer);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(Print(FetchRtableI(r, 1)), "2");
  EXPECT_EQ(Print(FetchRtableI(r, 2)), "3");
}

TEST_F(ElementWalkers, AStopOnTheRectangularRoadLeavesTheLaterPositionsUnwritten) {
  // Calls: the image of 0 (not kept), then (1, 1) and (1, 2), which stops.
  DAG source = Rtable("rtable(triangular[upper], 1..2, 1..2, [[1, 2], [0, 3]])");
  MapCalls m;
  m.stopAt = 3;
  int answer = -1;
  DAG r = Mapped(source, &m, &answer);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(m.calls, 3);
  EXPECT_EQ(Print(r), "Array(1..2, 1..2, [[2,0],[0,0]])");
}

// The index walks: every stored position of a shaped rtable with its value,
// and the transposed and pair adapters' integer test.
int64_t SeeIndexed(void *data, DAG value, DAG indices) {
  auto *o = static_cast<Offered *>(data);
  o->values.push_back(Print(Simplify(ShallowCopyDag(indices), 1, CurrentThreadState())) + "=" + Print(value));
  return 1;
}

TEST_F(ElementWalkers, WalkRtableIndicesSeesTheStoredPositionsRowByRow) {
  DAG r = Rtable("rtable(triangular[upper], 1..2, 1..2, [[1, 2], [0, 3]], storage = triangular[upper])");
  Offered o;
  EXPECT_EQ(WalkRtableIndices(r, SeeIndexed, &o), 1);
  EXPECT_EQ(Joined(o.values), "1, 1=1 1, 2=2 2, 2=3");
}

int64_t CombineSeen(void *data, DAG destination, DAG indices, DAG a, RtableStoreSeqAccessor store) {
  store(destination, indices, a == nullptr ? ImmediateInt(-1) : a);
  (void)data;
  return 1;
}

TEST_F(ElementWalkers, TheTransposedAdapterReadsTheSwappedIndex) {
  DAG source = Rtable("rtable(1..2, 1..3, [[1, 2, 3], [4, 5, 6]])");
  DAG destination = Rtable("rtable(1..3, 1..3)");
  RtableCombineRecord record{};
  SelectRtableStoreSeq(destination, &record.store);
  SelectRtableFetchSeq(source, &record.fetch);
  record.combine = CombineSeen;
  record.source = source;
  ForEachStoredIndex(destination, CombineAtTransposedIndex, kRtableRowMajor, &record);
  EXPECT_EQ(Print(destination), "Array(1..3, 1..3, [[1,4,-1],[2,5,-1],[3,6,-1]])");
}

int64_t SeeStorePosition(void *data, DAG rtable, DAG indices, RtableStoreSeqAccessor store) {
  auto *count = static_cast<int64_t *>(data);
  store(rtable, indices, Newint(++*count));
  return 1;
}

TEST_F(ElementWalkers, StorePositionsOfSparseStorageAreEveryPositionItMayHold) {
  DAG r = Rtable("rtable(1..2, 1..2, storage = sparse[upper])");
  int64_t count = 0;
  ForEachRtableStorePosition(r, SeeStorePosition, &count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(Print(r), "Array(1..2, 1..2, {(1, 1) = 1, (1, 2) = 2, (2, 2) = 3}, storage = sparse[upper])");
}

}  // namespace
