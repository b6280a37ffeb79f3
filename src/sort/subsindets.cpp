// evalindets and subsindets: every subexpression of a type replaced by the
// transformer's value at it, f(x, extra...). The walk is bottom-up: the
// operands of a matching subexpression are transformed first and f sees the
// rebuilt subexpression (with the option flat, a matching subexpression is
// handed to f as it stands and not entered). Each node is visited once: the
// results are remembered in the thread's evalindets memo. evalindets also
// evaluates each rebuilt node; subsindets only simplifies it.
#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "eval/eval.h"
#include "poly/poly.h"
#include "rtable/rtable.h"
#include "sort/sort.h"

namespace {

struct IndetsWalk {
  DAG type;
  DAG transformer;
  DAG extra;  // EXPSEQ of the arguments after the transformer
  bool flat;
  bool evaluate;  // evalindets: rebuilt nodes evaluated
  MemoCache *memo;
  uint64_t generation;
  DAG memoTable;
  _ThreadLocalData *state;
};

DAG Transform(IndetsWalk *w, DAG x) {
  Word n = DagLength(w->extra) - 1;
  DAG args = NewExpseq(n + 1);
  DagOp(args, 1) = x;
  for (Word i = 1; i <= n; i++) DagOp(args, i + 1) = DagOp(w->extra, i);
  DAG call = newFUNCTION(w->transformer, args);
  return Simplify(ApplyFunction(call, false, w->state), 1, w->state);
}

bool Matches(IndetsWalk *w, DAG x) { return CheckType(x, w->type) != 0; }

// The walk's memo: the thread's evalindets memo while its generation is the
// walk's; once a collection or an inner walk (the transformer may call
// evalindets) moved it on, a hash table of the walk's own, which the
// collector sees from the walk's frame.
void TakeOwnMemo(IndetsWalk *w) {
  constexpr Word kFallbackMemoBuckets = 256;
  if (w->memoTable == nullptr && w->memo->generation != w->generation) w->memoTable = newhashtab(kFallbackMemoBuckets);
}

Word *Recall(IndetsWalk *w, DAG x) {
  TakeOwnMemo(w);
  if (w->memoTable != nullptr) {
    Word *pair = TableSearch(w->memoTable, (Word)x);
    return Found(pair) ? &pair[1] : nullptr;
  }
  return LookupMemo(w->memo, (Word)x);
}

DAG Remember(IndetsWalk *w, DAG x, DAG result) {
  TakeOwnMemo(w);
  if (w->memoTable != nullptr) TableReplace(w->memoTable, (Word)x, (Word)result);
  else *StoreMemo(w->memo, (Word)x) = (Word)result;
  return result;
}

DAG CopyForChange(DAG x) {
  DAG copy = ShallowCopyDag(x);
  copy[0] &= ~kSimplifiedBit;
  return copy;
}

DAG Visit(IndetsWalk *w, DAG x);

DAG Finish(IndetsWalk *w, DAG copy) {
  return w->evaluate ? EvaluateRebuiltNode(copy, w->state) : Simplify(copy, 1, w->state);
}

// A SUM's (term, coefficient) and a PROD's (factor, exponent) pairs; a unit
// coefficient is no operand; one that stops being a number moves into the term.
DAG RebuildPairs(IndetsWalk *w, DAG x) {
  DagTypeId type = HeaderType(x[0]);
  DAG copy = nullptr;
  for (Word i = 1; i + 1 < DagLength(x); i += 2) {
    DAG a = DagOp(x, i), c = DagOp(x, i + 1);
    DAG newA = Visit(w, a);
    DAG newC = c == ImmediateInt(1) ? c : Visit(w, c);
    SettleRebuiltTermPair(type, &newA, &newC);
    if (newA == a && newC == c) continue;
    if (copy == nullptr) copy = CopyForChange(x);
    DagOp(copy, i) = newA;
    DagOp(copy, i + 1) = newC;
  }
  return copy == nullptr ? x : Finish(w, copy);
}

// The operands of every other composite node; the head of a call or of an
// indexed name (its operand 0) and a call's attributes are not walked.
DAG RebuildWords(IndetsWalk *w, DAG x) {
  DagTypeId type = HeaderType(x[0]);
  Word first = NextExpressionWord(x, 0), end = DagLength(x);
  if (type == FUNCTION || type == TABLEREF) {
    first = 2;
    end = DagLength(x) > 3 ? 3 : DagLength(x);
  }
  DAG copy = nullptr;
  for (Word i = first; i < end; i = NextExpressionWord(x, i)) {
    DAG a = DagOp(x, i);
    if (a == nullptr) continue;
    DAG r = Visit(w, a);
    if (r == a) continue;
    if (copy == nullptr) copy = CopyForChange(x);
    DagOp(copy, i) = r;
  }
  return copy == nullptr ? x : Finish(w, copy);
}

struct RtableIndets {
  IndetsWalk *w;
  bool changed;
};

int VisitRtableElement(void *data, DAG *slot) {
  auto *r = static_cast<RtableIndets *>(data);
  DAG v = Visit(r->w, *slot);
  if (v != *slot) {
    *slot = v;
    r->changed = true;
  }
  return 1;
}

// A copy with the entries walked, the answer only when some entry changed.
DAG RebuildRtable(IndetsWalk *w, DAG x) {
  RtableIndets r{w, false};
  DAG copy = CopyRtableRecord(x, 1);
  SetRtableRingLiteralOnly(copy, false);
  MapRtableEntries(copy, x, VisitRtableElement, &r);
  return r.changed ? copy : x;
}

bool IsComposite(DAG x) {
  if (!IsNode(x)) return false;
  switch (HeaderType(x[0])) {
    case INTNEG: case INTPOS: case RATIONAL: case FLOAT: case HFLOAT: case COMPLEX: case STRING: case NAME:
    case MEMBER: case LOCAL: case PARAM: case LEXICAL: case PROC: case MODDEF: case MODULE: case TABLE:
    case RTABLE: case POLY: case ZPPOLY: case SDPOLY: case BINARY: case HASH: case HASHTAB: case GARBAGE:
    case FOREIGN: case CONTROL: case DEBUG:
      return false;
    default:
      return true;
  }
}

DAG Visit(IndetsWalk *w, DAG x) {
  if (x == nullptr) return x;
  if (IsNode(x))
    if (Word *known = Recall(w, x)) return (DAG)*known;
  CheckStackDepth(w->state);
  DAG result;
  if (w->flat && Matches(w, x)) {
    result = Transform(w, x);
  } else {
    DAG rebuilt = x;
    if (IsType(x, POLY)) {
      // A packed polynomial is walked as the sum it stands for.
      DAG sum = ExpandPoly(x, 1);
      DAG r = IsType(sum, SUM) ? RebuildPairs(w, sum) : Visit(w, sum);
      rebuilt = r == sum ? x : r;
    } else if (IsType(x, RTABLE)) {
      rebuilt = RebuildRtable(w, x);
    } else if (IsComposite(x)) {
      rebuilt = IsType(x, SUM) || IsType(x, PROD) ? RebuildPairs(w, x) : RebuildWords(w, x);
    }
    result = !w->flat && Matches(w, x) ? Transform(w, rebuilt) : rebuilt;
  }
  return IsNode(x) ? Remember(w, x, result) : result;
}

}  // namespace

DAG EvalIndetsBuiltin(DAG args, DAG options, int code, _ThreadLocalData *state) {
  if (state == nullptr) state = CurrentThreadState();
  IndetsWalk w{};
  w.type = Arg(args, 2);
  w.transformer = Arg(args, 3);
  Word n = ArgCount(args);
  w.extra = n > 3 ? NewDagFromWords(args, 4, n - 3) : EmptyExpseq;
  for (Word i = 1; i <= SeqCount(options); i++)
    if (IsNameText(SeqAt(options, i), "flat")) w.flat = true;
  w.evaluate = code == kEvalindetsCode;
  w.state = state;
  w.memo = &state->memo[kMemoEvalindets];
  InvalidateMemoCache(w.memo);
  w.generation = w.memo->generation;
  return Visit(&w, Arg(args, 1));
}
