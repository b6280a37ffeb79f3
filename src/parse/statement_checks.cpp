// The statement simplifiers the automatic simplifier hands statements to:
// statement sequences, if statements, loops, next and break, try and use; and
// the state they share: statement numbering and loop entries on the mark stack.
#include <cstring>
#include <vector>

#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "modules/modules.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "simplify/simplify.h"

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

static const char kMsgOutsideLoop[] = "%1 outside of loop";
static const char kMsgTooFewLoops[] = "too few enclosing loops for %1 %2";
static const char kMsgNoMatchingLoop[] = "no enclosing loop matching %1 %2";
static const char kMsgQualifierNotPositive[] = "%1 qualifier must be a positive word sized integer";
static const char kMsgParameterQualifier[] = "cannot use procedure parameter as %1 qualifier";
static const char kMsgInvalidQualifier[] = "invalid qualifier in %1\n";
static const char kMsgCatchAllMasks[] = "catch-all masks later catch clauses";
static const char kMsgDuplicateCatch[] = "duplicate catch \"%1\" in try statement";
static const char kMsgCatchMasks[] = "catch \"%1\" masks later catch \"%2\" in try statement";
static const char kWarnNestedSameVariable[] = "nested loops both use control variable `%1`";
static const char kWarnNestedSameVariableUnnamed[] = "nested loops both use the same control variable";
static const char kWarnLexicalVariable[] = "loop control variable `%1` is lexically scoped";
static const char kWarnLexicalVariableUnnamed[] = "loop control variable is lexically scoped";
static const char kWarnTryWithoutHandlers[] = "try statement has no catch or finally clause";

constexpr int kCheckWarningLevel = 2;
// FOR header flag: the body cannot leave the loop early.
constexpr Word kLoopWithoutExitBit = HeaderBit(41);
// Mark-stack words (the simplifier's layout): the next free position, then
// the last usable position.
constexpr Word kMarkFreeWord = 1;
constexpr Word kMarkLastWord = 2;

// The scope records live in the simplifier part of the thread state: the
// innermost procedure-scope record is OuterProcedureContext, the innermost
// definition-scope record ProcedureContext, the body-is-use flag of the
// procedure-scope record ProcedureAux, the binding scope BindingList.
static DefinitionRecord *ProcedureScope(_ThreadLocalData *state) { return state->OuterProcedureContext; }

// ---------------------------------------------------------------------------
// Statement numbering
// ---------------------------------------------------------------------------

static bool IsNumberedScope(DefinitionRecord *scope) {
  return scope != nullptr && (IsType(scope->definition, PROC) || IsType(scope->definition, MODDEF));
}

int64_t CurrentStatementNumber(_ThreadLocalData *state) {
  DefinitionRecord *scope = ProcedureScope(state);
  return IsNumberedScope(scope) ? scope->statementNumber : 0;
}

void AdvanceStatementCounter(_ThreadLocalData *state) {
  DefinitionRecord *scope = ProcedureScope(state);
  if (!IsNumberedScope(scope)) return;
  scope->statementNumber++;
  DefinitionRecord *definition = state->ProcedureContext;
  if (definition != nullptr && definition->definition == scope->definition)
    definition->statementNumber = scope->statementNumber;
}

static void BlankStatements(int64_t first, int64_t last, _ThreadLocalData *state) {
  DefinitionRecord *scope = ProcedureScope(state);
  if (scope == nullptr || !IsType(scope->definition, PROC)) return;
  DAG proc = scope->definition;
  if (DagLength(proc) <= 10) return;
  DAG lines = DagOp(proc, 10);
  if (!IsType(lines, EXPSEQ)) return;
  int64_t lastPosition = int64_t(DagLength(lines)) - 1;
  if (first + 1 > lastPosition || last < first) return;
  if (IsSimplified(lines)) {
    lines = ShallowCopyDag(lines);
    DagOp(proc, 10) = lines;
  }
  for (int64_t i = first + 1; i <= last + 1 && i <= lastPosition; i++) DagOp(lines, Word(i)) = EmptyExpseq;
}

void BlankStatementLineInfo(DAG first, DAG last, _ThreadLocalData *state) {
  BlankStatements(ImmediateValue(first), ImmediateValue(last), state);
}

// ---------------------------------------------------------------------------
// Loop entries on the mark stack
// ---------------------------------------------------------------------------

static void PushLoopEntry(DAG entry, _ThreadLocalData *state) {
  DAG stack = state->SimplifierMarkStack;
  int64_t free = ImmediateValue(DagOp(stack, kMarkFreeWord));
  if (free >= int64_t(DagLength(stack))) {
    stack = GrowDag(stack, Word(free / 5 + 1));
    state->SimplifierMarkStack = stack;
    DagOp(stack, kMarkLastWord) = ImmediateInt(int64_t(DagLength(stack)) - 1);
  }
  DagOp(stack, Word(free)) = entry;
  DagOp(stack, kMarkFreeWord) = ImmediateInt(free + 1);
}

static void PopLoopEntry(_ThreadLocalData *state) {
  DAG stack = state->SimplifierMarkStack;
  int64_t free = ImmediateValue(DagOp(stack, kMarkFreeWord));
  if (free > kMarkStackFirstEntry) DagOp(stack, kMarkFreeWord) = ImmediateInt(free - 1);
}

static int64_t TopEntryPosition(_ThreadLocalData *state) {
  return ImmediateValue(DagOp(state->SimplifierMarkStack, kMarkFreeWord)) - 1;
}

static bool IsReference(DAG x) { return IsType(x, LOCAL) || IsType(x, LEXICAL); }

static bool IsVariablePair(DAG x) { return IsType(x, EXPSEQ) && DagLength(x) == 3; }

static bool SameVariable(DAG entry, DAG v) {
  if (entry == v) return true;
  if (IsReference(v) && IsNode(entry) && HeaderType(entry[0]) == HeaderType(v[0]))
    return DagOp(entry, 1) == DagOp(v, 1);
  return false;
}

static bool EntryUses(DAG entry, DAG v) {
  if (SameVariable(entry, v)) return true;
  return IsVariablePair(entry) && (SameVariable(DagOp(entry, 1), v) || SameVariable(DagOp(entry, 2), v));
}

DAG FindEnclosingLoop(DAG v, int64_t level, int innermost, _ThreadLocalData *state) {
  if (IsVariablePair(v)) {
    DAG found = FindEnclosingLoop(DagOp(v, 1), level, innermost, state);
    return found != nullptr ? found : FindEnclosingLoop(DagOp(v, 2), level, innermost, state);
  }
  if (!IsType(v, NAME) && !IsReference(v)) return nullptr;
  DAG stack = state->SimplifierMarkStack;
  for (int64_t i = TopEntryPosition(state); i >= kMarkStackFirstEntry; i--) {
    DAG entry = DagOp(stack, Word(i));
    if (IsImmediate(entry) && ImmediateValue(entry) >= level) return nullptr;
    if (!IsImmediate(entry) && EntryUses(entry, v)) return v;
    if (innermost) return nullptr;
  }
  return nullptr;
}

// The loops of the current body: loop entries above the topmost mark.
static int64_t CountEnclosingLoops(_ThreadLocalData *state) {
  DAG stack = state->SimplifierMarkStack;
  int64_t n = 0;
  for (int64_t i = TopEntryPosition(state); i >= kMarkStackFirstEntry; i--) {
    if (IsImmediate(DagOp(stack, Word(i)))) break;
    n++;
  }
  return n;
}

DAG StripLoopVariableTypes(DAG v, _ThreadLocalData *state) {
  if (IsType(v, DCOLON)) return DagOp(v, 1);
  if (!IsVariablePair(v)) return v;
  DAG a = StripLoopVariableTypes(DagOp(v, 1), state);
  DAG b = StripLoopVariableTypes(DagOp(v, 2), state);
  if (a == DagOp(v, 1) && b == DagOp(v, 2)) return v;
  return Simplify(new3(DagTypeBits(EXPSEQ), a, b), 1, state);
}

// ---------------------------------------------------------------------------
// Small predicates
// ---------------------------------------------------------------------------

static bool IsNameText(DAG x, const char *text) { return IsType(x, NAME) && std::strcmp(DagText(x), text) == 0; }

static bool IsCallOf(DAG x, const char *function) { return IsType(x, FUNCTION) && IsNameText(DagOp(x, 1), function); }

static Word CallArgumentCount(DAG call) {
  DAG args = DagLength(call) > 2 ? DagOp(call, 2) : EmptyExpseq;
  return IsType(args, EXPSEQ) ? DagLength(args) - 1 : 1;
}

static bool IsTrue(DAG x) { return x == naminstall("true"); }
static bool IsFalseOrFail(DAG x) { return x == naminstall("false") || x == naminstall("FAIL"); }

// Statements that cannot stand where a value is expected; with the position
// flag set, a reduced statement of these kinds keeps an IF around it.
static bool CannotStandAsValue(DAG x) {
  if (!IsNode(x)) return false;
  switch (HeaderType(x[0])) {
    case READ: case SAVE: case STATSEQ: case STOP: case ERROR: case RETURN: case BREAK: case NEXT: case USE:
      return true;
    default:
      return false;
  }
}

static DAG NewTrueIf(DAG branch) {
  DAG f = new3(DagTypeBits(IF), naminstall("true"), branch);
  f[0] |= kSimplifiedBit;
  return f;
}

static bool IsFinishedDeclaration(DAG x) {
  return (IsCallOf(x, "_local") || IsCallOf(x, "_export") || IsCallOf(x, "_global")) && CallArgumentCount(x) == 0;
}

// ---------------------------------------------------------------------------
// Statement sequences
// ---------------------------------------------------------------------------

DAG SimplifyStatementSequence(DAG q, Word s, uint8_t p, _ThreadLocalData *state) {
  bool first = true;
  Word i = 1;
  while (i < DagLength(q)) {
    DAG e = DagOp(q, i);
    if (IsProfileMarker(e)) {
      first = false;
      i++;
      continue;
    }
    if (IsBreakpointMarker(e)) {
      first = false;
      state->StatementLevel = p;
      DagOp(e, 2) = Simplify(DagOp(e, 2), s, state);
      state->StatementLevel = p;
      i++;
      continue;
    }
    if (!first) AdvanceStatementCounter(state);
    first = false;
    int64_t a = CurrentStatementNumber(state);
    state->StatementLevel = p;
    DAG r = Simplify(e, s, state);
    state->StatementLevel = p;
    int64_t b = CurrentStatementNumber(state);
    if (r == EmptyExpseq || IsFinishedDeclaration(r)) {
      if (p == 0 && DagLength(q) > 2) BlankStatements(a, b, state);
      q = DeleteDagWords(q, i, 1);
      continue;
    }
    if (IsType(r, STATSEQ)) {
      Word m = DagLength(r) - 1;
      if (m == 0) {
        q = DeleteDagWords(q, i, 1);
        continue;
      }
      // The spliced statements are simplified already: the walk steps over them.
      q = CopyDagWithGap(q, int64_t(i), m - 1);
      for (Word k = 0; k < m; k++) DagOp(q, i + k) = DagOp(r, k + 1);
      i += m;
      continue;
    }
    DagOp(q, i) = r;
    i++;
  }
  if (DagLength(q) == 1) return EmptyExpseq;
  if (DagLength(q) == 2 && !IsBreakpointMarker(DagOp(q, 1))) return DagOp(q, 1);
  q[0] |= kSimplifiedBit;
  return q;
}

// ---------------------------------------------------------------------------
// If statements
// ---------------------------------------------------------------------------

DAG SimplifyIfStatement(DAG f, Word s, uint8_t p, _ThreadLocalData *state) {
  Word n = DagLength(f) - 1;
  int64_t c0 = CurrentStatementNumber(state);
  // The first and last statement numbers of each branch and of the else part,
  // by operand position.
  std::vector<int64_t> start(n + 1, c0), end(n + 1, c0);
  for (Word i = 1; i <= n; i++) {
    if ((i & 1) && i < n) {
      PushSimplifierMark(kExpressionBarrier, state);
      DagOp(f, i) = Simplify(DagOp(f, i), s, state);
      PopSimplifierMark(kExpressionBarrier, state);
      continue;
    }
    AdvanceStatementCounter(state);
    start[i] = CurrentStatementNumber(state);
    state->StatementLevel = p;
    DagOp(f, i) = Simplify(DagOp(f, i), s, state);
    state->StatementLevel = p;
    end[i] = CurrentStatementNumber(state);
  }
  bool blank = p == 0;
  // The part after the branch at position b begins at b + 1 (the else part)
  // or at b + 2 (the next branch).
  auto nextPartStart = [&](Word b) { return b + 1 == n ? start[n] : start[b + 2]; };
  for (Word j = 1; j < n;) {
    DAG condition = DagOp(f, j);
    if (IsTrue(condition)) {
      if (j == 1) {
        if (blank) {
          BlankStatements(c0, c0, state);
          if (n > 2) BlankStatements(nextPartStart(2), end[n], state);
        }
        DAG branch = DagOp(f, 2);
        if (p == 0 || !CannotStandAsValue(branch)) return branch;
        f = ShrinkDag(f, DagLength(f), 3);
        break;
      }
      if (blank && j + 1 < n) BlankStatements(nextPartStart(j + 1), end[n], state);
      DagOp(f, j) = DagOp(f, j + 1);
      f = ShrinkDag(f, DagLength(f), j + 1);
      break;
    }
    if (IsFalseOrFail(condition)) {
      if (j == 1 && n == 2) {
        if (blank) BlankStatements(c0, end[2], state);
        return EmptyExpseq;
      }
      if (j == 1 && n == 3) {
        if (blank) BlankStatements(c0, end[2], state);
        DAG otherwise = DagOp(f, 3);
        if (p == 0 || !CannotStandAsValue(otherwise)) return otherwise;
        DagOp(f, 1) = naminstall("true");
        DagOp(f, 2) = otherwise;
        f = ShrinkDag(f, DagLength(f), 3);
        break;
      }
      if (j > 1) {
        if (blank) BlankStatements(start[j + 1], end[j + 1], state);
        f = DeleteDagWords(f, j, 2);
        start.erase(start.begin() + int64_t(j), start.begin() + int64_t(j) + 2);
        end.erase(end.begin() + int64_t(j), end.begin() + int64_t(j) + 2);
        n -= 2;
        continue;
      }
    }
    j += 2;
  }
  f[0] |= kSimplifiedBit;
  return f;
}

// ---------------------------------------------------------------------------
// Loops
// ---------------------------------------------------------------------------

bool ContainsLoopExit(DAG x, bool nested) {
  if (!IsNode(x)) return false;
  CheckStackDepth(CurrentThreadState());
  switch (HeaderType(x[0])) {
    case FUNCTION:
      if (IsCallOf(x, "goto")) return true;
      if (IsCallOf(x, "TRACE") && CallArgumentCount(x) == 3) return ContainsLoopExit(DagOp(DagOp(x, 2), 3), nested);
      return false;
    case FOR:
      return ContainsLoopExitNested(DagOp(x, DagLength(x) - 2));
    case IF:
      for (Word i = 2; i < DagLength(x); i += 2)
        if (ContainsLoopExit(DagOp(x, i), nested)) return true;
      return (DagLength(x) - 1) % 2 == 1 && ContainsLoopExit(DagOp(x, DagLength(x) - 1), nested);
    case STATSEQ:
      for (Word i = 1; i < DagLength(x); i++)
        if (ContainsLoopExit(DagOp(x, i), nested)) return true;
      return false;
    case TRY: {
      Word n = DagLength(x) - 1;
      for (Word i = 1; i <= n; i++)
        if ((i & 1 || (i == n && n % 2 == 0)) && ContainsLoopExit(DagOp(x, i), nested)) return true;
      return false;
    }
    case NEXT: case BREAK:
      if (!nested) return true;
      return DagLength(x) > 1 && DagOp(x, 1) != ImmediateInt(1);
    default:
      return false;
  }
}

bool ContainsLoopExitNested(DAG x) { return ContainsLoopExit(x, true); }

static bool IsExactRationalNumber(DAG x) {
  DagTypeId t = DagType(x);
  return t == INTPOS || t == INTNEG || t == RATIONAL;
}

// The name a loop variable is shown by in warnings; null when it has none.
static DAG LoopVariableName(DAG v) {
  if (IsType(v, DCOLON)) v = DagOp(v, 1);
  if (IsReference(v)) v = ReferenceToName(v, nullptr);
  return IsType(v, NAME) ? v : nullptr;
}

static void WarnAboutControlVariable(DAG variable, _ThreadLocalData *state) {
  DAG stripped = IsVariablePair(variable) ? variable : (IsType(variable, DCOLON) ? DagOp(variable, 1) : variable);
  if (FindEnclosingLoop(stripped, 1, 0, state) != nullptr) {
    DAG name = IsVariablePair(stripped) ? nullptr : LoopVariableName(stripped);
    if (name != nullptr)
      KernelWarning(kCheckWarningLevel, kWarnNestedSameVariable, name);
    else
      KernelWarning(kCheckWarningLevel, kWarnNestedSameVariableUnnamed);
  } else if (IsType(stripped, LEXICAL)) {
    DAG name = LoopVariableName(stripped);
    if (name != nullptr)
      KernelWarning(kCheckWarningLevel, kWarnLexicalVariable, name);
    else
      KernelWarning(kCheckWarningLevel, kWarnLexicalVariableUnnamed);
  }
}

static DAG UnrollLoop(DAG w, DAG body, uint8_t p, int64_t c0, _ThreadLocalData *state) {
  if (IsTrue(w)) {
    if (p == 0) {
      BlankStatements(c0, c0, state);
      return body;
    }
    return CannotStandAsValue(body) ? NewTrueIf(body) : body;
  }
  DAG f = p == 0 ? new3(DagTypeBits(IF), w, body) : new4(DagTypeBits(IF), w, body, EmptyExpseq);
  f[0] |= kSimplifiedBit;
  return f;
}

DAG SimplifyForStatement(DAG f, Word s, uint8_t p, _ThreadLocalData *state) {
  int64_t c0 = CurrentStatementNumber(state);
  Word bodyAt = DagLength(f) - 2;
  PushSimplifierMark(kExpressionBarrier, state);
  for (Word i = 1; i < DagLength(f); i++)
    if (i != bodyAt) DagOp(f, i) = Simplify(DagOp(f, i), s, state);
  PopSimplifierMark(kExpressionBarrier, state);
  DAG variable = DagOp(f, 1);
  bool hasVariable = variable != EmptyExpseq && variable != nullptr;
  if (PedanticOption && hasVariable) WarnAboutControlVariable(variable, state);

  AdvanceStatementCounter(state);
  state->StatementLevel = p;
  DAG entry = EmptyExpseq;
  if (hasVariable) entry = IsVariablePair(variable) ? StripLoopVariableTypes(variable, state)
                                                    : (IsType(variable, DCOLON) ? DagOp(variable, 1) : variable);
  PushLoopEntry(entry, state);
  DagOp(f, bodyAt) = Simplify(DagOp(f, bodyAt), s, state);
  PopLoopEntry(state);
  state->StatementLevel = p;
  int64_t c1 = CurrentStatementNumber(state);

  DAG body = DagOp(f, bodyAt);
  bool exits = ContainsLoopExit(body, false);
  if (exits)
    f[0] &= ~kLoopWithoutExitBit;
  else
    f[0] |= kLoopWithoutExitBit;

  if (DagLength(f) == 8 && !hasVariable) {
    DAG from = DagOp(f, 2), by = DagOp(f, 3), to = DagOp(f, 4), w = DagOp(f, 5), until = DagOp(f, 7);
    if (IsFalseOrFail(w)) {
      if (p == 0) BlankStatements(c0, c1, state);
      return EmptyExpseq;
    }
    bool exact = IsExactRationalNumber(from) && IsExactRationalNumber(by) && IsExactRationalNumber(to);
    if (exact) {
      bool negative = IsNegativeNumber(by);
      if ((negative && CompareNumbers(from, to, 1) < 0) || (!negative && CompareNumbers(from, to, 1) > 0)) {
        if (p == 0) BlankStatements(c0, c1, state);
        return EmptyExpseq;
      }
    }
    if (exact && by != ImmediateInt(0) && from == to && !exits) return UnrollLoop(w, body, p, c0, state);
    if (IsTrue(until) && !exits) return UnrollLoop(w, body, p, c0, state);
  }
  f[0] |= kSimplifiedBit;
  return f;
}

// ---------------------------------------------------------------------------
// Next and break
// ---------------------------------------------------------------------------

static DAG LoopControlKeyword(DAG x) { return naminstall(IsType(x, BREAK) ? "break" : "next"); }

[[noreturn]] static void RaiseLoopError(DAG x) {
  DAG keyword = LoopControlKeyword(x);
  if (DagLength(x) < 2) KernelException(kMsgOutsideLoop, keyword);
  DAG q = DagOp(x, 1);
  if (IsImmediate(q)) KernelException(kMsgTooFewLoops, keyword, q);
  KernelException(kMsgNoMatchingLoop, keyword, EvalToName(q));
}

DAG CheckLoopControl(DAG x, int raise) {
  if (raise) RaiseLoopError(x);
  DAG keyword = LoopControlKeyword(x);
  if (DagLength(x) < 2) {
    FillInLastErrorAndException1(strinstall(kMsgOutsideLoop), keyword);
  } else {
    DAG q = DagOp(x, 1);
    FillInLastErrorAndException2(strinstall(IsImmediate(q) ? kMsgTooFewLoops : kMsgNoMatchingLoop), keyword,
                                 IsImmediate(q) ? q : EvalToName(q));
  }
  return LastException(CurrentThreadState());
}

DAG SimplifyLoopExit(DAG x, Word s, uint8_t p, _ThreadLocalData *state) {
  (void)p;
  DAG q = ImmediateInt(1);
  if (DagLength(x) > 1) {
    q = Simplify(DagOp(x, 1), s, state);
    DagOp(x, 1) = q;
  }
  int64_t loops = CountEnclosingLoops(state);
  if (ProcedureScope(state) == nullptr && loops == 0) {
    x[0] |= kSimplifiedBit;
    return x;
  }
  DAG keyword = LoopControlKeyword(x);
  bool innermost = false;
  if (IsImmediate(q)) {
    int64_t n = ImmediateValue(q);
    if (n == 0) KernelException(kMsgQualifierNotPositive, keyword);
    if (n < 0) KernelException(kMsgInvalidQualifier, x);
    if (loops < n) RaiseLoopError(x);
    innermost = n == 1;
  } else if (IsType(q, INTPOS)) {
    KernelException(kMsgQualifierNotPositive, keyword);
  } else if (IsType(q, NAME)) {
    if (FindEnclosingLoop(q, 0, 0, state) == nullptr) RaiseLoopError(x);
    innermost = FindEnclosingLoop(q, 0, 1, state) != nullptr;
  } else if (IsReference(q)) {
    if (FindEnclosingLoop(q, 0, 0, state) == nullptr) {
      DAG name = ReferenceToName(q, nullptr);
      if (IsType(name, NAME)) {
        DagOp(x, 1) = name;
      } else {
        x = ShrinkDag(x, DagLength(x), 1);
      }
      RaiseLoopError(x);
    }
    innermost = FindEnclosingLoop(q, 0, 1, state) != nullptr;
  } else if (IsType(q, PARAM)) {
    KernelException(kMsgParameterQualifier, keyword);
  } else {
    KernelException(kMsgInvalidQualifier, x);
  }
  if (innermost) {
    DAG plain = new1(HeaderTypeBits(x[0]));
    plain[0] |= kSimplifiedBit;
    return plain;
  }
  x[0] |= kSimplifiedBit;
  return x;
}

// ---------------------------------------------------------------------------
// Try statements
// ---------------------------------------------------------------------------

static Word CatchStringCount(DAG list) { return IsType(list, EXPSEQ) ? DagLength(list) - 1 : 1; }
static DAG CatchStringAt(DAG list, Word i) { return IsType(list, EXPSEQ) ? DagOp(list, i) : list; }

DAG SimplifyTryStatement(DAG x, Word s, uint8_t p, _ThreadLocalData *state) {
  Word n = DagLength(x) - 1;
  if (n == 1) {
    KernelWarning(kCheckWarningLevel, kWarnTryWithoutHandlers);
    int64_t c0 = CurrentStatementNumber(state);
    BlankStatements(c0, c0, state);
    AdvanceStatementCounter(state);
    state->StatementLevel = p;
    DAG body = Simplify(DagOp(x, 1), s, state);
    state->StatementLevel = p;
    return body;
  }
  // Catch lists stand at even positions before the last operand.
  auto isCatchList = [n](Word i) { return i % 2 == 0 && i < n; };
  for (Word i = 2; i < n; i += 2) {
    DAG list = DagOp(x, i);
    if (IsType(list, EXPSEQ) && DagLength(list) == 2) list = DagOp(list, 1);
    DagOp(x, i) = Simplify(list, s, state);
    state->StatementLevel = p;
  }
  for (Word i = 1; i <= n; i++) {
    if (!isCatchList(i)) {
      AdvanceStatementCounter(state);
      state->StatementLevel = p;
      DagOp(x, i) = Simplify(DagOp(x, i), s, state);
      state->StatementLevel = p;
      continue;
    }
    if (i + 2 >= n) continue;
    DAG list = DagOp(x, i);
    if (list == EmptyExpseq) {
      AdvanceStatementCounter(state);
      KernelException(kMsgCatchAllMasks);
    }
    for (Word a = 1; a <= CatchStringCount(list); a++) {
      DAG sa = CatchStringAt(list, a);
      for (Word k = i + 2; k < n; k += 2) {
        DAG later = DagOp(x, k);
        for (Word b = 1; b <= CatchStringCount(later); b++) {
          DAG sb = CatchStringAt(later, b);
          if (!MatchesCatchString(sa, sb)) continue;
          AdvanceStatementCounter(state);
          bool equal = (IsType(sa, STRING) || IsType(sa, NAME)) && (IsType(sb, STRING) || IsType(sb, NAME)) &&
                       std::strcmp(DagText(sa), DagText(sb)) == 0;
          if (equal) KernelException(kMsgDuplicateCatch, sa);
          KernelException(kMsgCatchMasks, sa, sb);
        }
      }
    }
  }
  x[0] |= kSimplifiedBit;
  return x;
}

// ---------------------------------------------------------------------------
// Use statements
// ---------------------------------------------------------------------------

DAG SimplifyUseStatement(DAG u, Word s, uint8_t p, _ThreadLocalData *state) {
  BindingFrame *current = state->BindingList;
  DAG equations = BuildBindingEquations(DagOp(u, 1), 1, s);
  DAG merged = MergeBindingLists(current != nullptr ? current->table : nullptr, equations, 1, 0);
  if (equations != DagOp(u, 1) && equations != merged) DisposeIfUnsimplified(equations);
  // The record lives in this frame: the conservative stack scan keeps its
  // list, and the enclosing record is current again on every way out.
  struct CurrentBindingScope {
    _ThreadLocalData *state;
    BindingFrame frame;
    ~CurrentBindingScope() { state->BindingList = frame.enclosing; }
  } scope{state, BindingFrame{merged, current, EnclosedShadowsWord(state)}};
  state->BindingList = &scope.frame;
  DefinitionRecord *procedure = ProcedureScope(state);
  if (procedure != nullptr) {
    if (state->ProcedureAux != 0) {
      state->ProcedureAux = 0;
    } else {
      int64_t c0 = CurrentStatementNumber(state);
      BlankStatements(c0, c0, state);
      AdvanceStatementCounter(state);
    }
  }
  state->StatementLevel = p;
  DAG body = BindScopedNames(DagOp(u, 2), procedure != nullptr ? procedure->definition : nullptr, merged, 1, 1);
  body = Simplify(body, s, state);
  DagOp(u, 2) = body;
  state->StatementLevel = p;
  DisposeIfUnsimplified(merged);
  return body;
}
