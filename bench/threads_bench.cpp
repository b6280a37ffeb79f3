// Parallel work in the kernel against CPython's multiprocessing.Pool, in the
// same run, with 1, 2, 4 and 8 workers: a parallel add of an expensive body
// over 10^6 terms, and a task tree of fib(30) (Task Start / Task Continue,
// sequential below a cutoff). Beside them the sequential kernel (plain add and
// a recursive fib) and sequential CPython. Every figure is wall-clock seconds
// of the computation alone, measured inside its own process; each worker count
// runs in a kernel of its own, since the task pool is made once, at the first
// task, from kernelopts(numcpus). The speed-up is against one worker of the
// same side; the ratio is kernel / CPython at the same worker count.
// Usage: threads_bench [path of the kovra host]  (default: ../kovra beside
// this program)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_io.h"
#include "python_peer.h"

namespace {

// Definitions shared by every kernel run: the builtin, the body, the trees.
const char kDefinitions[] =
    "MT := proc() option builtin = MultiThreadInterface; end proc:"
    "body := proc(i) local j, s; s := 0; for j to 40 do s := irem(s + i*j, 1000003) end do; s end proc:"
    "sfib := proc(n) if n < 2 then n else sfib(n - 1) + sfib(n - 2) end if end proc:"
    "join := proc(a, b) a + b end proc:"
    "pfib := proc(n) if n < 18 then sfib(n) else MT(18, join, Task = [pfib, n - 1], Task = [pfib, n - 2]) end if "
    "end proc:";

struct Work {
  const char *name;
  const char *sequential;  // the kernel's sequential form
  const char *parallel;    // the same in tasks
  const char *python;      // format with the worker count (%d); prints seconds
  const char *pythonSequential;
};

const char kPythonAddPool[] =
    "import time, multiprocessing as mp\n"
    "def body(i):\n  s = 0\n  for j in range(1, 41):\n    s = (s + i*j) %% 1000003\n  return s\n"
    "def part(r):\n  return sum(body(i) for i in range(r[0], r[1]))\n"
    "if __name__ == '__main__':\n"
    "  w = %d; n = 10**6; k = 64\n"
    "  chunks = [(1 + n*c//k, 1 + n*(c+1)//k) for c in range(k)]\n"
    "  with mp.Pool(w) as p:\n"
    "    t = time.perf_counter(); s = sum(p.map(part, chunks)); print(time.perf_counter() - t)\n";
const char kPythonAddSequential[] =
    "import time\n"
    "def body(i):\n  s = 0\n  for j in range(1, 41):\n    s = (s + i*j) % 1000003\n  return s\n"
    "t = time.perf_counter(); s = sum(body(i) for i in range(1, 10**6 + 1)); print(time.perf_counter() - t)\n";
const char kPythonFibPool[] =
    "import time, multiprocessing as mp\n"
    "def fib(n):\n  return n if n < 2 else fib(n-1) + fib(n-2)\n"
    "def leaves(n, d):\n  return [n] if d == 0 or n < 18 else leaves(n-1, d-1) + leaves(n-2, d-1)\n"
    "if __name__ == '__main__':\n"
    "  w = %d\n"
    "  with mp.Pool(w) as p:\n"
    "    t = time.perf_counter(); s = sum(p.map(fib, leaves(30, 6))); print(time.perf_counter() - t)\n";
const char kPythonFibSequential[] =
    "import time\n"
    "def fib(n):\n  return n if n < 2 else fib(n-1) + fib(n-2)\n"
    "t = time.perf_counter(); fib(30); print(time.perf_counter() - t)\n";

const Work kWork[] = {
    {"add(body(i), i = 1..10^6)", "add(body(i), i = 1 .. 10^6)", "MT(14, body(i), i = 1 .. 10^6, 1, 0)",
     kPythonAddPool, kPythonAddSequential},
    {"fib(30) task tree", "sfib(30)", "MT(17, pfib, 30)", kPythonFibPool, kPythonFibSequential},
};


// Runs one timed statement in a fresh kernel with the given worker count;
// answers the wall-clock seconds it printed, or -1. The statement texts are
// constants of this program.
double RunKernel(const std::string &host, int workers, const char *statement) {
  char text[4096];
  snprintf(text, sizeof text, "kernelopts(numcpus = %d): %s bt := time[real](): %s: time[real]() - bt;", workers,
           kDefinitions, statement);
  return RunInHost(host, text, "/tmp/kovra_threads_bench_XXXXXX");
}

double RunPythonWorkers(const char *format, int workers) {
  char program[4096];
  snprintf(program, sizeof program, format, workers);
  return RunPython(program);
}

}  // namespace

int main(int argc, char **argv) {
  std::string host = HostPath(argc, argv);
  const int kWorkers[] = {1, 2, 4, 8};
  printf("%d processors here; wall-clock seconds\n", (int)sysconf(_SC_NPROCESSORS_ONLN));
  for (const Work &w : kWork) {
    printf("%s\n", w.name);
    double kernelSequential = RunKernel(host, 1, w.sequential);
    double pythonSequential = RunPython(w.pythonSequential);
    printf("  sequential          kernel %8.3f   python3 %8.3f   ratio %6.2f\n", kernelSequential,
           pythonSequential, pythonSequential > 0 ? kernelSequential / pythonSequential : 0.0);
    double kernelOne = -1, pythonOne = -1;
    for (int n : kWorkers) {
      double k = RunKernel(host, n, w.parallel);
      double p = RunPythonWorkers(w.python, n);
      if (n == 1) kernelOne = k, pythonOne = p;
      printf("  %d worker%s  kernel %8.3f (speed-up %5.2f)   Pool %8.3f (speed-up %5.2f)   ratio %6.2f\n", n,
             n == 1 ? "  " : "s ", k, k > 0 ? kernelOne / k : 0.0, p, p > 0 ? pythonOne / p : 0.0,
             p > 0 ? k / p : 0.0);
    }
  }
  return 0;
}
