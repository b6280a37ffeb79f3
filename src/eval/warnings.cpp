// Kernel warnings in their least form: the message is formatted as an error
// message would be and recorded in a per-thread list, which the tests read,
// until the interface's warning stream (INTERFACE_WARN) exists.
#include <cstdarg>
#include <vector>

#include "eval/errors.h"
#include "store/dag.h"

namespace {
// The texts are installed STRINGs, which the symbol table keeps alive: the
// list holds no DAG the collector would have to see.
thread_local std::vector<RecordedWarning> ThreadWarnings;
}  // namespace

void KernelWarning(int level, const char *message, ...) {
  _ThreadLocalData *state = CurrentThreadState();
  va_list args;
  va_start(args, message);
  DAG object = CollectErrorArguments(message, args, 2);
  va_end(args);
  DagOp(object, 1) = LocationOfCurrentProcedure(state);
  DagOp(object, 2) = strinstall(message);
  DAG text = FormatErrorToString(object);
  DAG installed = strinstall(DagText(text));
  ThreadWarnings.push_back(RecordedWarning{level, DagText(installed)});
}

int64_t RecordedWarningCount() { return int64_t(ThreadWarnings.size()); }

RecordedWarning RecordedWarningAt(int64_t index) { return ThreadWarnings.at(size_t(index)); }

void ClearRecordedWarnings() { ThreadWarnings.clear(); }
