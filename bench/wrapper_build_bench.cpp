// Building a wrapper of a five-parameter function (write the C source, run gcc, load the library)
// beside the bare gcc command on the same source: the kernel's own share is the difference.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "bench_support.h"
#include "external/kernel_vector.h"
#include "kernel_runner.h"

namespace {

constexpr char kLibrarySource[] =
    "int f5(int a, double b, int c, double *d, int e) { if (d) *d = b * c; return a + c + e; }\n";
constexpr char kDescription[] =
    "f5, a::integer[4], b::float[8], c::integer[4], d::REF(float[8]), e::integer[4], RETURN::integer[4]";

double Seconds(const std::string &command) {
  auto start = std::chrono::steady_clock::now();
  int code = system(command.c_str());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return code == 0 ? seconds : -1;
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 10;
  if (rounds < 1) {
    fprintf(stderr, "usage: wrapper_build_bench [rounds]\n");
    return 2;
  }
  char pattern[] = "/tmp/kovra-wrapper-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 2;
  std::string dir = pattern;
  setenv("TMPDIR", dir.c_str(), 1);
  setenv("KOVRA_INCLUDE", KOVRA_BENCH_ROOT, 0);
  if (!StartBenchKernel()) return 2;
  InitExternalApi(0);
  std::string library = dir + "/libf5.so";
  FILE *out = fopen((dir + "/f5.c").c_str(), "w");
  if (out == nullptr) return 2;
  fputs(kLibrarySource, out);
  fclose(out);
  if (Seconds("gcc -shared -fPIC -O2 -o '" + library + "' '" + dir + "/f5.c'") < 0) return 2;

  // The source the kernel writes, compiled again by hand with the default options' command.
  std::string written = dir + "/kwrap_f5_by_hand";
  std::string keep = "define_external(" + std::string(kDescription) + ", WRAPPER, NO_COMPILE, FILE = \"" + written +
                     "\", FILE_EXT = \".c\"):";
  if (RunKovraStatement(keep.c_str()) < 0) return 2;
  std::string gcc = "gcc -shared -fPIC -O2 -I'" + std::string(getenv("KOVRA_INCLUDE")) +
                    "/extern/include' -o '" + written + ".so' '" + written + ".c'";

  double best = 1e30, bestGcc = 1e30;
  for (int r = 0; r < rounds; r++) {
    std::string file = dir + "/w" + std::to_string(r);
    std::string statement = "p := define_external(" + std::string(kDescription) + ", WRAPPER, LIB = \"" + library +
                            "\", FILE = \"" + file + "\"):";
    double s = RunKovraStatement(statement.c_str());
    double g = Seconds(gcc);
    if (s < 0 || g < 0) return 2;
    if (s < best) best = s;
    if (g < bestGcc) bestGcc = g;
  }
  DAG value = nullptr;
  if (RunKovraStatement("y := 0.:") < 0 || RunKovraStatement("p(1, 2.5, 3, 'y', 4), y;", &value) < 0) return 2;
  PrintKovraValue(value);
  printf("wrapper build of a 5-parameter function, best of %d rounds (milliseconds)\n", rounds);
  printf("  %-34s %9.2f\n", "define_external(..., WRAPPER)", best * 1e3);
  printf("  %-34s %9.2f\n", "bare gcc on the same source", bestGcc * 1e3);
  printf("  ratio %.3f\n", best / bestGcc);
  system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
