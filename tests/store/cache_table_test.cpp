// Cache tables: row counts, the four temporary places of a row and how hits
// and inserts move pairs in them, permanent buckets and their growth,
// removal, clearing, counting, filtering, copying, iteration order, the entry
// sequences and the printable form; the CacheList, which holds its caches
// weakly, and the clearing of all caches after a collection by the limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "collection_fixture.h"
#include "eval/errors.h"
#include "numbers/numbers.h"
#include "store/dag.h"

using namespace collection_fixture;

namespace {

// Keys and values are immediate integers: words that are never addresses.
Word Key(int64_t i) { return (Word)ImmediateInt(i); }

Word RowIndex(DAG t, Word k) { return (Word)ScrambleKey(k) & (Word)(CacheRowCount(t) - 1); }
Word *Row(DAG t, Word r) { return t + 1 + 10 * r; }

// count distinct keys (from key `from` on) that all fall into row `row` of t.
std::vector<Word> KeysInRow(DAG t, Word row, size_t count, int64_t from = 1) {
  std::vector<Word> keys;
  for (int64_t i = from; keys.size() < count; i++)
    if (RowIndex(t, Key(i)) == row) keys.push_back(Key(i));
  return keys;
}

// The temporary keys of a row, front first.
std::vector<Word> TemporaryKeys(DAG t, Word row) {
  std::vector<Word> keys;
  for (Word i = 0; i < 4 && Row(t, row)[2 * i] != 0; i++) keys.push_back(Row(t, row)[2 * i]);
  return keys;
}

template <class F>
const char *RaisedMessage(F &&body) {
  if (RunTrapped(body) != kJumpError) return nullptr;
  return ErrorTemplate(LastException(CurrentThreadState()));
}

bool Listed(DAG cache) { return Found(TableSearch(CacheList, (Word)cache)); }

// Restores the clear limit a test changes.
struct LimitGuard {
  int64_t saved = GetCacheClearLimit();
  ~LimitGuard() { SetCacheClearLimit(saved == -1 ? naminstall("infinity") : NewInteger(saved)); }
};

// ---------------------------------------------------------------------------
// Creation
// ---------------------------------------------------------------------------

TEST(CacheNew, RowsArePowersOfTwoAndTheTableIsListed) {
  struct Case {
    int64_t size;
    int64_t rows;
  } cases[] = {{-7, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {8, 8}, {9, 16}, {128, 128}, {1000, 1024}};
  for (const Case &c : cases) {
    for (int raw : {0, 1}) {
      DAG t = CacheNew(c.size, raw);
      EXPECT_EQ(HeaderType(t[0]), HASHTAB);
      EXPECT_EQ(TableKindOf(t), kCacheTable) << c.size;
      EXPECT_EQ(CacheRowCount(t), c.rows) << c.size;
      EXPECT_EQ(DagLength(t), Word(c.rows * 10 + 1)) << c.size;
      EXPECT_EQ((t[0] & kRawKeysBit) != 0, raw != 0) << c.size;
      EXPECT_EQ(t[0] & (kIteratingBit | kWeakRuleMask), 0u);
      EXPECT_EQ(CacheCount(t), 0);
      EXPECT_TRUE(Listed(t)) << c.size;
    }
  }
}

TEST(CacheNew, RowCountsPastTheLimitAreRefused) {
  for (int64_t size : {int64_t(268435457), int64_t(429496729), int64_t(429496730), int64_t(1) << 40,
                       int64_t(0x7fffffffffffffff)}) {
    const char *message = RaisedMessage([&] { CacheNew(size, 0); });
    ASSERT_NE(message, nullptr) << size;
    EXPECT_STREQ(message, "integer too large for cache size") << size;
  }
}

// ---------------------------------------------------------------------------
// The temporary places of a row
// ---------------------------------------------------------------------------

TEST(CacheTemporaries, TheFifthKeyOfARowPushesTheFirstOut) {
  DAG t = CacheNew(8, 0);
  std::vector<Word> k = KeysInRow(t, 3, 6);
  Word permanent = k.back();
  k.pop_back();
  CacheInsertPermanent(t, permanent, Key(-1));
  for (size_t i = 0; i < k.size(); i++) {
    Word *pair = CacheInsert(t, k[i], Key(100 + int64_t(i)));
    EXPECT_EQ(pair, Row(t, 3)) << "a new pair enters at the front";
  }
  EXPECT_EQ(TemporaryKeys(t, 3), (std::vector<Word>{k[4], k[3], k[2], k[1]}));
  EXPECT_EQ(Row(t, 3)[8], 0u) << "the stop word";
  EXPECT_FALSE(Found(CacheSearch(t, k[0])));
  EXPECT_EQ(CacheCount(t), 5);
  EXPECT_EQ(CacheSearch(t, permanent)[1], Key(-1)) << "eviction never drops a permanent pair";
}

TEST(CacheTemporaries, ASearchHitMovesOnePlaceForward) {
  DAG t = CacheNew(4, 0);
  std::vector<Word> k = KeysInRow(t, 1, 4);
  for (Word key : k) CacheInsert(t, key, key + 2);
  // Row order now k3 k2 k1 k0; k1 is third.
  Word *pair = CacheSearch(t, k[1]);
  EXPECT_EQ(pair, Row(t, 1) + 2);
  EXPECT_EQ(pair[1], k[1] + 2);
  EXPECT_EQ(TemporaryKeys(t, 1), (std::vector<Word>{k[3], k[1], k[2], k[0]}));
  pair = CacheSearch(t, k[1]);
  EXPECT_EQ(pair, Row(t, 1));
  EXPECT_EQ(TemporaryKeys(t, 1), (std::vector<Word>{k[1], k[3], k[2], k[0]}));
  // At the front a hit changes nothing.
  EXPECT_EQ(CacheSearch(t, k[1]), Row(t, 1));
  EXPECT_EQ(TemporaryKeys(t, 1), (std::vector<Word>{k[1], k[3], k[2], k[0]}));
  // Every value went with its key.
  for (Word key : k) EXPECT_EQ(CacheSearch(t, key)[1], key + 2);
}

TEST(CacheTemporaries, InsertingAPresentKeyMovesItToTheFrontWithItsNewValue) {
  for (size_t position = 0; position < 4; position++) {
    DAG t = CacheNew(2, 0);
    std::vector<Word> k = KeysInRow(t, 0, 4);
    for (Word key : k) CacheInsert(t, key, key);
    std::vector<Word> order = TemporaryKeys(t, 0);  // k3 k2 k1 k0
    Word present = order[position];
    Word *pair = CacheInsert(t, present, Key(-1));
    EXPECT_EQ(pair, Row(t, 0));
    std::vector<Word> expected = {present};
    for (Word key : order)
      if (key != present) expected.push_back(key);
    EXPECT_EQ(TemporaryKeys(t, 0), expected) << "position " << position;
    EXPECT_EQ(CacheCount(t), 4) << "nothing was lost";
    EXPECT_EQ(CacheSearch(t, present)[1], Key(-1));
  }
}

TEST(CacheTemporaries, RemoveClosesTheGap) {
  struct Case {
    size_t position;  // of the removed key in the row
  } cases[] = {{0}, {1}, {2}, {3}};
  for (const Case &c : cases) {
    DAG t = CacheNew(1, 0);
    std::vector<Word> k = KeysInRow(t, 0, 4);
    for (Word key : k) CacheInsert(t, key, key + 2);
    std::vector<Word> order = TemporaryKeys(t, 0);
    Word removed = order[c.position];
    EXPECT_EQ(CacheRemove(t, removed), removed + 2);
    order.erase(order.begin() + long(c.position));
    EXPECT_EQ(TemporaryKeys(t, 0), order) << c.position;
    EXPECT_EQ(Row(t, 0)[6], 0u) << "the last place is free";
    EXPECT_EQ(CacheRemove(t, removed), kNotFound);
    EXPECT_EQ(CacheCount(t), 3);
  }
  DAG t = CacheNew(1, 0);
  CacheInsert(t, Key(1), Key(2));
  CacheDelete(t, Key(1));
  EXPECT_EQ(CacheCount(t), 0);
  CacheDelete(t, Key(1));  // absent: nothing
}

// ---------------------------------------------------------------------------
// Permanent pairs
// ---------------------------------------------------------------------------

TEST(CachePermanent, ATemporaryPairHidesThePermanentOneOfItsKey) {
  DAG t = CacheNew(4, 0);
  Word *permanent = CacheInsertPermanent(t, Key(7), Key(70));
  Word *temporary = CacheInsert(t, Key(7), Key(71));
  EXPECT_NE(permanent, temporary);
  EXPECT_EQ(CacheCount(t), 2);
  EXPECT_EQ(CacheSearch(t, Key(7))[1], Key(71));
  EXPECT_EQ(CacheRemove(t, Key(7)), Key(71));
  Word *found = CacheSearch(t, Key(7));
  ASSERT_TRUE(Found(found));
  EXPECT_EQ(found[1], Key(70));
  EXPECT_EQ(CacheRemove(t, Key(7)), kNotFound) << "CacheRemove leaves permanent pairs alone";
  EXPECT_EQ(CacheRemovePermanent(t, Key(7)), Key(70));
  EXPECT_FALSE(Found(CacheSearch(t, Key(7))));
  EXPECT_EQ(CacheRemovePermanent(t, Key(7)), kNotFound);
  EXPECT_EQ(CacheRemovePermanent(t, Key(8)), kNotFound) << "a row without a bucket";
}

TEST(CachePermanent, BucketsGrowLikeClassicBucketsAndKeepTheirFlags) {
  constexpr Word kLengths[] = {7, 17, 29, 43, 61};
  for (int raw : {0, 1}) {
    DAG t = CacheNew(2, raw);
    std::vector<Word> k = KeysInRow(t, 1, 24);
    std::vector<Word> seen;
    for (Word key : k) {
      Word *pair = CacheInsertPermanent(t, key, key + 2);
      EXPECT_EQ(pair[0], key);
      DAG bucket = (DAG)Row(t, 1)[9];
      ASSERT_TRUE(IsType(bucket, HASH));
      if (seen.empty() || seen.back() != DagLength(bucket)) seen.push_back(DagLength(bucket));
      EXPECT_EQ(TableKindOf(bucket), kCacheTable);
      EXPECT_EQ((bucket[0] & kRawKeysBit) != 0, raw != 0);
      EXPECT_EQ(bucket[DagLength(bucket) - 2], 0u) << "the last pair stays free";
    }
    EXPECT_EQ(seen, std::vector<Word>(std::begin(kLengths), std::end(kLengths)));
    EXPECT_EQ(TableKindOf(t), kCacheTable) << "never another kind";
    EXPECT_EQ(CacheCount(t), 24);
    for (Word key : k) EXPECT_EQ(CacheSearch(t, key)[1], key + 2);
    // A present key has its value replaced.
    CacheInsertPermanent(t, k[5], Key(-5));
    EXPECT_EQ(CacheCount(t), 24);
    EXPECT_EQ(CacheSearch(t, k[5])[1], Key(-5));
  }
}

TEST(CachePermanent, RemovalMovesTheLastPairIntoThePlace) {
  DAG t = CacheNew(1, 0);
  std::vector<Word> k = KeysInRow(t, 0, 5);
  for (Word key : k) CacheInsertPermanent(t, key, key + 2);
  DAG bucket = (DAG)Row(t, 0)[9];
  EXPECT_EQ(CacheRemovePermanent(t, k[1]), k[1] + 2);
  EXPECT_EQ(bucket[3], k[4]) << "the last pair took the place";
  EXPECT_EQ(bucket[9], 0u);
  EXPECT_EQ(CacheRemovePermanent(t, k[4]), k[4] + 2);
  EXPECT_EQ(CacheRemovePermanent(t, k[3]), k[3] + 2) << "the last pair itself";
  EXPECT_EQ(CacheCount(t), 2);
  EXPECT_EQ(CacheSearch(t, k[0])[1], k[0] + 2);
  EXPECT_EQ(CacheSearch(t, k[2])[1], k[2] + 2);
}

// ---------------------------------------------------------------------------
// Whole tables
// ---------------------------------------------------------------------------

TEST(CacheTable, ClearEmptiesTheTemporaryPlacesOnly) {
  DAG t = CacheNew(4, 0);
  for (int64_t i = 1; i <= 12; i++) CacheInsert(t, Key(i), Key(i));
  for (int64_t i = 20; i < 26; i++) CacheInsertPermanent(t, Key(i), Key(i));
  CacheClear(t, 1);
  EXPECT_EQ(CacheCount(t), 6);
  for (int64_t i = 1; i <= 12; i++) EXPECT_FALSE(Found(CacheSearch(t, Key(i)))) << i;
  for (int64_t i = 20; i < 26; i++) EXPECT_TRUE(Found(CacheSearch(t, Key(i)))) << i;
  CacheInsert(t, Key(1), Key(9));
  EXPECT_EQ(TemporaryKeys(t, RowIndex(t, Key(1))).size(), 1u);
  EXPECT_EQ(CacheCount(t), 7);
}

TEST(CacheTable, NoOperationHeedsTheIterationGuard) {
  DAG t = CacheNew(2, 0);
  t[0] |= kIteratingBit;
  const char *message = RaisedMessage([&] {
    CacheInsert(t, Key(1), Key(1));
    CacheInsertPermanent(t, Key(2), Key(2));
    TableInsert(t, Key(3), Key(3));
    CacheRemove(t, Key(1));
    CacheRemovePermanent(t, Key(2));
    TableDelete(t, Key(3));
    CacheClear(t, 0);
  });
  EXPECT_EQ(message, nullptr);
  EXPECT_EQ(CacheCount(t), 0);
}

struct FilterData {
  std::vector<std::pair<Word, Word>> visited;
};

int KeepEven(Word key, Word value, void *data) {
  static_cast<FilterData *>(data)->visited.push_back({key, value});
  return ImmediateValue((DAG)key) % 2 == 0;
}

TEST(CacheTable, FilterPacksTheKeptTemporaryPairsInTheirOrder) {
  DAG t = CacheNew(1, 0);
  for (int64_t i : {1, 2, 3, 4}) CacheInsert(t, Key(i), Key(10 * i));  // row: 4 3 2 1
  for (int64_t i : {5, 6}) CacheInsertPermanent(t, Key(i), Key(10 * i));
  FilterData data;
  CacheFilter(t, KeepEven, &data);
  EXPECT_EQ(data.visited.size(), 4u) << "permanent pairs are not visited";
  EXPECT_EQ(TemporaryKeys(t, 0), (std::vector<Word>{Key(4), Key(2)}));
  EXPECT_EQ(Row(t, 0)[1], Key(40));
  EXPECT_EQ(Row(t, 0)[3], Key(20));
  for (Word i = 4; i < 8; i++) EXPECT_EQ(Row(t, 0)[i], 0u) << "freed places are zero, values too";
  EXPECT_EQ(CacheCount(t), 4);
  // Through the dispatch of any kind as well.
  TableFilter(t, [](Word, Word, void *) { return 0; }, nullptr);
  EXPECT_EQ(CacheCount(t), 2);
}

TEST(CacheTable, CopyHasItsOwnBucketsAndOnlyTheRawKeyFlag) {
  for (int raw : {0, 1}) {
    DAG t = CacheNew(4, raw);
    for (int64_t i = 1; i <= 6; i++) CacheInsert(t, Key(i), Key(i + 100));
    for (int64_t i = 10; i <= 20; i++) CacheInsertPermanent(t, Key(i), Key(i + 100));
    t[0] |= kIteratingBit | (Word(2) << kWeakRuleShift);
    DAG c = CacheCopy(t);
    EXPECT_EQ(TableKindOf(c), kCacheTable);
    EXPECT_EQ((c[0] & kRawKeysBit) != 0, raw != 0);
    EXPECT_EQ(c[0] & (kIteratingBit | kWeakRuleMask), 0u);
    EXPECT_EQ(DagLength(c), DagLength(t));
    EXPECT_EQ(CacheCount(c), CacheCount(t));
    EXPECT_FALSE(Listed(c)) << "a copy is not listed";
    for (int64_t r = 0; r < CacheRowCount(t); r++) {
      DAG a = (DAG)Row(t, Word(r))[9], b = (DAG)Row(c, Word(r))[9];
      if (a == nullptr) {
        EXPECT_EQ(b, nullptr);
        continue;
      }
      EXPECT_NE(a, b);
      EXPECT_EQ(TableKindOf(b), kCacheTable);
      EXPECT_EQ((b[0] & kRawKeysBit) != 0, raw != 0);
    }
    // Changing the copy leaves the source alone.
    CacheRemovePermanent(c, Key(10));
    CacheClear(c, 0);
    EXPECT_EQ(CacheCount(t), 17);
    EXPECT_EQ(CacheSearch(t, Key(10))[1], Key(110));
    t[0] &= ~kIteratingBit;
  }
}

TEST(CacheTable, DisposeTakesTheTableOffTheList) {
  DAG t = CacheNew(2, 0);
  CacheInsertPermanent(t, Key(1), Key(1));
  ASSERT_TRUE(Listed(t));
  CacheDispose(t);
  EXPECT_FALSE(Listed(t));
}

// ---------------------------------------------------------------------------
// Iteration and entries
// ---------------------------------------------------------------------------

std::vector<std::pair<Word, Word>> Iterated(DAG t) {
  std::vector<std::pair<Word, Word>> out;
  TableIterator it;
  if (!StartTableIteration(t, &it)) return out;
  for (Word *p = TableIterCurrent(&it); p != nullptr; p = TableIterNext(&it)) out.push_back({p[0], p[1]});
  return out;
}

// The order the rows spell out: each row's temporary pairs front first, then
// its permanent bucket in bucket order.
std::vector<std::pair<Word, Word>> RowOrder(DAG t) {
  std::vector<std::pair<Word, Word>> out;
  for (Word r = 0; r < Word(CacheRowCount(t)); r++) {
    for (Word i = 0; i < 4 && Row(t, r)[2 * i] != 0; i++) out.push_back({Row(t, r)[2 * i], Row(t, r)[2 * i + 1]});
    DAG b = (DAG)Row(t, r)[9];
    if (b != nullptr)
      for (Word *p = b + 1; *p != 0; p += 2) out.push_back({p[0], p[1]});
  }
  return out;
}

TEST(CacheIteration, RowByRowTemporariesBeforePermanents) {
  struct Case {
    const char *what;
    std::vector<std::pair<Word, int>> rowsAndKinds;  // (row, 0 temporary / 1 permanent) per insert
  } cases[] = {
      {"empty", {}},
      {"one temporary in the last row", {{7, 0}}},
      {"one permanent in row 0", {{0, 1}}},
      {"a permanent bucket emptied again stays behind", {{2, 1}, {2, 2}, {5, 0}}},
      {"mixed rows", {{0, 0}, {0, 1}, {0, 0}, {3, 1}, {3, 1}, {4, 0}, {6, 0}, {6, 1}, {7, 1}}},
      {"full rows", {{1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 0}, {2, 0}, {2, 0}}},
  };
  for (const Case &c : cases) {
    DAG t = CacheNew(8, 0);
    int64_t next = 1;
    for (auto [row, kind] : c.rowsAndKinds) {
      Word k = KeysInRow(t, row, 1, next)[0];
      next = ImmediateValue((DAG)k) + 1;
      if (kind == 0) CacheInsert(t, k, k + 2);
      if (kind == 1) CacheInsertPermanent(t, k, k + 2);
      if (kind == 2) CacheRemovePermanent(t, KeysInRow(t, row, 1)[0]);
    }
    std::vector<std::pair<Word, Word>> expected = RowOrder(t);
    EXPECT_EQ(Iterated(t), expected) << c.what;
    EXPECT_EQ(int64_t(expected.size()), CacheCount(t)) << c.what;
    TableIterator it;
    EXPECT_EQ(StartTableIteration(t, &it) != 0, !expected.empty()) << c.what;
    if (expected.empty()) {
      EXPECT_EQ(TableIterCurrent(&it), nullptr);
      EXPECT_EQ(TableIterNext(&it), nullptr);
    }
  }
}

TEST(CacheIteration, TheGenericSearchesWalkACache) {
  DAG t = CacheNew(4, 0);
  CacheInsert(t, Key(1), Key(11));
  CacheInsertPermanent(t, Key(2), Key(22));
  EXPECT_EQ(FindKeyByValue(t, Key(22), nullptr), (DAG)Key(2));
  int64_t count = -1;
  EXPECT_EQ(FindKeyByValue(t, Key(33), &count), nullptr);
  EXPECT_EQ(count, 2);
}

TEST(CacheEntries, EquationsInRowOrder) {
  DAG t = CacheNew(4, 0);
  for (int64_t i = 1; i <= 9; i++) CacheInsert(t, Key(i), Key(i * 10));
  for (int64_t i = 20; i <= 24; i++) CacheInsertPermanent(t, Key(i), Key(i * 10));
  std::vector<std::pair<Word, Word>> order = RowOrder(t);
  std::vector<std::pair<Word, Word>> temporary, permanent;
  for (auto &p : order) (ImmediateValue((DAG)p.first) < 20 ? temporary : permanent).push_back(p);
  struct Case {
    DAG entries;
    std::vector<std::pair<Word, Word>> *expected;
  } cases[] = {{CacheTemporaryEntries(t), &temporary}, {CachePermanentEntries(t), &permanent}};
  for (const Case &c : cases) {
    ASSERT_TRUE(IsType(c.entries, EXPSEQ));
    ASSERT_EQ(DagLength(c.entries) - 1, c.expected->size());
    for (Word i = 1; i < DagLength(c.entries); i++) {
      DAG e = DagOp(c.entries, i);
      ASSERT_TRUE(IsType(e, EQUATION));
      EXPECT_EQ((Word)DagOp(e, 1), (*c.expected)[i - 1].first);
      EXPECT_EQ((Word)DagOp(e, 2), (*c.expected)[i - 1].second);
    }
  }
  DAG empty = CacheNew(2, 0);
  EXPECT_EQ(DagLength(CacheTemporaryEntries(empty)), 1u);
  EXPECT_EQ(DagLength(CachePermanentEntries(empty)), 1u);
}

// The function form: Cache (or CACHE while Cache has no value), the
// capacity, the indexing function when there is one, then the parts that
// have pairs, each as 'part' = [key = value, ...].
TEST(CacheEntries, FunctionForm) {
  struct Case {
    const char *what;
    bool indexing, temporary, permanent;
  } cases[] = {
      {"empty", false, false, false},
      {"temporary only", false, true, false},
      {"permanent only", false, false, true},
      {"both, with an indexing function", true, true, true},
  };
  DAG name = naminstall("Cache");
  DAG saved = DagOp(name, 1);
  for (DAG value : {(DAG) nullptr, ImmediateInt(1)}) {
    DagOp(name, 1) = value;
    const char *expectedName = value == nullptr ? "CACHE" : "Cache";
    for (const Case &c : cases) {
      DAG cache = CacheNew(10, 0);
      if (c.temporary) CacheInsert(cache, Key(1), Key(2));
      if (c.permanent) CacheInsertPermanent(cache, Key(3), Key(4));
      DAG indexing = c.indexing ? naminstall("symmetric") : EmptyExpseq;
      DAG table = new4(DagTypeBits(TABLE), indexing, naminstall("false"), cache);
      DAG f = CacheToFunctionForm(table);
      ASSERT_TRUE(IsType(f, FUNCTION)) << c.what;
      EXPECT_STREQ(DagText(DagOp(f, 1)), expectedName);
      DAG args = DagOp(f, 2);
      Word i = 1;
      EXPECT_EQ(DagOp(args, i++), ImmediateInt(64)) << c.what;
      if (c.indexing) {
        EXPECT_EQ(DagOp(args, i++), indexing) << c.what;
      }
      for (auto [present, part, key, val] : {std::tuple{c.temporary, "temporary", Key(1), Key(2)},
                                             std::tuple{c.permanent, "permanent", Key(3), Key(4)}}) {
        if (!present) continue;
        DAG e = DagOp(args, i++);
        ASSERT_TRUE(IsType(e, EQUATION)) << c.what;
        ASSERT_TRUE(IsType(DagOp(e, 1), UNEVAL));
        EXPECT_STREQ(DagText(DagOp(DagOp(e, 1), 1)), part);
        ASSERT_TRUE(IsType(DagOp(e, 2), LIST));
        DAG pairs = DagOp(DagOp(e, 2), 1);
        ASSERT_EQ(DagLength(pairs), 2u);
        EXPECT_EQ((Word)DagOp(DagOp(pairs, 1), 1), key);
        EXPECT_EQ((Word)DagOp(DagOp(pairs, 1), 2), val);
      }
      EXPECT_EQ(DagLength(args), i) << c.what << ": nothing more";
    }
  }
  DagOp(name, 1) = saved;
}

// ---------------------------------------------------------------------------
// The clear limit
// ---------------------------------------------------------------------------

TEST(CacheClearLimit, SettingChecksTheValue) {
  LimitGuard guard;
  struct Case {
    DAG value;
    const char *message;
    int64_t limit;
  } cases[] = {
      {ImmediateInt(0), nullptr, 0},
      {ImmediateInt(1000), nullptr, 1000},
      {naminstall("infinity"), nullptr, -1},
      {NewInteger(int64_t(0x7fffffffffffffff)), nullptr, int64_t(0x7fffffffffffffff)},
      {ImmediateInt(-1), "positive integer expected for cache garbage collection limit", 0},
      {naminstall("x"), "positive integer expected for cache garbage collection limit", 0},
      {EmptyExpseq, "positive integer expected for cache garbage collection limit", 0},
      {NewUnsignedInteger(0x8000000000000000ull), "integer too large for cache garbage collection limit", 0},
  };
  for (const Case &c : cases) {
    SetCacheClearLimit(ImmediateInt(77));
    const char *message = RaisedMessage([&] { SetCacheClearLimit(c.value); });
    if (c.message == nullptr) {
      EXPECT_EQ(message, nullptr);
      EXPECT_EQ(GetCacheClearLimit(), c.limit);
    } else {
      ASSERT_NE(message, nullptr) << c.message;
      EXPECT_STREQ(message, c.message);
      EXPECT_EQ(GetCacheClearLimit(), 77) << "a refused value changes nothing";
    }
  }
}

TEST(CacheClearLimit, DueWhenTheHeapPassesTheLimit) {
  LimitGuard guard;
  struct Case {
    DAG limit;
    int64_t heapWords;
    bool due;
  } cases[] = {
      {ImmediateInt(0), int64_t(1) << 40, false},
      {naminstall("infinity"), int64_t(1) << 40, false},
      {ImmediateInt(1), 128, false},
      {ImmediateInt(1), 129, true},
      {ImmediateInt(524288), 67108864, false},
      {ImmediateInt(524288), 67108865, true},
      {NewInteger(int64_t(0x7fffffffffffffff)), int64_t(0x7fffffffffffffff), false},
  };
  for (const Case &c : cases) {
    SetCacheClearLimit(c.limit);
    EXPECT_EQ(CacheClearDue(c.heapWords) != 0, c.due) << GetCacheClearLimit() << " " << c.heapWords;
  }
}

// ---------------------------------------------------------------------------
// With the collector
// ---------------------------------------------------------------------------

__attribute__((noinline)) Word NewHiddenCache() {
  DAG t = CacheNew(4, 0);
  CacheInsertPermanent(t, Key(1), Key(2));
  return Hide(t);
}

__attribute__((noinline)) bool ListedHidden(Word hidden) {
  TableIterator it;
  if (!StartTableIteration(CacheList, &it)) return false;
  for (Word *p = TableIterCurrent(&it); p != nullptr; p = TableIterNext(&it))
    if (p[1] == (hidden ^ kDisguise)) return true;
  return false;
}

// Caches that nothing but the list refers to. A word left behind on the
// stack or in a register may keep one or two of them alive, so the test makes
// many and expects most to go.
constexpr int kUnheldCaches = 400;
__attribute__((noinline)) std::vector<Word> NewHiddenCaches() {
  std::vector<Word> hidden;
  for (int i = 0; i < kUnheldCaches; i++) hidden.push_back(NewHiddenCache());
  return hidden;
}

// How many of the hidden caches the list holds, in one pass over the list.
__attribute__((noinline)) int CountListedHidden(const std::vector<Word> &hidden) {
  std::vector<Word> listed;
  TableIterator it;
  if (StartTableIteration(CacheList, &it))
    for (Word *p = TableIterCurrent(&it); p != nullptr; p = TableIterNext(&it)) listed.push_back(p[1] ^ kDisguise);
  std::sort(listed.begin(), listed.end());
  int count = 0;
  for (Word h : hidden) count += std::binary_search(listed.begin(), listed.end(), h);
  return count;
}

TEST(CacheCollection, TheListHoldsItsCachesWeakly) {
  LimitGuard guard;
  SetCacheClearLimit(ImmediateInt(0));
  Root root;
  Word held = NewHiddenCache();
  root.value = Reveal(held);
  std::vector<Word> dropped = NewHiddenCaches();
  ASSERT_TRUE(ListedHidden(held));
  ASSERT_EQ(CountListedHidden(dropped), kUnheldCaches);
  CollectAndSweep();
  EXPECT_TRUE(ListedHidden(held));
  EXPECT_LT(CountListedHidden(dropped), kUnheldCaches / 4) << "caches nothing holds leave the list";
  EXPECT_EQ(CacheCount(Reveal(held)), 1);
}

TEST(CacheCollection, ACollectionClearsEveryCacheOnlyWhenTheLimitIsDue) {
  LimitGuard guard;
  struct Case {
    const char *what;
    DAG limit;
    bool cleared;
  } cases[] = {
      {"limit 0", ImmediateInt(0), false},
      {"limit infinity", naminstall("infinity"), false},
      {"limit above the heap", NewInteger(int64_t(1) << 50), false},
      {"limit 1 (128 words)", ImmediateInt(1), true},
  };
  Root first, second;
  for (const Case &c : cases) {
    first.value = CacheNew(4, 0);
    second.value = CacheNew(1, 1);
    for (DAG t : {first.value, second.value}) {
      for (int64_t i = 1; i <= 4; i++) CacheInsert(t, Key(i), Key(i));
      CacheInsertPermanent(t, Key(9), Key(9));
    }
    int64_t before = CacheCount(first.value);
    SetCacheClearLimit(c.limit);
    CollectAndSweep();
    for (DAG t : {first.value, second.value}) {
      EXPECT_EQ(CacheCount(t), c.cleared ? 1 : (t == first.value ? before : 5)) << c.what;
      EXPECT_TRUE(Found(CacheSearch(t, Key(9)))) << c.what << ": permanent pairs stay";
    }
  }
}

// ---------------------------------------------------------------------------
// Multithreaded mode: the list and the limit under the cache-list mutex
// ---------------------------------------------------------------------------

TEST(CacheThreads, CachesMadeByManyThreadsAreAllListed) {
  constexpr int kThreads = 4;
  constexpr int kCaches = 300;
  LimitGuard guard;
  DAG made[kThreads];
  for (DAG &seq : made) seq = newl2(kCaches + 1, DagTypeBits(EXPSEQ));
  bool refusedCleanly[kThreads] = {};
  SetMultithreadedMode(1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      Word stackBase = 0;
      _ThreadLocalData *mine = NewThreadLocalData();
      InitKernelThreadLocalData(mine, &stackBase, 1, 0, 0);
      for (int i = 0; i < kCaches; i++) DagOp(made[t], Word(i) + 1) = CacheNew(i % 9, i % 2);
      // A refused limit gives the mutex and the suspend depth back before it rises.
      int64_t depth = mine->suspendDepth;
      const char *message = RaisedMessage([] { SetCacheClearLimit(ImmediateInt(-1)); });
      refusedCleanly[t] = message != nullptr &&
                          strcmp(message, "positive integer expected for cache garbage collection limit") == 0 &&
                          mine->suspendDepth == depth && mine->heldKernelLocks == 0;
      ReleaseThreadLocalTables(mine, 0);
      FreeThreadLocalData(mine);
    });
  }
  for (std::thread &th : threads) th.join();
  SetMultithreadedMode(0);
  for (int t = 0; t < kThreads; t++) {
    EXPECT_TRUE(refusedCleanly[t]) << t;
    for (int i = 0; i < kCaches; i++) ASSERT_TRUE(Listed(DagOp(made[t], Word(i) + 1))) << t << " " << i;
  }
  ASSERT_EQ(pthread_mutex_trylock(&CacheListMutex.m), 0) << "the mutex is free";
  pthread_mutex_unlock(&CacheListMutex.m);
}

}  // namespace
