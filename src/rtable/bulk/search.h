// Whether a value is an entry of an rtable, and where the first such entry
// lies: every entry counts, the values a built-in shape implies and the
// zeros sparse storage leaves unstored included. Hardware blocks are compared
// raw against the value converted once to their datatype.
#pragma once

#include "store/dag.h"

// Null when x is no entry. Found: with indexWanted 0 the integer 1 (the shape
// rules that answer a bare index, and hashed sparse storage, answer the index
// instead); with indexWanted set the index, an expression sequence of one
// integer per dimension (the unit shape, the one-dimensional scalar and
// identity shapes and one-dimensional hashed sparse storage answer a bare
// integer). Callers take every non-null answer as found and unwrap a
// one-element sequence. A value the datatype cannot hold is not found; no
// error of its own.
DAG SearchRtable(DAG rtable, DAG x, int indexWanted);

// The kernels of the hardware datatypes and complex(sfloat): the stored
// search over the rtable's storage for the value already converted to the
// datatype (a pointer to one raw element). Called by SearchRtable only.
DAG SearchRtableCxDag(DAG rtable, const void *value, int indexWanted);
DAG SearchRtableInteger8(DAG rtable, const void *value, int indexWanted);
DAG SearchRtableInteger16(DAG rtable, const void *value, int indexWanted);
DAG SearchRtableInteger32(DAG rtable, const void *value, int indexWanted);
DAG SearchRtableInteger64(DAG rtable, const void *value, int indexWanted);
DAG SearchRtableFloat64(DAG rtable, const void *value, int indexWanted);
DAG SearchRtableComplex(DAG rtable, const void *value, int indexWanted);
