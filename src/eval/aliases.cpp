// Aliases and macros: abbreviations replaced in every statement read (both)
// and put back in every value shown (aliases only). Two process-wide tables
// behind one read-write lock: entry i of the forward table is the i-th
// definition name = value, entry i of the reverse table its printed value =
// name (a placeholder for a macro).
#include <cstring>

#include "builtins/builtins.h"
#include "eval/execution.h"
#include "interface/hostapi.h"
#include "parse/parse.h"
#include "tools/codetools.h"

static const char kMsgEquationsExpected[] = "equations expected";
static const char kMsgImaginaryUnit[] = "use interface(imaginaryunit=...) to set the imaginary unit";
static const char kMsgNumericAlias[] = "aliases cannot be numeric or string constants";
static const char kMsgCircular[] = "alias or macro %1 defined in terms of %2";

namespace {

DAG AliasTable = nullptr;
DAG ReverseAliasTable = nullptr;
KOVRA_STATIC_ROOT(AliasTable);
KOVRA_STATIC_ROOT(ReverseAliasTable);
KernelRwLock AliasLock;

DAG Empty() { return NewExpseqOf(0); }

DAG NewPlaceholder() {
  DAG side = newl2(1, DagTypeBits(EXPSEQ));
  return new3(DagTypeBits(EQUATION), side, side);
}
bool IsPlaceholder(DAG e) { return DagOp(e, 1) == DagOp(e, 2); }

bool IsCallNamed(DAG x, const char *text) {
  return IsType(x, FUNCTION) && IsType(DagOp(x, 1), NAME) && strcmp(DagText(DagOp(x, 1)), text) == 0;
}

DAG Arguments(DAG call) {
  DAG args = DagOp(call, 2);
  return IsType(args, EXPSEQ) ? args : new2(DagTypeBits(EXPSEQ), args);
}

bool IsComplexUnit(DAG x) { return IsType(x, COMPLEX) && DagLength(x) == 2 && DagOp(x, 1) == ImmediateInt(1); }

void CheckAliasSide(DAG side) {
  if ((IsType(side, NAME) && strcmp(DagText(side), ImaginaryUnitText()) == 0) || IsComplexUnit(side))
    KernelException(kMsgImaginaryUnit);
  if (IsImmediate(side) || (IsNode(side) && DagType(side) <= STRING)) KernelException(kMsgNumericAlias);
  if (IsType(side, NAME) && (strcmp(DagText(side), "infinity") == 0 || strcmp(DagText(side), "undefined") == 0))
    KernelException(kMsgNumericAlias);
}

DAG Marked(DAG left, DAG right) { return new3(DagTypeBits(INEQUAT), left, right); }
bool IsMarked(DAG e) { return IsType(e, INEQUAT); }
void Unmark(DAG e) {
  if (IsMarked(e)) e[0] = (e[0] & ~kTypeMask) | DagTypeBits(EQUATION);
}

DAG PrintedForm(DAG x, _ThreadLocalData *state) {
  return UnwrapSingleton(prtprepro(Simplify(new2(DagTypeBits(EXPSEQ), x), 1, state), 4));
}

DAG GrownCopy(DAG table, Word extra, DAG placeholder) {
  Word n = table == nullptr ? 0 : DagLength(table) - 1;
  DAG copy = NewExpseqOf(n + extra);
  for (Word i = 1; i <= n; i++) DagOp(copy, i) = DagOp(table, i);
  for (Word i = n + 1; i <= n + extra; i++) DagOp(copy, i) = placeholder;
  return copy;
}

bool TablesEmpty() { return AliasTable == nullptr || DagLength(AliasTable) <= 1; }

// The forward equations that are real entries, for the substitution.
DAG LiveEntries(DAG table) {
  DAG live = Empty();
  for (Word i = 1; i < DagLength(table); i++) {
    DAG e = DagOp(table, i);
    if (!IsPlaceholder(e)) live = Append2(live, e);
  }
  return live;
}

struct WarnLevelSave {
  IFVars *vars;
  int64_t level;
};

void RestoreWarnLevel(const char *message, void *data) {
  (void)message;
  WarnLevelSave *s = static_cast<WarnLevelSave *>(data);
  s->vars->warnlevel = s->level;
}

}  // namespace

void InitAliasTables() {
  AliasTable = Empty();
  ReverseAliasTable = Empty();
}

void DefineAliases(DAG equations, bool forward, bool reverse) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG e = IsType(equations, EXPSEQ) ? equations : new2(DagTypeBits(EXPSEQ), equations);
  Word k = DagLength(e) - 1;
  for (Word i = 1; i <= k; i++)
    if (!IsType(DagOp(e, i), EQUATION)) KernelException(kMsgEquationsExpected);
  if (reverse) {
    for (Word i = 1; i <= k; i++) {
      CheckAliasSide(DagOp(DagOp(e, i), 1));
      CheckAliasSide(DagOp(DagOp(e, i), 2));
    }
  }
  if (AliasTable == nullptr) InitAliasTables();
  DAG placeholder = NewPlaceholder();
  // The printed forms are made before the lock is taken: the printer may
  // evaluate, and nothing under the lock may raise.
  DAG printedLeft = NewExpseqOf(k), printedRight = NewExpseqOf(k);
  for (Word i = 1; i <= k; i++) {
    DagOp(printedLeft, i) = reverse ? PrintedForm(DagOp(DagOp(e, i), 1), state) : nullptr;
    DagOp(printedRight, i) = reverse ? PrintedForm(DagOp(DagOp(e, i), 2), state) : nullptr;
  }
  DAG warnLeft = Empty(), warnRight = Empty();
  RunLocked<WriteRegion>(AliasLock, [&] {
    DAG fwd = GrownCopy(AliasTable, k, placeholder);
    DAG rev = GrownCopy(ReverseAliasTable, k, placeholder);
    Word m = DagLength(AliasTable);  // first free position
    for (Word q = 1; q <= k; q++) {
      DAG l = DagOp(DagOp(e, q), 1), r = DagOp(DagOp(e, q), 2);
      Word found = 0;
      for (Word i = 1; i < m; i++)
        if (!IsPlaceholder(DagOp(fwd, i)) && DagOp(DagOp(fwd, i), 1) == l) {
          found = i;
          break;
        }
      DAG forwardEntry = forward ? Marked(l, r) : placeholder;
      DAG reverseEntry = reverse ? Marked(DagOp(printedRight, q), DagOp(printedLeft, q)) : placeholder;
      if (found == 0) {
        if (l == r) continue;
        DagOp(fwd, m) = forwardEntry;
        DagOp(rev, m) = reverseEntry;
        m++;
      } else if (l == r) {
        for (Word i = found; i + 1 < m; i++) {
          DagOp(fwd, i) = DagOp(fwd, i + 1);
          DagOp(rev, i) = DagOp(rev, i + 1);
        }
        m--;
        DagOp(fwd, m) = placeholder;
        DagOp(rev, m) = placeholder;
      } else {
        DagOp(fwd, found) = forwardEntry;
        DagOp(rev, found) = reverseEntry;
      }
    }
    if (DagLength(fwd) > m) fwd = ShrinkDag(fwd, DagLength(fwd), m);
    if (DagLength(rev) > m) rev = ShrinkDag(rev, DagLength(rev), m);
    for (Word j = 1; j < m; j++) {
      DAG a = DagOp(fwd, j);
      for (Word q = j + 1; q < m; q++) {
        DAG b = DagOp(fwd, q);
        if (!IsMarked(a) && !IsMarked(b)) continue;
        if (IsPlaceholder(a) || IsPlaceholder(b)) continue;
        if (HasSubexpr(DagOp(a, 2), DagOp(b, 1))) {
          warnLeft = Append2(warnLeft, DagOp(a, 1));
          warnRight = Append2(warnRight, DagOp(b, 1));
        }
      }
      Unmark(a);
      Unmark(DagOp(rev, j));
    }
    AliasTable = fwd;
    ReverseAliasTable = rev;
  });
  // Warnings go to the front end after the lock is released.
  for (Word i = 1; i < DagLength(warnLeft); i++) KernelWarning(2, kMsgCircular, DagOp(warnLeft, i), DagOp(warnRight, i));
}

void DefineMacros(DAG equations) { DefineAliases(equations, true, false); }

DAG ListAliasNames(bool aliasesWanted) {
  if (AliasTable == nullptr) InitAliasTables();
  DAG names = RunLocked<ReadRegion>(AliasLock, [&] {
    Word n = DagLength(ReverseAliasTable);
    DAG out = NewExpseqOf(n - 1);
    for (Word i = 1; i < n; i++) {
      bool isAlias = !IsPlaceholder(DagOp(ReverseAliasTable, i));
      DAG f = DagOp(AliasTable, i);
      DagOp(out, i) = (isAlias == aliasesWanted && !IsPlaceholder(f)) ? DagOp(f, 1) : EmptyExpseq;
    }
    return out;
  });
  return Simplify(names, 1, CurrentThreadState());
}

DAG ApplyAliases(DAG statement) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG s = SimplifyInScope(statement, 1, 0, state);
  if (IsCallNamed(s, "alias")) return s;
  if (IsCallNamed(s, "macro")) {
    DefineMacros(Arguments(s));
    return ListAliasNames(false);
  }
  if (IsCallNamed(s, "_NoAlias") && DagLength(Arguments(s)) == 2) return DagOp(Arguments(s), 1);
  if (TablesEmpty()) return s;
  DAG live = RunLocked<ReadRegion>(AliasLock, [] { return LiveEntries(AliasTable); });
  if (DagLength(live) <= 1) return s;
  return Simplify(SubstituteExact(live, s), 0, state);
}

DAG ApplyOutputAliasesWithMemo(DAG value, DAG memo) {
  (void)memo;
  if (TablesEmpty()) return value;
  DAG live = RunLocked<ReadRegion>(AliasLock, [] { return LiveEntries(ReverseAliasTable); });
  if (DagLength(live) <= 1) return value;
  return Simplify(SubstituteExact(live, value), 1, CurrentThreadState());
}

DAG ApplyOutputAliases(DAG value) { return ApplyOutputAliasesWithMemo(value, nullptr); }

DAG ParseAndPrepareText(const char *text, int parseMode, int64_t offset, DAG positionName, int memberLookup,
                        int parseFlag, int keepFrames) {
  _ThreadLocalData *state = CurrentThreadState();
  int64_t consumed = 0;
  DAG statement = ParseString(text + offset, parseMode, &consumed, parseFlag);
  if (statement == nullptr) return nullptr;
  if (positionName != nullptr) AssignFromKernel(positionName, ImmediateInt(offset + consumed), state);
  // No warning of the preparation reaches the front end; an error puts the
  // level back through the error procedure.
  IFVars *vars = CurrentIFVars();
  WarnLevelSave saved{vars, vars->warnlevel};
  PushErrorProc(RestoreWarnLevel, &saved, state);
  vars->warnlevel = 0;
  DAG prepared = ApplyAliases(statement);
  vars->warnlevel = saved.level;
  PopErrorProc(state);
  if (memberLookup) prepared = ReplaceDebuggerMemberReferences(prepared);
  if (!keepFrames) prepared = ResolveFrameReferences(prepared, false, state);
  return prepared;
}
