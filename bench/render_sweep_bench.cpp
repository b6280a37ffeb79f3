// The sweep's edge tree and depth sets under the load of a large surface:
// with n edges active, one deletion and one insertion at a random place per
// step (the time per step should grow with log n, not n), and insertion and
// removal on depth sets shared with an earlier version, as boundary edges
// share them.
#include <benchmark/benchmark.h>

#include <deque>
#include <random>
#include <vector>

#include "plot/render_sweep_internal.h"
#include "store/dag.h"

namespace {

void BM_EdgeTreeReplace(benchmark::State &st) {
  const int64_t n = st.range(0);
  MemoryArea *area = area_create(0, "spantab-ST");
  SweepTree tree;
  SweepTreeInit(&tree, area);
  std::vector<ActiveEdge> edges(size_t(n) + 1);
  std::mt19937 rng(1);
  for (ActiveEdge &e : edges) e.intercept = double(rng() % 1000000);
  for (int64_t i = 0; i < n; i++) SweepTreeInsertAt(&tree, &edges[size_t(i)], edges[size_t(i)].intercept, 0);
  size_t spare = size_t(n);
  for (auto _ : st) {
    size_t victim = rng() % size_t(n + 1);
    if (victim == spare) victim = (victim + 1) % size_t(n + 1);
    SweepTreeDelete(&tree, &edges[victim]);
    ActiveEdge *e = &edges[spare];
    e->intercept = double(rng() % 1000000);
    SweepTreeInsertAt(&tree, e, e->intercept, 0);
    benchmark::DoNotOptimize(SweepTreeLocate(&tree, double(rng() % 1000000), 0));
    spare = victim;
  }
  st.SetItemsProcessed(st.iterations());
  area_dispose(area);
}
BENCHMARK(BM_EdgeTreeReplace)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_DepthSetSharedChange(benchmark::State &st) {
  const int64_t n = st.range(0);
  MemoryArea *area = area_create(0, "mv");
  DepthSets sets;
  DepthSetsInit(&sets, area, SweepTolerances{1e-9, 1e-9, 1e-9, 1e-9});
  std::deque<std::vector<Word>> store;
  std::vector<ScenePolygon *> polygons;
  for (int64_t i = 0; i <= n; i++) {
    store.emplace_back(sizeof(ScenePolygon) / sizeof(Word), Word(0));
    auto *p = reinterpret_cast<ScenePolygon *>(store.back().data());
    p->minDepth = double(i);
    p->maxDepth = double(i) + 0.5;
    polygons.push_back(p);
  }
  std::mt19937 rng(2);
  std::vector<int64_t> order;
  for (int64_t i = 0; i < n; i++) order.push_back(i);
  std::shuffle(order.begin(), order.end(), rng);
  DepthNode *set = nullptr;
  for (int64_t i : order) set = DepthSetInsert(&sets, set, polygons[size_t(i)], 0);
  for (auto _ : st) {
    DepthNode *old = DepthSetShare(set);
    ScenePolygon *p = polygons[rng() % size_t(n)];
    set = DepthSetRemove(&sets, set, p, 0);
    set = DepthSetInsert(&sets, set, p, 0);
    DepthSetRelease(&sets, old);
  }
  st.SetItemsProcessed(st.iterations());
  DepthSetRelease(&sets, set);
  area_dispose(area);
}
BENCHMARK(BM_DepthSetSharedChange)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace
