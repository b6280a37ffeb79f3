// The printed form of sums and products: signs as subtractions, coefficients
// as factors and fractions, one over a product, POWER nodes shared within a
// call, a unit or an integral moved after the other factors; nodes without
// expression words, names and numbers kept; null from inside a typesetting
// call.
#include "typeset_test_support.h"

#include <string>

using typeset_test::Parsed;

namespace {

std::string Structure(DAG x);

std::string Pairs(DAG x, const char *separator) {
  std::string s;
  for (Word i = 1; i + 1 < DagLength(x); i += 2) {
    if (i > 1) s += ", ";
    s += Structure(DagOp(x, i)) + separator + Structure(DagOp(x, i + 1));
  }
  return s;
}

// The node structure as built: SUM[term:coefficient, ...], PROD[base^exponent,
// ...], POWER(base,exponent); other nodes in their 1-D text.
std::string Structure(DAG x) {
  if (x == nullptr) return "<null>";
  if (IsType(x, SUM)) return "SUM[" + Pairs(x, ":") + "]";
  if (IsType(x, PROD)) return "PROD[" + Pairs(x, "^") + "]";
  if (IsType(x, POWER)) return "POWER(" + Structure(DagOp(x, 1)) + "," + Structure(DagOp(x, 2)) + ")";
  return builtin_test::Print(x);
}

DAG N(const char *text) { return naminstall(text); }
DAG I(int64_t v) { return ImmediateInt(v); }
DAG Sum(std::initializer_list<DAG> words) {
  DAG s = newl2(words.size() + 1, DagTypeBits(SUM));
  Word i = 1;
  for (DAG w : words) DagOp(s, i++) = w;
  return s;
}
DAG Prod(std::initializer_list<DAG> words) {
  DAG s = Sum(words);
  s[0] = (s[0] & ~kTypeMask) | DagTypeBits(PROD);
  return s;
}
DAG Rational(int64_t p, int64_t q) { return new3(DagTypeBits(RATIONAL), I(p), I(q)); }

struct Case {
  const char *what;
  DAG (*make)();
  const char *expected;
  bool same;  // the argument itself comes back
};

const Case kCases[] = {
    {"a - 3 stays", [] { return Sum({N("a"), I(1), I(3), I(-1)}); }, "SUM[a:1, 3:-1]", true},
    {"a + (-3)", [] { return Parsed("a-3"); }, "SUM[a:1, 3:-1]", false},
    {"a + (-3/2)", [] { return Parsed("a-3/2"); }, "SUM[a:1, 3/2:-1]", false},
    {"a + (-2.5)", [] { return Parsed("a-2.5"); }, "SUM[a:1, 2.5:-1]", false},
    {"2 x + y", [] { return Parsed("2*x+y"); }, "SUM[PROD[2^1, x^1]:1, y:1]", false},
    {"-2 x + y", [] { return Parsed("-2*x+y"); }, "SUM[PROD[2^1, x^1]:-1, y:1]", false},
    {"a + b/2", [] { return Parsed("a+b/2"); }, "SUM[a:1, PROD[2^-1, b^1]:1]", false},
    {"x^2 + x/2, x repeated", [] { return Parsed("x^2+x/2"); }, "SUM[PROD[POWER(x,2)^1]:1, PROD[1/2^1, x^1]:1]",
     false},
    {"a - 2/3 b", [] { return Parsed("a-2/3*b"); }, "SUM[a:1, PROD[2^1, 3^-1, b^1]:-1]", false},
    {"a + 3/4 b c, a product term", [] { return Parsed("a+3/4*b*c"); },
     "SUM[a:1, PROD[3^1, 4^-1, b^1, c^1]:1]", false},
    {"a + 1/2 f(b), no plain term", [] { return Parsed("a+f(b)/2"); }, "SUM[a:1, PROD[1/2^1, f(b)^1]:1]", false},
    {"a - 5/2 b c, no plain term", [] { return Parsed("a-5/2*b*f(c)"); }, "SUM[a:1, PROD[5/2^1, b^1, f(c)^1]:-1]",
     false},
    {"a float coefficient", [] { return Parsed("2.5*x+y"); }, "SUM[PROD[2.5^1, x^1]:1, y:1]", false},
    {"a name coefficient stays", [] { return Sum({N("a"), I(1), N("b"), N("c")}); }, "SUM[a:1, b:c]", true},
    {"a negative sum coefficient that is no number stays",
     [] { return Sum({N("a"), I(1), N("b"), Parsed("-c")}); }, "SUM[a:1, b:SUM[c:-1]]", true},
    {"x^(-1) y^(-2)", [] { return Parsed("1/(x*y^2)"); }, "PROD[1^1, PROD[x^1, POWER(y,2)^1]^-1]", false},
    {"1/x", [] { return Prod({N("x"), I(-1)}); }, "PROD[1^1, x^-1]", false},
    {"x^2 y^(-1) keeps its powers", [] { return Parsed("x^2/y"); }, "PROD[x^2, y^-1]", true},
    {"x^2 y^(1/2) keeps the root", [] { return Parsed("x^2*y^(1/2)"); }, "PROD[POWER(x,2)^1, y^1/2]", false},
    {"x y is itself", [] { return Parsed("x*y"); }, "PROD[x^1, y^1]", true},
    {"a unit after the other factors",
     [] { return Prod({I(3), I(1), N("m"), I(1), Parsed("Unit(kg)"), I(1), N("s"), I(-1)}); },
     "SUM[Unit(kg):PROD[3^1, m^1, s^-1]]", false},
    {"3 m Unit(kg)/s from the simplifier", [] { return Parsed("3*m*Unit(kg)/s"); },
     "SUM[SUM[Unit(kg):PROD[3^1, m^1, s^-1]]:1]", false},
    {"the first unit wins", [] { return Parsed("Unit(kg)*Unit(m)/s"); },
     "SUM[Unit(kg):PROD[Unit(m)^1, s^-1]]", false},
    {"an integral after the other factors", [] { return Parsed("Int(f(x),x)/s"); },
     "SUM[Int(f(x),x):PROD[s^-1]]", false},
    {"an integral squared", [] { return Parsed("Int(f(x),x)^2/s"); },
     "SUM[PROD[POWER(Int(f(x),x),2)^1]:PROD[s^-1]]", false},
    {"two integrals: none moved", [] { return Parsed("Int(f(x),x)*int(g(x),x)/s"); },
     "PROD[Int(f(x),x)^1, int(g(x),x)^1, s^-1]", true},
    {"an integral in the denominator: none moved", [] { return Parsed("t/Int(f(x),x)"); }, "", true},
    {"strings stay", [] { return (DAG)strinstall("a b"); }, "\"a b\"", true},
    {"names stay", [] { return N("x"); }, "x", true},
    {"rationals stay", [] { return Rational(-2, 3); }, "-2/3", true},
    {"integers stay", [] { return I(-7); }, "-7", true},
    {"calls are rewritten inside", [] { return Parsed("f(-2*x+y)"); }, "f(-2*x+y)", false},
};

TEST(PrintedForm, EdgeCases) {
  for (const Case &c : kCases) {
    DAG x = c.make();
    DAG r = PrintDenormalize(x);
    if (c.expected[0] != 0) EXPECT_EQ(Structure(r), c.expected) << c.what;
    EXPECT_EQ(r == x, c.same) << c.what << ": " << Structure(r);
  }
}

// The call's coefficient product is rewritten too, and no new node is marked
// simplified (the simplifier would fold it back).
TEST(PrintedForm, NewNodesAreNotSimplified) {
  DAG r = PrintDenormalize(Parsed("f(-2*x+y)"));
  ASSERT_TRUE(IsType(r, FUNCTION));
  DAG sum = DagOp(DagOp(r, 2), 1);
  EXPECT_EQ(Structure(sum), "SUM[PROD[2^1, x^1]:-1, y:1]");
  EXPECT_FALSE(IsSimplified(r));
  EXPECT_FALSE(IsSimplified(sum));
  EXPECT_FALSE(IsSimplified(DagOp(sum, 1)));
}

// Equal powers of one call are one node, and a shared subexpression is
// rewritten once: both places hold the same result.
TEST(PrintedForm, EqualPowersAndSharedPartsAreOneNode) {
  DAG r = PrintDenormalize(Parsed("[x^2*y, x^2*z]"));
  DAG seq = DagOp(r, 1);
  DAG first = DagOp(seq, 1), second = DagOp(seq, 2);
  ASSERT_EQ(Structure(first), "PROD[POWER(x,2)^1, y^1]");
  ASSERT_EQ(Structure(second), "PROD[POWER(x,2)^1, z^1]");
  EXPECT_EQ(DagOp(first, 1), DagOp(second, 1));
  DAG shared = Parsed("2*x+y");
  DAG pair = PrintDenormalize(newFUNCTION(N("f"), new3(DagTypeBits(EXPSEQ), shared, shared)));
  EXPECT_EQ(DagOp(DagOp(pair, 2), 1), DagOp(DagOp(pair, 2), 2));
  // Each call has tables of its own: a second call makes its own powers.
  DAG again = PrintDenormalize(Parsed("x^2*y"));
  EXPECT_NE(DagOp(again, 1), DagOp(first, 1));
}

// A square root met again in the same call is still a square root.
TEST(PrintedForm, RepeatedSquareRootsStayRoots) {
  DAG r = PrintDenormalize(Parsed("[x^(1/2)*y, x^(1/2)*z]"));
  DAG seq = DagOp(r, 1);
  EXPECT_EQ(Structure(DagOp(seq, 1)), "PROD[x^1/2, y^1]");
  EXPECT_EQ(Structure(DagOp(seq, 2)), "PROD[x^1/2, z^1]");
}

// Coefficients stay coefficients in a polynomial whose names recur, for up to
// three names; a fourth name or a term of another kind makes them fractions.
TEST(PrintedForm, RepeatedNamesKeepRationalCoefficients) {
  struct RepeatCase {
    const char *text, *expected;
  } cases[] = {
      {"x*y+y/2", "SUM[PROD[x^1, y^1]:1, PROD[1/2^1, y^1]:1]"},
      {"x*y*z+z/2", "SUM[PROD[x^1, y^1, z^1]:1, PROD[1/2^1, z^1]:1]"},
      {"w*x*y*z+z/2", "SUM[PROD[w^1, x^1, y^1, z^1]:1, PROD[2^-1, z^1]:1]"},
      {"w*x*y*z+w/2", "SUM[PROD[w^1, x^1, y^1, z^1]:1, PROD[2^-1, w^1]:1]"},
      {"x^(-1)+x/2", "SUM[PROD[1^1, x^-1]:1, PROD[2^-1, x^1]:1]"},
      {"f(x)+x/2", "SUM[f(x):1, PROD[2^-1, x^1]:1]"},
      {"3+x^2+x/2", "SUM[3:1, PROD[POWER(x,2)^1]:1, PROD[1/2^1, x^1]:1]"},
      {"2^(1/2)*x+x/2", "SUM[PROD[2^1/2, x^1]:1, PROD[1/2^1, x^1]:1]"},
  };
  for (const RepeatCase &c : cases) EXPECT_EQ(Structure(PrintDenormalize(Parsed(c.text))), c.expected) << c.text;
}

// Hash tables, FOREIGN and DEBUG nodes hold words that are no expressions:
// they come back as they are, also inside an expression.
TEST(PrintedForm, NodesWithoutExpressionWordsStay) {
  DAG h = newhashtab(4);
  TableInsert(h, (Word)Parsed("2*x"), (Word)Parsed("-2*y"));
  DAG debug = new3(DagTypeBits(DEBUG), Parsed("2*x"), (DAG)(Word)4);
  DAG foreign = new3(DagTypeBits(FOREIGN), (DAG)(Word)8, (DAG)(Word)16);
  for (DAG x : {h, debug, foreign}) {
    EXPECT_EQ(PrintDenormalize(x), x) << DagTypeName(x[0]);
    DAG call = newFUNCTION(N("f"), new3(DagTypeBits(EXPSEQ), x, Parsed("2*z")));
    DAG r = PrintDenormalize(call);
    EXPECT_EQ(DagOp(DagOp(r, 2), 1), x);
  }
  // A series keeps its exponent words.
  DAG series = newl2(6, DagTypeBits(SERIES));
  DagOp(series, 1) = N("x");
  DagOp(series, 2) = Parsed("2*y");
  series[3] = 0;
  DagOp(series, 4) = Parsed("3*z");
  series[5] = 1;
  DAG r = PrintDenormalize(series);
  ASSERT_NE(r, series);
  EXPECT_EQ(Structure(DagOp(r, 2)), "SUM[PROD[2^1, y^1]:1]");
  EXPECT_EQ(r[3], 0u);
  EXPECT_EQ(Structure(DagOp(r, 4)), "SUM[PROD[3^1, z^1]:1]");
  EXPECT_EQ(r[5], 1u);
}

TEST(PrintedForm, NullAndReentryAnswerNull) {
  EXPECT_EQ(PrintDenormalize(nullptr), nullptr);
  TypesetLock held;
  ASSERT_TRUE(held.held());
  EXPECT_EQ(PrintDenormalize(Parsed("2*x")), nullptr);
}

}  // namespace
