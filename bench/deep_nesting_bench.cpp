// Depth: a global wrapped once more by each of n top-level statements (e :=
// g(e) and e := 1/(1+e), each evaluating the whole value built so far), and
// statements and definitions nested n deep read by the parser (if statements,
// arrows). Each is reported with its complexity over n: all four should be
// linear, where the evaluation of the wrapped value and the parser's position
// lists once took time (or, for arrows, memory) quadratic in n.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "simplify/simplify.h"

namespace {

int64_t Words() { return IntegerValue(GetWordsAllocated()); }

DAG ParseStatement(const std::string &text) {
  return Simplify(ParseString(text.c_str(), 1, nullptr, 0), 1, CurrentThreadState());
}

void Execute(DAG statement) {
  _ThreadLocalData *state = CurrentThreadState();
  StatementResult result;
  if (RunTrapped([&] { ExecuteStatement(&result, statement, 0, state); }) != 0) std::abort();
}

// n statements e := wrap(e), after e := x, as the top level runs them.
void RunWraps(benchmark::State &st, const char *wrap) {
  int64_t n = st.range(0);
  DAG start = ParseStatement("bDeep := bx:");
  DAG step = ParseStatement(std::string("bDeep := ") + wrap + ":");
  for (auto _ : st) {
    Execute(start);
    for (int64_t i = 0; i < n; i++) Execute(step);
  }
  st.SetComplexityN(n);
}

void BM_TopLevelWrapsOfACall(benchmark::State &st) { RunWraps(st, "bg(bDeep)"); }
BENCHMARK(BM_TopLevelWrapsOfACall)->RangeMultiplier(2)->Range(1000, 16000)->Complexity()
    ->Unit(benchmark::kMillisecond);

void BM_TopLevelWrapsOfAFraction(benchmark::State &st) { RunWraps(st, "1/(1+bDeep)"); }
BENCHMARK(BM_TopLevelWrapsOfAFraction)->RangeMultiplier(2)->Range(1000, 16000)->Complexity()
    ->Unit(benchmark::kMillisecond);

// The text of one statement nested n deep, parsed (not run) per iteration;
// words/iter counts what the parse allocates.
void RunParse(benchmark::State &st, const std::string &text) {
  int64_t words = Words();
  for (auto _ : st) benchmark::DoNotOptimize(ParseString(text.c_str(), 1, nullptr, 0));
  st.counters["words/iter"] = double(Words() - words) / double(st.iterations());
  st.SetComplexityN(st.range(0));
}

void BM_ParseNestedIfs(benchmark::State &st) {
  std::string text;
  for (int64_t i = 0; i < st.range(0); i++) text += "if c then ";
  text += "1";
  for (int64_t i = 0; i < st.range(0); i++) text += " end if";
  RunParse(st, text + ";");
}
BENCHMARK(BM_ParseNestedIfs)->RangeMultiplier(2)->Range(5000, 40000)->Complexity()->Unit(benchmark::kMillisecond);

// Arrows are simplified too: their scopes are checked when the definition is
// (a depth the benchmark thread's stack holds).
void BM_ParseAndCheckNestedArrows(benchmark::State &st) {
  std::string text;
  for (int64_t i = 0; i < st.range(0); i++) text += "x -> ";
  text += "1;";
  int64_t words = Words();
  for (auto _ : st) benchmark::DoNotOptimize(ParseStatement(text));
  st.counters["words/iter"] = double(Words() - words) / double(st.iterations());
  st.SetComplexityN(st.range(0));
}
BENCHMARK(BM_ParseAndCheckNestedArrows)->RangeMultiplier(2)->Range(1000, 8000)->Complexity()
    ->Unit(benchmark::kMillisecond);

}  // namespace
