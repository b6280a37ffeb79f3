// Root lists, the protected set, the collection hook tables and the
// activation-chain marker.
#include <gtest/gtest.h>

#include <cstdlib>

#include "store/dag.h"

namespace {

DAG I(int64_t v) { return ImmediateInt(v); }

void *P(intptr_t i) { return reinterpret_cast<void *>(i * 8); }

int Occurrences(const RootList &list, void *p) {
  int n = 0;
  for (int64_t i = 0; i < list.count; i++) n += list.entries[i] == p;
  return n;
}

void ReleaseList(RootList *list) {
  free(list->entries);
  *list = RootList{};
}

TEST(RootList, HundredAndFirstEntryDoublesCapacity) {
  RootList list{};
  for (intptr_t i = 1; i <= 100; i++) AddToRootList(&list, P(i));
  EXPECT_EQ(list.capacity, 100);
  EXPECT_EQ(list.count, 100);
  AddToRootList(&list, P(101));
  EXPECT_EQ(list.capacity, 200);
  EXPECT_EQ(list.count, 101);
  for (intptr_t i = 1; i <= 101; i++) ASSERT_EQ(list.entries[i - 1], P(i)) << "order kept";
  ReleaseList(&list);
}

TEST(RootList, RemovalOneEntryAtATime) {
  RootList list{};
  EXPECT_EQ(RemoveFromRootList(&list, P(1)), 0) << "no array yet";
  AddToRootList(&list, P(1));
  AddToRootList(&list, P(2));
  AddToRootList(&list, P(1));
  AddToRootList(&list, P(3));
  EXPECT_EQ(RemoveFromRootList(&list, P(1)), 1);
  EXPECT_EQ(list.count, 3);
  EXPECT_EQ(Occurrences(list, P(1)), 1);
  // The newest equal entry went; the last entry took its place.
  EXPECT_EQ(list.entries[0], P(1));
  EXPECT_EQ(list.entries[1], P(2));
  EXPECT_EQ(list.entries[2], P(3));
  EXPECT_EQ(list.entries[3], nullptr) << "the freed slot is cleared";
  EXPECT_EQ(RemoveFromRootList(&list, P(1)), 1);
  EXPECT_EQ(Occurrences(list, P(1)), 0);
  EXPECT_EQ(RemoveFromRootList(&list, P(1)), 0);
  EXPECT_EQ(RemoveFromRootList(&list, P(9)), 0);
  EXPECT_EQ(list.count, 2);
  ReleaseList(&list);
}

void HookA() {}

TEST(CollectionHooks, TwentySixthRegistrationFails) {
  using Adder = int (*)(CollectionHook);
  struct Table {
    Adder add;
    CollectionHook *slots;
  };
  const Table tables[] = {{AddPreCollectionHook, PreCollectionHooks},
                          {AddMarkHook, MarkHooks},
                          {AddPostCollectionHook, PostCollectionHooks}};
  for (const Table &t : tables) {
    int taken = 0;
    while (taken < kHookSlots && t.slots[taken] != nullptr) taken++;
    for (int i = taken; i < kHookSlots; i++) {
      ASSERT_EQ(t.add(HookA), 1);
      EXPECT_EQ(t.slots[i], HookA);
      EXPECT_EQ(t.slots[i + 1], nullptr) << "terminated after the new entry";
    }
    EXPECT_EQ(t.add(HookA), 0);
    EXPECT_EQ(t.slots[kHookSlots], nullptr);
  }
}

TEST(ActivationChain, StopsAtTheCurrentEpoch) {
  uint8_t saved = MarkEpoch;
  MarkEpoch = 7;
  ActivationRecord outer{}, middle{}, inner{};
  inner.parent = &middle;
  middle.parent = &outer;
  inner.markEpoch = middle.markEpoch = outer.markEpoch = 255;
  MarkActivationChain(&inner, nullptr);
  EXPECT_EQ(inner.markEpoch, 7);
  EXPECT_EQ(middle.markEpoch, 7);
  EXPECT_EQ(outer.markEpoch, 7);

  // A record marked in this collection ends the walk: what lies above it is
  // not visited again.
  MarkEpoch = 8;
  inner.markEpoch = 5;
  middle.markEpoch = 8;
  outer.markEpoch = 5;
  MarkActivationChain(&inner, nullptr);
  EXPECT_EQ(inner.markEpoch, 8);
  EXPECT_EQ(outer.markEpoch, 5);
  MarkEpoch = saved;

  Word registers[16] = {};
  MarkSavedRegisters(registers, nullptr);
}

TEST(ProtectedSet, ProtectAllowDispose) {
  DAG x = new3(DagTypeBits(LIST), I(1), I(2));
  ProtectFromGC(x);
  EXPECT_TRUE(x[0] & kProtectedBit);
  EXPECT_EQ(Occurrences(ProtectedSet, x), 1);
  ProtectFromGC(x);
  EXPECT_EQ(Occurrences(ProtectedSet, x), 1) << "a second holder adds no second entry";
  EXPECT_EQ(AllowGC(x), 1);
  EXPECT_TRUE(x[0] & kProtectedBit) << "protection is counted: the second holder keeps it";
  EXPECT_EQ(Occurrences(ProtectedSet, x), 1);
  EXPECT_EQ(AllowGC(x), 1);
  EXPECT_FALSE(x[0] & kProtectedBit);
  EXPECT_EQ(Occurrences(ProtectedSet, x), 0);
  EXPECT_EQ(AllowGC(x), 0);
  EXPECT_EQ(x[1], (Word)I(1)) << "AllowGC leaves the node as it is";

  DAG y = new2(DagTypeBits(LIST), I(3));
  ProtectFromGC(y);
  int64_t count = ProtectedSet.count;
  DisposeProtected(y);
  EXPECT_EQ(ProtectedSet.count, count - 1);
  EXPECT_EQ(Occurrences(ProtectedSet, y), 0);

  ProtectFromGC(I(5));  // immediates have nothing to protect
  EXPECT_EQ(AllowGC(I(5)), 0);
}

}  // namespace
