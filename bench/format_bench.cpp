// Formatted text: sprintf("%d %g %s", i, x, s) a million times, through the
// kernel's printf engine and through the language's sprintf, beside C's
// snprintf and CPython's % formatting in the same run, with the ratios.
// python3 is the peer (bench/format_bench_setup.sh installs it).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "builtins/builtins.h"
#include "eval/eval.h"
#include "io/io.h"
#include "kernel_runner.h"
#include "numbers/numbers.h"
#include "python_peer.h"

namespace {

constexpr int64_t kCalls = 1000000;
// Best of this many runs of each side.
constexpr int kRepetitions = 3;
constexpr char kFormat[] = "%d %g %s";

double Seconds(const std::function<void()> &f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Best(const std::function<void()> &f) {
  double best = 1e30;
  for (int i = 0; i < kRepetitions; i++) best = std::min(best, Seconds(f));
  return best;
}

// The engine's text, as iolib's sprintf makes it, for the integer i, the
// float x and the string s.
double KernelEngine(DAG x, int64_t *checksum) {
  DAG format = strinstall(kFormat);
  DAG s = strinstall("abc");
  return Best([&] {
    int64_t sum = 0;
    for (int64_t i = 0; i < kCalls; i++) {
      DAG call = newl2(6, DagTypeBits(EXPSEQ));
      DagOp(call, 1) = ImmediateInt(10);
      DagOp(call, 2) = format;
      DagOp(call, 3) = ImmediateInt(i);
      DagOp(call, 4) = x;
      DagOp(call, 5) = s;
      DAG text = SprintfOperation(call);
      sum += (int64_t)strlen(DagText(text));
    }
    *checksum = sum;
  });
}

double CSnprintf(int64_t *checksum) {
  return Best([&] {
    char buffer[64];
    int64_t sum = 0;
    for (int64_t i = 0; i < kCalls; i++) sum += snprintf(buffer, sizeof buffer, kFormat, (int)i, 1.5, "abc");
    *checksum = sum;
  });
}

constexpr char kPythonProgram[] =
    "import time\n"
    "best = 1e30\n"
    "for r in range(3):\n"
    "    t = time.perf_counter()\n"
    "    n = 0\n"
    "    for i in range(1000000):\n"
    "        n += len('%d %g %s' % (i, 1.5, 'abc'))\n"
    "    best = min(best, time.perf_counter() - t)\n"
    "print(best)\n";

// An argument picks the kernel rows whose name contains it.
const char *Only = nullptr;
bool Picked(const char *task) { return Only == nullptr || strstr(task, Only) != nullptr; }

void Row(const char *task, double seconds, double c, double python) {
  printf("%-44s %9.3f s   vs snprintf %7.2f   vs CPython %6.2f\n", task, seconds, seconds / c,
         python > 0 ? seconds / python : 0.0);
  fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  Only = argc > 1 ? argv[1] : nullptr;
  if (!StartObjectStore()) {
    fprintf(stderr, "the object store did not start\n");
    return 2;
  }
  InstallPredefinedNames(0);
  int64_t engineSum = 0, softwareSum = 0, cSum = 0;
  double c = CSnprintf(&cSum);
  double python = RunPython(kPythonProgram);
  printf("%d calls of sprintf(\"%s\", i, 1.5, \"abc\")\n", (int)kCalls, kFormat);
  printf("%-44s %9.3f s\n", "C snprintf", c);
  if (python > 0)
    printf("%-44s %9.3f s\n", "CPython % formatting (a Python loop)", python);
  else
    printf("%-44s not run (no python3)\n", "CPython % formatting");
  const char *hardware = "kernel engine, hardware float";
  const char *software = "kernel engine, software float";
  const char *loop = "language loop of sprintf (software float)";
  if (Picked(hardware)) Row(hardware, KernelEngine(NewHFloat(1.5), &engineSum), c, python);
  if (Picked(software))
    Row(software, KernelEngine(newFLOAT(ImmediateInt(15), ImmediateInt(-1)), &softwareSum), c, python);
  double language = -1;
  for (int i = 0; i < kRepetitions && Picked(loop); i++) {
    double t = RunKovraStatement("for i to 1000000 do sprintf(\"%d %g %s\", i, 1.5, \"abc\") end do:");
    if (t >= 0 && (language < 0 || t < language)) language = t;
  }
  if (language >= 0) Row(loop, language, c, python);
  if (Picked(hardware) && engineSum != cSum) printf("(the engine's texts differ in length from snprintf's: %lld against %lld)\n",
                                (long long)engineSum, (long long)cSum);
  return 0;
}
