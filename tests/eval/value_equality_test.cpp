// Equality of values: numbers of different kinds, infinities, undefined
// values, complex numbers, procedures and the deep comparison of structures.
#include <gtest/gtest.h>

#include "../numbers/number_builders.h"
#include "eval/eval.h"
#include "simplify/simplify.h"

namespace {

using namespace numbertest;

DAG S(DAG x) { return Simplify(x, 1, CurrentThreadState()); }
DAG N(const char *text) { return naminstall(text); }
DAG List(DAG a, DAG b) { return S(new2(DagTypeBits(LIST), new3(DagTypeBits(EXPSEQ), a, b))); }
int Eq(DAG a, DAG b, int deep = 0) { return IsEqual(a, b, CurrentThreadState(), deep); }

struct Case {
  const char *what;
  DAG a, b;
  int equal;
};

TEST(ValueEquality, NumbersOfDifferentKinds) {
  const Case cases[] = {
      {"1 = 1.0", I(1), F(10, -1), 1},
      {"1 = 1.00", I(1), F(100, -2), 1},
      {"1 = hardware 1.0", I(1), H(1.0), 1},
      {"1/2 = 0.5", Q(1, 2), F(5, -1), 1},
      {"0.0 = -0.0", F(0, 0), SoftFloatNegZero, 1},
      {"hardware 0.0 = -0.0", H(0.0), H(-0.0), 1},
      {"1 <> 2", I(1), I(2), 0},
      {"2^70 = 2^70", Big("1180591620717411303424"), Big("1180591620717411303424"), 1},
      {"infinity = Float(infinity)", Inf(), SoftFloatInfinity, 1},
      {"infinity = hardware +inf", Inf(), H(kIEEEPosInfinity), 1},
      {"-infinity = Float(-infinity)", NegInf(), SoftFloatNegInfinity, 1},
      {"infinity <> -infinity", Inf(), NegInf(), 0},
      {"undefined = undefined", Undef(), Undef(), 1},
      {"undefined <> Float(undefined)", Undef(), SoftFloatUndefined, 0},
      {"Float(undefined) = Float(undefined)", SoftFloatUndefined, SoftFloatUndefined, 1},
      {"1 = 1 + 0.*I", I(1), C(I(1), F(0, 0)), 1},
      {"I <> 1", Cim(I(1)), I(1), 0},
      {"infinity+infinity*I = -infinity-infinity*I", C(Inf(), Inf()), C(NegInf(), NegInf()), 1},
      {"doubly infinite: float and exact real parts differ", C(Inf(), Inf()), C(SoftFloatInfinity, Inf()), 0},
  };
  for (const Case &c : cases) EXPECT_EQ(Eq(c.a, c.b), c.equal) << c.what;
}

TEST(ValueEquality, DeepComparesStructures) {
  DAG x = N("x");
  DAG a = List(F(10, -1), x), b = List(I(1), x);
  EXPECT_EQ(Eq(a, b), 0) << "[1.0, x] = [1, x] is false by default";
  EXPECT_EQ(Eq(a, b, 1), 1) << "and true with deep";
  EXPECT_EQ(Eq(a, List(I(2), x), 1), 0);
  EXPECT_EQ(CompareValuesForEquality(I(3), F(30, -1), CurrentThreadState()), 1);
  DAG seq = new2(DagTypeBits(EXPSEQ), I(3));
  EXPECT_EQ(Eq(seq, F(30, -1)), 1) << "a one-element sequence compares as its element";
  DAG s1 = S(new2(DagTypeBits(SET), new3(DagTypeBits(EXPSEQ), F(10, -1), x)));
  DAG s2 = S(new2(DagTypeBits(SET), new3(DagTypeBits(EXPSEQ), x, I(1))));
  EXPECT_EQ(Eq(s1, s2, 1), 1);
}

TEST(ValueEquality, ProceduresByTheirParts) {
  auto proc = [](DAG remember) {
    return new11(DagTypeBits(PROC), EmptyExpseq, EmptyExpseq, EmptyExpseq, remember, EmptyExpseq, EmptyExpseq,
                 EmptyExpseq, EmptyExpseq, EmptyExpseq, EmptyExpseq);
  };
  DAG p = proc(EmptyExpseq), q = proc(EmptyExpseq);
  EXPECT_EQ(EqualProcedures(p, q), 1);
  DAG table = newhashtab(8);
  EXPECT_EQ(EqualProcedures(p, proc(table)), 0) << "only one has a remember table";
}

}  // namespace
