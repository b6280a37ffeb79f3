// rtable_redim and rtable_size on rtables made by rtable: the bounds and
// subtype afterwards, or the message; the fronts' argument checks.
#include <gtest/gtest.h>

#include "rtable_model_support.h"

namespace {

using namespace rtable_test;
using builtin_test::Args;
using builtin_test::Call;
using builtin_test::CallError;
using builtin_test::CallText;

class RtableFronts : public builtin_test::BuiltinTest {};

constexpr int kRtable = 413, kRedim = 424, kSize = 428;

std::string Shape(DAG r) {
  static const char *const kSubtypes[] = {"Array", "Matrix", "column", "row"};
  std::string out = kSubtypes[RtableSubtypeCodeOf(r)];
  for (int k = 1; k <= RtableNumDims(r); k++)
    out += " " + std::to_string(RtableLowerBound(r, k)) + ".." + std::to_string(RtableUpperBound(r, k));
  return out;
}

struct RedimCase {
  const char *rtable;  // arguments of rtable
  const char *specs;   // further arguments of rtable_redim
  const char *after;   // the shape afterwards, or "error: " and the message
};

const RedimCase kRedimCases[] = {
    {"1..3, subtype = Vector[column]", "0..2", "Array 0..2"},
    {"1..3, subtype = Vector[column]", "1..3", "column 1..3"},
    {"1..3, subtype = Vector[row]", "5", "Array 5..7"},
    {"1..3", "-2", "Array -2..0"},
    {"1..3, subtype = Vector[row]", "0..3",
     "error: 1st dimension must be an integer or an integer range of the form N..N+2"},
    {"1..3, subtype = Vector[row]", "x", "error: 1st dimension must be an integer or an integer range of the form N..N+2"},
    {"1..3", "1..x", "error: 1st dimension must be an integer or an integer range of the form N..N+2"},
    {"0..1, 2..4", "Matrix", "Matrix 1..2 1..3"},
    {"0..1, 2..4", "3, 7", "Array 3..4 7..9"},
    {"1..2, 1..3, subtype = Matrix", "1..2", "Matrix 1..2 1..3"},
    {"1..2, 1..3, subtype = Matrix", "1..2, 0..2", "Array 1..2 0..2"},
    {"1..2, 1..3, subtype = Matrix", "1..2, 0..3",
     "error: 2nd dimension must be an integer or an integer range of the form N..N+2"},
    {"1..2, 1..3, subtype = Matrix", "Array", "Array 1..2 1..3"},
    {"0..2", "Vector[row]", "row 1..3"},
    {"0..2", "Vector[column]", "column 1..3"},
    {"0..2", "Vector[diag]", "error: rtable_redim received invalid conversion specification Vector[diag]"},
    {"0..2", "Vector[row, column]", "error: rtable_redim received invalid conversion specification Vector[row,column]"},
    {"0..2, 1..2", "Vector[row]", "error: rtable_redim requires a Vector or 1-dimensional Array to convert to a Vector[row]"},
    {"0..2", "Matrix", "error: rtable_redim requires a 2-dimensional Array to convert to a Matrix"},
    {"symmetric, 1..2, 1..2", "0..1", "error: an rtable with indexing functions cannot be redimensioned"},
    {"1..2", "", "error: invalid input: rtable_redim expects 2 or more arguments, but received 1"},
    {"", "", "Array"},
};

TEST_F(RtableFronts, RedimChangesTheBoundsAndTheSubtypeInPlace) {
  for (const RedimCase &c : kRedimCases) {
    DAG r = Call(kRtable, Args(c.rtable));
    DAG args = Args(std::string("x") + (*c.specs ? ", " : "") + c.specs);
    DagOp(args, 1) = r;
    DAG result = nullptr;
    std::string raised = Raised([&] { result = Call(kRedim, args); });
    EXPECT_EQ(raised.empty() ? Shape(r) : "error: " + raised, c.after) << c.rtable << " / " << c.specs;
    if (raised.empty()) EXPECT_EQ(result, r);
  }
}

TEST_F(RtableFronts, RedimWritesAsItGoes) {
  DAG r = Call(kRtable, Args("1..2, 1..3, subtype = Matrix"));
  DAG args = Args("x, 0..1, 1..2");
  DagOp(args, 1) = r;
  EXPECT_NE(Raised([&] { Call(kRedim, args); }), "");
  EXPECT_EQ(Shape(r), "Array 0..1 1..3");
}

TEST_F(RtableFronts, RedimLeavesTheOtherMembersOfTheRing) {
  DAG r = Call(kRtable, Args("1..2, 1..3, subtype = Matrix"));
  DAG args = Args("x, 0..1");
  DagOp(args, 1) = r;
  Call(kRedim, args);
  EXPECT_EQ(Shape(r), "Array 0..1 1..3");
  EXPECT_EQ(CallError(kRedim, ""), "invalid input: rtable_redim expects 1 or more arguments, but received 0");
  EXPECT_EQ(CallError(kRedim, "5, 1"),
            "invalid input: rtable_redim expects its 1st argument, rt, to be of type rtable, but received 5");
}

TEST_F(RtableFronts, SizeListsTheExtents) {
  EXPECT_EQ(CallText(kSize, "rtable(1..2, 1..3, subtype = Matrix)"), "[2, 3]");
  EXPECT_EQ(CallText(kSize, "rtable()"), "[]");
  EXPECT_EQ(CallText(kSize, "rtable(3..2, 0..4)"), "[0, 5]");
  EXPECT_EQ(CallError(kSize, "5"), "invalid input: rtable_size expects its 1st argument, rt, to be of type rtable, but received 5");
  EXPECT_EQ(CallError(kSize, "rtable(1..2), 1"), "invalid input: rtable_size expects 1 argument, but received 2");
}

struct FrontCase {
  int code;
  const char *args;
  const char *message;
};

const FrontCase kFrontCases[] = {
    {416, "rtable(1..2, readonly = true), inplace", "cannot assign to a read-only Array"},
    {416, "rtable(1..2, readonly = true, subtype = Vector[row]), inplace = true", "cannot assign to a read-only Vector"},
    {416, "rtable(1..2), inplace = 1", "invalid input: rtable_eval does not recognize the option inplace = 1"},
    {416, "rtable(1..2), foo", "invalid input: rtable_eval does not recognize the option foo"},
    {416, "rtable(1..2), inplace, 3", "invalid input: rtable_eval expects 1 or 2 arguments, but received 3"},
    {416, "7", "invalid input: rtable_eval expects its 1st argument, rt, to be of type rtable, but received 7"},
    {419, "rtable(1..2), 1", "invalid input: rtable_is_zero expects 1 argument, but received 2"},
    {419, "x", "invalid input: rtable_is_zero expects its 1st argument, rt, to be of type rtable, but received x"},
    {429, "rtable(1..2)", "only a NAG-sparse Array can have its index vectors sorted"},
    {429, "rtable(1..2), row, 3", "invalid input: rtable_sort_indices expects 1 or 2 arguments, but received 3"},
    {429, "", "invalid input: rtable_sort_indices expects 1 or 2 arguments, but received 0"},
    {429, "x", "invalid input: rtable_sort_indices expects its 1st argument, rt, to be of type rtable, but received x"},
    {430, "f, rtable(1..2)", "invalid input: rtable_zip expects 3 or more arguments, but received 2"},
};

TEST_F(RtableFronts, FrontsCheckTheirArguments) {
  for (const FrontCase &c : kFrontCases) EXPECT_EQ(CallError(c.code, c.args), c.message) << c.code << " " << c.args;
}

}  // namespace
