// Parse throughput (bytes of source per second) through ParseKovra: a large
// generated program read statement by statement, long sums at growing length
// (the in-place appends keep them linear), deep nesting and many one-line
// statements.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "parse/parse.h"
#include "store/dag.h"
#include "bench_support.h"

namespace {

// The collector does not run in these programs: each size is parsed a few
// times only, so the heap holds what the parses build.
constexpr int kIterations = 3;

struct TextSource {
  const std::string *text;
  size_t pos;
};
int ReadChar(void *h) {
  auto *s = static_cast<TextSource *>(h);
  return s->pos < s->text->size() ? (unsigned char)(*s->text)[s->pos++] : -1;
}
void Unread(void *h) {
  auto *s = static_cast<TextSource *>(h);
  if (s->pos > 0) s->pos--;
}
void Ignore(void *, int64_t, const char *) {}
void IgnoreEnd(void *, int64_t) {}
int64_t Position(void *, int64_t *lineStart, const char **file) {
  *lineStart = 0;
  *file = nullptr;
  return 1;
}

// Parses every statement of the text; answers the number of statements.
int64_t ParseAll(const std::string &text, int flags) {
  TextSource source{&text, 0};
  ParseData record;
  MakeParseKovraData(&record, ReadChar, IgnoreEnd, Ignore, Ignore, nullptr, Position, Unread, nullptr);
  int64_t count = 0;
  for (;;) {
    DAG x = ParseKovra(&record, flags, nullptr, &source);
    flags &= ~kParseResetSlots;
    if (x == nullptr || IsType(x, CONTROL)) break;
    count++;
  }
  return count;
}

std::string GeneratedProgram(int procedures) {
  std::string text;
  char line[512];
  for (int i = 0; i < procedures; i++) {
    snprintf(line, sizeof line,
             "f%d := proc(x::integer, y := 2, {opt := true})\n"
             "  local i, s := 0, t;\n"
             "  description \"generated procedure %d\";\n"
             "  for i from 1 to x do\n"
             "    if i mod 3 = 0 and opt then s := s + i^2*y;\n"
             "    elif i > 10 then s := s - 1.5e2 / (i + 1);\n"
             "    else t := [i, i+1, {s, t}]; next fi;\n"
             "  od;\n"
             "  try s := g(s, t[1], m:-h(x)) catch \"error\": s := 0 end try;\n"
             "  return s, x -> x + y, `f`||%d;\n"
             "end proc:\n",
             i, i, i);
    text += line;
  }
  return text;
}

std::string LongSum(int64_t terms) {
  std::string text = "x";
  text.reserve(size_t(terms) * 2 + 2);
  for (int64_t i = 1; i < terms; i++) text += "+x";
  return text + ";";
}

std::string Nested(int64_t depth) {
  return std::string(size_t(depth), '(') + "x" + std::string(size_t(depth), ')') + ";";
}

std::string OneLineStatements(int64_t count) {
  std::string text;
  text.reserve(size_t(count) * 9);
  for (int64_t i = 0; i < count; i++) text += "a := b;\n";
  return text;
}

void RunOver(benchmark::State &state, const std::string &text, int flags) {
  int64_t statements = 0;
  for (auto _ : state) statements = ParseAll(text, flags);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["statements"] = double(statements);
}

void BM_GeneratedProgram(benchmark::State &state) {
  RunOver(state, GeneratedProgram(int(state.range(0))), kParseResetSlots);
}
BENCHMARK(BM_GeneratedProgram)->Arg(2000)->Iterations(kIterations)->Unit(benchmark::kMillisecond);

void BM_GeneratedProgramNoLocations(benchmark::State &state) {
  RunOver(state, GeneratedProgram(int(state.range(0))), kParseResetSlots | kParseNoLocations);
}
BENCHMARK(BM_GeneratedProgramNoLocations)->Arg(2000)->Iterations(kIterations)->Unit(benchmark::kMillisecond);

void BM_LongSum(benchmark::State &state) {
  RunOver(state, LongSum(state.range(0)), kParseResetSlots | kParseNoLocations);
}
BENCHMARK(BM_LongSum)
    ->Arg(100000)->Arg(1000000)->Arg(2000000)
    ->Iterations(kIterations)->Unit(benchmark::kMillisecond);

void BM_NestedParentheses(benchmark::State &state) {
  RunOver(state, Nested(state.range(0)), kParseResetSlots | kParseNoLocations);
}
BENCHMARK(BM_NestedParentheses)->Arg(100000)->Iterations(kIterations)->Unit(benchmark::kMillisecond);

void BM_OneLineStatements(benchmark::State &state) {
  RunOver(state, OneLineStatements(state.range(0)), kParseResetSlots);
}
BENCHMARK(BM_OneLineStatements)->Arg(1000000)->Iterations(kIterations)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  if (!StartBenchKernel(false)) return 2;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
