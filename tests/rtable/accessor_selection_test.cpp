// The accessor selection: the whole table walked and counted, the plain
// members of each group, the shape cells that have no accessor, and the
// choice of a group from an rtable's words (storage, order, datatype,
// indexing functions), with the entry points' answers where no accessor exists.
#include "rtable/accessor_selection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../builtins/builtin_test_support.h"
#include "rtable/rtable_messages.h"
#include "rtable/storage_accessors.h"
#include "stack_rtable.h"

namespace {

using namespace rtable_test;

bool IsFreeGroup(int g) { return g == RTABLE_GROUP_SCALAR || g == RTABLE_GROUP_CHAIN || g >= RTABLE_GROUP_RECT_F; }
bool IsSeqKind(int k) { return k == RTABLE_FETCH_SEQ || k == RTABLE_STORE_SEQ; }
// Chain is chosen for indexing functions only: it has no plain case.
bool IsCell(int g, int c) { return !(g == RTABLE_GROUP_CHAIN && c == kRtableCasePlain); }

const RtableAccessCell &Cell(int g, int k, int r, int c) { return GetRtableAccessCell(g, k, r, c); }

TEST(AccessorSelectionTable, CountsOfCellsAndDecisions) {
  int cells = 0, none = 0, zeroStub = 0, decisions = 0, decisionsWithout = 0;
  for (int g = 0; g < kRtableAccessGroupCount; g++)
    for (int k = 0; k < kRtableAccessKindCount; k++)
      for (int c = 0; c < kRtableAccessCaseCount; c++) {
        if (!IsCell(g, c)) continue;
        for (int r = 0; r < kRtableRankClassCount; r++) {
          RtableCellKind what = Cell(g, k, r, c).what;
          cells++;
          none += what == RtableCellKind::NoAccessor;
          zeroStub += what == RtableCellKind::ZeroStub;
          // The I and IJ kinds ignore the rank: one decision per group and case.
          if (IsSeqKind(k) || r == 0) {
            decisions++;
            decisionsWithout += what == RtableCellKind::NoAccessor;
          }
          if (!IsSeqKind(k)) EXPECT_EQ(what, Cell(g, k, 0, c).what) << g << " " << k << " " << c;
        }
      }
  EXPECT_EQ(cells, 10464);
  EXPECT_EQ(none, 4390);
  EXPECT_EQ(zeroStub, 140);
  EXPECT_EQ(decisions, 5232);
  EXPECT_EQ(decisionsWithout, 2650);
}

// The two diagonal groups answer alike, and every accessor cell
// holds a function.
TEST(AccessorSelectionTable, DiagonalGroupsAlikeAndEveryAccessorSet) {
  for (int k = 0; k < kRtableAccessKindCount; k++)
    for (int r = 0; r < kRtableRankClassCount; r++)
      for (int c = 0; c < kRtableAccessCaseCount; c++) {
        const RtableAccessCell &f = Cell(RTABLE_GROUP_DIAG_F, k, r, c), &cc = Cell(RTABLE_GROUP_DIAG_C, k, r, c);
        EXPECT_EQ(f.what, cc.what);
        EXPECT_EQ(f.fetchSeq == nullptr, cc.fetchSeq == nullptr);
        for (int g = 0; g < kRtableAccessGroupCount; g++)
          if (IsCell(g, c) && Cell(g, k, r, c).what == RtableCellKind::Accessor)
            EXPECT_NE(Cell(g, k, r, c).fetchSeq, nullptr) << g << " " << k << " " << r << " " << c;
      }
}

// The named plain members, the cells most easily confused.
TEST(AccessorSelectionTable, PlainMembers) {
  const int P = kRtableCasePlain;
  EXPECT_EQ(Cell(RTABLE_GROUP_SPARSE, RTABLE_FETCH_SEQ, 0, P).fetchSeq, &FetchSeqOnSparseND);
  EXPECT_EQ(Cell(RTABLE_GROUP_SPARSE, RTABLE_STORE_SEQ, 0, P).storeSeq, &StoreSeqOnSparseND);
  EXPECT_EQ(Cell(RTABLE_GROUP_SPARSE, RTABLE_FETCH_SEQ, 1, P).fetchSeq, &FetchSeqOnSparse1D);
  // A 0-D NAG-sparse rtable (datatype sfloat) keeps its element as an entry
  // of its own: the N-D members count it.
  EXPECT_EQ(Cell(RTABLE_GROUP_NAGSPARSE, RTABLE_FETCH_SEQ, 0, P).fetchSeq, &FetchSeqOnNagSparseND);
  EXPECT_EQ(Cell(RTABLE_GROUP_NAGSPARSE, RTABLE_STORE_SEQ, 0, P).storeSeq, &StoreSeqOnNagSparseND);
  EXPECT_EQ(Cell(RTABLE_GROUP_NAGSPARSE, RTABLE_STORE_IJ, 2, P).storeIJ, &StoreIJOnNagSparse);
  for (int g : {RTABLE_GROUP_SCALAR, RTABLE_GROUP_RECT_F, RTABLE_GROUP_RECT_C, RTABLE_GROUP_DIAG_F,
                RTABLE_GROUP_DIAG_C, RTABLE_GROUP_EMPTY}) {
    EXPECT_EQ(Cell(g, RTABLE_FETCH_SEQ, 0, P).fetchSeq, &FetchSeq0D) << g;
    EXPECT_EQ(Cell(g, RTABLE_STORE_SEQ, 0, P).storeSeq, &StoreSeq0D) << g;
  }
  EXPECT_EQ(Cell(RTABLE_GROUP_RECT_F, RTABLE_FETCH_SEQ, 3, P).fetchSeq, &FetchSeqOnRectFND);
  EXPECT_EQ(Cell(RTABLE_GROUP_RECT_C, RTABLE_STORE_SEQ, 3, P).storeSeq, &StoreSeqOnRectCND);
  EXPECT_EQ(Cell(RTABLE_GROUP_RECT_C, RTABLE_FETCH_SEQ, 2, P).fetchSeq, &FetchSeqOnRectC2D);
  EXPECT_EQ(Cell(RTABLE_GROUP_RECT_C, RTABLE_FETCH_SEQ, 1, P).fetchSeq, &FetchSeqOnRect1D);
  EXPECT_EQ(Cell(RTABLE_GROUP_RECT_C, RTABLE_FETCH_I, 1, P).fetchI, &FetchIOnRect);
  EXPECT_EQ(Cell(RTABLE_GROUP_RECT_C, RTABLE_FETCH_IJ, 2, P).fetchIJ, &FetchIJOnRectC);
  EXPECT_EQ(Cell(RTABLE_GROUP_DIAG_C, RTABLE_FETCH_SEQ, 3, P).fetchSeq, &FetchSeqOnDiagND);
  EXPECT_EQ(Cell(RTABLE_GROUP_SCALAR, RTABLE_FETCH_I, 1, P).fetchI, static_cast<RtableFetchIAccessor>(FetchOnScalar));
  EXPECT_EQ(Cell(RTABLE_GROUP_SCALAR, RTABLE_FETCH_SEQ, 3, P).fetchSeq,
            static_cast<RtableFetchSeqAccessor>(FetchOnScalar));
  EXPECT_EQ(Cell(RTABLE_GROUP_SCALAR, RTABLE_STORE_I, 1, P).storeI, static_cast<RtableStoreIAccessor>(StoreOnScalar));
  EXPECT_EQ(Cell(RTABLE_GROUP_SCALAR, RTABLE_STORE_IJ, 2, P).storeIJ, &StoreIJOnScalar);
  EXPECT_EQ(Cell(RTABLE_GROUP_EMPTY, RTABLE_FETCH_SEQ, 2, P).fetchSeq, &FetchSeqOnEmpty);
  // Band storage: no I members; IJ whatever the rank; Seq in two dimensions only.
  for (int r = 0; r < kRtableRankClassCount; r++) {
    EXPECT_EQ(Cell(RTABLE_GROUP_BAND_F, RTABLE_FETCH_I, r, P).what, RtableCellKind::NoAccessor);
    EXPECT_EQ(Cell(RTABLE_GROUP_BAND_C, RTABLE_STORE_I, r, P).what, RtableCellKind::NoAccessor);
    EXPECT_EQ(Cell(RTABLE_GROUP_BAND_F, RTABLE_FETCH_IJ, r, P).fetchIJ, &FetchIJOnBandF);
    EXPECT_EQ(Cell(RTABLE_GROUP_BAND_C, RTABLE_FETCH_IJ, r, P).fetchIJ, &FetchIJOnBandC);
    EXPECT_EQ(Cell(RTABLE_GROUP_UPPTRI_F, RTABLE_FETCH_SEQ, r, P).what,
              r == 2 ? RtableCellKind::Accessor : RtableCellKind::NoAccessor);
  }
  EXPECT_EQ(Cell(RTABLE_GROUP_LOWTRIMINUS_C, RTABLE_STORE_SEQ, 2, P).storeSeq, &StoreSeqOnLowTriMinusC);
}

// The user column hands out the user accessors wherever it has an accessor:
// over Matrix-only storage no FetchSeq for ranks 0, 1 and N, but StoreSeq for all.
TEST(AccessorSelectionTable, UserColumn) {
  const int U = RtableShapeCase(RTABLE_INDEX_USER);
  for (int g = 0; g < kRtableAccessGroupCount; g++)
    for (int r = 0; r < kRtableRankClassCount; r++) {
      const RtableAccessCell &fs = Cell(g, RTABLE_FETCH_SEQ, r, U);
      if (IsFreeGroup(g) || r == 2)
        EXPECT_EQ(fs.fetchSeq, &FetchSeqUser) << g << " " << r;
      else
        EXPECT_EQ(fs.what, RtableCellKind::NoAccessor) << g << " " << r;
      EXPECT_EQ(Cell(g, RTABLE_STORE_SEQ, r, U).storeSeq, &StoreSeqUser);
      EXPECT_EQ(Cell(g, RTABLE_FETCH_I, r, U).fetchI, &FetchIUser);
      EXPECT_EQ(Cell(g, RTABLE_FETCH_IJ, r, U).fetchIJ, &FetchIJUser);
      EXPECT_EQ(Cell(g, RTABLE_STORE_I, r, U).storeI, &StoreIUser);
      EXPECT_EQ(Cell(g, RTABLE_STORE_IJ, r, U).storeIJ, &StoreIJUser);
    }
}

struct ShapeCase {
  const char *what;
  int group, kind, rank, shape;
  RtableCellKind expected;
};

constexpr auto kA = RtableCellKind::Accessor, kN = RtableCellKind::NoAccessor, kZ = RtableCellKind::ZeroStub;

const ShapeCase kShapeCases[] = {
    {"unit 2-D FetchSeq", RTABLE_GROUP_RECT_F, RTABLE_FETCH_SEQ, 2, RTABLE_INDEX_UNIT, kN},
    {"unit 2-D StoreSeq", RTABLE_GROUP_RECT_F, RTABLE_STORE_SEQ, 2, RTABLE_INDEX_UNIT, kN},
    {"unit FetchIJ", RTABLE_GROUP_RECT_F, RTABLE_FETCH_IJ, 2, RTABLE_INDEX_UNIT, kN},
    {"unit StoreIJ", RTABLE_GROUP_EMPTY, RTABLE_STORE_IJ, 2, RTABLE_INDEX_UNIT, kN},
    {"unit FetchI", RTABLE_GROUP_RECT_F, RTABLE_FETCH_I, 2, RTABLE_INDEX_UNIT, kA},
    {"unit StoreI", RTABLE_GROUP_UPPTRI_F, RTABLE_STORE_I, 1, RTABLE_INDEX_UNIT, kA},
    {"unit 1-D StoreSeq, Matrix-only", RTABLE_GROUP_BAND_C, RTABLE_STORE_SEQ, 1, RTABLE_INDEX_UNIT, kA},
    {"unit 1-D FetchSeq, Matrix-only", RTABLE_GROUP_BAND_C, RTABLE_FETCH_SEQ, 1, RTABLE_INDEX_UNIT, kN},
    {"unit 1-D FetchSeq", RTABLE_GROUP_SPARSE, RTABLE_FETCH_SEQ, 1, RTABLE_INDEX_UNIT, kA},
    {"diagonal over strict upper: FetchSeq 2-D", RTABLE_GROUP_UPPTRIMINUS_F, RTABLE_FETCH_SEQ, 2,
     RTABLE_INDEX_DIAGONAL, kA},
    {"diagonal over strict upper: FetchI", RTABLE_GROUP_UPPTRIMINUS_F, RTABLE_FETCH_I, 1, RTABLE_INDEX_DIAGONAL, kZ},
    {"diagonal over band: StoreI", RTABLE_GROUP_BAND_F, RTABLE_STORE_I, 1, RTABLE_INDEX_DIAGONAL, kZ},
    {"diagonal over band: StoreSeq 0-D", RTABLE_GROUP_BAND_F, RTABLE_STORE_SEQ, 0, RTABLE_INDEX_DIAGONAL, kZ},
    {"diagonal over band: StoreSeq 1-D", RTABLE_GROUP_BAND_F, RTABLE_STORE_SEQ, 1, RTABLE_INDEX_DIAGONAL, kZ},
    {"diagonal over band: StoreSeq N-D", RTABLE_GROUP_BAND_F, RTABLE_STORE_SEQ, 3, RTABLE_INDEX_DIAGONAL, kA},
    {"diagonal over band: FetchSeq 1-D", RTABLE_GROUP_BAND_F, RTABLE_FETCH_SEQ, 1, RTABLE_INDEX_DIAGONAL, kN},
    {"diagonal over rectangular: FetchI", RTABLE_GROUP_RECT_C, RTABLE_FETCH_I, 1, RTABLE_INDEX_DIAGONAL, kA},
    {"scalar 1-D FetchSeq, Matrix-only", RTABLE_GROUP_LOWTRI_F, RTABLE_FETCH_SEQ, 1, RTABLE_INDEX_SCALAR, kN},
    {"scalar 1-D StoreSeq, Matrix-only", RTABLE_GROUP_LOWTRI_F, RTABLE_STORE_SEQ, 1, RTABLE_INDEX_SCALAR, kA},
    {"scalar N-D StoreSeq", RTABLE_GROUP_RECT_F, RTABLE_STORE_SEQ, 3, RTABLE_INDEX_SCALAR, kN},
    {"scalar 0-D FetchSeq", RTABLE_GROUP_RECT_F, RTABLE_FETCH_SEQ, 0, RTABLE_INDEX_SCALAR, kN},
    {"symmetric FetchI", RTABLE_GROUP_CHAIN, RTABLE_FETCH_I, 2, RTABLE_INDEX_SYMMETRIC, kN},
    {"symmetric FetchIJ over chain", RTABLE_GROUP_CHAIN, RTABLE_FETCH_IJ, 2, RTABLE_INDEX_SYMMETRIC, kA},
    {"band 1-D StoreSeq", RTABLE_GROUP_RECT_F, RTABLE_STORE_SEQ, 1, RTABLE_INDEX_BAND, kN},
    {"triangular[lower,unit] StoreIJ", RTABLE_GROUP_EMPTY, RTABLE_STORE_IJ, 0, RTABLE_INDEX_UNILOWTRI, kA},
    {"identity N-D FetchSeq", RTABLE_GROUP_SPARSE, RTABLE_FETCH_SEQ, 3, RTABLE_INDEX_IDENTITY, kA},
    {"zero N-D FetchSeq, Matrix-only", RTABLE_GROUP_UPPTRIPLUS_C, RTABLE_FETCH_SEQ, 3, RTABLE_INDEX_ZERO, kN},
    {"symmetric over diagonal: FetchSeq 2-D", RTABLE_GROUP_DIAG_C, RTABLE_FETCH_SEQ, 2, RTABLE_INDEX_SYMMETRIC, kA},
    {"antisymmetric over diagonal: FetchIJ", RTABLE_GROUP_DIAG_F, RTABLE_FETCH_IJ, 2, RTABLE_INDEX_ANTISYMMETRIC, kA},
    {"triangular[upper,unit] over empty: FetchIJ", RTABLE_GROUP_EMPTY, RTABLE_FETCH_IJ, 2, RTABLE_INDEX_UNIUPPTRI,
     kA},
    {"triangular[upper,unit] over empty: FetchI", RTABLE_GROUP_EMPTY, RTABLE_FETCH_I, 2, RTABLE_INDEX_UNIUPPTRI, kN},
    {"constant 0-D StoreSeq, Matrix-only", RTABLE_GROUP_UPPTRIPLUS_C, RTABLE_STORE_SEQ, 0, RTABLE_INDEX_CONSTANT, kA},
};

TEST(AccessorSelectionTable, ShapeCells) {
  for (const ShapeCase &c : kShapeCases)
    EXPECT_EQ(Cell(c.group, c.kind, c.rank, RtableShapeCase(c.shape)).what, c.expected) << c.what;
}

// ---- The group of an rtable's words ----

struct GroupCase {
  const char *what;
  int storage;
  bool cOrder;
  int datatype;
  bool sfloat;  // the datatype expression is the name sfloat
  int functions;
  int group;
};

const GroupCase kGroupCases[] = {
    {"scalar", RTABLE_SCALAR, false, RTABLE_FLOAT64, false, 0, RTABLE_GROUP_SCALAR},
    {"scalar, C_order", RTABLE_SCALAR, true, RTABLE_FLOAT64, false, 0, RTABLE_GROUP_SCALAR},
    {"empty, C_order", RTABLE_EMPTY, true, RTABLE_DAG, false, 0, RTABLE_GROUP_EMPTY},
    {"rectangular", RTABLE_RECT, false, RTABLE_DAG, false, 0, RTABLE_GROUP_RECT_F},
    {"rectangular, C_order", RTABLE_RECT, true, RTABLE_DAG, false, 1, RTABLE_GROUP_RECT_C},
    {"diagonal, C_order", RTABLE_DIAG, true, RTABLE_DAG, false, 0, RTABLE_GROUP_DIAG_C},
    {"band", RTABLE_BAND, false, RTABLE_DAG, false, 0, RTABLE_GROUP_BAND_F},
    {"band, C_order", RTABLE_BAND, true, RTABLE_DAG, false, 0, RTABLE_GROUP_BAND_C},
    {"upper", RTABLE_UPPTRI, true, RTABLE_DAG, false, 0, RTABLE_GROUP_UPPTRI_C},
    {"upper strict", RTABLE_UPPTRIMINUS, false, RTABLE_DAG, false, 0, RTABLE_GROUP_UPPTRIMINUS_F},
    {"Hessenberg upper", RTABLE_UPPTRIPLUS, false, RTABLE_DAG, false, 0, RTABLE_GROUP_UPPTRIPLUS_F},
    {"lower", RTABLE_LOWTRI, false, RTABLE_DAG, false, 0, RTABLE_GROUP_LOWTRI_F},
    {"lower strict", RTABLE_LOWTRIMINUS, true, RTABLE_DAG, false, 0, RTABLE_GROUP_LOWTRIMINUS_C},
    {"Hessenberg lower", RTABLE_LOWTRIPLUS, true, RTABLE_DAG, false, 0, RTABLE_GROUP_LOWTRIPLUS_C},
    {"sparse anything", RTABLE_SPARSE, false, RTABLE_DAG, false, 0, RTABLE_GROUP_SPARSE},
    {"sparse anything, C_order", RTABLE_SPARSE, true, RTABLE_DAG, false, 0, RTABLE_GROUP_SPARSE},
    {"sparse sfloat", RTABLE_SPARSE, false, RTABLE_DAG, true, 0, RTABLE_GROUP_NAGSPARSE},
    {"sparse complex(sfloat)", RTABLE_SPARSE, false, RTABLE_CXDAG, false, 0, RTABLE_GROUP_NAGSPARSE},
    {"sparse float[8]", RTABLE_SPARSE, true, RTABLE_FLOAT64, false, 0, RTABLE_GROUP_NAGSPARSE},
    {"second sparse code, anything", RTABLE_SPARSE_SECOND, false, RTABLE_DAG, false, 0, RTABLE_GROUP_NAGSPARSE},
    {"two functions over rectangular", RTABLE_RECT, false, RTABLE_DAG, false, 2, RTABLE_GROUP_CHAIN},
    {"three functions over sparse", RTABLE_SPARSE, false, RTABLE_DAG, false, 3, RTABLE_GROUP_CHAIN},
    {"storage code 13", 13, false, RTABLE_DAG, false, 0, kRtableNoAccessGroup},
    {"storage code 15", 15, true, RTABLE_DAG, false, 0, kRtableNoAccessGroup},
};

void BuildLayout(StackRtable &t, const GroupCase &c, const Bounds &bounds) {
  Layout l;
  l.bounds = bounds;
  l.storage = c.storage;
  l.cOrder = c.cOrder;
  l.datatype = c.datatype;
  l.functions = c.functions;
  Build(t, l);
  DagOp(t.node, kRtableDatatypeWord) = c.sfloat ? naminstall("sfloat") : naminstall("anything");
}

TEST(AccessorSelectionGroups, GroupOfLayout) {
  for (const GroupCase &c : kGroupCases) {
    StackRtable t;
    BuildLayout(t, c, {{1, 2}, {1, 2}});
    EXPECT_EQ(SelectRtableAccessGroup(t.get()), c.group) << c.what;
  }
}

// Storage codes 13 to 15: every slot is written (with the no-accessor value),
// and the entry points refuse the rtable before any accessor runs.
TEST(AccessorSelectionGroups, StorageCodesWithoutGroup) {
  for (int code = 13; code <= 15; code++) {
    StackRtable t;
    BuildLayout(t, {"", code, false, RTABLE_DAG, false, 0, 0}, {{1, 2}, {1, 2}});
    RtableFetchIJAccessor fij = nullptr;
    SelectRtableFetchIJ(t.get(), &fij);
    EXPECT_TRUE(fij != nullptr && IsNoAccessor(fij));
    RtableStoreSeqAccessor ss = nullptr;
    SelectRtableStoreSeq(t.get(), &ss);
    EXPECT_TRUE(ss != nullptr && IsNoAccessor(ss));
    EXPECT_EQ(ErrorOf([&] { FetchRtableIJ(t.get(), 1, 1); }), kMsgInvalidStorageCode);
    EXPECT_EQ(ErrorOf([&] { StoreRtableSeq(t.get(), IntSeq({1, 1}), ImmediateInt(1)); }),
              kMsgInvalidStorageCode);
  }
}

// The second sparse code reaches the NAG-sparse accessors.
TEST(AccessorSelectionGroups, SecondSparseCodeIsNagSparse) {
  StackRtable t;
  BuildLayout(t, {"", RTABLE_SPARSE_SECOND, false, RTABLE_DAG, false, 0, 0}, {{1, 2}, {1, 2}});
  RtableFetchIJAccessor fij = nullptr;
  SelectRtableFetchIJ(t.get(), &fij);
  EXPECT_EQ(fij, &FetchIJOnNagSparse);
  // Reached through the entry point too, not refused as a code without group.
  EXPECT_NE(ErrorOf([&] { FetchRtableIJ(t.get(), 1, 1); }), kMsgInvalidStorageCode);
}

// A Matrix in band storage has no I accessors: the entry points answer 0
// without touching the (absent) element data.
TEST(AccessorSelectionGroups, BandMatrixWithoutIAccessor) {
  StackRtable t;
  Layout l;
  l.bounds = {{1, 3}, {1, 3}};
  l.storage = RTABLE_BAND;
  l.b1 = l.b2 = 1;
  l.subtype = RTABLE_MATRIX;
  Build(t, l);
  RtableFetchIAccessor fi = nullptr;
  SelectRtableFetchI(t.get(), &fi);
  EXPECT_TRUE(IsNoAccessor(fi));
  EXPECT_EQ(FetchRtableI(t.get(), 2), nullptr);
  EXPECT_EQ(StoreRtableI(t.get(), 2, ImmediateInt(5)), nullptr);
  RtableFetchIJAccessor fij = nullptr;
  SelectRtableFetchIJ(t.get(), &fij);
  EXPECT_EQ(fij, &FetchIJOnBandF);
}

TEST(AccessorSelectionGroups, NoAccessorValues) {
  EXPECT_TRUE(IsNoAccessor(&PopDAGArea));
  EXPECT_TRUE(IsNoAccessor(&ReturnZeroStub));
  EXPECT_FALSE(IsNoAccessor(&FetchSeq0D));
  EXPECT_EQ(PopDAGArea(), nullptr);
  EXPECT_EQ(ReturnZeroStub(), nullptr);
}

// A 0-D rtable selects by its rank class: FetchSeq0D for rectangular
// storage, the N-D member for hashed sparse storage.
TEST(AccessorSelectionGroups, ZeroDimensional) {
  StackRtable t;
  BuildLayout(t, {"", RTABLE_RECT, false, RTABLE_DAG, false, 0, 0}, {});
  RtableFetchSeqAccessor fs = nullptr;
  SelectRtableFetchSeq(t.get(), &fs);
  EXPECT_EQ(fs, &FetchSeq0D);
  StackRtable s;
  BuildLayout(s, {"", RTABLE_SPARSE, false, RTABLE_DAG, false, 0, 0}, {});
  SelectRtableFetchSeq(s.get(), &fs);
  EXPECT_EQ(fs, &FetchSeqOnSparseND);
}

// ---- Shapes on layouts: the indexing functions parsed, the record in the frame ----

void BuildWithFunctions(StackRtable &t, int storage, const Bounds &bounds, std::vector<const char *> functions) {
  Layout l;
  l.bounds = bounds;
  l.storage = storage;
  l.functions = (int)functions.size();
  Build(t, l);
  for (size_t k = 0; k < functions.size(); k++) DagOp(t.link, k + 1) = builtin_test::Parse(functions[k]);
}

const Bounds k2x2 = {{1, 2}, {1, 2}};

// unit[j] on a Matrix: the Seq and IJ kinds have no accessor (the entry
// points answer 0 and store nothing); the I kinds reach the shape's accessor.
TEST(AccessorSelectionShapes, UnitOnMatrixAndVector) {
  StackRtable t;
  BuildWithFunctions(t, RTABLE_RECT, k2x2, {"unit[1]"});
  EXPECT_EQ(StoreRtableSeq(t.get(), IntSeq({1, 1}), ImmediateInt(3)), nullptr);
  EXPECT_EQ(FetchRtableSeq(t.get(), IntSeq({1, 1})), nullptr);
  EXPECT_EQ(FetchRtableIJ(t.get(), 1, 1), nullptr);
  EXPECT_EQ(StoreRtableIJ(t.get(), 1, 1, ImmediateInt(3)), nullptr);
  EXPECT_EQ(ErrorOf([&] { FetchRtableI(t.get(), 1); }), "unit[1] is not available yet");
  StackRtable v;
  BuildWithFunctions(v, RTABLE_RECT, {{1, 3}}, {"unit[2]"});
  RtableStoreSeqAccessor ss = nullptr;
  SelectRtableStoreSeq(v.get(), &ss);
  EXPECT_FALSE(IsNoAccessor(ss));
  EXPECT_EQ(ErrorOf([&] { StoreRtableSeq(v.get(), IntSeq({2}), ImmediateInt(1)); }), "unit[2] is not available yet");
}

// Two functions: the outer one's shape decides, in the Chain group.
TEST(AccessorSelectionShapes, ChainByTheOuterFunction) {
  StackRtable t;
  BuildWithFunctions(t, RTABLE_RECT, k2x2, {"symmetric", "triangular[upper]"});
  EXPECT_EQ(SelectRtableAccessGroup(t.get()), RTABLE_GROUP_CHAIN);
  RtableFetchIJAccessor fij = nullptr;
  SelectRtableFetchIJ(t.get(), &fij);
  EXPECT_FALSE(IsNoAccessor(fij));
  // The member of the outer shape (the hand-built ring has no next layer to read).
  EXPECT_EQ(reinterpret_cast<RtableAccessor>(fij),
            reinterpret_cast<RtableAccessor>(
                GetRtableAccessCell(RTABLE_GROUP_CHAIN, RTABLE_FETCH_IJ, 2, RtableShapeCase(RTABLE_INDEX_SYMMETRIC))
                    .fetchIJ));
  EXPECT_STREQ(GetRtableShapeMemberName(RTABLE_GROUP_CHAIN, RTABLE_FETCH_IJ, 2, RTABLE_INDEX_SYMMETRIC),
               "FetchIJMirroredOnChain");
  RtableFetchIAccessor fi = nullptr;
  SelectRtableFetchI(t.get(), &fi);
  EXPECT_TRUE(IsNoAccessor(fi));
  // A user function first: the user accessors, whatever follows.
  StackRtable u;
  BuildWithFunctions(u, RTABLE_RECT, k2x2, {"foo", "symmetric"});
  SelectRtableFetchIJ(u.get(), &fij);
  EXPECT_EQ(fij, &FetchIJUser);
}

// diagonal over strict upper storage: FetchI is the zero stub, the 2-D
// FetchSeq a shape accessor.
TEST(AccessorSelectionShapes, DiagonalOverStrictUpper) {
  StackRtable t;
  BuildWithFunctions(t, RTABLE_UPPTRIMINUS, k2x2, {"diagonal"});
  RtableFetchIAccessor fi = nullptr;
  SelectRtableFetchI(t.get(), &fi);
  EXPECT_EQ(reinterpret_cast<RtableAccessor>(fi), reinterpret_cast<RtableAccessor>(&ReturnZeroStub));
  EXPECT_EQ(FetchRtableI(t.get(), 1), nullptr);
  RtableFetchSeqAccessor fs = nullptr;
  SelectRtableFetchSeq(t.get(), &fs);
  EXPECT_FALSE(IsNoAccessor(fs));
}

// A user function over Matrix-only storage: no FetchSeq outside two
// dimensions, StoreSeqUser for every rank.
TEST(AccessorSelectionShapes, UserOverMatrixOnlyStorage) {
  for (const Bounds &b : {Bounds{}, Bounds{{1, 3}}, Bounds{{1, 2}, {1, 2}, {1, 2}}}) {
    StackRtable t;
    BuildWithFunctions(t, RTABLE_UPPTRI, b, {"foo"});
    RtableFetchSeqAccessor fs = nullptr;
    SelectRtableFetchSeq(t.get(), &fs);
    EXPECT_TRUE(IsNoAccessor(fs)) << b.size();
    RtableStoreSeqAccessor ss = nullptr;
    SelectRtableStoreSeq(t.get(), &ss);
    EXPECT_EQ(ss, &StoreSeqUser) << b.size();
  }
  StackRtable m;
  BuildWithFunctions(m, RTABLE_UPPTRI, k2x2, {"foo"});
  RtableFetchSeqAccessor fs = nullptr;
  SelectRtableFetchSeq(m.get(), &fs);
  EXPECT_EQ(fs, &FetchSeqUser);
}

// A malformed built-in function raises its own error when selected; the
// group selectors of other groups leave the slot alone for a chain.
TEST(AccessorSelectionShapes, MalformedFunctionAndLongSequence) {
  StackRtable t;
  BuildWithFunctions(t, RTABLE_RECT, k2x2, {"symmetric[1]"});
  RtableFetchIJAccessor fij = nullptr;
  EXPECT_EQ(ErrorOf([&] { SelectRtableFetchIJ(t.get(), &fij); }), "symmetric is a not an indexable structure type");
  StackRtable c;
  BuildWithFunctions(c, RTABLE_RECT, k2x2, {"symmetric", "foo"});
  fij = &FetchIJOnRectF;
  SelectFetchIJOnGroup(RTABLE_GROUP_RECT_F, c.get(), &fij);
  EXPECT_EQ(fij, &FetchIJOnRectF);
}

}  // namespace
