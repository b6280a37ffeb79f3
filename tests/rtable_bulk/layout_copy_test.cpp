// The copy between layouts against an element-by-element copy through the
// accessors, over random pairs of datatype, storage, order, shape and bounds,
// with the road each pair took logged; then the roads one by one where the
// random pairs cannot show what they must do.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "element_walk_support.h"
#include "eval/errors.h"
#include "rtable/bulk/layout_copy.h"
#include "rtable/bulk/nag_sparse.h"
#include "rtable/bulk/rect_to_sparse.h"
#include "rtable/index_checks.h"
#include "rtable/rtable_messages.h"
#include "rtable/sparse_storage.h"

namespace {

using namespace walk_test;

class LayoutCopy : public builtin_test::BuiltinTest {};

// ---- Records ----

struct Kind {
  int code;
  // 0: the code's own datatype expression; 1: `anything` (a record whose code
  // and expression disagree, as results made from a code alone are); 2: sfloat.
  int expression;
};

DAG ExpressionOf(const Kind &k) {
  if (k.expression == 1) return naminstall("anything");
  if (k.expression == 2) return naminstall("sfloat");
  return MakeRtableDatatypeExpr(k.code, naminstall("anything"), false);
}

struct Shape {
  const char *name;
  int storage;
  int64_t p1, p2;
  bool cOrder;
};

DAG MakeRecord(const Kind &k, const Shape &s, const std::vector<int64_t> &bounds) {
  RtableSettings settings;
  InitRtableSettings(&settings);
  settings.datatypeCode = k.code;
  settings.datatypeExpr = ExpressionOf(k);
  settings.storage = s.storage;
  settings.storageParam1 = s.p1;
  settings.storageParam2 = s.p2;
  settings.order = s.cOrder ? RTABLE_C : RTABLE_FORTRAN;
  settings.subtype = bounds.size() == 4 && bounds[0] == 1 && bounds[2] == 1 ? RTABLE_MATRIX : RTABLE_ARRAY;
  settings.numDims = (int)bounds.size() / 2;
  std::vector<int64_t> b = bounds;
  return CreateRtable(&settings, nullptr, b.data(), 0);
}

Datatype DatatypeOf(const Kind &k) { return Datatype{k.code, k.expression == 2 ? "sfloat" : nullptr, ""}; }

std::string Trapped(DAG r, DAG indices, RtableFetchSeqAccessor fetch) {
  DAG v = nullptr;
  std::string error = builtin_test::Raised([&] { v = fetch(r, indices); });
  return error.empty() ? Text(v) : "error: " + error;
}

// Every value of an rtable over its whole index space, by the rtable's own
// fetch ("error: ..." where it refuses).
std::vector<std::string> AllValues(DAG r) {
  struct Out {
    std::vector<std::string> values;
    RtableFetchSeqAccessor fetch;
  } out{{}, nullptr};
  SelectRtableFetchSeq(r, &out.fetch);
  ForEachRtableIndex(
      r,
      [](void *o, DAG rt, DAG indices) -> int64_t {
        auto *p = static_cast<Out *>(o);
        p->values.push_back(Trapped(rt, indices, p->fetch));
        return 1;
      },
      kRtableRowMajor, &out);
  return out.values;
}

// The reference: every place the destination holds, stored through its own
// accessor with the source's value fetched through the source's (the
// swapped index when transposed), the fill outside the source's bounds,
// nothing at all where there is neither.
void ReferenceCopy(DAG destination, DAG source, bool transposed, DAG fill) {
  struct Ref {
    DAG source, fill;
    bool transposed;
    RtableFetchSeqAccessor fetch;
    RtableStoreSeqAccessor store;
  } ref{source, fill, transposed, nullptr, nullptr};
  SelectRtableFetchSeq(source, &ref.fetch);
  // A sparse[upper] or sparse[lower] source answers zero outside its triangle.
  if (RtableIsNagSparse(source) && RtableSparseQualifier(source) != 0) ref.fetch = FetchSeqOnNagSparseND;
  SelectRtableStoreSeq(destination, &ref.store);
  auto visit = [](void *r, DAG rt, DAG indices) -> int64_t {
    auto *p = static_cast<Ref *>(r);
    DAG from = p->transposed ? new3(DagTypeBits(EXPSEQ), DagOp(indices, 2), DagOp(indices, 1)) : indices;
    DAG value = p->fill;
    if (DagLength(from) == (Word)RtableNumDims(p->source) + 1 && IsIndexInRtableBounds(p->source, from))
      value = p->fetch(p->source, from);
    if (value != nullptr) p->store(rt, indices, value);
    return 1;
  };
  if (IsSparseStorageCode(RtableStorageCodeOf(destination))) ForEachSparseIndex(destination, visit, kRtableRowMajor, &ref);
  else ForEachStoredIndex(destination, visit, kRtableRowMajor, &ref);
}

// ---- Random pairs ----

const std::vector<Shape> &Shapes(int d) {
  static const std::vector<Shape> one = {{"rectangular", RTABLE_RECT, -1, -1, false},
                                         {"sparse", RTABLE_SPARSE, 4, 0, false}};
  static const std::vector<Shape> two = {
      {"rectangular", RTABLE_RECT, -1, -1, false},      {"rectangular C_order", RTABLE_RECT, -1, -1, true},
      {"rectangular", RTABLE_RECT, -1, -1, false},      {"rectangular C_order", RTABLE_RECT, -1, -1, true},
      {"triangular[upper]", RTABLE_UPPTRI, -1, -1, false}, {"triangular[lower] C_order", RTABLE_LOWTRI, -1, -1, true},
      {"band[1,1]", RTABLE_BAND, 1, 1, false},          {"band[1,1] C_order", RTABLE_BAND, 1, 1, true},
      {"band[0,2]", RTABLE_BAND, 0, 2, false},          {"band[3,3]", RTABLE_BAND, 3, 3, false},
      {"diagonal", RTABLE_DIAG, -1, -1, false},         {"sparse", RTABLE_SPARSE, 5, 0, false},
      {"sparse", RTABLE_SPARSE, 0, 0, false},           {"sparse[upper]", RTABLE_SPARSE, 5, 1, false},
      {"sparse[lower] C_order", RTABLE_SPARSE, 5, 2, true}};
  static const std::vector<Shape> three = {{"rectangular", RTABLE_RECT, -1, -1, false},
                                           {"rectangular C_order", RTABLE_RECT, -1, -1, true},
                                           {"sparse", RTABLE_SPARSE, 6, 0, false}};
  return d == 1 ? one : d == 2 ? two : three;
}

Kind RandomKind(std::mt19937_64 &random) {
  Kind k{int(random() % (kRtableMaxDatatypeCode + 1)), 0};
  if (k.code == RTABLE_DAG) k.expression = random() % 3 == 0 ? 2 : 1;
  else if (random() % 10 < 3) k.expression = 1;
  return k;
}

struct Pair {
  Kind from, to;
  Shape fromShape, toShape;
  std::vector<int64_t> fromBounds, toBounds;
  bool transposed;
  int fill;  // 0 the integer 0, 1 a nonzero value, 2 none
  std::string Describe() const {
    auto bounds = [](const std::vector<int64_t> &b) {
      std::string s;
      for (size_t k = 0; k < b.size(); k += 2) s += (k ? "," : "") + std::to_string(b[k]) + ".." + std::to_string(b[k + 1]);
      return s;
    };
    auto kind = [](const Kind &k) { return std::to_string(k.code) + "/" + "oas"[k.expression]; };
    return std::string(fromShape.name) + " " + kind(from) + " [" + bounds(fromBounds) + "] -> " + toShape.name + " " +
           kind(to) + " [" + bounds(toBounds) + "]" + (transposed ? " transposed" : "") + " fill " +
           std::to_string(fill);
  }
};

bool Inside(const std::vector<int64_t> &inner, const std::vector<int64_t> &outer) {
  for (size_t k = 0; k < inner.size(); k += 2)
    if (inner[k] < outer[k] || inner[k + 1] > outer[k + 1]) return false;
  return true;
}

Pair RandomPair(std::mt19937_64 &random) {
  Pair p;
  int d = int(random() % 10);
  d = d < 2 ? 1 : d < 9 ? 2 : 3;
  const auto &shapes = Shapes(d);
  p.fromShape = shapes[random() % shapes.size()];
  p.toShape = random() % 3 == 0 ? p.fromShape : shapes[random() % shapes.size()];
  p.from = RandomKind(random);
  p.to = random() % 2 ? p.from : RandomKind(random);
  if (d == 2 && random() % 8 == 0) {
    // Both sparse with codes that disagree with their expressions: hashed
    // into NAG-sparse of one storage code, and NAG-sparse into hashed.
    p.fromShape = p.toShape = Shape{"sparse", RTABLE_SPARSE, 5, 0, false};
    p.from = Kind{RTABLE_DAG, 1};
    p.to = Kind{RTABLE_INTEGER8 + int(random() % 7), 1};
    if (random() % 2) std::swap(p.from, p.to);
  }
  // A hashed sparse[upper] or sparse[lower] source refuses reads outside its
  // triangle through its accessor, which the reference asks; its own case
  // tells what the copy does with it.
  if (p.fromShape.storage == RTABLE_SPARSE && p.fromShape.p2 > 0 && p.from.code == RTABLE_DAG) p.from.expression = 2;
  bool square = p.fromShape.storage != RTABLE_RECT && p.fromShape.storage != RTABLE_SPARSE;
  square = square || (p.toShape.storage != RTABLE_RECT && p.toShape.storage != RTABLE_SPARSE);
  square = square || (d == 2 && (p.fromShape.p2 > 0 || p.toShape.p2 > 0));
  // Sparse rtables of numbers start every dimension at 1.
  bool sparse = p.fromShape.storage == RTABLE_SPARSE || p.toShape.storage == RTABLE_SPARSE;
  int64_t lower = random() % 4 == 0 && !sparse ? int64_t(random() % 3) - 1 : 1;
  int64_t n = 1 + int64_t(random() % 4);
  for (int k = 0; k < d; k++) {
    int64_t extent = square ? n : 1 + int64_t(random() % 4);
    p.fromBounds.push_back(square ? 1 : lower);
    p.fromBounds.push_back((square ? 1 : lower) + extent - 1);
  }
  p.transposed = d == 2 && random() % 5 == 0;
  if (p.transposed && random() % 2) p.toShape = p.fromShape, p.to = p.from;
  p.toBounds = p.fromBounds;
  if (p.transposed) std::swap(p.toBounds[0], p.toBounds[2]), std::swap(p.toBounds[1], p.toBounds[3]);
  if (!square) {
    switch (random() % 6) {
      case 0: p.toBounds.back() += 1 + int64_t(random() % 2); break;  // a longer last dimension
      case 1:
        for (size_t k = 1; k < p.toBounds.size(); k += 2) p.toBounds[k] += int64_t(random() % 2);
        break;
      case 2:
        if (p.toBounds[1] > p.toBounds[0]) p.toBounds[1]--;  // a shorter first dimension
        break;
      case 3:
        if (!sparse)
          for (size_t k = 0; k < p.toBounds.size(); k++) p.toBounds[k] -= 1;  // shifted
        break;
      default: break;
    }
  }
  p.fill = int(random() % 5);
  p.fill = p.fill < 2 ? 0 : p.fill < 4 ? 1 : 2;
  std::vector<int64_t> covered = p.fromBounds;
  if (p.transposed) std::swap(covered[0], covered[2]), std::swap(covered[1], covered[3]);
  if (p.fill == 2 && !Inside(p.toBounds, covered)) p.fill = 0;
  return p;
}

// A NAG-sparse destination keeps its layout's invariants.
void ExpectValid(DAG r, const std::string &what) {
  if (!RtableIsNagSparse(r)) return;
  EXPECT_TRUE(ValidNagSparse(r)) << what;
  EXPECT_EQ(ValidateNagSparseRtable(r), "") << what;
}

TEST_F(LayoutCopy, RandomPairsAgreeWithTheAccessorCopyOnEveryRoad) {
  std::mt19937_64 random(20261229);
  std::map<std::string, int> roads;
  int errors = 0;
  constexpr int kPairs = 4000;
  for (int n = 0; n < kPairs; n++) {
    Pair p = RandomPair(random);
    std::string what = p.Describe();
    DAG source = MakeRecord(p.from, p.fromShape, p.fromBounds);
    FillRandomly(source, DatatypeOf(p.from), random);
    DAG fill = p.fill == 0 ? ImmediateInt(0) : p.fill == 1 ? ValueOf(RandomValueText(DatatypeOf(p.to), random)) : nullptr;
    DAG destination = MakeRecord(p.to, p.toShape, p.toBounds);
    DAG reference = MakeRecord(p.to, p.toShape, p.toBounds);
    std::vector<std::string> before = StorageOrderTexts(source);
    Word flags = RtableFlags(source);
    std::string expectedError = builtin_test::Raised([&] { ReferenceCopy(reference, source, p.transposed, fill); });
    std::string name = "raised";
    std::string error = builtin_test::Raised(
        [&] { name = LayoutCopyRoadName(CopyRtableDataByRoad(destination, source, p.transposed, fill)); });
    roads[name]++;
    what += " by " + name;
    EXPECT_EQ(StorageOrderTexts(source), before) << what;
    EXPECT_EQ(RtableFlags(source), flags) << what;
    ExpectValid(destination, what);
    if (!expectedError.empty() || !error.empty()) {
      errors++;
      EXPECT_EQ(expectedError.empty(), error.empty()) << what << ": expected '" << expectedError << "', raised '" << error << "'";
      continue;
    }
    std::vector<std::string> got = AllValues(destination), expected = AllValues(reference);
    if (RtableIsHashedSparse(destination)) {
      // A hashed table keeps no zero entries from a NAG-sparse source, whose
      // unstored places the reference stores as the datatype's zero.
      for (auto *values : {&got, &expected})
        for (auto &v : *values)
          if (v == "0." || v == "0.*I" || v == "0.+0.*I") v = "0";
    }
    EXPECT_EQ(got, expected) << what;
  }
  std::cout << "[ roads    ] " << errors << " of " << kPairs << " pairs raised;";
  for (const auto &[name, count] : roads) std::cout << " " << name << " " << count << ";";
  std::cout << "\n";
  // Every road a plain pair of ordinary records can take was taken.
  for (const char *name : {"raw block", "transposed block", "index vectors", "hash table", "hash transposed",
                           "convert block", "convert entries", "NAG to hashed", "hashed to NAG", "hashed store",
                           "NAG to rect", "rect to sparse", "position walk", "qualified sparse", "accessor walk"})
    EXPECT_GT(roads[name], 0) << name;
}


// ---- The roads one by one ----

const Shape kRect{"rectangular", RTABLE_RECT, -1, -1, false};
const Shape kRectC{"rectangular C_order", RTABLE_RECT, -1, -1, true};
const Shape kSparse{"sparse", RTABLE_SPARSE, 6, 0, false};
const Kind kFloat{RTABLE_FLOAT64, 0}, kInteger{RTABLE_INTEGER32, 0}, kAnything{RTABLE_DAG, 1};

void Set(DAG r, std::vector<int64_t> index, const char *value) { StoreRtableSeq(r, IndexSeq(index), ValueOf(value)); }
std::string Get(DAG r, std::vector<int64_t> index) {
  DAG v = nullptr;
  std::string error = builtin_test::Raised([&] { v = FetchRtableSeq(r, IndexSeq(index)); });
  return error.empty() ? Text(v) : "-";
}
std::string RoadOf(DAG destination, DAG source, int transposed, DAG fill) {
  std::string name;
  std::string error = builtin_test::Raised(
      [&] { name = LayoutCopyRoadName(CopyRtableDataByRoad(destination, source, transposed, fill)); });
  return error.empty() ? name : "error: " + error;
}
// The values row by row, "|" between rows of a Matrix.
std::string Rows(DAG r) {
  std::string out;
  for (int64_t i = RtableLowerBound(r, 1); i <= RtableUpperBound(r, 1); i++) {
    if (i > RtableLowerBound(r, 1)) out += "|";
    for (int64_t j = RtableLowerBound(r, 2); j <= RtableUpperBound(r, 2); j++)
      out += (j > RtableLowerBound(r, 2) ? " " : "") + Get(r, {i, j});
  }
  return out;
}
DAG Matrix2x2(const Kind &k, const Shape &s) {
  DAG r = MakeRecord(k, s, {1, 2, 1, 2});
  Set(r, {1, 1}, "1"), Set(r, {1, 2}, "2"), Set(r, {2, 1}, "3"), Set(r, {2, 2}, "4");
  return r;
}

TEST_F(LayoutCopy, ALongerLastDimensionOfFortranOrderTakesTheBlockAndTheFill) {
  DAG source = Matrix2x2(kFloat, kRect);
  DAG destination = MakeRecord(kFloat, kRect, {1, 2, 1, 3});
  EXPECT_EQ(RoadOf(destination, source, 0, ValueOf("9")), "raw block");
  EXPECT_EQ(Rows(destination), "1. 2. 9.|3. 4. 9.");
  // The same shapes in C_order take the general road to the same values.
  DAG c = Matrix2x2(kFloat, kRectC);
  DAG target = MakeRecord(kFloat, kRectC, {1, 2, 1, 3});
  EXPECT_EQ(RoadOf(target, c, 0, ValueOf("9")), "position walk");
  EXPECT_EQ(Rows(target), "1. 2. 9.|3. 4. 9.");
  // Without a fill the places beyond the source keep what they hold.
  DAG kept = MakeRecord(kFloat, kRect, {1, 2, 1, 3});
  Set(kept, {1, 3}, "7");
  EXPECT_EQ(RoadOf(kept, source, 0, nullptr), "position walk");
  EXPECT_EQ(Rows(kept), "1. 2. 7.|3. 4. 0.");
  DAG longer = MakeRecord(kInteger, kRect, {1, 2, 1, 3});
  Set(longer, {2, 3}, "5");
  EXPECT_EQ(RoadOf(longer, Matrix2x2(kInteger, kRect), 0, nullptr), "position walk");
  EXPECT_EQ(Rows(longer), "1 2 0|3 4 5");
}

TEST_F(LayoutCopy, ASparseSourceFitsALargerDestinationOnlyWithAZeroFill) {
  DAG source = MakeRecord(kFloat, kSparse, {1, 2, 1, 2});
  Set(source, {1, 2}, "3"), Set(source, {2, 1}, "-1");
  DAG destination = MakeRecord(kFloat, kRect, {1, 3, 1, 3});
  EXPECT_EQ(RoadOf(destination, source, 0, ImmediateInt(0)), "NAG to rect");
  EXPECT_EQ(Rows(destination), "0. 3. 0.|-1. 0. 0.|0. 0. 0.");
  DAG filled = MakeRecord(kFloat, kRect, {1, 3, 1, 3});
  EXPECT_EQ(RoadOf(filled, source, 0, ValueOf("5")), "accessor walk");
  EXPECT_EQ(Rows(filled), "0. 3. 5.|-1. 0. 5.|5. 5. 5.");
  // Of two entries of one tuple the earlier one's element remains.
  DAG twice = MakeRecord(kInteger, kSparse, {1, 2});
  Set(twice, {1}, "4"), Set(twice, {2}, "6");
  ReadNagSparseBlock(twice).Index(0, 1) = 1;
  DAG target = MakeRecord(kInteger, kRect, {1, 2});
  EXPECT_EQ(RoadOf(target, twice, 0, ImmediateInt(0)), "NAG to rect");
  EXPECT_EQ(Get(target, {1}), "4");
}

TEST_F(LayoutCopy, AnEmptyDenseSourceChangesNothingAndEvaluatesNothing) {
  DAG source = MakeRecord(kAnything, kRect, {1, 0});
  SetRtableRingPendingEval(source, true);
  DAG destination = MakeRecord(kAnything, kRect, {1, 0});
  EXPECT_EQ(RoadOf(destination, source, 0, ImmediateInt(0)), "unchanged");
  EXPECT_FALSE(RtableIsPendingEval(destination));
}

TEST_F(LayoutCopy, AnRtableCopiedOntoItselfOrItsBlockIsUnchanged) {
  DAG A = Matrix2x2(kInteger, kRect);
  EXPECT_EQ(RoadOf(A, A, 1, ImmediateInt(0)), "unchanged");
  DAG shared = CopyRtableRecord(A, false);
  ASSERT_EQ(RtableData(shared), RtableData(A));
  EXPECT_EQ(RoadOf(shared, A, 1, ImmediateInt(0)), "unchanged");
  EXPECT_EQ(Rows(A), "1 2|3 4");
}

TEST_F(LayoutCopy, HashedZerosStayAsEntriesAndNagZerosLeaveTheTable) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG hashed = MakeRecord(kAnything, kSparse, {1, 2, 1, 2});
  if (RtableData(hashed) == nullptr) AllocateRtableData(hashed);
  DAG table = static_cast<DAG>(RtableData(hashed));
  TableReplace(table, (Word)Simplify(IndexSeq({1, 2}), 1, state), (Word)ImmediateInt(0));
  TableReplace(table, (Word)Simplify(IndexSeq({2, 1}), 1, state), (Word)ImmediateInt(5));
  // A NAG-sparse record of code integer[4] whose expression is anything.
  DAG nag = MakeRecord(Kind{RTABLE_INTEGER32, 1}, kSparse, {1, 2, 1, 2});
  EXPECT_EQ(RoadOf(nag, hashed, 0, ImmediateInt(0)), "hashed to NAG");
  EXPECT_EQ(RtableSparseInUse(nag), 2);
  EXPECT_EQ(RtableSparseSorted(nag), 0);
  EXPECT_EQ(Rows(nag), "0 0|5 0");
  ExpectValid(nag, "hashed to NAG");
  DAG back = MakeRecord(kAnything, kSparse, {1, 2, 1, 2});
  // The key of a skipped zero may be shared: it must outlive the copy.
  DAG shared = Simplify(IndexSeq({1, 2}), 1, state);
  EXPECT_EQ(RoadOf(back, nag, 0, ImmediateInt(0)), "NAG to hashed");
  EXPECT_EQ(TableCount(static_cast<DAG>(RtableData(back))), 1);
  EXPECT_EQ(Rows(back), "0 0|5 0");
  EXPECT_EQ(Text(shared), "1, 2");
  EXPECT_EQ(Simplify(IndexSeq({1, 2}), 1, state), shared);
}

TEST_F(LayoutCopy, ATransposedNagCopyIsSortedAndAPlainOneKeepsTheSourceOrder) {
  DAG source = MakeRecord(kFloat, kSparse, {1, 2, 1, 3});
  // Two sorted entries and an unsorted tail, written as a writer leaves them.
  const int64_t tuples[5][2] = {{1, 1}, {1, 3}, {2, 3}, {1, 2}, {2, 1}};
  const double values[5] = {3, 1, 4, 5, 2};
  NagSparseBlock b = ReadNagSparseBlock(source);
  for (int e = 0; e < 5; e++) {
    b.Index(0, e) = tuples[e][0], b.Index(1, e) = tuples[e][1];
    memcpy(b.Element(e), &values[e], sizeof(double));
  }
  source[DagLength(source) - 2] = 5;
  source[DagLength(source) - 3] = 2;
  ExpectValid(source, "source");
  DAG plain = MakeRecord(kFloat, kSparse, {1, 2, 1, 3});
  EXPECT_EQ(RoadOf(plain, source, 0, ImmediateInt(0)), "index vectors");
  EXPECT_EQ(RtableSparseSorted(plain), RtableSparseSorted(source));
  EXPECT_EQ(StorageOrderTexts(plain), StorageOrderTexts(source));
  ExpectValid(plain, "plain");
  DAG swapped = MakeRecord(kFloat, kSparse, {1, 3, 1, 2});
  EXPECT_EQ(RoadOf(swapped, source, 1, ImmediateInt(0)), "index vectors");
  EXPECT_EQ(RtableSparseSorted(swapped), 5);
  EXPECT_EQ(Rows(swapped), "3. 2.|5. 0.|1. 4.");
  ExpectValid(swapped, "transposed");
  // A destination of a smaller block gets a new one of the source's size.
  DAG small = MakeRecord(kFloat, Shape{"sparse", RTABLE_SPARSE, 1, 0, false}, {1, 2, 1, 3});
  EXPECT_EQ(RoadOf(small, source, 0, ImmediateInt(0)), "index vectors");
  EXPECT_EQ(RtableStorageSize(small), RtableStorageSize(source));
  EXPECT_EQ(Rows(small), Rows(source));
}

TEST_F(LayoutCopy, TransposedRectangularBlocksMoveEachElementInBothOrders) {
  for (const Shape &shape : {kRect, kRectC}) {
    DAG source = MakeRecord(kInteger, shape, {1, 3, 1, 5});
    for (int64_t i = 1; i <= 3; i++)
      for (int64_t j = 1; j <= 5; j++) StoreRtableSeq(source, IndexSeq({i, j}), ImmediateInt(10 * i + j));
    DAG destination = MakeRecord(kInteger, shape, {1, 5, 1, 3});
    EXPECT_EQ(RoadOf(destination, source, 1, ImmediateInt(0)), "transposed block") << shape.name;
    for (int64_t i = 1; i <= 3; i++)
      for (int64_t j = 1; j <= 5; j++) EXPECT_EQ(Get(destination, {j, i}), std::to_string(10 * i + j)) << shape.name;
  }
}

TEST_F(LayoutCopy, PendingEntriesAreEvaluatedInTheDestination) {
  Evaluated("lc1 := 7");
  DAG source = MakeRecord(kAnything, kRect, {1, 2});
  static_cast<DAG *>(RtableData(source))[0] = naminstall("lc1");
  static_cast<DAG *>(RtableData(source))[1] = naminstall("lc2");
  // Names went in behind the accessors' back: the record must say so.
  SetRtableRingLiteralOnly(source, false);
  SetRtableRingPendingEval(source, true);
  DAG destination = MakeRecord(kAnything, kRect, {1, 2});
  EXPECT_EQ(RoadOf(destination, source, 0, ImmediateInt(0)), "raw block");
  EXPECT_EQ(Get(destination, {1}), "7");
  EXPECT_EQ(Get(destination, {2}), "lc2");
  EXPECT_FALSE(RtableIsPendingEval(destination));
  EXPECT_TRUE(RtableIsPendingEval(source));
  EXPECT_EQ(Text(static_cast<DAG *>(RtableData(source))[0]), "lc1");
  Evaluated("unassign('lc1')");
}

TEST_F(LayoutCopy, RoadsThatNeedTheWholeIndexSpaceAreNotTakenWithoutIt) {
  // Band rows of other widths: no raw copy.
  DAG band = MakeRecord(kFloat, Shape{"band[1,1]", RTABLE_BAND, 1, 1, false}, {1, 3, 1, 3});
  Set(band, {2, 1}, "4"), Set(band, {1, 2}, "5");
  DAG narrower = MakeRecord(kFloat, Shape{"band[0,1]", RTABLE_BAND, 0, 1, false}, {1, 3, 1, 3});
  EXPECT_EQ(RoadOf(narrower, band, 0, ImmediateInt(0)), "accessor walk");
  EXPECT_EQ(Get(narrower, {1, 2}), "5.");
  // A wider band reads the source where it keeps nothing: its accessor's error.
  DAG wider = MakeRecord(kFloat, Shape{"band[2,2]", RTABLE_BAND, 2, 2, false}, {1, 3, 1, 3});
  EXPECT_EQ(RoadOf(wider, band, 0, ImmediateInt(0)), "error: unable to lookup index (1, 3) -- not in storage");
  DAG equal = MakeRecord(kFloat, Shape{"band[1,1]", RTABLE_BAND, 1, 1, false}, {1, 3, 1, 3});
  EXPECT_EQ(RoadOf(equal, band, 0, ImmediateInt(0)), "raw block");
  EXPECT_EQ(Rows(equal), "0. 5. -|4. 0. 0.|- 0. 0.");
  // A triangle read outside its storage is the accessor's error, not the fill.
  DAG upper = MakeRecord(kFloat, Shape{"triangular[upper]", RTABLE_UPPTRI, -1, -1, false}, {1, 2, 1, 2});
  Set(upper, {1, 2}, "6");
  DAG full = MakeRecord(kFloat, kRectC, {1, 2, 1, 2});
  EXPECT_EQ(RoadOf(full, upper, 0, ImmediateInt(0)).substr(0, 30), "error: unable to lookup index ");
  // A destination keeping only a triangle takes only what its triangle holds.
  DAG dense = Matrix2x2(kFloat, kRect);
  DAG kept = MakeRecord(kFloat, Shape{"sparse[upper]", RTABLE_SPARSE, 4, 1, false}, {1, 2, 1, 2});
  EXPECT_EQ(RoadOf(kept, dense, 0, ImmediateInt(0)), "accessor walk");
  EXPECT_EQ(RtableSparseInUse(kept), 3);
  ExpectValid(kept, "sparse[upper]");
  DAG hashed = Matrix2x2(kAnything, kSparse);
  DAG diagonal = MakeRecord(kAnything, Shape{"diagonal", RTABLE_DIAG, -1, -1, false}, {1, 2, 1, 2});
  EXPECT_EQ(RoadOf(diagonal, hashed, 0, ImmediateInt(0)), "accessor walk");
  EXPECT_EQ(Get(diagonal, {2, 2}), "4");
}

TEST_F(LayoutCopy, CodesThatDisagreeWithTheirExpressionsChooseByBoth) {
  Kind floatAnything{RTABLE_FLOAT64, 1};
  // Equal expressions, different codes: a block conversion.
  DAG source = Matrix2x2(floatAnything, kRect);
  DAG words = MakeRecord(kAnything, kRect, {1, 2, 1, 2});
  EXPECT_EQ(RoadOf(words, source, 0, ImmediateInt(0)), "convert block");
  EXPECT_EQ(Rows(words), "1. 2.|3. 4.");
  // A sparse source into a larger destination needs equal codes too.
  DAG nag = MakeRecord(floatAnything, kSparse, {1, 2, 1, 2});
  Set(nag, {1, 2}, "3");
  DAG larger = MakeRecord(kAnything, kRect, {1, 3, 1, 3});
  EXPECT_EQ(RoadOf(larger, nag, 0, ImmediateInt(0)), "accessor walk");
  EXPECT_EQ(Rows(larger), "0. 3. 0|0. 0. 0|0 0 0");
  DAG larger6 = MakeRecord(floatAnything, kRect, {1, 3, 1, 3});
  EXPECT_EQ(RoadOf(larger6, nag, 0, ImmediateInt(0)), "NAG to rect");
  DAG equal = MakeRecord(kAnything, kRect, {1, 2, 1, 2});
  EXPECT_EQ(RoadOf(equal, nag, 0, ImmediateInt(0)), "accessor walk");
  // Rectangular into sparse: the direct road for equal codes only.
  DAG entries = MakeRecord(floatAnything, kSparse, {1, 2, 1, 2});
  EXPECT_EQ(RoadOf(entries, source, 0, ImmediateInt(0)), "rect to sparse");
  EXPECT_EQ(Rows(entries), "1. 2.|3. 4.");
  DAG table = MakeRecord(kAnything, kSparse, {1, 2, 1, 2});
  EXPECT_EQ(RoadOf(table, source, 0, ImmediateInt(0)), "accessor walk");
  EXPECT_EQ(Rows(table), "1. 2.|3. 4.");
  // The position walk asks for equal expressions as well as codes.
  DAG own = MakeRecord(kFloat, kRectC, {1, 2, 1, 2});
  EXPECT_EQ(RoadOf(own, source, 0, ImmediateInt(0)), "accessor walk");
  DAG agreeing = MakeRecord(floatAnything, kRectC, {1, 2, 1, 2});
  EXPECT_EQ(RoadOf(agreeing, source, 0, ImmediateInt(0)), "position walk");
  EXPECT_EQ(Rows(agreeing), "1. 2.|3. 4.");
}

TEST_F(LayoutCopy, KeysThatDoNotGiveTheIndicesAreRefused) {
  EXPECT_EQ(GetSparseKeyIndex(1, ImmediateInt(4)), 4);
  EXPECT_EQ(GetSparseKeyIndex(2, IndexSeq({3, 8})), 8);
  EXPECT_EQ(builtin_test::Raised([] { GetSparseKeyIndex(2, ImmediateInt(4)); }), "index not fully specified");
  EXPECT_EQ(builtin_test::Raised([] { GetSparseKeyIndex(3, IndexSeq({3, 8})); }), "index not fully specified");
  EXPECT_EQ(builtin_test::Raised([] { GetSparseKeyIndex(1, naminstall("x")); }), "non-integer index in sparse table");
  _ThreadLocalData *state = CurrentThreadState();
  DAG hashed = MakeRecord(kAnything, kSparse, {1, 2, 1, 2});
  if (RtableData(hashed) == nullptr) AllocateRtableData(hashed);
  DAG key = Simplify(new3(DagTypeBits(EXPSEQ), ImmediateInt(1), naminstall("x")), 1, state);
  TableReplace(static_cast<DAG>(RtableData(hashed)), (Word)key, (Word)ImmediateInt(5));
  DAG nag = MakeRecord(Kind{RTABLE_INTEGER8, 1}, kSparse, {1, 2, 1, 2});
  EXPECT_EQ(RoadOf(nag, hashed, 0, ImmediateInt(0)), "error: non-integer index in sparse table");
  ExpectValid(nag, "refused key");
}

TEST_F(LayoutCopy, TheAccessorWalkStopsAtAnInterrupt) {
  DAG source = LongRtable(RTABLE_INTEGER32, RTABLE_RECT, 100000);
  DAG destination = Make(RTABLE_FLOAT64, nullptr, RTABLE_RECT, {1, 100000});
  EXPECT_EQ(InterruptOf([&] { CopyRtableData(destination, source, 0, ImmediateInt(0)); }), "interrupted");
}

TEST_F(LayoutCopy, TheVisitSeesTheDestinationIndexAndStopsTheWalk) {
  DAG source = MakeRecord(kInteger, kRect, {1, 2, 1, 3});
  for (int64_t i = 1; i <= 2; i++)
    for (int64_t j = 1; j <= 3; j++) StoreRtableSeq(source, IndexSeq({i, j}), ImmediateInt(10 * i + j));
  DAG destination = MakeRecord(kInteger, kRect, {1, 3, 1, 3});
  std::vector<std::string> seen;
  int64_t answer = CopyRtableThroughAccessors(
      destination, source,
      [](void *record, DAG, DAG indices, DAG value, RtableStoreSeqAccessor) -> int {
        auto *out = static_cast<std::vector<std::string> *>(record);
        out->push_back(Text(indices) + "=" + (value == nullptr ? "none" : Text(value)));
        return out->size() < 4;
      },
      &seen, 1);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"1, 1=11", "1, 2=21", "1, 3=none", "2, 1=12"}));
}

TEST_F(LayoutCopy, AnEntryNoStoreSawKeepsTheDestinationFromClaimingOnlyNumbers) {
  DAG source = MakeRecord(kAnything, kRect, {1, 2});
  Set(source, {1}, "1"), Set(source, {2}, "w");
  ASSERT_FALSE(RtableIsLiteralOnly(source));
  DAG destination = MakeRecord(kAnything, kRect, {1, 2});
  ASSERT_TRUE(RtableIsLiteralOnly(destination));
  EXPECT_EQ(RoadOf(destination, source, 0, ImmediateInt(0)), "raw block");
  EXPECT_FALSE(RtableIsLiteralOnly(destination));
  // Numbers only: the mark stays; typed sources hold numbers only.
  DAG numbers = MakeRecord(kAnything, kRect, {1, 2});
  Set(numbers, {1}, "1"), Set(numbers, {2}, "2.5");
  DAG target = MakeRecord(kAnything, kRect, {1, 2});
  EXPECT_EQ(RoadOf(target, numbers, 0, ImmediateInt(0)), "raw block");
  EXPECT_TRUE(RtableIsLiteralOnly(target));
  DAG typed = MakeRecord(Kind{RTABLE_FLOAT64, 1}, kRect, {1, 2});
  typed[kRtableFlagsWord] &= ~kRtableLiteralOnlyBit;
  DAG words = MakeRecord(kAnything, kRect, {1, 2});
  EXPECT_EQ(RoadOf(words, typed, 0, ImmediateInt(0)), "convert block");
  EXPECT_TRUE(RtableIsLiteralOnly(words));
}

}  // namespace
