// The allocation fast path (nodes per second of new3) and symbol installation,
// each beside the standard library's nearest equivalent in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/dag.h"

static void BM_new3(benchmark::State &st) {
  DAG a = ImmediateInt(1), b = ImmediateInt(2);
  for (auto _ : st) {
    DAG x = new3(DagTypeBits(EXPSEQ), a, b);
    benchmark::DoNotOptimize(x);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_new3);

// Fresh memory every time: without a collector nothing is reused, so this
// also pays for carving new pages and the page faults of new mappings.
static void BM_malloc3_kept(benchmark::State &st) {
  for (auto _ : st) {
    Word *x = static_cast<Word *>(malloc(3 * sizeof(Word)));
    x[0] = 3;
    x[1] = 1;
    x[2] = 2;
    benchmark::DoNotOptimize(x);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_malloc3_kept);

// The pure fast path: the block goes back at once and is the next one out.
static void BM_new3_disposed(benchmark::State &st) {
  DAG a = ImmediateInt(1), b = ImmediateInt(2);
  _ThreadLocalData *state = CurrentThreadState();
  for (auto _ : st) {
    DAG x = new3(DagTypeBits(EXPSEQ), a, b);
    benchmark::DoNotOptimize(x);
    dispose(x, 3, state);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_new3_disposed);

static void BM_malloc3(benchmark::State &st) {
  for (auto _ : st) {
    Word *x = static_cast<Word *>(malloc(3 * sizeof(Word)));
    x[0] = 3;
    x[1] = 1;
    x[2] = 2;
    benchmark::DoNotOptimize(x);
    free(x);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_malloc3);

// Texts are made once; the timed loop installs (or finds) them. Sizes cross
// the classic-to-DynHash hand-over of the NAME table.
static std::vector<std::string> MakeTexts(int64_t n, const char *prefix) {
  std::vector<std::string> texts;
  texts.reserve(n);
  for (int64_t i = 0; i < n; i++) texts.push_back(prefix + std::to_string(i));
  return texts;
}

static void BM_naminstall(benchmark::State &st) {
  static int round = 0;
  std::vector<std::string> texts = MakeTexts(st.range(0), ("n" + std::to_string(round++) + "_").c_str());
  for (auto _ : st)
    for (const std::string &t : texts) benchmark::DoNotOptimize(naminstall(t.c_str()));
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_naminstall)->Arg(1000)->Arg(100000);

static void BM_unordered_map(benchmark::State &st) {
  std::vector<std::string> texts = MakeTexts(st.range(0), "n_");
  std::unordered_map<std::string, void *> map;
  for (auto _ : st)
    for (const std::string &t : texts) {
      auto [it, inserted] = map.try_emplace(t, nullptr);
      benchmark::DoNotOptimize(it);
    }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_unordered_map)->Arg(1000)->Arg(100000);
