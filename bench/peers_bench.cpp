// The interpreter beside CPython and PARI/GP on the same programs, whole
// process, in the same run: each program is written to a file, each system
// runs it as a fresh process (start-up included), the systems taking turns
// run by run, and the best wall time of each (five runs unless told) is
// printed with the kernel's ratio to each peer and the kernel's resident size
// in its best run. The typed-parameter program compares the
// kernel with itself: its python3 column is the same procedure untyped, run by
// the kernel. gp comes from
// bench/interpreter_peers_setup.sh, which the build never runs; a missing peer
// shows as n/a.
//
// Usage: peers_bench [name-part] [runs]. With KOVRA_BASE set to a directory
// holding another build's kovra and libkovra.so.0 (an earlier commit), that
// kernel runs beside this one in a column of its own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

struct Program {
  const char *name;
  const char *kovra;
  const char *python;  // nullptr: no peer
  const char *gp;      // nullptr: no peer
  const char *kovra_base;  // a kernel program to compare with instead of the peers
};

const Program kPrograms[] = {
    {"loop s := s + i, 10^7",
     "f := proc(n) local s, i; s := 0; for i to n do s := s + i end do; s end proc:\nf(10^7);\n",
     "def f(n):\n  s = 0\n  for i in range(1, n + 1):\n    s = s + i\n  return s\nprint(f(10**7))\n",
     "f(n)=my(s=0);for(i=1,n,s=s+i);s\nprint(f(10^7))\n", nullptr},
    {"fib(25)",
     "fib := proc(n) if n < 2 then n else fib(n-1) + fib(n-2) end if end proc:\nfib(25);\n",
     "def fib(n):\n  return n if n < 2 else fib(n-1) + fib(n-2)\nprint(fib(25))\n",
     "fib(n)=if(n<2,n,fib(n-1)+fib(n-2))\nprint(fib(25))\n", nullptr},
    {"fib(27)",
     "fib := proc(n) if n < 2 then n else fib(n-1) + fib(n-2) end if end proc:\nfib(27);\n",
     "def fib(n):\n  return n if n < 2 else fib(n-1) + fib(n-2)\nprint(fib(27))\n",
     "fib(n)=if(n<2,n,fib(n-1)+fib(n-2))\nprint(fib(27))\n", nullptr},
    {"10^6 two-argument calls",
     "g := proc(a, b) a end proc:\nh := proc(n) local i; for i to n do g(i, 2) end do; 0 end proc:\nh(10^6);\n",
     "def g(a, b):\n  return a\ndef h(n):\n  for i in range(1, n + 1):\n    g(i, 2)\n  return 0\nprint(h(10**6))\n",
     "g(a,b)=a\nh(n)=for(i=1,n,g(i,2));0\nprint(h(10^6))\n", nullptr},
    {"add(1/i, i = 1..10^4)",
     "s := add(1/i, i = 1..10^4):\nlength(s);\n",
     "from fractions import Fraction\ns = sum(Fraction(1, i) for i in range(1, 10**4 + 1))\n"
     "print(s.denominator.bit_length())\n",
     "s=sum(i=1,10^4,1/i);\nprint(#Str(s))\n", nullptr},
    {"list loop x := [i, i+1, i^2]",
     "for i to 10^7 do x := [i, i+1, i^2] end do:\nx;\n",
     "for i in range(1, 10**7 + 1):\n  x = [i, i + 1, i**2]\nprint(x)\n",
     "for(i=1,10^7,x=[i,i+1,i^2]);print(x)\n", nullptr},
    {"10^6 calls, typed n::integer, L::list",
     "t := proc(n::integer, L::list) n end proc:\nh := proc(m) local i, L; L := [1, 2]; "
     "for i to m do t(i, L) end do; 0 end proc:\nh(10^6);\n",
     nullptr, nullptr,
     "t := proc(n, L) n end proc:\nh := proc(m) local i, L; L := [1, 2]; "
     "for i to m do t(i, L) end do; 0 end proc:\nh(10^6);\n"},
    {"20 x add(L[i], i = 1..10^5)",
     "L := [seq(i, i = 1..10^5)]:\nfor k to 20 do s := add(L[i], i = 1..10^5) end do:\ns;\n",
     "L = list(range(1, 10**5 + 1))\nfor k in range(20):\n  s = sum(L[i] for i in range(10**5))\nprint(s)\n",
     "L=vector(10^5,i,i);for(k=1,20,s=sum(i=1,10^5,L[i]));print(s)\n", nullptr},
    {"add(i, i = 1..10^7)",
     "add(i, i = 1..10^7);\n",
     "print(sum(range(1, 10**7 + 1)))\n",
     "print(sum(i=1,10^7,i))\n", nullptr},
    {"start-up to 1;", "1;\n", "print(1)\n", "1\n", nullptr},
};

struct Run {
  double seconds = -1;
  long max_rss_kb = 0;
};

// Runs argv with stdout and stderr to /dev/null; -1 seconds when it failed.
Run Spawn(const std::vector<std::string> &args, const char *stdin_path, char **env = environ) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (stdin_path != nullptr) posix_spawn_file_actions_addopen(&actions, 0, stdin_path, O_RDONLY, 0);
  Run run;
  pid_t pid;
  auto start = std::chrono::steady_clock::now();
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return run;
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) < 0) return run;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
  run.seconds = seconds;
  run.max_rss_kb = usage.ru_maxrss;
  return run;
}

std::string WriteTemp(const char *text) {
  char path[] = "/tmp/kovra_peers_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "";
  FILE *f = fdopen(fd, "w");
  fputs(text, f);
  fclose(f);
  return path;
}

enum System { kKernel, kBase, kPython, kGp };

// The environment of the earlier build's kernel: its own directory first on
// the library path.
std::vector<std::string> BaseEnvironment;
std::vector<char *> BaseEnvironmentPointers;
const char *BaseDirectory() {
  const char *base = getenv("KOVRA_BASE");
  return base != nullptr && base[0] != '\0' ? base : nullptr;
}
char **BaseEnv() {
  if (BaseEnvironmentPointers.empty()) {
    for (char **e = environ; *e != nullptr; e++)
      if (strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) BaseEnvironment.push_back(*e);
    BaseEnvironment.push_back(std::string("LD_LIBRARY_PATH=") + BaseDirectory());
    for (std::string &s : BaseEnvironment) BaseEnvironmentPointers.push_back(s.data());
    BaseEnvironmentPointers.push_back(nullptr);
  }
  return BaseEnvironmentPointers.data();
}

// The interpreter itself rather than a version manager's shim (a shell script
// that adds its own start-up): $PYTHON, else Debian's, else the one on PATH.
std::string PythonPath() {
  const char *chosen = getenv("PYTHON");
  if (chosen != nullptr && chosen[0] != '\0') return chosen;
  if (access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
  return "python3";
}

Run RunOnce(System system, const std::string &path) {
  if (system == kKernel) return Spawn({KOVRA_HOST, "-q", path}, nullptr);
  if (system == kBase) return Spawn({std::string(BaseDirectory()) + "/kovra", "-q", path}, nullptr, BaseEnv());
  if (system == kPython) return Spawn({PythonPath(), path}, nullptr);
  return Spawn({"gp", "-q", "-f"}, path.c_str());
}

// One program's columns: the systems take turns, one run each per round, so
// that a change in the machine's load falls on all of them alike; each
// column keeps its best run (a failed run makes the column n/a).
struct Column {
  System system;
  const char *program;
  std::string path;
  Run best;
  bool failed = false;
  Column(System s, const char *text) : system(s), program(text) {}
};

void RunInterleaved(std::vector<Column> &columns, int runs) {
  for (Column &c : columns) {
    if (c.program == nullptr) {
      c.failed = true;
      continue;
    }
    c.path = WriteTemp(c.program);
    if (c.path.empty()) c.failed = true;
  }
  for (int round = 0; round < runs; round++)
    for (Column &c : columns) {
      if (c.failed) continue;
      Run r = RunOnce(c.system, c.path);
      if (r.seconds < 0) {
        c.failed = true;
        continue;
      }
      if (c.best.seconds < 0 || r.seconds < c.best.seconds) c.best = r;
    }
  for (Column &c : columns) {
    if (!c.path.empty()) remove(c.path.c_str());
    if (c.failed) c.best = Run();
  }
}

void PrintSeconds(double s) {
  if (s < 0)
    printf(" %9s", "n/a");
  else
    printf(" %9.3f", s);
}

void PrintRatio(double k, double peer) {
  if (k < 0 || peer <= 0)
    printf(" %8s", "-");
  else
    printf(" %8.2f", k / peer);
}

}  // namespace

int main(int argc, char **argv) {
  const char *only = argc > 1 && argv[1][0] != '\0' ? argv[1] : nullptr;
  int runs = argc > 2 ? atoi(argv[2]) : 5;
  if (runs < 1) runs = 1;
  bool withBase = BaseDirectory() != nullptr;
  printf("best of %d interleaved whole-process runs, seconds\n", runs);
  printf("%-38s %9s %9s %9s %8s %8s %9s", "program", "kernel", "python3", "gp", "k/py", "k/gp", "kernel MB");
  if (withBase) printf(" %9s %8s", "earlier", "k/earl.");
  printf("\n");
  for (const Program &p : kPrograms) {
    if (only != nullptr && strstr(p.name, only) == nullptr) continue;
    // The same program in the same run: a typed procedure beside its untyped
    // twin, else the kernel beside its peers.
    const char *second = p.kovra_base;
    std::vector<Column> columns;
    columns.emplace_back(kKernel, p.kovra);
    if (second != nullptr)
      columns.emplace_back(kKernel, second);
    else
      columns.emplace_back(kPython, p.python);
    columns.emplace_back(kGp, second != nullptr ? nullptr : p.gp);
    if (withBase) columns.emplace_back(kBase, p.kovra);
    RunInterleaved(columns, runs);
    const Run &k = columns[0].best, &py = columns[1].best, &gp = columns[2].best;
    printf("%-38s", p.name);
    PrintSeconds(k.seconds);
    PrintSeconds(py.seconds);
    PrintSeconds(gp.seconds);
    PrintRatio(k.seconds, py.seconds);
    PrintRatio(k.seconds, gp.seconds);
    printf(" %9.1f", k.max_rss_kb / 1024.0);
    if (withBase) {
      const Run &b = columns[3].best;
      PrintSeconds(b.seconds);
      PrintRatio(k.seconds, b.seconds);
    }
    printf("\n");
    fflush(stdout);
  }
  return 0;
}
