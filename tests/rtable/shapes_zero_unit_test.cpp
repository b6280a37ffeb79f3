// The zero and unit[j] shapes: the cells the language cannot reach (unit[j]
// over a Matrix-only storage, a j too large for a machine integer), and a
// reference model written from the shapes' member tables that shares nothing
// with the accessors: for every cell of the two shapes that a created rtable
// reaches, random rtables, indices and values from a pool; fetch results,
// error texts, store answers and the raw element slots after every store are
// compared with the model, whose storage is a plain twin rtable that receives
// exactly what the shape lets through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "numbers/numbers.h"
#include "rtable/accessor_selection.h"
#include "rtable/rtable_record.h"
#include "rtable/sparse_storage.h"
#include "rtable/storage_accessors.h"
#include "rtable_model_support.h"
#include "stack_rtable.h"

namespace {

using builtin_test::Print;
using rtable_test::Value;

const char kNonZero[] = "attempt to assign non-zero to zero Matrix entry";
const char kNotOne[] = "attempt to turn a unit vector into a scalar or zero vector";
const char kSecond[] = "unit vector can only have one non-zero entry";

std::string Err(const std::function<void()> &body) { return rtable_test::ErrorOf(body); }

// ---- Cells no created rtable reaches ----

// unit[j] over Matrix-only storage: the checks come first, then the cell
// answers the null word and writes nothing (there is no element data).
TEST(ZeroUnitShapes, MatrixOnlyUnitCellsCheckThenAnswerNull) {
  rtable_test::StackRtable t;
  rtable_test::Layout l;
  l.bounds = {{1, 3}};
  l.storage = RTABLE_BAND;
  l.functions = 1;
  rtable_test::Build(t, l);
  DagOp(t.link, 1) = builtin_test::Parse("unit[2]");
  RtableStoreIAccessor si = nullptr;
  RtableStoreSeqAccessor ss = nullptr;
  RtableFetchIAccessor fi = nullptr;
  SelectRtableStoreI(t.get(), &si);
  SelectRtableStoreSeq(t.get(), &ss);
  SelectRtableFetchI(t.get(), &fi);
  EXPECT_EQ(si(t.get(), 2, ImmediateInt(1)), nullptr);
  EXPECT_EQ(ss(t.get(), rtable_test::IntSeq({1}), ImmediateInt(0)), nullptr);
  EXPECT_EQ(Err([&] { si(t.get(), 2, ImmediateInt(0)); }), kNotOne);
  EXPECT_EQ(Err([&] { ss(t.get(), rtable_test::IntSeq({3}), ImmediateInt(1)); }), kSecond);
  EXPECT_EQ(Print(fi(t.get(), 2)), "1.");
  EXPECT_EQ(Print(fi(t.get(), 3)), "0.");
}

// A j no machine integer reaches is at no index the I forms are given: every
// entry reads zero and only zeros may be stored.
TEST(ZeroUnitShapes, UnitPositionBeyondMachineIntegers) {
  rtable_test::StackRtable t;
  rtable_test::Layout l;
  l.bounds = {{1, 3}};
  l.storage = RTABLE_EMPTY;
  l.functions = 1;
  rtable_test::Build(t, l);
  DagOp(t.link, 1) = builtin_test::Parse("unit[2^70]");
  RtableFetchIAccessor fi = nullptr;
  RtableStoreIAccessor si = nullptr;
  SelectRtableFetchI(t.get(), &fi);
  SelectRtableStoreI(t.get(), &si);
  EXPECT_EQ(Err([&] { EXPECT_EQ(Print(fi(t.get(), 1)), "0."); }), "");
  EXPECT_EQ(Err([&] { si(t.get(), 1, ImmediateInt(0)); }), "");
  EXPECT_EQ(Err([&] { si(t.get(), 2, ImmediateInt(1)); }), kSecond);
}

// unit[0] over indices from 1 (as the next layer of nothing can make it): no
// index is j.
TEST(ZeroUnitShapes, UnitPositionOutsideTheBounds) {
  rtable_test::StackRtable t;
  rtable_test::Layout l;
  l.bounds = {{1, 3}};
  l.storage = RTABLE_EMPTY;
  l.functions = 1;
  l.datatype = RTABLE_DAG;
  rtable_test::Build(t, l);
  DagOp(t.link, 1) = builtin_test::Parse("unit[0]");
  DagOp(t.node, kRtableDatatypeWord) = naminstall("anything");
  for (int64_t i = 1; i <= 3; i++) {
    EXPECT_EQ(Print(FetchRtableI(t.get(), i)), "0");
    EXPECT_EQ(Print(FetchRtableSeq(t.get(), rtable_test::IntSeq({i}))), "0");
    EXPECT_EQ(Err([&] { StoreRtableI(t.get(), i, ImmediateInt(1)); }), kSecond);
    EXPECT_EQ(Err([&] { StoreRtableSeq(t.get(), rtable_test::IntSeq({i}), Value("-0.")); }), "");
  }
}

// The zero test of the stores on values the language simplifies away: a
// complex number of a software 0. and a hardware -0.0, and one whose real
// part is a rational (the store over empty storage writes nothing either way).
TEST(ZeroUnitShapes, ZeroTestOfComplexParts) {
  rtable_test::StackRtable t;
  rtable_test::Layout l;
  l.bounds = {{1, 2}, {1, 2}};
  l.storage = RTABLE_EMPTY;
  l.functions = 1;
  rtable_test::Build(t, l);
  DagOp(t.link, 1) = naminstall("zero");
  DAG mixed = new3(DagTypeBits(COMPLEX), Value("0."), NewHFloat(-0.0));
  EXPECT_EQ(Err([&] { EXPECT_EQ(StoreRtableIJ(t.get(), 1, 2, mixed), mixed); }), "");
  DAG imaginaryOnly = new2(DagTypeBits(COMPLEX), NewHFloat(-0.0));
  EXPECT_EQ(Err([&] { StoreRtableSeq(t.get(), rtable_test::IntSeq({2, 1}), imaginaryOnly); }), "");
  DAG rationalPart = new3(DagTypeBits(COMPLEX), Value("1/2"), Value("0."));
  EXPECT_EQ(Err([&] { StoreRtableIJ(t.get(), 1, 2, rationalPart); }), kNonZero);
  DAG secondPart = new3(DagTypeBits(COMPLEX), Value("0."), ImmediateInt(1));
  EXPECT_EQ(Err([&] { StoreRtableI(t.get(), 1, secondPart); }), kNonZero);
}

// The signed zero word, which only the integer layer makes, is the integer 0
// to the zero test as the plain zero word is: a zero shape takes it, and so
// does unit[j] away from j.
TEST(ZeroUnitShapes, SignedZeroWordIsZero) {
  DAG signedZero = reinterpret_cast<DAG>(kNegativeZeroWord);
  for (const char *shape : {"zero", "unit[1]"}) {
    rtable_test::StackRtable t;
    rtable_test::Layout l;
    l.bounds = {{1, 3}};
    l.storage = RTABLE_EMPTY;
    l.functions = 1;
    rtable_test::Build(t, l);
    DagOp(t.link, 1) = builtin_test::Parse(shape);
    EXPECT_EQ(Err([&] { EXPECT_EQ(StoreRtableI(t.get(), 2, signedZero), signedZero); }), "") << shape;
    EXPECT_EQ(Err([&] { StoreRtableSeq(t.get(), rtable_test::IntSeq({3}), signedZero); }), "") << shape;
  }
}

// ---- The reference model ----

// A value of the pool: how to make it, and what the zero test and the one
// test of the stores say of it.
struct PoolValue {
  const char *text;  // language text; the hardware floats are made directly
  double hardware;   // used when text is null
  bool zero, one;
};

const PoolValue kPool[] = {
    {"0", 0, true, false},        {"0.", 0, true, false},         {"-0.", 0, true, false},
    {"Float(0, 5)", 0, true, false},     {nullptr, 0.0, true, false},    {nullptr, -0.0, true, false},
    {nullptr, 5e-324, false, false}, {"1", 0, false, true},       {"1.", 0, false, true},
    {nullptr, 1.0, false, true},  {"2", 0, false, false},         {"1/2", 0, false, false},
    {"2^70", 0, false, false},    {"x", 0, false, false},         {"1+2*I", 0, false, false},
    {"3*I", 0, false, false},     {"0.+1.*I", 0, false, false},   {"0.*I", 0, true, false},
    {"1.+0.*I", 0, false, true},  {"\"\"", 0, false, false},      {"\" \"", 0, false, false},
    {"false", 0, false, false},   {"true", 0, false, false},
};

DAG MakeValue(const PoolValue &v) { return v.text ? Value(v.text) : NewHFloat(v.hardware); }
std::string ValueText(const PoolValue &v) {
  if (v.text) return v.text;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "HFloat(%.17g)", v.hardware);
  return buffer;
}

// The storages of the groups, as the constructor spells them.
struct StorageCase {
  int group;
  const char *storage;  // null: a chain (over a storage drawn at random)
  bool matrixOnly;
};

const StorageCase kStorages[] = {
    {RTABLE_GROUP_SCALAR, "scalar", false},
    {RTABLE_GROUP_CHAIN, nullptr, false},
    {RTABLE_GROUP_UPPTRI_F, "triangular[upper]", true},
    {RTABLE_GROUP_UPPTRI_C, "triangular[upper]", true},
    {RTABLE_GROUP_UPPTRIPLUS_F, "Hessenberg[upper]", true},
    {RTABLE_GROUP_UPPTRIPLUS_C, "Hessenberg[upper]", true},
    {RTABLE_GROUP_UPPTRIMINUS_F, "triangular[upper,strict]", true},
    {RTABLE_GROUP_UPPTRIMINUS_C, "triangular[upper,strict]", true},
    {RTABLE_GROUP_LOWTRI_F, "triangular[lower]", true},
    {RTABLE_GROUP_LOWTRI_C, "triangular[lower]", true},
    {RTABLE_GROUP_LOWTRIPLUS_F, "Hessenberg[lower]", true},
    {RTABLE_GROUP_LOWTRIPLUS_C, "Hessenberg[lower]", true},
    {RTABLE_GROUP_LOWTRIMINUS_F, "triangular[lower,strict]", true},
    {RTABLE_GROUP_LOWTRIMINUS_C, "triangular[lower,strict]", true},
    {RTABLE_GROUP_BAND_F, "band", true},
    {RTABLE_GROUP_BAND_C, "band", true},
    {RTABLE_GROUP_RECT_F, "rectangular", false},
    {RTABLE_GROUP_RECT_C, "rectangular", false},
    {RTABLE_GROUP_DIAG_F, "diagonal", false},
    {RTABLE_GROUP_DIAG_C, "diagonal", false},
    {RTABLE_GROUP_EMPTY, "empty", false},
    {RTABLE_GROUP_SPARSE, "sparse", false},
    {RTABLE_GROUP_NAGSPARSE, "sparse", false},
};

bool IsCGroup(int g) {
  return g == RTABLE_GROUP_UPPTRI_C || g == RTABLE_GROUP_UPPTRIPLUS_C || g == RTABLE_GROUP_UPPTRIMINUS_C ||
         g == RTABLE_GROUP_LOWTRI_C || g == RTABLE_GROUP_LOWTRIPLUS_C || g == RTABLE_GROUP_LOWTRIMINUS_C ||
         g == RTABLE_GROUP_BAND_C || g == RTABLE_GROUP_RECT_C || g == RTABLE_GROUP_DIAG_C;
}

const char *const kDenseDatatypes[] = {"anything", "float[8]", "integer[1]", "sfloat", "boolean", "complex[8]", "string"};
const char *const kNagDatatypes[] = {"float[8]", "sfloat", "integer[1]", "complex[8]"};

// One layer of shape: zero, or unit[j].
struct Layer {
  bool unit = false;
  int64_t j = 0;
  std::string Text() const { return unit ? "unit[" + std::to_string(j) + "]" : "zero"; }
};

// What the shape does with a permitted store, by storage group: from the
// member tables of the two shapes.
enum class Next { Forward, Locate, Drop, None };

bool IsMatrixOnly(int g) { return g >= RTABLE_GROUP_UPPTRI_F && g <= RTABLE_GROUP_BAND_C; }

Next NextOf(const Layer &layer, int g, int kind) {
  if (layer.unit) {
    if (g == RTABLE_GROUP_EMPTY) return Next::Drop;
    return IsMatrixOnly(g) ? Next::None : Next::Forward;
  }
  if (g == RTABLE_GROUP_EMPTY || g == RTABLE_GROUP_SPARSE || g == RTABLE_GROUP_NAGSPARSE) return Next::Drop;
  if (IsMatrixOnly(g)) return kind == RTABLE_STORE_I ? Next::None : Next::Locate;
  return Next::Forward;
}

// One trial's rtable: its text, the layers and the plain twin that stands
// for the storage.
struct Trial {
  int group = 0;       // the shaped rtable's group
  int storageGroup = 0;  // the group of the twin (the storage under a chain)
  int dims = 0;
  std::vector<int64_t> lo, hi;
  int64_t b1 = 0, b2 = 0;
  bool cOrder = false;
  std::string storage, datatype;
  std::vector<Layer> layers;
  std::string repro;

  std::string Constructor(bool shaped) const {
    std::string s = "rtable(";
    if (shaped)
      for (const Layer &l : layers) s += l.Text() + ", ";
    for (int k = 0; k < dims; k++) s += std::to_string(lo[k]) + ".." + std::to_string(hi[k]) + ", ";
    s += "storage = " + storage;
    if (storage == "band") s += "[" + std::to_string(b1) + ", " + std::to_string(b2) + "]";
    s += std::string(", order = ") + (cOrder ? "C_order" : "Fortran_order") + ", datatype = " + datatype + ")";
    return s;
  }
};

// The slot a Matrix-only storage keeps for (i, j) over m x n, counted through
// the kept positions in storage order; -1 where it keeps none.
int64_t ModelSlot(int g, const Trial &t, int64_t i, int64_t j) {
  int64_t m = t.hi[0], n = t.hi[1];
  if (g == RTABLE_GROUP_BAND_F || g == RTABLE_GROUP_BAND_C) {
    int64_t d = i - j;
    if (d > t.b1 || -d > t.b2) return -1;
    return g == RTABLE_GROUP_BAND_C ? (j - 1) + n * (d + t.b2) : (d + t.b2) + (j - 1) * (t.b1 + t.b2 + 1);
  }
  auto kept = [&](int64_t a, int64_t b) {
    switch (g) {
      case RTABLE_GROUP_UPPTRI_F: case RTABLE_GROUP_UPPTRI_C: return a <= b;
      case RTABLE_GROUP_UPPTRIPLUS_F: case RTABLE_GROUP_UPPTRIPLUS_C: return a <= b + 1;
      case RTABLE_GROUP_UPPTRIMINUS_F: case RTABLE_GROUP_UPPTRIMINUS_C: return a < b;
      case RTABLE_GROUP_LOWTRI_F: case RTABLE_GROUP_LOWTRI_C: return a >= b;
      case RTABLE_GROUP_LOWTRIPLUS_F: case RTABLE_GROUP_LOWTRIPLUS_C: return a >= b - 1;
      default: return a > b;
    }
  };
  if (!kept(i, j)) return -1;
  int64_t slot = 0;
  bool c = IsCGroup(g);
  for (int64_t outer = 1; outer <= (c ? m : n); outer++)
    for (int64_t inner = 1; inner <= (c ? n : m); inner++) {
      int64_t a = c ? outer : inner, b = c ? inner : outer;
      if (!kept(a, b)) continue;
      if (a == i && b == j) return slot;
      slot++;
    }
  return -1;
}

// The plain store a forwarded value reaches, by group and kind: the
// rectangular and diagonal sequence stores of the zero shape are the members
// of every rank, those of unit[j] the 1-D members.
DAG PlainStore(int g, int kind, bool unit, DAG r, DAG idx, int64_t i, int64_t j, DAG v) {
  if (kind == RTABLE_STORE_SEQ) {
    switch (g) {
      case RTABLE_GROUP_SCALAR: return StoreOnScalar(r, idx, v);
      case RTABLE_GROUP_RECT_F: return unit ? StoreSeqOnRect1D(r, idx, v) : StoreSeqOnRectFND(r, idx, v);
      case RTABLE_GROUP_RECT_C: return unit ? StoreSeqOnRect1D(r, idx, v) : StoreSeqOnRectCND(r, idx, v);
      case RTABLE_GROUP_DIAG_F: case RTABLE_GROUP_DIAG_C:
        return unit ? StoreSeqOnDiag1D(r, idx, v) : StoreSeqOnDiagND(r, idx, v);
      case RTABLE_GROUP_SPARSE: return StoreSeqOnSparse1D(r, idx, v);
      default: return StoreSeqOnNagSparse1D(r, idx, v);
    }
  }
  if (kind == RTABLE_STORE_I) {
    switch (g) {
      case RTABLE_GROUP_SCALAR: return StoreOnScalar(r, i, v);
      case RTABLE_GROUP_RECT_F: case RTABLE_GROUP_RECT_C: return StoreIOnRect(r, i, v);
      case RTABLE_GROUP_DIAG_F: case RTABLE_GROUP_DIAG_C: return StoreIOnDiag(r, i, v);
      case RTABLE_GROUP_SPARSE: return StoreIOnSparse(r, i, v);
      default: return StoreIOnNagSparse(r, i, v);
    }
  }
  switch (g) {
    case RTABLE_GROUP_SCALAR: return StoreIJOnScalar(r, i, j, v);
    case RTABLE_GROUP_RECT_F: return StoreIJOnRectF(r, i, j, v);
    case RTABLE_GROUP_RECT_C: return StoreIJOnRectC(r, i, j, v);
    default: return StoreIJOnDiag(r, i, j, v);
  }
}

// What the model answers for a store: the error text ("" for none) and the
// answer (null for the null word). The twin takes what the layers pass on.
struct Outcome {
  std::string error, answer;
};

Outcome ModelStore(const Trial &t, size_t layer, DAG twin, int kind, const std::vector<int64_t> &index, DAG v,
                   bool valueZero, bool valueOne, const std::string &valueText) {
  const Layer &l = t.layers[layer];
  bool atJ = l.unit && index[0] == l.j;
  // The rtable's own one and zero pass the zero and unit checks too.
  bool ownZero = (t.datatype == "boolean" && valueText == "false") || (t.datatype == "string" && valueText == "\"\"");
  bool ownOne = (t.datatype == "boolean" && valueText == "true") || (t.datatype == "string" && valueText == "\" \"");
  if (!l.unit && !(valueZero || ownZero)) return {kNonZero, ""};
  if (l.unit && atJ && !(valueOne || ownOne)) return {kNotOne, ""};
  if (l.unit && !atJ && !(valueZero || ownZero)) return {kSecond, ""};
  bool inner = layer + 1 < t.layers.size();
  int g = inner ? RTABLE_GROUP_CHAIN : t.storageGroup;
  Next next = NextOf(l, g, kind);
  if (next == Next::Drop) return {"", Print(v)};
  if (next == Next::None) return {"", "<null>"};
  // A chain hands every kind to the next layer as an index sequence.
  if (next == Next::Forward && inner)
    return ModelStore(t, layer + 1, twin, RTABLE_STORE_SEQ, index, v, valueZero, valueOne, valueText);
  Outcome o;
  o.error = Err([&] {
    if (next == Next::Locate) {
      int64_t slot = ModelSlot(g, t, index[0], index[1]);
      if (slot >= 0) StoreRtablePos(twin, slot, v);
      o.answer = Print(v);
    } else {
      DAG idx = rtable_test::IntSeq(index);
      o.answer = Print(PlainStore(g, kind, l.unit, twin, idx, index.empty() ? 0 : index[0],
                                  index.size() > 1 ? index[1] : 0, v));
    }
  });
  if (!o.error.empty()) o.answer = "";
  return o;
}

// Every index of the rtable, first index fastest.
std::vector<std::vector<int64_t>> AllIndices(const Trial &t) {
  std::vector<std::vector<int64_t>> out(1);
  for (int k = 0; k < t.dims; k++) {
    std::vector<std::vector<int64_t>> grown;
    for (int64_t x = t.lo[k]; x <= t.hi[k]; x++)
      for (auto idx : out) {
        idx.push_back(x);
        grown.push_back(idx);
      }
    out = grown;
  }
  return out;
}

// The plain sparse members of the rtable's rank: each rank keys its entries its own way.
RtableFetchSeqAccessor SparseFetch(const Trial &t) {
  bool hashed = t.storageGroup == RTABLE_GROUP_SPARSE;
  if (t.dims == 1) return hashed ? FetchSeqOnSparse1D : FetchSeqOnNagSparse1D;
  if (t.dims == 2) return hashed ? FetchSeqOnSparse2D : FetchSeqOnNagSparse2D;
  return hashed ? FetchSeqOnSparseND : FetchSeqOnNagSparseND;
}
RtableStoreSeqAccessor SparseStore(const Trial &t) {
  bool hashed = t.storageGroup == RTABLE_GROUP_SPARSE;
  if (t.dims == 1) return hashed ? StoreSeqOnSparse1D : StoreSeqOnNagSparse1D;
  if (t.dims == 2) return hashed ? StoreSeqOnSparse2D : StoreSeqOnNagSparse2D;
  return hashed ? StoreSeqOnSparseND : StoreSeqOnNagSparseND;
}

// The raw element slots of a dense storage; for a sparse one its entries as
// the plain storage reads them at every index.
std::vector<std::string> RawSlots(const Trial &t, DAG r) {
  std::vector<std::string> out;
  if (t.storageGroup == RTABLE_GROUP_SPARSE || t.storageGroup == RTABLE_GROUP_NAGSPARSE) {
    for (const auto &idx : AllIndices(t)) {
      DAG s = rtable_test::IntSeq(idx);
      out.push_back(Print(SparseFetch(t)(r, s)));
    }
    return out;
  }
  if (RtableData(r) == nullptr) return out;
  for (int64_t p = 0; p < RtableStorageSize(r); p++) out.push_back(Print(FetchRtablePos(r, p)));
  return out;
}

std::string IndexText(const std::vector<int64_t> &idx) {
  std::string s;
  for (size_t k = 0; k < idx.size(); k++) s += (k ? ", " : "") + std::to_string(idx[k]);
  return s;
}

// Calls the accessor the entry selector hands out for the kind.
DAG CallSelected(DAG r, int kind, const std::vector<int64_t> &index, DAG v) {
  int64_t i = index.empty() ? 0 : index[0], j = index.size() > 1 ? index[1] : 0;
  switch (kind) {
    case RTABLE_FETCH_SEQ: return FetchRtableSeq(r, rtable_test::IntSeq(index));
    case RTABLE_FETCH_I: return FetchRtableI(r, i);
    case RTABLE_FETCH_IJ: return FetchRtableIJ(r, i, j);
    case RTABLE_STORE_SEQ: return StoreRtableSeq(r, rtable_test::IntSeq(index), v);
    case RTABLE_STORE_I: return StoreRtableI(r, i, v);
    default: return StoreRtableIJ(r, i, j, v);
  }
}

const char *const kKindNames[] = {"FetchSeq", "FetchI", "FetchIJ", "StoreSeq", "StoreI", "StoreIJ"};

class ZeroUnitModel : public builtin_test::BuiltinTest {
 protected:
  std::mt19937_64 rng;
  int64_t Uniform(int64_t a, int64_t b) { return std::uniform_int_distribution<int64_t>(a, b)(rng); }

  // A trial for the cell (shape, group, rank class) the created rtable reaches.
  Trial MakeTrial(bool unit, const StorageCase &sc, int rank) {
    Trial t;
    t.group = sc.group;
    const StorageCase *storage = &sc;
    if (sc.storage == nullptr) {
      // Under a chain: any storage the rank allows.
      do storage = &kStorages[Uniform(0, std::size(kStorages) - 1)];
      while (storage->storage == nullptr || (storage->matrixOnly && rank != 2));
    }
    t.storageGroup = storage->group;
    t.storage = storage->storage;
    // The order of scalar, empty and sparse storage chooses no group.
    bool ordered = storage->matrixOnly || t.storage == "rectangular" || t.storage == "diagonal";
    t.cOrder = ordered ? IsCGroup(storage->group) : Uniform(0, 1) == 1;
    if (storage->group == RTABLE_GROUP_SPARSE) t.datatype = "anything";
    else if (storage->group == RTABLE_GROUP_NAGSPARSE) t.datatype = kNagDatatypes[Uniform(0, std::size(kNagDatatypes) - 1)];
    else t.datatype = kDenseDatatypes[Uniform(0, std::size(kDenseDatatypes) - 1)];
    t.dims = rank == 3 ? 3 : rank;
    static const std::pair<int64_t, int64_t> kOblong[] = {{2, 5}, {5, 2}};
    for (int k = 0; k < t.dims; k++) {
      // Only rectangular storage takes other lower bounds.
      int64_t lo = t.storage == "rectangular" ? Uniform(-1, 2) : 1;
      int64_t extent = t.dims == 3 ? Uniform(1, 3) : Uniform(1, 7);
      t.lo.push_back(lo);
      t.hi.push_back(lo + extent - 1);
    }
    if (t.dims == 2 && Uniform(0, 3) == 0) {
      auto [m, n] = kOblong[Uniform(0, 1)];
      t.hi = {t.lo[0] + m - 1, t.lo[1] + n - 1};
    }
    if (t.storage == "band") {
      t.b1 = Uniform(0, t.hi[0] - 1);
      t.b2 = Uniform(0, t.hi[1] - 1);
    }
    auto layer = [&](bool u) {
      Layer l;
      l.unit = u;
      if (u) l.j = Uniform(t.lo[0], t.hi[0]);
      return l;
    };
    t.layers.push_back(layer(unit));
    if (sc.storage == nullptr) t.layers.push_back(layer(rank == 1 && Uniform(0, 1)));
    return t;
  }
};

// Every cell of the two shapes that a created rtable reaches: free groups at
// every rank (unit[j]: 1-D only), the Matrix-only groups in two dimensions.
TEST_F(ZeroUnitModel, EveryReachableCellAgainstTheModel) {
  const char *fromEnv = std::getenv("KOVRA_MODEL_SEED");
  uint64_t seed = fromEnv ? std::strtoull(fromEnv, nullptr, 10) : 4646;
  std::cout << "zero/unit model seed " << seed << " (KOVRA_MODEL_SEED)\n";
  rng.seed(seed);
  int checked = 0;
  for (bool unit : {false, true})
    for (const StorageCase &sc : kStorages)
      for (int kind = 0; kind < kRtableAccessKindCount; kind++)
        for (int rank = 0; rank < kRtableRankClassCount; rank++) {
          // Matrix-only storage holds no Vector: unit[j] reaches none of it.
          if (unit ? (rank != 1 || sc.matrixOnly) : (sc.matrixOnly && rank != 2)) continue;
          int shape = unit ? RTABLE_INDEX_UNIT : RTABLE_INDEX_ZERO;
          if (GetRtableAccessCell(sc.group, kind, rank, RtableShapeCase(shape)).what != RtableCellKind::Accessor)
            continue;
          bool isStore = kind >= RTABLE_STORE_SEQ;
          bool seq = kind == RTABLE_FETCH_SEQ || kind == RTABLE_STORE_SEQ;
          int indexCount = seq ? (rank == 3 ? 3 : rank) : (kind == RTABLE_FETCH_I || kind == RTABLE_STORE_I ? 1 : 2);
          for (int trial = 0; trial < (unit ? 8 : 3); trial++) {
            Trial t = MakeTrial(unit, sc, rank);
            // The I forms serve 1-D rtables and the IJ forms 2-D ones, as their callers use them.
            if (!seq && indexCount != t.dims) continue;
            std::string made = t.Constructor(true);
            t.repro = "A := " + made + ":\n";
            DAG A = nullptr, B = nullptr;
            // Layouts the constructor refuses (a 0-D NAG-sparse rtable) have no cell to test.
            if (!Err([&] {
                   A = Value(made);
                   B = Value(t.Constructor(false));
                 }).empty())
              continue;
            ASSERT_EQ(SelectRtableAccessGroup(A), sc.group) << t.repro;
            // The twin starts as the shaped rtable's storage stands after creation.
            if (t.storageGroup == RTABLE_GROUP_SPARSE || t.storageGroup == RTABLE_GROUP_NAGSPARSE) {
              for (const auto &idx : AllIndices(t)) {
                DAG s = rtable_test::IntSeq(idx);
                DAG e = SparseFetch(t)(A, s);
                if (Print(e) != Print(GetRtableZero(B))) SparseStore(t)(B, s, e);
              }
            } else if (RtableData(A) != nullptr) {
              for (int64_t p = 0; p < RtableStorageSize(A); p++) StoreRtablePos(B, p, FetchRtablePos(A, p));
            }
            ASSERT_EQ(RawSlots(t, A), RawSlots(t, B)) << t.repro;
            for (int op = 0; op < 8; op++) {
              std::vector<int64_t> index;
              for (int k = 0; k < indexCount; k++) index.push_back(Uniform(t.lo[k], t.hi[k]));
              if (!t.layers[0].unit && seq && Uniform(0, 2) == 0 && t.dims >= 1)
                for (int k = 1; k < indexCount; k++) index[k] = std::clamp(index[0], t.lo[k], t.hi[k]);  // near the diagonal
              const Layer &outer = t.layers[0];
              // Often at j itself, where unit[j] takes only a one.
              if (outer.unit && Uniform(0, 2) == 0) index[0] = outer.j;
              std::string at = "[" + IndexText(index) + "]";
              if (!isStore) {
                std::string expected =
                    Print(outer.unit && index[0] == outer.j ? GetRtableOne(B) : GetRtableZero(B));
                std::string got;
                std::string error = Err([&] { got = Print(CallSelected(A, kind, index, nullptr)); });
                t.repro += "A" + at + ";  # " + kKindNames[kind] + "\n";
                EXPECT_EQ(error, "") << t.repro;
                EXPECT_EQ(got, expected) << t.repro;
                checked++;
                continue;
              }
              // Mostly values the shape permits at the place, so that the storage is reached.
              const PoolValue *pv = &kPool[Uniform(0, std::size(kPool) - 1)];
              PoolValue own = {nullptr, 0, false, false};
              std::string ownText;
              if (outer.unit && Uniform(0, 6) == 0) {
                ownText = std::to_string(outer.j);
                own = {ownText.c_str(), 0, outer.j == 0, outer.j == 1};
                pv = &own;
              } else if (Uniform(0, 3) == 0) {
                // The rtable's own zero or one, as its fetches answer it.
                bool one = Uniform(0, 1) == 1;
                ownText = Print(one ? GetRtableOne(B) : GetRtableZero(B));
                bool word = t.datatype == "boolean" || t.datatype == "string";
                own = {ownText.c_str(), 0, !one && !word, one && !word};
                pv = &own;
              }
              std::string vt = ValueText(*pv);
              t.repro += "A" + at + " := " + vt + ";  # " + kKindNames[kind] + "\n";
              Outcome want = ModelStore(t, 0, B, kind, index, MakeValue(*pv), pv->zero, pv->one, vt);
              Outcome got;
              got.error = Err([&] { got.answer = Print(CallSelected(A, kind, index, MakeValue(*pv))); });
              if (!got.error.empty()) got.answer = "";
              EXPECT_EQ(got.error, want.error) << t.repro;
              EXPECT_EQ(got.answer, want.answer) << t.repro;
              EXPECT_EQ(RawSlots(t, A), RawSlots(t, B)) << t.repro;
              checked++;
              if (::testing::Test::HasFailure()) return;
            }
          }
        }
  EXPECT_GT(checked, 1000);
}

// ---- The names the selection gives the two shapes' cells ----

// The members by group, as the shapes' member tables name them: for the zero
// shape the three stores (the fetches are all FetchZero), for unit[j] its two
// stores (its fetches are FetchSeqUnit and FetchIUnit).
struct GroupNames {
  int group;
  const char *zeroSeq, *zeroI, *zeroIJ, *unitSeq, *unitI;
};

const GroupNames kGroupNames[] = {
    {RTABLE_GROUP_SCALAR, "StoreZeroOnScalar", "StoreZeroOnScalar", "StoreIJZeroOnScalar", "StoreSeqUnitOnScalar",
     "StoreIUnitOnScalar"},
    {RTABLE_GROUP_CHAIN, "StoreSeqZeroOnChain", "StoreIZeroOnChain", "StoreIJZeroOnChain", "StoreSeqUnitOnChain",
     "StoreIUnitOnChain"},
    {RTABLE_GROUP_UPPTRI_F, "StoreSeqZeroOnUppTriF", "StoreIZero", "StoreIJZeroOnUppTriF", "StoreSeqUnit", "StoreIUnit"},
    {RTABLE_GROUP_UPPTRI_C, "StoreSeqZeroOnUppTriC", "StoreIZero", "StoreIJZeroOnUppTriC", "StoreSeqUnit", "StoreIUnit"},
    {RTABLE_GROUP_UPPTRIPLUS_F, "StoreSeqZeroOnUppTriPlusF", "StoreIZero", "StoreIJZeroOnUppTriPlusF", "StoreSeqUnit",
     "StoreIUnit"},
    {RTABLE_GROUP_UPPTRIPLUS_C, "StoreSeqZeroOnUppTriPlusC", "StoreIZero", "StoreIJZeroOnUppTriPlusC", "StoreSeqUnit",
     "StoreIUnit"},
    {RTABLE_GROUP_UPPTRIMINUS_F, "StoreSeqZeroOnUppTriMinusF", "StoreIZero", "StoreIJZeroOnUppTriMinusF",
     "StoreSeqUnit", "StoreIUnit"},
    {RTABLE_GROUP_UPPTRIMINUS_C, "StoreSeqZeroOnUppTriMinusC", "StoreIZero", "StoreIJZeroOnUppTriMinusC",
     "StoreSeqUnit", "StoreIUnit"},
    {RTABLE_GROUP_LOWTRI_F, "StoreSeqZeroOnLowTriF", "StoreIZero", "StoreIJZeroOnLowTriF", "StoreSeqUnit", "StoreIUnit"},
    {RTABLE_GROUP_LOWTRI_C, "StoreSeqZeroOnLowTriC", "StoreIZero", "StoreIJZeroOnLowTriC", "StoreSeqUnit", "StoreIUnit"},
    {RTABLE_GROUP_LOWTRIPLUS_F, "StoreSeqZeroOnLowTriPlusF", "StoreIZero", "StoreIJZeroOnLowTriPlusF", "StoreSeqUnit",
     "StoreIUnit"},
    {RTABLE_GROUP_LOWTRIPLUS_C, "StoreSeqZeroOnLowTriPlusC", "StoreIZero", "StoreIJZeroOnLowTriPlusC", "StoreSeqUnit",
     "StoreIUnit"},
    {RTABLE_GROUP_LOWTRIMINUS_F, "StoreSeqZeroOnLowTriMinusF", "StoreIZero", "StoreIJZeroOnLowTriMinusF",
     "StoreSeqUnit", "StoreIUnit"},
    {RTABLE_GROUP_LOWTRIMINUS_C, "StoreSeqZeroOnLowTriMinusC", "StoreIZero", "StoreIJZeroOnLowTriMinusC",
     "StoreSeqUnit", "StoreIUnit"},
    {RTABLE_GROUP_BAND_F, "StoreSeqZeroOnBandF", "StoreIZero", "StoreIJZeroOnBandF", "StoreSeqUnit", "StoreIUnit"},
    {RTABLE_GROUP_BAND_C, "StoreSeqZeroOnBandC", "StoreIZero", "StoreIJZeroOnBandC", "StoreSeqUnit", "StoreIUnit"},
    {RTABLE_GROUP_RECT_F, "StoreSeqZeroOnRectF", "StoreIZeroOnRect", "StoreIJZeroOnRectF", "StoreSeqUnitOnRect",
     "StoreIUnitOnRect"},
    {RTABLE_GROUP_RECT_C, "StoreSeqZeroOnRectC", "StoreIZeroOnRect", "StoreIJZeroOnRectC", "StoreSeqUnitOnRect",
     "StoreIUnitOnRect"},
    {RTABLE_GROUP_DIAG_F, "StoreSeqZeroOnDiag", "StoreIZeroOnDiag", "StoreIJZeroOnDiag", "StoreSeqUnitOnDiag",
     "StoreIUnitOnDiag"},
    {RTABLE_GROUP_DIAG_C, "StoreSeqZeroOnDiag", "StoreIZeroOnDiag", "StoreIJZeroOnDiag", "StoreSeqUnitOnDiag",
     "StoreIUnitOnDiag"},
    {RTABLE_GROUP_EMPTY, "StoreZero", "StoreZero", "StoreIJZero", "StoreSeqUnitOnEmpty", "StoreIUnitOnEmpty"},
    {RTABLE_GROUP_SPARSE, "StoreZero", "StoreZero", "StoreIJZero", "StoreSeqUnitOnSparse", "StoreIUnitOnSparse"},
    {RTABLE_GROUP_NAGSPARSE, "StoreZero", "StoreZero", "StoreIJZero", "StoreSeqUnitOnNagSparse",
     "StoreIUnitOnNagSparse"},
};

// Every cell of the two shapes, at every rank class, by name: which cells
// have a member (zero: all but the Matrix-only groups' FetchSeq outside two
// dimensions; unit[j]: the I kinds at every rank, the Seq kinds in one
// dimension, FetchSeq only in the free-dimension groups) and which member.
TEST(ZeroUnitShapes, EveryCellNamedAsTheMemberTables) {
  const char *none = "PopDAGArea";
  for (const GroupNames &n : kGroupNames)
    for (int rank = 0; rank < kRtableRankClassCount; rank++) {
      bool matrixOnly = n.group >= RTABLE_GROUP_UPPTRI_F && n.group <= RTABLE_GROUP_BAND_C;
      const char *zero[kRtableAccessKindCount] = {
          matrixOnly && rank != 2 ? none : "FetchZero", "FetchZero", "FetchZero", n.zeroSeq, n.zeroI, n.zeroIJ};
      const char *unit[kRtableAccessKindCount] = {
          !matrixOnly && rank == 1 ? "FetchSeqUnit" : none, "FetchIUnit", none, rank == 1 ? n.unitSeq : none,
          n.unitI, none};
      for (int kind = 0; kind < kRtableAccessKindCount; kind++) {
        EXPECT_STREQ(GetRtableAccessCellName(n.group, kind, rank, RtableShapeCase(RTABLE_INDEX_ZERO)), zero[kind])
            << "zero, group " << n.group << ", " << kKindNames[kind] << ", rank class " << rank;
        EXPECT_STREQ(GetRtableAccessCellName(n.group, kind, rank, RtableShapeCase(RTABLE_INDEX_UNIT)), unit[kind])
            << "unit, group " << n.group << ", " << kKindNames[kind] << ", rank class " << rank;
      }
    }
}

}  // namespace
