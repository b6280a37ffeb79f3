// Procedure tracing and statement profiling: every statement of a traced
// procedure runs inside a TRACE marker that charges its calls, time and
// allocated words to its row of the procedure's trace table.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "eval/eval_internal.h"
#include "eval/execution.h"
#include "io/io.h"
#include "library/library.h"
#include "library/repository.h"
#include "rtable/rtable.h"
#include "tools/debug.h"
#include "tools/lookup.h"
#include "tools/profile.h"
#include "builtins/builtins.h"

namespace {

constexpr char kMsgStatementOutOfRange[] = "statement number out of range";
constexpr char kMsgInvalidTraceTable[] = "invalid trace table";
constexpr char kMsgTracingExecuting[] = "cannot remove tracing from a procedure that is currently executing %1";
constexpr char kMsgTraceArguments[] = "Nx3 trace vector and +/-statement number expected";
constexpr char kMsgTraceNotSaved[] = "trace information could not be saved";
constexpr char kTraceNamePrefix[] = "TRACE/";
constexpr char kOverloadMemberFormat[] = "overload_%lld";
constexpr int64_t kTraceColumns = 3;
constexpr int kStatementFlags = 5;
// The word counter's overflow unit (store/heap_stats.cpp).
constexpr uint64_t kWordCountUnit = 1000000000000000000ull;

constexpr Word kProcBodyWord = 5;

// The accumulator's time field before any nested profiled statement reported.
constexpr int64_t kNothingReported = -1;

int64_t NowMilliseconds(_ThreadLocalData *state) {
  static const timespec started = [] {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
  }();
  timespec t;
  if (state->traceRealTime) {
    clock_gettime(CLOCK_MONOTONIC, &t);
    double seconds = double(t.tv_sec - started.tv_sec) + double(t.tv_nsec - started.tv_nsec) * 1e-9;
    return int64_t(seconds * 1000.0);
  }
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return int64_t((double(t.tv_sec) + double(t.tv_nsec) * 1e-9) * 1000.0);
}

// Overflows of the counter are folded in, so a difference across a
// normalisation stays right.
int64_t WordsAllocatedNow() {
  uint64_t words = (uint64_t)NormalWordCount.load(std::memory_order_relaxed) +
                   (uint64_t)WordCountOverflows.load(std::memory_order_relaxed) * kWordCountUnit;
  return (int64_t)words;
}

void AddCounter(DAG *entry, int64_t amount) {
  std::atomic_ref<int64_t>(*reinterpret_cast<int64_t *>(entry)).fetch_add(amount, std::memory_order_relaxed);
}

void StoreSlot(DAG *slot, DAG value) {
  std::atomic_ref<Word>(*reinterpret_cast<Word *>(slot)).store((Word)value, std::memory_order_release);
}

int64_t CountStatements(DAG procedure) {
  ListingContext context;
  InitListingOptions(&context);
  context.mode = kListingSilent;
  ShowStatements(procedure, 0, 0, &context);
  return context.count;
}

bool TableFits(DAG table, int64_t statements) {
  return IsType(table, RTABLE) && RtableNumDims(table) == 2 && RtableDatatypeCodeOf(table) == RTABLE_INTEGER64 &&
         RtableIsCOrder(table) && RtableStorageCodeOf(table) == RTABLE_RECT && !RtableHasIndexingFunctions(table) &&
         RtableSubtypeCodeOf(table) == RTABLE_ARRAY && RtableLowerBound(table, 1) == 1 &&
         RtableLowerBound(table, 2) == 1 && RtableUpperBound(table, 2) == kTraceColumns &&
         (statements < 0 || RtableUpperBound(table, 1) == statements + 1);
}

bool RunningOnThisThread(DAG procedure, _ThreadLocalData *state) {
  for (ActivationRecord *a = state->currentCatchFrame->activation; a != nullptr; a = a->parent)
    if (a->thisproc == procedure) return true;
  return false;
}

DAG NewMarker(DAG traceName, int64_t k, DAG statement) {
  DAG args = new4(DagTypeBits(EXPSEQ), traceName, ImmediateInt(k), statement);
  args[0] |= kSimplifiedBit;
  DAG marker = new3(DagTypeBits(FUNCTION), naminstall("TRACE"), args);
  marker[0] |= kSimplifiedBit;
  return marker;
}

DAG NewTraceName(DAG procedureArgument) {
  std::string text = kTraceNamePrefix;
  if (IsType(procedureArgument, NAME)) text += DagText(procedureArgument);
  return newLocalName(text.c_str(), nullptr, nullptr);
}

void SetNameValue(DAG name, DAG value) {
  if (name[0] & kNameThreadLocalBit)
    SetThreadLocalValue(name, value);
  else
    PublishNameValue(name, value);
}

// Only a repository the user may write into by every rule: the secure-mode
// write list, and as its owner with write permission.
bool WritableRepository(const char *path) {
  struct stat info;
  if (!CheckWriteAccess(path)) return false;
  if (stat(path, &info) != 0) return false;
  return info.st_uid == geteuid() && access(path, W_OK) == 0;
}

}  // namespace

DAG TraceTableOf(DAG name) {
  if (!IsType(name, NAME)) return nullptr;
  DAG value = GetNameValue(name);
  return TableFits(value, -1) ? value : nullptr;
}

DAG NewTraceTable(int64_t statements) {
  const int64_t bounds[4] = {1, statements + 1, 1, kTraceColumns};
  return NewRectangularRtable(RTABLE_INTEGER64, RTABLE_ARRAY, true, 2, bounds);
}

DAG *TraceVectorRow(DAG table, int64_t n) {
  int64_t rows = RtableUpperBound(table, 1);
  if (n < 0 || n >= rows) KernelException(kMsgStatementOutOfRange);
  return reinterpret_cast<DAG *>(static_cast<int64_t *>(RtableData(table)) + n * kTraceColumns);
}

void SetProcedureTracing(DAG procedure, DAG sourceTag, DAG table) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG p = ResolveProcedure(procedure, 1);
  if (DAG list = OverloadCandidates(p)) {
    DAG members = DagOp(list, 1);
    Word n = IsType(members, EXPSEQ) ? DagLength(members) : 1;
    for (Word i = 1; i < n; i++) {
      DAG member = DagOp(members, i);
      if (IsType(member, EQUATION)) member = EvalOneLevel(DagOp(member, 2));
      char text[48];
      std::snprintf(text, sizeof text, kOverloadMemberFormat, (long long)i);
      SetProcedureTracing(newLocalName(text, member, nullptr), sourceTag, table);
    }
    return;
  }
  // A call_external stub keeps its body: defining the external function here
  // would load and run foreign code for a listing; its first real call does it.
  DAG traceName = FindTraceTableName(p);
  bool hadMarkers = traceName != nullptr;
  if (traceName == nullptr) traceName = NewTraceName(procedure);
  // Refused before anything changes.
  if (hadMarkers && RunningOnThisThread(p, state)) KernelException(kMsgTracingExecuting, procedure);
  if (table != nullptr) {
    if (!TableFits(table, CountStatements(p))) KernelException(kMsgInvalidTraceTable);
    SetNameValue(traceName, table);
  }
  bool placed = false;
  for (int64_t n = 1;; n++) {
    ListingContext context;
    InitListingOptions(&context);
    ShowStatements(p, n, 0, &context);
    DAG *slot = context.foundSlot;
    if (slot == nullptr) break;
    DAG statement = *slot;
    if (IsProfileMarker(statement)) {
      StoreSlot(slot, DagOp(DagOp(statement, 2), 3));
      continue;
    }
    if (IsBreakpointMarker(statement)) statement = DagOp(statement, 2);
    StoreSlot(slot, NewMarker(traceName, context.depth == 1 ? -n : n, statement));
    placed = true;
  }
  if (!placed) return;
  if (NameLookupPending(traceName) ||
      (IsType(GetNameValue(traceName), MODULE) && (GetNameValue(traceName)[0] & kModuleMembersPendingBit)))
    LoadLibraryDefinition(traceName, state);
  int64_t statements = CountStatements(p);
  if (!TableFits(GetNameValue(traceName), statements)) SetNameValue(traceName, NewTraceTable(statements));
  if (state->traceAllProcedures && sourceTag != nullptr) DagOp(traceName, 2) = Simplify(sourceTag, 1, state);
}

DAG TraceBuiltin(DAG arguments) {
  _ThreadLocalData *state = CurrentThreadState();
  if (!IsType(arguments, EXPSEQ) || DagLength(arguments) != 4) KernelException(kMsgTraceArguments);
  DAG table = TraceTableOf(DagOp(arguments, 1));
  DAG k = DagOp(arguments, 2);
  if (table == nullptr || !IsImmediate(k)) KernelException(kMsgTraceArguments);
  DAG statement = DagOp(arguments, 3);
  int64_t n = ImmediateValue(k) < 0 ? -ImmediateValue(k) : ImmediateValue(k);
  DAG *row = TraceVectorRow(table, n);
  DAG *whole = TraceVectorRow(table, 0);
  if (n == 1) AddCounter(&whole[0], 1);
  AddCounter(&row[0], 1);

  int64_t accumulator[2] = {kNothingReported, kNothingReported};
  int64_t *previous = state->profileAccumulator;
  // The chain points into this frame only while it lives, whatever leaves it.
  struct AccumulatorScope {
    _ThreadLocalData *state;
    int64_t *previous;
    ~AccumulatorScope() { state->profileAccumulator = previous; }
  } scope{state, previous};
  state->profileAccumulator = accumulator;
  int64_t t0 = NowMilliseconds(state);
  int64_t w0 = WordsAllocatedNow();
  // Each statement is charged only what profiled statements inside it did
  // not already take; the enclosing one hears of the whole.
  auto charge = [&] {
    int64_t dt = NowMilliseconds(state) - t0, dw = WordsAllocatedNow() - w0;
    if (previous != nullptr) {
      if (previous[0] == kNothingReported) {
        previous[0] = dt;
        previous[1] = dw;
      } else {
        previous[0] += dt;
        previous[1] += dw;
      }
    }
    if (accumulator[0] != kNothingReported) {
      dt -= accumulator[0];
      dw -= accumulator[1];
    }
    AddCounter(&row[1], dt);
    AddCounter(&row[2], dw);
    AddCounter(&whole[1], dt);
    AddCounter(&whole[2], dw);
    state->profileAccumulator = previous;
    // The counters are written through pointers into the table's data: the
    // table itself stays visible to the conservative scan until here, even
    // when the statement gave the trace name another value.
    asm volatile("" : : "r"(table) : "memory");
  };
  CatchFrame *frame = state->currentCatchFrame;
  int32_t depth = frame->depth;
  StatementResult result{0, nullptr};
  try {
    ExecuteStatementNested(&result, statement, kStatementFlags, state);
  } catch (const KernelJump &) {
    state->currentCatchFrame = frame;
    frame->depth = depth;
    charge();
    throw;
  }
  charge();
  if (result.code == kResultReturn) KernelLongJump(kJumpReturn);
  if (result.code == kResultLoopControl) KernelLongJump(kJumpBreak);
  DAG value = result.code == kResultValue && result.value != nullptr ? result.value : EmptyExpseq;
  // The marker is itself a statement whose value the executor keeps: the
  // value goes into the history once, not twice.
  ActivationRecord *a = ExecutingActivation(state);
  if (!IsEmptySequence(value) && a->percent1 == value) {
    a->percent1 = a->percent2;
    a->percent2 = a->percent3;
    a->percent3 = EmptyExpseq;
  }
  return value;
}

void SaveProcedureTraceInfo() {
  _ThreadLocalData *state = CurrentThreadState();
  if (!state->traceAllProcedures) return;
  DAG libname = GetNameValue(ExecNames().libname);
  DAG rtableType = naminstall("rtable");
  DAG names = ListGlobalNames(3, rtableType);
  DAG kept = NewExpseqOf(0);
  if (IsType(names, EXPSEQ)) {
    for (Word i = 1; i < DagLength(names); i++) {
      DAG name = DagOp(names, i);
      if (!IsType(name, NAME) || std::strncmp(DagText(name), kTraceNamePrefix, sizeof kTraceNamePrefix - 1) != 0)
        continue;
      DAG tag = DagOp(name, 2);
      if (tag == nullptr || !HasSubexpr(libname, tag)) continue;
      kept = Append2(kept, name);
    }
  }
  if (DagLength(kept) <= 1) return;
  DAG target = libname;
  if (IsType(target, EXPSEQ) && DagLength(target) > 1) target = DagOp(target, 1);
  bool saved = false;
  if ((IsType(target, STRING) || IsType(target, NAME)) && WritableRepository(DagText(target))) {
    int code = RunTrapped([&] { SaveToTargets(kept, target, nullptr); });
    saved = code == 0;
    if (code != 0 && code != kJumpError) throw KernelJump{code};
  }
  if (!saved) KernelWarning(2, kMsgTraceNotSaved);
}

void TraceLoadedProcedure(DAG name, const char *source) {
  if (!CurrentThreadState()->traceAllProcedures || !IsType(name, NAME)) return;
  DAG p = GetNameValue(name);
  if (!IsType(p, PROC)) return;
  Word word = ProcOptionWord(p);
  if ((word & kOptionEncrypted) || ProcBuiltinNumber(p) != 0) return;
  SetProcedureTracing(name, strinstall(source), nullptr);
}
