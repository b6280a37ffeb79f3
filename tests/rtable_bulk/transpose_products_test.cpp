// Transposes against a plain element-by-element transpose through the
// accessors over random sizes, bounds, orders, storages and all datatypes;
// mvMultiply against plain integer loops over every case of subtypes; the
// entries awaiting evaluation; the trap depth given back on an error; the
// old-style dimension rules and the transposed table's keys.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../rtable/rtable_model_support.h"
#include "datatype_table.h"
#include "builtins/builtins.h"
#include "numbers/numbers.h"
#include "rtable/accessor_selection.h"
#include "rtable/bulk/transpose_products.h"
#include "rtable/rtable_record.h"

namespace {

using rtable_test::Print;
using rtable_test::Raised;
using rtable_test::Value;

// The rtable constructor called on the arguments' text (the name `rtable` is
// bound only once the library is loaded).
constexpr int kRtableBuiltin = 413;
DAG Rt(const std::string &arguments) { return builtin_test::Call(kRtableBuiltin, builtin_test::Args(arguments)); }

// An old-style array (or a plain table) made from the arguments' text and
// assigned to the name.
DAG OldTable(const char *name, int arrayFlag, const std::string &arguments) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG t = NewTableOrArray(arrayFlag, builtin_test::Args(arguments));
  assign(naminstall(name), t, state);
  return t;
}

void AssignValue(const char *name, DAG value) { assign(naminstall(name), value, CurrentThreadState()); }

class Transpose : public builtin_test::BuiltinTest {};
class MvMultiply : public builtin_test::BuiltinTest {};
class Inner : public builtin_test::BuiltinTest {};

DAG IndexPair(int64_t i, int64_t j) { return new3(DagTypeBits(EXPSEQ), Newint(i), Newint(j)); }

DAG FetchAt(DAG r, int64_t i, int64_t j) {
  RtableFetchSeqAccessor fetch;
  SelectRtableFetchSeq(r, &fetch);
  return fetch(r, IndexPair(i, j));
}

void StoreAt(DAG r, int64_t i, int64_t j, DAG value) {
  RtableStoreSeqAccessor store;
  SelectRtableStoreSeq(r, &store);
  store(r, IndexPair(i, j), value);
}

using datatype_table::Datatype;
using datatype_table::DatatypeExpression;
using datatype_table::kDatatypes;

struct Layout {
  const char *name;
  int storage;
  int order;
};
const Layout kLayouts[] = {
    {"rectangular Fortran_order", RTABLE_RECT, RTABLE_FORTRAN},
    {"rectangular C_order", RTABLE_RECT, RTABLE_C},
    {"sparse", RTABLE_SPARSE, RTABLE_FORTRAN},
};

// A value of the datatype from small integers (a Gaussian integer for the
// complex ones), zero one time in three.
DAG RandomValue(const Datatype &t, std::mt19937_64 &random) {
  std::uniform_int_distribution<int> pick(-60, 60);
  if (random() % 3 == 0) return ImmediateInt(0);
  DAG re = ImmediateInt(pick(random));
  if (!t.complex) return re;
  return Simplify(MakeComplex(re, ImmediateInt(pick(random))), 1, CurrentThreadState());
}

DAG RandomOperand(const Datatype &t, const Layout &layout, int subtype, int64_t rows, int64_t columns,
                  int64_t lower1, int64_t lower2, std::mt19937_64 &random) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeCode = t.code;
  s.datatypeExpr = DatatypeExpression(t);
  s.subtype = subtype;
  s.storage = layout.storage;
  s.order = layout.order;
  s.numDims = 2;
  int64_t bounds[4] = {lower1, lower1 + rows - 1, lower2, lower2 + columns - 1};
  DAG r = CreateRtable(&s, nullptr, bounds, 0);
  for (int64_t i = bounds[0]; i <= bounds[1]; i++)
    for (int64_t j = bounds[2]; j <= bounds[3]; j++) {
      DAG v = RandomValue(t, random);
      if (v != ImmediateInt(0) || layout.storage != RTABLE_SPARSE) StoreAt(r, i, j, v);
    }
  return r;
}

TEST_F(Transpose, RandomLayoutsAgreeWithTheElementwiseTranspose) {
  std::mt19937_64 random(20261229);
  _ThreadLocalData *state = CurrentThreadState();
  int trials = 0;
  for (const Datatype &t : kDatatypes)
    for (const Layout &layout : kLayouts)
      for (int k = 0; k < 6; k++) {
        // Sizes across the copy's 32 x 32 tiles, empty ones included.
        int64_t rows = (int64_t)(random() % 71), columns = (int64_t)(random() % 71);
        if (k == 0) rows = 0;
        bool array = k % 2 == 1;
        // Sparse numeric data keeps lower bounds 1.
        bool shifted = array && layout.storage == RTABLE_RECT;
        int64_t lower1 = shifted ? (int64_t)(random() % 7) - 3 : 1, lower2 = shifted ? (int64_t)(random() % 7) - 3 : 1;
        SCOPED_TRACE(std::string(t.name) + " " + layout.name + " " + std::to_string(rows) + " x " +
                     std::to_string(columns) + (array ? " Array" : " Matrix"));
        DAG X = RandomOperand(t, layout, array ? RTABLE_ARRAY : RTABLE_MATRIX, rows, columns, lower1, lower2, random);
        DAG T = TransposeValue(X, state);
        ASSERT_TRUE(IsType(T, RTABLE));
        ASSERT_NE(T, X);
        ASSERT_EQ(RtableNumDims(T), 2);
        EXPECT_EQ(RtableLowerBound(T, 1), RtableLowerBound(X, 2));
        EXPECT_EQ(RtableUpperBound(T, 1), RtableUpperBound(X, 2));
        EXPECT_EQ(RtableLowerBound(T, 2), RtableLowerBound(X, 1));
        EXPECT_EQ(RtableUpperBound(T, 2), RtableUpperBound(X, 1));
        EXPECT_EQ(RtableDatatypeCodeOf(T), t.code);
        EXPECT_EQ(RtableDatatypeExpr(T), RtableDatatypeExpr(X));
        EXPECT_EQ(RtableStorageCodeOf(T), layout.storage);
        EXPECT_EQ(RtableOrderCodeOf(T), layout.order);
        EXPECT_EQ(RtableSubtypeCodeOf(T), RtableSubtypeCodeOf(X));
        EXPECT_EQ(RtableIsLiteralOnly(T), RtableIsLiteralOnly(X));
        if (RtableData(X) != nullptr) EXPECT_NE(RtableData(T), RtableData(X));
        for (int64_t i = RtableLowerBound(T, 1); i <= RtableUpperBound(T, 1); i++)
          for (int64_t j = RtableLowerBound(T, 2); j <= RtableUpperBound(T, 2); j++)
            ASSERT_EQ(Print(FetchAt(T, i, j)), Print(FetchAt(X, j, i))) << "at (" << i << ", " << j << ")";
        trials++;
      }
  EXPECT_EQ(trials, 10 * 3 * 6);
}

TEST_F(Transpose, NamesInEntriesClearTheLiteralMark) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG X = Rt("1..2, 1..3, [[1, 2, 3], [4, 5, 6]]");
  DAG Y = Rt("1..2, 1..3, [[1, 2, 3], [4, u, 6]]");
  EXPECT_TRUE(RtableIsLiteralOnly(TransposeValue(X, state)));
  EXPECT_FALSE(RtableIsLiteralOnly(TransposeValue(Y, state)));
}

// ---- mvMultiply against plain loops ----

struct Dense {
  int64_t rows, columns;
  std::vector<int64_t> cells;
  int64_t &At(int64_t i, int64_t j) { return cells[(size_t)((i - 1) * columns + (j - 1))]; }
};

Dense RandomDense(int64_t rows, int64_t columns, std::mt19937_64 &random) {
  Dense d{rows, columns, std::vector<int64_t>((size_t)(rows * columns))};
  for (int64_t &c : d.cells) c = (int64_t)(random() % 41) - 20;
  return d;
}

// subtype Matrix, column or row Vector (a Vector uses the cells of one row).
DAG Build(Dense &d, int subtype, int datatypeCode) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeCode = datatypeCode;
  s.subtype = subtype;
  bool vector = subtype != RTABLE_MATRIX;
  s.numDims = vector ? 1 : 2;
  int64_t bounds[4] = {1, vector ? d.columns : d.rows, 1, d.columns};
  DAG r = CreateRtable(&s, nullptr, bounds, 0);
  RtableStoreSeqAccessor store;
  SelectRtableStoreSeq(r, &store);
  for (int64_t i = 1; i <= d.rows; i++)
    for (int64_t j = 1; j <= d.columns; j++)
      store(r, vector ? new2(DagTypeBits(EXPSEQ), Newint(j)) : IndexPair(i, j), Newint(d.At(i, j)));
  return r;
}

int64_t Integer(DAG x) {
  if (IsType(x, HFLOAT)) return (int64_t)HFloatValue(x);
  return IntegerValue(x);
}

DAG Sequence(std::initializer_list<DAG> items) {
  DAG s = newl2(items.size() + 1, DagTypeBits(EXPSEQ));
  Word k = 1;
  for (DAG x : items) DagOp(s, k++) = x;
  return s;
}

TEST_F(MvMultiply, RandomOperandsAgreeWithPlainLoops) {
  std::mt19937_64 random(4242);
  _ThreadLocalData *state = CurrentThreadState();
  RtableFetchIJAccessor fetchIJ;
  RtableFetchIAccessor fetchI;
  for (int code : {RTABLE_DAG, RTABLE_INTEGER64, RTABLE_FLOAT64})
    for (int k = 0; k < 12; k++) {
      int64_t m = 1 + (int64_t)(random() % 6), n = 1 + (int64_t)(random() % 6), p = 1 + (int64_t)(random() % 6);
      SCOPED_TRACE("datatype " + std::to_string(code) + " sizes " + std::to_string(m) + " " + std::to_string(n) + " " +
                   std::to_string(p));
      Dense a = RandomDense(m, n, random), b = RandomDense(n, p, random);
      Dense x = RandomDense(1, n, random), y = RandomDense(1, m, random);
      DAG A = Build(a, RTABLE_MATRIX, code), B = Build(b, RTABLE_MATRIX, code);
      DAG column = Build(x, RTABLE_COLUMN, code), row = Build(y, RTABLE_ROW, code);
      DAG rowN = Build(x, RTABLE_ROW, code);

      DAG AB = mvMultiply(Sequence({A, B}), state);
      ASSERT_EQ(RtableSubtypeCodeOf(AB), RTABLE_MATRIX);
      EXPECT_EQ(RtableDatatypeCodeOf(AB), code);
      SelectRtableFetchIJ(AB, &fetchIJ);
      for (int64_t i = 1; i <= m; i++)
        for (int64_t j = 1; j <= p; j++) {
          int64_t s = 0;
          for (int64_t q = 1; q <= n; q++) s += a.At(i, q) * b.At(q, j);
          ASSERT_EQ(Integer(fetchIJ(AB, i, j)), s) << "A . B at " << i << ", " << j;
        }

      DAG Ax = mvMultiply(Sequence({A, column}), state);
      ASSERT_EQ(RtableSubtypeCodeOf(Ax), RTABLE_COLUMN);
      SelectRtableFetchI(Ax, &fetchI);
      for (int64_t i = 1; i <= m; i++) {
        int64_t s = 0;
        for (int64_t q = 1; q <= n; q++) s += a.At(i, q) * x.At(1, q);
        ASSERT_EQ(Integer(fetchI(Ax, i)), s) << "A . x at " << i;
      }

      DAG yA = mvMultiply(Sequence({row, A}), state);
      ASSERT_EQ(RtableSubtypeCodeOf(yA), RTABLE_ROW);
      SelectRtableFetchI(yA, &fetchI);
      for (int64_t j = 1; j <= n; j++) {
        int64_t s = 0;
        for (int64_t q = 1; q <= m; q++) s += y.At(1, q) * a.At(q, j);
        ASSERT_EQ(Integer(fetchI(yA, j)), s) << "y . A at " << j;
      }

      int64_t dot = 0;
      for (int64_t q = 1; q <= n; q++) dot += x.At(1, q) * x.At(1, q);
      ASSERT_EQ(Integer(mvMultiply(Sequence({rowN, column}), state)), dot);

      DAG outer = mvMultiply(Sequence({column, row}), state);
      ASSERT_EQ(RtableUpperBound(outer, 1), n);
      ASSERT_EQ(RtableUpperBound(outer, 2), m);
      SelectRtableFetchIJ(outer, &fetchIJ);
      for (int64_t i = 1; i <= n; i++)
        for (int64_t j = 1; j <= m; j++) ASSERT_EQ(Integer(fetchIJ(outer, i, j)), x.At(1, i) * y.At(1, j));
    }
}

TEST_F(MvMultiply, MixedDatatypesGiveAnything) {
  std::mt19937_64 random(9);
  Dense a = RandomDense(2, 2, random);
  DAG R = mvMultiply(Sequence({Build(a, RTABLE_MATRIX, RTABLE_FLOAT64), Build(a, RTABLE_MATRIX, RTABLE_INTEGER64)}),
                     CurrentThreadState());
  EXPECT_EQ(RtableDatatypeCodeOf(R), RTABLE_DAG);
  EXPECT_EQ(RtableDatatypeExpr(R), naminstall("anything"));
}

// The entries of an operand marked as awaiting evaluation are evaluated as
// they are fetched; unmarked entries are used as they are held.
TEST_F(MvMultiply, PendingEntriesAreEvaluated) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG M = Rt("1..1, 1..1, subtype = Matrix");
  DAG V = Rt("1..1, [1], subtype = Vector[column]");
  // The entry was stored before the name had a value.
  StoreAt(M, 1, 1, naminstall("pendingB"));
  AssignValue("pendingB", ImmediateInt(7));
  RtableFetchIAccessor fetch;
  DAG plain = mvMultiply(Sequence({M, V}), state);
  SelectRtableFetchI(plain, &fetch);
  EXPECT_EQ(Print(fetch(plain, 1)), "pendingB");
  SetRtableRingPendingEval(M, true);
  DAG evaluated = mvMultiply(Sequence({M, V}), state);
  SelectRtableFetchI(evaluated, &fetch);
  EXPECT_EQ(Print(fetch(evaluated, 1)), "7");
  SetRtableRingPendingEval(M, false);
  EXPECT_EQ(EvalPendingEntry(naminstall("pendingB"), state), ImmediateInt(7));
}

// An error part way through a product leaves the trap's nesting depth as it
// found it.
TEST_F(MvMultiply, TrapDepthIsGivenBackOnAnError) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG A = Rt("1..2, 1..2, [[100, 2], [3, 4]], subtype = Matrix, datatype = integer[1]");
  int32_t before = state->currentCatchFrame->depth;
  std::string message = Raised([&] { mvMultiply(Sequence({A, A}), state); });
  EXPECT_EQ(message, "unable to store '10006' when datatype=integer[1]");
  EXPECT_EQ(state->currentCatchFrame->depth, before);
  DAG x = Value("[1, 2]");
  EXPECT_EQ(Print(InnerProduct(Sequence({x, x}), state)), "5");
  EXPECT_EQ(state->currentCatchFrame->depth, before);
}

// A pending interrupt is answered within a product: every entry (and every
// row of an outer product) starts at a safe point, and the trap's depth is
// given back.
TEST_F(MvMultiply, PendingInterruptIsAnsweredBetweenEntries) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG M = Rt("1..3, 1..3, [[a, b, c], [d, e, f], [g, h, k]], subtype = Matrix");
  DAG C = Rt("1..3, [x, y, z], subtype = Vector[column]");
  DAG R = Rt("1..3, [x, y, z], subtype = Vector[row]");
  DAG L = Value("[[a, b], [c, d]]");
  DAG row = Value("[x, y]");
  const std::vector<std::pair<const char *, std::function<void()>>> products = {
      {"Matrix x Matrix", [&] { mvMultiply(Sequence({M, M}), state); }},
      {"Matrix x Vector", [&] { mvMultiply(Sequence({M, C}), state); }},
      {"row Vector x Matrix", [&] { mvMultiply(Sequence({R, M}), state); }},
      {"row x column", [&] { mvMultiply(Sequence({R, C}), state); }},
      {"column x row", [&] { mvMultiply(Sequence({C, R}), state); }},
      {"lists of lists", [&] { InnerProduct(Sequence({L, L}), state); }},
      {"list x list of lists", [&] { InnerProduct(Sequence({row, L}), state); }},
      {"list of lists x list", [&] { InnerProduct(Sequence({L, row}), state); }},
      {"two lists", [&] { InnerProduct(Sequence({row, row}), state); }},
  };
  int32_t before = state->currentCatchFrame->depth;
  for (const auto &[name, product] : products) {
    SetEventBits(kEventInterrupt);
    std::string message = Raised(product);
    ClearEventBits(kEventInterrupt);
    state->ErrorKind = kErrorOrdinary;
    EXPECT_EQ(message, "interrupted") << name;
    EXPECT_EQ(state->currentCatchFrame->depth, before) << name;
  }
}

// ---- Old-style data ----

TEST_F(Inner, DimensionsOfLists) {
  _ThreadLocalData *state = CurrentThreadState();
  struct Case {
    const char *text;
    int dimensions;
    int64_t hi1, hi2;
  };
  const Case cases[] = {
      {"[]", 1, 0, 0},
      {"[1, 2, 3]", 1, 3, 0},
      {"[[1, 2], [3, 4], [5, 6]]", 2, 3, 2},
      {"[[1, 2], [3]]", 1, 2, 0},        // first bounds differ
      {"[[1, 2], 3]", 1, 2, 0},          // an element that is no list
      {"[[[1], [2]], [[3], [4]]]", 3, 2, 2},
      {"[[[1], [2]], [[3, 4], [5, 6]]]", 2, 2, 2},  // second bounds differ: two
      {"[[[1], [2]], [5, 6]]", 2, 2, 2},             // the smallest count counts
      {"5", 0, 0, 0},
      {"x", 0, 0, 0},
  };
  for (const Case &c : cases) {
    TableBounds first, second;
    int d = GetTableDimensions(Value(c.text), &first, &second, state);
    EXPECT_EQ(d, c.dimensions) << c.text;
    if (d >= 1) EXPECT_EQ(first.hi, c.hi1) << c.text;
    if (d >= 2) EXPECT_EQ(second.hi, c.hi2) << c.text;
  }
  OldTable("dimsA", 1, "0..2, 3..4");
  TableBounds first, second;
  EXPECT_EQ(GetTableDimensions(naminstall("dimsA"), &first, &second, state), 2);
  EXPECT_EQ(first.lo, 0);
  EXPECT_EQ(second.lo, 3);
  EXPECT_EQ(second.hi, 4);
  EXPECT_TRUE(IsBoundedTableArgument(naminstall("dimsA"), state));
  OldTable("dimsT", 0, "");
  EXPECT_FALSE(IsBoundedTableArgument(naminstall("dimsT"), state));
}

TEST_F(Inner, RowAndColumnLists) {
  EXPECT_TRUE(IsRowList(Value("setattribute([1], row)")));
  EXPECT_FALSE(IsColumnList(Value("setattribute([1], row)")));
  EXPECT_TRUE(IsColumnList(Value("setattribute([1], foo, column)")));
  EXPECT_FALSE(IsRowList(Value("[1]")));
  EXPECT_FALSE(IsRowList(naminstall("row")));
}

TEST_F(Inner, SelectionsOfListsAndNames) {
  _ThreadLocalData *state = CurrentThreadState();
  EXPECT_EQ(Print(VectorSelect(Value("[a, b, c]"), 2, state)), "b");
  EXPECT_EQ(Print(MatrixSelect(Value("[[a, b], [c, d]]"), 2, 1, state)), "c");
  OldTable("selA", 1, "1..2, 1..2, [[1, 2], [3, 4]]");
  EXPECT_EQ(Print(MatrixSelect(naminstall("selA"), 1, 2, state)), "2");
  EXPECT_EQ(Raised([&] { VectorSelect(ImmediateInt(3), 1, state); }).find("VectorSelect") != std::string::npos, true);
  EXPECT_EQ(Raised([&] { MatrixSelect(ImmediateInt(3), 1, 1, state); }).find("MatrixSelect") != std::string::npos, true);
}

TEST_F(Transpose, TableKeysAndBoundsAreReversed) {
  _ThreadLocalData *state = CurrentThreadState();
  OldTable("keysA", 1, "1..2, 1..3, 1..1, [(1, 3, 1) = p, (2, 1, 1) = q]");
  DAG T = TransposeValue(naminstall("keysA"), state);
  ASSERT_TRUE(IsType(T, TABLE));
  EXPECT_EQ(Print(DagOp(T, 2)), "1 .. 1, 1 .. 3, 1 .. 2");
  Word *p = TableSearch(DagOp(T, 3), (Word)Simplify(Sequence({Newint(1), Newint(3), Newint(1)}), 1, state));
  ASSERT_TRUE(Found(p));
  EXPECT_EQ(Print((DAG)p[1]), "p");
  Word *q = TableSearch(DagOp(T, 3), (Word)Simplify(Sequence({Newint(1), Newint(1), Newint(2)}), 1, state));
  ASSERT_TRUE(Found(q));
  EXPECT_EQ(Print((DAG)q[1]), "q");
}

}  // namespace
