// Products with a diagonal Matrix on either side: random operands of every
// datatype and of rectangular (both orders), hashed sparse and NAG-sparse
// storage against a plain dense triple loop in exact integers, the declines
// (integer overflow, operand kinds, shapes, orders), the layouts' edge cases,
// the entry product and the checked integer products.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../rtable/rtable_model_support.h"
#include "product_test_support.h"
#include "../rtable/stack_rtable.h"
#include "numbers/numbers.h"
#include "rtable/accessor_selection.h"
#include "rtable/bulk/diagonal_products.h"
#include "rtable/rtable_record.h"
#include "rtable/sparse_storage.h"

namespace {

using namespace product_test;

// ---- Random products against the dense triple loop ----

enum class Side { kLeft, kRight };

struct Layout {
  const char *name;
  bool sparse;
  bool cOrder;
};
const Layout kLayouts[] = {{"rectangular", false, false}, {"rectangular C_order", false, true}, {"sparse", true, false}};

__int128 Draw(std::mt19937_64 &random, int64_t range) {
  return std::uniform_int_distribution<int64_t>(-range, range)(random);
}

Exact DrawValue(std::mt19937_64 &random, const Datatype &t, bool wide, double density) {
  if (std::uniform_real_distribution<double>(0, 1)(random) >= density) return {};
  int64_t range = wide && std::uniform_int_distribution<int>(0, 5)(random) == 0 ? t.wide : t.small;
  Exact e{Draw(random, range), 0};
  if (t.complex) e.im = Draw(random, range);
  return e;
}

struct Trial {
  const Datatype *type;
  Side side;
  const Layout *layout;
  uint64_t seed;
};

// Counts of the trials' outcomes, so that a run that declines everything (or
// nothing) is seen.
struct Tally {
  int products = 0, declines = 0, overflows = 0;
};

void RunTrial(const Trial &trial, Tally *tally) {
  const Datatype &t = *trial.type;
  std::mt19937_64 random(trial.seed);
  auto size = [&] { return std::uniform_int_distribution<int64_t>(0, 9)(random) == 0 ? 0 : std::uniform_int_distribution<int64_t>(1, 6)(random); };
  int64_t m = size(), p = size(), n = size();
  bool wide = std::uniform_int_distribution<int>(0, 1)(random) == 1;
  double density = std::uniform_real_distribution<double>(0.2, 1.0)(random);
  DAG expression = DatatypeExpression(t);

  // Left: D is m x p, the other operand p x n. Right: the other m x p, D p x n.
  int64_t dRows = trial.side == Side::kLeft ? m : p, dColumns = trial.side == Side::kLeft ? p : n;
  int64_t xRows = trial.side == Side::kLeft ? p : m, xColumns = trial.side == Side::kLeft ? n : p;
  Model dm(dRows, dColumns), xm(xRows, xColumns);
  for (int64_t i = 1; i <= std::min(dRows, dColumns); i++) dm.At(i, i) = DrawValue(random, t, wide, 0.85);
  for (Exact &e : xm.cells) e = DrawValue(random, t, wide, trial.layout->sparse ? density * 0.6 : 1.0);

  Shape diagonal{t.code, expression, RTABLE_DIAG, false, RTABLE_MATRIX, "diagonal"};
  Shape other{t.code, expression, trial.layout->sparse ? t.sparseStorage : RTABLE_RECT, trial.layout->cOrder};
  DAG D = BuildOperand(diagonal, dm, random);
  DAG X = BuildOperand(other, xm, random);
  Model before(0, 0);
  ASSERT_TRUE(ReadModel(X, &before));

  DAG R = trial.side == Side::kLeft ? MultiplyDiagonalByMatrix(D, X) : MultiplyMatrixByDiagonal(X, D);
  Model expected = trial.side == Side::kLeft ? Product(dm, xm) : Product(xm, dm);

  bool declines = trial.side == Side::kRight && !trial.layout->sparse && trial.layout->cOrder;
  __int128 low, high;
  if (IntegerRange(t.code, &low, &high))
    for (const Exact &e : expected.cells)
      if (e.re < low || e.re > high) declines = true, tally->overflows++;
  if (declines) {
    EXPECT_EQ(R, nullptr);
    tally->declines++;
    return;
  }
  tally->products++;
  ASSERT_NE(R, nullptr);
  EXPECT_EQ(RtableNumDims(R), 2);
  EXPECT_EQ(RtableSubtypeCodeOf(R), RTABLE_MATRIX);
  EXPECT_EQ(RtableStorageCodeOf(R), RtableStorageCodeOf(X));
  EXPECT_EQ(RtableIsCOrder(R), RtableIsCOrder(X));
  EXPECT_EQ(RtableDatatypeCodeOf(R), t.code);
  EXPECT_EQ(RtableDatatypeExpr(R), expression);
  EXPECT_EQ(RtableLowerBound(R, 1), 1);
  EXPECT_EQ(RtableUpperBound(R, 1), expected.rows);
  EXPECT_EQ(RtableUpperBound(R, 2), expected.columns);
  EXPECT_FALSE(RtableHasIndexingFunctions(R));

  Model got(0, 0);
  ASSERT_TRUE(ReadModel(R, &got));
  for (int64_t i = 1; i <= expected.rows; i++)
    for (int64_t j = 1; j <= expected.columns; j++)
      EXPECT_EQ(Text(got.At(i, j)), Text(expected.At(i, j))) << "at (" << i << ", " << j << ")";

  if (RtableIsNagSparse(X)) {
    EXPECT_TRUE(ValidNagSparse(R));
    EXPECT_TRUE(NoStoredZeros(R));
    EXPECT_TRUE(ValidNagSparse(X));
    EXPECT_EQ(RtableSparseSorted(X), RtableSparseInUse(X)) << "the operand is left in row-major order";
  }
  // The operand's values are untouched (a NAG-sparse one only reordered).
  Model after(0, 0);
  ASSERT_TRUE(ReadModel(X, &after));
  for (size_t k = 0; k < before.cells.size(); k++) EXPECT_EQ(Text(after.cells[k]), Text(before.cells[k]));
}

constexpr int kTrialsPerLayout = 25;

TEST(DiagonalProducts, RandomOperandsAgreeWithTheDenseProduct) {
  uint64_t seed = 20261229;
  for (const Datatype &t : kDatatypes) {
    Tally tally;
    for (Side side : {Side::kLeft, Side::kRight})
      for (const Layout &layout : kLayouts)
        for (int k = 0; k < kTrialsPerLayout; k++) {
          Trial trial{&t, side, &layout, seed++};
          SCOPED_TRACE(std::string(t.name) + (side == Side::kLeft ? " D . B " : " A . D ") + layout.name +
                       " seed " + std::to_string(trial.seed));
          RunTrial(trial, &tally);
          if (::testing::Test::HasFatalFailure()) return;
        }
    __int128 low, high;
    bool integer = IntegerRange(t.code, &low, &high);
    EXPECT_GT(tally.products, 2 * kTrialsPerLayout) << t.name;
    EXPECT_EQ(tally.overflows > 0, integer) << t.name;
    // Every A . D of a C_order A declines.
    EXPECT_GE(tally.declines, kTrialsPerLayout) << t.name;
  }
}

// ---- The layouts' edge cases ----

Shape Diagonal(int code, DAG expression) { return {code, expression, RTABLE_DIAG, false, RTABLE_MATRIX, "diagonal"}; }

class DiagonalProductsEdge : public ::testing::Test {
 protected:
  std::mt19937_64 random{7};
  DAG integer4 = MakeRtableDatatypeExpr(RTABLE_INTEGER32, naminstall("anything"), false);
  DAG Build(const Shape &s, const Model &m) { return BuildOperand(s, m, random); }
};

TEST_F(DiagonalProductsEdge, TallDiagonalTimesRectangularLeavesTheLastRowZero) {
  DAG D = Build(Diagonal(RTABLE_INTEGER32, integer4), FromRows({{2, 0}, {0, 3}, {0, 0}}));
  DAG B = Build({RTABLE_INTEGER32, integer4}, FromRows({{1, 2, 3, 4}, {5, 6, 7, 8}}));
  EXPECT_EQ(Cells(MultiplyDiagonalByMatrix(D, B)), "2 4 6 8; 15 18 21 24; 0 0 0 0");
}

TEST_F(DiagonalProductsEdge, RectangularTimesDiagonalScalesColumns) {
  DAG D = Build(Diagonal(RTABLE_INTEGER32, integer4), FromRows({{2, 0, 0}, {0, 3, 0}, {0, 0, 5}}));
  DAG A = Build({RTABLE_INTEGER32, integer4}, FromRows({{1, 2, 3}, {4, 5, 6}}));
  EXPECT_EQ(Cells(MultiplyMatrixByDiagonal(A, D)), "2 6 15; 8 15 30");
  // A's two columns against D's three rows.
  DAG D32 = Build(Diagonal(RTABLE_INTEGER32, integer4), FromRows({{2, 0}, {0, 3}, {0, 0}}));
  DAG A22 = Build({RTABLE_INTEGER32, integer4}, FromRows({{1, 2}, {3, 4}}));
  EXPECT_EQ(MultiplyMatrixByDiagonal(A22, D32), nullptr);
  // A wide diagonal on the right: the columns beyond its diagonal stay zero.
  DAG D23 = Build(Diagonal(RTABLE_INTEGER32, integer4), FromRows({{2, 0, 0}, {0, 3, 0}}));
  EXPECT_EQ(Cells(MultiplyMatrixByDiagonal(A22, D23)), "2 6 0; 6 12 0");
}

// The largest and smallest products of each integer width, and one step past.
TEST_F(DiagonalProductsEdge, IntegerProductsLeavingTheRangeDecline) {
  struct Case {
    int code;
    int64_t d, b;
    bool declines;
  };
  const Case cases[] = {
      {RTABLE_INTEGER8, 16, 8, true},    {RTABLE_INTEGER8, -16, 8, false},  {RTABLE_INTEGER8, 127, 1, false},
      {RTABLE_INTEGER8, -128, -1, true}, {RTABLE_INTEGER16, 256, 128, true}, {RTABLE_INTEGER16, -256, 128, false},
      {RTABLE_INTEGER32, 65536, 32768, true}, {RTABLE_INTEGER32, -65536, 32768, false},
      {RTABLE_INTEGER64, int64_t(1) << 32, int64_t(1) << 31, true},
      {RTABLE_INTEGER64, -(int64_t(1) << 32), int64_t(1) << 31, false},
      {RTABLE_INTEGER64, INT64_MIN, -1, true},
  };
  for (const Case &c : cases) {
    DAG e = MakeRtableDatatypeExpr(c.code, naminstall("anything"), false);
    for (const Layout &layout : kLayouts) {
      for (Side side : {Side::kLeft, Side::kRight}) {
        if (side == Side::kRight && layout.cOrder) continue;
        SCOPED_TRACE(Print(e) + " " + std::to_string(c.d) + " x " + std::to_string(c.b) + " " + layout.name +
                     (side == Side::kLeft ? " left" : " right"));
        DAG D = Build(Diagonal(c.code, e), FromRows({{1, 0}, {0, c.d}}));
        DAG X = Build({c.code, e, layout.sparse ? RTABLE_SPARSE : RTABLE_RECT, layout.cOrder},
                      FromRows({{1, 0}, {0, c.b}}));
        DAG R = side == Side::kLeft ? MultiplyDiagonalByMatrix(D, X) : MultiplyMatrixByDiagonal(X, D);
        if (c.declines) {
          EXPECT_EQ(R, nullptr);
        } else {
          ASSERT_NE(R, nullptr);
          __int128 product = (__int128)c.d * c.b;
          Exact got;
          ASSERT_TRUE(ToExact(Fetch(R, 2, 2), &got));
          EXPECT_EQ(Text(got.re), Text(product));
        }
      }
    }
  }
}

TEST_F(DiagonalProductsEdge, OtherOperandKindsDecline) {
  DAG anything = naminstall("anything");
  DAG D = Build(Diagonal(RTABLE_INTEGER32, integer4), FromRows({{2, 0}, {0, 3}}));
  DAG B = Build({RTABLE_INTEGER32, integer4}, FromRows({{1, 2}, {3, 4}}));
  ASSERT_NE(MultiplyDiagonalByMatrix(D, B), nullptr);
  ASSERT_NE(MultiplyMatrixByDiagonal(B, D), nullptr);
  struct Case {
    const char *name;
    DAG other;
  };
  DAG float8 = MakeRtableDatatypeExpr(RTABLE_FLOAT64, anything, false);
  const Case cases[] = {
      {"a diagonal Matrix", Build(Diagonal(RTABLE_INTEGER32, integer4), FromRows({{1, 0}, {0, 1}}))},
      {"another datatype code", Build({RTABLE_FLOAT64, float8}, FromRows({{1, 2}, {3, 4}}))},
      {"band storage", Build({RTABLE_INTEGER32, integer4, RTABLE_BAND}, FromRows({{1, 0}, {0, 4}}))},
      {"an indexing function", Build({RTABLE_INTEGER32, integer4, RTABLE_RECT, false, RTABLE_MATRIX, "symmetric"},
                                     FromRows({{1, 2}, {2, 4}}))},
      {"an Array", Build({RTABLE_INTEGER32, integer4, RTABLE_RECT, false, RTABLE_ARRAY}, FromRows({{1, 2}, {3, 4}}))},
      {"a Matrix of three rows and columns",
       Build({RTABLE_INTEGER32, integer4}, FromRows({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}))},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MultiplyDiagonalByMatrix(D, c.other), nullptr);
    EXPECT_EQ(MultiplyMatrixByDiagonal(c.other, D), nullptr);
  }
  // Neither side may be a Vector or a non-rtable.
  DAG V = Rt("1..2, [1, 2], subtype = Vector[column], datatype = integer[4])");
  EXPECT_EQ(MultiplyDiagonalByMatrix(D, V), nullptr);
  EXPECT_EQ(MultiplyDiagonalByMatrix(D, ImmediateInt(2)), nullptr);
  EXPECT_EQ(MultiplyDiagonalByMatrix(ImmediateInt(2), B), nullptr);
  EXPECT_EQ(MultiplyMatrixByDiagonal(B, Value("[1, 2]")), nullptr);
  EXPECT_EQ(MultiplyMatrixByDiagonal(ImmediateInt(2), D), nullptr);
}

TEST_F(DiagonalProductsEdge, DatatypeExpressionsMustBeTheSame) {
  DAG anything = naminstall("anything"), integer = naminstall("integer");
  DAG D = Build(Diagonal(RTABLE_DAG, anything), FromRows({{2, 0}, {0, 3}}));
  DAG B = Build({RTABLE_DAG, integer}, FromRows({{1, 2}, {3, 4}}));
  EXPECT_EQ(MultiplyDiagonalByMatrix(D, B), nullptr);
  EXPECT_EQ(MultiplyMatrixByDiagonal(B, D), nullptr);
  DAG Di = Build(Diagonal(RTABLE_DAG, integer), FromRows({{2, 0}, {0, 3}}));
  EXPECT_EQ(Cells(MultiplyDiagonalByMatrix(Di, B)), "2 4; 9 12");
  EXPECT_EQ(Cells(MultiplyMatrixByDiagonal(B, Di)), "2 6; 6 12");
}

// Only the shape `diagonal` keeps its diagonal as element data: identity and
// scalar Matrices on diagonal storage, and a diagonal shape on rectangular
// storage, are no diagonal operands here.
TEST_F(DiagonalProductsEdge, OtherShapesOfTheDiagonalOperandDecline) {
  DAG B = Rt("1..3, 1..3, [[1, 2, 3], [4, 5, 6], [7, 8, 9]], subtype = Matrix)");
  const char *shapes[] = {
      "rtable(identity, 1..3, 1..3, subtype = Matrix, storage = diagonal)",
      "rtable(scalar[2], 1..3, 1..3, subtype = Matrix, storage = diagonal)",
      "rtable(diagonal, 1..3, 1..3, [[1, 0, 0], [0, 2, 0], [0, 0, 3]], subtype = Matrix, storage = rectangular)",
      "rtable(diagonal, 1..3, 1..3, [[1, 0, 0], [0, 2, 0], [0, 0, 3]], subtype = Array)",
  };
  for (const char *text : shapes) {
    SCOPED_TRACE(text);
    DAG D = Term(text);
    EXPECT_EQ(MultiplyDiagonalByMatrix(D, B), nullptr);
    EXPECT_EQ(MultiplyMatrixByDiagonal(B, D), nullptr);
  }
  DAG D = Rt("diagonal, 1..3, 1..3, [[1, 0, 0], [0, 2, 0], [0, 0, 3]], subtype = Matrix)");
  EXPECT_EQ(Cells(MultiplyDiagonalByMatrix(D, B)), "1 2 3; 8 10 12; 21 24 27");
  EXPECT_EQ(Cells(MultiplyMatrixByDiagonal(B, D)), "1 4 9; 4 10 18; 7 16 27");
}

TEST_F(DiagonalProductsEdge, OrdersOfRectangularOperands) {
  DAG D = Build(Diagonal(RTABLE_INTEGER32, integer4), FromRows({{2, 0}, {0, 3}}));
  DAG C = Build({RTABLE_INTEGER32, integer4, RTABLE_RECT, true}, FromRows({{1, 2, 3}, {4, 5, 6}}));
  EXPECT_EQ(MultiplyMatrixByDiagonal(Build({RTABLE_INTEGER32, integer4, RTABLE_RECT, true}, FromRows({{1, 2}, {3, 4}})), D),
            nullptr);
  DAG R = MultiplyDiagonalByMatrix(D, C);
  ASSERT_NE(R, nullptr);
  EXPECT_TRUE(RtableIsCOrder(R));
  EXPECT_EQ(Cells(R), "2 4 6; 12 15 18");
  // Row by row in the block itself.
  const int32_t *block = static_cast<const int32_t *>(RtableData(R));
  EXPECT_EQ(std::vector<int32_t>(block, block + 6), (std::vector<int32_t>{2, 4, 6, 12, 15, 18}));
}

TEST_F(DiagonalProductsEdge, HashedSparseStoresOnlyRowsWithinTheDiagonal) {
  DAG anything = naminstall("anything");
  // D is 2 x 3: its diagonal has two entries, B's third row has none to meet.
  DAG D = Build(Diagonal(RTABLE_DAG, anything), FromRows({{2, 0, 0}, {0, 3, 0}}));
  DAG B = Rt("1..3, 1..2, {(1, 1) = x, (2, 2) = 5, (3, 1) = 7, (3, 2) = y}, subtype = Matrix, storage = sparse)");
  ASSERT_TRUE(RtableIsHashedSparse(B));
  DAG R = MultiplyDiagonalByMatrix(D, B);
  ASSERT_NE(R, nullptr);
  ASSERT_TRUE(RtableIsHashedSparse(R));
  EXPECT_EQ(Cells(R), "2*x 0; 0 15");
  EXPECT_EQ(TableCount(static_cast<DAG>(RtableData(R))), 2);
  // The same on the right: A's third column has no diagonal entry to meet.
  DAG Dr = Build(Diagonal(RTABLE_DAG, anything), FromRows({{2, 0}, {0, 3}, {0, 0}}));
  DAG A = Rt("1..2, 1..3, {(1, 1) = x, (2, 2) = 5, (1, 3) = 7, (2, 3) = y}, subtype = Matrix, storage = sparse)");
  DAG Rr = MultiplyMatrixByDiagonal(A, Dr);
  ASSERT_NE(Rr, nullptr);
  EXPECT_EQ(Cells(Rr), "2*x 0; 0 15");
  EXPECT_EQ(TableCount(static_cast<DAG>(RtableData(Rr))), 2);
}

// Every layout's loop answers a pending interrupt once it is long; a short
// one runs through. The hashed road is the one whose loop allocates.
TEST_F(DiagonalProductsEdge, LongOperandsAnswerAPendingInterrupt) {
  DAG anything = naminstall("anything");
  DAG D = Build(Diagonal(RTABLE_DAG, anything), FromRows({{2}}));
  for (int64_t n : {int64_t(100), int64_t(20000)}) {
    std::string entries = "{";
    for (int64_t j = 1; j <= n; j++) entries += (j > 1 ? ", (1, " : "(1, ") + std::to_string(j) + ") = 1";
    entries += "}";
    DAG B = Rt("1..1, 1.." + std::to_string(n) + ", " + entries + ", subtype = Matrix, storage = sparse)");
    ASSERT_TRUE(RtableIsHashedSparse(B));
    SetEventBits(kEventInterrupt);
    std::string error = rtable_test::ErrorOf([&] { MultiplyDiagonalByMatrix(D, B); });
    ClearEventBits(kEventInterrupt);
    CurrentThreadState()->ErrorKind = kErrorOrdinary;
    EXPECT_EQ(error, n > 4096 ? "interrupted" : "") << n;
  }
}

TEST_F(DiagonalProductsEdge, NagSparseRowsBeyondTheDiagonalAreCompactedAway) {
  DAG float8 = MakeRtableDatatypeExpr(RTABLE_FLOAT64, naminstall("anything"), false);
  DAG D = Build(Diagonal(RTABLE_FLOAT64, float8), FromRows({{2, 0, 0, 0}, {0, 0, 0, 0}}));
  // Entries in rows 1 to 4 of B, stored last row first: the sort has work to do.
  Model bm = FromRows({{1, 0, 4}, {2, 3, 0}, {5, 0, 6}, {0, 7, 8}});
  DAG B = NewRtable({RTABLE_FLOAT64, float8, RTABLE_SPARSE}, 4, 3);
  for (int64_t i = 4; i >= 1; i--)
    for (int64_t j = 3; j >= 1; j--)
      if (!bm.At(i, j).IsZero()) Store(B, i, j, ToDag(bm.At(i, j)));
  DAG R = MultiplyDiagonalByMatrix(D, B);
  ASSERT_NE(R, nullptr);
  EXPECT_TRUE(ValidNagSparse(R));
  // d[2] is zero and rows 3 and 4 lie beyond the diagonal: only row 1 stays.
  EXPECT_EQ(RtableSparseInUse(R), 2);
  EXPECT_EQ(Cells(R), "2. 0. 8.; 0. 0. 0.");
  EXPECT_EQ(RtableSparseSorted(B), RtableSparseInUse(B));
}

// The compaction keeps a NaN product and drops -0.0; the entries before the
// first removed one keep their sorted places.
TEST_F(DiagonalProductsEdge, NagSparseCompactionKeepsNaNAndCutsTheSortedRun) {
  DAG D = Rt("diagonal, 1..4, 1..4, [[2., 0, 0, 0], [0, -1., 0, 0], [0, 0, 3., 0], [0, 0, 0, 1.]], "
                "subtype = Matrix, datatype = float[8])");
  DAG float8 = RtableDatatypeExpr(D);
  DAG B = NewRtable({RTABLE_FLOAT64, float8, RTABLE_SPARSE}, 4, 1);
  Store(B, 1, 1, Value("1."));
  Store(B, 2, 1, Value("0."));  // not stored
  Store(B, 3, 1, Value("undefined"));
  Store(B, 4, 1, Value("5."));
  Store(B, 2, 1, Value("0.5"));
  DAG Dz = Rt("diagonal, 1..4, 1..4, [[2., 0, 0, 0], [0, 0., 0, 0], [0, 0, 3., 0], [0, 0, 0, 1.]], "
                 "subtype = Matrix, datatype = float[8])");
  DAG R = MultiplyDiagonalByMatrix(Dz, B);
  ASSERT_NE(R, nullptr);
  EXPECT_TRUE(ValidNagSparse(R));
  EXPECT_EQ(RtableSparseInUse(R), 3);
  EXPECT_EQ(Cells(R), "2.; 0.; HFloat(undefined); 5.");
  EXPECT_EQ(RtableSparseSorted(R), 1);
  // -1. x 0.5 is no zero; nothing removed, all in order.
  DAG R2 = MultiplyDiagonalByMatrix(D, B);
  ASSERT_NE(R2, nullptr);
  EXPECT_EQ(RtableSparseInUse(R2), 4);
  EXPECT_EQ(RtableSparseSorted(R2), 4);
  EXPECT_TRUE(ValidNagSparse(R2));
}

// Datatype anything: symbolic products simplified, exact numbers of any
// size, and the mark that every entry is a number cleared by a symbolic one.
TEST_F(DiagonalProductsEdge, DatatypeAnythingEntries) {
  DAG D = Rt("diagonal, 1..2, 1..2, [[x, 0], [0, 2^70]], subtype = Matrix)");
  DAG B = Rt("1..2, 1..2, [[y, 1/2], [3, 2^70]], subtype = Matrix)");
  DAG R = MultiplyDiagonalByMatrix(D, B);
  ASSERT_NE(R, nullptr);
  EXPECT_EQ(Cells(R), "x*y 1/2*x; 3541774862152233910272 1393796574908163946345982392040522594123776");
  EXPECT_FALSE(RtableIsLiteralOnly(R));
  DAG N = Rt("diagonal, 1..2, 1..2, [[2, 0], [0, 3]], subtype = Matrix)");
  DAG M = Rt("1..2, 1..2, [[1, 2], [3, 4]], subtype = Matrix)");
  DAG Rn = MultiplyMatrixByDiagonal(M, N);
  ASSERT_NE(Rn, nullptr);
  EXPECT_EQ(Cells(Rn), "2 6; 6 12");
  EXPECT_EQ(RtableIsLiteralOnly(Rn), RtableIsLiteralOnly(M));
  // Numbers held in nodes (a rational, a large integer) keep the mark.
  DAG Q = Rt("1..2, 1..2, [[1/3, 2], [3, 2^70]], subtype = Matrix)");
  ASSERT_TRUE(RtableIsLiteralOnly(Q));
  DAG Rq = MultiplyDiagonalByMatrix(N, Q);
  ASSERT_NE(Rq, nullptr);
  EXPECT_EQ(Cells(Rq), "2/3 4; 9 3541774862152233910272");
  EXPECT_TRUE(RtableIsLiteralOnly(Rq));
  // A NAG-sparse operand of DAG words (the sparse products' storage).
  DAG X = NewRtable({RTABLE_DAG, naminstall("anything"), RTABLE_SPARSE_SECOND}, 2, 2);
  Store(X, 2, 1, Value("z"));
  Store(X, 1, 2, Value("4"));
  DAG Rx = MultiplyDiagonalByMatrix(D, X);
  ASSERT_NE(Rx, nullptr);
  EXPECT_TRUE(ValidNagSparse(Rx));
  EXPECT_EQ(Cells(Rx), "0 4*x; 1180591620717411303424*z 0");
  EXPECT_FALSE(RtableIsLiteralOnly(Rx));
}

// A product outside a datatype expression's type is refused as a store of it
// is, on every layout: the block never holds a value its type excludes.
TEST_F(DiagonalProductsEdge, ProductsOutsideTheDatatypeTypeRaiseTheStoreError) {
  const char *others[] = {
      "1..2, 1..2, [[-1, -2], [-3, -4]], subtype = Matrix, datatype = negint)",
      "1..2, 1..2, {(1, 1) = -1}, subtype = Matrix, datatype = negint, storage = sparse)",
  };
  DAG D = Rt("diagonal, 1..2, 1..2, [[-2, 0], [0, -3]], subtype = Matrix, datatype = negint)");
  for (const char *text : others) {
    SCOPED_TRACE(text);
    DAG X = Rt(text);
    ASSERT_EQ(RtableDatatypeExpr(X), RtableDatatypeExpr(D));
    EXPECT_EQ(rtable_test::Raised([&] { MultiplyDiagonalByMatrix(D, X); }), "unable to store '2' when datatype=negint");
    EXPECT_EQ(rtable_test::Raised([&] { MultiplyMatrixByDiagonal(X, D); }), "unable to store '2' when datatype=negint");
  }
}

// sfloat and complex(sfloat) products stay software floats.
TEST_F(DiagonalProductsEdge, SoftwareFloatEntriesStaySoftware) {
  DAG D = Rt("diagonal, 1..2, 1..2, [[1.5, 0], [0, 2]], subtype = Matrix, datatype = sfloat)");
  DAG B = Rt("1..2, 1..2, {(1, 2) = 3, (2, 1) = 0.25}, subtype = Matrix, datatype = sfloat, storage = sparse)");
  ASSERT_TRUE(RtableIsNagSparse(B));
  DAG R = MultiplyDiagonalByMatrix(D, B);
  ASSERT_NE(R, nullptr);
  EXPECT_EQ(Cells(R), "0. 4.5; .50 0.");
  for (int64_t e = 0; e < RtableSparseInUse(R); e++) EXPECT_TRUE(IsType(FetchRtablePos(R, e), FLOAT));
  Model cm(2, 2), em(2, 2);
  cm.At(1, 1) = {1, 2};
  cm.At(2, 2) = {0, 1};
  em.At(1, 1) = {3, -1};
  em.At(1, 2) = {1, 0};
  em.At(2, 1) = {2, 0};
  em.At(2, 2) = {0, 1};
  DAG C = Build(Diagonal(RTABLE_CXDAG, MakeRtableDatatypeExpr(RTABLE_CXDAG, naminstall("anything"), false)), cm);
  DAG E = Build({RTABLE_CXDAG, RtableDatatypeExpr(C)}, em);
  DAG Rc = MultiplyMatrixByDiagonal(E, C);
  ASSERT_NE(Rc, nullptr);
  EXPECT_EQ(Cells(Rc), "5.+5.*I 0.+1.*I; 2.+4.*I -1.+0.*I");
}

// ---- The entry product, the checked integer products, conformability ----

TEST(DiagonalProducts, MultiplyElementsTakesTheSymbolicRoadOnlyForSymbols) {
  struct Case {
    const char *x, *y, *product;
  };
  const Case cases[] = {
      {"2", "3", "6"},
      {"1/2", "4", "2"},
      {"2.5", "2", "5.0"},
      {"I", "I", "-1"},
      {"infinity", "2", "infinity"},
      {"-infinity", "3", "-infinity"},
      {"x", "3", "3*x"},
      {"2", "x + 1", "2*x+2"},
      {"x", "y", "x*y"},
      {"undefined", "2", "undefined"},
  };
  _ThreadLocalData *state = CurrentThreadState();
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.x) + " * " + c.y);
    EXPECT_EQ(Print(MultiplyElements(Term(c.x), Term(c.y), state)), c.product);
  }
}

template <class T>
void CheckProducts() {
  constexpr T kMax = std::numeric_limits<T>::max(), kMin = std::numeric_limits<T>::min();
  constexpr int half = sizeof(T) * 4;
  const T h = T(1) << half, hm = T(1) << (half - 1);
  struct Case {
    T a, b;
  };
  const Case cases[] = {
      {kMax, 1}, {kMax, 2}, {kMin, 1}, {kMin, -1}, {-1, kMin}, {0, kMin}, {kMin, 0}, {0, 0}, {-1, -1},
      {h, hm},   {-h, hm},  {hm, -h},  {-h, -hm}, {h, -hm},   {kMax, -1}, {-1, kMax}, {2, kMax / 2}, {-2, kMax / 2 + 1},
      {T(kMax / 3), 3}, {T(kMax / 3), 4}, {-3, T(kMax / 3)}, {-3, T(kMax / 3 + 1)}, {3, T(kMin / 3)}, {3, T(kMin / 3 - 1)},
      {T(kMin / 3 - 1), -3}, {T(-(kMax / 3) - 1), -3}, {T(-(kMax / 3)), -3},
  };
  for (const Case &c : cases) {
    __int128 exact = (__int128)c.a * c.b;
    bool overflows = exact > kMax || exact < kMin;
    T out = 77;
    bool reported = sizeof(T) == 4 ? MultiplyCheckedInteger32(reinterpret_cast<int32_t *>(&out), (int32_t)c.a, (int32_t)c.b)
                                   : MultiplyCheckedInteger64(reinterpret_cast<int64_t *>(&out), (int64_t)c.a, (int64_t)c.b);
    EXPECT_EQ(reported, overflows) << Text(c.a) << " * " << Text(c.b);
    if (!overflows) EXPECT_EQ(Text(out), Text(exact)) << Text(c.a) << " * " << Text(c.b);
    else EXPECT_EQ(out, 77) << "nothing is stored on overflow";
  }
}

TEST(DiagonalProducts, CheckedIntegerProductsReportEveryOverflow) {
  CheckProducts<int32_t>();
  CheckProducts<int64_t>();
  std::mt19937_64 random(99);
  for (int k = 0; k < 20000; k++) {
    int shift = (int)(random() % 64);
    int64_t a = (int64_t)random() >> shift, b = (int64_t)random() >> (int)(random() % 64);
    __int128 exact = (__int128)a * b;
    int64_t out;
    ASSERT_EQ(MultiplyCheckedInteger64(&out, a, b), exact > INT64_MAX || exact < INT64_MIN) << a << " * " << b;
    int32_t a32 = (int32_t)(a >> 32), b32 = (int32_t)(b >> (random() % 32)), out32;
    int64_t exact32 = (int64_t)a32 * b32;
    ASSERT_EQ(MultiplyCheckedInteger32(&out32, a32, b32), exact32 > INT32_MAX || exact32 < INT32_MIN) << a32 << " * " << b32;
  }
}

TEST(DiagonalProducts, ConformabilityForDot) {
  struct Case {
    const char *a, *b;
    bool conformable;
  };
  const Case cases[] = {
      {"rtable(1..2, 1..3, subtype = Matrix)", "rtable(1..3, 1..1, subtype = Matrix)", true},
      {"rtable(1..2, 1..3, subtype = Matrix)", "rtable(1..3, subtype = Vector[column])", true},
      {"rtable(1..2, 1..3, subtype = Matrix)", "rtable(1..3, subtype = Vector[row])", false},
      {"rtable(1..2, 1..3, subtype = Matrix)", "rtable(1..2, 1..3, subtype = Matrix)", false},
      {"rtable(1..2, 1..3, subtype = Matrix)", "rtable(1..2, subtype = Vector[column])", false},
      {"rtable(1..3, subtype = Vector[row])", "rtable(1..3, 1..2, subtype = Matrix)", true},
      {"rtable(1..3, subtype = Vector[row])", "rtable(1..2, 1..3, subtype = Matrix)", false},
      {"rtable(1..3, subtype = Vector[row])", "rtable(1..3, subtype = Vector[column])", false},
      {"rtable(1..3, subtype = Vector[column])", "rtable(1..3, 1..2, subtype = Matrix)", false},
      {"rtable(1..2, 1..3)", "rtable(1..3, 1..2)", false},
      {"rtable(1..2, 1..0, subtype = Matrix)", "rtable(1..0, 1..4, subtype = Matrix)", true},
      {"rtable(1..2, 1..3, subtype = Matrix)", "3", false},
  };
  for (const Case &c : cases) EXPECT_EQ(IsConformableForDot(Term(c.a), Term(c.b)), c.conformable) << c.a << " . " << c.b;
}

}  // namespace
