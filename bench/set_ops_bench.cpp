// Sets of 10^6 elements in order 1 and order 0: sorting one into a set, the
// union and intersection of two such sets, and 10^6 membership probes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "simplify/simplify.h"

constexpr int64_t kSetSize = 1000000;

namespace {

// Half immediate integers, half names, as a set of a kernel computation mixes them.
DAG ElementOf(int64_t i) {
  if (i % 2 == 0) return ImmediateInt(i / 2 - kSetSize / 2);
  std::string text = "s";
  text += std::to_string(i);
  return naminstall(text.c_str());
}

DAG Sequence(const std::vector<DAG> &elements) {
  DAG s = newl2(elements.size() + 1, DagTypeBits(EXPSEQ));
  for (size_t i = 0; i < elements.size(); i++) DagOp(s, i + 1) = elements[i];
  return s;
}

// Elements first..first+count-1 of the universe, shuffled.
std::vector<DAG> Shuffled(int64_t first, int64_t count, uint64_t seed) {
  std::vector<DAG> e;
  e.reserve(count);
  for (int64_t i = first; i < first + count; i++) e.push_back(ElementOf(i));
  std::shuffle(e.begin(), e.end(), std::mt19937_64(seed));
  return e;
}

DAG SortedSet(const std::vector<DAG> &elements) { return new2(DagTypeBits(SET), SortSetElements(Sequence(elements))); }

// Without a collector nothing is reused, so each round gives its result back.
void DisposeResult(DAG set, DAG a, DAG b) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG s = DagOp(set, 1);
  if (s != DagOp(a, 1) && s != DagOp(b, 1)) dispose(s, DagLength(s), state);
  dispose(set, DagLength(set), state);
}

class OrderScope {
 public:
  explicit OrderScope(int64_t n) : saved_(CurrentSetOrder.order) { SelectSetOrder(n); }
  ~OrderScope() { SelectSetOrder(saved_); }

 private:
  int64_t saved_;
};

void BM_SortIntoSet(benchmark::State &st) {
  OrderScope order(st.range(0));
  std::vector<DAG> elements = Shuffled(0, kSetSize, 1);
  for (auto _ : st) {
    DAG s = SortSetElements(Sequence(elements));
    benchmark::DoNotOptimize(s);
    dispose(s, DagLength(s), CurrentThreadState());
  }
  st.SetItemsProcessed(st.iterations() * kSetSize);
}

// Two sets overlapping in half their elements.
void BM_Union(benchmark::State &st) {
  OrderScope order(st.range(0));
  DAG a = SortedSet(Shuffled(0, kSetSize, 2)), b = SortedSet(Shuffled(kSetSize / 2, kSetSize, 3));
  for (auto _ : st) {
    DAG u = SetUnion(a, b);
    benchmark::DoNotOptimize(u);
    DisposeResult(u, a, b);
  }
  st.SetItemsProcessed(st.iterations() * 2 * kSetSize);
}

void BM_Intersect(benchmark::State &st) {
  OrderScope order(st.range(0));
  DAG a = SortedSet(Shuffled(0, kSetSize, 2)), b = SortedSet(Shuffled(kSetSize / 2, kSetSize, 3));
  for (auto _ : st) {
    DAG n = SetIntersect(a, b);
    benchmark::DoNotOptimize(n);
    DisposeResult(n, a, b);
  }
  st.SetItemsProcessed(st.iterations() * 2 * kSetSize);
}

// Half the probes hit, half miss.
void BM_FindInSortedSet(benchmark::State &st) {
  OrderScope order(st.range(0));
  DAG a = SortedSet(Shuffled(0, kSetSize, 4));
  std::vector<DAG> probes = Shuffled(kSetSize / 2, kSetSize, 5);
  for (auto _ : st) {
    int64_t found = 0;
    for (DAG x : probes) found += FindInSortedSet(a, x) != 0;
    benchmark::DoNotOptimize(found);
  }
  st.SetItemsProcessed(st.iterations() * kSetSize);
}

}  // namespace

BENCHMARK(BM_SortIntoSet)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Union)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Intersect)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindInSortedSet)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
