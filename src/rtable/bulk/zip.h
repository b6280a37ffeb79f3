// rtable_zip: a function of two arguments applied to corresponding entries of
// two rtables, the answer a new rtable (or, in place, the first operand).
#pragma once

#include "store/dag.h"

// The datatype code that holds the values of both codes; symmetric, a code
// outside 0-8 gives anything.
int JoinRtableDatatypes(int a, int b);

// args: f, A, B, then a fill value or a constructor option, then options.
// inplace writes the answer into A where its layout allows; evalhf runs f in
// hardware floats.
DAG RtableZip(DAG args, bool inplace, bool evalhf, _ThreadLocalData *state);

// The options of an indexed call name (zip[inplace, evalhf]): entries that are
// the names inplace and evalhf set the flags; others are ignored.
void ReadZipIndexFlags(DAG calledName, bool *inplace, bool *evalhf);
