// Tables and arrays: entries through the indexing functions, the bound checks
// of arrays, deletion, and the checks of table and array creation.
#include "builtin_test_support.h"

using namespace builtin_test;

namespace {

class Tables : public BuiltinTest {
 protected:
  DAG Make(int arrayFlag, const std::string &args) { return NewTableOrArray(arrayFlag, Args(args)); }
  DAG Read(DAG t, const std::string &indices) { return ApplyIndexingFunction(Args(indices), naminstall("T"), t, nullptr); }
  void Store(DAG t, const std::string &indices, DAG v) { ApplyIndexingFunction(Args(indices), naminstall("T"), t, v); }
  std::string ReadText(DAG t, const std::string &indices) {
    DAG r = Read(t, indices);
    return r == (DAG)kTableNoEntry ? "none" : Print(r);
  }
};

TEST_F(Tables, PlainTable) {
  DAG t = Make(0, "");
  EXPECT_EQ(ReadText(t, "1"), "none");
  Store(t, "1", naminstall("a"));
  Store(t, "x, y", ImmediateInt(7));
  EXPECT_EQ(ReadText(t, "1"), "a");
  EXPECT_EQ(ReadText(t, "x, y"), "7");
  StoreThroughIndexingFunction(Args("1"), naminstall("T"), t);
  EXPECT_EQ(ReadText(t, "1"), "none");
}

TEST_F(Tables, Antisymmetric) {
  DAG t = Make(0, "antisymmetric");
  Store(t, "2, 1", ImmediateInt(5));
  EXPECT_EQ(ReadText(t, "1, 2"), "-5");
  EXPECT_EQ(ReadText(t, "2, 1"), "5");
  EXPECT_EQ(ReadText(t, "3, 1"), "-T[1,3]");
  EXPECT_EQ(ReadText(t, "1, 3"), "none");
  Store(t, "2, 2", ImmediateInt(0));
  EXPECT_EQ(Raised([&] { Store(t, "2, 2", ImmediateInt(1)); }), "cannot assign non-zero to diagonal entry of antisymmetric");
  StoreThroughIndexingFunction(Args("2, 1"), naminstall("T"), t);
  EXPECT_EQ(ReadText(t, "1, 2"), "none");
}

TEST_F(Tables, SymmetricDiagonalIdentitySparse) {
  DAG s = Make(0, "symmetric");
  Store(s, "b, a", ImmediateInt(3));
  EXPECT_EQ(ReadText(s, "a, b"), "3");
  DAG d = Make(0, "diagonal");
  EXPECT_EQ(ReadText(d, "1, 2"), "0");
  EXPECT_EQ(Raised([&] { Store(d, "1, 2", ImmediateInt(1)); }), "cannot assign to the off-diagonal elements of a diagonal array");
  EXPECT_EQ(Raised([&] { StoreThroughIndexingFunction(Args("1, 2"), naminstall("T"), d); }),
            "cannot assign to the off-diagonal elements of a diagonal array");
  DAG id = Make(1, "identity, 1 .. 3, 1 .. 3");
  EXPECT_EQ(ReadText(id, "3, 3"), "1");
  EXPECT_EQ(ReadText(id, "2, 3"), "0");
  EXPECT_EQ(ReadText(id, "i, i"), "none");
  EXPECT_EQ(Raised([&] { Read(id, "4, 1"); }), "1st index, 4, larger than upper array bound 3");
  EXPECT_EQ(Raised([&] { Store(id, "1, 1", ImmediateInt(1)); }), "cannot assign to an identity matrix");
  EXPECT_EQ(ReadText(Make(0, "sparse = 7"), "q"), "7");
  EXPECT_EQ(ReadText(Make(0, "sparse"), "q"), "0");
}

TEST_F(Tables, ArrayBounds) {
  DAG a = Make(1, "1 .. 3");
  Store(a, "2", ImmediateInt(9));
  EXPECT_EQ(ReadText(a, "2"), "9");
  EXPECT_EQ(ReadText(a, "x"), "none");
  EXPECT_EQ(Raised([&] { Store(a, "x", ImmediateInt(1)); }), "unevaluated array index in assignment");
  EXPECT_EQ(Raised([&] { Read(a, "0"); }), "1st index, 0, smaller than lower array bound 1");
  EXPECT_EQ(Raised([&] { Read(a, "1, 1"); }), "array defined with 1 indices, used with 2 indices");
  EXPECT_EQ(Raised([&] { Read(a, "1/2"); }), "1st index of array is a non-integer constant");
  DAG fromList = Make(1, "[[1, 2, 3], [4, 5, 6]]");
  EXPECT_EQ(Print(DagOp(fromList, 2)), "1 .. 2, 1 .. 3");
  EXPECT_EQ(ReadText(fromList, "2, 1"), "4");
  EXPECT_EQ(ReadText(fromList, "1, 3"), "3");
  DAG shifted = Make(1, "0 .. 1, [a, b]");
  EXPECT_EQ(ReadText(shifted, "0"), "a");
  EXPECT_EQ(ReadText(Make(0, "[x, y]"), "2"), "y");
}

TEST_F(Tables, CreationErrors) {
  struct Case { int arrayFlag; const char *args; const char *message; };
  const Case cases[] = {
      {1, "2 .. 0", "lower>upper bound in array/table creation"},
      {1, "1 .. x", "non-integer ranges in array/table creation"},
      {0, "x = 1", "invalid parameters for creation of table or array"},
      {0, "3", "invalid parameters for creation of table or array"},
      {0, "1 .. 2", "ranges cannot be specified for table definitions"},
      {0, "[a = 1], [b = 2]", "multiple initialization of table/array"},
      {1, "", "needs ranges or initialization list for building arrays"},
  };
  for (const Case &c : cases) EXPECT_EQ(Raised([&] { Make(c.arrayFlag, c.args); }), c.message) << c.args;
  EXPECT_NO_FATAL_FAILURE(Make(1, "1 .. 0"));
}

TEST_F(Tables, InitialEquationsGoThroughTheIndexingFunctions) {
  DAG t = Make(0, "antisymmetric, [(2, 1) = 4]");
  EXPECT_EQ(ReadText(t, "1, 2"), "-4");
  DAG u = Make(0, "[a = 1, b = 2]");
  EXPECT_EQ(ReadText(u, "b"), "2");
  DAG copy = Make(0, "antisymmetric");
  Store(copy, "1, 2", ImmediateInt(1));
  DAG fromTable = NewTableOrArray(0, new2(DagTypeBits(EXPSEQ), copy));
  EXPECT_EQ(ReadText(fromTable, "2, 1"), "-1");
  EXPECT_NE(DagOp(fromTable, 3), DagOp(copy, 3));
}

}  // namespace
