// Evaluator services used by the store and numbers before the evaluator exists.
#pragma once

#include <cstring>

#include "platform/frontend_interrupt.h"
#include "store/dag.h"
#include "tools/debug.h"

void CheckTimeLimit(_ThreadLocalData *state);
int CompareValuesForEquality(DAG a, DAG b, _ThreadLocalData *state);
DAG InterfaceCallback(DAG call);
// Full evaluation of an expression in the calling thread's current activation.
// With a last-name slot the slot receives the last name followed and chains
// of names are followed to their end (no last-name evaluation).
KOVRA_API DAG eval(DAG expression, DAG *lastNameSlot, _ThreadLocalData *state);
// True when hardware floats are in effect for the current activation: the
// UseHardwareFloats environment word is true, or it is deduced and Digits is
// at most the hardware precision.
bool UseHardwareFloatsInEffect(_ThreadLocalData *state);
// A SUM or PROD holding a relation (=, <>, <=, <) as a term or factor goes to
// the library's relation arithmetic; otherwise the node gets header bit 41
// (no relation inside, not scanned again) and is answered.
DAG SimplifyRelationArithmetic(DAG s);
// A MODULE made from a definition whose first option is `object` (or a call of it).
bool IsObjectModule(DAG x);

// Statement-check services (least forms in catch_strings_stub.cpp until the
// evaluator's own exist).
// True when the catch string (or one of a sequence; the empty sequence matches
// everything) is a prefix of the error text (a STRING or NAME, a sequence of
// them, or an indexed name judged by its base name).
bool MatchesCatchString(DAG catchString, DAG text);
// The name an expression denotes.
DAG EvalToName(DAG x);
// lasterror and lastexception as if the message had been raised with its
// arguments; nothing is raised. Each answers the message.
KOVRA_API DAG FillInLastErrorAndException1(DAG message, DAG argument);
KOVRA_API DAG FillInLastErrorAndException2(DAG message, DAG first, DAG second);

// --- evalA ---
// Expression evaluation: names, frame values, selections, calls, arithmetic.

// Small evaluators of full evaluation (each answers its argument itself when
// no operand changed).
DAG EvalListOrSet(DAG x, _ThreadLocalData *state);
DAG EvalRange(DAG x, _ThreadLocalData *state);
DAG EvalRelation(DAG x, _ThreadLocalData *state);
DAG EvalOperands(DAG x, _ThreadLocalData *state);
DAG EvalSeries(DAG x, _ThreadLocalData *state);
DAG EvalProcedureOptions(DAG proc, _ThreadLocalData *state);

// Names, special names and environment variables.
DAG EvalName(DAG name, bool full, DAG *lastNameSlot, _ThreadLocalData *state);
// True when the NAME is one of the thread's special names (the entry of its slot).
bool IsSpecialName(DAG name, _ThreadLocalData *state);
// True for a NAME whose text begins with "_Env".
inline bool IsEnvironmentName(DAG name) {
  if (!IsType(name, NAME)) return false;
  uint32_t head, env;
  memcpy(&head, DagText(name), sizeof head);
  memcpy(&env, "_Env", sizeof env);
  return head == env;
}
// Checks and stores a special or environment name's value in the current
// activation; value == name unassigns.
void AssignSpecialName(DAG name, DAG value);
DAG GetProcedureOfName(DAG x);
DAG GetTableOfName(DAG x);
DAG GetArrayOfName(DAG x);
DAG GetRtableOfName(DAG x);
DAG GetModuleOfName(DAG x);
DAG EvalfAtDigits(DAG expression, DAG digits, bool evaluateFirst, _ThreadLocalData *state);
DAG EvalModWithMode(DAG expression, DAG modulus, int64_t builtinCode);
DAG ListEnvironmentNames(bool activeOnly, _ThreadLocalData *state);
// The activation current on the thread (the base activation at top level).
ActivationRecord *CurrentEvalActivation(_ThreadLocalData *state);
// The current activation's environment vector made private to it (copied from
// the parent's on the first write inside a procedure); answers the vector.
DAG PrivateEnvironment(_ThreadLocalData *state);
// Fills the thread's special-name table with its 14 names.
void FillSpecialNameTable(_ThreadLocalData *state);

// Frame values.
DAG LookupFrameValue(DAG x, _ThreadLocalData *state);
DAG EvalFrameValueForLoop(DAG x, _ThreadLocalData *state);
DAG ResolveFrameReferences(DAG x, bool keepMembers, _ThreadLocalData *state);
DAG LookupLocalOrLexical(DAG x, _ThreadLocalData *state);
// The passed argument sequence of an activation as a heap node: a sequence
// still laid out in the caller's frame (a plain call's arguments) is replaced
// by its simplified copy, in the bound sequence too when that is the same.
DAG ActivationArguments(ActivationRecord *a, _ThreadLocalData *state);

// Indexed names, members and one-level evaluation. lookupOnly answers null
// where the indexed name would stay unevaluated.
DAG EvalIndexedName(DAG x, DAG *lastNameSlot, bool lookupOnly, bool evaluateEntry, _ThreadLocalData *state);
DAG EvalModuleMember(DAG x, DAG *lastNameSlot, DAG *recordOut, _ThreadLocalData *state);
DAG EvalOneLevel(DAG x);

// Function application.
DAG ApplyFunction(DAG f, bool evaluateArguments, _ThreadLocalData *state);
DAG ReuseOrNewFunction(DAG old, DAG head, DAG arguments);
DAG UnwrapFunctionSelector(DAG head, DAG *slot);
DAG EvaluateArguments(DAG procedure, DAG arguments, _ThreadLocalData *state);
DAG ApplyOverload(DAG overloaded, DAG f, DAG procname, DAG index, bool evaluateArguments,
                  _ThreadLocalData *state);
DAG ApplyNonProcedure(DAG f, DAG head, DAG procname, bool evaluateArguments, _ThreadLocalData *state);
DAG EvalSeriesBuiltin(DAG arguments, int64_t builtinCode);

// Evaluation contexts.
void RestoreContext(CatchFrame *saved, _ThreadLocalData *state);
void ResetThreadEvalBlock(Word *table);

// Attributes.
DAG GetAttributes(DAG x);
DAG GetModuleNameAttribute(DAG x);

// Sums, products and powers (results unsimplified).
DAG EvalSum(DAG x, _ThreadLocalData *state);
DAG EvalProduct(DAG x, _ThreadLocalData *state);
DAG EvalPower(DAG x, _ThreadLocalData *state);

// --- evalC ---
// Assignment, operator assignments, booleans, equality, names and membership.

struct ThreadLocalMarkStack;

// The StatementFlags bits the assignment code reads, and its own loop-variable bit.
constexpr Word kAssignShowValue = 0x1;         // show the assignment
constexpr Word kAssignTopLevel = 0x2;          // refuse a value containing its target
constexpr Word kAssignKeepHistory = 0x4;       // read by the statement executor
constexpr Word kAssignUseEvaluatorHook = 0x8;  // route the value through the evaluator hook
constexpr Word kAssignLoopVariable = 0x80;     // the target is a loop variable
// Flags of the kernel's own callers.
constexpr Word kAssignFlagsExport = 5, kAssignFlagsStatementPair = 4, kAssignFlagsLoop = 0x84,
               kAssignFlagsOperator = 3;

// Assignment core. target and value are slots: the value slot receives the
// value actually stored (its evaluation, a remember procedure, an rtable).
// Answers the target (the name inside a typed target). Raises on failure.
DAG AssignValue(DAG *target, DAG *value, int evaluate, Word flags, _ThreadLocalData *state);
// The exported form: no evaluation, flags 5 (state null: the calling thread's).
KOVRA_API DAG assign(DAG target, DAG value, _ThreadLocalData *state);
// The pairs of a multiple assignment statement: no evaluation, flags 4.
DAG AssignStatementValue(DAG target, DAG value, _ThreadLocalData *state);
// An assignment made by kernel code for the user: shown only from printlevel 2
// on, and only while kernelopts(traceincidentalassign) is true.
void AssignFromKernel(DAG target, DAG value, _ThreadLocalData *state);
DAG AssignIncidentalValue(DAG *target, DAG *value, int evaluate, Word flags, _ThreadLocalData *state);
// A NAME that is neither special nor an environment name: its assignment is a
// plain store (after the protection test and the names of their own meaning).
bool IsOrdinaryName(DAG x, _ThreadLocalData *state);
// An ordinary name whose store means nothing more than the store: none of
// libname, _seed and the error cells (of the installed names or of this
// thread).
bool IsPlainStoreName(DAG name, _ThreadLocalData *state);
// A loop variable's assignment (as AssignValue with kAssignFlagsLoop) to a
// name IsOrdinaryName answered true for.
void AssignLoopName(DAG name, DAG value, _ThreadLocalData *state);
// The same for a loop variable that is a local of the running frame (its
// NAME, as EvalLeftHandSide gives it).
void AssignLoopLocal(DAG name, DAG value, _ThreadLocalData *state);
// An assignment statement's store into the LOCAL reference `local` of the
// running frame (the value evaluated as AssignValue does with evaluate 1):
// false, with nothing done, when the frame's entry is not a plain NAME or
// assertlevel 2 keeps declared types, and the general path must decide.
bool AssignFrameLocal(DAG local, DAG *valueSlot, Word flags, _ThreadLocalData *state);
// The value an assignment statement stores: evaluated (or through the
// evaluator hook), simplified, a one-element sequence unwrapped, and refused
// with "recursive assignment" under kAssignTopLevel when it holds the target.
DAG EvaluateAssignedValue(DAG target, DAG value, Word flags, _ThreadLocalData *state);
// An assignment target evaluated as far as assignment needs it.
DAG EvalLeftHandSide(DAG x, _ThreadLocalData *state);

// Element stores: a new remember procedure (returns its calls unevaluated).
DAG MakeRememberProcedure(_ThreadLocalData *state);

// Operator assignments: (builtin procedure, unevaluated arguments, state).
// The increments answer the old value when returnOld is set (x++ and x--).
DAG AddAssign(DAG builtin, DAG args, int returnOld, _ThreadLocalData *state);
DAG SubtractAssign(DAG builtin, DAG args, int returnOld, _ThreadLocalData *state);
DAG MultiplyAssign(DAG builtin, DAG args, _ThreadLocalData *state);
DAG DivideAssign(DAG builtin, DAG args, _ThreadLocalData *state);
DAG PowerAssign(DAG builtin, DAG args, _ThreadLocalData *state);
DAG DotAssign(DAG builtin, DAG args, _ThreadLocalData *state);
DAG ModAssign(DAG builtin, DAG args, _ThreadLocalData *state);
DAG ConcatAssign(DAG builtin, DAG args, _ThreadLocalData *state);
DAG AndAssign(DAG builtin, DAG args, _ThreadLocalData *state);
DAG OrAssign(DAG builtin, DAG args, _ThreadLocalData *state);
DAG XorAssign(DAG builtin, DAG args, _ThreadLocalData *state);
DAG ImpliesAssign(DAG builtin, DAG args, _ThreadLocalData *state);
DAG UnionAssign(DAG builtin, DAG args, _ThreadLocalData *state);
DAG IntersectAssign(DAG builtin, DAG args, _ThreadLocalData *state);
DAG MinusAssign(DAG builtin, DAG args, _ThreadLocalData *state);
DAG AppendAssign(DAG builtin, DAG args, _ThreadLocalData *state);
// The handler of an operator-assignment builtin code (203-228), or null when
// the code is none of them: one switch for the special-evaluation dispatcher.
DAG EvalOperatorAssignment(int code, DAG builtin, DAG args, _ThreadLocalData *state);
// A FUNCTION whose head is one of the eighteen operator-assignment names.
bool IsOperatorAssignmentCall(DAG x);

// Showing, watching and recording assignments. operatorName null: none.
void ShowAssignmentResult(DAG target, DAG value, Word flags, int32_t extraDepth, _ThreadLocalData *state,
                          const char *operatorName);
void ShowStatementResult(DAG targets, DAG value, Word flags, _ThreadLocalData *state);
void NoteWatchedAssignment(DAG name, DAG value, _ThreadLocalData *state);
void RecordTopLevelAssignment(DAG name);
DAG ListActiveNames();
void MarkTopLevelAssignedNames(ThreadLocalMarkStack *stack);
void InitTopLevelAssignedNames(int restart);
// The debugger's watch list of the thread (null: none).
DAG *WatchedVariablesSlot(_ThreadLocalData *state);
// The request INTERFACE_RESULT(x) shown now, preceded by the trace hook.
void SendAssignmentResult(DAG shown, _ThreadLocalData *state);
// True while a value made at the current depth (plus extra) may be shown.
bool AssignmentDepthAllowsDisplay(int32_t extraDepth, _ThreadLocalData *state);

// Boolean evaluation: true, false, FAIL or an undecided boolean expression.
constexpr int kBooleanDeep = 1, kBooleanFailStops = 2;
DAG EvalBoolean(DAG x, _ThreadLocalData *state, int options);
DAG EvalBooleanDefault(DAG x, _ThreadLocalData *state);
DAG EvalBooleanDeep(DAG x, _ThreadLocalData *state);
DAG EvalBooleanFailStops(DAG x, _ThreadLocalData *state);

// Equality of values (numbers of different kinds, procedures, deep structures).
int IsEqual(DAG a, DAG b, _ThreadLocalData *state, int deep);
int IsEqualShallow(DAG a, DAG b, _ThreadLocalData *state, int unused);
int EqualProcedures(DAG p, DAG q);
int EqualProcedureParts(DAG x, DAG y);

// Evaluation to names and concatenation. EvalToName is declared above.
DAG EvalAssignable(DAG x);
DAG ResolveSelectionTarget(DAG x, int strip, DAG *moduleOut, DAG *objectOut);
DAG MemberToNameForAssignment(DAG x, DAG *moduleOut, DAG *objectOut);
DAG MemberToName(DAG x, DAG *moduleOut, DAG *objectOut);
DAG MemberToNameFlagged(DAG x, int strip, DAG *moduleOut, DAG *objectOut);
DAG IndexToNameForAssignment(DAG x, DAG *moduleOut);
DAG IndexToName(DAG x, DAG *moduleOut);
DAG IndexToNameFlagged(DAG x, int strip, DAG *moduleOut);
DAG ConcatenateNames(DAG left, DAG right);
DAG ConcatenateWithRanges(DAG parts);
DAG ConcatenateToName(DAG sequence);

// Entry and structure equality, and membership.
int EqualEntries(DAG a, DAG b);
int EqualStructure(DAG a, DAG b);
int EqualStatementStructure(DAG a, DAG b);
DAG EvalMembership(DAG call, _ThreadLocalData *state);

// --- evalB ---
// Statements, try, procedure invocation, argument binding, kernel traps,
// warnings and user information, global name listings, element containers,
// aliases and macros.

// How a statement ended: 0 nothing, 1 a value (EmptyExpseq for statements
// without one), 2 return (the value waits in PendingControl), 3 break or next
// (the BREAK or NEXT node waits in PendingControl). value is null but for 1.
struct StatementResult {
  int32_t code;
  DAG value;
};
enum StatementCode : int32_t { kResultNothing = 0, kResultValue = 1, kResultReturn = 2, kResultLoopControl = 3 };
// An `error` statement run for a try that takes its error without a throw
// (state->ErrorAsResult): the error is raised and recorded, the code climbs
// the statement sequences to the try.
constexpr int32_t kResultErrorRaised = 4;
// The bits given to the statement executor.
enum StatementFlags : int {
  ShowValue = 1, TopLevel = 2, KeepHistory = 4, UseEvaluatorHook = 8, OutermostStatement = 32,
  InCatchClause = 64,
};
constexpr int kTopLevelStatementFlags = 46;   // 47 when the value is to be shown
constexpr int kInitFileStatementFlags = 14;
constexpr int kProcedureBodyFlags = 5;
// The depth a procedure body and its binding add to the current CatchFrame's.
constexpr int32_t kProcedureDepth = 19;

StatementResult *ExecuteStatement(StatementResult *result, DAG statement, int flags, _ThreadLocalData *state);
// ExecuteStatement one level deeper, then the pending kernel events. With
// EmptyExpseq and flags 1 it is a safe point.
StatementResult *ExecuteStatementNested(StatementResult *result, DAG statement, int flags,
                                        _ThreadLocalData *state);
void ClearStatementState(_ThreadLocalData *state);
// Arms the thread's CPU time limit (hundredths of a second of thread CPU
// time from now; 0 disarms it).
void SetTimeLimit(int64_t hundredths, _ThreadLocalData *state);
StatementResult *ExecuteTry(StatementResult *result, DAG statement, int flags, _ThreadLocalData *state);
// Loops (a FOR node of 8 words counts, any other walks a container).
StatementResult *ExecuteForLoop(StatementResult *result, DAG loop, int flags, _ThreadLocalData *state);
StatementResult *ExecuteForInLoop(StatementResult *result, DAG loop, int flags, _ThreadLocalData *state);

// Procedure invocation. bindNow is 1 from function application.
DAG InvokeProcedure(DAG procedure, DAG arguments, DAG calledName, int bindNow, _ThreadLocalData *state);
// The remembered value of a call, or null; index is the f[i] index or null.
DAG LookupRememberedCall(DAG procedure, DAG arguments, DAG calledName, DAG index, _ThreadLocalData *state);
StatementResult *LocateStatementTarget(StatementResult *result, DAG body, DAG target, _ThreadLocalData *state);
DAG ProcedureDisplayName(DAG procname);
bool IsProcedureTraced(DAG procedure, uint8_t *entryOnly, _ThreadLocalData *state);
bool IsCallerTraced(DAG procedure, _ThreadLocalData *state);

// Argument binding. frame: the caller's frame to restore before a deferred
// check raises, or null; savedCount: its ExpectedResultCount (-1 none).
// Modes: -1, 0 given positional argument; 1 given argument of a parameter with
// a default; 2 keyword value; 3 positional default; 4 keyword default.
DAG BindArguments(int64_t position, DAG parameters, DAG value, DAG procname, DAG calledName, CatchFrame *frame,
                  int32_t savedCount, int mode, DAG procedure);
int64_t BindKeywordArguments(DAG procedure, DAG procname, DAG arguments, DAG calledName, int64_t npos,
                             DAG *bound, _ThreadLocalData *state);
DAG CoerceParameterValue(DAG value, DAG type, DAG procname, DAG calledName, DAG parameter, int64_t position);
bool IsTildeType(DAG type);
DAG StripTilde(DAG type);
DAG CoerceTildeParameterValue(DAG value, DAG type, DAG procname, DAG calledName, DAG parameter,
                              int64_t position);

// Error traps for kernel code. CallTrappingErrors traps ordinary errors only
// (failed = 1, null answered); EvalTrappingControlFlow traps every kind.
DAG CallTrappingErrors(DAG (*function)(DAG), DAG argument, int *failed);
DAG EvalTrappingControlFlow(DAG expression);
// Error procedure: data is the saved Digits value (a DAG).
void RestoreDigitsOnError(const char *message, void *savedValue);

// Global name listings (kinds 3-9).
DAG ListGlobalNames(int kind, DAG argument);
// The container an element assignment stores into (T[i] of T[i][j] := v).
DAG ResolveIndexedBase(DAG expression, _ThreadLocalData *state);

// User information and kernel-call traces; restart messages.
void PrintUserInfo(DAG level, DAG names, DAG arguments);
bool IsUserInfoEnabled(DAG level, DAG names);
void TraceKernelCall(int entering, const char *name, int64_t value);
KOVRA_API DAG FillInLastErrorAndException(DAG message);
DAG QueueRestartException(const char *message, ...);
// Hands each queued restart message to the stream function; 1 when none was queued.
int SendRestartExceptions(void *data, DAG (*stream)(void *data, DAG call));
DAG InitRestartExceptions();

// Aliases and macros.
DAG ApplyAliases(DAG statement);
DAG ApplyOutputAliases(DAG value);
DAG ApplyOutputAliasesWithMemo(DAG value, DAG memo);
void DefineAliases(DAG equations, bool forward, bool reverse);
void DefineMacros(DAG equations);
DAG ListAliasNames(bool aliasesWanted);
DAG ParseAndPrepareText(const char *text, int parseMode, int64_t offset, DAG positionName, int memberLookup,
                        int parseFlag, int keepFrames);
// Both tables empty again (start-up and restart).
void InitAliasTables();
// Process-wide words the statement prologue reads: the front end's cached
// answer to the interrupt poll (-1 nothing, 0 interrupt requested, 1 break
// into the debugger), and 1 when the front end is the command-line interface
// (stop, quit and done end the session) or 0 for a graphical one. The answer
// is the one the front-end link's poll caches.
inline std::atomic<int64_t> &InterruptAnswer = FrontEndInterruptAnswer;
extern int CharacterInterface;

// The safe point of a loop inside the kernel that may run long without a
// statement of its own (a fold of many terms, a walk over a large or deeply
// shared structure, a long printed result, a long read or save): a pending
// kernel event (an interrupt, a stop), an interrupt the front end asked for
// and an expired time limit are answered here as at a statement boundary.
// Under a collection-suspend depth or a kernel lock nothing may raise: they
// wait for the next safe point outside.
void ServiceSafePoint(_ThreadLocalData *state);
inline void SafePoint(_ThreadLocalData *state) {
  if (__builtin_expect((KernelEventWord.load(std::memory_order_relaxed) |
                        Word(InterruptAnswer.load(std::memory_order_relaxed) + 1) | state->timeLimitDeadline) != 0,
                       0))
    ServiceSafePoint(state);
}

// --- iface ---
// Top-level evaluation, requests to the front end and the start step.
typedef DAG (*TopLevelStreamFunction)(void *data, DAG request);
// One top-level statement: its value, or null after an error, stop or restart.
KOVRA_API DAG EvaluateDAG(DAG statement, TopLevelStreamFunction streamFunction, void (*restartHook)(void *),
                          int64_t showResult, int32_t catchDepth, void *hostData, int64_t applyAliases);
void PushInterfaceCallback(TopLevelStreamFunction streamFunction, void *hostData, _ThreadLocalData *state);
// How many of the thread's catchLevel are nested top-level evaluations' own.
int64_t TopLevelTrapCount();
// The calling thread's stream function outside any evaluation (called with
// null data; every push replaces it). A caller whose stream function is bound
// to data that may end before the next statement puts the previous one back.
TopLevelStreamFunction BaseStreamFunction();
void SetBaseStreamFunction(TopLevelStreamFunction streamFunction);
void FreeInterfaceCallbackStack(_ThreadLocalData *state);
// The topmost entry of the state's interface stack whose stream function
// `accept` takes, with its host data; false when there is none. The initial
// thread's stack is read by others only under InterfaceVariablesMutex.
bool FindInterfaceStream(_ThreadLocalData *state, bool (*accept)(TopLevelStreamFunction), TopLevelStreamFunction *found,
                         void **data);
// The kernel state of the thread that initialised the kernel.
_ThreadLocalData *InitialKernelThreadState();
// Reports the thread's last error through streamFunction as the error of a
// top-level statement is reported, for an error raised outside any statement.
// A report that raises an error is tried once more, for that error, then
// dropped. Answers 0, or the code of the jump other than an error (a thread
// told to end) that cut the report short.
int ReportErrorThrough(TopLevelStreamFunction streamFunction, void *data, _ThreadLocalData *state);
// Sends a request straight to the innermost entry (no preparation, reply ignored).
DAG SendToInnermost(DAG request, _ThreadLocalData *state);
int RestartFromTopLevel(char *buffer, size_t size);
// The start step of the first statement, and the initialisation files.
void RunStartStep(DAG statement, _ThreadLocalData *state);
void ReadInitializationFiles(_ThreadLocalData *state);
KOVRA_API void SetStartupDir(const char *path);
char *GetDataDirectory(char *buffer, size_t size);
// The exit code of the last stop request.
extern int32_t PendingExitCode;
// The number of INTERFACE_STOP sent by outermost evaluations so far.
extern int StopSentCount;
// Start-up's snapshot of the names assigned when the global state is built
// (ListGlobalNames kinds 3, 4, 6 and 9 leave them out).
void RecordStartupNames();

// "invalid input: unrecognized option %1": read's option error, which the
// Grid's options give too.
extern const char kMsgReadOption[];
