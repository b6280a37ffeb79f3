// Questions about every value an rtable holds, and the comparisons of two
// rtables: entries, structure, bounds.
#pragma once

#include <cstdint>

#include "rtable/accessor_selection.h"
#include "rtable/bulk/index_walkers.h"
#include "store/dag.h"

// Nonzero accepts the value and goes on; 0 rejects it and stops the walk.
// The value is an immediate integer, a simplified node, or a node made for a
// hardware element.
typedef int64_t (*RtableValueTest)(void *userData, DAG value);

// Offers every value occurring among the rtable's entries to the test: the
// stored elements, a zero for unstored sparse positions, and the constants a
// built-in indexing function implies (only when some position holds them).
// 0 when the test rejected a value; otherwise 1, or for the shapes that offer
// only constants the test's own last answer.
int64_t IterateRtable(DAG rtable, RtableValueTest test, void *userData);

// Every entry an integer, rational, software or hardware float (complex
// numbers are not numeric here).
int AreRtableEntriesNumeric(DAG rtable);
// kind 0: every entry a name or a string; 1: names only; 2: strings only.
int AreRtableEntriesNamesOrStrings(DAG rtable, int kind);
// Every entry real-valued.
int AreRtableEntriesReal(DAG rtable);
// Some entry an object with a `<` member.
int RtableHasObjectWithLessThan(DAG rtable);

// EqualRtables, EqualRtableStructure and EqualRtableBounds are declared in
// rtable/rtable.h, which the kernel's equality tests include.

// The membership steps of the search. StopAtTargetValue: userData is the
// target; 0 for the same DAG word, else 1. StopAtTargetIndex: userData is a
// StopAtTargetRecord; at the target the index sequence (simplified) replaces
// the record's target word and the walk stops.
int64_t StopAtTargetValue(void *target, DAG value);
struct StopAtTargetRecord {
  RtableFetchSeqAccessor fetch;
  Word unused;
  DAG target;
};
int64_t StopAtTargetIndex(void *record, DAG rtable, DAG indices);
