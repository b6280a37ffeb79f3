// The expressions of the four codes, the option list of an rtable, and the
// test whether a value suits a datatype without converting it.
#include <gtest/gtest.h>

#include "rtable_model_support.h"

namespace {

using namespace rtable_test;

class RtableCodes : public builtin_test::BuiltinTest {};

TEST_F(RtableCodes, DatatypeExpressions) {
  DAG x = Parse("x");
  const struct {
    int code;
    const char *printed;
    DagTypeId type;
  } cases[] = {
      {RTABLE_CXDAG, "complex(sfloat)", FUNCTION},
      {RTABLE_INTEGER8, "integer[1]", TABLEREF},
      {RTABLE_INTEGER16, "integer[2]", TABLEREF},
      {RTABLE_INTEGER32, "integer[4]", TABLEREF},
      {RTABLE_INTEGER64, "integer[8]", TABLEREF},
      {RTABLE_FLOAT64, "float[8]", TABLEREF},
      {RTABLE_COMPLEX, "complex[8]", TABLEREF},
      {RTABLE_FLOAT32, "float[4]", TABLEREF},
  };
  for (const auto &c : cases) {
    DAG e = MakeRtableDatatypeExpr(c.code, x, false);
    EXPECT_EQ(Print(e), c.printed);
    EXPECT_TRUE(IsType(e, c.type)) << c.printed << ": the hardware forms are indexed names, complex(sfloat) a call";
    EXPECT_FALSE(IsSimplified(e)) << c.printed;
    EXPECT_EQ(Print(MakeRtableDatatypeExpr(c.code, x, true)), std::string("datatype = ") + c.printed);
  }
  // Code 0 answers the expression it is given, the very node.
  DAG type = Parse("list(integer)");
  EXPECT_EQ(MakeRtableDatatypeExpr(RTABLE_DAG, type, false), type);
  EXPECT_EQ(Print(MakeRtableDatatypeExpr(RTABLE_DAG, type, true)), "datatype = list(integer)");
  for (int bad : {9, 31, -1, 100})
    EXPECT_EQ(Raised([&] { MakeRtableDatatypeExpr(bad, x, false); }), "invalid data-type code for an rtable") << bad;
}

TEST_F(RtableCodes, StorageExpressions) {
  const struct {
    int code;
    int64_t p1, p2;
    const char *printed;
  } cases[] = {
      {RTABLE_SPARSE, 7, 0, "sparse"},
      {RTABLE_SPARSE, 0, 1, "sparse[upper]"},
      {RTABLE_SPARSE, 0, 2, "sparse[lower]"},
      {RTABLE_SPARSE, 0, 3, ""},
      {RTABLE_SPARSE, 0, -1, ""},
      {RTABLE_SPARSE_SECOND, 99, 2, "sparse[lower]"},
      {RTABLE_SPARSE_SECOND, 99, 0, "sparse"},
      {RTABLE_EMPTY, 5, 5, "empty"},
      {RTABLE_DIAG, 0, 0, "diagonal"},
      {RTABLE_BAND, 2, 0, "band[2,0]"},
      {RTABLE_BAND, -1, 4611686018427387904, "band[-1,4611686018427387904]"},
      {RTABLE_RECT, 1, 2, "rectangular"},
      {RTABLE_UPPTRI, 0, 0, "triangular[upper]"},
      {RTABLE_UPPTRIMINUS, 0, 0, "triangular[upper,strict]"},
      {RTABLE_UPPTRIPLUS, 0, 0, "Hessenberg[upper]"},
      {RTABLE_LOWTRI, 0, 0, "triangular[lower]"},
      {RTABLE_LOWTRIMINUS, 0, 0, "triangular[lower,strict]"},
      {RTABLE_LOWTRIPLUS, 0, 0, "Hessenberg[lower]"},
      {RTABLE_SCALAR, 0, 0, "scalar"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Print(MakeRtableStorageExpr(c.code, c.p1, c.p2, false)), *c.printed ? c.printed : "NULL") << c.code;
    EXPECT_EQ(Print(MakeRtableStorageExpr(c.code, c.p1, c.p2, true)),
              std::string("storage = ") + (*c.printed ? c.printed : "(NULL)"))
        << c.code;
  }
  EXPECT_EQ(MakeRtableStorageExpr(RTABLE_SPARSE, 0, 5, false), EmptyExpseq);
  for (int bad : {13, 15, -1})
    EXPECT_EQ(Raised([&] { MakeRtableStorageExpr(bad, 0, 0, false); }), "invalid storage code for an rtable") << bad;
}

TEST_F(RtableCodes, SubtypeAndOrderExpressions) {
  const struct {
    int code;
    const char *printed;
  } subtypes[] = {{0, "Array"}, {1, "Matrix"}, {2, "Vector[column]"}, {3, "Vector[row]"}};
  for (const auto &c : subtypes) {
    EXPECT_EQ(Print(MakeRtableSubtypeExpr(c.code, false)), c.printed);
    EXPECT_EQ(Print(MakeRtableSubtypeExpr(c.code, true)), std::string("subtype = ") + c.printed);
  }
  EXPECT_TRUE(IsType(MakeRtableSubtypeExpr(RTABLE_ROW, false), TABLEREF));
  EXPECT_EQ(Print(MakeRtableOrderExpr(RTABLE_FORTRAN, false)), "Fortran_order");
  EXPECT_EQ(Print(MakeRtableOrderExpr(RTABLE_C, false)), "C_order");
  EXPECT_EQ(Print(MakeRtableOrderExpr(RTABLE_C, true)), "order = C_order");
  for (int bad : {4, -1})
    EXPECT_EQ(Raised([&] { MakeRtableSubtypeExpr(bad, false); }), "invalid subtype code for an rtable") << bad;
  for (int bad : {2, -1})
    EXPECT_EQ(Raised([&] { MakeRtableOrderExpr(bad, true); }), "invalid order code for an rtable") << bad;
}

TEST_F(RtableCodes, SfloatIsTheInstalledNameOnly) {
  EXPECT_TRUE(IsSfloatName(naminstall("sfloat")));
  EXPECT_FALSE(IsSfloatName(strinstall("sfloat")));
  EXPECT_FALSE(IsSfloatName(newLocalName("sfloat", nullptr, nullptr)));
  EXPECT_FALSE(IsSfloatName(naminstall("float")));
  EXPECT_FALSE(IsSfloatName(ImmediateInt(3)));
}

struct DescribeCase {
  RtableWords words;
  bool withShape;
  const char *described;
};

TEST_F(RtableCodes, DescribeRtableOptions) {
  RtableWords plain;
  plain.subtype = RTABLE_ARRAY;
  RtableWords readOnly;
  readOnly.readOnly = true;
  readOnly.attributes = {"color = red"};
  RtableWords band;
  band.storage = RTABLE_BAND;
  band.p1 = 2;
  band.p2 = 1;
  band.cOrder = true;
  band.datatype = RTABLE_FLOAT64;  // word 2 is not consulted for a hardware code
  band.datatypeExpr = "foo";
  RtableWords sparse;
  sparse.storage = RTABLE_SPARSE;
  sparse.datatypeExpr = "sfloat";
  sparse.p1 = 12;  // the in-use count is not shown
  sparse.p2 = 1;
  sparse.attributes = {"a", "_fill = 1"};
  sparse.functions = {"symmetric", "band[1, 2]"};
  RtableWords single;  // the last datatype code of the table
  single.datatype = RTABLE_FLOAT32;
  single.dims = 1;
  single.subtype = RTABLE_ROW;
  single.storage = RTABLE_SCALAR;
  RtableWords complex;
  complex.datatype = RTABLE_CXDAG;
  complex.datatypeExpr = "anything";
  complex.functions = {"f"};
  const DescribeCase cases[] = {
      {plain, false, "datatype = anything, storage = rectangular, order = Fortran_order"},
      {plain, true, "datatype = anything, storage = rectangular, order = Fortran_order, shape = []"},
      {readOnly, true,
       "datatype = anything, storage = rectangular, order = Fortran_order, readonly, attributes = [color = red], "
       "shape = []"},
      {band, false, "datatype = float[8], storage = band[2,1], order = C_order"},
      {sparse, false, "datatype = sfloat, storage = sparse[upper], order = Fortran_order, attributes = [a, _fill = 1]"},
      {sparse, true,
       "datatype = sfloat, storage = sparse[upper], order = Fortran_order, attributes = [a, _fill = 1], "
       "shape = [symmetric, band[1,2]]"},
      {single, false, "datatype = float[4], storage = scalar, order = Fortran_order"},
      {complex, true, "datatype = complex(sfloat), storage = rectangular, order = Fortran_order, shape = [f]"},
  };
  for (const DescribeCase &c : cases) {
    DAG r = HandBuiltRtable(c.words);
    DAG d = DescribeRtableOptions(r, c.withShape);
    EXPECT_EQ(Print(d), c.described);
    EXPECT_TRUE(IsSimplified(d)) << c.described;
  }
}

TEST_F(RtableCodes, DescribeRtableOptionsRefusesCodesOutsideTheTables) {
  RtableWords w;
  DAG r = HandBuiltRtable(w);
  SetRtableFlagsWord(r, (RtableFlags(r) & ~(kRtableDatatypeMask << kRtableDatatypeShift)) |
                            (Word(9) << kRtableDatatypeShift));
  EXPECT_EQ(Raised([&] { DescribeRtableOptions(r, false); }), "invalid data-type code for an rtable");
  r = HandBuiltRtable(w);
  SetRtableFlagsWord(r, (RtableFlags(r) & ~(kRtableStorageMask << kRtableStorageShift)) |
                            (Word(13) << kRtableStorageShift));
  EXPECT_EQ(Raised([&] { DescribeRtableOptions(r, false); }), "invalid storage code for an rtable");
}

// ---------------------------------------------------------------------------
// CheckRtableDatatypeValue
// ---------------------------------------------------------------------------

struct ValueCase {
  const char *datatype;  // the expression, for code 0
  int code;
  const char *value;
  bool suits;
};

const ValueCase kValueCases[] = {
    // code 0: the type, anything accepting all; sfloat also numbers and real-valued complex numbers
    {"anything", 0, "x", true},
    {"anything", 0, "sin(x)", true},
    {"integer", 0, "3", true},
    {"integer", 0, "x", false},
    {"integer", 0, "3.0", false},
    {"string", 0, "\"a\"", true},
    {"string", 0, "a", false},
    {"sfloat", 0, "2.5", true},
    {"sfloat", 0, "3", true},
    {"sfloat", 0, "1/3", true},
    {"sfloat", 0, "infinity", true},
    {"sfloat", 0, "-infinity", true},
    {"sfloat", 0, "undefined", true},
    {"sfloat", 0, "Complex(2.5, 0.)", true},
    {"sfloat", 0, "Complex(2, 3)", false},
    {"sfloat", 0, "sqrt(2)", false},
    {"sfloat", 0, "x", false},
    {"list(integer)", 0, "[1, 2]", true},
    {"list(integer)", 0, "[1, x]", false},
    // codes 1 and 7: numbers and complex numbers of numeric parts
    {"anything", 1, "3", true},
    {"anything", 1, "Complex(2, 3)", true},
    {"anything", 1, "Complex(0, 3)", true},
    {"anything", 1, "Complex(1.5, -2/3)", true},
    {"anything", 1, "infinity", true},
    {"anything", 1, "x", false},
    {"anything", 1, "sqrt(2)", false},
    {"anything", 7, "Complex(2, 3)", true},
    {"anything", 7, "-infinity", true},
    {"anything", 7, "x + Complex(0, 1)", false},
    // integers, by range, the lower limit itself allowed
    {"anything", 2, "127", true},
    {"anything", 2, "-128", true},
    {"anything", 2, "128", false},
    {"anything", 2, "-129", false},
    {"anything", 2, "200", false},
    {"anything", 2, "3.0", false},
    {"anything", 2, "1/2", false},
    {"anything", 3, "32767", true},
    {"anything", 3, "-32768", true},
    {"anything", 3, "32768", false},
    {"anything", 3, "-32769", false},
    {"anything", 4, "2^31 - 1", true},
    {"anything", 4, "-2^31", true},
    {"anything", 4, "2^31", false},
    {"anything", 4, "-2^31 - 1", false},
    {"anything", 4, "3.0", false},
    {"anything", 5, "2^63 - 1", true},
    {"anything", 5, "-2^63", true},
    {"anything", 5, "2^63", false},
    {"anything", 5, "-2^63 - 1", false},
    {"anything", 5, "2^62", true},
    {"anything", 5, "-2^62", true},
    {"anything", 5, "x", false},
    // floats: numbers only, nothing evaluated
    {"anything", 6, "3", true},
    {"anything", 6, "1/3", true},
    {"anything", 6, "2.5", true},
    {"anything", 6, "undefined", true},
    {"anything", 6, "sqrt(2)", false},
    {"anything", 6, "Pi", false},
    {"anything", 6, "Complex(1, 1)", false},
    {"anything", 8, "-infinity", true},
    {"anything", 8, "sin(1)", false},
    // no datatype
    {"anything", 9, "3", false},
    {"anything", -1, "3", false},
};

TEST_F(RtableCodes, CheckRtableDatatypeValue) {
  for (const ValueCase &c : kValueCases) {
    DAG type = Parse(c.datatype), value = Value(c.value);
    EXPECT_EQ(CheckRtableDatatypeValue(type, c.code, value), c.suits)
        << c.datatype << " code " << c.code << ": " << c.value;
  }
  // A hardware float is a number as well.
  DAG h = Evalhf("1/3");
  EXPECT_TRUE(CheckRtableDatatypeValue(naminstall("anything"), RTABLE_FLOAT64, h));
  EXPECT_TRUE(CheckRtableDatatypeValue(naminstall("sfloat"), RTABLE_DAG, h));
  EXPECT_FALSE(CheckRtableDatatypeValue(naminstall("anything"), RTABLE_INTEGER64, h));
}

}  // namespace
