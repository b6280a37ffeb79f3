// The 1-D sort over random Vectors of every real datatype and storage
// against std::stable_sort: ascending, descending through the greater-than
// comparator, DAG sorts by a comparator with and without the write-back into
// the datatype, the permutation in every output form and the in-place form.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "../rtable/rtable_model_support.h"
#include "element_walk_support.h"
#include "product_test_support.h"
#include "rtable/bulk/element_support.h"
#include "rtable/bulk/nag_sparse.h"
#include "rtable/bulk/rtable_sort.h"
#include "rtable/rtable_record.h"
#include "sort/sort.h"

namespace {

using builtin_test::Raised;
using product_test::Term;
using namespace element_ops;

const char *const kDatatypes[] = {"anything", "complex(sfloat)", "integer[1]", "integer[2]", "integer[4]",
                                  "integer[8]", "float[8]", "complex[8]", "float[4]"};
const int kRealCodes[] = {RTABLE_DAG, RTABLE_INTEGER8, RTABLE_INTEGER16, RTABLE_INTEGER32,
                          RTABLE_INTEGER64, RTABLE_FLOAT64, RTABLE_FLOAT32};

// The element at position k of a rectangular rtable, as a double.
double At(DAG R, int64_t k) {
  const void *b = RtableData(R);
  switch (RtableDatatypeCodeOf(R)) {
    case RTABLE_DAG: return FloatValue(DagWord(ReadElement<RTABLE_DAG>(b, k)));
    case RTABLE_INTEGER8: return ReadElement<RTABLE_INTEGER8>(b, k);
    case RTABLE_INTEGER16: return ReadElement<RTABLE_INTEGER16>(b, k);
    case RTABLE_INTEGER32: return ReadElement<RTABLE_INTEGER32>(b, k);
    case RTABLE_INTEGER64: return (double)ReadElement<RTABLE_INTEGER64>(b, k);
    case RTABLE_FLOAT64: return ReadElement<RTABLE_FLOAT64>(b, k);
    case RTABLE_FLOAT32: return ReadElement<RTABLE_FLOAT32>(b, k);
    default: return ReadElement<RTABLE_COMPLEX>(b, k).re;
  }
}
std::vector<double> Elements(DAG R) {
  std::vector<double> v;
  for (int64_t k = 0; k < RtableStorageSize(R); k++) v.push_back(At(R, k));
  return v;
}
std::vector<int64_t> Permutation(DAG list) {
  std::vector<int64_t> p;
  DAG seq = DagOp(list, 1);
  for (Word i = 1; i < DagLength(seq); i++) p.push_back(ImmediateValue(DagOp(seq, i)));
  return p;
}

// Numbers by value: a < b, or a <= b for the nonstrict form.
int NumericLess(DAG a, DAG b, void *) { return FloatValue(a) < FloatValue(b); }
// Complex numbers by their real parts.
double RealPart(DAG x) { return IsType(x, COMPLEX) && DagLength(x) == 3 ? FloatValue(DagOp(x, 1)) : FloatValue(x); }
int RealPartLess(DAG a, DAG b, void *) { return RealPart(a) < RealPart(b); }
int RealPartGreater(DAG a, DAG b, void *) { return RealPart(a) > RealPart(b); }

struct Vec {
  std::string text;
  std::vector<double> values;
};
// n small integers (integer datatypes) or halves, in a Vector of the storage.
Vec RandomVector(std::mt19937 &random, int code, int n, bool sparse) {
  Vec v;
  bool floats = code == RTABLE_FLOAT64 || code == RTABLE_FLOAT32 || code == RTABLE_COMPLEX;
  v.text = "rtable(1.." + std::to_string(n) + (sparse ? ", {" : ", [");
  bool first = true;
  for (int i = 0; i < n; i++) {
    int x = (int)(random() % 21) - 10;
    if (sparse && random() % 3 != 0) x = 0;
    double d = floats ? x / 2.0 : x;
    v.values.push_back(d);
    std::string s = floats ? std::to_string(x) + "/2" : std::to_string(x);
    if (sparse) {
      if (x == 0) continue;
      s = std::to_string(i + 1) + " = " + s;
    }
    v.text += (first ? "" : ", ") + s;
    first = false;
  }
  v.text += sparse ? "}" : "]";
  v.text += std::string(", datatype = ") + kDatatypes[code] + ", subtype = Vector[column]" +
            (sparse ? ", storage = sparse" : "") + ")";
  return v;
}

class RtableSort : public builtin_test::BuiltinTest {};

TEST_F(RtableSort, EveryDatatypeAndStorageAgreesWithAStableSortAndItsPermutation) {
  std::mt19937 random(1229);
  for (int code : kRealCodes) {
    for (int round = 0; round < 16; round++) {
      int n = 1 + (int)(random() % 40);
      bool sparse = round % 4 == 3;
      Vec v = RandomVector(random, code, n, sparse);
      SCOPED_TRACE(v.text);
      DAG A = Term(v.text);
      std::vector<double> ascending = v.values;
      std::stable_sort(ascending.begin(), ascending.end());
      std::vector<double> descending(ascending.rbegin(), ascending.rend());
      bool greater = round % 2 == 1;
      DagComparator comparator = greater ? SortGreaterThan : NumericLess;
      // Sorted alone (the counting sorts for small integers).
      DAG R = SortRtable1D(A, comparator, nullptr, 0, 0, 1, 0, 0);
      ASSERT_TRUE(IsType(R, RTABLE));
      EXPECT_EQ(RtableStorageCodeOf(R), RTABLE_RECT);
      EXPECT_EQ(RtableDatatypeCodeOf(R), code);
      EXPECT_EQ(Elements(R), greater ? descending : ascending);
      // Both, in either order: the permutation names the old positions.
      DAG both = SortRtable1D(A, comparator, nullptr, 0, 0, round % 3 == 0 ? 3 : 4, 0, 0);
      ASSERT_TRUE(IsType(both, EXPSEQ));
      DAG sorted = DagOp(both, round % 3 == 0 ? 1 : 2), list = DagOp(both, round % 3 == 0 ? 2 : 1);
      EXPECT_EQ(Elements(sorted), greater ? descending : ascending);
      std::vector<int64_t> p = Permutation(list);
      ASSERT_EQ((int)p.size(), n);
      std::vector<int64_t> seen = p;
      std::sort(seen.begin(), seen.end());
      for (int k = 0; k < n; k++) {
        EXPECT_EQ(seen[k], k + 1);
        EXPECT_EQ(v.values[p[k] - 1], (greater ? descending : ascending)[k]);
      }
      // A procedure's order: a DAG sort, answered in the datatype.
      DAG byProcedure = SortRtable1D(A, NumericLess, nullptr, 1, 0, 1, 0, round % 5 == 0);
      EXPECT_EQ(RtableDatatypeCodeOf(byProcedure), code);
      EXPECT_EQ(Elements(byProcedure), ascending);
      // The operand is untouched by every copy.
      if (!sparse) EXPECT_EQ(Elements(A), v.values);
      if (sparse && RtableIsNagSparse(A)) EXPECT_EQ(ValidateNagSparseRtable(A), "");
    }
  }
}

TEST_F(RtableSort, InPlaceSortsWriteTheOperandOrLeaveItAsItWas) {
  std::mt19937 random(7);
  for (int code : kRealCodes) {
    Vec v = RandomVector(random, code, 25, false);
    std::vector<double> ascending = v.values;
    std::stable_sort(ascending.begin(), ascending.end());
    DAG A = Term(v.text);
    EXPECT_EQ(SortRtable1D(A, NumericLess, nullptr, 0, 1, 1, 0, 0), A);
    EXPECT_EQ(Elements(A), ascending) << v.text;
    // Written back through a procedure's DAG sort.
    DAG B = Term(v.text);
    EXPECT_EQ(SortRtable1D(B, SortGreaterThan, nullptr, 1, 1, 1, 0, 0), B);
    EXPECT_EQ(Elements(B), std::vector<double>(ascending.rbegin(), ascending.rend())) << v.text;
    // The permutation alone writes nothing back.
    DAG C = Term(v.text);
    SortRtable1D(C, NumericLess, nullptr, 1, 1, 2, 0, 0);
    if (code != RTABLE_DAG) EXPECT_EQ(Elements(C), v.values) << v.text;
  }
}

TEST_F(RtableSort, ComplexElementsAreSortedAsDagsWithTheComparator) {
  DAG A = Term("rtable(1..4, [3, -1, 2.5, 0], datatype = complex[8], subtype = Vector[column])");
  DAG R = SortRtable1D(A, RealPartLess, nullptr, 0, 0, 1, 0, 0);
  EXPECT_EQ(RtableDatatypeCodeOf(R), RTABLE_COMPLEX);
  EXPECT_EQ(Elements(R), (std::vector<double>{-1, 0, 2.5, 3}));
  // The order of `>` has no complex numbers to compare.
  EXPECT_EQ(Raised([&] { SortRtable1D(A, SortGreaterThan, nullptr, 0, 0, 1, 0, 0); }), "invalid arguments to sort");
  R = SortRtable1D(A, RealPartGreater, nullptr, 0, 1, 1, 0, 0);
  EXPECT_EQ(R, A);
  EXPECT_EQ(Elements(A), (std::vector<double>{3, 2.5, 0, -1}));
}

// A pending interrupt is answered by long machine sorts, also while threads
// sort the other side, and leaves every element in the Vector; short sorts
// run through before the first safe point.
TEST_F(RtableSort, LongMachineSortsAnswerAPendingInterruptAndLoseNoElement) {
  struct Case {
    int code;
    int output;  // 1: the counting sort of small integers
    int64_t n;
    bool interrupted;
  } cases[] = {{RTABLE_FLOAT64, 1, 1000000, true},  {RTABLE_FLOAT64, 2, 200000, true},
               {RTABLE_INTEGER32, 1, 200000, true}, {RTABLE_INTEGER8, 1, 1000000, true},
               {RTABLE_INTEGER16, 1, 1000000, true}, {RTABLE_INTEGER8, 2, 1000000, true},
               {RTABLE_FLOAT64, 1, 5000, false},    {RTABLE_INTEGER8, 1, 5000, false}};
  std::mt19937 random(4711);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(kDatatypes[c.code]) + " n " + std::to_string(c.n) + " output " + std::to_string(c.output));
    DAG A = Term("rtable(1.." + std::to_string(c.n) + ", datatype = " + kDatatypes[c.code] + ", subtype = Vector[column])");
    void *block = RtableData(A);
    for (int64_t k = 0; k < c.n; k++) {
      int v = (int)(random() % 200) - 100;
      switch (c.code) {
        case RTABLE_FLOAT64: static_cast<double *>(block)[k] = v / 4.0; break;
        case RTABLE_INTEGER32: static_cast<int32_t *>(block)[k] = v; break;
        case RTABLE_INTEGER16: static_cast<int16_t *>(block)[k] = (int16_t)v; break;
        default: static_cast<int8_t *>(block)[k] = (int8_t)v; break;
      }
    }
    std::vector<double> before = Elements(A);
    std::string error = walk_test::InterruptOf([&] { SortRtable1D(A, NumericLess, nullptr, 0, 1, c.output, 0, 0); });
    EXPECT_EQ(error, c.interrupted ? "interrupted" : "");
    std::vector<double> after = Elements(A);
    if (!c.interrupted) EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_TRUE(after == before);
  }
}

}  // namespace
