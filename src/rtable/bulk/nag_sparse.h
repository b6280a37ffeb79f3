// NAG-sparse index vectors: the sort that brings stored entries into
// row-major order (or column order on request), the removal of stored zeros,
// a NAG-form copy of a hashed sparse Vector or Matrix, the check of the
// layout's invariants, and the small element-copy adapters that walkers and
// the initializer copy call back.
#pragma once

#include <cstdint>
#include <string>

#include "rtable/accessor_selection.h"
#include "rtable/rtable_record.h"
#include "store/dag.h"

// Raises "only a NAG-sparse %1 can have its index vectors sorted" unless the
// rtable keeps index vectors (storage 12, or storage 0 of a datatype other
// than anything, or of sfloat).
void CheckNagSparseRtable(DAG rtable);

// Row-major order of every stored entry, sorting only the unsorted tail when
// the sorted run is long and merging it in; equal tuples both stay, the
// tail's first. Afterwards the sorted count is the stored count. The caller
// owns the rtable (or holds its address lock) for the call.
void SortNagSparseIndices(DAG rtable);
// rtable_sort_indices(rtable, option) is declared with the model's services
// (rtable_record.h): option null, `row`, `column`, -1 or -2.

// Removes every stored entry whose element is zero, the last entry in use
// moving into each hole; the sorted count falls to the lowest hole when that
// is below it. An rtable without index vectors is left alone.
void CompactSparseRtable(DAG rtable);
// The branch of datatype anything and sfloat, whose elements are DAG words.
void CompactNagSparseDagEntries(DAG rtable);

// A new storage-12 rtable of datatype anything holding the entries of a
// hashed sparse Vector or Matrix in the table's iteration order, sorted count
// 0; capacity -1 asks for the number of stored entries.
DAG ConvertHashedSparseToNag(DAG rtable, int64_t capacity);

// Zero bytes over the element data of a dense rtable; sparse storage and
// empty data are left alone.
void ClearDenseRtableData(DAG rtable);

// "" when the rtable's counts and entries keep the layout's invariants
// (sorted <= in use <= capacity, a strictly increasing sorted run, no tuple
// twice, every alias-ring member with the same data and counts), else what
// is wrong. Not NAG-sparse: "not NAG-sparse".
std::string ValidateNagSparseRtable(DAG rtable);

// ---- Element-copy adapters (each answers 1: the walker goes on) ----

// The record of the two raw copies: the source element at the source's
// position of the index (the fill when the index is outside the source's
// bounds) copied as elementWidth bytes to the destination's position.
struct RtableRawCopyRecord {
  RtableLocateSeq sourcePosition;
  RtableLocateSeq destinationPosition;
  DAG source;
  alignas(16) unsigned char fill[16];
  int32_t elementWidth;
};
int CopyRtableElementAtIndex(void *record, DAG destination, DAG indices);
// The same with the source index the destination pair swapped.
int CopyRtableElementTransposed(void *record, DAG destination, DAG indices);

// The record of one initializer store, run under CallTrappingErrors: the
// record's address is passed as the DAG argument.
struct InitializerStoreRecord {
  RtableStoreSeqAccessor store;
  DAG target;
  DAG index;
  DAG value;
};
DAG CallInitializerStore(DAG record);
