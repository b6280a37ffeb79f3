// Counted protection from collection and the in-place appends to expression
// sequences.
#include <gtest/gtest.h>

#include "store/dag.h"

namespace {

DAG I(int64_t v) { return ImmediateInt(v); }

int64_t Occurrences(DAG x) {
  int64_t n = 0;
  for (int64_t i = 0; i < ProtectedSet.count; i++) n += ProtectedSet.entries[i] == x;
  return n;
}

TEST(CollectionProtection, IsCountedPerHolder) {
  DAG x = new3(DagTypeBits(LIST), I(1), I(2));
  ProtectFromGC(x);
  ProtectFromGC(x);
  EXPECT_EQ(Occurrences(x), 1) << "the set holds a node once";
  EXPECT_EQ(AllowGC(x), 1);
  EXPECT_TRUE(x[0] & kProtectedBit) << "the second holder still protects it";
  EXPECT_EQ(Occurrences(x), 1);
  EXPECT_EQ(AllowGC(x), 1);
  EXPECT_FALSE(x[0] & kProtectedBit);
  EXPECT_EQ(Occurrences(x), 0);
  EXPECT_EQ(AllowGC(x), 0) << "releasing an unprotected node changes nothing";
}

TEST(CollectionProtection, DisposeProtected) {
  DAG y = new2(DagTypeBits(LIST), I(3));
  EXPECT_EQ(DisposeProtected(y), 0) << "an unprotected node answers 0";
  EXPECT_EQ(news(2), y) << "and is freed all the same";

  DAG z = new2(DagTypeBits(LIST), I(4));
  ProtectFromGC(z);
  ProtectFromGC(z);
  EXPECT_EQ(DisposeProtected(z), 1);
  EXPECT_TRUE(z[0] & kProtectedBit) << "another holder keeps the node: it is only released";
  EXPECT_EQ(DisposeProtected(z), 1);
  EXPECT_EQ(Occurrences(z), 0);

  DAG shared = new2(DagTypeBits(LIST), I(5));
  shared[0] |= kSimplifiedBit;
  ProtectFromGC(shared);
  EXPECT_EQ(DisposeProtected(shared), 1);
  EXPECT_FALSE(shared[0] & kProtectedBit) << "a simplified node is only unprotected";
  EXPECT_EQ(DagOp(shared, 1), I(5)) << "and stays intact";
  EXPECT_EQ(AllowGC(I(5)), 0);
}

TEST(CollectionProtection, GrowingKeepsEveryProtection) {
  DAG x = new2(DagTypeBits(EXPSEQ), I(1));
  ProtectFromGC(x);
  ProtectFromGC(x);
  DAG grown = GrowDag(x, 200);
  ASSERT_NE(grown, x);
  EXPECT_EQ(Occurrences(x), 0);
  EXPECT_EQ(AllowGC(grown), 1);
  EXPECT_TRUE(grown[0] & kProtectedBit) << "both protections moved with the node";
  EXPECT_EQ(AllowGC(grown), 1);
  EXPECT_FALSE(grown[0] & kProtectedBit);
}

TEST(SequenceAppend, ToTheEmptySequence) {
  DAG s = Append2(new1(DagTypeBits(EXPSEQ)), I(7));
  ASSERT_EQ(DagLength(s), 2u);
  EXPECT_EQ(DagOp(s, 1), I(7));
  DAG t = Append3(new1(DagTypeBits(EXPSEQ)), I(1), I(2));
  ASSERT_EQ(DagLength(t), 3u);
  EXPECT_EQ(DagOp(t, 1), I(1));
  EXPECT_EQ(DagOp(t, 2), I(2));
}

TEST(SequenceAppend, ManyAppendsMoveRarely) {
  DAG s = new1(DagTypeBits(EXPSEQ));
  int moves = 0;
  for (int64_t i = 1; i <= 1000; i++) {
    DAG t = (i % 2) ? Append2(s, I(i)) : Append3(s, I(i), I(-i));
    moves += t != s;
    s = t;
  }
  ASSERT_EQ(DagLength(s), 1501u);
  EXPECT_LT(moves, 40);
  EXPECT_EQ(DagOp(s, 1), I(1));
  EXPECT_EQ(DagOp(s, 2), I(2));
  EXPECT_EQ(DagOp(s, 3), I(-2));
}

TEST(SequenceAppend, AMovedNodeIsFreed) {
  DAG s = new1(DagTypeBits(EXPSEQ));
  while (GetBlockCapacity(s) > DagLength(s) + 2) s = Append2(s, I(0));
  DAG old = s;
  Word oldLength = DagLength(old);
  s = Append3(s, I(1), I(2));
  ASSERT_NE(s, old) << "a block without room for two moves the node";
  EXPECT_EQ(DagOp(s, oldLength), I(1));
  EXPECT_EQ(DagOp(s, oldLength + 1), I(2));
  EXPECT_EQ(news(oldLength), old) << "the old block is free again";
}

}  // namespace
