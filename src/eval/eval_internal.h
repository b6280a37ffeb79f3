// Shared helpers of the expression evaluator's files: the environment-vector
// layout, the names the evaluator recognises by address, name values, the
// procedure-node fields and the recursion guard of the recursive paths.
#pragma once

#include <atomic>
#include <cstring>

#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"
#include "store/dag.h"
#include "store/foreign.h"

// Words of an EnvironmentVector.
enum EnvironmentWord : Word {
  kEnvDigits = 1, kEnvUseHardwareFloats = 2, kEnvRounding = 3, kEnvOrder = 4, kEnvMod = 5,
  kEnvTestzero = 6, kEnvNormalizer = 7, kEnvIndexNewtable = 8, kEnvHandlers = 9,
  kEnvOverflow = 10, kEnvFirstPair = 11,
};

// The largest value Digits may take.
constexpr int64_t kDigitsLimit = 38654705646;

// Names the evaluator compares by address. Installed once per name table (a
// restart that rebuilds the table installs them again).
struct EvalNames {
  DAG percent1, percent2, percent3, ans, seed, lasterror, lasterrorlocus, lastexception;
  DAG Digits, Order, mod, Testzero, Normalizer, printlevel, indexNewtable, UseHardwareFloats,
      Rounding, NumericEventHandlers;
  DAG object, unknown, uneval, evaln, inert, modulename, ModuleApply, thismoduledefinition,
      trueName, falseName, FAIL, infinity, undefined, deduced, nearest, simple, modp, mods,
      defineExternal, readlib, dot, in, seq, depends, at, evala, Normal, endMarker, indexedProcname,
      function, Transpose, HermitianTranspose, LinearAlgebra, percentT, percentH, envConvertTo1D,
      inlineName, evalf, ASSERT, ifName, ifelse, global, exportName, Integer, Fraction, Complex,
      Float, SFloat, HFloat, factorial, bang, tilde, callOperator, appliable, tableName;
};
extern EvalNames TheEvalNames;
extern std::atomic<DAG> EvalNamesTable;
const EvalNames &InstallEvalNames();
// The names, installed again when a restart rebuilt the name table.
inline const EvalNames &Names() {
  if (EvalNamesTable.load(std::memory_order_acquire) == NameTable) return TheEvalNames;
  return InstallEvalNames();
}

// A NAME's value by the thread rule (the thread's own value under bit 42).
inline DAG NameValue(DAG name) {
  return (name[0] & kNameThreadLocalBit) ? GetNameValue(name) : SharedNameValue(name);
}

// Whether a simplified call, sum, product or power evaluates to itself: every
// name in it a global without a value (no special or environment rule), every
// number exact (any number or string as a call's argument). Remembered per
// node until the next collection, with the names the answer rests on.
bool EvaluatesToItself(DAG x, _ThreadLocalData *state);

// A call head's procedure when the head is a plain global holding one that
// evaluates to itself; null otherwise (eval_dispatch.cpp).
DAG PlainProcedureOfHead(DAG head, _ThreadLocalData *state);

inline bool IsTextName(DAG x, const char *text) {
  return IsType(x, NAME) && strcmp(DagText(x), text) == 0;
}

// The running activation's procedure (a PROC, a MODDEF in a module body, or the
// empty sequence at top level).
inline DAG ActivationProcedure(ActivationRecord *a) { return a->thisproc; }

// PROC words.
constexpr Word kProcParameters = 1, kProcLocals = 2, kProcOptions = 3, kProcRemember = 4,
               kProcBody = 5, kProcLexicals = 8, kProcParameterRecord = 9;
constexpr Word kModdefName = 9;
// The raw option word of a PROC (word 1 of its option sequence).
inline Word ProcOptionWord(DAG proc) {
  DAG options = DagOp(proc, kProcOptions);
  return IsNode(options) && DagLength(options) > 1 ? options[1] : 0;
}
inline int64_t ProcBuiltinNumber(DAG proc) { return (int64_t)((ProcOptionWord(proc) >> 20) & 0xfff); }
inline int ProcKind(DAG proc) { return (int)((ProcOptionWord(proc) & 14) >> 1); }
constexpr Word kOverloadOptionBits = (Word(1) << 8) | (Word(1) << 9), kCallseqOnlyOptionBit = Word(1) << 9;
constexpr int kProcKindInline = 4;
// The positional-parameter count of a PROC (the end marker included).
inline int64_t ProcPositionalCount(DAG proc) {
  DAG record = DagOp(proc, kProcParameterRecord);
  return IsType(record, BINARY) ? (int64_t)(int32_t)(record[1] & 0xffffffffu) : 0;
}
// The overloaded procedure's candidate list (a LIST with bit 41), or null.
constexpr Word kOverloadListBit = HeaderBit(41);
inline DAG OverloadCandidates(DAG proc) {
  DAG body = DagOp(proc, kProcBody);
  return IsType(body, LIST) && (body[0] & kOverloadListBit) ? body : nullptr;
}

// Cheap guard for every recursive evaluator path: the full check (with its
// hard backstop) only once the stack in use passes a quick threshold.
constexpr int64_t kQuickStackBytes = 256 * 1024;
[[gnu::always_inline]] inline bool EvalDepthBelowQuickBound(_ThreadLocalData *state) {
  char here;
  int64_t used = (int64_t)((char *)state->stackBase - &here);
  int64_t quick = StackLimit > 0 && StackLimit < kQuickStackBytes ? StackLimit / 2 : kQuickStackBytes;
  return used <= quick && state->stackBase != nullptr;
}
inline void GuardEvalDepth(_ThreadLocalData *state) {
  if (!EvalDepthBelowQuickBound(state)) CheckStackDepth(state);
}
// The same for the evaluator's walk over a structure: a structure whose parts
// are shared is walked once per path, which may be more paths than could
// ever be finished, so the walk is a safe point as well.
inline void GuardEvalWalk(_ThreadLocalData *state) {
  GuardEvalDepth(state);
  SafePoint(state);
}

// The special-name table (the first 64 words of the thread's evaluation
// block): a name's slot by its first three characters.
inline unsigned SpecialSlot(const char *text) {
  unsigned b0 = (unsigned char)text[0];
  unsigned b1 = b0 != 0 ? (unsigned char)text[1] : 0;
  unsigned b2 = b1 != 0 ? (unsigned char)text[2] : 0;
  return (2 * b0 + b1 + b2) % 64;
}

// A thread whose table was cleared when its state was made gets its names on
// first use (slot 10 holds `%` once the table is filled).
inline DAG SpecialEntry(DAG name, _ThreadLocalData *state) {
  unsigned slot = SpecialSlot(DagText(name));
  DAG entry = (DAG)state->evalBlock[slot];
  if (entry == nullptr && state->evalBlock[10] == 0) {
    FillSpecialNameTable(state);
    entry = (DAG)state->evalBlock[slot];
  }
  return entry;
}

// NAME bit 50: the evaluator has found that none of its own rules for a
// global applies to this name: it is none of the special names of the table
// above, no environment name, neither `_seed` nor one of the error names, and
// does not begin with `%` or `_`. This holds for the node as long as the name
// table that made it lives (the special names are fixed nodes of that table;
// installing them again clears the bit on them). EvalName sets it, only while
// one kernel thread runs, so that no other thread's header update is lost.
constexpr Word kNamePlainGlobalBit = HeaderBit(50);

// A global holding a word-sized integer (a loop variable at the top level),
// answered when no rule of its own applies: the name carries bit 50 above,
// the library was consulted already and the value is not the thread's own.
// Null otherwise.
inline DAG QuickGlobalWord(DAG x, _ThreadLocalData * = nullptr) {
  // The three bits tested in one byte.
  constexpr Word kBits = (kNameNotLookedUpBit | kNameThreadLocalBit | kNamePlainGlobalBit) >> 41;
  if (((x[0] >> 41) & kBits) != kNamePlainGlobalBit >> 41) return nullptr;
  DAG v = DagOp(x, 1);
  return IsImmediate(v) ? v : nullptr;
}

// a + b for immediates a and b on their tagged words, when the sum is a word
// again; false otherwise (also for the negative-zero word), *sum then being
// of no use.
inline bool AddImmediateWords(DAG a, DAG b, DAG *sum) {
  int64_t r;
  if ((Word)a == kNegativeZeroWord || (Word)b == kNegativeZeroWord) return false;
  if (__builtin_add_overflow((int64_t)(Word)a, (int64_t)(Word)b - 1, &r)) [[unlikely]] return false;
  *sum = (DAG)(Word)r;
  return (Word)r != kNegativeZeroWord;
}

// The values of the two commonest references, answered before the general
// resolver: a local held by a plain NAME of the frame (one level deep, as
// eval gives it without a slot) and a positional parameter bound to an
// argument. Null when anything else holds (a typed local, a thread-local
// name, a missing argument, an index out of range): the general path then
// decides, with its own errors.
inline ActivationRecord *QuickFrameActivation(_ThreadLocalData *state) {
  CatchFrame *f = state->currentCatchFrame;
  return f != nullptr && f->activation != nullptr ? f->activation : &state->baseActivation;
}

inline DAG QuickLocalValueIn(DAG x, ActivationRecord *a) {
  DAG locals = a->locals;
  Word i = x[1];
  if (!IsNode(locals) || i - 1 >= DagLength(locals) - 1) return nullptr;
  DAG n = DagOp(locals, i);
  if (!IsNode(n) || (n[0] & (kTypeMask | kNameThreadLocalBit)) != DagTypeBits(NAME)) return nullptr;
  DAG v = DagOp(n, 1);
  if (v == nullptr) return n;
  if (IsImmediate(v)) return v;
  DagTypeId t = HeaderType(v[0]);
  return t == PROC || t == TABLE ? n : v;
}

inline DAG QuickLocalValue(DAG x, _ThreadLocalData *state) {
  return QuickLocalValueIn(x, QuickFrameActivation(state));
}

inline DAG QuickParameterValueIn(DAG x, ActivationRecord *a) {
  Word i = x[1];
  DAG proc = a->thisproc, bound = a->boundParameters;
  if (!IsType(proc, PROC) || !IsNode(bound) || i - 1 >= DagLength(bound) - 1) return nullptr;
  if (int64_t(i) > ProcPositionalCount(proc)) return nullptr;
  DAG v = DagOp(bound, i);
  return v != EmptyExpseq ? v : nullptr;
}

inline DAG QuickParameterValue(DAG x, _ThreadLocalData *state) {
  return QuickParameterValueIn(x, QuickFrameActivation(state));
}

// A sum of word-sized integers (s + i in a loop) added without the
// accumulator: every term an immediate coefficient times a word operand (an
// immediate, or a local or bound parameter of the frame holding one, read as
// QuickLocalValue and QuickParameterValue read them), and the exact sum a
// word again (the partial sums only have to fit the machine word). The
// lookups change nothing, so when any term is of another kind the general
// path starts over.
// A quick sum's operand as a word: an immediate, or the immediate a plain
// local or a bound parameter of the frame holds; null otherwise.
// The number of positional parameters of the frame that QuickParameterValueIn
// reads (the first ones, bound and positional): 0 when it reads none.
inline Word QuickParameterCount(ActivationRecord *a) {
  DAG proc = a->thisproc, bound = a->boundParameters;
  if (!IsType(proc, PROC) || !IsNode(bound)) return 0;
  int64_t positional = ProcPositionalCount(proc);
  Word n = DagLength(bound) - 1;
  return positional <= 0 ? 0 : Word(positional) < n ? Word(positional) : n;
}

// A quick sum's operand as a word: an immediate, or the immediate a plain
// local or a bound parameter of the frame holds; null otherwise. With
// CountParameters the parameter count is found once, at the first parameter
// (~0 until then), for sums of several parameters (a + b in a call).
// With Globals, a plain global holding a word (QuickGlobalWord) is read too.
template <bool CountParameters, bool Globals = false>
[[gnu::always_inline]] inline DAG QuickWordOperand(DAG v, ActivationRecord *a, Word &parameters) {
  if (IsImmediate(v)) return v;
  Word t = v[0] & kTypeMask;
  if (t == DagTypeBits(LOCAL)) {
    DAG locals = a->locals;
    Word k = v[1];
    if (!IsNode(locals) || k - 1 >= DagLength(locals) - 1) return nullptr;
    DAG name = DagOp(locals, k);
    if (!IsNode(name) || (name[0] & (kTypeMask | kNameThreadLocalBit)) != DagTypeBits(NAME)) return nullptr;
    v = DagOp(name, 1);
  } else if (t != DagTypeBits(PARAM)) {
    return Globals && t == DagTypeBits(NAME) ? QuickGlobalWord(v) : nullptr;
  } else if (CountParameters) {
    if (parameters == ~Word(0)) parameters = QuickParameterCount(a);
    Word k = v[1];
    if (k - 1 >= parameters) return nullptr;
    v = DagOp(a->boundParameters, k);
  } else {
    v = QuickParameterValueIn(v, a);
  }
  return IsImmediate(v) ? v : nullptr;
}

// Whether the sum x is p + q for two parameters p and q (PARAM nodes).
[[gnu::always_inline]] inline bool IsQuickParameterPair(DAG x, DAG *p, DAG *q) {
  if (DagLength(x) != 5 || DagOp(x, 2) != ImmediateInt(1) || DagOp(x, 4) != ImmediateInt(1)) return false;
  *p = DagOp(x, 1);
  *q = DagOp(x, 3);
  // Both nodes, and both of type PARAM.
  return !(((Word)*p | (Word)*q) & 1) &&
         !((((*p)[0] ^ DagTypeBits(PARAM)) | ((*q)[0] ^ DagTypeBits(PARAM))) & kTypeMask);
}

// The sum p + q of two parameters (PARAM nodes) of the frame, as the quick
// sum below reads and adds them.
[[gnu::always_inline]] inline bool QuickParameterPairSum(DAG p, DAG q, ActivationRecord *a, DAG *result) {
  Word count = QuickParameterCount(a), i = p[1], j = q[1];
  if (i - 1 >= count || j - 1 >= count) return false;
  DAG u = DagOp(a->boundParameters, i), w = DagOp(a->boundParameters, j);
  return ((Word)u & (Word)w & 1) && AddImmediateWords(u, w, result);
}

template <bool CountParameters = false, bool Globals = false>
[[gnu::always_inline]] inline bool QuickWordSumIn(DAG x, ActivationRecord *a, DAG *result) {
  Word n = DagLength(x), parameters = ~Word(0);
  // The sum of two parameters (a + b in a call), without the loop.
  if (DAG p, q; CountParameters && !Globals && IsQuickParameterPair(x, &p, &q))
    return QuickParameterPairSum(p, q, a, result);
  int64_t sum = 0;
  for (Word i = 1; i < n; i += 2) {
    DAG v = QuickWordOperand<CountParameters, Globals>(DagOp(x, i), a, parameters), c = DagOp(x, i + 1);
    if (v == nullptr || !IsImmediate(c)) return false;
    int64_t term = ImmediateValue(v);
    if (c != ImmediateInt(1) && __builtin_mul_overflow(ImmediateValue(c), term, &term)) return false;
    if (__builtin_add_overflow(sum, term, &sum)) return false;
  }
  if (sum > kMaxImmediate || sum < -kMaxImmediate) return false;
  *result = ImmediateInt(sum);
  return true;
}

[[gnu::always_inline]] inline bool QuickWordSum(DAG x, DAG *result, _ThreadLocalData *state) {
  return QuickWordSumIn<true>(x, QuickFrameActivation(state), result);
}

// A word operand plus a word constant (i + 1, n - 1 for a local, a
// parameter or a word), the commonest word sum, without the quick sum's loop:
// the same sum, by the same reads. False when it is not that sum or the
// value is no word.
[[gnu::always_inline]] inline bool QuickOperandPlusConstant(DAG x, DAG lead, _ThreadLocalData *state, DAG *result) {
  if (DagLength(x) != 5 || !IsImmediate(DagOp(x, 3)) || DagOp(x, 2) != ImmediateInt(1) || !IsImmediate(DagOp(x, 4)))
    return false;
  Word parameters = ~Word(0);
  int64_t term, sum;
  DAG v = QuickWordOperand<false>(lead, QuickFrameActivation(state), parameters);
  if (v == nullptr || __builtin_mul_overflow(ImmediateValue(DagOp(x, 3)), ImmediateValue(DagOp(x, 4)), &term) ||
      __builtin_add_overflow(ImmediateValue(v), term, &sum) || sum > kMaxImmediate || sum < -kMaxImmediate)
    return false;
  *result = ImmediateInt(sum);
  return true;
}

// v + c for the word v that the sum x's leading global holds and a word
// constant c (i + 1 at the top level), as the folding would make it.
[[gnu::always_inline]] inline bool QuickGlobalPlusConstant(DAG x, DAG v, DAG *result) {
  return DagLength(x) == 5 && DagOp(x, 2) == ImmediateInt(1) && DagOp(x, 4) == ImmediateInt(1) &&
         IsImmediate(DagOp(x, 3)) && AddImmediateWords(v, DagOp(x, 3), result);
}

// The value of the sum x when a quick way above answers it, as EvalSum gives
// it then; null when EvalSum would evaluate or fold (nothing is changed, so
// the caller may go on with EvalSum).
[[gnu::always_inline]] inline DAG QuickSumValue(DAG x, _ThreadLocalData *state) {
  DAG lead = DagOp(x, 1), sum;
  unsigned leadType = IsImmediate(lead) ? LOCAL : HeaderType(lead[0]);
  if (leadType == NAME) {
    DAG v = QuickGlobalWord(lead);
    if (v == nullptr) return nullptr;
    if (QuickGlobalPlusConstant(x, v, &sum) || QuickWordSumIn<true, true>(x, QuickFrameActivation(state), &sum))
      return sum;
    return nullptr;
  }
  if (leadType - LOCAL > 1) return nullptr;
  if (QuickOperandPlusConstant(x, lead, state, &sum) || QuickWordSum(x, &sum, state)) return sum;
  return nullptr;
}

// A[i, ...] with A a plain local or bound parameter holding float[8] data of
// dense rectangular storage and every index a word, whose element the
// evaluator reads as an HFLOAT while hardware floats are in effect (the
// caller knows they are): that element's double, without the node. A
// built-in shape's implicit value is the software float 0. or 1. of the
// datatype, which the general read answers: *software tells it, and only a
// sum with a hardware float adds it as that double. False when the general
// path must answer; nothing is changed.
bool QuickRtableDouble(DAG x, _ThreadLocalData *state, double *d, bool *software);

// A sum of two operands that the quick hardware sum of EvalSum adds (s +
// A[i, j] in a loop, s holding a hardware float), simplified: what EvalSum
// and Simplify make of it then. Null when EvalSum must decide; nothing is
// changed.
DAG QuickHardwareSumValue(DAG x, _ThreadLocalData *state);

// A product of word-sized integers raised to small positive powers (i^2 in a
// loop), each factor an immediate or a plain local, bound parameter or plain
// global holding one, other than 0, and the product a word again: what the folding below
// gives it, without the accumulator. The magnitude of a product of nonzero
// integers never falls, so a partial product beyond a word means the result
// is too; the lookups change nothing, so on any other operand the general
// path starts over.
// base^k for a word base other than 0 with |base| <= 2^62 and 1 <= k <= 64,
// when it is a word. The magnitudes of the partial powers never fall, so the
// last one alone is tested against the word's range.
[[gnu::always_inline]] inline bool QuickWordPower(int64_t base, int64_t k, int64_t *result) {
  int64_t power;
  if (k == 2) {  // the commonest, without the loop: a word for |base| < 2^31
    constexpr int64_t kLargestSquared = (int64_t(1) << 31) - 1;
    if (uint64_t(base + kLargestSquared) > uint64_t(2 * kLargestSquared)) return false;
    *result = base * base;
    return true;
  }
  if (k <= 0 || k > 64) return false;
  power = base;
  for (int64_t j = 1; j < k && base != 1; j++)
    if (__builtin_mul_overflow(power, base, &power)) return false;
  if (power > kMaxImmediate || power < -kMaxImmediate) return false;
  *result = power;
  return true;
}

[[gnu::always_inline]] inline bool QuickWordProduct(DAG x, DAG *result, _ThreadLocalData *state) {
  ActivationRecord *a = QuickFrameActivation(state);
  Word n = DagLength(x), parameters = ~Word(0);
  int64_t r = 1;
  for (Word i = 1; i < n; i += 2) {
    DAG v = QuickWordOperand<false>(DagOp(x, i), a, parameters), e = DagOp(x, i + 1);
    if (v == nullptr || !IsImmediate(e) || IsZeroWord(v)) return false;
    int64_t power;
    if (!QuickWordPower(ImmediateValue(v), ImmediateValue(e), &power)) return false;
    if (i == 1) r = power;
    else if (__builtin_mul_overflow(r, power, &r) || r > kMaxImmediate || r < -kMaxImmediate) return false;
  }
  *result = ImmediateInt(r);
  return true;
}

// One power of a plain global holding a word (i^2 at the top level), as the
// folding would make it. (The negative-zero word, read as -2^62, fails the
// power's range test.)
// The same for the word v that the product's leading global holds.
[[gnu::always_inline]] inline bool QuickPowerOfWord(DAG x, DAG v, DAG *result) {
  DAG e = DagOp(x, 2);
  int64_t power;
  if (DagLength(x) != 3 || v == ImmediateInt(0)) return false;
  if (e == ImmediateInt(2)) {  // the square, told by its word
    if (!QuickWordPower((int64_t)(Word)v >> 1, 2, &power)) return false;
  } else if (!IsImmediate(e) || !QuickWordPower((int64_t)(Word)v >> 1, (int64_t)(Word)e >> 1, &power)) {
    return false;
  }
  *result = ImmediateInt(power);
  return true;
}
[[gnu::always_inline]] inline bool QuickGlobalPower(DAG x, DAG lead, DAG *result) {
  DAG v = QuickGlobalWord(lead);
  return v != nullptr && QuickPowerOfWord(x, v, result);
}

// The value of the product x when a quick way above answers it, as
// EvalProduct gives it then; null otherwise (nothing is changed).
[[gnu::always_inline]] inline DAG QuickProductValue(DAG x, _ThreadLocalData *state) {
  DAG lead = DagOp(x, 1), product;
  unsigned leadType = IsImmediate(lead) ? LOCAL : HeaderType(lead[0]);
  if (leadType - LOCAL <= 1) return QuickWordProduct(x, &product, state) ? product : nullptr;
  return leadType == NAME && QuickGlobalPower(x, lead, &product) ? product : nullptr;
}

// A list or set display read on every pass of a counting loop whose only
// global is the loop's counter, a plain global holding a word on each pass:
// its items sorted out once into words, the counter, the counter plus a word
// and powers of the counter (the sums and powers the quick ways above read),
// so that a pass computes each item's value from the counter's word by the
// same tests, without reading the display again. A display with any other
// item, or of more than kMaxItems items, has no such reading (length 0).
struct CounterListItems {
  enum Kind : uint8_t { kWord, kCounter, kCounterPlus, kCounterPower };
  static constexpr Word kMaxItems = 8;
  Word length = 0;  // the item sequence's length: the items and its header
  Word sequenceHeader = 0, listHeader = 0;  // the copies' headers
  DAG elements = nullptr;
  Kind kind[kMaxItems + 1];
  Word operand[kMaxItems + 1];  // the word, the word added, the exponent
  // A word, the counter or the counter plus a word as (v & mask) + addend on
  // the counter's word v, for counters where that value is a word.
  Word mask[kMaxItems + 1], addend[kMaxItems + 1];
};
CounterListItems ReadCounterListItems(DAG display, DAG counter);
// Whether CounterItemValue answers every item for every counter word of
// the passes counted from first by step (so that CountedItemValue may be
// used).
bool CounterItemsAlwaysAnswer(const CounterListItems &items, int64_t first, int64_t step, uint64_t passes);

// An item's value for the counter's word v, as the quick way reads it while
// the counter passes QuickGlobalWord's test; false where that way would not
// answer (the item then needs its evaluator).
[[gnu::always_inline]] inline bool CounterItemValue(const CounterListItems &items, Word i, DAG v, DAG *value) {
  Word operand = items.operand[i];
  switch (items.kind[i]) {
    case CounterListItems::kWord:
      *value = DAG(operand);
      return true;
    case CounterListItems::kCounter:
      *value = v;
      return true;
    case CounterListItems::kCounterPlus:
      return AddImmediateWords(v, DAG(operand), value);
    case CounterListItems::kCounterPower: {
      int64_t power;
      if (v == ImmediateInt(0) || !QuickWordPower((int64_t)(Word)v >> 1, (int64_t)operand, &power)) return false;
      *value = ImmediateInt(power);
      return true;
    }
  }
  __builtin_unreachable();
}

// CounterItemValue's answer, without its tests, for a counter's word v
// among values for which CounterItemsAlwaysAnswer holds.
[[gnu::always_inline]] inline DAG CountedItemValue(const CounterListItems &items, Word i, DAG v) {
  if (items.kind[i] != CounterListItems::kCounterPower) return DAG((Word(v) & items.mask[i]) + items.addend[i]);
  int64_t base = (int64_t)(Word)v >> 1, k = (int64_t)items.operand[i], power = base;
  if (k == 2) return ImmediateInt(base * base);
  for (int64_t j = 1; j < k && base != 1; j++) power *= base;
  return ImmediateInt(power);
}

// The copy of a list or set without attributes whose items before k hold
// their values already (none of them an object): item k and the later ones
// evaluated in order into the copy.
DAG EvalListItemsFrom(DAG elements, DAG copy, Word k, _ThreadLocalData *state);

// Zero-like values of sums and products: exact 0, float zeros, complex zeros.
bool IsZeroLike(DAG x);

// The library-load section: readstore under the repository lock when the
// condition still holds (NAME bit 41, or a MODULE value with bit 43).
void LoadLibraryDefinition(DAG name, _ThreadLocalData *state);
constexpr Word kModuleMembersPendingBit = HeaderBit(43);

// Nested statement execution of a statement met as an expression.
DAG EvalNestedStatement(DAG x, int flags, _ThreadLocalData *state);

// Fills the thread's special-name table when it is still empty.
void SpecialNamesFilled(_ThreadLocalData *state);
// Empties the remember table of the builtin evalf (its remembered results are
// stale once the numeric-event handlers change).
void ClearEvalfRememberTable(_ThreadLocalData *state);

// FOREIGN objects apply, index and select members through their descriptor
// (store/foreign.h).
