// The builtins' hot paths: a builtin reached by number (the argument scan
// for object overrides), table reads through the plain access, and
// evaluation at equations over a shared DAG with the linear search and the
// hash table of equations.
#include <benchmark/benchmark.h>

#include <string>

#include "builtins/builtins.h"
#include "simplify/simplify.h"

namespace {

void Install() {
  static bool done = false;
  if (!done) InstallPredefinedNames(0);
  done = true;
}

DAG Names(int n, const char *stem) {
  DAG s = newl2(Word(n) + 1, DagTypeBits(EXPSEQ));
  for (int i = 0; i < n; i++) DagOp(s, Word(i) + 1) = naminstall((std::string(stem) + std::to_string(i)).c_str());
  return s;
}

void BM_NopsByNumber(benchmark::State &st) {
  Install();
  _ThreadLocalData *state = CurrentThreadState();
  DAG proc = NewBuiltinProcedure(393);
  DAG head = naminstall("nops");
  DAG list = new2(DagTypeBits(LIST), Names(8, "a"));
  DAG args = new2(DagTypeBits(EXPSEQ), Simplify(list, 1, state));
  for (auto _ : st) benchmark::DoNotOptimize(EvalBuiltin(nullptr, args, proc, head, 393, state));
}
BENCHMARK(BM_NopsByNumber);

void BM_TableRead(benchmark::State &st) {
  Install();
  DAG table = NewTableOrArray(0, EmptyExpseq);
  DAG keys = Names(1000, "k");
  for (Word i = 1; i < DagLength(keys); i++)
    ApplyIndexingFunction(new2(DagTypeBits(EXPSEQ), DagOp(keys, i)), nullptr, table, ImmediateInt((int64_t)i));
  DAG probe = new2(DagTypeBits(EXPSEQ), DagOp(keys, 500));
  for (auto _ : st) benchmark::DoNotOptimize(ApplyIndexingFunction(probe, nullptr, table, nullptr));
}
BENCHMARK(BM_TableRead);

// A chain of shared calls g(e, e), 64 levels deep, evaluated at n equations
// of which only the first matches.
void BM_EvalAtSharedChain(benchmark::State &st) {
  Install();
  _ThreadLocalData *state = CurrentThreadState();
  int n = (int)st.range(0);
  DAG x = naminstall("v0"), g = naminstall("g");
  DAG e = x;
  for (int i = 0; i < 64; i++) e = Simplify(newFUNCTION(g, new3(DagTypeBits(EXPSEQ), e, e)), 1, state);
  DAG lhs = Names(n, "v"), rhs = Names(n, "w");
  DAG eqs = newl2(Word(n) + 1, DagTypeBits(EXPSEQ));
  for (int i = 1; i <= n; i++) DagOp(eqs, Word(i)) = new3(DagTypeBits(EQUATION), DagOp(lhs, Word(i)), DagOp(rhs, Word(i)));
  for (auto _ : st) benchmark::DoNotOptimize(EvalAtEquations(eqs, e));
}
BENCHMARK(BM_EvalAtSharedChain)->Arg(1)->Arg(15)->Arg(16)->Arg(256);

}  // namespace
