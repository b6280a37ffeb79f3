// Frame references resolved against the current activation: LOCAL, PARAM
// (with the special parameters nargs, args, procname, _rest ...) and LEXICAL
// nodes become what they denote, procedures become closures over the frame,
// and reference-free subexpressions are remembered for one resolution.
#include "eval/eval_internal.h"
#include "numbers/numbers.h"

static const char kMsgParamsNeedIndex[] = "_params may only be used with an index";
static const char kMsgParameterOutside[] = "parameter outside of procedure";
static const char kMsgInvalidKeyword[] = "invalid keyword expression";
static const char kMsgInvalidParameter[] = "invalid parameter expression";
static const char kMsgMissingArgument[] = "%^invalid input: %1 uses a %-2 argument, %3, which is missing";
static const char kMsgMissingTypedArgument[] =
    "%^invalid input: %1 uses a %-2 argument, %3 (of type %4), which is missing";
static const char kMsgLexicalOutOfContext[] = "LEXICAL out of context";
static const char kMsgLexicalLocal[] = "lexically scoped local out of context";
static const char kMsgLexicalParameter[] = "lexically scoped parameter out of context";

static inline int64_t RefIndex(DAG x) { return (int64_t)x[1]; }
static inline MemoCache *FrameMemo(_ThreadLocalData *state) { return &state->memo[kMemoFrames]; }

// CurrentEvalActivation, inline: every read of a local or a parameter passes here.
static inline ActivationRecord *FrameActivation(_ThreadLocalData *state) {
  CatchFrame *f = state->currentCatchFrame;
  return f != nullptr && f->activation != nullptr ? f->activation : &state->baseActivation;
}

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------

static int64_t SequenceCount(DAG s) { return IsType(s, EXPSEQ) ? (int64_t)DagLength(s) - 1 : 1; }

static bool IsEndMarker(DAG p) { return p == Names().endMarker || IsTextName(p, " $"); }

static DAG DeclaredParameter(DAG proc, int64_t i) {
  DAG params = DagOp(proc, kProcParameters);
  return IsType(params, EXPSEQ) && i >= 1 && i < (int64_t)DagLength(params) ? DagOp(params, i) : nullptr;
}

// _nparams: the positional count less a trailing end-of-positionals marker.
static int64_t PositionalParameterCount(DAG proc) {
  int64_t n = ProcPositionalCount(proc);
  if (n >= 1 && IsEndMarker(DeclaredParameter(proc, n))) n--;
  return n;
}

static DAG BoundSlice(DAG bound, int64_t from, int64_t to, _ThreadLocalData *state) {
  int64_t count = SequenceCount(bound);
  if (to > count) to = count;
  if (from > to) return EmptyExpseq;
  DAG s = newl2((Word)(to - from + 2), DagTypeBits(EXPSEQ));
  for (int64_t i = from; i <= to; i++) DagOp(s, i - from + 1) = DagOp(bound, i);
  return Simplify(s, 1, state);
}

DAG ActivationArguments(ActivationRecord *a, _ThreadLocalData *state) {
  DAG passed = a->passedArguments;
  if (!IsStackNode(passed)) return passed;
  DAG s = Simplify(passed, 1, state);
  if (a->boundParameters == passed) a->boundParameters = s;
  a->passedArguments = s;
  return s;
}

// The declared positional parameters of the frame's procedure; a frame with
// no procedure (a top-level evaluation of a peer's parameter node) has none.
static int64_t FramePositionalCount(const ActivationRecord *a) {
  return IsType(a->thisproc, PROC) ? ProcPositionalCount(a->thisproc) : 0;
}

static DAG RestOfArguments(ActivationRecord *a, _ThreadLocalData *state) {
  if (a->cachedRest != nullptr) return a->cachedRest;
  int64_t nk = FramePositionalCount(a) + a->optionCount;
  if (IsStackNode(a->boundParameters)) ActivationArguments(a, state);
  DAG bound = a->boundParameters;
  a->cachedRest = nk == 0 ? bound : BoundSlice(bound, nk + 1, SequenceCount(bound), state);
  return a->cachedRest;
}

static DAG OptionArguments(ActivationRecord *a, _ThreadLocalData *state) {
  if (a->cachedOptions != nullptr) return a->cachedOptions;
  int64_t n = ProcPositionalCount(a->thisproc);
  a->cachedOptions = BoundSlice(a->boundParameters, n + 1, n + a->optionCount, state);
  return a->cachedOptions;
}

static DAG UnassignedCopy(DAG name) {
  DAG copy = ShallowCopyDag(name);
  copy[0] &= ~kNameThreadLocalBit;
  DagOp(copy, 1) = nullptr;
  DagOp(copy, 2) = EmptyExpseq;
  return copy;
}

[[noreturn]] static void RaiseMissingArgument(ActivationRecord *a, int64_t i, DAG declared, _ThreadLocalData *state) {
  if (IsType(declared, NAME)) KernelException(kMsgMissingArgument, a->procname, Newint(i), UnassignedCopy(declared));
  DAG name = IsType(DagOp(declared, 1), NAME) ? UnassignedCopy(DagOp(declared, 1)) : DagOp(declared, 1);
  DAG type = DagOp(declared, 2);
  const EvalNames &n = Names();
  if (IsType(type, FUNCTION) && DagOp(type, 1) == n.depends && DagLength(DagOp(type, 2)) == 2) {
    DAG argument = eval(DagOp(DagOp(type, 2), 1), nullptr, state);
    type = newFUNCTION(n.depends, new2(DagTypeBits(EXPSEQ), argument));
  }
  type = LookupFrameValue(type, state);
  KernelException(kMsgMissingTypedArgument, a->procname, Newint(i), name, type);
}

static DAG MissingParameter(ActivationRecord *a, int64_t i, int64_t n, _ThreadLocalData *state) {
  DAG proc = a->thisproc;
  DAG declared = DeclaredParameter(proc, i);
  if (i == n && IsEndMarker(declared)) KernelException(kMsgInvalidParameter);
  if (IsType(declared, NAME)) RaiseMissingArgument(a, i, declared, state);
  if (IsType(declared, DCOLON)) {
    DAG type = DagOp(declared, 2);
    if (IsType(type, FUNCTION) && DagOp(type, 1) == Names().seq && DagLength(DagOp(type, 2)) == 2)
      return EmptyExpseq;
    RaiseMissingArgument(a, i, declared, state);
  }
  return EmptyExpseq;
}

static DAG SpecialParameter(int64_t i, ActivationRecord *a, _ThreadLocalData *state) {
  switch (i) {
    case 0:
      return Newint(SequenceCount(a->passedArguments));
    case -1:
      return ActivationArguments(a, state);
    case -2: {
      DAG p = a->procname;
      if (IsType(p, NAME) && IsTextName(p, "ModuleApply")) {
        DAG m = GetModuleNameAttribute(p);
        if (m != nullptr) return m;
      }
      return p;
    }
    case -3:
      return a->expectedResults != 0 ? Newint(a->expectedResults) : Names().undefined;
    case -4:
      KernelException(kMsgParamsNeedIndex);
    case -5:
      return Newint(IsType(a->thisproc, PROC) ? PositionalParameterCount(a->thisproc) : 0);
    case -6:
      return RestOfArguments(a, state);
    case -7:
      return Newint(SequenceCount(a->boundParameters) - FramePositionalCount(a) - a->optionCount);
    case -8:
      return OptionArguments(a, state);
    case -9:
      return Newint(a->optionCount);
    case -10:
      return a->thisproc;
    case -11:
      return (DAG)state->applierScratch[0];
    case -12:
      return (DAG)state->applierScratch[1];
    default:
      return EmptyExpseq;
  }
}

static DAG ResolveParameter(DAG x, _ThreadLocalData *state) {
  ActivationRecord *a = FrameActivation(state);
  int64_t i = RefIndex(x);
  if (i <= 0) return SpecialParameter(i, a, state);
  DAG bound = a->boundParameters;
  int64_t length = IsNode(bound) ? (int64_t)DagLength(bound) : 0;
  if (!IsType(a->thisproc, PROC)) {
    if (i >= length) KernelException(kMsgParameterOutside);
    return DagOp(bound, i);
  }
  int64_t n = ProcPositionalCount(a->thisproc);
  if (i > n) {
    if (i > n + a->optionCount || i >= length) KernelException(kMsgInvalidKeyword);
    DAG equation = DagOp(bound, i);
    return IsType(equation, EQUATION) ? DagOp(equation, 2) : equation;
  }
  if (i < length) {
    DAG v = DagOp(bound, i);
    if (v != EmptyExpseq) return v;
  }
  return MissingParameter(a, i, n, state);
}

// ---------------------------------------------------------------------------
// Locals and lexicals
// ---------------------------------------------------------------------------

static inline DAG RawLocal(DAG x, _ThreadLocalData *state) {
  ActivationRecord *a = FrameActivation(state);
  int64_t i = RefIndex(x);
  DAG locals = a->locals;
  if (!IsNode(locals) || i < 1 || i >= (int64_t)DagLength(locals)) KernelException(kMsgLexicalLocal);
  return DagOp(locals, i);
}

static DAG RawLexical(DAG x, _ThreadLocalData *state) {
  DAG proc = CurrentEvalActivation(state)->thisproc;
  if (!IsType(proc, PROC) && !IsType(proc, MODDEF)) KernelException(kMsgLexicalOutOfContext);
  DAG table = DagOp(proc, kProcLexicals);
  int64_t length = IsNode(table) ? (int64_t)DagLength(table) : 0;
  int64_t i = RefIndex(x);
  if (i >= 1) {
    if (2 * i >= length) KernelException(kMsgLexicalLocal);
    return DagOp(table, 2 * i);
  }
  if (-2 * i >= length) KernelException(kMsgLexicalParameter);
  return DagOp(table, -2 * i);
}

static inline DAG NameOfEntry(DAG entry) { return IsType(entry, DCOLON) ? DagOp(entry, 1) : entry; }

DAG LookupLocalOrLexical(DAG x, _ThreadLocalData *state) {
  if (IsType(x, LOCAL)) return RawLocal(x, state);
  if (IsType(x, LEXICAL)) return RawLexical(x, state);
  return LookupFrameValue(x, state);
}

// ---------------------------------------------------------------------------
// The resolver
// ---------------------------------------------------------------------------

template <bool Keep>
static DAG Resolve(DAG x, _ThreadLocalData *state);

// A closure: the procedure's lexical table with every reference replaced by
// the variable it captures in the current frame.
template <bool Keep>
static DAG CloseOver(DAG p, Word tableWord, _ThreadLocalData *state) {
  DAG table = DagOp(p, tableWord);
  if (!IsNode(table) || !IsType(table, EXPSEQ)) return p;
  DAG copy = nullptr, copiedTable = nullptr;
  for (Word j = 2; j < DagLength(table); j += 2) {
    DAG ref = DagOp(table, j);
    if (!IsNode(ref)) continue;
    DagTypeId t = HeaderType(ref[0]);
    if (t != LOCAL && t != PARAM && t != LEXICAL) continue;
    if (copy == nullptr) {
      // The closure keeps the procedure's own flags, but is simplified anew.
      copy = ShallowCopyDag(p);
      copy[0] |= p[0] & kTypeFlagsMask;
      copiedTable = ShallowCopyDag(table);
      DagOp(copy, tableWord) = copiedTable;
    }
    DAG r = t == LOCAL ? RawLocal(ref, state) : t == LEXICAL ? RawLexical(ref, state) : ResolveParameter(ref, state);
    r = Simplify(r, 0, state);
    if (IsType(r, MODULE) && DagOp(table, j - 1) == Names().thismoduledefinition) r = DagOp(r, 2);
    DagOp(copiedTable, j) = r;
  }
  return copy != nullptr ? copy : p;
}

template <bool Keep>
static DAG ResolveOperands(DAG x, Word first, Word step, Word from, _ThreadLocalData *state) {
  DAG copy = nullptr;
  Word length = DagLength(x);
  for (Word i = from; i < length; i += step) {
    DAG operand = DagOp(x, i);
    if (operand == nullptr) continue;
    DAG r = Resolve<Keep>(operand, state);
    if (r == operand) continue;
    if (copy == nullptr) copy = ShallowCopyDag(x);
    DagOp(copy, i) = r;
  }
  (void)first;
  return copy != nullptr ? copy : x;
}

template <bool Keep>
static DAG ResolveAllOperands(DAG x, _ThreadLocalData *state) {
  DAG copy = nullptr;
  for (Word i = DagLength(x); i-- > 1;) {
    DAG operand = DagOp(x, i);
    if (operand == nullptr) continue;
    DAG r = Resolve<Keep>(operand, state);
    if (r == operand) continue;
    if (copy == nullptr) copy = ShallowCopyDag(x);
    DagOp(copy, i) = r;
  }
  return copy != nullptr ? copy : x;
}

template <bool Keep>
static DAG ResolveWord(DAG x, Word w, _ThreadLocalData *state) {
  DAG operand = DagOp(x, w);
  if (operand == nullptr) return x;
  DAG r = Resolve<Keep>(operand, state);
  if (r == operand) return x;
  DAG copy = ShallowCopyDag(x);
  DagOp(copy, w) = r;
  return copy;
}

template <bool Keep>
static DAG ResolveOther(DAG x, DagTypeId t, _ThreadLocalData *state) {
  MemoCache *memo = FrameMemo(state);
  if (Word *hit = LookupMemo(memo, (Word)x)) return (DAG)*hit;
  GuardEvalDepth(state);
  DAG r;
  switch (t) {
    case POLY:
      r = ResolveWord<Keep>(x, 1, state);
      break;
    case SERIES: {
      r = ResolveWord<Keep>(x, 1, state);
      DAG rest = ResolveOperands<Keep>(r, 2, 2, 2, state);
      r = rest;
      break;
    }
    case SDPOLY: {
      DAG vars = DagOp(x, 1);
      Word v = IsType(vars, EXPSEQ) ? DagLength(vars) - 1 : 1;
      r = x;
      for (Word w = 1; w <= 3 && w < DagLength(r); w++) r = ResolveWord<Keep>(r, w, state);
      r = ResolveOperands<Keep>(r, 4, v + 1, 4, state);
      break;
    }
    case BINARY:
    case HASH:
    case HASHTAB:
    case GARBAGE:
    case CONTROL:
    case DEBUG:
    case CHECKER_PRIVATE:
      r = x;
      break;
    default:
      r = ResolveAllOperands<Keep>(x, state);
      break;
  }
  *StoreMemo(memo, (Word)r) = (Word)r;
  return r;
}

template <bool Keep>
static DAG Resolve(DAG x, _ThreadLocalData *state) {
  if (!IsNode(x)) return x;
  DagTypeId t = HeaderType(x[0]);
  switch (t) {
    case INTNEG: case INTPOS: case RATIONAL: case FLOAT: case HFLOAT: case COMPLEX: case STRING:
    case TABLE: case RTABLE: case FOREIGN:
      return x;
    case NAME: {
      if (DagText(x)[0] != '%') return x;
      const EvalNames &n = Names();
      if (x == n.percent1 || x == n.percent2 || x == n.percent3) return EvalName(x, false, nullptr, state);
      return x;
    }
    case MEMBER:
      if (Keep) {
        DAG module = DagOp(x, 1);
        DAG r = Resolve<true>(module, state);
        if (r == module) return x;
        return Simplify(new3(DagTypeBits(MEMBER), r, DagOp(x, 2)), 1, state);
      }
      return EvalToName(x);
    case LOCAL:
      return NameOfEntry(RawLocal(x, state));
    case PARAM:
      return ResolveParameter(x, state);
    case LEXICAL:
      // A captured local may be declared with a type; a captured parameter
      // is its value, which may be a name::type given as the argument.
      return RefIndex(x) >= 1 ? NameOfEntry(RawLexical(x, state)) : RawLexical(x, state);
    case PROC:
      return CloseOver<Keep>(x, kProcLexicals, state);
    case MODDEF:
      return CloseOver<Keep>(ResolveWord<Keep>(x, kModdefName, state), kProcLexicals, state);
    case MODULE:
      return ResolveWord<Keep>(x, 2, state);
    case ZPPOLY:
      return ResolveWord<Keep>(x, 1, state);
    default:
      return ResolveOther<Keep>(x, t, state);
  }
}

DAG ResolveFrameReferences(DAG x, bool keepMembers, _ThreadLocalData *state) {
  return keepMembers ? Resolve<true>(x, state) : Resolve<false>(x, state);
}

DAG LookupFrameValue(DAG x, _ThreadLocalData *state) {
  if (!IsNode(x)) return x;
  // A single reference needs no memo: answered straight from the frame.
  switch (HeaderType(x[0])) {
    case LOCAL:
      return NameOfEntry(RawLocal(x, state));
    case PARAM:
      return ResolveParameter(x, state);
    default:
      break;
  }
  InvalidateMemoCache(FrameMemo(state));
  return Resolve<false>(x, state);
}

DAG EvalFrameValueForLoop(DAG x, _ThreadLocalData *state) {
  if (!IsNode(x)) return x;
  InvalidateMemoCache(FrameMemo(state));
  return Resolve<true>(x, state);
}
