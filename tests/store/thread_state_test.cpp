// Finding the thread's kernel state, per-thread values of names, memo caches
// and the release of a record.
#include <gtest/gtest.h>

#include <cstddef>
#include <thread>

#include "collection_fixture.h"
#include "store/dag.h"

namespace {

using collection_fixture::CollectAndSweep;
using collection_fixture::LeafAlive;
using collection_fixture::NewTaggedLeaf;
using collection_fixture::Reveal;

DAG I(int64_t v) { return ImmediateInt(v); }

TEST(ThreadState, SingleThreadedModeSharesTheGlobalState) {
  _ThreadLocalData *main = CurrentThreadState();
  ASSERT_EQ(main, GlobalKernelState);
  _ThreadLocalData *seen = nullptr;
  std::thread([&] { seen = CurrentThreadState(); }).join();
  EXPECT_EQ(seen, main);
}

TEST(ThreadState, MultithreadedModeGivesEachThreadItsOwn) {
  _ThreadLocalData *main = CurrentThreadState();
  SetMultithreadedMode(1);
  EXPECT_EQ(CurrentThreadState(), main) << "the initial thread's record is bound to the key from the start";
  _ThreadLocalData *mine = nullptr, *seen = nullptr;
  std::thread([&] {
    Word base;
    mine = NewThreadLocalData();
    ASSERT_EQ(InitKernelThreadLocalData(mine, &base, 1, 0, 0), 1);
    seen = CurrentThreadState();
    DAG x = new3(DagTypeBits(LIST), I(1), I(2));
    EXPECT_EQ(DagOp(x, 2), I(2));
    EXPECT_NE(mine->lasterrorName, main->lasterrorName);
    ReleaseThreadLocalTables(mine, 0);
    FreeThreadLocalData(mine);
  }).join();
  EXPECT_EQ(seen, mine);
  EXPECT_NE(seen, main);
  SetMultithreadedMode(0);
}

TEST(ThreadState, NameValuesPerThread) {
  DAG name = newLocalName("v", I(1), EmptyExpseq);
  EXPECT_EQ(GetNameValue(name), I(1));
  SetThreadLocalValue(name, I(2));
  EXPECT_EQ(GetNameValue(name), I(2));
  EXPECT_EQ(DagOp(name, 1), I(1));
  SetThreadLocalValue(name, nullptr);
  EXPECT_EQ(GetNameValue(name), I(1));
}

TEST(ThreadState, NameValuesAreNotSharedBetweenThreads) {
  SetMultithreadedMode(1);
  DAG name = newLocalName("w", I(1), EmptyExpseq);
  SetThreadLocalValue(name, I(10));
  DAG other = nullptr;
  std::thread([&] {
    Word base;
    _ThreadLocalData *s = NewThreadLocalData();
    ASSERT_EQ(InitKernelThreadLocalData(s, &base, 1, 0, 0), 1);
    other = GetNameValue(name);
  }).join();
  EXPECT_EQ(other, I(1));
  EXPECT_EQ(GetNameValue(name), I(10));
  SetMultithreadedMode(0);
}

TEST(ThreadState, MemoCachesMissAfterACollectionInvalidatesThem) {
  _ThreadLocalData *state = CurrentThreadState();
  for (int i = 0; i < kMemoOneWordCount; i++) *StoreMemo(&state->memo[i], 0x1000 + 8 * i) = 5;
  *StoreMemo(&state->memoModules, 0x2000) = 6;
  *StoreMemo(&state->memoReserved, 0x3000) = 7;
  EXPECT_NE(LookupMemo(&state->memo[3], 0x1000 + 24), nullptr);
  MarkThreadLocalData(state, nullptr);
  for (int i = 0; i < kMemoOneWordCount; i++) EXPECT_EQ(LookupMemo(&state->memo[i], 0x1000 + 8 * i), nullptr);
  EXPECT_EQ(LookupMemo(&state->memoModules, 0x2000), nullptr);
  EXPECT_EQ(LookupMemo(&state->memoReserved, 0x3000), nullptr);
  EXPECT_EQ(MemoSlot(0x1000), ((0x1000u >> 3) ^ 0) & 4095u);
}

// Eleven caches in record order: nine of one word (the ninth POLY expansion's),
// the modules' two-word cache tenth, the reserved one last.
TEST(ThreadState, MemoCachesLieInRecordOrder) {
  static_assert(kMemoHas == 5 && kMemoFrames == 6 && kMemoPolyExpand == 8 && kMemoOneWordCount == 9);
  EXPECT_EQ(offsetof(_ThreadLocalData, memoModules),
            offsetof(_ThreadLocalData, memo) + kMemoOneWordCount * sizeof(MemoCache));
  EXPECT_EQ(offsetof(_ThreadLocalData, memoReserved),
            offsetof(_ThreadLocalData, memoModules) + sizeof(MemoCache2));
}

TEST(ThreadState, ReleasingANeverInitialisedRecordDoesNothing) {
  _ThreadLocalData *fresh = static_cast<_ThreadLocalData *>(calloc(1, sizeof(_ThreadLocalData)));
  ReleaseThreadLocalTables(fresh, 0);
  EXPECT_EQ(fresh->SizeClassFreeLists, nullptr);
  free(fresh);
}

TEST(ThreadState, FieldSlots) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG node = new3(DagTypeBits(LIST), I(1), I(2));
  ProtectFromGC(node);
  state->fieldPointerSlot = node;
  state->fieldNodeSlot = node;
  ReleaseThreadFieldSlots(state, 1);
  EXPECT_EQ(state->fieldPointerSlot, nullptr);
  EXPECT_EQ(state->fieldNodeSlot, nullptr);
  EXPECT_TRUE(node[0] & kProtectedBit) << "keep = 1 leaves the node protected";
  state->fieldNodeSlot = node;
  ReleaseThreadFieldSlots(state, 0);
  EXPECT_EQ(state->fieldNodeSlot, nullptr);
  EXPECT_EQ(news(3), node) << "an unsimplified node is unprotected and disposed";
}

TEST(ThreadState, FullInitialisationMakesTheThreadsRecords) {
  _ThreadLocalData *state = CurrentThreadState();
  EXPECT_STREQ(DagText(state->lasterrorName), "lasterror");
  EXPECT_STREQ(DagText(state->lastexceptionName), "lastexception");
  EXPECT_EQ(state->typeStackDepth, -1);
  EXPECT_EQ(state->hostStreamWord, -1);
  EXPECT_EQ(state->evalhfMode, 255);
  EXPECT_EQ(state->stopDepth, 0);
  EXPECT_EQ(state->showLocation, 1);
  EXPECT_TRUE(state->dotkTable[0] & kRawKeysBit);
  EXPECT_EQ(DagLength(state->dotkTable), 513u);
  EXPECT_EQ(state->currentCatchFrame, &state->baseCatchFrame);
  EXPECT_EQ(state->baseCatchFrame.depth, 1);
  EXPECT_EQ(state->randomState[0], 5489u);
  EXPECT_EQ(state->randomState[1], 1301868182u);
}

// The debugger's watch list lives in the thread's debugger words, which no
// other root reaches: the record's marking must keep it.
TEST(ThreadState, TheWatchListOutlivesACollection) {
  _ThreadLocalData *state = CurrentThreadState();
  Word watched = NewTaggedLeaf(41);
  Word unwatched = NewTaggedLeaf(42);
  state->watchTable = Reveal(watched);
  CollectAndSweep();
  bool kept = LeafAlive(watched, 41);
  state->watchTable = nullptr;
  EXPECT_TRUE(kept);
  EXPECT_FALSE(LeafAlive(unwatched, 42)) << "the collection reclaims what nothing holds";
}

// A record's words are undefined until it is initialised: the initialisation
// clears the GMP busy word, which would otherwise keep the thread's GMP
// allocations from ever joining a collection.
TEST(ThreadState, InitialisationClearsTheGmpBusyWord) {
  SetMultithreadedMode(1);
  int64_t busy = -1;
  std::thread([&] {
    Word base;
    _ThreadLocalData *s = NewThreadLocalData();
    s->gmpState.busy = 1;
    ASSERT_EQ(InitKernelThreadLocalData(s, &base, 1, 0, 0), 1);
    busy = s->gmpState.busy;
    ReleaseThreadLocalTables(s, 0);
    FreeThreadLocalData(s);
  }).join();
  SetMultithreadedMode(0);
  EXPECT_EQ(busy, 0);
}

TEST(ThreadState, StackBaseIsSetByExternalEntries) {
  Word here;
  _ThreadLocalData *old = CurrentThreadState();
  Word *saved = old->stackBase;
  EXPECT_EQ(SetKernelStackBase(&here), old);
  EXPECT_EQ(old->stackBase, &here);
  old->stackBase = saved;
}

}  // namespace
