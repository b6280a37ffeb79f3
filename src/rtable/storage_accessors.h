// The element accessors of the storages themselves: the plain accessors of
// rtables without an indexing function (every storage but the sparse ones),
// the sparse storages' accessors, and the accessors of user indexing
// functions and of the layers of an alias ring. The accessor selection hands
// them out; the shape accessors call them by name to reach the stored part.
// Indices are trusted to lie inside the bounds: callers check them.
#pragma once

#include <cstdint>

#include "rtable/sparse_storage.h"
#include "store/dag.h"

// ---- Plain storage accessors ----
// Fetches return the element; stores return their value argument itself, not
// the converted element. Where the storage keeps nothing for an index they
// raise, never answering the datatype's zero.

// 0-dimensional rtables (scalar, rectangular, diagonal, empty, NAG-sparse):
// without element data a fetch answers the rtable's zero, and a store accepts
// only a zero ("unable to store value at index ... -- no storage").
DAG FetchSeq0D(DAG rtable, DAG indices);
DAG StoreSeq0D(DAG rtable, DAG indices, DAG value);

// Scalar storage: one element at position 0 answers for every index.
DAG FetchOnScalar(DAG rtable, DAG indices);
DAG FetchOnScalar(DAG rtable, int64_t i);
DAG FetchOnScalar(DAG rtable, int64_t i, int64_t j);
DAG StoreOnScalar(DAG rtable, DAG indices, DAG value);
DAG StoreOnScalar(DAG rtable, int64_t i, DAG value);
DAG StoreIJOnScalar(DAG rtable, int64_t i, int64_t j, DAG value);

// Empty storage: every access raises.
DAG FetchSeqOnEmpty(DAG rtable, DAG indices);
DAG StoreSeqOnEmpty(DAG rtable, DAG indices, DAG value);
DAG FetchIOnEmpty(DAG rtable, int64_t i);
DAG StoreIOnEmpty(DAG rtable, int64_t i, DAG value);
DAG FetchIJOnEmpty(DAG rtable, int64_t i, int64_t j);
DAG StoreIJOnEmpty(DAG rtable, int64_t i, int64_t j, DAG value);

// Rectangular storage.
DAG FetchSeqOnRect1D(DAG rtable, DAG indices);
DAG StoreSeqOnRect1D(DAG rtable, DAG indices, DAG value);
DAG FetchIOnRect(DAG rtable, int64_t i);
DAG StoreIOnRect(DAG rtable, int64_t i, DAG value);
DAG FetchSeqOnRectF2D(DAG rtable, DAG indices);
DAG StoreSeqOnRectF2D(DAG rtable, DAG indices, DAG value);
DAG FetchIJOnRectF(DAG rtable, int64_t i, int64_t j);
DAG StoreIJOnRectF(DAG rtable, int64_t i, int64_t j, DAG value);
DAG FetchSeqOnRectC2D(DAG rtable, DAG indices);
DAG StoreSeqOnRectC2D(DAG rtable, DAG indices, DAG value);
DAG FetchIJOnRectC(DAG rtable, int64_t i, int64_t j);
DAG StoreIJOnRectC(DAG rtable, int64_t i, int64_t j, DAG value);
DAG FetchSeqOnRectFND(DAG rtable, DAG indices);
DAG StoreSeqOnRectFND(DAG rtable, DAG indices, DAG value);
DAG FetchSeqOnRectCND(DAG rtable, DAG indices);
DAG StoreSeqOnRectCND(DAG rtable, DAG indices, DAG value);

// Diagonal storage (both orders): the element of (i, ..., i) at i - 1.
DAG FetchSeqOnDiag1D(DAG rtable, DAG indices);
DAG StoreSeqOnDiag1D(DAG rtable, DAG indices, DAG value);
DAG FetchIOnDiag(DAG rtable, int64_t i);
DAG StoreIOnDiag(DAG rtable, int64_t i, DAG value);
DAG FetchSeqOnDiag2D(DAG rtable, DAG indices);
DAG StoreSeqOnDiag2D(DAG rtable, DAG indices, DAG value);
DAG FetchIJOnDiag(DAG rtable, int64_t i, int64_t j);
DAG StoreIJOnDiag(DAG rtable, int64_t i, int64_t j, DAG value);
DAG FetchSeqOnDiagND(DAG rtable, DAG indices);
DAG StoreSeqOnDiagND(DAG rtable, DAG indices, DAG value);

// Triangular, Hessenberg and band storage: two dimensions, no I forms.
#define KOVRA_MATRIX_STORAGE_ACCESSORS(G)                               \
  DAG FetchIJOn##G(DAG rtable, int64_t i, int64_t j);                  \
  DAG StoreIJOn##G(DAG rtable, int64_t i, int64_t j, DAG value);       \
  DAG FetchSeqOn##G(DAG rtable, DAG indices);                          \
  DAG StoreSeqOn##G(DAG rtable, DAG indices, DAG value);
KOVRA_MATRIX_STORAGE_ACCESSORS(UppTriF)
KOVRA_MATRIX_STORAGE_ACCESSORS(UppTriC)
KOVRA_MATRIX_STORAGE_ACCESSORS(UppTriPlusF)
KOVRA_MATRIX_STORAGE_ACCESSORS(UppTriPlusC)
KOVRA_MATRIX_STORAGE_ACCESSORS(UppTriMinusF)
KOVRA_MATRIX_STORAGE_ACCESSORS(UppTriMinusC)
KOVRA_MATRIX_STORAGE_ACCESSORS(LowTriF)
KOVRA_MATRIX_STORAGE_ACCESSORS(LowTriC)
KOVRA_MATRIX_STORAGE_ACCESSORS(LowTriPlusF)
KOVRA_MATRIX_STORAGE_ACCESSORS(LowTriPlusC)
KOVRA_MATRIX_STORAGE_ACCESSORS(LowTriMinusF)
KOVRA_MATRIX_STORAGE_ACCESSORS(LowTriMinusC)
KOVRA_MATRIX_STORAGE_ACCESSORS(BandF)
KOVRA_MATRIX_STORAGE_ACCESSORS(BandC)
#undef KOVRA_MATRIX_STORAGE_ACCESSORS

// ---- Sparse storages: declared with their layouts (sparse_storage.h) ----

// ---- User indexing functions and the layers of the alias ring ----
// The next layer: the last operand of word 3.
DAG GetRtableNextLayer(DAG rtable);
// index/<name> of the first indexing function, called with the index list and
// the next layer (and, for a store, the value list); they answer the
// procedure's result, for a store too.
DAG FetchSeqUser(DAG rtable, DAG indices);
DAG FetchIUser(DAG rtable, int64_t i);
DAG FetchIJUser(DAG rtable, int64_t i, int64_t j);
DAG StoreSeqUser(DAG rtable, DAG indices, DAG value);
DAG StoreIUser(DAG rtable, int64_t i, DAG value);
DAG StoreIJUser(DAG rtable, int64_t i, int64_t j, DAG value);
// The access passed on to the next layer through its own selection (the
// shape accessors call these; the selection never hands them out).
DAG FetchSeqOnChain(DAG rtable, DAG indices);
DAG StoreSeqOnChain(DAG rtable, DAG indices, DAG value);
DAG FetchIOnChain(DAG rtable, int64_t i);
DAG StoreIOnChain(DAG rtable, int64_t i, DAG value);
DAG FetchIJOnChain(DAG rtable, int64_t i, int64_t j);
DAG StoreIJOnChain(DAG rtable, int64_t i, int64_t j, DAG value);
