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

}  // namespace
