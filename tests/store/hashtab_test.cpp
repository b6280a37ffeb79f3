// Classic hash tables: bucket growth, the hand-over to DynHash, the iteration
// guard, deletion, clearing, copying, equality across kinds and the searches
// over tables and sequences.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "eval/errors.h"
#include "simplify/simplify.h"
#include "store/dag.h"

namespace {

// Keys and values are immediate integers: words that are never addresses.
Word Key(int64_t i) { return (Word)ImmediateInt(i); }

Word BucketIndex(Word k, DAG t) { return (Word)ScrambleKey(k) & (DagLength(t) - 2); }

// count distinct keys that all fall into bucket `bucket` of a table of n buckets.
std::vector<Word> KeysInBucket(Word n, Word bucket, size_t count, int64_t from = 1) {
  std::vector<Word> keys;
  for (int64_t i = from; keys.size() < count; i++)
    if (((Word)ScrambleKey(Key(i)) & (n - 1)) == bucket) keys.push_back(Key(i));
  return keys;
}

// Runs body in a trap; answers the template of the error it raised, or null.
template <class F>
const char *RaisedMessage(F &&body) {
  if (RunTrapped(body) != kJumpError) return nullptr;
  return ErrorTemplate(LastException(CurrentThreadState()));
}

constexpr Word kBucketLengths[] = {7, 17, 29, 43, 61, 83, 109, 139};
// Usable pairs of a bucket of L words: the last pair always stays free.
Word UsablePairs(Word length) { return (length - 1) / 2 - 1; }

TEST(ClassicTable, FreshTableAndFirstInsert) {
  DAG t = newhashtab(16);
  EXPECT_EQ(DagLength(t), 17u);
  EXPECT_EQ(HeaderType(t[0]), HASHTAB);
  EXPECT_EQ(TableKindOf(t), kClassicTable);
  EXPECT_EQ(search(Key(5), t), NotFoundPair());
  Word *pair = hashinsert(Key(5), Key(50), t);
  EXPECT_EQ(pair[0], Key(5));
  EXPECT_EQ(pair[1], Key(50));
  EXPECT_EQ(search(Key(5), t), pair);
  DAG bucket = (DAG)t[1 + BucketIndex(Key(5), t)];
  EXPECT_EQ(HeaderType(bucket[0]), HASH);
  EXPECT_EQ(DagLength(bucket), 7u);
  EXPECT_EQ(CountHashEntries(t), 1);
}

// A 1- or 2-bucket table would be a node shorter than the 4-word DynHash it
// becomes at the hand-over; the table is made with 4 buckets instead.
TEST(ClassicTable, SmallTablesAreRoundedUpToFourBuckets) {
  for (Word n : {0u, 1u, 2u, 4u}) {
    DAG t = newhashtab(n);
    EXPECT_EQ(DagLength(t), 5u) << n;
    EXPECT_GE(GetBlockCapacity(t), 4u);
  }
  EXPECT_EQ(DagLength(newhashtab(8)), 9u);
}

TEST(ClassicTable, SmallTableHandsOverWithinItsBlock) {
  for (Word n : {1u, 2u}) {
    DAG t = newhashtab(n);
    std::vector<Word> keys = KeysInBucket(DagLength(t) - 1, 0, 69);
    for (Word k : keys) hashinsert(k, k + 2, t);
    ASSERT_EQ(TableKindOf(t), kDynHashTable);
    EXPECT_EQ(DagLength(t), 4u);
    // Nodes made after the hand-over must not overlap the rewritten table.
    DAG later[8];
    for (DAG &x : later) x = new4(DagTypeBits(LIST), (DAG)Key(1), (DAG)Key(2), (DAG)Key(3));
    for (Word k : keys) {
      Word *p = DynHashSearch(t, k);
      ASSERT_TRUE(Found(p));
      EXPECT_EQ(p[1], k + 2);
    }
    for (DAG x : later) EXPECT_EQ(DagOp(x, 3), (DAG)Key(3));
  }
}

TEST(ClassicTable, BucketLengthsFollowTheGrowthRule) {
  DAG t = newhashtab(16);
  std::vector<Word> keys = KeysInBucket(16, 3, 68);
  std::vector<Word> seen;
  for (size_t i = 0; i < keys.size(); i++) {
    hashinsert(keys[i], Key((int64_t)i), t);
    Word length = DagLength((DAG)t[1 + 3]);
    // The smallest length of the sequence whose usable pairs hold i + 1 keys.
    Word expected = 0;
    for (Word l : kBucketLengths)
      if (UsablePairs(l) >= i + 1) {
        expected = l;
        break;
      }
    ASSERT_EQ(length, expected) << "after key " << i + 1;
    if (seen.empty() || seen.back() != length) seen.push_back(length);
  }
  EXPECT_EQ(seen, std::vector<Word>(std::begin(kBucketLengths), std::end(kBucketLengths)));
  EXPECT_EQ(TableKindOf(t), kClassicTable);
  for (size_t i = 0; i < keys.size(); i++) EXPECT_EQ(search(keys[i], t)[1], Key((int64_t)i));
}

TEST(ClassicTable, SixtyNinthKeyOfABucketHandsOver) {
  DAG t = newhashtab(8);
  t[0] |= kRawKeysBit | kWeakRuleMask;
  std::vector<Word> keys = KeysInBucket(8, 5, 69);
  std::vector<Word> others = KeysInBucket(8, 2, 10, 100000);
  for (Word k : others) hashinsert(k, k, t);
  for (size_t i = 0; i < 68; i++) hashinsert(keys[i], keys[i] + 2, t);
  ASSERT_EQ(TableKindOf(t), kClassicTable);
  ASSERT_EQ(DagLength((DAG)t[1 + 5]), 139u);
  DAG before = t;
  Word *pair = hashinsert(keys[68], keys[68] + 2, t);
  EXPECT_EQ(t, before);
  ASSERT_EQ(TableKindOf(t), kDynHashTable);
  EXPECT_EQ(DagLength(t), 4u);
  EXPECT_EQ(pair, DynHashSearch(t, keys[68]));
  EXPECT_TRUE(t[0] & kRawKeysBit);
  EXPECT_EQ(t[0] & kWeakRuleMask, kWeakRuleMask);
  EXPECT_FALSE(t[0] & kIteratingBit);
  for (Word k : keys) {
    Word *p = DynHashSearch(t, k);
    ASSERT_TRUE(Found(p));
    EXPECT_EQ(p[1], k + 2);
  }
  for (Word k : others) EXPECT_EQ(TableSearch(t, k)[1], k);
  EXPECT_EQ(DynHashCount(t), 79);
  // The new buckets carry the raw-key bit of the table.
  DAG first = DagOp(DagOp(t, 3), 1);
  EXPECT_TRUE(first[0] & kRawKeysBit);
}

TEST(ClassicTable, PendingValuesOfATableSurviveTheHandOver) {
  // As the .k reader fills a TABLE's hash table: the pending-values bit first,
  // then the pairs, enough of them in one bucket to hand the table over.
  _ThreadLocalData *state = CurrentThreadState();
  DAG entries = newhashtab(8);
  entries[0] |= HeaderBit(45);
  std::vector<Word> keys = KeysInBucket(8, 3, 80);
  for (Word k : keys) TableReplace(entries, k, (Word)new2(DagTypeBits(LIST), new2(DagTypeBits(EXPSEQ), (DAG)k)));
  ASSERT_EQ(TableKindOf(entries), kDynHashTable);
  EXPECT_TRUE(entries[0] & HeaderBit(45));
  DAG table = new4(DagTypeBits(TABLE), nullptr, naminstall("false"), entries);
  Simplify(table, 1, state);
  EXPECT_FALSE(entries[0] & HeaderBit(45));
  for (Word k : keys) {
    DAG value = (DAG)TableSearch(entries, k)[1];
    EXPECT_TRUE(IsSimplified(value));
    EXPECT_EQ(value, Simplify(new2(DagTypeBits(LIST), new2(DagTypeBits(EXPSEQ), (DAG)k)), 1, state));
  }
}

TEST(ClassicTable, AProtectedTableStaysProtectedThroughTheHandOver) {
  DAG t = newhashtab(4);
  ProtectFromGC(t);
  for (Word k : KeysInBucket(4, 1, 69)) hashinsert(k, k, t);
  ASSERT_EQ(TableKindOf(t), kDynHashTable);
  EXPECT_TRUE(t[0] & kProtectedBit);
  EXPECT_EQ(AllowGC(t), 1) << "the set entry and the bit still agree";
  for (int64_t i = 0; i < ProtectedSet.count; i++) EXPECT_NE(ProtectedSet.entries[i], t);
}

TEST(ClassicTable, LargeTableHandsOverToAWideDirectory) {
  DAG t = newhashtab(1024);
  std::vector<Word> keys = KeysInBucket(1024, 7, 69);
  for (Word k : keys) hashinsert(k, k, t);
  ASSERT_EQ(TableKindOf(t), kDynHashTable);
  EXPECT_EQ(ImmediateValue(DagOp(t, 1)), 10);
  for (Word k : keys) EXPECT_TRUE(Found(DynHashSearch(t, k)));
}

TEST(ClassicTable, InsertIfAbsentThroughAHandOverKeepsThePresentValue) {
  DAG t = newhashtab(4);
  std::vector<Word> keys = KeysInBucket(4, 1, 68);
  for (Word k : keys) hashinsert(k, k + 2, t);
  Word *pair = HashInsertIfAbsent(keys[40], Key(-7), t);
  ASSERT_EQ(TableKindOf(t), kDynHashTable);
  EXPECT_EQ(pair[0], keys[40]);
  EXPECT_EQ(pair[1], keys[40] + 2);
  EXPECT_EQ(DynHashCount(t), 68);
  // And HashReplace through a hand-over replaces.
  DAG u = newhashtab(4);
  for (Word k : keys) hashinsert(k, k + 2, u);
  EXPECT_EQ(HashReplace(keys[3], Key(-9), u)[1], Key(-9));
  EXPECT_EQ(TableKindOf(u), kDynHashTable);
  EXPECT_EQ(DynHashSearch(u, keys[3])[1], Key(-9));
  EXPECT_EQ(DynHashCount(u), 68);
}

// The insert that triggers the hand-over is made on the DynHash with the
// meaning of its own operation, and the guard of bit 44 applies to it (but not
// to the pairs carried over).
TEST(ClassicTable, ThePendingInsertKeepsItsOperationAndItsGuard) {
  enum Op { kInsert, kReplace, kIfAbsent };
  struct Case {
    Op op;
    bool present, guarded;
    const char *raised;
    int64_t count;
    int value;  // the key's value afterwards: 0 absent, 1 the old, 2 the new, -1 not checked
  } cases[] = {
      {kInsert, false, false, nullptr, 69, 2},
      {kInsert, true, false, nullptr, 69, -1},
      {kReplace, true, false, nullptr, 68, 2},
      {kReplace, false, false, nullptr, 69, 2},
      {kIfAbsent, true, false, nullptr, 68, 1},
      {kIfAbsent, false, false, nullptr, 69, 2},
      {kInsert, false, true, kInsertWhileIteratingMessage, 68, 0},
      {kInsert, true, true, kInsertWhileIteratingMessage, 68, 1},
      {kReplace, true, true, nullptr, 68, 2},
      {kReplace, false, true, kInsertWhileIteratingMessage, 68, 0},
      {kIfAbsent, true, true, nullptr, 68, 1},
      {kIfAbsent, false, true, kInsertWhileIteratingMessage, 68, 0},
  };
  std::vector<Word> keys = KeysInBucket(4, 1, 69);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "operation " << c.op << (c.present ? ", present" : ", absent")
                                    << (c.guarded ? ", guarded" : ""));
    DAG t = newhashtab(4);
    for (size_t i = 0; i < 68; i++) hashinsert(keys[i], keys[i] + 2, t);
    if (c.guarded) t[0] |= kIteratingBit;
    Word k = c.present ? keys[10] : keys[68], v = Key(-5);
    Word *answer = nullptr;
    const char *raised = RaisedMessage([&] {
      switch (c.op) {
        case kInsert: answer = hashinsert(k, v, t); break;
        case kReplace: answer = HashReplace(k, v, t); break;
        case kIfAbsent: answer = HashInsertIfAbsent(k, v, t); break;
      }
    });
    ASSERT_EQ(TableKindOf(t), kDynHashTable);
    EXPECT_EQ((t[0] & kIteratingBit) != 0, c.guarded);
    if (c.raised == nullptr) {
      EXPECT_EQ(raised, nullptr);
      ASSERT_NE(answer, nullptr);
      EXPECT_EQ(answer[0], k);
    } else {
      ASSERT_NE(raised, nullptr);
      EXPECT_STREQ(raised, c.raised);
    }
    EXPECT_EQ(DynHashCount(t), c.count);
    Word *p = DynHashSearch(t, k);
    switch (c.value) {
      case 0: EXPECT_FALSE(Found(p)); break;
      case 1: ASSERT_TRUE(Found(p)); EXPECT_EQ(p[1], k + 2); break;
      case 2: ASSERT_TRUE(Found(p)); EXPECT_EQ(p[1], v); EXPECT_EQ(p, answer); break;
      default: EXPECT_TRUE(Found(p));
    }
    for (size_t i = 0; i < 68; i++)
      if (keys[i] != k) ASSERT_EQ(DynHashSearch(t, keys[i])[1], keys[i] + 2) << i;
  }
}

// Bits 41, 44 and 46-47 go over to the DynHash header, and nothing else does.
TEST(ClassicTable, TheHandOverCarriesTheRawGuardAndWeakBits) {
  std::vector<Word> keys = KeysInBucket(4, 2, 68);
  for (Word raw : {Word(0), kRawKeysBit})
    for (Word weak = 0; weak < 4; weak++)
      for (Word guard : {Word(0), kIteratingBit}) {
        Word flags = raw | (weak << kWeakRuleShift) | guard;
        DAG t = newhashtab(4);
        t[0] |= raw | (weak << kWeakRuleShift);
        for (Word k : keys) hashinsert(k, k, t);
        t[0] |= guard;
        HashInsertIfAbsent(keys[5], Key(0), t);
        ASSERT_EQ(TableKindOf(t), kDynHashTable) << flags;
        EXPECT_EQ(t[0] & kFlagsMask, flags | (Word(kDynHashTable) << kTableKindShift)) << flags;
        for (Word i = 1; i <= 4; i++) {
          DAG e = DagOp(DagOp(t, 3), i);
          EXPECT_EQ(e[0] & kFlagsMask, raw | (Word(kDynHashTable) << kTableKindShift)) << flags;
        }
        EXPECT_EQ(DynHashCount(t), 68);
      }
}

// The classic pairs enter the DynHash in classic iteration order, then the
// pending one: the result is the table built that way from scratch.
TEST(ClassicTable, TheHandOverInsertsInClassicIterationOrder) {
  DAG t = newhashtab(8);
  std::vector<Word> full = KeysInBucket(8, 5, 69);
  for (Word bucket : {0u, 2u, 3u, 7u})
    for (Word k : KeysInBucket(8, bucket, 12, 100000)) hashinsert(k, k + 2, t);
  for (size_t i = 0; i < 68; i++) hashinsert(full[i], full[i] + 2, t);
  std::vector<std::pair<Word, Word>> classicOrder, built, handedOver;
  TableIterator it;
  ASSERT_TRUE(StartTableIteration(t, &it));
  for (Word *p = TableIterCurrent(&it); p != nullptr; p = TableIterNext(&it)) classicOrder.emplace_back(p[0], p[1]);
  DAG reference = DynHashNew(0, 0);
  for (auto &[k, v] : classicOrder) DynHashInsert(reference, k, v);
  DynHashInsert(reference, full[68], Key(1));
  hashinsert(full[68], Key(1), t);
  ASSERT_EQ(TableKindOf(t), kDynHashTable);
  for (DAG table : {reference, t}) {
    std::vector<std::pair<Word, Word>> &out = table == t ? handedOver : built;
    ASSERT_TRUE(StartTableIteration(table, &it));
    for (Word *p = TableIterCurrent(&it); p != nullptr; p = TableIterNext(&it)) out.emplace_back(p[0], p[1]);
  }
  EXPECT_EQ(handedOver.size(), 117u);
  EXPECT_EQ(handedOver, built);
}

// The DynHash is wide (1,024 slots) exactly when the classic table had 1,024 buckets or more.
TEST(ClassicTable, TheHandOverDirectoryWidthFollowsTheBucketCount) {
  struct Case {
    Word buckets;
    int64_t bits;
  } cases[] = {{4, 2}, {512, 2}, {1024, 10}, {2048, 10}};
  for (const Case &c : cases) {
    DAG t = newhashtab(c.buckets);
    for (Word k : KeysInBucket(c.buckets, 3, 69)) hashinsert(k, k, t);
    ASSERT_EQ(TableKindOf(t), kDynHashTable) << c.buckets;
    EXPECT_EQ(ImmediateValue(DagOp(t, 1)), c.bits) << c.buckets;
    EXPECT_EQ(DynHashCount(t), 69);
  }
}

TEST(ClassicTable, ReplaceAndInsertIfAbsent) {
  DAG t = newhashtab(4);
  std::vector<Word> keys = KeysInBucket(4, 0, 3);
  Word *a = HashReplace(keys[0], Key(1), t);
  EXPECT_EQ(HashReplace(keys[0], Key(2), t), a);
  EXPECT_EQ(a[1], Key(2));
  EXPECT_EQ(HashInsertIfAbsent(keys[0], Key(3), t), a);
  EXPECT_EQ(a[1], Key(2));
  Word *b = HashInsertIfAbsent(keys[1], Key(4), t);
  EXPECT_EQ(b[1], Key(4));
  EXPECT_EQ(CountHashEntries(t), 2);
}

class GuardedTable : public ::testing::Test {
 protected:
  void SetUp() override {
    t = newhashtab(8);
    keys = KeysInBucket(8, 6, 3);
    hashinsert(keys[0], Key(10), t);
    hashinsert(keys[1], Key(11), t);
    t[0] |= kIteratingBit;
  }
  DAG t;
  std::vector<Word> keys;
};

TEST_F(GuardedTable, ReplacingAPresentKeySucceeds) {
  EXPECT_EQ(RaisedMessage([&] { HashReplace(keys[1], Key(99), t); }), nullptr);
  EXPECT_EQ(search(keys[1], t)[1], Key(99));
  EXPECT_EQ(RaisedMessage([&] { HashInsertIfAbsent(keys[0], Key(98), t); }), nullptr);
  EXPECT_EQ(search(keys[0], t)[1], Key(10));
}

TEST_F(GuardedTable, NewKeysAndDeletionsRaise) {
  Word elsewhere = KeysInBucket(8, 1, 1)[0];
  struct Case {
    const char *what;
    std::function<void()> body;
    const char *message;
  } cases[] = {
      {"hashinsert into a bucket", [&] { hashinsert(keys[2], Key(1), t); }, kInsertWhileIteratingMessage},
      {"hashinsert of a present key", [&] { hashinsert(keys[0], Key(1), t); }, kInsertWhileIteratingMessage},
      {"hashinsert into an empty slot", [&] { hashinsert(elsewhere, Key(1), t); }, kInsertWhileIteratingMessage},
      {"HashReplace of an absent key", [&] { HashReplace(keys[2], Key(1), t); }, kInsertWhileIteratingMessage},
      {"HashInsertIfAbsent of an absent key", [&] { HashInsertIfAbsent(keys[2], Key(1), t); },
       kInsertWhileIteratingMessage},
      {"HashDelete of a present key", [&] { HashDelete(keys[0], t); }, kDeleteWhileIteratingMessage},
      {"HashRemove of a present key", [&] { HashRemove(keys[1], t); }, kDeleteWhileIteratingMessage},
  };
  for (const Case &c : cases) {
    const char *raised = RaisedMessage(c.body);
    ASSERT_NE(raised, nullptr) << c.what;
    EXPECT_STREQ(raised, c.message) << c.what;
  }
  EXPECT_EQ(CountHashEntries(t), 2);
  EXPECT_EQ(search(keys[0], t)[1], Key(10));
  EXPECT_EQ(t[1 + 1], 0u);
}

TEST_F(GuardedTable, AbsentKeysAreRemovedSilently) {
  Word r = 0;
  EXPECT_EQ(RaisedMessage([&] { r = HashRemove(keys[2], t); }), nullptr);
  EXPECT_EQ(r, kNotFound);
  EXPECT_EQ(RaisedMessage([&] { HashDelete(keys[2], t); }), nullptr);
  EXPECT_EQ(RaisedMessage([&] { HashDelete(KeysInBucket(8, 0, 1)[0], t); }), nullptr);
  EXPECT_EQ(CountHashEntries(t), 2);
}

TEST(ClassicTable, GuardedInsertIntoAFullBucketHandsOverThenRaises) {
  DAG t = newhashtab(4);
  std::vector<Word> keys = KeysInBucket(4, 2, 69);
  for (size_t i = 0; i < 68; i++) hashinsert(keys[i], keys[i], t);
  t[0] |= kIteratingBit;
  const char *raised = RaisedMessage([&] { hashinsert(keys[68], keys[68], t); });
  ASSERT_NE(raised, nullptr);
  EXPECT_STREQ(raised, kInsertWhileIteratingMessage);
  ASSERT_EQ(TableKindOf(t), kDynHashTable);
  EXPECT_TRUE(t[0] & kIteratingBit);
  EXPECT_EQ(DynHashCount(t), 68);
  EXPECT_FALSE(Found(DynHashSearch(t, keys[68])));
  for (size_t i = 0; i < 68; i++) EXPECT_TRUE(Found(DynHashSearch(t, keys[i])));
}

TEST(ClassicTable, GuardedInsertMayLeaveAGrownBucket) {
  DAG t = newhashtab(4);
  std::vector<Word> keys = KeysInBucket(4, 0, 3);
  hashinsert(keys[0], Key(1), t);
  hashinsert(keys[1], Key(2), t);
  t[0] |= kIteratingBit;
  EXPECT_NE(RaisedMessage([&] { hashinsert(keys[2], Key(3), t); }), nullptr);
  EXPECT_EQ(DagLength((DAG)t[1]), 17u);
  EXPECT_EQ(CountHashEntries(t), 2);
}

TEST(ClassicTable, RemovingTheMiddlePairMovesTheLastIntoItsPlace) {
  DAG t = newhashtab(4);
  std::vector<Word> keys = KeysInBucket(4, 3, 3);
  for (size_t i = 0; i < 3; i++) hashinsert(keys[i], Key((int64_t)i + 100), t);
  DAG bucket = (DAG)t[1 + 3];
  EXPECT_EQ(HashRemove(keys[1], t), Key(101));
  EXPECT_EQ(bucket[3], keys[2]);
  EXPECT_EQ(bucket[4], Key(102));
  EXPECT_EQ(bucket[5], 0u);
  EXPECT_EQ(bucket[6], 0u);
  EXPECT_EQ(search(keys[2], t), bucket + 3);
  EXPECT_EQ(search(keys[1], t), NotFoundPair());
  EXPECT_EQ(HashRemove(keys[1], t), kNotFound);
  HashDelete(keys[0], t);
  EXPECT_EQ(bucket[1], keys[2]);
  EXPECT_EQ(CountHashEntries(t), 1);
}

TEST(ClassicTable, DeleteRemovesEveryPairOfTheKey) {
  DAG t = newhashtab(4);
  hashinsert(Key(9), Key(1), t);
  hashinsert(Key(9), Key(2), t);
  HashDelete(Key(9), t);
  EXPECT_EQ(search(Key(9), t), NotFoundPair());
  EXPECT_EQ(CountHashEntries(t), 0);
}

TEST(ClassicTable, ClearKeepsOrDisposesBuckets) {
  DAG t = newhashtab(8);
  for (int64_t i = 1; i <= 40; i++) hashinsert(Key(i), Key(-i), t);
  std::vector<Word> lengths;
  for (Word i = 1; i < DagLength(t); i++) lengths.push_back(t[i] ? DagLength((DAG)t[i]) : 0);
  clearhash(t, 0);
  EXPECT_EQ(CountHashEntries(t), 0);
  for (Word i = 1; i < DagLength(t); i++) {
    ASSERT_EQ(t[i] ? DagLength((DAG)t[i]) : 0, lengths[i - 1]);
    if (t[i] == 0) continue;
    for (Word j = 1; j < DagLength((DAG)t[i]); j++) EXPECT_EQ(((DAG)t[i])[j], 0u);
  }
  EXPECT_EQ(search(Key(3), t), NotFoundPair());
  hashinsert(Key(3), Key(4), t);
  EXPECT_EQ(search(Key(3), t)[1], Key(4));
  clearhash(t, 1);
  for (Word i = 1; i < DagLength(t); i++) EXPECT_EQ(t[i], 0u);
  EXPECT_EQ(CountHashEntries(t), 0);
}

TEST(ClassicTable, CopyCarriesOnlyTheRawKeyBit) {
  DAG t = newhashtab(8);
  for (int64_t i = 1; i <= 30; i++) hashinsert(Key(i), Key(i * 3), t);
  t[0] |= kRawKeysBit | kIteratingBit | kWeakRuleMask;
  for (Word i = 1; i < DagLength(t); i++)
    if (t[i]) ((DAG)t[i])[0] |= kRawKeysBit;
  DAG c = CopyHashTable(t);
  EXPECT_NE(c, t);
  EXPECT_EQ(c[0] & kFlagsMask, kRawKeysBit);
  for (Word i = 1; i < DagLength(t); i++) {
    if (!t[i]) continue;
    EXPECT_NE(c[i], t[i]);
    EXPECT_EQ(((DAG)c[i])[0] & kFlagsMask, kRawKeysBit);
  }
  for (int64_t i = 1; i <= 30; i++) EXPECT_EQ(search(Key(i), c)[1], Key(i * 3));
  HashRemove(Key(1), c);
  EXPECT_TRUE(Found(search(Key(1), t)));
  t[0] &= ~kIteratingBit;
  DisposeHashTable(c);
}

TEST(ClassicTable, IterationVisitsEveryPairOnce) {
  DAG t = newhashtab(16);
  TableIterator it;
  EXPECT_FALSE(StartTableIteration(t, &it));
  EXPECT_EQ(TableIterCurrent(&it), nullptr);
  std::set<Word> inserted;
  for (int64_t i = 1; i <= 200; i++) {
    hashinsert(Key(i * 7), Key(i), t);
    inserted.insert(Key(i * 7));
  }
  std::multiset<Word> visited;
  Word lastSlot = 0;
  ASSERT_TRUE(StartTableIteration(t, &it));
  for (Word *p = TableIterCurrent(&it); p != nullptr; p = TableIterNext(&it)) {
    visited.insert(p[0]);
    EXPECT_GE(it.state[0], lastSlot);  // slots ascending
    lastSlot = it.state[0];
  }
  EXPECT_EQ(visited.size(), 200u);
  EXPECT_EQ(std::set<Word>(visited.begin(), visited.end()), inserted);
  EXPECT_EQ(it.state[0], (Word)-1);
  EXPECT_EQ(it.state[2], 0u);
}

TEST(ClassicTable, IterationSkipsClearedBuckets) {
  DAG t = newhashtab(8);
  hashinsert(Key(1), Key(1), t);
  clearhash(t, 0);
  TableIterator it;
  EXPECT_FALSE(StartTableIteration(t, &it));
}

TEST(ClassicTable, FindKeyByValue) {
  DAG t = newhashtab(8);
  for (int64_t i = 1; i <= 12; i++) hashinsert(Key(i), Key(i * 10), t);
  EXPECT_EQ(FindKeyByValue(t, Key(70), nullptr), (DAG)Key(7));
  int64_t count = -1;
  EXPECT_EQ(FindKeyByValue(t, Key(71), &count), nullptr);
  EXPECT_EQ(count, 12);
}

TEST(ClassicTable, FilterRemovesRejectedPairsAndTestsTheMovedOne) {
  DAG t = newhashtab(4);
  std::vector<Word> keys = KeysInBucket(4, 1, 10);
  for (size_t i = 0; i < keys.size(); i++) hashinsert(keys[i], Key((int64_t)i), t);
  HashFilter(t, [](Word, Word v, void *) { return (int)(ImmediateValue((DAG)v) % 3 == 0); }, nullptr);
  EXPECT_EQ(CountHashEntries(t), 4);
  for (size_t i = 0; i < keys.size(); i++) EXPECT_EQ(Found(search(keys[i], t)), i % 3 == 0) << i;
}

TEST(ClassicTable, DispatchFollowsTheKind) {
  DAG t = newhashtab(4);
  std::vector<Word> keys = KeysInBucket(4, 0, 100);
  for (Word k : keys) {
    TableInsert(t, k, k);
    ASSERT_TRUE(Found(TableSearch(t, k)));
  }
  EXPECT_EQ(TableKindOf(t), kDynHashTable);
  EXPECT_EQ(TableCount(t), 100);
  EXPECT_EQ(TableReplace(t, keys[0], Key(5))[1], Key(5));
  EXPECT_EQ(TableRemove(t, keys[0]), Key(5));
  TableDelete(t, keys[1]);
  EXPECT_EQ(TableCount(t), 98);
  DAG c = TableCopy(t);
  EXPECT_EQ(TableKindOf(c), kDynHashTable);
  EXPECT_EQ(TableCount(c), 98);
  TableFilter(c, [](Word, Word, void *) { return 0; }, nullptr);
  EXPECT_EQ(TableCount(c), 0);
  TableClear(t, 1);
  EXPECT_EQ(TableCount(t), 0);
  TableDispose(c);
}

class TableEquality : public ::testing::Test {
 protected:
  static DAG Classic(Word n, const std::vector<int64_t> &order) {
    DAG t = newhashtab(n);
    for (int64_t i : order) hashinsert(Key(i), Key(i * 2), t);
    return t;
  }
  static DAG Dyn(const std::vector<int64_t> &order) {
    DAG t = DynHashNew(0, 0);
    for (int64_t i : order) DynHashInsert(t, Key(i), Key(i * 2));
    return t;
  }
  std::vector<int64_t> forward, backward;
  void SetUp() override {
    for (int64_t i = 1; i <= 150; i++) forward.push_back(i);
    backward.assign(forward.rbegin(), forward.rend());
  }
};

TEST_F(TableEquality, SamePairsInAnyOrderAndKind) {
  EXPECT_TRUE(AreHashTablesEqual(Classic(8, forward), Classic(8, backward)));
  EXPECT_TRUE(AreHashTablesEqual(Classic(8, forward), Classic(32, backward)));
  EXPECT_TRUE(AreHashTablesEqual(Classic(8, forward), Dyn(backward)));
  EXPECT_TRUE(AreHashTablesEqual(Dyn(forward), Classic(16, forward)));
  EXPECT_TRUE(AreHashTablesEqual(Dyn(forward), Dyn(backward)));
  EXPECT_TRUE(AreHashTablesEqual(newhashtab(4), DynHashNew(0, 0)));
}

TEST_F(TableEquality, BucketOrderMayChangeButNotItsContents) {
  DAG a = Classic(4, forward), b = Classic(4, backward);
  int64_t before = CountHashEntries(b);
  EXPECT_TRUE(AreHashTablesEqual(a, b));
  EXPECT_EQ(CountHashEntries(b), before);
  for (int64_t i : forward) EXPECT_EQ(search(Key(i), b)[1], Key(i * 2));
}

TEST_F(TableEquality, AnExtraKeyOrAnotherValueDiffers) {
  std::vector<int64_t> more = forward;
  more.push_back(1000);
  EXPECT_FALSE(AreHashTablesEqual(Classic(8, forward), Classic(8, more)));
  EXPECT_FALSE(AreHashTablesEqual(Classic(8, more), Classic(8, forward)));
  EXPECT_FALSE(AreHashTablesEqual(Classic(8, forward), Dyn(more)));
  EXPECT_FALSE(AreHashTablesEqual(Dyn(more), Classic(8, forward)));
  DAG changed = Classic(8, forward);
  HashReplace(Key(77), Key(0), changed);
  EXPECT_FALSE(AreHashTablesEqual(Classic(8, forward), changed));
  EXPECT_FALSE(AreHashTablesEqual(Dyn(forward), changed));
  // Same keys, one bucket empty on one side only.
  DAG a = newhashtab(4), b = newhashtab(4);
  std::vector<Word> k0 = KeysInBucket(4, 0, 1), k1 = KeysInBucket(4, 1, 1);
  hashinsert(k0[0], Key(1), a);
  hashinsert(k1[0], Key(1), b);
  EXPECT_FALSE(AreHashTablesEqual(a, b));
}

TEST(FindInExpseq, PositionsAndNonSequences) {
  DAG a = new1(DagTypeBits(LIST)), b = new1(DagTypeBits(LIST)), c = new1(DagTypeBits(LIST));
  DAG s = new4(DagTypeBits(EXPSEQ), a, b, c);
  EXPECT_EQ(FindInExpseq(s, c), 3);
  EXPECT_EQ(FindInExpseq(s, a), 1);
  EXPECT_EQ(FindInExpseq(s, s), 0);
  EXPECT_EQ(FindInExpseq(a, a), 1);
  EXPECT_EQ(FindInExpseq(a, b), 0);
  EXPECT_EQ(FindInExpseq((DAG)Key(4), (DAG)Key(4)), 1);
  EXPECT_EQ(FindInExpseq((DAG)Key(4), (DAG)Key(5)), 0);
  EXPECT_EQ(FindInExpseq(new1(DagTypeBits(EXPSEQ)), a), 0);
}

}  // namespace
