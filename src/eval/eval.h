// Evaluator services used by the store and numbers before the evaluator exists.
#pragma once

#include "store/dag.h"

void CheckTimeLimit(_ThreadLocalData *state);
int CompareValuesForEquality(DAG a, DAG b, _ThreadLocalData *state);
DAG InterfaceCallback(DAG call);
// Full evaluation of an expression in an activation (null: the current one);
// answers its value. The numeric events apply handler procedures through it.
DAG eval(DAG expression, ActivationRecord *frame, _ThreadLocalData *state);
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
// lasterror and lastexception as if the message had been raised with its arguments.
void FillInLastErrorAndException1(DAG message, DAG argument);
void FillInLastErrorAndException2(DAG message, DAG first, DAG second);
// The debugger's statement wrappers (least forms in debugger_stub.cpp until
// the debugger exists): a call TRACE(a, b, c) with three arguments, and a
// two-statement sequence whose first statement is a call of DEBUG.
bool IsTraceStatement(DAG statement);
bool IsBreakpointStatement(DAG statement);
