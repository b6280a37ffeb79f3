// A copy of an rtable that owns its own element data.
#pragma once

#include "store/dag.h"

// The same record words with an alias ring of its own (rebuilt from the
// source's indexing functions) and a private copy of the element data; stores
// into either never reach the other. Raises only what allocation raises.
DAG DuplicateRtable(DAG rtable);
