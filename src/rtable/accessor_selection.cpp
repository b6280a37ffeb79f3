// The choice of an rtable's element accessor. The decision is one constant
// table of cells [group][kind][rank class][case], built at compile time from
// the storage policies below (the plain accessor of each group per kind and
// rank class) and the rules of which (kind, shape, group class, rank class)
// combinations have an accessor at all. Selecting reads only the flags word,
// the datatype word and the first indexing function.
#include "rtable/accessor_selection.h"

#include <cstdint>
#include <type_traits>
#include <utility>

#include "eval/errors.h"
#include "rtable/rtable_messages.h"
#include "rtable/rtable_record.h"
#include "rtable/shapes/shapes.h"
#include "rtable/storage_accessors.h"
#include "rtable/subscript_support.h"

KOVRA_API DAG PopDAGArea() { return nullptr; }

DAG ReturnZeroStub() { return nullptr; }

bool IsNoAccessorAddress(RtableAccessor p) {
  return p == reinterpret_cast<RtableAccessor>(&PopDAGArea) || p == reinterpret_cast<RtableAccessor>(&ReturnZeroStub);
}

namespace {

// ---- A shape whose family has no member for a cell yet names the shape's
// indexing function ----
[[noreturn]] void RaiseShapeNotYet(DAG r) { KernelException(kMsgRtableNotYet, DagOp(RtableIndexingSeq(r), 1)); }
DAG FetchSeqShapeNotYet(DAG r, DAG) { RaiseShapeNotYet(r); }
DAG FetchIShapeNotYet(DAG r, int64_t) { RaiseShapeNotYet(r); }
DAG FetchIJShapeNotYet(DAG r, int64_t, int64_t) { RaiseShapeNotYet(r); }
DAG StoreSeqShapeNotYet(DAG r, DAG, DAG) { RaiseShapeNotYet(r); }
DAG StoreIShapeNotYet(DAG r, int64_t, DAG) { RaiseShapeNotYet(r); }
DAG StoreIJShapeNotYet(DAG r, int64_t, int64_t, DAG) { RaiseShapeNotYet(r); }

// ---- Storage policies: the plain accessor of a group per kind and rank
// class (0, 1, 2, N), each with its name; null where the storage has none ----
template <class F>
struct Named {
  F accessor = nullptr;
  const char *name = nullptr;
};
// The accessor and its own name, spelled once.
#define KOVRA_NAMED(f) {f, #f}

struct PlainPolicy {
  Named<RtableFetchSeqAccessor> fetchSeq[kRtableRankClassCount];
  Named<RtableFetchIAccessor> fetchI;
  Named<RtableFetchIJAccessor> fetchIJ;
  Named<RtableStoreSeqAccessor> storeSeq[kRtableRankClassCount];
  Named<RtableStoreIAccessor> storeI;
  Named<RtableStoreIJAccessor> storeIJ;
};

// Storages of two-dimensional rtables only: Seq members for rank 2, IJ
// members for every rank, no I members.
#define KOVRA_MATRIX_POLICY(G)                                                                  \
  {{{}, {}, KOVRA_NAMED(FetchSeqOn##G), {}}, {}, KOVRA_NAMED(FetchIJOn##G),                    \
   {{}, {}, KOVRA_NAMED(StoreSeqOn##G), {}}, {}, KOVRA_NAMED(StoreIJOn##G)}
// Free-dimension storages: the Seq members by rank class, then I and IJ.
#define KOVRA_FREE_POLICY(FS0, FS1, FS2, FSN, FI, FIJ, SS0, SS1, SS2, SSN, SI, SIJ)                       \
  {{KOVRA_NAMED(FS0), KOVRA_NAMED(FS1), KOVRA_NAMED(FS2), KOVRA_NAMED(FSN)}, KOVRA_NAMED(FI), KOVRA_NAMED(FIJ), \
   {KOVRA_NAMED(SS0), KOVRA_NAMED(SS1), KOVRA_NAMED(SS2), KOVRA_NAMED(SSN)}, KOVRA_NAMED(SI), KOVRA_NAMED(SIJ)}

constexpr PlainPolicy kPlainPolicies[kRtableAccessGroupCount] = {
    // Scalar
    KOVRA_FREE_POLICY(FetchSeq0D, FetchOnScalar, FetchOnScalar, FetchOnScalar, FetchOnScalar, FetchOnScalar,
                      StoreSeq0D, StoreOnScalar, StoreOnScalar, StoreOnScalar, StoreOnScalar, StoreIJOnScalar),
    // Chain: always an indexing function
    {},
    KOVRA_MATRIX_POLICY(UppTriF),
    KOVRA_MATRIX_POLICY(UppTriC),
    KOVRA_MATRIX_POLICY(UppTriPlusF),
    KOVRA_MATRIX_POLICY(UppTriPlusC),
    KOVRA_MATRIX_POLICY(UppTriMinusF),
    KOVRA_MATRIX_POLICY(UppTriMinusC),
    KOVRA_MATRIX_POLICY(LowTriF),
    KOVRA_MATRIX_POLICY(LowTriC),
    KOVRA_MATRIX_POLICY(LowTriPlusF),
    KOVRA_MATRIX_POLICY(LowTriPlusC),
    KOVRA_MATRIX_POLICY(LowTriMinusF),
    KOVRA_MATRIX_POLICY(LowTriMinusC),
    KOVRA_MATRIX_POLICY(BandF),
    KOVRA_MATRIX_POLICY(BandC),
    // RectF, RectC
    KOVRA_FREE_POLICY(FetchSeq0D, FetchSeqOnRect1D, FetchSeqOnRectF2D, FetchSeqOnRectFND, FetchIOnRect, FetchIJOnRectF,
                      StoreSeq0D, StoreSeqOnRect1D, StoreSeqOnRectF2D, StoreSeqOnRectFND, StoreIOnRect, StoreIJOnRectF),
    KOVRA_FREE_POLICY(FetchSeq0D, FetchSeqOnRect1D, FetchSeqOnRectC2D, FetchSeqOnRectCND, FetchIOnRect, FetchIJOnRectC,
                      StoreSeq0D, StoreSeqOnRect1D, StoreSeqOnRectC2D, StoreSeqOnRectCND, StoreIOnRect, StoreIJOnRectC),
    // DiagF, DiagC: alike in every cell
    KOVRA_FREE_POLICY(FetchSeq0D, FetchSeqOnDiag1D, FetchSeqOnDiag2D, FetchSeqOnDiagND, FetchIOnDiag, FetchIJOnDiag,
                      StoreSeq0D, StoreSeqOnDiag1D, StoreSeqOnDiag2D, StoreSeqOnDiagND, StoreIOnDiag, StoreIJOnDiag),
    KOVRA_FREE_POLICY(FetchSeq0D, FetchSeqOnDiag1D, FetchSeqOnDiag2D, FetchSeqOnDiagND, FetchIOnDiag, FetchIJOnDiag,
                      StoreSeq0D, StoreSeqOnDiag1D, StoreSeqOnDiag2D, StoreSeqOnDiagND, StoreIOnDiag, StoreIJOnDiag),
    // Empty
    KOVRA_FREE_POLICY(FetchSeq0D, FetchSeqOnEmpty, FetchSeqOnEmpty, FetchSeqOnEmpty, FetchIOnEmpty, FetchIJOnEmpty,
                      StoreSeq0D, StoreSeqOnEmpty, StoreSeqOnEmpty, StoreSeqOnEmpty, StoreIOnEmpty, StoreIJOnEmpty),
    // Sparse: its 0-D cells take the N-D members
    KOVRA_FREE_POLICY(FetchSeqOnSparseND, FetchSeqOnSparse1D, FetchSeqOnSparse2D, FetchSeqOnSparseND, FetchIOnSparse,
                      FetchIJOnSparse, StoreSeqOnSparseND, StoreSeqOnSparse1D, StoreSeqOnSparse2D, StoreSeqOnSparseND,
                      StoreIOnSparse, StoreIJOnSparse),
    // NagSparse: its 0-D cells take the N-D members too. The 0-D members
    // would write slot 0 of a block that the creator leaves out without a
    // reserve (the store lost), or write it without counting the entry, which
    // every walk over the entries then misses.
    KOVRA_FREE_POLICY(FetchSeqOnNagSparseND, FetchSeqOnNagSparse1D, FetchSeqOnNagSparse2D, FetchSeqOnNagSparseND,
                      FetchIOnNagSparse, FetchIJOnNagSparse, StoreSeqOnNagSparseND, StoreSeqOnNagSparse1D,
                      StoreSeqOnNagSparse2D, StoreSeqOnNagSparseND, StoreIOnNagSparse, StoreIJOnNagSparse),
};
#undef KOVRA_FREE_POLICY
#undef KOVRA_MATRIX_POLICY

using rtable_shapes::IsFreeDimensionGroup;

constexpr int kRank2 = 2;

// Which cells of a shape (or of a user function, -1) have an accessor.
constexpr RtableCellKind ShapeCellKind(int kind, int shape, bool freeGroup, int rank) {
  constexpr auto A = RtableCellKind::Accessor, N = RtableCellKind::NoAccessor, Z = RtableCellKind::ZeroStub;
  bool seq = kind == RTABLE_FETCH_SEQ || kind == RTABLE_STORE_SEQ;
  bool iKind = kind == RTABLE_FETCH_I || kind == RTABLE_STORE_I;
  switch (shape) {
    case RTABLE_INDEX_USER:
    case RTABLE_INDEX_ZERO:
    case RTABLE_INDEX_CONSTANT:
    case RTABLE_INDEX_DIAGONAL:
    case RTABLE_INDEX_IDENTITY:
      // Matrix-only storage keeps no diagonal of a Vector: these diagonal
      // cells answer 0 through a stub of their own.
      if (shape == RTABLE_INDEX_DIAGONAL && !freeGroup && (iKind || (kind == RTABLE_STORE_SEQ && rank < kRank2)))
        return Z;
      if (kind == RTABLE_FETCH_SEQ) return (freeGroup || rank == kRank2) ? A : N;
      return A;
    case RTABLE_INDEX_SCALAR:
      if (kind == RTABLE_FETCH_SEQ) return (rank == kRank2 || (rank == 1 && freeGroup)) ? A : N;
      if (kind == RTABLE_STORE_SEQ) return (rank == 1 || rank == kRank2) ? A : N;
      return A;
    case RTABLE_INDEX_UNIT:
      if (kind == RTABLE_FETCH_SEQ) return (rank == 1 && freeGroup) ? A : N;
      if (kind == RTABLE_STORE_SEQ) return rank == 1 ? A : N;
      return iKind ? A : N;
    case RTABLE_INDEX_BAND:
    case RTABLE_INDEX_ANTIHERMITIAN:
    case RTABLE_INDEX_HERMITIAN:
    case RTABLE_INDEX_UPPHESSEN:
    case RTABLE_INDEX_LOWHESSEN:
    case RTABLE_INDEX_ANTISYMMETRIC:
    case RTABLE_INDEX_SYMMETRIC:
    case RTABLE_INDEX_LOWTRI:
    case RTABLE_INDEX_UPPTRI:
    case RTABLE_INDEX_UNIUPPTRI:
    case RTABLE_INDEX_UNILOWTRI:
      if (seq) return rank == kRank2 ? A : N;
      return iKind ? N : A;
    default:
      return N;
  }
}

using rtable_shapes::AccessorName;
using rtable_shapes::ShapeMember;

// The plain member of kind K for a rank class, with its name.
template <int K>
constexpr Named<AccessorOf<K>> PlainMember(const PlainPolicy &p, int rank) {
  if constexpr (K == RTABLE_FETCH_SEQ) return p.fetchSeq[rank];
  else if constexpr (K == RTABLE_FETCH_I) return p.fetchI;
  else if constexpr (K == RTABLE_FETCH_IJ) return p.fetchIJ;
  else if constexpr (K == RTABLE_STORE_SEQ) return p.storeSeq[rank];
  else if constexpr (K == RTABLE_STORE_I) return p.storeI;
  else return p.storeIJ;
}

// The user function's member of each kind: <Kind>User for every group and rank.
template <int K>
constexpr AccessorOf<K> UserAccessor() {
  if constexpr (K == RTABLE_FETCH_SEQ) return FetchSeqUser;
  else if constexpr (K == RTABLE_FETCH_I) return FetchIUser;
  else if constexpr (K == RTABLE_FETCH_IJ) return FetchIJUser;
  else if constexpr (K == RTABLE_STORE_SEQ) return StoreSeqUser;
  else if constexpr (K == RTABLE_STORE_I) return StoreIUser;
  else return StoreIJUser;
}

template <int K>
constexpr AccessorOf<K> NotYetMember() {
  if constexpr (K == RTABLE_FETCH_SEQ) return FetchSeqShapeNotYet;
  else if constexpr (K == RTABLE_FETCH_I) return FetchIShapeNotYet;
  else if constexpr (K == RTABLE_FETCH_IJ) return FetchIJShapeNotYet;
  else if constexpr (K == RTABLE_STORE_SEQ) return StoreSeqShapeNotYet;
  else if constexpr (K == RTABLE_STORE_I) return StoreIShapeNotYet;
  else return StoreIJShapeNotYet;
}

inline constexpr char kNoAccessorName[] = "PopDAGArea";
inline constexpr char kZeroStubName[] = "ReturnZeroStub";

// ---- The one list of members: the name and the accessor of every cell
// [group][kind][rank class][case] ----
// A cell without accessor is named for the no-accessor value it answers;
// a shape cell whose family has no member yet holds the stand-in and no name.
template <int K>
constexpr ShapeMember CellEntry(int group, int rank, int caseIndex) {
  ShapeMember m;
  if (caseIndex == kRtableCasePlain) {
    Named<AccessorOf<K>> plain = PlainMember<K>(kPlainPolicies[group], rank);
    if (plain.accessor != nullptr) return rtable_shapes::Member<K>(AccessorName(plain.name), plain.accessor);
  } else {
    int shape = caseIndex - 2;
    m.cell.what = ShapeCellKind(K, shape, IsFreeDimensionGroup(group), rank);
    if (m.cell.what == RtableCellKind::Accessor) {
      if (shape == RTABLE_INDEX_USER)
        return rtable_shapes::Member<K>(AccessorName(rtable_shapes::kKindToken[K], "User"), UserAccessor<K>());
      m = rtable_shapes::ShapeFamilyMember<K>(group, rank, shape);
      if (m.name.empty()) SetCellMember<K>(m.cell, NotYetMember<K>());
      m.cell.what = RtableCellKind::Accessor;
      return m;
    }
  }
  m.name = AccessorName(m.cell.what == RtableCellKind::ZeroStub ? kZeroStubName : kNoAccessorName);
  return m;
}

// The list is made one (group, kind) at a time, each piece its own constant
// evaluation: the compilers bound the work of one evaluation, and the whole
// list in one would pass that bound long before every family is built.
constexpr int kNoHash = 0;

struct CellPiece {
  RtableAccessCell cells[kRtableRankClassCount][kRtableAccessCaseCount];
  AccessorName names[kRtableRankClassCount][kRtableAccessCaseCount];
  uint64_t hashes[kRtableRankClassCount][kRtableAccessCaseCount];
};

// FNV-1a over the name's text; kNoHash for no name.
constexpr uint64_t NameHash(const AccessorName &name) {
  if (name.empty()) return kNoHash;
  uint64_t h = 14695981039346656037ull;
  for (int k = 0; k < rtable_shapes::kAccessorNameCapacity && name.text[k] != 0; k++)
    h = (h ^ (uint8_t)name.text[k]) * 1099511628211ull;
  return h == kNoHash ? 1 : h;
}

template <int G, int K>
constexpr CellPiece BuildPiece() {
  CellPiece p{};
  for (int r = 0; r < kRtableRankClassCount; r++)
    for (int c = 0; c < kRtableAccessCaseCount; c++) {
      // Chain has no plain case: no cell, no name.
      if (G == RTABLE_GROUP_CHAIN && c == kRtableCasePlain) continue;
      ShapeMember m = CellEntry<K>(G, r, c);
      p.cells[r][c] = m.cell;
      p.names[r][c] = m.name;
      p.hashes[r][c] = NameHash(m.name);
    }
  return p;
}

template <int G, int K>
inline constexpr CellPiece kPiece = BuildPiece<G, K>();

// Calls f.template operator()<G, K>() for every group and kind.
template <int G = 0, class F>
constexpr void ForEachPiece(F f) {
  if constexpr (G < kRtableAccessGroupCount) {
    f.template operator()<G, RTABLE_FETCH_SEQ>();
    f.template operator()<G, RTABLE_FETCH_I>();
    f.template operator()<G, RTABLE_FETCH_IJ>();
    f.template operator()<G, RTABLE_STORE_SEQ>();
    f.template operator()<G, RTABLE_STORE_I>();
    f.template operator()<G, RTABLE_STORE_IJ>();
    ForEachPiece<G + 1>(f);
  }
}

struct SelectionTable {
  RtableAccessCell cells[kRtableAccessGroupCount][kRtableAccessKindCount][kRtableRankClassCount]
                        [kRtableAccessCaseCount];
};

constexpr SelectionTable BuildSelectionTable() {
  SelectionTable t{};
  ForEachPiece([&t]<int G, int K>() {
    for (int r = 0; r < kRtableRankClassCount; r++)
      for (int c = 0; c < kRtableAccessCaseCount; c++) t.cells[G][K][r][c] = kPiece<G, K>.cells[r][c];
  });
  return t;
}

constexpr SelectionTable kSelection = BuildSelectionTable();

// Two shapes checked where the table is made: band storage has no I members,
// and a user function over Matrix-only storage fetches by sequence in two
// dimensions only.
static_assert(kSelection.cells[RTABLE_GROUP_BAND_F][RTABLE_FETCH_I][1][kRtableCasePlain].what ==
              RtableCellKind::NoAccessor);
static_assert(kSelection.cells[RTABLE_GROUP_UPPTRI_F][RTABLE_FETCH_SEQ][1][RtableShapeCase(RTABLE_INDEX_USER)].what ==
              RtableCellKind::NoAccessor);

// ---- The names: each distinct name once, and per cell the number of its
// name (kNoName for a stand-in and for Chain's plain case) ----
// Room for the 1,448 names of the rules, PopDAGArea and some slack.
constexpr int kNameCapacity = 1536;
// Open addressing over the names' hashes; more than twice the capacity.
constexpr int kNameHashSlots = 4096;
constexpr int16_t kNoName = -1;

struct SelectionNames {
  AccessorName names[kNameCapacity];
  int count = 0;
  int notYetCells = 0;
  int16_t id[kRtableAccessGroupCount][kRtableAccessKindCount][kRtableRankClassCount][kRtableAccessCaseCount] = {};
};

// Names are told apart by their 64-bit hashes alone (comparing the texts of
// every cell would pass the bound on one evaluation's work); the unit test
// compares the count with the distinct texts themselves.
constexpr SelectionNames BuildSelectionNames() {
  SelectionNames t{};
  int16_t slots[kNameHashSlots] = {};
  uint64_t hashes[kNameCapacity] = {};
  for (int16_t &s : slots) s = kNoName;
  ForEachPiece([&]<int G, int K>() {
    const CellPiece &piece = kPiece<G, K>;
    for (int r = 0; r < kRtableRankClassCount; r++)
      for (int c = 0; c < kRtableAccessCaseCount; c++) {
        uint64_t h = piece.hashes[r][c];
        int16_t &id = t.id[G][K][r][c];
        id = kNoName;
        if (h == kNoHash) {
          if (!(G == RTABLE_GROUP_CHAIN && c == kRtableCasePlain)) t.notYetCells++;
          continue;
        }
        int p = (int)(h % kNameHashSlots);
        while (slots[p] != kNoName && hashes[slots[p]] != h) p = (p + 1) % kNameHashSlots;
        if (slots[p] == kNoName) {
          // More names than room: the check of the count below fails.
          if (t.count == kNameCapacity) continue;
          hashes[t.count] = h;
          t.names[t.count] = piece.names[r][c];
          slots[p] = (int16_t)t.count++;
        }
        id = slots[p];
      }
  });
  return t;
}

constexpr SelectionNames kSelectionNames = BuildSelectionNames();

// The totals of the selection: Chain has no plain case.
constexpr int CountCells(RtableCellKind what) {
  int n = 0;
  for (int g = 0; g < kRtableAccessGroupCount; g++)
    for (int k = 0; k < kRtableAccessKindCount; k++)
      for (int r = 0; r < kRtableRankClassCount; r++)
        for (int c = g == RTABLE_GROUP_CHAIN ? 1 : 0; c < kRtableAccessCaseCount; c++)
          if (kSelection.cells[g][k][r][c].what == what) n++;
  return n;
}
static_assert(CountCells(RtableCellKind::NoAccessor) + CountCells(RtableCellKind::ZeroStub) +
                  CountCells(RtableCellKind::Accessor) ==
              10464);
static_assert(CountCells(RtableCellKind::NoAccessor) == 4390);
static_assert(CountCells(RtableCellKind::ZeroStub) == 140);

// The cells that still hold the stand-in of a shape family without member.
constexpr int CountNotYetCells() { return kSelectionNames.notYetCells; }
// The distinct functions the cells name, PopDAGArea not counted.
constexpr int CountDistinctNames() { return kSelectionNames.count - 1; }
static_assert(kSelectionNames.count < kNameCapacity, "more accessor names than the name table holds");
// 1,448 functions, and the two 0-D members of the diagonal shape over
// NAG-sparse data, which keeps a 0-D element only as an entry (the members the
// other 0-D groups share would write a block such an rtable does not have).
constexpr int kDistinctAccessorNames = 1448 + 2;
static_assert(CountNotYetCells() > 0 || CountDistinctNames() == kDistinctAccessorNames);

template <int K>
AccessorOf<K> NoAccessorOf(RtableCellKind what) {
  // Through the plain code address: the no-accessor values are no accessor's type.
  RtableAccessor none = what == RtableCellKind::ZeroStub ? reinterpret_cast<RtableAccessor>(&ReturnZeroStub)
                                                         : reinterpret_cast<RtableAccessor>(&PopDAGArea);
  return reinterpret_cast<AccessorOf<K>>(none);
}

// The case of an rtable in a group: the plain case, a shape's case, kNoCell
// for a shape code outside -1 to 16, kLeaveSlot for a group other than
// Chain given several indexing functions.
constexpr int kNoCell = -1, kLeaveSlot = -2;

int CaseInGroup(int group, DAG r) {
  DAG functions = RtableIndexingSeq(r);
  Word n = DagLength(functions);
  if (group != RTABLE_GROUP_CHAIN) {
    if (n == 2) return kRtableCasePlain;
    if (n != 3) return kLeaveSlot;
  }
  int shape = GetRtableShapeCode(DagOp(functions, 1));
  if (shape < RTABLE_INDEX_USER || shape >= kRtableShapeCount) return kNoCell;
  return RtableShapeCase(shape);
}

template <int K>
void SelectOnGroup(int group, DAG r, AccessorOf<K> *slot) {
  int c = CaseInGroup(group, r);
  if (c == kLeaveSlot) return;
  if (c == kNoCell) {
    *slot = NoAccessorOf<K>(RtableCellKind::NoAccessor);
    return;
  }
  const RtableAccessCell &cell = kSelection.cells[group][K][RtableRankClass(RtableNumDims(r))][c];
  *slot = cell.what == RtableCellKind::Accessor ? CellMember<K>(cell) : NoAccessorOf<K>(cell.what);
}

template <int K>
void SelectForRtable(DAG r, AccessorOf<K> *slot) {
  int group = SelectRtableAccessGroup(r);
  if (group == kRtableNoAccessGroup)
    *slot = NoAccessorOf<K>(RtableCellKind::NoAccessor);
  else
    SelectOnGroup<K>(group, r, slot);
}

}  // namespace

const RtableAccessCell &GetRtableAccessCell(int group, int kind, int rankClass, int caseIndex) {
  return kSelection.cells[group][kind][rankClass][caseIndex];
}

const char *GetRtableAccessCellName(int group, int kind, int rankClass, int caseIndex) {
  int16_t id = kSelectionNames.id[group][kind][rankClass][caseIndex];
  return id == kNoName ? "" : kSelectionNames.names[id].text;
}

const char *GetRtableShapeMemberName(int group, int kind, int rankClass, int shape) {
  const char *name = GetRtableAccessCellName(group, kind, rankClass, RtableShapeCase(shape));
  // Only the members of shape families, not the no-accessor values.
  return kSelection.cells[group][kind][rankClass][RtableShapeCase(shape)].what == RtableCellKind::Accessor ? name : "";
}

int GetRtableAccessorNameCount() { return CountDistinctNames(); }

int GetRtableNotYetCellCount() { return CountNotYetCells(); }

int SelectRtableAccessGroup(DAG r) {
  // The link closes word 3: more than one word before it is a chain of functions.
  if (DagLength(RtableIndexingSeq(r)) > 3) return RTABLE_GROUP_CHAIN;
  bool c = RtableIsCOrder(r);
  switch (RtableStorageCodeOf(r)) {
    case RTABLE_SPARSE: return RtableIsHashedSparse(r) ? RTABLE_GROUP_SPARSE : RTABLE_GROUP_NAGSPARSE;
    case RTABLE_EMPTY: return RTABLE_GROUP_EMPTY;
    case RTABLE_DIAG: return c ? RTABLE_GROUP_DIAG_C : RTABLE_GROUP_DIAG_F;
    case RTABLE_BAND: return c ? RTABLE_GROUP_BAND_C : RTABLE_GROUP_BAND_F;
    case RTABLE_RECT: return c ? RTABLE_GROUP_RECT_C : RTABLE_GROUP_RECT_F;
    case RTABLE_UPPTRI: return c ? RTABLE_GROUP_UPPTRI_C : RTABLE_GROUP_UPPTRI_F;
    case RTABLE_UPPTRIMINUS: return c ? RTABLE_GROUP_UPPTRIMINUS_C : RTABLE_GROUP_UPPTRIMINUS_F;
    case RTABLE_UPPTRIPLUS: return c ? RTABLE_GROUP_UPPTRIPLUS_C : RTABLE_GROUP_UPPTRIPLUS_F;
    case RTABLE_LOWTRI: return c ? RTABLE_GROUP_LOWTRI_C : RTABLE_GROUP_LOWTRI_F;
    case RTABLE_LOWTRIMINUS: return c ? RTABLE_GROUP_LOWTRIMINUS_C : RTABLE_GROUP_LOWTRIMINUS_F;
    case RTABLE_LOWTRIPLUS: return c ? RTABLE_GROUP_LOWTRIPLUS_C : RTABLE_GROUP_LOWTRIPLUS_F;
    case RTABLE_SCALAR: return RTABLE_GROUP_SCALAR;
    // The second sparse code holds NAG-sparse data whatever the datatype.
    case RTABLE_SPARSE_SECOND: return RTABLE_GROUP_NAGSPARSE;
    default: return kRtableNoAccessGroup;
  }
}

void SelectRtableFetchSeq(DAG r, RtableFetchSeqAccessor *slot) { SelectForRtable<RTABLE_FETCH_SEQ>(r, slot); }
void SelectRtableFetchI(DAG r, RtableFetchIAccessor *slot) { SelectForRtable<RTABLE_FETCH_I>(r, slot); }
void SelectRtableFetchIJ(DAG r, RtableFetchIJAccessor *slot) { SelectForRtable<RTABLE_FETCH_IJ>(r, slot); }
void SelectRtableStoreSeq(DAG r, RtableStoreSeqAccessor *slot) { SelectForRtable<RTABLE_STORE_SEQ>(r, slot); }
void SelectRtableStoreI(DAG r, RtableStoreIAccessor *slot) { SelectForRtable<RTABLE_STORE_I>(r, slot); }
void SelectRtableStoreIJ(DAG r, RtableStoreIJAccessor *slot) { SelectForRtable<RTABLE_STORE_IJ>(r, slot); }

void SelectFetchSeqOnGroup(int g, DAG r, RtableFetchSeqAccessor *slot) { SelectOnGroup<RTABLE_FETCH_SEQ>(g, r, slot); }
void SelectFetchIOnGroup(int g, DAG r, RtableFetchIAccessor *slot) { SelectOnGroup<RTABLE_FETCH_I>(g, r, slot); }
void SelectFetchIJOnGroup(int g, DAG r, RtableFetchIJAccessor *slot) { SelectOnGroup<RTABLE_FETCH_IJ>(g, r, slot); }
void SelectStoreSeqOnGroup(int g, DAG r, RtableStoreSeqAccessor *slot) { SelectOnGroup<RTABLE_STORE_SEQ>(g, r, slot); }
void SelectStoreIOnGroup(int g, DAG r, RtableStoreIAccessor *slot) { SelectOnGroup<RTABLE_STORE_I>(g, r, slot); }
void SelectStoreIJOnGroup(int g, DAG r, RtableStoreIJAccessor *slot) { SelectOnGroup<RTABLE_STORE_IJ>(g, r, slot); }

// ---- The evaluator's quick element paths ----

namespace {

// The layout last asked for, with its cells: its indexing function, held as
// a root so that the same address is the same function, whose shape cannot
// change (a restart clears the root to null, which is no function); and the
// flags that choose the group and the rank class. Only one kernel thread
// uses it: with several, each asks afresh.
constexpr Word kQuickLayoutFlags = kRtableDimsMask | kRtableCOrderBit | (kRtableStorageMask << kRtableStorageShift);
DAG QuickLayoutFunction = nullptr;
KOVRA_STATIC_ROOT(QuickLayoutFunction);
struct QuickLayout {
  Word flags = 0;
  // The cell of each kind; null where the quick paths do not serve the layout.
  const RtableAccessCell *cells[kRtableAccessKindCount] = {};
};
QuickLayout QuickLayoutSeen;

// The cells of an rtable with one indexing function.
QuickLayout LocateQuickLayout(DAG r) {
  QuickLayout l;
  l.flags = RtableFlags(r) & kQuickLayoutFlags;
  int storage = RtableStorageCodeOf(r);
  if (storage == RTABLE_SPARSE || storage == RTABLE_SPARSE_SECOND || storage > kRtableMaxStorageCode) return l;
  int shape = GetRtableShapeCode(DagOp(RtableIndexingSeq(r), 1));
  if (shape == RTABLE_INDEX_USER || shape >= kRtableShapeCount) return l;
  int group = SelectRtableAccessGroup(r), rankClass = RtableRankClass(RtableNumDims(r));
  // The zero shape stores through its storage's own members, and over
  // diagonal storage those refuse alike only in one dimension.
  if (shape == RTABLE_INDEX_ZERO && (group == RTABLE_GROUP_DIAG_F || group == RTABLE_GROUP_DIAG_C) && rankClass != 1)
    return l;
  for (int k = 0; k < kRtableAccessKindCount; k++) {
    const RtableAccessCell &cell = kSelection.cells[group][k][rankClass][RtableShapeCase(shape)];
    if (cell.what == RtableCellKind::Accessor) l.cells[k] = &cell;
  }
  return l;
}

template <int K>
[[gnu::always_inline]] inline bool SelectQuickly(DAG r, AccessorOf<K> *slot) {
  DAG functions = RtableIndexingSeq(r);
  // One function (and its link). Without one, the storages' own sequence
  // members show the index sequence in their refusals where their I and IJ
  // members show the indices; a chain is no layout of the quick paths.
  if (DagLength(functions) != 3) return false;
  DAG function = DagOp(functions, 1);
  const RtableAccessCell *cell;
  if (__builtin_expect(MultithreadedMode, 0)) {
    cell = LocateQuickLayout(r).cells[K];
  } else {
    if (function != QuickLayoutFunction || (RtableFlags(r) & kQuickLayoutFlags) != QuickLayoutSeen.flags) {
      QuickLayoutSeen = LocateQuickLayout(r);
      QuickLayoutFunction = function;
    }
    cell = QuickLayoutSeen.cells[K];
  }
  if (cell == nullptr) return false;
  *slot = CellMember<K>(*cell);
  return true;
}

}  // namespace

bool FetchRtableElementQuickly(DAG A, const DAG *words, int n, DAG *element) {
  int64_t i[2];
  if (!rtable_subscripts::QuickElementIndices(A, words, n, i)) return false;
  DAG e;
  if (n == 1) {
    RtableFetchIAccessor fetch;
    if (!SelectQuickly<RTABLE_FETCH_I>(A, &fetch)) return false;
    e = fetch(A, i[0]);
  } else {
    RtableFetchIJAccessor fetch;
    if (!SelectQuickly<RTABLE_FETCH_IJ>(A, &fetch)) return false;
    e = fetch(A, i[0], i[1]);
  }
  if (e == nullptr) return false;
  *element = e;
  return true;
}

bool StoreRtableElementQuickly(DAG A, const DAG *words, int n, DAG value) {
  int64_t i[2];
  if (RtableIsReadOnly(A) || !rtable_subscripts::QuickElementIndices(A, words, n, i)) return false;
  if (n == 1) {
    RtableStoreIAccessor store;
    if (!SelectQuickly<RTABLE_STORE_I>(A, &store)) return false;
    store(A, i[0], value);
  } else {
    RtableStoreIJAccessor store;
    if (!SelectQuickly<RTABLE_STORE_IJ>(A, &store)) return false;
    store(A, i[0], i[1], value);
  }
  return true;
}

bool RtableStoresElementsQuickly(DAG A) {
  int d = RtableNumDims(A);
  if (d == 1) {
    RtableStoreIAccessor store;
    return SelectQuickly<RTABLE_STORE_I>(A, &store);
  }
  RtableStoreIJAccessor store;
  return d == 2 && SelectQuickly<RTABLE_STORE_IJ>(A, &store);
}
