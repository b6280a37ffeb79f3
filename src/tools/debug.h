// The debugger's kernel side and the evaluation reports: the per-thread
// debugger state (its fields stand in _ThreadLocalData, store/dag.h), trace
// and error reports, source locations, the traceback of the last error,
// statement numbering and listings, procedure tracing and statement
// profiling, breakpoints, stops, `debugopts` and line information.
#pragma once

#include <cstdint>

#include "store/dag.h"

struct PrintContext;

// ---------------------------------------------------------------------------
// Debugger state (debug_state.cpp)
// ---------------------------------------------------------------------------

// stopDepth for "the next statement at any depth".
constexpr int64_t kStopAnyDepth = 999999999;
// A procedure call runs its body this much deeper than its caller; each
// nested execution of statements adds one.
constexpr int32_t kCallDepthStep = 19;

// Every field zero or null, then showLocation 1: a fresh kernel-state record.
void ResetTraceState(_ThreadLocalData *state);
// Before every top-level statement and every statement a file reader reads.
// catchLevel is cleared only in the outermost evaluation (a `read` inside a
// `try` keeps it); timeLimitDeadline is left to its owners.
void ClearDebuggerStepState(_ThreadLocalData *state);
// When the session's state is carried across a restart: the step state and
// the watch and error tables, the stop and the tracing switches.
void ResetDebuggerStateForRestart(_ThreadLocalData *state);
// MarkDebuggerState is declared in store/dag.h (the thread marking calls it).

// A copy of a simplified (shared) or immediate sequence, else the sequence
// itself: a debugger table is changed in place only when it is its own.
DAG CopyIfShared(DAG sequence);
// A global name's value set, per thread under the name's thread bit.
void SetDebuggerName(DAG name, DAG value);
// The global names shared with the library debugger.
DAG DebuggerName(const char *text);  // "debugger/" text, installed

// ---------------------------------------------------------------------------
// Trace and error reports (trace_reports.cpp)
// ---------------------------------------------------------------------------

// The kind word of a DEBUG message node (DagTypeId 62).
enum TraceMessageKind : int64_t {
  kTraceKindRemembered = 0,
  kTraceKindEnter = 1,
  kTraceKindExit = 2,
  kTraceKindText = 3,
  kTraceKindInterrupt = 4,
  kTraceKindLocals = 6,
  kTraceKindFrame = 7,
  kTraceKindInternalError = 8,
  kTraceKindBanner = 9,
  kTraceKindErrorExit = 10,
  kTraceKindBuiltin = 11,
  kTraceKindCaught = 12,
  kTraceKindException = 15,
};

// A DEBUG message node of the kind with its operands (as many as the kind has).
DAG NewTraceMessage(TraceMessageKind kind, DAG a1 = nullptr, DAG a2 = nullptr, DAG a3 = nullptr,
                    DAG a4 = nullptr);
// The stream-call FUNCTION for a DEBUG message node, simplified.
DAG EmitTraceMessage(DAG message);
DAG FormatTraceValue(DAG value, bool quoteNames, int64_t maxWidth);
DAG AppendTraceValues(DAG pieces, DAG values, bool quoteNames, int64_t maxWidth);

// ---------------------------------------------------------------------------
// Source locations, line tracing, the current procedure name
// (source_locations.cpp)
// ---------------------------------------------------------------------------

// statement: a statement of definition's body, null for the header, or an
// immediate statement number.
bool FindStatementSourceLocation(DAG definition, DAG statement, DAG *file, DAG *line);
DAG FormatSourceLocation(DAG file, DAG line);
void TraceStatement(int level, _ThreadLocalData *state);
// flags bit 0: the header's location; bit 1: name anonymous procedures.
DAG CurrentProcedureName(int flags, _ThreadLocalData *state);

// ---------------------------------------------------------------------------
// Traceback of the last error (traceback.cpp); the store is
// _ThreadLocalData::traceback
// ---------------------------------------------------------------------------

void RecordTracebackFrame(ActivationRecord *activation);
int64_t TracebackFrameCount(_ThreadLocalData *state);
void SnapshotLastError(_ThreadLocalData *state);
void ReportLastError(int64_t level, _ThreadLocalData *state);
// The traceback store emptied and ErrorKind 0: a fresh kernel-state record.
void ResetDebuggerState(_ThreadLocalData *state);

// ---------------------------------------------------------------------------
// Statement numbering and listings (listing.cpp)
// ---------------------------------------------------------------------------

enum ListingMode : int32_t {
  kListingOneLine = 0,   // no line breaking inside statements
  kListingPlain = 1,
  kListingColour = 2,
  kListingCompact = 3,   // one line for a traceback frame
  kListingSilent = 4,    // counting, finding the stopped statement
  kListingMarkers = 5,   // two marker characters per statement
};

// The record of one statement walk; InitListingOptions gives the defaults.
struct ListingContext {
  int64_t depth;
  int64_t count;
  DAG *foundSlot;        // locate mode: the body slot holding the statement
  int32_t mode;
  uint8_t headerPending;
  uint8_t profiled;
  int64_t positionCode;
  int64_t stopNumber;
  uint8_t lastChar;
  char *text;            // a LongString
  uint8_t markerFlag;
  int64_t width;
};

void InitListingOptions(ListingContext *context);
// Locate mode (first != 0, last == 0): returns null and leaves the slot of
// statement `first` in context->foundSlot (null when there is none).
DAG ShowStatements(DAG procedure, int64_t first, int64_t last, ListingContext *context);
DAG ShowOverloadedProcedure(DAG name, DAG procedure, int64_t first, int64_t last, int64_t index,
                            ListingContext *context);
void PrintProcedureHeader(DAG procedure, ListingContext *context);
DAG ShowCompactPosition(DAG name, DAG statement);
int64_t StatementNumberOf(DAG procedure, DAG statement);
DAG FindTraceTableName(DAG procedure);
// TRACE(name, k, statement): a statement-profile marker.
bool IsProfileMarker(DAG statement);
// STATSEQ(DEBUG(...), statement): a breakpoint marker.
bool IsBreakpointMarker(DAG statement);
// The 1-D printer's hook for procedure names printed by the debugger.
DAG PrintedNameHook(PrintContext *context, const char *text);

// ---------------------------------------------------------------------------
// Procedure tracing and statement profiling (profile.cpp)
// ---------------------------------------------------------------------------

void SetProcedureTracing(DAG procedure, DAG sourceTag, DAG table);
// Builtin 226, TRACE(name, k, statement), arguments unevaluated.
DAG TraceBuiltin(DAG arguments);
// The calls slot of statement n's row (n = 0: the whole procedure).
DAG *TraceVectorRow(DAG table, int64_t n);
void SaveProcedureTraceInfo();

// ---------------------------------------------------------------------------
// Breakpoints (breakpoints.cpp) and stops (stops.cpp)
// ---------------------------------------------------------------------------

struct BreakpointRequest {
  int64_t n;           // > 0 place, < 0 remove, at statement |n|
  DAG condition;       // the empty sequence when none
  DAG procedure;
  DAG name;
};
bool SetBreakpoint(DAG name, DAG procedure, int64_t n, DAG condition);
bool SetBreakpointInOverload(BreakpointRequest *request);

// p: the stop's argument sequence, or the NAME _BreakToDebugger.
void BreakToDebugger(DAG p);
void CheckStopOnError();
bool ReferencesLocals(DAG x, int depth);
// Builtin 260, DEBUG(...), arguments evaluated.
DAG DebugBuiltin(DAG arguments);
// True while this thread is stopped in the library debugger.
bool DebuggerActive(_ThreadLocalData *state);

// ---------------------------------------------------------------------------
// debugopts (debugopts.cpp) and line information (lineinfo.cpp)
// ---------------------------------------------------------------------------

// Builtin 327.
DAG DebugoptsBuiltin(DAG arguments);
// name: the NAME assigned, null, or the immediate 0 (keep or strip only).
bool RegisterProcedureLineInfo(DAG name, DAG definition, _ThreadLocalData *state);
void StripProcedureLineInfo(DAG definition);
DAG LineInfoOf(DAG node);
