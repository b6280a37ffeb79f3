// savelib of 10^4 procedures into a new archive, and the load of the 10^4
// names on demand by a fresh kernel that calls each by name once, beside the
// same .k texts written as separate files (savelib into a directory that is
// no repository) and read back with `read`; each step a fresh process of the
// terminal host, best of interleaved runs, wall time; the time of the
// definitions alone (and of an empty kernel) is taken off. Prints both
// times, their ratio, and the bytes on disk of the archive and of the files.
//
// Usage: library_bench [count] [runs]
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <vector>

namespace {

double RunHost(const std::string &script) {
  std::string command = std::string(KOVRA_HOST) + " -q " + script + " > /dev/null";
  auto start = std::chrono::steady_clock::now();
  int status = std::system(command.c_str());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return seconds;
}

void WriteFile(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "w");
  if (f == nullptr) return;
  fputs(text.c_str(), f);
  fclose(f);
}

long long BytesUnder(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  if (!S_ISDIR(st.st_mode)) return st.st_size;
  long long total = 0;
  if (DIR *d = opendir(path.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') total += BytesUnder(path + "/" + e->d_name);
    closedir(d);
  }
  return total;
}

}  // namespace

int main(int argc, char **argv) {
  int count = argc > 1 ? atoi(argv[1]) : 10000;
  int runs = argc > 2 ? atoi(argv[2]) : 3;
  char pattern[] = "/tmp/kovra_library_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 2;
  std::string dir = pattern;
  std::string archive = dir + "/lib.kla", plain = dir + "/plain";
  std::string defs, names;
  for (int i = 1; i <= count; i++) {
    defs += "f" + std::to_string(i) + " := proc(x) x + " + std::to_string(i) + " end proc:\n";
    names += (i > 1 ? ", f" : "f") + std::to_string(i);
  }
  std::string calls = "s := 0: for i to " + std::to_string(count) + " do s := s + cat(f, i)(1) end do: s;\n";
  WriteFile(dir + "/empty.k", "0;\n");
  WriteFile(dir + "/defs.k", defs);
  WriteFile(dir + "/save.k", defs + "savelib(" + names + ", \"" + archive + "\"):\n");
  WriteFile(dir + "/saveplain.k", defs + "savelib(" + names + ", \"" + plain + "\"):\n");
  WriteFile(dir + "/load.k", "libname := \"" + archive + "\":\n" + calls);
  WriteFile(dir + "/loadplain.k", "for i to " + std::to_string(count) + " do read cat(\"" + plain + "/f\", i, \".k\") end do:\n" + calls);
  const char *steps[] = {"empty", "defs", "save", "saveplain", "load", "loadplain"};
  std::vector<double> best(6, 1e30);
  for (int r = 0; r < runs; r++) {
    for (int s = 0; s < 6; s++) {
      if (s == 2) std::system(("rm -f '" + archive + "' '" + dir + "/lib.ind'").c_str());
      if (s == 3) std::system(("rm -rf '" + plain + "' && mkdir '" + plain + "'").c_str());
      double t = RunHost(dir + "/" + steps[s] + ".k");
      if (t < 0) {
        fprintf(stderr, "step %s failed\n", steps[s]);
        return 1;
      }
      if (t < best[s]) best[s] = t;
    }
  }
  double save = best[2] - best[1], savePlain = best[3] - best[1];
  double load = best[4] - best[0], loadPlain = best[5] - best[0];
  printf("savelib of %d procedures and their load on demand, best of %d interleaved runs, wall seconds\n", count, runs);
  printf("%-44s %9s %12s %7s\n", "step", "archive", "plain .k", "ratio");
  printf("%-44s %9.3f %12.3f %7.2f\n", "savelib (definitions taken off)", save, savePlain, save / savePlain);
  printf("%-44s %9.3f %12.3f %7.2f\n", "fresh kernel calls each name (start-up off)", load, loadPlain, load / loadPlain);
  printf("%-44s %9lld %12lld %7.2f\n", "bytes on disk", BytesUnder(archive) + BytesUnder(dir + "/lib.ind"),
         BytesUnder(plain), double(BytesUnder(archive)) / double(BytesUnder(plain)));
  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
