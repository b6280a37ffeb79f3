// Formatted text both ways, beside C and CPython in the same run, with the
// ratios. sprintf half: sprintf("%d %g %s", i, x, s) a million times, through
// the kernel's printf engine and through the language's sprintf, beside C's
// snprintf and CPython's % formatting. Scanning half: a million numbers read
// from one string by the scanf engine (%f into software and hardware floats,
// %d), beside C's strtod and strtoll over the same text and CPython's float()
// of its words, and a language loop of sscanf.
// python3 is the peer (bench/format_bench_setup.sh installs it).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "builtins/builtins.h"
#include "eval/eval.h"
#include "io/io.h"
#include "kernel_runner.h"
#include "numbers/numbers.h"
#include "python_peer.h"
#include "bench_support.h"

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

void Row(const char *task, double seconds, double c, double python) {
  printf("%-44s %9.3f s   vs snprintf %7.2f   vs CPython %6.2f\n", task, seconds, seconds / c,
         python > 0 ? seconds / python : 0.0);
  fflush(stdout);
}

// ---------------------------------------------------------------------------
// Scanning half
// ---------------------------------------------------------------------------

void ScanRow(const char *task, double seconds, const char *cName, double c, double python) {
  printf("%-46s %9.3f s   vs %s %7.2f   vs CPython %6.2f\n", task, seconds, cName, seconds / c,
         python > 0 ? seconds / python : 0.0);
  fflush(stdout);
}


// A million numbers "0.5 1.25 2.125 ..." (or integers), blank-separated.
std::string NumberText(bool integers) {
  std::string text;
  text.reserve((size_t)kCalls * 12);
  char buffer[32];
  for (int64_t i = 0; i < kCalls; i++) {
    if (integers)
      snprintf(buffer, sizeof buffer, "%lld ", (long long)(i * 7919 % 100000007));
    else
      snprintf(buffer, sizeof buffer, "%lld.%03d ", (long long)(i % 100000), (int)(i % 997));
    text += buffer;
  }
  return text;
}

int NextTextChar(void *data) {
  auto **cursor = static_cast<const unsigned char **>(data);
  if (**cursor == '\0') return -1;
  return *(*cursor)++;
}

// The engine reads one number per call through a push-back slot, as fscanf
// reads a file; answers the count read.
double KernelScan(const std::string &text, const char *format, int hardware, int64_t *count) {
  return Best([&] {
    const unsigned char *cursor = reinterpret_cast<const unsigned char *>(text.c_str());
    int32_t slot = kScanNothingPushedBack;
    int64_t n = 0;
    for (;;) {
      DAG r = ScanWithFormat(NextTextChar, format, nullptr, 0, 0, &slot, hardware, nullptr, &cursor, nullptr);
      if (r == ImmediateInt(0) || DagLength(r) < 2) break;
      n++;
    }
    *count = n;
  });
}

double CStrtod(const std::string &text, int64_t *count) {
  return Best([&] {
    const char *p = text.c_str();
    char *end = nullptr;
    int64_t n = 0;
    double sum = 0;
    for (;;) {
      double d = strtod(p, &end);
      if (end == p) break;
      sum += d;
      n++;
      p = end;
    }
    *count = n + (sum < 0 ? 1 : 0);
  });
}

double CStrtoll(const std::string &text, int64_t *count) {
  return Best([&] {
    const char *p = text.c_str();
    char *end = nullptr;
    int64_t n = 0, sum = 0;
    for (;;) {
      long long v = strtoll(p, &end, 10);
      if (end == p) break;
      sum += v;
      n++;
      p = end;
    }
    *count = n + (sum < 0 ? 1 : 0);
  });
}

constexpr char kPythonScan[] =
    "import time\n"
    "text = ''.join('%d.%03d ' % (i % 100000, i % 997) for i in range(1000000))\n"
    "best = 1e30\n"
    "for r in range(3):\n"
    "    t = time.perf_counter()\n"
    "    s = 0.0\n"
    "    for w in text.split():\n"
    "        s += float(w)\n"
    "    best = min(best, time.perf_counter() - t)\n"
    "print(best)\n";

void ScanningHalf() {
  std::string floats = NumberText(false), integers = NumberText(true);
  int64_t cCount = 0, cIntCount = 0, softCount = 0, hardCount = 0, intCount = 0;
  double c = CStrtod(floats, &cCount);
  double cInt = CStrtoll(integers, &cIntCount);
  double python = RunPython(kPythonScan);
  printf("\n%d numbers scanned from one string\n", (int)kCalls);
  printf("%-46s %9.3f s\n", "C strtod", c);
  printf("%-46s %9.3f s\n", "C strtoll (integers)", cInt);
  if (python > 0)
    printf("%-46s %9.3f s\n", "CPython float() of split words", python);
  else
    printf("%-46s not run (no python3)\n", "CPython float()");
  ScanRow("scanf engine %f, software floats", KernelScan(floats, "%f", 0, &softCount), "strtod", c, python);
  ScanRow("scanf engine %f, hardware floats", KernelScan(floats, "%f", 1, &hardCount), "strtod", c, python);
  ScanRow("scanf engine %d, integers", KernelScan(integers, "%d", 0, &intCount), "strtoll", cInt, python);
  if (softCount != kCalls || hardCount != kCalls || intCount != kCalls)
    printf("(counts read: %lld, %lld, %lld)\n", (long long)softCount, (long long)hardCount, (long long)intCount);
  double language = -1;
  for (int i = 0; i < kRepetitions; i++) {
    double t = RunKovraStatement("for i to 1000000 do sscanf(\"1234.567\", \"%f\") end do:");
    if (t >= 0 && (language < 0 || t < language)) language = t;
  }
  if (language >= 0) ScanRow("language loop of sscanf(\"1234.567\", \"%f\")", language, "strtod", c, python);
}

}  // namespace

namespace {
void SprintfHalf() {
  int64_t engineSum = 0, softwareSum = 0, cSum = 0;
  double c = CSnprintf(&cSum);
  double python = RunPython(kPythonProgram);
  printf("%d calls of sprintf(\"%s\", i, 1.5, \"abc\")\n", (int)kCalls, kFormat);
  printf("%-44s %9.3f s\n", "C snprintf", c);
  if (python > 0)
    printf("%-44s %9.3f s\n", "CPython % formatting (a Python loop)", python);
  else
    printf("%-44s not run (no python3)\n", "CPython % formatting");
  Row("kernel engine, hardware float", KernelEngine(NewHFloat(1.5), &engineSum), c, python);
  Row("kernel engine, software float", KernelEngine(newFLOAT(ImmediateInt(15), ImmediateInt(-1)), &softwareSum), c,
      python);
  double language = -1;
  for (int i = 0; i < kRepetitions; i++) {
    double t = RunKovraStatement("for i to 1000000 do sprintf(\"%d %g %s\", i, 1.5, \"abc\") end do:");
    if (t >= 0 && (language < 0 || t < language)) language = t;
  }
  if (language >= 0) Row("language loop of sprintf (software float)", language, c, python);
  if (engineSum != cSum) printf("(the engine's texts differ in length from snprintf's: %lld against %lld)\n",
                                (long long)engineSum, (long long)cSum);
}
}  // namespace

int main(int argc, char **argv) {
  if (!StartBenchKernel()) return 2;
  // No argument: both halves; "sprintf" or "scan": that half alone.
  bool sprintfHalf = argc < 2 || strcmp(argv[1], "sprintf") == 0;
  bool scanningHalf = argc < 2 || strcmp(argv[1], "scan") == 0;
  if (sprintfHalf) SprintfHalf();
  if (scanningHalf) ScanningHalf();
  return 0;
}
