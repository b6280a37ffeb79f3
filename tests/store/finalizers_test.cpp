// Finalisation of registered objects, with the collector's marking played by
// the test: live and protected objects are never finalised by a collection, a
// dead one exactly once right after the collection that finds it dead (even
// when that run is claimed only after a further collection), every object at
// quit, including those that finalisers register.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "store/dag.h"
#include "store/foreign.h"

namespace {

std::set<Word> Marked, Traced;
int IsMarkedInTest(Word w) { return Marked.count(w) != 0; }
void TraceInTest(DAG x, ThreadLocalMarkStack *) {
  Traced.insert((Word)x);
  Marked.insert((Word)x);
}
void MarkAloneInTest(DAG x) { Marked.insert((Word)x); }

std::vector<DAG> Finalized;
DAG RegisterOnUnload = nullptr;  // a module whose unload registers this object
void RecordFinalizer(DAG o) {
  Finalized.push_back(o);
  if (RegisterOnUnload != nullptr && HeaderType(o[0]) == MODULE) {
    DAG next = RegisterOnUnload;
    RegisterOnUnload = nullptr;
    RegisterFinalizable(next, CurrentThreadState());
  }
}

struct FinalizerFixture : ::testing::Test {
  _ThreadLocalData *state = CurrentThreadState();
  void SetUp() override {
    // The hooks are the test's: no real collection may run meanwhile.
    state->suspendDepth++;
    RunAllFinalizers();
    Marked.clear();
    Traced.clear();
    Finalized.clear();
    WeakPhase = {IsMarkedInTest, TraceInTest, MarkAloneInTest};
    RunModuleUnloadAction = RecordFinalizer;
    DisposeForeignObjectAction = RecordFinalizer;
  }
  void TearDown() override {
    RunAllFinalizers();
    WeakPhase = {nullptr, nullptr, nullptr};
    RunModuleUnloadAction = nullptr;
    DisposeForeignObjectAction = DisposeForeignObject;
    state->suspendDepth--;
  }
  // The collector's part of a collection in which exactly `live` is marked.
  void Mark(std::set<Word> live) {
    Marked = live;
    Traced.clear();
    MarkFinalizerLists(nullptr);
    MarkDeadFinalizables(nullptr);
    SetFinalizerRunPending();
  }
  void Collect(std::set<Word> live) {
    Mark(live);
    if (ClaimFinalizerRun()) RunFinalizersAfterCollection(state);
  }
  DAG Register(DagTypeId type) {
    DAG o = newl2(3, DagTypeBits(type));
    RegisterFinalizable(o, state);
    return o;
  }
};

Word W(DAG x) { return (Word)x; }

TEST_F(FinalizerFixture, LiveObjectsStayAndDeadOnesAreFinalizedOnce) {
  DAG a = Register(MODULE), b = Register(FOREIGN), c = Register(MODULE);
  for (int i = 0; i < 3; i++) Collect({W(a), W(b), W(c)});
  EXPECT_TRUE(Finalized.empty());
  EXPECT_EQ(CountFinalizables(), 3);

  Collect({W(a), W(c)});
  EXPECT_EQ(Finalized, std::vector<DAG>{b});
  EXPECT_TRUE(b[0] & kFinalizationPendingBit);
  EXPECT_TRUE(Traced.count(W(b)));  // kept alive until its finaliser had run
  EXPECT_EQ(CountFinalizables(), 2);

  Collect({W(a), W(c)});
  EXPECT_EQ(Finalized.size(), 1u);
  Collect({});
  EXPECT_EQ(Finalized, (std::vector<DAG>{b, a, c}));
  EXPECT_EQ(CountFinalizables(), 0);
}

TEST_F(FinalizerFixture, ProtectedObjectsAreNotFinalizedByACollection) {
  DAG a = Register(MODULE);
  ProtectFromGC(a);
  Collect({});
  Collect({});
  EXPECT_TRUE(Finalized.empty());
  AllowGC(a);
  Collect({});
  EXPECT_EQ(Finalized, std::vector<DAG>{a});
}

// A collection can end before the run of the one before was claimed: what
// either of them found dead stays alive and is finalised by the later run,
// whether it died at the first or only at the second.
TEST_F(FinalizerFixture, AnUnclaimedRunIsNotLostToTheNextCollection) {
  for (bool aliveAtFirst : {false, true}) {
    SCOPED_TRACE(aliveAtFirst ? "a lives at the first collection" : "a dies at the first collection");
    RunAllFinalizers();
    Finalized.clear();
    DAG a = Register(MODULE), b = Register(MODULE);
    Mark(aliveAtFirst ? std::set<Word>{W(a), W(b)} : std::set<Word>{W(b)});
    Mark({W(b)});
    EXPECT_TRUE(Traced.count(W(a)));
    ASSERT_EQ(ClaimFinalizerRun(), 1);
    RunFinalizersAfterCollection(state);
    EXPECT_EQ(Finalized, std::vector<DAG>{a});
    EXPECT_EQ(CountFinalizables(), 1);
    Collect({W(b)});
    EXPECT_EQ(Finalized.size(), 1u);
    Collect({});
    EXPECT_EQ(Finalized, (std::vector<DAG>{a, b}));
  }
}

TEST_F(FinalizerFixture, OneThreadClaimsEachRun) {
  EXPECT_EQ(ClaimFinalizerRun(), 0);
  SetFinalizerRunPending();
  EXPECT_EQ(ClaimFinalizerRun(), 1);
  EXPECT_EQ(ClaimFinalizerRun(), 0);
  // A collection that ends while the run is claimed but not started: the
  // claimed run takes its dead as well.
  SetFinalizerRunPending();
  EXPECT_EQ(ClaimFinalizerRun(), 0);
  RunFinalizersAfterCollection(state);
  SetFinalizerRunPending();
  EXPECT_EQ(ClaimFinalizerRun(), 1);
  RunFinalizersAfterCollection(state);
}

TEST_F(FinalizerFixture, RunAllFinalizesEveryObjectAndThoseItsFinalizersRegister) {
  DAG a = Register(MODULE), b = Register(FOREIGN), c = Register(MODULE);
  Mark({W(a), W(c)});  // b found dead, its run not yet made
  DAG late = newl2(3, DagTypeBits(FOREIGN));
  RegisterOnUnload = late;
  RunAllFinalizers();
  EXPECT_EQ(Finalized, (std::vector<DAG>{a, b, c, late}));
  EXPECT_EQ(CountFinalizables(), 0);
}

// With the real collector: the modules made by the helper are referenced from
// nowhere but the lists (a word left on the stack may keep a few), the held
// one from this frame.
constexpr int kUnheld = 100;
__attribute__((noinline)) void RegisterUnheldModules() {
  for (int i = 0; i < kUnheld; i++) RegisterFinalizable(newl2(3, DagTypeBits(MODULE)), CurrentThreadState());
}

TEST(FinalizersCollected, ACollectionFinalizesTheDeadOnceAndKeepsTheHeld) {
  RunAllFinalizers();
  Finalized.clear();
  RunModuleUnloadAction = RecordFinalizer;
  DAG held = newl2(3, DagTypeBits(MODULE));
  RegisterFinalizable(held, CurrentThreadState());
  RegisterUnheldModules();
  CollectionRequest(CurrentThreadState());
  size_t first = Finalized.size();
  EXPECT_GT(first, size_t(kUnheld * 3 / 4));
  std::set<DAG> once(Finalized.begin(), Finalized.end());
  EXPECT_EQ(once.size(), first);
  EXPECT_FALSE(once.count(held));
  for (DAG o : Finalized) EXPECT_EQ(HeaderType(o[0]), MODULE);  // kept whole for its finaliser
  for (int round = 0; round < 2; round++) CollectionRequest(CurrentThreadState());
  std::set<DAG> all(Finalized.begin(), Finalized.end());
  EXPECT_EQ(all.size(), Finalized.size());  // nobody twice
  EXPECT_FALSE(all.count(held));
  EXPECT_EQ(CountFinalizables(), int64_t(kUnheld + 1 - Finalized.size()));
  Finalized.clear();
  RunAllFinalizers();
  EXPECT_TRUE(std::count(Finalized.begin(), Finalized.end(), held) == 1);
  RunModuleUnloadAction = nullptr;
}

// The registered objects lived in the heap a restart replaces: the fresh
// kernel starts with no registered object and no run pending. A restart
// replaces the heap of the whole process, so it runs in a child.
TEST(FinalizersRestart, ARestartStartsWithEmptyListsAndAnIdleRun) {
  EXPECT_EXIT(
      {
        CollectionDisableFlag.store(1);
        RegisterFinalizable(newl2(3, DagTypeBits(MODULE)), CurrentThreadState());
        SetFinalizerRunPending();
        if (!RestartObjectStore()) exit(1);
        if (CountFinalizables() != 0) exit(2);
        if (ClaimFinalizerRun() != 0) exit(3);
        RegisterFinalizable(newl2(3, DagTypeBits(MODULE)), CurrentThreadState());
        exit(CountFinalizables() == 1 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(FinalizerFixture, AnObjectOfAnotherTypeStopsTheProcess) {
  EXPECT_DEATH(
      {
        Register(STRING);
        RunAllFinalizers();
      },
      "neither a module nor a foreign handle");
}

}  // namespace
