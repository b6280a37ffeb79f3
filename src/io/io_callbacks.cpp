// Two functions other subsystems call back: the equality test of the
// simplification table and the collector's marking of the compile-options
// record that define_external keeps.
#include "io/io.h"
#include "simplify/simplify.h"

DAG CompileOptionsRecord = nullptr;

int SimplificationTableEquals(DAG stored, DAG probe) { return DagsEqual(stored, probe, CurrentThreadState()); }

void MarkCompileOptionsRecord(ThreadLocalMarkStack *stack) {
  // Read without a lock: the kernel threads are stopped at the collection
  // rendezvous, and a writer changes the slot with collections suspended.
  DAG record = CompileOptionsRecord;
  if (record != nullptr) MarkDag(record, stack);
}

void ClearCompileOptionsRecord() { CompileOptionsRecord = nullptr; }
