// The GMP binding behind the entry-point table: the memory functions that put
// every GMP block of a kernel thread into the kernel heap, the per-thread stack
// of allocator triples, the per-thread GMP state and the word guards.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "store/heap.h"

static const char kMsgKeyCreation[] = "could not create the gmp thread local data key";
static const char kMsgNoAllocatorsOnStack[] = "cannot pop GMP allocators, no allocators on stack";
static const char kMsgCorruptedAllocatorStack[] = "corrupted GMP allocator stack";
static const char kMsgScratchAllocation[] = "memory allocation failed";
static const char kMsgExponentTooLarge[] = "operation failed. Integer exponent too large.";
static const char kMsgArgumentTooLarge[] = "operation failed. Integer argument too large.";
static const char kMsgIntegerTooLarge[] = "integer too large";
static const char kMsgForeignBlock[] = "fatal error: GMP handed back a block the kernel did not give it\n";
static const char kMsgNoKernelState[] =
    "fatal error: GMP allocation in the kernel heap without a kernel state\n";

// GMP's word variants take words this large on every platform the kernel knows.
constexpr uint64_t kGmpWordLimit = 0xffffffffull;
// mpz_mul_ui serves the signed words 0 .. 2^31 - 2; the others go through mpz_mul.
constexpr int64_t kSignedWordLimit = 0x7ffffffe;
constexpr int64_t kScratchInitialBytes = 1024;
constexpr int kRingSize = 16;
// Words a large GMP call holds at its peak (result, copies and working space),
// per limb of its operands or result.
constexpr double kGmpPeakPerLimb = 4;

// ---------------------------------------------------------------------------
// The GMP key: the calling thread's allocator record
// ---------------------------------------------------------------------------

static pthread_key_t GmpKey;
static bool GmpKeyCreated = false;
// Mirrors the key for the memory functions, which run on every GMP allocation.
static thread_local GmpAllocatorRecord *GmpRecordMirror = nullptr;

static void BindGmpRecord(GmpAllocatorRecord *record) {
  if (GmpKeyCreated) pthread_setspecific(GmpKey, record);
  GmpRecordMirror = record;
}

GmpAllocatorRecord *CurrentGmpAllocatorRecord() { return GmpRecordMirror; }

void CreateGmpThreadKey(bool reinitialising) {
  if (reinitialising || GmpKeyCreated) return;
  if (pthread_key_create(&GmpKey, nullptr) != 0) KernelException(kMsgKeyCreation);
  GmpKeyCreated = true;
}

// ---------------------------------------------------------------------------
// Memory functions given to GMP
// ---------------------------------------------------------------------------

[[noreturn]] static void StopWithText(const char *text) {
  ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
  (void)ignored;
  abort();
}

// The process allocator never answers null to GMP, which would not check.
static void *CheckedSystemBlock(void *p) {
  if (p == nullptr) StopOutOfMemory();
  return p;
}

void *GmpAllocTrampoline(size_t bytes) {
  GmpAllocatorRecord *r = GmpRecordMirror;
  if (r != nullptr && r->alloc != nullptr) return r->alloc(bytes);
  return CheckedSystemBlock(malloc(bytes));
}

void *GmpReallocTrampoline(void *p, size_t oldBytes, size_t newBytes) {
  GmpAllocatorRecord *r = GmpRecordMirror;
  if (r != nullptr && r->realloc != nullptr) return r->realloc(p, oldBytes, newBytes);
  return CheckedSystemBlock(realloc(p, newBytes));
}

void GmpFreeTrampoline(void *p, size_t bytes) {
  GmpAllocatorRecord *r = GmpRecordMirror;
  if (r != nullptr && r->free != nullptr) {
    r->free(p, bytes);
    return;
  }
  free(p);
}

// ---- The kernel triple ----

// A GMP callback must neither raise nor answer null: an error would unwind
// through GMP's frames and leave its blocks protected for good. Inside this
// region a heap raise comes out as a DeferredRaise (the heap treats the thread
// as holding a lock), which only means exhaustion here; the time limit waits
// for the end of the GMP call.
class GmpCallbackRegion {
 public:
  explicit GmpCallbackRegion(_ThreadLocalData *state) : state_(state) {
    state_->heldKernelLocks++;
    savedLimit_ = state_->timeLimitDeadline;
    state_->timeLimitDeadline = 0;
  }
  ~GmpCallbackRegion() {
    state_->timeLimitDeadline = savedLimit_;
    state_->heldKernelLocks--;
  }
  GmpCallbackRegion(const GmpCallbackRegion &) = delete;
  GmpCallbackRegion &operator=(const GmpCallbackRegion &) = delete;

 private:
  _ThreadLocalData *state_;
  Word savedLimit_;
};

template <class F>
static auto RunInGmpCallback(_ThreadLocalData *state, F &&body) -> decltype(body()) {
  try {
    GmpCallbackRegion region(state);
    return body();
  } catch (const DeferredRaise &) {
    StopOutOfMemory();
  }
}

static _ThreadLocalData *CallbackState() {
  _ThreadLocalData *state = CurrentThreadState();
  if (state == nullptr) StopWithText(kMsgNoKernelState);
  return state;
}

// The allocators' safe point: a pending collection is joined at once (nodes do
// not move and GMP's blocks are protected); every other event is left pending
// and serviced when the GMP call has returned (AfterGmpCall).
static void GmpSafePoint(_ThreadLocalData *state) {
  if (state->gmpState.busy) return;
  Word w = KernelEventWord.load(std::memory_order_relaxed);
  if (__builtin_expect((w | state->timeLimitDeadline) == 0, 1)) return;
  if ((w & kEventCollect) && CollectionMayStart(state))
    RunInGmpCallback(state, [state] { CollectGarbage(state); });
  if ((w & ~kEventCollect) != 0 || state->timeLimitDeadline != 0) state->gmpState.deferredEvents = 1;
}

static inline Word LimbWords(size_t bytes) { return bytes == 0 ? 1 : (bytes + 7) / 8; }
static inline Word BlockHeaderWords(Word limbWords) { return limbWords < kInPlaceLimbThreshold ? 1 : 3; }

// The block that holds GMP's limbs at p, checked: GMP must only hand back what
// the kernel triple gave it (an integer node passed as an output too small for
// its result would arrive here).
static DAG LimbBlock(void *p, Word limbWords) {
  Word h = BlockHeaderWords(limbWords);
  DAG block = static_cast<Word *>(p) - h;
  if (HeaderType(block[0]) != BINARY || DagLength(block) != limbWords + h) StopWithText(kMsgForeignBlock);
  return block;
}

void *AllocGmpLimbsInHeap(size_t bytes) {
  _ThreadLocalData *state = CallbackState();
  GmpSafePoint(state);
  Word w = LimbWords(bytes);
  Word h = BlockHeaderWords(w);
  DAG block = RunInGmpCallback(state, [&] {
    DAG b = newl2NoClear(w + h, DagTypeBits(BINARY));
    ProtectFromGC(b);
    return b;
  });
  return block + h;
}

void *ReallocGmpLimbsInHeap(void *p, size_t oldBytes, size_t newBytes) {
  _ThreadLocalData *state = CallbackState();
  GmpSafePoint(state);
  Word oldW = LimbWords(oldBytes), newW = LimbWords(newBytes);
  Word oldH = BlockHeaderWords(oldW), newH = BlockHeaderWords(newW);
  DAG block = LimbBlock(p, oldW);
  Word length = DagLength(block), wanted = newW + newH;
  if (wanted == length) return p;
  return RunInGmpCallback(state, [&]() -> void * {
    DAG b = block;
    if (wanted > length) {
      b = GrowDag(block, wanted - length);
      // GrowDag moved the protection to the new block; GMP drops the old one.
      if (b != block) dispose(block, length, state);
      if (newH != oldH) memmove(b + newH, b + oldH, oldW * sizeof(Word));
    } else {
      // The limbs that stay move first: the shortening clears what lies behind.
      if (newH != oldH) memmove(b + newH, b + oldH, newW * sizeof(Word));
      b = ShrinkDag(b, length, wanted);
    }
    return b + newH;
  });
}

void FreeGmpLimbsInHeap(void *p, size_t bytes) {
  _ThreadLocalData *state = CallbackState();
  GmpSafePoint(state);
  DAG block = LimbBlock(p, LimbWords(bytes));
  RunInGmpCallback(state, [&] { dispose(block, DagLength(block), state); });
}

void ServiceDeferredGmpEvents(_ThreadLocalData *state) {
  // Under a lock region nothing may raise: the events wait for the next call.
  if (state->suspendDepth > 0 || state->heldKernelLocks > 0) return;
  state->gmpState.deferredEvents = 0;
  if (state->timeLimitDeadline) CheckTimeLimit(state);
  Word w = KernelEventWord.load(std::memory_order_acquire);
  if (w != 0) ServicePendingEvents(w, state);
}

// ---------------------------------------------------------------------------
// The allocator stack
// ---------------------------------------------------------------------------

static inline bool IsKernelTriple(const GmpAllocatorRecord *r) { return r->alloc == AllocGmpLimbsInHeap; }

static GmpAllocatorRecord *RecordForPush() {
  if (GmpRecordMirror == nullptr) CreateGmpAllocatorRecord();
  return GmpRecordMirror;
}

// A stack node: the four words after a BINARY header in the heap, or a
// process block when there is no kernel state (or the heap refused).
static GmpAllocatorRecord *NewStackNode(_ThreadLocalData *state) {
  if (state != nullptr) {
    DAG node = newBinary(5, 1);
    if (node != nullptr) return reinterpret_cast<GmpAllocatorRecord *>(node + 1);
  }
  return static_cast<GmpAllocatorRecord *>(CheckedSystemBlock(malloc(sizeof(GmpAllocatorRecord))));
}

static void ReleaseStackNode(GmpAllocatorRecord *node) {
  Word *words = reinterpret_cast<Word *>(node);
  if (IsHeapAddress(words)) {
    DAG block = words - 1;
    dispose(block, DagLength(block), CurrentThreadState());
  } else {
    free(node);
  }
}

static void PushTriple(GmpAllocatorRecord *r, GmpAllocFunction alloc, GmpReallocFunction realloc,
                       GmpFreeFunction free, _ThreadLocalData *state) {
  GmpAllocatorRecord *node = NewStackNode(state);
  *node = *r;
  r->alloc = alloc;
  r->realloc = realloc;
  r->free = free;
  r->top = node;
}

int PushGmpAllocators(_ThreadLocalData *state) {
  GmpAllocatorRecord *r = RecordForPush();
  if (IsKernelTriple(r)) return 0;
  PushTriple(r, AllocGmpLimbsInHeap, ReallocGmpLimbsInHeap, FreeGmpLimbsInHeap, state);
  _ThreadLocalData *errorState = state != nullptr ? state : CurrentThreadState();
  if (errorState != nullptr) PushErrorProc(PopGmpAllocatorsOnUnwind, nullptr, errorState);
  return 1;
}

void PushGmpAllocatorsNoUnwind(_ThreadLocalData *state) {
  PushTriple(RecordForPush(), AllocGmpLimbsInHeap, ReallocGmpLimbsInHeap, FreeGmpLimbsInHeap, state);
}

void PushGmpAllocatorFunctions(GmpAllocFunction alloc, GmpReallocFunction realloc, GmpFreeFunction free,
                               _ThreadLocalData *state) {
  PushTriple(RecordForPush(), alloc, realloc, free, state);
}

int PopGmpAllocators(bool check, _ThreadLocalData *state) {
  (void)state;
  GmpAllocatorRecord *r = GmpRecordMirror;
  GmpAllocatorRecord *node = r != nullptr ? r->top : nullptr;
  if (node == nullptr) {
    if (check) KernelException(kMsgNoAllocatorsOnStack);
    return 0;
  }
  *r = *node;
  ReleaseStackNode(node);
  if (r->top == nullptr) {
    bool sound = (r->alloc == nullptr || r->alloc == AllocGmpLimbsInHeap) &&
                 (r->realloc == nullptr || r->realloc == ReallocGmpLimbsInHeap) &&
                 (r->free == nullptr || r->free == FreeGmpLimbsInHeap);
    if (!sound) {
      if (check) KernelException(kMsgCorruptedAllocatorStack);
      return 0;
    }
  }
  return 1;
}

void PopGmpAllocatorsOnUnwind(const char *message, void *data) {
  (void)message;
  (void)data;
  PopGmpAllocators(true, CurrentThreadState());
}

int CreateGmpAllocatorRecord() {
  if (GmpRecordMirror != nullptr) return 0;
  auto *r = static_cast<GmpAllocatorRecord *>(CheckedSystemBlock(calloc(1, sizeof(GmpAllocatorRecord))));
  BindGmpRecord(r);
  return 1;
}

int ReleaseGmpAllocatorRecord() {
  GmpAllocatorRecord *r = GmpRecordMirror;
  if (r == nullptr) return 0;
  // A kernel thread's record lives in its kernel state, released with it.
  _ThreadLocalData *state = CurrentThreadState();
  if (state != nullptr && r == &state->gmpState.record) return 0;
  for (GmpAllocatorRecord *node = r->top; node != nullptr;) {
    GmpAllocatorRecord *next = node->top;
    ReleaseStackNode(node);
    node = next;
  }
  free(r);
  BindGmpRecord(nullptr);
  return 1;
}

// ---------------------------------------------------------------------------
// Per-thread state
// ---------------------------------------------------------------------------

void InitThreadGmpState(bool reinitialising, _ThreadLocalData *state) {
  ThreadGmpState *g = &state->gmpState;
  int64_t savedBusy = g->busy;
  g->busy = 1;
  if (!reinitialising) {
    free(g->scratch);
    g->scratch = static_cast<char *>(malloc(kScratchInitialBytes));
    g->scratchSize = g->scratch != nullptr ? kScratchInitialBytes : 0;
  }
  // Re-bound also on a restart: the release before it unbound the record.
  g->record = {AllocGmpLimbsInHeap, ReallocGmpLimbsInHeap, FreeGmpLimbsInHeap, nullptr};
  BindGmpRecord(&g->record);
  GmpFunctionTable.init(AsMpz(&g->mainTemporary));
  for (int i = 0; i < kRingSize; i++) {
    GmpFunctionTable.init(AsMpz(&g->ringTemporaries[i]));
    // No exponent is -1: a cleared key 0 would answer 10^0 with a value never computed.
    g->ringKeys[i] = -1;
  }
  g->ringPosition = kRingSize - 1;
  g->lastKey = -1;
  g->lastResult = nullptr;
  g->deferredEvents = 0;
  g->busy = savedBusy;
}

static void ClearTemporary(MpzHeader *t) {
  GmpFunctionTable.clear(AsMpz(t));
  *t = {0, 0, nullptr};
}

void ReleaseThreadGmpState(_ThreadLocalData *state) {
  ThreadGmpState *g = &state->gmpState;
  if (g->record.alloc == nullptr && g->mainTemporary.limbs == nullptr) return;  // never set up
  // The temporaries' blocks are the kernel triple's: they go back through it,
  // and an unwind from here restores the triple that was in force. The caller
  // frees the error-procedure stack with the rest of the thread's state.
  if (!IsKernelTriple(&g->record)) PushGmpAllocators(state);
  g->busy = 1;
  ClearTemporary(&g->mainTemporary);
  free(g->scratch);
  g->scratch = nullptr;
  g->scratchSize = 0;
  for (int i = 0; i < kRingSize; i++) {
    ClearTemporary(&g->ringTemporaries[i]);
    g->ringKeys[i] = -1;
  }
  g->lastKey = -1;
  g->lastResult = nullptr;
  // The stack nodes live in the heap that is released next; the record goes
  // back to the process allocator until the state is set up again.
  g->record = {nullptr, nullptr, nullptr, nullptr};
  if (GmpRecordMirror == &g->record) BindGmpRecord(nullptr);
  g->deferredEvents = 0;
  g->busy = 0;
}

// Runs on collector workers: nothing here allocates or raises. A temporary
// with alloc 0 still points at GMP's shared dummy limb.
static void MarkTemporaryBlock(const MpzHeader *t, ThreadLocalMarkStack *stack) {
  if (t->alloc <= 0 || t->limbs == nullptr) return;
  MarkDag(const_cast<Word *>(t->limbs) - BlockHeaderWords((Word)t->alloc), stack);
}

void MarkThreadGmpState(_ThreadLocalData *state, ThreadLocalMarkStack *stack) {
  ThreadGmpState *g = &state->gmpState;
  MarkTemporaryBlock(&g->mainTemporary, stack);
  for (const MpzHeader &t : g->ringTemporaries) MarkTemporaryBlock(&t, stack);
  for (GmpAllocatorRecord *node = g->record.top; node != nullptr; node = node->top)
    MarkDag(reinterpret_cast<Word *>(node) - 1, stack);
}

void EnsureGmpScratchBuffer(int32_t n) {
  ThreadGmpState *g = &CurrentThreadState()->gmpState;
  if (g->scratchSize >= n) return;
  int64_t size = g->scratchSize > 0 ? g->scratchSize * 2 : kScratchInitialBytes;
  while (size < n) size *= 2;
  free(g->scratch);
  g->scratch = static_cast<char *>(malloc(size_t(size)));
  if (g->scratch == nullptr) {
    g->scratchSize = 0;
    KernelException(kMsgScratchAllocation);
  }
  g->scratchSize = size;
}

mpz_ptr GetPowerOfTenMpz(uint64_t n) {
  if (n > kGmpWordLimit) KernelException(kMsgExponentTooLarge);
  _ThreadLocalData *state = CurrentThreadState();
  ThreadGmpState *g = &state->gmpState;
  int64_t key = (int64_t)n;
  if (key == g->lastKey && g->lastResult != nullptr) return AsMpz(g->lastResult);
  g->lastKey = key;
  int slot = -1;
  if (g->ringKeys[g->ringPosition] == key) {
    slot = (int)g->ringPosition;
  } else {
    for (int k = 1; k < kRingSize; k++) {
      int i = (int)((g->ringPosition - k + kRingSize) % kRingSize);
      if (g->ringKeys[i] == key) {
        slot = i;
        break;
      }
    }
  }
  if (slot < 0) {
    g->ringPosition = (g->ringPosition + 1) % kRingSize;
    slot = (int)g->ringPosition;
    // Unusable until computed: an error inside must not leave the key behind.
    g->ringKeys[slot] = -1;
    g->lastResult = nullptr;
    // As for any power: refused before GMP starts when the data limit has no
    // room for it (log2(10) / 64 limbs a digit).
    RefuseGmpWorkBeyondDataLimit(double(n) * 0.0519051265 + 2);
    GmpFunctionTable.ui_pow_ui(AsMpz(&g->ringTemporaries[slot]), 10, n);
    g->ringKeys[slot] = key;
  }
  g->lastResult = &g->ringTemporaries[slot];
  AfterGmpCall(state);
  return AsMpz(g->lastResult);
}

void RefuseGmpWorkBeyondDataLimit(double limbs) {
  double words = kGmpPeakPerLimb * limbs;
  // Smaller calls come from the free runs of the regions already mapped.
  if (words < double(kLargeMappingPages * kPageWords)) return;
  // GMP's smaller blocks come from the thread heap, which may have to grow by
  // a chunk for them.
  words += double(ThreadHeapChunkPages() * kPageWords);
  RefuseBeyondDataLimit(words >= 9.0e18 ? INT64_MAX / 2 : int64_t(words));
}

DAG GmpVersionString() { return strinstall(GmpFunctionTable.version); }

// ---------------------------------------------------------------------------
// Word guards
// ---------------------------------------------------------------------------

// A one-limb mpz on the caller's stack; never an output (its alloc is 1).
struct OneLimbMpz {
  MpzHeader header;
  Word limb;
  explicit OneLimbMpz(uint64_t magnitude, bool negative = false) {
    limb = magnitude;
    header.alloc = 1;
    header.size = magnitude == 0 ? 0 : negative ? -1 : 1;
    header.limbs = &limb;
  }
  mpz_ptr z() { return AsMpz(&header); }
  OneLimbMpz(const OneLimbMpz &) = delete;
  OneLimbMpz &operator=(const OneLimbMpz &) = delete;
};

// A result mpz on the stack with room for n limbs (GMP's requests stay within n).
template <int N>
struct StackMpz {
  MpzHeader header;
  Word limbs[N];
  StackMpz() {
    header.alloc = N;
    header.size = 0;
    header.limbs = limbs;
  }
  mpz_ptr z() { return AsMpz(&header); }
  uint64_t OneLimbMagnitude() const {
    if (header.size == 0) return 0;
    if (header.size > 1 || header.size < -1) KernelException(kMsgIntegerTooLarge);
    return limbs[0];
  }
  StackMpz(const StackMpz &) = delete;
  StackMpz &operator=(const StackMpz &) = delete;
};

void MpzTdivQ2expChecked(mpz_ptr q, mpz_srcptr n, uint64_t bits) {
  if (bits > kGmpWordLimit) KernelException(kMsgExponentTooLarge);
  GmpFunctionTable.tdiv_q_2exp(q, n, bits);
}

void MpzMulWord(mpz_ptr r, mpz_srcptr a, uint64_t w) {
  if (w <= kGmpWordLimit) {
    GmpFunctionTable.mul_ui(r, a, w);
    return;
  }
  OneLimbMpz b(w);
  GmpFunctionTable.mul(r, a, b.z());
}

void MpzAddWord(mpz_ptr r, mpz_srcptr a, uint64_t w) {
  if (w <= kGmpWordLimit) {
    GmpFunctionTable.add_ui(r, a, w);
    return;
  }
  OneLimbMpz b(w);
  GmpFunctionTable.add(r, a, b.z());
}

void MpzSubWord(mpz_ptr r, mpz_srcptr a, uint64_t w) {
  if (w <= kGmpWordLimit) {
    GmpFunctionTable.sub_ui(r, a, w);
    return;
  }
  OneLimbMpz b(w);
  GmpFunctionTable.sub(r, a, b.z());
}

void MpzMulSignedWord(mpz_ptr r, mpz_srcptr a, int64_t w) {
  if (w >= 0 && w <= kSignedWordLimit) {
    GmpFunctionTable.mul_ui(r, a, (unsigned long)w);
    return;
  }
  uint64_t magnitude = w < 0 ? 0 - (uint64_t)w : (uint64_t)w;
  OneLimbMpz b(magnitude, w < 0);
  GmpFunctionTable.mul(r, a, b.z());
}

void MpzDivexactWord(mpz_ptr q, mpz_srcptr n, uint64_t w) {
  if (w <= kGmpWordLimit) {
    GmpFunctionTable.divexact_ui(q, n, w);
    return;
  }
  OneLimbMpz d(w);
  GmpFunctionTable.divexact(q, n, d.z());
}

uint64_t MpzTdivQrWord(mpz_ptr q, mpz_ptr r, mpz_srcptr n, uint64_t d) {
  if (d <= kGmpWordLimit) return GmpFunctionTable.tdiv_qr_ui(q, r, n, d);
  OneLimbMpz divisor(d);
  GmpFunctionTable.tdiv_qr(q, r, n, divisor.z());
  MpzHeader *h = reinterpret_cast<MpzHeader *>(r);
  if (h->size == 0) return 0;
  if (h->size > 1 || h->size < -1) KernelException(kMsgIntegerTooLarge);
  return h->limbs[0];
}

void MpzPowmWord(mpz_ptr r, mpz_srcptr b, uint64_t e, mpz_srcptr m) {
  if (e <= kGmpWordLimit) {
    GmpFunctionTable.powm_ui(r, b, e, m);
    return;
  }
  OneLimbMpz exponent(e);
  GmpFunctionTable.powm(r, b, exponent.z(), m);
}

void MpzFacChecked(mpz_ptr r, uint64_t n) {
  if (n > kGmpWordLimit) KernelException(kMsgArgumentTooLarge);
  // log2 n! < n log2 n - n log2 e + log2 n + 2 (Stirling).
  if (n > 1) {
    double x = double(n);
    RefuseGmpWorkBeyondDataLimit((x * (std::log2(x) - 1.4426950408889634) + std::log2(x) + 2) / 64 + 2);
  }
  GmpFunctionTable.fac_ui(r, n);
}

void MpzBinChecked(mpz_ptr r, uint64_t n, uint64_t k) {
  if (n > kGmpWordLimit || k > kGmpWordLimit) KernelException(kMsgArgumentTooLarge);
  // binomial(n, k) <= (e n / j)^j with j = min(k, n - k).
  uint64_t j = k <= n ? (k < n - k ? k : n - k) : 0;
  if (j > 0) {
    double x = double(j);
    RefuseGmpWorkBeyondDataLimit(x * std::log2(2.718281828459045 * double(n) / x) / 64 + 2);
  }
  GmpFunctionTable.bin_uiui(r, n, k);
}

uint64_t MpzGcdWord(mpz_srcptr a, uint64_t w) {
  if (w <= kGmpWordLimit) return GmpFunctionTable.gcd_ui(nullptr, a, w);
  OneLimbMpz b(w);
  StackMpz<1> g;
  GmpFunctionTable.gcd(g.z(), a, b.z());
  return g.OneLimbMagnitude();
}

uint64_t MpzTdivQWord(mpz_ptr q, mpz_srcptr n, uint64_t d) {
  if (d <= kGmpWordLimit) return GmpFunctionTable.tdiv_q_ui(q, n, d);
  OneLimbMpz divisor(d);
  StackMpz<1> r;
  GmpFunctionTable.tdiv_qr(q, r.z(), n, divisor.z());
  return r.OneLimbMagnitude();
}

void MpzPowChecked(mpz_ptr r, mpz_srcptr b, uint64_t e) {
  if (e > kGmpWordLimit) KernelException(kMsgExponentTooLarge);
  GmpFunctionTable.pow_ui(r, b, e);
}

uint64_t MpzFdivWord(mpz_srcptr n, uint64_t d) {
  if (d <= kGmpWordLimit) return GmpFunctionTable.fdiv_ui(n, d);
  OneLimbMpz divisor(d);
  // The floored remainder is a truncated one plus the divisor: two limbs of room.
  StackMpz<2> r;
  GmpFunctionTable.fdiv_r(r.z(), n, divisor.z());
  return r.OneLimbMagnitude();
}

void MpzWordPowWord(mpz_ptr r, uint64_t b, uint64_t e) {
  if (e > kGmpWordLimit) KernelException(kMsgExponentTooLarge);
  if (b > kGmpWordLimit) {
    OneLimbMpz base(b);
    GmpFunctionTable.pow_ui(r, base.z(), e);
    return;
  }
  GmpFunctionTable.ui_pow_ui(r, b, e);
}
