// The block paths of the call-form assignment: where the layouts of target
// and value allow, a whole selection is written by moving sparse entries or
// raw element bytes instead of storing one element at a time. Each answers
// false, having changed nothing, when its layouts do not fit; the caller then
// stores element by element.
#pragma once

#include <cstdint>

#include "rtable/rtable_record.h"

enum RtableBlockKind { kBlockPlace, kBlockRange, kBlockList };

// One position of A(p1, ..., pn) := v after its places were checked: a single
// place, a range of count places from first, or a list of count places.
struct RtableBlockPosition {
  RtableBlockKind kind;
  int64_t first, count;
};

// positions[1..n], within the target's extents (no growth needed). The
// value's NAG-sparse entries replace the target's inside the selected box.
bool MergeNagSparseBox(DAG target, const RtableBlockPosition *positions, int n, DAG value);
// One range along the target's contiguous direction filled from the start of
// a one-dimensional value's rectangular data.
bool CopyDenseRangeBlock(DAG target, const RtableBlockPosition *positions, int n, DAG value);
// A(lo..hi) := v over the flat places (1 <= lo <= hi <= extent) of a sparse
// target from a one-dimensional sparse value of hi - lo + 1 elements.
bool MergeSparseFlatRange(DAG target, int64_t lo, int64_t hi, DAG value);
