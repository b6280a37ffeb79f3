// The map family's services to the rest of the kernel: fast appliers (a
// callback chosen once for a function and then called per value), the element
// callbacks that the map walkers hand every operand to, and the kernel-side
// map of a callback over the operands of an expression.
#pragma once

#include <cstdint>

#include "store/dag.h"

// ---------------------------------------------------------------------------
// Fast appliers
// ---------------------------------------------------------------------------

// The function is handed back so that one applier serves many functions. The
// arguments are simplified; the result is a simplified value (the empty
// sequence for a function that answers nothing).
typedef DAG (*UnaryApplier)(DAG function, DAG value, _ThreadLocalData *state);
typedef DAG (*BinaryApplier)(DAG function, DAG first, DAG second, _ThreadLocalData *state);

// Always answer an applier: the general one (build the call, evaluate it)
// when nothing faster fits. The one-argument selector raises "extra argument
// required to apply `%1` predicate" for has, hastype and type.
UnaryApplier SelectUnaryApplier(DAG function);
BinaryApplier SelectBinaryApplier(DAG function);
// The same choice, but null where only the general applier would do: for
// callers that have a faster road of their own for a general call.
UnaryApplier SelectFastUnaryApplier(DAG function);
BinaryApplier SelectFastBinaryApplier(DAG function);

// function(value) and function(first, second) through the selected applier;
// an argument not yet simplified is simplified first.
DAG ApplyUnary(DAG function, DAG value, _ThreadLocalData *state);
DAG ApplyBinary(DAG function, DAG first, DAG second, _ThreadLocalData *state);

// The general appliers: the call built, simplified, evaluated (ApplyFunction)
// and its value simplified.
DAG ApplyUnaryGeneral(DAG function, DAG value, _ThreadLocalData *state);
DAG ApplyBinaryGeneral(DAG function, DAG first, DAG second, _ThreadLocalData *state);
// The applier of `type`: true or false from the type checker, with pattern
// collection off.
DAG ApplyType(DAG function, DAG value, DAG type, _ThreadLocalData *state);

// The per-thread scratch of the inlining appliers (_ThreadLocalData's
// applierScratch). The evaluator reads the first and second argument words
// for the parameter references -11 and -12.
enum ApplierScratchWord : int {
  kScratchFirstArgument = 0,
  kScratchSecondArgument = 1,
  kScratchBusy = 2,
  kScratchProcedure = 3,
  kScratchBody = 4,
};
void ClearApplierScratch(_ThreadLocalData *state);

// ---------------------------------------------------------------------------
// Element callbacks
// ---------------------------------------------------------------------------

// (element, function, after, before) -> value; after and before are the extra
// arguments (none, a value, or an expression sequence). The empty sequence as
// answer drops the element. The same shape as the threads package's
// MapApplier, so the walkers hand callbacks to its spawners unchanged.
typedef DAG (*ElementCallback)(DAG element, DAG function, DAG after, DAG before, _ThreadLocalData *state);

// The nine shapes of application, by index min(count(after), 2) +
// 3 * min(count(before), 2): f(x), f(x, a), f(x, a...), f(b, x), f(b, x, a),
// f(b, x, a...), f(b..., x), f(b..., x, a), f(b..., x, a...). An object
// element (or extra argument of the two-argument shapes) with a method named
// like the function answers through the method, unless the function is
// `member` or `type`.
extern const ElementCallback ApplyWithExtras[9];
// The count class of an extra-argument list: 0 none, 1 one value, 2 several.
int ExtraArgumentClass(DAG extras);
inline int ApplyWithExtrasIndex(DAG after, DAG before) {
  return ExtraArgumentClass(after) + 3 * ExtraArgumentClass(before);
}

// map and map2: the ApplyWithExtras entry for the counts of the extras.
DAG MapElementCallback(DAG x, DAG f, DAG after, DAG before, _ThreadLocalData *state);
// select and remove: x, or the empty sequence, by the predicate's answer.
DAG SelectElementCallback(DAG x, DAG f, DAG after, DAG before, _ThreadLocalData *state);
DAG RemoveElementCallback(DAG x, DAG f, DAG after, DAG before, _ThreadLocalData *state);
// 1 when the predicate accepts x, else 0; messages name the builtin of code
// (379 map, 411 remove, 433 select, 434 selectremove).
int TestPredicate(DAG x, DAG predicate, DAG after, DAG before, int code, _ThreadLocalData *state);
// The truth of a predicate's answer: true, or false for false and FAIL; any
// other answer after boolean evaluation raises the predicate message naming
// the builtin (the selection-vector message when the predicate is the marker).
bool PredicateToTruth(DAG answer, DAG predicate, int code, _ThreadLocalData *state);

// The pre-installed name (a blank and a dollar sign) that stands as the
// predicate when a list of truth values selects.
DAG SelectionVectorMarker();

// ---------------------------------------------------------------------------
// Kernel-side map
// ---------------------------------------------------------------------------

// The callback mapped over the operands of e by the map family's rules
// (tables entry by entry); flags bit 0 in place, bit 1 hardware floats.
// parallel and tasksize as the threads package's entry passes them (0, 0 for
// every caller in the kernel). The result is not simplified.
constexpr unsigned kMapOverInPlace = 1, kMapOverHardwareFloats = 2;
DAG MapOverOperands(ElementCallback callback, DAG e, DAG function, DAG after, DAG before, unsigned flags,
                    int parallel, int64_t tasksize);
// The builtins' form: the arguments before the operand first, then those
// after; flags bit 2 asks for hardware floats on float[8] and complex[8]
// rtables. The two extra words are unused.
constexpr unsigned kMapOperandsHardwareFloats = 4;
DAG MapOverOperandsBeforeAfter(ElementCallback callback, DAG e, DAG function, DAG before, DAG after,
                               unsigned flags, Word extra1, Word extra2);
