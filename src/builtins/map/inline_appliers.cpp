// Inlining appliers: an arrow procedure of one or two plain parameters, no
// locals and no options that change how it is called is applied by
// evaluating its body rewritten once per thread, the parameters turned into
// references to the thread's scratch words.
//
// The cache holds one (procedure, rewritten body) pair per thread. A captured
// local of the arrow is rewritten to the local's name, whose value the body
// reads anew at every application, so a cached body never keeps a value that
// has changed since; a body in which a captured variable had to be replaced
// by a value is rewritten afresh for every application and never cached.
#include "builtins/map/inline_appliers.h"

#include "builtins/builtin_cases.h"
#include "builtins/map/applier_names.h"
#include "builtins/map/appliers.h"
#include "eval/eval_internal.h"
#include "parse/parse.h"

namespace {

// Options under which a call is more than its body's value.
constexpr Word kNotInlinableOptions =
    kOptionRemember | kOptionCache | kOptionOverload | kOptionOverloadCallseq | kOptionTrace | kOptionTraceLevel;
// A PROC with this header flag is not applied through its body alone.
constexpr Word kProcNotInlinableBit = HeaderBit(41);

DAG ScratchReference(int64_t index) {
  DAG p = new2(DagTypeBits(PARAM), nullptr);
  p[1] = Word(index);
  return p;
}

// The current activation's procedure, P while a captured variable of P is
// looked up; put back on every way out.
struct ProcedureFieldScope {
  ActivationRecord *activation;
  DAG saved;
  ProcedureFieldScope(DAG proc, _ThreadLocalData *state)
      : activation(CurrentEvalActivation(state)), saved(activation->thisproc) {
    activation->thisproc = proc;
  }
  ~ProcedureFieldScope() { activation->thisproc = saved; }
};

bool IsSmallValue(DAG v) { return IsImmediate(v) || (IsNode(v) && HeaderType(v[0]) < NAME); }

struct Rewrite {
  DAG proc;
  int n;
  bool check;
  bool cacheable;
  _ThreadLocalData *state;

  // The rewritten node, or null when it cannot be inlined.
  DAG Node(DAG x) {
    if (!IsNode(x)) return x;
    DagTypeId t = HeaderType(x[0]);
    switch (t) {
      case PARAM: {
        int64_t i = int64_t(x[1]);
        if (i == 0) return ImmediateInt(n);
        if (i >= 1 && i <= n) return check ? x : ScratchReference(-10 - i);
        return nullptr;
      }
      case LEXICAL:
        return Lexical(x);
      case RETURN:
        return DagLength(x) >= 2 ? Node(DagOp(x, 1)) : EmptyExpseq;
      case MEMBER: case SERIES: case POLY: case ZPPOLY: case SDPOLY: case LOCAL: case PROC: case TABLE:
      case RTABLE: case MODDEF: case MODULE:
        return nullptr;
      case SUM: case PROD:
        return Operands(x, 1, 2);
      default:
        if (t <= NAME) return x;
        if (t >= BINARY) return nullptr;
        return Operands(x, 1, 1);
    }
  }

  DAG Lexical(DAG x) {
    if (int64_t(x[1]) < 0) return nullptr;
    DAG v;
    {
      ProcedureFieldScope scope(proc, state);
      v = LookupFrameValue(x, state);
    }
    if (IsSmallValue(v)) {
      cacheable = false;
      return v;
    }
    if (IsType(v, NAME) && IsSmallValue(NameValue(v))) return v;
    return nullptr;
  }

  DAG Operands(DAG x, Word first, Word step) {
    DAG copy = nullptr;
    for (Word i = first; i < DagLength(x); i += step) {
      DAG operand = DagOp(x, i);
      DAG r = Node(operand);
      if (r == nullptr) return nullptr;
      if (r == operand || check) continue;
      if (copy == nullptr) {
        copy = ShallowCopyDag(x);
        copy[0] &= ~kSimplifiedBit;
      }
      DagOp(copy, i) = r;
    }
    return copy != nullptr ? copy : x;
  }
};

bool HasPlainParameters(DAG proc, int n) {
  DAG params = DagOp(proc, kProcParameters);
  if (!IsType(params, EXPSEQ) || DagLength(params) != Word(n) + 1) return false;
  for (Word i = 1; i <= Word(n); i++)
    if (!IsType(DagOp(params, i), NAME)) return false;
  DAG locals = DagOp(proc, kProcLocals);
  return locals == nullptr || !IsNode(locals) || DagLength(locals) <= 1;
}

DAG ProcedureOf(DAG function) {
  if (!IsType(function, NAME)) return function;
  DAG v = NameValue(function);
  return v;
}

// The body of proc rewritten for n arguments: the thread's cached one when it
// is proc's, else rewritten now (and cached when it may be).
DAG InlineBody(DAG proc, int n, _ThreadLocalData *state) {
  Word *scratch = state->applierScratch;
  if (scratch[kScratchProcedure] == Word(proc) && scratch[kScratchBody] != 0) return DAG(scratch[kScratchBody]);
  Rewrite rewrite{proc, n, false, true, state};
  DAG body = rewrite.Node(DagOp(proc, kProcBody));
  body = Simplify(body, 1, state);
  if (rewrite.cacheable) {
    scratch[kScratchProcedure] = Word(proc);
    scratch[kScratchBody] = Word(body);
  }
  return body;
}

// The busy word for the evaluation of an inlined body: set while it runs and
// cleared however it ends, so that an error in a body does not send later
// applications on this thread down the general road.
struct BusyScope {
  Word *scratch;
  explicit BusyScope(_ThreadLocalData *state) : scratch(state->applierScratch) { scratch[kScratchBusy] = 1; }
  ~BusyScope() { scratch[kScratchBusy] = 0; }
};

}  // namespace

DAG FindInlinableProc(DAG function, int n) {
  if (function == nullptr) return nullptr;
  DAG p = ProcedureOf(function);
  if (p == nullptr || !IsNode(p) || !IsType(p, PROC)) return nullptr;
  if (p[0] & kProcNotInlinableBit) return nullptr;
  DAG body = DagOp(p, kProcBody);
  if (body == nullptr) return nullptr;
  if (IsNode(body) && HeaderType(body[0]) > MODULE && !IsType(body, RETURN)) return nullptr;
  if (!HasPlainParameters(p, n)) return nullptr;
  if (ProcOptionWord(p) & kNotInlinableOptions) return nullptr;
  DAG remember = GetRememberTable(p);
  if (remember != nullptr && remember != EmptyExpseq) return nullptr;
  if (IsNode(body)) {
    const MapNames &names = MapFamilyNames();
    if (HasSubexprNoProcs(body, names.ifName) || HasSubexprNoProcs(body, names.ifelse)) return nullptr;
  }
  Rewrite check{p, n, true, true, CurrentThreadState()};
  return check.Node(body) != nullptr ? p : nullptr;
}

bool IsEmptyInlineBody(DAG proc) {
  DAG body = DagOp(proc, kProcBody);
  DAG nullName = MapFamilyNames().NULLName;
  if (body == EmptyExpseq || body == nullName) return true;
  if (IsType(body, RETURN)) {
    if (DagLength(body) < 2) return true;
    DAG v = DagOp(body, 1);
    return v == EmptyExpseq || v == nullName;
  }
  return false;
}

DAG ApplyUnaryInline(DAG function, DAG x, _ThreadLocalData *state) {
  Word *scratch = state->applierScratch;
  if (scratch[kScratchBusy] != 0 || IsType(x, EXPSEQ)) return ApplyUnaryGeneral(function, x, state);
  DAG proc = ProcedureOf(function);
  scratch[kScratchFirstArgument] = Word(x);
  BusyScope busy(state);
  DAG body = InlineBody(proc, 1, state);
  return Simplify(eval(body, nullptr, state), 1, state);
}

DAG ApplyBinaryInline(DAG function, DAG x, DAG y, _ThreadLocalData *state) {
  Word *scratch = state->applierScratch;
  if (scratch[kScratchBusy] != 0 || IsType(x, EXPSEQ) || IsType(y, EXPSEQ))
    return ApplyBinaryGeneral(function, x, y, state);
  DAG proc = ProcedureOf(function);
  scratch[kScratchFirstArgument] = Word(x);
  scratch[kScratchSecondArgument] = Word(y);
  BusyScope busy(state);
  DAG body = InlineBody(proc, 2, state);
  return Simplify(eval(body, nullptr, state), 1, state);
}
