// Argument binding: one value checked (or coerced) against one typed
// parameter with the shared "invalid input" messages, and the whole binding
// of procedures with keyword parameters, defaults, the end-of-positional
// marker, seq, expects and depends types.
#include <cstring>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "eval/execution.h"
#include "parse/parse.h"
#include "types/types.h"

static const char kMsgPositional[] = "invalid input: %1 expects its %-2 argument, %3, to be of type %4, but received %5";
static const char kMsgTilde[] =
    "invalid input: %1 expects its %-2 argument, %3, to be coercible to the type %4, but received %5";
static const char kMsgKeywordValue[] =
    "invalid input: %1 expects value for keyword parameter %2 to be of type %3, but received %4";
static const char kMsgPositionalDefault[] =
    "invalid input: %1 expects default value for its %-2 parameter, %3, to be of type %4, but received %5";
static const char kMsgKeywordDefault[] =
    "invalid input: %1 expects default value for keyword parameter %2 to be of type %3, but received %4";
static const char kMsgKeywordEquation[] = "invalid input: %1 expects an equation for keyword parameter %2";
static const char kMsgPartialKeyword[] =
    "invalid input: %1 received keyword argument %2, which only partially matches the keyword parameters";
static const char kMsgTooMany[] =
    "invalid input: too many and/or wrong type of arguments passed to %1; first unused argument is %2";
static const char kCoercePrefix[] = "invalid input: %1 expects its %-2 argument, %3, to be ";
static const char kCoerceBlamePrefix[] = "invalid input: %1 expects its %-2 argument, %3, ";

// ---------------------------------------------------------------------------
// Parameters and their types
// ---------------------------------------------------------------------------

static DAG Declaration(DAG p) { return IsType(p, ASSIGN) ? DagOp(p, 1) : p; }
static DAG ParameterType(DAG p) {
  DAG d = Declaration(p);
  return IsType(d, DCOLON) ? DagOp(d, 2) : nullptr;
}
// The NAME of a parameter; a keyword parameter's first (canonical) name.
static DAG ParameterName(DAG p) {
  DAG d = Declaration(p);
  if (IsType(d, DCOLON)) d = DagOp(d, 1);
  if (IsType(d, LIST)) {
    DAG names = DagOp(d, 1);
    d = IsType(names, EXPSEQ) && DagLength(names) > 1 ? DagOp(names, 1) : names;
  }
  return d;
}
// The parameter shown in messages: a fresh copy of its NAME.
static DAG ShownParameter(DAG p) {
  DAG name = ParameterName(p);
  return IsType(name, NAME) ? newLocalName(DagText(name), nullptr, EmptyExpseq) : name;
}
static bool IsCallOf(DAG x, DAG name) { return IsType(x, FUNCTION) && DagOp(x, 1) == name; }
static DAG FirstArgument(DAG call) {
  DAG args = DagOp(call, 2);
  return IsType(args, EXPSEQ) ? (DagLength(args) > 1 ? DagOp(args, 1) : EmptyExpseq) : args;
}
static DAG CallArguments(DAG call) {
  DAG args = DagOp(call, 2);
  return IsType(args, EXPSEQ) ? args : new2(DagTypeBits(EXPSEQ), args);
}

static DAG DisplayName(DAG procname) {
  DAG x = GetModuleNameAttribute(procname);
  return (procname == ExecNames().moduleApply && x != nullptr) ? x : procname;
}

bool IsTildeType(DAG type) {
  DAG base = type;
  if (IsType(base, FUNCTION) || IsType(base, TABLEREF)) base = DagOp(base, 1);
  return IsType(base, NAME) && DagText(base)[0] == '~';
}

DAG StripTilde(DAG type) {
  if (!IsTildeType(type)) return type;
  if (IsType(type, NAME)) return naminstall(DagText(type) + 1);
  DAG stripped = naminstall(DagText(DagOp(type, 1)) + 1);
  return new3(type[0] & kTypeMask, stripped, DagOp(type, 2));
}

// ---------------------------------------------------------------------------
// Coercion
// ---------------------------------------------------------------------------

namespace {
struct CoercionCall {
  DAG procedure, value, extra;
};
DAG CallCoercion(DAG data) {
  CoercionCall *c = reinterpret_cast<CoercionCall *>(data);
  Word n = DagLength(c->extra);
  DAG args = NewExpseqOf(n);
  DagOp(args, 1) = c->value;
  for (Word i = 1; i < n; i++) DagOp(args, i + 1) = DagOp(c->extra, i);
  return CallProcedureSeq(c->procedure, Simplify(args, 1, CurrentThreadState()));
}

bool ParameterAccepts(DAG procedure, DAG v) {
  DAG params = DagOp(procedure, 1);
  if (!IsType(params, EXPSEQ) || DagLength(params) == 1) return true;
  DAG type = ParameterType(DagOp(params, 1));
  return type == nullptr || CheckType(v, type);
}

bool IsInlineCandidate(DAG procedure) {
  DAG params = DagOp(procedure, 1);
  if (!IsType(params, EXPSEQ) || DagLength(params) != 2) return false;
  Word options = ProcedureOptionWord(DagOp(procedure, 3));
  if (options & (kOptionRemember | kOptionCache)) return false;
  if (GetRememberTable(procedure) != EmptyExpseq) return false;
  DAG body = DagOp(procedure, 5);
  if (IsType(body, STATSEQ)) {
    if (DagLength(body) != 2) return false;
    body = DagOp(body, 1);
  }
  DagTypeId t = IsImmediate(body) ? INTPOS : DagType(body);
  return !(t >= ASSIGN && t <= USE) && !HasSubexpr(body, naminstall("if"));
}

// A trapped error of the coercion procedure is reported as the calling
// procedure's: element 1 becomes its procname and an argument error names
// the caller's position and parameter.
[[noreturn]] void ReaddressCoercionError(DAG procname, int64_t position, DAG parameter, _ThreadLocalData *state) {
  if (ProfileOption()) TraceKernelCall(0, "coercion", CurrentDepth(state));
  DAG last = ReadErrorName(state->lastexceptionName);
  if (IsType(last, EXPSEQ) && DagLength(last) >= 3) {
    DAG copy = ShallowCopyDag(last);
    DagOp(copy, 1) = procname;
    DAG message = DagOp(copy, 2);
    if (DagLength(copy) > 5 && IsType(message, STRING) &&
        strncmp(DagText(message), kCoercePrefix, strlen(kCoerceBlamePrefix)) == 0) {
      DagOp(copy, 3) = procname;
      DagOp(copy, 4) = ImmediateInt(position);
      DagOp(copy, 5) = parameter;
    }
    WriteErrorName(state->lastexceptionName, copy);
  }
  RethrowLastError();
}
}  // namespace

DAG CoerceParameterValue(DAG value, DAG type, DAG procname, DAG calledName, DAG parameter, int64_t position) {
  (void)calledName;
  _ThreadLocalData *state = CurrentThreadState();
  DAG alternatives = CallArguments(type);
  Word n = DagLength(alternatives);
  for (Word k = 1; k < n; k++) {
    DAG a = DagOp(alternatives, k);
    bool isProcedureLike = IsType(a, FUNCTION) || IsType(a, PROC) || (IsType(a, NAME) && !IsValidTypeExpr(a));
    if (IsImmediate(a) || IsType(a, DCOLON) || !isProcedureLike) {
      DAG t = IsType(a, DCOLON) ? DagOp(a, 2) : a;
      if (CheckType(value, t)) return value;
      continue;
    }
    DAG f = a, extra = EmptyExpseq;
    if (IsType(a, FUNCTION)) {
      f = DagOp(a, 1);
      extra = CallArguments(a);
    }
    DAG procedure = f;
    if (IsType(f, TABLEREF)) f = DagOp(f, 1);
    if (IsType(f, NAME)) procedure = EvalName(f, true, nullptr, state);
    if (!IsType(procedure, PROC)) return nullptr;
    if (!ParameterAccepts(procedure, value)) continue;
    DAG params = DagOp(procedure, 1);
    DAG body = DagOp(procedure, 5);
    if (IsType(params, EXPSEQ) && DagLength(params) > 1 && IsType(body, PARAM) && ReferenceIndex(body) == 1)
      return value == EmptyExpseq ? nullptr : value;
    if (extra == EmptyExpseq && IsInlineCandidate(procedure)) {
      DAG expression = IsType(body, STATSEQ) ? DagOp(body, 1) : body;
      DAG reference = NewReference(PARAM, 1);
      DAG substituted = Simplify(SubstituteExact(new2(DagTypeBits(EXPSEQ), new3(DagTypeBits(EQUATION), reference, value)), expression), 1, state);
      if (!HasLocalRefs(substituted)) {
        DAG v = eval(substituted, nullptr, state);
        return v == EmptyExpseq ? nullptr : v;
      }
    }
    CoercionCall call{procedure, value, extra};
    int failed = 0;
    DAG v = CallTrappingErrors(CallCoercion, reinterpret_cast<DAG>(&call), &failed);
    if (failed) ReaddressCoercionError(procname, position, parameter, state);
    return v == EmptyExpseq ? nullptr : v;
  }
  return nullptr;
}

DAG CoerceTildeParameterValue(DAG value, DAG type, DAG procname, DAG calledName, DAG parameter, int64_t position) {
  DAG stripped = StripTilde(type);
  if (IsType(stripped, FUNCTION)) stripped = new2(DagTypeBits(SET), new2(DagTypeBits(EXPSEQ), stripped));
  DAG coerce = newFUNCTION(ExecNames().coerce, new3(DagTypeBits(EXPSEQ), stripped, type));
  return CoerceParameterValue(value, coerce, procname, calledName, parameter, position);
}

// ---------------------------------------------------------------------------
// BindArguments
// ---------------------------------------------------------------------------

namespace {

// The type resolved in the callee's frame: its procedure is the called one
// while the type is looked up.
DAG ResolveParameterType(DAG type, DAG procedure, _ThreadLocalData *state) {
  ActivationRecord *a = ExecutingActivation(state);
  DAG saved = a->thisproc;
  a->thisproc = procedure;
  DAG resolved;
  try {
    resolved = LookupFrameValue(type, state);
  } catch (...) {
    a->thisproc = saved;
    throw;
  }
  a->thisproc = saved;
  return Simplify(resolved, 1, state);
}

bool PassesType(DAG v, DAG type, bool isSeq) {
  if (isSeq && IsType(v, EXPSEQ)) {
    for (Word i = 1; i < DagLength(v); i++)
      if (!CheckType(DagOp(v, i), type)) return false;
    return true;
  }
  return CheckType(v, type) != 0;
}

DAG ShownType(DAG type, bool isSeq) {
  if (isSeq) return newFUNCTION(ExecNames().seq, new2(DagTypeBits(EXPSEQ), type));
  if (IsType(type, SET)) {
    DAG elements = DagOp(type, 1);
    if (IsType(elements, EXPSEQ) && DagLength(elements) == 2) return DagOp(elements, 1);
  }
  return type;
}

DAG ShownValue(DAG v, DAG type) {
  if ((IsCallOf(type, ExecNames().evaln) || IsCallOf(type, ExecNames().name)) &&
      (IsType(v, NAME) || IsType(v, TABLEREF) || IsType(v, MEMBER)))
    return new3(DagTypeBits(ASSIGN), v, EvalOneLevel(v));
  return v;
}

[[noreturn]] void RaiseCoercionFailure(DAG procname, int64_t position, DAG parameter, DAG type, DAG v) {
  DAG alternatives = CallArguments(type);
  Word k = DagLength(alternatives) - 1;
  std::string message = kCoercePrefix;
  for (Word j = 1; j <= k; j++) {
    DAG a = DagOp(alternatives, j);
    if (j > 1) message += " or ";
    bool plainType = IsValidTypeExpr(a) && !IsType(a, PROC) && !IsType(a, FUNCTION);
    message += plainType ? "of type %" : "coercible via %";
    message += std::to_string(j + 3);
  }
  message += ", but received %" + std::to_string(k + 4);
  DAG sequence = NewExpseqOf(k + 5);
  DagOp(sequence, 1) = strinstall(message.c_str());
  DagOp(sequence, 2) = procname;
  DagOp(sequence, 3) = ImmediateInt(position);
  DagOp(sequence, 4) = parameter;
  for (Word j = 1; j <= k; j++) DagOp(sequence, 4 + j) = DagOp(alternatives, j);
  DagOp(sequence, k + 5) = v;
  KovraException(sequence, 1);
}

}  // namespace

DAG BindArguments(int64_t position, DAG parameters, DAG v, DAG procname, DAG calledName, CatchFrame *frame,
                  int32_t savedCount, int mode, DAG procedure) {
  if (v == EmptyExpseq && mode != 2) return nullptr;
  DAG p = DagOp(parameters, Word(position));
  DAG declaration = Declaration(p);
  if (!IsType(declaration, DCOLON)) return nullptr;
  _ThreadLocalData *state = CurrentThreadState();
  DAG type = DagOp(declaration, 2);
  // A value of the builtin type a parameter names (a simplified NAME, no
  // modifier) passes as below, without the general steps.
  if (mode != 1 && PassesBuiltinTypeName(v, type, state)) return nullptr;
  const ExecutionNames &n = ExecNames();
  bool isSeq = false;
  if (IsCallOf(type, n.expects)) {
    type = FirstArgument(type);
    if (mode == 1) mode = -1;
  }
  if (IsCallOf(type, n.seq)) {
    type = FirstArgument(type);
    isSeq = true;
  }
  if (IsCallOf(type, n.depends)) {
    type = Simplify(eval(FirstArgument(type), nullptr, state), 1, state);
  } else if (!IsImmediate(type) && !IsType(type, NAME)) {
    type = ResolveParameterType(type, procedure, state);
  }
  if (type == n.evaln || type == n.uneval || mode == 1) return nullptr;

  // The parameter as messages show it is made only where one may be shown.
  DAG parameter = nullptr;
  if (IsCallOf(type, n.coerce)) {
    if (isSeq) return v;
    parameter = ShownParameter(p);
    DAG r = CoerceParameterValue(v, type, procname, calledName, parameter, position);
    if (r != nullptr) return r;
  } else if (IsTildeType(type)) {
    if (isSeq) return v;
    parameter = ShownParameter(p);
    DAG r = CoerceTildeParameterValue(v, type, procname, calledName, parameter, position);
    if (r != nullptr) return r;
  } else {
    if (PassesType(v, Simplify(type, 1, state), isSeq)) return nullptr;
    parameter = ShownParameter(p);
  }

  // Failure: binding ran 19 levels deeper; a deferred binding makes the
  // caller's frame current before the message is raised.
  CurrentDepth(state) -= kProcedureDepth;
  if (ProfileOption()) TraceKernelCall(0, "binding", CurrentDepth(state));
  if (frame != nullptr) {
    RestoreContext(frame, state);
    state->ExpectedResultCount = savedCount;
  } else if (savedCount != -1) {
    PopAndRunErrorProc("");
  }
  DAG shownProcname = DisplayName(procname);
  switch (mode) {
    case 2:
      KernelException(kMsgKeywordValue, shownProcname, parameter, ShownType(type, isSeq), v);
    case 3:
      KernelException(kMsgPositionalDefault, shownProcname, ImmediateInt(position), parameter, ShownType(type, isSeq), v);
    case 4:
      KernelException(kMsgKeywordDefault, shownProcname, parameter, ShownType(type, isSeq), v);
    default:
      if (IsCallOf(type, n.coerce)) RaiseCoercionFailure(shownProcname, position, parameter, type, v);
      if (IsTildeType(type))
        KernelException(kMsgTilde, shownProcname, ImmediateInt(position), parameter, StripTilde(type), v);
      KernelException(kMsgPositional, shownProcname, ImmediateInt(position), parameter, ShownType(type, isSeq),
                      ShownValue(v, type));
  }
}

// ---------------------------------------------------------------------------
// BindKeywordArguments
// ---------------------------------------------------------------------------

namespace {

// The names a keyword parameter answers to.
DAG KeywordNames(DAG p) {
  DAG d = Declaration(p);
  if (IsType(d, DCOLON)) d = DagOp(d, 1);
  if (IsType(d, LIST)) return DagOp(d, 1);
  return new2(DagTypeBits(EXPSEQ), d);
}

bool HasDefault(DAG p) { return IsType(p, ASSIGN); }
bool IsMarker(DAG p) { return p == ExecNames().marker || (IsType(p, NAME) && strcmp(DagText(p), " $") == 0); }

std::string IndexText(DAG index) {
  if (IsImmediate(index)) return std::to_string(ImmediateValue(index));
  if (IsType(index, NAME)) return DagText(index);
  return std::string();
}

// How many of the keyword's names the parameter answers to (0 or 1 for a NAME
// keyword; for base[i1..ik] whether some "base[ij]" is one of its names).
bool ParameterMatches(DAG p, DAG keyword) {
  DAG names = KeywordNames(p);
  for (Word j = 1; j < DagLength(names); j++) {
    DAG name = DagOp(names, j);
    if (!IsType(name, NAME)) continue;
    if (IsType(keyword, NAME)) {
      if (strcmp(DagText(name), DagText(keyword)) == 0) return true;
      continue;
    }
    DAG base = DagOp(keyword, 1), indices = DagOp(keyword, 2);
    for (Word i = 1; i < DagLength(indices); i++) {
      std::string index = IndexText(DagOp(indices, i));
      if (index.empty()) continue;
      std::string spelled = std::string(DagText(base)) + "[" + index + "]";
      if (spelled == DagText(name)) return true;
    }
  }
  return false;
}

DAG KeywordOf(DAG argument) {
  DAG k = nullptr;
  if (IsType(argument, NAME) || IsType(argument, TABLEREF)) k = argument;
  else if (IsType(argument, EQUATION)) k = DagOp(argument, 1);
  if (k == nullptr) return nullptr;
  if (IsType(k, NAME)) return k;
  if (IsType(k, TABLEREF) && IsType(DagOp(k, 1), NAME) && IsType(DagOp(k, 2), EXPSEQ) && DagLength(DagOp(k, 2)) > 1)
    return k;
  return nullptr;
}

struct SavedBindingActivation {
  ActivationRecord *activation;
  DAG bound, procname, procedure;
  int32_t keywords;
};

void RestoreBindingActivation(const char *message, void *data) {
  (void)message;
  SavedBindingActivation *s = static_cast<SavedBindingActivation *>(data);
  s->activation->boundParameters = s->bound;
  s->activation->procname = s->procname;
  s->activation->thisproc = s->procedure;
  s->activation->optionCount = s->keywords;
}

bool TypeAccepts(DAG type, DAG value) { return type == nullptr || HasLocalRefs(type) || CheckType(value, type); }

bool DefaultNeedsNoCheck(DAG d, DAG value) {
  if (value == d) return true;
  if (IsType(d, UNEVAL) && DagOp(d, 1) == value) return true;
  if (value == EmptyExpseq && d == ExecNames().nullName) return true;
  if (IsType(d, MEMBER) && IsType(value, NAME) && DagOp(d, 2) == value) return true;
  return false;
}

}  // namespace

int64_t BindKeywordArguments(DAG procedure, DAG procname, DAG arguments, DAG calledName, int64_t npos, DAG *out,
                             _ThreadLocalData *state) {
  DAG parameters = DagOp(procedure, 1);
  int64_t count = int64_t(DagLength(parameters) - 1);
  int64_t a = count - npos;
  int64_t s = npos;
  if (s >= 1 && IsMarker(DagOp(parameters, Word(s)))) s--;
  while (s >= 1 && HasDefault(DagOp(parameters, Word(s)))) s--;

  Word nargs = DagLength(arguments) - 1;
  DAG bound = NewExpseqOf(Word(count) + nargs);
  for (Word i = 1; i <= Word(count) + nargs; i++) DagOp(bound, i) = nullptr;
  std::vector<bool> taken(nargs + 1, false);  // plain flags, no DAGs

  // Positional prefix of unevaluated parameters.
  Word prefix = 0;
  if (procedure[0] & HeaderBit(42)) {
    for (int64_t i = s; i >= 1; i--) {
      DAG type = ParameterType(DagOp(parameters, Word(i)));
      if (type != nullptr && GetUnevalParameterModifier(type, nullptr)) {
        prefix = Word(i);
        break;
      }
    }
    if (prefix > nargs) prefix = nargs;
    for (Word i = 1; i <= prefix; i++) {
      DagOp(bound, i) = DagOp(arguments, i);
      taken[i] = true;
    }
  }

  // Keyword matching.
  for (Word k = prefix + 1; k <= nargs && a > 0; k++) {
    DAG argument = DagOp(arguments, k);
    DAG keyword = KeywordOf(argument);
    if (keyword == nullptr) continue;
    Word wanted = IsType(keyword, TABLEREF) ? DagLength(DagOp(keyword, 2)) - 1 : 1;
    Word matched = 0;
    for (int64_t j = npos + 1; j <= count; j++) {
      DAG p = DagOp(parameters, Word(j));
      if (!ParameterMatches(p, keyword)) continue;
      DAG canonical = ParameterName(p);
      DAG equation;
      if (!IsType(argument, EQUATION)) {
        DAG type = ParameterType(p);
        if (type != nullptr && !HasLocalRefs(type) && !CheckType(ExecNames().trueName, type))
          KernelException(kMsgKeywordEquation, DisplayName(procname), ShownParameter(p));
        equation = new3(DagTypeBits(EQUATION), canonical, ExecNames().trueName);
      } else if (DagOp(argument, 1) != canonical) {
        equation = new3(DagTypeBits(EQUATION), canonical, DagOp(argument, 2));
      } else {
        equation = argument;
      }
      DagOp(bound, Word(j)) = equation;
      matched++;
      if (wanted == 1) break;
    }
    if (matched == 0) continue;
    if (matched < wanted) KernelException(kMsgPartialKeyword, DisplayName(procname), argument);
    taken[k] = true;
  }

  // Positional filling.
  CurrentDepth(state) += kProcedureDepth;
  Word position = prefix + 1;
  Word used = Word(count);
  for (Word k = prefix + 1; k <= nargs; k++) {
    if (taken[k]) continue;
    DAG argument = DagOp(arguments, k);
    bool placed = false;
    while (int64_t(position) <= npos) {
      DAG p = DagOp(parameters, position);
      if (IsMarker(p)) {
        CurrentDepth(state) -= kProcedureDepth;
        KernelException(kMsgTooMany, DisplayName(procname), argument);
      }
      DAG type = ParameterType(p);
      if (type != nullptr && IsCallOf(type, ExecNames().seq)) {
        DAG element = FirstArgument(type);
        if (TypeAccepts(element, argument)) {
          DAG collected = DagOp(bound, position);
          collected = collected == nullptr ? new2(DagTypeBits(EXPSEQ), argument) : Append2(ShallowCopyDag(collected), argument);
          DagOp(bound, position) = collected;
          placed = true;
          break;
        }
        if (DagOp(bound, position) == nullptr && !HasDefault(p)) DagOp(bound, position) = EmptyExpseq;
        position++;
        continue;
      }
      if (type != nullptr && HasDefault(p) && !IsCallOf(type, ExecNames().expects) && !TypeAccepts(type, argument)) {
        position++;
        continue;
      }
      DagOp(bound, position) = argument;
      position++;
      placed = true;
      break;
    }
    if (!placed) DagOp(bound, ++used) = argument;
  }
  CurrentDepth(state) -= kProcedureDepth;

  // Checks and defaults, in the order of the parameter record.
  ActivationRecord *activation = ExecutingActivation(state);
  SavedBindingActivation saved{activation, activation->boundParameters, activation->procname, activation->thisproc,
                               activation->optionCount};
  // The defaults are evaluated as in the callee: its bound values are in place.
  std::vector<bool> filled(size_t(count) + 1, false);
  for (Word i = 1; i <= Word(count); i++) filled[i] = DagOp(bound, i) != nullptr;
  for (Word i = 1; i <= used; i++)
    if (DagOp(bound, i) == nullptr) DagOp(bound, i) = EmptyExpseq;
  if (DagLength(bound) > used + 1) bound = ShrinkDag(bound, DagLength(bound), used + 1);
  activation->boundParameters = bound;
  activation->procname = procname;
  activation->thisproc = procedure;
  activation->optionCount = int32_t(a);
  PushErrorProc(RestoreBindingActivation, &saved, state);
  CurrentDepth(state) += kProcedureDepth;
  DAG record = DagOp(procedure, 9);
  Word orderWords = IsType(record, BINARY) ? DagLength(record) - 2 : 0;
  for (Word v = 1; v <= Word(count); v++) {
    Word j = orderWords >= Word(count) ? Word(record[1 + v]) : v;
    if (j < 1 || j > Word(count)) j = v;
    DAG p = DagOp(parameters, j);
    bool keyword = int64_t(j) > npos;
    DAG value = DagOp(bound, j);
    bool given = filled[j];
    if (keyword && IsType(value, EQUATION)) {
      DAG r = BindArguments(int64_t(j), parameters, DagOp(value, 2), procname, calledName, nullptr, -1, 2, procedure);
      if (r != nullptr) DagOp(bound, j) = Simplify(new3(DagTypeBits(EQUATION), DagOp(value, 1), r), 1, state);
      continue;
    }
    if (!keyword && given) {
      DAG r = BindArguments(int64_t(j), parameters, value, procname, calledName, nullptr, -1, HasDefault(p) ? 1 : 0,
                            procedure);
      if (r != nullptr) DagOp(bound, j) = r;
      continue;
    }
    if (keyword && given) continue;
    if (IsMarker(p) || !HasDefault(p)) {
      DagOp(bound, j) = EmptyExpseq;
      continue;
    }
    DAG d = DagOp(p, 2);
    DAG dv = UnwrapSingleton(Simplify(eval(d, nullptr, state), 1, state));
    if (!DefaultNeedsNoCheck(d, dv)) {
      DAG r = BindArguments(int64_t(j), parameters, dv, procname, calledName, nullptr, -1, keyword ? 4 : 3, procedure);
      if (r != nullptr) dv = r;
    }
    DagOp(bound, j) = keyword ? Simplify(new3(DagTypeBits(EQUATION), ParameterName(p), dv), 1, state) : dv;
  }
  if (DagLength(procedure) == 12 && DagOp(procedure, 11) != EmptyExpseq) LookupFrameValue(DagOp(procedure, 11), state);
  CurrentDepth(state) -= kProcedureDepth;
  PopErrorProc(state);
  RestoreBindingActivation("", &saved);
  *out = bound;
  return a;
}
