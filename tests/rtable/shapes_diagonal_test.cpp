// The diagonal shape: the member names of its cells of the selection, the
// accessors' quirks that no subscript reaches (short index sequences, the
// answers of members no valid rtable meets), and a reference model: random
// diagonal rtables over every storage, order, rank and datatype, read and
// written through the selected accessors and compared, after every access,
// with a plain model of what each position reads and what each slot holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../eval/statement_test_support.h"
#include "hfloat/evalhf.h"
#include "numbers/numbers.h"
#include "rtable/accessor_selection.h"
#include "rtable/shapes/diagonal.h"
#include "rtable/sparse_storage.h"
#include "rtable/storage_accessors.h"
#include "rtable_model_support.h"
#include "stack_rtable.h"

namespace {

using rtable_test::DefaultSettings;
using rtable_test::ErrorOf;
using rtable_test::IntSeq;
using rtable_test::Value;
using Index = std::vector<int64_t>;

std::string Text(DAG x) { return x == nullptr ? "<null>" : eval_test::Text(x); }

constexpr int D = RTABLE_INDEX_DIAGONAL;

const char *Name(int g, int k, int rank) { return GetRtableShapeMemberName(g, k, rank, D); }

const RtableAccessCell &DiagonalCell(int g, int k, int rank) {
  return GetRtableAccessCell(g, k, rank, RtableShapeCase(D));
}

class DiagonalShape : public builtin_test::BuiltinTest {};

// ---- The names of the selection ----

TEST_F(DiagonalShape, MemberNamesOfTheSelection) {
  enum { FS = RTABLE_FETCH_SEQ, FI = RTABLE_FETCH_I, FIJ = RTABLE_FETCH_IJ };
  enum { SS = RTABLE_STORE_SEQ, SI = RTABLE_STORE_I, SIJ = RTABLE_STORE_IJ };
  struct Case {
    int group, kind, rank;
    const char *name;
  };
  const Case cases[] = {
      {RTABLE_GROUP_SCALAR, FS, 0, "FetchSeqDiagonal"},
      {RTABLE_GROUP_RECT_C, FS, 0, "FetchSeqDiagonal"},
      {RTABLE_GROUP_EMPTY, SS, 0, "StoreSeqDiagonal"},
      {RTABLE_GROUP_CHAIN, FS, 0, "FetchSeqDiagonalOnChain1D"},
      {RTABLE_GROUP_CHAIN, FS, 1, "FetchSeqDiagonalOnChain1D"},
      {RTABLE_GROUP_CHAIN, SS, 0, "StoreSeqDiagonalOnChain0D1D"},
      {RTABLE_GROUP_CHAIN, SS, 1, "StoreSeqDiagonalOnChain0D1D"},
      {RTABLE_GROUP_CHAIN, SS, 3, "StoreSeqDiagonalOnChain"},
      {RTABLE_GROUP_CHAIN, FS, 3, "FetchSeqDiagonalOnChainND"},
      {RTABLE_GROUP_SPARSE, FS, 0, "FetchSeqDiagonalOnSparse0D"},
      {RTABLE_GROUP_SPARSE, SS, 0, "StoreSeqDiagonalOnSparse0D"},
      {RTABLE_GROUP_SCALAR, FS, 1, "FetchDiagonalOnScalar"},
      {RTABLE_GROUP_SCALAR, FI, 1, "FetchDiagonalOnScalar"},
      {RTABLE_GROUP_SCALAR, SI, 1, "StoreDiagonalOnScalar"},
      {RTABLE_GROUP_SCALAR, SS, 1, "StoreDiagonalOnScalar"},
      {RTABLE_GROUP_SCALAR, SS, 3, "StoreSeqDiagonalOnScalarND"},
      {RTABLE_GROUP_RECT_F, FS, 1, "FetchSeqDiagonalOnRect"},
      {RTABLE_GROUP_RECT_C, SS, 1, "StoreSeqDiagonalOnRect"},
      {RTABLE_GROUP_RECT_C, FI, 1, "FetchIDiagonalOnRect"},
      {RTABLE_GROUP_RECT_C, SIJ, 2, "StoreIJDiagonalOnRectC"},
      {RTABLE_GROUP_RECT_F, FS, 2, "FetchSeqDiagonalOnRectF2D"},
      {RTABLE_GROUP_RECT_C, FS, 3, "FetchSeqDiagonalOnRectCND"},
      {RTABLE_GROUP_DIAG_C, FS, 1, "FetchSeqDiagonalOnDiag1D"},
      {RTABLE_GROUP_DIAG_F, FS, 2, "FetchSeqDiagonalOnDiag"},
      {RTABLE_GROUP_DIAG_C, FIJ, 2, "FetchIJDiagonalOnDiag"},
      {RTABLE_GROUP_DIAG_C, SS, 2, "StoreSeqDiagonalOnDiag2D"},
      {RTABLE_GROUP_DIAG_F, SS, 3, "StoreSeqDiagonalOnDiagND"},
      {RTABLE_GROUP_EMPTY, FS, 2, "FetchSeqDiagonalUnstored"},
      {RTABLE_GROUP_EMPTY, FIJ, 0, "FetchZero"},
      {RTABLE_GROUP_EMPTY, FI, 1, "FetchIDiagonalOnEmpty"},
      {RTABLE_GROUP_EMPTY, SS, 3, "StoreSeqDiagonalOnEmptyND"},
      {RTABLE_GROUP_NAGSPARSE, FS, 1, "FetchSeqDiagonalOnNagSparse1D"},
      {RTABLE_GROUP_NAGSPARSE, SI, 1, "StoreIDiagonalOnNagSparse"},
      // The zero-dimensional element of NAG-sparse storage is an entry that
      // only the n-dimensional operations count.
      {RTABLE_GROUP_NAGSPARSE, FS, 0, "FetchSeqDiagonalOnNagSparse0D"},
      {RTABLE_GROUP_NAGSPARSE, SS, 0, "StoreSeqDiagonalOnNagSparse0D"},
      {RTABLE_GROUP_UPPTRI_F, FS, 2, "FetchSeqDiagonalOnUppTriF"},
      {RTABLE_GROUP_LOWTRIPLUS_C, FIJ, 3, "FetchIJDiagonalOnLowTriPlusC"},
      {RTABLE_GROUP_UPPTRIPLUS_C, SS, 2, "StoreSeqDiagonalOnUppTriPlusC2D"},
      {RTABLE_GROUP_LOWTRI_F, SS, 3, "StoreSeqDiagonalOnLowTriFND"},
      {RTABLE_GROUP_UPPTRIMINUS_F, FS, 2, "FetchSeqDiagonalUnstored"},
      {RTABLE_GROUP_LOWTRIMINUS_C, FIJ, 2, "FetchZero"},
      {RTABLE_GROUP_LOWTRIMINUS_C, SIJ, 2, "StoreIJDiagonalOnLowTriMinusC"},
      {RTABLE_GROUP_UPPTRIMINUS_C, SS, 3, "StoreSeqDiagonalOnUppTriMinusCND"},
      {RTABLE_GROUP_BAND_C, FS, 2, "FetchSeqDiagonalOnBandC"},
      {RTABLE_GROUP_BAND_F, SS, 2, "StoreSeqDiagonalOnBandF2D"},
      {RTABLE_GROUP_BAND_F, SS, 3, "StoreSeqDiagonalOnBandFND"},
      {RTABLE_GROUP_SPARSE, SS, 3, "StoreSeqDiagonalOnSparseND"},
  };
  for (const Case &c : cases) EXPECT_STREQ(Name(c.group, c.kind, c.rank), c.name) << c.group << " " << c.kind;

  // The two-dimensional-only storages: a stub for the I kinds and the Seq
  // stores of rank 0 and 1, no accessor for the other Seq fetches.
  int stubs = 0;
  for (int g = RTABLE_GROUP_UPPTRI_F; g <= RTABLE_GROUP_BAND_C; g++)
    for (int r = 0; r < kRtableRankClassCount; r++) {
      for (int k : {RTABLE_FETCH_I, RTABLE_STORE_I}) stubs += DiagonalCell(g, k, r).what == RtableCellKind::ZeroStub;
      stubs += DiagonalCell(g, RTABLE_STORE_SEQ, r).what == RtableCellKind::ZeroStub;
      EXPECT_EQ(DiagonalCell(g, RTABLE_FETCH_SEQ, r).what,
                r == 2 ? RtableCellKind::Accessor : RtableCellKind::NoAccessor);
    }
  EXPECT_EQ(stubs, 14 * (8 + 2));
}

// Every cell with an accessor has a name; one name is one function, and one
// function one name, in every cell it serves.
TEST_F(DiagonalShape, OneFunctionPerName) {
  std::map<std::pair<int, std::string>, RtableFetchSeqAccessor> byName;
  std::map<std::pair<int, RtableFetchSeqAccessor>, std::string> byPointer;
  std::set<std::string> names;
  for (int g = 0; g < kRtableAccessGroupCount; g++)
    for (int k = 0; k < kRtableAccessKindCount; k++)
      for (int r = 0; r < kRtableRankClassCount; r++) {
        const RtableAccessCell &c = DiagonalCell(g, k, r);
        if (c.what != RtableCellKind::Accessor) continue;
        std::string name = Name(g, k, r);
        ASSERT_FALSE(name.empty()) << g << " " << k << " " << r;
        names.insert(name);
        auto key = std::make_pair(k, name);
        auto it = byName.find(key);
        if (it == byName.end()) byName[key] = c.fetchSeq;
        else EXPECT_EQ(it->second, c.fetchSeq) << name;
        auto p = byPointer.emplace(std::make_pair(k, c.fetchSeq), name);
        EXPECT_EQ(p.first->second, name);
      }
  // The members the tables name (FetchZero among them, shared with other
  // shapes) and the two zero-dimensional NAG-sparse members.
  EXPECT_EQ(names.size(), 139u + 1 + 2);
  // The members shared with the mirrored shapes are the shared functions.
  EXPECT_EQ(DiagonalCell(RTABLE_GROUP_DIAG_C, RTABLE_FETCH_IJ, 2).fetchIJ,
            static_cast<RtableFetchIJAccessor>(rtable_shapes::FetchIJDiagonalOnDiag));
  EXPECT_EQ(DiagonalCell(RTABLE_GROUP_EMPTY, RTABLE_FETCH_SEQ, 2).fetchSeq, rtable_shapes::FetchSeqDiagonalUnstored);
}

// ---- Rtables for the accessors ----

DAG MakeRtable(const std::vector<std::string> &options, const Index &extents, const std::vector<std::string> &functions,
               const Index &lower = {}) {
  RtableSettings s = DefaultSettings();
  for (const std::string &o : options) EXPECT_EQ(ParseRtableOptions(Value(o), &s), 1) << o;
  s.numDims = (int32_t)extents.size();
  if (!functions.empty()) {
    DAG f = newl2(functions.size() + 1, DagTypeBits(EXPSEQ));
    for (size_t k = 0; k < functions.size(); k++) DagOp(f, k + 1) = builtin_test::Parse(functions[k]);
    s.indexFunctions = f;
  }
  int64_t bounds[2 * kRtableMaxDims] = {};
  for (size_t k = 0; k < extents.size(); k++) {
    bounds[2 * k] = lower.empty() ? 1 : lower[k];
    bounds[2 * k + 1] = bounds[2 * k] + extents[k] - 1;
  }
  return CreateRtable(&s, nullptr, bounds, 2);
}

DAG Diagonal(const std::vector<std::string> &options, const Index &extents) {
  return MakeRtable(options, extents, {"diagonal"});
}

// ---- Members no subscript reaches as they are called here ----

// Three or more dimensions compare index words: a fetch takes a sequence of
// one entry or none as on the diagonal, a store one entry as on it and none
// as off it.
TEST_F(DiagonalShape, WordTestOfShortSequences) {
  DAG a = Diagonal({"storage = scalar"}, {3, 3, 3});
  StoreRtablePos(a, 0, ImmediateInt(5));
  RtableFetchSeqAccessor fetch = nullptr;
  RtableStoreSeqAccessor store = nullptr;
  SelectRtableFetchSeq(a, &fetch);
  SelectRtableStoreSeq(a, &store);
  EXPECT_EQ(Text(fetch(a, IntSeq({}))), "5");
  EXPECT_EQ(Text(fetch(a, IntSeq({2}))), "5");
  EXPECT_EQ(Text(fetch(a, IntSeq({2, 2, 1}))), "0");
  EXPECT_EQ(Text(store(a, IntSeq({2}), ImmediateInt(7))), "7");
  EXPECT_EQ(Text(FetchRtablePos(a, 0)), "7");
  EXPECT_EQ(ErrorOf([&] { store(a, IntSeq({}), ImmediateInt(8)); }), "invalid assignment of non-zero off-diagonal");
  EXPECT_EQ(Text(store(a, IntSeq({}), ImmediateInt(0))), "0");
  EXPECT_EQ(Text(FetchRtablePos(a, 0)), "7");
  // Two integer nodes of one value are one index (the element loops make
  // their big indices afresh); other values are other indices.
  DAG big = Value("2^70");
  DAG twin = ShallowCopyDag(big);
  ASSERT_NE(big, twin);
  Word seq[4] = {DagTypeBits(EXPSEQ) | kStackNodeBit | 4, (Word)big, (Word)twin, (Word)big};
  EXPECT_EQ(Text(fetch(a, seq)), "7");
  seq[2] = (Word)Value("2^70 + 1");
  EXPECT_EQ(Text(fetch(a, seq)), "0");
}

// The members of rank classes that their two-dimensional-only storages never
// meet: a zero off the diagonal is dropped without an answer, a diagonal
// entry goes to the two-dimensional store, which refuses it over the strict
// triangles.
TEST_F(DiagonalShape, MatrixOnlyStoragesBeyondTwoDimensions) {
  using namespace rtable_shapes;
  for (const char *storage : {"storage = triangular[upper]", "storage = band[1, 1]"}) {
    DAG m = Diagonal({"subtype = Matrix", storage}, {3, 3});
    RtableStoreSeqAccessor nd = DiagonalCell(SelectRtableAccessGroup(m), RTABLE_STORE_SEQ, 3).storeSeq;
    EXPECT_EQ(nd(m, IntSeq({1, 2, 2}), ImmediateInt(0)), nullptr) << storage;
    EXPECT_EQ(ErrorOf([&] { nd(m, IntSeq({1, 2, 2}), ImmediateInt(1)); }), "invalid assignment of non-zero off-diagonal");
    EXPECT_EQ(Text(nd(m, IntSeq({2, 2, 2}), ImmediateInt(4))), "4");
    EXPECT_EQ(Text(FetchRtableIJ(m, 2, 2)), "4");
  }
  DAG s = Diagonal({"subtype = Matrix", "storage = triangular[lower, strict]", "order = C_order"}, {3, 3});
  RtableStoreSeqAccessor nd = DiagonalCell(RTABLE_GROUP_LOWTRIMINUS_C, RTABLE_STORE_SEQ, 3).storeSeq;
  EXPECT_EQ(ErrorOf([&] { nd(s, IntSeq({2, 2, 2}), ImmediateInt(0)); }),
            "unable to store value at index (2, 2) -- no storage");
  // The stub cells are no accessor, and the entry points answer no value.
  RtableFetchIAccessor stub = nullptr;
  SelectRtableFetchI(s, &stub);
  EXPECT_TRUE(IsNoAccessor(stub));
  EXPECT_EQ(FetchRtableI(s, 1), nullptr);
}

// The two-dimensional fetch of storages that keep no entry of the shape still
// reads both indices: one too large for 64 bits fails as the integer layer
// fails, whichever of the two it is, and never as a zero.
TEST_F(DiagonalShape, UnstoredFetchReadsBothIndices) {
  DAG huge = Value("2^70");
  auto seq = [&](DAG i, DAG j) {
    DAG s = newl2(3, DagTypeBits(EXPSEQ));
    DagOp(s, 1) = i;
    DagOp(s, 2) = j;
    return s;
  };
  const std::string tooLarge = ErrorOf([&] { IntegerValue(huge); });
  ASSERT_NE(tooLarge, "");
  for (const char *storage : {"storage = empty", "storage = triangular[upper, strict]"}) {
    DAG m = Diagonal({"subtype = Matrix", storage}, {3, 3});
    RtableFetchSeqAccessor f = DiagonalCell(SelectRtableAccessGroup(m), RTABLE_FETCH_SEQ, 2).fetchSeq;
    ASSERT_EQ(f, rtable_shapes::FetchSeqDiagonalUnstored) << storage;
    EXPECT_EQ(Text(f(m, seq(ImmediateInt(2), ImmediateInt(2)))), "0") << storage;
    EXPECT_EQ(ErrorOf([&] { f(m, seq(huge, ImmediateInt(1))); }), tooLarge) << storage;
    EXPECT_EQ(ErrorOf([&] { f(m, seq(ImmediateInt(1), huge)); }), tooLarge) << storage;
  }
}

// A zero-dimensional NAG-sparse rtable keeps its element as an entry: a
// store is kept, never dropped without a trace.
TEST_F(DiagonalShape, ZeroDimensionalNagSparseKeepsAStore) {
  DAG r = Diagonal({"storage = sparse", "datatype = sfloat"}, {});
  ASSERT_EQ(SelectRtableAccessGroup(r), RTABLE_GROUP_NAGSPARSE);
  EXPECT_EQ(Text(FetchRtableSeq(r, EmptyExpseq)), "0.");
  EXPECT_EQ(Text(StoreRtableSeq(r, EmptyExpseq, ImmediateInt(5))), "5");
  EXPECT_EQ(Text(FetchRtableSeq(r, EmptyExpseq)), "5.");
  EXPECT_EQ(Text(FetchSeqOnNagSparseND(r, EmptyExpseq)), "5.");
}

// Indices are compared as passed: with lower bounds 0 and 1 the diagonal is
// still (1, 1), (2, 2), ...
TEST_F(DiagonalShape, IndicesComparedAsPassed) {
  DAG a = MakeRtable({"storage = rectangular"}, {3, 3}, {"diagonal"}, {0, 1});
  EXPECT_EQ(Text(StoreRtableIJ(a, 1, 1, ImmediateInt(6))), "6");
  EXPECT_EQ(Text(FetchRtableIJ(a, 1, 1)), "6");
  EXPECT_EQ(Text(FetchRtablePos(a, 1)), "6");
  EXPECT_EQ(ErrorOf([&] { StoreRtableIJ(a, 0, 1, ImmediateInt(6)); }),
            "attempt to assign non-zero to off-diagonal entry of a diagonal Array");
}

// A chain: off the diagonal the next layer is not consulted by a fetch; an
// accepted zero reaches its store, whose answer is the chain's.
TEST_F(DiagonalShape, ChainPassesTheDiagonalAndZeros) {
  eval_test::Eval(
      "`index/dlog` := proc(L, B) global dlogged; dlogged := [op(dlogged), L]; if nargs = 2 then B[op(L)] "
      "else B[op(L)] := op(args[3]); 'kept' end if end proc: dlogged := []:");
  DAG m = MakeRtable({"subtype = Matrix"}, {3, 3}, {"diagonal", "dlog"});
  EXPECT_EQ(Text(FetchRtableIJ(m, 1, 2)), "0");
  EXPECT_EQ(eval_test::Eval("dlogged;"), "[]");
  EXPECT_EQ(Text(StoreRtableIJ(m, 1, 2, ImmediateInt(0))), "kept");
  EXPECT_EQ(Text(StoreRtableSeq(m, IntSeq({2, 2}), ImmediateInt(3))), "kept");
  EXPECT_EQ(ErrorOf([&] { StoreRtableIJ(m, 3, 2, ImmediateInt(3)); }),
            "attempt to assign non-zero to off-diagonal entry of a diagonal Matrix");
  EXPECT_EQ(Text(FetchRtableSeq(m, IntSeq({2, 2}))), "3");
  EXPECT_EQ(eval_test::Eval("dlogged;"), "[[1, 2], [2, 2], [2, 2]]");
}

// evalhf's call-form assignment takes the value it assigned as its result,
// not the store's answer (here the next layer's 'kept'), as its bracket form
// does; the shape's refusal reaches it unchanged.
TEST_F(DiagonalShape, EvalhfCallFormAnswersTheAssignedValue) {
  eval_test::Eval("`index/hkeep` := proc(L, B) if nargs = 2 then B[op(L)] else B[op(L)] := op(args[3]); 'kept' end if end proc:");
  DAG m = MakeRtable({"subtype = Matrix", "datatype = float[8]"}, {3, 3}, {"diagonal", "hkeep"});
  _ThreadLocalData *state = CurrentThreadState();
  auto write = [&](int64_t i, int64_t j, double v, bool callForm) {
    EvalhfResult value = EvalhfReal(v), result;
    std::string e = ErrorOf([&] { IndexEvalhfArray(m, IntSeq({i, j}), &value, true, callForm, &result, state); });
    return e.empty() ? std::to_string(result.re) : e;
  };
  for (bool callForm : {true, false}) {
    EXPECT_EQ(write(2, 2, 5.0, callForm), "5.000000");
    EXPECT_EQ(write(1, 2, 0.0, callForm), "0.000000");
    EXPECT_EQ(write(1, 2, 5.0, callForm), "attempt to assign non-zero to off-diagonal entry of a diagonal Matrix");
  }
  EXPECT_EQ(Text(FetchRtableIJ(m, 2, 2)), "5.");
}

// ---- The reference model ----

struct PoolValue {
  const char *text;  // as the statements of a failure show it
  bool zero;         // zero by the shape's test
  std::function<DAG()> make;
};

const std::vector<PoolValue> &Pool() {
  static const std::vector<PoolValue> pool = {
      {"0", true, [] { return ImmediateInt(0); }},
      {"0.", true, [] { return Value("0."); }},
      {"-0.", true, [] { return Value("-0."); }},
      {"HFloat(0.)", true, [] { return NewHFloat(0.0); }},
      {"HFloat(-0.)", true, [] { return NewHFloat(-0.0); }},
      {"0.+0.*I", true, [] { return Value("0. + 0.*I"); }},
      {"HFloat(5e-324)", false, [] { return NewHFloat(4.9406564584124654e-324); }},
      {"1", false, [] { return ImmediateInt(1); }},
      {"1.", false, [] { return Value("1."); }},
      {"HFloat(1.)", false, [] { return NewHFloat(1.0); }},
      {"2", false, [] { return ImmediateInt(2); }},
      {"1/2", false, [] { return Value("1/2"); }},
      {"2^70", false, [] { return Value("2^70"); }},
      {"x", false, [] { return Value("x"); }},
      {"1+2*I", false, [] { return Value("1 + 2*I"); }},
      {"3*I", false, [] { return Value("3*I"); }},
      {"0.+1.*I", false, [] { return Value("0. + 1.*I"); }},
      {"\"\"", false, [] { return Value("\"\""); }},
      {"\" \"", false, [] { return Value("\" \""); }},
      {"false", false, [] { return Value("false"); }},
      {"true", false, [] { return Value("true"); }},
  };
  return pool;
}

enum class Kind { Scalar, Packed, Strict, Band, Rect, Diag, Empty, Sparse, NagSparse };

struct StorageCase {
  int group;
  Kind kind;
  const char *option;  // "" for band: its widths are random
  bool cOrder;
  bool matrixOnly;
  const char *packed;  // the kept test of a triangle: "<=" (i <= j), "<=+1", "<", ">=", ">=-1", ">"
};

const StorageCase kStorages[] = {
    {RTABLE_GROUP_SCALAR, Kind::Scalar, "storage = scalar", false, false, ""},
    {RTABLE_GROUP_UPPTRI_F, Kind::Packed, "storage = triangular[upper]", false, true, "<="},
    {RTABLE_GROUP_UPPTRI_C, Kind::Packed, "storage = triangular[upper]", true, true, "<="},
    {RTABLE_GROUP_UPPTRIPLUS_F, Kind::Packed, "storage = Hessenberg[upper]", false, true, "<=+1"},
    {RTABLE_GROUP_UPPTRIPLUS_C, Kind::Packed, "storage = Hessenberg[upper]", true, true, "<=+1"},
    {RTABLE_GROUP_UPPTRIMINUS_F, Kind::Strict, "storage = triangular[upper, strict]", false, true, "<"},
    {RTABLE_GROUP_UPPTRIMINUS_C, Kind::Strict, "storage = triangular[upper, strict]", true, true, "<"},
    {RTABLE_GROUP_LOWTRI_F, Kind::Packed, "storage = triangular[lower]", false, true, ">="},
    {RTABLE_GROUP_LOWTRI_C, Kind::Packed, "storage = triangular[lower]", true, true, ">="},
    {RTABLE_GROUP_LOWTRIPLUS_F, Kind::Packed, "storage = Hessenberg[lower]", false, true, ">=-1"},
    {RTABLE_GROUP_LOWTRIPLUS_C, Kind::Packed, "storage = Hessenberg[lower]", true, true, ">=-1"},
    {RTABLE_GROUP_LOWTRIMINUS_F, Kind::Strict, "storage = triangular[lower, strict]", false, true, ">"},
    {RTABLE_GROUP_LOWTRIMINUS_C, Kind::Strict, "storage = triangular[lower, strict]", true, true, ">"},
    {RTABLE_GROUP_BAND_F, Kind::Band, "", false, true, ""},
    {RTABLE_GROUP_BAND_C, Kind::Band, "", true, true, ""},
    {RTABLE_GROUP_RECT_F, Kind::Rect, "storage = rectangular", false, false, ""},
    {RTABLE_GROUP_RECT_C, Kind::Rect, "storage = rectangular", true, false, ""},
    {RTABLE_GROUP_DIAG_F, Kind::Diag, "storage = diagonal", false, false, ""},
    {RTABLE_GROUP_DIAG_C, Kind::Diag, "storage = diagonal", true, false, ""},
    {RTABLE_GROUP_EMPTY, Kind::Empty, "storage = empty", false, false, ""},
    {RTABLE_GROUP_SPARSE, Kind::Sparse, "storage = sparse", false, false, ""},
    {RTABLE_GROUP_NAGSPARSE, Kind::NagSparse, "storage = sparse", false, false, ""},
};

const char *const kDatatypes[] = {"anything", "float[8]", "integer[1]", "complex[8]", "boolean", "string", "sfloat"};

bool Kept(const char *rule, int64_t i, int64_t j) {
  std::string r = rule;
  if (r == "<=") return i <= j;
  if (r == "<=+1") return i <= j + 1;
  if (r == "<") return i < j;
  if (r == ">=") return i >= j;
  if (r == ">=-1") return i >= j - 1;
  return i > j;
}

bool AllEqual(const Index &t) {
  for (size_t k = 1; k < t.size(); k++)
    if (t[k] != t[0]) return false;
  return true;
}

std::string IndexText(const Index &t) {
  std::string s;
  for (size_t k = 0; k < t.size(); k++) s += (k ? "," : "") + std::to_string(t[k]);
  return s;
}

const char *const kMsg2D = "attempt to assign non-zero to off-diagonal entry of a diagonal ";
const char *const kMsgND = "invalid assignment of non-zero off-diagonal";

struct Outcome {
  std::string error, answer;
};

// One random diagonal rtable and its model.
struct Trial {
  const StorageCase *storage;
  bool chain;
  Index ext;
  int64_t b1 = 0, b2 = 0;
  std::string datatype, subtypeOption, subtypeName;
  // The model: the texts of the dense slots; the sparse storages are
  // modelled by a twin without the shape, given the stores the shape lets
  // through.
  std::vector<std::string> slots;
  std::string zero;
  bool hasData = false;
  std::vector<std::string> history;

  int Rank() const { return ext.size() >= 3 ? 3 : (int)ext.size(); }
  bool Sparse() const { return storage->kind == Kind::Sparse || storage->kind == Kind::NagSparse; }

  std::vector<std::string> Options() const {
    std::vector<std::string> o;
    if (storage->kind == Kind::Band)
      o.push_back("storage = band[" + std::to_string(b1) + ", " + std::to_string(b2) + "]");
    else
      o.push_back(storage->option);
    o.push_back(storage->cOrder ? "order = C_order" : "order = Fortran_order");
    o.push_back("datatype = " + datatype);
    if (!subtypeOption.empty()) o.push_back(subtypeOption);
    return o;
  }

  std::string Statement() const {
    std::string s = chain ? "rtable(diagonal, diagonal" : "rtable(diagonal";
    for (int64_t e : ext) s += ", 1.." + std::to_string(e);
    for (const std::string &o : Options()) s += ", " + o;
    return s + ")";
  }

  // The slot of a dense storage for an index tuple, -1 where it keeps none.
  int64_t Slot(const Index &t) const {
    int64_t m = ext.size() > 0 ? ext[0] : 1, n = ext.size() > 1 ? ext[1] : 1;
    switch (storage->kind) {
      case Kind::Scalar: return 0;
      case Kind::Empty: return -1;
      case Kind::Diag: return AllEqual(t) && !t.empty() ? t[0] - 1 : (t.empty() ? 0 : -1);
      case Kind::Rect: {
        int64_t p = 0;
        if (storage->cOrder)
          for (size_t k = 0; k < t.size(); k++) p = p * ext[k] + (t[k] - 1);
        else
          for (size_t k = t.size(); k-- > 0;) p = p * ext[k] + (t[k] - 1);
        return p;
      }
      case Kind::Band: {
        int64_t d = t[0] - t[1];
        if (d > b1 || -d > b2) return -1;
        return storage->cOrder ? (t[1] - 1) + n * (d + b2) : (d + b2) + (t[1] - 1) * (b1 + b2 + 1);
      }
      default: {
        // The kept entries packed by columns (Fortran_order) or rows (C_order).
        if (!Kept(storage->packed, t[0], t[1])) return -1;
        int64_t p = 0;
        for (int64_t a = 1; a <= (storage->cOrder ? m : n); a++)
          for (int64_t b = 1; b <= (storage->cOrder ? n : m); b++) {
            int64_t i = storage->cOrder ? a : b, j = storage->cOrder ? b : a;
            if (i == t[0] && j == t[1]) return p;
            if (Kept(storage->packed, i, j)) p++;
          }
        return -1;
      }
    }
  }
};

class DiagonalModel : public builtin_test::BuiltinTest {};

// Every index tuple of the extents.
std::vector<Index> AllIndices(const Index &ext) {
  std::vector<Index> all(1);
  for (int64_t e : ext) {
    std::vector<Index> next;
    for (const Index &t : all)
      for (int64_t v = 1; v <= e; v++) {
        Index u = t;
        u.push_back(v);
        next.push_back(u);
      }
    all = next;
  }
  return all;
}

// The plain sparse operation of the rank: the twin's reads and writes, and
// the raw reads of the shaped rtable's storage.
DAG PlainSparseFetch(DAG r, const Index &t) {
  DAG s = IntSeq(t);
  bool nag = RtableIsNagSparse(r);
  if (t.size() == 1) return nag ? FetchSeqOnNagSparse1D(r, s) : FetchSeqOnSparse1D(r, s);
  if (t.size() == 2) return nag ? FetchSeqOnNagSparse2D(r, s) : FetchSeqOnSparse2D(r, s);
  return nag ? FetchSeqOnNagSparseND(r, s) : FetchSeqOnSparseND(r, s);
}

DAG PlainSparseStore(DAG r, const Index &t, DAG v) {
  DAG s = IntSeq(t);
  bool nag = RtableIsNagSparse(r);
  if (t.size() == 1) return nag ? StoreSeqOnNagSparse1D(r, s, v) : StoreSeqOnSparse1D(r, s, v);
  if (t.size() == 2) return nag ? StoreSeqOnNagSparse2D(r, s, v) : StoreSeqOnSparse2D(r, s, v);
  return nag ? StoreSeqOnNagSparseND(r, s, v) : StoreSeqOnSparseND(r, s, v);
}

TEST_F(DiagonalModel, RandomAccessesAgreeWithTheModel) {
  unsigned seed = 4622105;
  if (const char *fixed = std::getenv("KOVRA_MODEL_SEED")) seed = (unsigned)std::stoul(fixed);
  std::printf("diagonal model seed %u (KOVRA_MODEL_SEED repeats it)\n", seed);
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
  const auto &pool = Pool();
  int failures = 0, configurations = 0, accesses = 0;

  for (int round = 0; round < 420 && failures < 3; round++) {
    Trial t;
    t.storage = &kStorages[round % (sizeof kStorages / sizeof kStorages[0])];
    t.chain = pick(5) == 0;
    int rank = t.storage->matrixOnly ? 2 : pick(4);
    if (rank == 2) {
      static const int64_t fixed[][2] = {{2, 5}, {5, 2}, {1, 1}};
      int f = pick(6);
      t.ext = f < 3 ? Index{fixed[f][0], fixed[f][1]} : Index{1 + pick(7), 1 + pick(7)};
    } else {
      for (int k = 0; k < (rank == 3 ? 3 : rank); k++) t.ext.push_back(1 + pick(rank == 3 ? 3 : 7));
    }
    // The datatype: hashed sparse storage is the one of datatype anything.
    if (t.storage->kind == Kind::Sparse) t.datatype = "anything";
    else if (t.storage->kind == Kind::NagSparse) t.datatype = kDatatypes[1 + pick(6)];
    else t.datatype = kDatatypes[pick(6)];
    if (t.storage->kind == Kind::Band) t.b1 = pick(4), t.b2 = pick(4);
    if (rank == 2 && pick(2)) t.subtypeOption = "subtype = Matrix";
    if (rank == 1 && pick(2)) t.subtypeOption = pick(2) ? "subtype = Vector[row]" : "subtype = Vector[column]";
    t.subtypeName = t.subtypeOption.empty() ? "Array" : t.subtypeOption.find("Matrix") != std::string::npos ? "Matrix" : "Vector";

    DAG r = nullptr, twin = nullptr, scratch = nullptr;
    std::string createError = ErrorOf([&] {
      r = MakeRtable(t.Options(), t.ext, t.chain ? std::vector<std::string>{"diagonal", "diagonal"}
                                                  : std::vector<std::string>{"diagonal"});
      if (t.Sparse()) twin = MakeRtable(t.Options(), t.ext, {});
      scratch = MakeRtable({"datatype = " + t.datatype}, {1}, {});
    });
    if (!createError.empty()) continue;  // e.g. a NAG-sparse rtable of a datatype that has none
    configurations++;
    if (t.storage->kind == Kind::Band) t.b1 = RtableBandLower(r), t.b2 = RtableBandUpper(r);
    t.zero = Text(GetRtableZero(r));
    t.hasData = RtableData(r) != nullptr;

    // The value a store of v leaves in a slot, or the refusal of the datatype.
    auto convert = [&](DAG v, std::string *text) {
      std::string e = ErrorOf([&] { StoreRtablePos(scratch, 0, v); });
      if (e.empty()) *text = Text(FetchRtablePos(scratch, 0));
      return e;
    };

    // Distinct first contents, written raw.
    int64_t size = 0;
    if (!t.Sparse() && t.hasData) {
      rtable_test::Layout l;
      for (int64_t e : t.ext) l.bounds.push_back({1, e});
      l.storage = RtableStorageCodeOf(r);
      l.b1 = t.b1, l.b2 = t.b2;
      size = rtable_test::StorageSizeFormula(l);
      if (t.ext.empty()) size = 1;
    }
    for (int64_t k = 0; k < size; k++) {
      DAG v = ImmediateInt(10 + k);
      if (t.datatype == "boolean") v = Value(k % 2 ? "true" : "false");
      if (t.datatype == "string") v = Value("\"s" + std::to_string(k) + "\"");
      std::string e = ErrorOf([&] { StoreRtablePos(r, k, v); });
      ASSERT_EQ(e, "") << t.Statement() << " slot " << k;
      t.slots.push_back(Text(FetchRtablePos(r, k)));
    }
    std::vector<Index> all = AllIndices(t.ext);
    if (t.Sparse())
      for (int k = 0; k < 3; k++) {
        const Index &at = all[pick((int)all.size())];
        ErrorOf([&] {
          PlainSparseStore(r, at, ImmediateInt(20 + k));
          PlainSparseStore(twin, at, ImmediateInt(20 + k));
        });
      }

    // What a position reads.
    auto expectRead = [&](const Index &at) -> std::string {
      if (!AllEqual(at)) return t.zero;
      switch (t.storage->kind) {
        case Kind::Empty:
        case Kind::Strict: return t.zero;
        case Kind::Sparse:
        case Kind::NagSparse: return Text(PlainSparseFetch(twin, at));
        default:
          if (!t.hasData) return t.zero;
          return t.slots[t.Slot(at)];
      }
    };

    // A store: the refusal or the answer, and the model's change.
    auto expectStore = [&](const Index &at, DAG v, const PoolValue &p, const std::string &vText) -> Outcome {
      int rc = t.Rank();
      bool on = AllEqual(at);
      // The zeros of the boolean and string datatypes are zeros of their own
      // rtables: a copy onto itself stores back what a fetch answered.
      bool zero = p.zero || (t.datatype == "boolean" && std::string(p.text) == "false") ||
                  (t.datatype == "string" && std::string(p.text) == "\"\"");
      std::string zeroOnly = std::string("this storage only allows zero on ") + t.subtypeName + " diagonal";
      // Off the diagonal a non-zero is refused first (by the outer layer of a
      // chain before the next layer sees it); the strict triangles and empty
      // storage make no diagonal test in two dimensions.
      bool unstored = t.storage->kind == Kind::Strict || t.storage->kind == Kind::Empty;
      if (!on && !zero && rc == 3) return {kMsgND, ""};
      if (!on && !zero && rc == 2 && (t.chain || !unstored)) return {kMsg2D + t.subtypeName, ""};
      auto write = [&](int64_t slot) -> std::string {
        if (slot < 0) return "";
        std::string text;
        std::string e = convert(v, &text);
        if (e.empty()) t.slots[slot] = text;
        return e;
      };
      auto done = [&](const std::string &e, const std::string &answer) -> Outcome {
        return e.empty() ? Outcome{"", answer} : Outcome{e, ""};
      };
      switch (t.storage->kind) {
        case Kind::Empty:
          // Zero dimensions and no element data: only a zero is taken.
          if (rc == 0) return zero ? Outcome{"", vText} : Outcome{"unable to store value at index NULL -- no storage", ""};
          if (!zero) return {zeroOnly, ""};
          return {"", t.zero};
        case Kind::Strict:
          if (!zero) return {zeroOnly, ""};
          return done(write(t.Slot(at)), vText);
        case Kind::Sparse:
        case Kind::NagSparse: {
          DAG answer = nullptr;
          std::string e = ErrorOf([&] { answer = PlainSparseStore(twin, at, v); });
          return done(e, e.empty() ? Text(answer) : "");
        }
        case Kind::Scalar:
          if (!on) return {"", vText};
          return done(write(0), vText);
        default:
          if (!t.hasData)
            return zero ? Outcome{"", vText} : Outcome{"unable to store value at index NULL -- no storage", ""};
          return done(write(t.Slot(at)), vText);
      }
    };

    auto checkStorage = [&]() -> std::string {
      if (t.Sparse()) {
        for (const Index &at : all) {
          std::string got = Text(PlainSparseFetch(r, at)), want = Text(PlainSparseFetch(twin, at));
          if (got != want) return "entry (" + IndexText(at) + ") holds " + got + ", the model " + want;
        }
        return "";
      }
      for (int64_t k = 0; k < (int64_t)t.slots.size(); k++) {
        std::string got = Text(FetchRtablePos(r, k));
        if (got != t.slots[k]) return "slot " + std::to_string(k) + " holds " + got + ", the model " + t.slots[k];
      }
      return "";
    };

    for (int step = 0; step < 24 && failures < 3; step++) {
      accesses++;
      Index at = all[pick((int)all.size())];
      // Half the accesses on the diagonal, where there is one.
      if (!at.empty() && pick(2)) at.assign(at.size(), 1 + pick((int)*std::min_element(t.ext.begin(), t.ext.end())));
      // The kinds of the rank: Seq always, I in one dimension, IJ in two.
      int form = pick(2);  // 0: Seq, 1: I or IJ
      if (at.size() != 1 && at.size() != 2) form = 0;
      bool isStore = pick(3) != 0;
      std::string where = "A[" + IndexText(at) + "]";
      std::string how = form == 0 ? "Seq" : at.size() == 1 ? "I" : "IJ";
      std::string got, gotError, want, wantError, statement;
      if (!isStore) {
        statement = "Fetch" + how + " " + where;
        DAG answer = nullptr;
        gotError = ErrorOf([&] {
          if (form == 0) answer = FetchRtableSeq(r, IntSeq(at));
          else if (at.size() == 1) answer = FetchRtableI(r, at[0]);
          else answer = FetchRtableIJ(r, at[0], at[1]);
        });
        if (gotError.empty()) got = Text(answer);
        want = expectRead(at);
      } else {
        const PoolValue &p = pool[pick((int)pool.size())];
        statement = "Store" + how + " " + where + " := " + p.text;
        DAG v = p.make();
        DAG answer = nullptr;
        gotError = ErrorOf([&] {
          if (form == 0) answer = StoreRtableSeq(r, IntSeq(at), v);
          else if (at.size() == 1) answer = StoreRtableI(r, at[0], v);
          else answer = StoreRtableIJ(r, at[0], at[1], v);
        });
        if (gotError.empty()) got = Text(answer);
        Outcome o = expectStore(at, v, p, Text(v));
        want = o.answer, wantError = o.error;
      }
      t.history.push_back(statement);
      std::string storageError = checkStorage();
      if (got != want || gotError != wantError || !storageError.empty()) {
        failures++;
        std::string account = "seed " + std::to_string(seed) + ": A := " + t.Statement() + ";\n";
        account += "  raw slots first 10, 11, ... (\"s0\", ... for strings, false/true for booleans);\n";
        for (const std::string &h : t.history) account += "  " + h + ";\n";
        account += "  got " + (gotError.empty() ? got : "error \"" + gotError + "\"") + ", the model " +
                   (wantError.empty() ? want : "error \"" + wantError + "\"");
        if (!storageError.empty()) account += "; " + storageError;
        ADD_FAILURE() << account;
        break;
      }
    }
  }
  EXPECT_GT(configurations, 300);
  std::printf("diagonal model: %d rtables, %d accesses\n", configurations, accesses);
}

}  // namespace
