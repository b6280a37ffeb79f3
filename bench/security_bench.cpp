// What a secure-mode read check costs beside the file access it guards: a
// check with 1, 10 and 100 entries in each list (every entry is resolved
// again at every check) against opening and closing the file, which is all
// a read costs with secure mode off.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "io/io.h"

namespace {

std::string Directory() {
  static std::string dir = [] {
    char pattern[] = "/tmp/kovra_security_bench_XXXXXX";
    char *made = mkdtemp(pattern);
    std::string d = made != nullptr ? made : "/tmp";
    FILE *f = fopen((d + "/file.k").c_str(), "w");
    if (f != nullptr) fclose(f);
    atexit([] {
      unlink((Directory() + "/file.k").c_str());
      rmdir(Directory().c_str());
    });
    return d;
  }();
  return dir;
}

DAG Entries(int64_t n, const std::string &last) {
  DAG seq = newl2(Word(n) + 1, DagTypeBits(EXPSEQ));
  for (int64_t i = 1; i < n; i++) DagOp(seq, Word(i)) = strinstall(("/usr/share/kovra-bench-" + std::to_string(i) + "/...").c_str());
  DagOp(seq, Word(n)) = strinstall(last.c_str());
  return new2(DagTypeBits(LIST), seq);
}

DAG Equation(const char *name, DAG value) { return new3(DagTypeBits(EQUATION), naminstall(name), value); }

void BM_OpenAndClose(benchmark::State &state) {
  std::string file = Directory() + "/file.k";
  for (auto _ : state) {
    int fd = open(file.c_str(), O_RDONLY);
    benchmark::DoNotOptimize(fd);
    close(fd);
  }
}
BENCHMARK(BM_OpenAndClose);

void BM_CheckReadAccess(benchmark::State &state) {
  std::string dir = Directory();
  ResetSecuritySettings();
  DAG settings = new3(DagTypeBits(EXPSEQ), Equation("SECURE_READ_LIST", Entries(state.range(0), dir + "/*")),
                      Equation("SECURE_NOREAD_LIST", Entries(state.range(0), dir + "/secret.k")));
  ApplySecuritySettings(settings, 1);
  std::string file = dir + "/file.k";
  for (auto _ : state) benchmark::DoNotOptimize(CheckReadAccess(file.c_str()));
  ResetSecuritySettings();
}
BENCHMARK(BM_CheckReadAccess)->Arg(1)->Arg(10)->Arg(100);

}  // namespace
