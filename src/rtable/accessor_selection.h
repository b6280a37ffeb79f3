// The choice of an rtable's element accessor: by access kind, indexing
// functions, storage and order (and, for sparse storage, datatype), number of
// dimensions and the shape of the first indexing function. Callers select
// once per operation and call the accessor for every element they touch; the
// entry points of element_access.cpp select afresh for one element.
#pragma once

#include <cstdint>
#include <utility>

#include "store/dag.h"

enum RtableAccessKind : int {
  RTABLE_FETCH_SEQ = 0,
  RTABLE_FETCH_I = 1,
  RTABLE_FETCH_IJ = 2,
  RTABLE_STORE_SEQ = 3,
  RTABLE_STORE_I = 4,
  RTABLE_STORE_IJ = 5,
};
constexpr int kRtableAccessKindCount = 6;

// The accessor of each kind; the rtable always comes first, i and j are in
// the rtable's own index ranges, a store answers the value it stored (a user
// indexing function's store: what its procedure answered).
typedef DAG (*RtableFetchSeqAccessor)(DAG rtable, DAG indices);
typedef DAG (*RtableFetchIAccessor)(DAG rtable, int64_t i);
typedef DAG (*RtableFetchIJAccessor)(DAG rtable, int64_t i, int64_t j);
typedef DAG (*RtableStoreSeqAccessor)(DAG rtable, DAG indices, DAG value);
typedef DAG (*RtableStoreIAccessor)(DAG rtable, int64_t i, DAG value);
typedef DAG (*RtableStoreIJAccessor)(DAG rtable, int64_t i, int64_t j, DAG value);
// Any accessor, as a plain code address.
typedef void (*RtableAccessor)();

// The no-accessor value: changes nothing and answers 0, which is no element.
// External code reads the selectors' answers through the kernel vector, so
// it is the one exported address for "no accessor".
KOVRA_API DAG PopDAGArea();
// Means no accessor too; handed out in a few cells of the diagonal shape.
DAG ReturnZeroStub();

// True for the no-accessor values. Compare here, inside the kernel, never
// against an address taken on the other side of libkovra.so's boundary.
bool IsNoAccessorAddress(RtableAccessor p);
template <class F>
inline bool IsNoAccessor(F p) {
  return IsNoAccessorAddress(reinterpret_cast<RtableAccessor>(p));
}

// The 23 groups, each with one selector per access kind.
enum RtableAccessGroup : int {
  RTABLE_GROUP_SCALAR,
  RTABLE_GROUP_CHAIN,
  RTABLE_GROUP_UPPTRI_F,
  RTABLE_GROUP_UPPTRI_C,
  RTABLE_GROUP_UPPTRIPLUS_F,
  RTABLE_GROUP_UPPTRIPLUS_C,
  RTABLE_GROUP_UPPTRIMINUS_F,
  RTABLE_GROUP_UPPTRIMINUS_C,
  RTABLE_GROUP_LOWTRI_F,
  RTABLE_GROUP_LOWTRI_C,
  RTABLE_GROUP_LOWTRIPLUS_F,
  RTABLE_GROUP_LOWTRIPLUS_C,
  RTABLE_GROUP_LOWTRIMINUS_F,
  RTABLE_GROUP_LOWTRIMINUS_C,
  RTABLE_GROUP_BAND_F,
  RTABLE_GROUP_BAND_C,
  RTABLE_GROUP_RECT_F,
  RTABLE_GROUP_RECT_C,
  RTABLE_GROUP_DIAG_F,
  RTABLE_GROUP_DIAG_C,
  RTABLE_GROUP_EMPTY,
  RTABLE_GROUP_SPARSE,
  RTABLE_GROUP_NAGSPARSE,
};
constexpr int kRtableAccessGroupCount = 23;
// Storage codes 13 to 15 belong to no group.
constexpr int kRtableNoAccessGroup = -1;

// Rank classes 0, 1, 2 and N (three or more); only the Seq kinds use them.
constexpr int kRtableRankClassCount = 4;
inline int RtableRankClass(int dims) { return dims < 3 ? dims : 3; }

// The cases of a group: no indexing function, a user function (shape -1),
// then the 17 built-in shapes 0 to 16.
constexpr int kRtableAccessCaseCount = 19;
constexpr int kRtableCasePlain = 0;
inline constexpr int RtableShapeCase(int shapeCode) { return shapeCode + 2; }

// One cell of the selection.
enum class RtableCellKind : uint8_t { NoAccessor, ZeroStub, Accessor };
struct RtableAccessCell {
  RtableCellKind what = RtableCellKind::NoAccessor;
  union {
    RtableFetchSeqAccessor fetchSeq = nullptr;
    RtableFetchIAccessor fetchI;
    RtableFetchIJAccessor fetchIJ;
    RtableStoreSeqAccessor storeSeq;
    RtableStoreIAccessor storeI;
    RtableStoreIJAccessor storeIJ;
  };
};
// The member of a cell, by kind.
template <int K>
constexpr auto CellMember(const RtableAccessCell &c) {
  if constexpr (K == RTABLE_FETCH_SEQ) return c.fetchSeq;
  else if constexpr (K == RTABLE_FETCH_I) return c.fetchI;
  else if constexpr (K == RTABLE_FETCH_IJ) return c.fetchIJ;
  else if constexpr (K == RTABLE_STORE_SEQ) return c.storeSeq;
  else if constexpr (K == RTABLE_STORE_I) return c.storeI;
  else return c.storeIJ;
}

template <int K>
using AccessorOf = decltype(CellMember<K>(std::declval<const RtableAccessCell &>()));

// Written by plain member assignment: the only way a constant expression may
// change a union's active member.
template <int K>
constexpr void SetCellMember(RtableAccessCell &c, AccessorOf<K> member) {
  if constexpr (K == RTABLE_FETCH_SEQ) c.fetchSeq = member;
  else if constexpr (K == RTABLE_FETCH_I) c.fetchI = member;
  else if constexpr (K == RTABLE_FETCH_IJ) c.fetchIJ = member;
  else if constexpr (K == RTABLE_STORE_SEQ) c.storeSeq = member;
  else if constexpr (K == RTABLE_STORE_I) c.storeI = member;
  else c.storeIJ = member;
}

// The cell [group][kind][rank class][case]. Chain has no plain case: its
// case 0 is no cell of the selection.
const RtableAccessCell &GetRtableAccessCell(int group, int kind, int rankClass, int caseIndex);

// The name of the function a cell selects: the member's own name, PopDAGArea
// or ReturnZeroStub where the cell has no accessor, "" for a shape whose
// family has no member for the cell yet (and for Chain's plain case, no cell).
const char *GetRtableAccessCellName(int group, int kind, int rankClass, int caseIndex);
// The name of the member a shape family gives the cell of a built-in shape
// (shape code 0 to 16); "" where there is none.
const char *GetRtableShapeMemberName(int group, int kind, int rankClass, int shape);
// The distinct functions the cells name, PopDAGArea not counted (an
// overloaded member, one name for several kinds, counts once); and the cells
// that still hold the stand-in of a shape whose family has no member for them.
int GetRtableAccessorNameCount();
int GetRtableNotYetCellCount();

// The group of an rtable's layout (kRtableNoAccessGroup for storage codes
// 13 to 15): Chain for several indexing functions, else by storage and order,
// sparse storage split by datatype.
int SelectRtableAccessGroup(DAG rtable);

// The entry selectors: the accessor of the rtable's group for the kind,
// written into the slot (the no-accessor value where there is none, and for
// storage codes 13 to 15).
void SelectRtableFetchSeq(DAG rtable, RtableFetchSeqAccessor *slot);
void SelectRtableFetchI(DAG rtable, RtableFetchIAccessor *slot);
void SelectRtableFetchIJ(DAG rtable, RtableFetchIJAccessor *slot);
void SelectRtableStoreSeq(DAG rtable, RtableStoreSeqAccessor *slot);
void SelectRtableStoreI(DAG rtable, RtableStoreIAccessor *slot);
void SelectRtableStoreIJ(DAG rtable, RtableStoreIJAccessor *slot);

// The per-group selectors: the group's accessor for the kind, the rtable's
// rank class and the shape of its indexing function. A group other than Chain
// given more than one indexing function leaves the slot as it was.
void SelectFetchSeqOnGroup(int group, DAG rtable, RtableFetchSeqAccessor *slot);
void SelectFetchIOnGroup(int group, DAG rtable, RtableFetchIAccessor *slot);
void SelectFetchIJOnGroup(int group, DAG rtable, RtableFetchIJAccessor *slot);
void SelectStoreSeqOnGroup(int group, DAG rtable, RtableStoreSeqAccessor *slot);
void SelectStoreIOnGroup(int group, DAG rtable, RtableStoreIAccessor *slot);
void SelectStoreIJOnGroup(int group, DAG rtable, RtableStoreIJAccessor *slot);

// ---- The evaluator's quick element paths ----
// A[i] or A[i, j] with word indices (immediates) inside the bounds, of a
// one- or two-dimensional rtable with one built-in shape over dense storage,
// through the shape's I or IJ member; the general path reaches the sequence
// member of the same cell, which answers and refuses alike. Each answers
// false, with nothing done, when the general path must take the element
// (sparse storage, a user function, a chain, no indexing function, storage
// codes 13 to 15, a cell without accessor; an index outside the bounds or
// the negative zero word; for the store a read-only rtable).
// The element the fetch answers, as IndexRtable would.
bool FetchRtableElementQuickly(DAG rtable, const DAG *words, int n, DAG *element);
// The store, as AssignRtableRange would make it; its answer is not kept.
bool StoreRtableElementQuickly(DAG rtable, const DAG *words, int n, DAG value);
// True when StoreRtableElementQuickly serves the rtable at every word index
// inside the bounds (it may still refuse it as read-only).
bool RtableStoresElementsQuickly(DAG rtable);

// ---- One element at a time ----
// Each selects afresh and calls the accessor with its own arguments; a
// combination without accessor answers 0 (no element; nothing stored).
// Storage codes 13 to 15 raise "invalid storage code for an rtable".
DAG FetchRtableSeq(DAG rtable, DAG indices);
DAG FetchRtableI(DAG rtable, int64_t i);
DAG FetchRtableIJ(DAG rtable, int64_t i, int64_t j);
DAG StoreRtableSeq(DAG rtable, DAG indices, DAG value);
DAG StoreRtableI(DAG rtable, int64_t i, DAG value);
DAG StoreRtableIJ(DAG rtable, int64_t i, int64_t j, DAG value);
// FetchRtableSeq of the record (rtable, indices): operands 1 and 2.
DAG FetchRtableSeqCallback(DAG record);
// The element for the 1-D printer: an ordinary error of the fetch gives the
// TABLEREF ?[indices] instead (a copy of the indices, which the printer reuses).
DAG FetchRtableForPrint(DAG rtable, DAG indices);
