// The automatic simplifier's services used by the rest of the kernel.
#pragma once

#include "store/dag.h"

// The one shared simplified copy of an expression; immediates and nodes that
// carry the simplified bit come back unchanged.
DAG Simplify(DAG x, int flag, _ThreadLocalData *state);
DAG SimplifyInScope(DAG x, Word scope, int mode, _ThreadLocalData *state);
// Nonzero when the two nodes are structurally equal.
int DagsEqual(DAG a, DAG b, _ThreadLocalData *state);
void InitSimplifierState(_ThreadLocalData *state);
