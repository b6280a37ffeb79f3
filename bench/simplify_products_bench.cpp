// Product simplification at the sizes where its merging changes road: below
// and at 50 pairs (pairwise merge, then the Shell sort on the base word), at
// the pair counts where the sort's first gap grows (121, 364, 1,093 ...), a
// product of 10^4 factors with repeats, and 10^5 factors; with the numeric
// core of `*` over a hardware-float prefix and MultiplyExpressions beside.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "numbers/numbers.h"
#include "simplify/simplify.h"

namespace {

// Every base stands this many times in the repeated products.
constexpr int kRepeats = 10;

std::vector<DAG> NamePool(int64_t n, const char *prefix) {
  std::vector<DAG> names;
  for (int64_t i = 0; i < n; i++) names.push_back(naminstall((std::string(prefix) + std::to_string(i)).c_str()));
  return names;
}

// An unsimplified PROD of the bases (each with exponent 1) in a shuffled
// order, with a fresh local name first so that no iteration meets a product
// that an earlier one entered in the table.
DAG FreshProduct(const std::vector<DAG> &bases) {
  DAG p = newl2(3 + 2 * bases.size(), DagTypeBits(PROD));
  DagOp(p, 1) = newLocalName("fresh", nullptr, EmptyExpseq);
  DagOp(p, 2) = ImmediateInt(1);
  for (Word i = 0; i < bases.size(); i++) {
    DagOp(p, 3 + 2 * i) = bases[i];
    DagOp(p, 4 + 2 * i) = ImmediateInt(1);
  }
  return p;
}

std::vector<DAG> ShuffledFactors(int64_t distinct, int repeats, const char *prefix) {
  std::vector<DAG> names = NamePool(distinct, prefix), factors;
  for (int r = 0; r < repeats; r++) factors.insert(factors.end(), names.begin(), names.end());
  std::shuffle(factors.begin(), factors.end(), std::mt19937(42));
  return factors;
}

// Distinct bases: the merge finds nothing to fold, the product is entered.
void BM_ProductOfDistinctFactors(benchmark::State &st) {
  std::vector<DAG> factors = ShuffledFactors(st.range(0) - 1, 1, "d");
  _ThreadLocalData *state = CurrentThreadState();
  for (auto _ : st) benchmark::DoNotOptimize(Simplify(FreshProduct(factors), 1, state));
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
// 49 and 50 pairs straddle the switch from the pairwise merge to the sort;
// 121, 364 and 1,093 pairs are where the first gap of the sort grows.
BENCHMARK(BM_ProductOfDistinctFactors)->Arg(10)->Arg(49)->Arg(50)->Arg(120)->Arg(121)->Arg(364)->Arg(1093);

// Every base kRepeats times: the sort brings equal bases together and the
// merged product is simplified once more.
void BM_ProductWithRepeats(benchmark::State &st) {
  std::vector<DAG> factors = ShuffledFactors(st.range(0) / kRepeats, kRepeats, "r");
  _ThreadLocalData *state = CurrentThreadState();
  for (auto _ : st) benchmark::DoNotOptimize(Simplify(FreshProduct(factors), 1, state));
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_ProductWithRepeats)->Arg(40)->Arg(1000)->Arg(10000)->Iterations(200);
BENCHMARK(BM_ProductWithRepeats)->Arg(100000)->Iterations(10);

// The numeric core of `*` on a prefix of HFLOAT factors: one private double.
void BM_CombineHardwareFloatPrefix(benchmark::State &st) {
  _ThreadLocalData *state = CurrentThreadState();
  int64_t n = st.range(0);
  std::vector<DAG> floats;
  for (int64_t i = 0; i < n; i++) floats.push_back(NewHFloat(1.0 + 1e-9 * double(i)));
  DAG tail = naminstall("t");
  DAG environment = state->baseActivation.environment;
  DAG saved = DagOp(environment, 2);
  DagOp(environment, 2) = NumericNames[kNameTrue];
  for (auto _ : st) {
    DAG p = newl2(3 + 2 * n, DagTypeBits(PROD));
    for (int64_t i = 0; i < n; i++) {
      DagOp(p, 1 + 2 * i) = floats[i];
      DagOp(p, 2 + 2 * i) = ImmediateInt(1);
    }
    DagOp(p, 1 + 2 * n) = tail;
    DagOp(p, 2 + 2 * n) = ImmediateInt(1);
    benchmark::DoNotOptimize(CombineProductFactors(p, state));
  }
  DagOp(environment, 2) = saved;
  st.SetItemsProcessed(st.iterations() * n);
}
BENCHMARK(BM_CombineHardwareFloatPrefix)->Arg(10)->Arg(1000);

// Two simplified products of n factors each, half of the bases shared.
void BM_MultiplyExpressions(benchmark::State &st) {
  _ThreadLocalData *state = CurrentThreadState();
  int64_t n = st.range(0);
  std::vector<DAG> names = NamePool(n + n / 2, "m");
  std::vector<DAG> left(names.begin(), names.begin() + n), right(names.begin() + n / 2, names.end());
  DAG a = Simplify(FreshProduct(left), 1, state), b = Simplify(FreshProduct(right), 1, state);
  for (auto _ : st) benchmark::DoNotOptimize(MultiplyExpressions(a, b));
  st.SetItemsProcessed(st.iterations() * n);
}
BENCHMARK(BM_MultiplyExpressions)->Arg(4)->Arg(48);

}  // namespace
