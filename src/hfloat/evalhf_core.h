// What the walk, its entry points, booleans, loops and assignments share: the
// message texts they raise, the names they recognise by address and the safe
// point. Private to those files (others meet them through evalhf.h).
#pragma once

#include <atomic>

#include "eval/errors.h"
#include "eval/eval.h"
#include "hfloat/evalhf.h"

inline constexpr char kMsgEvalhfNonNumeric[] = "non-numeric expression in evalhf";
inline constexpr char kMsgEvalhfRealExpected[] = "real value expected";
inline constexpr char kMsgEvalhfNotScalar[] = "evalhf: unable to convert %1 to a real or complex hardware float scalar";
inline constexpr char kMsgEvalhfNoArray[] = "evalhf: a variable not assigned an array is indexed";
inline constexpr char kMsgEvalhfNoProcedure[] = "cannot evaluate procedure in evalhf";
inline constexpr char kMsgEvalhfLexical[] = "lexical scoping is not supported in evalhf";
inline constexpr char kMsgEvalhfUnknownFunction[] = "unable to evaluate function `%1` in evalhf";
inline constexpr char kMsgEvalhfUnevaluatedName[] = "cannot handle unevaluated name `%1` in evalhf";
inline constexpr char kMsgEvalhfSequence[] = "cannot evaluate sequences in evalhf";
inline constexpr char kMsgEvalhfCatchAll[] = "unable to evaluate expression to hardware floats: %1";

// Digits inside evalhf is the precision of a double, whatever Digits holds;
// an assignment to it is ignored and has this value.
inline constexpr double kEvalhfDigits = 15;

// The names the evalhf walk compares by address, installed again when a
// restart rebuilt the name table.
struct EvalhfNames {
  DAG Pi, gamma, Catalan, trueName, falseName, infinity, undefined, Digits, Order;
  DAG percent1, percent2, percent3, ans, evalhfName, floatName, procedure, array, rtable, hfarray;
  DAG numeric, rational, integer, complex, typeName;
  DAG nameTable;  // the NAME table these were installed in; last, published after the rest
};
const EvalhfNames &EvalhfNamesOf();

// The value the walk gives a number (an immediate, an HFLOAT, a FLOAT with an
// integer exponent, an integer, a rational) or a name that stands for a fixed
// value (Pi, true, Digits, DBL_MAX ...), found without any effect; false for
// every other expression.
bool EvalhfFixedValue(DAG x, double *value);

// Safe point: before a call, an if, a loop and an assignment, and once per
// pass of a loop. A pending kernel event (a collection requested by another
// thread, an interrupt, a stop), a pending interrupt answer or a running time
// limit reach the statement machinery, which serves them, here.
void EvalhfSafePointSlow(_ThreadLocalData *state);
inline void EvalhfSafePoint(_ThreadLocalData *state) {
  if (__builtin_expect(KernelEventWord.load(std::memory_order_relaxed) != 0, 0) ||
      __builtin_expect(InterruptAnswer.load(std::memory_order_relaxed) != -1, 0) ||
      __builtin_expect(state->timeLimitDeadline != 0, 0))
    EvalhfSafePointSlow(state);
}

// A part is zero when it is +0.0, -0.0 or the no-imaginary-part pattern.
inline bool IsEvalhfZeroPart(double x) {
  uint64_t b = DoubleBits(x) & ~kIEEENegZeroBits;
  return b == 0 || b == kIEEENilZeroBits;
}
// The default record of loops and bodies: the real number zero.
inline void SetEvalhfZero(EvalhfResult *r) { *r = EvalhfZero(); }

// FOR operands.
inline constexpr Word kEvalhfForVariable = 1, kEvalhfForFrom = 2, kEvalhfForBy = 3, kEvalhfForTo = 4,
                      kEvalhfForWhile = 5, kEvalhfForBody = 6, kEvalhfForUntil = 7;
inline constexpr Word kEvalhfCountedForLength = 8;
// Set by the statement checker when the body holds no break or next of this loop.
inline constexpr Word kEvalhfForNoOwnExitBit = HeaderBit(41);

// The step of a loop: by added to its variable, which the body may have
// assigned a procedure or an array (its word is no number to step).
inline void StepEvalhfLoopVariable(EvalhfResult *variable, double by) {
  if (__builtin_expect(variable->flag != kEvalhfNumber, 0)) KernelException(kMsgEvalhfNonNumeric);
  variable->re += by;
}

// True while assignments are shown (the nesting depth below 4 * printlevel - 4015).
bool EvalhfAssignmentsShown(_ThreadLocalData *state);
// The loop variable's slot in the current frame (marked assigned), or null
// for a loop without one; refuses global and lexical variables.
EvalhfResult *EvalhfLoopVariableSlot(DAG variable, _ThreadLocalData *state);

// The compiled form of counted loops: the body of a counted loop whose
// variable was just set to its start runs as a flat program of real
// operations on the frame's slots, each piece handed back to the walk where
// it needs more than real arithmetic. False when the loop is left to the walk
// (nothing has run then); true when it ran, its control code in *code.
bool RunCompiledCountedLoop(DAG loop, EvalhfResult *variable, double to, double by, EvalhfResult *result,
                            _ThreadLocalData *state, int *code);
// For tests: 0 never compiles, 1 compiles loops long enough to repay it (the
// default), 2 compiles every counted loop. Answers the previous mode.
int SetEvalhfLoopCompilation(int mode);
// For tests: how many statements of compiled loops ran compiled, and how many
// were handed to the walk, since the last reset.
struct EvalhfCompiledCounts {
  int64_t compiled, walked, loops;
};
EvalhfCompiledCounts TakeEvalhfCompiledCounts();
