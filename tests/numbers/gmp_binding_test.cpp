// The GMP binding: the entry-point table and its lookup order, the kernel-heap
// memory functions, the allocator stack, the per-thread state with its ring of
// powers of ten, the deferred events of the callbacks and the word guards.
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "../store/collection_fixture.h"
#include "integer_test_support.h"
#include "platform/platform.h"
#include "store/heap.h"

namespace {

using namespace inttest;

TEST(GmpTable, LoadedFromTheSystemLibrary) {
  EXPECT_TRUE(GmpLibraryLoaded());
  EXPECT_EQ(std::string(GmpFunctionTable.version).substr(0, 2), "6.");
  DAG v = GmpVersionString();
  EXPECT_TRUE(IsType(v, STRING));
  EXPECT_STREQ(DagText(v), GmpFunctionTable.version);
  EXPECT_EQ(v, strinstall(GmpFunctionTable.version));
  EXPECT_EQ(LoadGmpFunctions("libkovra-no-such-library.so.1"), -1);
  EXPECT_TRUE(GmpLibraryLoaded()) << "a failed load leaves the table alone";
}

// GMP is a library of the registry, under its own name, and kept; the limb
// entries come from the same library as the rest.
TEST(GmpTable, LoadedThroughTheLibraryRegistry) {
  void *handle = FindOrLoadLibraryQuietly("daverazizar-10.dll", 0);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(LibraryKeepFlag("daverazizar-10.dll"), 1);
  struct Entry {
    const char *symbol;
    void *address;
  };
  const Entry entries[] = {
      {"__gmpn_mod_1", reinterpret_cast<void *>(GmpLimbTable.mod_1)},
      {"__gmpn_divexact_1", reinterpret_cast<void *>(GmpLimbTable.divexact_1)},
      {"__gmpn_mul_1", reinterpret_cast<void *>(GmpLimbTable.mul_1)},
      {"__gmpn_addmul_1", reinterpret_cast<void *>(GmpLimbTable.addmul_1)},
      {"__gmpn_submul_1", reinterpret_cast<void *>(GmpLimbTable.submul_1)},
      {"__gmpz_add", reinterpret_cast<void *>(GmpFunctionTable.add)},
  };
  for (const Entry &e : entries) {
    EXPECT_NE(e.address, nullptr) << e.symbol;
    EXPECT_EQ(e.address, GetLibrarySymbol(handle, e.symbol)) << e.symbol;
  }
}

// A lookup that finds every symbol of the real library but the missing ones.
struct FakeLibrary {
  std::set<std::string> missing;
  std::string versionText = "9.9.9";
  const char *versionPointer = nullptr;
};
void *FakeLookup(const char *symbol, void *data) {
  auto *lib = static_cast<FakeLibrary *>(data);
  if (lib->missing.count(symbol)) return nullptr;
  if (strcmp(symbol, "__gmp_version") == 0) {
    lib->versionPointer = lib->versionText.c_str();
    return &lib->versionPointer;
  }
  return reinterpret_cast<void *>(&GmpNotLoadedStub);
}

TEST(GmpTable, FailureCodesFollowTheLookupOrder) {
  struct Case {
    std::set<std::string> missing;
    int code;
  } cases[] = {
      {{}, 0},
      {{"__gmpz_tdiv_q_2exp"}, 1},
      {{"__gmpz_clear"}, 2},
      {{"__gmpz_gcd"}, 2},
      {{"__gmpz_gcd", "__gmpz_clear"}, 2},
      {{"__gmp_version"}, 10},
      {{"__gmpz_powm_ui"}, 10},
      {{"__gmpz_bin_uiui"}, 34},
      {{"__gmpz_bin_uiui", "__gmp_snprintf"}, 33},
      {{"__gmpz_sub", "__gmpz_fdiv_r"}, 31},
      {{"__gmpz_sub", "__gmpz_size"}, 30},
      {{"__gmpz_fdiv_r"}, 32},
      {{"__gmp_set_memory_functions"}, 25},
  };
  for (const Case &c : cases) {
    FakeLibrary lib;
    lib.missing = c.missing;
    GmpFunctions table{};
    EXPECT_EQ(FillGmpFunctionTable(&table, FakeLookup, &lib), c.code) << *c.missing.begin();
    if (c.code == 0) EXPECT_STREQ(table.version, "9.9.9") << "the text the variable points at";
  }
  // Each kernel name maps to the library's name; all 44 are distinct.
  std::set<std::string> names(kGmpEntryNames, kGmpEntryNames + kGmpEntryCount);
  EXPECT_EQ(names.size(), (size_t)kGmpEntryCount);
  std::set<int> order(kGmpLookupOrder, kGmpLookupOrder + kGmpEntryCount);
  EXPECT_EQ(order.size(), (size_t)kGmpEntryCount);
}

TEST(GmpTableDeathTest, StubEndsTheProcess) {
  EXPECT_DEATH(GmpNotLoadedStub(), "Fatal error, access to gmp function prior to dlopen");
}

// ---- Kernel-heap blocks ----

DAG BlockOf(void *limbs, Word headerWords) { return static_cast<Word *>(limbs) - headerWords; }

TEST(GmpMemory, BlocksAreProtectedBinaryNodes) {
  void *p = AllocGmpLimbsInHeap(10 * 8);
  DAG block = BlockOf(p, 1);
  EXPECT_EQ(HeaderType(block[0]), BINARY);
  EXPECT_EQ(DagLength(block), 11u);
  EXPECT_TRUE(block[0] & kProtectedBit);
  EXPECT_TRUE(IsHeapAddress(block));
  FreeGmpLimbsInHeap(p, 10 * 8);
  void *big = AllocGmpLimbsInHeap(kInPlaceLimbThreshold * 8);
  DAG bigBlock = BlockOf(big, 3);
  EXPECT_EQ(HeaderType(bigBlock[0]), BINARY);
  EXPECT_EQ(DagLength(bigBlock), kInPlaceLimbThreshold + 3)
      << "three words in front: room for an integer header";
  FreeGmpLimbsInHeap(big, kInPlaceLimbThreshold * 8);
}

TEST(GmpMemory, ReallocationKeepsTheLimbs) {
  Word *p = static_cast<Word *>(AllocGmpLimbsInHeap(16000 * 8));
  for (Word i = 0; i < 16000; i++) p[i] = i * 2654435761u;
  Word *q = static_cast<Word *>(ReallocGmpLimbsInHeap(p, 16000 * 8, 17000 * 8));
  EXPECT_EQ(DagLength(BlockOf(q, 3)), 17003u);
  bool same = true;
  for (Word i = 0; i < 16000; i++) same &= q[i] == i * 2654435761u;
  EXPECT_TRUE(same) << "the first 16,000 limbs survive the move to three header words";
  Word *r = static_cast<Word *>(ReallocGmpLimbsInHeap(q, 17000 * 8, 100 * 8));
  EXPECT_EQ(DagLength(BlockOf(r, 1)), 101u);
  same = true;
  for (Word i = 0; i < 100; i++) same &= r[i] == i * 2654435761u;
  EXPECT_TRUE(same) << "and the move back to one";
  Word *s = static_cast<Word *>(ReallocGmpLimbsInHeap(r, 100 * 8, 2000 * 8));
  same = true;
  for (Word i = 0; i < 100; i++) same &= s[i] == i * 2654435761u;
  EXPECT_TRUE(same);
  EXPECT_TRUE(BlockOf(s, 1)[0] & kProtectedBit);
  FreeGmpLimbsInHeap(s, 2000 * 8);
}

TEST(GmpMemory, GmpAllocatesInTheKernelHeap) {
  Ref r;
  GmpFunctionTable.ui_pow_ui(r.z(), 7, 5000);
  MpzHeader *h = reinterpret_cast<MpzHeader *>(r.z());
  ASSERT_GT(h->alloc, 0);
  DAG block = BlockOf(h->limbs, 1);
  EXPECT_TRUE(IsHeapAddress(block));
  EXPECT_EQ(HeaderType(block[0]), BINARY);
  EXPECT_EQ(DagLength(block), (Word)h->alloc + 1);
  EXPECT_EQ(CurrentGmpAllocatorRecord(), &CurrentThreadState()->gmpState.record);
}

// ---- The allocator stack ----

int ForeignAllocations = 0;
void *ForeignAlloc(size_t n) {
  ForeignAllocations++;
  return malloc(n);
}
void *ForeignRealloc(void *p, size_t, size_t n) { return realloc(p, n); }
void ForeignFree(void *p, size_t) { free(p); }

TEST(GmpAllocatorStack, KernelThreadPushesOnlyOverAForeignTriple) {
  _ThreadLocalData *state = CurrentThreadState();
  GmpAllocatorRecord *r = CurrentGmpAllocatorRecord();
  ASSERT_EQ(r->alloc, AllocGmpLimbsInHeap);
  EXPECT_EQ(PushGmpAllocators(state), 0) << "already the kernel's: nothing pushed";
  EXPECT_EQ(r->top, nullptr);
  PushGmpAllocatorFunctions(ForeignAlloc, ForeignRealloc, ForeignFree, state);
  EXPECT_EQ(r->alloc, ForeignAlloc);
  ForeignAllocations = 0;
  {
    Ref x;
    GmpFunctionTable.ui_pow_ui(x.z(), 3, 300);
    EXPECT_GT(ForeignAllocations, 0) << "GMP now allocates with the foreign triple";
  }
  EXPECT_EQ(PushGmpAllocators(state), 1);
  EXPECT_EQ(r->alloc, AllocGmpLimbsInHeap);
  PopErrorProc(state);  // the unwind procedure PushGmpAllocators left
  EXPECT_EQ(PopGmpAllocators(true, state), 1);
  EXPECT_EQ(r->alloc, ForeignAlloc);
  EXPECT_EQ(PopGmpAllocators(true, state), 1);
  EXPECT_EQ(r->alloc, AllocGmpLimbsInHeap);
  EXPECT_EQ(r->top, nullptr);
  EXPECT_EQ(PopGmpAllocators(false, state), 0);
  EXPECT_EQ(RunTrapped([&] { PopGmpAllocators(true, state); }), kJumpError);
  EXPECT_EQ(LastTemplate(), "cannot pop GMP allocators, no allocators on stack");
}

TEST(GmpAllocatorStack, UnwindPopsThePushedTriple) {
  _ThreadLocalData *state = CurrentThreadState();
  GmpAllocatorRecord *r = CurrentGmpAllocatorRecord();
  PushGmpAllocatorFunctions(ForeignAlloc, ForeignRealloc, ForeignFree, state);
  EXPECT_EQ(RunTrapped([&] {
              PushGmpAllocators(state);
              KernelException("boom");
            }),
            kJumpError);
  EXPECT_EQ(r->alloc, ForeignAlloc) << "the error procedure popped the kernel triple";
  EXPECT_EQ(PopGmpAllocators(true, state), 1);
  EXPECT_EQ(r->alloc, AllocGmpLimbsInHeap);
}

TEST(GmpAllocatorStack, EmptyingOntoAForeignTripleIsCorruption) {
  _ThreadLocalData *state = CurrentThreadState();
  GmpAllocatorRecord *r = CurrentGmpAllocatorRecord();
  GmpAllocatorRecord saved = *r;
  r->alloc = ForeignAlloc;
  PushGmpAllocatorsNoUnwind(state);
  EXPECT_EQ(PopGmpAllocators(false, state), 0);
  PushGmpAllocatorsNoUnwind(state);
  EXPECT_EQ(RunTrapped([&] { PopGmpAllocators(true, state); }), kJumpError);
  EXPECT_EQ(LastTemplate(), "corrupted GMP allocator stack");
  *r = saved;
}

TEST(GmpAllocatorStack, OutsideThreadRecord) {
  int created = -1, pushed = -1, popped = -1, again = -1, released = -1;
  bool nullTriple = false;
  std::thread t([&] {
    created = CreateGmpAllocatorRecord();
    GmpAllocatorRecord *r = CurrentGmpAllocatorRecord();
    PushGmpAllocatorsNoUnwind(nullptr);
    pushed = r->alloc == AllocGmpLimbsInHeap && r->top != nullptr;
    popped = PopGmpAllocators(false, nullptr);
    nullTriple = r->alloc == nullptr && r->realloc == nullptr && r->free == nullptr && r->top == nullptr;
    again = PopGmpAllocators(false, nullptr);
    released = ReleaseGmpAllocatorRecord();
  });
  t.join();
  EXPECT_EQ(created, 1);
  EXPECT_EQ(pushed, 1);
  EXPECT_EQ(popped, 1);
  EXPECT_TRUE(nullTriple) << "the fresh record's null triple is back";
  EXPECT_EQ(again, 0);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(CreateGmpAllocatorRecord(), 0) << "a kernel thread has its record";
  EXPECT_EQ(ReleaseGmpAllocatorRecord(), 0);
}

// ---- Per-thread state ----

TEST(GmpThreadState, PowerOfTenRing) {
  mpz_ptr p5 = GetPowerOfTenMpz(5);
  EXPECT_EQ(Ref(std::string("100000")).str(), [&] {
    Ref r;
    GmpFunctionTable.add(r.z(), r.z(), p5);
    return r.str();
  }());
  EXPECT_EQ(GetPowerOfTenMpz(5), p5);
  GetPowerOfTenMpz(6);
  EXPECT_EQ(GetPowerOfTenMpz(5), p5) << "found again by the search";
  for (uint64_t e = 100; e < 116; e++) GetPowerOfTenMpz(e);
  EXPECT_NE(GmpFunctionTable.cmp(p5, Ref(std::string("100000")).z()), 0) << "the slot of 5 was reused";
  Ref expected;
  GmpFunctionTable.ui_pow_ui(expected.z(), 10, 5);
  EXPECT_EQ(GmpFunctionTable.cmp(GetPowerOfTenMpz(5), expected.z()), 0);
  EXPECT_EQ(GmpFunctionTable.cmp(GetPowerOfTenMpz(0), Ref(std::string("1")).z()), 0)
      << "a fresh slot's key never answers 10^0 uncomputed";
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(RunTrapped([] { GetPowerOfTenMpz(uint64_t(1) << 32); }), kJumpError);
    EXPECT_EQ(LastTemplate(), "operation failed. Integer exponent too large.");
  }
}

TEST(GmpThreadState, ScratchBufferDoubles) {
  ThreadGmpState *g = &CurrentThreadState()->gmpState;
  free(g->scratch);
  g->scratch = static_cast<char *>(malloc(1024));
  g->scratchSize = 1024;
  EnsureGmpScratchBuffer(5000);
  EXPECT_EQ(g->scratchSize, 8192);
  EnsureGmpScratchBuffer(100);
  EXPECT_EQ(g->scratchSize, 8192);
}

TEST(GmpThreadState, ReleaseAndSetUpAgain) {
  _ThreadLocalData *state = CurrentThreadState();
  ThreadGmpState *g = &state->gmpState;
  GmpFunctionTable.ui_pow_ui(MainGmpTemporary(state), 3, 4000);
  ASSERT_GT(g->mainTemporary.alloc, 0);
  DAG block = g->mainTemporary.limbs - 1;
  ReleaseThreadGmpState(state);
  EXPECT_EQ(g->mainTemporary.limbs, nullptr);
  EXPECT_EQ(g->scratchSize, 0);
  EXPECT_EQ(CurrentGmpAllocatorRecord(), nullptr);
  // A freed slot's first word is the free-list link, which can look like any
  // header: the block is back when it heads its size class's free list.
  PageDescriptor *page = GetPageDescriptor(block, 1);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(state->SizeClassFreeLists[SizeClassOf(page->size)], block)
      << "the temporary's block went back to the heap";
  InitThreadGmpState(true, state);
  EXPECT_EQ(CurrentGmpAllocatorRecord(), &g->record);
  EXPECT_EQ(g->mainTemporary.alloc, 0) << "mpz_init's lazy dummy limb";
  MarkThreadGmpState(state, nullptr);
  EXPECT_EQ(Text(PowerIntegerByWord(I(10), 30)), "1" + std::string(30, '0'));
  EXPECT_GE(g->scratchSize, 1024) << "the printer asked for a buffer again";
}

// Released under a foreign triple, the state's blocks still go back through the
// kernel's triple, and an unwind from the release would restore the foreign one.
TEST(GmpThreadState, ReleaseUnderAForeignTriplePushesTheKernelTriple) {
  _ThreadLocalData *state = CurrentThreadState();
  ThreadGmpState *g = &state->gmpState;
  GmpFunctionTable.ui_pow_ui(MainGmpTemporary(state), 7, 3000);
  PushGmpAllocatorFunctions(ForeignAlloc, ForeignRealloc, ForeignFree, state);
  ForeignAllocations = 0;
  int64_t procsBefore = state->errorProcTop - state->errorProcBase;
  ReleaseThreadGmpState(state);
  EXPECT_EQ(ForeignAllocations, 0);
  EXPECT_EQ(g->mainTemporary.limbs, nullptr);
  ASSERT_EQ(state->errorProcTop - state->errorProcBase, procsBefore + 1);
  EXPECT_EQ(state->errorProcTop[-1].callback, &PopGmpAllocatorsOnUnwind);
  PopErrorProc(state);
  InitThreadGmpState(true, state);
  EXPECT_EQ(CurrentGmpAllocatorRecord()->alloc, AllocGmpLimbsInHeap);
  EXPECT_EQ(Text(PowerIntegerByWord(I(10), 30)), "1" + std::string(30, '0'));
}

// The collector's hook keeps the temporaries' blocks and the stack nodes alive
// on its own, without their protection; an unprotected block nothing refers to
// is swept by the same collection.
__attribute__((noinline)) void MarkHookSetUp(Word hidden[4]) {
  _ThreadLocalData *state = CurrentThreadState();
  ThreadGmpState *g = &state->gmpState;
  GmpFunctionTable.ui_pow_ui(MainGmpTemporary(state), 3, 700000);  // a block with three header words
  GmpFunctionTable.ui_pow_ui(AsMpz(&g->ringTemporaries[3]), 3, 100);
  PushGmpAllocatorFunctions(ForeignAlloc, ForeignRealloc, ForeignFree, state);
  ASSERT_GE(g->mainTemporary.alloc, (int32_t)kInPlaceLimbThreshold);
  DAG blocks[] = {g->mainTemporary.limbs - 3, g->ringTemporaries[3].limbs - 1,
                  reinterpret_cast<Word *>(g->record.top) - 1, newl2(5, DagTypeBits(BINARY))};
  for (int i = 0; i < 4; i++) {
    ASSERT_TRUE(IsType(blocks[i], BINARY));
    if (i < 2) AllowGC(blocks[i]);
    hidden[i] = collection_fixture::Hide(blocks[i]);
  }
}

TEST(GmpThreadState, MarkHookKeepsTheBlocks) {
  using namespace collection_fixture;
  Word hidden[4];
  MarkHookSetUp(hidden);
  Word headers[4];
  for (int i = 0; i < 4; i++) headers[i] = HeaderOf(hidden[i]);
  CollectAndSweep();
  EXPECT_EQ(HeaderOf(hidden[0]), headers[0]) << "the main temporary's block";
  EXPECT_EQ(HeaderOf(hidden[1]), headers[1]) << "a ring temporary's block";
  EXPECT_EQ(HeaderOf(hidden[2]), headers[2]) << "the allocator-stack node";
  EXPECT_NE(HeaderOf(hidden[3]), headers[3]) << "the control block was swept";
  ProtectFromGC(Reveal(hidden[0]));
  ProtectFromGC(Reveal(hidden[1]));
  _ThreadLocalData *state = CurrentThreadState();
  EXPECT_EQ(PopGmpAllocators(true, state), 1);
  EXPECT_EQ(CurrentGmpAllocatorRecord()->alloc, AllocGmpLimbsInHeap);
}

// An event that meets a GMP memory callback waits until the GMP call returns.
TEST(GmpThreadState, EventsInsideCallbacksAreDeferred) {
  _ThreadLocalData *state = CurrentThreadState();
  SetEventBits(kEventInterrupt);
  void *p = AllocGmpLimbsInHeap(64);
  EXPECT_EQ(state->gmpState.deferredEvents, 1) << "recorded, not raised";
  EXPECT_TRUE(KernelEventWord.load() & kEventInterrupt);
  FreeGmpLimbsInHeap(p, 64);
  EXPECT_EQ(RunTrapped([] { PowerIntegerByWord(I(3), 50000); }), kJumpError);
  EXPECT_EQ(LastTemplate(), "interrupted");
  EXPECT_EQ(state->gmpState.deferredEvents, 0);
  EXPECT_FALSE(KernelEventWord.load() & kEventInterrupt);
  state->ErrorKind = 0;
  // A pending collection is joined inside the callback itself.
  SetEventBits(kEventCollect);
  p = AllocGmpLimbsInHeap(64);
  EXPECT_FALSE(KernelEventWord.load() & kEventCollect);
  EXPECT_EQ(state->gmpState.deferredEvents, 0);
  FreeGmpLimbsInHeap(p, 64);
}

// ---- Word guards ----

// Counts the calls of one word variant while it is installed.
int WordVariantCalls = 0;
void (*RealMulUi)(mpz_ptr, mpz_srcptr, unsigned long) = nullptr;
void CountingMulUi(mpz_ptr r, mpz_srcptr a, unsigned long w) {
  WordVariantCalls++;
  RealMulUi(r, a, w);
}

TEST(GmpWordGuards, SignedProductLimit) {
  RealMulUi = GmpFunctionTable.mul_ui;
  GmpFunctionTable.mul_ui = CountingMulUi;
  Ref a("123456789123456789123456789"), r;
  WordVariantCalls = 0;
  MpzMulSignedWord(r.z(), a.z(), 2147483646);
  EXPECT_EQ(WordVariantCalls, 1) << "2^31 - 2 through mpz_mul_ui";
  EXPECT_EQ(r.str(), "265121435630294129630294129365172694");
  MpzMulSignedWord(r.z(), a.z(), 2147483647);
  EXPECT_EQ(WordVariantCalls, 1) << "2^31 - 1 through the general product";
  EXPECT_EQ(r.str(), "265121435753750918753750918488629483");
  MpzMulSignedWord(r.z(), a.z(), -3);
  EXPECT_EQ(WordVariantCalls, 1);
  EXPECT_EQ(r.str(), "-370370367370370367370370367");
  GmpFunctionTable.mul_ui = RealMulUi;
}

TEST(GmpWordGuards, SmallAndLargeWords) {
  const uint64_t words[] = {
      1, 3, 4294967295ull, 4294967296ull, 18446744073709551615ull, 9223372036854775809ull};
  const char *values[] = {"0",
                          "7",
                          "-7",
                          "340282366920938463463374607431768211457",
                          "-340282366920938463463374607431768211457",
                          "79228162514264337593543950335"};
  for (uint64_t w : words) {
    Ref wz(std::to_string(w));
    for (const char *v : values) {
      Ref a(v), r, model, q, rem;
      std::string tag = std::string(v) + " with " + std::to_string(w);
      MpzMulWord(r.z(), a.z(), w);
      GmpFunctionTable.mul(model.z(), a.z(), wz.z());
      EXPECT_EQ(r.str(), model.str()) << "mul " << tag;
      MpzAddWord(r.z(), a.z(), w);
      GmpFunctionTable.add(model.z(), a.z(), wz.z());
      EXPECT_EQ(r.str(), model.str()) << "add " << tag;
      MpzSubWord(r.z(), a.z(), w);
      GmpFunctionTable.sub(model.z(), a.z(), wz.z());
      EXPECT_EQ(r.str(), model.str()) << "sub " << tag;
      GmpFunctionTable.tdiv_qr(model.z(), rem.z(), a.z(), wz.z());
      Ref r1;
      uint64_t m = MpzTdivQrWord(r.z(), r1.z(), a.z(), w);
      EXPECT_EQ(r.str(), model.str()) << "tdiv_qr " << tag;
      EXPECT_EQ(r1.str(), rem.str()) << "tdiv_qr remainder " << tag;
      EXPECT_EQ(std::to_string(m), rem.str()[0] == '-' ? rem.str().substr(1) : rem.str());
      EXPECT_EQ(MpzTdivQWord(q.z(), a.z(), w), m);
      EXPECT_EQ(q.str(), model.str()) << "tdiv_q " << tag;
      GmpFunctionTable.fdiv_r(model.z(), a.z(), wz.z());
      EXPECT_EQ(std::to_string(MpzFdivWord(a.z(), w)), model.str()) << "fdiv " << tag;
      GmpFunctionTable.gcd(model.z(), a.z(), wz.z());
      EXPECT_EQ(std::to_string(MpzGcdWord(a.z(), w)), model.str()) << "gcd " << tag;
      GmpFunctionTable.mul(model.z(), a.z(), wz.z());
      MpzDivexactWord(r.z(), model.z(), w);
      EXPECT_EQ(r.str(), a.str()) << "divexact " << tag;
      Ref mod("1000000007");
      MpzPowmWord(r.z(), a.z(), w, mod.z());
      GmpFunctionTable.powm(model.z(), a.z(), wz.z(), mod.z());
      EXPECT_EQ(r.str(), model.str()) << "powm " << tag;
    }
    if (w < 100000) {
      Ref r, model;
      MpzWordPowWord(r.z(), w, 5);
      GmpFunctionTable.pow_ui(model.z(), wz.z(), 5);
      EXPECT_EQ(r.str(), model.str());
    }
    Ref r, model;
    MpzWordPowWord(r.z(), w, 3);
    GmpFunctionTable.pow_ui(model.z(), wz.z(), 3);
    EXPECT_EQ(r.str(), model.str()) << "word power of " << w;
  }
  Ref m7("-7");
  EXPECT_EQ(MpzFdivWord(m7.z(), 3), 2u);
  EXPECT_EQ(MpzFdivWord(m7.z(), uint64_t(1) << 40), (uint64_t(1) << 40) - 7);
}

TEST(GmpWordGuards, Refusals) {
  struct Case {
    void (*call)();
    const char *message;
  } cases[] = {
      {[] {
         Ref r, a("5");
         MpzPowChecked(r.z(), a.z(), uint64_t(1) << 32);
       },
       "operation failed. Integer exponent too large."},
      {[] {
         Ref r;
         MpzWordPowWord(r.z(), 3, uint64_t(1) << 32);
       },
       "operation failed. Integer exponent too large."},
      {[] {
         Ref r, a("5");
         MpzTdivQ2expChecked(r.z(), a.z(), uint64_t(1) << 32);
       },
       "operation failed. Integer exponent too large."},
      {[] {
         Ref r;
         MpzFacChecked(r.z(), uint64_t(1) << 32);
       },
       "operation failed. Integer argument too large."},
      {[] {
         Ref r;
         MpzBinChecked(r.z(), 10, uint64_t(1) << 32);
       },
       "operation failed. Integer argument too large."},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(RunTrapped(c.call), kJumpError);
    EXPECT_EQ(LastTemplate(), c.message);
  }
  Ref r, a("1024");
  MpzTdivQ2expChecked(r.z(), a.z(), 3);
  EXPECT_EQ(r.str(), "128");
  MpzFacChecked(r.z(), 21);
  EXPECT_EQ(r.str(), "51090942171709440000");
  EXPECT_EQ(reinterpret_cast<MpzHeader *>(r.z())->size, 2) << "21! needs two limbs";
  MpzBinChecked(r.z(), 10, 3);
  EXPECT_EQ(r.str(), "120");
}

}  // namespace
