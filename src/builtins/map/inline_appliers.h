// Private to the map family: the appliers of small arrow procedures, which
// evaluate a rewritten copy of the body with the arguments in the thread's
// scratch words instead of calling the procedure.
#pragma once

#include "store/dag.h"

// The procedure (a PROC, or a NAME's PROC value) when it can be inlined with
// n (1 or 2) arguments, else null.
DAG FindInlinableProc(DAG function, int n);
// A body that answers nothing: the empty sequence, NULL, or a return of either.
bool IsEmptyInlineBody(DAG proc);
DAG ApplyUnaryInline(DAG function, DAG x, _ThreadLocalData *state);
DAG ApplyBinaryInline(DAG function, DAG x, DAG y, _ThreadLocalData *state);
