// The developer tools' costs beside CPython's, in one run: a procedure
// summing 10^6 integers (s := s + i) idle, with a watch on an unrelated global
// and with statement profiling, against the same function plain and under
// cProfile; and the program checker on a module of 2,000 procedures of 20
// locals and on one procedure of 5,000 locals, against pyflakes on the same
// programs in Python (bench/devtools_setup.sh installs it). Each figure is the
// median of the runs (5 unless the first argument says otherwise).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "kernel_runner.h"
#include "python_peer.h"

namespace {

const char kPython[] = "/usr/bin/python3";

double Median(std::vector<double> v) {
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Row(const char *what, double kernel, double peer, const char *peerName) {
  if (kernel < 0 || peer <= 0)
    printf("%-44s %10.3f %10.3f %-10s %8s\n", what, kernel, peer, peerName, "n/a");
  else
    printf("%-44s %10.3f %10.3f %-10s %8.2f\n", what, kernel, peer, peerName, kernel / peer);
}

const char kPythonLoop[] =
    "import time, cProfile, sys\n"
    "def f(n):\n  s = 0\n  for i in range(1, n + 1):\n    s = s + i\n  return s\n"
    "t = time.perf_counter(); f(1000000); plain = time.perf_counter() - t\n"
    "p = cProfile.Profile(); t = time.perf_counter(); p.runcall(f, 1000000)\n"
    "print(plain, time.perf_counter() - t)\n";

// Python programs the size of the kernel's checker inputs, checked by pyflakes
// inside the interpreter; prints the seconds of each check.
const char kPyflakes[] =
    "import time, io\n"
    "from pyflakes import api, reporter\n"
    "mod = ''.join('def p%d():\\n' % k + ''.join('  a%d = %d\\n' % (j, j) for j in range(1, 21))"
    " + '  return ' + '+'.join('a%d' % j for j in range(1, 21)) + '\\n' for k in range(1, 2001))\n"
    "big = 'def big():\\n' + ''.join('  a%d = 1\\n' % j for j in range(1, 5001))"
    " + '  return ' + '+'.join('a%d' % j for j in range(1, 5001)) + '\\n'\n"
    "out = []\n"
    "for src in (mod, big):\n"
    "  r = reporter.Reporter(io.StringIO(), io.StringIO())\n"
    "  t = time.perf_counter(); api.check(src, 'x.py', r); out.append(time.perf_counter() - t)\n"
    "print(out[0], out[1])\n";

std::string Locals(int count) {
  std::string s;
  for (int j = 1; j <= count; j++) s += (j > 1 ? ", a" : "a") + std::to_string(j);
  return s;
}

std::string AssignmentsAndSum(int count) {
  std::string s;
  for (int j = 1; j <= count; j++) s += "a" + std::to_string(j) + " := " + std::to_string(j) + "; ";
  for (int j = 1; j <= count; j++) s += (j > 1 ? " + a" : "a") + std::to_string(j);
  return s;
}

std::string ModuleOfProcedures(int procedures, int locals) {
  std::string names, body;
  for (int k = 1; k <= procedures; k++) {
    names += (k > 1 ? ", p" : "p") + std::to_string(k);
    body += "p" + std::to_string(k) + " := proc() local " + Locals(locals) + "; " + AssignmentsAndSum(locals) +
            " end proc; ";
  }
  return "bm := module() local " + names + "; " + body + "end module:";
}

}  // namespace

int main(int argc, char **argv) {
  int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  if (!StartBenchKernel()) return 2;
  printf("median of %d runs, seconds\n", runs);
  printf("%-44s %10s %10s %-10s %8s\n", "work", "kernel", "peer", "peer", "ratio");

  RunKovraStatement("bf := proc(n) local s, i; s := 0; for i to n do s := s + i end do; s end proc:");
  std::vector<double> idle, watched, profiled, plain, cprofile;
  for (int r = 0; r < runs; r++) {
    idle.push_back(RunKovraStatement("bf(1000000):"));
    RunKovraStatement("debugopts(addwatch = bunrelated):");
    watched.push_back(RunKovraStatement("bf(1000000):"));
    RunKovraStatement("debugopts(delwatch = bunrelated):");
    RunKovraStatement("debugopts(traceproc = bf):");
    profiled.push_back(RunKovraStatement("bf(1000000):"));
    RunKovraStatement("debugopts(traceproc = bf):");
    double py[2];
    if (RunPythonNumbersWith(kPython, kPythonLoop, py, 2)) {
      plain.push_back(py[0]);
      cprofile.push_back(py[1]);
    }
  }
  double kIdle = Median(idle), kWatched = Median(watched), kProfiled = Median(profiled);
  double pPlain = Median(plain), pProfile = Median(cprofile);
  Row("10^6 s := s + i, idle", kIdle, pPlain, "python3");
  Row("  with a watch on an unrelated global", kWatched, kIdle, "idle");
  Row("  profiled (traceproc)", kProfiled, kIdle, "idle");
  Row("  CPython under cProfile", pProfile, pPlain, "plain");
  if (kIdle > 0 && pPlain > 0 && pProfile > 0)
    printf("profiling cost %.2f x idle; cProfile %.2f x plain\n", kProfiled / kIdle, pProfile / pPlain);

  RunKovraStatement(ModuleOfProcedures(2000, 20).c_str());
  std::string big = "bbig := proc() local " + Locals(5000) + "; " + AssignmentsAndSum(5000) + " end proc:";
  RunKovraStatement(big.c_str());
  std::vector<double> siftModule, siftBig, flakesModule, flakesBig;
  for (int r = 0; r < runs; r++) {
    siftModule.push_back(RunKovraStatement("_sift('bm', info = 1):"));
    siftBig.push_back(RunKovraStatement("_sift('bbig', info = 1):"));
    double py[2];
    if (RunPythonNumbersWith(kPython, kPyflakes, py, 2)) {
      flakesModule.push_back(py[0]);
      flakesBig.push_back(py[1]);
    }
  }
  Row("_sift, module of 2,000 procedures x 20 locals", Median(siftModule), Median(flakesModule), "pyflakes");
  Row("_sift, one procedure of 5,000 locals", Median(siftBig), Median(flakesBig), "pyflakes");
  return 0;
}
