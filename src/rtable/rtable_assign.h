// Indexed assignment into rtables: A[...] := v within the bounds, A(...) := v
// by places counted from 1 with growth beyond them, and the growth in place
// and element removal those rely on.
#pragma once

#include <cstdint>

#include "rtable/rtable_record.h"

// ---- The bracket form ----
// A[index] := value; the accessor's answer for one element, else the rtable.
DAG AssignRtableRange(DAG rtable, DAG index, DAG value);

// ---- The call form ----
// A(index) := value, index as evaluated (integers, ranges, lists, rtables).
DAG AssignRtableIndexed(DAG rtable, DAG index, DAG value);
// One value at integer places (from 1, negative from the end), growing the
// rtable when a place lies beyond its extent.
DAG StoreRtableIndexed(DAG rtable, DAG places, DAG value);
// A(k) := value for one word place k (an immediate), as AssignRtableIndexed
// takes it; a one-dimensional rtable of plain rectangular data stores
// without an index sequence or an accessor.
DAG AssignRtableWordPlace(DAG rtable, DAG place, DAG value);
// Two or more positions of which at least one selects several places.
DAG AssignRtableIndices(DAG rtable, DAG positions, DAG value);
// A(lo..hi) := value and A(I) := value over the rtable's flat places.
DAG AssignRtableRange1D(DAG rtable, DAG range, DAG value);
DAG AssignRtableSelection(DAG rtable, DAG places, DAG value);
// The source element of a tuple of c places (places[1..c]) in an rtable of
// fewer (Wide) or more (Narrow) dimensions: its position, or -1 with
// *indices the places (from 1) to fetch with FetchRtableNormalized.
int64_t LocateRtableNormalizedWide(DAG source, int64_t *places, int c, DAG *indices);
int64_t LocateRtableNormalizedNarrow(DAG source, int64_t *places, int c, DAG *indices);

// ---- Growth and removal ----
// The rtable itself with bounds (d lower/upper pairs; each containing the
// old one, new dimensions appended), its elements kept at their indices and
// new places holding the fill value.
DAG GrowRtableInPlace(DAG rtable, int64_t *bounds, int d);
// Removes index (an integer or an integer range) from a 1-D rectangular Array.
DAG RemoveArrayElements(DAG array, DAG index);
// ArrayToolsInterface(1, A, index).
DAG ArrayToolsInterface(DAG args, DAG head);
