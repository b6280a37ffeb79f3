// Products and gcds of univariate polynomials modulo a word prime: the
// kernel's ZPPOLY kernels beside FLINT's nmod_poly (in this process) and
// PARI/GP (a process of its own, timing itself with gettime), in the same
// run, on random polynomials of degree 10^4 and 10^5. Prints the best of
// interleaved runs (wall time), the kernel's ratio to FLINT and GP's ratio to
// the kernel, the product route the prime takes (word packing into one
// big-integer product, or Karatsuba), and whether the kernel and FLINT agree.
// gp comes from bench/zppoly_setup.sh; a missing gp shows as n/a.
//
// Usage: zppoly_bench [runs] [degree ...]
#include <flint/nmod_poly.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "numbers/numbers.h"
#include "poly/zppoly.h"

namespace {

_ThreadLocalData *S() { return CurrentThreadState(); }

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct ProcessAllocator {
  ProcessAllocator() { PushGmpAllocatorFunctions(nullptr, nullptr, nullptr, S()); }
  ~ProcessAllocator() { PopGmpAllocators(true, S()); }
};

std::vector<uint64_t> RandomCoefficients(std::mt19937_64 &g, int64_t degree, uint64_t p) {
  std::vector<uint64_t> c(degree + 1);
  for (auto &v : c) v = g() % p;
  while (c[degree] == 0) c[degree] = g() % p;
  return c;
}

DAG MakeZppoly(const std::vector<uint64_t> &c, uint64_t p) {
  DAG z = NewZppoly(naminstall("x"), ImmediateInt((int64_t)p), c.size());
  for (size_t i = 0; i < c.size(); i++) z[3 + i] = c[i];
  return z;
}

void SetFlint(nmod_poly_t f, const std::vector<uint64_t> &c) {
  for (size_t i = 0; i < c.size(); i++) nmod_poly_set_coeff_ui(f, (slong)i, c[i]);
}

bool Agree(DAG z, const nmod_poly_t f) {
  if ((slong)DagLength(z) - 3 != nmod_poly_length(f)) return false;
  for (slong i = 0; i < nmod_poly_length(f); i++)
    if (z[3 + i] != nmod_poly_get_coeff_ui(f, i)) return false;
  return true;
}

// gp's own timings in seconds (product, gcd), or -1 when gp cannot run.
void GpTimes(int64_t degree, uint64_t p, int runs, double *product, double *gcd) {
  *product = *gcd = -1;
  if (access("/usr/bin/gp", X_OK) != 0) return;
  char path[] = "/tmp/kovra_zppoly_bench_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return;
  FILE *f = fdopen(fd, "w");
  fprintf(f,
          "default(parisizemax, 2^31);\np=%llu; d=%lld; setrand(1);\n"
          "a=Mod(1,p)*Pol(vector(d+1,i,random(p))); b=Mod(1,p)*Pol(vector(d+1,i,random(p)));\n"
          "m=10^9; g=10^9; for(r=1,%d, gettime(); c=a*b; m=min(m,gettime()); gettime(); h=gcd(a,b); g=min(g,gettime()));\n"
          "print(m, \" \", g);\nquit;\n",
          (unsigned long long)p, (long long)degree, runs);
  fclose(f);
  std::string command = std::string("gp -q -f ") + path + " 2>/dev/null";
  FILE *pipe = popen(command.c_str(), "r");
  long m = -1, g = -1;
  if (pipe != nullptr) {
    if (fscanf(pipe, "%ld %ld", &m, &g) != 2) m = g = -1;
    pclose(pipe);
  }
  unlink(path);
  if (m >= 0) *product = m / 1000.0, *gcd = g / 1000.0;
}

void PrintSeconds(double s) {
  if (s < 0)
    printf(" %9s", "n/a");
  else
    printf(" %9.4f", s);
}

void PrintRatio(double a, double b) {
  if (a < 0 || b <= 0)
    printf(" %8s", "n/a");
  else
    printf(" %8.2f", a / b);
}

}  // namespace

int main(int argc, char **argv) {
  if (!StartObjectStore()) return 2;
  int runs = argc > 1 ? atoi(argv[1]) : 3;
  if (runs < 1) runs = 1;
  std::vector<int64_t> degrees;
  for (int i = 2; i < argc; i++) degrees.push_back(atoll(argv[i]));
  if (degrees.empty()) degrees = {10000, 100000};
  const uint64_t primes[] = {9599977, 3037000453ull};
  printf("ZPPOLY products and gcds modulo a word prime, best of %d interleaved runs, wall seconds\n", runs);
  printf("%-10s %7s %-9s %-8s %9s %9s %9s %8s %8s %s\n", "p", "degree", "route", "op", "kernel", "FLINT", "gp",
         "k/FLINT", "gp/k", "agree");
  std::mt19937_64 g(20261219);
  for (uint64_t p : primes) {
    for (int64_t d : degrees) {
      std::vector<uint64_t> ca = RandomCoefficients(g, d, p), cb = RandomCoefficients(g, d, p);
      DAG a = MakeZppoly(ca, p), b = MakeZppoly(cb, p);
      ProtectFromGC(a), ProtectFromGC(b);
      DAG pd = ImmediateInt((int64_t)p);
      // The gcd of degree 10^5 is quadratic in both systems' word loops but
      // FLINT's half-gcd; one run of it is enough.
      int gcdRuns = d >= 100000 ? 1 : runs;
      double best[2][2] = {{1e30, 1e30}, {1e30, 1e30}};
      bool agree[2] = {true, true};
      nmod_poly_t fa, fb, fr;
      {
        ProcessAllocator al;
        nmod_poly_init(fa, p), nmod_poly_init(fb, p), nmod_poly_init(fr, p);
        SetFlint(fa, ca), SetFlint(fb, cb);
      }
      for (int op = 0; op < 2; op++) {
        for (int r = 0; r < (op == 0 ? runs : gcdRuns); r++) {
          double t0 = Now();
          DAG z = op == 0 ? MultiplyZppolys(a, b, pd) : ZppolyGcd(a, b, pd);
          double t1 = Now();
          {
            ProcessAllocator al;
            if (op == 0)
              nmod_poly_mul(fr, fa, fb);
            else
              nmod_poly_gcd(fr, fa, fb);
          }
          double t2 = Now();
          best[op][0] = std::min(best[op][0], t1 - t0);
          best[op][1] = std::min(best[op][1], t2 - t1);
          agree[op] = agree[op] && Agree(z, fr);
          if (IsNode(z)) dispose(z, DagLength(z), S());
        }
      }
      {
        ProcessAllocator al;
        nmod_poly_clear(fa), nmod_poly_clear(fb), nmod_poly_clear(fr);
      }
      double gpProduct, gpGcd;
      GpTimes(d, p, runs, &gpProduct, &gpGcd);
      const char *route = WordProductPacks(d, d, (int64_t)p) ? "packing" : "Karatsuba";
      const char *names[2] = {"product", "gcd"};
      double gp[2] = {gpProduct, gpGcd};
      for (int op = 0; op < 2; op++) {
        printf("%-10llu %7lld %-9s %-8s", (unsigned long long)p, (long long)d, op == 0 ? route : "Euclid", names[op]);
        PrintSeconds(best[op][0]);
        PrintSeconds(best[op][1]);
        PrintSeconds(gp[op]);
        PrintRatio(best[op][0], best[op][1]);
        PrintRatio(gp[op], best[op][0]);
        printf(" %s\n", agree[op] ? "yes" : "NO");
        fflush(stdout);
      }
    }
  }
  return 0;
}
