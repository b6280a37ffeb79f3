// Exact division of sparse operands: (x^n - 1)/(x - 1), whose quotient has n
// terms, and (x^n - 1)/(x^k - 1) with k = n/100, whose quotient has 100, by
// DivideExactly (the worker of divide, without its remember table) for n from
// 10^3 to 10^6, beside FLINT's dense fmpz_poly_div and, when it is
// installed, PARI/GP's own timing of the same division. Prints the best of
// the runs (wall time) and the kernel's time per quotient term, which stays
// flat when the division is linear in the quotient; checks the term counts.
// gp comes from bench/zppoly_setup.sh; a missing gp shows as n/a.
//
// Usage: divide_bench [runs] [n ...]
#include <flint/fmpz_poly.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "numbers/numbers.h"
#include "poly/poly.h"
#include "simplify/simplify.h"

namespace {

_ThreadLocalData *S() { return CurrentThreadState(); }
DAG I(int64_t v) { return ImmediateInt(v); }

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// x^n - 1, simplified.
DAG PowerLessOne(DAG x, int64_t n) {
  DAG power = n == 1 ? x : Simplify(new3(DagTypeBits(PROD), x, I(n)), 1, S());
  return Simplify(new5(DagTypeBits(SUM), power, I(1), I(1), I(-1)), 1, S());
}

// The number of terms of the quotient, or -1 when the division failed.
int64_t Terms(DAG q) {
  if (IsType(q, POLY)) return (int64_t)(DagLength(q) - 2) / 2;
  if (IsType(q, SUM)) return (int64_t)(DagLength(q) - 1) / 2;
  return 1;
}

double KernelSeconds(int64_t n, int64_t k, int runs, int64_t *terms) {
  DAG x = naminstall("x");
  double best = -1;
  *terms = -1;
  for (int r = 0; r < runs; r++) {
    DAG a = PowerLessOne(x, n), b = PowerLessOne(x, k), q = nullptr;
    double start = Now();
    bool ok = DivideExactly(a, b, &q);
    double t = Now() - start;
    if (!ok) return -1;
    *terms = Terms(q);
    if (best < 0 || t < best) best = t;
  }
  return best;
}

double FlintSeconds(int64_t n, int64_t k, int runs, int64_t *terms) {
  fmpz_poly_t a, b, q;
  fmpz_poly_init(a), fmpz_poly_init(b), fmpz_poly_init(q);
  fmpz_poly_set_coeff_si(a, n, 1), fmpz_poly_set_coeff_si(a, 0, -1);
  fmpz_poly_set_coeff_si(b, k, 1), fmpz_poly_set_coeff_si(b, 0, -1);
  double best = -1;
  for (int r = 0; r < runs; r++) {
    double start = Now();
    fmpz_poly_div(q, a, b);
    double t = Now() - start;
    if (best < 0 || t < best) best = t;
  }
  *terms = 0;
  for (slong i = 0; i < fmpz_poly_length(q); i++) *terms += !fmpz_is_zero(fmpz_poly_get_coeff_ptr(q, i));
  fmpz_poly_clear(a), fmpz_poly_clear(b), fmpz_poly_clear(q);
  return best;
}

// gp's own timing in seconds, or -1 when gp cannot run.
double GpSeconds(int64_t n, int64_t k, int runs) {
  if (access("/usr/bin/gp", X_OK) != 0) return -1;
  char path[] = "/tmp/kovra_divide_bench_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return -1;
  FILE *f = fdopen(fd, "w");
  fprintf(f,
          "default(parisizemax, 2^31);\na=x^%lld-1; b=x^%lld-1;\n"
          "m=10^9; for(r=1,%d, gettime(); q=a\\b; m=min(m,gettime()));\nprint(m);\nquit;\n",
          (long long)n, (long long)k, runs);
  fclose(f);
  std::string command = std::string("gp -q -f ") + path + " 2>/dev/null";
  FILE *pipe = popen(command.c_str(), "r");
  long m = -1;
  if (pipe != nullptr) {
    if (fscanf(pipe, "%ld", &m) != 1) m = -1;
    pclose(pipe);
  }
  unlink(path);
  return m >= 0 ? m / 1000.0 : -1;
}

void PrintSeconds(double s) {
  if (s < 0)
    printf(" %9s", "n/a");
  else
    printf(" %9.4f", s);
}

}  // namespace

int main(int argc, char **argv) {
  if (!StartObjectStore()) return 2;
  int runs = argc > 1 ? atoi(argv[1]) : 3;
  if (runs < 1) runs = 1;
  std::vector<int64_t> sizes;
  for (int i = 2; i < argc; i++) sizes.push_back(atoll(argv[i]));
  if (sizes.empty()) sizes = {1000, 10000, 100000, 1000000};
  printf("exact division (x^n-1)/(x^k-1): best of %d runs, seconds\n", runs);
  printf("%8s %8s %9s %9s %9s %9s %11s %s\n", "n", "k", "kernel", "FLINT", "gp", "terms", "us/term", "agree");
  for (int64_t n : sizes) {
    for (int64_t k : {int64_t(1), n / 100}) {
      if (k < 1) continue;
      int64_t kt = 0, ft = 0;
      double ks = KernelSeconds(n, k, runs, &kt), fs = FlintSeconds(n, k, runs, &ft), gs = GpSeconds(n, k, runs);
      printf("%8lld %8lld", (long long)n, (long long)k);
      PrintSeconds(ks);
      PrintSeconds(fs);
      PrintSeconds(gs);
      printf(" %9lld", (long long)kt);
      if (ks < 0 || kt <= 0)
        printf(" %11s", "n/a");
      else
        printf(" %11.3f", 1e6 * ks / (double)kt);
      printf(" %s\n", kt == ft ? "yes" : "NO");
    }
  }
  return 0;
}
