// Random initializers: the same seed gives the same rtable, values stay in
// their range, a sparse fill never holds a tuple twice and stays sorted, its
// places are spread evenly (a chi-square test at a fixed seed), dense values
// are drawn from the last element to the first, and the binomial count ends
// for any density.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "builtins/builtins.h"
#include "numbers/numbers.h"
#include "hfloat/hfloat.h"
#include "rtable/bulk/bulk.h"
#include "rtable/rtable_initializers.h"
#include "rtable/rtable_record.h"
#include "rtable/sparse_storage.h"

using namespace builtin_test;

namespace {

DAG Evaluate(const std::string &text) { return eval(Parse(text), nullptr, CurrentThreadState()); }

std::string Seeded(uint32_t seed, const std::string &text) {
  SeedRandomWord(CurrentThreadState(), seed);
  return Print(Evaluate(text));
}

// Index tuples of the stored entries, in stored order.
std::vector<std::vector<int64_t>> Tuples(DAG r) {
  NagSparseBlock b = ReadNagSparseBlock(r);
  std::vector<std::vector<int64_t>> all;
  for (int64_t e = 0; e < b.inUse; e++) {
    std::vector<int64_t> t;
    for (int k = 0; k < b.dims; k++) t.push_back(b.Index(k, e));
    all.push_back(t);
  }
  return all;
}

class RandomFill : public BuiltinTest {};

const char *const kFills[] = {
    "rtable(1..10, 1..10, random(1..5, 0.1), datatype = float[8], storage = sparse, subtype = Matrix)",
    "rtable(1..30, 1..30, random(-4..4, 0.3), datatype = integer[8], storage = sparse, subtype = Matrix)",
    "rtable(1..9, 1..8, random(1..3, 0.8), datatype = integer[1], storage = sparse, subtype = Matrix)",
    "rtable(1..40, frandom(0..1, 0.2), datatype = complex[8], storage = sparse)",
    "rtable(1..6, 1..6, random(1..9, 0.4), storage = sparse, subtype = Matrix)",
    "rtable(1..6, 1..6, random(1..9, 0.4), datatype = sfloat, storage = sparse, subtype = Matrix)",
    "rtable(1..5, 1..5, random(1..99), datatype = integer[4])",
    "rtable(1..5, 1..5, random(), datatype = integer[4])",
    "rtable(1..5, frandom(-1..1), datatype = float[4])",
    "rtable(symmetric, 1..4, 1..4, random(1..9, 0.5), subtype = Matrix)",
    "rtable(1..3, 1..3, 1..3, random(1..9), datatype = complex(sfloat))",
};

TEST_F(RandomFill, TheSameSeedGivesTheSameRtable) {
  for (const char *fill : kFills) {
    SCOPED_TRACE(fill);
    std::string first = Seeded(11, fill);
    EXPECT_EQ(first, Seeded(11, fill));
    EXPECT_NE(first, Seeded(12, fill));
  }
}

TEST_F(RandomFill, ValuesStayInTheirRange) {
  struct Case {
    const char *fill;
    double low, high;
    bool integer;
  };
  const Case cases[] = {
      {"rtable(1..400, random(-3..4), datatype = integer[8])", -3, 4, true},
      {"rtable(1..400, random(-3..4), datatype = integer[1])", -3, 4, true},
      {"rtable(1..400, random(-3..4))", -3, 4, true},
      {"rtable(1..400, random(-3..4), datatype = float[8])", -3, 4, true},
      {"rtable(1..400, random(1..4), datatype = float[4])", 1, 4, true},
      {"rtable(1..400, random(1..4), datatype = integer[2])", 1, 4, true},
      {"rtable(1..400, random(1..4), datatype = integer[4])", 1, 4, true},
      {"rtable(1..400, random(10^12..10^12+5), datatype = integer[8])", 1e12, 1e12 + 5, true},
      {"rtable(1..400, frandom(2..5), datatype = float[8])", 2, 5, false},
      {"rtable(1..400, frandom(2..5))", 2, 5, false},
      {"rtable(1..20, 1..20, random(-3..4, 0.2), datatype = integer[4], storage = sparse)", -3, 4, true},
      {"rtable(1..20, 1..20, frandom(2..5, 0.2), storage = sparse)", 2, 5, false},
      {"rtable(1..20, 1..20, frandom(2..5, 0.9), storage = sparse)", 2, 5, false},
      {"rtable(1..20, 1..20, frandom(2..5, 0.2), datatype = float[8], storage = sparse)", 2, 5, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fill);
    SeedRandomWord(CurrentThreadState(), 5);
    DAG r = Evaluate(c.fill);
    ASSERT_TRUE(IsType(r, RTABLE));
    int64_t count = 0;
    auto check = [&](DAG indices) {
      DAG v = FetchRtableSeq(r, indices);
      double x = IsInteger(v) ? (double)IntegerValue(v) : DagToDouble(v);
      EXPECT_LE(c.low, x);
      if (c.integer) EXPECT_LE(x, c.high);
      else EXPECT_LT(x, c.high);
      count++;
    };
    auto call = [](void *f, DAG, DAG indices) -> int64_t {
      (*static_cast<decltype(check) *>(f))(indices);
      return 1;
    };
    ForEachStoredIndex(r, call, kRtableRowMajor, &check);
    EXPECT_GT(count, 0);
  }
}

TEST_F(RandomFill, SparseFillsHoldNoTupleTwiceSortedAndNonzero) {
  const char *const fills[] = {
      "rtable(1..6, 1..6, random(1..3, 0.6), datatype = float[8], storage = sparse, subtype = Matrix)",
      "rtable(1..100, 1..100, random(0..2, 0.3), datatype = integer[2], storage = sparse, subtype = Matrix)",
      "rtable(1..12, random(0..1, 0.7), datatype = integer[4], storage = sparse)",
      "rtable(1..5, 1..4, 1..3, random(1..3, 0.5), datatype = float[8], storage = sparse)",
      "rtable(1..5, 1..5, frandom(0..1, 0.5), datatype = complex[8], storage = sparse, subtype = Matrix)",
      "rtable(-3..3, 2..4, random(0..1, 0.5), datatype = sfloat, storage = sparse)",
  };
  for (const char *fill : fills)
    for (uint32_t seed = 1; seed <= 20; seed++) {
      SCOPED_TRACE(std::string(fill) + " seed " + std::to_string(seed));
      SeedRandomWord(CurrentThreadState(), seed);
      DAG r = Evaluate(fill);
      auto tuples = Tuples(r);
      std::set<std::vector<int64_t>> distinct(tuples.begin(), tuples.end());
      EXPECT_EQ(distinct.size(), tuples.size());
      for (size_t e = 1; e < tuples.size(); e++) EXPECT_LT(tuples[e - 1], tuples[e]);
      EXPECT_EQ(RtableSparseSorted(r), RtableSparseInUse(r));
      for (const auto &t : tuples) {
        DAG indices = newl2((Word)t.size() + 1, DagTypeBits(EXPSEQ));
        for (size_t k = 0; k < t.size(); k++) {
          EXPECT_GE(t[k], RtableLowerBound(r, (int)k + 1));
          EXPECT_LE(t[k], RtableUpperBound(r, (int)k + 1));
          DagOp(indices, k + 1) = Newint(t[k]);
        }
        EXPECT_FALSE(IsRtableZeroValue(FetchRtableSeq(r, indices))) << Print(indices);
      }
    }
}

// A sparse[upper] or sparse[lower] Matrix draws its places in its kept
// triangle alone, also when the density would ask for more places than the
// triangle has.
TEST_F(RandomFill, QualifiedSparseFillsStayInTheirTriangle) {
  for (const char *qualifier : {"upper", "lower"})
    for (const char *datatype : {"float[8]", "integer[1]", "anything"})
      for (const char *size : {"1..12, 1..7", "1..5, 1..9", "1..3, 1..3"})
        for (double density : {0.2, 0.6, 0.74}) {
          std::string fill = std::string("rtable(") + size + ", random(1..5, " + std::to_string(density) +
                             "), datatype = " + datatype + ", storage = sparse[" + qualifier + "])";
          SCOPED_TRACE(fill);
          SeedRandomWord(CurrentThreadState(), 17);
          DAG r = Evaluate(fill);
          bool upper = qualifier[0] == 'u';
          int64_t count = 0;
          auto check = [&](DAG indices) {
            int64_t i = IntegerValue(DagOp(indices, 1)), j = IntegerValue(DagOp(indices, 2));
            EXPECT_TRUE(upper ? i <= j : i >= j) << i << "," << j;
            count++;
          };
          auto call = [](void *f, DAG, DAG indices) -> int64_t {
            (*static_cast<decltype(check) *>(f))(indices);
            return 1;
          };
          ForEachStoredIndex(r, call, kRtableRowMajor, &check);
          EXPECT_GT(count, 0);
        }
}

// Over many thin fills of a 5 x 4 Matrix every place is taken about equally
// often. 19 degrees of freedom: 60 lies far beyond the 0.99999 quantile, and
// the seed is fixed, so the test never flakes.
TEST_F(RandomFill, SparsePlacesAreSpreadEvenly) {
  SeedRandomWord(CurrentThreadState(), 2024);
  std::vector<double> counts(20, 0.0);
  double total = 0;
  for (int fill = 0; fill < 3000; fill++) {
    DAG r = Evaluate("rtable(1..5, 1..4, random(1..9, 0.2), datatype = float[8], storage = sparse)");
    for (const auto &t : Tuples(r)) {
      counts[(size_t)((t[0] - 1) * 4 + (t[1] - 1))] += 1;
      total += 1;
    }
  }
  ASSERT_GT(total, 6000);
  double expected = total / 20, chi = 0;
  for (double c : counts) chi += (c - expected) * (c - expected) / expected;
  EXPECT_LT(chi, 60.0);
}

// A sparse fill without positions still draws its count, so that the draws
// after it are those of any other thin fill's count.
TEST_F(RandomFill, AnEmptySparseFillStillDrawsItsCount) {
  for (const char *fill : {"rtable(1..0, random(1..5, 0.1), storage = sparse)",
                           "rtable(1..3, 1..0, frandom(0..1, 0.2), datatype = float[8], storage = sparse)"}) {
    SCOPED_TRACE(fill);
    SeedRandomWord(CurrentThreadState(), 31);
    Evaluate(fill);
    uint64_t after = NextRandom63(CurrentThreadState());
    SeedRandomWord(CurrentThreadState(), 31);
    NextRandomDouble(CurrentThreadState());
    EXPECT_EQ(after, NextRandom63(CurrentThreadState()));
  }
}

// Values are drawn from the last element of the block to the first: a 3 x 3
// Matrix in Fortran_order and a 9-element Vector from the same seed hold the
// same values block slot by block slot.
TEST_F(RandomFill, DenseValuesAreDrawnLastElementFirst) {
  SeedRandomWord(CurrentThreadState(), 9);
  DAG v = Evaluate("rtable(1..9, random(1..1000), datatype = float[8])");
  SeedRandomWord(CurrentThreadState(), 9);
  DAG m = Evaluate("rtable(1..3, 1..3, random(1..1000), datatype = float[8])");
  SeedRandomWord(CurrentThreadState(), 9);
  double first = (double)(NextRandom63(CurrentThreadState()) % 1000 + 1);
  const double *a = static_cast<const double *>(RtableData(v));
  const double *b = static_cast<const double *>(RtableData(m));
  for (int p = 0; p < 9; p++) EXPECT_EQ(a[p], b[p]) << p;
  EXPECT_EQ(a[8], first);
}

TEST_F(RandomFill, TheBinomialCountEndsForAnyDensity) {
  _ThreadLocalData *state = CurrentThreadState();
  SeedRandomWord(state, 3);
  const double densities[] = {0.0, 1e-300, 1e-9, 0.3, 0.5, 0.51, 0.9, 1.0, NAN};
  const double sizes[] = {0, 1, 2, 99, 100, 101, 1e6, 1e12, 1e18, 3.4e38};
  for (double n : sizes)
    for (double d : densities) {
      uint64_t k = DrawBinomialCount(n, d, state);
      EXPECT_LE((double)k, n) << n << " " << d;
      if (d == 0.0) EXPECT_EQ(k, 0u);
      // A count beyond 64 bits saturates.
      if (d == 1.0) EXPECT_EQ((double)k, std::min(n, 18446744073709551615.0));
    }
  // The mean over many draws is near n d on both sides of the cut.
  for (double n : {50.0, 1e4}) {
    double sum = 0;
    for (int i = 0; i < 2000; i++) sum += (double)DrawBinomialCount(n, 0.2, state);
    EXPECT_NEAR(sum / 2000, n * 0.2, n * 0.2 * 0.05);
  }
}

TEST_F(RandomFill, ErrorsComeBeforeAnythingIsDrawn) {
  struct Case {
    const char *fill, *message;
  };
  const Case cases[] = {
      {"rtable(1..3, random(1..2, 0.5, 3))", "too many parameters to random()"},
      {"rtable(1..3, random(6..1))", "inverted range in random()"},
      {"rtable(1..3, frandom(2..2))", "inverted or empty range in random()"},
      {"rtable(1..3, random(1.5..3))", "integer range expected"},
      {"rtable(1..3, random(0..1, 2))", "random density must be between 0 and 1"},
      {"rtable(1..3, random(-1))", "invalid argument to random(), -1"},
      {"rtable(1..3, random(-2^62..2^62), datatype = float[8])",
       "random integers in this range cannot be computed in hardware"},
      {"rtable(1..3, random(-2^62..2^64), datatype = integer[2])", "unable to store '18446744073709551616' when datatype=integer[8]"},
  };
  _ThreadLocalData *state = CurrentThreadState();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fill);
    SeedRandomWord(state, 1);
    EXPECT_EQ(Raised([&] { Evaluate(c.fill); }), c.message);
    uint64_t next = NextRandom63(state);
    SeedRandomWord(state, 1);
    EXPECT_EQ(next, NextRandom63(state));
  }
}

}  // namespace
