// Plain calls: a call of an ordinary procedure by the global name that holds
// it, with a short argument sequence laid out in the caller's frame, taken
// from the call's evaluation to the procedure's body with the tests that
// show nothing else applies made once.
#pragma once

#include "eval/eval_internal.h"
#include "parse/parse.h"

// PROC header bits set where the parameters are processed.
constexpr Word kKeywordBindingBit = HeaderBit(41);
constexpr Word kUnevalParametersBit = HeaderBit(42);
// The argument words a call may lay out in its caller's frame (header included).
constexpr Word kStackArgumentWords = 8;

// Whether a call of the ordinary procedure proc may hold its arguments in the
// caller's frame: nothing on the way to its body keeps the sequence (no
// remember table or option, no compilation, no keyword binding, no
// hardware-float conversion, no external or encrypted body, no trace option).
inline bool TakesFrameArgumentsWith(DAG proc, Word options) {
  if (MultithreadedMode || (proc[0] & kKeywordBindingBit)) return false;
  DAG word = DagOp(proc, kProcRemember);
  if (word != EmptyExpseq && word != nullptr) return false;
  int kind = int((options >> kOptionKindShift) & 7);
  if (kind != kOptionKindNone && kind != kOptionKindInline && kind != kOptionKindProcname) return false;
  return !(options & (kOptionRemember | kOptionCache | kOptionTrace | kOptionTraceLevel | kOptionEncrypted));
}
inline bool TakesFrameArguments(DAG proc) {
  return TakesFrameArgumentsWith(proc, ProcedureOptionWord(DagOp(proc, kProcOptions)));
}

// What a plain call found of its procedure before the arguments were
// evaluated: the procedure, its option sequence (null for none) and word.
struct PlainCallee {
  DAG proc, options;
  Word word;
};

// What the head of a call f with the global name head denotes, as far as the
// call's quick ways go.
enum class CallHeadKind {
  // Nothing found: the general application decides.
  kOther,
  // A plain call (below): c holds the procedure, its options and word.
  kPlain,
  // A procedure that PlainProcedureOfHead would answer for head (c.proc),
  // for a call that is not a plain one (a builtin, mostly).
  kHeadProcedure,
};

// Classifies the call f with the global name head. It is a plain one when
// head holds (shared, looked up, no rule of its own) an ordinary procedure
// that captures nothing, has no options to evaluate, is neither a builtin nor
// overloaded, and TakesFrameArguments, and f carries no attributes and at
// most kStackArgumentWords - 1 written arguments. The tests change nothing
// but the mark of a plain global that the special-name test gives a name it
// finds to be one.
[[gnu::always_inline]] inline CallHeadKind ClassifyCallHead(DAG f, DAG head, PlainCallee *c,
                                                            _ThreadLocalData *state) {
  if (NameHeaderBeforeValue(head) & (kNameNotLookedUpBit | kNameThreadLocalBit)) return CallHeadKind::kOther;
  // Neither a special name nor one that begins as those EvalName answers
  // from elsewhere: a name the evaluator has marked a plain global, or one
  // found so here (IsSpecialName marks it).
  if (!(head[0] & kNamePlainGlobalBit)) {
    char first = DagText(head)[0];
    if (first == '_' || first == '%' || first == 'l' || IsSpecialName(head, state)) return CallHeadKind::kOther;
  }
  DAG v = SharedNameValue(head);
  if (!IsType(v, PROC)) return CallHeadKind::kOther;
  DAG lexicals = DagOp(v, kProcLexicals), options = DagOp(v, kProcOptions);
  // A lexical table of one entry or more (EXPSEQ, length above 2), or more
  // than one option: the general lookup of the head.
  if (IsNode(lexicals) && (lexicals[0] & (kTypeMask | kLengthMask)) - (DagTypeBits(EXPSEQ) | 3) <= kLengthMask - 3)
    return CallHeadKind::kOther;
  c->proc = v;
  // No plain call: PlainProcedureOfHead leaves every name beginning with `l`
  // to the general lookup.
  auto notPlain = [head] { return DagText(head)[0] != 'l' ? CallHeadKind::kHeadProcedure : CallHeadKind::kOther; };
  Word word = 1;
  if (options != nullptr) {
    // Empty, or the option word alone.
    if (IsImmediate(options)) return notPlain();
    Word n = DagLength(options);
    if (n > 2) return CallHeadKind::kOther;
    if (n == 2) {
      if (!IsImmediate(DagOp(options, 1))) return notPlain();
      word = options[1];
    }
  }
  if (((word >> kOptionBuiltinShift) & 0xfff) != 0 || DagLength(f) != 3) return notPlain();
  // A sequence of 0 to kStackArgumentWords - 1 operands.
  DAG args = DagOp(f, 2);
  if (!IsNode(args) || (args[0] & (kTypeMask | kLengthMask)) - (DagTypeBits(EXPSEQ) | 1) >= kStackArgumentWords)
    return notPlain();
  if (OverloadCandidates(v) != nullptr || !TakesFrameArgumentsWith(v, word)) return notPlain();
  c->options = options;
  c->word = word;
  return CallHeadKind::kPlain;
}

// Whether the call f with the global name head is a plain one (above).
[[gnu::always_inline]] inline bool FindPlainCallee(DAG f, DAG head, PlainCallee *c, _ThreadLocalData *state) {
  return ClassifyCallHead(f, head, c, state) == CallHeadKind::kPlain;
}

// Whether a module is the value s or one of its values.
inline bool HoldsModule(DAG s) {
  if (!IsType(s, EXPSEQ)) return IsType(s, MODULE);
  for (Word i = 1; i < DagLength(s); i++)
    if (IsType(DagOp(s, i), MODULE)) return true;
  return false;
}

// A call for which FindPlainCallee answered c (c.proc, c.options, c.word),
// from its head's evaluation on.
DAG CallPlainProcedure(DAG f, DAG head, DAG proc, DAG options, Word word, _ThreadLocalData *state);
// One argument of a call of the procedure p (null for none) at position i,
// evaluated as the call's arguments are.
DAG EvaluateFrameArgument(DAG p, Word i, DAG a, _ThreadLocalData *state);
// The shared or heap sequence for the evaluated words in work (header
// included, the frame bit clear); nested when one of them is a sequence.
DAG ShortArgumentsFromWork(Word *work, bool nested, _ThreadLocalData *state);

// The arguments of a plain call of an ordinary procedure, evaluated into the
// caller's buffer work (kStackArgumentWords words). When every value is an
// immediate or a simplified node other than a sequence and no simplifier
// scope is in effect, the sequence would simplify to itself: the answer is
// then work, headed as a sequence living in that frame (kStackNodeBit), and
// the sequence is neither looked up nor entered in the simplification table.
// The activation holds it so; whatever lets the whole sequence escape (args,
// _rest, a trace, a remember table, an error) takes its simplified copy
// first (ActivationArguments). Otherwise the answer is the simplified
// sequence. module tells whether a module is among the values of a frame
// sequence.
[[gnu::always_inline]] inline DAG EvaluateFrameArgumentsHere(DAG p, DAG args, Word *work, bool *module,
                                                            _ThreadLocalData *state) {
  Word n = DagLength(args);
  work[0] = n | DagTypeBits(EXPSEQ);
  bool changed = false, nested = false, plain = true, modules = false;
  for (Word i = 1; i < n; i++) {
    DAG a = DagOp(args, i);
    // A local, parameter or global holding an immediate is read as eval
    // reads it; a sum goes to the sum evaluator, as eval sends it.
    DAG v = nullptr;
    if (!(p[0] & kUnevalParametersBit)) {
      if (IsImmediate(a)) {
        v = a;
      } else if (a != nullptr) {
        DagTypeId t = HeaderType(a[0]);
        if (t == SUM) {
          v = SimplifyValue(EvalSum(a, state), state);
        } else {
          if (t == LOCAL) v = QuickLocalValue(a, state);
          else if (t == PARAM) v = QuickParameterValue(a, state);
          else if (t == NAME) v = QuickGlobalWord(a, state);
          if (v != nullptr && !IsImmediate(v)) v = nullptr;
        }
      }
    }
    if (v == nullptr) v = EvaluateFrameArgument(p, i, a, state);
    work[i] = (Word)v;
    changed |= v != a;
    if (IsNode(v)) {
      DagTypeId t = HeaderType(v[0]);
      nested |= t == EXPSEQ;
      modules |= t == MODULE;
      plain &= IsSimplified(v) && t != EXPSEQ;
    }
  }
  if (!changed) return IsSimplified(args) ? args : Simplify(args, 1, state);
  if (!plain || state->SimplifierScope != 0) return ShortArgumentsFromWork(work, nested, state);
  work[0] |= kStackNodeBit;
  *module = modules;
  return reinterpret_cast<DAG>(work);
}
DAG EvaluateFrameArguments(DAG p, DAG args, Word *work, bool *module, _ThreadLocalData *state);
// The rest of a plain call whose evaluated arguments a hold a module (an
// object may take the call) or whose procedure no longer TakesFrameArguments
// (their evaluation gave it a remember table, or started a second kernel
// thread): the general way from there. savedCount is the call's result count.
DAG FinishFrameCallGenerally(DAG proc, DAG a, DAG procname, bool module, int32_t savedCount,
                             _ThreadLocalData *state);
