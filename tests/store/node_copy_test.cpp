// Copying, growing, shrinking, splicing and disposing single nodes.
#include <gtest/gtest.h>

#include <thread>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "store/dag.h"

namespace {

DAG I(int64_t v) { return ImmediateInt(v); }

bool InProtectedSet(DAG x) {
  int n = 0;
  for (int64_t i = 0; i < ProtectedSet.count; i++) n += ProtectedSet.entries[i] == x;
  return n == 1;
}

TEST(NodeCopy, ShallowCopy) {
  EXPECT_EQ(ShallowCopyDag(I(42)), I(42));
  DAG x = new4(DagTypeBits(LIST), I(1), I(2), I(3));
  x[0] |= kSimplifiedBit | HeaderBit(45);
  DAG c = ShallowCopyDag(x);
  EXPECT_NE(c, x);
  EXPECT_EQ(c[0], 4u | DagTypeBits(LIST)) << "bits 38-63 clear in the copy";
  for (Word i = 1; i < 4; i++) EXPECT_EQ(c[i], x[i]);
  DAG p = new2(DagTypeBits(LIST), I(9));
  ProtectFromGC(p);
  DAG pc = ShallowCopyDag(p);
  EXPECT_FALSE(pc[0] & kProtectedBit);
  AllowGC(p);
}

TEST(NodeCopy, IntegerCopiesPointAtTheirOwnLimbs) {
  DAG big = NewInteger(INT64_MAX);
  ASSERT_TRUE(IsNode(big));
  DAG c = ShallowCopyDag(big);
  EXPECT_EQ(c[2], (Word)(c + 3));
  EXPECT_EQ(c[3], big[3]);
  DAG g = GrowDag(big, 600);  // cannot grow in place: a moved copy
  EXPECT_EQ(g[2], (Word)(g + 3));
}

TEST(NodeCopy, ThreadLocalNameValueFollowsTheCopy) {
  DAG n = newLocalName("tl", I(1), EmptyExpseq);
  n[0] |= kNameThreadLocalBit;
  SetThreadLocalValue(n, I(77));
  DAG c = ShallowCopyDag(n);
  EXPECT_TRUE(c[0] & kNameThreadLocalBit);
  EXPECT_EQ(GetNameValue(c), I(77));
  EXPECT_EQ(DagOp(c, 1), I(1)) << "other threads see the copy's own value word";
}

TEST(NodeCopy, GrowInPlaceOnlyWithStrictSlack) {
  DAG x = news(6);
  x[0] = 6 | DagTypeBits(EXPSEQ);
  ShrinkDag(x, 6, 2);
  ASSERT_EQ(GetBlockCapacity(x), 6u);
  EXPECT_NE(GrowDag(x, 3), x) << "capacity 6 is not greater than 2 + 3 + 1";
  DAG y = GrowDag(x, 2);
  EXPECT_EQ(y, x);
  EXPECT_EQ(DagLength(x), 4u);
  EXPECT_EQ(GrowDag(x, 0), x);
}

TEST(NodeCopy, GrowNeverChangesASimplifiedNode) {
  DAG x = news(20);
  x[0] = 20 | DagTypeBits(LIST);
  ShrinkDag(x, 20, 3);
  x[1] = (Word)I(1);
  x[2] = (Word)I(2);
  x[0] |= kSimplifiedBit | HeaderBit(50) | HeaderBit(62);
  DAG g = GrowDag(x, 2);
  EXPECT_NE(g, x);
  EXPECT_EQ(DagLength(x), 3u);
  EXPECT_TRUE(IsSimplified(x));
  EXPECT_EQ(DagLength(g), 5u);
  EXPECT_FALSE(IsSimplified(g));
  EXPECT_TRUE(g[0] & HeaderBit(50)) << "per-type flags move with the node";
  EXPECT_FALSE(g[0] & HeaderBit(62));
  EXPECT_EQ(DagOp(g, 2), I(2));
}

TEST(NodeCopy, GrowingAProtectedNodeMovesTheProtection) {
  DAG x = new3(DagTypeBits(LIST), I(1), I(2));
  ProtectFromGC(x);
  DAG g = GrowDag(x, 100);
  ASSERT_NE(g, x);
  EXPECT_TRUE(g[0] & kProtectedBit);
  EXPECT_FALSE(x[0] & kProtectedBit);
  EXPECT_TRUE(InProtectedSet(g));
  for (int64_t i = 0; i < ProtectedSet.count; i++) EXPECT_NE(ProtectedSet.entries[i], x);
  AllowGC(g);
}

TEST(NodeCopy, Splicing) {
  DAG x = new3(DagTypeBits(LIST), I(1), I(2));
  DAG gap = CopyDagWithGap(x, 0, 2);
  EXPECT_EQ(DagLength(gap), 5u);
  EXPECT_EQ(DagOp(gap, 3), I(1));
  EXPECT_EQ(DagOp(gap, 4), I(2));
  DAG mid = CopyDagWithGap(x, 1, 1);
  EXPECT_EQ(DagOp(mid, 1), I(1));
  EXPECT_EQ(DagOp(mid, 3), I(2));

  DAG y = new4(DagTypeBits(LIST), I(1), I(2), I(3));
  DeleteDagWords(y, 1, 1);
  EXPECT_EQ(DagLength(y), 3u);
  EXPECT_EQ(DagOp(y, 1), I(2));
  EXPECT_EQ(DagOp(y, 2), I(3));
  EXPECT_EQ(y[3], 0u);

  DAG z = new5(DagTypeBits(LIST), I(1), I(2), I(3), I(4));
  ShrinkDag(z, 5, 3);
  EXPECT_EQ(DagLength(z), 3u);
  EXPECT_EQ(z[3], 0u);
  EXPECT_EQ(z[4], 0u);

  DAG w = new5(DagTypeBits(LIST), I(1), I(2), I(3), I(4));
  DAG without = CopyDagWithoutWords(w, 2, 2);
  ASSERT_EQ(DagLength(without), 3u);
  EXPECT_EQ(DagOp(without, 1), I(1));
  EXPECT_EQ(DagOp(without, 2), I(4));
  DAG from = NewDagFromWords(w, 2, 3);
  ASSERT_EQ(DagLength(from), 4u);
  EXPECT_EQ(DagType(from), LIST);
  EXPECT_EQ(DagOp(from, 1), I(2));
  EXPECT_EQ(DagOp(from, 3), I(4));
  DAG typed = NewTypedDagFromWords(w + 1, DagTypeBits(SET), 3);
  ASSERT_EQ(DagLength(typed), 3u);
  EXPECT_EQ(DagType(typed), SET);
  EXPECT_EQ(DagOp(typed, 1), I(2));
  EXPECT_EQ(DagOp(typed, 2), I(3));
}

TEST(NodeCopy, CopyIntegerIntoAnExistingNode) {
  DAG src = NewInteger(-INT64_MAX);
  ASSERT_TRUE(IsNode(src));
  DAG dest = news(8);
  dest[0] = 8 | DagTypeBits(LIST) | kProtectedBit;
  CopyIntegerIntoDag(dest, src);
  EXPECT_EQ(DagLength(dest), 4u);
  EXPECT_EQ(DagType(dest), INTNEG);
  EXPECT_TRUE(dest[0] & kProtectedBit) << "the destination keeps its own flags";
  EXPECT_EQ((uint32_t)dest[1], 1u);
  EXPECT_EQ((int32_t)(dest[1] >> 32), -1);
  EXPECT_EQ(dest[2], (Word)(dest + 3));
  int fits;
  EXPECT_EQ(IntegerWordValue(dest, &fits), -INT64_MAX);
  dest[0] &= ~kProtectedBit;
}

TEST(NodeCopy, DisposeAnOwnBlockReusesItZeroed) {
  DAG x = new3(DagTypeBits(LIST), I(1), I(2));
  dispose(x, 3, CurrentThreadState());
  DAG y = news(3);
  EXPECT_EQ(y, x) << "the freed slot is the next one handed out";
  EXPECT_EQ(y[1], 0u);
  EXPECT_EQ(y[2], 0u);
}

TEST(NodeCopy, DisposeOfAForeignAddressRaises) {
  Word outside[4] = {3 | DagTypeBits(LIST), 1, 1, 0};
  _ThreadLocalData *state = CurrentThreadState();
  ASSERT_EQ(RunTrapped([&] { dispose(outside, 3, state); }), kJumpError);
  EXPECT_STREQ(ErrorTemplate(LastException(state)), "invalid address passed to dispose\n");
}

TEST(NodeCopy, DisposeOnAnotherThreadsPageLeavesGarbage) {
  SetMultithreadedMode(1);
  DAG made = nullptr;
  std::thread t([&] {
    Word base;
    _ThreadLocalData *s = NewThreadLocalData();
    ASSERT_EQ(InitKernelThreadLocalData(s, &base, 1, 0, 0), 1);
    made = new4(DagTypeBits(LIST), ImmediateInt(1), ImmediateInt(2), ImmediateInt(3));
  });
  t.join();
  ASSERT_NE(made, nullptr);
  dispose(made, 4, CurrentThreadState());
  EXPECT_EQ(DagType(made), GARBAGE);
  EXPECT_EQ(DagLength(made), 4u);
}

}  // namespace
