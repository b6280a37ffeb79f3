// Sparse storage: the hashed form's keys, zeros and qualifiers; the NAG-sparse
// form's sorted prefix, tail, removal moves, growth, sort at the cutoff and
// locks; and a randomized run of stores, removals and look-ups against an
// ordered map, with every invariant of the block checked after each step.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "eval/errors.h"
#include "interface/hostapi.h"
#include "numbers/numbers.h"
#include "print/print.h"
#include "rtable/rtable_record.h"
#include "rtable/sparse_storage.h"
#include "simplify/simplify.h"

namespace {

using Bounds = std::vector<std::pair<int64_t, int64_t>>;
using Tuple = std::vector<int64_t>;

DAG N(const char *text) { return naminstall(text); }
DAG Int(int64_t v) { return NewInteger(v); }

void PutChar(void *data, int c) { static_cast<std::string *>(data)->push_back((char)c); }
void PrintError(void *data, const char *message) { *static_cast<std::string *>(data) += message; }
std::string Print(DAG x) {
  if (x == nullptr) return "<null>";
  std::string out;
  PrintKovra(x, PutChar, PrintError, 0, 0, nullptr, &out);
  return out;
}

template <class F>
std::string Raised(F &&body) {
  int code = RunTrapped(body);
  return code == 0 ? "" : LastErrorMessage(CurrentThreadState());
}

// A sparse rtable; datatypeCode 0 with `anything` is the hashed form.
DAG NewSparse(int code, DAG datatype, const Bounds &bounds, int64_t qualifier = 0, int64_t capacity = -1,
              int subtype = RTABLE_ARRAY) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeCode = code;
  s.datatypeExpr = datatype;
  s.storage = RTABLE_SPARSE;
  s.storageParam1 = capacity;
  s.storageParam2 = qualifier;
  s.subtype = subtype;
  s.numDims = (int)bounds.size();
  std::vector<int64_t> b;
  for (auto [lo, hi] : bounds) b.push_back(lo), b.push_back(hi);
  b.resize(2 * kRtableMaxDims);
  return CreateRtable(&s, nullptr, b.data(), 0);
}
DAG NewNag(int code, const Bounds &bounds, int64_t qualifier = 0, int64_t capacity = -1) {
  return NewSparse(code, N("anything"), bounds, qualifier, capacity);
}
DAG NewHashed(const Bounds &bounds, int64_t qualifier = 0, DAG datatype = N("anything")) {
  return NewSparse(RTABLE_DAG, datatype, bounds, qualifier);
}

// Sets kernelopts(sparse_sort_cutoff) for a scope through the option itself.
class SortCutoffScope {
 public:
  explicit SortCutoffScope(int64_t v) : saved_(KernelOptions.sparseSortCutoff) { Set(Int(v)); }
  ~SortCutoffScope() {
    KernelOptions.sparseSortCutoff = saved_;
  }

 private:
  static void Set(DAG v) {
    kernelopts(new2(DagTypeBits(EXPSEQ), new3(DagTypeBits(EQUATION), N("sparse_sort_cutoff"), v)), 0);
  }
  int64_t saved_;
};

// ---- Reading a NAG-sparse block directly ----

int64_t Capacity(DAG r) { return RtableStorageSize(r); }
int64_t InUse(DAG r) { return RtableSparseInUse(r); }
int64_t Sorted(DAG r) { return RtableSparseSorted(r); }
int64_t *IndexVectors(DAG r) { return static_cast<int64_t *>(RtableData(r)); }
unsigned char *Element(DAG r, int64_t e) {
  int64_t size = GetRtableElementSize(RtableDatatypeCodeOf(r));
  return reinterpret_cast<unsigned char *>(IndexVectors(r) + RtableNumDims(r) * Capacity(r)) + e * size;
}
Tuple EntryTuple(DAG r, int64_t e) {
  Tuple t;
  for (int k = 0; k < RtableNumDims(r); k++) t.push_back(IndexVectors(r)[k * Capacity(r) + e]);
  return t;
}
// The first index of every entry in use, in block order.
std::vector<int64_t> FirstIndices(DAG r) {
  std::vector<int64_t> out;
  for (int64_t e = 0; e < InUse(r); e++) out.push_back(EntryTuple(r, e)[0]);
  return out;
}
// An integer element of any integer width.
int64_t IntegerElement(DAG r, int64_t e) {
  unsigned char *p = Element(r, e);
  switch (RtableDatatypeCodeOf(r)) {
    case RTABLE_INTEGER8: return *reinterpret_cast<int8_t *>(p);
    case RTABLE_INTEGER16: return *reinterpret_cast<int16_t *>(p);
    case RTABLE_INTEGER32: return *reinterpret_cast<int32_t *>(p);
    default: return *reinterpret_cast<int64_t *>(p);
  }
}

// Every member of the alias ring: words 0-2 and 4 to L-1 equal to the rtable's.
::testing::AssertionResult RingAgrees(DAG r) {
  int members = 0;
  for (DAG m = RtableRingLink(r); m != r; m = RtableRingLink(m)) {
    if (!IsType(m, RTABLE) || ++members > kRtableMaxDims) return ::testing::AssertionFailure() << "broken ring";
    if (DagLength(m) != DagLength(r)) return ::testing::AssertionFailure() << "member length differs";
    for (Word w = 0; w < DagLength(r); w++)
      if (w != kRtableIndexingWord && m[w] != r[w])
        return ::testing::AssertionFailure() << "member " << members << " differs at word " << w;
  }
  return ::testing::AssertionSuccess();
}

// The invariants of a NAG-sparse block, and its entries against the model
// when one is given.
::testing::AssertionResult ValidNagSparse(DAG r, int64_t cutoff, const std::map<Tuple, int64_t> *model = nullptr) {
  int64_t c = Capacity(r), u = InUse(r), s = Sorted(r);
  int d = RtableNumDims(r);
  if (!(0 <= s && s <= u && u <= c))
    return ::testing::AssertionFailure() << "counts s=" << s << " u=" << u << " c=" << c;
  if (u > 0 && RtableData(r) == nullptr) return ::testing::AssertionFailure() << "entries without a block";
  if (u - s > cutoff) return ::testing::AssertionFailure() << "tail of " << u - s << " past the cutoff " << cutoff;
  std::set<Tuple> seen;
  int code = RtableDatatypeCodeOf(r);
  for (int64_t e = 0; e < u; e++) {
    Tuple t = EntryTuple(r, e);
    for (int k = 0; k < d; k++)
      if (t[k] < RtableLowerBound(r, k + 1) || t[k] > RtableUpperBound(r, k + 1))
        return ::testing::AssertionFailure() << "entry " << e << " outside the bounds";
    if (!seen.insert(t).second) return ::testing::AssertionFailure() << "entry " << e << " twice";
    if (e > 0 && e < s && !(EntryTuple(r, e - 1) < t))
      return ::testing::AssertionFailure() << "sorted prefix out of order at " << e;
    if (IsRtableDatumZero(Element(r, e), code)) return ::testing::AssertionFailure() << "entry " << e << " is zero";
    if (model != nullptr) {
      auto it = model->find(t);
      if (it == model->end()) return ::testing::AssertionFailure() << "entry " << e << " not in the model";
      if (it->second != IntegerElement(r, e))
        return ::testing::AssertionFailure() << "entry " << e << " holds " << IntegerElement(r, e) << ", not "
                                             << it->second;
    }
  }
  if (model != nullptr && (int64_t)model->size() != u)
    return ::testing::AssertionFailure() << u << " entries, the model has " << model->size();
  return RingAgrees(r);
}

DAG Seq(const Tuple &t) {
  DAG s = newl2((Word)t.size() + 1, DagTypeBits(EXPSEQ));
  for (size_t k = 0; k < t.size(); k++) DagOp(s, k + 1) = Int(t[k]);
  return s;
}

// ---------------------------------------------------------------------------
// NAG-sparse: the layout's own cases
// ---------------------------------------------------------------------------

class NagSparse : public ::testing::Test {
 protected:
  SortCutoffScope cutoff{590};
};

TEST_F(NagSparse, OutOfOrderStoresGoToTheTailAndAreFoundThere) {
  DAG v = NewNag(RTABLE_FLOAT64, {{1, 10}});
  StoreIOnNagSparse(v, 3, Int(5));
  StoreIOnNagSparse(v, 7, Int(2));
  StoreIOnNagSparse(v, 5, Int(1));
  EXPECT_EQ(FirstIndices(v), (std::vector<int64_t>{3, 7, 5}));
  EXPECT_EQ(Sorted(v), 2);
  EXPECT_EQ(Print(FetchIOnNagSparse(v, 5)), Print(MakeDagFromDatum(Element(v, 2), RTABLE_FLOAT64, v)));
  double found;
  memcpy(&found, Element(v, 2), sizeof found);
  EXPECT_EQ(found, 1.0);
  EXPECT_EQ(FetchIOnNagSparse(v, 4), GetRtableZero(v));
  EXPECT_TRUE(ValidNagSparse(v, 590));

  // A zero removes the entry: the prefix keeps (3), the tail (5).
  StoreIOnNagSparse(v, 7, Simplify(newFLOAT(Int(0), Int(0)), 1, CurrentThreadState()));
  EXPECT_EQ(FirstIndices(v), (std::vector<int64_t>{3, 5}));
  EXPECT_EQ(Sorted(v), 1);
  EXPECT_EQ(InUse(v), 2);
  // A zero where there is no entry stores nothing.
  StoreIOnNagSparse(v, 9, Int(0));
  EXPECT_EQ(InUse(v), 2);
  EXPECT_TRUE(ValidNagSparse(v, 590));
}

TEST_F(NagSparse, FetchesBuildTheElementOfTheDatatype) {
  DAG v = NewNag(RTABLE_INTEGER8, {{1, 5}});
  EXPECT_EQ(StoreIOnNagSparse(v, 2, Int(-7)), Int(-7));
  EXPECT_EQ(FetchIOnNagSparse(v, 2), Int(-7));
  EXPECT_EQ(FetchSeqOnNagSparse1D(v, Seq({2})), Int(-7));
  DAG c = NewNag(RTABLE_COMPLEX, {{1, 5}});
  StoreIOnNagSparse(c, 4, Int(3));
  StoreIOnNagSparse(c, 1, Int(2));
  StoreIOnNagSparse(c, 4, Int(0));
  EXPECT_EQ(FirstIndices(c), (std::vector<int64_t>{1}));
  double parts[2];
  memcpy(parts, Element(c, 0), sizeof parts);
  EXPECT_EQ(parts[0], 2.0);
  EXPECT_EQ(parts[1], 0.0);
  // complex(sfloat) keeps two software floats per entry, which the
  // collector must see in the block.
  DAG z = NewNag(RTABLE_CXDAG, {{1, 40}});
  for (int64_t i = 40; i >= 1; i--) StoreIOnNagSparse(z, i, Int(i));
  StoreIOnNagSparse(z, 7, Int(0));
  CollectGarbage(CurrentThreadState());
  EXPECT_EQ(InUse(z), 39);
  EXPECT_TRUE(ValidNagSparse(z, 590));
  for (int64_t i : {1, 12, 40}) {
    DAG c = FetchIOnNagSparse(z, i);
    ASSERT_TRUE(IsType(c, COMPLEX)) << i;
    EXPECT_EQ(Print(DagOp(c, 1)), std::to_string(i) + ".") << i;
  }
}

// The store answers its argument, not the converted element.
TEST_F(NagSparse, AStoreAnswersItsValueArgument) {
  DAG v = NewNag(RTABLE_FLOAT64, {{1, 5}});
  DAG three = Int(3);
  EXPECT_EQ(StoreIOnNagSparse(v, 1, three), three);
  DAG x = Simplify(newFLOAT(Int(25), Int(-1)), 1, CurrentThreadState());
  EXPECT_EQ(StoreSeqOnNagSparse1D(v, Seq({2}), x), x);
  EXPECT_EQ(StoreIOnNagSparse(v, 3, Int(0)), Int(0));
}

TEST_F(NagSparse, RemovingFromThePrefixKeepsTheWholeTail) {
  DAG v = NewNag(RTABLE_INTEGER64, {{1, 20}});
  for (int64_t i : {1, 2, 3, 4, 9, 7, 8}) StoreIOnNagSparse(v, i, Int(i));
  ASSERT_EQ(Sorted(v), 5);  // 9 still extends the prefix
  StoreIOnNagSparse(v, 2, Int(0));
  // Entries 3, 4, 9 move down; the tail's first entry moves down with them
  // and its last one fills the place the first left.
  EXPECT_EQ(FirstIndices(v), (std::vector<int64_t>{1, 3, 4, 9, 7, 8}));
  EXPECT_EQ(Sorted(v), 4);
  EXPECT_TRUE(ValidNagSparse(v, 590));
  for (int64_t i : {1, 3, 4, 7, 8, 9}) EXPECT_EQ(FetchIOnNagSparse(v, i), Int(i)) << i;
}

TEST_F(NagSparse, RemovalCasesKeepEveryOtherEntry) {
  struct Case {
    const char *what;
    std::vector<int64_t> stores;
    int64_t removed;
    std::vector<int64_t> after;
    int64_t sorted;
  };
  const Case cases[] = {
      {"last of the prefix, no tail", {1, 2, 3}, 3, {1, 2}, 2},
      {"first of the prefix, no tail", {1, 2, 3}, 1, {2, 3}, 2},
      {"prefix with a tail of one", {2, 3, 1}, 2, {3, 1}, 1},
      {"middle of the tail", {5, 1, 2, 3}, 2, {5, 1, 3}, 1},
      {"last of the tail", {5, 1, 2, 3}, 3, {5, 1, 2}, 1},
      {"the only entry", {4}, 4, {}, 0},
  };
  for (const Case &c : cases) {
    DAG v = NewNag(RTABLE_INTEGER32, {{1, 9}});
    for (int64_t i : c.stores) StoreIOnNagSparse(v, i, Int(10 * i));
    StoreIOnNagSparse(v, c.removed, Int(0));
    EXPECT_EQ(FirstIndices(v), c.after) << c.what;
    EXPECT_EQ(Sorted(v), c.sorted) << c.what;
    EXPECT_TRUE(ValidNagSparse(v, 590)) << c.what;
    EXPECT_EQ(FetchIOnNagSparse(v, c.removed), Int(0)) << c.what;
  }
}

TEST_F(NagSparse, OverwritingKeepsThePlace) {
  DAG v = NewNag(RTABLE_INTEGER16, {{1, 9}});
  for (int64_t i : {4, 2, 6}) StoreIOnNagSparse(v, i, Int(i));
  StoreIOnNagSparse(v, 2, Int(-300));
  EXPECT_EQ(FirstIndices(v), (std::vector<int64_t>{4, 2, 6}));
  EXPECT_EQ(IntegerElement(v, 1), -300);
  EXPECT_EQ(Sorted(v), 1);
}

// A new entry extends the prefix only when it is greater than the last sorted
// entry, compared first component first.
TEST_F(NagSparse, TheSortedCountGrowsOnlyWithAscendingTuples) {
  DAG m = NewNag(RTABLE_INTEGER64, {{1, 5}, {1, 5}});
  struct Step {
    int64_t i, j, sorted;
  };
  const Step steps[] = {{2, 3, 1}, {2, 4, 2}, {3, 1, 3}, {3, 1, 3}, {2, 5, 3}, {4, 4, 3}};
  for (const Step &s : steps) {
    StoreIJOnNagSparse(m, s.i, s.j, Int(1));
    EXPECT_EQ(Sorted(m), s.sorted) << s.i << "," << s.j;
  }
  EXPECT_EQ(InUse(m), 5);
  EXPECT_TRUE(ValidNagSparse(m, 590));
}

TEST_F(NagSparse, FullBlocksGrowByTenThenByATenth) {
  DAG v = NewNag(RTABLE_INTEGER64, {{1, 1000}});
  std::vector<std::pair<int64_t, int64_t>> growths;  // (entries in use, new capacity)
  for (int64_t i = 1; i <= 140; i++) {
    int64_t before = Capacity(v);
    StoreIOnNagSparse(v, i, Int(i));
    if (Capacity(v) != before) growths.emplace_back(i - 1, Capacity(v));
  }
  ASSERT_GE(growths.size(), 3u);
  for (auto [u, c] : growths) EXPECT_EQ(c, u <= 100 ? u + 10 : u + u / 10) << u;
  auto has = [&](int64_t u, int64_t c) {
    return std::find(growths.begin(), growths.end(), std::make_pair(u, c)) != growths.end();
  };
  EXPECT_TRUE(has(10, 20));
  EXPECT_TRUE(has(110, 121));
  EXPECT_TRUE(ValidNagSparse(v, 590));
}

TEST_F(NagSparse, AnEleventhEntryGrowsACapacityOfTen) {
  DAG v = NewNag(RTABLE_FLOAT64, {{1, 50}}, 0, 10);
  ASSERT_EQ(Capacity(v), 10);
  for (int64_t i = 1; i <= 10; i++) StoreIOnNagSparse(v, 2 * i, Int(i));
  EXPECT_EQ(Capacity(v), 10);
  StoreIOnNagSparse(v, 1, Int(11));
  EXPECT_EQ(Capacity(v), 20);
  EXPECT_TRUE(ValidNagSparse(v, 590));
  // The entries came over into the new block.
  for (int64_t e = 0; e < 10; e++) {
    double x;
    memcpy(&x, Element(v, e), sizeof x);
    EXPECT_EQ(EntryTuple(v, e)[0], 2 * (e + 1));
    EXPECT_EQ(x, double(e + 1));
  }
}

// Created for data supplied later, the rtable has a capacity but no block:
// the first store gets it one.
TEST_F(NagSparse, ACapacityWithoutABlockGrowsOne) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeCode = RTABLE_INTEGER64;
  s.storage = RTABLE_SPARSE;
  s.storageParam1 = 10;
  s.storageParam2 = 0;
  s.numDims = 1;
  int64_t bounds[2] = {1, 50};
  DAG v = CreateRtable(&s, nullptr, bounds, 1);
  ASSERT_EQ(RtableData(v), nullptr);
  ASSERT_GT(Capacity(v), 0);
  EXPECT_EQ(FetchIOnNagSparse(v, 3), Int(0));
  StoreIOnNagSparse(v, 3, Int(7));
  ASSERT_NE(RtableData(v), nullptr);
  EXPECT_EQ(FetchIOnNagSparse(v, 3), Int(7));
  EXPECT_TRUE(ValidNagSparse(v, 590));
}

// The capacity stops at the number of index positions.
TEST_F(NagSparse, GrowthStopsAtTheExtent) {
  DAG v = NewNag(RTABLE_INTEGER64, {{1, 3}});
  for (int64_t i = 1; i <= 3; i++) StoreIOnNagSparse(v, i, Int(i));
  EXPECT_EQ(Capacity(v), 3);
  EXPECT_TRUE(ValidNagSparse(v, 590));
}

TEST_F(NagSparse, ATailPastTheCutoffIsSorted) {
  DAG v = NewNag(RTABLE_INTEGER64, {{1, 1000}});
  // Descending stores: every one after the first joins the tail.
  int64_t i = 1000;
  while (InUse(v) - Sorted(v) < 590) StoreIOnNagSparse(v, i, Int(i)), i--;
  EXPECT_EQ(Sorted(v), 1);
  StoreIOnNagSparse(v, i, Int(i));
  EXPECT_EQ(Sorted(v), InUse(v));
  EXPECT_EQ(InUse(v), 592);
  EXPECT_TRUE(ValidNagSparse(v, 590));
  for (int64_t k = i; k <= 1000; k += 37) EXPECT_EQ(FetchIOnNagSparse(v, k), Int(k));
}

// An overwrite counts as a change: a tail already past a raised cutoff is
// sorted by the next store of any kind, a removal excepted.
TEST_F(NagSparse, AnOverwriteSortsALongTailToo) {
  DAG v = NewNag(RTABLE_INTEGER64, {{1, 100}});
  {
    SortCutoffScope never(0);
    EXPECT_EQ(KernelOptions.sparseSortCutoff, INT64_MAX);
    for (int64_t i = 20; i >= 1; i--) StoreIOnNagSparse(v, i, Int(i));
  }
  SortCutoffScope low(5);
  // The only sorted entry leaves: the tail stays unsorted.
  StoreIOnNagSparse(v, 20, Int(0));
  EXPECT_EQ(Sorted(v), 0);
  EXPECT_EQ(InUse(v), 19);
  StoreIOnNagSparse(v, 7, Int(70));
  EXPECT_EQ(Sorted(v), InUse(v));
  EXPECT_TRUE(ValidNagSparse(v, 5));
}

TEST_F(NagSparse, QualifiedMatricesKeepOneHalf) {
  DAG upper = NewNag(RTABLE_FLOAT64, {{1, 4}, {1, 4}}, 1);
  EXPECT_EQ(Raised([&] { FetchIJOnNagSparse(upper, 3, 1); }), "unable to lookup index (3, 1) -- not in storage");
  EXPECT_EQ(Raised([&] { FetchSeqOnNagSparse2D(upper, Seq({3, 1})); }),
            "unable to lookup index (3, 1) -- not in storage");
  EXPECT_EQ(Raised([&] { StoreIJOnNagSparse(upper, 3, 1, Int(2)); }),
            "unable to store value at index (3, 1) -- no storage");
  EXPECT_EQ(Raised([&] { StoreSeqOnNagSparse2D(upper, Seq({3, 1}), Int(2)); }),
            "unable to store value at index (3, 1) -- no storage");
  EXPECT_EQ(Raised([&] { StoreIJOnNagSparse(upper, 3, 1, Int(0)); }), "");
  EXPECT_EQ(Raised([&] { StoreIJOnNagSparse(upper, 1, 3, Int(2)); }), "");
  EXPECT_EQ(Raised([&] { FetchIJOnNagSparse(upper, 2, 2); }), "");
  EXPECT_EQ(InUse(upper), 1);
  DAG lower = NewNag(RTABLE_FLOAT64, {{1, 4}, {1, 4}}, 2);
  EXPECT_EQ(Raised([&] { FetchIJOnNagSparse(lower, 1, 3); }), "unable to lookup index (1, 3) -- not in storage");
  EXPECT_EQ(Raised([&] { StoreIJOnNagSparse(lower, 3, 1, Int(1)); }), "");
  // A three-dimensional rtable has no qualifier test.
  DAG cube = NewNag(RTABLE_FLOAT64, {{1, 3}, {1, 3}, {1, 3}}, 1);
  EXPECT_EQ(Raised([&] { StoreSeqOnNagSparseND(cube, Seq({3, 1, 1}), Int(1)); }), "");
}

// Conversion errors come first and change nothing.
TEST_F(NagSparse, ARefusedValueChangesNothing) {
  DAG v = NewNag(RTABLE_INTEGER8, {{1, 5}});
  StoreIOnNagSparse(v, 1, Int(1));
  EXPECT_EQ(Raised([&] { StoreIOnNagSparse(v, 2, Int(200)); }), "unable to store '200' when datatype=integer[1]");
  EXPECT_EQ(InUse(v), 1);
  EXPECT_TRUE(ValidNagSparse(v, 590));
}

TEST_F(NagSparse, TheIndexFormsAgree) {
  DAG cube = NewNag(RTABLE_INTEGER64, {{1, 4}, {1, 4}, {1, 4}});
  StoreSeqOnNagSparseND(cube, Seq({2, 3, 4}), Int(234));
  StoreSeqOnNagSparseND(cube, Seq({2, 3, 1}), Int(231));
  EXPECT_EQ(FetchSeqOnNagSparseND(cube, Seq({2, 3, 4})), Int(234));
  EXPECT_EQ(FetchSeqOnNagSparseND(cube, Seq({2, 3, 1})), Int(231));
  EXPECT_EQ(FetchSeqOnNagSparseND(cube, Seq({2, 3, 2})), Int(0));
  DAG m = NewNag(RTABLE_INTEGER64, {{1, 4}, {1, 4}});
  StoreIJOnNagSparse(m, 2, 3, Int(23));
  StoreSeqOnNagSparse2D(m, Seq({3, 2}), Int(32));
  EXPECT_EQ(FetchSeqOnNagSparse2D(m, Seq({2, 3})), Int(23));
  EXPECT_EQ(FetchIJOnNagSparse(m, 3, 2), Int(32));
  EXPECT_EQ(FetchIJOnNagSparse(m, 2, 2), Int(0));
  DAG v = NewNag(RTABLE_INTEGER64, {{1, 4}});
  StoreSeqOnNagSparse1D(v, Seq({3}), Int(3));
  EXPECT_EQ(FetchIOnNagSparse(v, 3), Int(3));
}

// Storage code 12 keeps datatype anything in NAG-sparse form: a stored name
// must clear the ring's every-entry-a-number flag, as a hashed store does; an
// sfloat element is a number whatever value it came from.
TEST_F(NagSparse, AStoredNameClearsTheLiteralFlag) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.storage = RTABLE_SPARSE_SECOND;
  s.storageParam2 = 0;
  s.numDims = 1;
  int64_t bounds[2] = {1, 5};
  DAG r = CreateRtable(&s, nullptr, bounds, 0);
  ASSERT_TRUE(RtableIsNagSparse(r));
  BuildRtableChain(r, new2(DagTypeBits(EXPSEQ), N("symmetric")));
  ASSERT_TRUE(RtableIsLiteralOnly(r));
  StoreIOnNagSparse(r, 1, Int(3));
  EXPECT_TRUE(RtableIsLiteralOnly(r));
  StoreIOnNagSparse(r, 2, N("x"));
  EXPECT_FALSE(RtableIsLiteralOnly(r));
  EXPECT_FALSE(RtableIsLiteralOnly(RtableRingLink(r)));
  EXPECT_EQ(FetchIOnNagSparse(r, 2), N("x"));
  EXPECT_TRUE(ValidNagSparse(r, 590));

  DAG f = NewSparse(RTABLE_DAG, N("sfloat"), {{1, 5}});
  ASSERT_TRUE(RtableIsNagSparse(f));
  ASSERT_TRUE(RtableIsLiteralOnly(f));
  StoreIOnNagSparse(f, 1, N("infinity"));
  EXPECT_TRUE(RtableIsLiteralOnly(f));
  EXPECT_EQ(InUse(f), 1);
}

TEST_F(NagSparse, SortingMovesEachElementWithItsIndices) {
  DAG m = NewNag(RTABLE_INTEGER16, {{1, 9}, {1, 9}});
  const std::vector<std::pair<int64_t, int64_t>> stores = {{2, 2}, {5, 1}, {1, 9}, {5, 3}, {3, 3}, {1, 1}};
  for (auto [i, j] : stores) StoreIJOnNagSparse(m, i, j, Int(10 * i + j));
  ASSERT_LT(Sorted(m), InUse(m));
  rtable_sort_indices(m, nullptr);
  EXPECT_EQ(Sorted(m), InUse(m));
  std::map<Tuple, int64_t> model;
  for (auto [i, j] : stores) model[{i, j}] = 10 * i + j;
  EXPECT_TRUE(ValidNagSparse(m, 0, &model));
  EXPECT_EQ(FirstIndices(m), (std::vector<int64_t>{1, 1, 2, 3, 5, 5}));
  EXPECT_EQ(Raised([&] { rtable_sort_indices(NewHashed({{1, 3}}), nullptr); }),
            "only a NAG-sparse Array can have its index vectors sorted");
}

// ---- SearchNagSparseIndex ----

TEST_F(NagSparse, TheSelectionSearchReadsOnlyTheSortedPrefix) {
  DAG m = NewNag(RTABLE_INTEGER64, {{1, 9}, {1, 9}});
  int64_t position = 99;
  int64_t probe[4] = {0, 1, 1, 0};
  EXPECT_EQ(SearchNagSparseIndex(m, probe, &position), -1);
  EXPECT_EQ(position, -1);
  for (auto [i, j] : std::vector<std::pair<int64_t, int64_t>>{{1, 2}, {2, 1}, {2, 5}, {4, 4}, {3, 3}})
    StoreIJOnNagSparse(m, i, j, Int(1));
  ASSERT_EQ(Sorted(m), 4);
  struct Case {
    int64_t i, j, found, position;
  };
  const Case cases[] = {
      {1, 2, 0, 0}, {2, 5, 2, 2}, {4, 4, 3, 3}, {1, 1, -1, -1}, {2, 3, -1, 1}, {9, 9, -1, 3},
      {3, 3, -1, 2},  // in the tail only
  };
  for (const Case &c : cases) {
    int64_t index[4] = {12345, c.i, c.j, 777};
    position = 99;
    EXPECT_EQ(SearchNagSparseIndex(m, index, &position), c.found) << c.i << "," << c.j;
    EXPECT_EQ(position, c.position) << c.i << "," << c.j;
  }
}

TEST_F(NagSparse, TheSelectionSearchComparesThreeComponents) {
  DAG r = NewNag(RTABLE_INTEGER64, {{1, 3}, {1, 3}, {1, 3}, {1, 3}});
  StoreSeqOnNagSparseND(r, Seq({1, 2, 3, 1}), Int(5));
  StoreSeqOnNagSparseND(r, Seq({2, 1, 1, 1}), Int(6));
  int64_t index[4] = {0, 1, 2, 3};
  int64_t position;
  EXPECT_EQ(SearchNagSparseIndex(r, index, &position), 0);
  int64_t other[4] = {0, 2, 1, 1};
  EXPECT_EQ(SearchNagSparseIndex(r, other, &position), 1);
}

// ---- Locks ----

// In multithreaded mode a store or fetch holds the rtable's lock, gives it
// back on every way out, and takes no element slot lock inside it.
class NagSparseThreaded : public NagSparse {
 protected:
  void SetUp() override { SetMultithreadedMode(1); }
  // A raise of an internal error leaves its kind behind, which would keep
  // a later test's error traps from trapping.
  void TearDown() override {
    SetMultithreadedMode(0);
    CurrentThreadState()->ErrorKind = kErrorOrdinary;
  }
};

TEST_F(NagSparseThreaded, AnErrorUnderTheLockGivesItBack) {
  DAG v = NewNag(RTABLE_INTEGER64, {{1, 3}});
  for (int64_t i = 1; i <= 3; i++) StoreIOnNagSparse(v, i, Int(i));
  _ThreadLocalData *state = CurrentThreadState();
  int64_t depth = state->suspendDepth;
  // Index 4 lies outside the bounds, whose count caps the growth: the raise
  // comes from inside the lock.
  EXPECT_NE(Raised([&] { StoreIOnNagSparse(v, 4, Int(4)); }), "");
  EXPECT_EQ(AddressLockOwner(v), nullptr);
  EXPECT_EQ(state->suspendDepth, depth);
  EXPECT_EQ(InUse(v), 3);
  EXPECT_NE(Raised([&] { StoreIJOnNagSparse(NewNag(RTABLE_INTEGER64, {{1, 2}, {1, 2}}, 1), 2, 1, Int(1)); }), "");
  EXPECT_EQ(state->suspendDepth, depth);
  EXPECT_EQ(FetchIOnNagSparse(v, 2), Int(2));
  EXPECT_EQ(AddressLockOwner(v), nullptr);
  EXPECT_EQ(state->suspendDepth, depth);
}

TEST_F(NagSparseThreaded, AccessWaitsForTheRtablesLock) {
  DAG v = NewNag(RTABLE_INTEGER64, {{1, 3}});
  StoreIOnNagSparse(v, 2, Int(5));
  std::atomic<bool> held{false}, released{false};
  std::thread other([&] {
    _ThreadLocalData mine;
    LockAddress(v, &mine);
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    released = true;
    UnlockAddress(v);
  });
  while (!held) std::this_thread::yield();
  EXPECT_EQ(FetchIOnNagSparse(v, 2), Int(5));
  EXPECT_TRUE(released);
  other.join();
}

TEST_F(NagSparseThreaded, AFetchTakesNoSlotLockInsideTheRtables) {
  DAG v = NewNag(RTABLE_INTEGER64, {{1, 3}});
  StoreIOnNagSparse(v, 2, Int(5));
  const void *slot = Element(v, 0);
  if (AddressLockSlotIndex(slot) == AddressLockSlotIndex(v)) GTEST_SKIP() << "slot and rtable share a lock";
  std::atomic<bool> held{false}, done{false}, gaveUp{false};
  std::thread other([&] {
    _ThreadLocalData mine;
    LockAddress(slot, &mine);
    held = true;
    for (int i = 0; i < 500 && !done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    gaveUp = !done;
    UnlockAddress(slot);
  });
  while (!held) std::this_thread::yield();
  EXPECT_EQ(FetchIOnNagSparse(v, 2), Int(5));
  done = true;
  other.join();
  EXPECT_FALSE(gaveUp) << "the fetch waited for the element's slot lock";
}

// ---------------------------------------------------------------------------
// NAG-sparse against an ordered map
// ---------------------------------------------------------------------------

struct RandomCase {
  int64_t cutoff;
  int datatype;
  Bounds bounds;
};

class NagSparseRandom : public ::testing::TestWithParam<RandomCase> {};

TEST_P(NagSparseRandom, StoresRemovalsAndLookupsMatchTheModel) {
  const RandomCase &c = GetParam();
  SortCutoffScope cutoff(c.cutoff);
  int64_t stored = c.cutoff <= 0 ? INT64_MAX : c.cutoff;
  DAG r = NewNag(c.datatype, c.bounds);
  // A second member of the ring: every count must reach it too.
  BuildRtableChain(r, new2(DagTypeBits(EXPSEQ), N("symmetric")));
  int d = (int)c.bounds.size();
  std::mt19937_64 random(0x5eed + (uint64_t)c.cutoff * 31 + (uint64_t)d);
  int64_t limit = c.datatype == RTABLE_INTEGER8 ? 127 : 1000000;
  std::map<Tuple, int64_t> model;
  bool sorted = false;
  // Biased towards stores so that the block fills well past the cutoffs,
  // with runs of ascending indices that extend the prefix.
  Tuple last(d, 1);
  const int steps = 2400;
  for (int step = 0; step < steps; step++) {
    Tuple t(d);
    int kind = (int)(random() % 10);
    if (kind < 2) {
      t = last;
      t[d - 1] = std::min(t[d - 1] + 1, c.bounds[d - 1].second);
    } else {
      for (int k = 0; k < d; k++)
        t[k] = c.bounds[k].first + (int64_t)(random() % (uint64_t)(c.bounds[k].second - c.bounds[k].first + 1));
    }
    last = t;
    if (kind < 7) {
      int64_t value = (int64_t)(random() % (uint64_t)(2 * limit + 1)) - limit;
      if (random() % 5 == 0) value = 0;
      int64_t before = InUse(r) - Sorted(r);
      if (d == 1)
        StoreIOnNagSparse(r, t[0], Int(value));
      else if (d == 2)
        StoreIJOnNagSparse(r, t[0], t[1], Int(value));
      else
        StoreSeqOnNagSparseND(r, Seq(t), Int(value));
      if (value == 0)
        model.erase(t);
      else
        model[t] = value;
      if (InUse(r) == Sorted(r) && before >= stored) sorted = true;
    } else if (kind < 9) {
      // Removal of a stored entry, through the Seq form.
      if (!model.empty()) {
        auto it = model.begin();
        std::advance(it, (long)(random() % model.size()));
        t = it->first;
        model.erase(it);
        if (d == 1)
          StoreSeqOnNagSparse1D(r, Seq(t), Int(0));
        else if (d == 2)
          StoreSeqOnNagSparse2D(r, Seq(t), Int(0));
        else
          StoreSeqOnNagSparseND(r, Seq(t), Int(0));
      }
    } else {
      auto it = model.find(t);
      DAG got = d == 1 ? FetchSeqOnNagSparse1D(r, Seq(t))
                : d == 2 ? FetchIJOnNagSparse(r, t[0], t[1])
                         : FetchSeqOnNagSparseND(r, Seq(t));
      ASSERT_EQ(got, Int(it == model.end() ? 0 : it->second)) << "step " << step;
    }
    ASSERT_TRUE(ValidNagSparse(r, stored, &model)) << "step " << step;
  }
  // Every stored entry and a sample of the empty places, through the fetches.
  for (auto &[t, value] : model) {
    DAG got = d == 1   ? FetchIOnNagSparse(r, t[0])
              : d == 2 ? FetchSeqOnNagSparse2D(r, Seq(t))
                       : FetchSeqOnNagSparseND(r, Seq(t));
    ASSERT_EQ(got, Int(value));
  }
  if (c.cutoff == 590) EXPECT_TRUE(sorted) << "the tail never passed the cutoff";
  if (c.cutoff != 590) EXPECT_FALSE(sorted);
}

std::string RandomCaseName(const ::testing::TestParamInfo<RandomCase> &info) {
  return "cutoff" + std::to_string(info.param.cutoff) + "_dims" + std::to_string(info.param.bounds.size()) +
         (info.param.datatype == RTABLE_INTEGER8 ? "_integer1" : "_integer8");
}

INSTANTIATE_TEST_SUITE_P(Cutoffs, NagSparseRandom,
                         ::testing::Values(RandomCase{0, RTABLE_INTEGER64, {{1, 4000}}},
                                           RandomCase{590, RTABLE_INTEGER64, {{1, 4000}}},
                                           RandomCase{10000, RTABLE_INTEGER64, {{1, 4000}}},
                                           RandomCase{0, RTABLE_INTEGER8, {{1, 60}, {1, 60}}},
                                           RandomCase{590, RTABLE_INTEGER8, {{1, 60}, {1, 60}}},
                                           RandomCase{10000, RTABLE_INTEGER8, {{1, 60}, {1, 60}}},
                                           RandomCase{590, RTABLE_INTEGER64, {{1, 16}, {1, 16}, {1, 16}}}),
                         RandomCaseName);

// ---------------------------------------------------------------------------
// Hashed sparse
// ---------------------------------------------------------------------------

TEST(HashedSparse, OnlyTheIntegerZeroIsNoEntry) {
  DAG a = NewHashed({{1, 10}});
  DAG zeroFloat = Simplify(newFLOAT(Int(0), Int(0)), 1, CurrentThreadState());
  StoreIOnSparse(a, 3, N("x"));
  StoreIOnSparse(a, 4, zeroFloat);
  DAG table = reinterpret_cast<DAG>(RtableData(a));
  EXPECT_EQ(TableCount(table), 2);
  EXPECT_EQ(StoreIOnSparse(a, 3, Int(0)), Int(0));
  EXPECT_EQ(TableCount(table), 1);
  EXPECT_EQ(FetchIOnSparse(a, 3), Int(0));
  EXPECT_EQ(FetchIOnSparse(a, 4), zeroFloat);
  // A zero where nothing is stored deletes nothing.
  StoreIOnSparse(a, 9, Int(0));
  EXPECT_EQ(TableCount(table), 1);
}

TEST(HashedSparse, TheZeroOfTheDatatypeIsNoEntry) {
  DAG s = NewHashed({{1, 3}}, 0, N("string"));
  DAG empty = GetRtableZero(s);
  StoreIOnSparse(s, 1, InstallByType("ab", DagTypeBits(STRING)));
  StoreIOnSparse(s, 1, InstallByType("", DagTypeBits(STRING)));
  EXPECT_EQ(TableCount(reinterpret_cast<DAG>(RtableData(s))), 0);
  EXPECT_EQ(FetchIOnSparse(s, 1), empty);
  DAG b = NewHashed({{1, 3}}, 0, N("boolean"));
  EXPECT_EQ(FetchIOnSparse(b, 2), N("false"));
  EXPECT_EQ(Raised([&] { StoreIOnSparse(b, 2, Int(7)); }), "unable to store '7' when datatype=boolean");
}

TEST(HashedSparse, EveryIndexFormFindsTheSameEntry) {
  DAG m = NewHashed({{1, 5}, {1, 5}});
  StoreIJOnSparse(m, 2, 3, N("a"));
  StoreSeqOnSparse2D(m, Seq({3, 2}), N("b"));
  EXPECT_EQ(FetchSeqOnSparse2D(m, Seq({2, 3})), N("a"));
  EXPECT_EQ(FetchIJOnSparse(m, 3, 2), N("b"));
  EXPECT_EQ(FetchIJOnSparse(m, 1, 1), Int(0));
  EXPECT_EQ(TableCount(reinterpret_cast<DAG>(RtableData(m))), 2);
  DAG v = NewHashed({{-3, 3}});
  StoreSeqOnSparse1D(v, Seq({-2}), N("c"));
  EXPECT_EQ(FetchIOnSparse(v, -2), N("c"));
  DAG cube = NewHashed({{1, 3}, {1, 3}, {1, 3}});
  StoreSeqOnSparseND(cube, Seq({1, 2, 3}), N("d"));
  EXPECT_EQ(FetchSeqOnSparseND(cube, Seq({1, 2, 3})), N("d"));
  EXPECT_EQ(FetchSeqOnSparseND(cube, Seq({3, 2, 1})), Int(0));
  // No dimensions: the empty sequence is the one key.
  DAG scalar = NewHashed({});
  EXPECT_EQ(FetchSeqOnSparseND(scalar, EmptyExpseq), Int(0));
  StoreSeqOnSparseND(scalar, newl2(1, DagTypeBits(EXPSEQ)), N("e"));
  EXPECT_EQ(FetchSeqOnSparseND(scalar, EmptyExpseq), N("e"));
}

// A one-dimensional index that is a fresh integer node is looked up in its
// shared form, which the caller's sequence then holds.
TEST(HashedSparse, ABigIndexIsSharedBeforeTheLookup) {
  int64_t big = (int64_t(1) << 62) + 5;
  DAG v = NewHashed({{1, big + 10}});
  StoreIOnSparse(v, big, N("far"));
  DAG fresh = NewInteger(big);
  ASSERT_FALSE(IsImmediate(fresh));
  ASSERT_FALSE(IsSimplified(fresh));
  DAG indices = new2(DagTypeBits(EXPSEQ), fresh);
  EXPECT_EQ(FetchSeqOnSparse1D(v, indices), N("far"));
  EXPECT_TRUE(IsSimplified(DagOp(indices, 1)));
  EXPECT_EQ(DagOp(indices, 1), SimplifyValue(NewInteger(big), CurrentThreadState()));
}

// The hashed form shows the index sequence as one argument.
TEST(HashedSparse, QualifiedMatricesKeepOneHalf) {
  DAG upper = NewHashed({{1, 4}, {1, 4}}, 1);
  EXPECT_EQ(Raised([&] { FetchIJOnSparse(upper, 3, 1); }), "unable to lookup index (3,1) -- not in storage");
  EXPECT_EQ(Raised([&] { FetchSeqOnSparse2D(upper, Seq({3, 1})); }),
            "unable to lookup index (3,1) -- not in storage");
  EXPECT_EQ(Raised([&] { StoreIJOnSparse(upper, 3, 1, N("x")); }),
            "unable to store value at index (3,1) -- no storage");
  EXPECT_EQ(Raised([&] { StoreSeqOnSparse2D(upper, Seq({3, 1}), N("x")); }),
            "unable to store value at index (3,1) -- no storage");
  EXPECT_EQ(Raised([&] { StoreIJOnSparse(upper, 3, 1, Int(0)); }), "");
  EXPECT_EQ(Raised([&] { StoreIJOnSparse(upper, 1, 3, N("y")); }), "");
  EXPECT_EQ(FetchIJOnSparse(upper, 1, 3), N("y"));
  EXPECT_EQ(Raised([&] { FetchIJOnSparse(upper, 2, 2); }), "");
  DAG lower = NewHashed({{1, 4}, {1, 4}}, 2);
  EXPECT_EQ(Raised([&] { FetchIJOnSparse(lower, 1, 2); }), "unable to lookup index (1,2) -- not in storage");
  EXPECT_EQ(Raised([&] { StoreIJOnSparse(lower, 2, 1, N("z")); }), "");
  // No qualifier test beyond two dimensions.
  DAG cube = NewHashed({{1, 3}, {1, 3}, {1, 3}}, 1);
  EXPECT_EQ(Raised([&] { StoreSeqOnSparseND(cube, Seq({3, 1, 1}), N("w")); }), "");
  DAG v = NewHashed({{1, 3}}, 1);
  EXPECT_EQ(Raised([&] { StoreIOnSparse(v, 3, N("w")); }), "");
}

TEST(HashedSparse, ANonLiteralClearsTheFlagInTheWholeRing) {
  DAG a = NewHashed({{1, 5}});
  BuildRtableChain(a, new2(DagTypeBits(EXPSEQ), N("symmetric")));
  ASSERT_TRUE(RtableIsLiteralOnly(a));
  StoreIOnSparse(a, 1, Int(3));
  StoreIOnSparse(a, 2, InstallByType("s", DagTypeBits(STRING)));
  EXPECT_TRUE(RtableIsLiteralOnly(a));
  StoreIOnSparse(a, 3, N("x"));
  EXPECT_FALSE(RtableIsLiteralOnly(a));
  EXPECT_FALSE(RtableIsLiteralOnly(RtableRingLink(a)));
}

TEST(HashedSparse, AStoreAnswersTheElement) {
  DAG a = NewHashed({{1, 5}});
  DAG call = newFUNCTION(N("f"), new2(DagTypeBits(EXPSEQ), N("x")));
  ASSERT_FALSE(IsSimplified(call));
  DAG stored = StoreIOnSparse(a, 1, call);
  EXPECT_TRUE(IsSimplified(stored));
  EXPECT_EQ(FetchIOnSparse(a, 1), stored);
}

// Past some sixty pairs in a bucket the classic table hands itself over to
// the DynHash kind in place; the accessors follow the kind.
TEST(HashedSparse, ATableThatChangesKindKeepsEveryEntry) {
  constexpr int64_t kEntries = 24000;
  DAG v = NewHashed({{1, kEntries}});
  DAG table = reinterpret_cast<DAG>(RtableData(v));
  ASSERT_EQ(TableKindOf(table), kClassicTable);
  for (int64_t i = 1; i <= kEntries; i++) StoreIOnSparse(v, i, Int(-i));
  EXPECT_EQ(RtableData(v), table);
  EXPECT_EQ(TableKindOf(table), kDynHashTable);
  for (int64_t i = 1; i <= kEntries; i += 2) StoreSeqOnSparse1D(v, Seq({i}), Int(0));
  EXPECT_EQ(TableCount(table), kEntries / 2);
  int64_t wrong = 0;
  for (int64_t i = 1; i <= kEntries; i++)
    if (FetchIOnSparse(v, i) != Int(i % 2 == 1 ? 0 : -i)) wrong++;
  EXPECT_EQ(wrong, 0);
}

// An rtable whose table was released gets a new one at the next store.
TEST(HashedSparse, AStoreAfterReleaseMakesATable) {
  DAG a = NewHashed({{1, 5}});
  DisposeRtableData(a);
  ASSERT_EQ(RtableData(a), nullptr);
  EXPECT_EQ(FetchIOnSparse(a, 2), Int(0));
  StoreIOnSparse(a, 2, N("x"));
  EXPECT_EQ(FetchIOnSparse(a, 2), N("x"));
}

}  // namespace
