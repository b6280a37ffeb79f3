// One selected element accessor per shape family, called over a fixed set of
// positions, beside the plain accessor of the same storage over the same
// positions (the shaped accessor is held to at most 1.2 x the plain one).
// Each pair is BM_<Family>Shaped / BM_<Family>Plain; the accessors are
// selected once, outside the timing, as the element loops of the kernel do.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_support.h"
#include "builtins/builtins.h"
#include "eval/eval.h"
#include "parse/parse.h"
#include "rtable/accessor_selection.h"
#include "simplify/simplify.h"

namespace {

constexpr int kSide = 100, kPositions = 1024;

enum class Region { Any, Upper, Lower, Band2, Diagonal };

// kPositions positions of an n x n Matrix in the region, spread over it.
std::vector<std::pair<int64_t, int64_t>> Positions(Region region) {
  std::vector<std::pair<int64_t, int64_t>> out;
  uint64_t x = 12345;
  while ((int)out.size() < kPositions) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    int64_t i = 1 + (int64_t)((x >> 33) % kSide), j = 1 + (int64_t)((x >> 13) % kSide);
    bool in = region == Region::Any || (region == Region::Upper && i <= j) || (region == Region::Lower && i > j) ||
              (region == Region::Band2 && i - j <= 2 && j - i <= 2) || (region == Region::Diagonal && i == j);
    if (in) out.emplace_back(i, j);
  }
  return out;
}

void FetchLoop(benchmark::State &st, const std::string &make, Region region) {
  DAG A = BenchValue(make);
  RtableFetchIJAccessor fetch = nullptr;
  SelectRtableFetchIJ(A, &fetch);
  auto positions = Positions(region);
  for (auto _ : st)
    for (auto [i, j] : positions) benchmark::DoNotOptimize(fetch(A, i, j));
  st.SetItemsProcessed(st.iterations() * kPositions);
}

void StoreLoop(benchmark::State &st, const std::string &make, Region region) {
  DAG A = BenchValue(make);
  DAG value = BenchValue("2.5");
  RtableStoreIJAccessor store = nullptr;
  SelectRtableStoreIJ(A, &store);
  auto positions = Positions(region);
  for (auto _ : st)
    for (auto [i, j] : positions) benchmark::DoNotOptimize(store(A, i, j, value));
  st.SetItemsProcessed(st.iterations() * kPositions);
}

const std::string kBounds = "1.." + std::to_string(kSide) + ", 1.." + std::to_string(kSide);
std::string Make(const char *shape, const char *storage) {
  return std::string("rtable(") + shape + (*shape ? ", " : "") + kBounds + ", storage = " + storage +
         ", datatype = float[8], subtype = Matrix)";
}

#define KOVRA_PAIR(NAME, LOOP, SHAPE, STORAGE, REGION)                                          \
  void BM_##NAME##Shaped(benchmark::State &st) { LOOP(st, Make(SHAPE, STORAGE), Region::REGION); } \
  void BM_##NAME##Plain(benchmark::State &st) { LOOP(st, Make("", STORAGE), Region::REGION); }     \
  BENCHMARK(BM_##NAME##Shaped);                                                                   \
  BENCHMARK(BM_##NAME##Plain);

KOVRA_PAIR(ZeroFetch, FetchLoop, "zero", "rectangular", Any)
KOVRA_PAIR(UppTriFetch, FetchLoop, "triangular[upper]", "triangular[upper]", Upper)
KOVRA_PAIR(UppTriStore, StoreLoop, "triangular[upper]", "triangular[upper]", Upper)
KOVRA_PAIR(SymmetricFetch, FetchLoop, "symmetric", "triangular[upper]", Upper)
KOVRA_PAIR(SymmetricStore, StoreLoop, "symmetric", "triangular[upper]", Upper)
KOVRA_PAIR(ScalarFetch, FetchLoop, "scalar[5]", "rectangular", Any)
KOVRA_PAIR(IdentityFetch, FetchLoop, "identity", "rectangular", Any)
KOVRA_PAIR(DiagonalFetch, FetchLoop, "diagonal", "diagonal", Diagonal)
KOVRA_PAIR(DiagonalStore, StoreLoop, "diagonal", "diagonal", Diagonal)
KOVRA_PAIR(ConstantFetch, FetchLoop, "constant[2.5]", "rectangular", Any)
KOVRA_PAIR(BandFetch, FetchLoop, "band[2, 2]", "band[2, 2]", Band2)
KOVRA_PAIR(BandStore, StoreLoop, "band[2, 2]", "band[2, 2]", Band2)
#undef KOVRA_PAIR

// unit[j] has I accessors only: a Vector over rectangular storage.
void UnitFetch(benchmark::State &st, bool shaped) {
  DAG V = BenchValue(std::string("rtable(") + (shaped ? "unit[3], " : "") + "1.." + std::to_string(kSide) +
                ", datatype = float[8], subtype = Vector[column])");
  RtableFetchIAccessor fetch = nullptr;
  SelectRtableFetchI(V, &fetch);
  auto positions = Positions(Region::Any);
  for (auto _ : st)
    for (auto [i, j] : positions) benchmark::DoNotOptimize(fetch(V, i));
  st.SetItemsProcessed(st.iterations() * kPositions);
}
void BM_UnitFetchShaped(benchmark::State &st) { UnitFetch(st, true); }
void BM_UnitFetchPlain(benchmark::State &st) { UnitFetch(st, false); }
BENCHMARK(BM_UnitFetchShaped);
BENCHMARK(BM_UnitFetchPlain);

}  // namespace
