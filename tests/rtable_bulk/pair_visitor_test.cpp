// The element-pair visitor: random pairs of every datatype over rectangular
// (both orders), band, triangular, NAG-sparse (unsorted tails included) and
// hashed storage against a plain model read back through the accessors, with
// typed callbacks and with the converting fall-back; the visit orders, stops,
// write-back through the replaced slot, the merge's keep rules and the fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../rtable/rtable_model_support.h"
#include "datatype_table.h"
#include "numbers/numbers.h"
#include "rtable/accessor_selection.h"
#include "rtable/bulk/pair_visitor.h"
#include "rtable/rtable_record.h"
#include "rtable/sparse_storage.h"
#include "interface/hostapi.h"

namespace {

using rtable_test::Print;
using rtable_test::Raised;
using rtable_test::Value;

_ThreadLocalData *State() { return CurrentThreadState(); }

// ---- Exact values: Gaussian integers ----

struct Exact {
  int64_t re = 0, im = 0;
  bool operator==(const Exact &o) const { return re == o.re && im == o.im; }
  bool IsZero() const { return re == 0 && im == 0; }
};
Exact Plus2(Exact a, Exact b) { return {a.re + 2 * b.re, a.im + 2 * b.im}; }
std::string Text(Exact e) { return "(" + std::to_string(e.re) + "," + std::to_string(e.im) + ")"; }

bool RealToExact(DAG x, int64_t *out) {
  if (x == nullptr) return false;
  if (IsImmediate(x)) return *out = ImmediateValue(x), true;
  if (IsType(x, FLOAT) || IsType(x, HFLOAT)) {
    double d = ConvertNumberToDouble(x);
    if (!(d == std::floor(d))) return false;
    return *out = (int64_t)d, true;
  }
  return false;
}
bool ToExact(DAG x, Exact *out) {
  *out = {};
  if (x != nullptr && IsType(x, COMPLEX)) {
    if (DagLength(x) == 3 && !RealToExact(DagOp(x, 1), &out->re)) return false;
    return RealToExact(DagOp(x, DagLength(x) - 1), &out->im);
  }
  return RealToExact(x, &out->re);
}
DAG ToDag(Exact e) {
  if (e.im == 0) return Newint(e.re);
  return Simplify(MakeComplex(Newint(e.re), Newint(e.im)), 1, State());
}

// ---- Operands ----

using datatype_table::Datatype;
using datatype_table::DatatypeExpression;
using datatype_table::kDatatypes;

struct Layout {
  const char *name;
  int storage;  // RTABLE_SPARSE: the datatype's sparse form; RTABLE_SPARSE_SECOND: storage 12
  bool cOrder;
};
const Layout kLayouts[] = {{"rectangular", RTABLE_RECT, false}, {"rectangular C_order", RTABLE_RECT, true},
                           {"band", RTABLE_BAND, false},        {"band C_order", RTABLE_BAND, true},
                           {"triangular[upper]", RTABLE_UPPTRI, false}, {"sparse", RTABLE_SPARSE, false},
                           {"sparse storage 12", RTABLE_SPARSE_SECOND, false}};
constexpr int64_t kBandLower = 1, kBandUpper = 2;

bool Holds(const Layout &l, int64_t i, int64_t j) {
  if (l.storage == RTABLE_BAND) return i - j <= kBandLower && j - i <= kBandUpper;
  if (l.storage == RTABLE_UPPTRI) return j >= i;
  return true;
}

DAG NewRtable(int code, DAG expression, const Layout &l, int64_t rows, int64_t columns) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeCode = code;
  s.datatypeExpr = expression;
  s.storage = l.storage;
  s.order = l.cOrder ? RTABLE_C : RTABLE_FORTRAN;
  s.subtype = RTABLE_MATRIX;
  s.numDims = 2;
  if (IsSparseStorageCode(l.storage)) s.storageParam2 = 0;
  if (l.storage == RTABLE_BAND) s.storageParam1 = kBandLower, s.storageParam2 = kBandUpper;
  int64_t bounds[4] = {1, rows, 1, columns};
  return CreateRtable(&s, nullptr, bounds, 0);
}

DAG Index2(int64_t i, int64_t j) { return Simplify(new3(DagTypeBits(EXPSEQ), Newint(i), Newint(j)), 1, State()); }
void Store(DAG r, int64_t i, int64_t j, DAG value) { StoreRtableSeq(r, Index2(i, j), value); }
DAG Fetch(DAG r, int64_t i, int64_t j) { return FetchRtableSeq(r, Index2(i, j)); }

struct Model {
  int64_t rows, columns;
  std::vector<Exact> cells;
  Model(int64_t r, int64_t c) : rows(r), columns(c), cells((size_t)(r * c)) {}
  Exact &At(int64_t i, int64_t j) { return cells[(size_t)((i - 1) * columns + (j - 1))]; }
};

// The nonzero cells stored in a random order: a NAG-sparse block gets an
// unsorted tail.
DAG Build(int code, DAG expression, const Layout &l, Model &m, std::mt19937_64 &random) {
  DAG r = NewRtable(code, expression, l, m.rows, m.columns);
  std::vector<std::pair<int64_t, int64_t>> places;
  for (int64_t i = 1; i <= m.rows; i++)
    for (int64_t j = 1; j <= m.columns; j++)
      if (!m.At(i, j).IsZero()) places.push_back({i, j});
  std::shuffle(places.begin(), places.end(), random);
  for (auto [i, j] : places) Store(r, i, j, ToDag(m.At(i, j)));
  return r;
}

// ---- The NAG-sparse validator ----

::testing::AssertionResult ValidNagSparse(DAG r) {
  if (!RtableIsNagSparse(r)) return ::testing::AssertionFailure() << "not NAG-sparse";
  int64_t c = RtableStorageSize(r), u = RtableSparseInUse(r), s = RtableSparseSorted(r);
  if (!(0 <= s && s <= u && u <= c)) return ::testing::AssertionFailure() << "counts s=" << s << " u=" << u << " c=" << c;
  if (u == 0) return ::testing::AssertionSuccess();
  NagSparseBlock b = ReadNagSparseBlock(r);
  std::set<std::vector<int64_t>> seen;
  std::vector<int64_t> previous;
  for (int64_t e = 0; e < u; e++) {
    std::vector<int64_t> t;
    for (int k = 0; k < b.dims; k++) t.push_back(b.Index(k, e));
    if (!seen.insert(t).second) return ::testing::AssertionFailure() << "entry " << e << " repeats a tuple";
    if (e > 0 && e < s && !(previous < t)) return ::testing::AssertionFailure() << "sorted run broken at " << e;
    previous = t;
  }
  return ::testing::AssertionSuccess();
}

// ---- Callbacks: a := a + 2 b, counting calls, stopping at call stopAt ----

struct Calls {
  int64_t calls = 0, stopAt = -1;
  std::vector<std::string> seen;  // filled by the logging callback
};

DAG AddTwiceDag(DAG a, DAG b) {
  return Simplify(AddNumbers(a, MultiplyNumbers(ImmediateInt(2), b, State()), State()), 1, State());
}

template <int Code>
Word AddTwiceTyped(void *data, void *a, void *b) {
  auto *run = static_cast<Calls *>(data);
  if (++run->calls == run->stopAt) return 0;
  if constexpr (Code == RTABLE_DAG) {
    *static_cast<DAG *>(a) = AddTwiceDag(*static_cast<DAG *>(a), *static_cast<DAG *>(b));
  } else if constexpr (Code == RTABLE_CXDAG) {
    DAG *x = static_cast<DAG *>(a), *y = static_cast<DAG *>(b);
    x[0] = AddTwiceDag(x[0], y[0]);
    x[1] = AddTwiceDag(x[1], y[1]);
  } else if constexpr (Code == RTABLE_COMPLEX) {
    double *x = static_cast<double *>(a), *y = static_cast<double *>(b);
    x[0] += 2 * y[0], x[1] += 2 * y[1];
  } else {
    using T = std::conditional_t<Code == RTABLE_INTEGER8, int8_t,
              std::conditional_t<Code == RTABLE_INTEGER16, int16_t,
              std::conditional_t<Code == RTABLE_INTEGER32, int32_t,
              std::conditional_t<Code == RTABLE_INTEGER64, int64_t,
              std::conditional_t<Code == RTABLE_FLOAT64, double, float>>>>>;
    T x, y;
    memcpy(&x, a, sizeof x), memcpy(&y, b, sizeof y);
    x = (T)(x + 2 * y);
    memcpy(a, &x, sizeof x);
  }
  return 1;
}
constexpr RtablePairCallback kTyped[kRtableMaxDatatypeCode + 1] = {
    AddTwiceTyped<0>, AddTwiceTyped<1>, AddTwiceTyped<2>, AddTwiceTyped<3>, AddTwiceTyped<4>,
    AddTwiceTyped<5>, AddTwiceTyped<6>, AddTwiceTyped<7>, AddTwiceTyped<8>};

// Slot 0 of the converting walks: DAGs of both elements.
Word AddTwiceGeneral(void *data, void *a, void *b) { return AddTwiceTyped<RTABLE_DAG>(data, a, b); }

// Logs "first second" of DAG slots and leaves the first as it is, or
// replaces it by the run's value.
struct Logged {
  std::vector<std::string> seen;
  DAG replacement = nullptr;
  int64_t stopAt = -1;
};
Word LogPair(void *data, void *a, void *b) {
  auto *log = static_cast<Logged *>(data);
  log->seen.push_back(Print(*static_cast<DAG *>(a)) + " " + Print(*static_cast<DAG *>(b)));
  if ((int64_t)log->seen.size() == log->stopAt) return 0;
  if (log->replacement != nullptr) *static_cast<DAG *>(a) = log->replacement;
  return 1;
}

// Stores leave an unsorted tail of up to the kernel's cutoff.
class PairVisitor : public builtin_test::BuiltinTest {
 protected:
  void SetUp() override {
    saved_ = KernelOptions.sparseSortCutoff;
    KernelOptions.sparseSortCutoff = 590;
  }
  void TearDown() override { KernelOptions.sparseSortCutoff = saved_; }
  int64_t saved_ = 0;
};

// ---- Random pairs against the model ----

struct Tally {
  int trials = 0, unsortedTails = 0, droppedZeros = 0;
};

void RunTrial(const Datatype &t, const Layout &l, bool typed, uint64_t seed, Tally *tally) {
  std::mt19937_64 random(seed);
  auto size = [&] { return std::uniform_int_distribution<int64_t>(0, 8)(random) == 0 ? 0 : std::uniform_int_distribution<int64_t>(1, 6)(random); };
  int64_t rows = size(), columns = size();
  if (l.storage == RTABLE_UPPTRI) columns = rows;
  double density = IsSparseStorageCode(l.storage) ? 0.4 : 0.8;
  Model ma(rows, columns), mb(rows, columns);
  auto draw = [&](Model &m) {
    for (int64_t i = 1; i <= rows; i++)
      for (int64_t j = 1; j <= columns; j++) {
        if (!Holds(l, i, j) || std::uniform_real_distribution<double>(0, 1)(random) >= density) continue;
        m.At(i, j).re = std::uniform_int_distribution<int64_t>(-3, 3)(random);
        if (t.complex) m.At(i, j).im = std::uniform_int_distribution<int64_t>(-3, 3)(random);
      }
  };
  draw(ma), draw(mb);
  // Some results are zero: the merge's keep rules meet them.
  for (int64_t i = 1; i <= rows; i++)
    for (int64_t j = 1; j <= columns; j++)
      if (!mb.At(i, j).IsZero() && std::uniform_int_distribution<int>(0, 4)(random) == 0)
        ma.At(i, j) = {-2 * mb.At(i, j).re, -2 * mb.At(i, j).im};
  DAG expression = DatatypeExpression(t);
  DAG A = Build(t.code, expression, l, ma, random), B = Build(t.code, expression, l, mb, random);
  bool nag = RtableIsNagSparse(A), hashed = RtableIsHashedSparse(A);
  if (nag && RtableSparseSorted(A) < RtableSparseInUse(A)) tally->unsortedTails++;

  Calls run;
  RtablePairVisitor v{};
  v.first = A;
  v.second = B;
  v.userData = &run;
  if (typed || t.code == RTABLE_DAG) v.callbacks[t.code] = kTyped[t.code];
  if (!typed) v.callbacks[RTABLE_DAG] = AddTwiceGeneral;
  ASSERT_EQ(VisitRtableByDatatype(&v), 1);
  DAG R = v.first;
  tally->trials++;

  int64_t places = 0, union_ = 0;
  for (int64_t i = 1; i <= rows; i++)
    for (int64_t j = 1; j <= columns; j++) {
      if (Holds(l, i, j)) places++;
      if (!ma.At(i, j).IsZero() || !mb.At(i, j).IsZero()) union_++;
      if (!Holds(l, i, j)) continue;
      Exact got;
      ASSERT_TRUE(ToExact(Fetch(R, i, j), &got)) << Print(Fetch(R, i, j));
      Exact want = Plus2(ma.At(i, j), mb.At(i, j));
      EXPECT_EQ(got, want) << "at (" << i << "," << j << ") " << Text(got) << " != " << Text(want);
    }
  if (nag || hashed) EXPECT_EQ(run.calls, union_);
  else EXPECT_EQ(run.calls, places);

  if (nag) {
    // An empty pair needs no result of its own.
    if (RtableData(A) != nullptr || RtableSparseInUse(B) > 0) {
      EXPECT_NE(R, A);
    }
    EXPECT_TRUE(ValidNagSparse(R));
    EXPECT_TRUE(ValidNagSparse(A));
    EXPECT_TRUE(ValidNagSparse(B));
    EXPECT_EQ(RtableSparseSorted(R), RtableSparseInUse(R));
    // The first operand is left as it was.
    for (int64_t i = 1; i <= rows; i++)
      for (int64_t j = 1; j <= columns; j++) {
        Exact got;
        ASSERT_TRUE(ToExact(Fetch(A, i, j), &got));  // sparse: every place is held
        EXPECT_EQ(got, ma.At(i, j));
      }
    // No stored zero but an integer 0 of datatype anything.
    for (int64_t e = 0; e < RtableSparseInUse(R); e++) {
      DAG x = FetchRtablePos(R, e);
      Exact z;
      if (ToExact(x, &z) && z.IsZero()) {
        EXPECT_TRUE(t.code == RTABLE_DAG && IsImmediate(x)) << "entry " << e << " " << Print(x);
      }
    }
    if (RtableSparseInUse(R) < union_) tally->droppedZeros++;
  } else {
    EXPECT_EQ(R, A);
  }
}

TEST_F(PairVisitor, RandomPairsAgreeWithTheModel) {
  Tally tally;
  uint64_t seed = 20261229;
  for (const Datatype &t : kDatatypes) {
    for (const Layout &l : kLayouts) {
      // Storage 12 is the NAG-sparse form of datatype anything; every other
      // datatype is NAG-sparse under storage 0 already.
      if (l.storage == RTABLE_SPARSE_SECOND && t.code != RTABLE_DAG) continue;
      for (bool typed : {true, false}) {
        if (!typed && t.code == RTABLE_DAG) continue;
        for (int k = 0; k < 12; k++) {
          SCOPED_TRACE(std::string(t.name) + " " + l.name + (typed ? " typed" : " converting") + " seed " +
                       std::to_string(seed));
          RunTrial(t, l, typed, seed++, &tally);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
  EXPECT_GT(tally.unsortedTails, 20);
  EXPECT_GT(tally.droppedZeros, 10);
}

// ---- Orders ----

// A lower bidiagonal Matrix visits its positions row by row, never the
// corner slot of the band block, in both orders.
TEST_F(PairVisitor, BandVisitsRowByRow) {
  for (bool cOrder : {false, true}) {
    RtableSettings s;
    InitRtableSettings(&s);
    s.storage = RTABLE_BAND;
    s.storageParam1 = 1, s.storageParam2 = 0;
    s.order = cOrder ? RTABLE_C : RTABLE_FORTRAN;
    s.subtype = RTABLE_MATRIX;
    s.numDims = 2;
    int64_t bounds[4] = {1, 3, 1, 3};
    DAG A = CreateRtable(&s, nullptr, bounds, 0), B = CreateRtable(&s, nullptr, bounds, 0);
    for (auto [i, j] : std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {2, 2}, {3, 2}, {3, 3}})
      Store(A, i, j, Newint(10 * i + j));
    Logged log;
    RtablePairVisitor v{};
    v.first = A, v.second = B, v.userData = &log;
    v.callbacks[0] = LogPair;
    EXPECT_EQ(VisitRtableByDatatype(&v), 1);
    EXPECT_EQ(log.seen, (std::vector<std::string>{"11 0", "21 0", "22 0", "32 0", "33 0"})) << cOrder;
  }
}

// Dense walks go slot by slot in storage order whatever the order bit; the
// second operand is read at the same slot.
TEST_F(PairVisitor, DenseVisitsInStorageOrder) {
  for (bool cOrder : {false, true}) {
    Layout l{"", RTABLE_RECT, cOrder};
    DAG A = NewRtable(RTABLE_DAG, naminstall("anything"), l, 2, 2), B = NewRtable(RTABLE_DAG, naminstall("anything"), l, 2, 2);
    for (int i = 1; i <= 2; i++)
      for (int j = 1; j <= 2; j++) Store(A, i, j, Newint(10 * i + j)), Store(B, i, j, Newint(-(10 * i + j)));
    Logged log;
    RtablePairVisitor v{};
    v.first = A, v.second = B, v.userData = &log;
    v.callbacks[0] = LogPair;
    EXPECT_EQ(VisitRtableByDatatype(&v), 1);
    std::vector<std::string> want = cOrder ? std::vector<std::string>{"11 -11", "12 -12", "21 -21", "22 -22"}
                                           : std::vector<std::string>{"11 -11", "21 -21", "12 -12", "22 -22"};
    EXPECT_EQ(log.seen, want);
  }
}

DAG SparseFloat8(int64_t rows, int64_t columns) {
  return NewRtable(RTABLE_FLOAT64, MakeRtableDatatypeExpr(RTABLE_FLOAT64, nullptr, false), {"", RTABLE_SPARSE, false},
                   rows, columns);
}

// Entries only in one operand meet zero; an entry left zero disappears; the
// result's counts agree.
TEST_F(PairVisitor, MergeMeetsZeroAndDropsZeroResults) {
  DAG A = SparseFloat8(3, 3), B = SparseFloat8(3, 3);
  Store(A, 3, 3, Value("7."));
  Store(A, 1, 2, Value("1.5"));
  Store(B, 2, 1, Value("2.5"));
  Store(B, 3, 3, Value("-7."));
  Logged log;
  RtablePairVisitor v{};
  v.first = A, v.second = B, v.userData = &log;
  v.callbacks[0] = LogPair;  // through the float[8] adapter
  EXPECT_EQ(VisitRtableByDatatype(&v), 1);
  EXPECT_EQ(log.seen, (std::vector<std::string>{"1.5 0.", "0. 2.5", "7. -7."}));
  EXPECT_EQ(RtableSparseInUse(v.first), 2);  // (1,2) and (3,3): (2,1) stayed 0.
  EXPECT_EQ(RtableSparseSorted(v.first), 2);
  EXPECT_TRUE(ValidNagSparse(v.first));

  // Adding: (3,3) becomes 0. and goes.
  Calls run;
  RtablePairVisitor w{};
  w.first = A, w.second = B, w.userData = &run;
  w.callbacks[RTABLE_FLOAT64] = kTyped[RTABLE_FLOAT64];
  EXPECT_EQ(VisitRtableByDatatype(&w), 1);
  EXPECT_EQ(RtableSparseInUse(w.first), 3);
  EXPECT_EQ(Print(Fetch(w.first, 2, 1)), "5.");
  EXPECT_EQ(Print(Fetch(w.first, 3, 3)), "-7.");
  EXPECT_EQ(Print(Fetch(w.first, 1, 2)), "1.5");
}

struct Constant {
  double value;
};
Word SetDouble(void *data, void *a, void *) {
  memcpy(a, &static_cast<Constant *>(data)->value, sizeof(double));
  return 1;
}

TEST_F(PairVisitor, MergeKeepsNaNAndDropsNegativeZero) {
  for (double value : {(double)NAN, -0.0, 0.0, 1.0}) {
    DAG A = SparseFloat8(2, 2), B = SparseFloat8(2, 2);
    Store(A, 1, 1, Value("3."));
    Constant c{value};
    RtablePairVisitor v{};
    v.first = A, v.second = B, v.userData = &c;
    v.callbacks[RTABLE_FLOAT64] = SetDouble;
    EXPECT_EQ(VisitRtableByDatatype(&v), 1);
    EXPECT_EQ(RtableSparseInUse(v.first), value == 0.0 ? 0 : 1) << value;
  }
}

// The keep rules of the other datatypes, on one entry left as the callback
// wrote it.
struct Raw {
  unsigned char bytes[16];
};
Word SetRaw(void *data, void *a, void *) {
  memcpy(a, static_cast<Raw *>(data)->bytes, 16);
  return 1;
}
TEST_F(PairVisitor, MergeKeepRulesByDatatype) {
  double nil;
  uint64_t bits = 0x7FFFFFFFFFFFFFFFull;
  memcpy(&nil, &bits, 8);
  struct Case {
    int code;
    const char *expression;
    int storage;
    std::vector<double> doubles;  // complex[8]
    std::vector<DAG> dags;        // datatype anything, complex(sfloat)
    int64_t integer;
    bool kept;
  };
  DAG hzero = SimplifyNewHFloat(NewHFloat(-0.0), State());
  const Case cases[] = {
      {RTABLE_COMPLEX, nullptr, RTABLE_SPARSE, {0.0, -0.0}, {}, 0, false},
      {RTABLE_COMPLEX, nullptr, RTABLE_SPARSE, {-0.0, nil}, {}, 0, false},
      {RTABLE_COMPLEX, nullptr, RTABLE_SPARSE, {0.0, 1.0}, {}, 0, true},
      {RTABLE_CXDAG, nullptr, RTABLE_SPARSE, {}, {SoftFloatZero, hzero}, 0, false},
      {RTABLE_CXDAG, nullptr, RTABLE_SPARSE, {}, {SoftFloatZero, ImmediateInt(1)}, 0, true},
      {RTABLE_DAG, "sfloat", RTABLE_SPARSE, {}, {SoftFloatZero}, 0, false},
      {RTABLE_DAG, "sfloat", RTABLE_SPARSE, {}, {hzero}, 0, false},
      {RTABLE_DAG, "sfloat", RTABLE_SPARSE, {}, {ImmediateInt(0)}, 0, true},
      {RTABLE_DAG, "anything", RTABLE_SPARSE_SECOND, {}, {ImmediateInt(0)}, 0, true},
      {RTABLE_DAG, "anything", RTABLE_SPARSE_SECOND, {}, {Value("0.")}, 0, false},
      {RTABLE_INTEGER16, nullptr, RTABLE_SPARSE, {}, {}, 0, false},
      {RTABLE_INTEGER16, nullptr, RTABLE_SPARSE, {}, {}, -1, true},
  };
  int index = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(index++);
    DAG expression = c.code == RTABLE_DAG ? naminstall(c.expression) : MakeRtableDatatypeExpr(c.code, nullptr, false);
    Layout l{"", c.storage, false};
    DAG A = NewRtable(c.code, expression, l, 2, 2), B = NewRtable(c.code, expression, l, 2, 2);
    ASSERT_TRUE(RtableIsNagSparse(A));
    Store(A, 2, 2, Newint(5));
    Raw raw{};
    if (!c.doubles.empty()) memcpy(raw.bytes, c.doubles.data(), 16);
    else if (!c.dags.empty()) memcpy(raw.bytes, c.dags.data(), 8 * c.dags.size());
    else memcpy(raw.bytes, &c.integer, 8);  // little-endian: the low bytes
    RtablePairVisitor v{};
    v.first = A, v.second = B, v.userData = &raw;
    v.callbacks[c.code] = SetRaw;
    EXPECT_EQ(VisitRtableByDatatype(&v), 1);
    EXPECT_EQ(RtableSparseInUse(v.first), c.kept ? 1 : 0);
  }
}

// ---- Stops ----

TEST_F(PairVisitor, StopsAtOnceAndLeavesValidResults) {
  for (const Layout &l : kLayouts) {
    SCOPED_TRACE(l.name);
    int code = l.storage == RTABLE_SPARSE_SECOND ? RTABLE_DAG : RTABLE_INTEGER32;
    DAG expression = code == RTABLE_DAG ? naminstall("anything") : MakeRtableDatatypeExpr(code, nullptr, false);
    DAG A = NewRtable(code, expression, l, 3, 3), B = NewRtable(code, expression, l, 3, 3);
    for (int64_t i = 1; i <= 3; i++)
      for (int64_t j = 1; j <= 3; j++)
        if (Holds(l, i, j)) Store(A, i, j, Newint(i + j)), Store(B, i, j, Newint(1));
    Calls run;
    run.stopAt = 3;
    RtablePairVisitor v{};
    v.first = A, v.second = B, v.userData = &run;
    v.callbacks[code] = kTyped[code];
    EXPECT_EQ(VisitRtableByDatatype(&v), 0);
    EXPECT_EQ(run.calls, 3);
    if (RtableIsNagSparse(A)) {
      // The two entries before the stop stayed, added to.
      EXPECT_TRUE(ValidNagSparse(v.first));
      EXPECT_EQ(RtableSparseInUse(v.first), 2);
      EXPECT_EQ(Print(Fetch(v.first, 1, 1)), "4");
      EXPECT_EQ(Print(Fetch(v.first, 1, 2)), "5");
      EXPECT_EQ(Print(Fetch(v.first, 1, 3)), "0");
    }
  }
  // The converting dense walk stops too, the pairs after the stop untouched.
  for (const Layout &l : kLayouts) {
    if (l.storage == RTABLE_SPARSE || l.storage == RTABLE_SPARSE_SECOND) continue;
    SCOPED_TRACE(l.name);
    DAG expression = MakeRtableDatatypeExpr(RTABLE_INTEGER32, nullptr, false);
    DAG A = NewRtable(RTABLE_INTEGER32, expression, l, 3, 3), B = NewRtable(RTABLE_INTEGER32, expression, l, 3, 3);
    for (int64_t i = 1; i <= 3; i++)
      for (int64_t j = 1; j <= 3; j++)
        if (Holds(l, i, j)) Store(A, i, j, Newint(i + j)), Store(B, i, j, Newint(1));
    Logged log;
    log.stopAt = 2;
    log.replacement = Newint(100);
    RtablePairVisitor v{};
    v.first = A, v.second = B, v.userData = &log;
    v.callbacks[0] = LogPair;
    EXPECT_EQ(VisitRtableByDatatype(&v), 0);
    EXPECT_EQ((int64_t)log.seen.size(), 2);
    int64_t replaced = 0;
    for (int64_t i = 1; i <= 3; i++)
      for (int64_t j = 1; j <= 3; j++)
        if (Holds(l, i, j) && Print(Fetch(A, i, j)) == "100") replaced++;
    EXPECT_EQ(replaced, 1);
  }
  // Hashed: both passes stop.
  for (int64_t stopAt : {1, 2}) {
    DAG A = Value("rtable(1..2, {1 = a}, storage = sparse)"), B = Value("rtable(1..2, {2 = b}, storage = sparse)");
    Logged log;
    log.stopAt = stopAt;
    RtablePairVisitor v{};
    v.first = A, v.second = B, v.userData = &log;
    v.callbacks[0] = LogPair;
    EXPECT_EQ(VisitRtableByDatatype(&v), 0);
    EXPECT_EQ((int64_t)log.seen.size(), stopAt);
  }
}

// ---- Write-back through the replaced slot ----

TEST_F(PairVisitor, ReplacedValuesAreStoredByTheDatatypesRule) {
  struct Case {
    int code;
    int storage;
    const char *value;
    std::string error;
    const char *stored;
  };
  const Case cases[] = {
      {RTABLE_INTEGER8, RTABLE_RECT, "1000", "unable to store '1000' when datatype=integer[1]", "1"},
      {RTABLE_INTEGER8, RTABLE_RECT, "-7", "", "-7"},
      {RTABLE_INTEGER64, RTABLE_RECT, "2.5", "unable to store '2.5' when datatype=integer[8]", "1"},
      {RTABLE_FLOAT32, RTABLE_RECT, "1/4", "", ".25"},
      {RTABLE_FLOAT64, RTABLE_RECT, "x", "unable to store 'x' when datatype=float[8]", "1."},
      {RTABLE_COMPLEX, RTABLE_RECT, "2+3*I", "", "2.+3.*I"},
      {RTABLE_COMPLEX, RTABLE_SPARSE, "2+3*I", "", "2.+3.*I"},
      {RTABLE_CXDAG, RTABLE_RECT, "2", "", "2.+0.*I"},
      {RTABLE_INTEGER16, RTABLE_SPARSE, "40000", "unable to store '40000' when datatype=integer[2]", "1"},
      {RTABLE_INTEGER16, RTABLE_SPARSE, "-3", "", "-3"},
      {RTABLE_FLOAT64, RTABLE_BAND, "3", "", "3."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.value) + " code " + std::to_string(c.code));
    Layout l{"", c.storage, false};
    DAG expression = MakeRtableDatatypeExpr(c.code, nullptr, false);
    DAG A = NewRtable(c.code, expression, l, 2, 2), B = NewRtable(c.code, expression, l, 2, 2);
    Store(A, 1, 1, Newint(1));
    Logged log;
    log.replacement = std::string(c.value) == "2+3*I" ? Simplify(MakeComplex(Newint(2), Newint(3)), 1, State())
                                                      : Value(c.value);
    RtablePairVisitor v{};
    v.first = A, v.second = B, v.userData = &log;
    v.callbacks[0] = LogPair;
    std::string error = Raised([&] { VisitRtableByDatatype(&v); });
    EXPECT_EQ(error, c.error);
    // A failure leaves a NAG-sparse first operand as it was; a dense one
    // keeps what was stored before.
    EXPECT_EQ(Print(Fetch(v.first, 1, 1)), c.error.empty() ? c.stored : Print(Fetch(A, 1, 1)));
    if (!c.error.empty()) {
      EXPECT_EQ(v.first, A);
      EXPECT_EQ(log.seen.size(), 1u);
    }
  }
}

// ---- Sparse edge cases ----

// Indices outside the record's bounds meet the fill, inside them zero.
TEST_F(PairVisitor, FillStandsForAbsentEntriesOutsideTheBounds) {
  DAG A = SparseFloat8(3, 3), B = SparseFloat8(3, 3);
  Store(A, 1, 1, Value("1."));
  Store(A, 3, 3, Value("2."));
  Store(B, 3, 1, Value("4."));
  Store(B, 2, 2, Value("8."));
  int64_t bounds[4] = {1, 2, 1, 2};
  Logged log;
  RtablePairVisitor v{};
  v.first = A, v.second = B, v.userData = &log;
  v.callbacks[0] = LogPair;
  v.bounds = bounds, v.boundCount = 2;
  v.fill = Value("9");
  EXPECT_EQ(VisitRtableByDatatype(&v), 1);
  EXPECT_EQ(log.seen, (std::vector<std::string>{"1. 0.", "0. 8.", "9. 4.", "2. 9."}));
  // Without bounds the fill is not used.
  log.seen.clear();
  v.first = A, v.boundCount = 0;
  EXPECT_EQ(VisitRtableByDatatype(&v), 1);
  EXPECT_EQ(log.seen, (std::vector<std::string>{"1. 0.", "0. 8.", "0. 4.", "2. 0."}));

  // Hashed: the same rule on keys, the fill unconverted.
  DAG H = Value("rtable(1..3, {1 = a, 3 = c}, storage = sparse)"), G = Value("rtable(1..3, {2 = b}, storage = sparse)");
  int64_t one[2] = {1, 2};
  Logged hashed;
  RtablePairVisitor w{};
  w.first = H, w.second = G, w.userData = &hashed;
  w.callbacks[0] = LogPair;
  w.bounds = one, w.boundCount = 1;
  w.fill = Value("f");
  EXPECT_EQ(VisitRtableByDatatype(&w), 1);
  std::sort(hashed.seen.begin(), hashed.seen.end());
  EXPECT_EQ(hashed.seen, (std::vector<std::string>{"0 b", "a 0", "c f"}));

  // Two dimensions: the key sequence's coordinates against the bounds.
  DAG P = Value("rtable(1..3, 1..3, {(1,1) = a, (1,3) = c, (3,1) = d}, storage = sparse)");
  DAG Q = Value("rtable(1..3, 1..3, {(2,3) = b}, storage = sparse)");
  int64_t two[4] = {1, 2, 1, 2};
  hashed.seen.clear();
  w.first = P, w.second = Q, w.bounds = two, w.boundCount = 2;
  EXPECT_EQ(VisitRtableByDatatype(&w), 1);
  std::sort(hashed.seen.begin(), hashed.seen.end());
  EXPECT_EQ(hashed.seen, (std::vector<std::string>{"a 0", "c f", "d f", "f b"}));
}

// The hashed walk: the first's pairs, then the second's keys the first lacks;
// a second-only result is inserted unless it is the integer 0 itself.
TEST_F(PairVisitor, HashedInsertsAllButTheIntegerZero) {
  struct Case {
    const char *replacement;
    bool inserted;
  } cases[] = {{"0", false}, {"0.", true}, {"x", true}};
  for (const Case &c : cases) {
    DAG A = Value("rtable(1..3, {1 = a}, storage = sparse)"), B = Value("rtable(1..3, {1 = p, 3 = q}, storage = sparse)");
    Logged log;
    log.replacement = Value(c.replacement);
    RtablePairVisitor v{};
    v.first = A, v.second = B, v.userData = &log;
    v.callbacks[0] = LogPair;
    EXPECT_EQ(VisitRtableByDatatype(&v), 1);
    EXPECT_EQ(log.seen, (std::vector<std::string>{"a p", "0 q"}));
    EXPECT_EQ(v.first, A);
    DAG table = reinterpret_cast<DAG>(RtableData(A));
    EXPECT_EQ(CountHashEntries(table), c.inserted ? 2 : 1) << c.replacement;
    // A zero result of a pair of the first stays in the table.
    EXPECT_TRUE(Found(TableSearch(table, (Word)ImmediateInt(1))));
  }
}

// A first operand without element data is not visited, unless (sparse) the
// second has entries to meet.
TEST_F(PairVisitor, OperandsWithoutElementData) {
  Layout empty{"", RTABLE_EMPTY, false};
  DAG E = NewRtable(RTABLE_FLOAT64, MakeRtableDatatypeExpr(RTABLE_FLOAT64, nullptr, false), empty, 2, 2);
  ASSERT_EQ(RtableData(E), nullptr);
  Logged log;
  RtablePairVisitor v{};
  v.first = E, v.second = E, v.userData = &log;
  v.callbacks[0] = LogPair;
  EXPECT_EQ(VisitRtableByDatatype(&v), 1);
  EXPECT_TRUE(log.seen.empty());

  DAG A = SparseFloat8(2, 2), B = SparseFloat8(2, 2);
  ASSERT_EQ(RtableData(A), nullptr);
  v.first = A, v.second = B;
  EXPECT_EQ(VisitRtableByDatatype(&v), 1);
  EXPECT_TRUE(log.seen.empty());
  EXPECT_EQ(v.first, A);

  Store(B, 2, 1, Value("3."));
  Calls run;
  RtablePairVisitor w{};
  w.first = A, w.second = B, w.userData = &run;
  w.callbacks[RTABLE_FLOAT64] = kTyped[RTABLE_FLOAT64];
  EXPECT_EQ(VisitRtableByDatatype(&w), 1);
  EXPECT_EQ(run.calls, 1);
  EXPECT_EQ(Print(Fetch(w.first, 2, 1)), "6.");
  EXPECT_TRUE(ValidNagSparse(w.first));
}

// Null words of DAG blocks reach the callbacks as zeros.
TEST_F(PairVisitor, NullWordsReadAsZero) {
  Layout rect{"", RTABLE_RECT, false};
  DAG A = NewRtable(RTABLE_DAG, naminstall("anything"), rect, 1, 2), B = NewRtable(RTABLE_DAG, naminstall("anything"), rect, 1, 2);
  static_cast<DAG *>(RtableData(A))[0] = nullptr;
  static_cast<DAG *>(RtableData(B))[1] = nullptr;
  Logged log;
  RtablePairVisitor v{};
  v.first = A, v.second = B, v.userData = &log;
  v.callbacks[0] = LogPair;
  EXPECT_EQ(VisitRtableByDatatype(&v), 1);
  EXPECT_EQ(log.seen, (std::vector<std::string>{"0 0", "0 0"}));
  DAG C = NewRtable(RTABLE_CXDAG, MakeRtableDatatypeExpr(RTABLE_CXDAG, nullptr, false), rect, 1, 1);
  DAG D = NewRtable(RTABLE_CXDAG, MakeRtableDatatypeExpr(RTABLE_CXDAG, nullptr, false), rect, 1, 1);
  memset(RtableData(C), 0, 16);
  memset(RtableData(D), 0, 16);
  log.seen.clear();
  v.first = C, v.second = D;
  EXPECT_EQ(VisitRtableByDatatype(&v), 1);  // the converting walk
  EXPECT_EQ(log.seen, (std::vector<std::string>{"0.+0.*I 0.+0.*I"}));
}

}  // namespace

namespace {

// The walk is chosen by the datatype code and, for code 0, the expression:
// a float[8] code under the expression anything is NAG-sparse and its result
// keeps the expression; code 0 under integer is hashed, under sfloat
// NAG-sparse.
TEST_F(PairVisitor, CodeAndExpressionChooseTheWalk) {
  Layout sparse{"", RTABLE_SPARSE, false};
  DAG A = NewRtable(RTABLE_FLOAT64, naminstall("anything"), sparse, 2, 2);
  DAG B = NewRtable(RTABLE_FLOAT64, naminstall("anything"), sparse, 2, 2);
  Store(B, 1, 2, Value("1.5"));
  Calls run;
  RtablePairVisitor v{};
  v.first = A, v.second = B, v.userData = &run;
  v.callbacks[RTABLE_FLOAT64] = kTyped[RTABLE_FLOAT64];
  EXPECT_EQ(VisitRtableByDatatype(&v), 1);
  EXPECT_NE(v.first, A);
  EXPECT_EQ(RtableDatatypeExpr(v.first), naminstall("anything"));
  EXPECT_EQ(RtableDatatypeCodeOf(v.first), RTABLE_FLOAT64);
  EXPECT_EQ(Print(Fetch(v.first, 1, 2)), "3.");

  for (const char *expression : {"integer", "sfloat"}) {
    DAG P = NewRtable(RTABLE_DAG, naminstall(expression), sparse, 2, 2);
    DAG Q = NewRtable(RTABLE_DAG, naminstall(expression), sparse, 2, 2);
    Store(Q, 2, 1, Newint(4));
    Calls calls;
    RtablePairVisitor w{};
    w.first = P, w.second = Q, w.userData = &calls;
    w.callbacks[RTABLE_DAG] = kTyped[RTABLE_DAG];
    EXPECT_EQ(VisitRtableByDatatype(&w), 1);
    bool hashed = std::string(expression) == "integer";
    EXPECT_EQ(w.first == P, hashed) << expression;
    EXPECT_EQ(RtableDatatypeExpr(w.first), naminstall(expression));
    EXPECT_EQ(Print(Fetch(w.first, 2, 1)), hashed ? "8" : "8.") << expression;
  }
}

}  // namespace
