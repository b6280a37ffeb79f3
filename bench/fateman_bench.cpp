// The Fateman benchmark: expand f*(f+1) with f = (1+x+y+z+t)^n for n = 10,
// 15 and 20, whole process, in the kernel (the terminal host running a
// script), in PARI/GP and in a small C program over FLINT, in the same run;
// prints the median wall time of each, the kernel's ratio to FLINT and GP's
// ratio to the kernel, and checks that the kernel and FLINT found the same
// number of terms. The kernel's script defines `expand/bigpow` as the library would:
// squaring the linear sum makes a POLY, whose power and product then go to
// the sparse-polynomial layer. gp and FLINT's headers come from
// bench/fateman_setup.sh; a missing peer shows as n/a. Until the sum
// simplifier packs sums into POLYs the script cannot reach the layer, so a
// second kernel column times the same work in this process on POLY nodes
// built directly: PowerPoly, f + 1, MultiplyPolys and Simplify of each.
//
// Usage: fateman_bench [runs] [n ...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "numbers/numbers.h"
#include "poly/poly.h"
#include "simplify/simplify.h"

extern char **environ;

namespace {

constexpr char kKernelScript[] =
    "`expand/bigpow` := proc(b, n) local s;\n"
    "  s := expand(b^2);\n"
    "  if irem(n, 2) = 0 then expand(s^(n/2)) else expand(s^((n-3)/2)*expand(b^3)) end if\n"
    "end proc:\n"
    "f := expand((1+x+y+z+t)^N):\n"
    "g := expand(f*(f+1)):\n"
    "nops(g);\n";
constexpr char kGpScript[] =
    "default(parisizemax, 2^32);\n"
    "f=(1+x+y+z+t)^N;\n"
    "g=f*(f+1);\n";

struct Run {
  double seconds = -1;
  std::string output;
};

std::string WriteTemp(const std::string &text) {
  char path[] = "/tmp/kovra_fateman_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "";
  FILE *f = fdopen(fd, "w");
  fputs(text.c_str(), f);
  fclose(f);
  return path;
}

// Runs argv with its standard output to a file, standard error discarded.
Run Spawn(const std::vector<std::string> &args, const char *stdinPath) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::string out = WriteTemp("");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (stdinPath != nullptr) posix_spawn_file_actions_addopen(&actions, 0, stdinPath, O_RDONLY, 0);
  Run run;
  pid_t pid;
  auto start = std::chrono::steady_clock::now();
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (FILE *f = fopen(out.c_str(), "r")) {
      char line[256];
      while (fgets(line, sizeof line, f) != nullptr) run.output = line;
      fclose(f);
    }
    while (!run.output.empty() && (run.output.back() == '\n' || run.output.back() == ' ')) run.output.pop_back();
  }
  remove(out.c_str());
  return run;
}

std::string WithN(const char *text, int n) {
  std::string s = text, k = std::to_string(n);
  for (size_t at; (at = s.find('N')) != std::string::npos;) s.replace(at, 1, k);
  return s;
}

enum System { kKernel, kGp, kFlint };

Run Median(System system, int n, int runs) {
  std::string path = system == kKernel ? WriteTemp(WithN(kKernelScript, n))
                     : system == kGp   ? WriteTemp(WithN(kGpScript, n))
                                       : std::string();
  std::vector<Run> all;
  for (int i = 0; i < runs; i++) {
    Run r = system == kKernel ? Spawn({KOVRA_HOST, "-q", path}, nullptr)
            : system == kGp   ? Spawn({"gp", "-q", "-f"}, path.c_str())
                              : Spawn({FATEMAN_FLINT, std::to_string(n)}, nullptr);
    if (r.seconds < 0) {
      all.clear();
      break;
    }
    all.push_back(r);
  }
  if (!path.empty()) remove(path.c_str());
  if (all.empty()) return Run();
  std::sort(all.begin(), all.end(), [](const Run &a, const Run &b) { return a.seconds < b.seconds; });
  return all[all.size() / 2];
}

// The kernel's POLY path in this process: (1+x+y+z+t)^n by PowerPoly, f + 1
// on the words, f*(f+1) by MultiplyPolys, each simplified.
Run KernelPolyPath(int n, int runs) {
  _ThreadLocalData *state = CurrentThreadState();
  const char *names[] = {"x", "y", "z", "t"};
  std::vector<DAG> v;
  for (const char *name : names) v.push_back(naminstall(name));
  std::sort(v.begin(), v.end(), [](DAG a, DAG b) { return a != b && IsLessOrEqualInSetOrder(a, b); });
  DAG V = newl2(5, DagTypeBits(EXPSEQ));
  for (Word i = 0; i < 4; i++) DagOp(V, i + 1) = v[i];
  V = Simplify(V, 1, state);
  DAG f0 = newl2(12, DagTypeBits(POLY));
  DagOp(f0, 1) = V;
  for (Word i = 0; i < 4; i++) {
    f0[2 + 2 * i] = (Word(1) << 48) | (Word(1) << (12 * (3 - i)));
    DagOp(f0, 3 + 2 * i) = ImmediateInt(1);
  }
  f0[10] = 0;
  DagOp(f0, 11) = ImmediateInt(1);
  std::vector<Run> all;
  for (int r = 0; r < runs; r++) {
    auto start = std::chrono::steady_clock::now();
    DAG power = PowerPoly(f0, n, ImmediateInt(0));
    if (power == nullptr) return Run();
    DAG f = Simplify(power, 1, state);
    DAG g = ShallowCopyDag(f);
    g[0] &= ~kSimplifiedBit;
    Word last = DagLength(g) - 1;
    DagOp(g, last) = AddIntegers(DagOp(g, last), ImmediateInt(1));
    g = Simplify(g, 1, state);
    DAG product = MultiplyPolys(f, g, ImmediateInt(0));
    if (product == nullptr) return Run();
    DAG h = Simplify(product, 1, state);
    Run run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.output = std::to_string((DagLength(h) - 2) / 2);
    all.push_back(run);
  }
  std::sort(all.begin(), all.end(), [](const Run &a, const Run &b) { return a.seconds < b.seconds; });
  return all[all.size() / 2];
}

void PrintSeconds(double s) {
  if (s < 0)
    printf(" %9s", "n/a");
  else
    printf(" %9.3f", s);
}

void PrintRatio(double a, double b) {
  if (a <= 0 || b <= 0)
    printf(" %9s", "-");
  else
    printf(" %9.2f", a / b);
}

}  // namespace

int main(int argc, char **argv) {
  if (!StartObjectStore()) return 2;
  int runs = argc > 1 ? atoi(argv[1]) : 3;
  if (runs < 1) runs = 1;
  std::vector<int> sizes;
  for (int i = 2; i < argc; i++) sizes.push_back(atoi(argv[i]));
  if (sizes.empty()) sizes = {10, 15, 20};
  printf("expand f*(f+1), f = (1+x+y+z+t)^n: medians of %d whole-process runs, seconds\n", runs);
  printf("%4s %9s %9s %9s %9s %9s %9s %9s %9s\n", "n", "kernel", "FLINT", "gp", "k/FLINT", "gp/k", "POLY path",
         "path/FL.", "terms");
  for (int n : sizes) {
    Run k = Median(kKernel, n, runs), f = Median(kFlint, n, runs), g = Median(kGp, n, runs);
    Run p = KernelPolyPath(n, runs);
    printf("%4d", n);
    PrintSeconds(k.seconds);
    PrintSeconds(f.seconds);
    PrintSeconds(g.seconds);
    PrintRatio(k.seconds, f.seconds);
    PrintRatio(g.seconds, k.seconds);
    PrintSeconds(p.seconds);
    PrintRatio(p.seconds, f.seconds);
    bool agree = (k.seconds < 0 || k.output == f.output) && (p.seconds < 0 || p.output == f.output);
    printf(" %9s%s\n", f.output.c_str(), agree ? "" : "  (term counts differ)");
    fflush(stdout);
  }
  return 0;
}
