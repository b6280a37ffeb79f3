// One selected accessor call of the band shape beside the plain accessor of
// its storage: a 1000 x 1000 float[8] Matrix in band[2, 2] storage, with and
// without the indexing function band[2, 2], read and written over the five
// stored diagonals through the accessor the selection hands out. The shaped
// call adds the band test (one width read in place); it is held to at most
// 1.2 x the plain call.
#include <benchmark/benchmark.h>

#include <string>

#include "builtins/builtins.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "rtable/accessor_selection.h"
#include "simplify/simplify.h"

namespace {

DAG Value(const std::string &text) {
  static bool installed = (InstallPredefinedNames(0), true);
  (void)installed;
  _ThreadLocalData *state = CurrentThreadState();
  DAG parsed = Simplify(ParseString(text.c_str(), 1, nullptr, 0), 1, state);
  return Simplify(eval(parsed, nullptr, state), 1, state);
}

constexpr int64_t kN = 1000;

DAG BandMatrix(bool shaped) {
  std::string n = std::to_string(kN);
  return Value(std::string("rtable(") + (shaped ? "band[2, 2], " : "") + "1.." + n + ", 1.." + n +
               ", storage = band[2, 2], datatype = float[8], subtype = Matrix)");
}

void Fetch(benchmark::State &st, bool shaped) {
  DAG A = BandMatrix(shaped);
  RtableFetchIJAccessor fetch = nullptr;
  SelectRtableFetchIJ(A, &fetch);
  for (auto _ : st)
    for (int64_t j = 1; j <= kN; j++)
      for (int64_t i = j > 2 ? j - 2 : 1; i <= j + 2 && i <= kN; i++) benchmark::DoNotOptimize(fetch(A, i, j));
  st.SetItemsProcessed(st.iterations() * (5 * kN - 6));
}

void Store(benchmark::State &st, bool shaped) {
  DAG A = BandMatrix(shaped);
  DAG v = Value("2.5");
  RtableStoreIJAccessor store = nullptr;
  SelectRtableStoreIJ(A, &store);
  for (auto _ : st)
    for (int64_t j = 1; j <= kN; j++)
      for (int64_t i = j > 2 ? j - 2 : 1; i <= j + 2 && i <= kN; i++) benchmark::DoNotOptimize(store(A, i, j, v));
  st.SetItemsProcessed(st.iterations() * (5 * kN - 6));
}

void BM_FetchIJOnBandF(benchmark::State &st) { Fetch(st, false); }
void BM_FetchIJBandOnBandF(benchmark::State &st) { Fetch(st, true); }
void BM_StoreIJOnBandF(benchmark::State &st) { Store(st, false); }
void BM_StoreIJBandOnBandF(benchmark::State &st) { Store(st, true); }
BENCHMARK(BM_FetchIJOnBandF);
BENCHMARK(BM_FetchIJBandOnBandF);
BENCHMARK(BM_StoreIJOnBandF);
BENCHMARK(BM_StoreIJBandOnBandF);

}  // namespace
