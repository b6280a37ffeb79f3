// Variables of packed polynomials replaced by numbers, variables and
// monomials on the packed words: random polynomials in three variables, each
// replacement checked against the same substitution done on the expression
// the polynomial stands for, and the cases where the packed form must give up.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "poly/poly.h"
#include "simplify/simplify.h"

namespace {

DAG Parsed(const std::string &text) {
  int64_t consumed = 0;
  return Simplify(ParseString(text.c_str(), 1, &consumed, 0), 1, CurrentThreadState());
}

DAG Sequence(const std::vector<DAG> &v) {
  DAG s = newl2(Word(v.size()) + 1, DagTypeBits(EXPSEQ));
  for (size_t i = 0; i < v.size(); i++) DagOp(s, Word(i) + 1) = v[i];
  return Simplify(s, 1, CurrentThreadState());
}

struct Term {
  int64_t c;
  int e[3];
};

std::string PolyText(const std::vector<Term> &terms, const std::string names[3]) {
  std::string text;
  for (const Term &t : terms) {
    text += (text.empty() ? "" : "+") + std::string("(") + std::to_string(t.c) + ")";
    for (int i = 0; i < 3; i++)
      if (t.e[i] != 0) text += "*(" + names[i] + ")^" + std::to_string(t.e[i]);
  }
  return text + ";";
}

// Entries the packed path evaluates (integers, 0, 1, rationals, floats, new
// variables) or rebuilds (monomials with coefficients, negative powers).
const char *const kEntries[] = {"0", "1", "-1", "2", "-3", "7", "123456789012345678901", "1/2", "-5/3",
                                "a", "b", "x", "y", "z", "a^2", "3*a", "a*b^2", "-2*a^3*b", "b/4", "1/a"};

TEST(PolyReplace, RandomReplacementsAgreeWithSubstitution) {
  std::mt19937 random(20261218);
  const std::string variables[3] = {"x", "y", "z"};
  int packed = 0;
  for (int round = 0; round < 400; round++) {
    std::vector<Term> terms(1 + random() % 12);
    for (Term &t : terms) {
      t.c = int64_t(random() % 41) - 20;
      if (t.c == 0) t.c = 1;
      for (int &e : t.e) e = int(random() % 6);
    }
    DAG p = Parsed(PolyText(terms, variables));
    if (!IsType(p, POLY) || PolyVariableCount(p) != 3) continue;
    // Entries by the position of their variable in the POLY's sequence.
    std::string entries[3];
    for (auto &e : entries) e = kEntries[random() % (sizeof kEntries / sizeof kEntries[0])];
    // The entries go straight into their sequence: a vector is no root, and
    // a collection while the next entry is parsed would free them.
    DAG w = newl2(4, DagTypeBits(EXPSEQ));
    Word found = 0;
    for (Word i = 1; i <= 3; i++)
      for (int j = 0; j < 3; j++)
        if (DagOp(DagOp(p, 1), i) == Parsed(variables[j] + ";") && found < 3) DagOp(w, ++found) = Parsed(entries[j] + ";");
    ASSERT_EQ(found, 3u);
    w = Simplify(w, 1, CurrentThreadState());
    DAG expected = Parsed(PolyText(terms, entries));
    DAG replaced = ReplacePolyVariables(p, w, ImmediateInt(0));
    if (replaced == nullptr) continue;
    packed++;
    DAG got = Simplify(replaced, 1, CurrentThreadState());
    DAG difference = newl2(5, DagTypeBits(SUM));
    DagOp(difference, 1) = got;
    DagOp(difference, 2) = ImmediateInt(1);
    DagOp(difference, 3) = expected;
    DagOp(difference, 4) = ImmediateInt(-1);
    EXPECT_EQ(Simplify(difference, 1, CurrentThreadState()), ImmediateInt(0))
        << PolyText(terms, variables) << " at " << entries[0] << ", " << entries[1] << ", " << entries[2] << ": " << builtin_test::Print(got) << " against "
        << builtin_test::Print(expected);
  }
  EXPECT_GT(packed, 200);
}

TEST(PolyReplace, GroupsByHornerAndGivesUpWhereThePackedFormCannot) {
  DAG p = Parsed("x^2*y + 3*x*y^2 + 5;");
  ASSERT_TRUE(IsType(p, POLY));
  ASSERT_EQ(DagOp(DagOp(p, 1), 1), Parsed("x;"));
  auto replace = [&](const char *a, const char *b) {
    return ReplacePolyVariables(p, Sequence({Parsed(std::string(a) + ";"), Parsed(std::string(b) + ";")}),
                                ImmediateInt(0));
  };
  // y at 2 by groups: one POLY over x alone.
  DAG r = replace("x", "2");
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(IsType(r, POLY));
  EXPECT_EQ(PolyVariableCount(r), 1);
  EXPECT_EQ(Simplify(r, 1, CurrentThreadState()), Parsed("2*x^2 + 12*x + 5;"));
  // Both numbers: the value itself.
  EXPECT_EQ(replace("2", "3"), ImmediateInt(71));
  // Every entry 1: no field is evaluated, the coefficients are added.
  EXPECT_EQ(replace("1", "1"), ImmediateInt(9));
  EXPECT_EQ(ReplacePolyVariables(p, Sequence({ImmediateInt(1), ImmediateInt(1)}), ImmediateInt(7)), ImmediateInt(2));
  // A renaming keeps the words; the caller's simplifier sorts the variables.
  EXPECT_EQ(Simplify(replace("y", "x"), 1, CurrentThreadState()), Parsed("y^2*x + 3*y*x^2 + 5;"));
  // Function calls, symbolic exponents, and negative exponents that survive
  // in a term cannot be packed.
  EXPECT_EQ(replace("sin(t)", "y"), nullptr);
  EXPECT_EQ(replace("a^n", "y"), nullptr);
  EXPECT_EQ(replace("x", "1/x"), nullptr);
  // Entries that bring 32 new variables.
  std::string wide[2];
  for (int k = 0; k < 32; k++) wide[k / 16] += (k % 16 ? "*v" : "v") + std::to_string(k);
  EXPECT_EQ(replace(wide[0].c_str(), wide[1].c_str()), nullptr);
  // A new variable whose only power is fractional.
  EXPECT_EQ(replace("a^(1/2)", "y"), nullptr);
  // A fractional power of a variable another entry brings is packed when
  // every exponent of its old variable is divisible by the denominator.
  EXPECT_EQ(replace("a", "a^(1/2)*b"), nullptr);
  DAG q = Parsed("x^2*y^2 + 5;");
  DAG s = ReplacePolyVariables(q, Sequence({Parsed("a;"), Parsed("a^(1/2)*b;")}), ImmediateInt(0));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Simplify(s, 1, CurrentThreadState()), Parsed("a^3*b^2 + 5;"));
}

TEST(PolyReplace, ZeroDropsTermsAndFloatsKeepAFloatZero) {
  DAG p = Parsed("x*y^2 + x^3 + y + 4;");
  ASSERT_TRUE(IsType(p, POLY));
  ASSERT_EQ(DagOp(DagOp(p, 1), 1), Parsed("x;"));
  DAG r = ReplacePolyVariables(p, Sequence({Parsed("x;"), ImmediateInt(0)}), ImmediateInt(0));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Simplify(r, 1, CurrentThreadState()), Parsed("x^3 + 4;"));
  DAG f = ReplacePolyVariables(p, Sequence({Parsed("2.0;"), ImmediateInt(0)}), ImmediateInt(0));
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(IsType(Simplify(f, 1, CurrentThreadState()), FLOAT));
}

TEST(PolyReplace, ModularReplacementDropsVanishingGroups) {
  // (x + y)^2 at y = 3 modulo 7: x^2 + 6x + 9 -> x^2 + 6x + 2.
  DAG p = Parsed("x^2 + 2*x*y + y^2 + 7*y;");
  ASSERT_TRUE(IsType(p, POLY));
  ASSERT_EQ(DagOp(DagOp(p, 1), 1), Parsed("x;"));
  DAG r = ReplacePolyVariables(p, Sequence({Parsed("x;"), ImmediateInt(3)}), ImmediateInt(7));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Simplify(r, 1, CurrentThreadState()), Parsed("x^2 + 6*x + 2;"));
  // At y = 2 the group of x^1 is 2*2 + 4*4 = 20, which vanishes modulo 5.
  DAG q = Parsed("x^2 + 2*x*y + 4*x*y^2;");
  DAG s = ReplacePolyVariables(q, Sequence({Parsed("x;"), ImmediateInt(2)}), ImmediateInt(5));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Simplify(s, 1, CurrentThreadState()), Parsed("x^2;"));
  // Rationals have no residue here.
  EXPECT_EQ(ReplacePolyVariables(p, Sequence({Parsed("x;"), Parsed("1/2;")}), ImmediateInt(7)), nullptr);
}

}  // namespace
