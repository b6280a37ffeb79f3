// The scalar, identity and constant shapes: the member every selection cell
// names, and a reference model that predicts, for random rtables of every
// storage, order and rank the shapes allow, what each fetch answers and what
// each store refuses, answers and leaves in the element slots. The model is
// written from the shapes' rules and the storages' own position maps only;
// the accessors are reached through the selection.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "rtable/accessor_selection.h"
#include "rtable/position_maps.h"
#include "rtable/rtable_record.h"
#include "rtable/shapes/shape_support.h"
#include "rtable/sparse_storage.h"
#include "rtable/storage_accessors.h"

namespace {

using builtin_test::Parse;
using builtin_test::Print;
using builtin_test::Raised;

DAG Value(const std::string &text) {
  _ThreadLocalData *state = CurrentThreadState();
  return Simplify(eval(Parse(text), nullptr, state), 1, state);
}

class ShapeFamilyTest : public builtin_test::BuiltinTest {};

// ---- The names of the members ----
const char *const kGroups[] = {"Scalar",       "Chain",        "UppTriF",     "UppTriC",     "UppTriPlusF",
                               "UppTriPlusC",  "UppTriMinusF", "UppTriMinusC", "LowTriF",     "LowTriC",
                               "LowTriPlusF",  "LowTriPlusC",  "LowTriMinusF", "LowTriMinusC", "BandF",
                               "BandC",        "RectF",        "RectC",       "Diag",        "Diag",
                               "Empty",        "Sparse",       "NagSparse"};
bool MatrixOnly(int g) { return g >= RTABLE_GROUP_UPPTRI_F && g <= RTABLE_GROUP_BAND_C; }
bool Rect(int g) { return g == RTABLE_GROUP_RECT_F || g == RTABLE_GROUP_RECT_C; }
std::string G(int g, bool oneRect) { return oneRect && Rect(g) ? "Rect" : kGroups[g]; }
const char *const kRanks[] = {"0D", "1D", "2D", "ND"};

std::string ScalarName(int g, int k, int r) {
  switch (k) {
    case RTABLE_FETCH_SEQ: return r == 1 ? "FetchSeqScalar1D" : "FetchSeqScalar";
    case RTABLE_FETCH_I: return "FetchIScalar";
    case RTABLE_FETCH_IJ: return "FetchIJScalar";
    case RTABLE_STORE_I: return MatrixOnly(g) ? "StoreIScalar" : "StoreIScalarOn" + G(g, true);
    case RTABLE_STORE_IJ: return "StoreIJScalarOn" + G(g, false);
  }
  if (r == 1) return MatrixOnly(g) ? "StoreSeqScalar" : Rect(g) ? "StoreSeqScalarOnRect" : "StoreSeqScalarOn" + G(g, 1) + "1D";
  return "StoreSeqScalarOn" + G(g, false) + (MatrixOnly(g) || Rect(g) ? "" : "2D");
}

std::string IdentityName(int g, int k, int r) {
  const char *fetchSeq[] = {"FetchSeqIdentity0D", "FetchSeqIdentity1D", "FetchSeqIdentity", "FetchSeqIdentity0DND"};
  switch (k) {
    case RTABLE_FETCH_SEQ: return fetchSeq[r];
    case RTABLE_FETCH_I: return "FetchIIdentity";
    case RTABLE_FETCH_IJ: return "FetchIJIdentity";
    case RTABLE_STORE_I: return MatrixOnly(g) ? "StoreIIdentity" : "StoreIIdentityOn" + G(g, true);
    case RTABLE_STORE_IJ: return "StoreIJIdentityOn" + G(g, false);
  }
  if (MatrixOnly(g)) {
    const char *forms[] = {"StoreSeqIdentity0DNoStore", "StoreSeqIdentity1D", "", "StoreSeqIdentityND"};
    return r == 2 ? "StoreSeqIdentityOn" + G(g, false) : forms[r];
  }
  if (r == 0)
    return g == RTABLE_GROUP_CHAIN || g == RTABLE_GROUP_EMPTY || g == RTABLE_GROUP_SPARSE
               ? "StoreSeqIdentityOn" + G(g, false) + "0D"
               : "StoreSeqIdentity0D";
  if (r == 1 && Rect(g)) return "StoreSeqIdentityOnRect";
  return "StoreSeqIdentityOn" + G(g, false) + kRanks[r];
}

std::string ConstantName(int g, int k, int) {
  switch (k) {
    case RTABLE_FETCH_SEQ:
    case RTABLE_FETCH_I: return "FetchConstant";
    case RTABLE_FETCH_IJ: return "FetchIJConstant";
    case RTABLE_STORE_I:
      if (g == RTABLE_GROUP_SCALAR) return "StoreConstantOnScalar";
      return MatrixOnly(g) ? "StoreIConstant" : "StoreIConstantOn" + G(g, true);
    case RTABLE_STORE_IJ: return "StoreIJConstantOn" + G(g, false);
  }
  return g == RTABLE_GROUP_SCALAR ? "StoreConstantOnScalar" : "StoreSeqConstantOn" + G(g, false);
}

// Every cell with an accessor names the member the rules give; a name is one
// function wherever it appears, and the family has as many names as members.
TEST_F(ShapeFamilyTest, EveryCellNamesItsMember) {
  struct Family {
    int shape;
    std::string (*name)(int, int, int);
    size_t members;
  };
  for (Family f : {Family{RTABLE_INDEX_SCALAR, ScalarName, 64}, Family{RTABLE_INDEX_IDENTITY, IdentityName, 80},
                   Family{RTABLE_INDEX_CONSTANT, ConstantName, 53}}) {
    std::map<std::pair<std::string, int>, void (*)()> pointers;
    std::set<std::string> names;
    std::set<void (*)()> distinct;
    for (int g = 0; g < kRtableAccessGroupCount; g++)
      for (int k = 0; k < kRtableAccessKindCount; k++)
        for (int r = 0; r < kRtableRankClassCount; r++) {
          const RtableAccessCell &c = GetRtableAccessCell(g, k, r, RtableShapeCase(f.shape));
          if (c.what != RtableCellKind::Accessor) continue;
          std::string got = GetRtableShapeMemberName(g, k, r, f.shape);
          EXPECT_EQ(got, f.name(g, k, r)) << "group " << g << " kind " << k << " rank " << r;
          void (*p)() = reinterpret_cast<void (*)()>(c.fetchSeq);
          auto [it, fresh] = pointers.emplace(std::make_pair(got, k), p);
          EXPECT_EQ(it->second, p) << got << " is two functions";
          names.insert(got);
          distinct.insert(p);
        }
    EXPECT_EQ(names.size(), f.members) << f.shape;
    // Two kinds under one name (FetchConstant, StoreConstantOnScalar) are
    // two functions of one name.
    EXPECT_EQ(distinct.size(), pointers.size()) << f.shape;
  }
}

// ---- The reference model ----
// A value of the pool and what the shapes' rules see in it.
struct PoolValue {
  const char *text;
  bool zero, one;
};
const PoolValue kPool[] = {
    {"0", true, false},       {"0.", true, false},        {"-0.", true, false},      {"<hw 0.0>", true, false},
    {"<hw -0.0>", true, false}, {"<hw 1e-310>", false, false}, {"1", false, true},      {"1.", false, true},
    {"<hw 1.0>", false, true}, {"2", false, false},         {"1/2", false, false},     {"2^70", false, false},
    {"x", false, false},       {"1 + 2*I", false, false},   {"3*I", false, false},     {"0. + 1.*I", false, false},
    {"\"\"", false, false},    {"\" \"", false, false},     {"false", false, false},   {"true", false, false},
    {"<own>", false, false},
};
constexpr int kPoolSize = sizeof(kPool) / sizeof(kPool[0]);

DAG PoolDag(int k) {
  std::string t = kPool[k].text;
  if (t == "<hw 0.0>") return NewHFloat(0.0);
  if (t == "<hw -0.0>") return NewHFloat(-0.0);
  if (t == "<hw 1e-310>") return NewHFloat(1e-310);
  if (t == "<hw 1.0>") return NewHFloat(1.0);
  return Value(t);
}

struct StorageSpec {
  const char *text;  // the storage option ("band" takes widths)
  int code;
};
const StorageSpec kStorages[] = {
    {"rectangular", RTABLE_RECT},         {"diagonal", RTABLE_DIAG},
    {"empty", RTABLE_EMPTY},              {"scalar", RTABLE_SCALAR},
    {"sparse", RTABLE_SPARSE},            {"triangular[upper]", RTABLE_UPPTRI},
    {"triangular[upper,strict]", RTABLE_UPPTRIMINUS}, {"Hessenberg[upper]", RTABLE_UPPTRIPLUS},
    {"triangular[lower]", RTABLE_LOWTRI}, {"triangular[lower,strict]", RTABLE_LOWTRIMINUS},
    {"Hessenberg[lower]", RTABLE_LOWTRIPLUS}, {"band", RTABLE_BAND},
};
bool MatrixOnlyStorage(int code) { return code != RTABLE_RECT && code != RTABLE_DIAG && code != RTABLE_EMPTY &&
                                          code != RTABLE_SCALAR && code != RTABLE_SPARSE; }
const char *const kDatatypes[] = {"anything", "float[8]", "integer[1]", "string"};

// One random case: the rtable's statement and the access.
struct Case {
  int shape;
  std::string shapeText, make;
  int storage;
  bool cOrder;
  int dims;
  int64_t extent[3];
  int64_t b1 = 0, b2 = 0;
  const char *datatype;
  int kind;
  std::vector<int64_t> index;
  int pool;
  std::string own;
};

std::string Statements(const Case &c) {
  std::string s = "A := " + c.make + ":\n";
  std::string idx;
  for (size_t k = 0; k < c.index.size(); k++) idx += (k ? ", " : "") + std::to_string(c.index[k]);
  const char *kinds[] = {"FetchSeq", "FetchI", "FetchIJ", "StoreSeq", "StoreI", "StoreIJ"};
  s += std::string("# ") + kinds[c.kind] + " at (" + idx + ")";
  if (c.kind >= RTABLE_STORE_SEQ) s += std::string(" of ") + kPool[c.pool].text;
  s += "\nA[" + idx + "]" + (c.kind >= RTABLE_STORE_SEQ ? std::string(" := ") + kPool[c.pool].text : "") + ";";
  return s;
}

// The slot of the index in a dense storage, by the storage's own maps; -1
// where it keeps nothing.
int64_t DenseSlot(DAG r, const Case &c) {
  const std::vector<int64_t> &x = c.index;
  switch (c.storage) {
    case RTABLE_SCALAR: return 0;
    case RTABLE_EMPTY: return -1;
    case RTABLE_DIAG: {
      if (x.empty()) return 0;
      for (int64_t v : x)
        if (v != x[0]) return -1;
      return x[0] - 1;
    }
    case RTABLE_RECT: {
      int64_t p = 0;
      if (c.cOrder)
        for (int k = 0; k < c.dims; k++) p = p * c.extent[k] + (x[k] - 1);
      else
        for (int k = c.dims - 1; k >= 0; k--) p = p * c.extent[k] + (x[k] - 1);
      return p;
    }
  }
  int64_t (*maps[][2])(DAG, int64_t, int64_t) = {
      {LocateUppTriF, LocateUppTriC},           {LocateUppTriMinusF, LocateUppTriMinusC},
      {LocateUppTriPlusF, LocateUppTriPlusC},   {LocateLowTriF, LocateLowTriC},
      {LocateLowTriMinusF, LocateLowTriMinusC}, {LocateLowTriPlusF, LocateLowTriPlusC},
      {LocateBandF, LocateBandC}};
  int which = c.storage == RTABLE_UPPTRI        ? 0
              : c.storage == RTABLE_UPPTRIMINUS ? 1
              : c.storage == RTABLE_UPPTRIPLUS  ? 2
              : c.storage == RTABLE_LOWTRI      ? 3
              : c.storage == RTABLE_LOWTRIMINUS ? 4
              : c.storage == RTABLE_LOWTRIPLUS  ? 5
                                                : 6;
  return maps[which][c.cOrder](r, x[0], x[1]);
}

// The sparse storages' own accessors of each rank.
bool IsNag(DAG r) { return SelectRtableAccessGroup(r) == RTABLE_GROUP_NAGSPARSE; }
DAG SparseFetch(DAG r, int dims, DAG seq) {
  if (IsNag(r))
    return dims == 1 ? FetchSeqOnNagSparse1D(r, seq) : dims == 2 ? FetchSeqOnNagSparse2D(r, seq) : FetchSeqOnNagSparseND(r, seq);
  return dims == 1 ? FetchSeqOnSparse1D(r, seq) : dims == 2 ? FetchSeqOnSparse2D(r, seq) : FetchSeqOnSparseND(r, seq);
}
// The store of each rank; byRank false: the N-D store for every rank.
DAG SparseStore(DAG r, int dims, DAG seq, DAG v, bool byRank) {
  if (!byRank) dims = 3;
  if (IsNag(r))
    return dims == 1 ? StoreSeqOnNagSparse1D(r, seq, v) : dims == 2 ? StoreSeqOnNagSparse2D(r, seq, v) : StoreSeqOnNagSparseND(r, seq, v);
  return dims == 1 ? StoreSeqOnSparse1D(r, seq, v) : dims == 2 ? StoreSeqOnSparse2D(r, seq, v) : StoreSeqOnSparseND(r, seq, v);
}

// What the storage holds, slot by slot (dense) or index by index (sparse,
// through the storage's own fetch).
std::vector<std::string> Contents(DAG r, const Case &c) {
  std::vector<std::string> out;
  if (c.storage == RTABLE_SPARSE) {
    std::vector<int64_t> x(c.dims, 1);
    while (true) {
      DAG seq = newl2(c.dims + 1, DagTypeBits(EXPSEQ));
      for (int k = 0; k < c.dims; k++) DagOp(seq, k + 1) = ImmediateInt(x[k]);
      out.push_back(Print(SparseFetch(r, c.dims, seq)));
      int k = 0;
      while (k < c.dims && ++x[k] > c.extent[k]) x[k++] = 1;
      if (k == c.dims) break;
    }
    return out;
  }
  if (c.storage == RTABLE_EMPTY || RtableData(r) == nullptr) return out;
  for (int64_t p = 0; p < RtableStorageSize(r); p++) out.push_back(Print(FetchRtablePos(r, p)));
  return out;
}

// The value the datatype makes of v (or its refusal), from a plain rtable.
struct Converted {
  std::string error, text;
};
Converted Convert(const char *datatype, DAG v) {
  DAG plain = Value(std::string("rtable(1..1, datatype = ") + datatype + ")");
  Converted out;
  out.error = Raised([&] { StoreRtablePos(plain, 0, v); });
  if (out.error.empty()) out.text = Print(FetchRtablePos(plain, 0));
  return out;
}

bool EvalbEqual(DAG a, DAG b) {
  _ThreadLocalData *state = CurrentThreadState();
  AssignFromKernel(naminstall("model_a"), a, state);
  AssignFromKernel(naminstall("model_b"), b, state);
  return Print(Value("evalb(model_a = model_b)")) == "true";
}

// The index sequence of the case.
DAG IndexSeq(const std::vector<int64_t> &x) {
  DAG seq = newl2(x.size() + 1, DagTypeBits(EXPSEQ));
  for (size_t k = 0; k < x.size(); k++) DagOp(seq, k + 1) = ImmediateInt(x[k]);
  return Simplify(seq, 1, CurrentThreadState());
}

// What the model expects of one access.
struct Outcome {
  std::string error, answer;
  std::vector<std::string> contents;
};

// How a storage takes an accepted value: by the shapes' member tables.
enum class Step { Slot, SlotAtPlace, SlotOnDiagonal, Nothing, Null, Entry };

// The tags of the case's pool value; the shape's own value has those of the
// pool value it is (identity: the one).
PoolValue Tags(const Case &c) {
  PoolValue pv = kPool[c.pool];
  if (std::string(pv.text) == "<own>") {
    std::string t = c.shape == RTABLE_INDEX_IDENTITY ? "1" : c.shapeText == "constant[a, b]" ? "a, b" : c.own;
    for (const PoolValue &q : kPool)
      if (t == q.text) pv = {pv.text, q.zero, q.one};
  }
  return pv;
}

Outcome Model(DAG r, const Case &c, DAG value, DAG own, const std::vector<std::string> &before, PoolValue pv,
              bool checkOnly = false) {
  Outcome o;
  bool fetch = c.kind < RTABLE_STORE_SEQ;
  bool oneIndex = c.kind == RTABLE_FETCH_I || c.kind == RTABLE_STORE_I;
  const std::vector<int64_t> &x = c.index;
  bool allEqual = true;
  for (int64_t v : x) allEqual = allEqual && v == x[0];
  // The place of the shape's own value.
  bool place;
  if (c.shape == RTABLE_INDEX_SCALAR) {
    place = c.dims == 1 ? x[0] == IntegerValue(DagOp(DagOp(DagOp(RtableIndexingSeq(r), 1), 2), 1)) : x[0] == x[1];
  } else if (c.shape == RTABLE_INDEX_IDENTITY) {
    place = x.size() == 1 ? x[0] == 1 : allEqual;
  } else {
    place = true;
  }
  if (fetch) {
    if (c.shape == RTABLE_INDEX_IDENTITY) o.answer = Print(place ? GetRtableOne(r) : GetRtableZero(r));
    else if (c.shape == RTABLE_INDEX_SCALAR) o.answer = Print(place ? own : GetRtableZero(r));
    else o.answer = Print(own);
    o.contents = before;
    return o;
  }
  // The shape's check.
  bool isString = std::string(c.datatype) == "string";
  if (c.shape == RTABLE_INDEX_CONSTANT) {
    if (value != own) o.error = "attempt to assign new value to constant rtable";
  } else if (c.shape == RTABLE_INDEX_IDENTITY) {
    bool one = pv.one || (isString && std::string(pv.text) == "\" \"") || value == own;
    bool zero = pv.zero || (isString && std::string(pv.text) == "\"\"");
    if (place && !one) o.error = "invalid assignment to identity diagonal";
    if (!place && !zero) o.error = "invalid assignment of non-zero to identity off-diagonal";
  } else {
    bool vec = c.dims == 1;
    if (place && value != own && !EvalbEqual(value, own))
      o.error = vec ? "scalar vectors cannot be changed" : "scalar matrices cannot be changed";
    // Off the place a zero, or the string datatype's own zero.
    bool zero = pv.zero || (isString && std::string(pv.text) == "\"\"");
    if (!place && !zero)
      o.error = vec ? "scalar vector can only have one non-zero entry" : "scalar matrices must have zeros off the diagonal";
  }
  o.contents = before;
  if (!o.error.empty() || checkOnly) return o;
  // The storage step.
  Step step;
  if (MatrixOnlyStorage(c.storage)) step = oneIndex || c.dims != 2 ? Step::Null : Step::Slot;
  else if (c.storage == RTABLE_EMPTY) step = Step::Nothing;
  else if (c.storage == RTABLE_SPARSE) step = Step::Entry;
  else if (c.storage == RTABLE_SCALAR) step = c.shape == RTABLE_INDEX_SCALAR && c.dims == 1 ? Step::SlotAtPlace : Step::Slot;
  else if (c.storage == RTABLE_DIAG) step = c.dims == 1 ? Step::Slot : Step::SlotOnDiagonal;
  else step = Step::Slot;
  o.answer = Print(value);
  if (step == Step::Null) o.answer = "<null>";
  bool writes = step == Step::Entry || (step == Step::Slot && DenseSlot(r, c) >= 0) ||
                (step == Step::SlotAtPlace && place) || (step == Step::SlotOnDiagonal && allEqual);
  if (!writes) return o;
  bool nag = IsNag(r);
  if (step == Step::Entry) {
    // The sparse storage's own answer and entry: the same store into a
    // plain twin of the layout.
    std::string bounds;
    for (int k = 0; k < c.dims; k++) bounds += "1.." + std::to_string(c.extent[k]) + ", ";
    DAG twin = Value("rtable(" + bounds + "storage = sparse, datatype = " + c.datatype + ")");
    DAG seq = IndexSeq(x);
    DAG answer = nullptr;
    // The constant shape's sequence store is the N-D one whatever the rank.
    bool byRank = !(c.shape == RTABLE_INDEX_CONSTANT && c.kind == RTABLE_STORE_SEQ);
    o.error = Raised([&] { answer = SparseStore(twin, c.dims, seq, value, byRank); });
    if (!o.error.empty()) return o;
    if (!nag) o.answer = Print(answer);
    int64_t p = 0;
    for (int k = c.dims - 1; k >= 0; k--) p = p * c.extent[k] + (x[k] - 1);
    o.contents[p] = Print(SparseFetch(twin, c.dims, seq));
    return o;
  }
  Converted cv = Convert(c.datatype, value);
  if (!cv.error.empty()) {
    o.error = cv.error;
    return o;
  }
  size_t slot = (size_t)DenseSlot(r, c);
  // A 0-D rtable without element data takes only a zero.
  if (c.dims == 0 && o.contents.empty()) {
    if (!pv.zero) o.error = "unable to store value at index NULL -- no storage";
    return o;
  }
  if (slot >= o.contents.size()) o.error = "model: slot " + std::to_string(slot) + " outside the block";
  else o.contents[slot] = cv.text;
  return o;
}

Outcome RunAccess(DAG r, DAG layer, const Case &c, DAG value) {
  Outcome o;
  int g = SelectRtableAccessGroup(r);
  const RtableAccessCell &cell =
      GetRtableAccessCell(g, c.kind, RtableRankClass(c.dims), RtableShapeCase(c.shape));
  DAG answer = nullptr;
  const std::vector<int64_t> &x = c.index;
  o.error = Raised([&] {
    switch (c.kind) {
      case RTABLE_FETCH_SEQ: answer = cell.fetchSeq(r, IndexSeq(x)); break;
      case RTABLE_FETCH_I: answer = cell.fetchI(r, x[0]); break;
      case RTABLE_FETCH_IJ: answer = cell.fetchIJ(r, x[0], x[1]); break;
      case RTABLE_STORE_SEQ: answer = cell.storeSeq(r, IndexSeq(x), value); break;
      case RTABLE_STORE_I: answer = cell.storeI(r, x[0], value); break;
      default: answer = cell.storeIJ(r, x[0], x[1], value); break;
    }
  });
  if (o.error.empty()) o.answer = Print(answer);
  o.contents = Contents(layer, c);
  return o;
}

// A sentinel no pool value converts to, so that every write shows.
const char *Sentinel(const char *datatype) {
  std::string d = datatype;
  return d == "anything" ? "sentinel" : d == "string" ? "\"zz\"" : d == "float[8]" ? "77." : "77";
}

TEST_F(ShapeFamilyTest, ReferenceModel) {
  unsigned seed = 4622101;
  if (const char *s = std::getenv("KOVRA_MODEL_SEED")) seed = (unsigned)std::stoul(s);
  std::printf("reference model seed %u (KOVRA_MODEL_SEED)\n", seed);
  std::fflush(stdout);
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
  const int64_t kShapes2D[][2] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {2, 5}, {5, 2}, {3, 4}};
  const char *ownValues[] = {"2", "x", "1/2", "1", "0", "\" \""};
  int failures = 0, trials = 0, chains = 0;
  const int shapes[] = {RTABLE_INDEX_SCALAR, RTABLE_INDEX_IDENTITY, RTABLE_INDEX_CONSTANT};
  for (int t = 0; t < 8000 && failures < 5; t++) {
    Case c;
    c.shape = shapes[pick(3)];
    const StorageSpec &st = kStorages[pick(sizeof(kStorages) / sizeof(kStorages[0]))];
    c.storage = st.code;
    c.cOrder = pick(2);
    c.datatype = kDatatypes[pick(4)];
    // Ranks the shape and the storage allow.
    if (MatrixOnlyStorage(c.storage)) c.dims = 2;
    else if (c.shape == RTABLE_INDEX_SCALAR) c.dims = 1 + pick(2);
    else if (c.shape == RTABLE_INDEX_IDENTITY) c.dims = 2 + pick(2);
    else c.dims = pick(4);
    if (c.storage == RTABLE_SPARSE && c.dims == 0) c.dims = 1;
    if (c.dims == 2) {
      const int64_t *e = kShapes2D[pick(10)];
      c.extent[0] = e[0], c.extent[1] = e[1];
    } else {
      for (int k = 0; k < 3; k++) c.extent[k] = 1 + pick(c.dims == 1 ? 7 : 3);
    }
    std::string bounds;
    for (int k = 0; k < c.dims; k++) bounds += ", 1.." + std::to_string(c.extent[k]);
    std::string storage = st.text;
    if (c.storage == RTABLE_BAND) {
      c.b1 = pick((int)c.extent[0]);
      c.b2 = pick((int)c.extent[1]);
      storage = "band[" + std::to_string(c.b1) + ", " + std::to_string(c.b2) + "]";
    }
    // The shape's text, for the outer shape and, in a chain, the next layer's.
    auto shapeText = [&](int shape, const std::string &own) -> std::string {
      if (shape == RTABLE_INDEX_SCALAR)
        return c.dims == 1 ? "scalar[" + std::to_string(1 + pick((int)c.extent[0])) + ", " + own + "]"
                           : "scalar[" + own + "]";
      if (shape == RTABLE_INDEX_IDENTITY) return "identity";
      return pick(5) == 0 ? "constant[a, b]" : "constant[" + own + "]";
    };
    c.own = ownValues[pick(6)];
    c.shapeText = shapeText(c.shape, c.own);
    // A chain of two of these shapes: the composition of their models.
    bool chain = pick(4) == 0;
    Case inner = c;
    std::string functions = c.shapeText;
    if (chain) {
      inner.shape = shapes[pick(3)];
      inner.own = ownValues[pick(6)];
      inner.shapeText = shapeText(inner.shape, inner.own);
      functions += ", " + inner.shapeText;
    }
    c.make = "rtable(" + functions + bounds + ", storage = " + storage + ", order = " +
             (c.cOrder ? "C_order" : "Fortran_order") + ", datatype = " + c.datatype + ")";
    DAG r = nullptr;
    // The datatype or the next layer may refuse the shape's values.
    if (!Raised([&] { r = Value(c.make); }).empty()) continue;
    DAG layer = chain ? GetRtableNextLayer(r) : r;
    // The kinds the rank allows, and an in-bounds index.
    std::vector<int> kinds = {RTABLE_FETCH_SEQ, RTABLE_STORE_SEQ};
    if (c.dims == 1) kinds.insert(kinds.end(), {RTABLE_FETCH_I, RTABLE_STORE_I});
    if (c.dims == 2) kinds.insert(kinds.end(), {RTABLE_FETCH_IJ, RTABLE_STORE_IJ});
    c.kind = kinds[pick((int)kinds.size())];
    bool diagonalBias = pick(3) == 0;
    c.index.clear();
    for (int k = 0; k < c.dims; k++)
      c.index.push_back(diagonalBias && k > 0 && c.index[0] <= c.extent[k] ? c.index[0] : 1 + pick((int)c.extent[k]));
    c.pool = pick(kPoolSize);
    // The slots hold a sentinel, so that every write shows.
    if (c.storage != RTABLE_SPARSE && c.storage != RTABLE_EMPTY && RtableData(layer) != nullptr)
      for (int64_t p = 0; p < RtableStorageSize(layer); p++) StoreRtablePos(layer, p, Value(Sentinel(c.datatype)));
    auto ownOf = [&](DAG x, int shape) {
      DAG args = DagOp(DagOp(RtableIndexingSeq(x), 1), 2);
      if (shape == RTABLE_INDEX_IDENTITY) return GetRtableOne(x);
      if (shape == RTABLE_INDEX_CONSTANT) return DagLength(args) == 2 ? DagOp(args, 1) : args;
      return DagOp(args, c.dims == 1 ? 2 : 1);
    };
    DAG own_ = ownOf(r, c.shape);
    DAG value = kPool[c.pool].text == std::string("<own>") ? own_ : PoolDag(c.pool);
    std::vector<std::string> before = Contents(layer, c);
    Outcome want = Model(r, c, value, own_, before, Tags(c), chain && c.kind >= RTABLE_STORE_SEQ);
    if (chain && c.kind >= RTABLE_STORE_SEQ && want.error.empty()) {
      // The chain hands every kind of store to the next layer as a sequence store.
      inner.kind = RTABLE_STORE_SEQ, inner.index = c.index, inner.pool = c.pool;
      want = Model(layer, inner, value, ownOf(layer, inner.shape), before, Tags(c));
    }
    Outcome got = RunAccess(r, layer, c, value);
    trials++;
    chains += chain;
    if (want.error != got.error || (want.error.empty() && want.answer != got.answer) ||
        want.contents != got.contents) {
      failures++;
      std::string slots;
      for (size_t k = 0; k < got.contents.size(); k++)
        if (k >= want.contents.size() || got.contents[k] != want.contents[k])
          slots += " slot " + std::to_string(k) + ": " + got.contents[k] + " (model " +
                   (k < want.contents.size() ? want.contents[k] : "-") + ")";
      ADD_FAILURE() << "seed " << seed << "\n"
                    << Statements(c) << "\nerror: " << got.error << " (model " << want.error << ")\nanswer: "
                    << got.answer << " (model " << want.answer << ")\n"
                    << slots;
    }
  }
  EXPECT_GT(trials, 4000);
  EXPECT_GT(chains, 200);
}

// ---- Cells no valid rtable reaches, and the word comparisons ----
const RtableAccessCell &CellOf(DAG r, int kind, int rank) {
  int shape = GetRtableShapeCode(DagOp(RtableIndexingSeq(r), 1));
  return GetRtableAccessCell(SelectRtableAccessGroup(r), kind, rank, RtableShapeCase(shape));
}

// Creation refuses an identity of fewer than two dimensions; its 0-D and 1-D
// members still follow the rule, here called on a Matrix.
TEST_F(ShapeFamilyTest, IdentityMembersOfLowRanks) {
  DAG r = Value("rtable(identity, 1..2, 1..2, storage = rectangular)");
  DAG none = IndexSeq({}), one = IndexSeq({1}), two = IndexSeq({2});
  EXPECT_EQ(Print(CellOf(r, RTABLE_FETCH_SEQ, 0).fetchSeq(r, none)), "1");
  EXPECT_EQ(Print(CellOf(r, RTABLE_FETCH_SEQ, 1).fetchSeq(r, one)), "1");
  EXPECT_EQ(Print(CellOf(r, RTABLE_FETCH_SEQ, 1).fetchSeq(r, two)), "0");
  // The N-D member applies the whole rule to any number of indices.
  RtableFetchSeqAccessor nd = CellOf(r, RTABLE_FETCH_SEQ, 3).fetchSeq;
  EXPECT_EQ(Print(nd(r, none)), "1");
  EXPECT_EQ(Print(nd(r, one)), "1");
  EXPECT_EQ(Print(nd(r, two)), "0");
  EXPECT_EQ(Print(nd(r, IndexSeq({2, 2, 2}))), "1");
  EXPECT_EQ(Print(nd(r, IndexSeq({2, 2, 3}))), "0");
  EXPECT_EQ(Print(nd(r, IndexSeq({3, 2, 2}))), "0");
  // The one-index fetch: one at index 1 only, whatever the lower bound.
  RtableFetchIAccessor fetchI = CellOf(r, RTABLE_FETCH_I, 1).fetchI;
  EXPECT_EQ(Print(fetchI(r, 1)), "1");
  EXPECT_EQ(Print(fetchI(r, 0)), "0");
  EXPECT_EQ(Print(fetchI(r, 2)), "0");
  RtableStoreSeqAccessor store0 = CellOf(r, RTABLE_STORE_SEQ, 0).storeSeq;
  EXPECT_EQ(Raised([&] { store0(r, none, ImmediateInt(0)); }), "zero-dimensional identity is 1");
  EXPECT_EQ(Raised([&] { CellOf(r, RTABLE_STORE_SEQ, 1).storeSeq(r, two, ImmediateInt(1)); }),
            "invalid assignment of non-zero to identity off-diagonal");
  EXPECT_EQ(Raised([&] { CellOf(r, RTABLE_STORE_SEQ, 1).storeSeq(r, one, ImmediateInt(2)); }),
            "invalid assignment to identity diagonal");
  // Over triangular[upper] storage the stores other than 2-D keep nothing
  // and answer null, after the same check.
  DAG u = Value("rtable(identity, 1..2, 1..2, storage = triangular[upper])");
  for (int p = 0; p < RtableStorageSize(u); p++) StoreRtablePos(u, p, ImmediateInt(7));
  EXPECT_EQ(Raised([&] { CellOf(u, RTABLE_STORE_SEQ, 0).storeSeq(u, none, ImmediateInt(0)); }),
            "zero-dimensional identity is 1");
  EXPECT_EQ(CellOf(u, RTABLE_STORE_SEQ, 0).storeSeq(u, none, ImmediateInt(1)), nullptr);
  EXPECT_EQ(CellOf(u, RTABLE_STORE_SEQ, 1).storeSeq(u, two, ImmediateInt(0)), nullptr);
  EXPECT_EQ(CellOf(u, RTABLE_STORE_SEQ, 3).storeSeq(u, IndexSeq({1, 1, 1}), ImmediateInt(1)), nullptr);
  EXPECT_EQ(Raised([&] { CellOf(u, RTABLE_STORE_SEQ, 3).storeSeq(u, IndexSeq({1, 1, 2}), ImmediateInt(1)); }),
            "invalid assignment of non-zero to identity off-diagonal");
  EXPECT_EQ(CellOf(u, RTABLE_STORE_I, 2).storeI(u, 1, ImmediateInt(1)), nullptr);
  EXPECT_EQ(Raised([&] { CellOf(u, RTABLE_STORE_I, 2).storeI(u, 2, ImmediateInt(1)); }),
            "invalid assignment of non-zero to identity off-diagonal");
  for (int p = 0; p < RtableStorageSize(u); p++) EXPECT_EQ(Print(FetchRtablePos(u, p)), "7");
  // Over scalar storage the one-index members write every accepted value,
  // the zero off the diagonal too, into the single slot.
  DAG sc = Value("rtable(identity, 1..2, 1..2, storage = scalar)");
  StoreRtablePos(sc, 0, ImmediateInt(7));
  EXPECT_EQ(CellOf(sc, RTABLE_STORE_I, 1).storeI(sc, 2, ImmediateInt(0)), ImmediateInt(0));
  EXPECT_EQ(Print(FetchRtablePos(sc, 0)), "0");
  StoreRtablePos(sc, 0, ImmediateInt(7));
  EXPECT_EQ(CellOf(sc, RTABLE_STORE_SEQ, 1).storeSeq(sc, one, ImmediateInt(1)), ImmediateInt(1));
  EXPECT_EQ(Print(FetchRtablePos(sc, 0)), "1");
  // The datatypes whose one and zero are no numbers take them back as words.
  DAG t = Value("rtable(identity, 1..2, 1..2, datatype = string, storage = rectangular)");
  EXPECT_EQ(Print(CellOf(t, RTABLE_STORE_IJ, 2).storeIJ(t, 1, 1, GetRtableOne(t))), "\" \"");
  EXPECT_EQ(Print(CellOf(t, RTABLE_STORE_IJ, 2).storeIJ(t, 1, 2, GetRtableZero(t))), "\"\"");
}

TEST_F(ShapeFamilyTest, ConstantComparesWords) {
  DAG r = Value("rtable(constant[[1, 2]], 1..2, storage = rectangular)");
  DAG v = DagOp(DagOp(DagOp(RtableIndexingSeq(r), 1), 2), 1);
  RtableStoreIAccessor store = CellOf(r, RTABLE_STORE_I, 1).storeI;
  EXPECT_EQ(store(r, 2, v), v);
  // An equal list in another node is another value.
  DAG copy = ShallowCopyDag(v);
  EXPECT_EQ(Raised([&] { store(r, 2, copy); }), "attempt to assign new value to constant rtable");
  // constant[a, b]: v is the sequence itself.
  DAG s = Value("rtable(constant[a, b], 1..2, 1..2, storage = triangular[upper])");
  DAG ab = DagOp(DagOp(DagOp(RtableIndexingSeq(s), 1), 2), 1);
  EXPECT_EQ(Print(CellOf(s, RTABLE_FETCH_IJ, 2).fetchIJ(s, 2, 1)), "a, b");
  EXPECT_EQ(CellOf(s, RTABLE_STORE_IJ, 2).storeIJ(s, 2, 1, ab), ab);
  EXPECT_EQ(Raised([&] { CellOf(s, RTABLE_STORE_IJ, 2).storeIJ(s, 1, 1, ShallowCopyDag(ab)); }),
            "attempt to assign new value to constant rtable");
  // The one-index store of a Matrix-only storage keeps nothing.
  EXPECT_EQ(CellOf(s, RTABLE_STORE_I, 2).storeI(s, 1, ab), nullptr);
}

// At its place the scalar shape takes a value whose equation with v is true,
// writes it, and still reads v there.
TEST_F(ShapeFamilyTest, ScalarPlaceTakesAnEqualValue) {
  DAG r = Value("rtable(scalar[1/2], 1..2, 1..2, storage = rectangular)");
  DAG half = Value("0.5");
  EXPECT_EQ(CellOf(r, RTABLE_STORE_IJ, 2).storeIJ(r, 2, 2, half), half);
  EXPECT_EQ(Print(FetchRtablePos(r, 3)), ".5");
  EXPECT_EQ(Print(CellOf(r, RTABLE_FETCH_IJ, 2).fetchIJ(r, 2, 2)), "1/2");
  EXPECT_EQ(Raised([&] { CellOf(r, RTABLE_STORE_IJ, 2).storeIJ(r, 2, 2, Value("0.4")); }),
            "scalar matrices cannot be changed");
}

}  // namespace
