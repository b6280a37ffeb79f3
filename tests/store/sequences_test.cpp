// Joining expression and statement sequences, appending in place, the
// global names an expression reaches, and the length predicate.
#include <gtest/gtest.h>

#include <set>

#include "store/dag.h"

namespace {

constexpr Word kExpseq = DagTypeBits(EXPSEQ);
constexpr Word kStatseq = DagTypeBits(STATSEQ);

DAG I(int64_t v) { return ImmediateInt(v); }
DAG Simplified(DAG x) {
  x[0] |= kSimplifiedBit;
  return x;
}
void ExpectWords(DAG x, DagTypeId type, std::initializer_list<DAG> words) {
  ASSERT_TRUE(IsType(x, type));
  ASSERT_EQ(DagLength(x), words.size() + 1);
  Word i = 1;
  for (DAG w : words) EXPECT_EQ(DagOp(x, i++), w) << "word " << i - 1;
}

TEST(Sequences, Append2GrowsAnUnsimplifiedSequence) {
  DAG s = new1(kExpseq);
  for (int i = 1; i <= 40; i++) s = Append2(s, I(i));
  ASSERT_EQ(DagLength(s), 41u);
  for (int i = 1; i <= 40; i++) EXPECT_EQ(DagOp(s, i), I(i));
}

TEST(Sequences, JoinTwoNonSequences) {
  ExpectWords(JoinExpseqs(I(1), I(2)), EXPSEQ, {I(1), I(2)});
  ExpectWords(JoinExpseqs(EmptyExpseq, I(2)), EXPSEQ, {I(2)});
  ExpectWords(JoinExpseqs(I(1), EmptyExpseq), EXPSEQ, {I(1)});
}

TEST(Sequences, JoinTwoSequencesChangesNeither) {
  DAG a = new3(kExpseq, I(1), I(2));
  DAG b = new3(kExpseq, I(3), I(4));
  DAG j = JoinExpseqs(a, b);
  EXPECT_NE(j, a);
  ExpectWords(j, EXPSEQ, {I(1), I(2), I(3), I(4)});
  ExpectWords(a, EXPSEQ, {I(1), I(2)});
  ExpectWords(b, EXPSEQ, {I(3), I(4)});
  EXPECT_FALSE(IsSimplified(j));
}

TEST(Sequences, JoinAppendsToAnUnsimplifiedSequenceOnly) {
  DAG a = new3(kExpseq, I(1), I(2));
  DAG j = JoinExpseqs(a, I(3));
  ExpectWords(j, EXPSEQ, {I(1), I(2), I(3)});
  if (j != a) {
    EXPECT_EQ(DagLength(a), 3u);  // moved only when the block was full
  }

  DAG frozen = Simplified(new3(kExpseq, I(1), I(2)));
  DAG k = JoinExpseqs(frozen, I(3));
  EXPECT_NE(k, frozen);
  ExpectWords(k, EXPSEQ, {I(1), I(2), I(3)});
  ExpectWords(frozen, EXPSEQ, {I(1), I(2)});
  EXPECT_FALSE(IsSimplified(k));

  DAG b = Simplified(new3(kExpseq, I(2), I(3)));
  ExpectWords(JoinExpseqs(I(1), b), EXPSEQ, {I(1), I(2), I(3)});
  ExpectWords(b, EXPSEQ, {I(2), I(3)});
}

TEST(Sequences, FlatJoinDropsEmptySides) {
  DAG x = naminstall("seq_x"), y = naminstall("seq_y");
  EXPECT_EQ(JoinExpseqsFlat(EmptyExpseq, new2(kExpseq, x)), x);
  DAG xy = new3(kExpseq, x, y);
  EXPECT_EQ(JoinExpseqsFlat(xy, EmptyExpseq), xy);
  ExpectWords(xy, EXPSEQ, {x, y});
  EXPECT_EQ(JoinExpseqsFlat(new2(kExpseq, y), new1(kExpseq)), y);
  EXPECT_EQ(JoinExpseqsFlat(EmptyExpseq, x), x);
  ExpectWords(JoinExpseqsFlat(x, y), EXPSEQ, {x, y});
}

TEST(Sequences, JoinStatementSequences) {
  DAG s1 = naminstall("seq_s1"), s2 = naminstall("seq_s2"), s3 = naminstall("seq_s3");
  DAG s = new3(kStatseq, s1, s2);
  EXPECT_EQ(JoinStatseqs(EmptyExpseq, s), s);
  EXPECT_EQ(JoinStatseqs(s, new1(kExpseq)), s);
  ExpectWords(JoinStatseqs(s, Simplified(new2(kStatseq, s3))), STATSEQ, {s1, s2, s3});
  ExpectWords(JoinStatseqs(s1, s2), STATSEQ, {s1, s2});
  ExpectWords(JoinStatseqs(s3, s), STATSEQ, {s3, s1, s2});
  // An EXPSEQ that is not empty is one statement.
  DAG e = new3(kExpseq, I(1), I(2));
  ExpectWords(JoinStatseqs(e, s3), STATSEQ, {e, s3});
}

std::set<DAG> Elements(DAG seq) {
  std::set<DAG> out;
  for (Word i = 1; i < DagLength(seq); i++) out.insert(DagOp(seq, i));
  return out;
}

TEST(Sequences, ReachableNamesEachOnce) {
  DAG a = naminstall("crn_a"), b = naminstall("crn_b");
  DagOp(a, 1) = new2(DagTypeBits(LIST), new3(DagTypeBits(SUM), b, I(2)));
  DagOp(b, 1) = new3(kExpseq, a, I(3));
  DAG names = CollectReachableNames(a);
  ASSERT_TRUE(IsType(names, EXPSEQ));
  EXPECT_EQ(DagLength(names), 3u);
  EXPECT_EQ(Elements(names), (std::set<DAG>{a, b}));
  DagOp(a, 1) = nullptr;
  DagOp(b, 1) = nullptr;
}

TEST(Sequences, ReachableNamesThroughAttributesSeriesAndTables) {
  DAG top = naminstall("crn_top"), attr = naminstall("crn_attr");
  DAG n1 = naminstall("crn_s1"), n2 = naminstall("crn_s2"), n3 = naminstall("crn_s3"),
      n4 = naminstall("crn_s4");
  DAG key = naminstall("crn_key"), value = naminstall("crn_value");
  DagOp(top, 2) = new2(kExpseq, attr);
  // SERIES: word 1 and the coefficients in words 2, 4; word 3 is an exponent.
  DAG series = new5(DagTypeBits(SERIES), n1, n2, n3, n4);
  DAG table = newhashtab(4);
  hashinsert((Word)key, (Word)value, table);
  // A raw-key table: its keys are plain words that no walk may follow.
  DAG raw = newhashtab(4);
  raw[0] |= kRawKeysBit;
  hashinsert(0x123450, (Word)n3, raw);
  DAG hfloat = newDoubleAligned(1, DagTypeBits(HFLOAT));
  hfloat[1] = 0x4000000000000000ull;  // 2.0: an even word that is no address
  DagOp(top, 1) = new6(kExpseq, series, table, raw, hfloat, strinstall("crn_text"));
  DAG names = CollectReachableNames(top);
  EXPECT_EQ(Elements(names), (std::set<DAG>{top, attr, n1, n2, n4, key, value, n3}));
  EXPECT_EQ(DagLength(names), 9u);

  DagOp(top, 1) = new2(kExpseq, series);
  EXPECT_EQ(Elements(CollectReachableNames(top)), (std::set<DAG>{top, attr, n1, n2, n4}));
  DagOp(top, 1) = nullptr;
  DagOp(top, 2) = EmptyExpseq;
}

TEST(Sequences, ReachableNamesOfLeaves) {
  EXPECT_EQ(DagLength(CollectReachableNames(I(5))), 1u);
  DAG local = newLocalName("crn_local", nullptr, EmptyExpseq);
  DAG names = CollectReachableNames(new3(kExpseq, new2(DagTypeBits(LOCAL), I(1)), strinstall("s")));
  EXPECT_EQ(DagLength(names), 1u);
  // A NAME outside the table is still a name the walk reaches.
  EXPECT_EQ(Elements(CollectReachableNames(local)), (std::set<DAG>{local}));
}

TEST(Sequences, LengthLess) {
  DAG small = I(1);
  DAG big = new3(DagTypeBits(LIST), I(1), I(2));
  EXPECT_TRUE(LengthLess(small, big));
  EXPECT_FALSE(LengthLess(big, small));
  EXPECT_FALSE(LengthLess(big, big));
}

}  // namespace

namespace {

// Appending element by element reallocates only when the block's slack is
// used up, and every element stays in place.
TEST(Append2Growth, ElementByElementLeavesRoomToGrowInPlace) {
  DAG s = new1(DagTypeBits(EXPSEQ));
  int moves = 0;
  for (int64_t i = 0; i < 2000; i++) {
    DAG t = Append2(s, ImmediateInt(i));
    moves += t != s;
    s = t;
  }
  ASSERT_EQ(DagLength(s), 2001u);
  for (int64_t i = 0; i < 2000; i++) ASSERT_EQ(DagOp(s, i + 1), ImmediateInt(i));
  EXPECT_LT(moves, 40) << "growth by a fifth keeps the copies logarithmic";
}

}  // namespace
