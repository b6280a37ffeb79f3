// The serialised instance's twins: entries for threads outside the kernel,
// which enter and leave the kernel around the direct logic and never let an
// error unwind into their caller.
#include "external/serialised_entries.h"

#include <alloca.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <type_traits>

#include "builtins/builtins.h"
#include "eval/eval.h"
#include "external/formatted_output.h"
#include "hfloat/evalhf.h"
#include "interface/host_internal.h"
#include "interface/hostapi.h"
#include "numbers/numbers.h"
#include "platform/platform.h"
#include "simplify/simplify.h"
#include "threads/kernel_mutex.h"

EmbeddedHostSettingsRecord EmbeddedHostSettings;

namespace {


// Whether an error of a serialised entry goes to a trap of the caller's own
// (KovraTrapError, or error procedures it pushed) rather than to the host.
bool CallerTraps(_ThreadLocalData *state) { return InTrappedExternalCall(state) != 0 || HasPendingErrorProcs(); }

// One stay inside the kernel: the thread counts as outside no more, and a
// thread that had left the kernel joins the collector's participants again.
// Every way out leaves again: the destructor, or the error procedure pushed
// here when an error unwinds to a trap beyond the entry.
class KernelBracket {
 public:
  explicit KernelBracket(_ThreadLocalData *state) : state_(state) {
    LockKernelMutex(state_);
    OutsideThreadCount.fetch_sub(1);
    KernelThreadRecord *record = state_->threadRecord;
    // A thread still counted inside (the host thread that started the kernel
    // and never left it) is a participant already.
    joined_ = record != nullptr && record->state == 2 ? record : nullptr;
    if (joined_ != nullptr && MultithreadedMode) EnterKernel(joined_);
    UnlockKernelMutex(state_);
    if (joined_ != nullptr && !MultithreadedMode) EnterKernel(joined_);
    PushErrorProc(LeaveOnError, this, state_);
    open_ = true;
  }
  ~KernelBracket() {
    if (!open_) return;
    PopErrorProc(state_);
    Leave();
  }
  KernelBracket(const KernelBracket &) = delete;
  KernelBracket &operator=(const KernelBracket &) = delete;

 private:
  static void LeaveOnError(const char *, void *data) { static_cast<KernelBracket *>(data)->Leave(); }
  void Leave() {
    open_ = false;
    if (joined_ != nullptr && !MultithreadedMode) LeaveKernel(joined_);
    LockKernelMutex(state_);
    if (joined_ != nullptr && MultithreadedMode) LeaveKernel(joined_);
    OutsideThreadCount.fetch_add(1);
    UnlockKernelMutex(state_);
  }

  _ThreadLocalData *state_;
  KernelThreadRecord *joined_ = nullptr;
  bool open_ = false;
};

// Where a host-side evaluation goes: the embedded host's record, or, for a
// kernel not started through the embedding entry, the host of the latest
// evaluation through the host API.
struct HostRoute {
  bool present = false;
  int kernelId = 0;
  HostCallBackVector *callbacks = nullptr;
  void *data = nullptr;
  HostCallBackVector copy;
};

void ReadHostRoute(HostRoute *route) {
  {
    MutexRegion hold(KernelVectorMutex);
    route->present = EmbeddedHostSettings.callbacks != nullptr;
    route->kernelId = EmbeddedHostSettings.kernelId;
    route->callbacks = EmbeddedHostSettings.callbacks;
    route->data = EmbeddedHostSettings.hostData;
  }
  if (route->present) return;
  InterfaceVariablesLock hold;
  HostCallRecord record;
  if (!LatestHostRecord(&record)) return;
  route->copy = *record.callbacks;
  route->present = true;
  route->kernelId = record.kernelId;
  route->callbacks = &route->copy;
  route->data = record.data;
}

// The collector scans a thread from its recorded stack base down: a frame
// above it (a host calling from a shallower frame than the start) is moved in.
void CoverFrame(_ThreadLocalData *state, Word *local) {
  if (local > state->stackBase) SetKernelStackBase(local);
}

// print(INTERFACE_EXCEPT(sequence)) evaluated for the host: its error channel
// receives the message. The sequence is built inside the kernel, where a
// collection waits for this thread and scans its frame.
template <class F>
void ReportToHost(_ThreadLocalData *state, F &&buildSequence) {
  HostRoute route;
  ReadHostRoute(&route);
  Word local = 0;
  CoverFrame(state, &local);
  KernelBracket bracket(state);
  DAG sequence = buildSequence();
  if (!route.present) {
    // No host has a channel yet: the message must not vanish.
    fprintf(stderr, "%s\n", IsType(DagOp(sequence, 2), STRING) ? DagText(DagOp(sequence, 2)) : kMsgUnknownError);
    return;
  }
  DAG except = newFUNCTION(naminstall("INTERFACE_EXCEPT"), sequence);
  DAG call = newFUNCTION(naminstall("print"), new2(DagTypeBits(EXPSEQ), except));
  KovraEvaluateEXPR(route.kernelId, call, route.callbacks, 1, route.data);
}

// The error a trap of an entry caught, reported as (0, template, arguments).
void ReportCaught(_ThreadLocalData *state, int code) {
  if (code != kJumpError) return;
  ReportToHost(state, [state] {
    DAG exception = LastException(state);
    if (!IsType(exception, EXPSEQ) || DagLength(exception) < 3)
      return new3(DagTypeBits(EXPSEQ), ImmediateInt(0), strinstall(kMsgUnknownError));
    DAG sequence = ShallowCopyDag(exception);
    sequence[0] &= ~kSimplifiedBit;
    DagOp(sequence, 1) = ImmediateInt(0);
    return sequence;
  });
}

enum class Entry { kEnter, kStayOutside };

// Runs the direct logic of a twin: inside the kernel when asked, its errors
// raised into the caller's trap when it has one, else reported to the host.
// True when the work completed.
template <class F>
bool Guarded(Entry entry, F &&work) {
  _ThreadLocalData *state = CurrentThreadState();
  if (state == nullptr) return false;
  bool traps = CallerTraps(state);
  std::optional<KernelBracket> bracket;
  if (entry == Entry::kEnter) bracket.emplace(state);
  if (traps) {
    work();
    return true;
  }
  int code = RunTrapped(work);
  if (code != 0) ReportCaught(state, code);
  return code == 0;
}

template <class R>
R Neutral() {
  if constexpr (std::is_floating_point_v<R>)
    return R(0);
  else
    return R{};
}

template <class R, class F>
R RunTwin(Entry entry, R failed, F &&work) {
  R result = failed;
  if (!Guarded(entry, [&] { result = work(); })) return failed;
  return result;
}

// A twin of the bracketed kind over its direct entry.
template <auto Direct, class... A>
auto Bracketed(A... a) -> decltype(Direct(a...)) {
  using R = decltype(Direct(a...));
  if constexpr (std::is_void_v<R>)
    Guarded(Entry::kEnter, [&] { Direct(a...); });
  else
    return RunTwin<R>(Entry::kEnter, Neutral<R>(), [&] { return Direct(a...); });
}

// A twin of the error-redirected kind: no stay inside the kernel.
template <auto Direct, class... A>
auto Redirected(A... a) -> decltype(Direct(a...)) {
  using R = decltype(Direct(a...));
  if constexpr (std::is_void_v<R>)
    Guarded(Entry::kStayOutside, [&] { Direct(a...); });
  else
    return RunTwin<R>(Entry::kStayOutside, Neutral<R>(), [&] { return Direct(a...); });
}

// The kind bracketed through the host: the statement the direct entry would
// perform, built inside the kernel and evaluated as the host's own.
template <class F>
ALGEB ThroughHost(F &&build) {
  HostRoute route;
  ReadHostRoute(&route);
  _ThreadLocalData *state = CurrentThreadState();
  if (state == nullptr) return nullptr;
  Word local = 0;
  CoverFrame(state, &local);
  return RunTwin<ALGEB>(Entry::kEnter, nullptr, [&]() -> ALGEB {
    DAG statement = build();
    if (statement == nullptr || !route.present) return nullptr;
    return KovraEvaluateEXPR(route.kernelId, statement, route.callbacks, 0, route.data);
  });
}

// A host statement given as text.
ALGEB TextThroughHost(const char *text) {
  HostRoute route;
  ReadHostRoute(&route);
  _ThreadLocalData *state = CurrentThreadState();
  if (state == nullptr || !route.present) return nullptr;
  Word local = 0;
  CoverFrame(state, &local);
  return RunTwin<ALGEB>(Entry::kEnter, nullptr,
                        [&]() -> ALGEB { return KovraEvaluate(route.kernelId, text, route.callbacks, route.data); });
}

// The trapped kind: the parts of simple values read off, the others found
// under a trap whose error is reported with the entry's own message.
bool TrappedComplexParts(ALGEB x, ComplexFloat64 *out) {
  _ThreadLocalData *state = CurrentThreadState();
  if (state == nullptr) return false;
  if (CallerTraps(state)) {
    *out = kapi::KovraToComplexFloat64(x);
    return true;
  }
  DAG re = nullptr, im = nullptr;
  if (x != nullptr && (IsImmediate(x) || (HeaderType(x[0]) >= INTNEG && HeaderType(x[0]) <= HFLOAT))) {
    re = x;
    im = newFLOAT(ImmediateInt(0), ImmediateInt(0));
  } else if (IsType(x, COMPLEX)) {
    bool two = DagLength(x) >= 3;
    re = two ? DagOp(x, 1) : newFLOAT(ImmediateInt(0), ImmediateInt(0));
    im = two ? DagOp(x, 2) : DagOp(x, 1);
  } else if (x != nullptr) {
    int pushed = PushGmpAllocators(state);
    int failed = 0;
    re = CallTrappingErrors(SimplifyRe, x, &failed);
    if (!failed) im = CallTrappingErrors(SimplifyIm, x, &failed);
    if (pushed) {
      PopErrorProc(state);
      PopGmpAllocators(true, state);
    }
    if (failed) re = im = nullptr;
  }
  if (re == nullptr || im == nullptr) {
    SerialisedRaiseError(kMsgNoComplexFloat, nullptr, nullptr);
    return false;
  }
  return Guarded(Entry::kStayOutside, [&] { *out = ComplexPartsToFloat64(re, im); });
}

void AssignThroughHost(DAG target, DAG value) { kapi_serialised::KovraAssign(target, value); }
void UnassignThroughHost(DAG target) {
  ThroughHost([&] { return new3(DagTypeBits(ASSIGN), target, new2(DagTypeBits(UNEVAL), target)); });
}

// The query-interrupt callback of the embedded host, 0 without one.
K_INT AskHostForInterrupt() {
  int (*query)(void *) = nullptr;
  void *data = nullptr;
  {
    MutexRegion hold(KernelVectorMutex);
    if (EmbeddedHostSettings.callbacks != nullptr) {
      query = EmbeddedHostSettings.callbacks->queryInterruptCallBack;
      data = EmbeddedHostSettings.hostData;
    }
  }
  return query != nullptr ? query(data) : 0;
}

int CallHostActivity(int code) {
  int (*activity)(int) = nullptr;
  {
    MutexRegion hold(KernelVectorMutex);
    activity = EmbeddedHostSettings.activity;
  }
  return activity != nullptr ? activity(code) : 0;
}

}  // namespace

int HostActivityBegin() { return CallHostActivity(0); }
int HostActivityEnd() { return CallHostActivity(1); }

void SerialisedRaiseError(const char *message, ALGEB e1, ALGEB e2) {
  _ThreadLocalData *state = CurrentThreadState();
  const char *text = message != nullptr ? message : kMsgUnknownError;
  if (state == nullptr) {
    fprintf(stderr, "%s\n", text);
    return;
  }
  bool traps = CallerTraps(state);
  int pushed = PushGmpAllocators(state);
  if (traps) {
    if (e2 != nullptr) KernelException(text, e1, e2);
    if (e1 != nullptr) KernelException(text, e1);
    KernelException(text);
  }
  ReportToHost(state, [&] {
    int64_t count = 2 + (e1 != nullptr) + (e1 != nullptr && e2 != nullptr);
    DAG sequence = newl2(static_cast<Word>(count) + 1, DagTypeBits(EXPSEQ));
    DagOp(sequence, 1) = ImmediateInt(0);
    DagOp(sequence, 2) = strinstall(text);
    if (e1 != nullptr) DagOp(sequence, 3) = e1;
    if (e1 != nullptr && e2 != nullptr) DagOp(sequence, 4) = e2;
    return sequence;
  });
  if (pushed) {
    PopErrorProc(state);
    PopGmpAllocators(true, state);
  }
}

namespace kapi_serialised {

// ---- Object access and conversion ----

ALGEB KovraDagAlloc(K_INT length, int id) {
  if (const char *refusal = DagAllocRefusal(id, length, 1)) {
    SerialisedRaiseError(refusal, nullptr, nullptr);
    return nullptr;
  }
  return Bracketed<kapi::KovraDagAlloc>(length, id);
}

ALGEB CreateALGEB(int id, K_INT n, const ALGEB *words) {
  if (const char *refusal = DagAllocRefusal(id, n, 0)) {
    SerialisedRaiseError(refusal, nullptr, nullptr);
    return nullptr;
  }
  return Bracketed<kapi::CreateALGEB>(id, n, words);
}

ALGEB KovraAssign(ALGEB lhs, ALGEB rhs) {
  return ThroughHost([&] { return new3(DagTypeBits(ASSIGN), lhs, ResolveKovraArgument(rhs, RTABLE)); });
}

ALGEB KovraAssignIndexed(ALGEB base, K_INT count, K_INT *indices, ALGEB value) {
  return ThroughHost(
      [&] { return new3(DagTypeBits(ASSIGN), IndexedAssignmentTarget(base, count, indices), value); });
}

void KovraDispose(void *block) { Redirected<kapi::KovraDispose>(block); }
void KovraListAssign(ALGEB list, K_INT i, ALGEB value) { Redirected<kapi::KovraListAssign>(list, i, value); }
const char *KovraToString(ALGEB x) { return Redirected<kapi::KovraToString>(x); }
void KovraDisposeDag(ALGEB x) { Redirected<kapi::KovraDisposeDag>(x); }

ALGEB KovraListSelect(ALGEB list, K_INT i) { return Bracketed<kapi::KovraListSelect>(list, i); }
FLOAT32 KovraToFloat32(ALGEB x) { return Bracketed<kapi::KovraToFloat32>(x); }
FLOAT64 KovraToFloat64(ALGEB x) { return Bracketed<kapi::KovraToFloat64>(x); }
INTEGER8 KovraToInteger8(ALGEB x) { return Bracketed<kapi::KovraToInteger8>(x); }
INTEGER16 KovraToInteger16(ALGEB x) { return Bracketed<kapi::KovraToInteger16>(x); }
INTEGER32 KovraToInteger32(ALGEB x) { return Bracketed<kapi::KovraToInteger32>(x); }
// An immediate integer is read from its word alone: no heap to hold still,
// nothing that can fail, so no stay inside the kernel.
INTEGER64 KovraToInteger64(ALGEB x) {
  if (IsImmediate(x)) return ImmediateValue(x);
  return Bracketed<kapi::KovraToInteger64>(x);
}
K_INT KovraToK_BOOL(ALGEB x) { return Bracketed<kapi::KovraToK_BOOL>(x); }
K_INT KovraToK_INT(ALGEB x) { return Bracketed<kapi::KovraToK_INT>(x); }
K_BOOL KovraTableHasEntry(ALGEB table, ALGEB index) { return Bracketed<kapi::KovraTableHasEntry>(table, index); }
ALGEB KovraTableSelect(ALGEB table, ALGEB index) { return Bracketed<kapi::KovraTableSelect>(table, index); }
ALGEB KovraGrowDag(ALGEB x, K_INT n) { return Bracketed<kapi::KovraGrowDag>(x, n); }
ALGEB KovraDeleteDagWords(ALGEB x, K_INT position, K_INT n) {
  return Bracketed<kapi::KovraDeleteDagWords>(x, position, n);
}

// A table with an indexing function is reached through the host's assignment.
void KovraTableAssign(ALGEB table, ALGEB index, ALGEB value) {
  Guarded(Entry::kEnter, [&] { TableAssignWith(table, index, value, AssignThroughHost); });
}

void KovraTableDelete(ALGEB table, ALGEB index) {
  Guarded(Entry::kEnter, [&] { TableDeleteWith(table, index, UnassignThroughHost); });
}

ComplexFloat64 KovraToComplexFloat64(ALGEB x) {
  ComplexFloat64 z{0, 0};
  return TrappedComplexParts(x, &z) ? z : ComplexFloat64{0, 0};
}

ComplexFloat32 KovraToComplexFloat32(ALGEB x) {
  ComplexFloat64 z{0, 0};
  if (!TrappedComplexParts(x, &z)) return ComplexFloat32{0, 0};
  return ComplexFloat32{static_cast<FLOAT32>(z.re), static_cast<FLOAT32>(z.im)};
}

void KovraGetComplexFloat64(ALGEB x, double *out) {
  ComplexFloat64 z{0, 0};
  if (!TrappedComplexParts(x, &z)) return;
  out[0] = z.re;
  out[1] = z.im;
}

void KovraGetComplexFloat32(ALGEB x, float *out) {
  ComplexFloat64 z{0, 0};
  if (!TrappedComplexParts(x, &z)) return;
  out[0] = static_cast<float>(z.re);
  out[1] = static_cast<float>(z.im);
}

// ---- Runtime control ----

void KovraRaiseError(const char *msg, ALGEB e1, ALGEB e2) { SerialisedRaiseError(msg, e1, e2); }
K_INT KovraCheckInterrupt(void) { return AskHostForInterrupt(); }
K_BOOL KovraQueryInterrupt(void) { return AskHostForInterrupt(); }

// ---- Evaluation ----

ALGEB KovraEval(ALGEB e) {
  return ThroughHost([&] { return e; });
}

double evalhfKovra(ALGEB e) {
  return RunTwin<double>(Entry::kEnter, std::nan(""), [&] { return kapi::evalhfKovra(e); });
}

double evalhfKovraProc(ALGEB proc, int n, double *args) {
  return RunTwin<double>(Entry::kEnter, std::nan(""), [&] { return kapi::evalhfKovraProc(proc, n, args); });
}

ALGEB EvalKovraProc(ALGEB proc, int n, ...) {
  // The arguments are read here, before anything can unwind.
  ALGEB *arguments = static_cast<ALGEB *>(alloca(sizeof(ALGEB) * static_cast<size_t>(n > 0 ? n : 1)));
  va_list list;
  va_start(list, n);
  for (int i = 0; i < n; i++) arguments[i] = va_arg(list, ALGEB);
  va_end(list);
  for (int i = 0; i < n; i++)
    if (arguments[i] == nullptr) return nullptr;
  return ThroughHost([&] {
    DAG sequence = newl2(static_cast<Word>(n > 0 ? n : 0) + 1, DagTypeBits(EXPSEQ));
    for (int i = 0; i < n; i++) DagOp(sequence, i + 1) = arguments[i];
    return newFUNCTION(proc, sequence);
  });
}

ALGEB EvalKovraProcArgs(ALGEB proc, ALGEB args) {
  return ThroughHost([&] {
    DAG sequence = IsType(args, EXPSEQ) ? args : new2(DagTypeBits(EXPSEQ), args != nullptr ? args : EmptyExpseq);
    return newFUNCTION(proc, sequence);
  });
}

ALGEB EvalKovraStatement(char *statement) { return TextThroughHost(statement); }

// After a reported error the caller's record reads as a failed real result:
// NaN with a plain zero imaginary part.
EvalhfResult *evalhfKovraProcComplex(EvalhfResult *out, ALGEB proc, int n, EvalhfResult *args) {
  if (Bracketed<kapi::evalhfKovraProcComplex>(out, proc, n, args) == nullptr) {
    out->re = std::nan("");
    out->im = 0.0;
    out->flag = kEvalhfNumber;
  }
  return out;
}

ALGEB KovraEvalBoolean(ALGEB e) { return Bracketed<kapi::KovraEvalBoolean>(e); }

// ---- Rtables ----

void RTableAppendIndFn(RtableSettings *s, ALGEB f) { Bracketed<kapi::RTableAppendIndFn>(s, f); }
RtableDatum RTableAssign(ALGEB rt, K_INT *index, RtableDatum v) { return Bracketed<kapi::RTableAssign>(rt, index, v); }
ALGEB RTableCopy(RtableSettings *s, ALGEB rt) { return Bracketed<kapi::RTableCopy>(s, rt); }
ALGEB RTableCopyImPart(RtableSettings *s, ALGEB rt) { return Bracketed<kapi::RTableCopyImPart>(s, rt); }
ALGEB RTableCopyRealPart(RtableSettings *s, ALGEB rt) { return Bracketed<kapi::RTableCopyRealPart>(s, rt); }
ALGEB RTableCreate(RtableSettings *s, void *data, K_INT *bounds) { return Bracketed<kapi::RTableCreate>(s, data, bounds); }
void *RTableDataBlock(ALGEB rt) { return Bracketed<kapi::RTableDataBlock>(rt); }
void RTableGetSettings(RtableSettings *s, ALGEB rt) { Bracketed<kapi::RTableGetSettings>(s, rt); }
K_INT RTableIndFn(ALGEB rt, int n) { return Bracketed<kapi::RTableIndFn>(rt, n); }
ALGEB RTableIndFnArgs(ALGEB rt, int n) { return Bracketed<kapi::RTableIndFnArgs>(rt, n); }
K_INT RTableLowerBound(ALGEB rt, int d) { return Bracketed<kapi::RTableLowerBound>(rt, d); }
K_INT RTableNumElements(ALGEB rt) { return Bracketed<kapi::RTableNumElements>(rt); }
K_INT RTableNumDimensions(ALGEB rt) { return Bracketed<kapi::RTableNumDimensions>(rt); }
RtableDatum RTableSelect(ALGEB rt, K_INT *index) { return Bracketed<kapi::RTableSelect>(rt, index); }
void RTableSetIndFn(RtableSettings *s, ALGEB f) { Bracketed<kapi::RTableSetIndFn>(s, f); }
void RTableSparseCompact(ALGEB rt) { Bracketed<kapi::RTableSparseCompact>(rt); }
K_INT *RTableSparseIndexRow(ALGEB rt, int d) { return Bracketed<kapi::RTableSparseIndexRow>(rt, d); }
ALGEB RTableSparseIndexSort(ALGEB rt, int by) { return Bracketed<kapi::RTableSparseIndexSort>(rt, by); }
void RTableSparseSetNumElems(ALGEB rt, K_INT num) { Bracketed<kapi::RTableSparseSetNumElems>(rt, num); }
K_INT RTableSparseSize(ALGEB rt) { return Bracketed<kapi::RTableSparseSize>(rt); }
K_INT RTableUpperBound(ALGEB rt, int d) { return Bracketed<kapi::RTableUpperBound>(rt, d); }
ALGEB RTableZipReIm(RtableSettings *s, ALGEB re, ALGEB im) { return Bracketed<kapi::RTableZipReIm>(s, re, im); }
ALGEB KovraSelect(ALGEB x, K_INT n, K_INT *index) { return Bracketed<kapi::KovraSelect>(x, n, index); }
void RTableSparseResize(ALGEB rt, K_INT size) { Bracketed<kapi::RTableSparseResize>(rt, size); }
ALGEB RTableCreateFromInit(RtableSettings *s, ALGEB init, K_INT *bounds) {
  return Bracketed<kapi::RTableCreateFromInit>(s, init, bounds);
}
void RTableSparseSetNumSorted(ALGEB rt, K_INT num) { Bracketed<kapi::RTableSparseSetNumSorted>(rt, num); }
K_INT *RTableBounds(ALGEB rt) { return Bracketed<kapi::RTableBounds>(rt); }
ALGEB RTableCreateFromData(RtableSettings *s, K_INT *bounds, void *data, int datatype) {
  return Bracketed<kapi::RTableCreateFromData>(s, bounds, data, datatype);
}
ALGEB RTableSelectAlgeb(ALGEB rt, K_INT *index) { return Bracketed<kapi::RTableSelectAlgeb>(rt, index); }

// ---- Expressions ----

ALGEB ToKovraComplexFloat(ALGEB re, ALGEB im) {
  return RunTwin<ALGEB>(Entry::kEnter, ImmediateInt(0), [&] { return kapi::ToKovraComplexFloat(re, im); });
}

ALGEB ToKovraRelation(char *op, ALGEB lhs, ALGEB rhs) {
  ALGEB result = nullptr;
  if (Guarded(Entry::kEnter, [&] { result = kapi::ToKovraRelation(op, lhs, rhs); })) return result;
  ALGEB name = nullptr;
  Guarded(Entry::kEnter, [&] { name = naminstall(op); });
  return name;
}

ALGEB ToKovraString(char *text) { return Bracketed<kapi::ToKovraString>(text); }
void KovraExpseqAssign(ALGEB s, K_INT i, ALGEB v) { Bracketed<kapi::KovraExpseqAssign>(s, i, v); }
ALGEB KovraExpseqSelect(ALGEB s, K_INT i) { return Bracketed<kapi::KovraExpseqSelect>(s, i); }
ALGEB ToKovraFunctionSeq(ALGEB f, ALGEB args) { return Bracketed<kapi::ToKovraFunctionSeq>(f, args); }

ALGEB ToKovraFunction(ALGEB f, K_INT n, ...) {
  // A negative count is refused by the direct entry before it reads anything.
  if (n < 0) return RunTwin<ALGEB>(Entry::kStayOutside, nullptr, [&] { return kapi::ToKovraFunction(f, n); });
  ALGEB *arguments = static_cast<ALGEB *>(alloca(sizeof(ALGEB) * static_cast<size_t>(n > 0 ? n : 1)));
  va_list list;
  va_start(list, n);
  for (K_INT i = 0; i < n; i++) arguments[i] = va_arg(list, ALGEB);
  va_end(list);
  return RunTwin<ALGEB>(Entry::kEnter, nullptr, [&] {
    // A lone argument is taken as the direct entry takes it: a sequence
    // given alone is the argument sequence itself, not its one element.
    if (n == 1) return kapi::ToKovraFunctionSeq(f, arguments[0]);
    DAG sequence = newl2(static_cast<Word>(n) + 1, DagTypeBits(EXPSEQ));
    for (K_INT i = 0; i < n; i++) DagOp(sequence, static_cast<Word>(i) + 1) = arguments[i];
    return kapi::ToKovraFunctionSeq(f, sequence);
  });
}

ALGEB KovraRecordAlloc(int n, ...) {
  va_list list;
  va_start(list, n);
  struct Closer {
    va_list &list;
    ~Closer() { va_end(list); }
  } closer{list};
  // A negative count is refused before the kernel is entered and before any
  // pair is read.
  return RunTwin<ALGEB>(n < 0 ? Entry::kStayOutside : Entry::kEnter, nullptr,
                        [&] { return RecordFromNamedValues(n, list); });
}

// ---- Formatted output ----

int KovraPrintf(const char *fmt, ...) {
  va_list list;
  va_start(list, fmt);
  int n = RunTwin<int>(Entry::kEnter, 0, [&] { return kapi::KovraVPrintf(fmt, list); });
  va_end(list);
  return n;
}

int KovraVPrintf(const char *fmt, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = RunTwin<int>(Entry::kEnter, 0, [&] { return kapi::KovraVPrintf(fmt, copy); });
  va_end(copy);
  return n;
}

#define KOVRA_COLLECT_ALGEB_ARGUMENTS(arguments, fmt)                                           \
  int64_t count_ = CountAlgebPrintfArguments(fmt);                                              \
  ALGEB *arguments = static_cast<ALGEB *>(alloca(sizeof(ALGEB) * static_cast<size_t>(count_ + 1))); \
  {                                                                                             \
    va_list list_;                                                                              \
    va_start(list_, fmt);                                                                       \
    for (int64_t i_ = 0; i_ < count_; i_++) arguments[i_] = va_arg(list_, ALGEB);               \
    arguments[count_] = nullptr;                                                                \
    va_end(list_);                                                                              \
  }

int KovraALGEB_Printf(const char *fmt, ...) {
  KOVRA_COLLECT_ALGEB_ARGUMENTS(arguments, fmt)
  return RunTwin<int>(Entry::kEnter, 0, [&] { return kapi::KovraALGEB_VPrintf(fmt, arguments); });
}

size_t KovraALGEB_Sprintf(char *buf, const char *fmt, ...) {
  KOVRA_COLLECT_ALGEB_ARGUMENTS(arguments, fmt)
  return RunTwin<size_t>(Entry::kEnter, 0, [&]() -> size_t {
    DAG text = kapi::SafeVSprintf(fmt, arguments);
    size_t length = IsType(text, STRING) ? strlen(DagText(text)) : 0;
    if (buf != nullptr) {
      if (length > 0) memcpy(buf, DagText(text), length);
      buf[length] = '\0';
    }
    return length;
  });
}

ALGEB SafeSprintf(const char *fmt, ...) {
  KOVRA_COLLECT_ALGEB_ARGUMENTS(arguments, fmt)
  return RunTwin<ALGEB>(Entry::kEnter, nullptr, [&] { return kapi::SafeVSprintf(fmt, arguments); });
}

#undef KOVRA_COLLECT_ALGEB_ARGUMENTS

int KovraALGEB_VPrintf(const char *fmt, ALGEB *args) { return Bracketed<kapi::KovraALGEB_VPrintf>(fmt, args); }
ALGEB SafeVSprintf(const char *fmt, ALGEB *args) { return Bracketed<kapi::SafeVSprintf>(fmt, args); }
void KovraLprint(ALGEB e) { Bracketed<kapi::KovraLprint>(e); }

// ---- Kernel services ----

ALGEB KovraLibName(ALGEB value) { return Bracketed<kapi::KovraLibName>(value); }
ALGEB KovraKernelOpts(char *option, ALGEB value) { return Bracketed<kapi::KovraKernelOpts>(option, value); }

K_BOOL RestartKovra(void) {
  TextThroughHost("restart;");
  return 1;
}

// ---- Mutexes ----

ALGEB KovraMutexCreate(ALGEB options) { return Bracketed<kapi::KovraMutexCreate>(options); }
ALGEB KovraMutexDestroy(ALGEB id) { return Bracketed<kapi::KovraMutexDestroy>(id); }
ALGEB KovraMutexLock(ALGEB id) { return Bracketed<kapi::KovraMutexLock>(id); }
ALGEB KovraMutexUnlock(ALGEB id) { return Bracketed<kapi::KovraMutexUnlock>(id); }

}  // namespace kapi_serialised
