// Procedure definitions: the one-time processing of a parsed PROC into its
// final form (options, parameters, declarations, name binding, locals,
// globals, body), and the parameter-modifier queries the binders share.
#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <vector>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "parse/parse.h"
#include "simplify/simplify.h"

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

static const char kMsgReservedParameter[] = "cannot use reserved name `%1` in a parameter declaration";
static const char kMsgKeywordInOperator[] = "keyword parameters cannot be used in functional operators";
static const char kMsgMarkerInOperator[] = "end-of-parameters marker cannot be used in functional operators";
static const char kMsgExpectedInOperator[] = "expected parameters cannot be used in functional operators";
static const char kMsgOptionalInOperator[] = "optional parameters cannot be used in functional operators";
static const char kMsgRequiredAfterOptional[] = "required parameter `%1` cannot appear after optional or expected parameters";
static const char kMsgOptionalModifier[] = "optional parameter `%1` cannot use `%2` modifier";
static const char kMsgModifierAfterSeq[] = "parameter `%1` with `%2` modifier cannot appear after one using `seq` modifier";
static const char kMsgKeywordModifier[] = "keyword parameter `%1` cannot use `%2` modifier";
static const char kWarnKeywordExpects[] = "`%1` modifier has no effect for keyword parameter `%2`";
static const char kWarnRequiredExpects[] = "`%1` modifier is redundant for required parameter `%2`";
static const char kMsgBadParameter[] = "symbol or symbol::type or symbol:=expression expected in parameter list";
static const char kMsgParameterIsLocal[] = "parameter and local `%1` have the same name";
static const char kMsgParameterIsGlobal[] = "parameter and global `%1` have the same name";
static const char kMsgParameterTwice[] = "parameter `%1` is declared more than once";
static const char kWarnImaginaryParameter[] = "imaginary unit `%1` used as a parameter name";
static const char kMsgEnvironmentParameter[] = "cannot use environment variable `%1` as a parameter";
static const char kMsgModifierArity[] = "`%1` modifier requires exactly one argument for parameter `%2`";
static const char kMsgModifierTwice[] = "only one instance of `%1` can be used for parameter `%2`";
static const char kMsgExpectsAndSeq[] = "`expects` and `seq` cannot be used together for parameter `%1`";
static const char kMsgUnevalInside[] = "`%1` cannot be used within `%2` modifier for parameter `%3`";
static const char kMsgDependsArity[] = "`depends` modifier requires exactly one argument for parameter `%1`";
static const char kMsgUnevalInDepends[] = "`uneval` cannot be used within `depends` modifier for parameter `%1`";
static const char kMsgEvalnInDepends[] = "unqualified `evaln` cannot be used within `depends` modifier for parameter `%1`";
static const char kMsgBadLocal[] = "symbol or symbol::type expected in local list";
static const char kMsgLocalTwice[] = "local `%1` is declared more than once";
static const char kMsgLocalIsGlobal[] = "local and global `%1` have the same name";
static const char kWarnImaginaryLocal[] = "imaginary unit `%1` used as a local variable";
static const char kMsgEnvironmentLocal[] = "cannot use environment variable `%1` as a local variable";
static const char kMsgReservedLocal[] = "cannot use reserved name `%1` as a local variable";
static const char kMsgBadGlobal[] = "symbol expected in global list";
static const char kMsgGlobalTwice[] = "global `%1` is declared more than once";
static const char kMsgPercentGlobal[] = "cannot use environment variable `%1` as a global variable";
static const char kWarnEnvironmentGlobal[] = "environment variable `%1` declared as a global variable";
static const char kMsgReservedGlobal[] = "cannot use reserved name `%1` as a global variable";

constexpr int kCheckWarningLevel = 2;
// Declaration kinds of DeclareVariables.
constexpr int64_t kDeclareGlobals = -7;
constexpr int64_t kDeclareLocals = -2;
// ProcessStatementDeclarations flag: the top level of a body, where `_export` is allowed.
constexpr int kBodyTopLevel = 2;
// Buckets of a definition's declaration table.
constexpr Word kDeclarationTableBuckets = 32;

// PROC header flags.
constexpr Word kGeneralBinderBit = HeaderBit(41);
constexpr Word kUnevalArgumentBit = HeaderBit(42);
constexpr Word kProcessedBit = HeaderBit(49);
// LIST header flag: a body left as it is.
constexpr Word kKeptBodyBit = HeaderBit(41);

enum ProcOperand : Word {
  kParams = 1, kLocals = 2, kOptions = 3, kRemember = 4, kBody = 5, kDescription = 6, kGlobals = 7,
  kLexicals = 8, kParamCount = 9, kLineInfo = 10, kReturnType = 11,
};

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

static Word Count(DAG s) { return IsType(s, EXPSEQ) ? DagLength(s) - 1 : (s == nullptr ? 0 : 1); }
static DAG At(DAG s, Word i) { return IsType(s, EXPSEQ) ? DagOp(s, i) : s; }

static bool IsCallNamed(DAG x, const char *name) {
  return IsType(x, FUNCTION) && IsType(DagOp(x, 1), NAME) && std::strcmp(DagText(DagOp(x, 1)), name) == 0;
}
static DAG CallArgs(DAG call) { return DagLength(call) > 2 ? DagOp(call, 2) : EmptyExpseq; }
static bool IsNamed(DAG x, const char *name) { return IsType(x, NAME) && std::strcmp(DagText(x), name) == 0; }

static bool HasReturnType(DAG p) { return DagLength(p) > kReturnType; }

// Whether x occurs in e (by identity), not looking into definitions when
// noDefinitions is set.
static bool ContainsNode(DAG e, DAG x, bool noDefinitions) {
  if (e == x) return true;
  if (!IsNode(e)) return false;
  DagTypeId t = HeaderType(e[0]);
  if (t == NAME || t == STRING || t == INTPOS || t == INTNEG || t == BINARY || t == HASHTAB || t == HASH ||
      t == FLOAT || t == HFLOAT || t == LOCAL || t == PARAM || t == LEXICAL || t == RTABLE || t == FOREIGN)
    return false;
  if (noDefinitions && (t == PROC || t == MODDEF)) return false;
  for (Word i = 1; i < DagLength(e); i++)
    if (ContainsNode(DagOp(e, i), x, noDefinitions)) return true;
  return false;
}

static bool ContainsTypeOf(DAG e, DagTypeId wanted) {
  if (!IsNode(e)) return false;
  DagTypeId t = HeaderType(e[0]);
  if (t == wanted) return true;
  if (t == NAME || t == STRING || t == INTPOS || t == INTNEG || t == BINARY || t == HASHTAB || t == HASH ||
      t == FLOAT || t == HFLOAT || t == LOCAL || t == PARAM || t == LEXICAL || t == RTABLE || t == FOREIGN)
    return false;
  for (Word i = 1; i < DagLength(e); i++)
    if (ContainsTypeOf(DagOp(e, i), wanted)) return true;
  return false;
}

static DAG EndOfParametersMarker() { return naminstall(" $"); }

int64_t PositionalParameterCount(DAG proc) {
  DAG count = DagOp(proc, kParamCount);
  return IsType(count, BINARY) && DagLength(count) > 1 ? int64_t(count[1]) : int64_t(Count(DagOp(proc, kParams)));
}

// The declaration of a parameter (the left side of a default) and its parts.
static DAG ParameterDeclaration(DAG x) { return IsType(x, ASSIGN) ? DagOp(x, 1) : x; }
static DAG ParameterType(DAG x) {
  DAG d = ParameterDeclaration(x);
  return IsType(d, DCOLON) ? DagOp(d, 2) : nullptr;
}
static DAG ParameterName(DAG x) {
  DAG d = ParameterDeclaration(x);
  if (IsType(d, DCOLON)) d = DagOp(d, 1);
  if (IsType(d, LIST) && Count(DagOp(d, 1)) > 0) d = At(DagOp(d, 1), 1);
  return d;
}

static bool IsOneArgumentCall(DAG x, const char *name) { return IsCallNamed(x, name) && Count(CallArgs(x)) == 1; }

bool GetUnevalParameterModifier(DAG type, DAG *modifier) {
  DAG found = nullptr;
  if (IsNamed(type, "uneval") || IsNamed(type, "evaln"))
    found = type;
  else if (IsCallNamed(type, "evaln"))
    found = naminstall("evaln");
  else if (IsOneArgumentCall(type, "depends") && IsCallNamed(At(CallArgs(type), 1), "evaln"))
    found = naminstall("evaln");
  if (found != nullptr && modifier != nullptr) *modifier = found;
  return found != nullptr;
}

void RecomputeParameterFlags(DAG proc) {
  DAG params = DagOp(proc, kParams);
  Word flags = 0;
  for (Word i = 1; i <= Count(params); i++) {
    DAG x = At(params, i);
    DAG type = ParameterType(x);
    if (x == EndOfParametersMarker() || IsType(x, ASSIGN) ||
        (type != nullptr && (IsOneArgumentCall(type, "expects") || IsOneArgumentCall(type, "seq") ||
                             IsOneArgumentCall(type, "depends"))))
      flags |= kGeneralBinderBit;
    else if (type != nullptr && !(flags & kGeneralBinderBit) &&
             (ContainsTypeOf(type, LEXICAL) || ContainsTypeOf(type, PROC) || ContainsTypeOf(type, MODDEF)))
      flags |= kGeneralBinderBit;
    if (type != nullptr && GetUnevalParameterModifier(type, nullptr)) flags |= kUnevalArgumentBit;
  }
  proc[0] = (proc[0] & ~(kGeneralBinderBit | kUnevalArgumentBit)) | flags;
}

bool CompareKeywordParameterNames(DAG a, DAG b) {
  const unsigned char *x = reinterpret_cast<const unsigned char *>(DagText(a));
  const unsigned char *y = reinterpret_cast<const unsigned char *>(DagText(b));
  while (*x != 0 && *x == *y) x++, y++;
  return *x <= *y;
}

// The name a parameter or keyword declaration sorts and reports by.
static DAG KeywordName(DAG x) {
  DAG n = ParameterName(x);
  return IsType(n, NAME) ? n : naminstall("");
}

// ---------------------------------------------------------------------------
// The processing state restored on every way out
// ---------------------------------------------------------------------------

namespace {

// A failed definition is put back as it was written: a half-processed PROC
// (locals no longer in their LIST) would skip declarations and binding when
// it is simplified again. The parts rewritten in place are fresh copies, so
// restoring the PROC's own words suffices.
struct DefinitionUndo {
  DAG proc;
  DAG saved;  // a word-for-word copy of the PROC, a root while it is on the stack
  Word header;
  _ThreadLocalData *state;
  BindingFrame *bindingList;
  Word insideSet;
  uint8_t statementLevel;
  bool committed = false;

  DefinitionUndo(DAG p, _ThreadLocalData *s)
      : proc(p), saved(ShallowCopyDag(p)), header(p[0]), state(s), bindingList(s->BindingList),
        insideSet(s->InsideSet), statementLevel(s->StatementLevel) {}
  ~DefinitionUndo() {
    state->BindingList = bindingList;
    state->InsideSet = insideSet;
    state->StatementLevel = statementLevel;
    if (committed) return;
    for (Word i = 1; i < DagLength(saved) && i < DagLength(proc); i++) proc[i] = saved[i];
    proc[0] = header;
  }
  DefinitionUndo(const DefinitionUndo &) = delete;
  DefinitionUndo &operator=(const DefinitionUndo &) = delete;
};

// The simplifier mark of a procedure body, popped on every way out.
struct BodyMark {
  _ThreadLocalData *state;
  explicit BodyMark(_ThreadLocalData *s) : state(s) { PushSimplifierMark(kProcedureBarrier, s); }
  ~BodyMark() { PopSimplifierMark(kProcedureBarrier, state); }
};

// A private copy of a raw sequence (and of the LIST around locals) so that
// in-place rewriting never reaches the parsed original.
DAG OwnSequence(DAG x) {
  if (!IsNode(x) || IsSimplified(x)) return x;
  if (IsType(x, LIST)) {
    DAG list = ShallowCopyDag(x);
    DagOp(list, 1) = OwnSequence(DagOp(list, 1));
    return list;
  }
  if (!IsType(x, EXPSEQ)) return x;
  DAG copy = ShallowCopyDag(x);
  for (Word i = 1; i < DagLength(copy); i++) {
    DAG e = DagOp(copy, i);
    if (IsNode(e) && !IsSimplified(e) && (IsType(e, ASSIGN) || IsType(e, DCOLON) || IsType(e, SET))) {
      e = ShallowCopyDag(e);
      if (IsType(e, ASSIGN) && IsType(DagOp(e, 1), DCOLON) && !IsSimplified(DagOp(e, 1)))
        DagOp(e, 1) = ShallowCopyDag(DagOp(e, 1));
      if (IsType(e, SET)) DagOp(e, 1) = OwnSequence(DagOp(e, 1));
      DagOp(copy, i) = e;
    }
  }
  return copy;
}

// A node that may be shared is copied before one of its words changes.
DAG Writable(DAG x) { return IsNode(x) && IsSimplified(x) ? ShallowCopyDag(x) : x; }

DAG SimplifyNoScope(DAG x, Word s, _ThreadLocalData *state) { return SimplifyInScope(x, 0, s, state); }

bool HasOptionName(DAG options, const char *name) {
  DAG installed = naminstall(name);
  for (Word i = 1; i <= Count(options); i++)
    if (At(options, i) == installed) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Parameters (step 7: the written order and modifiers)
// ---------------------------------------------------------------------------

void CheckParameterOrder(DAG p, DAG *keywords) {
  DAG params = DagOp(p, kParams);
  Word word = ProcedureOptionWord(DagOp(p, kOptions));
  bool isOperator = word & kOptionOperator;
  bool optionalSeen = false, seqSeen = false;
  for (Word i = 1; i <= Count(params); i++) {
    DAG x = At(params, i);
    if (IsType(x, SET)) {
      if (isOperator) KernelException(kMsgKeywordInOperator);
      DAG group = DagOp(x, 1);
      for (Word k = 1; k <= Count(group); k++) {
        DAG g = At(group, k);
        if (IsType(g, EXPSEQ)) {
          for (Word m = 1; m < DagLength(g); m++) *keywords = Append2(*keywords, DagOp(g, m));
        } else {
          *keywords = Append2(*keywords, g);
        }
      }
      DagOp(params, i) = EmptyExpseq;
      continue;
    }
    if (x == EndOfParametersMarker()) {
      if (isOperator) KernelException(kMsgMarkerInOperator);
      continue;
    }
    bool hasDefault = IsType(x, ASSIGN);
    DAG type = ParameterType(x);
    if (!optionalSeen) {
      if (hasDefault) {
        if (isOperator) KernelException(IsCallNamed(type, "expects") ? kMsgExpectedInOperator : kMsgOptionalInOperator);
        optionalSeen = true;
      }
    } else if (!hasDefault) {
      KernelException(kMsgRequiredAfterOptional, ParameterName(x));
    }
    if (type != nullptr) {
      DAG modifier = nullptr;
      if (GetUnevalParameterModifier(type, &modifier)) {
        if (hasDefault) KernelException(kMsgOptionalModifier, ParameterName(x), modifier);
        if (seqSeen) KernelException(kMsgModifierAfterSeq, ParameterName(x), modifier);
      }
      if (IsCallNamed(type, "seq")) seqSeen = true;
    }
  }
}

// Passes a declaration's type and default through the lexical registration
// and simplifies them.
DAG RegisterDeclaration(DAG x, DAG p, Word s, _ThreadLocalData *state) {
  if (IsType(x, ASSIGN)) {
    x = Writable(x);
    DagOp(x, 1) = RegisterDeclaration(DagOp(x, 1), p, s, state);
    DagOp(x, 2) = Simplify(RegisterLexicalNames(DagOp(x, 2), p, 0), s, state);
    return x;
  }
  if (IsType(x, DCOLON)) {
    x = Writable(x);
    DagOp(x, 2) = Simplify(RegisterLexicalNames(DagOp(x, 2), p, 0), s, state);
  }
  return x;
}

void ProcessParameterList(DAG p, DAG name, Word s, _ThreadLocalData *state) {
  DAG params = DagOp(p, kParams);
  for (int64_t i = 0;; i++) {
    DAG reserved = ReservedNameAt(i);
    if (reserved == nullptr) break;
    if (ContainsNode(params, reserved, true)) KernelExceptionWithLineInfo(p, p, kMsgReservedParameter, reserved);
  }
  DAG keywords = new1(DagTypeBits(EXPSEQ));
  CheckParameterOrder(p, &keywords);
  if (DagLength(keywords) > 1) {
    std::vector<DAG> sorted;  // a reordering of keywords, which holds them
    for (Word k = 1; k < DagLength(keywords); k++) sorted.push_back(DagOp(keywords, k));
    std::stable_sort(sorted.begin(), sorted.end(), [](DAG a, DAG b) {
      DAG x = KeywordName(a), y = KeywordName(b);
      return CompareKeywordParameterNames(x, y) && std::strcmp(DagText(x), DagText(y)) != 0;
    });
    for (size_t k = 0; k < sorted.size(); k++) {
      DAG type = ParameterType(sorted[k]);
      DAG modifier = nullptr;
      if (type != nullptr && GetUnevalParameterModifier(type, &modifier))
        KernelException(kMsgKeywordModifier, KeywordName(sorted[k]), modifier);
      DagOp(keywords, k + 1) = sorted[k];
    }
  }
  for (Word i = 1; i <= Count(params); i++)
    if (IsNode(DagOp(params, i))) DagOp(params, i) = RegisterDeclaration(DagOp(params, i), p, s, state);
  for (Word i = 1; i < DagLength(keywords); i++)
    DagOp(keywords, i) = RegisterDeclaration(DagOp(keywords, i), p, s, state);
  // The empty slots of the keyword groups vanish; the sorted keywords follow.
  DAG joined = new1(DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= Count(params); i++)
    if (DagOp(params, i) != EmptyExpseq) joined = Append2(joined, DagOp(params, i));
  for (Word i = 1; i < DagLength(keywords); i++) joined = Append2(joined, DagOp(keywords, i));
  // Types and defaults are simplified above; what is left are the declared
  // names, which no binding may replace (a parameter spelled like the
  // imaginary unit stays a name and shadows it).
  DagOp(p, kParams) = SimplifyNoScope(joined, s, state);
  if (Count(DagOp(p, kParams)) > 0) {
    // The definition being processed stays this node (the scope records and
    // the undo record hold it): a rebuilt PROC's words are taken over.
    DAG checked = CheckParameterDependencies(p, name, 1);
    if (checked != p && IsType(checked, PROC) && DagLength(checked) == DagLength(p))
      for (Word i = 1; i < DagLength(p); i++) p[i] = checked[i];
  }
  params = DagOp(p, kParams);
  int64_t positional = PositionalParameterCount(p);
  for (Word i = 1; i <= Count(params); i++) {
    DAG x = At(params, i);
    DAG type = ParameterType(x);
    if (type == nullptr) continue;
    bool keyword = int64_t(i) > positional;
    if (keyword && IsType(x, ASSIGN) && IsCallNamed(type, "seq"))
      KernelException(kMsgKeywordModifier, KeywordName(x), naminstall("seq"));
    if (IsCallNamed(type, "expects")) {
      if (keyword)
        KernelWarning(kCheckWarningLevel, kWarnKeywordExpects, naminstall("expects"), KeywordName(x));
      else if (!IsType(x, ASSIGN))
        KernelWarning(kCheckWarningLevel, kWarnRequiredExpects, naminstall("expects"), KeywordName(x));
    }
  }
}

// ---------------------------------------------------------------------------
// Parameter names and types (step 10)
// ---------------------------------------------------------------------------

// Name sets for the duplicate and clash tests: long parameter, local and
// global lists stay linear. The names are reachable from the definition, so
// the sets need not be roots.
typedef std::unordered_set<DAG> NameSet;

DAG LocalEntryName(DAG l) {
  if (IsType(l, ASSIGN)) l = DagOp(l, 1);
  if (IsType(l, DCOLON)) l = DagOp(l, 1);
  return l;
}

NameSet LocalNames(DAG locals) {
  NameSet names;
  for (Word i = 1; i <= Count(locals); i++) names.insert(LocalEntryName(At(locals, i)));
  return names;
}

// Every node of the global list, so that "occurs in the globals" is one lookup.
void CollectNodes(DAG e, NameSet &nodes) {
  if (!IsNode(e) || !nodes.insert(e).second) return;
  DagTypeId t = HeaderType(e[0]);
  if (t == NAME || t == STRING || t == BINARY || t == INTPOS || t == INTNEG || t == PROC || t == MODDEF) return;
  for (Word i = 1; i < DagLength(e); i++) CollectNodes(DagOp(e, i), nodes);
}

NameSet GlobalNodes(DAG globals) {
  NameSet nodes;
  CollectNodes(globals, nodes);
  return nodes;
}

void CollectParameterNames(DAG x, std::vector<DAG> &names) {
  DAG d = ParameterDeclaration(x);
  if (IsType(d, DCOLON)) d = DagOp(d, 1);
  if (IsType(d, LIST)) {
    for (Word k = 1; k <= Count(DagOp(d, 1)); k++) names.push_back(At(DagOp(d, 1), k));
    return;
  }
  names.push_back(d);
}

DAG BindType(DAG type, DAG p, DAG parameter, Word s, _ThreadLocalData *state);

DAG BindModifierType(DAG type, DAG p, DAG parameter, const char *modifier, Word s, _ThreadLocalData *state) {
  DAG args = CallArgs(type);
  DAG name = KeywordName(parameter);
  if (Count(args) != 1) KernelException(kMsgModifierArity, naminstall(modifier), name);
  DAG inner = At(args, 1);
  const char *other = std::strcmp(modifier, "seq") == 0 ? "expects" : "seq";
  if (IsCallNamed(inner, modifier)) KernelException(kMsgModifierTwice, naminstall(modifier), name);
  if (IsCallNamed(inner, other)) KernelException(kMsgExpectsAndSeq, name);
  DAG uneval = nullptr;
  if (GetUnevalParameterModifier(inner, &uneval)) KernelException(kMsgUnevalInside, uneval, naminstall(modifier), name);
  DAG bound = BindType(inner, p, parameter, s, state);
  return newFUNCTION(DagOp(type, 1), new2(DagTypeBits(EXPSEQ), bound));
}

DAG BindType(DAG type, DAG p, DAG parameter, Word s, _ThreadLocalData *state) {
  DAG bindings = CurrentScopeBindings(state);
  if (IsCallNamed(type, "expects")) return BindModifierType(type, p, parameter, "expects", s, state);
  if (IsCallNamed(type, "seq")) return BindModifierType(type, p, parameter, "seq", s, state);
  if (IsCallNamed(type, "depends")) {
    DAG args = CallArgs(type);
    DAG name = KeywordName(parameter);
    if (Count(args) != 1) KernelException(kMsgDependsArity, name);
    DAG inner = At(args, 1);
    if (IsNamed(inner, "uneval")) KernelException(kMsgUnevalInDepends, name);
    if (IsNamed(inner, "evaln")) KernelException(kMsgEvalnInDepends, name);
    return newFUNCTION(DagOp(type, 1), BindScopedNames(args, p, bindings, 0, 1));
  }
  return BindScopedNames(type, p, bindings, 0, 0);
}

DAG BindParameter(DAG x, DAG p, Word s, _ThreadLocalData *state) {
  DAG bindings = CurrentScopeBindings(state);
  if (IsType(x, ASSIGN)) {
    DAG lhs = BindParameter(DagOp(x, 1), p, s, state);
    DAG rhs = Simplify(BindScopedNames(DagOp(x, 2), p, bindings, 0, 1), s, state);
    if (lhs == DagOp(x, 1) && rhs == DagOp(x, 2)) return x;
    x = Writable(x);
    DagOp(x, 1) = lhs;
    DagOp(x, 2) = rhs;
    return x;
  }
  if (IsType(x, DCOLON)) {
    DAG type = Simplify(BindType(DagOp(x, 2), p, x, s, state), s, state);
    if (type == DagOp(x, 2)) return x;
    x = Writable(x);
    DagOp(x, 2) = type;
  }
  return x;
}

void CheckParameterNames(DAG p, Word s, _ThreadLocalData *state) {
  DAG params = DagOp(p, kParams);
  if (Count(params) == 0) return;
  std::vector<DAG> names;  // parts of p's parameters, which p holds
  for (Word i = 1; i <= Count(params); i++)
    if (At(params, i) != EndOfParametersMarker()) CollectParameterNames(At(params, i), names);
  if (HasReturnType(p)) {
    for (DAG n : names)
      if (ContainsNode(DagOp(p, kReturnType), n, false)) {
        DagOp(p, kReturnType) =
            Simplify(BindScopedNames(DagOp(p, kReturnType), p, CurrentScopeBindings(state), 0, 1), s, state);
        break;
      }
  }
  // The name sets only serve the checks of the names below.
  NameSet locals = names.empty() ? NameSet() : LocalNames(DagOp(p, kLocals));
  NameSet globals = names.empty() ? NameSet() : GlobalNodes(DagOp(p, kGlobals));
  NameSet seen;
  const char *imaginary = ImaginaryUnitText();
  for (size_t k = 0; k < names.size(); k++) {
    DAG n = names[k];
    if (!IsType(n, NAME)) KernelException(kMsgBadParameter);
    if (locals.count(n)) KernelException(kMsgParameterIsLocal, n);
    if (globals.count(n)) KernelException(kMsgParameterIsGlobal, n);
    if (!seen.insert(n).second) KernelException(kMsgParameterTwice, n);
    if (state->SimplifierScope != 0 && imaginary != nullptr && std::strcmp(DagText(n), imaginary) == 0)
      KernelWarning(kCheckWarningLevel, kWarnImaginaryParameter, n);
    if (IsEnvironmentVariable(n)) KernelException(kMsgEnvironmentParameter, n);
  }
  DAG rebuilt = params;
  for (Word i = 1; i <= Count(params); i++) {
    DAG x = At(params, i);
    DAG bound = BindParameter(x, p, s, state);
    if (bound == x) continue;
    if (rebuilt == params) rebuilt = ShallowCopyDag(params);
    DagOp(rebuilt, i) = bound;
  }
  if (rebuilt != params) DagOp(p, kParams) = Simplify(rebuilt, s, state);
}

// ---------------------------------------------------------------------------
// Locals and globals (steps 12, 13)
// ---------------------------------------------------------------------------

void CheckLocals(DAG p, _ThreadLocalData *state) {
  DAG locals = DagOp(p, kLocals);
  if (Count(locals) == 0) return;
  NameSet globals = GlobalNodes(DagOp(p, kGlobals));
  NameSet seen;
  const char *imaginary = ImaginaryUnitText();
  for (Word i = 1; i <= Count(locals); i++) {
    DAG n = LocalEntryName(At(locals, i));
    if (!IsType(n, NAME)) KernelException(kMsgBadLocal);
    if (!seen.insert(n).second) KernelException(kMsgLocalTwice, n);
    if (globals.count(n)) KernelException(kMsgLocalIsGlobal, n);
    if (state->SimplifierScope != 0 && imaginary != nullptr && std::strcmp(DagText(n), imaginary) == 0)
      KernelWarning(kCheckWarningLevel, kWarnImaginaryLocal, n);
    if (IsEnvironmentVariable(n)) KernelException(kMsgEnvironmentLocal, n);
    if (IsReservedProcedureName(n, -1)) KernelException(kMsgReservedLocal, n);
  }
}

void CheckGlobals(DAG p) {
  DAG globals = DagOp(p, kGlobals);
  NameSet seen;
  for (Word i = 1; i <= Count(globals); i++) {
    DAG n = At(globals, i);
    if (!IsType(n, NAME)) KernelException(kMsgBadGlobal);
    if (!seen.insert(n).second) KernelException(kMsgGlobalTwice, n);
    const char *text = DagText(n);
    if (std::strcmp(text, "%") == 0 || std::strcmp(text, "%%") == 0 || std::strcmp(text, "%%%") == 0)
      KernelException(kMsgPercentGlobal, n);
    if (IsEnvironmentVariable(n)) KernelWarning(kCheckWarningLevel, kWarnEnvironmentGlobal, n);
    if (IsReservedProcedureName(n, 0)) KernelException(kMsgReservedGlobal, n);
  }
}

// Step 5: a procedure defined inside a module (through procedures only)
// refers to its module definition.
// The answer is noted in each record passed, whose definition's options are
// settled by then (an enclosing definition is checked up to its body first).
static DefinitionScopeRecord *ModuleThroughProcedures(DefinitionScopeRecord *r) {
  DefinitionScopeRecord *found = nullptr;
  DefinitionScopeRecord *start = r;
  for (; r != nullptr; r = r->enclosing) {
    if (r->moduleThroughProceduresKnown) {
      found = r->moduleThroughProcedures;
      break;
    }
    DAG d = r->definition;
    if (!IsType(d, PROC)) {
      found = r;
      break;
    }
    int kind = ProcedureOptionKind(ProcedureOptionWord(DagOp(d, kOptions)));
    if (kind == kOptionKindCallExternal || kind == kOptionKindInline) break;
  }
  for (DefinitionScopeRecord *q = start; q != r; q = q->enclosing) {
    q->moduleThroughProcedures = found;
    q->moduleThroughProceduresKnown = true;
  }
  return found;
}

void RegisterModuleDefinitionName(DAG p, _ThreadLocalData *state) {
  if (ModuleThroughProcedures(InnermostDefinitionScope(state)) != nullptr)
    RegisterLexicalNames(naminstall("_thismoduledefinition"), p, 0);
}

// Step 16: the lexical table keeps its pairs' shape when an element is a sequence.
void SimplifyLexicalTable(DAG p, Word s, _ThreadLocalData *state) {
  DAG table = DagOp(p, kLexicals);
  if (!IsNode(table) || IsSimplified(table)) return;
  if (Count(table) == 0) {
    DagOp(p, kLexicals) = EmptyExpseq;
    return;
  }
  bool hasSequence = false;
  for (Word i = 1; i < DagLength(table); i++) {
    DagOp(table, i) = Simplify(DagOp(table, i), s, state);
    if (IsType(DagOp(table, i), EXPSEQ)) hasSequence = true;
  }
  if (hasSequence)
    table[0] |= kSimplifiedBit;
  else
    DagOp(p, kLexicals) = Simplify(table, s, state);
}

// Step 18. Entry n of the line information must stay at position n + 1, and
// simplifying the sequence as a whole would flatten away the empty entries of
// removed statements: the entries are simplified one by one and the sequence
// is only marked.
void SimplifyLineInformation(DAG p, Word s, _ThreadLocalData *state) {
  if (DagLength(p) <= kLineInfo) return;
  DAG lines = DagOp(p, kLineInfo);
  if (!IsType(lines, EXPSEQ) || IsSimplified(lines)) {
    if (IsNode(lines) && !IsSimplified(lines)) DagOp(p, kLineInfo) = Simplify(lines, s, state);
    return;
  }
  for (Word i = 1; i < DagLength(lines); i++)
    if (DagOp(lines, i) != EmptyExpseq) DagOp(lines, i) = Simplify(DagOp(lines, i), s, state);
  lines[0] |= kSimplifiedBit;
}

}  // namespace

// ---------------------------------------------------------------------------
// The definition
// ---------------------------------------------------------------------------

DAG ProcessParameterDeclarations(DAG p, Word s, _ThreadLocalData *state) {
  DefinitionUndo undo(p, state);
  // Everything rewritten in place is a private copy; the words of p itself are
  // put back by the undo record when processing fails.
  DagOp(p, kParams) = OwnSequence(DagOp(p, kParams));
  DagOp(p, kLocals) = OwnSequence(DagOp(p, kLocals));
  DagOp(p, kGlobals) = OwnSequence(DagOp(p, kGlobals));
  if (IsType(DagOp(p, kBody), USE) && !IsSimplified(DagOp(p, kBody))) DagOp(p, kBody) = ShallowCopyDag(DagOp(p, kBody));

  // Step 1: the name the definition is assigned to.
  DAG name = state->AssignedName;
  state->AssignedName = nullptr;
  int staticMark = 0;
  if (InnermostProcedureScope(state) != nullptr && name != nullptr) {
    int flag = 0;
    name = ReferenceToName(name, &flag);
    DefinitionScopeRecord *d = InnermostDefinitionScope(state);
    staticMark = (d != nullptr && IsType(d->definition, MODDEF)) ? flag : 0;
  }
  DefinitionScopeRecord *outer = InnermostDefinitionScope(state);
  if (outer != nullptr && IsType(outer->definition, MODDEF) && outer->name != nullptr && name != nullptr)
    name = new3(DagTypeBits(MEMBER), outer->name, name);

  // Step 2: a body that is one use statement with its bindings as parsed.
  int64_t bodyIsUse = 0;
  DAG body = DagOp(p, kBody);
  if (IsType(body, USE) && IsType(DagOp(body, 1), LIST)) {
    DagOp(body, 1) = DagOp(DagOp(body, 1), 1);
    bodyIsUse = 1;
  }

  // Step 3.
  DefinitionScopeGuard definitionScope(p, name, state);
  state->InsideSet = 0;
  uint8_t level = state->StatementLevel;
  std::optional<ProcedureScopeGuard> parentScope;
  DefinitionScopeRecord *parent = definitionScope.record.enclosing;
  ProcedureScopeRecord *procedureScope = InnermostProcedureScope(state);
  if (parent != nullptr && (procedureScope == nullptr || parent->definition != procedureScope->definition))
    parentScope.emplace(parent->definition, 0, state);

  // Steps 4-6.
  ProcessProcedureOptions(p, 0);
  bool declarationsPending = IsType(DagOp(p, kLocals), LIST);
  if (declarationsPending) RegisterModuleDefinitionName(p, state);
  if (HasReturnType(p)) {
    DAG type = RegisterLexicalNames(DagOp(p, kReturnType), p, 0);
    type = BindScopedNames(type, p, CurrentScopeBindings(state), 1, 1);
    DagOp(p, kReturnType) = SimplifyNoScope(type, s, state);
  }

  // Step 7.
  if (IsNode(DagOp(p, kParams)) && !IsSimplified(DagOp(p, kParams))) ProcessParameterList(p, name, s, state);

  // Step 8.
  BindingScopeRecord bindingScope{nullptr, nullptr, 0};
  bool bindingScopeOpen = false;
  if (declarationsPending) {
    DagOp(p, kLocals) = DagOp(DagOp(p, kLocals), 1);
    DAG root = NewScopingTree();
    DAG uses = newhashtab(kDeclarationTableBuckets);
    DeclareVariables(DagOp(p, kGlobals), &DagOp(p, kBody), int(bodyIsUse), kDeclareGlobals, p, name, p, root, &uses, 0);
    // Global names are never bound: one spelled like the imaginary unit stays
    // a name (and shadows it in the body), as parameters and locals do.
    DagOp(p, kGlobals) = SimplifyNoScope(DagOp(p, kGlobals), s, state);
    ProcessStatementDeclarations(&DagOp(p, kParams), p, name, p, root, &uses, 0, "parameter declaration");
    if (HasReturnType(p))
      ProcessStatementDeclarations(&DagOp(p, kReturnType), p, name, p, root, &uses, 0, "return type");
    DeclareVariables(DagOp(p, kLocals), &DagOp(p, kBody), int(bodyIsUse), kDeclareLocals, p, name, p, root, &uses, 0);
    ProcessStatementDeclarations(&DagOp(p, kBody), p, name, DagOp(p, kBody), root, &uses, kBodyTopLevel, nullptr);
    CommitDeclarations(p, root);
    CheckOutOfScopeUses(uses, p, name, state);
    if (IsNode(DagOp(p, kGlobals)) && !IsSimplified(DagOp(p, kGlobals)))
      DagOp(p, kGlobals) = SimplifyNoScope(DagOp(p, kGlobals), s, state);
    DagOp(p, kBody) = RegisterLexicalNames(DagOp(p, kBody), p, staticMark);
    DAG bindings = state->BindingList != nullptr ? state->BindingList->table : EmptyExpseq;
    CheckImplicitLocals(DagOp(p, kBody), p, name, bindings, 1);
    if (state->BindingList != nullptr) {
      BuildScope(p, &bindingScope);
      bindingScopeOpen = true;
    }
  } else {
    DagOp(p, kGlobals) = SimplifyNoScope(DagOp(p, kGlobals), s, state);
  }

  // Steps 9-14.
  DagOp(p, kLocals) = SimplifyNoScope(DagOp(p, kLocals), s, state);
  CheckParameterNames(p, s, state);
  RecomputeParameterFlags(p);
  CheckLocals(p, state);
  CheckGlobals(p);
  DagOp(p, kOptions) = Simplify(DagOp(p, kOptions), s, state);
  if (IsNode(DagOp(p, kRemember))) DagOp(p, kRemember) = Simplify(DagOp(p, kRemember), s, state);
  DagOp(p, kParamCount) = Simplify(DagOp(p, kParamCount), s, state);

  // Step 15: the body, numbered from 1 in a procedure scope of its own.
  {
    ProcedureScopeGuard bodyScope(p, bodyIsUse, state);
    body = DagOp(p, kBody);
    if (!(IsType(body, LIST) && (body[0] & kKeptBodyBit))) {
      DAG options = DagOp(p, kOptions);
      bool arrow = (ProcedureOptionWord(options) & kOptionOperator) && HasOptionName(options, "arrow");
      state->StatementLevel = arrow ? 1 : 0;
      BodyMark mark(state);
      body = BindScopedNames(body, p, CurrentScopeBindings(state), 1, 1);
      DagOp(p, kBody) = Simplify(body, s, state);
      state->StatementLevel = level;
    }
  }
  if (bindingScopeOpen) EndScope(&bindingScope);

  // Steps 16-18.
  DagOp(p, kDescription) = Simplify(DagOp(p, kDescription), s, state);
  SimplifyLexicalTable(p, s, state);
  // The option pass saw the parsed form, whose declarations were still
  // statements of the body and whose lexical names were not looked up yet.
  if (declarationsPending) CheckInlineProcedureDeclarations(p);
  p[0] |= kSimplifiedBit | kProcessedBit;
  SimplifyLineInformation(p, s, state);
  undo.committed = true;
  return p;
}
