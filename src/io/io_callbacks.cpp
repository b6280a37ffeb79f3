// Two functions other subsystems call back: the equality test of the
// simplification table and the collector's marking of the compile-options
// record that define_external keeps.
#include "io/io.h"
#include "simplify/simplify.h"

DAG CompileOptionsRecord = nullptr;

// A sequence of the very same operands (an argument sequence met again) is
// answered before the general comparison.
int SimplificationTableEquals(DAG stored, DAG probe) {
  constexpr Word kShape = kLengthMask | kTypeMask;
  if (HeaderType(stored[0]) == EXPSEQ && (stored[0] & kShape) == (probe[0] & kShape)) {
    Word n = DagLength(stored), i = 1;
    while (i < n && stored[i] == probe[i]) i++;
    if (i == n) return 1;
  }
  return DagsEqual(stored, probe, CurrentThreadState());
}

void MarkCompileOptionsRecord(ThreadLocalMarkStack *stack) {
  // Read without a lock: the kernel threads are stopped at the collection
  // rendezvous, and a writer changes the slot with collections suspended.
  DAG record = CompileOptionsRecord;
  if (record != nullptr) MarkDag(record, stack);
}

void ClearCompileOptionsRecord() { CompileOptionsRecord = nullptr; }
