// Pointer sets: capacities, membership by probing, doubling when full,
// compaction into a plain sequence and the member walks.
#include <gtest/gtest.h>

#include <set>

#include "store/dag.h"

namespace {

Word Capacity(DAG set) { return DagLength(set) - 1; }
// Distinct node-like words (even, non-zero) and a few immediates.
Word Member(int i) { return (i % 3 == 2) ? (Word)ImmediateInt(i) : Word(0x10000 + 8 * i); }

TEST(PointerSets, CapacityIsThePowerOfTwoAtOrAbove) {
  struct Case { Word n, capacity; };
  for (const Case &c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{5, 8}, Case{8, 8}, Case{9, 16}}) {
    DAG set = NewPointerSet(c.n);
    EXPECT_EQ(HeaderType(set[0]), EXPSEQ);
    EXPECT_EQ(Capacity(set), c.capacity) << c.n;
    for (Word i = 1; i <= Capacity(set); i++) EXPECT_EQ(set[i], 0u);
  }
}

TEST(PointerSets, AddingTwiceLeavesOneMember) {
  DAG set = NewPointerSet(4);
  EXPECT_EQ(FindInPointerSet(set, Member(1)), 0u);
  EXPECT_EQ(AddToPointerSet(set, Member(1)), set);
  Word at = FindInPointerSet(set, Member(1));
  ASSERT_NE(at, 0u);
  EXPECT_EQ(set[at], Member(1));
  EXPECT_EQ(AddToPointerSet(set, Member(1)), set);
  int members = 0;
  for (Word i = 1; i <= Capacity(set); i++) members += set[i] != 0;
  EXPECT_EQ(members, 1);
  EXPECT_EQ(GetSoleSetMember(set), (DAG)Member(1));
}

TEST(PointerSets, AFullSetDoubles) {
  DAG set = NewPointerSet(8);
  for (int i = 0; i < 8; i++) EXPECT_EQ(AddToPointerSet(set, Member(i)), set);
  for (int i = 0; i < 8; i++) EXPECT_NE(FindInPointerSet(set, Member(i)), 0u) << i;
  DAG grown = AddToPointerSet(set, Member(8));
  EXPECT_NE(grown, set);
  EXPECT_EQ(Capacity(grown), 16u);
  for (int i = 0; i < 9; i++) EXPECT_NE(FindInPointerSet(grown, Member(i)), 0u) << i;
  // The old node keeps its eight and never got the ninth.
  EXPECT_EQ(Capacity(set), 8u);
  for (int i = 0; i < 8; i++) EXPECT_NE(FindInPointerSet(set, Member(i)), 0u);
  EXPECT_EQ(FindInPointerSet(set, Member(8)), 0u);
}

TEST(PointerSets, ManyMembersStayFindable) {
  DAG set = NewPointerSet(0);
  for (int i = 0; i < 1000; i++) set = AddToPointerSet(set, Member(i));
  EXPECT_EQ(Capacity(set), 1024u);
  for (int i = 0; i < 1000; i++) EXPECT_NE(FindInPointerSet(set, Member(i)), 0u) << i;
  EXPECT_EQ(FindInPointerSet(set, Member(1000)), 0u);
}

TEST(PointerSets, CompactionKeepsSlotOrder) {
  DAG set = NewPointerSet(8);
  const Word x = 0x5550, y = 0x7770;
  set[3] = x;
  set[6] = y;
  DAG compact = CompactPointerSet(set);
  EXPECT_EQ(compact, set);
  EXPECT_EQ(DagLength(compact), 3u);
  EXPECT_EQ(compact[1], x);
  EXPECT_EQ(compact[2], y);
  for (Word i = 3; i <= 8; i++) EXPECT_EQ(set[i], 0u);  // freed words are cleared

  DAG empty = CompactPointerSet(NewPointerSet(4));
  EXPECT_EQ(DagLength(empty), 1u);
  // A set compacted to nothing still takes members.
  DAG again = AddToPointerSet(empty, x);
  EXPECT_EQ(Capacity(again), 1u);
  EXPECT_EQ(again[1], x);
}

TEST(PointerSets, SoleMember) {
  DAG set = NewPointerSet(4);
  EXPECT_EQ(GetSoleSetMember(set), nullptr);
  AddToPointerSet(set, Member(4));
  EXPECT_EQ(GetSoleSetMember(set), (DAG)Member(4));
  AddToPointerSet(set, Member(5));
  EXPECT_EQ(GetSoleSetMember(set), nullptr);
}

TEST(PointerSets, WalkingTheMembers) {
  DAG set = NewPointerSet(16);
  Word position = 99;
  EXPECT_EQ(FirstSetMember(set, &position), nullptr);
  EXPECT_EQ(position, 99u);  // not written when empty
  std::set<Word> added;
  for (int i = 0; i < 10; i++) {
    AddToPointerSet(set, Member(i));
    added.insert(Member(i));
  }
  std::set<Word> seen;
  Word last = 0;
  for (DAG m = FirstSetMember(set, &position); m != nullptr; m = NextSetMember(set, &position)) {
    EXPECT_GT(position, last);  // slot order
    EXPECT_EQ(set[position - 1], (Word)m);
    last = position;
    seen.insert((Word)m);
  }
  EXPECT_EQ(seen, added);
  Word past = 17;
  EXPECT_EQ(NextSetMember(set, &past), nullptr);
  EXPECT_EQ(past, 17u);
}

TEST(PointerSets, FromASequence) {
  DAG seq = new5(DagTypeBits(EXPSEQ), (DAG)Member(0), (DAG)Member(1), (DAG)Member(2), (DAG)Member(3));
  DAG set = PointerSetFromSequence(seq);
  EXPECT_EQ(Capacity(set), 8u);  // 3 * 4 / 2 = 6, rounded up
  for (int i = 0; i < 4; i++) EXPECT_NE(FindInPointerSet(set, Member(i)), 0u);

  // Another set as the source: its empty slots insert nothing.
  DAG copy = PointerSetFromSequence(set);
  EXPECT_EQ(Capacity(copy), 16u);  // 3 * 8 / 2 = 12
  int members = 0;
  for (Word i = 1; i <= Capacity(copy); i++) members += copy[i] != 0;
  EXPECT_EQ(members, 4);

  DAG one = PointerSetFromSequence(new2(DagTypeBits(EXPSEQ), (DAG)Member(7)));
  EXPECT_EQ(Capacity(one), 1u);
  EXPECT_EQ(one[1], Member(7));
}

}  // namespace
