// The subscript forms on the layouts the random reads leave out: Arrays with
// other lower bounds, sparse storages (hashed and NAG-sparse, their
// qualifiers), read-only rtables, user indexing functions, 0-dimensional
// rtables, the gather limits of the call form, and the fetch helpers over
// places and flat positions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "../eval/statement_test_support.h"
#include "rtable/accessor_selection.h"
#include "rtable/rtable_subscripts.h"
#include "rtable_model_support.h"

namespace {

using builtin_test::Print;
using builtin_test::Raised;
using rtable_test::DefaultSettings;
using rtable_test::Value;

using Bounds = std::vector<std::pair<int64_t, int64_t>>;

DAG Make(const std::vector<std::string> &options, const Bounds &b, const std::vector<std::string> &functions = {}) {
  RtableSettings s = DefaultSettings();
  for (const std::string &o : options) EXPECT_EQ(ParseRtableOptions(Value(o), &s), 1) << o;
  s.numDims = (int32_t)b.size();
  if (!functions.empty()) {
    DAG f = newl2(functions.size() + 1, DagTypeBits(EXPSEQ));
    for (size_t k = 0; k < functions.size(); k++) DagOp(f, k + 1) = builtin_test::Parse(functions[k]);
    s.indexFunctions = f;
  }
  int64_t bounds[2 * kRtableMaxDims] = {};
  for (size_t k = 0; k < b.size(); k++) bounds[2 * k] = b[k].first, bounds[2 * k + 1] = b[k].second;
  return CreateRtable(&s, nullptr, bounds, 0);
}

// The parsed and evaluated sequence of texts, as the evaluator hands it over.
DAG Seq(const std::string &text) { return builtin_test::Args(text); }

// Stores value v at each index tuple (given as text "i, j").
void Put(DAG A, const std::vector<std::pair<std::string, std::string>> &entries) {
  for (auto &e : entries) StoreRtableSeq(A, Seq(e.first), Value(e.second));
}

// Every element of a 1- or 2-dimensional result, row by row: "[a, b], [c, d]".
std::string Elements(DAG R) {
  if (!IsType(R, RTABLE)) return "not an rtable: " + Print(R);
  int d = RtableNumDims(R);
  std::string out;
  if (d == 0) return Print(FetchRtableSeq(R, EmptyExpseq));
  int64_t rows = d == 1 ? 1 : RtableExtent(R, 1), cols = RtableExtent(R, d == 1 ? 1 : 2);
  for (int64_t i = 0; i < rows; i++) {
    if (!out.empty()) out += ", ";
    out += "[";
    for (int64_t j = 0; j < cols; j++) {
      DAG s = d == 1 ? new2(DagTypeBits(EXPSEQ), NewInteger(RtableLowerBound(R, 1) + j))
                     : new3(DagTypeBits(EXPSEQ), NewInteger(RtableLowerBound(R, 1) + i),
                            NewInteger(RtableLowerBound(R, 2) + j));
      out += (j ? ", " : "") + Print(FetchRtableSeq(R, s));
    }
    out += "]";
  }
  return out;
}

std::string BoundsText(DAG R) {
  std::string out;
  for (int k = 1; k <= RtableNumDims(R); k++)
    out += (k > 1 ? ", " : "") + std::to_string(RtableLowerBound(R, k)) + ".." + std::to_string(RtableUpperBound(R, k));
  return out;
}

class Subscripts : public builtin_test::BuiltinTest {};

// A 3 x 4 Matrix of anything with element (i, j) = 10 i + j.
DAG Matrix34(const std::vector<std::string> &extra = {}) {
  std::vector<std::string> options = {"subtype = Matrix"};
  options.insert(options.end(), extra.begin(), extra.end());
  DAG M = Make(options, {{1, 3}, {1, 4}});
  for (int i = 1; i <= 3; i++)
    for (int j = 1; j <= 4; j++) StoreRtableIJ(M, i, j, ImmediateInt(10 * i + j));
  return M;
}

TEST_F(Subscripts, MatrixBracketForms) {
  DAG M = Matrix34();
  EXPECT_EQ(Print(IndexRtable(M, Seq("2, 3"))), "23");
  EXPECT_EQ(Print(IndexRtable(M, Seq("-1, -1"))), "34");
  EXPECT_EQ(Raised([&] { IndexRtable(M, Seq("4, 1")); }), "Matrix index out of range");
  DAG row = IndexRtable(M, Seq("2"));
  EXPECT_EQ(RtableSubtypeCodeOf(row), RTABLE_ROW);
  EXPECT_EQ(Elements(row), "[21, 22, 23, 24]");
  DAG column = IndexRtable(M, Seq("1 .. -1, 3"));
  EXPECT_EQ(RtableSubtypeCodeOf(column), RTABLE_COLUMN);
  EXPECT_EQ(Elements(column), "[13, 23, 33]");
  EXPECT_EQ(Elements(IndexRtable(M, Seq("2 .. 3, [4, 1]"))), "[24, 21], [34, 31]");
  EXPECT_EQ(Elements(IndexRtable(M, Seq("[1, 2 .. 3], 1"))), "[11, 21, 31]");
  EXPECT_EQ(Raised([&] { IndexRtable(M, Seq("x")); }), "bad index into Matrix");
  EXPECT_EQ(Raised([&] { IndexRtable(M, Seq("[1.5], 1")); }), "bad index into Matrix");
  EXPECT_EQ(Raised([&] { IndexRtable(M, Seq("1.5 .. 2")); }), "non-integer ranges in Matrix index");
  EXPECT_EQ(Raised([&] { IndexRtable(M, Seq("1, 2, 3")); }), "number of indices exceeds rank");
  EXPECT_EQ(Raised([&] { IndexRtable(M, Seq("3 .. 1, 1")); }), "inverted range in Matrix index");
  // A[] is a copy of the whole, with its own data.
  DAG copy = IndexRtable(M, EmptyExpseq);
  EXPECT_NE(RtableData(copy), RtableData(M));
  StoreRtableIJ(copy, 1, 1, ImmediateInt(0));
  EXPECT_EQ(Print(FetchRtableIJ(M, 1, 1)), "11");
}

TEST_F(Subscripts, ArrayBoundsAndCountingFromTheEnd) {
  DAG A = Make({}, {{-2, 2}});
  for (int i = -2; i <= 2; i++) StoreRtableI(A, i, ImmediateInt(100 + i));
  EXPECT_EQ(Print(IndexRtable(A, Seq("-1"))), "99");
  EXPECT_EQ(Raised([&] { IndexRtable(A, Seq("-3")); }), "Array index out of range");
  DAG B = Make({}, {{1, 5}});
  for (int i = 1; i <= 5; i++) StoreRtableI(B, i, ImmediateInt(i));
  EXPECT_EQ(Print(IndexRtable(B, Seq("-1"))), "5");
  DAG last = IndexRtable(B, Seq("-1 .. -1"));
  EXPECT_EQ(BoundsText(last), "5..5");
  EXPECT_EQ(Elements(last), "[5]");
  EXPECT_EQ(Raised([&] { IndexRtable(B, Seq("[-1]")); }), "Array index out of range");
  EXPECT_EQ(BoundsText(IndexRtable(B, Seq("3 .. 4"))), "3..4");
  // A negative integer beside a range counts from the end as a lone one does.
  DAG C = Make({}, {{1, 2}, {1, 3}});
  for (int i = 1; i <= 2; i++)
    for (int j = 1; j <= 3; j++) StoreRtableIJ(C, i, j, ImmediateInt(10 * i + j));
  EXPECT_EQ(Elements(IndexRtable(C, Seq("-1, 2 .. 3"))), "[22, 23]");
  // The call form counts places from 1 whatever the bounds.
  DAG D = Make({}, {{0, 2}, {0, 3}});
  StoreRtableIJ(D, 0, 0, ImmediateInt(7));
  EXPECT_EQ(Print(ApplyRtable(D, Seq("1, 1"))), "7");
}

TEST_F(Subscripts, EmptyRangesAndVectors) {
  DAG V = Make({"subtype = Vector[column]"}, {{1, 5}});
  EXPECT_EQ(RtableUpperBound(IndexRtable(V, Seq("3 .. 2")), 1), 0);
  EXPECT_EQ(Raised([&] { IndexRtable(V, Seq("5 .. 3")); }), "inverted range in Vector index");
  EXPECT_EQ(BoundsText(IndexRtable(V, Seq("3 .. 5"))), "1..3");
  DAG E = Make({"subtype = Vector[row]"}, {{1, 0}});
  EXPECT_EQ(RtableUpperBound(IndexRtable(E, Seq("1 .. 0")), 1), 0);
}

TEST_F(Subscripts, ZeroDimensions) {
  DAG Z = Make({}, {});
  StoreRtableSeq(Z, EmptyExpseq, ImmediateInt(9));
  EXPECT_EQ(Print(IndexRtable(Z, EmptyExpseq)), "9");
  EXPECT_EQ(Print(ApplyRtable(Z, Seq("1"))), "9");
  EXPECT_EQ(Raised([&] { ApplyRtable(Z, Seq("2")); }), "index exceeds matrix dimensions");
  EXPECT_EQ(Print(FetchRtableVirtual(Z, 0)), "9");
  DAG S = Make({"storage = sparse"}, {});
  StoreRtableSeq(S, EmptyExpseq, ImmediateInt(8));
  EXPECT_EQ(Print(FetchRtableVirtual(S, 0)), "8");
  EXPECT_EQ(Raised([&] { FetchRtableVirtual(S, 1); }), "index exceeds matrix dimensions");
}

// A storage that keeps no element for an index refuses it in a selection
// as in a single read, whatever the position maps say.
TEST_F(Subscripts, SelectionFromTriangularStorage) {
  DAG T = Make({"subtype = Matrix", "datatype = float[8]", "storage = triangular[upper]"}, {{1, 3}, {1, 3}});
  StoreRtableIJ(T, 1, 2, Value("2.5"));
  EXPECT_EQ(Elements(IndexRtable(T, Seq("1, 1 .. 3"))), "[0., 2.5, 0.]");
  EXPECT_EQ(Raised([&] { IndexRtable(T, Seq("1 .. 2, 1 .. 2")); }), "unable to lookup index (2, 1) -- not in storage");
}

TEST_F(Subscripts, SelectionsAreNotReadOnlyButCallBlocksAre) {
  DAG M = Matrix34({"readonly = true"});
  EXPECT_FALSE(RtableIsReadOnly(IndexRtable(M, Seq("1 .. 2, 1 .. 2"))));
  EXPECT_TRUE(RtableIsReadOnly(ApplyRtable(M, Seq("1 .. 2, 1 .. 2"))));
  EXPECT_FALSE(RtableIsReadOnly(ApplyRtable(M, Seq("1 .. 2"))));
  EXPECT_EQ(Elements(ApplyRtable(M, Seq("1 .. 2, 1 .. 2"))), "[11, 12], [21, 22]");
}

TEST_F(Subscripts, SparseSelections) {
  DAG S = Make({"subtype = Matrix", "storage = sparse[upper]"}, {{1, 3}, {1, 3}});
  Put(S, {{"1, 2", "5"}, {"2, 3", "x"}});
  DAG R = IndexRtable(S, Seq("1 .. 2, 2 .. 3"));
  EXPECT_EQ(RtableStorageCodeOf(R), RTABLE_SPARSE);
  EXPECT_EQ(RtableSparseQualifier(R), 0);
  EXPECT_EQ(Elements(R), "[5, 0], [0, x]");
  // NAG-sparse: stored entries only, a repeated list index twice.
  DAG F = Make({"subtype = Matrix", "datatype = float[8]", "storage = sparse"}, {{1, 4}, {1, 4}});
  Put(F, {{"2, 1", "1.5"}, {"2, 4", "2.5"}, {"3, 3", "3.5"}});
  DAG G = IndexRtable(F, Seq("[2, 2], 1 .. 4"));
  EXPECT_TRUE(RtableIsNagSparse(G));
  EXPECT_EQ(RtableSparseInUse(G), 4);
  EXPECT_EQ(Elements(G), "[1.5, 0., 0., 2.5], [1.5, 0., 0., 2.5]");
  EXPECT_EQ(Elements(IndexRtable(F, Seq("2 .. 3, 3"))), "[0., 3.5]");
  // Scans along the last entry, one per element of its list.
  EXPECT_EQ(Elements(IndexRtable(F, Seq("2, [1 .. 2, 4, 3 .. 4]"))), "[1.5, 0., 2.5, 0., 2.5]");
  DAG empty = Make({"datatype = float[8]", "storage = sparse"}, {{1, 4}});
  EXPECT_EQ(RtableSparseInUse(IndexRtable(empty, Seq("1 .. 3"))), 0);
  // A numeric sparse Array cannot count from 2: that selection is dense.
  Put(empty, {{"3", "4.5"}});
  EXPECT_EQ(Elements(IndexRtable(empty, Seq("1 .. 3"))), "[0., 0., 4.5]");
  DAG H = IndexRtable(empty, Seq("2 .. 3"));
  EXPECT_EQ(RtableStorageCodeOf(H), RTABLE_RECT);
  EXPECT_EQ(BoundsText(H), "2..3");
  EXPECT_EQ(Elements(H), "[0., 4.5]");
  // A removed entry's slot beyond the entries in use is never read.
  DAG K = Make({"datatype = float[8]", "storage = sparse"}, {{1, 4}});
  Put(K, {{"2", "2.5"}, {"3", "3.5"}, {"4", "4.5"}, {"4", "0."}});
  ASSERT_EQ(RtableSparseInUse(K), 2);
  EXPECT_EQ(Elements(IndexRtable(K, Seq("1 .. 4"))), "[0., 2.5, 3.5, 0.]");
  EXPECT_EQ(RtableSparseInUse(IndexRtable(K, Seq("1 .. 4"))), 2);
  // The call form's NAG-sparse path, its flat range and its gather.
  DAG U = Make({"subtype = Matrix", "datatype = float[8]", "storage = sparse"}, {{1, 4}, {1, 4}});
  Put(U, {{"3, 3", "3.5"}, {"2, 4", "2.5"}, {"2, 1", "1.5"}});
  EXPECT_EQ(Elements(ApplyRtable(U, Seq("2 .. 3, 1 .. 4"))), "[1.5, 0., 0., 2.5], [0., 0., 3.5, 0.]");
  DAG picked = ApplyRtable(U, Seq("[2, 11, 14]"));
  EXPECT_TRUE(RtableIsNagSparse(picked));
  EXPECT_EQ(RtableSparseQualifier(picked), 0);
  EXPECT_EQ(Elements(picked), "[1.5, 3.5, 2.5]");
  // A row whose first stored entry lies beyond the range's start, with no
  // stored entry before it: the scan starts at the first entry.
  DAG Q = Make({"subtype = Matrix", "datatype = float[8]", "storage = sparse"}, {{1, 3}, {1, 4}});
  Put(Q, {{"2, 3", "3.5"}, {"2, 4", "4.5"}});
  EXPECT_EQ(Elements(ApplyRtable(Q, Seq("2 .. 2, 1 .. 4"))), "[0., 0., 3.5, 4.5]");
  // A last argument that is no range is searched place by place.
  EXPECT_EQ(Elements(ApplyRtable(F, Seq("[3, 2], [4, 1]"))), "[0., 0.], [2.5, 1.5]");
  EXPECT_EQ(Elements(ApplyRtable(F, Seq("2 .. 3, 4"))), "[2.5, 0.]");
  DAG B = ApplyRtable(F, Seq("2 .. 3, 1 .. 4"));
  EXPECT_TRUE(RtableIsNagSparse(B));
  EXPECT_EQ(Elements(B), "[1.5, 0., 0., 2.5], [0., 0., 3.5, 0.]");
  DAG L = ApplyRtable(F, Seq("2 .. 7"));
  EXPECT_EQ(Elements(L), "[1.5, 0., 0., 0., 0., 0.]");
  EXPECT_EQ(Print(ApplyRtable(F, Seq("14"))), "2.5");
  // The hashed one's flat range and flat place.
  DAG T = ApplyRtable(S, Seq("4 .. 8"));
  EXPECT_EQ(Elements(T), "[5, 0, 0, 0, x]");
  EXPECT_EQ(Print(ApplyRtable(S, Seq("8"))), "x");
}

// A call-form block of a sparse[upper] Matrix is plain sparse: the kept
// half of the source says nothing about where the selected elements land.
// Places from an index list of a NAG-sparse source count from the end and
// are checked as they are for every other storage.
TEST_F(Subscripts, CallFormSparseBlocksAgreeWithDenseOnes) {
  for (const char *datatype : {"datatype = float[8]", "datatype = anything"}) {
    DAG S = Make({"subtype = Matrix", "storage = sparse[upper]", datatype}, {{1, 3}, {1, 3}});
    Put(S, {{"1, 2", "2"}, {"1, 3", "3"}, {"2, 2", "5"}, {"2, 3", "6"}});
    DAG R = ApplyRtable(S, Seq("1 .. 2, 2 .. 3"));
    EXPECT_EQ(RtableSparseQualifier(R), 0) << datatype;
    EXPECT_EQ(Elements(R), datatype[11] == 'f' ? "[2., 3.], [5., 6.]" : "[2, 3], [5, 6]") << datatype;
  }
  for (const char *storage : {"storage = sparse", "storage = rectangular"}) {
    DAG F = Make({"subtype = Matrix", "datatype = float[8]", storage}, {{1, 3}, {1, 3}});
    Put(F, {{"3, 1", "7"}, {"3, 2", "8"}, {"1, 1", "1"}});
    DAG rows = Make({"datatype = integer[4]"}, {{1, 2}});
    Put(rows, {{"1", "3"}, {"2", "-1"}});
    EXPECT_EQ(Elements(ApplyRtable(F, new3(DagTypeBits(EXPSEQ), rows, Value("1 .. 2")))), "[7., 8.], [7., 8.]")
        << storage;
    Put(rows, {{"2", "4"}});
    EXPECT_EQ(Raised([&] { ApplyRtable(F, new3(DagTypeBits(EXPSEQ), rows, Value("1 .. 2"))); }),
              "index out of bounds")
        << storage;
  }
}

// An index rtable whose storage keeps part of its places gathers every
// place, an unkept one being 0 (outside every rtable), not its stored
// elements in storage order.
TEST_F(Subscripts, GatherByAPartialStorageIndexReadsEveryPlace) {
  DAG V = Make({"subtype = Vector[column]"}, {{1, 9}});
  for (int i = 1; i <= 9; i++) StoreRtableI(V, i, ImmediateInt(10 * i));
  DAG T = Make({"storage = triangular[upper]", "datatype = integer[4]"}, {{1, 2}, {1, 2}});
  Put(T, {{"1, 1", "1"}, {"1, 2", "2"}, {"2, 2", "3"}});
  EXPECT_EQ(Raised([&] { ApplyRtable(V, new2(DagTypeBits(EXPSEQ), T)); }), "index out of bounds");
  DAG D = Make({"storage = diagonal", "datatype = integer[4]"}, {{1, 1}, {1, 1}});
  Put(D, {{"1, 1", "4"}});
  EXPECT_EQ(Elements(ApplyRtable(V, new2(DagTypeBits(EXPSEQ), D))), "[40]");
}

// The element walk of a selection answers an interrupt that the front end
// asked for at each element: a hashed source's unstored places allocate
// nothing, so no allocation would ever ask.
TEST_F(Subscripts, ElementWalkAnswersAnInterrupt) {
  DAG H = Make({"storage = sparse"}, {{1, 100000}});
  Put(H, {{"7", "x"}});
  DAG S = Seq("3 .. 100000");
  InterruptAnswer.store(0);
  std::string message = Raised([&] { IndexRtable(H, S); });
  bool answered = InterruptAnswer.load() == -1;
  InterruptAnswer.store(-1);
  CurrentThreadState()->ErrorKind = kErrorOrdinary;
  EXPECT_EQ(message, "interrupted");
  EXPECT_TRUE(answered);
}

// Storage code 12 keeps datatype anything in NAG-sparse form; a flat range of
// it selects into hashed storage, which only the accessors may fill.
TEST_F(Subscripts, FlatRangeOfSecondSparseCodeOfAnything) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.storage = RTABLE_SPARSE_SECOND;
  s.storageParam2 = 0;
  s.numDims = 1;
  int64_t bounds[2] = {1, 5};
  DAG A = CreateRtable(&s, nullptr, bounds, 0);
  ASSERT_TRUE(RtableIsNagSparse(A));
  Put(A, {{"2", "x"}, {"4", "7"}});
  DAG R = ApplyRtable(A, Seq("2 .. 4"));
  EXPECT_EQ(Elements(R), "[x, 0, 7]");
  EXPECT_EQ(Elements(ApplyRtable(A, Seq("[4, 2]"))), "[7, x]");
}

TEST_F(Subscripts, CallFormPlaces) {
  DAG M = Matrix34();
  EXPECT_EQ(Print(ApplyRtable(M, Seq("7"))), "13");
  EXPECT_EQ(Print(ApplyRtable(M, Seq("-1"))), "34");
  EXPECT_EQ(Raised([&] { ApplyRtable(M, Seq("13")); }), "index out of bounds");
  EXPECT_EQ(ApplyRtable(M, EmptyExpseq), M);
  DAG C = Matrix34({"order = C_order"});
  EXPECT_EQ(Print(ApplyRtable(C, Seq("7"))), "23");
  DAG row = Make({"subtype = Vector[row]"}, {{1, 3}});
  DAG column = Make({"subtype = Vector[column]"}, {{1, 3}});
  for (int i = 1; i <= 3; i++) StoreRtableI(row, i, ImmediateInt(10 * i)), StoreRtableI(column, i, ImmediateInt(10 * i));
  EXPECT_EQ(Raised([&] { ApplyRtable(row, Seq("2, 1")); }), "index exceeds matrix dimensions");
  EXPECT_EQ(Print(ApplyRtable(row, Seq("1, 2"))), "20");
  EXPECT_EQ(Raised([&] { ApplyRtable(row, Seq("1 .. 2, 1")); }), "index exceeds matrix dimensions");
  EXPECT_EQ(Elements(ApplyRtable(column, Seq("2 .. 3, 1"))), "[20, 30]");
  EXPECT_EQ(Print(ApplyRtable(column, Seq("2, 1"))), "20");
  EXPECT_EQ(Elements(ApplyRtable(column, Seq("2 .. 3"))), "[20, 30]");
  DAG picked = ApplyRtable(column, Seq("[3, 1, 3]"));
  EXPECT_EQ(RtableSubtypeCodeOf(picked), RTABLE_COLUMN);
  EXPECT_EQ(Elements(picked), "[30, 10, 30]");
  EXPECT_EQ(RtableUpperBound(ApplyRtable(column, Seq("[]")), 1), 0);
  EXPECT_EQ(Raised([&] { ApplyRtable(M, Seq("[], 1")); }), "1st index is an empty list or array");
  EXPECT_EQ(Raised([&] { ApplyRtable(M, Seq("x")); }), "unsupported type of index, x");
  EXPECT_EQ(Raised([&] { ApplyRtable(M, Seq("1.5 .. 2")); }), "non-integer in index range");
  EXPECT_EQ(Raised([&] { ApplyRtable(M, Seq("3 .. 1")); }), "inverted range");
  EXPECT_EQ(Raised([&] { ApplyRtable(M, Seq("[x]")); }), "integer indices expected inside array index");
  EXPECT_EQ(Raised([&] { ApplyRtable(M, Seq("[1, x], 1")); }), "integer index expected");
  EXPECT_EQ(Raised([&] { ApplyRtable(M, Seq("[x], 1")); }), "integer index expected");
  DAG block = ApplyRtable(M, Seq("2, 1 .. 3"));
  EXPECT_EQ(RtableSubtypeCodeOf(block), RTABLE_MATRIX);
  EXPECT_EQ(Elements(block), "[21, 22, 23]");
  DAG col = ApplyRtable(M, Seq("1 .. 3, 2"));
  EXPECT_EQ(RtableSubtypeCodeOf(col), RTABLE_COLUMN);
  EXPECT_EQ(Elements(ApplyRtable(M, Seq("1 .. 2, [3, 1]"))), "[13, 11], [23, 21]");
  EXPECT_EQ(BoundsText(ApplyRtable(M, Seq("1 .. 2, 1 .. 0"))), "1..2, 1..0");
  EXPECT_EQ(BoundsText(ApplyRtable(M, Seq("1 .. 0, 1 .. 2"))), "1..0, 1..2");
  // An index rtable with sparse storage is read as a plain one.
  DAG places = Make({"storage = sparse"}, {{1, 2}});
  Put(places, {{"1", "4"}, {"2", "2"}});
  EXPECT_EQ(Elements(ApplyRtable(M, new2(DagTypeBits(EXPSEQ), places))), "[12, 21]");
}

TEST_F(Subscripts, GatherLimits) {
  for (int64_t n : {127, 128}) {
    DAG A = Make({"datatype = integer[1]"}, {{1, n}});
    for (int64_t i = 1; i <= n; i++) StoreRtableI(A, i, ImmediateInt(i % 100));
    DAG R = ApplyRtable(A, Seq("[2, 1]"));
    EXPECT_EQ(Elements(R), "[2, 1]") << n;
    EXPECT_EQ(RtableSubtypeCodeOf(R), RTABLE_ROW) << n;
  }
  DAG W = Make({"datatype = integer[2]"}, {{1, 32767}});
  StoreRtableI(W, 32767, ImmediateInt(5));
  EXPECT_EQ(Elements(ApplyRtable(W, Seq("[-1]"))), "[5]");
}

TEST_F(Subscripts, UserIndexingFunctionReadsEachSelectedElementOnce) {
  eval_test::RunStatements("`index/counted` := proc(idx, A) global calls; calls := calls, idx; 7 end proc: calls := NULL:");
  DAG M = Make({"subtype = Matrix"}, {{1, 2}, {1, 2}}, {"counted"});
  // Only the reads of the selection count, not the copy through the
  // indexing function that creation makes.
  eval_test::RunStatements("calls := NULL:");
  DAG R = IndexRtable(M, Seq("1 .. 2, 1 .. 2"));
  EXPECT_EQ(Elements(R), "[7, 7], [7, 7]");
  EXPECT_EQ(Print(Value("[calls]")), "[[1, 1], [1, 2], [2, 1], [2, 2]]");
  EXPECT_EQ(RtableHasIndexingFunctions(R), false);
  // A flat range reads through the indexing function too, first index
  // fastest, each place once.
  eval_test::RunStatements("`index/placed` := proc(idx, A) global calls; calls := calls, idx; 10*idx[1] + idx[2] end proc:");
  DAG P = Make({"subtype = Matrix"}, {{1, 2}, {1, 2}}, {"placed"});
  eval_test::RunStatements("calls := NULL:");
  EXPECT_EQ(Elements(ApplyRtable(P, Seq("2 .. 4"))), "[21, 12, 22]");
  EXPECT_EQ(Print(Value("[calls]")), "[[2, 1], [1, 2], [2, 2]]");
}

TEST_F(Subscripts, FetchHelpers) {
  DAG A = Make({}, {{0, 2}, {5, 6}});
  for (int i = 0; i <= 2; i++)
    for (int j = 5; j <= 6; j++) StoreRtableIJ(A, i, j, ImmediateInt(10 * i + j));
  EXPECT_EQ(Print(FetchRtableNormalized(A, Seq("2, 2"))), "16");
  int64_t V[3] = {0, -1, 1};
  DAG out = nullptr;
  EXPECT_EQ(LocateRtableNormalized(A, V, 2, &out), 2);
  EXPECT_EQ(V[1], 2);
  EXPECT_EQ(V[2], 5);
  int64_t W[3] = {0, 4, 1};
  EXPECT_EQ(Raised([&] { LocateRtableNormalized(A, W, 2, &out); }), "index out of bounds");
  EXPECT_EQ(Print(FetchRtableVirtual(A, 4)), "16");
  // Plain rectangular data is read in its storage order.
  DAG C = Make({"order = C_order"}, {{1, 2}, {1, 3}});
  StoreRtableIJ(C, 1, 2, ImmediateInt(12));
  EXPECT_EQ(Print(FetchRtableVirtual(C, 1)), "12");
  DAG S = Make({"storage = sparse"}, {{1, 2}, {1, 3}});
  Put(S, {{"2, 3", "8"}, {"2, 1", "6"}});
  EXPECT_EQ(Print(FetchRtableVirtual(S, 5)), "8");
  EXPECT_EQ(Print(FetchRtableVirtual(S, 1)), "6");
  EXPECT_EQ(Print(FetchRtableVirtual(S, -2)), "8");
  EXPECT_EQ(Raised([&] { FetchRtableVirtual(S, 6); }), "index out of bounds");
  EXPECT_EQ(GetRtableOrientation(Make({"subtype = Matrix"}, {{1, 1}, {1, 1}})), RTABLE_ROW);
  EXPECT_EQ(GetRtableOrientation(Make({"subtype = Matrix"}, {{1, 2}, {1, 1}})), RTABLE_COLUMN);
  EXPECT_EQ(GetRtableOrientation(Make({}, {{1, 2}, {1, 2}, {1, 1}})), -1);
}

TEST_F(Subscripts, NormalizeIndexBuiltin) {
  eval_test::RunStatements("M := op(1, sscanf(\"1 2 3 4 5 6 7 8 9 10 11 12\", \"%{3,4}fm\")):");
  EXPECT_EQ(Print(Value("rtable_normalize_index(M, [2])")), "2, 1 .. 4");
  EXPECT_EQ(Print(Value("rtable_normalize_index(M, [-1, [1, -1]])")), "3, [1, 4]");
  EXPECT_EQ(Raised([&] { Value("rtable_normalize_index(M, [1, 2, 3])"); }), "number of indices exceeds rank");
  EXPECT_EQ(Raised([&] { Value("rtable_normalize_index(M, 1)"); }),
            "invalid input: rtable_normalize_index expects its 2nd argument, l, to be of type list, but received 1");
  EXPECT_EQ(Raised([&] { Value("rtable_normalize_index(y, [1])"); }),
            "invalid input: rtable_normalize_index expects its 1st argument, rt, to be of type rtable, but received y");
  EXPECT_EQ(Raised([&] { Value("rtable_normalize_index(M)"); }),
            "invalid input: rtable_normalize_index expects 2 arguments, but received 1");
}

}  // namespace

namespace {

// The copy into a selection (mode 1): the block walk between equal plain
// layouts, the general walk between datatypes and orders.
TEST_F(Subscripts, CopyIntoASelection) {
  for (const char *order : {"order = Fortran_order", "order = C_order"}) {
    for (const char *datatype : {"datatype = float[8]", "datatype = integer[4]"}) {
      DAG A = Make({"subtype = Matrix", "datatype = float[8]"}, {{1, 3}, {1, 4}});
      DAG B = Make({"subtype = Matrix", datatype, order}, {{1, 2}, {1, 2}});
      for (int i = 1; i <= 2; i++)
        for (int j = 1; j <= 2; j++) StoreRtableIJ(B, i, j, ImmediateInt(10 * i + j));
      DAG E = new3(DagTypeBits(EXPSEQ), Value("2 .. 3"), Value("[4, 1]"));
      CopyRtableElementsDirect(A, B, E, 1);
      EXPECT_EQ(Elements(A), "[0., 0., 0., 0.], [12., 0., 0., 11.], [22., 0., 0., 21.]") << order << datatype;
    }
  }
}

}  // namespace

namespace {

// In multithreaded mode the NAG-sparse walks lock their rtables and give the
// locks and the collection-suspend depth back: the same selections run again,
// and an index rtable is read before the source's lock is taken.
TEST_F(Subscripts, NagSparseWalksGiveTheirLocksBack) {
  _ThreadLocalData *state = CurrentThreadState();
  int saved = MultithreadedMode;
  MultithreadedMode = 1;
  if (CurrentThreadState() != state) {
    MultithreadedMode = saved;
    GTEST_SKIP() << "the test thread has no thread-mode state";
  }
  int64_t depth = state->suspendDepth;
  DAG F = Make({"subtype = Matrix", "datatype = float[8]", "storage = sparse"}, {{1, 4}, {1, 4}});
  Put(F, {{"2, 1", "1.5"}, {"2, 4", "2.5"}, {"3, 3", "3.5"}});
  DAG rows = Make({"datatype = integer[4]"}, {{1, 2}});
  Put(rows, {{"1", "3"}, {"2", "2"}});
  for (int round = 0; round < 2; round++) {
    EXPECT_EQ(Elements(IndexRtable(F, Seq("[2, 2], 1 .. 4"))), "[1.5, 0., 0., 2.5], [1.5, 0., 0., 2.5]");
    EXPECT_EQ(Elements(ApplyRtable(F, new3(DagTypeBits(EXPSEQ), rows, Value("1 .. 4")))),
              "[0., 0., 3.5, 0.], [1.5, 0., 0., 2.5]");
    EXPECT_EQ(Elements(ApplyRtable(F, Seq("2 .. 7"))), "[1.5, 0., 0., 0., 0., 0.]");
    EXPECT_EQ(state->suspendDepth, depth);
  }
  MultithreadedMode = saved;
}

}  // namespace
