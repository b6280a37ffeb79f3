// Indexing functions: the shape code of every built-in form and the message
// of every malformed one, the checks and normalisations made at creation,
// the storages shapes imply and the storage a walk follows.
#include <gtest/gtest.h>

#include "rtable_model_support.h"

namespace {

using namespace rtable_test;

class IndexingFunctions : public builtin_test::BuiltinTest {};

struct ShapeCase {
  const char *function;
  int code;
  const char *raised;
};

const ShapeCase kShapeCases[] = {
    {"zero", RTABLE_INDEX_ZERO, ""},
    {"band[0, 0]", RTABLE_INDEX_BAND, ""},
    {"band[-1, 3]", RTABLE_INDEX_BAND, ""},
    {"band[2^70, 1]", RTABLE_INDEX_BAND, ""},
    {"constant[1]", RTABLE_INDEX_CONSTANT, ""},
    {"constant[a, b]", RTABLE_INDEX_CONSTANT, ""},
    {"constant[]", RTABLE_INDEX_CONSTANT, ""},
    {"diagonal", RTABLE_INDEX_DIAGONAL, ""},
    {"scalar[5]", RTABLE_INDEX_SCALAR, ""},
    {"scalar[x]", RTABLE_INDEX_SCALAR, ""},
    {"scalar[2, x]", RTABLE_INDEX_SCALAR, ""},
    {"antihermitian", RTABLE_INDEX_ANTIHERMITIAN, ""},
    {"skewhermitian", RTABLE_INDEX_ANTIHERMITIAN, ""},
    {"hermitian", RTABLE_INDEX_HERMITIAN, ""},
    {"Hessenberg[upper]", RTABLE_INDEX_UPPHESSEN, ""},
    {"Hessenberg[lower]", RTABLE_INDEX_LOWHESSEN, ""},
    {"identity", RTABLE_INDEX_IDENTITY, ""},
    {"antisymmetric", RTABLE_INDEX_ANTISYMMETRIC, ""},
    {"skewsymmetric", RTABLE_INDEX_ANTISYMMETRIC, ""},
    {"symmetric", RTABLE_INDEX_SYMMETRIC, ""},
    {"triangular[lower]", RTABLE_INDEX_LOWTRI, ""},
    {"triangular[upper]", RTABLE_INDEX_UPPTRI, ""},
    {"triangular[upper, unit]", RTABLE_INDEX_UNIUPPTRI, ""},
    {"triangular[lower, unit]", RTABLE_INDEX_UNILOWTRI, ""},
    {"unit[0]", RTABLE_INDEX_UNIT, ""},
    {"unit[3]", RTABLE_INDEX_UNIT, ""},
    // user indexing functions: every name not built in
    {"foo", RTABLE_INDEX_USER, ""},
    {"x", RTABLE_INDEX_USER, ""},
    {"z", RTABLE_INDEX_USER, ""},
    {"s", RTABLE_INDEX_USER, ""},
    {"foo[1, 2]", RTABLE_INDEX_USER, ""},
    {"Symmetric", RTABLE_INDEX_USER, ""},
    {"symmetrics", RTABLE_INDEX_USER, ""},
    {"scalars[1]", RTABLE_INDEX_USER, ""},
    {"hessenberg[upper]", RTABLE_INDEX_USER, ""},
    {"triangle[upper]", RTABLE_INDEX_USER, ""},
    {"units[1]", RTABLE_INDEX_USER, ""},
    {"f(x)[1]", RTABLE_INDEX_USER, ""},
    {"\"symmetric\"", RTABLE_INDEX_USER, ""},
    // the plain shapes take no index
    {"symmetric[1]", 0, "symmetric is a not an indexable structure type"},
    {"zero[]", 0, "zero is a not an indexable structure type"},
    {"identity[2]", 0, "identity is a not an indexable structure type"},
    {"skewhermitian[x]", 0, "skewhermitian is a not an indexable structure type"},
    {"diagonal[1]", 0, "diagonal is a not an indexable structure type"},
    {"antisymmetric[1]", 0, "antisymmetric is a not an indexable structure type"},
    {"hermitian[1]", 0, "hermitian is a not an indexable structure type"},
    {"antihermitian[1]", 0, "antihermitian is a not an indexable structure type"},
    {"skewsymmetric[1]", 0, "skewsymmetric is a not an indexable structure type"},
    // Hessenberg and triangular: the names upper, lower and unit, not strings
    {"Hessenberg", 0, "Hessenberg[] expects index of 'upper' or 'lower'"},
    {"Hessenberg[]", 0, "Hessenberg[] expects index of 'upper' or 'lower'"},
    {"Hessenberg[left]", 0, "Hessenberg[] expects index of 'upper' or 'lower'"},
    {"Hessenberg[\"upper\"]", 0, "Hessenberg[] expects index of 'upper' or 'lower'"},
    {"Hessenberg[upper, lower]", 0, "Hessenberg[] expects index of 'upper' or 'lower'"},
    {"triangular", 0, "triangular[] expects index, {upper|lower}{,unit}"},
    {"triangular[]", 0, "triangular[] expects index, {upper|lower}{,unit}"},
    {"triangular[unit, upper]", 0, "triangular[] expects index, {upper|lower}{,unit}"},
    {"triangular[upper, strict]", 0, "triangular[] expects index, {upper|lower}{,unit}"},
    {"triangular[left, unit]", 0, "triangular[] expects index, {upper|lower}{,unit}"},
    {"triangular[upper, \"unit\"]", 0, "triangular[] expects index, {upper|lower}{,unit}"},
    {"triangular[upper, unit, x]", 0, "triangular[] expects index, {upper|lower}{,unit}"},
    {"triangular[\"upper\"]", 0, "triangular[] expects index, {upper|lower}{,unit}"},
    {"triangular[1]", 0, "triangular[] expects index, {upper|lower}{,unit}"},
    {"triangular[left]", 0, "triangular[] expects index of 'upper' or 'lower'"},
    {"triangular[unit]", 0, "triangular[] expects index of 'upper' or 'lower'"},
    {"band", 0, "band[i,j] expects two integer indices"},
    {"band[1]", 0, "band[i,j] expects two integer indices"},
    {"band[1, x]", 0, "band[i,j] expects two integer indices"},
    {"band[1.0, 1]", 0, "band[i,j] expects two integer indices"},
    {"band[1, 2, 3]", 0, "band[i,j] expects two integer indices"},
    {"constant", 0, "constant[v] expects a value, 'v'"},
    {"scalar", 0, "scalar[i,val] expected for Vectors or scalar[val] expected for Matrices"},
    {"scalar[]", 0, "scalar[i,val] expected for Vectors or scalar[val] expected for Matrices"},
    {"scalar[x, 5]", 0, "scalar[i,val] expected for Vectors or scalar[val] expected for Matrices"},
    {"scalar[1, 2, 3]", 0, "scalar[i,val] expected for Vectors or scalar[val] expected for Matrices"},
    {"unit", 0, "unit[j] expects 'j' to be an integer"},
    {"unit[-1]", 0, "unit[j] expects 'j' to be an integer"},
    {"unit[x]", 0, "unit[j] expects 'j' to be an integer"},
    {"unit[1.0]", 0, "unit[j] expects 'j' to be an integer"},
    {"unit[1, 2]", 0, "unit[j] expects 'j' to be an integer"},
    {"unit[-2^70]", 0, "unit[j] expects 'j' to be an integer"},
};

TEST_F(IndexingFunctions, ShapeCodeOfEveryForm) {
  for (const ShapeCase &c : kShapeCases) {
    DAG f = Parse(c.function);
    int code = -99;
    EXPECT_EQ(Raised([&] { code = GetRtableShapeCode(f); }), c.raised) << c.function;
    if (!*c.raised) EXPECT_EQ(code, c.code) << c.function;
  }
}

// The message of a plain shape given an index names it as a string.
TEST_F(IndexingFunctions, PlainShapeMessageCarriesTheNameAsAString) {
  Raised([] { GetRtableShapeCode(Parse("symmetric[1]")); });
  DAG object = LastException(CurrentThreadState());
  ASSERT_TRUE(IsType(object, EXPSEQ) && DagLength(object) >= 4);
  EXPECT_TRUE(IsType(DagOp(object, 3), STRING));
}

TEST_F(IndexingFunctions, HasUserIndexingFunction) {
  const struct {
    std::vector<std::string> functions;
    bool user;
    const char *raised;
  } cases[] = {
      {{}, false, ""},
      {{"symmetric"}, false, ""},
      {{"symmetric", "band[1, 2]", "unit[1]"}, false, ""},
      {{"f"}, true, ""},
      {{"symmetric", "f"}, true, ""},
      {{"f", "symmetric[1]"}, true, ""},  // nothing after the first user function is looked at
      {{"symmetric[1]", "f"}, false, "symmetric is a not an indexable structure type"},
  };
  for (const auto &c : cases) {
    RtableWords w;
    w.functions = c.functions;
    DAG r = HandBuiltRtable(w);
    bool user = !c.user;
    EXPECT_EQ(Raised([&] { user = HasUserIndexingFunction(r); }), c.raised) << c.functions.size();
    if (!*c.raised) EXPECT_EQ(user, c.user) << c.functions.size();
  }
}

// ---------------------------------------------------------------------------
// CheckRtableIndexingFunctions
// ---------------------------------------------------------------------------

struct CheckCase {
  std::vector<std::string> functions;
  int dims;
  int subtype;
  int64_t lower, upper;  // every dimension's bounds
  const char *datatype;  // an option right side, or "" for anything
  const char *checked;   // the sequence afterwards
  const char *raised;
};

const CheckCase kCheckCases[] = {
    // nothing to check
    {{"zero", "diagonal", "f"}, 5, RTABLE_ARRAY, 1, 3, "", "zero, diagonal, f", ""},
    {{"f[1, 2]"}, 0, RTABLE_ARRAY, 1, 3, "", "f[1,2]", ""},
    // scalar: [i, val] for one dimension with i in bounds, [val] for two
    {{"scalar[2, 5]"}, 1, RTABLE_COLUMN, 1, 3, "", "scalar[2,5]", ""},
    {{"scalar[1, 5]"}, 1, RTABLE_COLUMN, 1, 3, "", "scalar[1,5]", ""},
    {{"scalar[3, 5]"}, 1, RTABLE_COLUMN, 1, 3, "", "scalar[3,5]", ""},
    {{"scalar[-2, 5]"}, 1, RTABLE_ARRAY, -2, 0, "", "scalar[-2,5]", ""},
    {{"scalar[4, 5]"}, 1, RTABLE_COLUMN, 1, 3, "", "", "scalar index outside of Vector[column] bounds"},
    {{"scalar[0, 5]"}, 1, RTABLE_ROW, 1, 3, "", "", "scalar index outside of Vector[row] bounds"},
    {{"scalar[2^70, 5]"}, 1, RTABLE_ROW, 1, 3, "", "", "scalar index outside of Vector[row] bounds"},
    {{"scalar[5]"}, 1, RTABLE_COLUMN, 1, 3, "", "", "expected scalar[i,val] for Vectors"},
    {{"scalar[5]"}, 2, RTABLE_MATRIX, 1, 3, "", "scalar[5]", ""},
    {{"scalar[1, 5]"}, 2, RTABLE_MATRIX, 1, 3, "", "", "expected scalar[val] for Matrices"},
    {{"scalar[5]"}, 3, RTABLE_ARRAY, 1, 3, "", "", "scalar indexing is only valid for a 1D or 2D Array"},
    {{"scalar[5]"}, 0, RTABLE_ARRAY, 1, 3, "", "", "scalar indexing is only valid for a 1D or 2D Array"},
    {{"scalar[200]"}, 2, RTABLE_MATRIX, 1, 3, "integer[1]", "", "invalid data-type for this kind of Matrix"},
    {{"scalar[2, x]"}, 1, RTABLE_COLUMN, 1, 3, "float[8]", "", "invalid data-type for this kind of Vector[column]"},
    {{"scalar[100]"}, 2, RTABLE_MATRIX, 1, 3, "integer[1]", "scalar[100]", ""},
    // constant: one value, the datatype checked (also for hardware codes)
    {{"constant[x]"}, 2, RTABLE_MATRIX, 1, 3, "", "constant[x]", ""},
    {{"constant[x]"}, 2, RTABLE_ARRAY, 1, 3, "integer[4]", "", "invalid data-type for this kind of Array"},
    {{"constant[x]"}, 2, RTABLE_MATRIX, 1, 3, "integer", "", "invalid data-type for this kind of Matrix"},
    {{"constant[3]"}, 2, RTABLE_MATRIX, 1, 3, "integer", "constant[3]", ""},
    {{"constant[a, b]"}, 2, RTABLE_ARRAY, 1, 3, "float[8]", "", "invalid data-type for this kind of Array"},
    // antisymmetric and antihermitian: two dimensions, kept under the skew names
    {{"antisymmetric"}, 2, RTABLE_MATRIX, 1, 3, "", "skewsymmetric", ""},
    {{"antihermitian", "skewsymmetric"}, 2, RTABLE_MATRIX, 1, 3, "", "skewhermitian, skewsymmetric", ""},
    {{"antisymmetric"}, 3, RTABLE_ARRAY, 1, 3, "", "", "antisymmetric indexing is only valid for a 2D Array"},
    {{"skewhermitian"}, 1, RTABLE_COLUMN, 1, 3, "", "", "skewhermitian indexing is only valid for a 2D Vector[column]"},
    // identity: at least two dimensions
    {{"identity"}, 2, RTABLE_MATRIX, 1, 3, "", "identity", ""},
    {{"identity"}, 3, RTABLE_ARRAY, 1, 3, "", "identity", ""},
    {{"identity"}, 1, RTABLE_COLUMN, 1, 3, "", "", "identity is undefined for less than 2 dimensions"},
    {{"identity"}, 0, RTABLE_ARRAY, 1, 3, "", "", "identity is undefined for less than 2 dimensions"},
    // unit[j]: one dimension, j within its bounds
    {{"unit[2]"}, 1, RTABLE_COLUMN, 1, 3, "", "unit[2]", ""},
    {{"unit[0]"}, 1, RTABLE_COLUMN, 0, 3, "", "unit[0]", ""},
    {{"unit[0]"}, 1, RTABLE_COLUMN, 1, 3, "", "", "unit index outside of Vector[column] bounds"},
    {{"unit[4]"}, 1, RTABLE_ROW, 1, 3, "", "", "unit index outside of Vector[row] bounds"},
    {{"unit[1]"}, 2, RTABLE_MATRIX, 1, 3, "", "", "unit Vector indexing is only valid for a 1D Matrix"},
    // the two-dimensional shapes
    {{"symmetric", "triangular[lower]"}, 2, RTABLE_MATRIX, 1, 3, "", "symmetric, triangular[lower]", ""},
    {{"symmetric"}, 3, RTABLE_ARRAY, 1, 3, "", "", "symmetric indexing is only valid with 2 dimensions"},
    {{"band[1, 2]"}, 1, RTABLE_COLUMN, 1, 3, "", "", "band[1,2] indexing is only valid with 2 dimensions"},
    {{"hermitian"}, 1, RTABLE_COLUMN, 1, 3, "", "", "hermitian indexing is only valid with 2 dimensions"},
    {{"Hessenberg[upper]"}, 3, RTABLE_ARRAY, 1, 3, "", "", "Hessenberg[upper] indexing is only valid with 2 dimensions"},
    {{"Hessenberg[lower]"}, 1, RTABLE_ARRAY, 1, 3, "", "", "Hessenberg[lower] indexing is only valid with 2 dimensions"},
    {{"triangular[upper, unit]"}, 1, RTABLE_ARRAY, 1, 3, "", "",
     "triangular[upper,unit] indexing is only valid with 2 dimensions"},
    {{"triangular[lower, unit]"}, 4, RTABLE_ARRAY, 1, 3, "", "",
     "triangular[lower,unit] indexing is only valid with 2 dimensions"},
    {{"triangular[upper]"}, 4, RTABLE_ARRAY, 1, 3, "", "", "triangular[upper] indexing is only valid with 2 dimensions"},
    {{"triangular[lower]"}, 4, RTABLE_ARRAY, 1, 3, "", "", "triangular[lower] indexing is only valid with 2 dimensions"},
    // in order: the first failing function decides
    {{"symmetric", "identity"}, 1, RTABLE_COLUMN, 1, 3, "", "", "symmetric indexing is only valid with 2 dimensions"},
    {{"identity", "symmetric"}, 1, RTABLE_COLUMN, 1, 3, "", "", "identity is undefined for less than 2 dimensions"},
    {{"f", "symmetric[1]"}, 2, RTABLE_MATRIX, 1, 3, "", "", "symmetric is a not an indexable structure type"},
};

RtableSettings CheckSettings(const CheckCase &c, int64_t *bounds) {
  RtableSettings s = DefaultSettings();
  s.numDims = c.dims;
  s.subtype = c.subtype;
  s.indexFunctions = FreshSequence(c.functions);
  if (*c.datatype) ParseRtableOptions(Parse(std::string("datatype = ") + c.datatype), &s);
  for (int k = 0; k < 8; k++) {
    bounds[2 * k] = c.lower;
    bounds[2 * k + 1] = c.upper;
  }
  return s;
}

TEST_F(IndexingFunctions, CheckRtableIndexingFunctions) {
  HardwareFloatsScope software("false");
  for (const CheckCase &c : kCheckCases) {
    int64_t bounds[16];
    RtableSettings s = CheckSettings(c, bounds);
    std::string raised = Raised([&] { CheckRtableIndexingFunctions(&s, bounds); });
    EXPECT_EQ(raised, c.raised) << c.functions[0] << " in " << c.dims << " dimensions";
    if (!*c.raised) EXPECT_EQ(Print(s.indexFunctions), c.checked) << c.functions[0];
  }
}

// Parameters are normalised to the datatype on copies of the function and of
// its index sequence: the parsed nodes, which may be shared, stay as they were.
TEST_F(IndexingFunctions, ParametersNormalisedOnCopies) {
  HardwareFloatsScope software("false");
  const struct {
    const char *function;
    int dims;
    const char *datatype;
    const char *normalised;
    DagTypeId valueType;
  } cases[] = {
      {"constant[1/3]", 2, "float[8]", "constant[.333333333333333315]", FLOAT},
      {"constant[1/3]", 2, "float[4]", "constant[.333333333333333315]", FLOAT},
      {"scalar[2]", 2, "float[8]", "scalar[2.]", FLOAT},
      {"scalar[1, 1/4]", 1, "float[8]", "scalar[1,.250000000000000000]", FLOAT},
      {"constant[3]", 2, "complex[8]", "constant[3+0*I]", COMPLEX},
      {"constant[Complex(2, 3)]", 2, "complex[8]", "constant[2+3*I]", COMPLEX},
      {"scalar[1/2]", 2, "float", "scalar[.5000000000]", FLOAT},
      {"scalar[1/2]", 2, "sfloat", "scalar[.5000000000]", FLOAT},
  };
  for (const auto &c : cases) {
    int64_t bounds[16];
    CheckCase cc{{c.function}, c.dims, RTABLE_MATRIX, 1, 3, c.datatype, "", ""};
    RtableSettings s = CheckSettings(cc, bounds);
    DAG original = DagOp(s.indexFunctions, 1);
    DAG originalIndices = DagOp(original, 2);
    DAG originalValue = DagOp(originalIndices, DagLength(originalIndices) - 1);
    EXPECT_EQ(Raised([&] { CheckRtableIndexingFunctions(&s, bounds); }), "") << c.function;
    DAG f = DagOp(s.indexFunctions, 1);
    EXPECT_EQ(Print(f), c.normalised) << c.function << " " << c.datatype;
    EXPECT_NE(f, original) << c.function;
    EXPECT_NE(DagOp(f, 2), originalIndices) << c.function;
    EXPECT_EQ(DagOp(originalIndices, DagLength(originalIndices) - 1), originalValue) << c.function;
    DAG v = DagOp(DagOp(f, 2), DagLength(DagOp(f, 2)) - 1);
    EXPECT_EQ(DagType(v), c.valueType) << c.function;
  }
}

TEST_F(IndexingFunctions, UnchangedParametersKeepTheirNodes) {
  for (const char *datatype : {"", "integer[4]", "complex(sfloat)", "string"}) {
    int64_t bounds[16];
    CheckCase c{{datatype[0] == 's' ? "constant[\"a\"]" : "constant[3]"}, 2, RTABLE_MATRIX, 1, 3, datatype, "", ""};
    RtableSettings s = CheckSettings(c, bounds);
    DAG original = DagOp(s.indexFunctions, 1);
    CheckRtableIndexingFunctions(&s, bounds);
    EXPECT_EQ(DagOp(s.indexFunctions, 1), original) << datatype;
  }
}

// constant[a, b] holds the one value (a, b): the former index sequence.
TEST_F(IndexingFunctions, ConstantOfSeveralIndicesHoldsTheirSequence) {
  for (const char *text : {"constant[a, b]", "constant[]"}) {
    int64_t bounds[16];
    CheckCase c{{text}, 2, RTABLE_MATRIX, 1, 3, "", "", ""};
    RtableSettings s = CheckSettings(c, bounds);
    DAG original = DagOp(s.indexFunctions, 1);
    DAG originalIndices = DagOp(original, 2);
    CheckRtableIndexingFunctions(&s, bounds);
    DAG f = DagOp(s.indexFunctions, 1);
    ASSERT_NE(f, original) << text;
    EXPECT_EQ(DagLength(DagOp(f, 2)), 2u) << text;
    EXPECT_EQ(DagOp(DagOp(f, 2), 1), originalIndices) << text;
    EXPECT_EQ(DagOp(original, 2), originalIndices) << text << ": the parsed node is not changed";
  }
}

// A simplified sequence is shared and was checked when it was made; an empty
// one or a missing one has nothing to check.
TEST_F(IndexingFunctions, SharedOrEmptySequencesAreLeftAlone) {
  int64_t bounds[16] = {1, 3};
  RtableSettings s = DefaultSettings();
  s.numDims = 1;
  s.indexFunctions = Simplify(FreshSequence({"identity", "antisymmetric"}), 1, CurrentThreadState());
  ASSERT_TRUE(IsSimplified(s.indexFunctions));
  DAG before = s.indexFunctions;
  EXPECT_EQ(Raised([&] { CheckRtableIndexingFunctions(&s, bounds); }), "");
  EXPECT_EQ(s.indexFunctions, before);
  EXPECT_EQ(Print(s.indexFunctions), "identity, antisymmetric");
  s.indexFunctions = EmptyExpseq;
  EXPECT_EQ(Raised([&] { CheckRtableIndexingFunctions(&s, bounds); }), "");
  s.indexFunctions = nullptr;
  EXPECT_EQ(Raised([&] { CheckRtableIndexingFunctions(&s, bounds); }), "");
}

// ---------------------------------------------------------------------------
// Storages of shapes
// ---------------------------------------------------------------------------

TEST_F(IndexingFunctions, DefaultStorageOfTheLastFunction) {
  const struct {
    std::vector<std::string> functions;
    int storage;
    int64_t p1, p2;
    const char *raised;
  } cases[] = {
      {{"f"}, RTABLE_RECT, -1, -1, ""},
      {{"band[2, 1]"}, RTABLE_BAND, 2, 1, ""},
      {{"band[0, -3]"}, RTABLE_BAND, 0, -3, ""},
      {{"diagonal"}, RTABLE_DIAG, -1, -1, ""},
      {{"antihermitian"}, RTABLE_UPPTRI, -1, -1, ""},
      {{"skewhermitian"}, RTABLE_UPPTRI, -1, -1, ""},
      {{"hermitian"}, RTABLE_UPPTRI, -1, -1, ""},
      {{"symmetric"}, RTABLE_UPPTRI, -1, -1, ""},
      {{"triangular[upper]"}, RTABLE_UPPTRI, -1, -1, ""},
      {{"Hessenberg[upper]"}, RTABLE_UPPTRIPLUS, -1, -1, ""},
      {{"Hessenberg[lower]"}, RTABLE_LOWTRIPLUS, -1, -1, ""},
      {{"antisymmetric"}, RTABLE_UPPTRIMINUS, -1, -1, ""},
      {{"skewsymmetric"}, RTABLE_UPPTRIMINUS, -1, -1, ""},
      {{"triangular[upper, unit]"}, RTABLE_UPPTRIMINUS, -1, -1, ""},
      {{"triangular[lower]"}, RTABLE_LOWTRI, -1, -1, ""},
      {{"triangular[lower, unit]"}, RTABLE_LOWTRIMINUS, -1, -1, ""},
      {{"zero"}, RTABLE_EMPTY, -1, -1, ""},
      {{"constant[1]"}, RTABLE_EMPTY, -1, -1, ""},
      {{"scalar[1]"}, RTABLE_EMPTY, -1, -1, ""},
      {{"identity"}, RTABLE_EMPTY, -1, -1, ""},
      {{"unit[1]"}, RTABLE_EMPTY, -1, -1, ""},
      {{"symmetric", "triangular[lower]"}, RTABLE_LOWTRI, -1, -1, ""},
      {{"band[1, 1]", "symmetric"}, RTABLE_UPPTRI, -1, -1, ""},
      {{"symmetric", "band[3, 4]"}, RTABLE_BAND, 3, 4, ""},
      {{"symmetric[1]", "f"}, RTABLE_RECT, -1, -1, ""},  // only the last one is looked at
      {{"f", "triangular"}, 0, -1, -1, "triangular[] expects index, {upper|lower}{,unit}"},
  };
  for (const auto &c : cases) {
    DAG functions = FreshSequence(c.functions);
    int64_t p1 = -1, p2 = -1;
    int storage = -99;
    EXPECT_EQ(Raised([&] { storage = DefaultRtableStorageForShape(functions, &p1, &p2); }), c.raised)
        << c.functions.back();
    if (*c.raised) continue;
    EXPECT_EQ(storage, c.storage) << c.functions.back();
    EXPECT_EQ(p1, c.p1) << c.functions.back();
    EXPECT_EQ(p2, c.p2) << c.functions.back();
  }
}

TEST_F(IndexingFunctions, WalkStorage) {
  const struct {
    std::vector<std::string> functions;
    int storage, walk;
  } cases[] = {
      {{}, RTABLE_UPPTRIPLUS, RTABLE_UPPTRIPLUS},
      {{}, RTABLE_SPARSE, RTABLE_SPARSE},
      {{"symmetric", "identity"}, RTABLE_UPPTRI, RTABLE_RECT},
      {{"f"}, RTABLE_DIAG, RTABLE_RECT},
      {{"triangular[upper]"}, RTABLE_BAND, RTABLE_BAND},
      {{"triangular[upper]"}, RTABLE_SCALAR, RTABLE_SCALAR},
      {{"triangular[lower]"}, RTABLE_SPARSE, RTABLE_SPARSE},
      {{"triangular[lower]"}, RTABLE_RECT, RTABLE_RECT},
      {{"triangular[lower]"}, RTABLE_EMPTY, RTABLE_EMPTY},
      {{"symmetric"}, RTABLE_LOWTRI, RTABLE_LOWTRI},
      {{"band[1, 1]"}, RTABLE_UPPTRIPLUS, RTABLE_UPPTRIPLUS},
      // an upper shape over lower storage walks its upper counterpart
      {{"Hessenberg[upper]"}, RTABLE_LOWTRIPLUS, RTABLE_UPPTRIPLUS},
      {{"triangular[upper]"}, RTABLE_LOWTRI, RTABLE_UPPTRI},
      {{"triangular[upper, unit]"}, RTABLE_LOWTRIMINUS, RTABLE_UPPTRIMINUS},
      {{"triangular[upper]"}, RTABLE_UPPTRI, RTABLE_UPPTRI},
      {{"Hessenberg[upper]"}, RTABLE_UPPTRIMINUS, RTABLE_UPPTRIMINUS},
      // and a lower shape over upper storage its lower one
      {{"Hessenberg[lower]"}, RTABLE_UPPTRIPLUS, RTABLE_LOWTRIPLUS},
      {{"triangular[lower]"}, RTABLE_UPPTRI, RTABLE_LOWTRI},
      {{"triangular[lower, unit]"}, RTABLE_UPPTRIMINUS, RTABLE_LOWTRIMINUS},
      {{"triangular[lower]"}, RTABLE_LOWTRIPLUS, RTABLE_LOWTRIPLUS},
      {{"Hessenberg[lower]"}, RTABLE_LOWTRI, RTABLE_LOWTRI},
  };
  for (const auto &c : cases) {
    RtableWords w;
    w.functions = c.functions;
    w.storage = c.storage;
    DAG r = HandBuiltRtable(w);
    EXPECT_EQ(GetRtableWalkStorage(r), c.walk) << c.storage << " " << (c.functions.empty() ? "" : c.functions[0]);
  }
}

TEST_F(IndexingFunctions, Parameters) {
  DAG band = Parse("band[1, 2]");
  EXPECT_EQ(GetIndexingFunctionParams(band), DagOp(band, 2));
  EXPECT_EQ(Print(GetIndexingFunctionParams(Parse("constant[a, b]"))), "a, b");
  EXPECT_EQ(GetIndexingFunctionParams(Parse("symmetric")), EmptyExpseq);
  EXPECT_EQ(GetIndexingFunctionParams(Parse("f")), EmptyExpseq);
}

}  // namespace
