// The sorts of machine-number blocks against std::sort: every width, sizes
// around the insertion limit and past the size that splits among threads,
// adversarial inputs (sorted, reversed, all equal, organ pipe), NaNs last,
// and the permutation block moving with the elements.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "sort/sort.h"

namespace {

const int64_t kSizes[] = {1, 2, 16, 17, 18, 1000, 300000};

template <class T>
std::vector<std::vector<T>> Inputs(int64_t n) {
  std::mt19937_64 random(uint64_t(n) * 31 + sizeof(T));
  std::vector<T> r(static_cast<size_t>(n)), sorted, reversed, equal(static_cast<size_t>(n), T(3)),
      pipe(static_cast<size_t>(n));
  for (auto &v : r) v = T(int64_t(random() % 200) - 100);
  sorted = r;
  std::sort(sorted.begin(), sorted.end());
  reversed.assign(sorted.rbegin(), sorted.rend());
  for (int64_t i = 0; i < n; i++) pipe[size_t(i)] = T(std::min(i, n - i) % 100);
  return {r, sorted, reversed, equal, pipe};
}

template <class T, class Sort>
void CheckIntroSort(Sort sort) {
  for (int64_t n : kSizes) {
    for (const std::vector<T> &input : Inputs<T>(n)) {
      std::vector<T> x = input, expected = input;
      std::vector<Word> perm(static_cast<size_t>(n));
      for (int64_t i = 0; i < n; i++) perm[size_t(i)] = Word(i);
      std::sort(expected.begin(), expected.end());
      sort(x.data(), x.data() + n - 1, perm.data());
      ASSERT_EQ(x, expected) << n;
      for (int64_t i = 0; i < n; i++) ASSERT_EQ(input[perm[size_t(i)]], x[size_t(i)]) << n;
      std::vector<Word> seen = perm;
      std::sort(seen.begin(), seen.end());
      for (int64_t i = 0; i < n; i++) ASSERT_EQ(seen[size_t(i)], Word(i));
      // Without a permutation block.
      std::vector<T> y = input;
      sort(y.data(), y.data() + n - 1, nullptr);
      ASSERT_EQ(y, expected) << n;
    }
  }
}

TEST(IntroSort, EveryWidthAgreesWithStdSortAndMovesThePermutation) {
  CheckIntroSort<int8_t>(IntroSortInteger8);
  CheckIntroSort<int16_t>(IntroSortInteger16);
  CheckIntroSort<int32_t>(IntroSortInteger32);
  CheckIntroSort<int64_t>(IntroSortInteger64);
  CheckIntroSort<float>(IntroSortFloat32);
  CheckIntroSort<double>(IntroSortFloat64);
}

TEST(IntroSort, NaNsGoLast) {
  std::vector<double> x = {3, NAN, -1, 2, NAN, 0};
  IntroSortFloat64(x.data(), x.data() + x.size() - 1, nullptr);
  EXPECT_EQ(std::vector<double>(x.begin(), x.begin() + 4), (std::vector<double>{-1, 0, 2, 3}));
  EXPECT_TRUE(std::isnan(x[4]) && std::isnan(x[5]));
}

TEST(CountingSort, SmallIntegersAgreeWithStdSort) {
  for (int64_t n : kSizes) {
    for (const auto &input : Inputs<int8_t>(n)) {
      std::vector<int8_t> x = input, e = input;
      std::sort(e.begin(), e.end());
      CountingSortInteger8(x.data(), x.data() + n - 1);
      ASSERT_EQ(x, e) << n;
    }
    for (const auto &input : Inputs<int16_t>(n)) {
      std::vector<int16_t> x = input, e = input;
      x.push_back(-32768), x.push_back(32767), e.push_back(-32768), e.push_back(32767);
      std::sort(e.begin(), e.end());
      CountingSortInteger16(x.data(), x.data() + x.size() - 1);
      ASSERT_EQ(x, e) << n;
    }
  }
}

}  // namespace
