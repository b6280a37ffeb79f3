// rtable_zip against element loops: random operands of several datatypes,
// storages, orders and bounds zipped with + - * and a procedure, each entry
// of the answer compared with the function applied to the two operands'
// entries read through the accessors; the direct loop of + - * / against the
// hardware function called element by element on special doubles; the
// symmetric datatype join.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <algorithm>

#include "../builtins/builtin_test_support.h"
#include "../rtable/rtable_model_support.h"
#include "hfloat/evalhf.h"
#include "hfloat/hfb_functions.h"
#include "numbers/numbers.h"
#include "rtable/accessor_selection.h"
#include "rtable/bulk/zip.h"
#include "rtable/rtable.h"
#include "rtable/rtable_record.h"
#include "rtable/rtable_small_services.h"

namespace {

using rtable_test::Value;

class RtableZipTest : public builtin_test::BuiltinTest {};

DAG Args(DAG f, DAG a, DAG b, DAG extra = nullptr) {
  DAG s = newl2(extra != nullptr ? 5 : 4, DagTypeBits(EXPSEQ));
  DagOp(s, 1) = f;
  DagOp(s, 2) = a;
  DagOp(s, 3) = b;
  if (extra != nullptr) DagOp(s, 4) = extra;
  return s;
}

const char *kDatatypes[] = {"anything", "integer[1]", "integer[4]", "integer[8]", "float[8]", "complex[8]", "float[4]"};
const char *kStorages[] = {"rectangular", "rectangular, order = C_order", "band[1, 0]", "sparse"};

// The entries, row by row, go to values.
std::string RandomRtable(std::mt19937_64 &rng, int rows, int cols, const char *datatype, const char *storage,
                         std::vector<double> *values) {
  std::string entries = "[";
  for (int i = 1; i <= rows; i++) {
    entries += i > 1 ? ",[" : "[";
    for (int j = 1; j <= cols; j++) {
      int v = (int)(rng() % 7) - 3;
      bool band = std::strncmp(storage, "band", 4) == 0;
      if (band && !(i - j >= 0 && i - j <= 1)) v = 0;
      if (std::strcmp(storage, "sparse") == 0 && rng() % 2 == 0) v = 0;
      entries += (j > 1 ? "," : "") + std::to_string(v);
      values->push_back(v);
    }
    entries += "]";
  }
  entries += "]";
  return "rtable(1.." + std::to_string(rows) + ", 1.." + std::to_string(cols) + ", " + entries +
         ", subtype = Matrix, datatype = " + datatype + ", storage = " + storage + ")";
}

double Real(DAG x) {
  if (IsType(x, COMPLEX)) return ConvertNumberToDouble(DagOp(x, 1));
  return ConvertNumberToDouble(x);
}

TEST_F(RtableZipTest, RandomOperandsAgreeWithAnElementLoop) {
  std::mt19937_64 rng(20261229);
  const char *functions[] = {"`+`", "`-`", "`*`", "(x, y) -> 2*x - y"};
  int trials = 0;
  for (int trial = 0; trial < 240; trial++) {
    const char *da = kDatatypes[rng() % 7], *db = kDatatypes[rng() % 7];
    const char *sa = kStorages[rng() % 4], *sb = kStorages[rng() % 4];
    int k = (int)(rng() % 4);
    int rows = 1 + (int)(rng() % 4), cols = 1 + (int)(rng() % 4);
    std::vector<double> x, y;
    DAG a = Value(RandomRtable(rng, rows, cols, da, sa, &x));
    DAG b = Value(RandomRtable(rng, rows, cols, db, sb, &y));
    DAG f = Value(functions[k]);
    // In place only where A's datatype holds every answer.
    bool inplace = rng() % 2 == 0 && std::strcmp(da, db) == 0;
    DAG r = nullptr;
    std::string error = builtin_test::Raised([&] { r = RtableZip(Args(f, a, b), inplace, false, CurrentThreadState()); });
    ASSERT_EQ(error, "") << da << " " << sa << " with " << db << " " << sb << " f " << functions[k] << " inplace "
                         << inplace;
    ASSERT_TRUE(IsType(r, RTABLE));
    ASSERT_EQ(RtableNumDims(r), 2);
    size_t p = 0;
    for (int i = 1; i <= rows; i++)
      for (int j = 1; j <= cols; j++, p++) {
        double want = k == 0 ? x[p] + y[p] : k == 1 ? x[p] - y[p] : k == 2 ? x[p] * y[p] : 2 * x[p] - y[p];
        double got = Real(FetchRtableIJ(r, i, j));
        ASSERT_EQ(got, want) << da << " " << sa << " with " << db << " " << sb << " f " << functions[k] << " at (" << i
                             << "," << j << ")";
      }
    trials++;
  }
  EXPECT_EQ(trials, 240);
}

TEST_F(RtableZipTest, FillMeetsTheMissingEntriesOfTheShorterOperand) {
  std::mt19937_64 rng(7);
  for (int trial = 0; trial < 40; trial++) {
    int na = 1 + (int)(rng() % 5), nb = 1 + (int)(rng() % 5);
    int la = (int)(rng() % 5) - 2, lb = (int)(rng() % 5) - 2;
    std::string ta = "rtable(" + std::to_string(la) + ".." + std::to_string(la + na - 1) + ", i -> i)";
    std::string tb = "rtable(" + std::to_string(lb) + ".." + std::to_string(lb + nb - 1) + ", i -> 10*i)";
    DAG a = Value(ta), b = Value(tb);
    DAG r = RtableZip(Args(Value("`+`"), a, b, Value("100")), false, false, CurrentThreadState());
    int lo = std::min(la, lb), hi = std::max(la + na - 1, lb + nb - 1);
    ASSERT_EQ(RtableLowerBound(r, 1), lo);
    ASSERT_EQ(RtableUpperBound(r, 1), hi);
    for (int i = lo; i <= hi; i++) {
      double xa = i >= la && i <= la + na - 1 ? i : 100, xb = i >= lb && i <= lb + nb - 1 ? 10 * i : 100;
      ASSERT_EQ(Real(FetchRtableI(r, i)), xa + xb) << ta << " " << tb << " at " << i;
    }
  }
}

// Special doubles: zeros of both signs, infinities, NaNs, the no-imaginary-part
// pattern, denormals and ordinary values.
double Special(std::mt19937_64 &rng) {
  switch (rng() % 9) {
    case 0: return 0.0;
    case 1: return -0.0;
    case 2: return HUGE_VAL;
    case 3: return -HUGE_VAL;
    case 4: return std::nan("");
    case 5: return kIEEENilZero;
    case 6: return 4.9e-324;
    default: return std::ldexp((double)(int64_t)(rng() >> 11) - (double)(1ll << 52), (int)(rng() % 40) - 20);
  }
}

uint64_t Bits(double x) {
  uint64_t u;
  std::memcpy(&u, &x, 8);
  return u;
}

TEST_F(RtableZipTest, DirectLoopGivesTheHardwareFunctionsResults) {
  std::mt19937_64 rng(99);
  struct Op {
    const char *name;
    BinaryHardwareFunction g;
  } ops[] = {{"`+`", hfb_ADD}, {"`-`", hfb_SUB}, {"`*`", hfb_MUL}, {"`/`", hfb_DIV}};
  // More than two of the loop's chunks between its safe points.
  const int n = 140000;
  for (const Op &op : ops) {
    DAG a = Value("rtable(1.." + std::to_string(n) + ", datatype = float[8])");
    DAG b = Value("rtable(1.." + std::to_string(n) + ", datatype = float[8])");
    double *x = RtableDoubles(a), *y = RtableDoubles(b);
    for (int i = 0; i < n; i++) x[i] = Special(rng), y[i] = Special(rng);
    std::vector<double> want(n);
    // The function's real value, a real part that is the no-imaginary-part
    // pattern (no real part at all) stored as 0.
    for (int i = 0; i < n; i++) {
      double re = op.g({x[i], kIEEENilZero}, {y[i], kIEEENilZero}).re;
      want[i] = IsNilZeroPattern(re) ? 0.0 : re;
    }
    DAG r = RtableZip(Args(Value(op.name), a, b), false, false, CurrentThreadState());
    ASSERT_EQ(RtableDatatypeCodeOf(r), RTABLE_FLOAT64);
    const double *z = RtableDoubles(r);
    for (int i = 0; i < n; i++)
      ASSERT_TRUE(Bits(z[i]) == Bits(want[i]) || (std::isnan(z[i]) && std::isnan(want[i])))
          << op.name << " " << x[i] << " " << y[i] << " gave " << z[i] << " not " << want[i];
    // The operands are left as they were.
    EXPECT_EQ(Bits(RtableDoubles(a)[0]), Bits(x[0]));
  }
}

TEST_F(RtableZipTest, JoinIsSymmetricAndHoldsBoth) {
  for (int a = 0; a <= kRtableMaxDatatypeCode; a++)
    for (int b = 0; b <= kRtableMaxDatatypeCode; b++) {
      int j = JoinRtableDatatypes(a, b);
      EXPECT_EQ(j, JoinRtableDatatypes(b, a)) << a << " " << b;
      EXPECT_TRUE(CanHoldRtableDatatype(j, a) && CanHoldRtableDatatype(j, b)) << a << " " << b << " gave " << j;
    }
  EXPECT_EQ(JoinRtableDatatypes(RTABLE_INTEGER32, RTABLE_FLOAT32), RTABLE_FLOAT64);
  EXPECT_EQ(JoinRtableDatatypes(RTABLE_INTEGER16, RTABLE_FLOAT32), RTABLE_FLOAT32);
  EXPECT_EQ(JoinRtableDatatypes(RTABLE_INTEGER64, RTABLE_FLOAT64), RTABLE_DAG);
  EXPECT_EQ(JoinRtableDatatypes(RTABLE_COMPLEX, RTABLE_FLOAT32), RTABLE_COMPLEX);
  EXPECT_EQ(JoinRtableDatatypes(RTABLE_CXDAG, RTABLE_INTEGER8), RTABLE_CXDAG);
  EXPECT_EQ(JoinRtableDatatypes(RTABLE_INTEGER8, 12), RTABLE_DAG);
}

}  // namespace
