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

// Safe point: before a call, an if, a loop and an assignment, and once per
// pass of a loop. A pending kernel event (a collection requested by another
// thread, an interrupt, a stop), a pending interrupt answer or a running time
// limit reach the statement machinery, which serves them, here.
void EvalhfSafePointSlow(_ThreadLocalData *state);
inline void EvalhfSafePoint(_ThreadLocalData *state) {
  if (__builtin_expect(KernelEventWord.load(std::memory_order_relaxed) != 0, 0) ||
      __builtin_expect(InterruptAnswer.load(std::memory_order_relaxed) != -1, 0) ||
      __builtin_expect(state->timelimitWord != 0, 0))
    EvalhfSafePointSlow(state);
}

// A part is zero when it is +0.0, -0.0 or the no-imaginary-part pattern.
inline bool IsEvalhfZeroPart(double x) {
  uint64_t b = DoubleBits(x) & ~kIEEENegZeroBits;
  return b == 0 || b == kIEEENilZeroBits;
}
// The default record of loops and bodies: the real number zero.
inline void SetEvalhfZero(EvalhfResult *r) { *r = EvalhfZero(); }
