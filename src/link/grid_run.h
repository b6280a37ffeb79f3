// Run's own steps (grid_run.cpp), for its tests: the jobs on single nodes,
// the protection of quoted parts, and the storing of a node's result.
#pragma once

#include "link/grid.h"

// Starts the command on one node (its record idle), waiting for it when asked;
// answers the job thread's id.
int64_t StartRunJob(DAG command, int64_t node, uint64_t element, uint64_t wait, JobOptions *options);
// The job thread of a Run node: its argument is the node record.
void RunJobThread(void *node);
// The expression with each quoted subexpression replaced by a fresh local
// name, the same name for the same node; `table` (a hash table) maps each
// replaced node to its name.
DAG ProtectQuotedParts(DAG x, DAG table, _ThreadLocalData *state);
// The assignment of a (value, target) pair, for an error trap.
DAG AssignJobResult(DAG pair);
// A node's value into its record's target (or the target's element for the
// node); a failed assignment is a warning.
void StoreRunResult(GridNode *node, DAG value);
// The equations `assign` makes on the nodes from its arguments (an expression
// sequence); answers the shortened sequence.
DAG RunAssignments(DAG arguments, _ThreadLocalData *state);
