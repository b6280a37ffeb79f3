// The two sparse layouts of storage code 0: the hashed form (datatype
// anything and the other type expressions but sfloat: a hash table from index
// to element) and the NAG-sparse form (every other datatype: index vectors and
// a value vector, sorted as far as the sorted count says). Their element
// accessors, the search that selection uses and the one writer of NAG-sparse
// entries.
#pragma once

#include <cstdint>

#include "rtable/rtable_record.h"

// ---- Hashed sparse: keys are the simplified index (one dimension) or the
// simplified index sequence (any other rank) ----
DAG FetchSeqOnSparse1D(DAG rtable, DAG indices);
DAG FetchSeqOnSparse2D(DAG rtable, DAG indices);
DAG FetchSeqOnSparseND(DAG rtable, DAG indices);
DAG FetchIOnSparse(DAG rtable, int64_t i);
DAG FetchIJOnSparse(DAG rtable, int64_t i, int64_t j);
DAG StoreSeqOnSparse1D(DAG rtable, DAG indices, DAG value);
DAG StoreSeqOnSparse2D(DAG rtable, DAG indices, DAG value);
DAG StoreSeqOnSparseND(DAG rtable, DAG indices, DAG value);
DAG StoreIOnSparse(DAG rtable, int64_t i, DAG value);
DAG StoreIJOnSparse(DAG rtable, int64_t i, int64_t j, DAG value);

// ---- NAG-sparse: the stores answer their value argument unchanged ----
DAG FetchSeqOnNagSparse1D(DAG rtable, DAG indices);
DAG FetchSeqOnNagSparse2D(DAG rtable, DAG indices);
DAG FetchSeqOnNagSparseND(DAG rtable, DAG indices);
DAG FetchIOnNagSparse(DAG rtable, int64_t i);
DAG FetchIJOnNagSparse(DAG rtable, int64_t i, int64_t j);
DAG StoreSeqOnNagSparse1D(DAG rtable, DAG indices, DAG value);
DAG StoreSeqOnNagSparse2D(DAG rtable, DAG indices, DAG value);
DAG StoreSeqOnNagSparseND(DAG rtable, DAG indices, DAG value);
DAG StoreIOnNagSparse(DAG rtable, int64_t i, DAG value);
DAG StoreIJOnNagSparse(DAG rtable, int64_t i, int64_t j, DAG value);

// Binary search of the sorted prefix over the first min(d, 3) components of
// index[1..3] (index[0] is not read). Answers the entry's position, also
// written to *position; or -1, with *position the last sorted entry below the
// tuple (-1 when there is none). The caller holds the rtable's lock.
int64_t SearchNagSparseIndex(DAG rtable, const int64_t *index, int64_t *position);
// Writes (e >= 0, datum not zero), removes (e >= 0, zero datum) or appends
// (e = -1, datum not zero) the entry of indices[0..d-1]; the datum is what
// StoreRtableDatum wrote for the value (16 bytes). The caller holds the lock.
void FindNagSparseSlot(DAG rtable, int64_t e, const int64_t *indices, const void *datum);

// The growth of a full NAG-sparse block: ten entries up to a hundred, then a
// tenth of the entries in use.
int64_t NagSparseGrownCapacity(int64_t inUse);

// The index vectors and value vector of NAG-sparse data as they stand: read
// afresh under the rtable's lock, and again after a growth, which replaces them.
struct NagSparseBlock {
  int64_t *index;         // dims vectors of capacity entries
  unsigned char *values;  // capacity elements of elementSize bytes
  int64_t capacity, inUse, sorted, elementSize;
  int dims;

  int64_t &Index(int k, int64_t e) const { return index[k * capacity + e]; }
  unsigned char *Element(int64_t e) const { return values + e * elementSize; }
};

NagSparseBlock ReadNagSparseBlock(DAG rtable);
