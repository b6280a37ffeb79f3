// NAG-sparse index vectors: the incremental sort (run threshold, merge and its
// tie rule, every element width), the options of rtable_sort_indices, the
// removal of stored zeros, the NAG copy of a hashed rtable, the adapters, and
// random stores and removals against an ordered map with the validator after
// every step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../rtable/rtable_model_support.h"
#include "interface/hostapi.h"
#include "numbers/numbers.h"
#include "rtable/bulk/layout_copy.h"
#include "rtable/bulk/nag_sparse.h"
#include "rtable/rtable_record.h"
#include "rtable/sparse_storage.h"
#include "simplify/simplify.h"

namespace {

using builtin_test::Print;
using builtin_test::Raised;
using builtin_test::Parse;
using Tuple = std::vector<int64_t>;
using Bounds = std::vector<std::pair<int64_t, int64_t>>;

DAG N(const char *text) { return naminstall(text); }
DAG Int(int64_t v) { return NewInteger(v); }

DAG NewSparse(int code, DAG datatype, const Bounds &bounds, int64_t capacity = -1, int subtype = RTABLE_ARRAY) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeCode = code;
  s.datatypeExpr = datatype;
  s.storage = RTABLE_SPARSE;
  s.storageParam1 = capacity;
  s.storageParam2 = 0;
  s.subtype = subtype;
  s.numDims = (int)bounds.size();
  std::vector<int64_t> b;
  for (auto [lo, hi] : bounds) b.push_back(lo), b.push_back(hi);
  b.resize(2 * kRtableMaxDims);
  return CreateRtable(&s, nullptr, b.data(), 0);
}
DAG NewNag(int code, const Bounds &bounds, int64_t capacity = -1, int subtype = RTABLE_ARRAY) {
  return NewSparse(code, N("anything"), bounds, capacity, subtype);
}

// Sets kernelopts(sparse_sort_cutoff) for a scope through the option itself.
class SortCutoffScope {
 public:
  explicit SortCutoffScope(int64_t v) : saved_(KernelOptions.sparseSortCutoff) { Set(Int(v)); }
  ~SortCutoffScope() { KernelOptions.sparseSortCutoff = saved_; }
  static DAG Set(DAG v) {
    return kernelopts(new2(DagTypeBits(EXPSEQ), new3(DagTypeBits(EQUATION), N("sparse_sort_cutoff"), v)), 0);
  }

 private:
  int64_t saved_;
};

int64_t InUse(DAG r) { return RtableSparseInUse(r); }
int64_t Sorted(DAG r) { return RtableSparseSorted(r); }

// Entries written straight into the block, counts as given: the states the
// stores never make (an unsorted "run", repeated tuples) included.
struct Entry {
  Tuple tuple;
  int64_t value;  // small integer, written in the datatype's form
};

void WriteValue(unsigned char *p, int code, int64_t v) {
  switch (code) {
    case RTABLE_DAG: {
      DAG x = Int(v);
      memcpy(p, &x, sizeof x);
      break;
    }
    case RTABLE_CXDAG: {
      DAG parts[2] = {Int(v), Int(0)};
      memcpy(p, parts, sizeof parts);
      break;
    }
    case RTABLE_INTEGER8: *reinterpret_cast<int8_t *>(p) = (int8_t)v; break;
    case RTABLE_INTEGER16: *reinterpret_cast<int16_t *>(p) = (int16_t)v; break;
    case RTABLE_INTEGER32: *reinterpret_cast<int32_t *>(p) = (int32_t)v; break;
    case RTABLE_INTEGER64: *reinterpret_cast<int64_t *>(p) = v; break;
    case RTABLE_FLOAT64: *reinterpret_cast<double *>(p) = (double)v; break;
    case RTABLE_COMPLEX: reinterpret_cast<double *>(p)[0] = (double)v, reinterpret_cast<double *>(p)[1] = 0.5; break;
    default: *reinterpret_cast<float *>(p) = (float)v; break;
  }
}
int64_t ReadValue(const unsigned char *p, int code) {
  switch (code) {
    case RTABLE_DAG:
    case RTABLE_CXDAG: {
      DAG x;
      memcpy(&x, p, sizeof x);
      return IsImmediate(x) ? ImmediateValue(x) : (int64_t)FloatValue(x);
    }
    case RTABLE_INTEGER8: return *reinterpret_cast<const int8_t *>(p);
    case RTABLE_INTEGER16: return *reinterpret_cast<const int16_t *>(p);
    case RTABLE_INTEGER32: return *reinterpret_cast<const int32_t *>(p);
    case RTABLE_INTEGER64: return *reinterpret_cast<const int64_t *>(p);
    case RTABLE_FLOAT64: return (int64_t)*reinterpret_cast<const double *>(p);
    case RTABLE_COMPLEX: return (int64_t)reinterpret_cast<const double *>(p)[0];
    default: return (int64_t)*reinterpret_cast<const float *>(p);
  }
}

void WriteEntries(DAG r, const std::vector<Entry> &entries, int64_t sorted) {
  if (RtableData(r) == nullptr || RtableStorageSize(r) < (int64_t)entries.size())
    ResizeRtableData(r, (int64_t)entries.size() + 1);
  NagSparseBlock b = ReadNagSparseBlock(r);
  int code = RtableDatatypeCodeOf(r);
  for (size_t e = 0; e < entries.size(); e++) {
    for (int k = 0; k < b.dims; k++) b.Index(k, (int64_t)e) = entries[e].tuple[(size_t)k];
    WriteValue(b.Element((int64_t)e), code, entries[e].value);
  }
  SetRtableRingWord(r, DagLength(r) - 2, (Word)entries.size());
  SetRtableRingWord(r, DagLength(r) - 3, (Word)sorted);
}

std::vector<Entry> ReadEntries(DAG r) {
  NagSparseBlock b = ReadNagSparseBlock(r);
  std::vector<Entry> out;
  for (int64_t e = 0; e < b.inUse; e++) {
    Entry x;
    for (int k = 0; k < b.dims; k++) x.tuple.push_back(b.Index(k, e));
    x.value = ReadValue(b.Element(e), RtableDatatypeCodeOf(r));
    out.push_back(x);
  }
  return out;
}

std::string Show(const std::vector<Entry> &entries) {
  std::string out;
  for (const Entry &e : entries) {
    out += "(";
    for (size_t k = 0; k < e.tuple.size(); k++) out += (k ? "," : "") + std::to_string(e.tuple[k]);
    out += ")=" + std::to_string(e.value) + " ";
  }
  return out;
}

// A tuple of d components from one number: consecutive numbers give
// row-major consecutive tuples over components 1..1000.
constexpr int64_t kSide = 1000;
Tuple TupleOf(int d, int64_t n) {
  Tuple t((size_t)d);
  for (int k = d - 1; k >= 0; k--) t[(size_t)k] = n % kSide + 1, n /= kSide;
  return t;
}
Bounds CubeBounds(int d) { return Bounds((size_t)d, {1, kSide}); }

::testing::AssertionResult Valid(DAG r) {
  std::string problem = ValidateNagSparseRtable(r);
  if (problem.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << problem << ": " << Show(ReadEntries(r));
}

class NagSparseSort : public builtin_test::BuiltinTest {
 protected:
  SortCutoffScope cutoff{590};
};

// ---------------------------------------------------------------------------
// The incremental sort
// ---------------------------------------------------------------------------

TEST_F(NagSparseSort, ASortedRtableIsLeftUntouched) {
  // Counts say sorted although the entries are not: a sort that looked would
  // reorder them.
  DAG v = NewNag(RTABLE_FLOAT64, {{1, 9}});
  WriteEntries(v, {{{5}, 1}, {{2}, 2}, {{7}, 3}}, 3);
  SortNagSparseIndices(v);
  EXPECT_EQ(Show(ReadEntries(v)), "(5)=1 (2)=2 (7)=3 ");
  rtable_sort_indices(v, N("row"));
  EXPECT_EQ(Show(ReadEntries(v)), "(5)=1 (2)=2 (7)=3 ");
}

// A "run" that is out of order shows which range is sorted: below 50
// entries the run is sorted again with the tail, from 50 it is only merged.
TEST_F(NagSparseSort, ARunOfFortyNineIsSortedWithTheTailAndOfFiftyMerged) {
  for (int d = 1; d <= 3; d++) {
    for (int64_t run : {49, 50}) {
      DAG r = NewNag(RTABLE_INTEGER32, CubeBounds(d));
      std::vector<Entry> entries;
      for (int64_t n = 0; n < run; n++) entries.push_back({TupleOf(d, 10 + n), n});
      std::swap(entries[0], entries[1]);
      for (int64_t n : {5, 2, 200}) entries.push_back({TupleOf(d, n), 1000 + n});
      WriteEntries(r, entries, run);
      SortNagSparseIndices(r);
      EXPECT_EQ(Sorted(r), run + 3);
      EXPECT_EQ(InUse(r), run + 3);
      std::vector<Entry> out = ReadEntries(r);
      // Merged: the tail's two small tuples first, then the run as it stood.
      bool merged = out[2].tuple == TupleOf(d, 11) && out[3].tuple == TupleOf(d, 10);
      EXPECT_EQ(merged, run == 50) << d << " " << run << ": " << Show(out);
      EXPECT_EQ(out[0].tuple, TupleOf(d, 2));
      EXPECT_EQ(out.back().tuple, TupleOf(d, 200));
      EXPECT_EQ(out.back().value, 1200);
      if (run == 49) EXPECT_TRUE(Valid(r)) << d;
    }
  }
}

TEST_F(NagSparseSort, AVectorRunOfSixtyAndATailOfFiveEndsInOrder) {
  DAG v = NewNag(RTABLE_FLOAT64, {{1, 100}}, -1, RTABLE_COLUMN);
  std::vector<Entry> entries;
  for (int64_t n = 1; n <= 60; n++) entries.push_back({{n + 20}, n});
  for (int64_t i : {95, 3, 15, 1, 81}) entries.push_back({{i}, i});
  WriteEntries(v, entries, 60);
  SortNagSparseIndices(v);
  EXPECT_EQ(Sorted(v), 65);
  EXPECT_TRUE(Valid(v));
  std::vector<Entry> out = ReadEntries(v);
  for (const Entry &e : out) EXPECT_EQ(e.value, e.tuple[0] > 80 || e.tuple[0] < 20 ? e.tuple[0] : e.tuple[0] - 20);
}

// Every kernel of the merge: 1-D, 2-D and the n-dimensional ones of each
// element width. The tail's entry of a repeated tuple comes first.
TEST_F(NagSparseSort, TheMergeKeepsBothOfARepeatedTupleTheTailsFirst) {
  const int codes[] = {RTABLE_DAG,   RTABLE_CXDAG,  RTABLE_INTEGER8, RTABLE_INTEGER16, RTABLE_INTEGER32,
                       RTABLE_INTEGER64, RTABLE_FLOAT64, RTABLE_COMPLEX, RTABLE_FLOAT32};
  for (int d = 1; d <= 3; d++) {
    for (int code : codes) {
      DAG r = code == RTABLE_DAG ? NewSparse(RTABLE_DAG, N("sfloat"), CubeBounds(d)) : NewNag(code, CubeBounds(d));
      std::vector<Entry> entries;
      for (int64_t n = 0; n < 60; n++) entries.push_back({TupleOf(d, 2 * n), 1});
      entries.push_back({TupleOf(d, 40), 2});  // also in the run
      entries.push_back({TupleOf(d, 41), 3});
      entries.push_back({TupleOf(d, 0), 4});  // the run's first
      WriteEntries(r, entries, 60);
      SortNagSparseIndices(r);
      ASSERT_EQ(InUse(r), 63);
      EXPECT_EQ(Sorted(r), 63);
      std::vector<Entry> out = ReadEntries(r);
      std::string where = std::to_string(d) + "-D code " + std::to_string(code) + ": " + Show(out);
      EXPECT_EQ(out[0].tuple, TupleOf(d, 0)) << where;
      EXPECT_EQ(out[0].value, 4) << where;
      EXPECT_EQ(out[1].value, 1) << where;
      EXPECT_EQ(out[21].tuple, TupleOf(d, 40)) << where;
      EXPECT_EQ(out[21].value, 2) << where;
      EXPECT_EQ(out[22].tuple, TupleOf(d, 40)) << where;
      EXPECT_EQ(out[22].value, 1) << where;
      EXPECT_EQ(out[23].tuple, TupleOf(d, 41)) << where;
      EXPECT_EQ(out[23].value, 3) << where;
      for (size_t e = 1; e < out.size(); e++) EXPECT_LE(out[e - 1].tuple, out[e].tuple) << where;
    }
  }
}

// Long ranges take the key sort: the same order, every element with its
// tuple, for every dimension count and the column orders.
TEST_F(NagSparseSort, LongRangesSortEveryEntryWithItsElement) {
  std::mt19937_64 random(20261229);
  for (int d = 1; d <= 3; d++) {
    for (const char *option : {"row", "column", "-1", "-2"}) {
      if (d != 2 && !strcmp(option, "-2")) continue;
      int64_t side = d == 1 ? 10000 : 100;
      DAG r = NewNag(RTABLE_INTEGER64, Bounds((size_t)d, {1, side}));
      std::map<Tuple, int64_t> model;
      while (model.size() < 5000) {
        Tuple t;
        for (int k = 0; k < d; k++) t.push_back((int64_t)(random() % side) + 1);
        model[t] = (int64_t)(random() % 1000) + 1;
      }
      std::vector<Entry> entries;
      for (auto &[t, v] : model) entries.push_back({t, v});
      std::shuffle(entries.begin(), entries.end(), random);
      WriteEntries(r, entries, 0);
      DAG o = !strcmp(option, "-1") ? Int(-1) : !strcmp(option, "-2") ? Int(-2) : N(option);
      rtable_sort_indices(r, o);
      std::vector<Entry> out = ReadEntries(r);
      ASSERT_EQ(out.size(), model.size());
      bool columns = d >= 2 && option[0] != 'r' && strcmp(option, "-1");
      for (size_t e = 0; e < out.size(); e++) {
        EXPECT_EQ(model[out[e].tuple], out[e].value) << d << " " << option;
        if (e == 0) continue;
        Tuple a = out[e - 1].tuple, b = out[e].tuple;
        if (columns) std::reverse(a.begin(), a.end()), std::reverse(b.begin(), b.end());
        ASSERT_LT(a, b) << d << " " << option << " at " << e;
      }
      int64_t sorted = columns ? (!strcmp(option, "-2") ? 0 : 1) : 5000;
      EXPECT_EQ(Sorted(r), sorted) << d << " " << option;
      EXPECT_TRUE(Valid(r));
    }
  }
}

// ---------------------------------------------------------------------------
// rtable_sort_indices' options
// ---------------------------------------------------------------------------

TEST_F(NagSparseSort, TheColumnOptionOrdersByColumnThenRow) {
  DAG m = NewNag(RTABLE_FLOAT64, {{1, 3}, {1, 3}}, -1, RTABLE_MATRIX);
  WriteEntries(m, {{{1, 3}, 1}, {{3, 1}, 2}, {{2, 1}, 3}, {{1, 1}, 4}, {{2, 3}, 5}}, 1);
  rtable_sort_indices(m, N("column"));
  EXPECT_EQ(Show(ReadEntries(m)), "(1,1)=4 (2,1)=3 (3,1)=2 (1,3)=1 (2,3)=5 ");
  EXPECT_EQ(Sorted(m), 1);
  // Lookups trust the run of one and scan the rest.
  EXPECT_EQ(Print(FetchIJOnNagSparse(m, 2, 3)), "5.");
  EXPECT_TRUE(Valid(m));

  // -2: the same order with an empty run.
  WriteEntries(m, {{{1, 3}, 1}, {{3, 1}, 2}, {{1, 1}, 4}}, 2);
  rtable_sort_indices(m, Int(-2));
  EXPECT_EQ(Show(ReadEntries(m)), "(1,1)=4 (3,1)=2 (1,3)=1 ");
  EXPECT_EQ(Sorted(m), 0);

  // -1: every entry again, the run not trusted.
  WriteEntries(m, {{{3, 1}, 2}, {{1, 3}, 1}, {{1, 1}, 4}}, 2);
  rtable_sort_indices(m, Int(-1));
  EXPECT_EQ(Show(ReadEntries(m)), "(1,1)=4 (1,3)=1 (3,1)=2 ");
  EXPECT_EQ(Sorted(m), 3);

  // No entry in an allocated block: the run is empty.
  WriteEntries(m, {}, 0);
  rtable_sort_indices(m, N("column"));
  EXPECT_EQ(Sorted(m), 0);
}

TEST_F(NagSparseSort, ColumnOrderOnAVectorIsRowOrder) {
  DAG v = NewNag(RTABLE_INTEGER8, {{1, 99}}, -1, RTABLE_COLUMN);
  std::vector<Entry> entries;
  for (int64_t n = 0; n < 60; n++) entries.push_back({{n + 30}, n});
  entries.push_back({{40}, 99});  // repeated: the merge's order shows
  entries.push_back({{2}, 98});
  WriteEntries(v, entries, 60);
  rtable_sort_indices(v, N("column"));
  std::vector<Entry> out = ReadEntries(v);
  EXPECT_EQ(Sorted(v), 62);
  EXPECT_EQ(out[0].tuple[0], 2);
  EXPECT_EQ(out[11].tuple[0], 40);
  EXPECT_EQ(out[11].value, 99);
  EXPECT_EQ(out[12].value, 10);
}

// Three or more dimensions by column: the last index most significant.
TEST_F(NagSparseSort, ColumnOrderOfThreeDimensionsKeepsTuplesWhole) {
  DAG a = NewNag(RTABLE_COMPLEX, CubeBounds(3));
  WriteEntries(a, {{{1, 2, 3}, 1}, {{3, 2, 1}, 2}, {{2, 1, 3}, 3}, {{1, 1, 1}, 4}}, 0);
  rtable_sort_indices(a, N("column"));
  EXPECT_EQ(Show(ReadEntries(a)), "(1,1,1)=4 (3,2,1)=2 (2,1,3)=3 (1,2,3)=1 ");
  EXPECT_EQ(Sorted(a), 1);
}

TEST_F(NagSparseSort, OptionErrors) {
  DAG a = NewNag(RTABLE_FLOAT64, CubeBounds(3));
  DAG m = NewNag(RTABLE_FLOAT64, {{1, 3}, {1, 3}}, -1, RTABLE_MATRIX);
  WriteEntries(a, {{{1, 2, 3}, 1}}, 1);
  WriteEntries(m, {{{1, 2}, 1}}, 1);
  struct Case {
    DAG rtable;
    DAG option;
    const char *message;
  };
  const Case cases[] = {
      {a, Int(-2), "name expected for second argument"},
      {a, Int(3), "name expected for second argument"},
      {m, Int(0), "name expected for second argument"},
      {m, Int(-3), "name expected for second argument"},
      {m, Parse("\"row\""), "name expected for second argument"},
      {m, Parse("row[1]"), "name expected for second argument"},
      {m, N("foo"), "unrecognized option foo"},
      {a, N("rows"), "unrecognized option rows"},
      {m, N("row"), ""},
      {m, Int(-2), ""},
      {a, Int(-1), ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Raised([&] { rtable_sort_indices(c.rtable, c.option); }), c.message) << Print(c.option);
}

TEST_F(NagSparseSort, WithoutABlockTheOptionIsNotLookedAt) {
  DAG m = NewNag(RTABLE_FLOAT64, {{1, 3}, {1, 3}}, -1, RTABLE_MATRIX);
  ASSERT_EQ(RtableData(m), nullptr);
  EXPECT_EQ(Raised([&] { rtable_sort_indices(m, N("foo")); }), "");
  EXPECT_EQ(Raised([&] { rtable_sort_indices(m, Int(7)); }), "");
  EXPECT_EQ(RtableData(m), nullptr);
  // Not NAG-sparse is refused before that.
  DAG h = NewSparse(RTABLE_DAG, N("anything"), {{1, 3}, {1, 3}}, -1, RTABLE_MATRIX);
  EXPECT_EQ(Raised([&] { rtable_sort_indices(h, N("foo")); }),
            "only a NAG-sparse Matrix can have its index vectors sorted");
}

TEST_F(NagSparseSort, OnlyNagSparseRtablesAreSorted) {
  struct Case {
    const char *text;
    const char *message;
  };
  const Case cases[] = {
      {"rtable(1..2, 1..2, subtype = Matrix)", "only a NAG-sparse Matrix can have its index vectors sorted"},
      {"rtable(1..2, 1..2, storage = sparse, subtype = Matrix)",
       "only a NAG-sparse Matrix can have its index vectors sorted"},
      {"rtable(1..2, storage = sparse, subtype = Vector[row])",
       "only a NAG-sparse Vector can have its index vectors sorted"},
      {"rtable(1..2, storage = sparse, datatype = integer)", "only a NAG-sparse Array can have its index vectors sorted"},
      {"rtable(1..2, {1 = 3., 2 = 1.}, storage = sparse, datatype = sfloat)", ""},
      {"rtable(1..2, {2 = 1}, storage = sparse, datatype = integer[2])", ""},
  };
  for (const Case &c : cases) {
    DAG r = rtable_test::Value(c.text);
    EXPECT_EQ(Raised([&] { rtable_sort_indices(r, nullptr); }), c.message) << c.text << " " << Print(r);
    EXPECT_EQ(Raised([&] { SortNagSparseIndices(r); }), c.message) << c.text;
  }
}

// ---------------------------------------------------------------------------
// Compaction
// ---------------------------------------------------------------------------

TEST_F(NagSparseSort, CompactionMovesTheLastEntryIntoEachHole) {
  DAG v = NewNag(RTABLE_FLOAT64, {{1, 9}});
  WriteEntries(v, {{{1}, 0}, {{2}, 5}, {{3}, 0}, {{4}, 7}}, 4);
  CompactSparseRtable(v);
  EXPECT_EQ(Show(ReadEntries(v)), "(4)=7 (2)=5 ");
  EXPECT_EQ(InUse(v), 2);
  // The run ends at the lowest hole.
  EXPECT_EQ(Sorted(v), 0);
  EXPECT_TRUE(Valid(v));

  WriteEntries(v, {{{1}, 3}, {{2}, 5}, {{3}, 0}, {{4}, 7}, {{5}, 0}}, 4);
  CompactSparseRtable(v);
  EXPECT_EQ(Show(ReadEntries(v)), "(1)=3 (2)=5 (4)=7 ");
  EXPECT_EQ(Sorted(v), 2);
  EXPECT_TRUE(Valid(v));

  // Holes above the run leave it as it is.
  WriteEntries(v, {{{1}, 3}, {{2}, 5}, {{7}, 0}, {{4}, 7}}, 2);
  CompactSparseRtable(v);
  EXPECT_EQ(Show(ReadEntries(v)), "(1)=3 (2)=5 (4)=7 ");
  EXPECT_EQ(Sorted(v), 2);
}

TEST_F(NagSparseSort, CompactionKeepsNaNAndDropsNegativeZero) {
  DAG v = NewNag(RTABLE_FLOAT64, {{1, 9}});
  WriteEntries(v, {{{1}, 1}, {{2}, 1}, {{3}, 1}}, 3);
  NagSparseBlock b = ReadNagSparseBlock(v);
  const double values[] = {-0.0, std::numeric_limits<double>::quiet_NaN(), 1.5};
  for (int e = 0; e < 3; e++) memcpy(b.Element(e), &values[e], sizeof(double));
  CompactSparseRtable(v);
  EXPECT_EQ(InUse(v), 2);
  double kept[2];
  memcpy(&kept[0], ReadNagSparseBlock(v).Element(0), sizeof(double));
  memcpy(&kept[1], ReadNagSparseBlock(v).Element(1), sizeof(double));
  EXPECT_EQ(kept[0], 1.5);
  EXPECT_TRUE(std::isnan(kept[1]));
}

// The zeros of each datatype, as raw elements.
TEST_F(NagSparseSort, CompactionZerosByDatatype) {
  _ThreadLocalData *state = CurrentThreadState();
  auto sf = [&](int64_t m) { return Simplify(newFLOAT(Int(m), Int(0)), 1, state); };
  auto hf = [&](double d) { return rtable_test::Value(d == 0 && std::signbit(d) ? "HFloat(-0.)" : "HFloat(0.)"); };
  DAG nan = rtable_test::Value("HFloat(undefined)");
  DAG negativeZeroWord = (DAG)(Word)kNegativeZeroWord;
  struct DagCase {
    DAG value;
    bool zero;
  };
  const DagCase dags[] = {
      {Int(0), true},
      {negativeZeroWord, true},
      {nullptr, true},
      {sf(0), true},
      {hf(0.0), true},
      {hf(-0.0), true},
      {Simplify(new3(DagTypeBits(COMPLEX), sf(0), hf(0.0)), 1, state), true},
      {Simplify(new2(DagTypeBits(COMPLEX), Int(0)), 1, state), true},
      {Simplify(new2(DagTypeBits(COMPLEX), Int(1)), 1, state), false},
      {Simplify(new3(DagTypeBits(COMPLEX), Int(0), Int(2)), 1, state), false},
      {nan, false},
      {Int(1), false},
      {sf(5), false},
      {N("x"), false},
  };
  for (const DagCase &c : dags) {
    for (DAG datatype : {N("anything"), N("sfloat")}) {
      // Storage 12 keeps datatype anything in index vectors too.
      DAG r = NewSparse(RTABLE_DAG, N("sfloat"), {{1, 9}});
      (void)datatype;
      WriteEntries(r, {{{1}, 1}}, 1);
      memcpy(ReadNagSparseBlock(r).Element(0), &c.value, sizeof(DAG));
      CompactSparseRtable(r);
      EXPECT_EQ(InUse(r), c.zero ? 0 : 1) << Print(c.value);
    }
  }
  struct RawCase {
    int code;
    unsigned char bytes[16];
    bool zero;
  };
  RawCase raws[] = {
      {RTABLE_INTEGER8, {0}, true},          {RTABLE_INTEGER8, {1}, false},
      {RTABLE_INTEGER16, {0, 0}, true},      {RTABLE_INTEGER16, {0, 1}, false},
      {RTABLE_INTEGER32, {0, 0, 0, 0}, true}, {RTABLE_INTEGER32, {0, 0, 0, 1}, false},
      {RTABLE_INTEGER64, {0}, true},         {RTABLE_INTEGER64, {0, 0, 0, 0, 0, 0, 0, 1}, false},
  };
  for (const RawCase &c : raws) {
    DAG r = NewNag(c.code, {{1, 9}});
    WriteEntries(r, {{{1}, 1}}, 1);
    memcpy(ReadNagSparseBlock(r).Element(0), c.bytes, (size_t)GetRtableElementSize(c.code));
    CompactSparseRtable(r);
    EXPECT_EQ(InUse(r), c.zero ? 0 : 1) << c.code;
  }
  struct PairCase {
    int code;
    double re, im;
    bool zero;
  };
  const PairCase pairs[] = {
      {RTABLE_COMPLEX, 0.0, -0.0, true},  {RTABLE_COMPLEX, 0.0, 1.0, false}, {RTABLE_COMPLEX, 2.0, 0.0, false},
      {RTABLE_FLOAT32, -0.0, 0, true},    {RTABLE_FLOAT32, 0.25, 0, false},  {RTABLE_FLOAT64, 1e-300, 0, false},
  };
  for (const PairCase &c : pairs) {
    DAG r = NewNag(c.code, {{1, 9}});
    WriteEntries(r, {{{1}, 1}}, 1);
    unsigned char *p = ReadNagSparseBlock(r).Element(0);
    if (c.code == RTABLE_FLOAT32) {
      float f = (float)c.re;
      memcpy(p, &f, sizeof f);
    } else {
      memcpy(p, &c.re, sizeof(double));
      if (c.code == RTABLE_COMPLEX) memcpy(p + sizeof(double), &c.im, sizeof(double));
    }
    CompactSparseRtable(r);
    EXPECT_EQ(InUse(r), c.zero ? 0 : 1) << c.code << " " << c.re << " " << c.im;
  }
  // complex(sfloat): both parts software zeros; an integer 0 part is no such zero.
  struct CxCase {
    DAG re, im;
    bool zero;
  };
  const CxCase cx[] = {{sf(0), sf(0), true}, {sf(0), sf(1), false}, {sf(3), sf(0), false}, {Int(0), sf(0), false}};
  for (const CxCase &c : cx) {
    DAG r = NewNag(RTABLE_CXDAG, {{1, 9}});
    WriteEntries(r, {{{1}, 1}}, 1);
    DAG parts[2] = {c.re, c.im};
    memcpy(ReadNagSparseBlock(r).Element(0), parts, sizeof parts);
    CompactSparseRtable(r);
    EXPECT_EQ(InUse(r), c.zero ? 0 : 1) << Print(c.re) << " " << Print(c.im);
  }
}

TEST_F(NagSparseSort, CompactionLeavesOtherStorageAlone) {
  DAG h = rtable_test::Value("rtable(1..3, {1 = 0., 2 = 1}, storage = sparse)");
  void *table = RtableData(h);
  CompactSparseRtable(h);
  EXPECT_EQ(RtableData(h), table);
  DAG empty = NewNag(RTABLE_FLOAT64, {{1, 3}});
  CompactSparseRtable(empty);
  EXPECT_EQ(InUse(empty), 0);
}

// ---------------------------------------------------------------------------
// The NAG copy of a hashed rtable, dense clearing and the adapters
// ---------------------------------------------------------------------------

TEST_F(NagSparseSort, AHashedMatrixBecomesStorageTwelve) {
  DAG h = rtable_test::Value("rtable(1..3, 1..4, {(3,1) = x, (1,4) = 2, (2,2) = 1/2}, storage = sparse, "
                                 "subtype = Matrix)");
  for (int64_t capacity : {-1, 1, 10}) {
    DAG n = ConvertHashedSparseToNag(h, capacity);
    EXPECT_EQ(RtableStorageCodeOf(n), RTABLE_SPARSE_SECOND);
    EXPECT_EQ(RtableDatatypeCodeOf(n), RTABLE_DAG);
    EXPECT_EQ(RtableSubtypeCodeOf(n), RTABLE_MATRIX);
    EXPECT_EQ(RtableUpperBound(n, 2), 4);
    EXPECT_EQ(InUse(n), 3);
    EXPECT_EQ(Sorted(n), 0);
    EXPECT_GE(RtableStorageSize(n), capacity < 3 ? 3 : capacity);
    EXPECT_FALSE(RtableIsLiteralOnly(n));
    EXPECT_TRUE(Valid(n));
    SortNagSparseIndices(n);
    EXPECT_EQ(Sorted(n), 3);
    NagSparseBlock b = ReadNagSparseBlock(n);
    std::string shown;
    for (int64_t e = 0; e < 3; e++) {
      DAG x;
      memcpy(&x, b.Element(e), sizeof x);
      shown += std::to_string(b.Index(0, e)) + "," + std::to_string(b.Index(1, e)) + "=" + Print(x) + " ";
    }
    EXPECT_EQ(shown, "1,4=2 2,2=1/2 3,1=x ");
  }
  DAG v = ConvertHashedSparseToNag(rtable_test::Value("rtable(1..5, storage = sparse, subtype = Vector[row])"), -1);
  EXPECT_EQ(InUse(v), 0);
  EXPECT_EQ(RtableSubtypeCodeOf(v), RTABLE_ROW);
}

TEST_F(NagSparseSort, DenseDataIsClearedAndSparseLeftAlone) {
  DAG d = rtable_test::Value("rtable(1..3, [1., 2., 3.], datatype = float[8])");
  ClearDenseRtableData(d);
  for (int k = 0; k < 3; k++) EXPECT_EQ(static_cast<double *>(RtableData(d))[k], 0.0);
  DAG s = rtable_test::Value("rtable(1..3, {2 = 5.}, storage = sparse, datatype = float[8])");
  ClearDenseRtableData(s);
  EXPECT_EQ(Print(FetchIOnNagSparse(s, 2)), "5.");
}

TEST_F(NagSparseSort, TheCopyAdaptersCopyElementsOrTheFill) {
  DAG source = rtable_test::Value("rtable(1..2, 1..3, [[1., 2., 3.], [4., 5., 6.]], datatype = float[8])");
  DAG destination = rtable_test::Value("rtable(1..3, 1..3, datatype = float[8])");
  RtableRawCopyRecord record{};
  ASSERT_TRUE(SelectRtablePositionMap(source, &record.sourcePosition));
  ASSERT_TRUE(SelectRtablePositionMap(destination, &record.destinationPosition));
  record.source = source;
  double fill = -1.0;
  memcpy(record.fill, &fill, sizeof fill);
  record.elementWidth = 8;
  for (int64_t i = 1; i <= 3; i++)
    for (int64_t j = 1; j <= 3; j++)
      EXPECT_EQ(CopyRtableElementAtIndex(&record, destination, Parse(("(" + std::to_string(i) + "," +
                                                                        std::to_string(j) + ")").c_str())),
                1);
  EXPECT_EQ(Print(destination), "Array(1..3, 1..3, [[1.,2.,3.],[4.,5.,6.],[-1.,-1.,-1.]], datatype = float[8])");
  for (int64_t i = 1; i <= 3; i++)
    for (int64_t j = 1; j <= 3; j++)
      CopyRtableElementTransposed(&record, destination,
                                  Parse(("(" + std::to_string(i) + "," + std::to_string(j) + ")").c_str()));
  EXPECT_EQ(Print(destination), "Array(1..3, 1..3, [[1.,4.,-1.],[2.,5.,-1.],[3.,6.,-1.]], datatype = float[8])");

  DAG target = rtable_test::Value("rtable(1..2)");
  RtableStoreSeqAccessor store;
  SelectRtableStoreSeq(target, &store);
  EXPECT_EQ(StoreValueOrFill(N("f"), target, new2(DagTypeBits(EXPSEQ), Int(1)), nullptr, store), 1);
  EXPECT_EQ(StoreValueOrFill(N("f"), target, new2(DagTypeBits(EXPSEQ), Int(2)), N("y"), store), 1);
  EXPECT_EQ(Print(target), "Array(1..2, [f,y])");
  InitializerStoreRecord initializer{store, target, new2(DagTypeBits(EXPSEQ), Int(1)), N("z")};
  EXPECT_EQ(CallInitializerStore(reinterpret_cast<DAG>(&initializer)), N("z"));
  EXPECT_EQ(Print(target), "Array(1..2, [z,y])");
}

// The validator names each broken invariant.
TEST_F(NagSparseSort, TheValidatorNamesEachBrokenInvariant) {
  DAG m = NewNag(RTABLE_INTEGER16, {{1, 5}, {1, 5}});
  struct Case {
    std::vector<Entry> entries;
    int64_t sorted;
    const char *problem;
  };
  const Case cases[] = {
      {{{{1, 2}, 1}, {{2, 1}, 2}}, 2, ""},
      {{{{2, 1}, 1}, {{1, 2}, 2}}, 1, ""},
      {{{{2, 1}, 1}, {{1, 2}, 2}}, 2, "sorted run not strictly increasing at entry 1"},
      {{{{1, 2}, 1}, {{1, 2}, 2}}, 2, "sorted run not strictly increasing at entry 1"},
      {{{{1, 2}, 1}, {{3, 3}, 2}, {{1, 2}, 3}}, 2, "tuple stored twice at entry 2"},
      {{{{1, 2}, 1}}, 2, "counts sorted=2 in use=1 capacity=3"},
  };
  for (const Case &c : cases) {
    WriteEntries(m, c.entries, c.sorted);
    EXPECT_EQ(ValidateNagSparseRtable(m), c.problem) << Show(c.entries);
  }
  SetRtableRingWord(m, DagLength(m) - 2, (Word)(RtableStorageSize(m) + 1));
  SetRtableRingWord(m, DagLength(m) - 3, 0);
  EXPECT_EQ(ValidateNagSparseRtable(m), "counts sorted=0 in use=4 capacity=3");
  // A ring of two whose members must agree on the block and its counts.
  WriteEntries(m, {{{1, 2}, 1}, {{2, 1}, 2}}, 2);
  DAG other = CopyRtableRecord(m, false);
  DagOp(m, kRtableIndexingWord) = new2(DagTypeBits(EXPSEQ), other);
  DagOp(other, kRtableIndexingWord) = new2(DagTypeBits(EXPSEQ), m);
  EXPECT_EQ(ValidateNagSparseRtable(m), "");
  const Word words[] = {kRtableDataWord, kRtableSizeWord, DagLength(m) - 3, DagLength(m) - 2};
  for (Word w : words) {
    Word saved = other[w];
    other[w] = saved + 1;
    EXPECT_EQ(ValidateNagSparseRtable(m), "alias ring member 1 disagrees") << w;
    other[w] = saved;
  }
  DagOp(m, kRtableIndexingWord) = new2(DagTypeBits(EXPSEQ), m);
  // A capacity that no block backs yet holds no entry.
  DAG empty = NewNag(RTABLE_INTEGER16, {{1, 5}}, 4);
  if (RtableData(empty) != nullptr) DisposeRtableData(empty);
  SetRtableRingWord(empty, kRtableSizeWord, 4);
  SetRtableRingWord(empty, DagLength(empty) - 2, 1);
  EXPECT_EQ(ValidateNagSparseRtable(empty), "entries without a block");
  EXPECT_EQ(ValidateNagSparseRtable(rtable_test::Value("rtable(1..2)")), "not NAG-sparse");
}

// ---------------------------------------------------------------------------
// The cutoff and random work against a model
// ---------------------------------------------------------------------------

TEST_F(NagSparseSort, TheCutoffBoundsTheUnsortedTail) {
  EXPECT_EQ(Print(SortCutoffScope::Set(Int(5))), "590");
  DAG v = NewNag(RTABLE_INTEGER32, {{1, 99}});
  for (int64_t i = 60; i >= 55; i--) StoreIOnNagSparse(v, i, Int(i));
  // The first store is a run of one; five more make a tail of five.
  EXPECT_EQ(Sorted(v), 1);
  StoreIOnNagSparse(v, 54, Int(54));
  EXPECT_EQ(Sorted(v), 7);
  EXPECT_TRUE(Valid(v));
  // Below 1: no limit, shown as the largest 64-bit integer.
  EXPECT_EQ(Print(SortCutoffScope::Set(Int(0))), "5");
  EXPECT_EQ(Print(SortCutoffScope::Set(Int(-3))), "9223372036854775807");
  for (int64_t i = 40; i >= 1; i--) StoreIOnNagSparse(v, i, Int(i));
  EXPECT_EQ(Sorted(v), 7);
  EXPECT_EQ(InUse(v), 47);
  EXPECT_EQ(Raised([&] { SortCutoffScope::Set(Parse("1/2")); }), "sparse_sort_cutoff must have an integer value");
}

// Stores of values and zeros at random tuples, with now and then a sort, a
// column sort and a compaction, against an ordered map; the validator after
// every step. A small cutoff makes the stores sort (and merge) often.
TEST_F(NagSparseSort, RandomStoresAndRemovalsAgreeWithAModel) {
  SortCutoffScope cutoff(7);
  const int codes[] = {RTABLE_INTEGER8, RTABLE_INTEGER32, RTABLE_INTEGER64, RTABLE_FLOAT64, RTABLE_COMPLEX,
                       RTABLE_FLOAT32, RTABLE_DAG};
  const uint64_t seed = 4711;
  std::mt19937_64 random(seed);
  for (int d = 1; d <= 3; d++) {
    for (int code : codes) {
      DAG r = code == RTABLE_DAG ? NewSparse(RTABLE_DAG, N("sfloat"), CubeBounds(d)) : NewNag(code, CubeBounds(d));
      std::map<Tuple, int64_t> model;
      for (int step = 0; step < 1500; step++) {
        std::string what;
        unsigned choice = (unsigned)(random() % 100);
        Tuple t;
        for (int k = 0; k < d; k++) t.push_back((int64_t)(random() % (d == 1 ? 9 : 6)) + 1);
        if (choice < 60) {
          int64_t value = (int64_t)(random() % 100) + 1;
          what = "store " + std::to_string(value);
          DAG seq = new2(DagTypeBits(EXPSEQ), Int(t[0]));
          if (d == 1) StoreIOnNagSparse(r, t[0], Int(value));
          else if (d == 2) StoreIJOnNagSparse(r, t[0], t[1], Int(value));
          else StoreSeqOnNagSparseND(r, Simplify(new4(DagTypeBits(EXPSEQ), Int(t[0]), Int(t[1]), Int(t[2])), 1,
                                                  CurrentThreadState()), Int(value));
          (void)seq;
          model[t] = value;
        } else if (choice < 85) {
          what = "remove";
          if (d == 1) StoreIOnNagSparse(r, t[0], Int(0));
          else if (d == 2) StoreIJOnNagSparse(r, t[0], t[1], Int(0));
          else StoreSeqOnNagSparseND(r, Simplify(new4(DagTypeBits(EXPSEQ), Int(t[0]), Int(t[1]), Int(t[2])), 1,
                                                  CurrentThreadState()), Int(0));
          model.erase(t);
        } else if (choice < 90) {
          what = "sort";
          SortNagSparseIndices(r);
          EXPECT_EQ(Sorted(r), InUse(r));
        } else if (choice < 93) {
          what = "column sort";
          rtable_sort_indices(r, N("column"));
        } else if (choice < 95) {
          what = "full sort";
          rtable_sort_indices(r, Int(-1));
        } else {
          // Zeros written straight into some elements, then compacted away.
          what = "compaction";
          NagSparseBlock b = ReadNagSparseBlock(r);
          for (int64_t e = 0; e < b.inUse; e++) {
            if (random() % 4) continue;
            Tuple z;
            for (int k = 0; k < d; k++) z.push_back(b.Index(k, e));
            memset(b.Element(e), 0, (size_t)b.elementSize);
            if (code == RTABLE_DAG) {
              DAG zero = Int(0);
              memcpy(b.Element(e), &zero, sizeof zero);
            }
            model.erase(z);
          }
          CompactSparseRtable(r);
        }
        std::string where = "seed " + std::to_string(seed) + ", " + std::to_string(d) + "-D code " +
                            std::to_string(code) + ", step " + std::to_string(step) + " (" + what + ")";
        ASSERT_TRUE(Valid(r)) << where;
        // Column sorts and compaction shorten the run; a store of a value
        // (or a row sort) bounds the tail again.
        if (what.rfind("store", 0) == 0 || what == "sort" || what == "full sort")
          ASSERT_LE(InUse(r) - Sorted(r), 7) << where;
        std::vector<Entry> entries = ReadEntries(r);
        ASSERT_EQ(entries.size(), model.size()) << where;
        for (const Entry &e : entries) ASSERT_EQ(model[e.tuple], e.value) << where;
        // Every tuple is found where it is stored, and absent ones read zero.
        Tuple probe;
        for (int k = 0; k < d; k++) probe.push_back((int64_t)(random() % (d == 1 ? 9 : 6)) + 1);
        DAG got = d == 1   ? FetchIOnNagSparse(r, probe[0])
                  : d == 2 ? FetchIJOnNagSparse(r, probe[0], probe[1])
                           : FetchSeqOnNagSparseND(r, new4(DagTypeBits(EXPSEQ), Int(probe[0]), Int(probe[1]),
                                                           Int(probe[2])));
        auto it = model.find(probe);
        double expected = it == model.end() ? 0.0 : (double)it->second;
        double re, im;
        ComplexValue(got, &re, &im);
        ASSERT_EQ(re, expected) << where << " probe " << Print(got);
      }
    }
  }
}

}  // namespace
