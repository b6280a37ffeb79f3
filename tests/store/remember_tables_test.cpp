// Procedure remember tables: the table each option makes on the first
// record, keys and levels, the purge of entries that depend on objects
// reported as changed, the registry of those objects, per-thread copies and
// the table shared under address locks, and the weak rule of a system
// procedure's table in a collection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "builtins/builtin_cases.h"
#include "collection_fixture.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/eval_internal.h"
#include "parse/parse.h"
#include "simplify/simplify.h"
#include "threads/kernel_mutex.h"

namespace {

using collection_fixture::CollectAndSweep;
using collection_fixture::Hide;
using collection_fixture::Reveal;
using collection_fixture::Root;

DAG I(int64_t v) { return ImmediateInt(v); }
Word W(DAG x) { return (Word)x; }

DAG Seq(std::initializer_list<DAG> xs) {
  DAG s = newl2(Word(xs.size()) + 1, DagTypeBits(EXPSEQ));
  Word i = 1;
  for (DAG x : xs) DagOp(s, i++) = x;
  return s;
}

DAG ParseText(const std::string &text) {
  _ThreadLocalData *state = CurrentThreadState();
  return Simplify(ParseString(text.c_str(), 1, nullptr, 0), 1, state);
}

// The procedure a definition evaluates to.
DAG Proc(const std::string &text) { return eval(ParseText(text), nullptr, CurrentThreadState()); }

template <class F>
std::string Raised(F &&body) {
  int code = RunTrapped(body);
  return code == 0 ? "" : LastErrorMessage(CurrentThreadState());
}

DAG Holder(DAG p) { return DagOp(p, 4); }
Word Stamp(DAG p) { return Holder(p)[1]; }

// RememberTableInterface(1, objects...).
void Report(std::initializer_list<DAG> objects) {
  DAG args = newl2(Word(objects.size()) + 2, DagTypeBits(EXPSEQ));
  DagOp(args, 1) = I(1);
  Word i = 2;
  for (DAG x : objects) DagOp(args, i++) = x;
  RememberTableInterface(DagLength(args), args);
}

class RememberTables : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool installed = false;
    if (!installed) InstallPredefinedNames(0);
    installed = true;
  }
};

TEST_F(RememberTables, OptionRememberRecordsInAClassicTableOf128Buckets) {
  DAG p = Proc("proc(x) option remember; x end proc");
  EXPECT_EQ(GetRememberTable(p), EmptyExpseq);
  EXPECT_EQ(LookupRemember(p, Seq({I(1)}), -1), kNotFound);
  AddRemember(p, Seq({I(1)}), I(10), -1);
  DAG t = GetRememberTable(p);
  ASSERT_TRUE(IsType(t, HASHTAB));
  EXPECT_EQ(TableKindOf(t), kClassicTable);
  EXPECT_EQ(DagLength(t), 129u);
  // The holder: {stamp of the current generation, the table}.
  ASSERT_TRUE(IsType(Holder(p), EXPSEQ));
  EXPECT_EQ(DagLength(Holder(p)), 3u);
  EXPECT_EQ(DagOp(Holder(p), 2), t);
  EXPECT_EQ(Stamp(p), CurrentRememberGeneration());
  EXPECT_EQ(Stamp(p) & 1, 1u);
  EXPECT_EQ(LookupRemember(p, Seq({I(1)}), -1), W(I(10)));
  // A second record of the same key replaces the value in the same table.
  AddRemember(p, Seq({I(1)}), I(11), -1);
  EXPECT_EQ(GetRememberTable(p), t);
  EXPECT_EQ(TableCount(t), 1);
  EXPECT_EQ(LookupRemember(p, Seq({I(1)}), -1), W(I(11)));
}

TEST_F(RememberTables, OptionCacheMakesACacheOfAQuarterOfItsRows) {
  struct Case {
    const char *option;
    int64_t rows;
  } cases[] = {{"cache(10)", 4}, {"cache(0)", 1}, {"cache(1)", 1}, {"cache(17)", 8}, {"cache", 128}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.option);
    DAG p = Proc(std::string("proc(x) option ") + c.option + "; x end proc");
    AddRemember(p, Seq({I(3)}), I(9), -1);
    DAG t = GetRememberTable(p);
    ASSERT_TRUE(IsType(t, HASHTAB));
    EXPECT_EQ(TableKindOf(t), kCacheTable);
    EXPECT_EQ(CacheRowCount(t), c.rows);
    // Its keys are argument expressions, which the collector must trace.
    EXPECT_EQ(t[0] & kRawKeysBit, 0u);
    EXPECT_EQ(LookupRemember(p, Seq({I(3)}), -1), W(I(9)));
  }
}

TEST_F(RememberTables, MalformedCacheOptionsAndTargetsThatAreNoProcedures) {
  struct Case {
    const char *option;
    const char *message;
  } cases[] = {
      {"cache(-1)", "invalid argument to option cache"},
      {"cache(x)", "invalid argument to option cache"},
      {"cache(1/2)", "invalid argument to option cache"},
      {"cache(2^70)", "integer too large for option cache"},
      {"cache(2^63)", "integer too large for option cache"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.option);
    DAG p = Proc(std::string("proc(x) option ") + c.option + "; x end proc");
    EXPECT_EQ(Raised([&] { AddRemember(p, Seq({I(1)}), I(1), -1); }), c.message);
    EXPECT_EQ(GetRememberTable(p), EmptyExpseq) << "nothing is made";
  }
  EXPECT_EQ(Raised([&] { AddRemember(I(5), Seq({I(1)}), I(1), -1); }), "ineffective remember");
  DAG five = naminstall("rememberFive");
  DagOp(five, 1) = I(5);
  EXPECT_EQ(Raised([&] { AddRemember(five, Seq({I(1)}), I(1), -1); }), "ineffective remember");
  EXPECT_EQ(LookupRemember(five, Seq({I(1)}), -1), kNotFound);
  // A NAME stands for the procedure it is assigned.
  DAG named = naminstall("rememberNamed");
  DAG p = Proc("proc(x) option remember; x end proc");
  DagOp(named, 1) = p;
  AddRemember(named, Seq({I(2)}), I(4), -1);
  EXPECT_EQ(LookupRemember(p, Seq({I(2)}), -1), W(I(4)));
  EXPECT_EQ(LookupRemember(named, Seq({I(2)}), -1), W(I(4)));
  DagOp(named, 1) = nullptr;
  DagOp(five, 1) = nullptr;
}

TEST_F(RememberTables, OneArgumentIsItsOwnKeyAndSeveralAreASequence) {
  DAG p = Proc("proc() option remember; 0 end proc");
  DAG x = naminstall("x"), y = naminstall("y");
  AddRemember(p, Seq({x}), I(1), -1);
  AddRemember(p, Seq({x, y}), I(2), -1);
  DAG t = GetRememberTable(p);
  Word *single = TableSearch(t, W(x));
  ASSERT_TRUE(Found(single));
  EXPECT_EQ(single[1], W(I(1)));
  DAG pair = Simplify(Seq({x, y}), 1, CurrentThreadState());
  Word *two = TableSearch(t, W(pair));
  ASSERT_TRUE(Found(two));
  EXPECT_EQ(two[1], W(I(2)));
  EXPECT_EQ(LookupRemember(p, x, -1), W(I(1))) << "a bare argument is the same key";
  EXPECT_EQ(LookupRemember(p, Seq({x, y}), -1), W(I(2)));
  EXPECT_EQ(LookupRemember(p, Seq({y, x}), -1), kNotFound);
}

TEST_F(RememberTables, LevelsAnswerOnlyAtOrBelowTheRecordedOne) {
  DAG p = Proc("proc(x) option remember; x end proc");
  AddRemember(p, Seq({I(1)}), I(7), 15);
  struct Case {
    int64_t level;
    bool found;
  } cases[] = {{10, true}, {15, true}, {0, true}, {16, false}, {20, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(LookupRemember(p, Seq({I(1)}), c.level), c.found ? W(I(7)) : kNotFound);
  }
  // Level -1 answers the stored {result, level} itself.
  DAG stored = (DAG)LookupRemember(p, Seq({I(1)}), -1);
  ASSERT_TRUE(IsType(stored, EXPSEQ));
  ASSERT_EQ(DagLength(stored), 3u);
  EXPECT_EQ(DagOp(stored, 1), I(7));
  EXPECT_EQ(DagOp(stored, 2), I(15));
  // An entry recorded without a level says nothing about one.
  AddRemember(p, Seq({I(2)}), I(8), -1);
  EXPECT_EQ(LookupRemember(p, Seq({I(2)}), -1), W(I(8)));
  EXPECT_EQ(LookupRemember(p, Seq({I(2)}), 10), kNotFound);
}

TEST_F(RememberTables, AReportedNameDropsTheEntriesThatContainItOnceAndKeepsTheOthers) {
  DAG p = Proc("proc() option remember; 0 end proc");
  DAG a = naminstall("purgeA"), b = naminstall("purgeB"), c = naminstall("purgeC"), d = naminstall("purgeD");
  DAG inList = ParseText("[purgeA, 1]");
  DAG inBody = Proc("proc() purgeA end proc");
  DAG quoted = ParseText("'purgeA + 1'");
  AddRemember(p, Seq({a}), I(1), -1);          // key is a
  AddRemember(p, Seq({b}), inList, -1);        // value contains a
  AddRemember(p, Seq({c}), I(3), -1);          // unrelated
  AddRemember(p, Seq({c, d}), I(4), -1);       // unrelated sequence
  AddRemember(p, Seq({d}), inBody, -1);        // a only inside a procedure body
  AddRemember(p, Seq({b, a}), I(6), -1);       // a inside the key sequence
  AddRemember(p, Seq({I(9)}), quoted, -1);     // a inside a quoted value
  DAG t = GetRememberTable(p);
  ASSERT_EQ(TableCount(t), 7);
  Word before = CurrentRememberGeneration();
  Report({a});
  EXPECT_EQ(CurrentRememberGeneration(), before + 2);
  EXPECT_LT(Stamp(p), CurrentRememberGeneration());
  EXPECT_EQ(LookupRemember(p, Seq({c}), -1), W(I(3)));
  EXPECT_EQ(Stamp(p), CurrentRememberGeneration()) << "the look-up purged";
  EXPECT_EQ(TableCount(t), 3);
  EXPECT_EQ(LookupRemember(p, Seq({a}), -1), kNotFound);
  EXPECT_EQ(LookupRemember(p, Seq({b}), -1), kNotFound);
  EXPECT_EQ(LookupRemember(p, Seq({b, a}), -1), kNotFound);
  EXPECT_EQ(LookupRemember(p, Seq({I(9)}), -1), kNotFound);
  EXPECT_EQ(LookupRemember(p, Seq({c, d}), -1), W(I(4)));
  EXPECT_EQ(LookupRemember(p, Seq({d}), -1), W(inBody));
  // Nothing reported since: the table is not scanned again, so an entry
  // with a entered behind the purge's back stays.
  TableReplace(t, W(a), W(I(5)));
  EXPECT_EQ(GetRememberTable(p), t);
  EXPECT_EQ(LookupRemember(p, Seq({a}), -1), W(I(5)));
  // Another report of something else leaves it too; reporting nothing as well.
  Report({naminstall("purgeUnrelated")});
  Report({});
  EXPECT_EQ(LookupRemember(p, Seq({a}), -1), W(I(5)));
  EXPECT_EQ(TableCount(t), 4);
}

TEST_F(RememberTables, TheFilterLooksIntoQuotesButNotIntoBodies) {
  DAG a = naminstall("filterA");
  DAG names = Seq({a});
  struct Case {
    const char *text;
    bool unaffected;
  } cases[] = {
      {"filterA", false}, {"f(filterA)", false}, {"[1, {filterA}]", false}, {"'filterA'", false},
      {"filterB", true},  {"f(filterB)", true},  {"proc() filterA end proc", true},
      // A table is entered, by its entries' values and by their indices.
      {"table([1 = filterA])", false}, {"table([filterA = 1])", false}, {"table([1 = [filterA]])", false},
      {"table([1 = filterB])", true},  {"table([1 = proc() filterA end proc])", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    DAG x = ParseText(c.text);
    if (strncmp(c.text, "table", 5) == 0) x = eval(x, nullptr, CurrentThreadState());
    EXPECT_EQ(RememberEntryUnaffected(W(x), W(I(1)), names), c.unaffected) << "as key";
    EXPECT_EQ(RememberEntryUnaffected(W(I(1)), W(x), names), c.unaffected) << "as value";
    EXPECT_EQ(HasSubexprNoProcs(x, a), !c.unaffected);
  }
  EXPECT_TRUE(RememberEntryUnaffected(W(a), W(a), EmptyExpseq));
}

TEST_F(RememberTables, TheRegistryKeepsOneEntryPerObjectWithItsNewestStamp) {
  DAG o = naminstall("registryObject");
  int64_t count = ChangedObjectCount();
  Word g0 = CurrentRememberGeneration();
  Report({o});
  Word g1 = CurrentRememberGeneration();
  EXPECT_EQ(g1, g0 + 2);
  EXPECT_EQ(ChangedObjectCount(), count + 1);
  Report({o});
  Word g2 = CurrentRememberGeneration();
  EXPECT_EQ(ChangedObjectCount(), count + 1) << "the same object is stamped again, not added";
  EXPECT_EQ(ChangedObjectsBetween(g0, g1), EmptyExpseq) << "its older stamp is gone";
  DAG newer = ChangedObjectsBetween(g1, g2);
  ASSERT_TRUE(IsType(newer, EXPSEQ));
  ASSERT_EQ(DagLength(newer), 2u);
  EXPECT_EQ(DagOp(newer, 1), o);
  // Any other id changes nothing.
  RememberTableInterface(3, Seq({I(2), o}));
  EXPECT_EQ(CurrentRememberGeneration(), g2);
  RememberTableInterface(2, Seq({I(1)}));
  EXPECT_EQ(CurrentRememberGeneration(), g2 + 2);
}

// The collection tests below make many objects that nothing holds, in helpers
// out of line: a word left behind on the stack or in a register may keep a
// few of them alive, so they expect most, not all, to go.
constexpr int kFresh = 400;

__attribute__((noinline)) void ReportFreshObjects() {
  for (int i = 0; i < kFresh; i++) Report({new2(DagTypeBits(LIST), I(77))});
}

// The number of objects stamped after `since` and up to `upTo`.
int64_t CountChangedBetween(Word since, Word upTo) {
  DAG objects = ChangedObjectsBetween(since, upTo);
  return IsType(objects, EXPSEQ) ? int64_t(DagLength(objects)) - 1 : -1;
}

TEST_F(RememberTables, ACollectionDropsReportedObjectsNothingElseHolds) {
  Root kept;
  kept.value = new2(DagTypeBits(LIST), I(76));
  Word before = CurrentRememberGeneration();
  Report({kept.value});
  Word keptStamp = CurrentRememberGeneration();
  ReportFreshObjects();
  Word freshStamp = CurrentRememberGeneration();
  int64_t count = ChangedObjectCount();
  CollectAndSweep();
  EXPECT_LT(ChangedObjectCount(), count);
  EXPECT_LT(CountChangedBetween(keptStamp, freshStamp), kFresh / 4) << "objects nothing else holds leave";
  DAG left = ChangedObjectsBetween(before, keptStamp);
  ASSERT_TRUE(IsType(left, EXPSEQ));
  ASSERT_EQ(DagLength(left), 2u);
  EXPECT_EQ(DagOp(left, 1), kept.value);
}

TEST_F(RememberTables, ForgettingEmptiesWordFourAndSettingStampsNow) {
  DAG p = Proc("proc(x) option remember; x end proc");
  AddRemember(p, Seq({I(1)}), I(1), -1);
  SetRememberTable(p, EmptyExpseq);
  EXPECT_EQ(Holder(p), EmptyExpseq);
  EXPECT_EQ(LookupRemember(p, Seq({I(1)}), -1), kNotFound);
  DAG t = newhashtab(16);
  TableReplace(t, W(I(2)), W(I(20)));
  Report({});
  SetRememberTable(p, t);
  EXPECT_EQ(Stamp(p), CurrentRememberGeneration());
  EXPECT_EQ(GetRememberTable(p), t);
  EXPECT_EQ(LookupRemember(p, Seq({I(2)}), -1), W(I(20)));
}

// evalf's table is emptied on ways out of a computation, destructors
// included: its purge allocates, and that allocation must not service an
// event that raises.
TEST_F(RememberTables, EmptyingEvalfsTableRaisesNothingWhileAnEventIsPending) {
  Root procedure;
  procedure.value = Proc("proc(x) option remember; x end proc");
  DAG p = procedure.value;
  DAG evalf = naminstall("evalf");
  DAG saved = DagOp(evalf, 1);
  AddRemember(p, Seq({I(1)}), I(2), -1);
  Report({naminstall("evalfStale")});  // the holder is behind: the purge allocates
  DagOp(evalf, 1) = p;
  _ThreadLocalData *state = CurrentThreadState();
  int64_t depth = state->suspendDepth;
  SetEventBits(kEventDeadlock);
  std::string raised = Raised([&] { ClearEvalfRememberTable(state); });
  ClearEventBits(kEventDeadlock);
  state->ErrorKind = 0;
  DagOp(evalf, 1) = saved;
  EXPECT_EQ(raised, "");
  EXPECT_EQ(state->suspendDepth, depth);
  EXPECT_EQ(TableCount(GetRememberTable(p)), 0);
}

// A system procedure's table is held weakly: an entry whose key nothing else
// holds goes at the next collection; one whose key and result live stays.
__attribute__((noinline)) void RecordWithFreshKeys(DAG p, DAG result) {
  for (int i = 0; i < kFresh; i++) AddRemember(p, Seq({new2(DagTypeBits(LIST), I(1000 + i))}), result, -1);
}

TEST_F(RememberTables, ASystemProceduresEntryWhoseKeyDiedIsGoneAfterACollection) {
  Root procedure, liveKey, liveValue;
  procedure.value = Proc("proc(x) option remember, system; x end proc");
  ASSERT_TRUE(ProcedureOptionWord(DagOp(procedure.value, 3)) & kOptionSystem);
  AddToRememberList(procedure.value);
  liveKey.value = new2(DagTypeBits(LIST), I(500));
  liveValue.value = new2(DagTypeBits(LIST), I(502));
  AddRemember(procedure.value, Seq({liveKey.value}), liveValue.value, -1);
  RecordWithFreshKeys(procedure.value, liveValue.value);
  ASSERT_EQ(TableCount(GetRememberTable(procedure.value)), 1 + kFresh);
  CollectAndSweep();
  DAG t = GetRememberTable(procedure.value);
  EXPECT_LT(TableCount(t), 1 + kFresh / 4);
  EXPECT_EQ(LookupRemember(procedure.value, Seq({liveKey.value}), -1), W(liveValue.value));
}

// ---------------------------------------------------------------------------
// Multithreaded mode
// ---------------------------------------------------------------------------

struct Job {
  std::function<void()> body;
};

void RunJob(void *argument) {
  _ThreadLocalData *state = CurrentThreadState();
  UnlockKernelMutex(state);
  static_cast<Job *>(argument)->body();
  LockKernelMutex(state);
}

class RememberTablesThreaded : public RememberTables {
 protected:
  void SetUp() override {
    SetMultithreadedMode(1);
    ASSERT_NE(CurrentThreadState()->threadRecord, nullptr);
  }
  void TearDown() override {
    LockKernelMutex(CurrentThreadState());
    StopOtherKernelThreads();
    UnlockKernelMutex(CurrentThreadState());
    SetMultithreadedMode(0);
  }
  // Runs each body on a kernel thread of its own, all at once, and waits for them.
  static void RunOnThreads(std::initializer_list<std::function<void()>> bodies) {
    std::vector<Job> jobs;
    for (const auto &b : bodies) jobs.push_back(Job{b});
    std::vector<int64_t> ids;
    for (Job &job : jobs) ids.push_back(StartKernelThread(RunJob, &job, 0, 1));
    WaitForKernelThreads(int64_t(ids.size()), ids.data());
  }
};

TEST_F(RememberTablesThreaded, WithoutSharedEachThreadSeesOnlyItsOwnRecords) {
  Root procedure;
  procedure.value = Proc("proc(x) option remember; x end proc");
  DAG p = procedure.value;
  AddRemember(p, Seq({I(1)}), I(10), -1);
  EXPECT_EQ(Holder(p), EmptyExpseq) << "word 4 is left alone";
  Word seenOne = 0, seenTwo = 0;
  RunOnThreads({[&] {
    seenOne = LookupRemember(p, Seq({I(1)}), -1);
    AddRemember(p, Seq({I(2)}), I(20), -1);
    seenTwo = LookupRemember(p, Seq({I(2)}), -1);
  }});
  EXPECT_EQ(seenOne, kNotFound);
  EXPECT_EQ(seenTwo, W(I(20)));
  EXPECT_EQ(LookupRemember(p, Seq({I(2)}), -1), kNotFound);
  EXPECT_EQ(LookupRemember(p, Seq({I(1)}), -1), W(I(10)));
  EXPECT_EQ(Holder(p), EmptyExpseq);
}

// A thread's copy is taken from word 4 as it stands, stamped like its
// source: what was reported since the source's last purge is purged from the
// copy on its first use, while the source keeps its entries.
TEST_F(RememberTablesThreaded, AThreadsCopyIsPurgedOfWhatWasReportedSinceItsSource) {
  Root procedure;
  procedure.value = Proc("proc(x) option remember; x end proc");
  DAG p = procedure.value;
  DAG a = naminstall("copyA"), b = naminstall("copyB");
  SetMultithreadedMode(0);
  AddRemember(p, Seq({a}), I(1), -1);
  AddRemember(p, Seq({b}), I(2), -1);
  SetMultithreadedMode(1);
  Report({a});
  Word foundA = 0, foundB = 0;
  DAG copy = nullptr;
  RunOnThreads({[&] {
    foundA = LookupRemember(p, Seq({a}), -1);
    foundB = LookupRemember(p, Seq({b}), -1);
    copy = GetRememberTable(p);
  }});
  EXPECT_EQ(foundA, kNotFound);
  EXPECT_EQ(foundB, W(I(2)));
  DAG source = DagOp(Holder(p), 2);
  EXPECT_NE(copy, source);
  EXPECT_TRUE(Found(TableSearch(source, W(a)))) << "the source was not purged by the thread";
}

TEST_F(RememberTablesThreaded, WithSharedOneTableServesEveryThread) {
  Root procedure;
  procedure.value = Proc("proc(x) option remember, shared; x end proc");
  DAG p = procedure.value;
  RunOnThreads({[&] { AddRemember(p, Seq({I(1)}), I(10), -1); }});
  EXPECT_EQ(LookupRemember(p, Seq({I(1)}), -1), W(I(10)));
  ASSERT_TRUE(IsType(Holder(p), EXPSEQ));
  EXPECT_EQ(GetRememberTable(p), DagOp(Holder(p), 2));
}

TEST_F(RememberTablesThreaded, ASharedProcedureRecordedFromTwoThreadsAtOnceKeepsEveryRecord) {
  Root procedure;
  procedure.value = Proc("proc(x) option remember, shared; x end proc");
  DAG p = procedure.value;
  constexpr int64_t kPerThread = 400;
  auto recorder = [&](int64_t first) {
    return [&, first] {
      for (int64_t i = first; i < 2 * kPerThread; i += 2) {
        AddRemember(p, Seq({I(i)}), I(i * 10), -1);
        if (LookupRemember(p, Seq({I(i)}), -1) != W(I(i * 10))) ADD_FAILURE() << i;
      }
    };
  };
  RunOnThreads({recorder(0), recorder(1)});
  DAG t = GetRememberTable(p);
  EXPECT_EQ(TableCount(t), 2 * kPerThread);
  for (int64_t i = 0; i < 2 * kPerThread; i++) EXPECT_EQ(LookupRemember(p, Seq({I(i)}), -1), W(I(i * 10))) << i;
  EXPECT_EQ(AddressLockDepth(p), 0u);
  EXPECT_EQ(AddressLockDepth(t), 0u);
}

// A shared table is written only under its own address lock: a record made
// while another thread holds that lock (a purge, a look-up of a Cache, a
// clearing) waits for it, and lands once the lock is given back.
TEST_F(RememberTablesThreaded, ASharedRecordWaitsForTheTablesLock) {
  Root procedure;
  procedure.value = Proc("proc(x) option remember, shared; x end proc");
  DAG p = procedure.value;
  AddRemember(p, Seq({I(1)}), I(10), -1);
  DAG t = GetRememberTable(p);
  ASSERT_TRUE(IsType(t, HASHTAB));
  std::atomic<int> stage{0};
  Job job{[&] {
    while (stage.load() == 0) sched_yield();
    stage.store(2);
    AddRemember(p, Seq({I(2)}), I(20), -1);
    stage.store(3);
  }};
  int64_t id = StartKernelThread(RunJob, &job, 0, 1);
  ASSERT_GT(id, 0);
  {
    AddressLockRegion lock(t, CurrentThreadState());
    ASSERT_TRUE(lock.Held());
    stage.store(1);
    while (stage.load() < 2) sched_yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(stage.load(), 2) << "the record did not wait for the table's lock";
    EXPECT_FALSE(Found(TableSearch(t, W(I(2)))));
  }
  WaitForKernelThreads(1, &id);
  EXPECT_EQ(stage.load(), 3);
  EXPECT_EQ(LookupRemember(p, Seq({I(2)}), -1), W(I(20)));
  EXPECT_EQ(AddressLockDepth(t), 0u);
}

TEST_F(RememberTablesThreaded, AnOptionsMessageIsRaisedWithNoLockHeld) {
  DAG p = Proc("proc(x) option cache(-1), shared; x end proc");
  _ThreadLocalData *state = CurrentThreadState();
  int64_t depth = state->suspendDepth;
  EXPECT_EQ(Raised([&] { AddRemember(p, Seq({I(1)}), I(1), -1); }), "invalid argument to option cache");
  EXPECT_EQ(AddressLockDepth(p), 0u);
  EXPECT_EQ(AddressLockOwner(p), nullptr);
  EXPECT_EQ(state->suspendDepth, depth);
  EXPECT_EQ(Holder(p), EmptyExpseq);
}

// The thread's own copy of a system procedure's table follows the same weak
// rule as the table in word 4.
TEST_F(RememberTablesThreaded, AThreadsCopyOfASystemProceduresTableLosesEntriesWhoseKeyDied) {
  Root procedure, liveKey, liveValue;
  procedure.value = Proc("proc(x) option remember, system; x end proc");
  AddToRememberList(procedure.value);
  liveKey.value = new2(DagTypeBits(LIST), I(600));
  liveValue.value = new2(DagTypeBits(LIST), I(602));
  AddRemember(procedure.value, Seq({liveKey.value}), liveValue.value, -1);
  RecordWithFreshKeys(procedure.value, liveValue.value);
  EXPECT_EQ(Holder(procedure.value), EmptyExpseq) << "the records went to this thread's copy";
  ASSERT_EQ(TableCount(GetRememberTable(procedure.value)), 1 + kFresh);
  CollectAndSweep();
  EXPECT_LT(TableCount(GetRememberTable(procedure.value)), 1 + kFresh / 4);
  EXPECT_EQ(LookupRemember(procedure.value, Seq({liveKey.value}), -1), W(liveValue.value));
}

TEST_F(RememberTablesThreaded, ForgettingInOneThreadLeavesTheOthersTables) {
  Root procedure;
  procedure.value = Proc("proc(x) option remember; x end proc");
  DAG p = procedure.value;
  SetMultithreadedMode(0);
  AddRemember(p, Seq({I(1)}), I(10), -1);
  SetMultithreadedMode(1);
  Word inThread = 0;
  RunOnThreads({[&] {
    SetRememberTable(p, EmptyExpseq);
    inThread = LookupRemember(p, Seq({I(1)}), -1);
  }});
  EXPECT_EQ(inThread, kNotFound) << "the thread that forgot sees no table";
  EXPECT_EQ(LookupRemember(p, Seq({I(1)}), -1), W(I(10)));
}

}  // namespace
