// rtable and Array built from every kind of initializer and option, read back
// element by element through the accessors; the messages of malformed
// constructor calls; rtable_options queries and changes.
#include <gtest/gtest.h>

#include "rtable/accessor_selection.h"
#include "rtable/rtable_bulk.h"
#include "../eval/statement_test_support.h"
#include "rtable_model_support.h"

namespace {

using namespace rtable_test;
using builtin_test::Args;
using builtin_test::Call;
using builtin_test::CallError;
using builtin_test::CallText;

class RtableConstructors : public builtin_test::BuiltinTest {};

constexpr int kRtable = 413, kArray = 254, kRtableOptions = 423, kArrayOptions = 255;

// The bounds, then every element in index order (first index outermost).
std::string Contents(DAG r) {
  std::string out;
  for (int k = 1; k <= RtableNumDims(r); k++)
    out += std::to_string(RtableLowerBound(r, k)) + ".." + std::to_string(RtableUpperBound(r, k)) + " ";
  out += ":";
  ForEachRtableIndex(
      r,
      [](void *o, DAG rt, DAG indices) -> int64_t {
        *static_cast<std::string *>(o) += " " + Print(FetchRtableSeq(rt, indices));
        return 1;
      },
      kRtableRowMajor, &out);
  return out;
}

std::string Built(int code, const std::string &args) {
  std::string out;
  std::string raised = Raised([&] { out = Contents(Call(code, Args(args))); });
  return raised.empty() ? out : "error: " + raised;
}

struct BuildCase {
  int code;
  const char *args;
  const char *contents;
};

const BuildCase kBuildCases[] = {
    // the fill alone: a scalar, the fill option, the datatype's own zeros
    {kRtable, "1..3, 7", "1..3 : 7 7 7"},
    {kRtable, "1..3, 7, fill = 1", "1..3 : 1 1 1"},
    {kRtable, "1..2, datatype = string", "1..2 : \"\" \"\""},
    {kRtable, "1..2, datatype = boolean", "1..2 : false false"},
    {kRtable, "1..2.7", "1..2 : 0 0"},
    {kRtable, "3..2", "3..2 :"},
    {kRtable, "", ": 0"},
    {kRtable, "1..2, datatype = integer[4], fill = -3", "1..2 : -3 -3"},
    // strings
    {kRtable, "\"hello\"", "1..5 : 104 101 108 108 111"},
    {kRtable, "1..5, \"abc\", fill = \"xy\"", "1..5 : 97 98 99 120 121"},
    {kRtable, "1..5, \"abc\", fill = 120", "1..5 : 97 98 99 120 120"},
    {kRtable, "1..3, \"abc\", fill = \"A\"", "1..3 : 97 98 99"},
    // lists: one dimension, longer and shorter than the rtable
    {kRtable, "1..4, [5, 6], fill = 9", "1..4 : 5 6 9 9"},
    {kRtable, "1..2, [5, 6, 7]", "1..2 : 5 6"},
    {kRtable, "[a, b, c]", "1..3 : a b c"},
    {kRtable, "0..2, [a, b]", "0..2 : a b 0"},
    {kRtable, "1..3, [1, 2], datatype = integer[1], fill = 4", "1..3 : 1 2 4"},
    // nested lists
    {kRtable, "[[1, 2, 3], [4, 5, 6]]", "1..2 1..3 : 1 2 3 4 5 6"},
    {kRtable, "[[1, 2, 3], [4, 5, 6]], transpose", "1..3 1..2 : 1 4 2 5 3 6"},
    {kRtable, "[[1, 2], [3]]", "1..2 1..2 : 1 2 3 0"},
    {kRtable, "1..2, 1..3, [[1, 2], 7], fill = f", "1..2 1..3 : 1 2 f 7 f f"},
    {kRtable, "1..1, 1..3, [1, 2, 3], subtype = Matrix", "1..1 1..3 : 1 2 3"},
    {kRtable, "1..1, 1..3, [[1, 2, 3]], subtype = Matrix", "1..1 1..3 : 1 2 3"},
    {kRtable, "1..3, 1..1, [1, 2, 3], subtype = Matrix", "1..3 1..1 : 1 2 3"},
    {kArray, "1..1, 1..2, 1..2, [[1, 2], [3, 4]]", "1..1 1..2 1..2 : 1 2 3 4"},
    {kArray, "1..1, 1..1, 1..2, [[1, 2]]", "1..1 1..1 1..2 : 1 2"},
    {kArray, "1..2, 1..2, 1..2, [[[1, 2], [3, 4]], [[5, 6], [7, 8]]]", "1..2 1..2 1..2 : 1 2 3 4 5 6 7 8"},
    {kArray, "1..2, 1..1, 1..2, [[[1, 2]], [[3]]]", "1..2 1..1 1..2 : 1 2 3 0"},
    {kArray, "1..2, 1..2, 1..2, [[x, [1]], 7]", "1..2 1..2 1..2 : x 0 1 0 0 0 0 0"},
    {kRtable, "1..2, 1..2, [[1, 2], [3, 4]], datatype = float[8]", "1..2 1..2 : 1. 2. 3. 4."},
    // procedures
    {kRtable, "1..3, i -> i^2", "1..3 : 1 4 9"},
    {kRtable, "1..2, 1..3, (i, j) -> 10*i + j", "1..2 1..3 : 11 12 13 21 22 23"},
    {kRtable, "1..2, 1..3, (i, j) -> 10*i + j, transpose", "1..2 1..3 : 11 21 31 12 22 32"},
    {kRtable, "1..3, 1..2, (i, j) -> 10*i + j, subtype = Matrix, transpose", "1..3 1..2 : 11 21 12 22 13 23"},
    {kRtable, "1..2, i -> i + 1/2, datatype = float[8]", "1..2 : 1.5 2.5"},
    {kRtable, "1..3, i -> i, datatype = posint", "1..3 : 1 2 3"},
    {kRtable, "2..3, i -> i^2", "2..3 : 4 9"},
    {kRtable, "0..2, 1..2, (i, j) -> 10*i + j", "0..2 1..2 : 1 2 11 12 21 22"},
    // sets of equations
    {kRtable, "1..3, {1 = a, 3 = b}", "1..3 : a 0 b"},
    {kRtable, "1..2, 1..2, {(1, 2) = x}", "1..2 1..2 : 0 x 0 0"},
    {kRtable, "1..2, {}", "1..2 : 0 0"},
    // tables
    {kRtable, "1..2, table([1 = a, x = b])", "1..2 : a 0"},
    {kRtable, "1..2, 1..2, table([(1, 2) = a, (2, 1) = b, (3, 3) = c])", "1..2 1..2 : 0 a b 0"},
    {kRtable, "1..2, 1..2, table([(1, 2) = a]), subtype = Matrix, transpose", "1..2 1..2 : 0 0 a 0"},
    {kRtable, "1..3, table(symmetric, [1 = a]), fill = z", "1..3 : a z z"},
    // other rtables
    {kRtable, "rtable(1..2, [a, b])", "1..2 : a b"},
    {kRtable, "1..3, rtable(1..2, [a, b]), fill = z", "1..3 : a b z"},
    {kRtable, "rtable(1..2, 1..3, [[1, 2, 3], [4, 5, 6]]), transpose", "1..3 1..2 : 1 4 2 5 3 6"},
    {kRtable, "1..2, rtable(1..2, [1, 2]), datatype = float[8]", "1..2 : 1. 2."},
    {kRtable, "rtable(1..2, [1, 2], datatype = integer[2])", "1..2 : 1 2"},
    {kArray, "rtable(1..2, 1..2, [[1, 2], [3, 4]], subtype = Matrix)", "1..2 1..2 : 1 2 3 4"},
    // a datatype that 0 fails takes the source's upper corner as the pre-fill
    {kRtable, "1..3, rtable(1..2, [a, b]), datatype = symbol", "1..3 : a b b"},
    {kRtable, "1..3, rtable(1..1, [a]), datatype = symbol", "1..3 : a a a"},
    // tables with an indexing function: read through it, transposed when asked,
    // the fill outside the table's bounds
    {kRtable, "1..2, 1..2, table(antisymmetric, [(1, 2) = a]), subtype = Matrix", "1..2 1..2 : 0 a -a 0"},
    {kRtable, "1..2, 1..2, table(antisymmetric, [(1, 2) = a]), subtype = Matrix, transpose", "1..2 1..2 : 0 -a a 0"},
    {kRtable, "1..3, 1..3, array(symmetric, 1..2, 1..2, [(1, 2) = a, (1, 1) = b, (2, 2) = c]), fill = z",
     "1..3 1..3 : b a z a c z z z z"},
    {kRtable, "1..2, 1..3, array(symmetric, 1..2, 1..2, [(1, 2) = a, (1, 1) = b, (2, 2) = c]), fill = z, "
              "subtype = Matrix, transpose",
     "1..2 1..3 : b a z a c z"},
    // a variable holding an old-style array is the initializer, not an indexing function
    {kRtable, "rtable_test_array, readonly", "1..2 : p q"},
};

TEST_F(RtableConstructors, EveryInitializerKindFillsItsPlaces) {
  eval_test::Eval("rtable_test_array := array(1..2, [p, q]):");
  for (const BuildCase &c : kBuildCases)
    EXPECT_EQ(Built(c.code, c.args), c.contents) << (c.code == kArray ? "Array(" : "rtable(") << c.args << ")";
}

TEST_F(RtableConstructors, TheDatatypeAndTheSubtypeOfAnRtableInitializerAreKept) {
  DAG m = Call(kRtable, Args("rtable(1..2, 1..2, [[1, 2], [3, 4]], subtype = Matrix, datatype = integer[2])"));
  EXPECT_EQ(RtableSubtypeCodeOf(m), RTABLE_MATRIX);
  EXPECT_EQ(RtableDatatypeCodeOf(m), RTABLE_INTEGER16);
  DAG a = Call(kArray, Args("rtable(1..2, 1..2, [[1, 2], [3, 4]], subtype = Matrix)"));
  EXPECT_EQ(RtableSubtypeCodeOf(a), RTABLE_ARRAY);
}

TEST_F(RtableConstructors, ReadonlyIsSetAfterTheInitializer) {
  DAG r = Call(kRtable, Args("1..2, [1, 2], readonly"));
  EXPECT_TRUE(RtableIsReadOnly(r));
  EXPECT_EQ(Contents(r), "1..2 : 1 2");
}

// Bit 17 promises that every entry is a number or a string.
TEST_F(RtableConstructors, AnRtableInitializerKeepsTheLiteralOnlyStateTrue) {
  EXPECT_TRUE(RtableIsLiteralOnly(Call(kRtable, Args("1..3, rtable(1..2, [1, 2]), fill = 3"))));
  EXPECT_FALSE(RtableIsLiteralOnly(Call(kRtable, Args("1..3, rtable(1..2, [1, 2]), fill = y"))));
  EXPECT_FALSE(RtableIsLiteralOnly(Call(kRtable, Args("1..2, rtable(1..2, [1, z])"))));
  EXPECT_TRUE(RtableIsLiteralOnly(Call(kRtable, Args("1..2, [\"a\", 1]"))));
  EXPECT_FALSE(RtableIsLiteralOnly(Call(kRtable, Args("1..2, [1, a]"))));
}

struct ErrorCase {
  int code;
  const char *args;
  const char *message;
};

const ErrorCase kErrorCases[] = {
    {kRtable, "1..2, datatype = integer[3]", "n should be 1, 2, 4, or 8 for integer[n]"},
    {kRtable, "1..2, datatype = float[x]", "n should be an integer for float[n]"},
    {kRtable, "1..2, 1..2, storage = triangular[upper, lower]", "invalid arguments upper,lower to triangular[]"},
    {kRtable, "1..2, foo", "argument `foo` is incorrect or out of order"},
    {kRtable, "symmetric", "argument `symmetric` is incorrect or out of order"},
    {kArray, "1..2, 1..2, subtype = Matrix", "argument `subtype = Matrix` is incorrect or out of order"},
    {kRtable, "3..1", "must have a non-negative size in each dimension"},
    {kRtable, "1..x", "integer dimensions required"},
    {kRtable, "foo, 1..2", "indexing function index/foo does not exist"},
    {kRtable, "1..2, [200], datatype = integer[1]", "unable to store '200' when datatype=integer[1]"},
    {kRtable, "1..2, [sin(1)], datatype = float[4]", "unable to store 'sin(1)' when datatype=float[4]"},
    {kRtable, "1..2, 1..2, [[x]], datatype = float[8]", "unable to store 'x' when datatype=float[8]"},
    {kRtable, "symmetric, 1..2, 1..2, (i, j) -> y, datatype = float[8]", "unable to store 'y' when datatype=float[8]"},
    {kRtable, "1..2, i -> y, datatype = integer[4]", "unable to store 'y' when datatype=integer[4]"},
    {kRtable, "1..5, \"abc\"",
     "string is too short for size of rtable and no non-zero fill character was specified"},
    {kRtable, "1..3, [1], datatype = integer[1], fill = \"\"", ""},
    {kRtable, "1..2, 1..2, \"ab\"",
     "string initializer can only be used for a simple one-dimensional rtable with datatype integer[1]"},
    {kRtable, "1..2, f(x)", "cannot handle f(x) as an initializer"},
    {kRtable, "1..2, random(3..1)", "inverted range in random()"},
    {kRtable, "1..2, 1..2, {(1, 1) = a}, transpose", "transpose option is not valid for set initializers"},
    {kRtable, "1..2, {[1] = a}", "left hand side of equations in set initializer must be valid indices"},
    {kRtable, "1..2, 1..2, {1 = a}", "left hand side of equations in set initializer must be valid indices"},
    {kRtable, "1..2, {a}", "set of equations expected for Array initializer"},
    {kRtable, "1..2, {3 = a}", "Array index out of range"},
    {kRtable, "1..2, 1..2, 1..2, rtable(1..2, 1..2)", "specified dimensions do not match initializer dimensions"},
    {kRtable, "1..2, 1..2, transpose", "transpose option is only valid with an initializer"},
    {kRtable, "{1 = a}", "dimensions must be specified with this type of initializer"},
    {kRtable, "1..2, proc(i) error \"boom\" end proc", "boom"},
    {kRtable, "foo, readonly", "indexing function index/foo does not exist"},
    {kRtable, "rtable_test_array, 1..2", "indexing function index/rtable_test_array does not exist"},
    {kRtable, "1..2, x + y", "argument `x+y` is incorrect or out of order"},
    {kRtable, "x + y", "argument `x+y` is incorrect or out of order"},
};

TEST_F(RtableConstructors, MalformedCallsRaiseTheirMessages) {
  for (const ErrorCase &c : kErrorCases) EXPECT_EQ(CallError(c.code, c.args), c.message) << c.args;
}

TEST_F(RtableConstructors, AFailingProcedureInitializerRaisesItsOwnError) {
  EXPECT_EQ(CallError(kRtable, "1..2, proc(i) error \"bad %1\", i end proc"), "bad 1");
}

struct OptionsCase {
  int code;
  const char *rtable;  // arguments of rtable
  const char *query;   // further arguments of rtable_options / ArrayOptions
  const char *answer;  // printed, or "error: " and the message
};

const OptionsCase kOptionsCases[] = {
    {kRtableOptions, "1..2", "", "datatype = anything, subtype = Array, storage = rectangular, order = Fortran_order"},
    {kArrayOptions, "1..2", "", "datatype = anything, storage = rectangular, order = Fortran_order"},
    {kRtableOptions, "1..2, 1..2, datatype = float[8], order = C_order, readonly, attributes = [a, b], subtype = Matrix",
     "", "datatype = float[8], subtype = Matrix, storage = rectangular, order = C_order, readonly, attributes = [a, b]"},
    {kRtableOptions, "1..2, 1..2, storage = sparse[upper]", "storage", "sparse[upper]"},
    {kRtableOptions, "1..2, datatype = integer[2]", "datatype, readonly", "integer[2], false"},
    {kRtableOptions, "1..2", "fill", "0"},
    {kRtableOptions, "1..2, datatype = posint, fill = 3", "fill", "3"},
    {kRtableOptions, "1..2, datatype = float[8]", "fill", "0."},
    {kRtableOptions, "1..2", "attributes", "[]"},
    {kRtableOptions, "1..2, attributes = [a]", "attributes", "[a]"},
    {kRtableOptions, "1..2", "order", "Fortran_order"},
    {kRtableOptions, "1..2", "subtype", "Array"},
    {kRtableOptions, "1..2", "readonly = true, readonly", "true"},
    {kRtableOptions, "1..2", "readonly = false, readonly", "false"},
    {kRtableOptions, "1..2, readonly", "readonly = false", "error: readonly can only be set, not cleared"},
    {kRtableOptions, "1..2", "readonly = 1", "error: invalid value for readonly option"},
    {kRtableOptions, "1..2", "order = C_order, order", "C_order"},
    {kRtableOptions, "1..2", "order = foo", "error: invalid value foo for order option"},
    {kRtableOptions, "1..2", "attributes = [a, b], attributes", "[a, b]"},
    {kRtableOptions, "1..2", "attributes = a", "error: list expected for right side of attributes option"},
    {kRtableOptions, "1..2", "fill = 5, fill, attributes", "5, [_fill = 5]"},
    {kRtableOptions, "1..2", "datatype = float[8]", "error: datatype cannot be changed"},
    {kRtableOptions, "1..2", "storage = sparse", "error: storage cannot be changed"},
    {kRtableOptions, "1..2", "foo", "error: unrecognized option name `foo`"},
    {kRtableOptions, "1..2", "3", "error: option name or name=value expected"},
    {kRtableOptions, "0..2, 3..4", "subtype = Matrix, subtype", "Matrix"},
    {kRtableOptions, "1..2", "subtype = Matrix", "error: 1-dimensional Array cannot be changed to a Matrix"},
    {kRtableOptions, "symmetric, 1..2, 1..2", "subtype = Matrix",
     "error: Array with indexing functions cannot be changed to a Matrix"},
    {kRtableOptions, "0..2", "subtype = Vector[row], subtype", "Vector[row]"},
    {kRtableOptions, "1..2, 1..2", "subtype = Vector[column]", "error: 2-dimensional Array cannot be changed to a Vector"},
    {kRtableOptions, "1..2", "subtype = Vector", "error: invalid value Vector for subtype option"},
    {kRtableOptions, "1..2, subtype = Vector[row]", "subtype = Array, subtype", "Array"},
    {kArrayOptions, "1..2, 1..2, subtype = Matrix", "", "error: Array expected"},
    {kArrayOptions, "1..2", "subtype", "error: unrecognized option name `subtype`"},
};

TEST_F(RtableConstructors, RtableOptionsQueriesAndChanges) {
  for (const OptionsCase &c : kOptionsCases) {
    std::string out;
    std::string raised = Raised([&] {
      DAG r = Call(kRtable, Args(c.rtable));
      DAG args = Args(std::string("x") + (*c.query ? ", " : "") + c.query);
      DagOp(args, 1) = r;
      out = Print(Call(c.code, args));
    });
    EXPECT_EQ(raised.empty() ? out : "error: " + raised, c.answer) << c.rtable << " / " << c.query;
  }
}

TEST_F(RtableConstructors, ASubtypeChangeShiftsTheBoundsToOne) {
  DAG r = Call(kRtable, Args("0..2, 3..4"));
  DAG args = Args("x, subtype = Matrix");
  DagOp(args, 1) = r;
  Call(kRtableOptions, args);
  EXPECT_EQ(Contents(r), "1..3 1..2 : 0 0 0 0 0 0");
  EXPECT_EQ(CallError(kRtableOptions, "5"), "rtable expected");
}

TEST_F(RtableConstructors, OptionChangesReachEveryMemberOfTheRing) {
  DAG r = Call(kRtable, Args("symmetric, 1..2, 1..2"));
  DAG inner = RtableRingLink(r);
  ASSERT_NE(inner, r);
  DAG args = Args("x, readonly = true, order = C_order, attributes = [q]");
  DagOp(args, 1) = r;
  Call(kRtableOptions, args);
  EXPECT_TRUE(RtableIsReadOnly(inner));
  EXPECT_TRUE(RtableIsCOrder(inner));
  EXPECT_EQ(Print(RtableAttributes(inner)), "q");
}

// A user indexing function is copied onto itself at creation: every element
// is read and stored back through index/<name>.
TEST_F(RtableConstructors, CreationCopiesThroughAUserIndexingFunction) {
  eval_test::Eval("rtable_test_calls := 0: `index/ucount` := proc(L, B) global rtable_test_calls; "
                  "rtable_test_calls := rtable_test_calls + 1; if nargs = 3 then op(args[3]) else 0 end if end proc:");
  Call(kRtable, Args("ucount, 1..2, 1..3"));
  EXPECT_EQ(Print(GetNameValue(naminstall("rtable_test_calls"))), "12");
}

constexpr int kTildeArray = 292, kTildeMatrix = 293, kTildeVector = 294;

DAG CallNamed(int code, const char *head, DAG args) {
  return EvalBuiltin(nullptr, args, NewBuiltinProcedure(code), builtin_test::Parse(head), code, CurrentThreadState());
}

TEST_F(RtableConstructors, AViewSharesTheSourcesElements) {
  DAG m = Call(kRtable, Args("1..3, 1..3, (i, j) -> 10*i + j, subtype = Matrix"));
  DAG args = Args("x");
  DagOp(args, 1) = m;
  DAG v = CallNamed(kTildeMatrix, "`~Matrix`", args);
  ASSERT_TRUE(IsType(v, RTABLE));
  EXPECT_NE(v, m);
  EXPECT_EQ(RtableData(v), RtableData(m));
  EXPECT_TRUE(RtableHasExternalData(v));
  EXPECT_EQ(Print(DagOp(RtableAttributes(v), 1)), "source_rtable");
  EXPECT_EQ(DagOp(RtableAttributes(v), 2), m);
  StoreRtableSeq(v, Parse("(2, 3)"), naminstall("w"));
  EXPECT_EQ(Print(FetchRtableSeq(m, Parse("(2, 3)"))), "w");
  // A 1 x 5 Matrix seen as a row Vector, 5 x 1 as a column Vector: views too.
  DAG row = Call(kRtable, Args("1..1, 1..5, [[1, 2, 3, 4, 5]], subtype = Matrix"));
  DagOp(args, 1) = row;
  DAG rv = CallNamed(kTildeVector, "`~Vector`", args);
  EXPECT_EQ(RtableSubtypeCodeOf(rv), RTABLE_ROW);
  EXPECT_EQ(Contents(rv), "1..5 : 1 2 3 4 5");
  EXPECT_EQ(RtableData(rv), RtableData(row));
  // An unoriented Vector of a one-dimensional Array is a row.
  DAG array = Call(kRtable, Args("1..3, [1, 2, 3]"));
  DagOp(args, 1) = array;
  EXPECT_EQ(RtableSubtypeCodeOf(CallNamed(kTildeVector, "`~Vector`", args)), RTABLE_ROW);
  // A new order copies.
  DAG cargs = Args("x, C_order");
  DagOp(cargs, 1) = m;
  DAG c = CallNamed(kTildeMatrix, "`~Matrix`", cargs);
  EXPECT_NE(RtableData(c), RtableData(m));
  EXPECT_EQ(Contents(c), Contents(m));
  EXPECT_TRUE(RtableIsCOrder(c));
}

struct FastCase {
  int code;
  const char *head;
  const char *args;
  const char *contents;  // "NULL" when the fast path declines
};

const FastCase kFastCases[] = {
    {kTildeArray, "`~Array`", "[1, 2, 3], 0..2", "0..2 : 1 2 3"},
    {kTildeArray, "`~Array`", "[1, 2, 3], 0..3", "NULL"},
    {kTildeArray, "`~Array`", "[1, 2, 3], 1..1, 1..1, 1..3", "1..1 1..1 1..3 : 1 2 3"},
    {kTildeArray, "`~Array`", "[1, 2, 3], 1..3, 1..1", "1..3 1..1 : 1 2 3"},
    {kTildeArray, "`~Array`", "[1, 2, 3], 1..2, 1..3", "NULL"},
    {kTildeArray, "`~Array`", "[[1, 2], [3, 4]]", "1..2 1..2 : 1 2 3 4"},
    {kTildeArray, "`~Array`", "[1, 2, 3], 1..1, 1..3", "1..1 1..3 : 1 2 3"},
    {kTildeMatrix, "`~Matrix`", "[1, 2, 3]", "1..1 1..3 : 1 2 3"},
    {kTildeMatrix, "`~Matrix`", "[[1, 2], [3, 4]], square", "1..2 1..2 : 1 2 3 4"},
    {kTildeMatrix, "`~Matrix`", "[[1, 2, 3], [3, 4, 5]], square", "NULL"},
    {kTildeMatrix, "`~Matrix`", "[[1, 2], [3]]", "NULL"},
    {kTildeMatrix, "`~Matrix`", "[1, 2], 0..1", "NULL"},
    {kTildeMatrix, "`~Matrix`", "[[1, 2], [3, 4]], datatype = float[8]", "1..2 1..2 : 1. 2. 3. 4."},
    {kTildeMatrix, "`~Matrix`", "[[1, 2], [3, a]], datatype = float[8]", "NULL"},
    {kTildeMatrix, "`~Matrix`", "[[1, 2], [3, 4]], storage = sparse", "NULL"},
    {kTildeMatrix, "`~Matrix`", "[[1, 2], [3, 4]], band[1]", "NULL"},
    {kTildeMatrix, "`~Matrix`", "[[1, 2], [3, 4]], foo = 1", "NULL"},
    {kTildeVector, "`~Vector`", "[1, 2, 3]", "1..3 : 1 2 3"},
    {kTildeVector, "`~Vector`[column]", "[1, 2, 3], 3", "1..3 : 1 2 3"},
    {kTildeVector, "`~Vector`", "[1, 2, 3], 4", "NULL"},
    {kTildeVector, "`~Vector`", "rtable(1..2, 1..3, [[1, 2, 3], [4, 5, 6]], subtype = Matrix)", "NULL"},
    {kTildeVector, "`~Vector`", "rtable(1..3, 1..1, [[1], [2], [3]], subtype = Matrix)", "1..3 : 1 2 3"},
    {kTildeMatrix, "`~Matrix`", "rtable(1..3, [1, 2, 3], subtype = Vector[column])", "1..3 1..1 : 1 2 3"},
    {kTildeMatrix, "`~Matrix`", "rtable(1..3, [1, 2, 3], subtype = Vector[row])", "1..1 1..3 : 1 2 3"},
    {kTildeArray, "`~Array`", "rtable(0..2, [1, 2, 3]), 5..7", "5..7 : 1 2 3"},
    {kTildeArray, "`~Array`", "rtable(0..2, [1, 2, 3]), 5..8", "NULL"},
    {kTildeArray, "`~Array`", "rtable(0..2, [1, 2, 3]), 1..1, 0..2", "1..1 0..2 : 1 2 3"},
    {kTildeMatrix, "`~Matrix`", "rtable(1..2, 1..2, [[1, 2], [3, 4]], subtype = Matrix), datatype = integer[1]",
     "1..2 1..2 : 1 2 3 4"},
    {kTildeArray, "`~Array`", "array(1..2, [a, b])", "1..2 : a b"},
    {kTildeArray, "`~Array`", "5", "NULL"},
    {kTildeArray, "`~Array`", "[[1, 2], 3]", "1..2 : [1, 2] 3"},
    {kTildeArray, "`~Array`", "[[1, 2], [3]]", "NULL"},
    {kTildeMatrix, "`~Matrix`", "rtable(1..2, 1..2, [[1, 2], [3, 4]], subtype = Matrix), square", "1..2 1..2 : 1 2 3 4"},
    {kTildeMatrix, "`~Matrix`", "rtable(1..2, 1..3, subtype = Matrix), square", "NULL"},
};

TEST_F(RtableConstructors, FastConstructorsBuildOrDecline) {
  for (const FastCase &c : kFastCases) {
    std::string out;
    std::string raised = Raised([&] {
      DAG r = CallNamed(c.code, c.head, Args(c.args));
      out = r == EmptyExpseq ? "NULL" : Contents(r);
    });
    EXPECT_EQ(raised.empty() ? out : "error: " + raised, c.contents) << c.head << "(" << c.args << ")";
  }
  EXPECT_EQ(Raised([&] { CallNamed(kTildeVector, "`~Vector`[diagonal]", Args("[1]")); }),
            "invalid input: unrecognized Vector option diagonal");
  EXPECT_EQ(Raised([&] { CallNamed(kTildeVector, "`~Vector`[row, column]", Args("[1]")); }),
            "invalid input: too many Vector options, row, column");
  EXPECT_EQ(Raised([&] { CallNamed(kTildeMatrix, "`~Matrix`[row]", Args("[1]")); }),
            "invalid input: unexpected options in function name, ~Matrix[row]");
  EXPECT_EQ(Raised([&] { CallNamed(kTildeMatrix, "foo", Args("[1]")); }),
            "invalid input: unrecognized function name, foo");
}

}  // namespace
