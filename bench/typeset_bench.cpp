// Two-dimensional text output beside SymPy's pretty() and Maxima's 2-D
// display of the same expressions, in the same run: expand((x+y+z)^30) (496
// terms) at width 79 and a 100 x 100 integer matrix; and the labelling of
// x_{k+1} = x_k^2 + x_k to depth 25, whose full tree neither peer can print
// (2^25 leaves), timed alone. Peers come from bench/typeset_bench_setup.sh.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "bench_support.h"
#include "kernel_runner.h"
#include "maxima_peer.h"
#include "python_peer.h"
#include "typeset/typeset.h"

namespace {

constexpr int kRounds = 5;

int CountChar(void *data, int) {
  ++*static_cast<int64_t *>(data);
  return 0;
}

// Mean seconds of xppChar on the value at the width, and the characters written.
double TypesetSeconds(DAG value, int width, int labelling, int64_t *chars) {
  double total = 0;
  for (int i = 0; i < kRounds; i++) {
    XPPArgs args;
    DefaultXPPArgs(1, &args, nullptr);
    args.pageWidth = width;
    args.labelling = labelling;
    *chars = 0;
    auto start = std::chrono::steady_clock::now();
    int code = xppChar(value, &args, CountChar, nullptr, 0, chars);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (code != 0) {
      printf("  xppChar failed: %s\n", XPPErrorMessage(code));
      return -1;
    }
  }
  return total / kRounds;
}

const char kSympy[] =
    "import time, sympy\n"
    "x, y, z = sympy.symbols('x y z')\n"
    "e = sympy.expand((x+y+z)**30)\n"
    "m = sympy.Matrix(100, 100, lambda i, j: (i+1)*100+(j+1))\n"
    "def t(v):\n"
    "  best = 0\n"
    "  for _ in range(3):\n"
    "    s = time.perf_counter(); sympy.pretty(v, num_columns=79); best += time.perf_counter() - s\n"
    "  return best / 3\n"
    "print(t(e), t(m))\n";

// Maxima prints its own timings: the display is sent to /dev/null.
const char kMaxima[] =
    "display2d: true$ linel: 79$\n"
    "e: expand((x+y+z)^30)$\n"
    "m: genmatrix(lambda([i, j], i*100+j), 100, 100)$\n"
    "t(v) := block([s: elapsed_real_time()], with_stdout(\"/dev/null\", for i: 1 thru 3 do print(v)),"
    " (elapsed_real_time() - s)/3)$\n"
    "print(\"TIMES\", t(e), t(m))$\n";

}  // namespace

int main() {
  if (!StartBenchKernel()) return 2;
  DAG expanded = nullptr, matrix = nullptr, chain = nullptr;
  // expand((x+y+z)^30), term by term (the library has no expand of powers yet).
  RunKovraStatement("add(add(30!/(i!*j!*(30-i-j)!)*x^i*y^j*z^(30-i-j), j = 0..30-i), i = 0..30);", &expanded);
  RunKovraStatement("MATRIX([seq([seq(i*100+j, j = 1..100)], i = 1..100)]);", &matrix);
  RunKovraStatement("tb_x := x0;");
  RunKovraStatement("for k to 25 do tb_x := tb_x^2 + tb_x end do;");
  RunKovraStatement("tb_x;", &chain);
  if (expanded == nullptr || matrix == nullptr || chain == nullptr) return 2;
  int64_t chars[3] = {0, 0, 0};
  double kernel[3] = {TypesetSeconds(expanded, 79, 0, &chars[0]), TypesetSeconds(matrix, 79, 0, &chars[1]),
                      TypesetSeconds(chain, 79, 1, &chars[2])};
  double sympy[2] = {-1, -1};
  if (!RunPythonNumbers(kSympy, sympy, 2)) sympy[0] = sympy[1] = -1;
  double maxima[2] = {-1, -1};
  if (!RunMaximaTimes(kMaxima, &maxima[0], &maxima[1])) maxima[0] = maxima[1] = -1;
  const char *names[3] = {"expand((x+y+z)^30), w 79", "100 x 100 MATRIX", "labels, depth 25"};
  printf("%-28s %10s %10s %10s %10s %10s %10s\n", "task", "kernel s", "chars", "SymPy s", "Maxima s", "k/SymPy",
         "k/Maxima");
  for (int i = 0; i < 3; i++) {
    double s = i < 2 ? sympy[i] : -1, m = i < 2 ? maxima[i] : -1;
    char rs[32] = "n/a", rm[32] = "n/a";
    if (s > 0 && kernel[i] > 0) snprintf(rs, sizeof rs, "%.3f", kernel[i] / s);
    if (m > 0 && kernel[i] > 0) snprintf(rm, sizeof rm, "%.3f", kernel[i] / m);
    printf("%-28s %10.5f %10lld %10.5f %10.5f %10s %10s\n", names[i], kernel[i], (long long)chars[i], s, m, rs, rm);
  }
  if (sympy[0] < 0 || maxima[0] < 0) printf("(a peer is missing: run bench/typeset_bench_setup.sh)\n");
  return 0;
}
