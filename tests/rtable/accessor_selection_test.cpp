// The accessor selection: the whole table walked and counted, the plain
// members of each group, the shape cells that have no accessor, and the
// choice of a group from an rtable's words (storage, order, datatype,
// indexing functions), with the entry points' answers where no accessor exists.
#include "rtable/accessor_selection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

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

// ---- The names of the selected members ----

bool IsChainPlain(int g, int c) { return g == RTABLE_GROUP_CHAIN && c == kRtableCasePlain; }

// Every name of the list, counted against the distinct texts themselves: the
// plain and user columns and the zero and unit[j] shapes name a fixed number
// of functions; a shape whose family has no member yet names none, and once
// none is left the whole list names the 1,448 functions of the rules.
TEST(AccessorSelectionNames, DistinctNamesCounted) {
  std::set<std::string> all, plain, user, zeroUnit;
  int notYet = 0;
  const int zeroCase = RtableShapeCase(RTABLE_INDEX_ZERO), unitCase = RtableShapeCase(RTABLE_INDEX_UNIT);
  for (int g = 0; g < kRtableAccessGroupCount; g++)
    for (int k = 0; k < kRtableAccessKindCount; k++)
      for (int r = 0; r < kRtableRankClassCount; r++)
        for (int c = 0; c < kRtableAccessCaseCount; c++) {
          std::string name = GetRtableAccessCellName(g, k, r, c);
          if (IsChainPlain(g, c)) {
            EXPECT_EQ(name, "");
            continue;
          }
          if (name.empty()) {
            notYet++;
            continue;
          }
          if (name == "PopDAGArea") continue;
          all.insert(name);
          if (c == kRtableCasePlain) plain.insert(name);
          if (c == RtableShapeCase(RTABLE_INDEX_USER)) user.insert(name);
          if (c == zeroCase || c == unitCase) zeroUnit.insert(name);
        }
  EXPECT_EQ(GetRtableAccessorNameCount(), (int)all.size());
  EXPECT_EQ(GetRtableNotYetCellCount(), notYet);
  EXPECT_EQ(plain.size(), 113u);
  EXPECT_EQ(user.size(), 6u);
  // zero: FetchZero and 44 stores; unit[j]: two fetches and 16 stores.
  EXPECT_EQ(zeroUnit.size(), 63u);
  EXPECT_TRUE(all.count("ReturnZeroStub"));
  // The diagonal shape adds two 0-D members over NAG-sparse data.
  if (notYet == 0) EXPECT_EQ(all.size(), 1450u);
}

// A name that serves several cells of one kind is one function in each.
TEST(AccessorSelectionNames, OneFunctionPerNameAndKind) {
  for (int k = 0; k < kRtableAccessKindCount; k++) {
    std::map<std::string, RtableFetchSeqAccessor> seen;
    for (int g = 0; g < kRtableAccessGroupCount; g++)
      for (int r = 0; r < kRtableRankClassCount; r++)
        for (int c = 0; c < kRtableAccessCaseCount; c++) {
          const RtableAccessCell &cell = Cell(g, k, r, c);
          std::string name = GetRtableAccessCellName(g, k, r, c);
          if (IsChainPlain(g, c) || name.empty() || cell.what != RtableCellKind::Accessor) continue;
          auto [at, added] = seen.emplace(name, cell.fetchSeq);
          if (!added) EXPECT_EQ(at->second, cell.fetchSeq) << name << " " << g << " " << k << " " << r << " " << c;
        }
  }
}

struct NameCase {
  int group, kind, rank, caseIndex;
  const char *name;
};

constexpr int kPlain = kRtableCasePlain;
constexpr int S(int shape) { return RtableShapeCase(shape); }

// The selection's edge cases and the members most easily confused, by name.
const NameCase kNameCases[] = {
    // Band storage: no I members; FetchIJ whatever the rank.
    {RTABLE_GROUP_BAND_F, RTABLE_FETCH_I, 1, kPlain, "PopDAGArea"},
    {RTABLE_GROUP_BAND_C, RTABLE_STORE_I, 2, kPlain, "PopDAGArea"},
    {RTABLE_GROUP_BAND_F, RTABLE_FETCH_IJ, 0, kPlain, "FetchIJOnBandF"},
    {RTABLE_GROUP_BAND_C, RTABLE_FETCH_IJ, 3, kPlain, "FetchIJOnBandC"},
    {RTABLE_GROUP_BAND_C, RTABLE_FETCH_SEQ, 1, kPlain, "PopDAGArea"},
    // 0-D: rectangular storage's own member, hashed sparse storage's N-D one.
    {RTABLE_GROUP_RECT_F, RTABLE_FETCH_SEQ, 0, kPlain, "FetchSeq0D"},
    {RTABLE_GROUP_EMPTY, RTABLE_STORE_SEQ, 0, kPlain, "StoreSeq0D"},
    {RTABLE_GROUP_SPARSE, RTABLE_FETCH_SEQ, 0, kPlain, "FetchSeqOnSparseND"},
    {RTABLE_GROUP_NAGSPARSE, RTABLE_STORE_SEQ, 0, kPlain, "StoreSeqOnNagSparseND"},
    {RTABLE_GROUP_SCALAR, RTABLE_FETCH_SEQ, 3, kPlain, "FetchOnScalar"},
    {RTABLE_GROUP_SCALAR, RTABLE_FETCH_IJ, 2, kPlain, "FetchOnScalar"},
    {RTABLE_GROUP_SCALAR, RTABLE_STORE_IJ, 2, kPlain, "StoreIJOnScalar"},
    {RTABLE_GROUP_RECT_C, RTABLE_FETCH_SEQ, 1, kPlain, "FetchSeqOnRect1D"},
    {RTABLE_GROUP_RECT_C, RTABLE_STORE_SEQ, 3, kPlain, "StoreSeqOnRectCND"},
    {RTABLE_GROUP_RECT_F, RTABLE_STORE_I, 1, kPlain, "StoreIOnRect"},
    {RTABLE_GROUP_DIAG_C, RTABLE_FETCH_IJ, 2, kPlain, "FetchIJOnDiag"},
    {RTABLE_GROUP_UPPTRI_F, RTABLE_FETCH_SEQ, 3, kPlain, "PopDAGArea"},
    {RTABLE_GROUP_LOWTRIMINUS_C, RTABLE_STORE_SEQ, 2, kPlain, "StoreSeqOnLowTriMinusC"},
    // A user function over Matrix-only storage: no FetchSeq but in 2-D, StoreSeq for all.
    {RTABLE_GROUP_UPPTRI_F, RTABLE_FETCH_SEQ, 1, S(RTABLE_INDEX_USER), "PopDAGArea"},
    {RTABLE_GROUP_UPPTRI_F, RTABLE_FETCH_SEQ, 2, S(RTABLE_INDEX_USER), "FetchSeqUser"},
    {RTABLE_GROUP_UPPTRI_F, RTABLE_STORE_SEQ, 0, S(RTABLE_INDEX_USER), "StoreSeqUser"},
    {RTABLE_GROUP_CHAIN, RTABLE_FETCH_IJ, 3, S(RTABLE_INDEX_USER), "FetchIJUser"},
    // unit[j]: I kinds at any rank, Seq kinds for 1-D only, no IJ kinds.
    {RTABLE_GROUP_RECT_F, RTABLE_FETCH_SEQ, 2, S(RTABLE_INDEX_UNIT), "PopDAGArea"},
    {RTABLE_GROUP_RECT_F, RTABLE_STORE_SEQ, 2, S(RTABLE_INDEX_UNIT), "PopDAGArea"},
    {RTABLE_GROUP_RECT_F, RTABLE_FETCH_IJ, 2, S(RTABLE_INDEX_UNIT), "PopDAGArea"},
    {RTABLE_GROUP_RECT_F, RTABLE_STORE_IJ, 1, S(RTABLE_INDEX_UNIT), "PopDAGArea"},
    {RTABLE_GROUP_RECT_F, RTABLE_FETCH_I, 2, S(RTABLE_INDEX_UNIT), "FetchIUnit"},
    {RTABLE_GROUP_BAND_C, RTABLE_FETCH_I, 2, S(RTABLE_INDEX_UNIT), "FetchIUnit"},
    {RTABLE_GROUP_SPARSE, RTABLE_FETCH_SEQ, 1, S(RTABLE_INDEX_UNIT), "FetchSeqUnit"},
    {RTABLE_GROUP_BAND_C, RTABLE_FETCH_SEQ, 1, S(RTABLE_INDEX_UNIT), "PopDAGArea"},
    {RTABLE_GROUP_RECT_C, RTABLE_STORE_I, 2, S(RTABLE_INDEX_UNIT), "StoreIUnitOnRect"},
    {RTABLE_GROUP_RECT_F, RTABLE_STORE_SEQ, 1, S(RTABLE_INDEX_UNIT), "StoreSeqUnitOnRect"},
    {RTABLE_GROUP_DIAG_C, RTABLE_STORE_SEQ, 1, S(RTABLE_INDEX_UNIT), "StoreSeqUnitOnDiag"},
    {RTABLE_GROUP_EMPTY, RTABLE_STORE_I, 1, S(RTABLE_INDEX_UNIT), "StoreIUnitOnEmpty"},
    {RTABLE_GROUP_NAGSPARSE, RTABLE_STORE_SEQ, 1, S(RTABLE_INDEX_UNIT), "StoreSeqUnitOnNagSparse"},
    {RTABLE_GROUP_CHAIN, RTABLE_STORE_I, 1, S(RTABLE_INDEX_UNIT), "StoreIUnitOnChain"},
    {RTABLE_GROUP_SCALAR, RTABLE_STORE_SEQ, 1, S(RTABLE_INDEX_UNIT), "StoreSeqUnitOnScalar"},
    {RTABLE_GROUP_BAND_C, RTABLE_STORE_I, 1, S(RTABLE_INDEX_UNIT), "StoreIUnit"},
    {RTABLE_GROUP_UPPTRI_F, RTABLE_STORE_SEQ, 1, S(RTABLE_INDEX_UNIT), "StoreSeqUnit"},
    // zero: every fetch one member; no store depends on the rank.
    {RTABLE_GROUP_BAND_F, RTABLE_FETCH_SEQ, 2, S(RTABLE_INDEX_ZERO), "FetchZero"},
    {RTABLE_GROUP_BAND_F, RTABLE_FETCH_SEQ, 3, S(RTABLE_INDEX_ZERO), "PopDAGArea"},
    {RTABLE_GROUP_SPARSE, RTABLE_FETCH_I, 0, S(RTABLE_INDEX_ZERO), "FetchZero"},
    {RTABLE_GROUP_CHAIN, RTABLE_FETCH_IJ, 2, S(RTABLE_INDEX_ZERO), "FetchZero"},
    {RTABLE_GROUP_SCALAR, RTABLE_STORE_SEQ, 0, S(RTABLE_INDEX_ZERO), "StoreZeroOnScalar"},
    {RTABLE_GROUP_SCALAR, RTABLE_STORE_I, 1, S(RTABLE_INDEX_ZERO), "StoreZeroOnScalar"},
    {RTABLE_GROUP_SCALAR, RTABLE_STORE_IJ, 2, S(RTABLE_INDEX_ZERO), "StoreIJZeroOnScalar"},
    {RTABLE_GROUP_EMPTY, RTABLE_STORE_SEQ, 3, S(RTABLE_INDEX_ZERO), "StoreZero"},
    {RTABLE_GROUP_SPARSE, RTABLE_STORE_I, 1, S(RTABLE_INDEX_ZERO), "StoreZero"},
    {RTABLE_GROUP_NAGSPARSE, RTABLE_STORE_IJ, 2, S(RTABLE_INDEX_ZERO), "StoreIJZero"},
    {RTABLE_GROUP_RECT_C, RTABLE_STORE_SEQ, 1, S(RTABLE_INDEX_ZERO), "StoreSeqZeroOnRectC"},
    {RTABLE_GROUP_RECT_F, RTABLE_STORE_I, 1, S(RTABLE_INDEX_ZERO), "StoreIZeroOnRect"},
    {RTABLE_GROUP_RECT_F, RTABLE_STORE_IJ, 2, S(RTABLE_INDEX_ZERO), "StoreIJZeroOnRectF"},
    {RTABLE_GROUP_DIAG_C, RTABLE_STORE_SEQ, 0, S(RTABLE_INDEX_ZERO), "StoreSeqZeroOnDiag"},
    {RTABLE_GROUP_DIAG_F, RTABLE_STORE_I, 1, S(RTABLE_INDEX_ZERO), "StoreIZeroOnDiag"},
    {RTABLE_GROUP_CHAIN, RTABLE_STORE_SEQ, 3, S(RTABLE_INDEX_ZERO), "StoreSeqZeroOnChain"},
    {RTABLE_GROUP_CHAIN, RTABLE_STORE_I, 1, S(RTABLE_INDEX_ZERO), "StoreIZeroOnChain"},
    {RTABLE_GROUP_BAND_C, RTABLE_STORE_I, 1, S(RTABLE_INDEX_ZERO), "StoreIZero"},
    {RTABLE_GROUP_UPPTRIMINUS_F, RTABLE_STORE_I, 2, S(RTABLE_INDEX_ZERO), "StoreIZero"},
    {RTABLE_GROUP_LOWTRIPLUS_F, RTABLE_STORE_IJ, 2, S(RTABLE_INDEX_ZERO), "StoreIJZeroOnLowTriPlusF"},
    {RTABLE_GROUP_UPPTRI_C, RTABLE_STORE_SEQ, 2, S(RTABLE_INDEX_ZERO), "StoreSeqZeroOnUppTriC"},
    {RTABLE_GROUP_BAND_F, RTABLE_STORE_SEQ, 1, S(RTABLE_INDEX_ZERO), "StoreSeqZeroOnBandF"},
    // Shapes of two dimensions over storages that keep none or all of their entries.
    {RTABLE_GROUP_DIAG_C, RTABLE_FETCH_SEQ, 2, S(RTABLE_INDEX_SYMMETRIC), "FetchSeqDiagonalOnDiag"},
    {RTABLE_GROUP_DIAG_F, RTABLE_FETCH_IJ, 2, S(RTABLE_INDEX_HERMITIAN), "FetchIJDiagonalOnDiag"},
    {RTABLE_GROUP_DIAG_F, RTABLE_FETCH_IJ, 2, S(RTABLE_INDEX_ANTISYMMETRIC), "FetchZero"},
    {RTABLE_GROUP_EMPTY, RTABLE_FETCH_SEQ, 2, S(RTABLE_INDEX_ANTIHERMITIAN), "FetchSeqDiagonalUnstored"},
    {RTABLE_GROUP_EMPTY, RTABLE_FETCH_IJ, 2, S(RTABLE_INDEX_UNIUPPTRI), "FetchIJUniTri"},
    {RTABLE_GROUP_EMPTY, RTABLE_FETCH_SEQ, 2, S(RTABLE_INDEX_UNIUPPTRI), "FetchSeqUniTri"},
    {RTABLE_GROUP_DIAG_C, RTABLE_FETCH_SEQ, 2, S(RTABLE_INDEX_UNILOWTRI), "FetchSeqUniTri"},
    {RTABLE_GROUP_EMPTY, RTABLE_FETCH_I, 2, S(RTABLE_INDEX_UNIUPPTRI), "PopDAGArea"},
    {RTABLE_GROUP_EMPTY, RTABLE_FETCH_SEQ, 2, S(RTABLE_INDEX_UPPTRI), "FetchSeqTriOnEmpty"},
    {RTABLE_GROUP_EMPTY, RTABLE_FETCH_SEQ, 2, S(RTABLE_INDEX_LOWTRI), "FetchSeqTriOnEmpty"},
    {RTABLE_GROUP_EMPTY, RTABLE_FETCH_IJ, 2, S(RTABLE_INDEX_UPPHESSEN), "FetchZero"},
    {RTABLE_GROUP_EMPTY, RTABLE_FETCH_SEQ, 2, S(RTABLE_INDEX_BAND), "FetchSeqDiagonalUnstored"},
    {RTABLE_GROUP_EMPTY, RTABLE_FETCH_IJ, 2, S(RTABLE_INDEX_BAND), "FetchZero"},
    {RTABLE_GROUP_CHAIN, RTABLE_FETCH_IJ, 2, S(RTABLE_INDEX_SYMMETRIC), "FetchIJMirroredOnChain"},
    {RTABLE_GROUP_RECT_C, RTABLE_FETCH_SEQ, 2, S(RTABLE_INDEX_HERMITIAN), "FetchSeqMirroredOnRectC"},
    {RTABLE_GROUP_CHAIN, RTABLE_FETCH_I, 2, S(RTABLE_INDEX_SYMMETRIC), "PopDAGArea"},
    {RTABLE_GROUP_RECT_C, RTABLE_STORE_IJ, 2, S(RTABLE_INDEX_LOWHESSEN), "StoreIJLowHessenOnRectC"},
    {RTABLE_GROUP_BAND_F, RTABLE_FETCH_IJ, 2, S(RTABLE_INDEX_BAND), "FetchIJBandOnBandF"},
    {RTABLE_GROUP_RECT_F, RTABLE_STORE_SEQ, 1, S(RTABLE_INDEX_BAND), "PopDAGArea"},
    // diagonal: the zero stubs over Matrix-only storage, the renamed members.
    {RTABLE_GROUP_UPPTRIMINUS_F, RTABLE_FETCH_SEQ, 2, S(RTABLE_INDEX_DIAGONAL), "FetchSeqDiagonalUnstored"},
    {RTABLE_GROUP_UPPTRIMINUS_F, RTABLE_FETCH_I, 1, S(RTABLE_INDEX_DIAGONAL), "ReturnZeroStub"},
    {RTABLE_GROUP_BAND_F, RTABLE_STORE_SEQ, 1, S(RTABLE_INDEX_DIAGONAL), "ReturnZeroStub"},
    {RTABLE_GROUP_BAND_F, RTABLE_FETCH_SEQ, 1, S(RTABLE_INDEX_DIAGONAL), "PopDAGArea"},
    {RTABLE_GROUP_EMPTY, RTABLE_FETCH_IJ, 2, S(RTABLE_INDEX_DIAGONAL), "FetchZero"},
    {RTABLE_GROUP_CHAIN, RTABLE_FETCH_SEQ, 0, S(RTABLE_INDEX_DIAGONAL), "FetchSeqDiagonalOnChain1D"},
    {RTABLE_GROUP_CHAIN, RTABLE_STORE_SEQ, 1, S(RTABLE_INDEX_DIAGONAL), "StoreSeqDiagonalOnChain0D1D"},
    {RTABLE_GROUP_CHAIN, RTABLE_STORE_SEQ, 3, S(RTABLE_INDEX_DIAGONAL), "StoreSeqDiagonalOnChain"},
    {RTABLE_GROUP_SPARSE, RTABLE_FETCH_SEQ, 0, S(RTABLE_INDEX_DIAGONAL), "FetchSeqDiagonalOnSparse0D"},
    {RTABLE_GROUP_SCALAR, RTABLE_FETCH_I, 1, S(RTABLE_INDEX_DIAGONAL), "FetchDiagonalOnScalar"},
    {RTABLE_GROUP_RECT_F, RTABLE_FETCH_SEQ, 1, S(RTABLE_INDEX_DIAGONAL), "FetchSeqDiagonalOnRect"},
    {RTABLE_GROUP_DIAG_F, RTABLE_FETCH_SEQ, 2, S(RTABLE_INDEX_DIAGONAL), "FetchSeqDiagonalOnDiag"},
    {RTABLE_GROUP_UPPTRI_F, RTABLE_FETCH_SEQ, 2, S(RTABLE_INDEX_DIAGONAL), "FetchSeqDiagonalOnUppTriF"},
    // identity, scalar and constant: storage-independent fetches, renamed stores.
    {RTABLE_GROUP_SPARSE, RTABLE_FETCH_SEQ, 3, S(RTABLE_INDEX_IDENTITY), "FetchSeqIdentity0DND"},
    {RTABLE_GROUP_RECT_F, RTABLE_FETCH_SEQ, 0, S(RTABLE_INDEX_IDENTITY), "FetchSeqIdentity0D"},
    {RTABLE_GROUP_UPPTRI_F, RTABLE_STORE_SEQ, 0, S(RTABLE_INDEX_IDENTITY), "StoreSeqIdentity0DNoStore"},
    {RTABLE_GROUP_EMPTY, RTABLE_STORE_SEQ, 0, S(RTABLE_INDEX_IDENTITY), "StoreSeqIdentityOnEmpty0D"},
    {RTABLE_GROUP_RECT_C, RTABLE_STORE_SEQ, 1, S(RTABLE_INDEX_IDENTITY), "StoreSeqIdentityOnRect"},
    {RTABLE_GROUP_LOWTRI_F, RTABLE_STORE_SEQ, 1, S(RTABLE_INDEX_SCALAR), "StoreSeqScalar"},
    {RTABLE_GROUP_LOWTRI_F, RTABLE_FETCH_SEQ, 1, S(RTABLE_INDEX_SCALAR), "PopDAGArea"},
    {RTABLE_GROUP_RECT_F, RTABLE_STORE_SEQ, 1, S(RTABLE_INDEX_SCALAR), "StoreSeqScalarOnRect"},
    {RTABLE_GROUP_RECT_C, RTABLE_STORE_SEQ, 2, S(RTABLE_INDEX_SCALAR), "StoreSeqScalarOnRectC"},
    {RTABLE_GROUP_DIAG_F, RTABLE_STORE_SEQ, 2, S(RTABLE_INDEX_SCALAR), "StoreSeqScalarOnDiag2D"},
    {RTABLE_GROUP_RECT_F, RTABLE_STORE_SEQ, 3, S(RTABLE_INDEX_SCALAR), "PopDAGArea"},
    {RTABLE_GROUP_SPARSE, RTABLE_FETCH_SEQ, 1, S(RTABLE_INDEX_SCALAR), "FetchSeqScalar1D"},
    {RTABLE_GROUP_SCALAR, RTABLE_STORE_I, 1, S(RTABLE_INDEX_CONSTANT), "StoreConstantOnScalar"},
    {RTABLE_GROUP_BAND_F, RTABLE_STORE_I, 1, S(RTABLE_INDEX_CONSTANT), "StoreIConstant"},
    {RTABLE_GROUP_RECT_F, RTABLE_FETCH_I, 1, S(RTABLE_INDEX_CONSTANT), "FetchConstant"},
    {RTABLE_GROUP_RECT_F, RTABLE_FETCH_IJ, 2, S(RTABLE_INDEX_CONSTANT), "FetchIJConstant"},
};

// A shape whose family has no member for the cell yet is passed over until
// none is left.
TEST(AccessorSelectionNames, EdgeCasesByMemberName) {
  int unnamed = 0;
  for (const NameCase &c : kNameCases) {
    std::string name = GetRtableAccessCellName(c.group, c.kind, c.rank, c.caseIndex);
    if (name.empty()) {
      unnamed++;
      continue;
    }
    EXPECT_EQ(name, c.name) << c.group << " " << c.kind << " " << c.rank << " " << c.caseIndex;
  }
  if (GetRtableNotYetCellCount() == 0) EXPECT_EQ(unnamed, 0);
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
// points answer 0 and store nothing); the I kinds reach the shape's accessor,
// which answers the one at j without reading the (absent) element data.
TEST(AccessorSelectionShapes, UnitOnMatrixAndVector) {
  StackRtable t;
  BuildWithFunctions(t, RTABLE_RECT, k2x2, {"unit[1]"});
  EXPECT_EQ(StoreRtableSeq(t.get(), IntSeq({1, 1}), ImmediateInt(3)), nullptr);
  EXPECT_EQ(FetchRtableSeq(t.get(), IntSeq({1, 1})), nullptr);
  EXPECT_EQ(FetchRtableIJ(t.get(), 1, 1), nullptr);
  EXPECT_EQ(StoreRtableIJ(t.get(), 1, 1, ImmediateInt(3)), nullptr);
  EXPECT_EQ(builtin_test::Print(FetchRtableI(t.get(), 1)), "1.");
  EXPECT_EQ(builtin_test::Print(FetchRtableI(t.get(), 2)), "0.");
  // Over empty storage a permitted store writes nothing and answers the value.
  StackRtable v;
  BuildWithFunctions(v, RTABLE_EMPTY, {{1, 3}}, {"unit[2]"});
  RtableStoreSeqAccessor ss = nullptr;
  SelectRtableStoreSeq(v.get(), &ss);
  EXPECT_FALSE(IsNoAccessor(ss));
  EXPECT_EQ(StoreRtableSeq(v.get(), IntSeq({2}), ImmediateInt(1)), ImmediateInt(1));
  EXPECT_EQ(ErrorOf([&] { StoreRtableSeq(v.get(), IntSeq({3}), ImmediateInt(1)); }),
            "unit vector can only have one non-zero entry");
}

// Two functions: the outer one's shape decides, in the Chain group.
TEST(AccessorSelectionShapes, ChainByTheOuterFunction) {
  StackRtable t;
  BuildWithFunctions(t, RTABLE_RECT, k2x2, {"symmetric", "triangular[upper]"});
  EXPECT_EQ(SelectRtableAccessGroup(t.get()), RTABLE_GROUP_CHAIN);
  RtableFetchIJAccessor fij = nullptr;
  SelectRtableFetchIJ(t.get(), &fij);
  EXPECT_FALSE(IsNoAccessor(fij));
  // The stand-in rtable has no next layer to call: the member is named.
  int symmetricCase = RtableShapeCase(RTABLE_INDEX_SYMMETRIC);
  EXPECT_EQ(fij, GetRtableAccessCell(RTABLE_GROUP_CHAIN, RTABLE_FETCH_IJ, 2, symmetricCase).fetchIJ);
  EXPECT_STREQ(GetRtableAccessCellName(RTABLE_GROUP_CHAIN, RTABLE_FETCH_IJ, 2, symmetricCase), "FetchIJMirroredOnChain");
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

// From an rtable's words to the member's name: the entry selectors hand out
// the accessor of the cell that bears the name.
struct RtableNameCase {
  int storage;
  Bounds bounds;
  std::vector<const char *> functions;
  int kind;
  const char *name;
};

TEST(AccessorSelectionNames, SelectedForRtables) {
  const RtableNameCase cases[] = {
      {RTABLE_RECT, {}, {}, RTABLE_FETCH_SEQ, "FetchSeq0D"},
      {RTABLE_BAND, {{1, 3}, {1, 3}}, {}, RTABLE_FETCH_IJ, "FetchIJOnBandF"},
      {RTABLE_BAND, {{1, 3}, {1, 3}}, {}, RTABLE_STORE_I, "PopDAGArea"},
      {RTABLE_RECT, {{1, 2}, {1, 2}}, {"unit[1]"}, RTABLE_FETCH_IJ, "PopDAGArea"},
      {RTABLE_RECT, {{1, 2}, {1, 2}}, {"unit[1]"}, RTABLE_STORE_I, "StoreIUnitOnRect"},
      {RTABLE_UPPTRI, {{1, 3}}, {"unit[2]"}, RTABLE_STORE_SEQ, "StoreSeqUnit"},
      {RTABLE_SPARSE, {{1, 3}}, {"unit[2]"}, RTABLE_STORE_SEQ, "StoreSeqUnitOnNagSparse"},  // float[8]
      {RTABLE_UPPTRI, {{1, 3}, {1, 3}}, {"zero"}, RTABLE_STORE_IJ, "StoreIJZeroOnUppTriF"},
      {RTABLE_UPPTRI, {{1, 3}, {1, 3}}, {"zero"}, RTABLE_STORE_I, "StoreIZero"},
      {RTABLE_RECT, {{1, 3}, {1, 3}}, {"zero", "symmetric"}, RTABLE_STORE_SEQ, "StoreSeqZeroOnChain"},
      {RTABLE_RECT, {{1, 3}, {1, 3}}, {"foo", "zero"}, RTABLE_FETCH_IJ, "FetchIJUser"},
      {RTABLE_UPPTRI, {{1, 3}}, {"foo"}, RTABLE_FETCH_SEQ, "PopDAGArea"},
      {RTABLE_UPPTRI, {{1, 3}}, {"foo"}, RTABLE_STORE_SEQ, "StoreSeqUser"},
      {RTABLE_UPPTRIMINUS, {{1, 2}, {1, 2}}, {"diagonal"}, RTABLE_FETCH_I, "ReturnZeroStub"},
  };
  for (const RtableNameCase &c : cases) {
    StackRtable t;
    BuildWithFunctions(t, c.storage, c.bounds, c.functions);
    int g = SelectRtableAccessGroup(t.get()), r = RtableRankClass((int)c.bounds.size());
    int cs = c.functions.empty() ? kRtableCasePlain : RtableShapeCase(GetRtableShapeCode(DagOp(t.link, 1)));
    EXPECT_STREQ(GetRtableAccessCellName(g, c.kind, r, cs), c.name) << c.name;
    // Every kind's slot through one type: the cell's member or a no-accessor value.
    RtableFetchSeqAccessor selected = nullptr;
    switch (c.kind) {
      case RTABLE_FETCH_SEQ: SelectRtableFetchSeq(t.get(), &selected); break;
      case RTABLE_FETCH_I: SelectRtableFetchI(t.get(), reinterpret_cast<RtableFetchIAccessor *>(&selected)); break;
      case RTABLE_FETCH_IJ: SelectRtableFetchIJ(t.get(), reinterpret_cast<RtableFetchIJAccessor *>(&selected)); break;
      case RTABLE_STORE_SEQ: SelectRtableStoreSeq(t.get(), reinterpret_cast<RtableStoreSeqAccessor *>(&selected)); break;
      case RTABLE_STORE_I: SelectRtableStoreI(t.get(), reinterpret_cast<RtableStoreIAccessor *>(&selected)); break;
      default: SelectRtableStoreIJ(t.get(), reinterpret_cast<RtableStoreIJAccessor *>(&selected)); break;
    }
    const RtableAccessCell &cell = Cell(g, c.kind, r, cs);
    if (cell.what == RtableCellKind::Accessor)
      EXPECT_EQ(selected, cell.fetchSeq) << c.name;
    else
      EXPECT_TRUE(IsNoAccessor(selected)) << c.name;
  }
}

}  // namespace
