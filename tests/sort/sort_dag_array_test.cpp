// The kernel's record sorts against std::stable_sort: stability of equal keys,
// the parity of the permutation applied, a sorted tail merged in, records of
// several words, permutation blocks, and orders that are no orders at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "sort/sort.h"

namespace {

int ValueLessOrEqual(DAG a, DAG b) { return ImmediateValue(a) <= ImmediateValue(b); }
int ValueLess(DAG a, DAG b) { return ImmediateValue(a) < ImmediateValue(b); }
int ValueLessWithData(DAG a, DAG b, void *data) {
  ++*static_cast<int64_t *>(data);
  return ImmediateValue(a) < ImmediateValue(b);
}
int ValueLessOrEqualWithData(DAG a, DAG b, void *data) {
  ++*static_cast<int64_t *>(data);
  return ImmediateValue(a) <= ImmediateValue(b);
}
int Coin(DAG a, DAG b) { return ((ImmediateValue(a) * 7 + ImmediateValue(b) * 13) & 4) != 0; }

// Keys with many repeats, so that stability is visible.
std::vector<int64_t> Keys(int64_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<int64_t> keys(static_cast<size_t>(count));
  for (auto &k : keys) k = int64_t(random() % 23) - 11;
  return keys;
}

// The stable order of the keys and the parity of that permutation.
std::pair<std::vector<int64_t>, int64_t> StableOrder(const std::vector<int64_t> &keys) {
  std::vector<int64_t> order(keys.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) { return keys[a] < keys[b]; });
  std::vector<bool> seen(order.size());
  int64_t parity = 0;
  for (size_t i = 0; i < order.size(); i++) {
    if (seen[i]) continue;
    int64_t length = 0;
    for (size_t j = i; !seen[j]; j = size_t(order[j])) seen[j] = true, length++;
    parity += length - 1;
  }
  return {order, parity & 1};
}

const int64_t kCounts[] = {0, 1, 2, 3, 14, 15, 16, 17, 100, 1023, 1025, 5000};

// Two-word records (key, original position): every form must give the stable
// order and its parity.
TEST(SortDagArray, RecordsAreSortedStablyWithTheirParity) {
  for (int64_t count : kCounts) {
    for (DagPrecedes precedes : {(DagPrecedes) nullptr, (DagPrecedes)ValueLessOrEqual}) {
      std::vector<int64_t> keys = Keys(count, unsigned(count));
      std::vector<Word> records;
      for (int64_t i = 0; i < count; i++) {
        records.push_back((Word)ImmediateInt(keys[size_t(i)]));
        records.push_back((Word)ImmediateInt(i));
      }
      auto [order, parity] = StableOrder(keys);
      std::vector<Word> out(records.size());
      int64_t result = SortDagArray(count, records.data(), out.data(), 2, 0, nullptr, 0, 0, precedes, nullptr);
      EXPECT_EQ(result & 1, parity) << count;
      for (int64_t i = 0; i < count; i++)
        ASSERT_EQ(ImmediateValue((DAG)out[size_t(2 * i + 1)]), order[size_t(i)]) << count << " at " << i;
      // In place gives the same.
      SortDagArray(count, records.data(), records.data(), 2, 0, nullptr, 0, 0, precedes, nullptr);
      EXPECT_EQ(records, out) << count;
    }
  }
}

// The key may be any word of the record.
TEST(SortDagArray, KeyOffsetSelectsTheKeyWord) {
  std::vector<Word> records = {(Word)ImmediateInt(0), (Word)ImmediateInt(5), (Word)ImmediateInt(1),
                               (Word)ImmediateInt(-2), (Word)ImmediateInt(2), (Word)ImmediateInt(5)};
  int64_t parity = SortDagArray(3, records.data(), records.data(), 2, 1, nullptr, 0, 0, nullptr, nullptr);
  std::vector<int64_t> firsts;
  for (int i = 0; i < 3; i++) firsts.push_back(ImmediateValue((DAG)records[size_t(2 * i)]));
  EXPECT_EQ(firsts, (std::vector<int64_t>{1, 0, 2}));
  EXPECT_EQ(parity, 1);
}

// A strict callback and a tail already in order: the same stable result and
// parity as a full sort, for every tail length.
TEST(SortDagArrayWithSortedTail, TailIsMergedWithTheSortedRest) {
  for (int64_t count : {2, 9, 15, 40, 2000}) {
    for (int64_t tail : {int64_t(1), int64_t(2), count / 3, count - 1, count}) {
      std::vector<int64_t> keys = Keys(count, unsigned(count + tail));
      std::sort(keys.end() - tail, keys.end());
      auto [order, parity] = StableOrder(keys);
      for (DagBelongsBefore before : {(DagBelongsBefore) nullptr, (DagBelongsBefore)ValueLess}) {
        std::vector<Word> words;
        for (int64_t k : keys) words.push_back((Word)ImmediateInt(k));
        int64_t result = SortDagArrayWithSortedTail(count, words.data(), words.data(), tail, 0, before);
        std::vector<int64_t> sorted;
        for (Word w : words) sorted.push_back(ImmediateValue((DAG)w));
        std::vector<int64_t> expected;
        for (int64_t i : order) expected.push_back(keys[size_t(i)]);
        EXPECT_EQ(sorted, expected) << count << " tail " << tail;
        EXPECT_EQ(result & 1, parity) << count << " tail " << tail;
      }
    }
  }
}

// Equal keys keep their order with both comparator forms, and the permutation
// block moves with them.
TEST(SortDagsWithComparator, PermutationMovesWithTheElements) {
  for (int64_t count : {1, 5, 15, 300, 3000}) {
    for (int nonstrict : {0, 1}) {
      std::vector<int64_t> keys = Keys(count, unsigned(count * 3 + nonstrict));
      auto [order, parity] = StableOrder(keys);
      std::vector<Word> words, permutation;
      for (int64_t i = 0; i < count; i++) {
        words.push_back((Word)ImmediateInt(keys[size_t(i)]));
        permutation.push_back((Word)ImmediateInt(i + 1));
      }
      int64_t calls = 0;
      int64_t result = SortDagsWithComparator(words.data(), words.data() + count - 1, 1, 0, permutation.data(),
                                              nonstrict ? ValueLessOrEqualWithData : ValueLessWithData, &calls,
                                              0, nonstrict);
      EXPECT_EQ(result & 1, parity);
      for (int64_t i = 0; i < count; i++) {
        ASSERT_EQ(ImmediateValue((DAG)permutation[size_t(i)]), order[size_t(i)] + 1) << count;
        ASSERT_EQ(ImmediateValue((DAG)words[size_t(i)]), keys[size_t(order[size_t(i)])]) << count;
      }
      if (count > 1) {
        EXPECT_GT(calls, 0);
      }
    }
  }
}

// An order that contradicts itself still leaves a rearrangement of the same
// words, of any length.
TEST(SortDagArray, InconsistentOrderKeepsTheWords) {
  for (int64_t count : kCounts) {
    std::vector<Word> words;
    for (int64_t i = 0; i < count; i++) words.push_back((Word)ImmediateInt(i));
    std::vector<Word> sorted = words;
    SortDagArray(count, sorted.data(), sorted.data(), 1, 0, nullptr, 0, 0, Coin, nullptr);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, words) << count;
  }
}

}  // namespace
