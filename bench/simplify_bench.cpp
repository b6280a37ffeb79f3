// Hash-consing throughput of the simplification table and of Simplify: small
// sums and products with half of them duplicates, from 1 and 8 threads, the
// time of a hit and of a miss apart; the table against a mutex-guarded
// standard hash set; growth 32,768 -> 65,536 slots with migration; and large
// sums and products of 10^5 - 10^6 terms built at once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_set>

#include "numbers/numbers.h"
#include "simplify/simplify.h"

namespace {

// Operations of one pass: half of them misses (first copies), half hits.
constexpr int64_t kOperations = 1000000;
constexpr int64_t kDistinct = kOperations / 2;
// Sums and products are drawn over kPool x kPool pairs of names.
constexpr int64_t kPool = 1000;

int64_t passNumber = 0;

// A kernel state for a benchmark thread that has none (thread 0 of a
// single-threaded run is the main thread, which has one).
struct ThreadState {
  _ThreadLocalData *state = nullptr;
  bool own = false;
  Word stackBase = 0;
  explicit ThreadState(benchmark::State &st) {
    if (st.threads() > 1 && CurrentKernelStateMirror == nullptr) {
      state = NewThreadLocalData();
      InitKernelThreadLocalData(state, &stackBase, 1, 0, 0);
      own = true;
    } else {
      state = CurrentThreadState();
    }
  }
  ~ThreadState() {
    if (!own) return;
    ReleaseThreadLocalTables(state, 0);
    FreeThreadLocalData(state);
  }
};

int64_t WordsAllocated() {
  int fits = 0;
  return IntegerWordValue(GetWordsAllocated(), &fits);
}

// The names of one pass, fresh for every pass so that a miss stays a miss.
DAG MakeNamePool(int64_t pass) {
  DAG pool = newl2(kPool + 1, DagTypeBits(EXPSEQ));
  std::string prefix = "b" + std::to_string(pass) + "_";
  for (int64_t i = 0; i < kPool; i++) DagOp(pool, Word(i + 1)) = naminstall((prefix + std::to_string(i)).c_str());
  return pool;
}

// The id-th distinct small sum or product (a + 2b or a*b^2) over the pool.
DAG MakeSmall(DAG pool, int64_t id, DagTypeId type) {
  DAG a = DagOp(pool, Word(id % kPool + 1)), b = DagOp(pool, Word(id / kPool % kPool + 1));
  if (a == b) b = DagOp(pool, Word((id + 1) % kPool + 1));
  return new5(DagTypeBits(type), a, ImmediateInt(1), b, ImmediateInt(2));
}

// The node sets of one thread: its share of the distinct ids, built twice.
void BuildShare(DAG pool, DagTypeId type, int thread, int threads, DAG first, DAG second) {
  int64_t n = int64_t(DagLength(first)) - 1;
  for (int64_t k = 0; k < n; k++) {
    // A multiplicative walk spreads consecutive ids over the table.
    int64_t id = ((k * threads + thread) * 7919) % kDistinct;
    DagOp(first, Word(k + 1)) = MakeSmall(pool, id, type);
    DagOp(second, Word(k + 1)) = MakeSmall(pool, id, type);
  }
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The name pools of the passes of one run, made before its threads start (a
// static is no root, but nothing is collected while a run lasts).
constexpr int kPasses = 2;
DAG passPools[kPasses];

// One pass: the thread's first copies (misses), then its second copies (hits),
// each timed apart; `insert` is the operation measured.
template <class Insert>
void RunPass(benchmark::State &st, DagTypeId type, Insert insert) {
  ThreadState ts(st);
  double missSeconds = 0, hitSeconds = 0;
  int64_t share = kDistinct / st.threads();
  int64_t words0 = WordsAllocated();
  int pass = 0;
  for (auto _ : st) {
    st.PauseTiming();
    DAG pool = passPools[pass++ % kPasses];
    DAG first = newl2(Word(share) + 1, DagTypeBits(EXPSEQ)), second = newl2(Word(share) + 1, DagTypeBits(EXPSEQ));
    BuildShare(pool, type, st.thread_index(), st.threads(), first, second);
    st.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    for (int64_t k = 1; k <= share; k++) benchmark::DoNotOptimize(insert(DagOp(first, Word(k)), ts.state));
    auto t1 = std::chrono::steady_clock::now();
    for (int64_t k = 1; k <= share; k++) benchmark::DoNotOptimize(insert(DagOp(second, Word(k)), ts.state));
    auto t2 = std::chrono::steady_clock::now();
    missSeconds += Seconds(t0, t1);
    hitSeconds += Seconds(t1, t2);
  }
  double passes = double(st.iterations());
  st.counters["ns_per_miss"] = benchmark::Counter(missSeconds * 1e9 / (passes * double(share)), benchmark::Counter::kAvgThreads);
  st.counters["ns_per_hit"] = benchmark::Counter(hitSeconds * 1e9 / (passes * double(share)), benchmark::Counter::kAvgThreads);
  st.counters["words_allocated"] = double(WordsAllocated() - words0) / passes / st.threads();
  st.counters["table_slots"] = benchmark::Counter(double(UniqueDagTableSlots(&SimplificationTable)), benchmark::Counter::kAvgThreads);
  st.SetItemsProcessed(int64_t(passes) * 2 * share);
}

struct DagHash {
  size_t operator()(DAG x) const { return HashDag(x); }
};
struct DagEqual {
  bool operator()(DAG a, DAG b) const { return a == b || DagsEqualOnThisThread(a, b); }
};
std::mutex setMutex;
std::unordered_set<DAG, DagHash, DagEqual> guardedSet;

void PrepareThreads(const benchmark::State &st) {
  for (DAG &pool : passPools) pool = MakeNamePool(passNumber++);
  guardedSet.clear();
  if (st.threads() > 1) SetMultithreadedMode(1);
}
void FinishThreads(const benchmark::State &st) {
  if (st.threads() > 1) SetMultithreadedMode(0);
  guardedSet.clear();
}

// ---- The table alone: hash, probe, equality and the CAS insert ----

DAG TableInsert(DAG x, _ThreadLocalData *) {
  DAG s = FindOrAddUniqueDag(&SimplificationTable, x, 0);
  return s;
}

void BM_TableSmallSums(benchmark::State &st) { RunPass(st, SUM, TableInsert); }
void BM_TableSmallProducts(benchmark::State &st) { RunPass(st, PROD, TableInsert); }

// ---- Simplify: the entry test, one hash, one probe and the insert ----

DAG SimplifyInsert(DAG x, _ThreadLocalData *state) { return Simplify(x, 1, state); }

void BM_SimplifySmallSums(benchmark::State &st) { RunPass(st, SUM, SimplifyInsert); }
void BM_SimplifySmallProducts(benchmark::State &st) { RunPass(st, PROD, SimplifyInsert); }

// ---- The same work through a mutex-guarded standard hash set ----

DAG GuardedSetInsert(DAG x, _ThreadLocalData *) {
  std::lock_guard<std::mutex> hold(setMutex);
  return *guardedSet.insert(x).first;
}

void BM_MutexHashSetSmallSums(benchmark::State &st) { RunPass(st, SUM, GuardedSetInsert); }

#define KOVRA_THREADED(f)                                                          \
  BENCHMARK(f)->Iterations(kPasses)->Threads(1)->Threads(8)->UseRealTime()->Setup(PrepareThreads)->Teardown(FinishThreads)


// ---- The entry test alone: a shared node costs one header test ----

void BM_SimplifySharedNode(benchmark::State &st) {
  DAG x = Simplify(new3(DagTypeBits(FUNCTION), naminstall("shared_f"), EmptyExpseq), 1, CurrentThreadState());
  _ThreadLocalData *state = CurrentThreadState();
  for (auto _ : st) benchmark::DoNotOptimize(Simplify(x, 1, state));
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_SimplifySharedNode);

// ---- Hits on a working set that stays in the caches: 10^4 shared sums, 10^6
// freshly built copies of them ----

void BM_SimplifyWarmHits(benchmark::State &st) {
  constexpr int64_t kWarm = 10000, kCopies = 1000000;
  _ThreadLocalData *state = CurrentThreadState();
  DAG pool = MakeNamePool(passNumber++);
  for (int64_t id = 0; id < kWarm; id++) Simplify(MakeSmall(pool, id * 7919 % kDistinct, SUM), 1, state);
  DAG copies = newl2(Word(kCopies) + 1, DagTypeBits(EXPSEQ));
  for (auto _ : st) {
    st.PauseTiming();
    for (int64_t k = 0; k < kCopies; k++) DagOp(copies, Word(k + 1)) = MakeSmall(pool, (k % kWarm) * 7919 % kDistinct, SUM);
    st.ResumeTiming();
    for (int64_t k = 1; k <= kCopies; k++) benchmark::DoNotOptimize(Simplify(DagOp(copies, Word(k)), 1, state));
  }
  st.SetItemsProcessed(st.iterations() * kCopies);
}
BENCHMARK(BM_SimplifyWarmHits)->Iterations(3);

// ---- Growth: 40,000 distinct entries into a fresh 32,768-slot table ----

void BM_TableGrowth32768To65536(benchmark::State &st) {
  constexpr int kEntries = 40000;
  int64_t slots = 0;
  for (auto _ : st) {
    st.PauseTiming();
    UniqueDagTable table;
    InitSimplificationTable(&table, 15, HashDag, DagsEqualOnThisThread);
    DAG nodes = newl2(kEntries + 1, DagTypeBits(EXPSEQ));
    for (int i = 0; i < kEntries; i++)
      DagOp(nodes, Word(i + 1)) = new3(DagTypeBits(EXPSEQ), ImmediateInt(i), ImmediateInt(passNumber));
    passNumber++;
    st.ResumeTiming();
    for (int i = 1; i <= kEntries; i++) benchmark::DoNotOptimize(FindOrAddUniqueDag(&table, DagOp(nodes, Word(i)), 0));
    slots = UniqueDagTableSlots(&table);
  }
  st.counters["slots_after"] = double(slots);
  st.SetItemsProcessed(st.iterations() * kEntries);
}
BENCHMARK(BM_TableGrowth32768To65536)->Iterations(5);

// ---- Large sums and products built at once ----

void BM_LargeSum(benchmark::State &st, DagTypeId type) {
  int64_t n = st.range(0);
  for (auto _ : st) {
    st.PauseTiming();
    std::string prefix = "L" + std::to_string(passNumber++) + "_";
    DAG x = newl2(Word(2 * n + 1), DagTypeBits(type));
    for (int64_t i = 0; i < n; i++) {
      DagOp(x, Word(2 * i + 1)) = naminstall((prefix + std::to_string(i % (n / 2 + 1))).c_str());
      DagOp(x, Word(2 * i + 2)) = ImmediateInt(1 + i % 3);
    }
    int64_t words0 = WordsAllocated();
    st.ResumeTiming();
    DAG r = Simplify(x, 1, CurrentThreadState());
    benchmark::DoNotOptimize(r);
    st.PauseTiming();
    st.counters["words_allocated"] = double(WordsAllocated() - words0);
    st.counters["result_words"] = IsNode(r) ? double(DagLength(r)) : 1;
    st.ResumeTiming();
  }
  st.SetItemsProcessed(st.iterations() * n);
}
BENCHMARK_CAPTURE(BM_LargeSum, sum, SUM)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LargeSum, product, PROD)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Registered last: without a collector their million entries stay in the
// table, and the cache-resident runs above must not pay for them.
KOVRA_THREADED(BM_TableSmallSums);
KOVRA_THREADED(BM_TableSmallProducts);
KOVRA_THREADED(BM_MutexHashSetSmallSums);
KOVRA_THREADED(BM_SimplifySmallSums);
KOVRA_THREADED(BM_SimplifySmallProducts);

}  // namespace
