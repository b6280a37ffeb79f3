// The index walkers against a plain model of each walk: the orders of the
// whole index space, the stored positions of every storage (through the walk
// storage of built-in indexing functions too), sparse keys and entries in
// stored order, the positions a sparse rtable may hold, stops, zero
// dimensions and the reuse of the index sequence.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "numbers/numbers.h"
#include "rtable/bulk/bulk.h"
#include "rtable/rtable_record.h"
#include "rtable/sparse_storage.h"

using namespace builtin_test;

namespace {

typedef std::vector<int64_t> Tuple;
typedef std::vector<Tuple> Tuples;

// Nodes a walk's calls are checked against after it: held in a node that
// the Seen record keeps on the stack, so that no collection takes them.
constexpr Word kHeldNodes = 256;

// What a walk handed to its callback.
struct Seen {
  Tuples tuples;
  std::vector<DAG> nodes;
  std::vector<DAG> kept;  // what Simplify answered, when the callback simplifies
  int64_t stopAt = -1;  // answer 0 at this call (counted from 1)
  int64_t answer = 1;   // otherwise answer this
  bool simplify = false;
  DAG held = newl2(2 * kHeldNodes + 1, DagTypeBits(EXPSEQ));
  void Hold(DAG node) {
    Word used = (Word)(nodes.size() + kept.size());
    if (used <= 2 * kHeldNodes) DagOp(held, used) = node;
  }
};

int64_t Record(void *data, DAG, DAG indices) {
  auto *s = static_cast<Seen *>(data);
  EXPECT_TRUE(IsType(indices, EXPSEQ));
  Tuple t;
  for (Word k = 1; k < DagLength(indices); k++) t.push_back(IntegerValue(DagOp(indices, k)));
  s->tuples.push_back(t);
  s->nodes.push_back(indices);
  s->Hold(indices);
  if (s->simplify) {
    s->kept.push_back(Simplify(indices, 1, CurrentThreadState()));
    s->Hold(s->kept.back());
  }
  if ((int64_t)s->tuples.size() == s->stopAt) return 0;
  return s->answer;
}

typedef int64_t (*Walker)(DAG, RtableIndexCallback, RtableWalkOrder, void *);

Tuples Walk(Walker walker, DAG r, RtableWalkOrder order, int64_t *result = nullptr) {
  Seen s;
  int64_t answer = walker(r, Record, order, &s);
  if (result != nullptr) *result = answer;
  return s.tuples;
}

std::string Text(const Tuples &ts) {
  std::string out;
  for (const Tuple &t : ts) {
    out += out.empty() ? "(" : " (";
    for (size_t k = 0; k < t.size(); k++) out += (k ? "," : "") + std::to_string(t[k]);
    out += ")";
  }
  return out;
}

DAG Make(int datatype, int storage, std::vector<int64_t> bounds, int64_t p1 = -1, int64_t p2 = -1) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeCode = datatype;
  s.storage = storage;
  s.storageParam1 = p1;
  s.storageParam2 = p2;
  s.numDims = (int)bounds.size() / 2;
  return CreateRtable(&s, nullptr, bounds.data(), 0);
}

DAG Evaluate(const std::string &text) { return eval(Parse(text), nullptr, CurrentThreadState()); }

// The model: every tuple inside the bounds in the given order.
Tuples IndexSpace(const std::vector<int64_t> &bounds, RtableWalkOrder order) {
  size_t d = bounds.size() / 2;
  Tuples out;
  for (size_t k = 0; k < d; k++)
    if (bounds[2 * k + 1] < bounds[2 * k]) return out;
  Tuple t(d);
  for (size_t k = 0; k < d; k++) t[k] = bounds[2 * k];
  for (;;) {
    out.push_back(t);
    // Row-major bumps the last index first, column-major the first.
    size_t step = 0;
    for (; step < d; step++) {
      size_t k = order == kRtableRowMajor ? d - 1 - step : step;
      if (t[k] < bounds[2 * k + 1]) {
        t[k]++;
        break;
      }
      t[k] = bounds[2 * k];
    }
    if (step == d) return out;
  }
}

template <class Keep>
Tuples Filtered(const std::vector<int64_t> &bounds, RtableWalkOrder order, Keep keep) {
  Tuples out;
  for (const Tuple &t : IndexSpace(bounds, order))
    if (keep(t)) out.push_back(t);
  return out;
}

class IndexWalkers : public BuiltinTest {};

TEST_F(IndexWalkers, TheWholeIndexSpaceInEitherOrder) {
  DAG m = Make(RTABLE_DAG, RTABLE_RECT, {1, 2, 1, 3});
  EXPECT_EQ(Text(Walk(ForEachRtableIndex, m, kRtableRowMajor)), "(1,1) (1,2) (1,3) (2,1) (2,2) (2,3)");
  EXPECT_EQ(Text(Walk(ForEachRtableIndex, m, kRtableColumnMajor)), "(1,1) (2,1) (1,2) (2,2) (1,3) (2,3)");
  // Any nonzero order counts as column-major.
  EXPECT_EQ(Text(Walk(ForEachRtableIndex, m, 7)), "(1,1) (2,1) (1,2) (2,2) (1,3) (2,3)");
  Tuples cube = Walk(ForEachRtableIndex, Make(RTABLE_DAG, RTABLE_RECT, {0, 1, 0, 1, 0, 1}), kRtableRowMajor);
  ASSERT_EQ(cube.size(), 8u);
  EXPECT_EQ(Text({cube.front(), cube[1], cube.back()}), "(0,0,0) (0,0,1) (1,1,1)");
  // Random bounds of one to five dimensions, some empty, against the model.
  std::mt19937_64 random(47);
  for (int round = 0; round < 200; round++) {
    int d = 1 + (int)(random() % 5);
    std::vector<int64_t> bounds;
    for (int k = 0; k < d; k++) {
      int64_t lower = (int64_t)(random() % 7) - 3;
      bounds.push_back(lower);
      bounds.push_back(lower + (int64_t)(random() % 4) - (round % 9 == 0 ? 1 : 0));
    }
    DAG r = Make(RTABLE_DAG, RTABLE_RECT, bounds);
    for (RtableWalkOrder order : {kRtableRowMajor, kRtableColumnMajor})
      for (Walker walker : {ForEachRtableIndex, ForEachIndexInBounds, ForEachStoredIndex, ForEachSparseIndex}) {
        int64_t result = -1;
        EXPECT_EQ(Text(Walk(walker, r, order, &result)), Text(IndexSpace(bounds, order)))
            << round << " order " << order;
        EXPECT_EQ(result, 1);
      }
  }
}

// The walk of an rtable that is not sparse reads no sparse qualifier: a last
// word of 2 in a 1 x 2 rectangular record is no lower triangle, a band's upper
// width 1 no upper one.
// Sixty-three dimensions, the most a record holds, walk in both orders.
TEST_F(IndexWalkers, RecordsWithoutAQualifierAndTheMostDimensions) {
  DAG row = Make(RTABLE_DAG, RTABLE_RECT, {1, 1, 1, 2});
  row[DagLength(row) - 1] = 2;
  EXPECT_EQ(Text(Walk(ForEachSparseIndex, row, kRtableRowMajor)), "(1,1) (1,2)");
  DAG band = Make(RTABLE_DAG, RTABLE_BAND, {1, 2, 1, 2}, 0, 1);
  EXPECT_EQ(Text(Walk(ForEachSparseIndex, band, kRtableColumnMajor)), "(1,1) (2,1) (1,2) (2,2)");
  std::vector<int64_t> bounds;
  for (int k = 0; k < kRtableMaxDims; k++) {
    bounds.push_back(k % 20 == 0 ? -1 : 3);
    bounds.push_back(3);
  }
  DAG wide = Make(RTABLE_INTEGER8, RTABLE_RECT, bounds);
  ASSERT_EQ(RtableNumDims(wide), kRtableMaxDims);
  for (RtableWalkOrder order : {kRtableRowMajor, kRtableColumnMajor}) {
    Tuples got = Walk(ForEachRtableIndex, wide, order);
    EXPECT_EQ(got.size(), 625u);  // four dimensions of five indices, the rest of one
    EXPECT_EQ(Text(got), Text(IndexSpace(bounds, order)));
  }
}

TEST_F(IndexWalkers, ZeroDimensionsAndEmptyDimensions) {
  DAG r = Make(RTABLE_DAG, RTABLE_RECT, {});
  for (Walker walker : {ForEachRtableIndex, ForEachStoredIndex}) {
    Seen s;
    s.answer = 7;
    EXPECT_EQ(walker(r, Record, kRtableRowMajor, &s), 7);
    ASSERT_EQ(s.nodes.size(), 1u);
    EXPECT_EQ(s.nodes[0], EmptyExpseq);
  }
  Seen none;
  EXPECT_EQ(ForEachIndexInBounds(r, Record, kRtableRowMajor, &none), 1);
  EXPECT_TRUE(none.nodes.empty());
  // Without element data the stored walk makes no call.
  DAG bare = Make(RTABLE_DAG, RTABLE_RECT, {});
  bare[kRtableDataWord] = 0;
  EXPECT_EQ(ForEachStoredIndex(bare, Record, kRtableRowMajor, &none), 1);
  EXPECT_EQ(ForEachRtableIndex(bare, Record, kRtableRowMajor, &none), 1);
  EXPECT_EQ(none.nodes.size(), 1u);
  DAG empty = Make(RTABLE_DAG, RTABLE_RECT, {1, 3, 1, 0, 1, 2});
  for (Walker walker : {ForEachRtableIndex, ForEachIndexInBounds, ForEachStoredIndex, ForEachSparseIndex}) {
    int64_t result = -1;
    EXPECT_TRUE(Walk(walker, empty, kRtableRowMajor, &result).empty());
    EXPECT_EQ(result, 1);
  }
}

// The stored positions of each storage of a 2-D rtable, through its own
// storage code and through the walk storage of a built-in indexing function.
TEST_F(IndexWalkers, StoredPositionsOfEveryTwoDimensionalStorage) {
  struct Case {
    int storage;
    bool (*keep)(int64_t i, int64_t j);
  } cases[] = {
      {RTABLE_RECT, [](int64_t, int64_t) { return true; }},
      {RTABLE_UPPTRI, [](int64_t i, int64_t j) { return i <= j; }},
      {RTABLE_UPPTRIMINUS, [](int64_t i, int64_t j) { return i < j; }},
      {RTABLE_UPPTRIPLUS, [](int64_t i, int64_t j) { return i <= j + 1; }},
      {RTABLE_LOWTRI, [](int64_t i, int64_t j) { return i >= j; }},
      {RTABLE_LOWTRIMINUS, [](int64_t i, int64_t j) { return i > j; }},
      {RTABLE_LOWTRIPLUS, [](int64_t i, int64_t j) { return j <= i + 1; }},
      {RTABLE_DIAG, [](int64_t i, int64_t j) { return i == j; }},
      {RTABLE_EMPTY, [](int64_t, int64_t) { return false; }},
  };
  for (const Case &c : cases)
    for (int64_t m = 0; m <= 5; m++)
      for (int64_t n = 0; n <= 5; n++) {
        std::vector<int64_t> bounds{1, m, 1, n};
        DAG r = Make(RTABLE_FLOAT64, c.storage, bounds);
        if (RtableData(r) == nullptr) continue;
        for (RtableWalkOrder order : {kRtableRowMajor, kRtableColumnMajor}) {
          Tuples want = Filtered(bounds, order, [&](const Tuple &t) { return c.keep(t[0], t[1]); });
          EXPECT_EQ(Text(Walk(ForEachStoredIndex, r, order)), Text(want))
              << "storage " << c.storage << " " << m << " x " << n << " order " << order;
        }
      }
  // Band widths p1 below and p2 above the diagonal.
  for (int64_t m = 1; m <= 5; m++)
    for (int64_t n = 1; n <= 5; n++)
      for (int64_t p1 = 0; p1 < m; p1++)
        for (int64_t p2 = 0; p2 < n; p2++) {
          std::vector<int64_t> bounds{1, m, 1, n};
          DAG r = Make(RTABLE_DAG, RTABLE_BAND, bounds, p1, p2);
          for (RtableWalkOrder order : {kRtableRowMajor, kRtableColumnMajor}) {
            Tuples want = Filtered(bounds, order, [&](const Tuple &t) { return t[0] - t[1] <= p1 && t[1] - t[0] <= p2; });
            EXPECT_EQ(Text(Walk(ForEachStoredIndex, r, order)), Text(want)) << m << " x " << n << " band " << p1 << "," << p2;
          }
        }
}

TEST_F(IndexWalkers, TheOrdersOfTrianglesBandsAndDiagonals) {
  struct Case {
    const char *rtable;
    Walker walker;
    const char *rows, *columns;
  } cases[] = {
      {"rtable(1..3, 1..3, storage = triangular[upper, strict])", ForEachStoredIndex, "(1,2) (1,3) (2,3)",
       "(1,2) (1,3) (2,3)"},
      {"rtable(1..3, 1..3, storage = triangular[lower])", ForEachStoredIndex,
       "(1,1) (2,1) (2,2) (3,1) (3,2) (3,3)", "(1,1) (2,1) (3,1) (2,2) (3,2) (3,3)"},
      {"rtable(1..3, 1..3, storage = sparse[lower])", ForEachSparseIndex, "(1,1) (2,1) (2,2) (3,1) (3,2) (3,3)",
       "(1,1) (2,1) (3,1) (2,2) (3,2) (3,3)"},
      {"rtable(1..2, 1..3, storage = sparse[upper], datatype = float[8])", ForEachSparseIndex,
       "(1,1) (1,2) (1,3) (2,2) (2,3)", "(1,1) (1,2) (2,2) (1,3) (2,3)"},
      {"rtable(1..4, 1..4, storage = band[1, 0])", ForEachStoredIndex, "(1,1) (2,1) (2,2) (3,2) (3,3) (4,3) (4,4)",
       "(1,1) (2,1) (2,2) (3,2) (3,3) (4,3) (4,4)"},
      {"rtable(1..3, 1..4, storage = Hessenberg[upper])", ForEachStoredIndex,
       "(1,1) (1,2) (1,3) (1,4) (2,1) (2,2) (2,3) (2,4) (3,2) (3,3) (3,4)",
       "(1,1) (2,1) (1,2) (2,2) (3,2) (1,3) (2,3) (3,3) (1,4) (2,4) (3,4)"},
      {"rtable(1..3, 1..3, storage = diagonal)", ForEachStoredIndex, "(1,1) (2,2) (3,3)", "(1,1) (2,2) (3,3)"},
      {"rtable(1..2, 1..3, storage = scalar)", ForEachStoredIndex, "(2,3)", "(2,3)"},
      // The walk storage of a built-in indexing function: an upper shape over
      // lower storage walks the upper triangle; symmetric keeps the storage's.
      {"rtable(triangular[upper], 1..3, 1..3, storage = triangular[lower])", ForEachStoredIndex,
       "(1,1) (1,2) (1,3) (2,2) (2,3) (3,3)", "(1,1) (1,2) (2,2) (1,3) (2,3) (3,3)"},
      {"rtable(symmetric, 1..2, 1..2, storage = triangular[lower])", ForEachStoredIndex, "(1,1) (2,1) (2,2)",
       "(1,1) (2,1) (2,2)"},
      {"rtable(symmetric, 1..2, 1..2, storage = rectangular)", ForEachStoredIndex, "(1,1) (1,2) (2,1) (2,2)",
       "(1,1) (2,1) (1,2) (2,2)"},
      // Two indexing functions: every index.
      {"rtable(symmetric, triangular[upper], 1..2, 1..2, storage = triangular[upper])", ForEachStoredIndex,
       "(1,1) (1,2) (2,1) (2,2)", "(1,1) (2,1) (1,2) (2,2)"},
      // No qualifier: every position, stored or not.
      {"rtable(1..2, 1..2, {(2, 1) = 5}, storage = sparse)", ForEachSparseIndex, "(1,1) (1,2) (2,1) (2,2)",
       "(1,1) (2,1) (1,2) (2,2)"},
      // The kept triangle of an Array lies within its bounds.
      {"rtable(0..2, 0..1, storage = sparse[upper])", ForEachSparseIndex, "(0,0) (0,1) (1,1)", "(0,0) (0,1) (1,1)"},
      {"rtable(2..4, 2..4, storage = sparse[lower])", ForEachSparseIndex, "(2,2) (3,2) (3,3) (4,2) (4,3) (4,4)",
       "(2,2) (3,2) (4,2) (3,3) (4,3) (4,4)"},
  };
  for (const Case &c : cases) {
    DAG r = Evaluate(c.rtable);
    ASSERT_TRUE(IsType(r, RTABLE)) << c.rtable;
    EXPECT_EQ(Text(Walk(c.walker, r, kRtableRowMajor)), c.rows) << c.rtable;
    EXPECT_EQ(Text(Walk(c.walker, r, kRtableColumnMajor)), c.columns) << c.rtable;
  }
}

TEST_F(IndexWalkers, DiagonalAndScalarStorageOfAnyRank) {
  // Creation asks for lower bounds 1; the walk reads whatever bounds it finds.
  DAG r = Make(RTABLE_DAG, RTABLE_DIAG, {1, 3, 1, 4, 1, 5});
  ASSERT_NE(RtableData(r), nullptr);
  int64_t bounds[6] = {1, 3, 2, 5, 0, 4};
  for (int w = 0; w < 6; w++) r[kRtableBoundsWord + w] = (Word)bounds[w];
  for (RtableWalkOrder order : {kRtableRowMajor, kRtableColumnMajor})
    EXPECT_EQ(Text(Walk(ForEachStoredIndex, r, order)), "(2,2,2) (3,3,3)");
  DAG none = Make(RTABLE_DAG, RTABLE_DIAG, {1, 3, 1, 3});
  none[kRtableSizeWord] = 0;
  EXPECT_TRUE(Walk(ForEachStoredIndex, none, kRtableRowMajor).empty());
  DAG scalar = Make(RTABLE_DAG, RTABLE_SCALAR, {1, 2, 1, 3});
  Seen s;
  s.answer = 9;
  EXPECT_EQ(ForEachStoredIndex(scalar, Record, kRtableColumnMajor, &s), 9);
  EXPECT_EQ(Text(s.tuples), "(2,3)");
  // An empty dimension: no call, and the walk ran to its end.
  DAG flat = Make(RTABLE_DAG, RTABLE_SCALAR, {1, 2, 1, 3});
  flat[kRtableBoundsWord + 3] = 0;
  Seen never;
  EXPECT_EQ(ForEachStoredIndex(flat, Record, kRtableRowMajor, &never), 1);
  EXPECT_TRUE(never.tuples.empty());
}

// Hashed keys in the table's iteration order, a one-dimensional key in a
// sequence of its own; NAG-sparse entries in stored order, out of order and
// repeated ones as they stand.
TEST_F(IndexWalkers, SparseStorageVisitsItsKeysAndEntriesAsStored) {
  for (const char *text : {"rtable(1..9, {7 = a, 2 = b, 5 = c, 9 = d}, storage = sparse)",
                           "rtable(1..4, 1..4, {(3, 1) = a, (1, 4) = b, (2, 2) = c}, storage = sparse)",
                           "rtable(1..2, 1..2, 1..2, {(2, 1, 2) = a, (1, 1, 1) = b}, storage = sparse)"}) {
    DAG r = Evaluate(text);
    ASSERT_TRUE(RtableIsHashedSparse(r)) << text;
    Tuples want;
    TableIterator it;
    ASSERT_TRUE(StartTableIteration(reinterpret_cast<DAG>(RtableData(r)), &it));
    std::vector<DAG> keys;
    for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
      DAG key = (DAG)pair[0];
      keys.push_back(key);
      Tuple t;
      if (IsType(key, EXPSEQ))
        for (Word k = 1; k < DagLength(key); k++) t.push_back(IntegerValue(DagOp(key, k)));
      else
        t.push_back(IntegerValue(key));
      want.push_back(t);
    }
    for (RtableWalkOrder order : {kRtableRowMajor, kRtableColumnMajor}) {
      Seen s;
      EXPECT_EQ(ForEachStoredIndex(r, Record, order, &s), 1);
      EXPECT_EQ(Text(s.tuples), Text(want)) << text;
      // A sequence key goes out as it is; a one-dimensional one gets its own.
      for (size_t e = 0; e < keys.size() && e < s.nodes.size(); e++) {
        if (IsType(keys[e], EXPSEQ)) EXPECT_EQ(s.nodes[e], keys[e]);
        else EXPECT_NE(s.nodes[e], s.nodes[e == 0 ? 1 : 0]);
      }
    }
  }
  // Entries written straight into the block: out of order, one tuple twice.
  DAG nag = Make(RTABLE_FLOAT64, RTABLE_SPARSE, {1, 4, 1, 4}, 6, 0);
  ASSERT_TRUE(RtableIsNagSparse(nag));
  NagSparseBlock b = ReadNagSparseBlock(nag);
  ASSERT_GE(b.capacity, 4);
  int64_t entries[4][2] = {{3, 1}, {1, 4}, {3, 1}, {2, 2}};
  for (int e = 0; e < 4; e++) {
    b.Index(0, e) = entries[e][0];
    b.Index(1, e) = entries[e][1];
    double v = e + 1.0;
    memcpy(b.Element(e), &v, sizeof v);
  }
  SetRtableRingWord(nag, DagLength(nag) - 2, 4);
  for (RtableWalkOrder order : {kRtableRowMajor, kRtableColumnMajor}) {
    Seen s;
    EXPECT_EQ(ForEachStoredIndex(nag, Record, order, &s), 1);
    EXPECT_EQ(Text(s.tuples), "(3,1) (1,4) (3,1) (2,2)");
    // Every entry a sequence of its own, whether or not it is simplified.
    for (size_t e = 1; e < s.nodes.size(); e++) EXPECT_NE(s.nodes[e], s.nodes[e - 1]);
  }
  // The positions it may hold are every position, stored or not.
  EXPECT_EQ(Walk(ForEachSparseIndex, nag, kRtableRowMajor).size(), 16u);
  DAG empty = Make(RTABLE_FLOAT64, RTABLE_SPARSE, {1, 4}, 6, 0);
  EXPECT_TRUE(Walk(ForEachStoredIndex, empty, kRtableRowMajor).empty());
}

// A callback answering 0 at the third position ends every walk there.
TEST_F(IndexWalkers, AStopEndsTheWalkAtOnce) {
  const char *rtables[] = {
      "rtable(1..3, 1..4)",
      "rtable(1..2, 1..2, 1..3)",
      "rtable(1..4, 1..4, storage = triangular[lower])",
      "rtable(1..4, 1..4, storage = band[1, 1])",
      "rtable(1..4, 1..4, storage = diagonal)",
      "rtable(1..5, {1 = a, 2 = b, 3 = c, 4 = d}, storage = sparse)",
      "rtable(1..5, [1, 2, 3, 4, 5], storage = sparse, datatype = float[8])",
      "rtable(1..4, 1..4, storage = sparse[upper])",
  };
  for (const char *text : rtables) {
    DAG r = Evaluate(text);
    for (Walker walker : {ForEachRtableIndex, ForEachIndexInBounds, ForEachStoredIndex, ForEachSparseIndex})
      for (RtableWalkOrder order : {kRtableRowMajor, kRtableColumnMajor}) {
        if (Walk(walker, r, order).size() < 3) continue;
        Seen s;
        s.stopAt = 3;
        EXPECT_EQ(walker(r, Record, order, &s), 0) << text;
        EXPECT_EQ(s.tuples.size(), 3u) << text;
      }
  }
}

// One node serves the walk unless the callback simplifies it: a node the
// simplifier made shared is never written again, so every kept sequence
// holds its own indices after the walk.
TEST_F(IndexWalkers, TheIndexSequenceIsReusedUntilACallbackSimplifiesIt) {
  const char *rtables[] = {"rtable(1..3, 1..4)", "rtable(1..2, 1..2, 1..3)", "rtable(1..4, 1..4, storage = band[1, 0])",
                           "rtable(1..4, 1..4, storage = sparse[upper])", "rtable(1..6)",
                           "rtable(1..3, 1..3, storage = triangular[lower, strict])"};
  int64_t offset = 0;
  for (const char *text : rtables)
    for (Walker walker : {ForEachRtableIndex, ForEachStoredIndex, ForEachSparseIndex})
      for (RtableWalkOrder order : {kRtableRowMajor, kRtableColumnMajor}) {
        // Bounds no walk has visited yet: the simplifier shares the very node
        // it is handed rather than an equal one it has already.
        DAG r = Evaluate(text);
        offset += 100;
        for (int k = 1; k <= RtableNumDims(r); k++) {
          r[kRtableBoundsWord + 2 * (k - 1)] += offset;
          r[kRtableBoundsWord + 2 * (k - 1) + 1] += offset;
        }
        int storage = RtableStorageCodeOf(r);
        if (storage != RTABLE_RECT && storage != RTABLE_SPARSE && storage != RTABLE_BAND) continue;
        Seen plain;
        walker(r, Record, order, &plain);
        if (plain.nodes.size() < 2) continue;  // the stored walk of an empty sparse rtable
        for (DAG node : plain.nodes) EXPECT_EQ(node, plain.nodes[0]) << text;
        for (int k = 1; k <= RtableNumDims(r); k++) {
          r[kRtableBoundsWord + 2 * (k - 1)] += 50;
          r[kRtableBoundsWord + 2 * (k - 1) + 1] += 50;
        }
        Seen kept;
        kept.simplify = true;
        walker(r, Record, order, &kept);
        ASSERT_EQ(kept.kept.size(), kept.tuples.size());
        for (size_t e = 0; e < kept.kept.size(); e++) {
          DAG node = kept.kept[e];
          EXPECT_TRUE(IsSimplified(node));
          EXPECT_EQ(node, kept.nodes[e]) << text << ": shared as handed over";
          for (size_t k = 0; k < kept.tuples[e].size(); k++)
            EXPECT_EQ(IntegerValue(DagOp(node, k + 1)), kept.tuples[e][k]) << text;
        }
      }
}

// Indices at the end of the 64-bit range end the walk (no step past the
// upper bound) and go out as integers beyond the immediate range.
TEST_F(IndexWalkers, BoundsAtTheEndOfTheWordRange) {
  DAG r = Evaluate("rtable(9223372036854775805..9223372036854775807, 1..2, storage = rectangular)");
  for (RtableWalkOrder order : {kRtableRowMajor, kRtableColumnMajor}) {
    Tuples t = Walk(ForEachRtableIndex, r, order);
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t.back(), (Tuple{INT64_MAX, 2}));
  }
  DAG s = Evaluate("rtable(9223372036854775806..9223372036854775807, 9223372036854775806..9223372036854775807, "
                   "storage = sparse[lower])");
  EXPECT_EQ(Text(Walk(ForEachSparseIndex, s, kRtableRowMajor)),
            "(9223372036854775806,9223372036854775806) (9223372036854775807,9223372036854775806) "
            "(9223372036854775807,9223372036854775807)");
}

// A long walk answers a pending interrupt within a few thousand positions.
TEST_F(IndexWalkers, ALongWalkAnswersAnInterrupt) {
  DAG r = Make(RTABLE_INTEGER8, RTABLE_RECT, {1, 1000, 1, 1000});
  for (Walker walker : {ForEachRtableIndex, ForEachStoredIndex, ForEachSparseIndex}) {
    int64_t calls = 0;
    SetEventBits(kEventInterrupt);
    std::string message = Raised([&] {
      walker(
          r, [](void *n, DAG, DAG) -> int64_t { return ++*static_cast<int64_t *>(n) > 0; }, kRtableRowMajor, &calls);
    });
    ClearEventBits(kEventInterrupt);
    CurrentThreadState()->ErrorKind = kErrorOrdinary;
    EXPECT_EQ(message, "interrupted");
    EXPECT_LT(calls, 10000);
  }
}

}  // namespace
