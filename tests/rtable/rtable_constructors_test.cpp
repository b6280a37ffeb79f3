// rtable and Array built from every kind of initializer and option, read back
// element by element through the accessors; the messages of malformed
// constructor calls; rtable_options queries and changes.
#include <gtest/gtest.h>

#include "rtable/accessor_selection.h"
#include "rtable/rtable_bulk.h"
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
      [](void *o, DAG rt, DAG indices) {
        *static_cast<std::string *>(o) += " " + Print(FetchRtableSeq(rt, indices));
        return 1;
      },
      &out);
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
};

TEST_F(RtableConstructors, EveryInitializerKindFillsItsPlaces) {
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
    {kRtable, "1..2, random(1..3)", "random initializers is not available yet"},
    {kRtable, "1..2, 1..2, {(1, 1) = a}, transpose", "transpose option is not valid for set initializers"},
    {kRtable, "1..2, {[1] = a}", "left hand side of equations in set initializer must be valid indices"},
    {kRtable, "1..2, 1..2, {1 = a}", "left hand side of equations in set initializer must be valid indices"},
    {kRtable, "1..2, {a}", "set of equations expected for Array initializer"},
    {kRtable, "1..2, {3 = a}", "Array index out of range"},
    {kRtable, "1..2, 1..2, 1..2, rtable(1..2, 1..2)", "specified dimensions do not match initializer dimensions"},
    {kRtable, "1..2, 1..2, transpose", "transpose option is only valid with an initializer"},
    {kRtable, "{1 = a}", "dimensions must be specified with this type of initializer"},
    {kRtable, "1..2, proc(i) error \"boom\" end proc", "boom"},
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

}  // namespace
