// Full evaluation: a sum of 10^6 HFLOAT terms folded with hardware floats in
// effect against software floats at Digits 10, a sum of names whose values
// are integers, re-evaluation of an evaluated expression (no allocation), and
// local and parameter reads through the frame.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "eval/eval.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "simplify/simplify.h"

namespace {

constexpr int64_t kTerms = 1000000;

int64_t Words() { return IntegerValue(GetWordsAllocated()); }

void Record(benchmark::State &st, int64_t words, int64_t entries) {
  st.counters["words/iter"] = double(Words() - words) / double(st.iterations());
  st.counters["table_entries/iter"] =
      double(CountUniqueDagEntries(&SimplificationTable) - entries) / double(st.iterations());
}

DAG HFloatSum(int64_t n) {
  DAG s = newl2(2 * n + 1, DagTypeBits(SUM));
  for (int64_t i = 0; i < n; i++) {
    DagOp(s, 2 * i + 1) = Simplify(NewHFloat(0.5 + double(i % 7)), 1, CurrentThreadState());
    DagOp(s, 2 * i + 2) = ImmediateInt(1);
  }
  return s;
}

void SetUseHardwareFloats(const char *value) {
  DAG env = CurrentEvalActivation(CurrentThreadState())->environment;
  DagOp(env, 2) = naminstall(value);
}

void BM_EvalSumOfHFloats(benchmark::State &st) {
  _ThreadLocalData *state = CurrentThreadState();
  bool hardware = st.range(0) != 0;
  SetUseHardwareFloats(hardware ? "true" : "false");
  DAG sum = HFloatSum(kTerms);
  int64_t words = Words(), entries = CountUniqueDagEntries(&SimplificationTable);
  for (auto _ : st) benchmark::DoNotOptimize(eval(sum, nullptr, state));
  Record(st, words, entries);
  st.SetItemsProcessed(st.iterations() * kTerms);
  SetUseHardwareFloats("deduced");
}
BENCHMARK(BM_EvalSumOfHFloats)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// a1 + a2 + ... with every ai assigned an integer: all fold into one number.
void BM_EvalSumOfAssignedNames(benchmark::State &st) {
  _ThreadLocalData *state = CurrentThreadState();
  int64_t n = st.range(0);
  DAG s = newl2(2 * n + 1, DagTypeBits(SUM));
  for (int64_t i = 0; i < n; i++) {
    DAG name = naminstall(("bsum" + std::to_string(i)).c_str());
    DagOp(name, 1) = ImmediateInt(i);
    DagOp(s, 2 * i + 1) = name;
    DagOp(s, 2 * i + 2) = ImmediateInt(1);
  }
  s = Simplify(s, 1, state);
  int64_t words = Words(), entries = CountUniqueDagEntries(&SimplificationTable);
  for (auto _ : st) benchmark::DoNotOptimize(eval(s, nullptr, state));
  Record(st, words, entries);
  st.SetItemsProcessed(st.iterations() * n);
}
BENCHMARK(BM_EvalSumOfAssignedNames)->Arg(10)->Arg(1000);

// An expression whose names are unassigned evaluates to itself: no words.
void BM_EvalUnchangedExpression(benchmark::State &st) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG x = Simplify(ParseString("[f(u, v) + 3*w^2, {p, q}, r = s .. t]", 1, nullptr, 0), 1, state);
  int64_t words = Words(), entries = CountUniqueDagEntries(&SimplificationTable);
  for (auto _ : st) benchmark::DoNotOptimize(eval(x, nullptr, state));
  Record(st, words, entries);
}
BENCHMARK(BM_EvalUnchangedExpression);

// A local and a parameter read through a hand-made activation.
void BM_FrameReads(benchmark::State &st) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG proc = Simplify(ParseString("proc(a) local b; a + b end proc", 1, nullptr, 0), 1, state);
  ActivationRecord record{};
  record.parent = CurrentEvalActivation(state);
  record.thisproc = proc;
  record.environment = record.parent->environment;
  record.locals = new2(DagTypeBits(EXPSEQ), newLocalName("b", ImmediateInt(4), EmptyExpseq));
  record.boundParameters = new2(DagTypeBits(EXPSEQ), ImmediateInt(3));
  record.passedArguments = record.boundParameters;
  record.procname = naminstall("f");
  CatchFrame *saved = state->currentCatchFrame;
  CatchFrame frame{nullptr, &record, saved->depth, saved->mode};
  state->currentCatchFrame = &frame;
  DAG body = DagOp(proc, 5);
  for (auto _ : st) benchmark::DoNotOptimize(eval(body, nullptr, state));
  state->currentCatchFrame = saved;
}
BENCHMARK(BM_FrameReads);

}  // namespace
