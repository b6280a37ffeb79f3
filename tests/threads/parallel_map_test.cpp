// map in tasks: the leaves a range splits into, strided ranges, the values of
// classic, DynHash and Cache tables, sums with dropped terms, modular
// polynomials, the task-size argument of the threads entry, and results equal
// to the sequential map's for every task size.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "builtins/builtin_cases.h"
#include "threads/parallel_map.h"
#include "threads/parallel_ops.h"

using namespace builtin_test;

namespace {

constexpr int kMap = 379, kRemove = 411, kSelect = 433;

std::atomic<int64_t> ApplierCalls{0};

// v -> v + 1000 for immediates; counts its calls.
DAG AddThousand(DAG v, DAG, DAG, DAG, _ThreadLocalData *) {
  ApplierCalls.fetch_add(1);
  return ImmediateInt(ImmediateValue(v) + 1000);
}

DAG AnswerNothing(DAG, DAG, DAG, DAG, _ThreadLocalData *) { return EmptyExpseq; }

std::mutex LeafMutex;
std::set<std::pair<Word, Word>> Leaves;  // (first word, words)

void RecordLeaf(DAG, Word first, Word words) {
  std::lock_guard<std::mutex> lock(LeafMutex);
  Leaves.insert({first, words});
}

DAG Sequence(int64_t n) {
  DAG s = NewExpseq(Word(n));
  for (int64_t i = 1; i <= n; i++) DagOp(s, Word(i)) = ImmediateInt(i);
  return s;
}

class ParallelMap : public BuiltinTest {
 protected:
  void SetUp() override {
    ApplierCalls = 0;
    Leaves.clear();
  }
  void TearDown() override { RangeLeafHook = nullptr; }

  // The map family answers unsimplified nodes; the evaluator simplifies them
  // where it uses them, as this does.
  static DAG MapCall(int code, const std::string &args, unsigned flags, int64_t taskSize) {
    _ThreadLocalData *state = CurrentThreadState();
    return Simplify(MapFamilyBuiltin(BuiltinCodeToName(code), Args(args), code, flags, taskSize, state), 1, state);
  }
  static std::string Sequential(int code, const std::string &args) { return Print(MapCall(code, args, 0, 0)); }
  static std::string InTasks(int code, const std::string &args, int64_t taskSize) {
    return Print(MapCall(code, args, 4, taskSize));
  }
};

TEST_F(ParallelMap, NineOperandsTaskSizeTwoSplitIntoFiveLeaves) {
  RangeLeafHook = RecordLeaf;
  DAG s = Sequence(9);
  SpawnRangeTasks(2, AddThousand, s, nullptr, nullptr, nullptr, 1, 1);
  std::set<std::pair<Word, Word>> expected{{1, 2}, {3, 1}, {4, 2}, {6, 2}, {8, 2}};
  EXPECT_EQ(Leaves, expected);
  for (Word i = 1; i <= 9; i++) EXPECT_EQ(ImmediateValue(DagOp(s, i)), int64_t(i) + 1000);
  EXPECT_EQ(ApplierCalls.load(), 9);
}

TEST_F(ParallelMap, StrideTwoLeavesTheWordsBetweenUntouched) {
  for (int64_t taskSize : {0, 1, 2, 7}) {
    for (Word start : {1, 2}) {
      DAG s = Sequence(11);
      SpawnRangeTasks(taskSize, AddThousand, s, nullptr, nullptr, nullptr, start, 2);
      for (Word i = 1; i <= 11; i++) {
        bool mapped = i >= start && (i - start) % 2 == 0;
        EXPECT_EQ(ImmediateValue(DagOp(s, i)), int64_t(i) + (mapped ? 1000 : 0))
            << "task size " << taskSize << ", start " << start << ", word " << i;
      }
    }
  }
}

TEST_F(ParallelMap, ClassicTableMapsEveryValueOnceAndNoKey) {
  for (int64_t taskSize : {0, 1, 3}) {
    ApplierCalls = 0;
    DAG t = newhashtab(8);
    for (int64_t k = 1; k <= 40; k++) hashinsert((Word)ImmediateInt(k), (Word)ImmediateInt(k * 7), t);
    ASSERT_EQ(TableKindOf(t), kClassicTable);
    SpawnTableTasks(taskSize, AddThousand, t, nullptr, nullptr, nullptr);
    EXPECT_EQ(ApplierCalls.load(), 40);
    EXPECT_EQ(CountHashEntries(t), 40);
    for (int64_t k = 1; k <= 40; k++) {
      Word *pair = search((Word)ImmediateInt(k), t);
      ASSERT_TRUE(Found(pair)) << k;
      EXPECT_EQ(ImmediateValue((DAG)pair[1]), k * 7 + 1000);
    }
  }
}

// True when some bucket of the trie is the entry of more than one slot.
bool HasSharedBucket(DAG directory) {
  DAG slots = DagOp(directory, 3);
  for (Word i = 1; i < DagLength(slots); i++) {
    DAG e = DagOp(slots, i);
    if (IsType(e, HASHTAB)) {
      if (HasSharedBucket(e)) return true;
      continue;
    }
    for (Word j = i + 1; j < DagLength(slots); j++)
      if (DagOp(slots, j) == e) return true;
  }
  return false;
}

TEST_F(ParallelMap, DynHashBucketSharedBySlotsIsMappedOnce) {
  // A classic table handed over to the DynHash kind, grown until a directory
  // has doubled and kept a bucket in two of its slots.
  DAG t = newhashtab(4);
  int64_t kKeys = 0;
  while (kKeys < 200000 && (TableKindOf(t) != kDynHashTable || !HasSharedBucket(t))) {
    kKeys++;
    TableInsert(t, (Word)ImmediateInt(kKeys * 12345), (Word)ImmediateInt(kKeys));
  }
  ASSERT_TRUE(HasSharedBucket(t)) << "the table should have a bucket that two slots share";
  for (int64_t taskSize : {0, 5}) {
    ApplierCalls = 0;
    SpawnTableTasks(taskSize, AddThousand, t, nullptr, nullptr, nullptr);
    EXPECT_EQ(ApplierCalls.load(), kKeys);
  }
  for (int64_t k = 1; k <= kKeys; k++) {
    Word *pair = DynHashSearch(t, (Word)ImmediateInt(k * 12345));
    ASSERT_TRUE(Found(pair)) << k;
    EXPECT_EQ(ImmediateValue((DAG)pair[1]), k + 2000);
  }
}

TEST_F(ParallelMap, CacheRowWithTwoTemporaryAndThreePermanentPairsMapsFiveValues) {
  DAG t = CacheNew(1, 0);
  ASSERT_EQ(CacheRowCount(t), 1);
  CacheInsert(t, (Word)ImmediateInt(1), (Word)ImmediateInt(10));
  CacheInsert(t, (Word)ImmediateInt(2), (Word)ImmediateInt(20));
  for (int64_t k = 3; k <= 5; k++) CacheInsertPermanent(t, (Word)ImmediateInt(k), (Word)ImmediateInt(10 * k));
  SpawnTableTasks(0, AddThousand, t, nullptr, nullptr, nullptr);
  EXPECT_EQ(ApplierCalls.load(), 5);
  for (int64_t k = 1; k <= 5; k++) {
    Word *pair = CacheSearch(t, (Word)ImmediateInt(k));
    ASSERT_TRUE(Found(pair)) << k;
    EXPECT_EQ(ImmediateValue((DAG)pair[1]), 10 * k + 1000);
  }
  // Many rows split by the task size.
  DAG big = CacheNew(64, 0);
  for (int64_t k = 1; k <= 100; k++) CacheInsert(big, (Word)ImmediateInt(k), (Word)ImmediateInt(k));
  int64_t count = CacheCount(big);
  ApplierCalls = 0;
  SpawnTableTasks(3, AddThousand, big, nullptr, nullptr, nullptr);
  EXPECT_EQ(ApplierCalls.load(), count);
}

TEST_F(ParallelMap, UnknownTableKindIsRefused) {
  DAG t = newhashtab(4);
  t[0] |= Word(3) << kTableKindShift;
  EXPECT_EQ(Raised([&] { SpawnTableTasks(0, AddThousand, t, nullptr, nullptr, nullptr); }), "Unknown Hash table type");
}

TEST_F(ParallelMap, SumTermsAndDroppedOperands) {
  DAG source = Parse("a + 2*b + c + d");
  Word words = DagLength(source) - 1;
  DAG result = newl2(words + 1, DagTypeBits(SUM));
  // A function that answers nothing leaves a 0 term, as the map on one
  // thread does.
  EXPECT_EQ(Raised([&] { SpawnSequenceTasks(1, AnswerNothing, source, result, nullptr, nullptr, nullptr); }), "");
  for (Word i = 1; i < words; i += 2) EXPECT_EQ(DagOp(result, i), ImmediateInt(0));
  EXPECT_EQ(Print(Simplify(result, 1, CurrentThreadState())), "0");
  // select and remove drop the terms they reject (a 0 in a sum, a 1 in a product).
  for (int64_t taskSize : {0, 1, 2}) {
    EXPECT_EQ(InTasks(kSelect, "x -> evalb(x <> 2*b), a + 2*b + c", taskSize), "a+c");
    EXPECT_EQ(InTasks(kRemove, "type, x*y*z^2, name", taskSize), "z^2");
    EXPECT_EQ(InTasks(kSelect, "type, a + b, integer", taskSize), "0");
  }
}

TEST_F(ParallelMap, ModularPolynomialDropsTrailingZerosOnce) {
  // x mod 5 with coefficients 1, 2, 3, 4 (lowest degree first): adding 1
  // makes the leading one 0.
  DAG z = newl2(7, DagTypeBits(ZPPOLY));
  DagOp(z, 1) = naminstall("x");
  DagOp(z, 2) = ImmediateInt(5);
  for (Word i = 3; i < 7; i++) z[i] = i - 2;
  DAG f = DagOp(Args("c -> c + 1"), 1);
  for (int64_t taskSize : {0, 1, 2}) {
    DAG seq = MapFamilyBuiltin(naminstall("map"), new3(DagTypeBits(EXPSEQ), f, z), kMap, 0, 0, CurrentThreadState());
    DAG par = MapFamilyBuiltin(naminstall("map"), new3(DagTypeBits(EXPSEQ), f, z), kMap, 4, taskSize,
                               CurrentThreadState());
    ASSERT_TRUE(IsType(par, ZPPOLY));
    ASSERT_EQ(DagLength(par), 6u) << "task size " << taskSize;
    ASSERT_EQ(DagLength(seq), 6u);
    for (Word i = 3; i < 6; i++) {
      EXPECT_EQ(par[i], i - 1);
      EXPECT_EQ(seq[i], par[i]);
    }
    EXPECT_EQ(DagLength(z), 7u) << "the input stays as it was";
  }
}

TEST_F(ParallelMap, ResultsEqualTheSequentialMap) {
  const std::pair<int, const char *> cases[] = {
      {kMap, "f, [1, 2, 3, 4, 5, 6, 7, 8, 9]"},
      {kMap, "x -> x^2, [seq(i, i = 1 .. 40)]"},
      {kMap, "x -> (x, x), [1, 2, 3]"},
      {kMap, "f, {b, a, c, d}"},
      {kMap, "f, x + 2*y + 3*z + 4"},
      {kMap, "f, x*y^2*z^3"},
      {kMap, "f, g(a, b, c)"},
      {kMap, "f, a = b"},
      {kMap, "f, x"},
      {kMap, "f, [1, 2], p, q"},
      {kMap, "x -> x + 1, table([1 = 5, 2 = 7, 3 = 9])"},
      {kSelect, "type, [1, x, 2, y, 3], integer"},
      {kSelect, "x -> x > 2, [1, 2, 3, 4]"},
      {kSelect, "type, x + 2*y + 3, name"},
      {kRemove, "type, f(1, a, 2), integer"},
      {kRemove, "type, {1, x, 2}, integer"},
  };
  for (const auto &[code, args] : cases) {
    std::string expected = Sequential(code, args);
    for (int64_t taskSize : {0, 1, 2, 3, 100}) EXPECT_EQ(InTasks(code, args, taskSize), expected) << args;
  }
}

TEST_F(ParallelMap, AnApplierErrorReachesTheSpawner) {
  EXPECT_EQ(Raised([&] { MapCall(kMap, "x -> if x = 5 then error \"five\" else x end if, [seq(i, i = 1 .. 9)]", 4, 1); }),
            "five");
}

TEST_F(ParallelMap, TaskSizeArgumentOfTheThreadsEntry) {
  auto entry = [](const std::string &args) {
    DAG a = Args(args);
    return Simplify(ThreadedMapBuiltin(int64_t(DagLength(a) - 1), a), 1, CurrentThreadState());
  };
  EXPECT_EQ(Raised([&] { entry("-1, f, [1, 2]"); }), "positive integer expected for tasksize, -1 received");
  EXPECT_EQ(Raised([&] { entry("x, f, [1, 2]"); }), "positive integer expected for tasksize, x received");
  EXPECT_EQ(Raised([&] { entry("2^70, f, [1, 2]"); }), "tasksize argument too large");
  EXPECT_EQ(Print(entry("0, f, [1, 2, 3]")), "[f(1), f(2), f(3)]");
  EXPECT_EQ(Print(entry("2^62, f, [1, 2, 3]")), "[f(1), f(2), f(3)]");
  EXPECT_EQ(Print(entry("1, f, a + b")), Sequential(kMap, "f, a + b"));
}

}  // namespace
