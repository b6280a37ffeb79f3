// rtables in sums and products: the datatype and subtype of an element-wise
// sum, its values with operands left alone, the refusals, and what goes to
// the library routines and how their answers come back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/library.h"
#include "numbers/numbers.h"
#include "rtable/accessor_selection.h"
#include "rtable/rtable.h"
#include "rtable_model_support.h"
#include "simplify/simplify.h"

namespace {

using rtable_test::DefaultSettings;
using rtable_test::HardwareFloatsScope;
using rtable_test::Parse;
using rtable_test::Print;
using rtable_test::Raised;
using rtable_test::Value;

class RtableArithmetic : public builtin_test::BuiltinTest {};

_ThreadLocalData *S() { return CurrentThreadState(); }

// A 2 x 2 rtable (a 2-Vector when the options say Vector) made from the
// list text with the options.
DAG Make(const std::vector<std::string> &options, const std::string &list, int dims = 2) {
  RtableSettings s = DefaultSettings();
  for (const std::string &o : options) EXPECT_EQ(ParseRtableOptions(Value(o), &s), 1) << o;
  s.numDims = dims;
  int64_t bounds[4] = {1, 2, 1, 2};
  return CreateRtable(&s, Value(list), bounds, 0);
}

DAG Sum(std::initializer_list<DAG> words) {
  DAG s = newl2(words.size() + 1, DagTypeBits(SUM));
  Word i = 1;
  for (DAG w : words) DagOp(s, i++) = w;
  return s;
}

DAG I(int64_t v) { return ImmediateInt(v); }

// The elements in storage order, printed.
std::string Elements(DAG r) {
  std::string out;
  for (int64_t p = 0; p < RtableStorageSize(r); p++) out += (p ? " " : "") + Print(FetchRtablePos(r, p));
  return out;
}

const char kMatrix[] = "subtype = Matrix";
const char kArray[] = "subtype = Array";
const char kColumn[] = "subtype = Vector[column]";
const char kRow[] = "subtype = Vector[row]";

struct DatatypeCase {
  std::vector<std::string> a, b;
  std::string aList, bList;
  const char *hardware;
  int code;
  std::string expr, elements;
};

TEST_F(RtableArithmetic, ResultDatatypeOfTwoRtables) {
  const std::string ints = "[[1, 2], [3, 4]]", floats = "[[1.5, 2], [3, 4]]";
  const std::vector<DatatypeCase> cases = {
      {{kArray, "datatype = integer[4]"}, {kArray, "datatype = integer[4]"}, ints, ints, "deduced", 0, "anything",
       "2 6 4 8"},
      {{kArray, "datatype = integer[4]"}, {kArray, "datatype = float[8]"}, ints, ints, "true", 6, "anything",
       "2. 6. 4. 8."},
      {{kArray, "datatype = integer[4]"}, {kArray, "datatype = float[8]"}, ints, ints, "false", 0, "sfloat",
       "2. 6. 4. 8."},
      {{kArray, "datatype = float[8]"}, {kArray, "datatype = complex[8]"}, ints, ints, "true", 7, "anything",
       "2.+0.*I 6.+0.*I 4.+0.*I 8.+0.*I"},
      // General Matrices of numbers with floats among them hold doubles; an
      // Array stays general.
      {{kMatrix}, {kMatrix}, floats, ints, "deduced", 6, "anything", "2.5 6. 4. 8."},
      {{kArray}, {kArray}, floats, ints, "deduced", 0, "anything", "2.5 6 4 8"},
      {{kArray}, {kArray, "datatype = integer[4]"}, floats, ints, "deduced", 0, "anything", "2.5 6 4 8"},
      {{kArray, "datatype = float[8]"}, {kArray}, ints, ints, "deduced", 0, "anything", "2. 6. 4. 8."},
      {{kArray, "datatype = complex[8]"}, {kArray}, ints, ints, "deduced", 0, "anything",
       "2.+0.*I 6.+0.*I 4.+0.*I 8.+0.*I"},
      {{kMatrix}, {kMatrix}, "[[x, 2], [3, 4]]", floats, "deduced", 0, "anything", "x+1.5 6 4 8"},
      {{kMatrix}, {kMatrix}, "[[1, 2], [3, 4]]", "[[Complex(1), 2], [3, 4.]]", "deduced", 7, "anything",
       "1.+1.*I 6.+0.*I 4.+0.*I 8.+0.*I"},
  };
  for (const DatatypeCase &c : cases) {
    HardwareFloatsScope hardware(c.hardware);
    DAG a = Make(c.a, c.aList), b = Make(c.b, c.bList);
    std::string before = Elements(a) + "|" + Elements(b);
    DAG r = AddRtableTerms(Sum({a, I(1), b, I(1)}), S());
    ASSERT_TRUE(IsType(r, RTABLE));
    EXPECT_EQ(RtableDatatypeCodeOf(r), c.code) << c.a[1 % c.a.size()] << " " << c.hardware;
    EXPECT_EQ(Print(RtableDatatypeExpr(r)), c.expr) << c.a[1 % c.a.size()] << " " << c.hardware;
    EXPECT_EQ(Elements(r), c.elements) << c.a[1 % c.a.size()] << " " << c.hardware;
    EXPECT_EQ(Elements(a) + "|" + Elements(b), before);
    EXPECT_NE(r, a);
  }
}

TEST_F(RtableArithmetic, CoefficientsAndConstants) {
  HardwareFloatsScope hardware("deduced");
  DAG a = Make({kArray, "datatype = float[8]"}, "[[1, 2], [3, 4]]");
  DAG b = Make({kArray, "datatype = float[8]"}, "[[10, 20], [30, 40]]");
  EXPECT_EQ(Elements(AddRtableTerms(Sum({a, I(2), b, I(-1)}), S())), "-8. -24. -16. -32.");
  EXPECT_EQ(Elements(AddRtableTerms(Sum({a, I(1), b, I(3), I(1), I(1)}), S())), "32. 94. 63. 125.");
  // A coefficient weighs in as a number: halving an integer rtable needs rationals.
  DAG n = Make({kArray, "datatype = integer[4]"}, "[[1, 2], [3, 4]]");
  DAG half = AddRtableTerms(Sum({n, Value("1/2")}), S());
  EXPECT_EQ(RtableDatatypeCodeOf(half), RTABLE_DAG);
  EXPECT_EQ(Elements(half), "1/2 3/2 1 2");
  // An imaginary coefficient of doubles gives complex doubles, products exact.
  DAG c = Make({kArray, "datatype = complex[8]"}, "[[1+2*Complex(1), 2], [3, 4]]");
  DAG turned = AddRtableTerms(Sum({c, Value("Complex(1)")}), S());
  EXPECT_EQ(RtableDatatypeCodeOf(turned), RTABLE_COMPLEX);
  EXPECT_EQ(Elements(turned), "-2.+1.*I 0.+3.*I 0.+2.*I 0.+4.*I");
  DAG c2 = Make({kArray, "datatype = complex[8]"}, "[[2*Complex(1), 2], [3, 4]]");
  EXPECT_EQ(Elements(AddRtableTerms(Sum({c, I(1), c2, I(-1)}), S())), "1.+0.*I 0.+0.*I 0.+0.*I 0.+0.*I");
  EXPECT_EQ(Elements(AddRtableTerms(Sum({c, I(1), c2, I(3)}), S())), "1.+8.*I 12.+0.*I 8.+0.*I 16.+0.*I");
  DAG f = Make({kArray, "datatype = float[8]"}, "[[1, 2], [3, 4]]");
  DAG shifted = AddRtableTerms(Sum({f, I(1), Value("Complex(1)"), I(1)}), S());
  EXPECT_EQ(Elements(shifted), "1.+1.*I 3.+1.*I 2.+1.*I 4.+1.*I");
  // A zero constant leaves the sum of the rtables alone.
  DAG v = Make({kColumn, "datatype = float[8]"}, "[1, 2]", 1);
  EXPECT_EQ(Elements(AddRtableTerms(Sum({v, I(1), Value("0."), I(1)}), S())), "1. 2.");
}

TEST_F(RtableArithmetic, SubtypesAndTheirRefusals) {
  DAG m = Make({kMatrix}, "[[1, 2], [3, 4]]");
  DAG a = Make({kArray}, "[[1, 2], [3, 4]]");
  DAG column = Make({kColumn}, "[1, 2]", 1), row = Make({kRow}, "[1, 2]", 1);
  EXPECT_EQ(Raised([&] { AddRtableTerms(Sum({m, I(1), column, I(1)}), S()); }),
            "a Vector and Matrix cannot be added together");
  EXPECT_EQ(Raised([&] { AddRtableTerms(Sum({column, I(1), m, I(1)}), S()); }),
            "a Vector and Matrix cannot be added together");
  EXPECT_EQ(Raised([&] { AddRtableTerms(Sum({row, I(1), column, I(1)}), S()); }),
            "a row and column Vector cannot be added together");
  EXPECT_EQ(Raised([&] { AddRtableTerms(Sum({column, I(1), I(1), I(1)}), S()); }),
            "a constant cannot be added to a Vector; use +~ for elementwise addition instead of +");
  EXPECT_EQ(RtableSubtypeCodeOf(AddRtableTerms(Sum({m, I(1), a, I(1)}), S())), RTABLE_ARRAY);
  EXPECT_EQ(RtableSubtypeCodeOf(AddRtableTerms(Sum({a, I(1), m, I(1)}), S())), RTABLE_ARRAY);
  EXPECT_EQ(RtableSubtypeCodeOf(AddRtableTerms(Sum({m, I(1), m, I(1)}), S())), RTABLE_MATRIX);
  EXPECT_EQ(RtableSubtypeCodeOf(AddRtableTerms(Sum({row, I(1), row, I(-1)}), S())), RTABLE_ROW);
  // The result subtype is that of the first with the last rtable met.
  EXPECT_EQ(Elements(AddRtableTerms(Sum({a, I(1), I(1), I(1)}), S())), "2 4 3 5");
  EXPECT_EQ(AddRtableTerms(Sum({m, I(1)}), S()), m);
}

// The arguments the library routine was given, kept in data.
DAG Recorded(DAG args, void *data) {
  *static_cast<DAG *>(data) = args;
  return naminstall("answered");
}

DAG AnswerGiven(DAG, void *data) { return static_cast<DAG>(data); }

struct RoutineScope {
  const char *prefix, *name;
  RoutineScope(const char *p, const char *n, LibraryRoutine routine, void *data) : prefix(p), name(n) {
    EXPECT_TRUE(RegisterLibraryRoutine(prefix, name, routine, data));
  }
  ~RoutineScope() { UnregisterLibraryRoutine(prefix, name); }
};

TEST_F(RtableArithmetic, SumsTheLibraryComputes) {
  HardwareFloatsScope hardware("deduced");
  DAG args = nullptr;
  RoutineScope routine("rtable/", "Sum", Recorded, &args);
  DAG m = Make({kMatrix, "datatype = float[8]"}, "[[1, 2], [3, 4]]");
  DAG answered = naminstall("answered");
  // A Matrix plus a constant: the library's, the Matrix handed on unchanged.
  EXPECT_EQ(AddRtableTerms(Sum({m, I(1), I(1), I(1)}), S()), answered);
  ASSERT_TRUE(IsType(args, EXPSEQ));
  EXPECT_EQ(DagLength(args), 3u);
  EXPECT_EQ(Elements(m), "1. 3. 2. 4.");
  // Other bounds and indexing functions, and terms that are no numbers.
  RtableSettings s = DefaultSettings();
  s.numDims = 2;
  int64_t bounds3[4] = {1, 3, 1, 3};
  DAG m3 = CreateRtable(&s, nullptr, bounds3, 0);
  EXPECT_EQ(AddRtableTerms(Sum({m, I(1), m3, I(1)}), S()), answered);
  DAG a = Make({kArray, "datatype = float[8]"}, "[[1, 2], [3, 4]]");
  DAG b = Make({kArray, "datatype = float[8]"}, "[[10, 20], [30, 40]]");
  // Hardware-float Arrays are absorbed into one accumulator; the symbol goes on.
  EXPECT_EQ(AddRtableTerms(Sum({a, I(1), Parse("x"), I(1), b, I(2), I(3), I(1)}), S()), answered);
  ASSERT_EQ(DagLength(args), 3u);
  DAG acc = DagOp(args, 1);
  ASSERT_TRUE(IsType(acc, RTABLE));
  EXPECT_EQ(Elements(acc), "24. 66. 45. 87.");
  EXPECT_EQ(Print(DagOp(args, 2)), "x");
  EXPECT_EQ(Elements(a), "1. 3. 2. 4.");
  EXPECT_EQ(Elements(b), "10. 30. 20. 40.");
  // A complex coefficient scales complex doubles in place of the library.
  DAG z = Make({kArray, "datatype = complex[8]"}, "[[1+2*Complex(1), 2], [3, 4]]");
  AddRtableTerms(Sum({z, Value("3+4*Complex(1)"), Parse("x"), I(1)}), S());
  EXPECT_EQ(Elements(DagOp(args, 1)), "-5.+10.*I 9.+12.*I 6.+8.*I 12.+16.*I");
  // Without hardware floats nothing is absorbed.
  HardwareFloatsScope software("false");
  AddRtableTerms(Sum({a, I(1), Parse("x"), I(1), b, I(1)}), S());
  EXPECT_EQ(DagLength(args), 4u);
}

TEST_F(RtableArithmetic, ProductsAndTheirAnswers) {
  HardwareFloatsScope hardware("deduced");
  DAG a = Make({kArray, "datatype = float[8]"}, "[[1, 2], [3, 4]]");
  DAG m = Make({kMatrix, "datatype = float[8]"}, "[[1, 2], [3, 4]]");
  DAG prod = newl2(7, DagTypeBits(PROD));
  DagOp(prod, 1) = a, DagOp(prod, 2) = I(1), DagOp(prod, 3) = a, DagOp(prod, 4) = I(1);
  DagOp(prod, 5) = I(3), DagOp(prod, 6) = I(1);
  DAG r = MultiplyRtableFactors(prod, S());
  ASSERT_TRUE(IsType(r, RTABLE));
  EXPECT_EQ(Elements(r), "3. 27. 12. 48.");
  EXPECT_EQ(Elements(a), "1. 3. 2. 4.");
  DAG z = Make({kArray, "datatype = complex[8]"}, "[[1+2*Complex(1), 2], [3, 4]]");
  DAG w = Make({kArray, "datatype = complex[8]"}, "[[3+4*Complex(1), 2], [3, 4]]");
  DAG zw = newl2(5, DagTypeBits(PROD));
  DagOp(zw, 1) = z, DagOp(zw, 2) = I(1), DagOp(zw, 3) = w, DagOp(zw, 4) = I(1);
  EXPECT_EQ(Elements(MultiplyRtableFactors(zw, S())), "-5.+10.*I 9.+0.*I 4.+0.*I 16.+0.*I");
  // Two Matrices multiply as Matrices: the library's; (A, 3) is the term 3 A.
  DAG three = new3(DagTypeBits(EXPSEQ), m, I(3));
  RoutineScope routine("rtable/", "Product", AnswerGiven, three);
  DAG mm = newl2(5, DagTypeBits(PROD));
  DagOp(mm, 1) = m, DagOp(mm, 2) = I(1), DagOp(mm, 3) = m, DagOp(mm, 4) = I(1);
  DAG term = MultiplyRtableFactors(mm, S());
  ASSERT_TRUE(IsType(term, SUM));
  EXPECT_EQ(DagLength(term), 3u);
  EXPECT_EQ(DagOp(term, 1), m);
  EXPECT_EQ(DagOp(term, 2), I(3));
}

TEST_F(RtableArithmetic, LibraryAnswersBecomeSumsAndProducts) {
  DAG x = Parse("x"), y = Parse("y");
  DAG seq = new4(DagTypeBits(EXPSEQ), x, Simplify(Sum({y, I(2)}), 1, S()), I(3));
  EXPECT_EQ(Print(SequenceToSumOrProduct(seq, DagTypeBits(SUM), S())), "x+2*y+3");
  DAG pseq = new3(DagTypeBits(EXPSEQ), x, Simplify(Parse("y^3"), 1, S()));
  EXPECT_EQ(Print(SequenceToSumOrProduct(pseq, DagTypeBits(PROD), S())), "x*y^3");
  EXPECT_EQ(SequenceToSumOrProduct(x, DagTypeBits(SUM), S()), x);
  {
    DAG answer = new4(DagTypeBits(EXPSEQ), x, y, I(2));
    RoutineScope routine("rtable/", "Product", AnswerGiven, answer);
    EXPECT_EQ(Print(CallRtableProduct(new2(DagTypeBits(EXPSEQ), x), S())), "2*x*y");
  }
  {
    RoutineScope routine("rtable/", "Power", AnswerGiven, new3(DagTypeBits(EXPSEQ), x, y));
    EXPECT_TRUE(IsType(CallRtablePower(new3(DagTypeBits(EXPSEQ), x, y)), POWER));
  }
  {
    RoutineScope routine("rtable/", "Power", AnswerGiven, new4(DagTypeBits(EXPSEQ), x, y, I(2)));
    EXPECT_EQ(Raised([&] { CallRtablePower(new3(DagTypeBits(EXPSEQ), x, y)); }),
              "more than two (3) operands returned from rtable/Power");
  }
}

// A 3 x 3 band Matrix (or Array) of doubles with its stored slots numbered
// from first, in storage order.
DAG Band(int64_t below, int64_t above, double first, int subtype = RTABLE_MATRIX) {
  RtableSettings s = DefaultSettings();
  s.datatypeCode = RTABLE_FLOAT64;
  s.subtype = subtype;
  s.storage = RTABLE_BAND;
  s.storageParam1 = below, s.storageParam2 = above;
  s.numDims = 2;
  int64_t bounds[4] = {1, 3, 1, 3};
  DAG r = CreateRtable(&s, nullptr, bounds, 0);
  for (int64_t p = 0; p < RtableStorageSize(r); p++) RtableDoubles(r)[p] = first + (double)p;
  return r;
}

// The double at (i, j), 0 where the storage keeps no place.
double At(DAG x, int64_t i, int64_t j) {
  double v = 0.0;
  if (!Raised([&] { v = FloatValue(FetchRtableIJ(x, i, j)); }).empty()) v = 0.0;
  return v;
}

TEST_F(RtableArithmetic, BandStorages) {
  HardwareFloatsScope hardware("deduced");
  // Equal widths: slot by slot, the band kept.
  DAG a = Band(1, 0, 1), b = Band(1, 0, 10);
  DAG r = nullptr;
  EXPECT_EQ(Raised([&] { r = AddRtableTerms(Sum({a, I(1), b, I(1)}), S()); }), "");
  ASSERT_TRUE(IsType(r, RTABLE));
  EXPECT_EQ(RtableStorageCodeOf(r), RTABLE_BAND);
  for (int64_t i = 1; i <= 3; i++)
    for (int64_t j = 1; j <= 3; j++) EXPECT_EQ(At(r, i, j), At(a, i, j) + At(b, i, j)) << i << "," << j;
}

TEST_F(RtableArithmetic, IndexingFunctionsGoToTheLibrary) {
  DAG args = nullptr;
  RoutineScope routine("rtable/", "Sum", Recorded, &args);
  RtableSettings s = DefaultSettings();
  s.subtype = RTABLE_MATRIX;
  s.numDims = 2;
  s.indexFunctions = new2(DagTypeBits(EXPSEQ), naminstall("symmetric"));
  int64_t bounds[4] = {1, 2, 1, 2};
  DAG h = CreateRtable(&s, nullptr, bounds, 0);
  DAG m = Make({kMatrix}, "[[1, 2], [3, 4]]");
  EXPECT_EQ(AddRtableTerms(Sum({m, I(1), h, I(1)}), S()), naminstall("answered"));
  EXPECT_EQ(DagOp(args, 2), h);
}

TEST_F(RtableArithmetic, FastPathTests) {
  HardwareFloatsScope hardware("deduced");
  DAG m = Make({kMatrix, "datatype = float[8]"}, "[[1, 2], [3, 4]]");
  DAG a = Make({kArray, "datatype = float[8]"}, "[[1, 2], [3, 4]]");
  DAG z = Make({kArray, "datatype = complex[8]"}, "[[1, 2], [3, 4]]");
  DAG g = Make({kArray}, "[[1, 2], [3, 4]]");
  DAG third = Value("1/3"), i = Value("Complex(1)"), inf = Value("Float(infinity)");
  // Only Arrays take a constant; any subtype is scaled.
  EXPECT_FALSE(CanUseFastScalarSum(m, third, false, S()));
  EXPECT_TRUE(CanUseFastScalarSum(a, third, false, S()));
  EXPECT_TRUE(CanUseFastScalarProduct(m, third, false, S()));
  EXPECT_FALSE(CanUseFastScalarSum(a, inf, false, S()));
  EXPECT_FALSE(CanUseFastScalarProduct(g, third, false, S()));
  EXPECT_FALSE(CanUseFastScalarSum(a, i, false, S()));
  EXPECT_TRUE(CanUseFastScalarSum(a, i, true, S()));
  EXPECT_TRUE(CanUseFastScalarSum(z, i, false, S()));
  // Two Matrices multiply as Matrices; a Matrix and an Array element-wise.
  EXPECT_TRUE(CanUseFastRtableSum(m, m, false, S()));
  EXPECT_FALSE(CanUseFastRtableProduct(m, m, false, S()));
  EXPECT_TRUE(CanUseFastRtableProduct(m, a, false, S()));
  // The wider datatype must come first unless widening is allowed.
  EXPECT_FALSE(CanUseFastRtableSum(a, z, false, S()));
  EXPECT_TRUE(CanUseFastRtableSum(z, a, false, S()));
  EXPECT_TRUE(CanUseFastRtableSum(a, z, true, S()));
  DAG c = Make({kArray, "datatype = float[8]", "order = C_order"}, "[[1, 2], [3, 4]]");
  EXPECT_FALSE(CanUseFastRtableSum(a, c, false, S()));
  HardwareFloatsScope software("false");
  EXPECT_FALSE(CanUseFastScalarProduct(m, third, false, S()));
  EXPECT_FALSE(CanUseFastRtableSum(m, m, false, S()));
}

}  // namespace
