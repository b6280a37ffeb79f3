// Set elements, series whose variable turns into a number, a power or
// something else, element-wise sums of lists and sequences, and the signed
// float zeros.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

namespace {

class SeriesSets : public testing::Test {
 protected:
  _ThreadLocalData *state = CurrentThreadState();
  DAG x = Simplify(naminstall("x"), 1, state);
  DAG y = Simplify(naminstall("y"), 1, state);

  DAG S(DAG e) { return Simplify(e, 1, state); }
  static DAG Seq(const std::vector<DAG> &elements) {
    DAG s = newl2(elements.size() + 1, DagTypeBits(EXPSEQ));
    for (size_t i = 0; i < elements.size(); i++) DagOp(s, i + 1) = elements[i];
    return s;
  }
  static DAG List(const std::vector<DAG> &elements) { return new2(DagTypeBits(LIST), Seq(elements)); }
  static DAG OrientedList(const std::vector<DAG> &elements, const char *orientation) {
    return new3(DagTypeBits(LIST), Seq(elements), new2(DagTypeBits(EXPSEQ), naminstall(orientation)));
  }
  // SERIES(variable; c0, e0, c1, e1, ...) with plain exponent words.
  static DAG Series(DAG variable, const std::vector<std::pair<DAG, int64_t>> &pairs) {
    DAG s = newl2(2 + 2 * pairs.size(), DagTypeBits(SERIES));
    DagOp(s, 1) = variable;
    for (size_t k = 0; k < pairs.size(); k++) {
      DagOp(s, 2 + 2 * k) = pairs[k].first;
      s[3 + 2 * k] = (Word)pairs[k].second;
    }
    return s;
  }
  DAG OrderTerm() {
    return S(newFUNCTION(naminstall("O"), new2(DagTypeBits(EXPSEQ), ImmediateInt(1))));
  }
  static DAG I(int64_t v) { return ImmediateInt(v); }
  std::vector<DAG> Elements(DAG set) {
    DAG s = IsType(set, EXPSEQ) ? set : DagOp(set, 1);
    return std::vector<DAG>(reinterpret_cast<DAG *>(s + 1), reinterpret_cast<DAG *>(s + DagLength(s)));
  }
  const char *Message() { return LastErrorMessage(state); }
};

TEST_F(SeriesSets, SetsLoseDuplicatesAndAreSorted) {
  DAG set = S(new2(DagTypeBits(SET), Seq({y, I(3), x, y, I(3)})));
  ASSERT_TRUE(IsType(set, SET));
  EXPECT_EQ(Elements(set), (std::vector<DAG>{I(3), x, y}));
  EXPECT_TRUE(IsSimplified(DagOp(set, 1)));
}

TEST_F(SeriesSets, SequenceElementsAreFlattenedFirst) {
  DAG set = S(new2(DagTypeBits(SET), Seq({y, Seq({x, y}), I(1)})));
  EXPECT_EQ(Elements(set), (std::vector<DAG>{I(1), x, y}));
}

TEST_F(SeriesSets, ElementSequenceIsSharedAndSorted) {
  DAG seq = SimplifySetElements(Seq({y, x, x}), state);
  EXPECT_TRUE(IsSimplified(seq));
  EXPECT_EQ(Elements(seq), (std::vector<DAG>{x, y}));
  EXPECT_EQ(SimplifySetElements(Seq({x, y}), state), seq);
}

TEST_F(SeriesSets, VariableReplacedByZero) {
  EXPECT_EQ(S(Series(I(0), {{I(7), 0}, {I(3), 1}, {x, 2}})), I(7));
  EXPECT_EQ(S(Series(I(0), {{I(7), 2}, {I(3), 3}})), I(0));
  EXPECT_EQ(RunTrapped([&] { S(Series(I(0), {{I(1), -1}, {I(3), 1}})); }), kJumpError);
  EXPECT_STREQ(Message(), "division by zero");
}

TEST_F(SeriesSets, DenseIntegerSeriesAtAnIntegerIsExact) {
  // 1 + 2*2 + 3*2^2 + 4*2^3 + 5*2^4 = 129, and with a gap before the first term.
  EXPECT_EQ(S(Series(I(2), {{I(1), 0}, {I(2), 1}, {I(3), 2}, {I(4), 3}, {I(5), 4}})), I(129));
  EXPECT_EQ(S(Series(I(-3), {{I(1), 1}, {I(1), 2}, {I(1), 3}, {I(1), 4}})), I(-3 + 9 - 27 + 81));
  // Big enough to leave the immediates: 10^20 * (1 + 10 + ...) with 30 terms.
  std::vector<std::pair<DAG, int64_t>> pairs;
  for (int64_t k = 0; k < 30; k++) pairs.push_back({I(1), k});
  DAG big = S(Series(I(10), pairs));
  ASSERT_TRUE(IsType(big, INTPOS));
  EXPECT_EQ(IntegerDecimalLength(big), 30);
}

TEST_F(SeriesSets, FloatPointGivesASumOfFloats) {
  DAG two = S(newFLOAT(I(20), I(-1)));
  DAG sum = S(Series(two, {{y, 0}, {I(3), 1}}));
  ASSERT_TRUE(IsType(sum, SUM));
  bool sawFloat = false;
  for (Word i = 1; i < DagLength(sum); i++) sawFloat |= IsType(DagOp(sum, i), FLOAT);
  EXPECT_TRUE(sawFloat);
}

TEST_F(SeriesSets, OrderTermRefusesANumber) {
  EXPECT_EQ(RunTrapped([&] { S(Series(I(2), {{I(1), 0}, {I(1), 1}, {OrderTerm(), 2}})); }), kJumpError);
  EXPECT_EQ(strncmp(Message(), "invalid substitution in series", 30), 0);
}

TEST_F(SeriesSets, PowerOfTheVariableScalesTheExponents) {
  DAG x2 = S(new3(DagTypeBits(PROD), x, I(2)));
  ASSERT_TRUE(IsType(x2, PROD));
  DAG s = S(Series(x2, {{I(1), 0}, {y, 1}, {OrderTerm(), 3}}));
  ASSERT_TRUE(IsType(s, SERIES));
  EXPECT_EQ(DagOp(s, 1), x);
  EXPECT_EQ((int64_t)s[3], 0);
  EXPECT_EQ((int64_t)s[5], 2);
  EXPECT_EQ((int64_t)s[7], 6);
}

TEST_F(SeriesSets, ZeroCoefficients) {
  EXPECT_EQ(S(Series(x, {{I(0), 0}, {I(0), 1}})), I(0));
  DAG kept = S(Series(x, {{I(0), 0}, {I(4), 1}, {I(0), 2}}));
  ASSERT_TRUE(IsType(kept, SERIES));
  EXPECT_EQ(DagLength(kept), 4u);
  EXPECT_EQ(DagOp(kept, 2), I(4));
  // A float zero goes while another pair is left, and stays when alone.
  DAG zero = newFLOAT(I(0), I(0));
  DAG withOther = S(Series(x, {{zero, 0}, {I(5), 1}}));
  ASSERT_TRUE(IsType(withOther, SERIES));
  EXPECT_EQ(DagLength(withOther), 4u);
  EXPECT_EQ(DagOp(withOther, 2), I(5));
  DAG alone = S(Series(x, {{newFLOAT(I(0), I(0)), 3}}));
  ASSERT_TRUE(IsType(alone, SERIES));
  EXPECT_EQ(DagLength(alone), 4u);
  EXPECT_TRUE(IsType(DagOp(alone, 2), FLOAT));
}

TEST_F(SeriesSets, AddingLists) {
  DAG sum = AddLists(List({I(1), I(2)}), List({I(3), I(4)}), 1, state);
  ASSERT_TRUE(IsType(sum, LIST));
  EXPECT_EQ(Elements(DagOp(sum, 1)), (std::vector<DAG>{I(4), I(6)}));
  EXPECT_EQ(RunTrapped([&] { AddLists(List({I(1), I(2)}), List({I(1), I(2), I(3)}), 1, state); }), kJumpError);
  EXPECT_STREQ(Message(), "adding lists of different length");
  EXPECT_EQ(RunTrapped([&] {
              AddLists(OrientedList({I(1)}, "row"), OrientedList({I(2)}, "column"), 1, state);
            }),
            kJumpError);
  EXPECT_STREQ(Message(), "adding a row list to a column list");
  EXPECT_EQ(RunTrapped([&] {
              AddLists(OrientedList({I(1)}, "column"), OrientedList({I(2)}, "row"), 1, state);
            }),
            kJumpError);
  DAG row = AddLists(List({I(1)}), OrientedList({I(2)}, "row"), 1, state);
  ASSERT_EQ(DagLength(row), 3u);
  EXPECT_EQ(DagOp(DagOp(row, 2), 1), naminstall("row"));
  EXPECT_EQ(DagOp(DagOp(row, 1), 1), I(3));
}

TEST_F(SeriesSets, AddingSequences) {
  DAG sum = AddSequences(Seq({I(1), I(-2)}), Seq({I(3), I(2)}), 1, state);
  EXPECT_EQ(Elements(sum), (std::vector<DAG>{I(4), I(0)}));
  EXPECT_EQ(RunTrapped([&] { AddSequences(Seq({I(1)}), Seq({I(1), I(2)}), 1, state); }), kJumpError);
  EXPECT_STREQ(Message(), "adding expseqs of different length");
}

TEST_F(SeriesSets, SignedZeroKinds) {
  DAG negativeZero = newl2(2, DagTypeBits(HFLOAT));
  negativeZero[1] = Word(1) << 63;
  DAG positiveZero = newl2(2, DagTypeBits(HFLOAT));
  positiveZero[1] = 0;
  EXPECT_EQ(SignedZeroKind(SoftFloatNegZero), -1);
  EXPECT_EQ(SignedZeroKind(SoftFloatZero), 1);
  EXPECT_EQ(SignedZeroKind(HardFloatNegZero), -1);
  EXPECT_EQ(SignedZeroKind(HardFloatZero), 1);
  EXPECT_EQ(SignedZeroKind(I(0)), 0);
  EXPECT_EQ(SignedZeroKind(negativeZero), -1);
  EXPECT_EQ(SignedZeroKind(positiveZero), 1);
  EXPECT_EQ(SignedZeroKind(newFLOAT((DAG)kNegativeZeroWord, I(0))), -1);
  EXPECT_EQ(SignedZeroKind(newFLOAT(I(0), I(3))), 1);
  EXPECT_EQ(SignedZeroKind(newFLOAT(I(2), I(3))), 0);
  EXPECT_EQ(SignedZeroKind(x), 0);
}

}  // namespace
