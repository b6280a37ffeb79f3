// Collector access through the kernel vector: forced collections, the three
// hook tables (25 entries, run only with -r), marking from outside code and
// the heap-walk entries that only raise.
#include <gtest/gtest.h>

#include "../store/collection_fixture.h"
#include "eval/errors.h"
#include "external/kernel_vector.h"
#include "interface/hostapi.h"
#include "numbers/numbers.h"

using namespace collection_fixture;

namespace {

KKernelVector Kv() {
  InitExternalApi(0);
  return DirectKernelVectorInstance();
}

void Nothing() {}

int TakenEntries(const CollectionHook *table) {
  int n = 0;
  while (n < kHookSlots && table[n] != nullptr) n++;
  return n;
}

TEST(CollectionHooks, EachTableTakesTwentyFiveHooks) {
  KKernelVector kv = Kv();
  struct Table {
    const char *name;
    K_BOOL (*add)(void (*)(void));
    CollectionHook *entries;
  } tables[] = {{"pre-collection", kv->KovraAddPreCollectionHook, PreCollectionHooks},
                {"mark", kv->KovraAddMarkHook, MarkHooks},
                {"post-collection", kv->KovraAddPostCollectionHook, PostCollectionHooks}};
  for (const Table &t : tables) {
    SCOPED_TRACE(t.name);
    for (int i = TakenEntries(t.entries); i < kHookSlots; i++) EXPECT_EQ(t.add(Nothing), 1) << "hook " << i + 1;
    EXPECT_EQ(TakenEntries(t.entries), kHookSlots);
    EXPECT_EQ(t.add(Nothing), 0) << "the 26th";
    EXPECT_EQ(t.entries[kHookSlots], nullptr);
  }
}

// A mark hook that keeps a list nothing in the kernel refers to.
Word HiddenList;
int PreCalls, MarkCalls, PostCalls;
K_BOOL MarkAnswer;
void CountPre() { PreCalls++; }
void CountPost() { PostCalls++; }
void MarkTheList() {
  MarkCalls++;
  MarkAnswer = DirectKernelVectorInstance()->KovraGcMark(Reveal(HiddenList));
}

__attribute__((noinline)) Word NewListOfLeaf(Word leaf) {
  return Hide(new3(DagTypeBits(LIST), Reveal(leaf), ImmediateInt(5)));
}

TEST(CollectionHooks, RunOnlyWithTheSwitchOfOptionR) {
  KKernelVector kv = Kv();
  ASSERT_EQ(kv->KovraAddPreCollectionHook(CountPre), 1);
  ASSERT_EQ(kv->KovraAddMarkHook(MarkTheList), 1);
  ASSERT_EQ(kv->KovraAddPostCollectionHook(CountPost), 1);
  int64_t saved = KernelOptions.enhancedExternals;
  for (int on : {0, 1}) {
    SCOPED_TRACE(on);
    KernelOptions.enhancedExternals = on;
    Word leaf = NewTaggedLeaf(60 + on);
    HiddenList = NewListOfLeaf(leaf);
    PreCalls = MarkCalls = PostCalls = 0;
    CollectAndSweep();
    EXPECT_EQ(PreCalls, on);
    EXPECT_EQ(MarkCalls, on);
    EXPECT_EQ(PostCalls, on);
    EXPECT_EQ(LeafAlive(leaf, 60 + on), on == 1) << "the list's element";
    if (on) {
      EXPECT_EQ(DagOp(Reveal(HiddenList), 2), ImmediateInt(5)) << "the list";
      EXPECT_EQ(MarkAnswer, 1);
    }
  }
  KernelOptions.enhancedExternals = saved;
}

TEST(CollectionHooks, OptionRSwitchesThemOn) {
  int64_t saved = KernelOptions.enhancedExternals;
  KernelOptions.enhancedExternals = 0;
  char program[] = "kovra", option[] = "-r";
  char *argv[] = {program, option, nullptr};
  char missing[256] = {}, buffer[512] = {};
  EXPECT_NE(ParseCommandLine(2, argv, missing, buffer, sizeof buffer), 0) << buffer;
  EXPECT_EQ(KernelOptions.enhancedExternals, 1);
  KernelOptions.enhancedExternals = saved;
}

Word Immediate = Word(ImmediateInt(12));
K_BOOL ImmediateAnswer;
void MarkAnImmediate() { ImmediateAnswer = DirectKernelVectorInstance()->KovraGcMark(reinterpret_cast<ALGEB>(Immediate)); }

TEST(OutsideMarking, AnswersZeroOutsideACollectionAndTakesAnyWordDuringOne) {
  KKernelVector kv = Kv();
  EXPECT_EQ(kv->KovraGcMark(new2(DagTypeBits(LIST), ImmediateInt(1))), 0);
  EXPECT_EQ(kv->KovraGcMark(nullptr), 0);
  int64_t saved = KernelOptions.enhancedExternals;
  KernelOptions.enhancedExternals = 1;
  ASSERT_EQ(kv->KovraAddMarkHook(MarkAnImmediate), 1);
  ImmediateAnswer = -1;
  CollectAndSweep();
  KernelOptions.enhancedExternals = saved;
  EXPECT_EQ(ImmediateAnswer, 1);
}

TEST(CollectorAccess, HeapWalksRaiseAndTheHeapDescriptorIsFilled) {
  KKernelVector kv = Kv();
  struct Case {
    K_INT (*walk)(void *, void *);
    const char *message;
  } cases[] = {{kv->extXxGcHeapObjectWalk, "extXxGcHeapObjectWalk called"},
               {kv->extXxGcHeapSectionWalk, "extXxGcHeapSectionWalk called"}};
  for (const Case &c : cases) {
    EXPECT_NE(RunTrapped([&] { c.walk(nullptr, nullptr); }), 0);
    EXPECT_STREQ(LastErrorMessage(CurrentThreadState()), c.message);
  }
  K_INT *info = kv->KovraGcHeapInfo();
  EXPECT_EQ(info[0], 0x7e4ec019);
  EXPECT_EQ(info[1], 0);
  EXPECT_EQ(info[2], 18);
  EXPECT_EQ(info[4], K_INT(*reinterpret_cast<Word *>(CurrentThreadState())));
  EXPECT_LT(info[5], info[6]);
  EXPECT_EQ(info[7], 0);
  EXPECT_EQ(kv->KovraGcHeapInfo(), info) << "one record, rewritten";
}

TEST(CollectorAccess, AFullCollectionUnlessCollectionsAreSuspended) {
  KKernelVector kv = Kv();
  _ThreadLocalData *state = CurrentThreadState();
  for (int suspended : {1, 0}) {
    SCOPED_TRACE(suspended);
    uint64_t before = CollectionCount.load();
    state->suspendDepth += suspended;
    kv->KovraGC();
    state->suspendDepth -= suspended;
    EXPECT_EQ(CollectionCount.load() - before, suspended ? 0u : 1u);
  }
}

// The allocator the thread had when a dead object's dispose callback ran.
GmpAllocFunction AllocatorAtDisposal = nullptr;
bool DisposalRan = false;
void *OutsideAlloc(size_t n) { return malloc(n); }
void *OutsideRealloc(void *p, size_t, size_t n) { return realloc(p, n); }
void OutsideFree(void *p, size_t) { free(p); }
void NoteAllocator(ALGEB) {
  DisposalRan = true;
  AllocatorAtDisposal = CurrentGmpAllocatorRecord()->alloc;
}

__attribute__((noinline)) void MakeDeadForeignObject(KKernelVector kv) {
  kv->KovraSetForeignDispose(kv->ToKovraForeign(nullptr, nullptr), NoteAllocator);
}

TEST(CollectorAccess, TheFinalisersOfAFullCollectionRunWithTheKernelsAllocators) {
  KKernelVector kv = Kv();
  _ThreadLocalData *state = CurrentThreadState();
  DisposalRan = false;
  MakeDeadForeignObject(kv);
  PushGmpAllocatorFunctions(OutsideAlloc, OutsideRealloc, OutsideFree, state);
  for (int i = 0; i < 4 && !DisposalRan; i++) kv->KovraGC();
  EXPECT_EQ(CurrentGmpAllocatorRecord()->alloc, OutsideAlloc) << "the caller's allocators come back";
  PopGmpAllocators(false, state);
  ASSERT_TRUE(DisposalRan);
  EXPECT_NE(AllocatorAtDisposal, OutsideAlloc);
}

}  // namespace
