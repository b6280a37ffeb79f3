// Tables in the collector: the weak rule of each kind decides which pairs
// survive (immediates never die), dropped pairs leave their buckets packed,
// kept pairs are traced; structure marking touches only the tables' own nodes;
// the prune of registered tables drops dead values; the RememberList leads
// the weak phase to listed tables and to procedures' remember tables.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "collection_fixture.h"
#include "parse/parse.h"
#include "store/dag.h"

namespace {

constexpr Word kSeqBits = DagTypeBits(EXPSEQ);

// The collector's view, played by the test: which nodes are marked, what the
// weak phase traced, which nodes it marked alone.
std::set<Word> Marked, Traced, MarkedAlone;
int IsMarkedInTest(Word w) { return Marked.count(w) != 0; }
void TraceInTest(DAG x, ThreadLocalMarkStack *) {
  Traced.insert((Word)x);
  Marked.insert((Word)x);
}
void MarkAloneInTest(DAG x) {
  MarkedAlone.insert((Word)x);
  Marked.insert((Word)x);
}

struct WeakFixture : ::testing::Test {
  DAG savedList;
  void SetUp() override {
    Marked.clear();
    Traced.clear();
    MarkedAlone.clear();
    WeakPhase = {IsMarkedInTest, TraceInTest, MarkAloneInTest};
    // The hooks are the test's: no real collection may run meanwhile.
    CurrentThreadState()->suspendDepth++;
    savedList = RememberList;
  }
  void TearDown() override {
    RememberList = savedList;
    CurrentThreadState()->suspendDepth--;
    WeakPhase = {nullptr, nullptr, nullptr};
  }
};

// Lists, not sequences: an unmarked sequence is judged by its elements.
DAG Node(int64_t i) { return new3(DagTypeBits(LIST), ImmediateInt(i), ImmediateInt(-1)); }
DAG Live(int64_t i) {
  DAG x = Node(i);
  Marked.insert((Word)x);
  return x;
}
Word W(DAG x) { return (Word)x; }

DAG WithRule(DAG table, Word rule) {
  table[0] |= rule << kWeakRuleShift;
  return table;
}

// One pair of the rule table: its key and value, and whether each rule keeps it.
struct PairCase {
  const char *what;
  DAG key, value;
  bool kept[4];  // rules 0 (remember), 1 (weak keys), 2 (weak values), 3 (both)
};

std::vector<PairCase> RuleCases() {
  DAG liveNode = Live(900);
  DAG deadNode = Node(901);
  return {
      {"live key, live value", Live(1), Live(2), {true, true, true, true}},
      {"live key, dead value", Live(3), Node(4), {false, true, false, true}},
      {"dead key, live value", Node(5), Live(6), {false, false, true, true}},
      {"dead key, dead value", Node(7), Node(8), {false, false, false, false}},
      // An immediate key never dies, so the weak-key rules keep it as they
      // keep a live key; an immediate value is never alive.
      {"immediate key, live value", ImmediateInt(10), Live(11), {true, true, true, true}},
      {"immediate key, dead value", ImmediateInt(12), Node(13), {false, true, false, true}},
      {"live key, immediate value", Live(14), ImmediateInt(15), {false, true, false, true}},
      {"dead key, immediate value", Node(16), ImmediateInt(17), {false, false, false, false}},
      // An argument sequence nothing else holds lives while every node it names does.
      {"unmarked sequence of live nodes", new3(kSeqBits, liveNode, ImmediateInt(1)), Live(18), {true, true, true, true}},
      {"unmarked sequence naming a dead node", new3(kSeqBits, liveNode, deadNode), Live(19), {false, false, true, true}},
      {"unmarked sequence of immediates", new3(kSeqBits, ImmediateInt(1), ImmediateInt(2)), Live(20),
       {false, false, true, true}},
  };
}

typedef DAG (*NewTable)();
DAG NewClassic() { return newhashtab(4); }
DAG NewDynHash() { return DynHashNew(0, 0); }
typedef void (*WeakMarking)(DAG, ThreadLocalMarkStack *);

void CheckRules(NewTable make, WeakMarking mark) {
  for (Word rule = 0; rule < 4; rule++) {
    Marked.clear();
    Traced.clear();
    std::vector<PairCase> cases = RuleCases();
    DAG t = WithRule(make(), rule);
    for (const PairCase &c : cases) TableInsert(t, W(c.key), W(c.value));
    mark(t, nullptr);
    int64_t kept = 0;
    for (const PairCase &c : cases) {
      Word *pair = TableSearch(t, W(c.key));
      EXPECT_EQ(Found(pair), c.kept[rule]) << "rule " << rule << ": " << c.what;
      if (!c.kept[rule]) continue;
      kept++;
      EXPECT_EQ(pair[1], W(c.value)) << c.what;
      // What a kept pair reaches is traced; immediates are no nodes to trace.
      for (DAG x : {c.key, c.value})
        if (IsNode(x)) {
          EXPECT_TRUE(Traced.count(W(x))) << "rule " << rule << ": " << c.what;
        }
    }
    EXPECT_EQ(TableCount(t), kept) << "rule " << rule;
  }
}

TEST_F(WeakFixture, ClassicTablesKeepThePairsTheirRuleKeeps) { CheckRules(NewClassic, MarkRememberTableWeak); }

TEST_F(WeakFixture, DynHashTablesKeepThePairsTheirRuleKeeps) { CheckRules(NewDynHash, DynHashMarkRememberTable); }

// Dropped pairs are replaced by their bucket's last pair, which is decided
// next: every bucket stays packed and every survivor is found.
TEST_F(WeakFixture, PrunedBucketsStayPackedAndFindEverySurvivor) {
  for (NewTable make : {NewClassic, NewDynHash}) {
    DAG t = WithRule(make(), 2);
    std::vector<DAG> keys;
    for (int i = 0; i < 200; i++) {
      DAG k = Live(i);
      keys.push_back(k);
      // Runs of dead values, so that moved pairs are dead too.
      TableInsert(t, W(k), W(i % 5 < 3 ? Node(1000 + i) : Live(1000 + i)));
    }
    bool classic = TableKindOf(t) == kClassicTable;
    if (classic) MarkRememberTableWeak(t, nullptr); else DynHashMarkRememberTable(t, nullptr);
    for (int i = 0; i < 200; i++) EXPECT_EQ(Found(TableSearch(t, W(keys[i]))), i % 5 >= 3) << i;
    EXPECT_EQ(TableCount(t), 80);
    TableIterator it;
    int64_t seen = 0;
    if (StartTableIteration(t, &it))
      for (Word *p = TableIterCurrent(&it); p != nullptr; p = TableIterNext(&it)) seen++;
    EXPECT_EQ(seen, 80);
    if (classic)
      for (Word i = 1; i < DagLength(t); i++) {
        DAG b = DagOp(t, i);
        if (!IsNode(b)) continue;
        Word *p = b + 1;
        while (*p != 0) p += 2;
        for (; p < b + DagLength(b); p++) EXPECT_EQ(*p, 0u);  // nothing left behind the last pair
        EXPECT_TRUE(MarkedAlone.count(W(b)));
      }
  }
}

TEST_F(WeakFixture, PruneOfRegisteredTablesDropsDeadValuesOnly) {
  for (NewTable make : {NewClassic, NewDynHash}) {
    DAG t = make();
    DAG protectedValue = Node(3);
    ProtectFromGC(protectedValue);
    struct {
      Word key;
      DAG value;
      bool kept;
    } cases[] = {
        {1, Live(1), true}, {2, Node(2), false}, {3, protectedValue, true}, {4, ImmediateInt(4), true},
        {5, Node(5), false},
    };
    for (auto &c : cases) TableInsert(t, W(ImmediateInt(int64_t(c.key))), W(c.value));
    if (TableKindOf(t) == kClassicTable) HashPruneDeadValues(t); else DynHashPruneDeadValues(t);
    for (auto &c : cases) EXPECT_EQ(Found(TableSearch(t, W(ImmediateInt(int64_t(c.key))))), c.kept) << c.key;
    EXPECT_EQ(TableCount(t), 3);
    EXPECT_TRUE(Traced.empty());  // a prune marks nothing
    AllowGC(protectedValue);
  }
}

TEST_F(WeakFixture, StructureMarkingMarksTheTablesOwnNodesAlone) {
  DAG classic = newhashtab(8);
  for (int i = 0; i < 20; i++) hashinsert(W(Node(i)), W(Node(100 + i)), classic);
  HashMarkTableStruct(classic, nullptr);
  EXPECT_TRUE(MarkedAlone.count(W(classic)));
  for (Word i = 1; i < DagLength(classic); i++)
    if (IsNode(DagOp(classic, i))) {
      EXPECT_TRUE(MarkedAlone.count(classic[i]));
    }

  MarkedAlone.clear();
  DAG dyn = DynHashNew(0, 0);
  for (int i = 0; i < 400; i++) DynHashInsert(dyn, W(ImmediateInt(i)), W(Node(i)));
  DynHashMarkTableStruct(dyn, nullptr);
  // Every directory, slot sequence and bucket: count them by a walk of our own.
  std::set<Word> own;
  std::vector<DAG> pending{dyn};
  while (!pending.empty()) {
    DAG d = pending.back();
    pending.pop_back();
    own.insert(W(d));
    DAG slots = DagOp(d, 3);
    own.insert(W(slots));
    for (Word i = 1; i < DagLength(slots); i++) {
      DAG e = DagOp(slots, i);
      if (HeaderType(e[0]) == HASHTAB) pending.push_back(e); else own.insert(W(e));
    }
  }
  EXPECT_EQ(MarkedAlone, own);
  EXPECT_TRUE(Traced.empty());
}

// A Cache laid out by hand: rows of four temporary pairs, a stop word and a
// permanent bucket.
DAG NewCache(Word rows) {
  DAG t = newl2(rows * 10 + 1, DagTypeBits(HASHTAB));
  t[0] |= Word(kCacheTable) << kTableKindShift;
  return t;
}
Word *Row(DAG t, Word r) { return t + 1 + 10 * r; }

TEST_F(WeakFixture, CacheRememberTablesKeepPairsWithLiveKeysAndValues) {
  DAG t = NewCache(1);
  Word *row = Row(t, 0);
  DAG liveKey = Live(1), deadKey = Node(2), liveValue = Live(3), deadValue = Node(4);
  // Temporary pairs, newest first.
  Word temporaries[][2] = {{W(deadKey), W(liveValue)}, {W(liveKey), W(liveValue)},
                           {W(ImmediateInt(7)), W(ImmediateInt(8))}, {W(liveKey), W(deadValue)}};
  for (int i = 0; i < 4; i++) {
    row[2 * i] = temporaries[i][0];
    row[2 * i + 1] = temporaries[i][1];
  }
  DAG bucket = newl2(7, DagTypeBits(HASH));
  bucket[0] |= Word(kCacheTable) << kTableKindShift;
  bucket[1] = W(ImmediateInt(9));
  bucket[2] = W(deadValue);
  bucket[3] = W(liveKey);
  bucket[4] = W(liveValue);
  row[9] = W(bucket);
  CacheMarkRememberTable(t, nullptr);
  // The dropped first pair took the last one's place, which was dropped in
  // turn and replaced by the immediate pair, dropped as well (an immediate
  // key or value keeps nothing), and then by the live pair.
  EXPECT_EQ(row[0], W(liveKey));
  EXPECT_EQ(row[1], W(liveValue));
  for (int i = 2; i < 4; i++) EXPECT_EQ(row[i], 0u) << i;
  for (int i = 4; i < 9; i++) EXPECT_EQ(row[i], 0u) << i;
  EXPECT_EQ(bucket[1], W(liveKey));
  EXPECT_EQ(bucket[2], W(liveValue));
  EXPECT_EQ(bucket[3], 0u);
  EXPECT_TRUE(MarkedAlone.count(W(bucket)));
  EXPECT_TRUE(Traced.count(W(liveKey)));

  MarkedAlone.clear();
  CacheMarkTableStruct(t, nullptr);
  EXPECT_EQ(MarkedAlone, (std::set<Word>{W(t), W(bucket)}));
}

// A procedure of five words whose word 4 holds {stamp, table}, or the table
// itself (the form the evaluator stores).
DAG ProcedureWithTable(DAG table, bool inHolder = true) {
  DAG word4 = inHolder ? new3(kSeqBits, ImmediateInt(1), table) : table;
  DAG e = EmptyExpseq;
  return new6(DagTypeBits(PROC), e, e, e, word4, e);
}

TEST_F(WeakFixture, TheRememberListLeadsToListedTablesAndProcedureTables) {
  InitRememberList(0);
  DAG weakTable = WithRule(newhashtab(4), 2);
  DAG procTable = newhashtab(4), directTable = newhashtab(4);
  DAG proc = ProcedureWithTable(procTable);
  DAG direct = ProcedureWithTable(directTable, false);
  DAG readlibTable = newhashtab(4);
  DAG readlib = ProcedureWithTable(readlibTable);
  DAG readlibName = naminstall("readlib");
  DAG savedReadlib = DagOp(readlibName, 1);
  DagOp(readlibName, 1) = readlib;
  for (DAG x : {weakTable, proc, direct, readlib}) AddToRememberList(x);

  DAG k1 = Live(1), v1 = Node(2), k2 = Live(3), v2 = Live(4);
  hashinsert(W(k1), W(v1), weakTable);
  for (DAG t : {procTable, directTable}) {
    hashinsert(W(k2), W(v2), t);
    hashinsert(W(k1), W(v1), t);
  }
  hashinsert(W(k1), W(v1), readlibTable);

  // Before the strong drains: the procedures' tables, but not the listed
  // language table, whose node would then never be found dead.
  MarkRememberListStructures(nullptr);
  EXPECT_TRUE(MarkedAlone.count(W(procTable)));
  EXPECT_TRUE(MarkedAlone.count(W(directTable)));
  EXPECT_FALSE(MarkedAlone.count(W(weakTable)));
  EXPECT_FALSE(MarkedAlone.count(W(readlibTable)));

  MarkAllRememberTables(nullptr);
  EXPECT_FALSE(Found(search(W(k1), weakTable)));  // weak value, dead
  for (DAG t : {procTable, directTable}) {
    EXPECT_TRUE(Found(search(W(k2), t)));
    EXPECT_FALSE(Found(search(W(k1), t)));
  }
  EXPECT_TRUE(MarkedAlone.count(W(DagOp(proc, 4))));  // the holder
  EXPECT_TRUE(Found(search(W(k1), readlibTable)));  // held strongly, not decided here

  // The list drops a table that died.
  Marked.erase(W(weakTable));
  Marked.insert(W(proc));
  Marked.insert(W(readlib));
  HashPruneDeadValues(RememberList);
  EXPECT_FALSE(Found(TableSearch(RememberList, W(weakTable))));
  EXPECT_TRUE(Found(TableSearch(RememberList, W(proc))));
  DagOp(readlibName, 1) = savedReadlib;
}

// A kernel thread's own copies of remember tables: the copy of a system
// procedure is held by its structure among the roots and decided by its weak
// rule afterwards; any other copy is held whole; a pair leaves the thread's
// map with its procedure.
TEST_F(WeakFixture, AThreadsOwnRememberTablesGoWithTheirProcedures) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG savedNames = state->ThreadNameValueTable, savedMap = state->rememberTables;
  state->ThreadNameValueTable = nullptr;
  DAG map = newhashtab(256);
  state->rememberTables = map;
  struct Case {
    const char *what;
    bool system, procedureLives, inHolder;
    DAG procedure, word4, table, liveKey, liveValue;
  } cases[] = {
      {"system, in a holder", true, true, true},  {"system, held directly", true, true, false},
      {"system, procedure dead", true, false, true}, {"plain", false, true, true},
      {"plain, procedure dead", false, false, false},
  };
  DAG e = EmptyExpseq;
  for (Case &c : cases) {
    c.table = newhashtab(4);
    c.liveKey = Live(1);
    c.liveValue = Live(2);
    TableInsert(c.table, W(c.liveKey), W(c.liveValue));
    TableInsert(c.table, W(Live(3)), W(Node(4)));
    TableInsert(c.table, W(Node(5)), W(Live(6)));
    c.word4 = c.inHolder ? new3(kSeqBits, ImmediateInt(1), c.table) : c.table;
    Word bits = c.system ? kOptionRemember | kOptionSystem : kOptionRemember;
    DAG options = new2(kSeqBits, (DAG)((Word)ImmediateInt(0) | bits));
    c.procedure = new6(DagTypeBits(PROC), e, e, options, c.word4, e);
    if (c.procedureLives) Marked.insert(W(c.procedure));
    TableReplace(map, W(c.procedure), W(c.word4));
  }
  DAG without = new6(DagTypeBits(PROC), e, e, e, e, e);
  Marked.insert(W(without));
  TableReplace(map, W(without), W(e));

  MarkThreadRememberTables(state, nullptr);
  EXPECT_TRUE(MarkedAlone.count(W(map)));
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MarkedAlone.count(W(c.table)), c.system ? 1u : 0u);
    EXPECT_EQ(Traced.count(W(c.word4)), c.system ? 0u : 1u);
  }

  Traced.clear();
  MarkThreadTables(state, nullptr);
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Found(TableSearch(map, W(c.procedure))), c.procedureLives);
    if (!c.procedureLives) continue;
    if (c.system) {
      EXPECT_EQ(TableCount(c.table), 1);
      EXPECT_TRUE(Found(TableSearch(c.table, W(c.liveKey))));
      EXPECT_TRUE(Traced.count(W(c.liveKey)) && Traced.count(W(c.liveValue)));
    } else {
      EXPECT_EQ(TableCount(c.table), 3);
      EXPECT_TRUE(Traced.count(W(c.word4)));
    }
  }
  EXPECT_TRUE(Found(TableSearch(map, W(without))));
  state->rememberTables = savedMap;
  state->ThreadNameValueTable = savedNames;
}

// With the real collector. The values made by the helpers are referenced
// from nowhere but the table; a word left behind on the stack may still keep
// a few of them alive, so the counts of dropped pairs are lower bounds.
constexpr int kUnheld = 400;
__attribute__((noinline)) void FillWithUnheldValues(DAG t, int64_t firstKey) {
  for (int i = 0; i < kUnheld; i++) TableInsert(t, W(ImmediateInt(firstKey + i)), W(Node(i)));
}
int64_t CountFound(DAG t, int64_t firstKey, int n) {
  int64_t found = 0;
  for (int i = 0; i < n; i++) found += Found(TableSearch(t, W(ImmediateInt(firstKey + i))));
  return found;
}

// Weak values: a value that is an immediate is never alive, so its pair goes.
TEST(WeakTablesCollected, WeakValuesGoWithTheirNodesAndImmediateValuesGo) {
  InitRememberList(0);
  DAG t = WithRule(newhashtab(64), 2);
  AddToRememberList(t);
  DAG held = newl2(51, kSeqBits);
  for (int i = 0; i < 50; i++) {
    DagOp(held, i + 1) = Node(i);
    TableInsert(t, W(ImmediateInt(i)), W(DagOp(held, i + 1)));
    TableInsert(t, W(ImmediateInt(1000 + i)), W(ImmediateInt(i)));
  }
  FillWithUnheldValues(t, 5000);
  CollectionRequest(CurrentThreadState());
  for (int i = 0; i < 50; i++) {
    Word *pair = TableSearch(t, W(ImmediateInt(i)));
    ASSERT_TRUE(Found(pair)) << i;
    EXPECT_EQ(pair[1], W(DagOp(held, i + 1)));
    EXPECT_FALSE(Found(TableSearch(t, W(ImmediateInt(1000 + i))))) << "immediate value " << i;
  }
  EXPECT_LT(CountFound(t, 5000, kUnheld), kUnheld / 4);
  EXPECT_TRUE(Found(TableSearch(RememberList, W(t))));
}

// Weak keys, alone or with weak values: a key that is an immediate never
// dies, so its pair stays through every collection, whatever its value, in
// either kind of table.
TEST(WeakTablesCollected, ImmediateKeysKeepTheirPairs) {
  for (Word rule : {1, 3}) {
    InitRememberList(0);
    DAG classic = WithRule(newhashtab(64), rule);
    DAG dynhash = WithRule(DynHashNew(0, 0), rule);
    for (DAG t : {classic, dynhash}) {
      AddToRememberList(t);
      FillWithUnheldValues(t, 0);
    }
    for (int round = 0; round < 2; round++) {
      CollectionRequest(CurrentThreadState());
      for (DAG t : {classic, dynhash})
        EXPECT_EQ(CountFound(t, 0, kUnheld), kUnheld) << "rule " << rule << ", after collection " << round;
    }
  }
}

// A listed procedure's remember table, held in its word 4 as the evaluator
// stores it: the calls whose arguments and results nothing else holds go.
__attribute__((noinline)) void RememberUnheldCalls(DAG t, int n) {
  for (int i = 0; i < n; i++) TableInsert(t, W(Node(i)), W(Node(1000 + i)));
}

TEST(WeakTablesCollected, AListedProceduresRememberTableLosesCallsNothingElseHolds) {
  InitRememberList(0);
  collection_fixture::Root procedure;
  DAG t = newhashtab(64);
  procedure.value = ProcedureWithTable(t, false);
  AddToRememberList(procedure.value);
  DAG key = Node(-1), result = Node(-2);
  TableInsert(t, W(key), W(result));
  RememberUnheldCalls(t, kUnheld);
  collection_fixture::ClobberStack();
  CollectionRequest(CurrentThreadState());
  EXPECT_LT(TableCount(t), kUnheld / 4);
  Word *pair = TableSearch(t, W(key));
  ASSERT_TRUE(Found(pair));
  EXPECT_EQ(pair[1], W(result));
  EXPECT_EQ(DagOp(procedure.value, 4), t);
}

__attribute__((noinline)) void ListUnheldTables(int n) {
  for (int i = 0; i < n; i++) {
    DAG t = WithRule(newhashtab(4), 3);
    TableInsert(t, W(ImmediateInt(i)), W(Node(i)));
    AddToRememberList(t);
  }
}

TEST(WeakTablesCollected, TheRememberListDropsTablesThatDied) {
  InitRememberList(0);
  ListUnheldTables(100);
  CollectionRequest(CurrentThreadState());
  EXPECT_LT(TableCount(RememberList), 25);
}

TEST(WeakTables, ACacheAmongTheRegisteredTablesStopsTheProcess) {
  EXPECT_DEATH(
      {
        static DAG cache = NewCache(1);
        AddToRootList(&CacheTableRoots, &cache);
        PruneCacheTableRoots();
      },
      "cannot compact a cache");
}

}  // namespace
