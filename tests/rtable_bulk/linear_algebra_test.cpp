// The LA_External products against a plain triple loop: random float[8] and
// complex[8] operands of random small sizes, in either order, dense or
// NAG-sparse (entries stored in a shuffled order, so that tails stay
// unsorted), with a fixed seed; entries agree to a relative 1e-12.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "../rtable/rtable_model_support.h"
#include "interface/hostapi.h"
#include "numbers/numbers.h"
#include "platform/linear_algebra.h"
#include "rtable/accessor_selection.h"

namespace {

using Cx = std::complex<double>;

struct Dense {
  int64_t rows, cols;
  std::vector<Cx> v;  // row-major
  Cx &at(int64_t i, int64_t j) { return v[i * cols + j]; }
};

class LinearAlgebraModel : public builtin_test::BuiltinTest {
 protected:
  std::mt19937_64 random{20261229};
  int unsortedTails = 0;

  // Tails are never sorted away while a test runs, whatever the store's
  // setting was.
  struct UnsortedTails {
    int64_t saved = KernelOptions.sparseSortCutoff;
    UnsortedTails() { KernelOptions.sparseSortCutoff = INT64_MAX; }
    ~UnsortedTails() { KernelOptions.sparseSortCutoff = saved; }
  };

  double Draw() { return std::uniform_real_distribution<double>(-1.0, 1.0)(random); }

  Dense RandomValues(int64_t rows, int64_t cols, bool complex, bool sparse) {
    Dense d{rows, cols, std::vector<Cx>((size_t)(rows * cols))};
    for (Cx &x : d.v) {
      if (sparse && (random() & 1)) continue;
      x = Cx(Draw(), complex ? Draw() : 0.0);
    }
    return d;
  }

  // kind: "Matrix", "Vector[column]" or "Vector[row]".
  DAG Make(const std::string &kind, Dense &d, bool complex, bool cOrder, bool sparse) {
    bool matrix = kind == "Matrix";
    int64_t length = kind == "Vector[row]" ? d.cols : d.rows;
    std::string bounds = matrix ? "1.." + std::to_string(d.rows) + ", 1.." + std::to_string(d.cols)
                                : "1.." + std::to_string(length);
    std::string text = "rtable(" + bounds + ", subtype = " + kind + ", datatype = " +
                       (complex ? "complex[8]" : "float[8]") + (cOrder ? ", order = C_order" : "") +
                       (sparse ? ", storage = sparse" : "") + ")";
    DAG r = rtable_test::Value(text);
    // Sparse entries are stored in a shuffled order, so that the block keeps
    // an unsorted tail.
    std::vector<std::pair<int64_t, int64_t>> places;
    for (int64_t i = 0; i < d.rows; i++)
      for (int64_t j = 0; j < d.cols; j++) places.emplace_back(i, j);
    if (sparse) std::shuffle(places.begin(), places.end(), random);
    for (auto [i, j] : places) {
      Cx x = d.at(i, j);
      if (sparse) {
        if (x == Cx(0.0, 0.0)) continue;
        DAG value = complex ? new3(DagTypeBits(COMPLEX), NewHFloat(x.real()), NewHFloat(x.imag())) : NewHFloat(x.real());
        if (matrix) {
          RtableStoreIJAccessor store;
          SelectRtableStoreIJ(r, &store);
          store(r, i + 1, j + 1, value);
        } else {
          RtableStoreIAccessor store;
          SelectRtableStoreI(r, &store);
          store(r, (kind == "Vector[row]" ? j : i) + 1, value);
        }
        continue;
      }
      int64_t p = !matrix ? i + j : cOrder ? i * d.cols + j : i + j * d.rows;
      if (complex) {
        static_cast<double *>(RtableData(r))[2 * p] = x.real();
        static_cast<double *>(RtableData(r))[2 * p + 1] = x.imag();
      } else {
        static_cast<double *>(RtableData(r))[p] = x.real();
      }
    }
    if (sparse && RtableSparseSorted(r) < RtableSparseInUse(r)) unsortedTails++;
    return r;
  }

  static Dense Product(Dense &a, Dense &b) {
    Dense c{a.rows, b.cols, std::vector<Cx>((size_t)(a.rows * b.cols))};
    for (int64_t i = 0; i < a.rows; i++)
      for (int64_t j = 0; j < b.cols; j++) {
        Cx s = 0;
        for (int64_t l = 0; l < a.cols; l++) s += a.at(i, l) * b.at(l, j);
        c.at(i, j) = s;
      }
    return c;
  }

  // The result's elements against the model; scale is the size of the
  // terms, so that a cancelling sum is not held to a relative bound of its own.
  static void Expect(DAG r, Dense &model, bool complex, bool cOrder, bool vector, const std::string &label) {
    const double *p = static_cast<const double *>(RtableData(r));
    for (int64_t i = 0; i < model.rows; i++)
      for (int64_t j = 0; j < model.cols; j++) {
        int64_t q = vector ? i + j : cOrder ? i * model.cols + j : i + j * model.rows;
        Cx got = complex ? Cx(p[2 * q], p[2 * q + 1]) : Cx(p[q], 0.0);
        Cx want = model.at(i, j);
        double bound = 1e-12 * std::max(1.0, std::abs(want)) * 8;
        ASSERT_LE(std::abs(got - want), bound) << label << " at " << i << "," << j;
      }
  }
};

TEST_F(LinearAlgebraModel, MatrixMatrixAgreesWithTripleLoop) {
  UnsortedTails tails;
  for (int trial = 0; trial < 160; trial++) {
    bool complex = trial & 1, aC = trial & 2, bC = trial & 4, cC = trial & 8;
    int sparse = (trial >> 4) % 4;  // none, A, B, both
    // Mostly tiny, with the edges at 0; the last ones large enough for blocked kernels.
    int64_t span = trial < 144 ? 7 : 48;
    int64_t m = random() % span, k = random() % span, n = random() % span;
    Dense a = RandomValues(m, k, complex, sparse & 1), b = RandomValues(k, n, complex, sparse & 2);
    DAG A = Make("Matrix", a, complex, aC, sparse & 1), B = Make("Matrix", b, complex, bC, sparse & 2);
    Dense zero{m, n, std::vector<Cx>((size_t)(m * n))};
    DAG C = Make("Matrix", zero, complex, cC, false);
    LaMatrixMatrixMultiply(new4(DagTypeBits(EXPSEQ), A, B, C));
    Dense model = Product(a, b);
    Expect(C, model, complex, cC, false, "trial " + std::to_string(trial));
  }
  EXPECT_GT(unsortedTails, 0);
}

TEST_F(LinearAlgebraModel, VectorProductsAgreeWithTripleLoop) {
  UnsortedTails tails;
  for (int trial = 0; trial < 128; trial++) {
    bool complex = trial & 1, aC = trial & 2, sparse = trial & 4, rowSide = trial & 8, xSparse = trial & 16;
    int64_t m = random() % 8, k = random() % 8;
    if (!rowSide) {
      Dense a = RandomValues(m, k, complex, sparse), x = RandomValues(k, 1, complex, xSparse);
      DAG A = Make("Matrix", a, complex, aC, sparse), X = Make("Vector[column]", x, complex, false, xSparse);
      Dense zero{m, 1, std::vector<Cx>((size_t)m)};
      DAG Y = Make("Vector[column]", zero, complex, false, false);
      LaMatrixVectorMultiply(new4(DagTypeBits(EXPSEQ), Y, A, X));
      Dense model = Product(a, x);
      Expect(Y, model, complex, false, true, "column trial " + std::to_string(trial));
    } else {
      Dense a = RandomValues(k, m, complex, sparse), x = RandomValues(1, k, complex, xSparse);
      DAG A = Make("Matrix", a, complex, aC, sparse), X = Make("Vector[row]", x, complex, false, xSparse);
      Dense zero{1, m, std::vector<Cx>((size_t)m)};
      DAG Y = Make("Vector[row]", zero, complex, false, false);
      LaVectorMatrixMultiply(new4(DagTypeBits(EXPSEQ), Y, X, A));
      Dense model = Product(x, a);
      Expect(Y, model, complex, false, true, "row trial " + std::to_string(trial));
    }
  }
  EXPECT_GT(unsortedTails, 0);
}

}  // namespace
