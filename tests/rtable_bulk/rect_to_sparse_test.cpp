// Rectangular data into sparse entries: the writing order, the zero tests by
// datatype, names standing for zeros, empty dimensions, the block kept when
// it is large enough, and a hashed destination.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "element_walk_support.h"
#include "rtable/bulk/nag_sparse.h"
#include "rtable/bulk/rect_to_sparse.h"
#include "rtable/sparse_storage.h"

namespace {

using namespace walk_test;

class RectToSparse : public builtin_test::BuiltinTest {};

// The entries in entry order as "(i,j)=value".
std::string Entries(DAG r) {
  std::string out;
  NagSparseBlock b = ReadNagSparseBlock(r);
  for (int64_t e = 0; e < RtableSparseInUse(r); e++) {
    out += e ? " (" : "(";
    for (int k = 0; k < b.dims; k++) out += (k ? "," : "") + std::to_string(b.Index(k, e));
    out += ")=" + Text(FetchRtablePos(r, e));
  }
  return out;
}

DAG Sparse(int code, const char *expression, std::vector<int64_t> bounds, int64_t capacity = 0) {
  return Make(code, expression, RTABLE_SPARSE, bounds, capacity, 0);
}

// A rectangular rtable holding the values in row-major index order.
DAG Rect(int code, const char *expression, std::vector<int64_t> bounds, bool cOrder,
         const std::vector<std::string> &values) {
  DAG r = Make(code, expression, RTABLE_RECT, bounds, -1, -1, cOrder);
  struct Next {
    const std::vector<std::string> *values;
    size_t k;
  } next{&values, 0};
  ForEachRtableIndex(
      r,
      [](void *data, DAG rt, DAG indices) -> int64_t {
        auto *p = static_cast<Next *>(data);
        StoreRtableSeq(rt, indices, ValueOf((*p->values)[p->k++]));
        return 1;
      },
      kRtableRowMajor, &next);
  return r;
}

void Copy(DAG source, DAG destination) {
  CopyRectToSparseTable[RtableDatatypeCodeOf(source)](source, destination);
}

TEST_F(RectToSparse, EntriesAreWrittenFromTheLastStoragePositionToTheFirst) {
  struct Case {
    const char *what;
    int code;
    std::vector<int64_t> bounds;
    bool cOrder;
    std::vector<std::string> values;
    const char *entries;
  } cases[] = {
      {"C_order float[8]", RTABLE_FLOAT64, {1, 2, 1, 3}, true, {"0", "0", "5.", "7.", "0", "0"}, "(2,1)=7. (1,3)=5."},
      {"Fortran_order float[8]", RTABLE_FLOAT64, {1, 2, 1, 3}, false, {"0", "0", "5.", "7.", "0", "0"},
       "(1,3)=5. (2,1)=7."},
      {"C_order integer[2]", RTABLE_INTEGER16, {1, 2, 1, 2}, true, {"1", "2", "3", "4"},
       "(2,2)=4 (2,1)=3 (1,2)=2 (1,1)=1"},
      {"Fortran_order integer[2]", RTABLE_INTEGER16, {1, 2, 1, 2}, false, {"1", "2", "3", "4"},
       "(2,2)=4 (1,2)=2 (2,1)=3 (1,1)=1"},
      {"integer[1] Vector", RTABLE_INTEGER8, {1, 4}, false, {"0", "3", "0", "1"}, "(4)=1 (2)=3"},
      {"zero integer[4] Vector", RTABLE_INTEGER32, {1, 3}, false, {"0", "0", "0"}, ""},
      {"float[4] with -0.", RTABLE_FLOAT32, {1, 3}, false, {"-0.", "1.", "0."}, "(2)=1."},
      {"complex[8] with an imaginary one", RTABLE_COMPLEX, {1, 3}, false, {"0. + 1. I", "0.", "2."},
       "(3)=2.+0.*I (1)=0.+1.*I"},
  };
  for (const auto &c : cases) {
    DAG source = Rect(c.code, nullptr, c.bounds, c.cOrder, c.values);
    DAG destination = Sparse(c.code, nullptr, c.bounds);
    Copy(source, destination);
    EXPECT_EQ(Entries(destination), c.entries) << c.what;
    EXPECT_EQ(RtableSparseSorted(destination), 0) << c.what;
    EXPECT_TRUE(ValidNagSparse(destination)) << c.what;
  }
}

TEST_F(RectToSparse, ANaNIsNoZeroAndMinusZeroIs) {
  DAG source = Make(RTABLE_FLOAT64, nullptr, RTABLE_RECT, {1, 3});
  double *d = static_cast<double *>(RtableData(source));
  d[0] = -0.0, d[1] = std::numeric_limits<double>::quiet_NaN(), d[2] = 0.0;
  DAG destination = Sparse(RTABLE_FLOAT64, nullptr, {1, 3});
  Copy(source, destination);
  ASSERT_EQ(RtableSparseInUse(destination), 1);
  EXPECT_EQ(ReadNagSparseBlock(destination).Index(0, 0), 2);
  double v;
  memcpy(&v, ReadNagSparseBlock(destination).Element(0), sizeof v);
  EXPECT_TRUE(std::isnan(v));
}

TEST_F(RectToSparse, ManyDimensionsRunInStorageOrderWithTheirOwnIndices) {
  // Fortran_order: the first index fastest; lower bounds 0 are written as 0.
  std::vector<std::string> values = {"0", "5.", "0", "0", "0", "0", "7.", "0"};
  DAG source = Rect(RTABLE_DAG, "sfloat", {0, 1, 0, 1, 0, 1}, false, values);
  DAG destination = Make(RTABLE_DAG, "sfloat", RTABLE_SPARSE, {0, 1, 0, 1, 0, 1}, 0, 0);
  Copy(source, destination);
  EXPECT_EQ(Entries(destination), "(1,1,0)=7. (0,0,1)=5.");
  // C_order: the last index fastest.
  DAG c = Rect(RTABLE_DAG, "sfloat", {0, 1, 0, 1, 0, 1}, true, values);
  DAG target = Make(RTABLE_DAG, "sfloat", RTABLE_SPARSE, {0, 1, 0, 1, 0, 1}, 0, 0);
  Copy(c, target);
  EXPECT_EQ(Entries(target), "(0,0,1)=5. (1,1,0)=7.");
}

TEST_F(RectToSparse, AnEmptyDimensionOfThreeLeavesTheCountsAlone) {
  DAG source = Make(RTABLE_INTEGER32, nullptr, RTABLE_RECT, {1, 2, 1, 0, 1, 2});
  DAG destination = Sparse(RTABLE_INTEGER32, nullptr, {1, 2, 1, 0, 1, 2}, 4);
  destination[DagLength(destination) - 2] = 3;  // counts a writer left behind
  destination[DagLength(destination) - 3] = 2;
  Copy(source, destination);
  EXPECT_EQ(RtableSparseInUse(destination), 3);
  EXPECT_EQ(RtableSparseSorted(destination), 2);
}

TEST_F(RectToSparse, ALargeEnoughBlockIsKeptAndAStaleSortedCountIsReset) {
  DAG source = Rect(RTABLE_INTEGER64, nullptr, {1, 3}, false, {"1", "0", "2"});
  DAG destination = Sparse(RTABLE_INTEGER64, nullptr, {1, 3}, 3);
  StoreRtableSeq(destination, IndexSeq({1}), ImmediateInt(9));
  StoreRtableSeq(destination, IndexSeq({2}), ImmediateInt(8));
  rtable_sort_indices(destination, nullptr);
  ASSERT_EQ(RtableSparseSorted(destination), 2);
  void *block = RtableData(destination);
  Copy(source, destination);
  EXPECT_EQ(RtableData(destination), block);
  EXPECT_EQ(Entries(destination), "(3)=2 (1)=1");
  EXPECT_EQ(RtableSparseSorted(destination), 0);
  EXPECT_TRUE(ValidNagSparse(destination));
  // Too small a block is replaced by one of the nonzero count.
  DAG small = Sparse(RTABLE_INTEGER64, nullptr, {1, 3}, 1);
  Copy(source, small);
  EXPECT_EQ(RtableStorageSize(small), 2);
  EXPECT_EQ(Entries(small), "(3)=2 (1)=1");
}

TEST_F(RectToSparse, ANameStandsForItsValueInTheTestAndForItselfInTheEntry) {
  Evaluated("zz0 := 0");
  Evaluated("zz5 := 5");
  DAG source = Make(RTABLE_DAG, "sfloat", RTABLE_RECT, {1, 3});
  DAG *w = static_cast<DAG *>(RtableData(source));
  w[0] = naminstall("zz0"), w[1] = naminstall("zz5"), w[2] = Evaluated("0.");
  DAG destination = Make(RTABLE_DAG, "sfloat", RTABLE_SPARSE, {1, 3}, 0, 0);
  Copy(source, destination);
  EXPECT_EQ(Entries(destination), "(2)=zz5");
  // The hashed destination of datatype anything takes the same test.
  DAG hashed = Make(RTABLE_DAG, nullptr, RTABLE_SPARSE, {1, 3}, 0, 0);
  DAG plain = Make(RTABLE_DAG, nullptr, RTABLE_RECT, {1, 3});
  memcpy(RtableData(plain), RtableData(source), 3 * sizeof(DAG));
  Copy(plain, hashed);
  EXPECT_EQ(StorageOrderTexts(hashed), std::vector<std::string>{"zz5"});
  EXPECT_EQ(Text(FetchRtableSeq(hashed, IndexSeq({2}))), "zz5");
  Evaluated("unassign('zz0', 'zz5')");
}

TEST_F(RectToSparse, EveryDatatypeKeepsExactlyItsNonzeroElements) {
  std::mt19937_64 random(4242);
  for (const auto &t : AllDatatypes()) {
    DAG source = Make(t.code, t.expression, RTABLE_RECT, {1, 4, 1, 3});
    auto filled = FillRandomly(source, t, random);
    // Half of the places back to zero.
    for (size_t k = 0; k < filled.size(); k += 2) StoreRtableSeq(source, IndexSeq(filled[k]), ImmediateInt(0));
    DAG destination = Make(t.code, t.expression, RTABLE_SPARSE, {1, 4, 1, 3}, 0, 0);
    Copy(source, destination);
    auto zeroed = [](std::string v) { return v == "0.+0.*I" || v == "0.*I" ? std::string("0") : v; };
    for (int64_t i = 1; i <= 4; i++)
      for (int64_t j = 1; j <= 3; j++)
        EXPECT_EQ(zeroed(Text(FetchRtableSeq(destination, IndexSeq({i, j})))),
                  zeroed(Text(FetchRtableSeq(source, IndexSeq({i, j})))))
            << t.name << " (" << i << "," << j << ")";
    if (RtableIsNagSparse(destination)) {
      EXPECT_EQ(RtableSparseInUse(destination), int64_t(filled.size() / 2)) << t.name;
      EXPECT_TRUE(ValidNagSparse(destination)) << t.name;
    }
  }
}

TEST_F(RectToSparse, ALongCopyStopsAtAnInterrupt) {
  DAG source = LongRtable(RTABLE_INTEGER32, RTABLE_RECT, 100000);
  FillRtable(source, std::vector<int32_t>{1}.data());
  DAG destination = Make(RTABLE_INTEGER32, nullptr, RTABLE_SPARSE, {1, 100000}, 0, 0);
  EXPECT_EQ(InterruptOf([&] { Copy(source, destination); }), "interrupted");
  EXPECT_EQ(RtableSparseInUse(destination), 0);
  EXPECT_TRUE(ValidNagSparse(destination));
}

}  // namespace
