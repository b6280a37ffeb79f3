// How the simplifier enters a node into the simplification table.
#pragma once

#include "store/dag.h"

// Makes x the shared copy of its value, or answers the equal node stored
// before it. x gets its final header bits (bit 38 and whatever flags parents
// read off a shared node) before it can be found, since another thread may be
// handed it the moment it is stored; when an equal node was there first, x
// loses the bits it was given here and the stored node is answered with them.
DAG EnterSharedCopy(DAG x, Word bits, uint64_t hash);
