// Comparisons that look inside containers (EqualEntries with numbers by value,
// EqualStructure with names by text, and the statement-structure comparison
// both use for procedure bodies) and the truth value of x in S.
#include <cstring>
#include <vector>

#include "builtins/builtins.h"
#include "eval/assignment_internal.h"
#include "eval/execution.h"
#include "modules/modules.h"
#include "numbers/numbers.h"
#include "rtable/rtable.h"
#include "simplify/simplify.h"

namespace {

const char kMsgIndexingFunctions[] = "cannot handle tables with indexing functions";
const char kMsgSetOfArguments[] = "wrong number of arguments to SetOf";
const char kMsgInvalidBoolean[] = "invalid boolean expression";

_ThreadLocalData *State() { return CurrentThreadState(); }

int EqualEntriesOfSequences(DAG a, DAG b) {
  if (a == b) return 1;
  if (!IsType(a, EXPSEQ) || !IsType(b, EXPSEQ) || DagLength(a) != DagLength(b)) return 0;
  for (Word i = 1; i < DagLength(a); i++)
    if (!EqualEntries(DagOp(a, i), DagOp(b, i))) return 0;
  return 1;
}

bool FindEqualEntry(DAG x, DAG elements) {
  for (Word j = 1; j < DagLength(elements); j++)
    if (EqualEntries(x, DagOp(elements, j))) return true;
  return false;
}

// Sets may hold repeated equal entries, so sizes need not agree.
int EqualSetEntries(DAG a, DAG b) {
  DAG sa = DagOp(a, 1), sb = DagOp(b, 1);
  Word na = DagLength(sa), nb = DagLength(sb);
  std::vector<bool> matched(nb, false);
  for (Word i = 1; i < na; i++) {
    DAG x = DagOp(sa, i);
    if (na == nb && EqualEntries(x, DagOp(sb, i))) {
      matched[i] = true;
      continue;
    }
    bool found = false;
    for (Word j = 1; j < nb && !found; j++)
      if (EqualEntries(x, DagOp(sb, j))) found = matched[j] = true;
    if (!found) return 0;
  }
  for (Word j = 1; j < nb; j++)
    if (!matched[j] && !FindEqualEntry(DagOp(sb, j), sa)) return 0;
  return 1;
}


// With several threads another one may be recording into the remember table
// of a shared procedure (an insert can reshape the table in place): the
// entries are compared on a copy taken under the table's lock.
static DAG StableRememberTable(DAG p) {
  DAG table = GetRememberTable(p);
  if (!MultithreadedMode || !IsType(table, HASHTAB)) return table;
  AddressLockRegion lock(table, State());
  return TableCopy(table);
}

int EqualProcedureEntries(DAG p, DAG q) {
  if (!EqualStatementStructure(ProcedureWord(p, 5), ProcedureWord(q, 5))) return 0;
  if (!SameParameterKinds(ProcedureWord(p, 1), ProcedureWord(q, 1))) return 0;
  if (ProcedureWord(p, 8) != ProcedureWord(q, 8)) return 0;
  if (p == q) return 1;
  DAG a = StableRememberTable(p);
  return EqualEntries(a, StableRememberTable(q));
}

DAG TruthOf(bool b) { return b ? AssignNames().trueName : AssignNames().falseName; }

DAG MembershipIn(DAG x, DAG s, _ThreadLocalData *state);

// x in s decided, or the undecided call x in s.
DAG MembershipOf(DAG x, DAG s, _ThreadLocalData *state) {
  DAG r = MembershipIn(x, s, state);
  if (r != nullptr) return r;
  return Simplify(newFUNCTION(AssignNames().in, new3(DagTypeBits(EXPSEQ), x, s)), 1, state);
}

// union (any) and intersect (all) over the arguments of a set expression.
DAG MembershipOverArguments(DAG x, DAG args, bool any, _ThreadLocalData *state) {
  const AssignmentNameSet &n = AssignNames();
  DAG decisive = any ? n.trueName : n.falseName;
  DAG undecided = new1(DagTypeBits(EXPSEQ));
  for (Word i = 1; i < DagLength(args); i++) {
    DAG r = MembershipOf(x, DagOp(args, i), state);
    if (r == decisive) return decisive;
    if (r != n.trueName && r != n.falseName) undecided = Append2(undecided, r);
  }
  Word k = DagLength(undecided) - 1;
  if (k == 0) return any ? n.falseName : n.trueName;
  if (k == 1) return DagOp(undecided, 1);
  DAG result = DagOp(undecided, 1);
  for (Word i = 2; i <= k; i++) result = new3(DagTypeBits(any ? OR : AND), result, DagOp(undecided, i));
  return result;
}

DAG MembershipIn(DAG x, DAG s, _ThreadLocalData *state) {
  const AssignmentNameSet &n = AssignNames();
  if (IsObjectModule(s)) {
    if (DAG method = LookupModuleMember(s, n.in)) return CallProcedure2(method, x, s, state);
    if (DAG method = LookupModuleMember(s, n.member))
      return TruthOf(CallProcedure2(method, x, s, state) != ImmediateInt(0));
  }
  if (!IsNode(s)) KernelException(kMsgInvalidBoolean);
  switch (HeaderType(s[0])) {
    case FUNCTION: {
      DAG head = DagOp(s, 1), args = DagOp(s, 2);
      if (head == n.unionName) return MembershipOverArguments(x, args, true, state);
      if (head == n.intersect) return MembershipOverArguments(x, args, false, state);
      if (head == n.minus && DagLength(args) == 3) {
        DAG r = MembershipOf(x, DagOp(args, 1), state);
        if (r == n.falseName) return r;
        DAG g = MembershipOf(x, DagOp(args, 2), state);
        if (g == n.trueName) return n.falseName;
        if (r == n.trueName) return g == n.falseName ? n.trueName : new2(DagTypeBits(NOT), g);
        return g == n.falseName ? r : new3(DagTypeBits(AND), r, new2(DagTypeBits(NOT), g));
      }
      if (IsType(head, NAME) && strcmp(DagText(head), "SetOf") == 0) {
        if (DagLength(args) != 2) KernelException(kMsgSetOfArguments);
        return TruthOf(CheckType(x, DagOp(args, 1)) != 0);
      }
      return nullptr;
    }
    case LIST: return TruthOf(FindInExpseq(DagOp(s, 1), x) != 0);
    case SET: return TruthOf(FindInSortedSet(s, x) != 0);
    case RTABLE: return TruthOf(SearchRtable(s, x, 0) != nullptr);
    case NAME: return nullptr;
    default: KernelException(kMsgInvalidBoolean);
  }
}

}  // namespace

// A table without an indexing function holds null or the empty sequence there.
static bool HasIndexingFunction(DAG table) {
  DAG f = DagOp(table, 1);
  return f != nullptr && f != EmptyExpseq;
}

int EqualEntries(DAG a, DAG b) {
  if (a == b) return 1;
  _ThreadLocalData *state = State();
  // These comparisons recurse once per level of nesting: a structure deeper
  // than the stack ends in the recursion error, as evaluation does.
  CheckStackDepth(state);
  // Numbers compare by value, immediate integers too: {1, 2} and {2.0, 1.0}
  // have equal entries.
  if (!IsNode(a) || !IsNode(b)) return IsEqualShallow(a, b, state, 0);
  DagTypeId t = HeaderType(a[0]);
  if (t != HeaderType(b[0])) return IsEqualShallow(a, b, state, 0);
  switch (t) {
    case INTNEG: case INTPOS: case RATIONAL: case FLOAT: case HFLOAT: case COMPLEX: case NAME: case SUM:
      return IsEqualShallow(a, b, state, 0);
    case EQUATION: case INEQUAT: case LESSEQ: case LESSTHAN: case AND: case NOT: case OR: case IMPLIES:
      if (DagLength(a) != DagLength(b)) return 0;
      for (Word i = 1; i < DagLength(a); i++)
        if (!EqualEntries(DagOp(a, i), DagOp(b, i))) return 0;
      return 1;
    case LIST: return EqualEntriesOfSequences(DagOp(a, 1), DagOp(b, 1));
    case EXPSEQ: return EqualEntriesOfSequences(a, b);
    case PROC: return EqualProcedureEntries(a, b);
    case SET: return EqualSetEntries(a, b);
    case TABLE:
      if (HasIndexingFunction(a) || HasIndexingFunction(b)) KernelException(kMsgIndexingFunctions);
      return AreHashTablesEqual(DagOp(a, 3), DagOp(b, 3));
    case RTABLE: return EqualRtables(a, b);
    case STATSEQ: return EqualStatementStructure(a, b);
    case HASHTAB: return AreHashTablesEqual(a, b);
    default: return 0;
  }
}

int EqualStructure(DAG a, DAG b) {
  if (a == b) return 1;
  if (!IsNode(a) || !IsNode(b) || HeaderType(a[0]) != HeaderType(b[0])) return 0;
  CheckStackDepth(State());
  DagTypeId t = HeaderType(a[0]);
  if ((t >= INTNEG && t <= COMPLEX) || t == SDPOLY || t == MODDEF || t == MODULE || t == FOREIGN) return 0;
  switch (t) {
    case STRING: case NAME: return strcmp(DagText(a), DagText(b)) == 0;
    case SERIES:
      if (DagLength(a) != DagLength(b) || DagOp(a, 1) != DagOp(b, 1)) return 0;
      for (Word i = 2; i < DagLength(a); i++) {
        if (i % 2 == 1 ? DagOp(a, i) != DagOp(b, i) : !EqualStructure(DagOp(a, i), DagOp(b, i))) return 0;
      }
      return 1;
    case PROC: return EqualProcedureEntries(a, b);
    case TABLE: return DagOp(a, 1) == DagOp(b, 1) && DagOp(a, 3) == DagOp(b, 3);
    case RTABLE: return EqualRtableStructure(a, b);
    case STATSEQ: return EqualStatementStructure(a, b);
    default:
      if (DagLength(a) != DagLength(b)) return 0;
      for (Word i = 1; i < DagLength(a); i++)
        if (!EqualStructure(DagOp(a, i), DagOp(b, i))) return 0;
      return 1;
  }
}

int EqualStatementStructure(DAG a, DAG b) {
  if (a == b) return 1;
  if (!IsNode(a) || !IsNode(b)) return 0;
  CheckStackDepth(State());
  if (HeaderType(a[0]) != HeaderType(b[0]) || DagLength(a) != DagLength(b)) return 0;
  switch (HeaderType(a[0])) {
    case NAME: case MODULE: return 0;
    case PROC: return EqualProcedureEntries(a, b);
    default:
      for (Word i = 1; i < DagLength(a); i++)
        if (!EqualStatementStructure(DagOp(a, i), DagOp(b, i))) return 0;
      return 1;
  }
}

DAG EvalMembership(DAG call, _ThreadLocalData *state) {
  if (state == nullptr) state = CurrentThreadState();
  DAG args = DagOp(call, 2);
  if (!IsType(args, EXPSEQ) || DagLength(args) != 3) KernelException(kMsgInvalidBoolean);
  DAG x = DagOp(args, 1);
  if (x == AssignNames().emptyMarker) x = EmptyExpseq;
  DAG r = MembershipIn(x, DagOp(args, 2), state);
  return r != nullptr ? r : call;
}
