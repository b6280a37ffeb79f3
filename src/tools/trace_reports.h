// The parts of the trace reports and source locations that tests reach
// without a front end or line information read from a file.
#pragma once

#include "store/dag.h"

// `debugger/max_width` when it is a non-negative immediate, else 0.
int64_t TraceMaxWidth();
// The message pieces of a DEBUG message node, unsimplified; *kind its kind.
DAG TraceMessagePieces(DAG message, int64_t *kind);

// The source-location search over a definition's body against the line
// list lineInfo (an EXPSEQ of LISTs, entry n + 1 for statement n).
// *entry is the chosen entry (1 when falling back to the header);
// *interpolated tells whether the line lies between two entries.
void ChooseLineEntry(DAG lineInfo, DAG body, DAG statement, bool byNumber, int64_t *entry, bool *interpolated);
bool SourceLocationIn(DAG lineInfo, DAG body, DAG statement, bool byNumber, DAG *file, DAG *line);
