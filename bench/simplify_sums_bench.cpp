// Sums of 24 and 25 pairs (the 51-word switch), of 10^3 to 10^5 terms at once
// and of 10^3 and 10^4 term by term (the quadratic road), and the numeric core
// of `+` over 10^6 HFLOAT terms with hardware floats in effect against software.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "numbers/numbers.h"
#include "simplify/simplify.h"

namespace {

// Every term stands this many times in the sums with repeats.
constexpr int kRepeats = 4;

std::vector<DAG> NamePool(int64_t n, const char *prefix) {
  std::vector<DAG> names;
  for (int64_t i = 0; i < n; i++) names.push_back(naminstall((std::string(prefix) + std::to_string(i)).c_str()));
  return names;
}

// An unsimplified SUM of the terms (coefficient 1) with a fresh local name
// first, so that no iteration meets a sum an earlier one entered.
DAG FreshSum(const std::vector<DAG> &terms) {
  DAG s = newl2(3 + 2 * terms.size(), DagTypeBits(SUM));
  DagOp(s, 1) = newLocalName("fresh", nullptr, EmptyExpseq);
  DagOp(s, 2) = ImmediateInt(1);
  for (Word i = 0; i < terms.size(); i++) {
    DagOp(s, 3 + 2 * i) = terms[i];
    DagOp(s, 4 + 2 * i) = ImmediateInt(1);
  }
  return s;
}

std::vector<DAG> ShuffledTerms(int64_t distinct, int repeats, const char *prefix) {
  std::vector<DAG> names = NamePool(distinct, prefix), terms;
  for (int r = 0; r < repeats; r++) terms.insert(terms.end(), names.begin(), names.end());
  std::shuffle(terms.begin(), terms.end(), std::mt19937(42));
  return terms;
}

void RecordWords(benchmark::State &st, int64_t before) {
  st.counters["words/iter"] =
      benchmark::Counter(double(IntegerValue(GetWordsAllocated()) - before) / double(st.iterations()));
}

// Distinct terms: nothing merges, the sum is entered.
void BM_SumOfDistinctTerms(benchmark::State &st) {
  std::vector<DAG> terms = ShuffledTerms(st.range(0) - 1, 1, "d");
  _ThreadLocalData *state = CurrentThreadState();
  int64_t before = IntegerValue(GetWordsAllocated());
  for (auto _ : st) benchmark::DoNotOptimize(Simplify(FreshSum(terms), 1, state));
  st.SetItemsProcessed(st.iterations() * st.range(0));
  RecordWords(st, before);
}
BENCHMARK(BM_SumOfDistinctTerms)->Arg(24)->Arg(25)->Arg(1000)->Arg(10000)->Arg(100000);

// Every term kRepeats times: the merge folds the runs.
void BM_SumWithRepeats(benchmark::State &st) {
  std::vector<DAG> terms = ShuffledTerms(st.range(0) / kRepeats, kRepeats, "r");
  _ThreadLocalData *state = CurrentThreadState();
  int64_t before = IntegerValue(GetWordsAllocated());
  for (auto _ : st) benchmark::DoNotOptimize(Simplify(FreshSum(terms), 1, state));
  st.SetItemsProcessed(st.iterations() * int64_t(terms.size()));
  RecordWords(st, before);
}
BENCHMARK(BM_SumWithRepeats)->Arg(24)->Arg(28)->Arg(1000)->Arg(10000)->Arg(100000);

// s := s + t_i for i = 1 .. n, each step simplified: every step splices the
// sum so far, sorts it and enters it, so the total work grows as n^2 log n
// and every intermediate sum stays allocated (about n^2 words). 10^5 terms
// would take some 10^10 words, beyond the machine until the collector
// reclaims the intermediate sums, so the term-by-term road stops at 10^4.
void BM_SumTermByTerm(benchmark::State &st) {
  std::vector<DAG> terms = NamePool(st.range(0), "t");
  _ThreadLocalData *state = CurrentThreadState();
  int64_t before = IntegerValue(GetWordsAllocated());
  for (auto _ : st) {
    DAG s = newLocalName("fresh", nullptr, EmptyExpseq);
    for (DAG t : terms) s = Simplify(new5(DagTypeBits(SUM), s, ImmediateInt(1), t, ImmediateInt(1)), 1, state);
    benchmark::DoNotOptimize(s);
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
  RecordWords(st, before);
}
BENCHMARK(BM_SumTermByTerm)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---------------------------------------------------------------------------
// The numeric core of `+`
// ---------------------------------------------------------------------------

constexpr int64_t kHFloatTerms = 1000000;
constexpr Word kUseHardwareFloatsWord = 2;

DAG HFloatSum(int64_t n) {
  DAG s = newl2(1 + 2 * n, DagTypeBits(SUM));
  for (int64_t i = 0; i < n; i++) {
    DagOp(s, 1 + 2 * i) = NewHFloat(0.5 + double(i % 1000) / 1024.0);
    DagOp(s, 2 + 2 * i) = ImmediateInt(1);
  }
  return s;
}

// Argument 1: UseHardwareFloats true; 0: false (software floats at Digits 10).
void BM_CombineHFloatTerms(benchmark::State &st) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG &setting = DagOp(state->baseActivation.environment, kUseHardwareFloatsWord);
  DAG saved = setting;
  setting = naminstall(st.range(0) ? "true" : "false");
  DAG sum = HFloatSum(kHFloatTerms);
  int64_t before = IntegerValue(GetWordsAllocated());
  for (auto _ : st) benchmark::DoNotOptimize(CombineSumTerms(sum, state));
  st.SetItemsProcessed(st.iterations() * kHFloatTerms);
  RecordWords(st, before);
  setting = saved;
}
BENCHMARK(BM_CombineHFloatTerms)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
