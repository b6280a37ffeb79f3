// Stopping into the debugger: deciding that a thread stops (a breakpoint, a
// step, a watched assignment, an error), handing the library `debugger` the
// stop, evaluating what it sends back in the stopped procedure's scope, and
// resuming with the step it chose. All of it runs on the stopped thread with
// the stopped activation still on the stack.
#include <climits>
#include <cstring>

#include "eval/errors.h"
#include "eval/execution.h"
#include "io/io.h"
#include "builtins/builtins.h"
#include "library/library.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "rtable/rtable_record.h"
#include "tools/debug.h"
#include "tools/lookup.h"
#include "tools/stops.h"

namespace {

constexpr char kMsgUnknownError[] = "unknown error";
constexpr char kDebuggerRoutine[] = "debugger";
constexpr char kTopLevelName[] = "unknown/toplevel";
constexpr char kKovraletCallbackName[] = "unknown/KovraletCallback";
// Search depth for a procedure name that mentions the procedure's own
// locals: such a name cannot be used outside the activation.
constexpr int kProcnameLocalsDepth = 5;
// RTABLE flags: bit 18 keeps the walk out; bits 27-31 tell a datatype whose
// elements are no expressions.
constexpr Word kRtableUnwalkedBit = Word(1) << 18;
constexpr Word kRtableDatatypeBits = Word(0x1F) << 27;
constexpr Word kProcParametersWord = 1, kProcLocalsWord = 2;

DAG Name(const char *text) { return naminstall(text); }

bool IsNamed(DAG x, const char *text) { return IsType(x, NAME) && std::strcmp(DagText(x), text) == 0; }

bool IsDebugCall(DAG x) { return IsType(x, FUNCTION) && IsNamed(DagOp(x, 1), "DEBUG"); }

bool AtTopLevel(ActivationRecord *a) {
  return a->parent == nullptr || a->procname == nullptr || a->procname == EmptyExpseq;
}

DAG OrEmpty(DAG x) { return x == nullptr ? EmptyExpseq : x; }

bool IsNonNegativeInteger(DAG x) { return (IsImmediate(x) && ImmediateValue(x) >= 0) || IsType(x, INTPOS); }

bool IsCondition(DAG c) {
  if (IsNamed(c, "true") || IsNamed(c, "false")) return true;
  if (!IsNode(c)) return false;
  DagTypeId t = DagType(c);
  return t >= EQUATION && t <= IMPLIES;
}

DAG EvalConditionTrapped(DAG c) { return EvalBooleanDefault(c, CurrentThreadState()); }

// The value of %, for the arguments of a stop that shows the last result.
DAG PercentOf(ActivationRecord *a) { return new2(DagTypeBits(EXPSEQ), OrEmpty(a->percent1)); }

bool SearchOperands(DAG x, Word from, Word to, Word step, int depth) {
  for (Word i = from; i <= to && i < DagLength(x); i += step)
    if (ReferencesLocals(DagOp(x, i), depth)) return true;
  return false;
}

struct ElementSearch {
  int depth;
  bool found;
};

int VisitElement(DAG x, void *data) {
  ElementSearch *s = static_cast<ElementSearch *>(data);
  if (ReferencesLocals(x, s->depth)) s->found = true;
  return s->found;
}

// The counted breakpoint's hit number, kept in debugger/breakpoint_counts
// under the statement's address: the next hit gets the next number.
int64_t NextHitCount(DAG statement) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG countsName = DebuggerName("breakpoint_counts");
  DAG table = (countsName[0] & kNameThreadLocalBit) ? GetNameValue(countsName) : SharedNameValue(countsName);
  if (!IsType(table, TABLE)) {
    table = NewTableOrArray(0, EmptyExpseq);
    SetDebuggerName(countsName, table);
  }
  DAG key = new2(DagTypeBits(EXPSEQ), Newint((int64_t)((uintptr_t)statement / 4)));
  DAG ref = new3(DagTypeBits(TABLEREF), countsName, key);
  DAG entry = eval(ref, nullptr, state);
  int64_t k = 1;
  if (IsImmediate(entry) && ImmediateValue(entry) >= 0) k = ImmediateValue(entry);
  assign(ref, Newint(k + 1), state);
  return k;
}

// A range end that is not there (an open end may be left out of the node
// altogether) or the empty sequence.
DAG RangeEnd(DAG range, Word i) { return i < DagLength(range) ? DagOp(range, i) : EmptyExpseq; }

bool OutsideCount(DAG range, int64_t k) {
  DAG lo = RangeEnd(range, 1), hi = RangeEnd(range, 2);
  if (IsImmediate(lo) && k < ImmediateValue(lo)) return true;
  if (IsImmediate(hi) && k > ImmediateValue(hi)) return true;
  // A bound too large for a word is never passed from below, always from above.
  if (IsType(lo, INTPOS)) return true;
  return false;
}

bool IsCountRange(DAG c) {
  if (!IsType(c, RANGE)) return false;
  for (Word i = 1; i <= 2; i++) {
    DAG end = RangeEnd(c, i);
    if (!IsEmptySequence(end) && !IsNonNegativeInteger(end)) return false;
  }
  return true;
}

// The stop's saved context: what the user's evaluations would change.
struct SavedContext {
  DAG percent1, percent2, percent3, lasterror, lastexception, lasterrorlocus, ans;
  int32_t printlevel;
};

// The time limit does not run while the user looks.
struct HeldTimeLimit {
  bool active = false;
  double remaining = 0;
  void Hold(_ThreadLocalData *state) {
    if (state->timeLimitDeadline == 0) return;
    active = true;
    remaining = double(int64_t(state->timeLimitDeadline)) / 100 - GetThreadCpuTime();
    state->timeLimitDeadline = 0;
  }
  void Restore(_ThreadLocalData *state) const {
    if (active) state->timeLimitDeadline = Word(int64_t((remaining + GetThreadCpuTime()) * 100));
  }
};

DAG TemporaryProcedure(DAG statement, _ThreadLocalData *state) {
  DAG e = EmptyExpseq;
  DAG record = newBinary(2, 0);
  record[1] = 0;
  DAG proc = new11(DagTypeBits(PROC), e, e, e, e, statement, e, e, e, record, e);
  ProcessProcedureOptions(proc, 1);
  (void)state;
  return proc;
}

// "a call of Kovralets:-Tools:-Dispatch", the applet's callback statement.
bool IsKovraletDispatch(DAG statement) {
  if (!IsType(statement, FUNCTION)) return false;
  DAG head = DagOp(statement, 1);
  if (!IsType(head, MEMBER) || !IsNamed(DagOp(head, 2), "Dispatch")) return false;
  DAG tools = DagOp(head, 1);
  if (!IsType(tools, MEMBER) || !IsNamed(DagOp(tools, 2), "Tools")) return false;
  DAG base = DagOp(tools, 1);
  if (!IsNamed(base, "Kovralets")) return false;
  DAG routine = LookupLibraryRoutine("", "Kovralets");
  return routine == base && IsType(GetNameValue(base), MODULE);
}

// The stop's procedure name, under which the library debugger can refer to
// the stopped procedure; a temporary procedure made for it is handed back.
struct StopName {
  DAG name = EmptyExpseq;
  DAG procedure = nullptr;   // what ShowStatements walks
  DAG temporary = nullptr;   // the name given the temporary procedure
  bool argumentsEmpty = false;
};

StopName NameStoppedProcedure(ActivationRecord *a, _ThreadLocalData *state) {
  StopName r;
  DAG n = a->procname;
  DAG proc = a->thisproc;
  if (AtTopLevel(a)) {
    if (IsDebugCall(state->stoppedStatement)) return r;
    r.procedure = TemporaryProcedure(state->stoppedStatement, state);
    r.name = r.temporary = Name(kTopLevelName);
    SetDebuggerName(r.name, r.procedure);
    return r;
  }
  r.procedure = proc;
  bool indexed = IsType(n, TABLEREF);
  if (IsType(n, NAME) || (indexed && !ReferencesLocals(n, kProcnameLocalsDepth))) {
    if (ResolveProcedure(n, 0) != proc) {
      DAG global = ListGlobalNames(7, proc);
      r.name = global != nullptr ? global : NameAnonymousProcedure(proc);
    } else if (IsNamed(n, "Display") && IsKovraletDispatch(state->stoppedStatement)) {
      r.procedure = TemporaryProcedure(state->stoppedStatement, state);
      r.name = r.temporary = Name(kKovraletCallbackName);
      SetDebuggerName(r.name, r.procedure);
      r.argumentsEmpty = true;
    } else {
      r.name = n;
    }
    return r;
  }
  if (indexed) {
    r.name = NameAnonymousProcedure(proc);
    return r;
  }
  r.name = n;
  return r;
}

DAG AppendElement(DAG sequence, DAG x) {
  Word n = DagLength(sequence);
  DAG out = NewExpseqOf(n);
  for (Word i = 1; i < n; i++) DagOp(out, i) = DagOp(sequence, i);
  DagOp(out, n) = x;
  return out;
}

DAG AsSequence(DAG x) { return IsType(x, EXPSEQ) ? x : new2(DagTypeBits(EXPSEQ), x); }

DAG DeclaredName(DAG entry) {
  while (IsNode(entry) && (IsType(entry, DCOLON) || IsType(entry, ASSIGN))) entry = DagOp(entry, 1);
  return entry;
}

// Index (from 1) of the declaration named text in a parameter or local list.
Word FindDeclaration(DAG list, const char *text) {
  if (!IsType(list, EXPSEQ)) return 0;
  for (Word i = 1; i < DagLength(list); i++)
    if (IsNamed(DeclaredName(DagOp(list, i)), text)) return i;
  return 0;
}

}  // namespace

bool ReferencesLocals(DAG x, int depth) {
  if (depth <= 0 || x == nullptr || IsImmediate(x)) return false;
  DagTypeId t = DagType(x);
  if (t >= INTNEG && t <= COMPLEX) return false;
  switch (t) {
    case LOCAL:
    case LEXICAL:
      return true;
    case PARAM:
      return DagOp(x, 1) == ImmediateInt(-2);
    case BINARY:
    case HASH:
    case GARBAGE:
    case FOREIGN:
    case CONTROL:
    case DEBUG:
      return false;
    case NAME:
    case STRING:
      return SearchOperands(x, 1, 2, 1, depth - 1);
    case POLY:
      return SearchOperands(x, 1, 1, 1, depth - 1) || SearchOperands(x, 3, DagLength(x), 2, depth - 1);
    case ZPPOLY:
      return SearchOperands(x, 1, 2, 1, depth - 1);
    case SDPOLY:
    case TABLE:
      return SearchOperands(x, 1, 3, 1, depth - 1);
    case RTABLE: {
      Word flags = RtableFlags(x);
      if (flags & kRtableUnwalkedBit) return false;
      if (SearchOperands(x, 3, 3, 1, depth - 1) || SearchOperands(x, 2, 2, 1, depth - 1)) return true;
      if ((flags & kRtableDatatypeBits) != 0) return false;
      ElementSearch s{depth - 1, false};
      WalkRtableElements(x, VisitElement, &s);
      return s.found;
    }
    case HASHTAB: {
      TableIterator it;
      if (!StartTableIteration(x, &it)) return false;
      bool rawKeys = (x[0] & kRawKeysBit) != 0;
      for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
        if (!rawKeys && ReferencesLocals((DAG)pair[0], depth - 1)) return true;
        if (ReferencesLocals((DAG)pair[1], depth - 1)) return true;
      }
      return false;
    }
    default:
      return SearchOperands(x, 1, DagLength(x), 1, depth - 1);
  }
}

bool DebuggerActive(_ThreadLocalData *state) { return state->inDebugger != 0; }

DAG DebugBuiltin(DAG arguments) {
  _ThreadLocalData *state = CurrentThreadState();
  if (AtTopLevel(ExecutingActivation(state))) {
    BreakToDebugger(arguments);
  } else if (state->stopDepth < CurrentDepth(state)) {
    state->stopDepth = CurrentDepth(state);
    // Kept past the call: an argument sequence in the caller's frame is not.
    state->pendingStop = IsStackNode(arguments) ? ShallowCopyDag(arguments) : arguments;
  }
  return EmptyExpseq;
}

void BreakToDebugger(DAG p) {
  _ThreadLocalData *state = CurrentThreadState();
  SetDebuggerName(DebuggerName("last_stop"), nullptr);
  if (IsNamed(p, "_BreakToDebugger")) {
    state->stopDepth = CurrentDepth(state);
    state->stopAfterReturn = 0;
    state->pendingStop = EmptyExpseq;
    return;
  }
  ActivationRecord *a = ExecutingActivation(state);
  p = AsSequence(OrEmpty(p));
  if (DagLength(p) == 2) {
    DAG c = DagOp(p, 1);
    if (state->skipStopCondition) {
      p = PercentOf(a);
    } else if (IsCondition(c)) {
      // An error in the condition gives the error's value, which is no
      // `true`: the breakpoint does not stop.
      int failed = 0;
      DAG v = CallTrappingErrors(EvalConditionTrapped, EvalTrappingControlFlow(c), &failed);
      if (failed || !IsNamed(v, "true")) return;
      p = PercentOf(a);
    } else if (IsCountRange(c)) {
      if (OutsideCount(c, NextHitCount(a->statement))) return;
      p = PercentOf(a);
    }
  }

  // The stop begins. A stop met while the debugger evaluates a line nests:
  // when it ends, the outer stop's state is back.
  struct OuterStop {
    decltype(state->inDebugger) inDebugger;
    DAG stoppedStatement, savedLastError, savedLastErrorLocus, savedLastException;
    decltype(state->stoppedFrame) stoppedFrame;
    decltype(state->showLocation) showLocation;
  } const outer{state->inDebugger,         state->stoppedStatement,   state->savedLastError,
                state->savedLastErrorLocus, state->savedLastException, state->stoppedFrame,
                state->showLocation};
  state->skipStopCondition = 0;
  state->inDebugger = 1;
  HeldTimeLimit limit;
  limit.Hold(state);
  DAG stopped = a->statement;
  DAG const stoppedHere = a->statement;
  state->stoppedFrame = state->currentCatchFrame;
  while (IsType(stopped, STATSEQ) && DagLength(stopped) > 1) stopped = DagOp(stopped, 1);
  state->stoppedStatement = stopped = Simplify(OrEmpty(stopped), 1, state);

  SavedContext saved{a->percent1,
                     a->percent2,
                     a->percent3,
                     ReadErrorName(state->lasterrorName),
                     ReadErrorName(state->lastexceptionName),
                     ReadErrorName(state->lasterrorlocusName),
                     a->ans,
                     a->printlevel};
  state->savedLastError = saved.lasterror;
  state->savedLastErrorLocus = saved.lasterrorlocus;
  state->savedLastException = saved.lastexception;
  a->printlevel = 0;
  state->showLocation = 1;

  StopName r;
  // An error leaving the dialogue carries its own error values out.
  auto restoreContext = [&](bool errorValues) {
    a->percent1 = saved.percent1;
    a->percent2 = saved.percent2;
    a->percent3 = saved.percent3;
    if (errorValues) {
      WriteErrorName(state->lasterrorName, OrEmpty(saved.lasterror));
      WriteErrorName(state->lastexceptionName, OrEmpty(saved.lastexception));
      WriteErrorName(state->lasterrorlocusName, OrEmpty(saved.lasterrorlocus));
    }
    a->ans = saved.ans;
    a->printlevel = saved.printlevel;
  };
  auto endStop = [&] {
    if (r.temporary != nullptr) SetDebuggerName(r.temporary, nullptr);
    r.temporary = nullptr;
    state->inDebugger = outer.inDebugger;
    limit.Restore(state);
    state->stoppedStatement = outer.stoppedStatement;
    state->stoppedFrame = outer.stoppedFrame;
    if (outer.inDebugger) {
      state->savedLastError = outer.savedLastError;
      state->savedLastErrorLocus = outer.savedLastErrorLocus;
      state->savedLastException = outer.savedLastException;
      state->showLocation = outer.showLocation;
    }
  };

  try {
    r = NameStoppedProcedure(a, state);
    int64_t stopNumber = 0, positionCode = 0;
    for (int64_t exchange = 0;; exchange++) {
      DAG arguments = (exchange == 0 && DagLength(p) == 1) ? PercentOf(a) : ShallowCopyDag(p);
      if (r.argumentsEmpty && exchange == 0) arguments = EmptyExpseq;
      if (r.name != EmptyExpseq) {
        if (exchange == 0) {
          ListingContext context;
          InitListingOptions(&context);
          ShowStatements(r.procedure, INT64_MAX, 0, &context);
          stopNumber = context.stopNumber;
          positionCode = context.positionCode;
          if (IsDebugCall(stopped)) {
            // The DEBUG call that follows arms the next statement's stop,
            // which then skips its condition.
            a->printlevel = saved.printlevel;
            endStop();
            DAG debugArgs = DagOp(stopped, 2);
            state->skipStopCondition = (IsType(debugArgs, EXPSEQ) && DagLength(debugArgs) == 2) ? 1 : 0;
            return;
          }
        }
        DAG info = new6(DagTypeBits(EXPSEQ), Name("DEBUGINFO"), r.name, Newint(stopNumber), Newint(positionCode),
                        Name(state->showLocation ? "true" : "false"));
        arguments = AppendElement(AsSequence(arguments), new2(DagTypeBits(LIST), info));
      }
      // Loading the debugger from the library runs its statements in this
      // activation; the call stack must go on showing the stopped statement.
      LookupLibraryRoutine("", kDebuggerRoutine);
      a->statement = stoppedHere;
      DAG answer = CallLibraryProc(kDebuggerRoutine, nullptr, "", arguments, kDebuggerRoutine);
      a->statement = stoppedHere;
      if (answer == nullptr || answer == EmptyExpseq) break;
      state->showLocation = 0;
      if (r.name != EmptyExpseq && IsType(a->thisproc, PROC))
        answer = BindScopedNames(answer, a->thisproc, nullptr, 1, 1);
      p = AsSequence(EvalTrappingControlFlow(answer));
      a->statement = stoppedHere;
    }
  } catch (...) {
    a->statement = stoppedHere;
    restoreContext(false);
    endStop();
    state->stepLevel = 0;
    throw;
  }

  // Resume with the step the user chose.
  int64_t step = state->stepLevel;
  // The most negative step has no positive counterpart: it means any depth.
  state->stopDepth = step == INT64_MIN ? INT64_MAX : step < 0 ? -step : step;
  state->stopAfterReturn = step < 0 ? 1 : 0;
  state->skipStopCondition = 0;
  state->stepLevel = 0;
  restoreContext(true);
  endStop();
}

void CheckStopOnError() {
  _ThreadLocalData *state = CurrentThreadState();
  if (state->suppressErrorStop) return;
  int64_t kind = state->ErrorKind;
  if (kind != kErrorOrdinary && kind != kErrorTimeExpired && kind != kErrorInterrupted && kind != kErrorAssertion)
    return;
  // Checked before the message is looked at: the usual raise has no table.
  DAG table = state->errorTable;
  if (state->inDebugger || table == nullptr) return;
  DAG v = OrEmpty(ReadErrorName(state->lasterrorName));
  DAG m = v;
  while (IsType(m, EXPSEQ) && DagLength(m) > 1) m = DagOp(m, 1);
  if (m == EmptyExpseq) v = m = strinstall(kMsgUnknownError);

  // A file's statements run under a top-level evaluation of their own, whose
  // trap is no user's.
  bool trapped = state->catchLevel - TopLevelTrapCount() > 0;
  bool stop = false;
  Word n = IsType(table, EXPSEQ) ? DagLength(table) - 1 : 0;
  auto hasName = [&](const char *text) {
    for (Word i = 1; i <= n; i++)
      if (IsNamed(DagOp(table, i), text)) return true;
    return false;
  };
  if ((!trapped || kind == kErrorTimeExpired) && n > 0 && MatchesCatchString(table, m)) stop = true;
  if (!stop && (!trapped || kind == kErrorInterrupted || kind == kErrorAssertion) && hasName("all")) stop = true;
  if (!stop && trapped) {
    if (hasName("traperror")) {
      stop = true;
    } else {
      for (Word i = 1; i <= n && !stop; i++) {
        DAG e = DagOp(table, i);
        if (IsType(e, TABLEREF) && IsType(DagOp(e, 2), EXPSEQ) && DagLength(DagOp(e, 2)) == 2 &&
            MatchesCatchString(DagOp(DagOp(e, 2), 1), m))
          stop = true;
      }
    }
  }
  if (!stop) return;
  // A stop inside this thread's read would run the dialogue in the middle of
  // the file: the read ends, and the reader asks again once it is closed.
  if (state->fileReadDepth > 0) {
    EndCurrentFileRead();
    return;
  }
  state->stopAfterReturn = 0;
  state->stopDepth = 0;
  state->ErrorKind = kErrorOrdinary;
  DAG report = new2(DagTypeBits(LIST), new3(DagTypeBits(EXPSEQ), Name("DEBUGERROR"), v));
  state->pendingStop = new2(DagTypeBits(EXPSEQ), report);
  BreakToDebugger(state->pendingStop);
}

DAG StoppedScopeValue(DAG name, _ThreadLocalData *state) {
  if (!state->inDebugger || state->stoppedFrame == nullptr) return nullptr;
  ActivationRecord *a = state->stoppedFrame->activation;
  if (a == nullptr || !IsType(a->thisproc, PROC)) return nullptr;
  const char *text = DagText(name);
  if (Word i = FindDeclaration(DagOp(a->thisproc, kProcLocalsWord), text)) {
    DAG locals = a->locals;
    return IsNode(locals) && i < DagLength(locals) ? DagOp(locals, i) : nullptr;
  }
  if (Word i = FindDeclaration(DagOp(a->thisproc, kProcParametersWord), text)) {
    DAG bound = a->boundParameters;
    return IsNode(bound) && IsType(bound, EXPSEQ) && i < DagLength(bound) ? DagOp(bound, i) : nullptr;
  }
  return nullptr;
}
