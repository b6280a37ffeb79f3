// The search over random rtables of every datatype against a plain model:
// dense Matrices in both orders (the first equal element in storage order),
// NAG-sparse and hashed sparse Matrices (a stored value's index holds it, a
// zero answers the first unstored index in row-major order), and the quick
// refusal of literal-only rtables.
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../rtable/rtable_model_support.h"
#include "product_test_support.h"
#include "platform/hfloat_support.h"
#include "rtable/bulk/nag_sparse.h"
#include "rtable/bulk/search.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"

namespace {

using rtable_test::Value;
using product_test::Term;
using builtin_test::Print;

const char *const kDatatypes[] = {"anything", "complex(sfloat)", "integer[1]", "integer[2]", "integer[4]",
                                  "integer[8]", "float[8]", "complex[8]", "float[4]"};

// The text of an element value of the datatype: small integers, so every
// datatype holds them (floats and complex ones as such).
std::string ElementText(int code, int v) {
  std::string s = std::to_string(v);
  if (code == RTABLE_FLOAT64 || code == RTABLE_FLOAT32) return s + ".";
  if (code == RTABLE_COMPLEX || code == RTABLE_CXDAG) return s + ".";
  return s;
}
// The value searched for, as a caller hands it: simplified.
DAG SearchValue(int code, int v) { return Value(ElementText(code, v)); }

std::string Index(DAG answer) { return answer == nullptr ? "null" : Print(answer); }

class RtableSearch : public builtin_test::BuiltinTest {};

TEST_F(RtableSearch, DenseMatricesAnswerTheFirstEqualElementInStorageOrder) {
  std::mt19937 random(20261229);
  for (int code = 0; code <= kRtableMaxDatatypeCode; code++) {
    for (int order = 0; order < 2; order++) {
      for (int round = 0; round < 6; round++) {
        int rows = 1 + (int)(random() % 4), columns = 1 + (int)(random() % 4);
        std::vector<std::vector<int>> m(rows, std::vector<int>(columns));
        std::string text = "rtable(1.." + std::to_string(rows) + ", 1.." + std::to_string(columns) + ", [";
        for (int i = 0; i < rows; i++) {
          text += i ? ",[" : "[";
          for (int j = 0; j < columns; j++) {
            m[i][j] = (int)(random() % 5) - 2;
            text += (j ? "," : "") + ElementText(code, m[i][j]);
          }
          text += "]";
        }
        text += "], datatype = " + std::string(kDatatypes[code]) + ", order = " + (order ? "C_order" : "Fortran_order") + ")";
        DAG A = Term(text);
        for (int x = -3; x <= 3; x++) {
          std::string expected = "null";
          // Storage order: column by column for Fortran_order, row by row for C_order.
          for (int a = 0; a < (order ? rows : columns) && expected == "null"; a++)
            for (int b = 0; b < (order ? columns : rows) && expected == "null"; b++) {
              int i = order ? a : b, j = order ? b : a;
              if (m[i][j] == x) expected = std::to_string(i + 1) + ", " + std::to_string(j + 1);
            }
          SCOPED_TRACE(text + " searching " + ElementText(code, x));
          EXPECT_EQ(Index(SearchRtable(A, SearchValue(code, x), 1)), expected);
          EXPECT_EQ(SearchRtable(A, SearchValue(code, x), 0) == nullptr, expected == "null");
        }
      }
    }
  }
}

TEST_F(RtableSearch, SparseMatricesFindStoredValuesAndTheirFirstUnstoredIndex) {
  std::mt19937 random(4711);
  for (int code = 0; code <= kRtableMaxDatatypeCode; code++) {
    for (int round = 0; round < 12; round++) {
      int rows = 1 + (int)(random() % 3), columns = 1 + (int)(random() % 3);
      std::set<std::pair<int, int>> stored;
      std::vector<std::vector<int>> m(rows, std::vector<int>(columns, 0));
      std::string text = "rtable(1.." + std::to_string(rows) + ", 1.." + std::to_string(columns) + ", {";
      int entries = (int)(random() % (rows * columns + 1));
      for (int e = 0; e < entries; e++) {
        int i = (int)(random() % rows), j = (int)(random() % columns);
        if (!stored.insert({i, j}).second) continue;
        m[i][j] = 1 + (int)(random() % 3);
        text += (stored.size() > 1 ? ", (" : "(") + std::to_string(i + 1) + ", " + std::to_string(j + 1) +
                ") = " + ElementText(code, m[i][j]);
      }
      text += "}, storage = sparse, datatype = " + std::string(kDatatypes[code]) + ")";
      DAG A = Term(text);
      SCOPED_TRACE(text);
      // Zero: the first index in row-major order without a stored entry.
      std::string zero = "null";
      for (int i = 0; i < rows && zero == "null"; i++)
        for (int j = 0; j < columns && zero == "null"; j++)
          if (!stored.count({i, j})) zero = std::to_string(i + 1) + ", " + std::to_string(j + 1);
      EXPECT_EQ(Index(SearchRtable(A, SearchValue(code, 0), 1)), zero);
      EXPECT_EQ(SearchRtable(A, SearchValue(code, 0), 0) == nullptr, zero == "null");
      if (RtableIsNagSparse(A)) EXPECT_EQ(ValidateNagSparseRtable(A), "");
      for (int x = 1; x <= 4; x++) {
        bool present = false;
        for (auto [i, j] : stored) present = present || m[i][j] == x;
        DAG answer = SearchRtable(A, SearchValue(code, x), 1);
        ASSERT_EQ(answer != nullptr, present) << ElementText(code, x);
        if (answer == nullptr) continue;
        // Stored order is not fixed here: the answer must hold the value.
        int i = (int)ImmediateValue(DagOp(answer, 1)) - 1, j = (int)ImmediateValue(DagOp(answer, 2)) - 1;
        EXPECT_TRUE(stored.count({i, j}) && m[i][j] == x) << Print(answer);
      }
    }
  }
}

TEST_F(RtableSearch, LiteralOnlyRtablesRefuseANameWithoutScanning) {
  DAG A = Term("rtable(1..3, [1, x, 3])");
  EXPECT_EQ(Index(SearchRtable(A, naminstall("x"), 1)), "2");
  // The flag says every entry is a number or a string: a name is refused at
  // once, though it is stored (the flag is trusted, not checked).
  SetRtableRingLiteralOnly(A, true);
  EXPECT_EQ(SearchRtable(A, naminstall("x"), 1), nullptr);
  EXPECT_EQ(Index(SearchRtable(A, ImmediateInt(3), 1)), "3");
  SetRtableRingLiteralOnly(A, false);
}

TEST_F(RtableSearch, TheAnswerShapesTheCallersUnwrap) {
  // Vectors answer one-element sequences; the shape rules of unit and
  // one-dimensional scalar answer bare integers, as does a hashed sparse key.
  EXPECT_EQ(Index(SearchRtable(Term("rtable(1..3, [4, 5, 6])"), ImmediateInt(5), 1)), "2");
  DAG unit = Term("rtable(unit[3], 1..4)");
  EXPECT_TRUE(IsImmediate(SearchRtable(unit, ImmediateInt(1), 0)));
  EXPECT_EQ(Index(SearchRtable(unit, ImmediateInt(1), 0)), "3");
  DAG hashed = Term("rtable(1..4, {3 = q}, storage = sparse)");
  EXPECT_EQ(Index(SearchRtable(hashed, naminstall("q"), 0)), "3");
  EXPECT_EQ(SearchRtable(hashed, ImmediateInt(0), 0), ImmediateInt(1));
  EXPECT_EQ(Index(SearchRtable(hashed, ImmediateInt(0), 1)), "1");
  // The complex[8] zero accepts the no-imaginary-part pattern: the kernel
  // finds the first unstored index for it, as for a plain zero.
  DAG cx = Term("rtable(1..2, {1 = 2.5}, storage = sparse, datatype = complex[8])");
  EXPECT_EQ(Index(SearchRtable(cx, Value("0."), 1)), "2");
  EXPECT_EQ(Index(SearchRtable(cx, Value("2.5"), 1)), "1");
  ComplexFloat64 nil{-0.0, kIEEENilZero};
  EXPECT_EQ(Index(SearchRtableComplex(cx, &nil, 1)), "2");
  ComplexFloat64 nan{0.0, std::bit_cast<double>(uint64_t(0x7FF8000000000001))};
  EXPECT_EQ(SearchRtableComplex(cx, &nan, 1), nullptr);
}

}  // namespace
