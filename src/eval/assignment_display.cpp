// After an assignment: showing it to the front end within the printlevel
// bound, telling the debugger when a watched variable changes, and the table
// of names assigned at top level behind `anames` with the option active.
#include <cstring>
#include <vector>

#include "eval/assignment_internal.h"
#include "eval/execution.h"
#include "simplify/simplify.h"

namespace {

// The top-level table starts with this many buckets.
constexpr Word kTopLevelTableBuckets = 128;
// StepLevel that stops the debugger at the very next statement, whatever its depth.
constexpr int64_t kStopAtNextStatement = 999999999;
// Below this depth a watched assignment is a plain top-level statement, not reported.
constexpr int32_t kWatchMinimumDepth = 2;

DAG TopLevelAssignedNames = nullptr;
KOVRA_STATIC_ROOT(TopLevelAssignedNames);
KernelMutex TopLevelAssignedNamesMutex;

bool DisplayBoundAllows(int32_t extra, _ThreadLocalData *state) {
  return AssignmentDepth(state) + extra < 4 * CurrentPrintlevel(state) + 6;
}

// The watch list holds the name, or [current procedure name, name of the same text].
// Runs at every assignment while a watch is set: the usual case, a plain
// procedure name, compares the pairs in place instead of making one.
bool IsWatched(DAG name, DAG watch, _ThreadLocalData *state) {
  if (FindInExpseq(watch, name) != 0) return true;
  DAG procname = ExecutingActivation(state)->procname;
  if (procname == nullptr) procname = EmptyExpseq;
  if (IsType(procname, NAME) && IsType(name, NAME)) {
    const char *text = DagText(name);
    for (Word i = 1; i < DagLength(watch); i++) {
      DAG entry = DagOp(watch, i);
      if (!IsType(entry, LIST)) continue;
      DAG pair = DagOp(entry, 1);
      if (!IsType(pair, EXPSEQ) || DagLength(pair) != 3 || DagOp(pair, 1) != procname) continue;
      DAG watched = DagOp(pair, 2);
      if (IsType(watched, NAME) && std::strcmp(DagText(watched), text) == 0 &&
          watched == naminstall(text))
        return true;
    }
    return false;
  }
  DAG global = IsType(name, NAME) ? naminstall(DagText(name)) : name;
  DAG entry = Simplify(new2(DagTypeBits(LIST), new3(DagTypeBits(EXPSEQ), procname, global)), 1, state);
  return FindInExpseq(watch, entry) != 0;
}

bool IsNameAlive(DAG name, _ThreadLocalData *state) {
  return ValueOfName(name) != nullptr || IsSpecialTarget(name, state);
}

}  // namespace

DAG *WatchedVariablesSlot(_ThreadLocalData *state) { return reinterpret_cast<DAG *>(&state->watchTable); }


bool AssignmentDepthAllowsDisplay(int32_t extraDepth, _ThreadLocalData *state) {
  return DisplayBoundAllows(extraDepth, state);
}

int64_t InterfaceShowResult();

void SendAssignmentResult(DAG shown, _ThreadLocalData *state) {
  TraceStatement(2, state);
  // The interface drops results while the statement's display is off (a
  // colon): the request need not be built.
  if (InterfaceShowResult() == 0) return;
  InterfaceCallback(newFUNCTION(AssignNames().interfaceResult, new2(DagTypeBits(EXPSEQ), shown)));
}

void ShowAssignmentResult(DAG target, DAG value, Word flags, int32_t extraDepth, _ThreadLocalData *state,
                          const char *operatorName) {
  if (!(flags & kAssignShowValue) || !DisplayBoundAllows(extraDepth, state)) return;
  target = Simplify(target, 1, state);
  DAG shown;
  if (operatorName != nullptr && TraceShowSpecAssignOption())
    shown = newFUNCTION(naminstall(operatorName), new3(DagTypeBits(EXPSEQ), target, value));
  else
    shown = new3(DagTypeBits(ASSIGN), target, value);
  SendAssignmentResult(shown, state);
}

void ShowStatementResult(DAG targets, DAG value, Word flags, _ThreadLocalData *state) {
  if (!(flags & kAssignShowValue) || !DisplayBoundAllows(0, state)) return;
  SendAssignmentResult(new3(DagTypeBits(ASSIGN), Simplify(targets, 1, state), value), state);
}

void NoteWatchedAssignment(DAG name, DAG value, _ThreadLocalData *state) {
  DAG watch = WatchList(state);
  if (watch == nullptr || AssignmentDepth(state) <= kWatchMinimumDepth) return;
  if (!IsWatched(name, watch, state)) return;
  if (state->stopDepth >= AssignmentDepth(state)) return;
  state->stopDepth = kStopAtNextStatement;
  // The call of the library debugger evaluates its arguments: quoted, the
  // watched name reaches it as a name, not as the value just assigned.
  DAG shownName = IsType(name, NAME) ? new2(DagTypeBits(UNEVAL), name) : name;
  DAG report = new2(DagTypeBits(LIST), new4(DagTypeBits(EXPSEQ), AssignNames().DEBUGWATCH, shownName, value));
  state->pendingStop = new2(DagTypeBits(EXPSEQ), report);
}

// Names recorded lately (single-threaded mode only), by address: a loop
// assigning a few names at top level finds them here instead of in the table.
// The table holds its names strongly, so an address stays its name's until
// the table is made anew or pruned, which forget them all.
DAG RecentRecordedNames[kRecentRecordedSlots];
// Marked so that a restart, which clears registered statics, forgets them too.
KOVRA_STATIC_ROOT(RecentRecordedNames);

static void ForgetRecentRecordedNames() {
  for (DAG &n : RecentRecordedNames) n = nullptr;
}

void RecordTopLevelAssignment(DAG name) {
  if (!MultithreadedMode) {
    if (TopLevelAssignedNames == nullptr) InitTopLevelAssignedNames(0);
    DAG &recent = RecentRecordedNames[RecentRecordedSlot(name)];
    if (recent == name) return;
    recent = name;
  }
  RunLocked<MutexRegion>(TopLevelAssignedNamesMutex, [name] {
    // Made on first use, under the lock: threads may assign at once.
    if (TopLevelAssignedNames == nullptr) InitTopLevelAssignedNames(0);
    DAG table = TopLevelAssignedNames;
    switch (TableKindOf(table)) {
      case kClassicTable: HashReplace((Word)name, (Word)ImmediateInt(0), table); break;
      case kDynHashTable: DynHashInsertUnique(table, (Word)name, (Word)ImmediateInt(0)); break;
      default: CacheInsert(table, (Word)name, (Word)ImmediateInt(0)); break;
    }
  });
}

DAG ListActiveNames() {
  _ThreadLocalData *state = CurrentThreadState();
  if (TopLevelAssignedNames == nullptr) return EmptyExpseq;
  DAG result = new1(DagTypeBits(EXPSEQ));
  RunLocked<MutexRegion>(TopLevelAssignedNamesMutex, [&] {
    DAG table = TopLevelAssignedNames;
    // Pruned names wait on the stack: the collector sees them there.
    DAG dead = new1(DagTypeBits(EXPSEQ));
    TableIterator it;
    if (StartTableIteration(table, &it)) {
      for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
        DAG name = (DAG)pair[0];
        if (IsNameAlive(name, state))
          result = Append2(result, name);
        else
          dead = Append2(dead, name);
      }
    }
    if (DagLength(dead) > 1) ForgetRecentRecordedNames();
    for (Word i = DagLength(dead) - 1; i >= 1; i--) TableDelete(table, (Word)DagOp(dead, i));
  });
  return result;
}

void MarkTopLevelAssignedNames(ThreadLocalMarkStack *stack) {
  if (TopLevelAssignedNames != nullptr) MarkDag(TopLevelAssignedNames, stack);
}

void InitTopLevelAssignedNames(int restart) {
  (void)restart;
  ForgetRecentRecordedNames();
  TopLevelAssignedNames = newhashtab(kTopLevelTableBuckets);
}
