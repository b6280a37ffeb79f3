// The block paths of the call-form assignment seen in the stored data: the
// entries a sparse merge keeps and appends, in their order, and the counts it
// leaves; and the sparse results of ~Array, ~Matrix and ~Vector in a new shape.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../builtins/builtin_test_support.h"
#include "rtable/accessor_selection.h"
#include "rtable/rtable_assign.h"
#include "rtable/rtable_fast_constructors.h"
#include "rtable_model_support.h"

namespace {

using builtin_test::Print;
using rtable_test::Value;

// "(i,j)=v ..." over the entries in use of float[8] NAG-sparse data, in
// storage order, then "/ sorted s".
std::string Entries(DAG A) {
  int d = RtableNumDims(A);
  int64_t capacity = RtableStorageSize(A), inUse = RtableSparseInUse(A);
  const int64_t *index = static_cast<const int64_t *>(RtableData(A));
  std::string out;
  for (int64_t e = 0; index != nullptr && e < inUse; e++) {
    out += "(";
    for (int k = 0; k < d; k++) out += (k ? "," : "") + std::to_string(index[k * capacity + e]);
    double v;
    memcpy(&v, reinterpret_cast<const char *>(index + d * capacity) + 8 * e, 8);
    out += ")=" + std::to_string((int)v) + " ";
  }
  return out + "/ sorted " + std::to_string(RtableSparseSorted(A));
}

DAG Sparse(const std::string &bounds, const std::string &entries) {
  return Value("rtable(" + bounds + ", {" + entries + "}, storage = sparse, datatype = float[8])");
}

DAG Positions(const std::string &text) {
  DAG list = Value("[" + text + "]");
  return DagOp(list, 1);
}

class RtableAssignmentBlocks : public builtin_test::BuiltinTest {};

TEST_F(RtableAssignmentBlocks, ABoxMergeKeepsTheOrderOutsideAndAppendsTheValue) {
  DAG A = Sparse("1..3, 1..3", "(1,1) = 1, (2,2) = 2, (3,3) = 3, (1,3) = 4");
  ASSERT_EQ(Entries(A), "(1,1)=1 (1,3)=4 (2,2)=2 (3,3)=3 / sorted 4");
  DAG V = Sparse("1..2, 1..1, 1..2", "(1,1,1) = 7, (2,1,2) = 8");
  EXPECT_EQ(AssignRtableIndexed(A, Positions("2..3, 2..3"), V), A);
  EXPECT_EQ(Entries(A), "(1,1)=1 (1,3)=4 (2,2)=7 (3,3)=8 / sorted 0");
  // A fixed place holds its coordinate; the value's entries are copied out.
  EXPECT_EQ(AssignRtableIndexed(A, Positions("1..3, 1"), Sparse("1..3", "3 = 9")), A);
  EXPECT_EQ(Entries(A), "(1,3)=4 (2,2)=7 (3,3)=8 (3,1)=9 / sorted 0");
}

TEST_F(RtableAssignmentBlocks, ABoxMergeGrowsTheCapacityToWhatItNeeds) {
  DAG A = Sparse("1..4, 1..4", "(4,4) = 1");
  ASSERT_LT(RtableStorageSize(A), 13);
  AssignRtableIndexed(A, Positions("1..3, 1..4"), Value("rtable(1..3, 1..4, (i, j) -> 10 * i + j, storage = sparse, datatype = float[8])"));
  EXPECT_EQ(RtableStorageSize(A), 13);
  EXPECT_EQ(Entries(A), "(4,4)=1 (1,1)=11 (1,2)=12 (1,3)=13 (1,4)=14 (2,1)=21 (2,2)=22 (2,3)=23 (2,4)=24 (3,1)=31 "
                        "(3,2)=32 (3,3)=33 (3,4)=34 / sorted 0");
}

TEST_F(RtableAssignmentBlocks, LayoutsThatDoNotFitStoreElementByElement) {
  struct Case {
    const char *target, *positions, *value, *entries;
  } cases[] = {
      // A range meeting a value dimension of another extent.
      {"(1,1) = 1", "1..2, 1..2", "rtable(1..2, 1..3, {(1,3) = 5, (2,1) = 6}, storage = sparse, datatype = float[8])",
       "(1,1)=0 (2,1)=6 / sorted 1"},
      // A list of places.
      {"(1,1) = 1", "[1, 2], 1", "rtable(1..2, {1 = 5}, storage = sparse, datatype = float[8])",
       "(1,1)=5 / sorted 1"},
      // Another datatype.
      {"(1,1) = 1", "1..2, 1", "rtable(1..2, {2 = 5}, storage = sparse, datatype = float[4])",
       "(2,1)=5 / sorted 1"},
      // Bounds other than 1 in the value.
      {"(1,1) = 1", "1..2, 1", "rtable(0..1, {1 = 5})", "(2,1)=5 / sorted 1"},
  };
  for (const Case &c : cases) {
    DAG A = Sparse("1..2, 1..2", c.target);
    AssignRtableIndexed(A, Positions(c.positions), Value(c.value));
    // Element-wise stores remove the zeros and keep the entries sorted.
    std::string got = Entries(A);
    EXPECT_EQ(got.substr(got.find('/')), std::string(c.entries).substr(std::string(c.entries).find('/')))
        << c.positions << " " << c.value << ": " << got;
  }
}

TEST_F(RtableAssignmentBlocks, AFlatRangeMergeKeepsTheEntriesOutsideTheRange) {
  DAG G = Sparse("1..2, 1..3", "(1,1) = 1, (2,3) = 6, (1,2) = 3");
  ASSERT_EQ(Entries(G), "(1,1)=1 (1,2)=3 (2,3)=6 / sorted 3");
  DAG V = Sparse("1..3", "2 = 7, 3 = 8");
  EXPECT_EQ(AssignRtableIndexed(G, Positions("3..5"), V), V);
  EXPECT_EQ(Entries(G), "(1,1)=1 (2,3)=6 (2,2)=7 (1,3)=8 / sorted 0");
  AssignRtableIndexed(G, Positions("1..6"), Sparse("1..6", "6 = 2"));
  EXPECT_EQ(Entries(G), "(2,3)=2 / sorted 0");
  // The value's own entries are read element by element.
  AssignRtableIndexed(G, Positions("1..6"), G);
  EXPECT_EQ(Entries(G), "(2,3)=2 / sorted 1");
}

TEST_F(RtableAssignmentBlocks, AHashedWholeRangeIsReplaced) {
  DAG H = Value("rtable(1..2, 1..2, {(1,1) = a, (2,2) = b}, storage = sparse)");
  AssignRtableIndexed(H, Positions("1..4"), Value("rtable(1..4, {2 = c, 3 = d}, storage = sparse)"));
  EXPECT_EQ(Print(FetchRtableSeq(H, Positions("2, 1"))), "c");
  EXPECT_EQ(Print(FetchRtableSeq(H, Positions("1, 2"))), "d");
  EXPECT_EQ(Print(FetchRtableSeq(H, Positions("1, 1"))), "0");
  EXPECT_EQ(Print(FetchRtableSeq(H, Positions("2, 2"))), "0");
}

TEST_F(RtableAssignmentBlocks, ASparseSourceInANewShapeCopiesItsEntries) {
  DAG S = Sparse("1..3, 1..1", "(1,1) = 2, (3,1) = 4");
  DAG V = RtableKindFromName(naminstall("~Vector"), new2(DagTypeBits(EXPSEQ), S));
  ASSERT_TRUE(IsType(V, RTABLE));
  EXPECT_EQ(RtableNumDims(V), 1);
  EXPECT_EQ(Entries(V), "(1)=2 (3)=4 / sorted 2");
  // A new dimension takes its low bound; the others shift to theirs.
  DAG N = Sparse("1..4", "2 = 1, 4 = 3");
  DAG args = newl2(4, DagTypeBits(EXPSEQ));
  DagOp(args, 1) = N;
  DagOp(args, 2) = Value("1..1");
  DagOp(args, 3) = Value("1..4");
  DAG M = RtableKindFromName(naminstall("~Matrix"), args);
  ASSERT_TRUE(IsType(M, RTABLE));
  EXPECT_EQ(Entries(M), "(1,2)=1 (1,4)=3 / sorted 2");
  DAG H = Value("rtable(1..1, 1..3, {(1,2) = x}, storage = sparse)");
  DAG hashed = newl2(4, DagTypeBits(EXPSEQ));
  DagOp(hashed, 1) = H;
  DagOp(hashed, 2) = Value("1..1");
  DagOp(hashed, 3) = Value("0..2");
  DAG B = RtableKindFromName(naminstall("~Array"), hashed);
  ASSERT_TRUE(IsType(B, RTABLE));
  EXPECT_TRUE(RtableIsHashedSparse(B));
  EXPECT_EQ(Print(FetchRtableSeq(B, Positions("1, 1"))), "x");
  EXPECT_EQ(Print(FetchRtableSeq(B, Positions("0, 1"))), "0");
  // Data the source holds is not shared with the copy.
  EXPECT_NE(RtableData(M), RtableData(N));
}

}  // namespace
