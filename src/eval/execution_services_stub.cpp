// Least forms of the neighbouring services that statements, procedure calls,
// warnings and aliases reach, until their subsystems exist: the debugger
// (no stops, no traceback store), files (read and save not available), the
// kernel options the executor reads, and thread CPU time for the time limit.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unordered_set>
#include <vector>

#include "builtins/builtins.h"
#include "store/dag_walk.h"
#include "eval/execution.h"
#include "library/library.h"
#include "interface/hostapi.h"

static const char kMsgNotAvailable[] = "%1 is not available yet";
static const char kMsgInterrupted[] = "interrupted";
static const char kMsgSubscript[] = "invalid subscript selector";

[[noreturn]] static void NotAvailable(const char *what) { KernelException(kMsgNotAvailable, naminstall(what)); }

// ---- Developer tools ----

void BreakToDebugger(DAG) {}
void TraceStatement(int, _ThreadLocalData *) {}
void SaveProcedureTraceInfo() {}
// The name of the executing procedure for trace messages; the counting of
// nested activations that n selects comes with the debugger.
DAG CurrentProcedureName(int n, _ThreadLocalData *state) {
  (void)n;
  ActivationRecord *a = ExecutingActivation(state);
  if (a->parent == nullptr || a->procname == nullptr || a->procname == EmptyExpseq) return naminstall("top level");
  return a->procname;
}
void RecordTracebackFrame(ActivationRecord *) {}
int64_t TracebackFrameCount(_ThreadLocalData *) { return 0; }
void CheckStopOnError() {}
bool FindStatementSourceLocation(DAG, DAG, DAG *, DAG *) { return false; }
bool DebuggerActive(_ThreadLocalData *) { return false; }
bool TraceCatchOption() { return KernelOptions.tracecatch != 0; }

// ---- Object store ----

int CharacterInterface = 1;

// The front end asked for an interrupt: it takes effect at this statement.
void ServicePendingEventsAtStatement(_ThreadLocalData *state) {
  Word events = KernelEventWord.load();
  if (events != 0) ServicePendingEvents(events, state);
  state->ErrorKind = kErrorInterrupted;
  KernelException(kMsgInterrupted);
}


// ---- Builtins, rtables, finite fields ----


// ---- Library, floats, external calling, workbooks ----

// A user name is none of the pre-installed names and no library name.
bool IsUserName(DAG name, int strict) { return IsNameOutsideLibrary(name, strict); }

DAG DecipherProcedureBody(DAG) { return nullptr; }

// ---- Kernel options ----

// Single words read without the options mutex: a reader sees the old or the
// new value of a byte or word, never a torn one.
int64_t AssertLevelOption() { return KernelOptions.assertlevel; }
bool TraceSplitMultipleAssignOption() { return KernelOptions.tracesplitmulassign != 0; }
bool ProfileOption() { return KernelOptions.profile != 0; }
