// Writing and reading back a million lines through the descriptor table,
// beside C stdio and CPython in the same run, with the ratios. Each round
// runs every side once (interleaved, so that load on the shared machine hits
// all of them alike); the best of the rounds counts. The kernel is measured
// twice: iolib called directly from C (the file layer alone) and a loop of
// the language (fprintf and readline as a user writes them).
// python3 is the peer (bench/io_bench_setup.sh installs it).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <unistd.h>

#include "eval/eval.h"
#include "builtins/builtins.h"
#include "io/iolib.h"
#include "kernel_runner.h"
#include "python_peer.h"
#include "bench_support.h"

namespace {

constexpr int64_t kLines = 1000000;
constexpr int kRounds = 3;

double Seconds(const std::function<void()> &f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

DAG Call(std::initializer_list<DAG> items) {
  DAG call = newl2(Word(items.size()) + 1, DagTypeBits(EXPSEQ));
  Word i = 1;
  for (DAG x : items) DagOp(call, i++) = x;
  return call;
}

struct Times {
  double write = 1e30, read = 1e30;
  void Keep(double w, double r) {
    write = std::min(write, w);
    read = std::min(read, r);
  }
};

// iolib from C: fopen, a million fprintf calls, fclose; then the lines back
// with readline until its 0.
void KernelDirect(const char *path, Times *t, int64_t *check) {
  DAG name = strinstall(path), format = strinstall("%d\n");
  DAG fd = nullptr;
  double w = Seconds([&] {
    fd = IolibBuiltin(Call({ImmediateInt(1), name, naminstall("WRITE")}));
    for (int64_t i = 0; i < kLines; i++) IolibBuiltin(Call({ImmediateInt(9), fd, format, ImmediateInt(i)}));
    IolibBuiltin(Call({ImmediateInt(7), fd}));
  });
  int64_t n = 0;
  double r = Seconds([&] {
    fd = IolibBuiltin(Call({ImmediateInt(1), name, naminstall("READ")}));
    for (;;) {
      DAG line = IolibBuiltin(Call({ImmediateInt(2), fd}));
      if (!IsType(line, STRING)) break;
      n += (int64_t)strlen(DagText(line));
    }
    IolibBuiltin(Call({ImmediateInt(7), fd}));
  });
  *check = n;
  t->Keep(w, r);
}

void KernelLanguage(const char *path, Times *t) {
  // One statement each: the runner parses one.
  std::string write = std::string("(proc(p) local f, i; f := fopen(p, WRITE); for i from 0 to 999999 do ") +
                      "fprintf(f, \"%d\\n\", i) end do; fclose(f) end proc)(\"" + path + "\");";
  std::string read = std::string("(proc(p) local f, n; f := fopen(p, READ); n := 0; ") +
                     "while readline(f) <> 0 do n := n + 1 end do; fclose(f); n end proc)(\"" + path + "\");";
  double w = RunKovraStatement(write.c_str());
  DAG value = nullptr;
  double r = RunKovraStatement(read.c_str(), &value);
  if (w < 0 || r < 0 || value != ImmediateInt(kLines)) fprintf(stderr, "  the language loop did not read it all\n");
  t->Keep(w, r);
}

void CStdio(const char *path, Times *t, int64_t *check) {
  double w = Seconds([&] {
    FILE *f = fopen(path, "w");
    for (int64_t i = 0; i < kLines; i++) fprintf(f, "%lld\n", (long long)i);
    fclose(f);
  });
  int64_t n = 0;
  double r = Seconds([&] {
    FILE *f = fopen(path, "r");
    char line[64];
    while (fgets(line, sizeof line, f) != nullptr) n += (int64_t)strlen(line) - 1;
    fclose(f);
  });
  *check = n;
  t->Keep(w, r);
}

// CPython writes with '%d\n' % i and reads with readline, timing itself; it
// prints the two times on one line.
double PythonRun(const char *path, double *read) {
  std::string program = std::string("import time\np = '") + path +
                        "'\n"
                        "t = time.perf_counter()\n"
                        "with open(p, 'w') as f:\n"
                        "    for i in range(1000000):\n"
                        "        f.write('%d\\n' % i)\n"
                        "w = time.perf_counter() - t\n"
                        "t = time.perf_counter()\n"
                        "n = 0\n"
                        "with open(p) as f:\n"
                        "    while True:\n"
                        "        line = f.readline()\n"
                        "        if not line: break\n"
                        "        n += len(line) - 1\n"
                        "r = time.perf_counter() - t\n"
                        "print(w, r)\n";
  double times[2];
  if (!RunPythonNumbers(program.c_str(), times, 2)) return *read = -1;
  *read = times[1];
  return times[0];
}

void Row(const char *task, double kernel, double c, double python) {
  printf("%-34s %8.3f s   vs C stdio %7.2f   vs CPython %6.2f\n", task, kernel, kernel / c,
         python > 0 ? kernel / python : 0.0);
}

}  // namespace

int main() {
  if (!StartBenchKernel()) return 2;
  ResetIoState(0);
  char dir[] = "/tmp/kovra_io_bench_dir_XXXXXX";
  if (mkdtemp(dir) == nullptr) return 2;
  std::string file = std::string(dir) + "/lines.txt";
  Times direct, language, c, python;
  int64_t kernelCheck = 0, cCheck = 0;
  for (int round = 0; round < kRounds; round++) {
    KernelDirect(file.c_str(), &direct, &kernelCheck);
    KernelLanguage(file.c_str(), &language);
    CStdio(file.c_str(), &c, &cCheck);
    double pr;
    double pw = PythonRun(file.c_str(), &pr);
    if (pw >= 0) python.Keep(pw, pr);
  }
  remove(file.c_str());
  rmdir(dir);
  if (kernelCheck != cCheck) fprintf(stderr, "  the kernel read %lld characters, C %lld\n", (long long)kernelCheck,
                                     (long long)cCheck);
  bool havePython = python.write < 1e29;
  printf("%lld lines, best of %d interleaved rounds (wall-clock seconds)\n", (long long)kLines, kRounds);
  Row("write: iolib(9) from C", direct.write, c.write, havePython ? python.write : -1);
  Row("write: fprintf loop of the language", language.write, c.write, havePython ? python.write : -1);
  Row("read: iolib(2) from C", direct.read, c.read, havePython ? python.read : -1);
  Row("read: readline loop of the language", language.read, c.read, havePython ? python.read : -1);
  if (!havePython) printf("(python3 did not run: bench/io_bench_setup.sh installs it)\n");
  return 0;
}
