// The product `.` of random float[8] and complex[8] Matrices and Vectors
// against a plain triple loop, and the duplicate of an rtable: its own data,
// whatever the storage.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "../rtable/rtable_model_support.h"
#include "numbers/numbers.h"
#include "rtable/accessor_selection.h"
#include "rtable/bulk/dot_product.h"
#include "rtable/bulk/duplicate.h"
#include "rtable/rtable_record.h"
#include "rtable/sparse_storage.h"

namespace {

using rtable_test::Print;
using rtable_test::Value;

using Complex = std::complex<double>;

// A random Matrix or Vector of the kind, its entries as text and as numbers.
struct Operand {
  std::string text;
  std::vector<Complex> entries;  // row by row
  int64_t rows, columns;
};

std::string EntryText(Complex z, bool complex) {
  char buffer[96];
  if (complex) snprintf(buffer, sizeof buffer, "Complex(%.17g, %.17g)", z.real(), z.imag());
  else snprintf(buffer, sizeof buffer, "%.17g", z.real());
  return buffer;
}

Operand RandomOperand(std::mt19937_64 &random, const char *subtype, int64_t rows, int64_t columns, bool complex) {
  std::uniform_real_distribution<double> value(-10, 10);
  Operand o{"", {}, rows, columns};
  std::string list;
  for (int64_t i = 0; i < rows; i++) {
    std::string row;
    for (int64_t j = 0; j < columns; j++) {
      Complex z(value(random), complex ? value(random) : 0.0);
      o.entries.push_back(z);
      row += (j ? ", " : "") + EntryText(z, complex);
    }
    if (std::string(subtype) == "Matrix") list += (i ? ", [" : "[") + row + "]";
    else list += (i ? ", " : "") + row;
  }
  std::string bounds = std::string(subtype) == "Matrix"
                           ? "1.." + std::to_string(rows) + ", 1.." + std::to_string(columns) + ", [" + list + "]"
                           : "1.." + std::to_string(rows * columns) + ", [" + list + "]";
  o.text = "rtable(" + bounds + ", subtype = " + subtype + ", datatype = " + (complex ? "complex[8]" : "float[8]") + ")";
  return o;
}

Complex Element(DAG r, int64_t p) {
  if (RtableDatatypeCodeOf(r) == RTABLE_COMPLEX) {
    const double *d = static_cast<const double *>(RtableData(r));
    return {d[2 * p], d[2 * p + 1]};
  }
  return {static_cast<const double *>(RtableData(r))[p], 0.0};
}

class DotProduct : public builtin_test::BuiltinTest {};

TEST_F(DotProduct, RandomHardwareProductsAgreeWithATripleLoop) {
  std::mt19937_64 random(20261229);
  struct Shape {
    const char *left, *right;
  };
  const Shape shapes[] = {{"Matrix", "Matrix"}, {"Matrix", "Vector[column]"}, {"Vector[row]", "Matrix"}};
  for (int round = 0; round < 60; round++) {
    const Shape &shape = shapes[round % 3];
    bool complexA = round % 4 == 1, complexB = round % 4 == 2;
    int64_t m = 1 + random() % 7, k = 1 + random() % 7, n = 1 + random() % 7;
    bool leftMatrix = std::string(shape.left) == "Matrix", rightMatrix = std::string(shape.right) == "Matrix";
    Operand a = RandomOperand(random, shape.left, leftMatrix ? m : 1, k, complexA);
    Operand b = RandomOperand(random, shape.right, k, rightMatrix ? n : 1, complexB);
    DAG result = builtin_dot(3, new3(DagTypeBits(EXPSEQ), Value(a.text), Value(b.text)));
    ASSERT_TRUE(result != nullptr && IsType(result, RTABLE)) << a.text << " . " << b.text;
    EXPECT_EQ(RtableDatatypeCodeOf(result), complexA || complexB ? RTABLE_COMPLEX : RTABLE_FLOAT64);
    int64_t rows = a.rows, columns = b.columns;
    for (int64_t i = 0; i < rows; i++)
      for (int64_t j = 0; j < columns; j++) {
        Complex want = 0;
        double scale = 0;
        for (int64_t t = 0; t < k; t++) {
          want += a.entries[i * k + t] * b.entries[t * columns + j];
          scale += std::abs(a.entries[i * k + t]) * std::abs(b.entries[t * columns + j]);
        }
        // Fortran order: the first index fastest.
        Complex got = Element(result, i + j * rows);
        EXPECT_LE(std::abs(got - want), 1e-12 * scale) << a.text << " . " << b.text << " at " << i << ", " << j;
      }
  }
}

TEST_F(DotProduct, IntegerProductsOfOtherShapesOrCodesDecline) {
  DAG A = Value("rtable(1..2, 1..2, [[100, 100], [1, 1]], subtype = Matrix, datatype = integer[1])");
  EXPECT_EQ(MultiplyIntegerRtables(RTABLE_INTEGER8, A, RTABLE_INTEGER8, Value("rtable(1..2, datatype = integer[1])")),
            nullptr);
  EXPECT_EQ(MultiplyIntegerRtables(RTABLE_DAG, A, RTABLE_DAG, A), nullptr);
}

// ---- DuplicateRtable ----

class Duplicate : public builtin_test::BuiltinTest {};

TEST_F(Duplicate, StoresIntoEitherNeverReachTheOther) {
  const char *layouts[] = {
      "rtable(1..2, 1..2, [[1, 2], [3, 4]], subtype = Matrix)",
      "rtable(1..2, 1..2, [[1, 2], [3, 4]], storage = sparse, subtype = Matrix)",
      "rtable(1..2, 1..2, [[1, 2], [3, 4]], storage = sparse, datatype = float[8], subtype = Matrix)",
      "rtable(1..2, 1..2, [[1., 2], [3, 4]], datatype = complex[8], order = C_order)",
      "rtable(triangular[upper], 1..2, 1..2, [[1, 2], [0, 4]], datatype = integer[4])",
      // A block of one byte.
      "rtable(1..1, 1..2, [[5, 6]], datatype = integer[1])",
  };
  for (const char *layout : layouts) {
    DAG source = Value(layout);
    std::string before = Print(source);
    DAG copy = DuplicateRtable(source);
    EXPECT_NE(copy, source);
    EXPECT_EQ(Print(copy), before) << layout;
    EXPECT_NE(RtableData(copy), RtableData(source)) << layout;
    RtableStoreSeqAccessor store;
    SelectRtableStoreSeq(copy, &store);
    store(copy, new3(DagTypeBits(EXPSEQ), ImmediateInt(1), ImmediateInt(2)), ImmediateInt(9));
    EXPECT_EQ(Print(source), before) << layout;
    SelectRtableStoreSeq(source, &store);
    store(source, new3(DagTypeBits(EXPSEQ), ImmediateInt(1), ImmediateInt(1)), ImmediateInt(7));
    EXPECT_NE(Print(copy), Print(source)) << layout;
  }
}

TEST_F(Duplicate, NagSparseCountsAndExternalData) {
  DAG source = Value("rtable(1..9, {2 = 5., 7 = 3., 4 = 1.}, storage = sparse, datatype = float[8])");
  DAG copy = DuplicateRtable(source);
  EXPECT_EQ(RtableStorageSize(copy), RtableStorageSize(source));
  EXPECT_EQ(RtableSparseInUse(copy), RtableSparseInUse(source));
  EXPECT_EQ(RtableSparseSorted(copy), RtableSparseSorted(source));
  for (int64_t i = 1; i <= 9; i++) EXPECT_EQ(Print(FetchIOnNagSparse(copy, i)), Print(FetchIOnNagSparse(source, i)));
  // Element data the source does not own is copied into a block the copy owns.
  DAG external = Value("rtable(1..3, [1., 2., 3.], datatype = float[8])");
  SetRtableRingExternalData(external, true);
  DAG owned = DuplicateRtable(external);
  EXPECT_FALSE(RtableFlags(owned) & kRtableExternalDataBit);
  EXPECT_NE(RtableData(owned), RtableData(external));
  EXPECT_EQ(Print(owned), Print(external));
  SetRtableRingExternalData(external, false);
}

TEST_F(Duplicate, NoElementDataGivesNone) {
  DAG source = Value("rtable(1..0, 1..3)");
  DAG copy = DuplicateRtable(source);
  EXPECT_EQ(RtableData(source) == nullptr, RtableData(copy) == nullptr);
  EXPECT_EQ(Print(copy), Print(source));
  // A hashed sparse rtable whose table is gone keeps none in its copy.
  DAG hashed = Value("rtable(1..2, 1..2, storage = sparse)");
  SetRtableRingData(hashed, nullptr);
  EXPECT_EQ(RtableData(DuplicateRtable(hashed)), nullptr);
  // A one-byte block is copied too.
  DAG tiny = Value("rtable(1..1, [-5], datatype = integer[1])");
  EXPECT_EQ(Print(DuplicateRtable(tiny)), Print(tiny));
}

TEST_F(Duplicate, HashedTablesAreCopiedByTheirKind) {
  struct Kind {
    TableKind kind;
    DAG (*make)();
    Word *(*insert)(DAG, Word, Word);
    int64_t (*count)(DAG);
  };
  const Kind kinds[] = {
      {kDynHashTable, [] { return DynHashNew(8, 0); }, DynHashInsert, DynHashCount},
      {kCacheTable, [] { return CacheNew(8, 0); }, CacheInsert, CacheCount},
  };
  for (const Kind &k : kinds) {
    DAG source = Value("rtable(1..2, 1..2, storage = sparse, subtype = Matrix)");
    DAG table = k.make();
    k.insert(table, (Word)Value("x"), (Word)ImmediateInt(3));
    SetRtableRingWord(source, kRtableDataWord, (Word)table);
    DAG copy = DuplicateRtable(source);
    DAG copied = (DAG)RtableData(copy);
    ASSERT_NE(copied, table);
    EXPECT_EQ(TableKindOf(copied), k.kind);
    EXPECT_EQ(k.count(copied), 1);
    k.insert(copied, (Word)Value("y"), (Word)ImmediateInt(4));
    EXPECT_EQ(k.count(table), 1);
  }
}

}  // namespace
