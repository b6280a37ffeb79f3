// Set sorting, union, difference, intersection and membership: small edge
// cases, 10^5-element sets in order 1 against std::set of a key that orders
// like order 1, the address order (by properties only), and sets built in
// different orders simplifying to one node.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "numbers/numbers.h"
#include "simplify/simplify.h"
#include "sort/sort.h"

namespace {

class SetOrderScope {
 public:
  explicit SetOrderScope(int64_t n) : saved_(CurrentSetOrder.order) { SelectSetOrder(n); }
  ~SetOrderScope() { SelectSetOrder(saved_); }

 private:
  int64_t saved_;
};

DAG Seq(const std::vector<DAG> &elements) {
  DAG s = newl2(elements.size() + 1, DagTypeBits(EXPSEQ));
  for (size_t i = 0; i < elements.size(); i++) DagOp(s, i + 1) = elements[i];
  return s;
}
std::vector<DAG> Elements(DAG set) {
  DAG s = IsType(set, SET) ? DagOp(set, 1) : set;
  return std::vector<DAG>(reinterpret_cast<DAG *>(s + 1), reinterpret_cast<DAG *>(s + DagLength(s)));
}
DAG SortedSet(const std::vector<DAG> &elements) { return new2(DagTypeBits(SET), SortSetElements(Seq(elements))); }

DAG N(const char *text) { return naminstall(text); }

// Order 1 puts integers (negative, then the rest, ascending) before names,
// and names by node length, then text.
using OrderOneKey = std::tuple<int, int64_t, std::string>;
OrderOneKey KeyOf(int64_t i) {
  if (i % 3 == 0) return {i < 0 ? 1 : 2, i, ""};
  std::string text = "v";
  text += std::to_string(i < 0 ? -i : i);
  if (i < 0) text += "m";
  int64_t words = 3 + (int64_t)(text.size() + 1 + 7) / 8;
  return {8, words, text};
}
DAG ElementOf(int64_t i) {
  OrderOneKey k = KeyOf(i);
  if (std::get<0>(k) != 8) return ImmediateInt(i);
  return naminstall(std::get<2>(k).c_str());
}

TEST(SortSetElements, EmptyAndSingleSequencesComeBackUntouched) {
  DAG one = Seq({N("x")});
  EXPECT_EQ(SortSetElements(one), one);
  EXPECT_EQ(SortSetElements(EmptyExpseq), EmptyExpseq);
}

TEST(SortSetElements, RepeatsAreRemoved) {
  DAG x = N("x"), y = N("y");
  DAG sorted = SortSetElements(Seq({y, x, y, x, y}));
  EXPECT_EQ(Elements(sorted), (std::vector<DAG>{x, y}));
  DAG three = SortSetElements(Seq({x, x, x}));
  EXPECT_EQ(Elements(three), std::vector<DAG>{x});
  EXPECT_EQ(DagLength(three), 2u);
}

TEST(SortSetElements, SharedSequencesAreNeverReordered) {
  DAG a = N("a"), b = N("b"), c = N("c");
  DAG sorted = Simplify(Seq({a, b, c}), 1, CurrentThreadState());
  ASSERT_TRUE(IsSimplified(sorted));
  EXPECT_EQ(SortSetElements(sorted), sorted);
  DAG unsorted = Simplify(Seq({c, a, b}), 1, CurrentThreadState());
  ASSERT_TRUE(IsSimplified(unsorted));
  DAG result = SortSetElements(unsorted);
  EXPECT_NE(result, unsorted);
  EXPECT_EQ(Elements(result), (std::vector<DAG>{a, b, c}));
  EXPECT_EQ(Elements(unsorted), (std::vector<DAG>{c, a, b}));
}

// 999 elements (1,000 words) go through qsort, 998 through the kernel's sort;
// both agree with the other way of sorting the same words.
TEST(SortSetElements, LibraryAndKernelSortAgree) {
  for (int count : {998, 999, 1500}) {
    std::vector<DAG> elements;
    for (int i = 0; i < count; i++) elements.push_back(ElementOf(i * 7919 % 4001 - 2000));
    std::vector<DAG> kernel = elements;
    SortDagArray((int64_t)kernel.size(), reinterpret_cast<Word *>(kernel.data()),
                 reinterpret_cast<Word *>(kernel.data()), 1, 0, nullptr, 0, 0, IsLessOrEqualInSetOrder, nullptr);
    kernel.erase(std::unique(kernel.begin(), kernel.end()), kernel.end());
    std::vector<DAG> library = elements;
    qsort(library.data(), library.size(), sizeof(DAG), CompareSetElementsForQsort);
    library.erase(std::unique(library.begin(), library.end()), library.end());
    std::vector<DAG> sorted = Elements(SortSetElements(Seq(elements)));
    EXPECT_EQ(sorted, kernel) << count;
    EXPECT_EQ(sorted, library) << count;
  }
}

TEST(SetOperations, EmptyOperands) {
  DAG s = SortedSet({N("x"), N("y")});
  DAG empty = new2(DagTypeBits(SET), EmptyExpseq);
  EXPECT_EQ(Elements(SetMinus(s, empty)), Elements(s));
  EXPECT_TRUE(Elements(SetMinus(empty, s)).empty());
  EXPECT_TRUE(Elements(SetIntersect(s, empty)).empty());
  EXPECT_TRUE(Elements(SetIntersect(empty, s)).empty());
  EXPECT_EQ(Elements(SetUnion(empty, s)), Elements(s));
}

TEST(SetOperations, SmallCasesInEveryStructuralOrder) {
  for (int n = 1; n <= 8; n++) {
    SetOrderScope scope(n);
    DAG x = N("x"), y = N("y"), z = N("z");
    DAG xy = SortedSet({x, y}), yz = SortedSet({y, z}), xyz = SortedSet({x, y, z});
    EXPECT_EQ(Elements(SetUnion(xy, yz)), Elements(xyz)) << n;
    EXPECT_EQ(Elements(SetMinus(xyz, yz)), std::vector<DAG>{x}) << n;
    EXPECT_EQ(Elements(SetIntersect(xy, yz)), std::vector<DAG>{y}) << n;
    // The structural orders always write a fresh sequence.
    DAG u = SetUnion(xy, SortedSet({x}));
    EXPECT_NE(DagOp(u, 1), DagOp(xy, 1));
    EXPECT_EQ(Elements(u), Elements(xy));
  }
}

TEST(SetOperations, AddressOrderLendsAnOperandsSequence) {
  SetOrderScope scope(0);
  DAG x = N("x"), y = N("y");
  DAG xy = SortedSet({x, y}), justX = SortedSet({x});
  EXPECT_EQ(DagOp(SetUnion(xy, justX), 1), DagOp(xy, 1));
  EXPECT_EQ(DagOp(SetUnion(justX, xy), 1), DagOp(xy, 1));
  std::vector<DAG> e = Elements(xy);
  EXPECT_LT((int64_t)(Word)e[0], (int64_t)(Word)e[1]);
}

// The address order's results are checked by membership, never by sequence.
TEST(SetOperations, AddressOrderMergesAgreeWithMembership) {
  SetOrderScope scope(0);
  std::vector<DAG> a, b;
  for (int64_t i = 0; i < 3000; i++) {
    if (i % 2 == 0) a.push_back(ElementOf(i));
    if (i % 3 == 0) b.push_back(ElementOf(i));
  }
  DAG A = SortedSet(a), B = SortedSet(b);
  std::set<DAG> sa(a.begin(), a.end()), sb(b.begin(), b.end());
  auto check = [](DAG set, const std::set<DAG> &expected) {
    std::vector<DAG> e = Elements(set);
    EXPECT_EQ(e.size(), expected.size());
    for (size_t i = 1; i < e.size(); i++) EXPECT_LT((int64_t)(Word)e[i - 1], (int64_t)(Word)e[i]);
    for (DAG x : e) EXPECT_EQ(expected.count(x), 1u);
  };
  std::set<DAG> u = sa, m, n;
  u.insert(sb.begin(), sb.end());
  for (DAG x : sa) (sb.count(x) ? n : m).insert(x);
  check(SetUnion(A, B), u);
  check(SetMinus(A, B), m);
  check(SetIntersect(A, B), n);
  for (DAG x : a) EXPECT_GT(FindInSortedSet(A, x), 0);
  for (DAG x : b) {
    if (!sa.count(x)) {
      EXPECT_EQ(FindInSortedSet(A, x), 0);
    }
  }
}

TEST(SetOperations, LargeSetsInOrderOneAgainstStdSet) {
  ASSERT_EQ(CurrentSetOrder.order, 1);
  // The elements live in vectors, where no collection looks for them.
  CurrentThreadState()->suspendDepth++;
  constexpr int64_t kCount = 100000;
  std::mt19937_64 random(20240601);
  std::vector<int64_t> pickA, pickB;
  for (int64_t i = -kCount; i < kCount; i++) {
    uint64_t r = random();
    if (r & 1) pickA.push_back(i);
    if (r & 2) pickB.push_back(i);
  }
  std::set<OrderOneKey> keysA, keysB;
  std::vector<DAG> a, b;
  for (int64_t i : pickA) keysA.insert(KeyOf(i)), a.push_back(ElementOf(i));
  for (int64_t i : pickB) keysB.insert(KeyOf(i)), b.push_back(ElementOf(i));
  std::shuffle(a.begin(), a.end(), random);
  std::shuffle(b.begin(), b.end(), random);
  DAG A = SortedSet(a), B = SortedSet(b);

  auto keyOfElement = [](DAG x) -> OrderOneKey {
    if (IsImmediate(x)) return {ImmediateValue(x) < 0 ? 1 : 2, ImmediateValue(x), ""};
    return {8, (int64_t)DagLength(x), DagText(x)};
  };
  auto expectSame = [&](DAG set, const std::set<OrderOneKey> &expected) {
    std::vector<DAG> e = Elements(set);
    ASSERT_EQ(e.size(), expected.size());
    size_t i = 0;
    for (const OrderOneKey &k : expected) ASSERT_EQ(keyOfElement(e[i++]), k) << i;
  };
  expectSame(A, keysA);
  std::set<OrderOneKey> u = keysA, m, n;
  u.insert(keysB.begin(), keysB.end());
  for (const OrderOneKey &k : keysA) (keysB.count(k) ? n : m).insert(k);
  expectSame(SetUnion(A, B), u);
  expectSame(SetMinus(A, B), m);
  expectSame(SetIntersect(A, B), n);

  std::vector<DAG> e = Elements(A);
  EXPECT_EQ(FindInSortedSet(A, e.front()), 1);
  EXPECT_EQ(FindInSortedSet(A, e.back()), (int64_t)e.size());
  for (size_t i = 0; i < e.size(); i += 997) EXPECT_EQ(FindInSortedSet(A, e[i]), (int64_t)i + 1);
  for (int64_t i : pickB) {
    if (!keysA.count(KeyOf(i))) {
      EXPECT_EQ(FindInSortedSet(A, ElementOf(i)), 0);
    }
  }
  CurrentThreadState()->suspendDepth--;
}

TEST(FindInSortedSet, FindsTheSameNodeOnly) {
  DAG f = naminstall("f"), x = naminstall("x");
  DAG fx = newFUNCTION(f, new2(DagTypeBits(EXPSEQ), x));
  DAG copy = newFUNCTION(f, new2(DagTypeBits(EXPSEQ), x));
  DAG set = SortedSet({N("a"), fx, ImmediateInt(4), N("zz")});
  std::vector<DAG> e = Elements(set);
  EXPECT_EQ(FindInSortedSet(set, e[0]), 1);
  EXPECT_EQ(FindInSortedSet(set, e[3]), 4);
  EXPECT_GT(FindInSortedSet(set, fx), 0);
  EXPECT_EQ(FindInSortedSet(set, copy), 0);
  EXPECT_EQ(FindInSortedSet(new2(DagTypeBits(SET), EmptyExpseq), x), 0);
}

TEST(SetSimplification, SetsBuiltInDifferentOrdersAreOneNode) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG x = N("x"), y = N("y"), z = N("z");
  DAG s1 = Simplify(new2(DagTypeBits(SET), Seq({x, y, z})), 1, state);
  DAG s2 = Simplify(new2(DagTypeBits(SET), Seq({z, x, y, x})), 1, state);
  DAG s3 = Simplify(new2(DagTypeBits(SET), Seq({y, z, z, x})), 1, state);
  EXPECT_EQ(s1, s2);
  EXPECT_EQ(s1, s3);
  EXPECT_TRUE(IsSimplified(s1));
  EXPECT_EQ(Elements(s1), (std::vector<DAG>{Simplify(x, 1, state), Simplify(y, 1, state), Simplify(z, 1, state)}));
  // The operations' results simplify to the same shared set.
  DAG xy = Simplify(new2(DagTypeBits(SET), Seq({y, x})), 1, state);
  DAG yz = Simplify(new2(DagTypeBits(SET), Seq({z, y})), 1, state);
  EXPECT_EQ(Simplify(SetUnion(xy, yz), 1, state), s1);
  EXPECT_EQ(Simplify(SetUnion(yz, xy), 1, state), s1);
}

}  // namespace
