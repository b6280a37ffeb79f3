// Function application: the head of a call is evaluated and the call handed to
// what it denotes (a procedure through its remember table and invocation, a
// builtin, an overloaded procedure's candidates, an object's method), or,
// when the head is no procedure, applied as an expression ((f + g)(x) is
// f(x) + g(x), a number applied to anything is the number, tables, modules
// and the library routine evalapply for the rest). Also the series builtin
// and the relation arithmetic of sums and products.
#include "builtins/builtins.h"
#include "eval/eval_internal.h"
#include "eval/plain_call.h"
#include "library/library.h"
#include "modules/modules.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "poly/poly.h"
#include "rtable/rtable.h"

static const char kMsgEmptyBindingList[] = "empty binding list";
static const char kMsgNoImplementation[] =
    "invalid input: no implementation of %1 matches the arguments in call, %2";
static const char kMsgObjectAsName[] = "illegal use of an object as a name";

constexpr int64_t kFirstOrdinaryBuiltin = 251;

static inline bool IsNameLike(DAG x) { return IsType(x, NAME) || IsType(x, TABLEREF) || IsType(x, MEMBER); }

static DAG SimplifiedSequence(DAG s, _ThreadLocalData *state) {
  return Simplify(IsType(s, EXPSEQ) ? s : new2(DagTypeBits(EXPSEQ), s), 1, state);
}

namespace {
// ExpectedResultCount is the call's own: cleared while its head and arguments
// are evaluated, put back for the callee.
struct ResultCountScope {
  explicit ResultCountScope(_ThreadLocalData *s) : state(s), saved(s->ExpectedResultCount) {
    s->ExpectedResultCount = 0;
  }
  void Restore() { state->ExpectedResultCount = saved; }
  _ThreadLocalData *state;
  int32_t saved;
};
}  // namespace

DAG ReuseOrNewFunction(DAG old, DAG head, DAG arguments) {
  if (old != nullptr && DagOp(old, 1) == head && DagOp(old, 2) == arguments) return old;
  return newFUNCTION(head, arguments);
}

DAG UnwrapFunctionSelector(DAG head, DAG *slot) {
  if (IsType(head, MEMBER) && DagOp(head, 1) == Names().function) {
    if (slot != nullptr) *slot = head;
    return DagOp(head, 2);
  }
  if (IsType(head, TABLEREF)) {
    DAG inner = DagOp(head, 1);
    DAG unwrapped = UnwrapFunctionSelector(inner, slot);
    if (unwrapped != inner) return new3(DagTypeBits(TABLEREF), unwrapped, DagOp(head, 2));
  }
  return head;
}

// ---------------------------------------------------------------------------
// Arguments
// ---------------------------------------------------------------------------

static DAG UnevalModifierOf(DAG proc, Word i) {
  DAG params = DagOp(proc, kProcParameters);
  if (!IsType(params, EXPSEQ) || i >= DagLength(params)) return nullptr;
  DAG p = DagOp(params, i);
  if (IsType(p, ASSIGN)) p = DagOp(p, 1);
  if (!IsType(p, DCOLON)) return nullptr;
  DAG modifier = nullptr;
  return GetUnevalParameterModifier(DagOp(p, 2), &modifier) ? modifier : nullptr;
}

// An argument of a procedure with uneval or evaln parameters.
[[gnu::noinline]] static DAG EvaluateModifiedArgument(DAG proc, Word i, DAG a, _ThreadLocalData *state) {
  DAG modifier = UnevalModifierOf(proc, i);
  if (modifier == Names().evaln || IsTextName(modifier, "evaln")) return Simplify(EvalToName(a), 0, state);
  if (modifier == Names().uneval || IsTextName(modifier, "uneval")) return Simplify(LookupFrameValue(a, state), 1, state);
  return SimplifyValue(eval(a, nullptr, state), state);
}

static inline DAG EvaluateArgument(DAG proc, Word i, DAG a, _ThreadLocalData *state) {
  if (IsNode(proc) && (proc[0] & kUnevalParametersBit)) return EvaluateModifiedArgument(proc, i, a, state);
  if (IsImmediate(a)) return a;
  return SimplifyValue(eval(a, nullptr, state), state);
}

// A short sequence's working copy is built on the stack (where the collector
// sees its words): when the simplified sequence is already shared, as it is
// for the arguments a recursion passes again and again, the shared copy is
// the result and no heap copy is made and freed. Nested sequences (which
// simplification splices) and a simplification under a scope take the
// ordinary way.

// The shared or heap sequence for the evaluated words in work (header
// included, the frame bit clear).
DAG ShortArgumentsFromWork(Word *work, bool nested, _ThreadLocalData *state) {
  Word n = DagLength(reinterpret_cast<DAG>(work));
  DAG w = reinterpret_cast<DAG>(work);
  uint64_t h = 0;
  if (!nested && state->SimplifierScope == 0) {
    h = HashDag(w);
    if (DAG shared = FindUniqueDag(&SimplificationTable, w, h)) return shared;
  }
  DAG copy = news(n);
  // A few words, copied here rather than by a call (relaxed stores are plain
  // moves that the compiler does not turn back into one).
  for (Word i = 0; i < n; i++) std::atomic_ref<Word>(copy[i]).store(work[i], std::memory_order_relaxed);
  DAG s = h != 0 ? SimplifyNotFound(copy, 1, h, state) : Simplify(copy, 1, state);
  if (s != copy) dispose(copy, n, state);
  return s;
}

static DAG EvaluateShortArguments(DAG p, DAG args, _ThreadLocalData *state) {
  Word n = DagLength(args);
  Word work[kStackArgumentWords];
  work[0] = n | DagTypeBits(EXPSEQ);
  bool changed = false, nested = false;
  for (Word i = 1; i < n; i++) {
    DAG a = DagOp(args, i);
    DAG v = EvaluateArgument(p, i, a, state);
    work[i] = (Word)v;
    changed |= v != a;
    nested |= IsType(v, EXPSEQ);
  }
  if (!changed) return IsSimplified(args) ? args : Simplify(args, 1, state);
  return ShortArgumentsFromWork(work, nested, state);
}

DAG EvaluateFrameArgument(DAG p, Word i, DAG a, _ThreadLocalData *state) { return EvaluateArgument(p, i, a, state); }

[[gnu::noinline]] DAG EvaluateFrameArguments(DAG p, DAG args, Word *work, bool *module, _ThreadLocalData *state) {
  return EvaluateFrameArgumentsHere(p, args, work, module, state);
}

DAG EvaluateArguments(DAG p, DAG args, _ThreadLocalData *state) {
  if (IsType(args, UNEVAL)) args = DagOp(args, 1);
  if (!IsType(args, EXPSEQ)) return Simplify(eval(args, nullptr, state), 1, state);
  DAG copy = nullptr;
  Word n = DagLength(args);
  if (n <= kStackArgumentWords) return EvaluateShortArguments(p, args, state);
  for (Word i = 1; i < n; i++) {
    DAG a = DagOp(args, i);
    DAG v = EvaluateArgument(p, i, a, state);
    if (v == a) continue;
    if (copy == nullptr) copy = ShallowCopyDag(args);
    DagOp(copy, i) = v;
  }
  if (copy == nullptr) return IsSimplified(args) ? args : Simplify(args, 1, state);
  DAG s = Simplify(copy, 1, state);
  if (s != copy) dispose(copy, n, state);
  return s;
}

// ---------------------------------------------------------------------------
// Invocation
// ---------------------------------------------------------------------------

static DAG Invoke(DAG proc, DAG args, DAG procname, DAG index, ResultCountScope &count, _ThreadLocalData *state) {
  Word options = ProcedureOptionWord(DagOp(proc, kProcOptions));
  if (((options >> kOptionKindShift) & 7) == kOptionKindAutocompile)
    if (DAG compiled = CompileOnFirstCall(proc)) {
      count.Restore();
      return InvokeProcedure(compiled, args, procname, 1, state);
    }
  // With one kernel thread an empty remember word means no table at all.
  DAG word = DagOp(proc, kProcRemember);
  if (MultithreadedMode || (word != EmptyExpseq && word != nullptr)) {
    DAG remembered = LookupRememberedCall(proc, args, procname, index, state);
    if (remembered != nullptr) return remembered;
  }
  count.Restore();
  return InvokeProcedure(proc, args, procname, 1, state);
}

static inline DAG CapturedDefinition(DAG proc) {
  DAG table = DagOp(proc, kProcLexicals);
  if (!IsType(table, EXPSEQ) || DagLength(table) < 3 || DagOp(table, 1) != Names().thismoduledefinition) return nullptr;
  return DagOp(table, 2);
}

// The `_self` parameter of a method reached as obj:-m: the object goes into
// its position when the caller did not pass it there.
static DAG MethodCall(DAG proc, DAG args, DAG object, _ThreadLocalData *state) {
  if (object == nullptr || !IsType(object, MODULE)) return nullptr;
  DAG definition = CapturedDefinition(proc);
  if (definition == nullptr || definition != DagOp(object, 2)) return nullptr;
  DAG params = DagOp(proc, kProcParameters);
  if (!IsType(params, EXPSEQ)) return nullptr;
  DAG moduleName = DagOp(definition, kModdefName);
  for (Word i = 1; i < DagLength(params); i++) {
    DAG p = DagOp(params, i);
    if (IsType(p, ASSIGN)) break;
    bool self = IsTextName(p, "_self") ||
                (IsType(p, DCOLON) && IsTextName(DagOp(p, 1), "_self") && DagOp(p, 2) == moduleName);
    if (!self) continue;
    Word count = IsType(args, EXPSEQ) ? DagLength(args) - 1 : 1;
    DAG seq = IsType(args, EXPSEQ) ? args : new2(DagTypeBits(EXPSEQ), args);
    if (i <= count && DagOp(seq, i) == object) return CallProcedureSeq(proc, seq);
    if (i > count + 1) return CallProcedureSeq(proc, seq);
    DAG inserted = CopyDagWithGap(seq, (int64_t)i - 1, 1);
    DagOp(inserted, i) = object;
    return CallProcedureSeq(proc, Simplify(inserted, 1, state));
  }
  return nullptr;
}

[[gnu::noinline]] static DAG CallObjectMethod(DAG procname, DAG args) {
  if (IsStackNode(args)) args = Simplify(args, 1, CurrentThreadState());
  DAG method = FindObjectMethodForCall(procname, args);
  return method != nullptr ? CallProcedureSeq(method, args) : nullptr;
}

static inline DAG ObjectTakesCall(DAG procname, DAG args) {
  // Only a module among the arguments, or in the index of f[i](...), can be
  // an object: most calls have none.
  bool module = HoldsModule(args) || (IsType(procname, TABLEREF) && HoldsModule(DagOp(procname, 2)));
  if (!module) return nullptr;
  return CallObjectMethod(procname, args);
}

// A call of an ordinary procedure that TakesFrameArguments, with a short
// written argument sequence and no object selection: the argument sequence
// lives in this frame for the whole call.
[[gnu::noinline]] static DAG InvokeWithFrameArguments(DAG proc, DAG args, DAG procname, DAG index,
                                                      ResultCountScope &count, _ThreadLocalData *state) {
  Word work[kStackArgumentWords];
  bool module = false;
  DAG a = EvaluateFrameArguments(proc, args, work, &module, state);
  // As ObjectTakesCall, with the modules among the arguments seen as they
  // were evaluated when the sequence is this frame's.
  if (!IsStackNode(a)) module = HoldsModule(a);
  if (module || (IsType(procname, TABLEREF) && HoldsModule(DagOp(procname, 2))))
    if (DAG v = CallObjectMethod(procname, a)) return v;
  // The arguments' evaluation may have given the procedure a remember table
  // (f(5) := 100 inside one of them) or started a second kernel thread: the
  // call then takes the ordinary way, with its lookup of remembered values.
  if (!TakesFrameArguments(proc))
    return Invoke(proc, IsStackNode(a) ? Simplify(a, 1, state) : a, procname, index, count, state);
  count.Restore();
  return InvokeProcedure(proc, a, procname, 1, state);
}

DAG FinishFrameCallGenerally(DAG proc, DAG a, DAG procname, bool module, int32_t savedCount,
                             _ThreadLocalData *state) {
  if (module)
    if (DAG v = CallObjectMethod(procname, a)) return v;
  if (!TakesFrameArguments(proc)) {
    ResultCountScope count(state);
    count.saved = savedCount;
    return Invoke(proc, IsStackNode(a) ? Simplify(a, 1, state) : a, procname, nullptr, count, state);
  }
  state->ExpectedResultCount = savedCount;
  return InvokeProcedure(proc, a, procname, 1, state);
}

// The builtins whose arguments are evaluated as an index sequence (no
// simplification of the whole, nested sequences flattened).
static bool TakesIndexSequence(DAG procname) {
  if (!IsType(procname, NAME)) return false;
  static const char *const kNames[] = {"lhs", "max", "min", "nops", "op", "rhs", "type"};
  for (const char *name : kNames)
    if (strcmp(DagText(procname), name) == 0) return true;
  return false;
}

static DAG CallBuiltin(DAG f, DAG callee, DAG procname, int64_t code, bool evaluateArguments, DAG *argsOut,
                       _ThreadLocalData *state) {
  DAG args = DagOp(f, 2);
  if (code < kFirstOrdinaryBuiltin) return EvalSpecialBuiltin(f, args, callee, procname, (int)code, evaluateArguments, state);
  if (evaluateArguments && TakesIndexSequence(procname)) {
    // At most two values stay in this frame; the builtin always answers, so
    // the sequence is not handed on.
    Word words[kArgumentBufferWords];
    args = EvalIndexSequence(args, words, kArgumentBufferWords, state);
    *argsOut = nullptr;
    DAG r = EvalBuiltin(f, args, callee, procname, (int)code, state);
    if (r == args && IsStackNode(r)) r = Simplify(r, 1, state);
    return r != nullptr ? r : EmptyExpseq;
  }
  if (evaluateArguments) args = EvaluateArguments(callee, args, state);
  *argsOut = args;
  return EvalBuiltin(f, args, callee, procname, (int)code, state);
}

// The call f of the procedure callee (with what the head's evaluation found:
// its name, index and object), from the overload test on.
[[gnu::always_inline]] static inline DAG ApplyProcedure(DAG f, DAG callee, DAG procname, DAG index, DAG object,
                                                       bool evaluateArguments, ResultCountScope &count,
                                                       _ThreadLocalData *state) {
  DAG args = DagOp(f, 2);
  if (OverloadCandidates(callee) != nullptr) {
    count.Restore();
    return ApplyOverload(callee, f, procname, index, evaluateArguments, state);
  }
  int64_t code = ProcBuiltinNumber(callee);
  if (code != 0) {
    DAG a = nullptr;
    DAG r = CallBuiltin(f, callee, procname, code, evaluateArguments, &a, state);
    if (code < kFirstOrdinaryBuiltin || r != nullptr) return r;
    if (evaluateArguments)
      if (DAG v = ObjectTakesCall(procname, a)) return v;
    return Invoke(callee, a, procname, index, count, state);
  }
  if (!evaluateArguments) return Invoke(callee, args, procname, index, count, state);
  if (object == nullptr && IsType(args, EXPSEQ) && DagLength(args) <= kStackArgumentWords &&
      TakesFrameArguments(callee))
    return InvokeWithFrameArguments(callee, args, procname, index, count, state);
  DAG a = EvaluateArguments(callee, args, state);
  if (DAG v = MethodCall(callee, a, object, state)) return v;
  if (DAG v = ObjectTakesCall(procname, a)) return v;
  return Invoke(callee, a, procname, index, count, state);
}

// A call f whose inert attribute keeps it as it is: f with its arguments
// evaluated (or simplified), under the name procname. Null for another call.
static inline DAG InertCall(DAG f, DAG procname, bool evaluateArguments, ResultCountScope &count,
                            _ThreadLocalData *state) {
  if (DagLength(f) != 4 || FindInExpseq(DagOp(f, 3), Names().inert) == 0) return nullptr;
  DAG args = DagOp(f, 2);
  DAG a = evaluateArguments ? EvaluateArguments(nullptr, args, state) : Simplify(args, 1, state);
  count.Restore();
  return ReuseOrNewFunction(f, procname, a);
}

DAG ApplyFunction(DAG f, bool evaluateArguments, _ThreadLocalData *state) {
  DAG head = DagOp(f, 1), args = DagOp(f, 2);
  if (evaluateArguments && IsType(head, NAME)) {
    PlainCallee c;
    CallHeadKind kind = ClassifyCallHead(f, head, &c, state);
    if (kind == CallHeadKind::kPlain) return CallPlainProcedure(f, head, c.proc, c.options, c.word, state);
    if (kind == CallHeadKind::kHeadProcedure) {
      // As the general way below goes for the procedure PlainProcedureOfHead
      // answers: the name is the call's, and a procedure with no lexical
      // table of entries captures no definition.
      ResultCountScope count(state);
      GuardEvalDepth(state);
      if (DAG r = InertCall(f, head, true, count, state)) return r;
      return ApplyProcedure(f, c.proc, head, nullptr, nullptr, true, count, state);
    }
  }
  ResultCountScope count(state);
  if (IsType(head, UNEVAL)) {
    DAG h = eval(head, nullptr, state);
    DAG a = evaluateArguments ? EvaluateArguments(nullptr, args, state) : Simplify(args, 1, state);
    count.Restore();
    return ReuseOrNewFunction(f, h, a);
  }
  DAG slot = nullptr, object = nullptr;
  // With evaluated arguments the classification above has answered what
  // PlainProcedureOfHead would.
  DAG callee = !evaluateArguments && IsType(head, NAME) ? PlainProcedureOfHead(head, state) : nullptr;
  if (callee != nullptr)
    slot = head;
  else
    callee = IsType(head, MEMBER) ? EvalModuleMember(head, &slot, &object, state) : eval(head, &slot, state);
  // Only a selection or an indexed name can be a function selector.
  if (IsType(callee, MEMBER) || IsType(callee, TABLEREF)) callee = UnwrapFunctionSelector(callee, &slot);
  DAG procname = slot;
  if (IsType(callee, NAME)) {
    DAG v = EvalName(callee, false, nullptr, state);
    if (IsType(v, PROC)) {
      procname = callee;
      callee = v;
    } else if (IsType(v, MODULE)) {
      DAG apply = GetRecordMember(v, Names().ModuleApply);
      if (apply != nullptr) {
        procname = callee;
        callee = IsType(apply, NAME) ? NameValue(apply) : apply;
      }
    }
  }
  if (procname == nullptr) {
    ActivationRecord *a = CurrentEvalActivation(state);
    if (IsNameLike(callee)) procname = callee;
    else if (IsNameLike(head)) procname = head;
    else if (IsType(head, FUNCTION) && DagOp(head, 1) == Names().readlib && DagLength(DagOp(head, 2)) == 2 &&
             IsNameLike(DagOp(DagOp(head, 2), 1)))
      procname = DagOp(DagOp(head, 2), 1);
    else if (IsType(callee, PROC) && callee == a->thisproc && IsNameLike(a->procname)) procname = a->procname;
    else procname = Names().unknown;
  }
  if (IsType(callee, STRING)) {
    DAG a = evaluateArguments ? EvaluateArguments(nullptr, args, state) : args;
    count.Restore();
    return ReuseOrNewFunction(f, callee, a);
  }
  if (DAG r = InertCall(f, procname, evaluateArguments, count, state)) return r;
  DAG index = nullptr;
  if (!IsType(callee, PROC) && IsType(head, TABLEREF)) {
    for (DAG h = head; IsType(h, TABLEREF); h = DagOp(h, 1)) {
      DAG b = DagOp(h, 1);
      DAG bv = IsType(b, NAME) ? EvalName(b, true, nullptr, state) : eval(b, nullptr, state);
      if (IsType(bv, PROC)) {
        callee = bv;
        procname = LookupFrameValue(head, state);
        index = DagOp(head, 2);
        break;
      }
    }
  }
  if (!IsType(callee, PROC)) {
    count.Restore();
    return ApplyNonProcedure(f, callee, procname, evaluateArguments, state);
  }
  if (DAG definition = CapturedDefinition(callee)) {
    DAG table = DagOp(callee, kProcLexicals);
    if (!IsSimplified(definition)) DagOp(table, 2) = SimplifyInScope(definition, 0, 1, state);
  }
  return ApplyProcedure(f, callee, procname, index, object, evaluateArguments, count, state);
}

// ---------------------------------------------------------------------------
// Overloaded procedures
// ---------------------------------------------------------------------------

namespace {
struct OverloadTrial {
  DAG candidate, call, procname;
  bool evaluate;
};
thread_local OverloadTrial *CurrentTrial = nullptr;
}  // namespace

static DAG CallCandidate(DAG candidate, DAG f, DAG args, DAG procname, bool evaluate, _ThreadLocalData *state);

// A copy of a name that holds the candidate: the call keeps the name it was made by.
static DAG NameHolding(DAG name, DAG value) {
  DAG copy = ShallowCopyDag(name);
  copy[0] &= ~kNameThreadLocalBit;
  DagOp(copy, 1) = value;
  return copy;
}

static DAG RunTrial(DAG unused) {
  (void)unused;
  OverloadTrial *t = CurrentTrial;
  _ThreadLocalData *state = CurrentThreadState();
  return CallCandidate(t->candidate, t->call, DagOp(t->call, 2), t->procname, t->evaluate, state);
}

static DAG CallCandidate(DAG candidate, DAG f, DAG args, DAG procname, bool evaluate, _ThreadLocalData *state) {
  if (!IsType(candidate, PROC)) {
    DAG slot = nullptr;
    return eval(newFUNCTION(candidate, args), &slot, state);
  }
  if (OverloadCandidates(candidate) != nullptr)
    return ApplyOverload(candidate, newFUNCTION(candidate, args), procname, nullptr, evaluate, state);
  int64_t code = ProcBuiltinNumber(candidate);
  DAG call = newFUNCTION(candidate, args);
  if (code != 0) {
    DAG a = nullptr;
    DAG r = CallBuiltin(call, candidate, procname, code, evaluate, &a, state);
    if (code < kFirstOrdinaryBuiltin || r != nullptr) return r;
    args = a;
  } else if (evaluate) {
    args = EvaluateArguments(candidate, args, state);
  }
  (void)f;
  DAG remembered = LookupRememberedCall(candidate, args, procname, nullptr, state);
  if (remembered != nullptr) return remembered;
  return InvokeProcedure(candidate, args, procname, 1, state);
}

static bool IsOverloadCandidate(DAG p) {
  return IsType(p, PROC) && (ProcOptionWord(p) & kOverloadOptionBits) != 0;
}

// Whether the evaluated arguments satisfy the candidate's NAME-typed parameters;
// counted receives the number of parameters checked or plain.
static bool AcceptsArguments(DAG p, DAG args, int64_t *counted, int64_t *declaredOut) {
  DAG params = DagOp(p, kProcParameters);
  int64_t declared = IsType(params, EXPSEQ) ? (int64_t)DagLength(params) - 1 : 0;
  int64_t nargs = IsType(args, EXPSEQ) ? (int64_t)DagLength(args) - 1 : 1;
  *counted = 0;
  bool endMarker = declared >= 1 && IsTextName(DagOp(params, declared), " $");
  *declaredOut = endMarker ? declared - 1 : declared;
  if (endMarker && nargs >= declared) return false;
  for (int64_t i = 1; i <= declared; i++) {
    DAG q = DagOp(params, i);
    if (IsTextName(q, " $")) continue;
    if (IsType(q, NAME)) {
      (*counted)++;
      continue;
    }
    if (!IsType(q, DCOLON)) continue;
    DAG t = DagOp(q, 2);
    if (!IsType(t, NAME) || DagText(t)[0] == '~' || t == Names().evaln || t == Names().uneval) continue;
    if (i > nargs) continue;
    (*counted)++;
    DAG a = IsType(args, EXPSEQ) ? DagOp(args, i) : args;
    if (!CheckType(a, t)) return false;
  }
  return true;
}

static DAG CandidateHead(DAG candidate, DAG procname, DAG bindingName) {
  if (IsType(procname, NAME)) return NameHolding(procname, candidate);
  if (IsType(procname, TABLEREF)) {
    DAG base = bindingName != nullptr ? bindingName
                                      : (IsType(DagOp(procname, 1), NAME) ? NameHolding(DagOp(procname, 1), candidate)
                                                                          : candidate);
    return new3(DagTypeBits(TABLEREF), base, DagOp(procname, 2));
  }
  return candidate;
}

// Whether the error object's location is the procname (the same node, or a
// name of the same text).
static bool RaisedUnder(DAG error, DAG procname) {
  if (!IsType(error, EXPSEQ) || DagLength(error) < 2) return false;
  DAG location = DagOp(error, 1);
  if (location == procname) return true;
  return IsType(location, NAME) && IsType(procname, NAME) && strcmp(DagText(location), DagText(procname)) == 0;
}

static const char *LastMessage(_ThreadLocalData *state) {
  const char *m = ErrorTemplate(LastException(state));
  return m != nullptr ? m : "";
}

DAG ApplyOverload(DAG o, DAG f, DAG procname, DAG index, bool evaluate, _ThreadLocalData *state) {
  (void)index;
  DAG list = OverloadCandidates(o);
  DAG candidates = DagOp(list, 1);
  if (!IsType(candidates, EXPSEQ) || DagLength(candidates) < 2) KernelException(kMsgEmptyBindingList);
  DAG written = DagOp(f, 2);
  DAG evaluated = nullptr;
  DAG bindingName = nullptr;
  for (Word c = 1; c < DagLength(candidates); c++) {
    DAG e = DagOp(candidates, c);
    if (e == ImmediateInt(0)) continue;
    if (IsType(e, EQUATION)) {
      bindingName = DagOp(e, 1);
      e = DagOp(e, 2);
      if (procname == Names().unknown && IsType(bindingName, NAME)) procname = NameHolding(bindingName, o);
    }
    DAG p = EvalOneLevel(e);
    if (!IsOverloadCandidate(p)) {
      DAG call = newFUNCTION(CandidateHead(p, procname, bindingName), evaluated != nullptr ? evaluated : written);
      return ApplyFunction(Simplify(call, 1, state), evaluated == nullptr && evaluate, state);
    }
    DAG args = written;
    if (evaluate) {
      if (evaluated == nullptr) evaluated = EvaluateArguments(p, written, state);
      else if (p[0] & kUnevalParametersBit) {
        DAG own = EvaluateArguments(p, written, state);
        if (DagLength(own) != DagLength(evaluated)) KernelException(kMsgObjectAsName);
        evaluated = own;
      }
      args = evaluated;
    }
    int64_t counted = 0, declared = 0;
    if (!AcceptsArguments(p, args, &counted, &declared)) continue;
    bool callseqOnly = (ProcOptionWord(p) & kCallseqOnlyOptionBit) != 0;
    if (callseqOnly && counted == declared) return CallCandidate(p, f, args, procname, false, state);
    OverloadTrial trial{p, newFUNCTION(p, args), procname, false};
    OverloadTrial *saved = CurrentTrial;
    CurrentTrial = &trial;
    int failed = 0;
    DAG r;
    try {
      r = CallTrappingErrors(RunTrial, nullptr, &failed);
    } catch (...) {
      CurrentTrial = saved;
      throw;
    }
    CurrentTrial = saved;
    if (!failed) return r;
    const char *message = LastMessage(state);
    if (strncmp(message, "invalid input:", 14) != 0) RethrowLastError();
    // A callseq_only candidate gives way only to errors of its own call.
    if (callseqOnly && !RaisedUnder(LastException(state), procname)) RethrowLastError();
  }
  if (bindingName != nullptr) {
    DAG global = naminstall(DagText(bindingName));
    DAG head = new3(DagTypeBits(MEMBER), EmptyExpseq, global);
    if (IsType(procname, TABLEREF)) head = new3(DagTypeBits(TABLEREF), head, DagOp(procname, 2));
    return eval(Simplify(newFUNCTION(head, written), 1, state), nullptr, state);
  }
  KernelException(kMsgNoImplementation, LookupFrameValue(procname, state), new2(DagTypeBits(UNEVAL), f));
}

// ---------------------------------------------------------------------------
// Applying what is no procedure
// ---------------------------------------------------------------------------

static DAG ApplyOperand(DAG operand, DAG args, _ThreadLocalData *state) {
  return ApplyFunction(Simplify(newFUNCTION(operand, args), 1, state), true, state);
}

static DAG ApplyEachOperand(DAG h, DAG args, Word step, _ThreadLocalData *state) {
  DAG copy = ShallowCopyDag(h);
  for (Word i = 1; i < DagLength(h); i += step) DagOp(copy, i) = ApplyOperand(DagOp(h, i), args, state);
  return copy;
}

static DAG EvaluatedArguments(DAG args, _ThreadLocalData *state) { return EvaluateArguments(nullptr, args, state); }

static bool HasRtableTerm(DAG s) {
  if (!IsType(s, SUM) && !IsType(s, PROD)) return false;
  for (Word i = 1; i < DagLength(s); i += 2)
    if (IsType(DagOp(s, i), RTABLE)) return true;
  return false;
}

static DAG ApplyTable(DAG t, DAG args, _ThreadLocalData *state) {
  DAG copy = ShallowCopyDag(t);
  DAG table = TableCopy(DagOp(t, 3));
  DagOp(copy, 3) = table;
  TableIterator it;
  if (StartTableIteration(table, &it))
    for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it))
      pair[1] = (Word)eval(newFUNCTION((DAG)pair[1], args), nullptr, state);
  return Simplify(copy, 0, state);
}

DAG ApplyNonProcedure(DAG f, DAG h, DAG procname, bool evaluate, _ThreadLocalData *state) {
  ResultCountScope count(state);
  DAG args = DagOp(f, 2);
  const EvalNames &n = Names();
  auto evaluated = [&] { return evaluate ? EvaluatedArguments(args, state) : LookupFrameValue(args, state); };
  if (!IsNode(h)) return h;
  switch (HeaderType(h[0])) {
    case NAME:
    case TABLEREF: {
      DAG a;
      if (h == n.in && IsType(args, EXPSEQ) && DagLength(args) == 3) {
        DAG first = eval(DagOp(args, 1), nullptr, state);
        if (first == EmptyExpseq) first = n.endMarker;
        a = Simplify(new3(DagTypeBits(EXPSEQ), first, eval(DagOp(args, 2), nullptr, state)), 1, state);
      } else {
        a = evaluated();
      }
      if (DAG v = ObjectTakesCall(h, SimplifiedSequence(a, state))) return v;
      if (h == n.uneval) return new2(DagTypeBits(UNEVAL), a);
      return ReuseOrNewFunction(f, procname, a);
    }
    case INTNEG: case INTPOS: case RATIONAL: case FLOAT: case HFLOAT: case COMPLEX:
      return h;
    case STRING:
      return ReuseOrNewFunction(f, h, evaluated());
    case POWER: case AND: case OR: case XOR: case IMPLIES: {
      DAG node = new3(h[0] & kTypeMask, ApplyOperand(DagOp(h, 1), args, state), ApplyOperand(DagOp(h, 2), args, state));
      // A power of applied operands is a power again, not a condition.
      return HeaderType(h[0]) == POWER ? Simplify(node, 1, state) : EvalBooleanDefault(node, state);
    }
    case NOT:
      return EvalBooleanDefault(new2(DagTypeBits(NOT), ApplyOperand(DagOp(h, 1), args, state)), state);
    case POLY:
    case SUM:
    case PROD: {
      DAG s = IsType(h, POLY) ? ExpandPoly(h, 0) : h;
      if (!IsType(s, SUM) && !IsType(s, PROD)) return ApplyOperand(s, args, state);
      DAG r = Simplify(ApplyEachOperand(s, args, 2, state), 1, state);
      return HasRtableTerm(r) ? Simplify(eval(r, nullptr, state), 1, state) : r;
    }
    case EQUATION:
    case RANGE:
      return Simplify(ApplyEachOperand(h, args, 1, state), 1, state);
    case EXPSEQ:
      if (DagLength(h) == 1) return h;
      return Simplify(ApplyEachOperand(h, args, 1, state), 1, state);
    case LIST:
    case SET: {
      DAG copy = ShallowCopyDag(h);
      DagOp(copy, 1) = ApplyEachOperand(DagOp(h, 1), args, 1, state);
      return Simplify(copy, 1, state);
    }
    case FUNCTION: {
      DAG fh = DagOp(h, 1);
      if (fh == n.dot) {
        DAG copy = ShallowCopyDag(h);
        DagOp(copy, 2) = newFUNCTION(DagOp(h, 2), args);
        return ApplyFunction(Simplify(copy, 1, state), true, state);
      }
      if (IsType(fh, NAME) && strncmp(DagText(fh), "msim/", 5) == 0) return newFUNCTION(h, evaluated());
      DAG list = Simplify(new2(DagTypeBits(LIST), SimplifiedSequence(evaluated(), state)), 1, state);
      return CallLibraryProc("evalapply", nullptr, "", new3(DagTypeBits(EXPSEQ), h, list), "evalapply");
    }
    case UNEVAL:
      return Simplify(newFUNCTION(h, evaluated()), 1, state);
    case TABLE: {
      if (DagOp(h, 2) != n.falseName) return ApplyTable(h, args, state);
      DAG name = procname != n.unknown ? procname : h;
      return Simplify(newFUNCTION(name, evaluated()), 1, state);
    }
    case RTABLE:
      return ApplyRtable(h, SimplifiedSequence(EvaluatedArguments(args, state), state));
    case MODULE: {
      DAG member = LookupModuleMember(h, n.ModuleApply, 1);
      if (member != nullptr) {
        if (DagOp(member, 2) == EmptyExpseq && IsNameLike(procname) && !IsType(procname, MEMBER))
          DagOp(member, 2) = Simplify(new3(DagTypeBits(EQUATION), n.modulename, procname), 1, state);
        return ApplyFunction(Simplify(newFUNCTION(member, args), 1, state), evaluate, state);
      }
      // A packed or squeezed record keeps no member names: its ModuleApply
      // field holds the procedure itself.
      if (h[0] & (HeaderBit(41) | HeaderBit(42)))
        if (DAG apply = GetRecordMember(h, n.ModuleApply))
          return ApplyFunction(Simplify(newFUNCTION(apply, args), 1, state), evaluate, state);
      DAG name = procname != n.unknown ? procname : h;
      return newFUNCTION(name, evaluated());
    }
    case FOREIGN: {
      const ForeignDescriptor *d = DescriptorOf(h);
      if (d != nullptr && d->apply != nullptr) {
        if (!evaluate) return d->apply(h, args, procname);
        return d->apply(h, SimplifiedSequence(EvaluatedArguments(args, state), state), nullptr);
      }
      return Simplify(newFUNCTION(h, LookupFrameValue(args, state)), 1, state);
    }
    default:
      return Simplify(newFUNCTION(h, LookupFrameValue(args, state)), 1, state);
  }
}

// ---------------------------------------------------------------------------
// The series builtins
// ---------------------------------------------------------------------------

DAG EvalSeriesBuiltin(DAG arguments, int64_t code) { return SeriesBuiltinCore(arguments, (int)code); }

// ---------------------------------------------------------------------------
// Relations in sums and products
// ---------------------------------------------------------------------------

constexpr Word kNoRelationInsideBit = HeaderBit(41);

static bool IsRelation(DAG x) {
  if (!IsNode(x)) return false;
  DagTypeId t = HeaderType(x[0]);
  return t == EQUATION || t == INEQUAT || t == LESSEQ || t == LESSTHAN;
}

DAG SimplifyRelationArithmetic(DAG s) {
  if (s[0] & kNoRelationInsideBit) return s;
  for (Word i = 1; i < DagLength(s); i += 2)
    if (IsRelation(DagOp(s, i))) {
      _ThreadLocalData *state = CurrentThreadState();
      DAG args = ShallowCopyDag(s);
      args[0] = (args[0] & ~kTypeMask) | DagTypeBits(EXPSEQ);
      args = eval(args, nullptr, state);
      const char *routine = IsType(s, SUM) ? "relopsum" : "reloprod";
      return CallLibraryProc(routine, nullptr, "simpl/", args, "simpl");
    }
  // The node may be shared between threads: the flag is set atomically.
  std::atomic_ref<Word>(s[0]).fetch_or(kNoRelationInsideBit, std::memory_order_relaxed);
  return s;
}
