// The six triangular and Hessenberg shapes over every storage: the names the
// selection hands out, and random fetches and stores against a plain model.
//
// The model is written from the region and placement tables of the shapes,
// position by position, and keeps its element data in a shadow rtable of the
// same storage, order, bounds and datatype without indexing function: where
// the shape puts a value, the model writes it through the shadow's plain
// storage accessor, so that the two element blocks must agree slot by slot
// after every store (the implicit values some storages write included, and
// nothing written by a refused store).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "numbers/numbers.h"
#include "rtable/accessor_selection.h"
#include "rtable/rtable_record.h"
#include "rtable/sparse_storage.h"
#include "rtable/storage_accessors.h"
#include "rtable_model_support.h"

namespace {

using builtin_test::Print;
using builtin_test::Raised;
using rtable_test::Value;

// ---- The shapes, as the language writes them ----
struct ShapeInfo {
  int code;
  const char *text;
  const char *token;
  const char *message;  // a non-zero stored where the shape is zero
  bool unit;
};

const char kLowerTriangular[] = "attempt to assign to upper triangle of lower triangular rtable";
const char kUpperTriangular[] = "attempt to assign to lower triangle of upper triangular rtable";

const ShapeInfo kShapes[] = {
    {RTABLE_INDEX_UNILOWTRI, "triangular[lower,unit]", "UniLowTri", kLowerTriangular, true},
    {RTABLE_INDEX_UNIUPPTRI, "triangular[upper,unit]", "UniUppTri", kUpperTriangular, true},
    {RTABLE_INDEX_LOWTRI, "triangular[lower]", "LowTri", kLowerTriangular, false},
    {RTABLE_INDEX_UPPTRI, "triangular[upper]", "UppTri", kUpperTriangular, false},
    {RTABLE_INDEX_UPPHESSEN, "Hessenberg[upper]", "UppHessen",
     "attempt to assign to lower triangle of upper Hessenberg rtable", false},
    {RTABLE_INDEX_LOWHESSEN, "Hessenberg[lower]", "LowHessen",
     "attempt to assign to upper triangle of lower Hessenberg rtable", false},
};

const ShapeInfo &Shape(int code) {
  for (const ShapeInfo &s : kShapes)
    if (s.code == code) return s;
  return kShapes[0];
}

// ---- The selection's names ----
const char *const kGroupNames[kRtableAccessGroupCount] = {
    "Scalar",  "Chain",   "UppTriF",     "UppTriC",     "UppTriPlusF",  "UppTriPlusC",  "UppTriMinusF", "UppTriMinusC",
    "LowTriF", "LowTriC", "LowTriPlusF", "LowTriPlusC", "LowTriMinusF", "LowTriMinusC", "BandF",        "BandC",
    "RectF",   "RectC",   "Diag",        "Diag",        "Empty",        "Sparse",       "NagSparse"};
const char *const kKindNames[kRtableAccessKindCount] = {"FetchSeq", "FetchI", "FetchIJ",
                                                        "StoreSeq", "StoreI", "StoreIJ"};

// The name a cell must hold: kind, shape, On, storage, but for the members
// that serve several cells over the storages that keep no slot for them.
std::string ExpectedName(int group, int kind, const ShapeInfo &s) {
  bool fetch = kind == RTABLE_FETCH_SEQ || kind == RTABLE_FETCH_IJ;
  bool diag = group == RTABLE_GROUP_DIAG_F || group == RTABLE_GROUP_DIAG_C, empty = group == RTABLE_GROUP_EMPTY;
  if (fetch && s.unit && (diag || empty)) return kind == RTABLE_FETCH_IJ ? "FetchIJUniTri" : "FetchSeqUniTri";
  if (fetch && empty && kind == RTABLE_FETCH_IJ) return "FetchZero";
  if (fetch && empty && (s.code == RTABLE_INDEX_LOWTRI || s.code == RTABLE_INDEX_UPPTRI)) return "FetchSeqTriOnEmpty";
  return std::string(kKindNames[kind]) + s.token + "On" + kGroupNames[group];
}

bool HasCell(int kind, int rank) {
  if (kind == RTABLE_FETCH_I || kind == RTABLE_STORE_I) return false;
  return (kind != RTABLE_FETCH_SEQ && kind != RTABLE_STORE_SEQ) || rank == 2;
}

RtableAccessor CellAddress(const RtableAccessCell &c, int kind) {
  switch (kind) {
    case RTABLE_FETCH_SEQ: return reinterpret_cast<RtableAccessor>(c.fetchSeq);
    case RTABLE_FETCH_IJ: return reinterpret_cast<RtableAccessor>(c.fetchIJ);
    case RTABLE_STORE_SEQ: return reinterpret_cast<RtableAccessor>(c.storeSeq);
    default: return reinterpret_cast<RtableAccessor>(c.storeIJ);
  }
}

TEST(RtableTriangularShapes, SelectionNamesAndMembers) {
  std::map<std::string, RtableAccessor> byName;
  std::map<RtableAccessor, std::string> byAddress;
  for (const ShapeInfo &s : kShapes)
    for (int g = 0; g < kRtableAccessGroupCount; g++)
      for (int k = 0; k < kRtableAccessKindCount; k++)
        for (int rank = 0; rank < kRtableRankClassCount; rank++) {
          const RtableAccessCell &cell = GetRtableAccessCell(g, k, rank, RtableShapeCase(s.code));
          std::string where =
              std::string(s.token) + " " + kGroupNames[g] + " " + kKindNames[k] + " rank " + std::to_string(rank);
          if (!HasCell(k, rank)) {
            EXPECT_NE(cell.what, RtableCellKind::Accessor) << where;
            continue;
          }
          ASSERT_EQ(cell.what, RtableCellKind::Accessor) << where;
          std::string name = ExpectedName(g, k, s);
          EXPECT_EQ(GetRtableShapeMemberName(g, k, rank, s.code), name) << where;
          RtableAccessor p = CellAddress(cell, k);
          auto [it, fresh] = byName.emplace(name, p);
          EXPECT_EQ(it->second, p) << where << ": one member per name";
          auto [jt, freshAddress] = byAddress.emplace(p, name);
          EXPECT_EQ(jt->second, name) << where << ": one name per member";
        }
  // 80 members per shape over the twenty storages with slots for it, the 37
  // members over diagonal and empty storage, and the zero shape's fetch.
  EXPECT_EQ(byName.size(), 6u * 80 + 37 + 1);
}

// ---- Values ----
struct PoolValue {
  const char *text;  // as a statement writes it
  bool zero, one;    // a numeric zero or one
  double hardware;   // a hardware float of this value when text starts with evalhf
};

const PoolValue kPool[] = {
    {"0", true, false, 0},
    {"0.", true, false, 0},
    {"-0.", true, false, 0},
    {"evalhf(0.)", true, false, 0.0},
    {"evalhf(-0.)", true, false, -0.0},
    {"evalhf(4.9e-324)", false, false, 4.9e-324},
    {"1", false, true, 0},
    {"1.", false, true, 0},
    {"evalhf(1.)", false, true, 1.0},
    {"2", false, false, 0},
    {"1/2", false, false, 0},
    {"2^70", false, false, 0},
    {"x", false, false, 0},
    {"1+2*I", false, false, 0},
    {"3*I", false, false, 0},
    {"0.+1.*I", false, false, 0},
    {"0.*I", true, false, 0},
    {"\"\"", false, false, 0},
    {"\" \"", false, false, 0},
    {"false", false, false, 0},
    {"true", false, false, 0},
    {"-7", false, false, 0},
    {"5", false, false, 0},
    {"2.5", false, false, 0},
    // Hardware complex numbers: of the imaginary part alone, and of two parts.
    {"Complex(evalhf(0.))", true, false, 0},
    {"Complex(0, evalhf(2.5))", false, false, 0},
};
constexpr int kPoolSize = sizeof(kPool) / sizeof(kPool[0]);

// The collector sees the rtables and values only through this root.
enum { kRootReal, kRootShadow, kRootPool, kRootCount = kRootPool + kPoolSize };
DAG gRoots[kRootCount];
KOVRA_STATIC_ROOT(gRoots);

DAG PoolDag(int k) { return gRoots[kRootPool + k]; }

std::string Show(DAG v) {
  if (v == nullptr) return "<null>";
  return Print(v) + (IsImmediate(v) ? "@imm" : "@" + std::to_string((int)DagType(v)));
}

// ---- Storages ----
enum ModelStorage {
  kScalar,
  kUppTri,
  kUppTriMinus,
  kUppTriPlus,
  kLowTri,
  kLowTriMinus,
  kLowTriPlus,
  kBand,
  kRect,
  kDiag,
  kEmpty,
  kSparse,
  kNagSparse,
  kStorageCount
};

bool FreeBounds(int s) { return s == kRect || s == kEmpty || s == kSparse; }
bool Dense(int s) { return s != kSparse && s != kNagSparse; }

// Whether a packed storage keeps (i, j) at all.
bool Keeps(int s, int64_t i, int64_t j) {
  switch (s) {
    case kUppTri: return i <= j;
    case kUppTriMinus: return i < j;
    case kUppTriPlus: return i <= j + 1;
    case kLowTri: return i >= j;
    case kLowTriMinus: return i > j;
    default: return j <= i + 1;  // kLowTriPlus
  }
}

const char *const kDenseTypes[] = {"anything",   "integer[1]", "integer[8]",      "float[8]", "float[4]",
                                   "complex[8]", "sfloat",     "complex(sfloat)", "boolean",  "string"};
const char *const kHashedTypes[] = {"anything", "boolean", "string"};
const char *const kNagTypes[] = {"sfloat", "float[8]", "integer[1]", "complex[8]", "complex(sfloat)"};

struct Case {
  std::vector<int> shapes;  // the indexing functions, outermost first
  int storage = kRect;
  bool cOrder = false;
  int64_t lo1 = 1, hi1 = 1, lo2 = 1, hi2 = 1;
  int64_t b1 = 0, b2 = 0;
  int qualifier = 0;  // sparse[upper] 1, sparse[lower] 2
  std::string datatype = "anything";

  std::string StorageText() const {
    switch (storage) {
      case kScalar: return "scalar";
      case kUppTri: return "triangular[upper]";
      case kUppTriMinus: return "triangular[upper,strict]";
      case kUppTriPlus: return "Hessenberg[upper]";
      case kLowTri: return "triangular[lower]";
      case kLowTriMinus: return "triangular[lower,strict]";
      case kLowTriPlus: return "Hessenberg[lower]";
      case kBand: return "band[" + std::to_string(b1) + "," + std::to_string(b2) + "]";
      case kRect: return "rectangular";
      case kDiag: return "diagonal";
      case kEmpty: return "empty";
      default: return qualifier == 1 ? "sparse[upper]" : qualifier == 2 ? "sparse[lower]" : "sparse";
    }
  }
  std::string Text() const {
    std::string t = "rtable(";
    for (int s : shapes) t += std::string(Shape(s).text) + ", ";
    t += std::to_string(lo1) + ".." + std::to_string(hi1) + ", " + std::to_string(lo2) + ".." + std::to_string(hi2);
    t += ", storage = " + StorageText() + ", order = " + (cOrder ? "C_order" : "Fortran_order") +
         ", datatype = " + datatype + ")";
    return t;
  }
};

// ---- The model ----
enum Part { kOne, kZero, kFree };

Part PartOf(int shape, int64_t i, int64_t j) {
  switch (shape) {
    case RTABLE_INDEX_UNILOWTRI: return i == j ? kOne : j > i ? kZero : kFree;
    case RTABLE_INDEX_UNIUPPTRI: return i == j ? kOne : j < i ? kZero : kFree;
    case RTABLE_INDEX_LOWTRI: return j > i ? kZero : kFree;
    case RTABLE_INDEX_UPPTRI: return j < i ? kZero : kFree;
    case RTABLE_INDEX_UPPHESSEN: return j < i - 1 ? kZero : kFree;
    default: return j > i + 1 ? kZero : kFree;
  }
}

// A position of the storage, or none.
struct Where {
  bool any = false;
  int64_t a = 0, b = 0;
};

struct Model {
  const Case &c;

  DAG Shadow() const { return gRoots[kRootShadow]; }
  bool InBounds(int64_t a, int64_t b) const { return a >= c.lo1 && a <= c.hi1 && b >= c.lo2 && b <= c.hi2; }
  Where Own(int64_t i, int64_t j) const { return Keeps(c.storage, i, j) ? Where{true, i, j} : Where{}; }
  Where Transposed(int64_t i, int64_t j) const {
    return InBounds(j, i) && Keeps(c.storage, j, i) ? Where{true, j, i} : Where{};
  }
  bool InBand(int64_t i, int64_t j) const { return i - j <= c.b1 && j - i <= c.b2; }

  // Where a packed storage keeps the value of the free position (i, j).
  Where PackedFree(int shape, int64_t i, int64_t j) const {
    int64_t d = j - i;
    bool lower = shape == RTABLE_INDEX_UNILOWTRI || shape == RTABLE_INDEX_LOWTRI || shape == RTABLE_INDEX_LOWHESSEN;
    switch (c.storage) {
      case kUppTri:
        // Upper shapes in own slots; lower ones keep the diagonal own and the
        // rest transposed; the Hessenberg off-diagonal on the zero side has none.
        if (shape == RTABLE_INDEX_UPPHESSEN && d == -1) return {};
        if (shape == RTABLE_INDEX_LOWHESSEN && d == 1) return {};
        if (!lower || d == 0) return Own(i, j);
        return Transposed(i, j);
      case kUppTriPlus:
        if (shape == RTABLE_INDEX_UNILOWTRI) return d == -1 ? Own(i, j) : Transposed(i, j);
        if (!lower || d == 0) return Own(i, j);
        return Transposed(i, j);
      case kLowTriPlus:
        if (shape == RTABLE_INDEX_UNIUPPTRI) return d == 1 ? Own(i, j) : Transposed(i, j);
        if (lower || d == 0) return Own(i, j);
        return Transposed(i, j);
      default: {
        // The strict upper and the two lower triangular storages: own slot where
        // the storage keeps (i, j), else transposed; the Hessenberg off-diagonal
        // on the zero side never.
        if (shape == RTABLE_INDEX_UPPHESSEN && d == -1) return {};
        if (shape == RTABLE_INDEX_LOWHESSEN && d == 1) return {};
        if (Keeps(c.storage, i, j)) return Own(i, j);
        return Transposed(i, j);
      }
    }
  }

  // Where a packed storage writes an accepted implicit value, if anywhere.
  Where PackedImplicit(int shape, Part part, int64_t i, int64_t j) const {
    int64_t d = j - i;
    if (c.storage != kUppTriPlus && c.storage != kLowTriPlus) return {};
    if (part == kOne) return Own(i, j);
    if (c.storage == kUppTriPlus) {
      if (shape == RTABLE_INDEX_UNILOWTRI && d == 1) return Own(i, j);
      if (shape == RTABLE_INDEX_UNIUPPTRI && d == -1) return Own(i, j);
      if (shape == RTABLE_INDEX_LOWTRI && d == 1) return InBounds(j, i) ? Where{true, j, i} : Where{};
    } else {
      if ((shape == RTABLE_INDEX_UNILOWTRI || shape == RTABLE_INDEX_LOWTRI) && d == 1) return Own(i, j);
      if (shape == RTABLE_INDEX_UNIUPPTRI && d == -1) return Own(i, j);
      if (shape == RTABLE_INDEX_UPPTRI && d == -1) return InBounds(j, i) ? Where{true, j, i} : Where{};
    }
    return {};
  }

  bool IsZero(DAG v, int k) const { return kPool[k].zero || v == GetRtableZero(Shadow()); }
  bool IsOne(DAG v, int k) const { return kPool[k].one || v == GetRtableOne(Shadow()); }

  std::string PlainFetch(int64_t a, int64_t b) const {
    RtableFetchIJAccessor f;
    SelectRtableFetchIJ(Shadow(), &f);
    DAG v = nullptr;
    std::string e = Raised([&] { v = f(Shadow(), a, b); });
    return e.empty() ? "= " + Show(v) : "! " + e;
  }
  // The shadow's plain store; its answer, or its error.
  std::string PlainStore(int64_t a, int64_t b, DAG v) const {
    RtableStoreIJAccessor s;
    SelectRtableStoreIJ(Shadow(), &s);
    DAG answer = nullptr;
    std::string e = Raised([&] { answer = s(Shadow(), a, b, v); });
    return e.empty() ? "= " + Show(answer) : "! " + e;
  }

  std::string Zero() const { return "= " + Show(GetRtableZero(Shadow())); }

  std::string Fetch(size_t layer, int64_t i, int64_t j) const {
    int shape = c.shapes[layer];
    Part part = PartOf(shape, i, j);
    if (part == kOne) return "= " + Show(GetRtableOne(Shadow()));
    if (part == kZero) return Zero();
    if (layer + 1 < c.shapes.size()) return Fetch(layer + 1, i, j);
    switch (c.storage) {
      case kScalar:
      case kRect:
      case kSparse:
      case kNagSparse: return PlainFetch(i, j);
      case kDiag: return i == j ? PlainFetch(i, j) : Zero();
      case kEmpty: return Zero();
      case kBand: return InBand(i, j) ? PlainFetch(i, j) : Zero();
      default: {
        Where w = PackedFree(shape, i, j);
        return w.any ? PlainFetch(w.a, w.b) : Zero();
      }
    }
  }

  std::string NoSlot(int64_t i, int64_t j, DAG v, int k) const {
    if (IsZero(v, k)) return "= " + Show(v);
    std::string at = "(" + std::to_string(i) + ", " + std::to_string(j) + ")";
    if (c.storage == kDiag) return "! attempt to assign non-zero to off-diagonal index " + at;
    if (c.storage == kEmpty) return "! attempt to assign non-zero to index " + at + ", with empty storage";
    return "! Matrix location " + at +
           " has no associated storage and therefore cannot be set to anything other than zero";
  }

  // A write into the shadow that answers the value given, or fails as the write does.
  std::string WriteAt(Where w, DAG v) const {
    std::string r = PlainStore(w.a, w.b, v);
    return r[0] == '!' ? r : "= " + Show(v);
  }

  std::string Store(size_t layer, int64_t i, int64_t j, int k) const {
    DAG v = PoolDag(k);
    int shape = c.shapes[layer];
    Part part = PartOf(shape, i, j);
    if (part == kOne && !IsOne(v, k)) return "! attempt to assign non-one to unit diagonal";
    if (part == kZero && !IsZero(v, k)) return std::string("! ") + Shape(shape).message;
    // A layer hands on the stores of its free positions only.
    if (layer + 1 < c.shapes.size()) return part == kFree ? Store(layer + 1, i, j, k) : "= " + Show(v);
    std::string given = "= " + Show(v);
    switch (c.storage) {
      case kScalar: return part == kFree ? PlainStore(i, j, v) : given;
      case kRect:
      case kSparse:
      case kNagSparse: return PlainStore(i, j, v);
      case kDiag:
        if (i == j) return PlainStore(i, j, v);
        return part == kZero ? given : NoSlot(i, j, v, k);
      case kEmpty: return part == kFree ? NoSlot(i, j, v, k) : given;
      case kBand:
        if (InBand(i, j)) return WriteAt({true, i, j}, v);
        return part == kFree ? NoSlot(i, j, v, k) : given;
      default: {
        if (part != kFree) {
          Where w = PackedImplicit(shape, part, i, j);
          return w.any ? WriteAt(w, v) : given;
        }
        Where w = PackedFree(shape, i, j);
        return w.any ? WriteAt(w, v) : NoSlot(i, j, v, k);
      }
    }
  }
};

// ---- The element data, slot by slot ----
std::string Raw(DAG r, const Case &c) {
  std::string out;
  if (Dense(c.storage)) {
    for (int64_t p = 0; p < RtableStorageSize(r); p++) out += Show(FetchRtablePos(r, p)) + " ";
    return out;
  }
  for (int64_t i = c.lo1; i <= c.hi1; i++)
    for (int64_t j = c.lo2; j <= c.hi2; j++) {
      DAG v = nullptr;
      std::string e =
          Raised([&] { v = c.storage == kSparse ? FetchIJOnSparse(r, i, j) : FetchIJOnNagSparse(r, i, j); });
      out += e.empty() ? Show(v) + " " : "- ";
    }
  if (c.storage == kNagSparse) out += "in use " + std::to_string(RtableSparseInUse(r));
  return out;
}

// The shadow takes the real rtable's element data as creation left it.
void CopyData(DAG real, DAG shadow, const Case &c) {
  if (Dense(c.storage)) {
    for (int64_t p = 0; p < RtableStorageSize(real); p++) StoreRtablePos(shadow, p, FetchRtablePos(real, p));
    return;
  }
  for (int64_t i = c.lo1; i <= c.hi1; i++)
    for (int64_t j = c.lo2; j <= c.hi2; j++) {
      DAG v = nullptr;
      if (!Raised([&] {
             v = c.storage == kSparse ? FetchIJOnSparse(real, i, j) : FetchIJOnNagSparse(real, i, j);
           }).empty())
        continue;
      if (c.storage == kSparse)
        StoreIJOnSparse(shadow, i, j, v);
      else
        StoreIJOnNagSparse(shadow, i, j, v);
    }
}

// Trial t takes each shape, storage and order in turn, every fifth as the
// outer layer over a random second shape; the rest is random.
Case RandomCase(std::mt19937_64 &rng, int t) {
  auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  Case c;
  c.shapes.push_back(kShapes[t % 6].code);
  if (t % 5 == 4) c.shapes.push_back(kShapes[pick(0, 5)].code);
  c.storage = (t / 6) % kStorageCount;
  c.cOrder = (t / (6 * kStorageCount)) % 2 == 1;
  int64_t m = pick(1, 7), n = pick(1, 7);
  if (FreeBounds(c.storage)) c.lo1 = pick(-1, 2), c.lo2 = pick(-1, 2);
  c.hi1 = c.lo1 + m - 1, c.hi2 = c.lo2 + n - 1;
  if (c.storage == kBand) c.b1 = pick(0, m - 1), c.b2 = pick(0, n - 1);
  if (c.storage == kSparse || c.storage == kNagSparse) c.qualifier = (int)pick(0, 2);
  if (c.storage == kSparse)
    c.datatype = kHashedTypes[pick(0, 2)];
  else if (c.storage == kNagSparse)
    c.datatype = kNagTypes[pick(0, 4)];
  else
    c.datatype = kDenseTypes[pick(0, 9)];
  return c;
}

std::string ValueText(int k) { return kPool[k].text; }

// An index of a sequence: the signed zero word now and then for 0.
DAG IndexWord(int64_t v, bool signedZero) {
  return v == 0 && signedZero ? (DAG)(Word)0x8000000000000001ULL : Newint(v);
}

int64_t Seed() {
  const char *s = std::getenv("KOVRA_MODEL_SEED");
  return s != nullptr ? std::strtoll(s, nullptr, 10) : (int64_t)4620201;
}

// Where a stored value lands, in slot numbers of the element block.
struct SlotCase {
  const char *rtable;
  int64_t i, j;
  int64_t slot;  // the slot that then holds 7
};

const SlotCase kSlotCases[] = {
    // Over Hessenberg[lower] the value of (1, 3) lives in the slot of (3, 1).
    {"rtable(triangular[upper,unit], 1..4, 1..4, storage = Hessenberg[lower])", 1, 3, 2},
    {"rtable(triangular[upper,unit], 1..4, 1..4, storage = Hessenberg[lower], order = C_order)", 1, 3, 5},
    // Over triangular[upper] the lower shape lies transposed: (3, 1) in the slot of (1, 3).
    {"rtable(triangular[lower], 1..3, 1..3, storage = triangular[upper])", 3, 1, 3},
    // Both first off-diagonals of Hessenberg[lower] over Hessenberg[upper] swap places.
    {"rtable(Hessenberg[lower], 1..3, 1..3, storage = Hessenberg[upper])", 2, 1, 2},
    {"rtable(Hessenberg[lower], 1..3, 1..3, storage = Hessenberg[upper])", 1, 2, 1},
    // triangular[lower] places (2, 1) the same way; triangular[lower,unit] keeps it in its own slot.
    {"rtable(triangular[lower], 1..3, 1..3, storage = Hessenberg[upper])", 2, 1, 2},
    {"rtable(triangular[lower,unit], 1..3, 1..3, storage = Hessenberg[upper])", 2, 1, 1},
    // Hessenberg[upper] over triangular[lower] keeps (i - 1, i) in the slot of (i, i - 1).
    {"rtable(Hessenberg[upper], 1..4, 1..4, storage = triangular[lower])", 2, 3, 5},
    // Band storage: own slots only.
    {"rtable(triangular[lower], 1..3, 1..3, storage = band[1, 1], order = C_order)", 2, 1, 6},
};

class RtableTriangularSlots : public builtin_test::BuiltinTest {};

TEST_F(RtableTriangularSlots, StoredValuesLandInTheirSlots) {
  for (const SlotCase &c : kSlotCases) {
    gRoots[kRootReal] = Value(c.rtable);
    DAG r = gRoots[kRootReal];
    RtableStoreIJAccessor store;
    SelectRtableStoreIJ(r, &store);
    store(r, c.i, c.j, ImmediateInt(7));
    for (int64_t p = 0; p < RtableStorageSize(r); p++)
      EXPECT_EQ(FetchRtablePos(r, p) == ImmediateInt(7), p == c.slot) << c.rtable << " slot " << p;
  }
}

// Where an accepted one or zero is written, if anywhere. A float 0. or 1. is
// stored so that the slot it lands in tells itself from the integers that
// creation left everywhere; the slot is named by the position a plain rtable
// of the same storage keeps there.
struct ImplicitCase {
  const char *shape;
  const char *bounds;
  const char *storage;  // storage and order options
  int64_t i, j;
  const char *value;
  int64_t a, b;  // the position whose plain slot then holds the value; a = 0: none
};

const ImplicitCase kImplicitCases[] = {
    // Hessenberg[upper] storage: the one in its own slot, the listed zeros in
    // slots that no fetch of the shape reads.
    {"triangular[lower,unit]", "1..3, 1..3", "storage = Hessenberg[upper]", 2, 2, "1.", 2, 2},
    {"triangular[lower,unit]", "1..3, 1..3", "storage = Hessenberg[upper]", 1, 2, "0.", 1, 2},
    {"triangular[upper,unit]", "1..3, 1..3", "storage = Hessenberg[upper], order = C_order", 2, 1, "0.", 2, 1},
    {"triangular[lower]", "1..3, 1..3", "storage = Hessenberg[upper]", 1, 2, "0.", 2, 1},
    {"triangular[lower]", "1..3, 1..3", "storage = Hessenberg[upper], order = C_order", 2, 3, "0.", 3, 2},
    {"triangular[lower]", "1..2, 1..3", "storage = Hessenberg[upper]", 2, 3, "0.", 0, 0},
    {"triangular[upper]", "1..3, 1..3", "storage = Hessenberg[upper]", 2, 1, "0.", 0, 0},
    {"triangular[lower]", "1..3, 1..3", "storage = Hessenberg[upper]", 1, 3, "0.", 0, 0},
    // Hessenberg[lower] storage, the same in the other direction.
    {"triangular[lower,unit]", "1..3, 1..3", "storage = Hessenberg[lower]", 1, 2, "0.", 1, 2},
    {"triangular[upper,unit]", "1..3, 1..3", "storage = Hessenberg[lower], order = C_order", 2, 2, "1.", 2, 2},
    {"triangular[upper,unit]", "1..3, 1..3", "storage = Hessenberg[lower]", 3, 2, "0.", 3, 2},
    {"triangular[lower]", "1..3, 1..3", "storage = Hessenberg[lower]", 2, 3, "0.", 2, 3},
    {"triangular[upper]", "1..3, 1..3", "storage = Hessenberg[lower]", 2, 1, "0.", 1, 2},
    {"triangular[upper]", "1..3, 1..3", "storage = Hessenberg[lower], order = C_order", 3, 2, "0.", 2, 3},
    {"triangular[upper]", "1..4, 1..3", "storage = Hessenberg[lower]", 4, 3, "0.", 0, 0},
    {"triangular[lower]", "1..3, 1..3", "storage = Hessenberg[lower]", 1, 3, "0.", 0, 0},
    {"Hessenberg[upper]", "1..3, 1..3", "storage = Hessenberg[lower]", 3, 1, "0.", 0, 0},
    // The triangular storages write no implicit value.
    {"triangular[lower,unit]", "1..3, 1..3", "storage = triangular[lower]", 2, 2, "1.", 0, 0},
    {"triangular[upper,unit]", "1..3, 1..3", "storage = triangular[upper]", 2, 2, "1.", 0, 0},
    {"triangular[upper]", "1..3, 1..3", "storage = triangular[lower]", 2, 1, "0.", 0, 0},
    // Band, rectangular and diagonal storage write every accepted value into
    // its own slot; scalar storage writes none.
    {"triangular[lower]", "1..3, 1..3", "storage = band[1, 1]", 1, 2, "0.", 1, 2},
    {"triangular[upper,unit]", "1..3, 1..3", "storage = band[1, 1], order = C_order", 2, 2, "1.", 2, 2},
    {"Hessenberg[upper]", "1..4, 1..4", "storage = band[2, 0]", 4, 2, "0.", 4, 2},
    {"triangular[lower,unit]", "1..3, 1..3", "storage = band[0, 2]", 1, 3, "0.", 1, 3},
    {"Hessenberg[lower]", "1..4, 1..4", "storage = band[0, 3], order = C_order", 1, 4, "0.", 1, 4},
    {"triangular[lower]", "1..3, 1..3", "storage = rectangular", 1, 3, "0.", 1, 3},
    {"triangular[upper,unit]", "1..3, 1..3", "storage = rectangular, order = C_order", 3, 3, "1.", 3, 3},
    {"triangular[lower,unit]", "1..3, 1..3", "storage = diagonal", 2, 2, "1.", 2, 2},
    {"triangular[lower,unit]", "1..3, 1..3", "storage = scalar", 2, 2, "1.", 0, 0},
    {"triangular[lower]", "1..3, 1..3", "storage = scalar", 1, 2, "0.", 0, 0},
};

TEST_F(RtableTriangularSlots, AcceptedImplicitValuesLandWhereNoFetchReads) {
  for (const ImplicitCase &c : kImplicitCases) {
    std::string text = std::string("rtable(") + c.shape + ", " + c.bounds + ", " + c.storage + ")";
    std::string where = text + " at (" + std::to_string(c.i) + ", " + std::to_string(c.j) + ")";
    gRoots[kRootPool] = Value(c.value);
    int64_t expected = -1;
    if (c.a != 0) {
      gRoots[kRootShadow] = Value(std::string("rtable(") + c.bounds + ", " + c.storage + ")");
      DAG plain = gRoots[kRootShadow];
      RtableStoreIJAccessor put;
      SelectRtableStoreIJ(plain, &put);
      put(plain, c.a, c.b, gRoots[kRootPool]);
      for (int64_t p = 0; p < RtableStorageSize(plain); p++)
        if (Print(FetchRtablePos(plain, p)) == c.value) expected = p;
      ASSERT_GE(expected, 0) << where;
    }
    gRoots[kRootReal] = Value(text);
    DAG r = gRoots[kRootReal];
    RtableStoreIJAccessor store;
    RtableFetchIJAccessor fetch;
    SelectRtableStoreIJ(r, &store);
    SelectRtableFetchIJ(r, &fetch);
    EXPECT_EQ(store(r, c.i, c.j, gRoots[kRootPool]), gRoots[kRootPool]) << where;
    for (int64_t p = 0; p < RtableStorageSize(r); p++)
      EXPECT_EQ(Print(FetchRtablePos(r, p)) == c.value, p == expected) << where << ", slot " << p;
    // The fetch still answers the implicit value, not what was written.
    EXPECT_EQ(Print(fetch(r, c.i, c.j)), c.value[0] == '1' ? "1" : "0") << where;
  }
}

// The sequence kinds read operands 1 and 2 only, the signed zero word as 0.
TEST_F(RtableTriangularSlots, SequenceOperands) {
  gRoots[kRootReal] = Value("rtable(triangular[upper], 0..2, 1..6, storage = rectangular)");
  DAG r = gRoots[kRootReal];
  DAG zero = (DAG)(Word)0x8000000000000001ULL;
  RtableStoreSeqAccessor store;
  RtableFetchSeqAccessor fetch;
  RtableFetchIJAccessor fetchIJ;
  SelectRtableStoreSeq(r, &store);
  SelectRtableFetchSeq(r, &fetch);
  SelectRtableFetchIJ(r, &fetchIJ);
  DAG seq = newl2(4, DagTypeBits(EXPSEQ));
  DagOp(seq, 1) = zero, DagOp(seq, 2) = ImmediateInt(5), DagOp(seq, 3) = ImmediateInt(99);
  EXPECT_EQ(store(r, seq, ImmediateInt(7)), ImmediateInt(7));
  EXPECT_EQ(fetchIJ(r, 0, 5), ImmediateInt(7));
  EXPECT_EQ(fetch(r, seq), ImmediateInt(7));
  DAG below = newl2(4, DagTypeBits(EXPSEQ));
  DagOp(below, 1) = ImmediateInt(2), DagOp(below, 2) = ImmediateInt(1), DagOp(below, 3) = zero;
  EXPECT_EQ(Raised([&] { store(r, below, ImmediateInt(7)); }), kUpperTriangular);
  EXPECT_EQ(fetch(r, below), ImmediateInt(0));
}

class RtableTriangularModel : public builtin_test::BuiltinTest {};

TEST_F(RtableTriangularModel, RandomFetchesAndStoresAgreeWithTheModel) {
  int64_t seed = Seed();
  std::printf("RtableTriangularModel seed %lld (set KOVRA_MODEL_SEED to repeat)\n", (long long)seed);
  std::mt19937_64 rng((uint64_t)seed);
  auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  for (int k = 0; k < kPoolSize; k++) {
    std::string text = kPool[k].text;
    if (text.rfind("evalhf", 0) == 0) gRoots[kRootPool + k] = NewHFloat(kPool[k].hardware);
    else if (text == "Complex(evalhf(0.))") gRoots[kRootPool + k] = new2(DagTypeBits(COMPLEX), NewHFloat(0.0));
    else if (text == "Complex(0, evalhf(2.5))")
      gRoots[kRootPool + k] = new3(DagTypeBits(COMPLEX), ImmediateInt(0), NewHFloat(2.5));
    else gRoots[kRootPool + k] = Value(kPool[k].text);
  }
  int failures = 0;
  std::set<std::string> cellsSeen;
  constexpr int kTrials = 700, kSteps = 24;
  for (int trial = 0; trial < kTrials && failures < 5; trial++) {
    Case c = RandomCase(rng, trial);
    Model model{c};
    std::vector<std::string> log = {"A := " + c.Text() + ":"};
    std::string created = Raised([&] { gRoots[kRootReal] = Value(c.Text()); });
    ASSERT_EQ(created, "") << "seed " << seed << ": " << c.Text();
    Case plain = c;
    plain.shapes.clear();
    gRoots[kRootShadow] = Value(plain.Text());
    DAG real = gRoots[kRootReal];
    CopyData(real, gRoots[kRootShadow], c);
    for (int step = 0; step < kSteps; step++) {
      int kind = (int)pick(0, 3);
      int accessKind = kind == 0   ? RTABLE_FETCH_IJ
                       : kind == 1 ? RTABLE_FETCH_SEQ
                       : kind == 2 ? RTABLE_STORE_IJ
                                   : RTABLE_STORE_SEQ;
      int64_t i = pick(c.lo1, c.hi1), j = pick(c.lo2, c.hi2);
      if (pick(0, 1) == 0) {
        int64_t near = i - c.lo1 + c.lo2 + pick(-2, 2);
        if (near >= c.lo2 && near <= c.hi2) j = near;
      }
      int v = (int)pick(0, kPoolSize - 1);
      // Where the shape fixes the value, the storages differ in what they write
      // of an accepted one or zero: offer one of those often.
      Part fixed = PartOf(c.shapes[0], i, j);
      if (accessKind >= RTABLE_STORE_SEQ && fixed != kFree && pick(0, 1) == 0) {
        std::vector<int> accepted;
        for (int k = 0; k < kPoolSize; k++)
          if (fixed == kOne ? kPool[k].one : kPool[k].zero) accepted.push_back(k);
        v = accepted[pick(0, (int64_t)accepted.size() - 1)];
      }
      bool signedZero = pick(0, 1) == 1;
      cellsSeen.insert(std::to_string(SelectRtableAccessGroup(real)) + "/" + std::to_string(c.shapes[0]) + "/" +
                       std::to_string(accessKind));
      std::string at = "A[" + std::to_string(i) + ", " + std::to_string(j) + "]";
      std::string expected, actual;
      DAG result = nullptr;
      if (accessKind == RTABLE_FETCH_IJ || accessKind == RTABLE_FETCH_SEQ) {
        log.push_back(at + ";");
        expected = model.Fetch(0, i, j);
        std::string e = Raised([&] {
          if (accessKind == RTABLE_FETCH_IJ) {
            RtableFetchIJAccessor f;
            SelectRtableFetchIJ(real, &f);
            result = f(real, i, j);
          } else {
            RtableFetchSeqAccessor f;
            SelectRtableFetchSeq(real, &f);
            result = f(real, new3(DagTypeBits(EXPSEQ), IndexWord(i, signedZero), IndexWord(j, signedZero)));
          }
        });
        actual = e.empty() ? "= " + Show(result) : "! " + e;
      } else {
        log.push_back(at + " := " + ValueText(v) + ";");
        expected = model.Store(0, i, j, v);
        std::string e = Raised([&] {
          if (accessKind == RTABLE_STORE_IJ) {
            RtableStoreIJAccessor s;
            SelectRtableStoreIJ(real, &s);
            result = s(real, i, j, PoolDag(v));
          } else {
            RtableStoreSeqAccessor s;
            SelectRtableStoreSeq(real, &s);
            result = s(real, new3(DagTypeBits(EXPSEQ), IndexWord(i, signedZero), IndexWord(j, signedZero)), PoolDag(v));
          }
        });
        actual = e.empty() ? "= " + Show(result) : "! " + e;
      }
      std::string rawReal = Raw(real, c), rawModel = Raw(gRoots[kRootShadow], c);
      if (actual != expected || rawReal != rawModel) {
        std::string statements;
        for (const std::string &s : log) statements += "  " + s + "\n";
        ADD_FAILURE() << "seed " << seed << ", " << kKindNames[accessKind] << "; the statements:\n"
                      << statements << "answer " << actual << ", model " << expected << "\nslots  " << rawReal
                      << "\nmodel  " << rawModel;
        failures++;
        break;
      }
    }
  }
  // Every storage, order and kind of every shape is met on the way.
  EXPECT_EQ(cellsSeen.size(), 6u * 4 * kRtableAccessGroupCount) << "seed " << seed;
}

}  // namespace
