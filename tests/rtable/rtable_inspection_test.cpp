// Counting, operands, entries, raw views, indices and entries, and the row
// and column joins, on rtables made by the creator: dense layouts filled by
// position, NAG-sparse data written into its index vectors and value slots,
// hashed-sparse tables filled under the keys the sparse storage uses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtins/builtin_cases.h"
#include "builtins/builtins.h"
#include "numbers/numbers.h"
#include "rtable/accessor_selection.h"
#include "rtable/rtable_inspection.h"
#include "rtable_model_support.h"
#include "stack_rtable.h"

namespace {

using builtin_test::Print;
using rtable_test::DefaultSettings;
using rtable_test::ErrorOf;
using rtable_test::Seq;
using rtable_test::Value;

constexpr int kRtableInfo = 414, kIndfns = 418, kNumDims = 421, kNumElems = 422;

struct Shape {
  std::vector<std::string> options;
  std::vector<std::pair<int64_t, int64_t>> bounds;
  std::vector<std::string> functions;
};

DAG Make(const Shape &shape) {
  RtableSettings s = DefaultSettings();
  for (const std::string &o : shape.options) EXPECT_EQ(ParseRtableOptions(Value(o), &s), 1) << o;
  s.numDims = (int32_t)shape.bounds.size();
  if (!shape.functions.empty()) {
    DAG f = newl2(shape.functions.size() + 1, DagTypeBits(EXPSEQ));
    for (size_t k = 0; k < shape.functions.size(); k++) DagOp(f, k + 1) = builtin_test::Parse(shape.functions[k]);
    s.indexFunctions = f;
  }
  int64_t bounds[2 * kRtableMaxDims] = {};
  for (size_t k = 0; k < shape.bounds.size(); k++) {
    bounds[2 * k] = shape.bounds[k].first;
    bounds[2 * k + 1] = shape.bounds[k].second;
  }
  return CreateRtable(&s, nullptr, bounds, 0);
}

// Dense slots in storage order, from the evaluated texts.
DAG Filled(const Shape &shape, const std::vector<std::string> &values) {
  DAG r = Make(shape);
  for (size_t p = 0; p < values.size(); p++) StoreRtablePos(r, (int64_t)p, Value(values[p]));
  return r;
}

// NAG-sparse entries (indices, value) written as the storage keeps them.
struct NagEntry {
  std::vector<int64_t> index;
  std::string value;
};
DAG NagSparse(const Shape &shape, int64_t capacity, const std::vector<NagEntry> &entries) {
  RtableSettings s = DefaultSettings();
  for (const std::string &o : shape.options) EXPECT_EQ(ParseRtableOptions(Value(o), &s), 1) << o;
  s.numDims = (int32_t)shape.bounds.size();
  s.storageParam1 = capacity;
  int64_t bounds[2 * kRtableMaxDims] = {};
  for (size_t k = 0; k < shape.bounds.size(); k++) {
    bounds[2 * k] = shape.bounds[k].first;
    bounds[2 * k + 1] = shape.bounds[k].second;
  }
  DAG r = CreateRtable(&s, nullptr, bounds, 0);
  EXPECT_TRUE(RtableIsNagSparse(r));
  int d = RtableNumDims(r);
  int64_t c = RtableStorageSize(r);
  auto *vectors = static_cast<int64_t *>(RtableData(r));
  char *values = reinterpret_cast<char *>(vectors + d * c);
  int64_t size = GetRtableElementSize(RtableDatatypeCodeOf(r));
  for (size_t e = 0; e < entries.size(); e++) {
    for (int k = 0; k < d; k++) vectors[k * c + (int64_t)e] = entries[e].index[k];
    StoreRtableDatum(values + (int64_t)e * size, r, Value(entries[e].value));
  }
  SetRtableRingWord(r, DagLength(r) - 2, (Word)entries.size());
  return r;
}

DAG HashedKey(const std::vector<int64_t> &index) {
  if (index.size() == 1) return ImmediateInt(index[0]);
  return Simplify(rtable_test::IntSeq(index), 1, CurrentThreadState());
}
DAG Hashed(const Shape &shape, const std::vector<NagEntry> &entries) {
  DAG r = Make(shape);
  EXPECT_TRUE(RtableIsHashedSparse(r));
  for (const NagEntry &e : entries)
    TableReplace(reinterpret_cast<DAG>(RtableData(r)), (Word)HashedKey(e.index), (Word)Value(e.value));
  return r;
}

DAG Call(int code, const std::vector<DAG> &args) { return builtin_test::Call(code, Seq(args)); }
std::string CallText(int code, const std::vector<DAG> &args) { return Print(Call(code, args)); }
std::string CallError(int code, const std::vector<DAG> &args) {
  return ErrorOf([&] { Call(code, args); });
}

const std::pair<int64_t, int64_t> k2 = {1, 2}, k3 = {1, 3};
const std::vector<std::string> kMatrix = {"subtype = Matrix"};

class RtableInspection : public builtin_test::BuiltinTest {};

// ---- rtable_num_elems ----

TEST_F(RtableInspection, StoredIsTheDefaultAndBandCountsItsDiagonals) {
  DAG m = Make({kMatrix, {k3, k3}, {}});
  EXPECT_EQ(CallText(kNumElems, {m}), "9");
  DAG band = Make({{"subtype = Matrix", "storage = band[1, 0]"}, {k3, k3}, {}});
  EXPECT_EQ(CallText(kNumElems, {band, Value("\"Stored\"")}), "5");
  EXPECT_EQ(CallText(kNumElems, {band, Value("Allocated")}), std::to_string(RtableStorageSize(band)));
  // Band widths beyond a non-square shape: each diagonal position counts only inside the bounds.
  DAG wide = Make({{"subtype = Matrix", "storage = band[1, 2]"}, {k2, {1, 4}}, {}});
  EXPECT_EQ(CountRtableElements(wide, RTABLE_COUNT_STORED), 7);
  DAG none = Make({{"subtype = Matrix", "storage = band[1, 1]"}, {{1, 0}, k3}, {}});
  EXPECT_EQ(CountRtableElements(none, RTABLE_COUNT_STORED), 0);
}

TEST_F(RtableInspection, AllOverflowsIntoAnExactInteger) {
  DAG huge = Make({{"storage = sparse"}, {{1, int64_t(1) << 40}, {1, int64_t(1) << 40}}, {}});
  EXPECT_EQ(CountRtableElements(huge, RTABLE_COUNT_ALL), -1);
  EXPECT_EQ(CallText(kNumElems, {huge, Value("All")}), "1208925819614629174706176");
  DAG empty = Make({{}, {{1, 0}, {1, 5}}, {}});
  EXPECT_EQ(CallText(kNumElems, {empty, Value("All")}), "0");
}

TEST_F(RtableInspection, NonZeroCountsOnlyWhatIsNotANumericZero) {
  DAG a = Make({{}, {{1, 6}}, {}});
  StoreRtablePos(a, 0, ImmediateInt(0));
  StoreRtablePos(a, 1, Value("0."));
  StoreRtablePos(a, 2, NewHFloat(0.0));
  StoreRtablePos(a, 3, Value("0.*I"));
  StoreRtablePos(a, 4, Value("x"));
  StoreRtablePos(a, 5, NewHFloat(-0.0));
  EXPECT_EQ(CallText(kNumElems, {a, Value("NonZero")}), "1");
  EXPECT_EQ(CallText(kNumElems, {a, Value("NonZeroStored")}), "1");
  EXPECT_EQ(CallText(kNumElems, {a, Value("Stored")}), "6");
}

TEST_F(RtableInspection, BytesAllocatedAndSortedBySparseKind) {
  DAG hashed = Make({{"subtype = Matrix", "storage = sparse"}, {{1, 10}, {1, 10}}, {}});
  EXPECT_EQ(CallText(kNumElems, {hashed, Value("Bytes")}), "800");
  EXPECT_EQ(CallText(kNumElems, {hashed, Value("Allocated")}), "100");
  DAG nag = NagSparse({{"subtype = Matrix", "storage = sparse", "datatype = float[8]"}, {{1, 10}, {1, 10}}, {}}, 20,
                      {{{1, 1}, "1."}, {{2, 2}, "2."}});
  EXPECT_EQ(CallText(kNumElems, {nag, Value("Bytes")}), "160");
  EXPECT_EQ(CallText(kNumElems, {nag, Value("Stored")}), "2");
  EXPECT_EQ(CallText(kNumElems, {nag, Value("Allocated")}), "20");
  SetRtableRingWord(nag, DagLength(nag) - 3, 1);
  EXPECT_EQ(CallText(kNumElems, {nag, Value("Sorted")}), "1");
  DAG m = Make({kMatrix, {k3, k3}, {}});
  EXPECT_EQ(CallText(kNumElems, {m, Value("Sorted")}), "0");
  EXPECT_EQ(CallText(kNumElems, {m, Value("Bytes")}), "72");
  EXPECT_EQ(CountRtableElements(m, 99), 0);
  DAG h = Hashed({{"storage = sparse"}, {{1, 5}}, {}}, {{{2}, "x"}, {{4}, "0"}});
  EXPECT_EQ(CountRtableElements(h, RTABLE_COUNT_STORED), 1);
}

TEST_F(RtableInspection, NumElemsMessages) {
  DAG m = Make({kMatrix, {k2, k2}, {}});
  EXPECT_EQ(CallError(kNumElems, {}), "rtable expected");
  EXPECT_EQ(CallError(kNumElems, {Value("x")}), "rtable expected");
  EXPECT_EQ(CallError(kNumElems, {m, Value("All"), Value("All")}), "too many arguments");
  EXPECT_EQ(CallError(kNumElems, {m, ImmediateInt(1)}), "name or string expected");
  EXPECT_EQ(CallError(kNumElems, {m, Value("all")}), "invalid argument all");
  EXPECT_EQ(CallError(kNumElems, {m, Value("\"stored\"")}), "invalid argument stored");
}

// ---- rtable_num_dims and rtable_indfns ----

TEST_F(RtableInspection, DimensionsAndIndexingFunctions) {
  DAG a = Make({{}, {k2, k2, k3}, {}});
  EXPECT_EQ(CallText(kNumDims, {a}), "3");
  EXPECT_EQ(CallText(kNumDims, {Make({{}, {}, {}})}), "0");
  EXPECT_EQ(CallError(kNumDims, {}), "rtable expected");
  EXPECT_EQ(CallError(kNumDims, {Value("[1]")}), "rtable expected");
  DAG s = Make({kMatrix, {k2, k2}, {"symmetric"}});
  EXPECT_EQ(CallText(kIndfns, {s}), "symmetric");
  EXPECT_EQ(CallText(kIndfns, {a}), "NULL");
  DAG two = Make({kMatrix, {k3, k3}, {"symmetric", "triangular[upper]"}});
  EXPECT_EQ(CallText(kIndfns, {two}), "symmetric, triangular[upper]");
  EXPECT_EQ(CallError(kIndfns, {a, a}), "rtable expected");
  EXPECT_EQ(CallError(kIndfns, {}), "rtable expected");
}

// ---- op and nops ----

TEST_F(RtableInspection, OperandsOfAMatrix) {
  DAG m = Filled({kMatrix, {k2, k2}, {}}, {"1", "0", "0", "4"});
  EXPECT_EQ(nops(m), 3);
  EXPECT_EQ(Print(GetOperand(0, m)), "Matrix");
  EXPECT_EQ(Print(GetOperand(1, m)), "2, 2");
  EXPECT_EQ(Print(GetOperand(2, m)), "{(1, 1) = 1, (2, 2) = 4}");
  EXPECT_EQ(Print(GetOperand(3, m)), "datatype = anything, storage = rectangular, order = Fortran_order, shape = []");
  EXPECT_EQ(Print(GetOperand(-1, m)), Print(GetOperand(3, m)));
  EXPECT_EQ(ErrorOf([&] { GetOperand(4, m); }), "improper op or subscript selector");
  EXPECT_EQ(ErrorOf([&] { GetOperand(-4, m); }), "improper op or subscript selector");
}

TEST_F(RtableInspection, OperandsOfArraysAndVectors) {
  DAG a = Make({{}, {{0, 3}}, {}});
  EXPECT_EQ(nops(a), 4);
  EXPECT_EQ(Print(GetOperand(0, a)), "Array");
  EXPECT_EQ(Print(GetOperand(1, a)), "NULL");
  EXPECT_EQ(Print(GetOperand(2, a)), "0 .. 3");
  EXPECT_EQ(Print(GetOperand(3, a)), "{}");
  EXPECT_EQ(Print(GetOperand(4, a)), "datatype = anything, storage = rectangular, order = Fortran_order");
  DAG b = Make({{}, {{0, 1}, {-1, 1}}, {}});
  EXPECT_EQ(Print(GetOperand(2, b)), "0 .. 1, -1 .. 1");
  EXPECT_EQ(Print(GetOperand(2, Make({{}, {}, {}}))), "NULL");
  DAG col = Filled({{"subtype = Vector[column]"}, {k3}, {}}, {"0", "x", "0"});
  DAG row = Filled({{"subtype = Vector[row]"}, {k3}, {}}, {"7"});
  EXPECT_EQ(nops(col), 3);
  EXPECT_EQ(Print(GetOperand(0, col)), "Vector[column]");
  EXPECT_EQ(Print(GetOperand(0, row)), "Vector[row]");
  EXPECT_EQ(Print(GetOperand(1, row)), "3");
  EXPECT_EQ(Print(GetOperand(2, col)), "{2 = x}");
  EXPECT_EQ(Print(GetOperand(2, row)), "{1 = 7}");
}

TEST_F(RtableInspection, EntrySetsOfSparseStorage) {
  DAG nag = NagSparse({{"storage = sparse", "datatype = float[8]"}, {{1, 10}}, {}}, 4,
                      {{{3}, "2."}, {{7}, "0."}, {{9}, "5."}});
  EXPECT_EQ(Print(CollectRtableEntries(nag, false)), "{3 = 2., 9 = 5.}");
  EXPECT_EQ(Print(CollectRtableEntries(nag, true)), "{3 = 2., 7 = 0., 9 = 5.}");
  DAG h = Hashed({{"subtype = Matrix", "storage = sparse"}, {k3, k3}, {}},
                 {{{1, 2}, "x"}, {{3, 3}, "y"}, {{2, 2}, "0"}});
  EXPECT_EQ(Print(CollectRtableEntries(h, false)), "{(1, 2) = x, (3, 3) = y}");
  EXPECT_EQ(Print(CollectRtableEntries(h, true)), "{(1, 2) = x, (2, 2) = 0, (3, 3) = y}");
  DAG m = Filled({kMatrix, {k2, k2}, {}}, {"1", "0", "0", "4"});
  EXPECT_EQ(Print(CollectRtableEntries(m, true)), "{(1, 1) = 1, (1, 2) = 0, (2, 1) = 0, (2, 2) = 4}");
}

// Storage codes above 12 select no accessor: a walk refuses them instead of
// reading no element everywhere.
TEST_F(RtableInspection, WalksRefuseLayoutsWithoutAccessors) {
  rtable_test::RtableWords w;
  w.storage = 13;
  DAG r = rtable_test::HandBuiltRtable(w);
  EXPECT_EQ(ErrorOf([&] { CollectRtableEntries(r, true); }), "invalid storage code for an rtable");
}

TEST_F(RtableInspection, ValueSetsAndLists) {
  DAG a = Filled({{}, {{1, 4}}, {}}, {"0", "x", "0.", "x"});
  EXPECT_EQ(Print(GetRtableValueSet(a)), "{0, x}");
  EXPECT_EQ(Print(GetRtableValueList(a)), "[0, x, 0., x]");
  EXPECT_EQ(Print(GetRtableValueSet(Make({{}, {}, {}}))), "{}");
  DAG nag = NagSparse({{"storage = sparse", "datatype = float[8]"}, {{1, 10}}, {}}, 4, {{{3}, "2."}});
  EXPECT_EQ(Print(GetRtableValueList(nag)), "[2., 0.]");
  DAG full = NagSparse({{"storage = sparse", "datatype = float[8]"}, {{1, 1}}, {}}, 1, {{{1}, "2."}});
  EXPECT_EQ(Print(GetRtableValueList(full)), "[2.]");
}

// ---- rtableInfo ----

TEST_F(RtableInspection, RawVectorIsTheStorageInOrder) {
  DAG m = Make({{"subtype = Matrix", "datatype = float[8]", "order = C_order"}, {k2, k3}, {}});
  for (int p = 0; p < 6; p++) StoreRtablePos(m, p, NewHFloat(p + 1));
  DAG v = Call(kRtableInfo, {m, Value("RawVector")});
  ASSERT_TRUE(IsType(v, RTABLE));
  EXPECT_EQ(RtableSubtypeCodeOf(v), RTABLE_ROW);
  EXPECT_EQ(RtableNumDims(v), 1);
  EXPECT_EQ(RtableUpperBound(v, 1), 6);
  EXPECT_EQ(RtableDatatypeCodeOf(v), RTABLE_FLOAT64);
  EXPECT_NE(RtableData(v), RtableData(m));
  EXPECT_EQ(Print(FetchRtablePos(v, 4)), "5.");
  // NAG-sparse data: only the value slots in use, however large the capacity.
  DAG nag = NagSparse({{"storage = sparse", "datatype = float[8]"}, {{1, 10}}, {}}, 8, {{{3}, "2."}, {{9}, "5."}});
  DAG raw = Call(kRtableInfo, {nag, Value("\"RawVector\"")});
  EXPECT_EQ(RtableUpperBound(raw, 1), 2);
  EXPECT_EQ(Print(FetchRtablePos(raw, 1)), "5.");
  EXPECT_EQ(CallText(kRtableInfo, {Make({{"storage = sparse"}, {k3}, {}}), Value("RawVector")}), "NULL");
}

TEST_F(RtableInspection, RawShowsStoredValuesAndUnderscoreNForTheRest) {
  DAG s = Make({kMatrix, {k2, k2}, {"symmetric"}});
  StoreRtablePos(s, 2, ImmediateInt(5));
  DAG raw = Call(kRtableInfo, {s, Value("Raw")});
  EXPECT_EQ(RtableIndexingCount(raw), 0);
  EXPECT_EQ(Print(FetchRtablePos(raw, 2)), "5");
  DAG t = Make({{"subtype = Matrix", "storage = triangular[upper]"}, {k2, k2}, {}});
  DAG rawT = Call(kRtableInfo, {t, Value("Raw")});
  EXPECT_EQ(Print(FetchRtableIJ(rawT, 2, 1)), "_N");
  EXPECT_EQ(Print(FetchRtableIJ(rawT, 1, 2)), "0");
}

TEST_F(RtableInspection, SparseIndexAndSparseData) {
  DAG nag = NagSparse({{"subtype = Matrix", "storage = sparse", "datatype = integer[4]"}, {k3, k3}, {}}, 5,
                      {{{1, 2}, "7"}, {{3, 1}, "-8"}});
  DAG rows = Call(kRtableInfo, {nag, Value("SparseIndex")});
  DAG cols = Call(kRtableInfo, {nag, Value("SparseIndex"), ImmediateInt(2)});
  DAG data = Call(kRtableInfo, {nag, Value("SparseData")});
  EXPECT_EQ(RtableDatatypeCodeOf(rows), RTABLE_INTEGER64);
  EXPECT_EQ(RtableUpperBound(rows, 1), 2);
  EXPECT_EQ(Print(FetchRtablePos(rows, 1)), "3");
  EXPECT_EQ(Print(FetchRtablePos(cols, 0)), "2");
  EXPECT_EQ(RtableDatatypeCodeOf(data), RTABLE_INTEGER32);
  EXPECT_EQ(Print(FetchRtablePos(data, 1)), "-8");
  DAG m = Make({kMatrix, {k2, k2}, {}});
  DAG hashed = Make({{"storage = sparse"}, {k3}, {}});
  // The creator refuses sparse numeric data without dimensions; a record read from elsewhere may have it.
  rtable_test::RtableWords w;
  w.dims = 0;
  w.storage = RTABLE_SPARSE;
  w.datatype = RTABLE_FLOAT64;
  w.subtype = RTABLE_ARRAY;
  w.datatypeExpr = "float[8]";
  DAG zeroDims = rtable_test::HandBuiltRtable(w);
  struct Case {
    std::vector<DAG> args;
    const char *message;
  } cases[] = {
      {{m}, "too few arguments"},
      {{Value("[1]"), Value("Raw")}, "rtable expected as first argument"},
      {{m, ImmediateInt(3)}, "name or string expected as second argument"},
      {{m, Value("SparseIndex")}, "invalid input: the given rtable must be sparse"},
      {{hashed, Value("SparseData")}, "invalid input: the given rtable must have a hardware datatype"},
      {{nag, Value("SparseIndex"), ImmediateInt(-1)}, "invalid input: integer expected for second argument"},
      {{nag, Value("SparseIndex"), Value("x")}, "invalid input: integer expected for second argument"},
      {{nag, Value("SparseIndex"), ImmediateInt(3)}, "invalid input: the second argument is not a valid dimension"},
      {{nag, Value("SparseIndex"), ImmediateInt(0)}, "invalid input: the second argument is not a valid dimension"},
      {{zeroDims, Value("SparseIndex")}, "invalid input: rtable has no dimensions"},
      {{m, Value("raw")}, "unrecognized option raw"},
  };
  for (const Case &c : cases) EXPECT_EQ(CallError(kRtableInfo, c.args), c.message) << c.message;
}

TEST_F(RtableInspection, RtableInfoLooksThroughANameAndCopiesZeroDimensions) {
  DAG a = Filled({{}, {}, {}}, {"x"});
  builtin_test::Call(316, Seq({naminstall("InspectedA"), a}));
  DAG v = Call(kRtableInfo, {naminstall("InspectedA"), Value("RawVector")});
  ASSERT_TRUE(IsType(v, RTABLE));
  EXPECT_EQ(RtableUpperBound(v, 1), 1);
  EXPECT_EQ(Print(FetchRtablePos(v, 0)), "x");
}

// ---- indices and entries ----

TEST_F(RtableInspection, IndicesByLayout) {
  struct Case {
    Shape shape;
    bool flat;
    const char *expected;
  } cases[] = {
      {{kMatrix, {k2, k2}, {}}, false, "[1, 1], [2, 1], [1, 2], [2, 2]"},
      {{{"subtype = Matrix", "order = C_order"}, {k2, k2}, {}}, false, "[1, 1], [1, 2], [2, 1], [2, 2]"},
      {{kMatrix, {k2, k2}, {}}, true, "1, 1, 2, 1, 1, 2, 2, 2"},
      {{{"subtype = Matrix", "storage = triangular[upper]"}, {k3, k3}, {}}, false,
       "[1, 1], [1, 2], [1, 3], [2, 2], [2, 3], [3, 3]"},
      {{kMatrix, {k2, k2}, {"symmetric"}}, false, "[1, 1], [1, 2], [2, 1], [2, 2]"},
      {{{}, {{0, 1}, {5, 6}}, {"symmetric"}}, false, "[0, 5], [0, 6], [1, 5], [1, 6]"},
      {{{}, {{1, 0}, k2}, {}}, false, "NULL"},
      {{{}, {{2, 3}}, {}}, true, "2, 3"},
      {{{}, {}, {}}, false, "[]"},
  };
  for (const Case &c : cases) {
    DAG r = Make(c.shape);
    EXPECT_EQ(Print(RtableIndices(r, c.flat)), c.expected);
  }
}

TEST_F(RtableInspection, EntriesByLayout) {
  DAG m = Filled({kMatrix, {k2, k2}, {}}, {"a", "b", "c", "d"});
  EXPECT_EQ(Print(RtableEntries(m, false)), "[a], [b], [c], [d]");
  EXPECT_EQ(Print(RtableEntries(m, true)), "a, b, c, d");
  DAG t = Filled({{"subtype = Matrix", "storage = triangular[upper]"}, {k2, k2}, {}}, {"a", "b", "c"});
  EXPECT_EQ(Print(RtableIndices(t, false)), "[1, 1], [1, 2], [2, 2]");
  EXPECT_EQ(Print(RtableEntries(t, true)), "a, b, c");
  DAG s = Filled({kMatrix, {k2, k2}, {"symmetric"}}, {"a", "b", "c", "d"});
  EXPECT_EQ(Print(RtableEntries(s, true)), "a, c, b, d");
  DAG nag = NagSparse({{"storage = sparse", "datatype = float[8]"}, {{1, 10}}, {}}, 4, {{{3}, "2."}, {{9}, "5."}});
  EXPECT_EQ(Print(RtableIndices(nag, false)), "[9], [3]");
  EXPECT_EQ(Print(RtableEntries(nag, true)), "5., 2.");
  DAG h = Hashed({{"storage = sparse"}, {{1, 10}}, {}}, {{{4}, "x"}});
  EXPECT_EQ(Print(RtableIndices(h, false)), "[4]");
  EXPECT_EQ(Print(RtableEntries(h, false)), "[x]");
  EXPECT_EQ(Print(RtableEntries(Make({{}, {{1, 0}}, {}}), false)), "NULL");
  DAG seqValue = Filled({{}, {{1, 1}}, {}}, {"[a, b]"});
  StoreRtablePos(seqValue, 0, Value("(a, b)"));
  EXPECT_EQ(Print(RtableEntries(seqValue, false)), "[a, b]");
}

// ---- ConstructRow and ConstructColumn ----

std::string Elements(DAG r) { return Print(RtableEntries(r, true)); }

TEST_F(RtableInspection, RowsOfPlainValues) {
  DAG r = ConstructRow(Seq({ImmediateInt(1), ImmediateInt(2), ImmediateInt(3)}));
  ASSERT_TRUE(IsType(r, RTABLE));
  EXPECT_EQ(RtableSubtypeCodeOf(r), RTABLE_ROW);
  EXPECT_EQ(RtableDatatypeCodeOf(r), RTABLE_DAG);
  EXPECT_EQ(Elements(r), "1, 2, 3");
  DAG f = ConstructRow(Seq({NewHFloat(1.0), NewHFloat(2.0)}));
  EXPECT_EQ(RtableDatatypeCodeOf(f), RTABLE_FLOAT64);
  DAG c = ConstructColumn(Seq({NewHFloat(1.0), Value("x")}));
  EXPECT_EQ(RtableSubtypeCodeOf(c), RTABLE_COLUMN);
  EXPECT_EQ(RtableDatatypeCodeOf(c), RTABLE_DAG);
  DAG x = naminstall("UnassignedRowPiece");
  EXPECT_EQ(RtableUpperBound(ConstructRow(Seq({x})), 1), 1);
  builtin_test::Call(316, Seq({naminstall("AssignedRowPiece"), ImmediateInt(1)}));
  EXPECT_EQ(ConstructRow(Seq({naminstall("AssignedRowPiece")})), nullptr);
  EXPECT_EQ(ConstructRow(Seq({Value("[1]")})), nullptr);
}

TEST_F(RtableInspection, SelfEvaluatingValues) {
  struct Case {
    const char *text;
    bool expected;
  } cases[] = {{"3/4", true},       {"\"s\"", true},         {"2.5", true},        {"a + 2*b", true},
               {"a^b", true},       {"'a + b'", true},       {"`&+`(a, b)", true}, {"`.`(a, 1)", true},
               {"f(a)", false},     {"a + f(b)", false},     {"[a]", false},       {"a = b", false},
               {"f(a)^2", false},   {"`&*`(a, f(b))", false}};
  for (const Case &c : cases) EXPECT_EQ(IsSelfEvaluating(builtin_test::Parse(c.text)), c.expected) << c.text;
}

TEST_F(RtableInspection, RowsOfMatricesAndVectors) {
  DAG m = Filled({kMatrix, {k2, k2}, {}}, {"1", "2", "3", "4"});
  DAG col = Filled({{"subtype = Vector[column]"}, {k2}, {}}, {"5", "6"});
  DAG r = ConstructRow(Seq({m, col}));
  ASSERT_TRUE(IsType(r, RTABLE));
  EXPECT_EQ(RtableSubtypeCodeOf(r), RTABLE_MATRIX);
  EXPECT_EQ(RtableUpperBound(r, 1), 2);
  EXPECT_EQ(RtableUpperBound(r, 2), 3);
  EXPECT_EQ(Elements(r), "1, 2, 3, 4, 5, 6");
  DAG col3 = Filled({{"subtype = Vector[column]"}, {k3}, {}}, {"5", "6", "7"});
  EXPECT_EQ(ConstructRow(Seq({m, col3})), nullptr);
  DAG row = Filled({{"subtype = Vector[row]"}, {k3}, {}}, {"1", "2", "3"});
  DAG r5 = ConstructRow(Seq({row, ImmediateInt(5)}));
  EXPECT_EQ(RtableSubtypeCodeOf(r5), RTABLE_MATRIX);
  EXPECT_EQ(RtableUpperBound(r5, 2), 4);
  EXPECT_EQ(Elements(r5), "1, 2, 3, 5");
  EXPECT_EQ(ConstructRow(Seq({m, ImmediateInt(5)})), nullptr);
  EXPECT_EQ(ConstructRow(Seq({Make({{}, {k2}, {}})})), nullptr);
  EXPECT_EQ(ConstructColumn(Seq({col, Make({{}, {k2}, {}})})), nullptr);
  // The mirror: a column of a Matrix, a row Vector and a value.
  DAG wide = Filled({kMatrix, {k2, k3}, {}}, {"1", "2", "3", "4", "5", "6"});
  DAG row3 = Filled({{"subtype = Vector[row]"}, {k3}, {}}, {"7", "8", "9"});
  DAG c = ConstructColumn(Seq({wide, row3}));
  EXPECT_EQ(RtableUpperBound(c, 1), 3);
  EXPECT_EQ(RtableUpperBound(c, 2), 3);
  EXPECT_EQ(Print(FetchRtableIJ(c, 3, 2)), "8");
  EXPECT_EQ(Print(FetchRtableIJ(c, 2, 3)), "6");
  EXPECT_EQ(ConstructColumn(Seq({wide, ImmediateInt(1)})), nullptr);
  DAG colOfCols = ConstructColumn(Seq({col, col}));
  EXPECT_EQ(RtableUpperBound(colOfCols, 1), 4);
  EXPECT_EQ(RtableUpperBound(colOfCols, 2), 1);
  EXPECT_EQ(Elements(colOfCols), "5, 6, 5, 6");
}

TEST_F(RtableInspection, JoinedDatatypes) {
  auto matrix = [&](const char *datatype) {
    return Make({{"subtype = Matrix", std::string("datatype = ") + datatype}, {k2, k2}, {}});
  };
  struct Case {
    const char *a, *b;
    int expected;
  } cases[] = {
      {"integer[4]", "float[4]", RTABLE_FLOAT64}, {"integer[8]", "float[4]", RTABLE_DAG},
      {"integer[1]", "float[4]", RTABLE_FLOAT32}, {"float[8]", "float[4]", RTABLE_FLOAT64},
      {"integer[1]", "integer[2]", RTABLE_INTEGER16}, {"float[8]", "complex[8]", RTABLE_COMPLEX},
      {"complex(sfloat)", "float[8]", RTABLE_CXDAG}, {"anything", "complex[8]", RTABLE_DAG},
      {"sfloat", "integer[1]", RTABLE_DAG}, {"integer[8]", "float[8]", RTABLE_FLOAT64},
  };
  for (const Case &c : cases) {
    DAG r = ConstructRow(Seq({matrix(c.a), matrix(c.b)}));
    ASSERT_TRUE(IsType(r, RTABLE));
    EXPECT_EQ(RtableDatatypeCodeOf(r), c.expected) << c.a << " " << c.b;
    DAG back = ConstructColumn(Seq({matrix(c.b), matrix(c.a)}));
    EXPECT_EQ(RtableDatatypeCodeOf(back), c.expected) << c.b << " " << c.a;
  }
}

TEST_F(RtableInspection, EmptyPiecesAreSkipped) {
  DAG empty = Make({{"subtype = Vector[row]"}, {{1, 0}}, {}});
  DAG m = Filled({kMatrix, {{1, 1}, k2}, {}}, {"1", "2"});
  DAG c = ConstructColumn(Seq({empty, m}));
  ASSERT_TRUE(IsType(c, RTABLE));
  EXPECT_EQ(RtableUpperBound(c, 1), 1);
  EXPECT_EQ(RtableUpperBound(c, 2), 2);
  EXPECT_EQ(Elements(c), "1, 2");
  DAG none = ConstructRow(Seq({empty}));
  EXPECT_EQ(RtableUpperBound(none, 1), 0);
  EXPECT_EQ(RtableUpperBound(none, 2), 0);
}

TEST_F(RtableInspection, SparseRowJoin) {
  const Shape shape{{"subtype = Matrix", "storage = sparse", "datatype = float[8]"}, {k2, k2}, {}};
  DAG a = NagSparse(shape, 3, {{{1, 2}, "1."}});
  DAG b = NagSparse(shape, 3, {{{2, 1}, "2."}, {{1, 2}, "3."}});
  DAG r = ConstructRow(Seq({a, b}));
  ASSERT_TRUE(IsType(r, RTABLE));
  EXPECT_TRUE(RtableIsNagSparse(r));
  EXPECT_EQ(RtableUpperBound(r, 2), 4);
  EXPECT_EQ(RtableSparseInUse(r), 3);
  EXPECT_EQ(Print(CollectRtableEntries(r, false)), "{(1, 2) = 1., (1, 4) = 3., (2, 3) = 2.}");
  DAG col = ConstructColumn(Seq({a, b}));
  EXPECT_TRUE(RtableIsNagSparse(col));
  EXPECT_EQ(Print(CollectRtableEntries(col, false)), "{(1, 2) = 1., (3, 2) = 3., (4, 1) = 2.}");
  // A plain value joins as one converted entry; a dense piece makes the result dense.
  DAG v = NagSparse({{"subtype = Vector[row]", "storage = sparse", "datatype = float[8]"}, {k3}, {}}, 2,
                    {{{2}, "4."}});
  DAG withValue = ConstructRow(Seq({v, NewHFloat(7.0)}));
  EXPECT_TRUE(RtableIsNagSparse(withValue));
  EXPECT_EQ(Print(CollectRtableEntries(withValue, false)), "{(1, 2) = 4., (1, 4) = 7.}");
}

TEST_F(RtableInspection, BlockCopiedMatricesKeepTheirValues) {
  DAG m = Make({{"subtype = Matrix", "datatype = float[8]"}, {k2, k2}, {}});
  for (int p = 0; p < 4; p++) StoreRtablePos(m, p, NewHFloat(p + 1));
  DAG c = Make({{"subtype = Matrix", "datatype = float[8]", "order = C_order"}, {k2, k2}, {}});
  for (int p = 0; p < 4; p++) StoreRtablePos(c, p, NewHFloat(p + 10));
  DAG r = ConstructRow(Seq({m, c}));
  EXPECT_EQ(Print(RtableEntries(r, true)), "1., 2., 3., 4., 10., 12., 11., 13.");
  DAG col = ConstructColumn(Seq({m, c}));
  EXPECT_EQ(Print(FetchRtableIJ(col, 2, 1)), "2.");
  EXPECT_EQ(Print(FetchRtableIJ(col, 1, 2)), "3.");
  EXPECT_EQ(Print(FetchRtableIJ(col, 3, 2)), "11.");
  EXPECT_EQ(Print(FetchRtableIJ(col, 4, 1)), "12.");
  // Expressions copied in a block keep the result's literal flag honest.
  DAG names = Filled({kMatrix, {k2, k2}, {}}, {"a", "b", "c", "d"});
  DAG numbers = Filled({kMatrix, {k2, k2}, {}}, {"1", "2", "3", "4"});
  DAG joined = ConstructRow(Seq({numbers, names}));
  EXPECT_EQ(RtableIsLiteralOnly(joined), RtableIsLiteralOnly(names) && RtableIsLiteralOnly(numbers));
}

}  // namespace

namespace {

constexpr int kSetattribute = 436, kNumelems = 397, kLowerbound = 376, kUpperbound = 460;

class RtableBuiltinBranches : public builtin_test::BuiltinTest {};

// Word 4 is shared: every layer of the ring sees the new attributes.
TEST_F(RtableBuiltinBranches, SetattributeWritesTheWholeRing) {
  DAG m = Make({kMatrix, {k3, k3}, {"symmetric", "triangular[upper]"}});
  DAG inner = RtableRingLink(m);
  ASSERT_NE(inner, m);
  DAG r = Call(kSetattribute, {m, Value("blue")});
  EXPECT_EQ(r, m);
  for (DAG layer = m;;) {
    EXPECT_EQ(Print(RtableAttributes(layer)), "blue");
    layer = RtableRingLink(layer);
    if (layer == m) break;
  }
  Call(kSetattribute, {inner, Value("red"), Value("green")});
  EXPECT_EQ(Print(RtableAttributes(m)), "red, green");
}

TEST_F(RtableBuiltinBranches, ElementCountsWithoutElementData) {
  DAG huge = Make({{"storage = sparse"}, {{1, int64_t(1) << 40}, {1, int64_t(1) << 40}}, {}});
  EXPECT_EQ(CallText(kNumelems, {huge}), "1208925819614629174706176");
  EXPECT_EQ(CallText(kUpperbound, {huge, ImmediateInt(2)}), "1099511627776");
  DAG scalar = Make({{}, {}, {}});
  EXPECT_EQ(CallText(kNumelems, {scalar}), "1");
  EXPECT_EQ(CallText(kLowerbound, {scalar}), "NULL");
  EXPECT_EQ(CallError(kUpperbound, {scalar, ImmediateInt(1)}),
            "invalid input: specified dimension, 1, outside of bounds");
  DAG empty = Make({{}, {{5, 4}, {-3, 2}}, {}});
  EXPECT_EQ(CallText(kNumelems, {empty}), "0");
  EXPECT_EQ(CallText(kLowerbound, {empty}), "5, -3");
  EXPECT_EQ(CallText(kUpperbound, {empty}), "4, 2");
}

}  // namespace
