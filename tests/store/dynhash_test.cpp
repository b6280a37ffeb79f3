// DynHash tables: nesting and doubling at splits, the trie's invariants under
// many random operations (checked against std::unordered_map), iteration, the
// guard of bit 44, copies, equality of entries, filtering and the paths for
// keys whose scrambles cannot be told apart.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <unordered_map>
#include <vector>

#include "eval/errors.h"
#include "store/dag.h"

namespace {

Word Key(int64_t i) { return (Word)ImmediateInt(i); }

template <class F>
const char *RaisedMessage(F &&body) {
  if (RunTrapped(body) != kJumpError) return nullptr;
  return ErrorTemplate(LastException(CurrentThreadState()));
}

int64_t Imm(DAG x, Word i) { return ImmediateValue(DagOp(x, i)); }
bool IsDirectory(DAG e) { return HeaderType(e[0]) == HASHTAB; }
DAG Entry(DAG d, Word i) { return DagOp(DagOp(d, 3), i + 1); }
int64_t Bits(DAG d) { return Imm(d, 1); }

// Keys (immediates from `from` on) whose scramble has the given low bits.
std::vector<Word> KeysWithLowBits(Word mask, Word bits, size_t count, int64_t from = 1) {
  std::vector<Word> keys;
  for (int64_t i = from; keys.size() < count; i++)
    if (((Word)ScrambleKey(Key(i)) & mask) == bits) keys.push_back(Key(i));
  return keys;
}

struct Shape {
  int64_t pairs = 0;
  int nested = 0;  // directories below the top
  int shared = 0;  // buckets held by more than one slot
  int maxDepth = 0;
};

// Walks the trie below d (c bits consumed above it) and checks every invariant
// of the layout; low is the value of the consumed bits on the way down.
void CheckDirectory(DAG t, DAG d, int64_t c, Word low, int depth, Shape &shape) {
  ASSERT_EQ(HeaderType(d[0]), HASHTAB);
  ASSERT_EQ(DagLength(d), 4u);
  ASSERT_EQ(TableKindOf(d), kDynHashTable);
  ASSERT_EQ(d[0] & kRawKeysBit, t[0] & kRawKeysBit);
  int64_t b = Bits(d);
  Word size = Word(1) << b;
  DAG slots = DagOp(d, 3);
  ASSERT_EQ(HeaderType(slots[0]), EXPSEQ);
  ASSERT_EQ(DagLength(slots), size + 1);
  if (depth > shape.maxDepth) shape.maxDepth = depth;
  int64_t directories = 0;
  for (Word i = 0; i < size; i++) {
    DAG e = Entry(d, i);
    Word here = low | (c < 63 ? i << c : 0);
    if (IsDirectory(e)) {
      directories++;
      shape.nested++;
      CheckDirectory(t, e, c + b, here, depth + 1, shape);
      continue;
    }
    ASSERT_EQ(HeaderType(e[0]), HASH);
    ASSERT_EQ(TableKindOf(e), kDynHashTable);
    ASSERT_EQ(e[0] & kRawKeysBit, t[0] & kRawKeysBit);
    int64_t bt = Imm(e, 1);
    ASSERT_LE(bt, b);
    Word ownerMask = (Word(1) << bt) - 1;
    // Every slot agreeing in the low bt bits holds this same bucket.
    for (Word j = 0; j < size; j++) ASSERT_EQ(Entry(d, j) == e, (j & ownerMask) == (i & ownerMask)) << i << " " << j;
    if (i > ownerMask) continue;
    if (bt < b) shape.shared++;
    Word u = (Word)Imm(e, 2);
    ASSERT_EQ(u % 2, 0u);
    ASSERT_LE(u, DagLength(e) - 4);
    ASSERT_EQ(e[3 + u], 0u);
    ASSERT_EQ(e[DagLength(e) - 1], 0u);
    for (Word p = 3; p < 3 + u; p += 2) {
      ASSERT_NE(e[p], 0u);
      Word h = (Word)ScrambleKey(e[p]);
      Word consumed = c < 63 ? ((Word(1) << c) - 1) : ~Word(0) >> 1;
      ASSERT_EQ(h & consumed, low & consumed);
      ASSERT_EQ(((c < 63 ? h >> c : 0) & ownerMask), i & ownerMask);
    }
    shape.pairs += (int64_t)u / 2;
  }
  ASSERT_EQ(Imm(d, 2), directories);
}

Shape CheckTable(DAG t) {
  Shape shape;
  CheckDirectory(t, t, 0, 0, 0, shape);
  EXPECT_EQ(shape.pairs, DynHashCount(t));
  return shape;
}

// Every pair of the table, as visited by the iterator (each must come once).
std::unordered_map<Word, Word> Iterate(DAG t) {
  std::unordered_map<Word, Word> seen;
  TableIterator it;
  if (!StartTableIteration(t, &it)) return seen;
  for (Word *p = TableIterCurrent(&it); p != nullptr; p = TableIterNext(&it))
    EXPECT_TRUE(seen.emplace(p[0], p[1]).second) << "pair visited twice";
  return seen;
}

TEST(DynHash, NewTablesHaveFourOrAThousandSlots) {
  DAG t = DynHashNew(0, 0);
  EXPECT_EQ(TableKindOf(t), kDynHashTable);
  EXPECT_EQ(Bits(t), 2);
  EXPECT_FALSE(t[0] & kRawKeysBit);
  for (Word i = 0; i < 4; i++) {
    EXPECT_EQ(DagLength(Entry(t, i)), 128u);
    EXPECT_EQ(Imm(Entry(t, i), 1), 2);
  }
  DAG wide = DynHashNew(1024, 1);
  EXPECT_EQ(Bits(wide), 10);
  EXPECT_TRUE(wide[0] & kRawKeysBit);
  EXPECT_TRUE(Entry(wide, 1023)[0] & kRawKeysBit);
  EXPECT_EQ(Bits(DynHashNew(1023, 0)), 2);
  CheckTable(t);
  CheckTable(wide);
  TableIterator it;
  EXPECT_FALSE(StartTableIteration(t, &it));
  EXPECT_EQ(TableIterCurrent(&it), nullptr);
}

TEST(DynHash, FourBucketsFillBeforeTheFirstSplitThenNest) {
  DAG t = DynHashNew(0, 0);
  std::vector<Word> all;
  for (Word slot = 0; slot < 4; slot++) {
    std::vector<Word> keys = KeysWithLowBits(3, slot, 62);
    for (Word k : keys) DynHashInsert(t, k, k + 2);
    all.insert(all.end(), keys.begin(), keys.end());
  }
  EXPECT_EQ(Bits(t), 2);
  EXPECT_EQ(Imm(t, 2), 0);
  for (Word i = 0; i < 4; i++) {
    ASSERT_FALSE(IsDirectory(Entry(t, i)));
    EXPECT_EQ(Imm(Entry(t, i), 2), 124);
  }
  Word extra = KeysWithLowBits(3, 0, 1, 1000000)[0];
  DynHashInsert(t, extra, extra + 2);
  all.push_back(extra);
  EXPECT_EQ(Bits(t), 2);
  EXPECT_EQ(Imm(t, 2), 1);
  DAG x = Entry(t, 0);
  ASSERT_TRUE(IsDirectory(x));
  EXPECT_EQ(Bits(x), 1);
  EXPECT_EQ(Imm(x, 2), 0);
  EXPECT_FALSE(IsDirectory(Entry(x, 0)));
  EXPECT_FALSE(IsDirectory(Entry(x, 1)));
  for (Word i = 1; i < 4; i++) EXPECT_FALSE(IsDirectory(Entry(t, i)));
  for (Word k : all) {
    Word *p = DynHashSearch(t, k);
    ASSERT_TRUE(Found(p));
    EXPECT_EQ(p[1], k + 2);
  }
  CheckTable(t);
  EXPECT_EQ(DynHashCount(t), 249);
}

TEST(DynHash, ClearLeavesOneSlotThatDoublesWhenFull) {
  for (int flag : {0, 1}) {
    DAG t = DynHashNew(0, 0);
    for (int64_t i = 1; i <= 1000; i++) DynHashInsert(t, Key(i), Key(i));
    DynHashClear(t, flag);
    EXPECT_EQ(Bits(t), 0);
    EXPECT_EQ(Imm(t, 2), 0);
    EXPECT_EQ(DagLength(DagOp(t, 3)), 2u);
    EXPECT_EQ(Imm(Entry(t, 0), 1), 0);
    EXPECT_EQ(DynHashCount(t), 0);
    EXPECT_FALSE(Found(DynHashSearch(t, Key(5))));
    for (int64_t i = 1; i <= 62; i++) DynHashInsert(t, Key(i), Key(i));
    EXPECT_EQ(Bits(t), 0);
    DynHashInsert(t, Key(63), Key(63));
    EXPECT_EQ(Bits(t), 1);
    EXPECT_EQ(Imm(t, 2), 0);
    EXPECT_NE(Entry(t, 0), Entry(t, 1));
    EXPECT_EQ(Imm(Entry(t, 0), 1), 1);
    EXPECT_EQ(Imm(Entry(t, 1), 1), 1);
    for (int64_t i = 1; i <= 63; i++) ASSERT_TRUE(Found(DynHashSearch(t, Key(i))));
    CheckTable(t);
  }
}

// The scramble is linear over GF(2) and always clears bit 63, so it is two to
// one: z below has scramble 0, and k and k ^ z always share a scramble.
Word ScrambleKernelWord() {
  Word z = Word(1) << 63;
  auto bit = [&](int i) { return (z >> (i > 63 ? 63 : i)) & 1; };
  for (int i = 62; i >= 0; i--)
    if (bit(i + 3) ^ bit(i + 12) ^ bit(i + 32)) z |= Word(1) << i;
  return z;
}

TEST(DynHash, KeysWithEqualScramblesStayApart) {
  Word z = ScrambleKernelWord();
  ASSERT_EQ(ScrambleKey(z), 0);
  std::vector<Word> keys;
  for (int64_t i = 1; i <= 200; i++) {
    Word k = Key(i * 1000003);
    ASSERT_EQ(ScrambleKey(k), ScrambleKey(k ^ z));
    keys.push_back(k);
    keys.push_back(k ^ z);
  }
  DAG t = DynHashNew(0, 1);
  DAG c = newhashtab(8);
  c[0] |= kRawKeysBit;
  for (size_t i = 0; i < keys.size(); i++) {
    DynHashInsert(t, keys[i], Key((int64_t)i));
    hashinsert(keys[i], Key((int64_t)i), c);
  }
  for (size_t i = 0; i < keys.size(); i++) {
    EXPECT_EQ(DynHashSearch(t, keys[i])[1], Key((int64_t)i));
    EXPECT_EQ(TableSearch(c, keys[i])[1], Key((int64_t)i));
  }
  EXPECT_EQ(DynHashRemove(t, keys[1]), Key(1));
  EXPECT_EQ(DynHashSearch(t, keys[0])[1], Key(0));
  EXPECT_FALSE(Found(DynHashSearch(t, keys[1])));
  CheckTable(t);
}

// Only two keys share a scramble, so no sequence of inserts fills a bucket
// below 63 consumed bits: these tests build such a trie by hand. Directory j
// consumes bit j of the key's scramble and leads on to directory j + 1.
class ExhaustedBits : public ::testing::Test {
 protected:
  static constexpr Word kDynKind = Word(kDynHashTable) << kTableKindShift;
  static DAG Bucket(int64_t t) {
    DAG e = newl2(128, DagTypeBits(HASH));
    e[0] |= kDynKind;
    DagOp(e, 1) = ImmediateInt(t);
    DagOp(e, 2) = ImmediateInt(0);
    return e;
  }
  static DAG Directory(DAG slot0, DAG slot1, int64_t nested) {
    DAG s = new3(DagTypeBits(EXPSEQ), slot0, slot1);
    DAG d = newl2(4, DagTypeBits(HASHTAB));
    d[0] |= kDynKind;
    DagOp(d, 1) = ImmediateInt(1);
    DagOp(d, 2) = ImmediateInt(nested);
    DagOp(d, 3) = s;
    return d;
  }
  // levels one-bit directories along k's path, the last holding `bottom`.
  static DAG Chain(Word k, int levels, DAG bottom) {
    Word h = (Word)ScrambleKey(k);
    DAG below = bottom;
    for (int j = levels - 1; j >= 0; j--) {
      Word bit = j >= 63 ? 0 : (h >> j) & 1;
      DAG other = Bucket(1);
      below = bit ? Directory(other, below, IsDirectory(below)) : Directory(below, other, IsDirectory(below));
    }
    return below;
  }
};

TEST_F(ExhaustedBits, AFullBucketBelowSixtyTwoBitsGrows) {
  Word k = Key(123457);
  DAG bottom = Bucket(1);
  for (int64_t i = 0; i < 62; i++) {
    bottom[3 + 2 * i] = Key(-1 - i);  // filler: the bucket only has to be full
    bottom[4 + 2 * i] = Key(i);
  }
  DagOp(bottom, 2) = ImmediateInt(124);
  DAG t = Chain(k, 64, bottom);
  DynHashInsert(t, k, Key(7));
  Word *p = DynHashSearch(t, k);
  ASSERT_TRUE(Found(p));
  EXPECT_EQ(p[1], Key(7));
  DAG grown = (DAG)(p - 3 - 124);
  EXPECT_EQ(DagLength(grown), 128u + 124u);
  EXPECT_EQ(Imm(grown, 2), 126);
  EXPECT_EQ(TableKindOf(grown), kDynHashTable);
  EXPECT_EQ(DynHashCount(t), 63);
  EXPECT_EQ((int64_t)Iterate(t).size(), 63);
}

TEST_F(ExhaustedBits, DescendingPastSixtyFourBitsIsAnInternalError) {
  Word k = Key(99);
  DAG t = Chain(k, 66, Bucket(1));
  const char *raised = RaisedMessage([&] { DynHashInsert(t, k, Key(1)); });
  ASSERT_NE(raised, nullptr);
  EXPECT_STREQ(raised, "Internal Data Structure Error.  This is a bug, please report it.");
}

TEST(DynHash, IterationVisitsSharedAndNestedBucketsOnce) {
  std::mt19937_64 random(7);
  DAG t = DynHashNew(0, 1);
  std::unordered_map<Word, Word> model;
  bool sawShared = false, sawNested = false;
  // Shared buckets live only between a doubling and their next split: look often.
  for (int64_t target = 100; target <= 30000; target += 100) {
    while ((int64_t)model.size() < target) {
      Word k = random() & ~Word(7);
      if (k == 0 || model.count(k)) continue;
      Word v = Key((int64_t)model.size());
      model[k] = v;
      DynHashInsert(t, k, v);
    }
    Shape shape = CheckTable(t);
    sawShared |= shape.shared > 0;
    sawNested |= shape.nested > 0;
    EXPECT_EQ(Iterate(t), model);
  }
  EXPECT_TRUE(sawShared);
  EXPECT_TRUE(sawNested);
}

TEST(DynHash, RandomOperationsAgreeWithAModel) {
  std::mt19937_64 random(12345);
  std::vector<Word> pool;
  for (int i = 0; i < 40000; i++) pool.push_back((random() | 8) & ~Word(7));
  DAG t = DynHashNew(0, 1);
  std::unordered_map<Word, Word> model;
  for (int step = 1; step <= 400000; step++) {
    Word k = pool[random() % pool.size()];
    Word v = Key(step);
    switch (random() % 8) {
      case 0: case 1: case 2: {
        Word *p = DynHashInsertUnique(t, k, v);
        ASSERT_EQ(p[0], k);
        ASSERT_EQ(p[1], v);
        model[k] = v;
        break;
      }
      case 3:
        if (!model.count(k)) {
          DynHashInsert(t, k, v);
          model[k] = v;
        }
        break;
      case 4: case 5: {
        auto it = model.find(k);
        ASSERT_EQ(DynHashRemove(t, k), it == model.end() ? kNotFound : it->second);
        if (it != model.end()) model.erase(it);
        break;
      }
      case 6:
        DynHashDelete(t, k);
        model.erase(k);
        break;
      default: {
        Word *p = DynHashSearch(t, k);
        auto it = model.find(k);
        ASSERT_EQ(Found(p), it != model.end());
        if (Found(p)) ASSERT_EQ(p[1], it->second);
      }
    }
    if (step % 100000 == 0) {
      ASSERT_EQ(DynHashCount(t), (int64_t)model.size());
      CheckTable(t);
      ASSERT_EQ(Iterate(t), model);
    }
  }
  for (auto &[k, v] : model) ASSERT_EQ(DynHashRemove(t, k), v);
  EXPECT_EQ(DynHashCount(t), 0);
  TableIterator it;
  EXPECT_FALSE(StartTableIteration(t, &it));
  DynHashDispose(t);
}

TEST(DynHash, ManyKeysInOrderAndBack) {
  DAG t = DynHashNew(0, 0);
  const int64_t n = 100000;
  for (int64_t i = 1; i <= n; i++) DynHashInsert(t, Key(i), Key(-i));
  EXPECT_EQ(DynHashCount(t), n);
  CheckTable(t);
  for (int64_t i = 1; i <= n; i++) ASSERT_EQ(DynHashSearch(t, Key(i))[1], Key(-i));
  for (int64_t i = n; i >= 1; i -= 2) DynHashDelete(t, Key(i));
  EXPECT_EQ(DynHashCount(t), n / 2);
  for (int64_t i = 1; i <= n; i++) ASSERT_EQ(Found(DynHashSearch(t, Key(i))), i % 2 == 1);
  CheckTable(t);
}

TEST(DynHash, TheGuardRefusesNewKeysAndDeletionsOnly) {
  DAG t = DynHashNew(0, 0);
  for (int64_t i = 1; i <= 10; i++) DynHashInsert(t, Key(i), Key(i));
  t[0] |= kIteratingBit;
  EXPECT_EQ(RaisedMessage([&] { DynHashInsertUnique(t, Key(3), Key(30)); }), nullptr);
  EXPECT_EQ(DynHashSearch(t, Key(3))[1], Key(30));
  const char *raised = RaisedMessage([&] { DynHashInsert(t, Key(11), Key(11)); });
  ASSERT_NE(raised, nullptr);
  EXPECT_STREQ(raised, kInsertWhileIteratingMessage);
  raised = RaisedMessage([&] { DynHashInsertUnique(t, Key(12), Key(12)); });
  ASSERT_NE(raised, nullptr);
  EXPECT_STREQ(raised, kInsertWhileIteratingMessage);
  Word r = 0;
  EXPECT_EQ(RaisedMessage([&] { r = DynHashRemove(t, Key(99)); }), nullptr);
  EXPECT_EQ(r, kNotFound);
  EXPECT_EQ(RaisedMessage([&] { DynHashDelete(t, Key(99)); }), nullptr);
  raised = RaisedMessage([&] { DynHashRemove(t, Key(4)); });
  ASSERT_NE(raised, nullptr);
  EXPECT_STREQ(raised, kDeleteWhileIteratingMessage);
  raised = RaisedMessage([&] { DynHashDelete(t, Key(5)); });
  ASSERT_NE(raised, nullptr);
  EXPECT_STREQ(raised, kDeleteWhileIteratingMessage);
  EXPECT_EQ(DynHashCount(t), 10);
}

TEST(DynHash, GuardedInsertIntoAFullBucketSplitsThenRaises) {
  DAG t = DynHashNew(0, 0);
  std::vector<Word> keys = KeysWithLowBits(3, 1, 63);
  for (size_t i = 0; i < 62; i++) DynHashInsert(t, keys[i], keys[i]);
  t[0] |= kIteratingBit;
  EXPECT_NE(RaisedMessage([&] { DynHashInsert(t, keys[62], keys[62]); }), nullptr);
  EXPECT_TRUE(IsDirectory(Entry(t, 1)));
  EXPECT_EQ(DynHashCount(t), 62);
  EXPECT_TRUE(t[0] & kIteratingBit);
  CheckTable(t);
}

TEST(DynHash, FilterGuardsOnlyTheTopDirectory) {
  DAG t = DynHashNew(0, 0);
  std::vector<Word> nestedKeys = KeysWithLowBits(3, 0, 63);
  std::vector<Word> topKeys = KeysWithLowBits(3, 2, 5);
  for (Word k : nestedKeys) DynHashInsert(t, k, k);
  for (Word k : topKeys) DynHashInsert(t, k, k);
  ASSERT_TRUE(IsDirectory(Entry(t, 0)));
  t[0] |= kIteratingBit;
  struct Reject {
    Word key;
  } reject{nestedKeys[10]};
  PairFilter dropOne = [](Word k, Word, void *data) { return (int)(k != static_cast<Reject *>(data)->key); };
  EXPECT_EQ(RaisedMessage([&] { DynHashFilter(t, dropOne, &reject); }), nullptr);
  EXPECT_FALSE(Found(DynHashSearch(t, nestedKeys[10])));
  reject.key = topKeys[2];
  const char *raised = RaisedMessage([&] { DynHashFilter(t, dropOne, &reject); });
  ASSERT_NE(raised, nullptr);
  EXPECT_STREQ(raised, kDeleteWhileIteratingMessage);
  EXPECT_TRUE(Found(DynHashSearch(t, topKeys[2])));
  t[0] &= ~kIteratingBit;
  DynHashFilter(t, [](Word k, Word, void *) { return (int)(ImmediateValue((DAG)k) % 2 == 0); }, nullptr);
  for (Word k : nestedKeys)
    if (k != nestedKeys[10]) EXPECT_EQ(Found(DynHashSearch(t, k)), ImmediateValue((DAG)k) % 2 == 0);
  CheckTable(t);
}

TEST(DynHash, CopyKeepsOnlyTheRawKeyBit) {
  DAG t = DynHashNew(0, 1);
  for (int64_t i = 1; i <= 5000; i++) DynHashInsert(t, Key(i), Key(i + 1));
  t[0] |= kIteratingBit | kWeakRuleMask;
  DAG c = DynHashCopy(t);
  EXPECT_EQ(c[0] & kFlagsMask, kRawKeysBit | (Word(kDynHashTable) << kTableKindShift));
  EXPECT_EQ(Bits(DynHashCopy(DynHashNew(5000, 0))), 10);
  EXPECT_EQ(DynHashCount(c), 5000);
  CheckTable(c);
  EXPECT_EQ(Iterate(c), Iterate(t));
  DynHashRemove(c, Key(1));
  EXPECT_TRUE(Found(DynHashSearch(t, Key(1))));
  t[0] &= ~kIteratingBit;
}

TEST(DynHash, EqualEntriesIgnoresValues) {
  DAG a = DynHashNew(0, 0), b = DynHashNew(0, 0);
  for (int64_t i = 1; i <= 500; i++) DynHashInsert(a, Key(i), Key(i));
  for (int64_t i = 500; i >= 1; i--) DynHashInsert(b, Key(i), Key(-i));
  EXPECT_TRUE(DynHashEqualEntries(a, b));
  DynHashInsert(b, Key(501), Key(0));
  EXPECT_FALSE(DynHashEqualEntries(a, b));
  EXPECT_FALSE(DynHashEqualEntries(b, a));
  EXPECT_EQ(DynHashCount(a), 500);
  EXPECT_EQ(DynHashCount(b), 501);
}


// Tries built by hand, for the split cases that a sequence of inserts reaches
// only by chance. Buckets are filled with keys whose scramble matches their
// place, so that CheckTable holds before and after.
class HandBuilt : public ::testing::Test {
 protected:
  static constexpr Word kDynKind = Word(kDynHashTable) << kTableKindShift;
  // Keys drawn from here on are distinct from those of the buckets below.
  static constexpr int64_t kFreshKeys = 5000000;
  int64_t pairs = 0;
  std::unordered_map<Word, Word> model;
  // Tries are put together from nodes held in vectors, which the collector
  // does not see: no collection may run meanwhile.
  SuspendCollections noCollections{CurrentThreadState()};

  DAG Bucket(int64_t t, Word mask, Word bits, size_t count) {
    DAG e = newl2(128, DagTypeBits(HASH));
    e[0] |= kDynKind;
    DagOp(e, 1) = ImmediateInt(t);
    std::vector<Word> keys = KeysWithLowBits(mask, bits, count);
    for (size_t i = 0; i < keys.size(); i++) {
      e[3 + 2 * i] = keys[i];
      e[4 + 2 * i] = Key(++pairs);
      model[keys[i]] = Key(pairs);
    }
    DagOp(e, 2) = ImmediateInt(2 * (int64_t)keys.size());
    return e;
  }
  static DAG Directory(const std::vector<DAG> &entries) {
    int64_t bits = 0;
    while ((size_t(1) << bits) < entries.size()) bits++;
    EXPECT_EQ(size_t(1) << bits, entries.size());
    DAG s = newl2(entries.size() + 1, DagTypeBits(EXPSEQ));
    int64_t nested = 0;
    for (size_t i = 0; i < entries.size(); i++) {
      DagOp(s, i + 1) = entries[i];
      nested += IsDirectory(entries[i]);
    }
    DAG d = newl2(4, DagTypeBits(HASHTAB));
    d[0] |= kDynKind;
    DagOp(d, 1) = ImmediateInt(bits);
    DagOp(d, 2) = ImmediateInt(nested);
    DagOp(d, 3) = s;
    return d;
  }
  // Inserts a new key whose scramble has the given low bits.
  Word InsertWithLowBits(DAG t, Word mask, Word bits) {
    Word k = KeysWithLowBits(mask, bits, 1, kFreshKeys + pairs)[0];
    Word v = Key(++pairs);
    DynHashInsert(t, k, v);
    model[k] = v;
    return k;
  }
  void ExpectModel(DAG t) {
    CheckTable(t);
    EXPECT_EQ(Iterate(t), model);
    for (auto &[k, v] : model) {
      Word *p = DynHashSearch(t, k);
      ASSERT_TRUE(Found(p));
      EXPECT_EQ(p[1], v);
    }
  }
};

// The directory splits a full bucket held by one slot by nesting while fewer
// than half of its slots hold directories, and doubles otherwise (a directory
// of one slot always doubles).
TEST_F(HandBuilt, NestingOrDoublingFollowsTheNestedCount) {
  struct Case {
    int64_t bits, nested;
    bool doubles;
  } cases[] = {{0, 0, true}, {1, 0, false}, {1, 1, true}, {2, 0, false}, {2, 1, false},
               {2, 2, true}, {3, 3, false}, {3, 4, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "b = " << c.bits << ", nsub = " << c.nested);
    model.clear();
    Word size = Word(1) << c.bits, mask = size - 1, full = size - 1;
    std::vector<DAG> slots;
    for (Word i = 0; i < size; i++) {
      if ((int64_t)i < c.nested)
        slots.push_back(Directory({Bucket(1, 0, 0, 0), Bucket(1, 0, 0, 0)}));
      else
        slots.push_back(Bucket(c.bits, mask, i, i == full ? 62 : 2));
    }
    DAG t = Directory(slots);
    DAG e = slots[full];
    InsertWithLowBits(t, mask, full);
    if (c.doubles) {
      EXPECT_EQ(Bits(t), c.bits + 1);
      EXPECT_EQ(Entry(t, full), e);
      EXPECT_FALSE(IsDirectory(Entry(t, full + size)));
      EXPECT_EQ(Imm(e, 1), c.bits + 1);
      EXPECT_EQ(Imm(t, 2), 0) << "every one-bit directory is dissolved";
    } else {
      EXPECT_EQ(Bits(t), c.bits);
      EXPECT_EQ(Imm(t, 2), c.nested + 1);
      DAG x = Entry(t, full);
      ASSERT_TRUE(IsDirectory(x));
      EXPECT_EQ(Bits(x), 1);
      EXPECT_EQ(Imm(x, 2), 0);
      EXPECT_EQ(Entry(x, 0), e);
      EXPECT_EQ(Imm(Entry(x, 0), 1), 1);
      EXPECT_EQ(Imm(Entry(x, 1), 1), 1);
    }
    ExpectModel(t);
  }
}

// Doubling a 4-slot directory: a one-bit directory is dissolved into its two
// entries (a directory among them stays one and is counted), a two-bit one is
// dealt into halves by odd and even slots; a half whose first two entries are
// one bucket is that bucket alone; a bucket held alone is shared afterwards.
TEST_F(HandBuilt, DoublingDissolvesAndHalvesNestedDirectories) {
  DAG p = Bucket(1, 7, 0b000, 3);
  DAG y = Directory({Bucket(1, 15, 0b0100, 3), Bucket(1, 15, 0b1100, 3)});
  DAG a = Bucket(1, 7, 0b010, 3), b = Bucket(2, 15, 0b0110, 3), c = Bucket(2, 15, 0b1110, 3);
  DAG e = Bucket(2, 3, 0b01, 62);
  DAG r = Bucket(2, 3, 0b11, 3);
  DAG t = Directory({Directory({p, y}), e, Directory({a, b, a, c}), r});
  ASSERT_EQ(Imm(t, 2), 2);
  ExpectModel(t);
  InsertWithLowBits(t, 3, 0b01);
  ASSERT_EQ(Bits(t), 3);
  EXPECT_EQ(Imm(t, 2), 2);
  EXPECT_EQ(Entry(t, 0), p);
  EXPECT_EQ(Imm(p, 1), 3);
  EXPECT_EQ(Entry(t, 4), y);
  EXPECT_EQ(Entry(t, 1), e);
  EXPECT_EQ(Imm(e, 1), 3);
  DAG f = Entry(t, 5);
  ASSERT_FALSE(IsDirectory(f));
  EXPECT_NE(f, e);
  EXPECT_EQ(Imm(f, 1), 3);
  EXPECT_EQ(Entry(t, 2), a);
  EXPECT_EQ(Imm(a, 1), 3);
  DAG half = Entry(t, 6);
  ASSERT_TRUE(IsDirectory(half));
  EXPECT_EQ(Bits(half), 1);
  EXPECT_EQ(Imm(half, 2), 0);
  EXPECT_EQ(Entry(half, 0), b);
  EXPECT_EQ(Entry(half, 1), c);
  EXPECT_EQ(Imm(b, 1), 1);
  EXPECT_EQ(Imm(c, 1), 1);
  EXPECT_EQ(Entry(t, 3), r);
  EXPECT_EQ(Entry(t, 7), r);
  EXPECT_EQ(Imm(r, 1), 2);
  ExpectModel(t);
}

// Halving a three-bit directory: every bucket of a half gives up one bit, a
// shared one once only, and each half counts the directories it holds.
TEST_F(HandBuilt, HalvingLowersEachBucketOnceAndCountsNestedDirectories) {
  DAG d = Bucket(2, 7, 0b000, 3);
  DAG e2 = Bucket(3, 15, 0b0100, 3), f2 = Bucket(3, 15, 0b1100, 3);
  DAG y = Directory({Bucket(1, 31, 0b00010, 3), Bucket(1, 31, 0b10010, 3)});
  DAG h = Bucket(3, 15, 0b0110, 3), i = Bucket(3, 15, 0b1010, 3), j = Bucket(3, 15, 0b1110, 3);
  DAG e = Bucket(1, 1, 1, 62);
  DAG t = Directory({Directory({d, y, e2, h, d, i, f2, j}), e});
  ExpectModel(t);
  InsertWithLowBits(t, 1, 1);
  ASSERT_EQ(Bits(t), 2);
  EXPECT_EQ(Imm(t, 2), 2);
  DAG first = Entry(t, 0), second = Entry(t, 2);
  ASSERT_TRUE(IsDirectory(first));
  ASSERT_TRUE(IsDirectory(second));
  EXPECT_EQ(Bits(first), 2);
  EXPECT_EQ(Imm(first, 2), 0);
  EXPECT_EQ(Entry(first, 0), d);
  EXPECT_EQ(Entry(first, 1), e2);
  EXPECT_EQ(Entry(first, 2), d);
  EXPECT_EQ(Entry(first, 3), f2);
  EXPECT_EQ(Imm(d, 1), 1);
  EXPECT_EQ(Imm(e2, 1), 2);
  EXPECT_EQ(Imm(f2, 1), 2);
  EXPECT_EQ(Bits(second), 2);
  EXPECT_EQ(Imm(second, 2), 1);
  EXPECT_EQ(Entry(second, 0), y);
  EXPECT_EQ(Bits(y), 1);
  for (DAG x : {h, i, j}) EXPECT_EQ(Imm(x, 1), 2);
  EXPECT_EQ(Entry(t, 1), e);
  EXPECT_EQ(Imm(e, 1), 2);
  EXPECT_EQ(Imm(Entry(t, 3), 1), 2);
  ExpectModel(t);
}

// A full shared bucket is split without touching the directory: the new
// bucket takes every other slot that held it (those with bit t of the index set).
TEST_F(HandBuilt, ASharedBucketSplitTakesEveryOtherHolder) {
  struct Case {
    int64_t t;
    Word low;  // the bucket's index modulo 2^t
  } cases[] = {{0, 0}, {1, 1}, {1, 0}, {2, 1}, {2, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "t = " << c.t << ", index " << c.low);
    model.clear();
    Word ownMask = (Word(1) << c.t) - 1;
    DAG e = Bucket(c.t, ownMask, c.low, 62);
    std::vector<DAG> slots;
    for (Word i = 0; i < 8; i++) slots.push_back((i & ownMask) == c.low ? e : Bucket(3, 7, i, 2));
    DAG t = Directory(slots);
    ExpectModel(t);
    InsertWithLowBits(t, ownMask, c.low);
    EXPECT_EQ(Bits(t), 3);
    EXPECT_EQ(Imm(t, 2), 0);
    EXPECT_EQ(Imm(e, 1), c.t + 1);
    DAG f = nullptr;
    for (Word i = 0; i < 8; i++) {
      if ((i & ownMask) != c.low) {
        EXPECT_EQ(Entry(t, i), slots[i]) << i;
        continue;
      }
      if (((i >> c.t) & 1) == 0) {
        EXPECT_EQ(Entry(t, i), e) << i;
      } else {
        if (f == nullptr) f = Entry(t, i);
        EXPECT_EQ(Entry(t, i), f) << i;
      }
    }
    ASSERT_NE(f, nullptr);
    EXPECT_NE(f, e);
    EXPECT_EQ(Imm(f, 1), c.t + 1);
    ExpectModel(t);
  }
}

// Below 62 consumed bits a full bucket grows; when several slots share it,
// every one of them must hold the grown (moved) bucket afterwards.
TEST_F(ExhaustedBits, AGrownSharedBucketIsHeldByEverySlotThatHeldIt) {
  Word k = Key(4242);
  DAG e = Bucket(1);
  for (int64_t i = 0; i < 62; i++) {
    e[3 + 2 * i] = Key(-1 - i);
    e[4 + 2 * i] = Key(i);
  }
  DagOp(e, 2) = ImmediateInt(124);
  ASSERT_LE(GetBlockCapacity(e), 128u + 124u + 1) << "the growth must move the bucket";
  DAG s = newl2(5, DagTypeBits(EXPSEQ));
  DagOp(s, 1) = e;
  DagOp(s, 2) = Bucket(2);
  DagOp(s, 3) = e;
  DagOp(s, 4) = Bucket(2);
  DAG bottom = newl2(4, DagTypeBits(HASHTAB));
  bottom[0] |= kDynKind;
  DagOp(bottom, 1) = ImmediateInt(2);
  DagOp(bottom, 2) = ImmediateInt(0);
  DagOp(bottom, 3) = s;
  DAG t = Chain(k, 63, bottom);
  DynHashInsert(t, k, Key(7));
  DAG grown = DagOp(s, 1);
  EXPECT_NE(grown, e);
  EXPECT_EQ(DagOp(s, 3), grown);
  EXPECT_EQ(DagLength(grown), 128u + 124u);
  EXPECT_EQ(Imm(grown, 1), 1);
  EXPECT_EQ(DynHashSearch(t, k)[1], Key(7));
  EXPECT_EQ(DynHashCount(t), 63);
  EXPECT_EQ((int64_t)Iterate(t).size(), 63);
}

// Depth first, slot indexes ascending, pairs in bucket order; slots that do
// not own their bucket and empty buckets are passed over, the first bucket
// reached included. At the end the state is cleared.
TEST_F(HandBuilt, IterationOrderIsDepthFirst) {
  DAG empty = Bucket(1, 7, 0, 0);
  DAG k1 = Bucket(1, 7, 0b100, 3);
  DAG shared = Bucket(1, 1, 1, 4);
  DAG g = Bucket(2, 3, 0b10, 2);
  DAG t = Directory({Directory({empty, k1}), shared, g, shared});
  std::vector<Word> expected, seen;
  for (DAG e : {k1, shared, g})
    for (Word p = 3; p < 3 + (Word)Imm(e, 2); p += 2) expected.push_back(e[p]);
  TableIterator it;
  ASSERT_TRUE(StartTableIteration(t, &it));
  EXPECT_EQ(it.kind, kDynKind);
  for (Word *p = TableIterCurrent(&it); p != nullptr; p = TableIterNext(&it)) seen.push_back(p[0]);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(it.state[0], 0u) << "table";
  EXPECT_EQ(it.state[65], (Word)-1) << "index at depth 0";
  EXPECT_EQ(it.state[131], 0u) << "depth";
  EXPECT_EQ(TableIterCurrent(&it), nullptr);
  EXPECT_EQ(TableIterNext(&it), nullptr);
  ExpectModel(t);
}

// Every pair is offered to keep once, shared buckets included; a bucket
// emptied by the filter is emptied whole (each moved pair is tested too).
TEST_F(HandBuilt, FilterOffersEachPairOnce) {
  DAG shared = Bucket(1, 1, 1, 40);
  DAG t = Directory({Directory({Bucket(1, 7, 0b000, 30), Bucket(1, 7, 0b100, 30)}), shared,
                     Bucket(2, 3, 0b10, 30), shared});
  int64_t offered = 0;
  DynHashFilter(t, [](Word, Word, void *n) { return (int)(++*static_cast<int64_t *>(n) > 0); }, &offered);
  EXPECT_EQ(offered, 130);
  EXPECT_EQ(DynHashCount(t), 130);
  DynHashFilter(t, [](Word k, Word, void *) { return (int)((ScrambleKey(k) & 1) == 0); }, nullptr);
  EXPECT_EQ(Imm(shared, 2), 0);
  EXPECT_EQ(DynHashCount(t), 90);
  for (auto it = model.begin(); it != model.end();) it = (ScrambleKey(it->first) & 1) ? model.erase(it) : ++it;
  ExpectModel(t);
}

// The copy's directory width depends on the source's top directory only.
TEST_F(HandBuilt, CopiesAreWideFromAThousandSlots) {
  struct Case {
    int64_t bits, copyBits;
  } cases[] = {{0, 2}, {2, 2}, {9, 2}, {10, 10}, {11, 10}};
  for (const Case &c : cases) {
    std::vector<DAG> slots;
    for (Word i = 0; i < (Word(1) << c.bits); i++) slots.push_back(Bucket(c.bits, 0, 0, 0));
    EXPECT_EQ(Bits(DynHashCopy(Directory(slots))), c.copyBits) << c.bits;
  }
}

// Removing a pair moves the bucket's last pair into its place and zeroes the
// last pair's words.
TEST(DynHash, RemovalMovesTheLastPairIntoTheGap) {
  DAG t = DynHashNew(0, 0);
  std::vector<Word> keys = KeysWithLowBits(3, 2, 3);
  for (Word k : keys) DynHashInsert(t, k, k + 2);
  DAG e = Entry(t, 2);
  EXPECT_EQ(DynHashRemove(t, keys[0]), keys[0] + 2);
  EXPECT_EQ(Imm(e, 2), 4);
  EXPECT_EQ(e[3], keys[2]);
  EXPECT_EQ(e[4], keys[2] + 2);
  EXPECT_EQ(e[5], keys[1]);
  EXPECT_EQ(e[7], 0u);
  EXPECT_EQ(e[8], 0u);
  DynHashDelete(t, keys[2]);
  EXPECT_EQ(e[3], keys[1]);
  EXPECT_EQ(e[5], 0u);
  EXPECT_EQ(Imm(e, 2), 2);
}

// A present key is replaced before the bucket's room is looked at: no split,
// and no refusal while the guard is set.
TEST(DynHash, InsertUniqueOfAPresentKeyInAFullBucketDoesNotSplit) {
  DAG t = DynHashNew(0, 0);
  std::vector<Word> keys = KeysWithLowBits(3, 3, 62);
  for (Word k : keys) DynHashInsert(t, k, k);
  DAG e = Entry(t, 3);
  t[0] |= kIteratingBit;
  EXPECT_EQ(RaisedMessage([&] { DynHashInsertUnique(t, keys[30], Key(-1)); }), nullptr);
  EXPECT_EQ(Entry(t, 3), e);
  EXPECT_EQ(Imm(t, 2), 0);
  EXPECT_EQ(DynHashSearch(t, keys[30])[1], Key(-1));
  t[0] &= ~kIteratingBit;
  DynHashInsertUnique(t, keys[31], Key(-2));
  EXPECT_EQ(Entry(t, 3), e);
  EXPECT_EQ(DynHashCount(t), 62);
}

TEST(DynHash, ClearedTablesKeepTheirHeaderAndRawKeyBit) {
  for (int flag : {0, 1}) {
    DAG t = DynHashNew(0, 1);
    for (int64_t i = 1; i <= 300; i++) DynHashInsert(t, Key(i), Key(i));
    t[0] |= kWeakRuleMask;
    Word header = t[0];
    DynHashClear(t, flag);
    EXPECT_EQ(t[0], header);
    DAG e = Entry(t, 0);
    EXPECT_EQ(HeaderType(e[0]), HASH);
    EXPECT_EQ(DagLength(e), 128u);
    EXPECT_EQ(e[0] & (kRawKeysBit | kTableKindMask), kRawKeysBit | (Word(kDynHashTable) << kTableKindShift));
    EXPECT_EQ(Imm(e, 2), 0);
    CheckTable(t);
  }
}

// Only the keys count; the copy of a that b's keys are struck from has no
// guard, so a table being looped over can be compared too.
TEST(DynHash, EqualEntriesCases) {
  auto range = [](int64_t from, int64_t to) {
    DAG t = DynHashNew(0, 0);
    for (int64_t i = from; i <= to; i++) DynHashInsert(t, Key(i), Key(i * 7));
    return t;
  };
  struct Case {
    int64_t a0, a1, b0, b1;
    bool equal;
  } cases[] = {{1, 500, 1, 500, true}, {1, 500, 2, 501, false}, {1, 0, 1, 0, true},
               {1, 1, 1, 0, false},    {1, 0, 1, 1, false},     {1, 499, 1, 500, false}};
  for (const Case &c : cases) {
    DAG a = range(c.a0, c.a1), b = range(c.b0, c.b1);
    EXPECT_EQ((bool)DynHashEqualEntries(a, b), c.equal) << c.a0 << ".." << c.a1 << " " << c.b0 << ".." << c.b1;
    a[0] |= kIteratingBit;
    b[0] |= kIteratingBit;
    int answer = -1;
    EXPECT_EQ(RaisedMessage([&] { answer = DynHashEqualEntries(a, b); }), nullptr);
    EXPECT_EQ((bool)answer, c.equal);
    EXPECT_EQ(DynHashCount(a), c.a1 - c.a0 + 1);
  }
}

}  // namespace
