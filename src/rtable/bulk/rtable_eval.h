// Whole-rtable work on entry values: the real and imaginary parts of an
// rtable, two real rtables joined into a complex one, and the lazy evaluation
// of entries (evaluating an rtable only marks it; rtable_eval evaluates the
// marked entries later, in place or into a copy).
#pragma once

#include <cstdint>

#include "rtable/rtable.h"
#include "rtable/rtable_record.h"

// A new rtable of settings and bounds (callers pass the source's own) holding
// the real parts of the source's entries; an rtable of a real datatype is
// copied as it is. Zero-filled first, then every position of the result
// stores the real part of the source's value there.
DAG TakeRtableRealPart(RtableSettings *settings, DAG source, int64_t *bounds);
// The same for the imaginary parts: all zeros for a source of a real datatype.
DAG TakeRtableImagPart(RtableSettings *settings, DAG source, int64_t *bounds);
// A new rtable of settings with the bounds of re holding re + im*I. Raises
// for a real hardware datatype in settings and when the bounds of re and im
// differ.
DAG JoinComplexRtables(RtableSettings *settings, DAG re, DAG im);

// Re and Im of an rtable as the builtins answer them: datatype anything,
// complex(sfloat) and complex[8] through the element-wise parts (complex[8]
// gives float[8], complex(sfloat) anything); Re of any other datatype is the
// rtable itself, Im an all-zero rtable of its datatype. The results keep the
// source's settings without its indexing functions; a source with indexing
// functions gives rectangular storage, since the storage of a shape holds
// only what the shape does not fix.
DAG RtableRealPart(DAG rtable);
DAG RtableImagPart(DAG rtable);

// Called by full evaluation on every rtable it evaluates: the entries of an
// rtable of datatype anything that are not all numbers or strings await
// evaluation (the mark goes on the whole alias ring).
void MarkRtableEntriesPending(DAG rtable);

// Evaluates the entries of a marked rtable, in place (inplace nonzero) or
// into a copy, and clears the mark; an unmarked rtable, and one with a user
// indexing function (left marked), is answered as it is. Entries are
// evaluated only when some entry changes under evaluation. Nothing here
// looks at the read-only flag: the builtin refuses a read-only rtable in
// place, the kernel's own copies are evaluated in place freely.
DAG rtable_eval(DAG rtable, int inplace);
