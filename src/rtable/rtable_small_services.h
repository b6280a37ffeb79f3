// Small services of the rtable model: the datatype tables, settings taken
// from an rtable, simplified software floats in stored values, and the copy
// of an rtable into a table.
#pragma once

#include "rtable/rtable_record.h"

// Every value of datatype code source is held exactly under code target.
bool CanHoldRtableDatatype(int target, int source);
// The datatype code that holds the values of both, 0 for none; not symmetric.
int CombineRtableDatatypes(int current, int other);
// The rtable's datatype, subtype and order; sparse storage without qualifier
// when the rtable is sparse. Nothing else is touched.
void InheritRtableSettings(RtableSettings *settings, DAG rtable);
// The software floats inside a value made their simplified copies.
DAG SimplifyStoredFloats(DAG value);
// Every element stored into the table under its index (a new table-based
// array with the rtable's ranges when table is null); the table is answered.
DAG CopyRtableIntoTable(DAG table, DAG rtable);
// The options part of a printed constructor call: datatype, storage, order,
// readonly and attributes where they differ from the defaults, and the shape
// of a Matrix or Vector with indexing functions.
DAG DescribeRtableForPrint(DAG rtable);
