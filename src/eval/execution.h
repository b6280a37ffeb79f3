// Private helpers of the statement executor, try, procedure invocation,
// argument binding and the kernel traps: the current activation and depth,
// the installed names they test by identity, stream calls to the front end,
// and the services of neighbouring subsystems that they reach.
#pragma once

#include <atomic>

#include "eval/errors.h"
#include "eval/eval.h"
#include "simplify/simplify.h"
#include "modules/modules.h"
#include "parse/parse.h"
#include "poly/poly.h"
#include "print/print.h"
#include "rtable/rtable.h"
#include "store/dag.h"

// The activation statements run in: the current frame's, or the thread's base
// activation at top level.
inline ActivationRecord *ExecutingActivation(_ThreadLocalData *state) {
  ActivationRecord *a = state->currentCatchFrame->activation;
  return a != nullptr ? a : &state->baseActivation;
}
inline int32_t &CurrentDepth(_ThreadLocalData *state) { return state->currentCatchFrame->depth; }

// Marks a CatchFrame as a live trap. The catch sites are C++ handlers, so the
// buffer only has to be non-null.
extern char ExecutionTrapMarker;

// A record of NAMEs made by `make` once per NAME table: made again whenever
// the table is new (a restart starts a fresh heap). The table holds its names
// weakly, so the record is a static root; a restart clears the key too, in
// case the new table reuses the old address.
template <typename Names, Names (*make)()>
struct NamesOfTheTableRecord {
  static inline Names names{};
  static inline std::atomic<DAG> installedFor{nullptr};
  // Out of line: the common path is one comparison, without this frame.
  __attribute__((noinline)) static void Install(DAG table) {
    KOVRA_STATIC_ROOT(names);
    KOVRA_STATIC_ROOT(installedFor);
    static KernelMutex mutex;
    // make() allocates, and an allocation may raise an expired time limit:
    // out of a bare lock that raise would leave it held, and the thread's
    // next install (a later statement's first assignment) would wait on
    // itself for ever. As a locked region nothing raises inside; the limit
    // waits for the next poll outside, and a store error comes out deferred.
    struct Held {
      _ThreadLocalData *state = CurrentThreadState();
      Held() {
        pthread_mutex_lock(&mutex.m);
        EnterLockedRegion(state);
      }
      ~Held() {
        LeaveLockedRegion(state);
        pthread_mutex_unlock(&mutex.m);
      }
    };
    try {
      Held held;
      if (installedFor.load(std::memory_order_relaxed) != table) {
        names = make();
        installedFor.store(table, std::memory_order_release);
      }
    } catch (const DeferredRaise &d) {
      RaiseDeferred(d);
    }
  }
};

template <typename Names, Names (*make)()>
inline const Names &NamesOfTheTable() {
  using Record = NamesOfTheTableRecord<Names, make>;
  DAG table = NameTable;
  if (__builtin_expect(Record::installedFor.load(std::memory_order_acquire) != table, 0)) Record::Install(table);
  return Record::names;
}

// Names looked up once: installed names live as long as the symbol table.
struct ExecutionNames {
  DAG restart, local, noHistory, interfaceResult, interfaceWarn, interfaceInfo, encoding, inputencoding,
      factorial, readlib, libname, timeExpired, gotoName, stat, fcnIdx, printlevel, assertlevel, debugName,
      breakToDebugger, trueName, falseName, failName, protectedName, object, indexOperator, modulename,
      moduleApply, expects, seq, depends, coerce, evaln, uneval, name, nullName, marker, unspecified;
};
const ExecutionNames &ExecNames();

// A condition of if, while and until: true or false; FAIL counts as false and
// anything undecided raises "cannot determine if this expression is true or false: %1".
bool EvaluateCondition(DAG condition, _ThreadLocalData *state);

// A call INTERFACE_<NAME>(arguments) with an unsimplified argument sequence.
DAG NewStreamCall(DAG name, DAG arguments);
DAG NewExpseqOf(Word count);
inline bool IsEmptySequence(DAG x) { return x == EmptyExpseq || (IsType(x, EXPSEQ) && DagLength(x) == 1); }
inline DAG UnwrapSingleton(DAG x) { return IsType(x, EXPSEQ) && DagLength(x) == 2 ? DagOp(x, 1) : x; }
// Gives the name one more attribute after those it has, in a fresh sequence
// (a lone attribute is stored as itself).
void AppendNameAttribute(DAG name, DAG attribute);

// The three error names saved and put back as one.
struct ErrorNameValues {
  DAG lasterror, lastexception, lasterrorlocus;
};
ErrorNameValues SaveErrorNames(_ThreadLocalData *state);
void RestoreErrorNames(const ErrorNameValues &v, _ThreadLocalData *state);
void ClearErrorNames(_ThreadLocalData *state);
// The message text of lastexception when it is a NAME or STRING, else "".
const char *LastExceptionText(_ThreadLocalData *state);

// The test hook of warnings: records a warning's text as raised, on a thread
// that asked for the list (RecordingWarnings).
void RecordWarningText(int level, const char *text);
bool RecordingWarnings();

// Kernel options the executor reads.
int64_t AssertLevelOption();
bool TraceSplitMultipleAssignOption();
bool ProfileOption();
bool TraceCatchOption();
// The recursion test of procedure calls: machine stack in use beyond the limit.
bool StackLimitExceeded(_ThreadLocalData *state);

// ---------------------------------------------------------------------------
// Neighbouring services
// ---------------------------------------------------------------------------

// Input/output.
bool IsTimeSliceExceeded(int64_t limit, _ThreadLocalData *state);
DAG FormatToString(const char *format, DAG arguments, DagTypeId resultType);
DAG ConvertExprToString(DAG x);
double GetProcessCpuTime();
// Object store.
void ServicePendingEventsAtStatement(_ThreadLocalData *state);
void RunPendingFinalizers();
void ReportStatus();
DAG GetRememberTable(DAG procedure);
void SetRememberTable(DAG procedure, DAG table);
void AddRemember(DAG procedure, DAG key, DAG value, int64_t tag);
// Printer and serialisation.
// Types and structural queries.
bool HasSubexprNoProcsQuotes(DAG expression, DAG sub);
bool IsValidTypeExpr(DAG type);
bool HasLocalRefs(DAG x);
// Loops, modules and objects.
DAG DeclareTopLevelLocals(DAG declaration, int flag, int outermost);
// Builtins.
DAG SelectStringCharacters(DAG string, DAG index, DagTypeId type);
DAG SelectListElements(DAG list, DAG index);
// rtables, finite fields.
// Substitution.
DAG SubstituteExact(DAG equations, DAG expression);
// Library.
bool IsUserName(DAG name, int strict);
// Floats.
DAG ConvertToHardwareFloat(DAG x);
// External calling: the value of a call_external body.
DAG CallExternalBody(DAG call);
// The procedure an encrypted body stands for, or null. The key is a setting
// (never a constant of the code) and is never printed or logged.
DAG DecipherProcedureBody(DAG text);

// The events posted while a statement ran (a stop, an interrupt, a time
// limit), answered at its end unless a collection is running.
[[gnu::always_inline]] inline void ServiceEventsAfterStatement(_ThreadLocalData *state) {
  if (__builtin_expect(KernelEventWord.load(std::memory_order_relaxed) != 0, 0) &&
      CollectionRunningFlag.load(std::memory_order_relaxed) == 0)
    ServicePendingEvents(KernelEventWord.load(), state);
}

// The prologue of a statement (neither a sequence nor empty) to run at the
// given depth has nothing to do: no step stop due, no answer of the front
// end's interrupt poll, no time limit running.
inline bool PrologueIdle(int32_t depth, _ThreadLocalData *state) {
  return (state->stopDepth == 0 || state->stopDepth < depth) &&
         InterruptAnswer.load(std::memory_order_relaxed) == -1 && state->timeLimitDeadline == 0;
}

// ExecuteStatementNested's body, inline: a try runs its body and catch clauses
// through it, so that an error raised there unwinds through one frame fewer on
// its way to the try, which is most of what an ordinary caught error costs.
inline void RunNestedStatement(StatementResult *result, DAG statement, int flags, _ThreadLocalData *state) {
  CatchFrame *frame = state->currentCatchFrame;
  frame->depth++;
  ExecuteStatement(result, statement, flags, state);
  // The statement may have left through a trap of its own that made another
  // frame current; the depth belongs to the frame it was raised on.
  frame->depth--;
  ServiceEventsAfterStatement(state);
}
