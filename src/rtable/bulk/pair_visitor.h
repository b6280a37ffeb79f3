// The element-pair visitor: two rtables of one datatype, storage, order and
// bounds walked side by side, a callback chosen by the first one's datatype
// seeing both raw elements and free to overwrite the first.
#pragma once

#include "rtable/rtable.h"

// Walks the pairs of record->first and record->second (the caller makes the
// second match the first; only the first is looked at):
// - dense storage: every slot in storage order (band: the positions of the
//   band row by row), callbacks[datatype] on the raw slots, or callbacks[0] on
//   DAGs of both elements with the first stored back by the datatype's rule;
// - hashed sparse: every key of the first table, then every key of the second
//   that the first lacks (inserted unless the result is the integer 0 itself);
// - NAG-sparse: both index vectors sorted, then merged by index into a new
//   rtable that replaces record->first; entries left zero by the datatype's
//   keep test are not kept.
// An absent sparse entry is the datatype's zero, or record->fill where a
// coordinate lies outside record->bounds (boundCount pairs). Answers 1 when
// every pair was visited, 0 when a callback stopped the walk.
int VisitRtableByDatatype(RtablePairVisitor *record);
