// The collector's rendezvous and cycle on a single-threaded kernel: a request
// collects once and reclaims garbage, nodes held only by the machine stack or
// a stopped thread's saved registers survive, SaveRegisters' layout, requests
// under a suspend depth, the time totals, the pool size, and collections in a
// forked child.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "collection_fixture.h"
#include "interface/hostapi.h"
#include "threads/kernel_mutex.h"
#include "threads/threads.h"

using namespace collection_fixture;

namespace {

TEST(Rendezvous, EachRequestIsOneCollection) {
  uint64_t before = CollectionCount.load();
  CollectAndSweep();
  EXPECT_EQ(CollectionCount.load(), before + 1);
  CollectAndSweep();
  EXPECT_EQ(CollectionCount.load(), before + 2);
  EXPECT_EQ(CollectionRunningFlag.load(), 0) << "the world runs again";
  EXPECT_EQ(KernelEventWord.load() & kEventCollect, 0u) << "the request bit is cleared";
  EXPECT_EQ(ArrivalCounts[0] + ArrivalCounts[1], 0) << "every arrival has left";
}

TEST(Rendezvous, GarbageIsReclaimedAndHeldNodesStay) {
  Root root;
  Word held = NewTaggedLeaf(1);
  root.value = Reveal(held);
  Word garbage = NewTaggedLeaf(2);
  CollectAndSweep();
  EXPECT_TRUE(LeafAlive(held, 1));
  EXPECT_FALSE(LeafAlive(garbage, 2));
}

TEST(Rendezvous, AllocationLoopRunsInFlatMemory) {
  // Each pass makes garbage only; collections must keep the heap from growing.
  for (int64_t i = 0; i < 200000; i++) new4(DagTypeBits(LIST), ImmediateInt(i), ImmediateInt(i + 1), ImmediateInt(i));
  CollectAndSweep();
  int64_t pages = CountHeapPages();
  uint64_t collections = CollectionCount.load();
  for (int64_t i = 0; i < 2000000; i++) new4(DagTypeBits(LIST), ImmediateInt(i), ImmediateInt(i + 1), ImmediateInt(i));
  EXPECT_GT(CollectionCount.load(), collections) << "running dry asked for collections";
  EXPECT_LE(CountHeapPages(), pages + 2 * ThreadHeapChunkPages());
}

TEST(Rendezvous, NothingHappensUnderASuspendDepth) {
  _ThreadLocalData *state = CurrentThreadState();
  uint64_t before = CollectionCount.load();
  state->suspendDepth++;
  CollectionRequest(state);
  state->suspendDepth--;
  EXPECT_EQ(CollectionCount.load(), before);
}

TEST(Rendezvous, TimesAddUp) {
  double cpu = TotalCollectionCpuTime, real = TotalCollectionRealTime;
  CollectAndSweep();
  EXPECT_GE(LastCollectionRealTime, 0.0);
  EXPECT_GE(LastCollectionCpuTime, 0.0);
  EXPECT_DOUBLE_EQ(TotalCollectionRealTime, real + LastCollectionRealTime);
  EXPECT_DOUBLE_EQ(TotalCollectionCpuTime, cpu + LastCollectionCpuTime);
}

// The first two processors of a set.
static cpu_set_t FirstTwoProcessorsOf(const cpu_set_t &all) {
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int i = 0, n = 0; i < CPU_SETSIZE && n < 2; i++)
    if (CPU_ISSET(i, &all)) {
      CPU_SET(i, &two);
      n++;
    }
  return two;
}

// The collection keeps the caller on its processor while it waits; its own
// processor set, whatever it was, is back afterwards.
TEST(Rendezvous, TheCallersProcessorSetIsBackAfterACollection) {
  cpu_set_t all;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 3) GTEST_SKIP() << "needs three processors";
  cpu_set_t two = FirstTwoProcessorsOf(all);
  for (const cpu_set_t *set : {&all, &two}) {
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof *set, set), 0);
    CollectAndSweep();
    cpu_set_t after;
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof after, &after), 0);
    EXPECT_TRUE(CPU_EQUAL(&after, set)) << CPU_COUNT(set) << " processors before, " << CPU_COUNT(&after) << " after";
  }
  pthread_setaffinity_np(pthread_self(), sizeof all, &all);
}

// The processor sets of the kernel's other threads (the collector and its
// pool), by thread id.
static std::vector<std::pair<pid_t, cpu_set_t>> OtherThreadsProcessorSets() {
  std::vector<std::pair<pid_t, cpu_set_t>> sets;
  pid_t self = pid_t(gettid());
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/task")) {
    pid_t tid = pid_t(std::stol(entry.path().filename().string()));
    cpu_set_t set;
    if (tid != self && sched_getaffinity(tid, sizeof set, &set) == 0) sets.emplace_back(tid, set);
  }
  return sets;
}

// A caller kept to fewer processors than the process has lends the collector
// its processor for the cycle only: the collector gets its own set back, not
// the caller's narrower one.
TEST(Rendezvous, TheCollectorsProcessorSetIsBackAfterANarrowCallersCollection) {
  cpu_set_t all;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 3) GTEST_SKIP() << "needs three processors";
  cpu_set_t two = FirstTwoProcessorsOf(all);
  CollectAndSweep();
  auto before = OtherThreadsProcessorSets();
  ASSERT_FALSE(before.empty()) << "the collector runs";
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof two, &two), 0);
  CollectAndSweep();
  CollectAndSweep();
  pthread_setaffinity_np(pthread_self(), sizeof all, &all);
  for (const auto &[tid, set] : before) {
    cpu_set_t after;
    if (sched_getaffinity(tid, sizeof after, &after) != 0) continue;
    EXPECT_TRUE(CPU_EQUAL(&after, &set)) << "thread " << tid << ": " << CPU_COUNT(&set) << " processors before, "
                                         << CPU_COUNT(&after) << " after";
  }
}

// ---- The pool size ----

// Before each cycle the pool gets one worker per gcthreadmemorysize words of
// heap, plus one, up to gcmaxthreads (-1: numcpus); a cap of 1 leaves the
// collector thread alone whatever the heap.
TEST(CollectorPool, SizeFollowsTheHeapAndTheCap) {
  int64_t savedMax = KernelOptions.gcmaxthreads, savedWords = KernelOptions.gcthreadmemorysize;
  int64_t savedCpus = KernelOptions.numcpus;
  // A worker's share of the heap: one word, or a multiple of the heap as it
  // stands just before the collection.
  struct Case {
    const char *what;
    int64_t gcmaxthreads, heapMultiple, numcpus, poolSize;
  } cases[] = {
      {"a cap of 1", 1, 0, 4, 1},
      {"the cap below the heap term", 3, 0, 4, 3},
      {"numcpus as the cap", -1, 0, 2, 2},
      {"the heap term below the cap", 8, 1, 4, 2},
      {"a heap smaller than one worker's share", 8, 4, 4, 1},
      {"a cap of 1 shrinks the pool", 1, 0, 4, 1},
  };
  for (const Case &c : cases) {
    KernelOptions.gcmaxthreads = c.gcmaxthreads;
    KernelOptions.gcthreadmemorysize = c.heapMultiple == 0 ? 1 : GetHeapSizeWords() * c.heapMultiple;
    KernelOptions.numcpus = c.numcpus;
    CollectAndSweep();
    EXPECT_EQ(CollectorPool.size, c.poolSize) << c.what;
  }
  KernelOptions.gcmaxthreads = savedMax;
  KernelOptions.gcthreadmemorysize = savedWords;
  KernelOptions.numcpus = savedCpus;
}

// Pool threads made during a cycle may run on every processor the process
// may, although the collector thread keeps to one while it works.
TEST(CollectorPool, NewPoolThreadsKeepTheWholeProcessorSet) {
  cpu_set_t all;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "needs two processors";
  auto allowedList = [](const std::string &status) {
    std::ifstream in(status);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("Cpus_allowed_list:", 0) == 0) return line;
    return std::string();
  };
  std::string own = allowedList("/proc/thread-self/status");
  ASSERT_FALSE(own.empty());
  int64_t savedMax = KernelOptions.gcmaxthreads, savedWords = KernelOptions.gcthreadmemorysize;
  KernelOptions.gcmaxthreads = 3;
  KernelOptions.gcthreadmemorysize = 1;
  CollectAndSweep();
  EXPECT_EQ(CollectorPool.size, 3);
  int threads = 0;
  for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
    EXPECT_EQ(allowedList(task.path().string() + "/status"), own) << "thread " << task.path().filename();
    threads++;
  }
  EXPECT_GE(threads, 4);
  KernelOptions.gcmaxthreads = 1;
  CollectAndSweep();
  KernelOptions.gcmaxthreads = savedMax;
  KernelOptions.gcthreadmemorysize = savedWords;
}

// ---- The stopped thread's stack and registers ----

__attribute__((noinline)) bool SurvivesOnStackOnly(int64_t tag) {
  volatile Word onStack = (Word)Reveal(NewTaggedLeaf(tag));
  Word hidden = Hide((DAG)onStack);
  CollectAndSweep();
  return LeafAlive(hidden, tag) && onStack == (Word)Reveal(hidden);
}

TEST(StackScan, NodeHeldOnlyByTheStackSurvives) { EXPECT_TRUE(SurvivesOnStackOnly(3)); }

TEST(StackScan, SaveRegistersStoresTheSixteenInOrder) {
  Word saved[16] = {};
  // Known values in every register but rbp and rsp; rax takes the stack
  // pointer at the call, rdi carries the buffer.
  asm volatile(
      "leaq -128(%%rsp), %%rsp\n\t"
      "movq $0x101, %%rbx\n\t"
      "movq $0x102, %%rcx\n\t"
      "movq $0x103, %%rdx\n\t"
      "movq $0x104, %%rsi\n\t"
      "movq $0x108, %%r8\n\t"
      "movq $0x109, %%r9\n\t"
      "movq $0x10a, %%r10\n\t"
      "movq $0x10b, %%r11\n\t"
      "movq $0x10c, %%r12\n\t"
      "movq $0x10d, %%r13\n\t"
      "movq $0x10e, %%r14\n\t"
      "movq $0x10f, %%r15\n\t"
      "movq %%rsp, %%rax\n\t"
      "call SaveRegisters\n\t"
      "leaq 128(%%rsp), %%rsp\n\t"
      :
      : "D"(saved)
      : "rax", "rbx", "rcx", "rdx", "rsi", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "memory");
  const Word expected[16] = {0, 0x101, 0x102, 0x103, 0x104, (Word)saved, 0, 0,
                             0x108, 0x109, 0x10a, 0x10b, 0x10c, 0x10d, 0x10e, 0x10f};
  for (int i = 0; i < 16; i++) {
    if (i == 0 || i == 6 || i == 7) continue;
    EXPECT_EQ(saved[i], expected[i]) << "register slot " << i;
  }
  EXPECT_EQ(saved[7], saved[0] - 8) << "rsp inside the routine: below the return address";
}

// A stopped thread whose saved registers alone hold a node: its snapshot is
// marked from a mark hook, as the thread-stack step marks real ones.
_ThreadLocalData *RegisterOnlyThread;
void MarkRegisterOnlyThread() {
  if (RegisterOnlyThread != nullptr) MarkThreadStackAndRegisters(RegisterOnlyThread, CurrentMarkStack());
}

// Writes the leaf's address into register slot 15 of a snapshot kept off
// the scanned stack, so that the slot is the leaf's only holder.
__attribute__((noinline)) void PutInRegisterSlot(RegisterSnapshot *snapshot, Word hidden) {
  snapshot->registers[15] = (Word)Reveal(hidden);
}

TEST(StackScan, NodeHeldOnlyInASavedRegisterSurvives) {
  static bool added = false;
  if (!added) added = AddMarkHook(MarkRegisterOnlyThread) == 1;
  ASSERT_TRUE(added);
  auto *other = static_cast<_ThreadLocalData *>(calloc(1, sizeof(_ThreadLocalData)));
  auto *snapshot = static_cast<RegisterSnapshot *>(calloc(1, sizeof(RegisterSnapshot)));
  static Word emptyStack;
  snapshot->stackBase = snapshot->stackPointer = &emptyStack;
  snapshot->state = other;
  other->registerSnapshot = snapshot;
  RegisterOnlyThread = other;
  Word leaf = NewTaggedLeaf(4);
  PutInRegisterSlot(snapshot, leaf);
  int64_t saved = KernelOptions.enhancedExternals;
  KernelOptions.enhancedExternals = 1;
  CollectAndSweep();
  EXPECT_TRUE(LeafAlive(leaf, 4));
  snapshot->registers[15] = 0;
  CollectAndSweep();
  EXPECT_FALSE(LeafAlive(leaf, 4));
  KernelOptions.enhancedExternals = saved;
  RegisterOnlyThread = nullptr;
  free(snapshot);
  free(other);
}

// ---- A forked child ----

TEST(ForkedChild, CollectsWithACollectorOfItsOwn) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(30);
    uint64_t before = CollectionCount.load();
    Word garbage = NewTaggedLeaf(5);
    CollectAndSweep();
    _exit(CollectionCount.load() == before + 1 && !LeafAlive(garbage, 5) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "the child hung or died";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- Several kernel threads ----

struct Mutator {
  std::atomic<int> *stop;
  int64_t tag;
  std::atomic<int64_t> rounds{0};
  std::atomic<int> intact{1};
};

// Makes garbage while a node of its own, held only by this frame, must stay
// intact through the collections the other threads start.
__attribute__((noinline)) void MutateUntilStopped(Mutator *m) {
  volatile Word own = (Word)Reveal(NewTaggedLeaf(m->tag));
  while (m->stop->load() == 0) {
    for (int i = 0; i < 1000; i++) new4(DagTypeBits(LIST), ImmediateInt(i), ImmediateInt(m->tag), ImmediateInt(i));
    DAG x = (DAG)own;
    if (x[0] == 0 || DagOp(x, 1) != ImmediateInt(m->tag)) m->intact.store(0);
    m->rounds.fetch_add(1);
  }
}

void MutatorBody(void *argument) {
  _ThreadLocalData *state = CurrentThreadState();
  UnlockKernelMutex(state);
  MutateUntilStopped(static_cast<Mutator *>(argument));
  LockKernelMutex(state);
}

TEST(SeveralThreads, EveryParticipantMeetsTheRendezvous) {
  SetMultithreadedMode(1);
  ASSERT_NE(CurrentThreadState()->threadRecord, nullptr);
  std::atomic<int> stop{0};
  constexpr int kThreads = 3;
  Mutator mutators[kThreads];
  int64_t ids[kThreads];
  for (int i = 0; i < kThreads; i++) {
    mutators[i].stop = &stop;
    mutators[i].tag = 100 + i;
    ids[i] = StartKernelThread(MutatorBody, &mutators[i], 0, 1);
    ASSERT_GE(ids[i], 0);
  }
  Root root;
  Word held = NewTaggedLeaf(7);
  root.value = Reveal(held);
  uint64_t before = CollectionCount.load();
  for (int k = 0; k < 20; k++) {
    Word garbage = NewTaggedLeaf(8);
    CollectAndSweep();
    EXPECT_TRUE(LeafAlive(held, 7));
    EXPECT_FALSE(LeafAlive(garbage, 8));
  }
  EXPECT_GE(CollectionCount.load(), before + 20);
  // Each thread has run through collections it did not ask for. The wait is
  // outside the kernel, without the kernel mutex: a mutator may ask for a
  // collection meanwhile.
  CallOutsideKernel(
      [](void *argument) -> void * {
        Mutator *ms = static_cast<Mutator *>(argument);
        _ThreadLocalData *state = CurrentThreadState();
        UnlockKernelMutex(state);
        for (int i = 0; i < kThreads; i++)
          while (ms[i].rounds.load() < 50) sched_yield();
        LockKernelMutex(state);
        return nullptr;
      },
      mutators);
  stop.store(1);
  WaitForKernelThreads(kThreads, ids);
  for (auto &m : mutators) EXPECT_EQ(m.intact.load(), 1) << "thread " << m.tag;
  EXPECT_EQ(ArrivalCounts[0] + ArrivalCounts[1], 0);
}

}  // namespace
