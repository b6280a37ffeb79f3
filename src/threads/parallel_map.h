// Mapping in tasks: the spawners that apply a mapping function to the words
// of a node, the values of a table, the terms of a sum or the coefficients of
// a modular polynomial, splitting the work into tasks of at most a task size.
#pragma once

#include <cstdint>

#include "store/dag.h"

// What the map family hands down: applier(value, data, extra 1, extra 2, state)
// answers the new value. Data and the extras pass through unchanged.
typedef DAG (*MapApplier)(DAG value, DAG data, DAG extra1, DAG extra2, _ThreadLocalData *state);

// Replaces word start, start + step, ... of node (in place) by the applier's
// answer. Answers the empty sequence.
DAG SpawnRangeTasks(int64_t taskSize, MapApplier applier, DAG node, DAG data, DAG extra1, DAG extra2, Word start,
                    Word step);
// Replaces the value of every entry of a table of any kind, in place.
DAG SpawnTableTasks(int64_t taskSize, MapApplier applier, DAG table, DAG data, DAG extra1, DAG extra2);
// Fills result (one term/coefficient pair per term of source, a SUM, POLY or
// PROD) with applier(term k) and coefficient 1; an empty answer (a dropped
// operand, or a function that answers nothing) leaves 0 in a sum, 1 in a
// product.
DAG SpawnSequenceTasks(int64_t taskSize, MapApplier applier, DAG source, DAG result, DAG data, DAG extra1,
                       DAG extra2);
// A copy of the ZPPOLY with its coefficients mapped (and reduced).
DAG SpawnModularCoefficientTasks(int64_t taskSize, MapApplier applier, DAG zppoly, DAG data, DAG extra1,
                                 DAG extra2);

// Test hook: when set, every leaf of a range calls it with the mapped node (a
// table's bucket for table ranges), the index of its share's first word and
// the share's number of words, before it maps them.
extern void (*RangeLeafHook)(DAG node, Word first, Word words);
