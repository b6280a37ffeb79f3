// Sparse Matrix-Vector and Matrix-Matrix products: random sparse operands of
// every datatype against a dense product in exact integers (declining exactly
// when an integer product or running sum leaves its range), the orders of the
// result entries, the NAG-sparse invariants of results and operands, and the
// edge cases of the drivers and kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../rtable/rtable_model_support.h"
#include "product_test_support.h"
#include "numbers/numbers.h"
#include "platform/hfloat_support.h"
#include "rtable/accessor_selection.h"
#include "rtable/bulk/sparse_products.h"
#include "rtable/rtable_inspection.h"
#include "rtable/rtable_record.h"
#include "rtable/sparse_storage.h"

namespace {

using namespace product_test;

// ---- Random products against the dense triple loop ----

DAG NewVector(int code, DAG expression, int storage, int64_t n) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeCode = code;
  s.datatypeExpr = expression;
  s.storage = storage;
  s.subtype = RTABLE_COLUMN;
  s.numDims = 1;
  if (IsSparseStorageCode(storage)) s.storageParam2 = 0;
  int64_t bounds[2 * kRtableMaxDims] = {1, n};
  return CreateRtable(&s, nullptr, bounds, 0);
}

DAG Fetch1(DAG r, int64_t i) {
  RtableFetchSeqAccessor fetch;
  SelectRtableFetchSeq(r, &fetch);
  return fetch(r, Simplify(new2(DagTypeBits(EXPSEQ), Newint(i)), 1, CurrentThreadState()));
}

void Store1(DAG r, int64_t i, DAG value) {
  RtableStoreSeqAccessor store;
  SelectRtableStoreSeq(r, &store);
  store(r, Simplify(new2(DagTypeBits(EXPSEQ), Newint(i)), 1, CurrentThreadState()), value);
}

// A Vector as a one-column model.
DAG BuildVector(int code, DAG expression, int storage, const Model &m, std::mt19937_64 &random) {
  DAG r = NewVector(code, expression, storage, m.rows);
  std::vector<int64_t> places;
  for (int64_t i = 1; i <= m.rows; i++)
    if (!m.At(i, 1).IsZero()) places.push_back(i);
  std::shuffle(places.begin(), places.end(), random);
  for (int64_t i : places) Store1(r, i, ToDag(m.At(i, 1)));
  return r;
}

bool ReadVectorModel(DAG r, Model *m) {
  *m = Model(RtableUpperBound(r, 1), 1);
  for (int64_t i = 1; i <= m->rows; i++)
    if (!ToExact(Fetch1(r, i), &m->At(i, 1))) return false;
  return true;
}

// The product as the kernels form it: for each entry the products in
// ascending order of the inner index, summed left to right; true when a
// product or a running sum leaves [low, high].
bool ProductOverflows(const Model &a, const Model &b, __int128 low, __int128 high) {
  auto out = [&](const Exact &e) { return e.re < low || e.re > high || e.im < low || e.im > high; };
  for (int64_t i = 1; i <= a.rows; i++)
    for (int64_t j = 1; j <= b.columns; j++) {
      bool started = false;
      Exact s;
      for (int64_t k = 1; k <= a.columns && k <= b.rows; k++) {
        if (a.At(i, k).IsZero() || b.At(k, j).IsZero()) continue;
        Exact x = Times(a.At(i, k), b.At(k, j));
        if (out(x)) return true;
        s = started ? Plus(s, x) : x;
        started = true;
        if (out(s)) return true;
      }
    }
  return false;
}

// The columns of each row of A . B in the order the kernel first meets them:
// A's columns ascending, each naming B's row, whose columns ascend.
std::vector<std::vector<int64_t>> FirstMetColumns(const Model &a, const Model &b) {
  std::vector<std::vector<int64_t>> rows((size_t)a.rows + 1);
  for (int64_t i = 1; i <= a.rows; i++) {
    std::set<int64_t> seen;
    for (int64_t k = 1; k <= a.columns && k <= b.rows; k++) {
      if (a.At(i, k).IsZero()) continue;
      for (int64_t j = 1; j <= b.columns; j++)
        if (!b.At(k, j).IsZero() && seen.insert(j).second) rows[(size_t)i].push_back(j);
    }
  }
  return rows;
}

enum class Kind { kMatrixVector, kMatrixMatrix };

struct Tally {
  int products = 0, declines = 0, overflows = 0;
};

__int128 Draw(std::mt19937_64 &random, int64_t range) {
  return std::uniform_int_distribution<int64_t>(-range, range)(random);
}

Exact DrawValue(std::mt19937_64 &random, const Datatype &t, bool wide, double density) {
  if (std::uniform_real_distribution<double>(0, 1)(random) >= density) return {};
  int64_t range = wide && std::uniform_int_distribution<int>(0, 3)(random) == 0 ? t.wide : t.small;
  Exact e{Draw(random, range), 0};
  if (t.complex) e.im = Draw(random, range);
  return e;
}

// Operands of datatype anything too dense for the sparse product.
bool TooDense(const Model &a, const Model &b, double entries) {
  auto stored = [](const Model &m) {
    int64_t n = 0;
    for (const Exact &e : m.cells) n += !e.IsZero();
    return (double)n;
  };
  return stored(a) > 0.29 * entries && stored(b) > 0.29 * entries;
}

void RunTrial(const Datatype &t, Kind kind, uint64_t seed, Tally *tally) {
  std::mt19937_64 random(seed);
  auto size = [&] {
    return std::uniform_int_distribution<int64_t>(0, 9)(random) == 0 ? 0
                                                                      : std::uniform_int_distribution<int64_t>(1, 7)(random);
  };
  int64_t m = size(), n = size(), p = kind == Kind::kMatrixVector ? 1 : size();
  bool wide = std::uniform_int_distribution<int>(0, 1)(random) == 1;
  double density = std::uniform_real_distribution<double>(0.05, 0.6)(random);
  DAG expression = DatatypeExpression(t);
  Model am(m, n), bm(n, p);
  for (Exact &e : am.cells) e = DrawValue(random, t, wide, density);
  for (Exact &e : bm.cells) e = DrawValue(random, t, wide, density);

  Shape shape{t.code, expression, t.sparseStorage};
  DAG A = BuildOperand(shape, am, random);
  DAG B = kind == Kind::kMatrixVector ? BuildVector(t.code, expression, t.sparseStorage, bm, random)
                                      : BuildOperand(shape, bm, random);
  DAG R = kind == Kind::kMatrixVector ? MultiplySparseMatrixVector(A, B) : MultiplySparseMatrixMatrix(A, B);
  Model expected = Product(am, bm);

  for (DAG X : {A, B})
    if (RtableIsNagSparse(X)) {
      EXPECT_TRUE(ValidNagSparse(X));
      EXPECT_EQ(RtableSparseSorted(X), RtableSparseInUse(X)) << "operands are left in row-major order";
    }
  bool declines = false;
  __int128 low, high;
  if (IntegerRange(t.code, &low, &high) && ProductOverflows(am, bm, low, high)) declines = true, tally->overflows++;
  if (t.code == RTABLE_DAG && TooDense(am, bm, (double)m * (double)p)) declines = true;
  if (declines) {
    EXPECT_EQ(R, nullptr);
    tally->declines++;
    return;
  }
  tally->products++;
  ASSERT_NE(R, nullptr);
  EXPECT_EQ(RtableDatatypeCodeOf(R), t.code);
  EXPECT_FALSE(RtableHasIndexingFunctions(R));
  bool hashed = t.code == RTABLE_DAG && (kind == Kind::kMatrixMatrix || !IsSfloatName(expression));
  EXPECT_EQ(RtableIsHashedSparse(R), hashed);
  EXPECT_EQ(RtableStorageCodeOf(R), RTABLE_SPARSE);
  EXPECT_EQ(RtableDatatypeExpr(R), hashed || t.code != RTABLE_DAG ? naminstall("anything") : expression);
  Model got(0, 0);
  if (kind == Kind::kMatrixVector) {
    EXPECT_EQ(RtableSubtypeCodeOf(R), RTABLE_COLUMN);
    ASSERT_EQ(RtableUpperBound(R, 1), m);
    ASSERT_TRUE(ReadVectorModel(R, &got));
  } else {
    EXPECT_EQ(RtableSubtypeCodeOf(R), RTABLE_MATRIX);
    ASSERT_EQ(RtableUpperBound(R, 1), m);
    ASSERT_EQ(RtableUpperBound(R, 2), p);
    ASSERT_TRUE(ReadModel(R, &got));
  }
  for (int64_t i = 1; i <= expected.rows; i++)
    for (int64_t j = 1; j <= expected.columns; j++)
      EXPECT_EQ(Text(got.At(i, j)), Text(expected.At(i, j))) << "at (" << i << ", " << j << ")";
  if (hashed) {
    int64_t nonzero = 0;
    for (const Exact &e : expected.cells) nonzero += !e.IsZero();
    EXPECT_EQ(CountRtableElements(R, RTABLE_COUNT_STORED), nonzero);
    return;
  }
  EXPECT_TRUE(ValidNagSparse(R));
  EXPECT_TRUE(NoStoredZeros(R));
  EXPECT_EQ(RtableSparseSorted(R), 0);
  // Entries in order: Vector indices ascending; Matrix rows ascending, each
  // row's columns in first-met order (zero sums dropped).
  NagSparseBlock b = ReadNagSparseBlock(R);
  if (kind == Kind::kMatrixVector) {
    for (int64_t e = 1; e < b.inUse; e++) EXPECT_LT(b.Index(0, e - 1), b.Index(0, e));
    return;
  }
  std::vector<std::vector<int64_t>> order = FirstMetColumns(am, bm);
  int64_t e = 0;
  for (int64_t i = 1; i <= m; i++)
    for (int64_t j : order[(size_t)i]) {
      if (expected.At(i, j).IsZero()) continue;
      ASSERT_LT(e, b.inUse);
      EXPECT_EQ(b.Index(0, e), i);
      EXPECT_EQ(b.Index(1, e), j) << "entry " << e;
      e++;
    }
  EXPECT_EQ(e, b.inUse);
}

constexpr int kTrials = 40;

TEST(SparseProducts, RandomOperandsAgreeWithTheDenseProduct) {
  for (Kind kind : {Kind::kMatrixVector, Kind::kMatrixMatrix}) {
    uint64_t seed = kind == Kind::kMatrixVector ? 20261229 : 20270101;
    for (const Datatype &t : kDatatypes) {
      Tally tally;
      for (int k = 0; k < kTrials; k++) {
        uint64_t s = seed++;
        SCOPED_TRACE(std::string(t.name) + (kind == Kind::kMatrixVector ? " Matrix . Vector" : " Matrix . Matrix") +
                     " seed " + std::to_string(s));
        RunTrial(t, kind, s, &tally);
        if (::testing::Test::HasFatalFailure()) return;
      }
      __int128 low, high;
      EXPECT_GT(tally.products, kTrials / 4) << t.name;
      EXPECT_EQ(tally.overflows > 0, IntegerRange(t.code, &low, &high)) << t.name;
    }
  }
}

// ---- Edge cases ----

class SparseProductsEdge : public ::testing::Test {
 protected:
  std::mt19937_64 random{11};
  DAG anything = naminstall("anything");
  DAG sfloat = naminstall("sfloat");
  DAG Hardware(int code) { return MakeRtableDatatypeExpr(code, anything, false); }
  DAG Matrix(int code, DAG expression, const Model &m) {
    return BuildOperand(Shape{code, expression, RTABLE_SPARSE}, m, random);
  }
  DAG Vector(int code, DAG expression, const Model &m) {
    return BuildVector(code, expression, RTABLE_SPARSE, m, random);
  }
};

Model Column(const std::vector<int64_t> &values) {
  Model m((int64_t)values.size(), 1);
  for (size_t i = 0; i < values.size(); i++) m.At((int64_t)i + 1, 1).re = values[i];
  return m;
}

std::string Entries(DAG r) {
  if (r == nullptr) return "<declined>";
  std::string out;
  NagSparseBlock b = ReadNagSparseBlock(r);
  for (int64_t e = 0; e < b.inUse; e++) {
    if (e > 0) out += " ";
    out += "(" + std::to_string(b.Index(0, e));
    if (b.dims == 2) out += "," + std::to_string(b.Index(1, e));
    out += ")=" + Print(FetchRtablePos(r, e));
  }
  return out;
}

TEST_F(SparseProductsEdge, OperandsWithoutEntriesGiveResultsWithoutEntries) {
  for (int code : {RTABLE_INTEGER32, RTABLE_FLOAT64, RTABLE_COMPLEX}) {
    DAG e = Hardware(code);
    DAG A = Matrix(code, e, FromRows({{1, 2}, {3, 4}}));
    DAG empty = Matrix(code, e, Model(2, 2));
    EXPECT_EQ(Entries(MultiplySparseMatrixMatrix(A, empty)), "");
    EXPECT_EQ(Entries(MultiplySparseMatrixMatrix(empty, A)), "");
    EXPECT_EQ(Entries(MultiplySparseMatrixVector(empty, Vector(code, e, Column({1, 1})))), "");
    EXPECT_EQ(Entries(MultiplySparseMatrixVector(A, Vector(code, e, Model(2, 1)))), "");
  }
}

TEST_F(SparseProductsEdge, UnmatchedRowsAndZeroSumsLeaveNoEntry) {
  DAG e = Hardware(RTABLE_INTEGER32);
  // Row 2 meets only B(3), which is not stored; row 3 sums to 0.
  DAG A = Matrix(RTABLE_INTEGER32, e, FromRows({{1, 2, 0}, {0, 0, 5}, {2, -1, 0}}));
  DAG R = MultiplySparseMatrixVector(A, Vector(RTABLE_INTEGER32, e, Column({1, 2, 0})));
  EXPECT_EQ(Entries(R), "(1)=5");
  EXPECT_TRUE(ValidNagSparse(R));
  DAG B = Matrix(RTABLE_INTEGER32, e, FromRows({{1, 1, 0}, {2, 2, 7}, {0, 0, 0}}));
  EXPECT_EQ(Entries(MultiplySparseMatrixMatrix(A, B)), "(1,1)=5 (1,2)=5 (1,3)=14 (3,3)=-7");
}

TEST_F(SparseProductsEdge, IntegerOverflowDeclinesAndZeroFactorsNeverOverflow) {
  DAG i1 = Hardware(RTABLE_INTEGER8);
  // A product out of range; then a sum out of range of products in range.
  EXPECT_EQ(MultiplySparseMatrixVector(Matrix(RTABLE_INTEGER8, i1, FromRows({{16}})),
                                       Vector(RTABLE_INTEGER8, i1, Column({8}))),
            nullptr);
  EXPECT_EQ(MultiplySparseMatrixVector(Matrix(RTABLE_INTEGER8, i1, FromRows({{100, 100}})),
                                       Vector(RTABLE_INTEGER8, i1, Column({1, 1}))),
            nullptr);
  EXPECT_EQ(MultiplySparseMatrixMatrix(Matrix(RTABLE_INTEGER8, i1, FromRows({{-100, -100}})),
                                       Matrix(RTABLE_INTEGER8, i1, FromRows({{1}, {1}}))),
            nullptr);
  EXPECT_EQ(Entries(MultiplySparseMatrixVector(Matrix(RTABLE_INTEGER8, i1, FromRows({{-64, -64}})),
                                               Vector(RTABLE_INTEGER8, i1, Column({1, 1})))),
            "(1)=-128");
  EXPECT_EQ(Entries(MultiplySparseMatrixMatrix(Matrix(RTABLE_INTEGER8, i1, FromRows({{-16}})),
                                               Matrix(RTABLE_INTEGER8, i1, FromRows({{8}})))),
            "(1,1)=-128");
  for (int code : {RTABLE_INTEGER16, RTABLE_INTEGER32}) {
    __int128 low, high;
    IntegerRange(code, &low, &high);
    DAG e = Hardware(code);
    int64_t h = (int64_t)high;
    EXPECT_EQ(MultiplySparseMatrixVector(Matrix(code, e, FromRows({{h, 1}})), Vector(code, e, Column({1, 1}))),
              nullptr);
    EXPECT_EQ(MultiplySparseMatrixMatrix(Matrix(code, e, FromRows({{h / 2 + 1}})), Matrix(code, e, FromRows({{2}}))),
              nullptr);
    EXPECT_EQ(Entries(MultiplySparseMatrixVector(Matrix(code, e, FromRows({{h - 1, 1}})),
                                                 Vector(code, e, Column({1, 1})))),
              "(1)=" + std::to_string(h));
  }
  // integer[8]: a stored zero entry (written into the block directly) times
  // the most negative value is no overflow; the same value times -1 is.
  DAG i8 = Hardware(RTABLE_INTEGER64);
  DAG A = Matrix(RTABLE_INTEGER64, i8, FromRows({{5, 7}}));
  NagSparseBlock a = ReadNagSparseBlock(A);
  ASSERT_EQ(a.inUse, 2);
  for (int64_t k = 0; k < 2; k++)
    if (a.Index(1, k) == 2) reinterpret_cast<int64_t *>(a.values)[k] = 0;
  DAG B = Vector(RTABLE_INTEGER64, i8, Column({1, INT64_MIN}));
  EXPECT_EQ(Entries(MultiplySparseMatrixVector(A, B)), "(1)=5");
  DAG Bm = Matrix(RTABLE_INTEGER64, i8, FromRows({{1}, {INT64_MIN}}));
  EXPECT_EQ(Entries(MultiplySparseMatrixMatrix(A, Bm)), "(1,1)=5");
  EXPECT_EQ(MultiplySparseMatrixVector(Matrix(RTABLE_INTEGER64, i8, FromRows({{-1}})),
                                       Vector(RTABLE_INTEGER64, i8, Column({INT64_MIN}))),
            nullptr);
  EXPECT_EQ(MultiplySparseMatrixMatrix(Matrix(RTABLE_INTEGER64, i8, FromRows({{INT64_MAX, 1}})),
                                       Matrix(RTABLE_INTEGER64, i8, FromRows({{1}, {1}}))),
            nullptr);
}

// Stores doubles (and complex pairs) through the accessors.
DAG FloatMatrix(int code, const std::vector<std::vector<std::pair<double, double>>> &rows) {
  DAG r = NewRtable(Shape{code, MakeRtableDatatypeExpr(code, naminstall("anything"), false), RTABLE_SPARSE},
                    (int64_t)rows.size(), (int64_t)rows[0].size());
  for (size_t i = 0; i < rows.size(); i++)
    for (size_t j = 0; j < rows[i].size(); j++) {
      auto [re, im] = rows[i][j];
      if (re == 0 && im == 0 && !std::signbit(re)) continue;
      DAG v = NewHFloat(re);
      if (im != 0) v = MakeComplex(v, NewHFloat(im));
      Store(r, (int64_t)i + 1, (int64_t)j + 1, v);
    }
  return r;
}

TEST_F(SparseProductsEdge, FloatZerosLeaveAndNaNsStay) {
  double inf = std::numeric_limits<double>::infinity();
  // Row 1 sums to -0.0 (an underflowing product), row 2 to NaN, row 3 to +0.0.
  DAG A = FloatMatrix(RTABLE_FLOAT64, {{{-1e-200, 0}, {0, 0}}, {{inf, 0}, {-inf, 0}}, {{1, 0}, {-1, 0}}, {{2, 0}, {0, 0}}});
  DAG B = FloatMatrix(RTABLE_FLOAT64, {{{1e-200, 0}}, {{1e-200, 0}}});
  EXPECT_EQ(Entries(MultiplySparseMatrixMatrix(A, B)), "(2,1)=HFloat(undefined) (4,1)=2.0e-200");
  DAG b = NewVector(RTABLE_FLOAT64, MakeRtableDatatypeExpr(RTABLE_FLOAT64, anything, false), RTABLE_SPARSE, 2);
  Store1(b, 1, NewHFloat(1e-200));
  Store1(b, 2, NewHFloat(1e-200));
  EXPECT_EQ(Entries(MultiplySparseMatrixVector(A, b)), "(2)=HFloat(undefined) (4)=2.0e-200");
  // Complex[8]: a sum with both parts zero leaves.
  DAG C = FloatMatrix(RTABLE_COMPLEX, {{{1, 1}, {-1, -1}}, {{0, 2}, {0, 0}}});
  DAG D = FloatMatrix(RTABLE_COMPLEX, {{{1, 0}}, {{1, 0}}});
  EXPECT_EQ(Entries(MultiplySparseMatrixMatrix(C, D)), "(2,1)=0.+2.*I");
  // Float[4] likewise.
  DAG E = FloatMatrix(RTABLE_FLOAT32, {{{1.5, 0}, {-1.5, 0}}, {{0.5, 0}, {0, 0}}});
  DAG F = FloatMatrix(RTABLE_FLOAT32, {{{2, 0}}, {{2, 0}}});
  EXPECT_EQ(Entries(MultiplySparseMatrixMatrix(E, F)), "(2,1)=1.");
}

TEST_F(SparseProductsEdge, MatrixRowsListColumnsInFirstMetOrder) {
  DAG e = Hardware(RTABLE_FLOAT64);
  // A row 1 holds columns 1 and 2; B row 1 = {column 3}, row 2 = {column 1}.
  DAG A = Matrix(RTABLE_FLOAT64, e, FromRows({{1, 1}}));
  DAG B = Matrix(RTABLE_FLOAT64, e, FromRows({{0, 0, 3}, {4, 0, 0}}));
  EXPECT_EQ(Entries(MultiplySparseMatrixMatrix(A, B)), "(1,3)=3. (1,1)=4.");
}

TEST_F(SparseProductsEdge, DatatypeAnythingRoads) {
  // Hashed times hashed: a hashed Vector; sfloat NAG-sparse operands: an
  // sfloat NAG-sparse Vector, but a hashed Matrix of datatype anything.
  // Ten rows keep three entries below the share that declines.
  Model a(10, 10), v(10, 1);
  a.At(1, 1).re = 1, a.At(1, 2).re = 2, a.At(2, 2).re = 3, v.At(1, 1).re = 5, v.At(2, 1).re = 7;
  DAG A = Matrix(RTABLE_DAG, anything, a);
  DAG b = Vector(RTABLE_DAG, anything, v);
  ASSERT_TRUE(RtableIsHashedSparse(A));
  DAG R = MultiplySparseMatrixVector(A, b);
  ASSERT_NE(R, nullptr);
  EXPECT_TRUE(RtableIsHashedSparse(R));
  EXPECT_EQ(RtableSubtypeCodeOf(R), RTABLE_COLUMN);
  EXPECT_EQ(Print(Fetch1(R, 1)) + " " + Print(Fetch1(R, 2)), "19 21");
  EXPECT_TRUE(RtableIsHashedSparse(A)) << "the operands keep their storage";

  DAG Af = Matrix(RTABLE_DAG, sfloat, a);
  DAG bf = Vector(RTABLE_DAG, sfloat, v);
  DAG Rf = MultiplySparseMatrixVector(Af, bf);
  ASSERT_NE(Rf, nullptr);
  EXPECT_TRUE(RtableIsNagSparse(Rf));
  EXPECT_EQ(RtableStorageCodeOf(Rf), RTABLE_SPARSE);
  EXPECT_EQ(RtableDatatypeExpr(Rf), sfloat);
  EXPECT_EQ(Entries(Rf), "(1)=19. (2)=21.");
  EXPECT_TRUE(ValidNagSparse(Af));
  DAG Rm = MultiplySparseMatrixMatrix(Af, Af);
  ASSERT_NE(Rm, nullptr);
  EXPECT_TRUE(RtableIsHashedSparse(Rm));
  EXPECT_EQ(RtableDatatypeExpr(Rm), anything);
  EXPECT_EQ(Print(Fetch(Rm, 1, 1)) + " " + Print(Fetch(Rm, 1, 2)) + " " + Print(Fetch(Rm, 2, 2)), "1. 8. 9.");
  EXPECT_EQ(CountRtableElements(Rm, RTABLE_COUNT_STORED), 3);

  // A hashed Matrix with an sfloat Vector: hashed.
  DAG Rmix = MultiplySparseMatrixVector(A, bf);
  ASSERT_NE(Rmix, nullptr);
  EXPECT_TRUE(RtableIsHashedSparse(Rmix));
  EXPECT_EQ(Print(Fetch1(Rmix, 1)), "19.");
}

TEST_F(SparseProductsEdge, SymbolicEntries) {
  DAG A = BuildOperand(Shape{RTABLE_DAG, anything, RTABLE_SPARSE}, Model(10, 2), random);
  Store(A, 1, 1, Value("x"));
  Store(A, 1, 2, Value("y"));
  Store(A, 2, 2, Value("x"));
  DAG b = NewVector(RTABLE_DAG, anything, RTABLE_SPARSE, 2);
  Store1(b, 1, Value("y"));
  Store1(b, 2, Value("-x"));
  DAG R = MultiplySparseMatrixVector(A, b);
  ASSERT_NE(R, nullptr);
  // Row 1: x*y + y*(-x) = 0 leaves; row 2: -x^2.
  EXPECT_EQ(CountRtableElements(R, RTABLE_COUNT_STORED), 1);
  EXPECT_EQ(Print(Fetch1(R, 2)), "-x^2");
  EXPECT_FALSE(RtableIsLiteralOnly(R));
  DAG B = BuildOperand(Shape{RTABLE_DAG, anything, RTABLE_SPARSE}, Model(2, 2), random);
  // Three entries of A against 0.29 x 20 result entries: not dense.
  Store(B, 1, 1, Value("2"));
  Store(B, 2, 1, Value("1/2"));
  Store(B, 2, 2, Value("z"));
  DAG M = MultiplySparseMatrixMatrix(A, B);
  ASSERT_NE(M, nullptr);
  EXPECT_EQ(Print(Fetch(M, 1, 1)) + "; " + Print(Fetch(M, 1, 2)) + "; " + Print(Fetch(M, 2, 1)) + "; " +
                Print(Fetch(M, 2, 2)) + "; " + Print(Fetch(M, 3, 1)),
            "2*x+1/2*y; y*z; 1/2*x; x*z; 0");
}

TEST_F(SparseProductsEdge, DenseOperandsOfDatatypeAnythingDecline) {
  // A result of 1000 rows: both holding 291 entries is too dense; 290 in one is not.
  auto run = [&](int64_t inA, int64_t inB) {
    DAG A = NewRtable(Shape{RTABLE_DAG, anything, RTABLE_SPARSE}, 1000, 1000);
    DAG b = NewVector(RTABLE_DAG, anything, RTABLE_SPARSE, 1000);
    for (int64_t i = 1; i <= inA; i++) Store(A, i, i, ImmediateInt(2));
    for (int64_t i = 1; i <= inB; i++) Store1(b, i, ImmediateInt(3));
    return MultiplySparseMatrixVector(A, b);
  };
  EXPECT_EQ(run(291, 291), nullptr);
  DAG R = run(290, 291);
  ASSERT_NE(R, nullptr);
  EXPECT_EQ(CountRtableElements(R, RTABLE_COUNT_STORED), 290);
  EXPECT_NE(run(291, 290), nullptr);
  // The Matrix product counts rows x columns of the result.
  DAG A = NewRtable(Shape{RTABLE_DAG, anything, RTABLE_SPARSE}, 10, 10);
  for (int64_t i = 1; i <= 10; i++)
    for (int64_t j = 1; j <= 3; j++) Store(A, i, j, ImmediateInt(1));
  EXPECT_EQ(MultiplySparseMatrixMatrix(A, A), nullptr);
  // In doubles 0.29 x 100 is just below 29: 29 entries are still too many.
  Store(A, 1, 1, ImmediateInt(0));
  EXPECT_EQ(MultiplySparseMatrixMatrix(A, A), nullptr);
  Store(A, 1, 2, ImmediateInt(0));
  EXPECT_NE(MultiplySparseMatrixMatrix(A, A), nullptr);
}

TEST_F(SparseProductsEdge, OtherOperandsDecline) {
  DAG e = Hardware(RTABLE_FLOAT64);
  DAG A = Matrix(RTABLE_FLOAT64, e, FromRows({{1, 2}, {3, 4}}));
  DAG b = Vector(RTABLE_FLOAT64, e, Column({1, 1}));
  DAG dense = NewRtable(Shape{RTABLE_FLOAT64, e}, 2, 2);
  DAG other = Matrix(RTABLE_FLOAT32, Hardware(RTABLE_FLOAT32), FromRows({{1, 2}, {3, 4}}));
  DAG shaped = NewRtable(Shape{RTABLE_FLOAT64, e, RTABLE_SPARSE, false, RTABLE_MATRIX, "symmetric"}, 2, 2);
  EXPECT_EQ(MultiplySparseMatrixMatrix(A, dense), nullptr);
  EXPECT_EQ(MultiplySparseMatrixMatrix(dense, A), nullptr);
  EXPECT_EQ(MultiplySparseMatrixMatrix(A, other), nullptr);
  EXPECT_EQ(MultiplySparseMatrixMatrix(A, shaped), nullptr);
  EXPECT_EQ(MultiplySparseMatrixMatrix(A, b), nullptr);
  EXPECT_EQ(MultiplySparseMatrixVector(A, A), nullptr);
  EXPECT_EQ(MultiplySparseMatrixVector(b, b), nullptr);
  EXPECT_EQ(MultiplySparseMatrixVector(other, b), nullptr);
  EXPECT_EQ(MultiplySparseMatrixVector(ImmediateInt(1), b), nullptr);
  EXPECT_NE(MultiplySparseMatrixVector(A, b), nullptr);
}

TEST_F(SparseProductsEdge, TheWorkRowOfAnImpossiblyWideMatrixIsOutOfMemory) {
  DAG e = Hardware(RTABLE_FLOAT64);
  DAG A = Matrix(RTABLE_FLOAT64, e, FromRows({{1}}));
  DAG B = NewRtable(Shape{RTABLE_FLOAT64, e, RTABLE_SPARSE}, 1, int64_t(1) << 61);
  Store(B, 1, 5, NewHFloat(2.0));
  EXPECT_EQ(rtable_test::Raised([&] { MultiplySparseMatrixMatrix(A, B); }), "out of memory");
}

TEST_F(SparseProductsEdge, ResultsGrowPastTheirFirstCapacity) {
  // One entry in each operand's row gives a row of 40 result entries, above
  // the first capacity of 2; the Vector product grows one row at a time.
  DAG e = Hardware(RTABLE_INTEGER64);
  Model a(40, 1), b(1, 40), c(40, 40), v(40, 1);
  for (int64_t i = 1; i <= 40; i++) a.At(i, 1).re = i, b.At(1, i).re = 41 - i, v.At(i, 1).re = 1;
  for (int64_t i = 1; i <= 40; i++) c.At(i, i).re = i;
  DAG R = MultiplySparseMatrixMatrix(Matrix(RTABLE_INTEGER64, e, a), Matrix(RTABLE_INTEGER64, e, b));
  ASSERT_NE(R, nullptr);
  EXPECT_TRUE(ValidNagSparse(R));
  EXPECT_EQ(RtableSparseInUse(R), 1600);
  Model got(0, 0);
  ASSERT_TRUE(ReadModel(R, &got));
  EXPECT_EQ(Text(got.At(7, 3)), "266");
  DAG Rv = MultiplySparseMatrixVector(Matrix(RTABLE_INTEGER64, e, c), Vector(RTABLE_INTEGER64, e, Column({1})));
  EXPECT_EQ(Entries(Rv), "(1)=1");
  Model col(40, 1);
  for (int64_t i = 1; i <= 40; i++) col.At(i, 1).re = 1;
  DAG Rw = MultiplySparseMatrixVector(Matrix(RTABLE_INTEGER64, e, c), Vector(RTABLE_INTEGER64, e, col));
  ASSERT_NE(Rw, nullptr);
  EXPECT_EQ(RtableSparseInUse(Rw), 40);
  EXPECT_TRUE(ValidNagSparse(Rw));
}

TEST_F(SparseProductsEdge, ConvertNagSparseToHashedKeepsEveryEntry) {
  DAG r = NewRtable(Shape{RTABLE_DAG, anything, RTABLE_SPARSE_SECOND}, 3, 4);
  Store(r, 2, 3, Value("x"));
  Store(r, 1, 4, ImmediateInt(5));
  DAG h = ConvertNagSparseToHashed(r);
  EXPECT_TRUE(RtableIsHashedSparse(h));
  EXPECT_EQ(RtableUpperBound(h, 1), 3);
  EXPECT_EQ(RtableUpperBound(h, 2), 4);
  EXPECT_EQ(Cells(h), "0 0 0 5; 0 0 x 0; 0 0 0 0");
  EXPECT_FALSE(RtableIsLiteralOnly(h));
  DAG v = NewVector(RTABLE_DAG, anything, RTABLE_SPARSE_SECOND, 3);
  Store1(v, 3, ImmediateInt(2));
  DAG hv = ConvertNagSparseToHashed(v);
  EXPECT_EQ(RtableSubtypeCodeOf(hv), RTABLE_COLUMN);
  EXPECT_EQ(Print(Fetch1(hv, 3)), "2");
  EXPECT_TRUE(RtableIsLiteralOnly(hv));
}

// A column repeated in a row of A (a block written directly) meets B's
// entries once: the walk of B has passed them.
TEST_F(SparseProductsEdge, ARepeatedColumnMeetsBOnce) {
  DAG e = Hardware(RTABLE_INTEGER32);
  DAG A = Matrix(RTABLE_INTEGER32, e, FromRows({{2, 3}}));
  NagSparseBlock a = ReadNagSparseBlock(A);
  for (int64_t k = 0; k < 2; k++) a.Index(1, k) = 1;
  DAG R = MultiplySparseMatrixVector(A, Vector(RTABLE_INTEGER32, e, Column({10, 1})));
  EXPECT_EQ(Entries(R), "(1)=20");
  DAG M = MultiplySparseMatrixMatrix(A, Matrix(RTABLE_INTEGER32, e, FromRows({{10}, {1}})));
  EXPECT_EQ(Entries(M), "(1,1)=20");
}

// B's indices far apart (found by search), next to each other (found by
// position) and in between (found through a table of run starts).
TEST_F(SparseProductsEdge, EveryWayOfFindingTheRowsOfBGivesTheSameProduct) {
  DAG e = Hardware(RTABLE_INTEGER64);
  for (int64_t gap : {1, 3, 100000}) {
    SCOPED_TRACE("gap " + std::to_string(gap));
    int64_t n = 4 * gap;
    DAG A = NewRtable(Shape{RTABLE_INTEGER64, e, RTABLE_SPARSE}, 3, n);
    DAG b = NewVector(RTABLE_INTEGER64, e, RTABLE_SPARSE, n);
    DAG B = NewRtable(Shape{RTABLE_INTEGER64, e, RTABLE_SPARSE}, n, 2);
    for (int64_t k = 1; k <= 4; k++) {
      Store1(b, k * gap, ImmediateInt(k));
      Store(B, k * gap, 1 + k % 2, ImmediateInt(k));
    }
    // Row 1 meets every entry of B; row 2 only the last, at its end; row 3,
    // between B's indices (or before them), none.
    for (int64_t k = 1; k <= 4; k++) Store(A, 1, k * gap, ImmediateInt(10));
    Store(A, 2, n, ImmediateInt(1));
    if (gap > 1) Store(A, 3, gap + 1, ImmediateInt(1)), Store(A, 3, 1, ImmediateInt(1));
    EXPECT_EQ(Entries(MultiplySparseMatrixVector(A, b)), "(1)=100 (2)=4");
    EXPECT_EQ(Entries(MultiplySparseMatrixMatrix(A, B)), "(1,2)=40 (1,1)=60 (2,1)=4");
  }
}

// An error raised while a symbolic product is evaluated passes through.
TEST_F(SparseProductsEdge, ErrorsOfSymbolicEntriesPassThrough) {
  DAG A = NewRtable(Shape{RTABLE_DAG, anything, RTABLE_SPARSE}, 10, 2);
  DAG raising = Value("proc(t) error \"no product here\" end proc");
  DAG call = Simplify(new3(DagTypeBits(FUNCTION), raising, new2(DagTypeBits(EXPSEQ), ImmediateInt(1))), 1,
                      CurrentThreadState());
  Store(A, 1, 1, call);
  DAG b = NewVector(RTABLE_DAG, anything, RTABLE_SPARSE, 2);
  Store1(b, 1, Value("y"));
  EXPECT_EQ(rtable_test::Raised([&] { MultiplySparseMatrixVector(A, b); }), "no product here");
  DAG B = NewRtable(Shape{RTABLE_DAG, anything, RTABLE_SPARSE}, 2, 2);
  Store(B, 1, 1, Value("y"));
  EXPECT_EQ(rtable_test::Raised([&] { MultiplySparseMatrixMatrix(A, B); }), "no product here");
}

}  // namespace
