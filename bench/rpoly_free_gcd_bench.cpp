// Gcds through RPolyInterface (recgcd) of polynomials whose coefficients are
// polynomials in free indeterminates (no tower), over the rationals and
// modulo a word prime: random dense operands of main degrees 30 and 25 in
// one free indeterminate, 8 and 7 in two, coprime and with a common factor.
// Prints the wall time of one run of each and the degree of the gcd.
//
// Usage: rpoly_free_gcd_bench [case-substring [p]]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "poly/rpoly_interface.h"
#include "simplify/simplify.h"

namespace {

_ThreadLocalData *S() { return CurrentThreadState(); }
DAG I(int64_t v) { return ImmediateInt(v); }

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The benchmark keeps its data in C++ variables across calls that collect.
DAG Keep(DAG x) {
  if (IsNode(x)) ProtectFromGC(x);
  return x;
}

DAG Call(int64_t id, std::initializer_list<DAG> arguments) {
  DAG seq = newl2(arguments.size() + 2, DagTypeBits(EXPSEQ));
  DagOp(seq, 1) = I(id);
  Word i = 2;
  for (DAG a : arguments) DagOp(seq, i++) = a;
  return Keep(RPolyInterface(DagLength(seq), seq, S()));
}

// Dense, coefficients in [-5, 5] (the main leading one non-zero at every
// level): degrees[0] in the main indeterminate, the rest inward.
DAG RandomDense(std::mt19937_64 &g, const int64_t *degrees, int64_t levels) {
  if (levels == 0) return I((int64_t)(g() % 11) - 5);
  int64_t d = degrees[0];
  DAG seq = newl2((Word)d + 2, DagTypeBits(EXPSEQ));
  for (int64_t i = 0; i <= d; i++) {
    DAG c = RandomDense(g, degrees + 1, levels - 1);
    if (i == d)
      while (levels == 1 && c == I(0)) c = I((int64_t)(g() % 11) - 5);
    DagOp(seq, (Word)i + 1) = c;
  }
  return Keep(Simplify(new2(DagTypeBits(LIST), seq), 1, S()));
}

}  // namespace

int main(int argc, char **argv) {
  const char *only = argc > 1 ? argv[1] : "";
  int64_t onlyP = argc > 2 ? atoll(argv[2]) : -1;
  if (!StartObjectStore()) return 2;
  std::mt19937_64 g(20261228);
  int code = RunTrapped([&] {
    DAG none = Keep(Simplify(new2(DagTypeBits(LIST), newl2(1, DagTypeBits(EXPSEQ))), 1, S()));
    struct Shape {
      const char *name;
      int64_t n, da[3], db[3], dc[3];  // dc[0] = 0: coprime operands
    } shapes[] = {
        {"one free, 30/25, coprime", 2, {30, 2}, {25, 2}, {0}},
        {"one free, 30/25, common factor of degree 5", 2, {25, 2}, {20, 2}, {5, 2}},
        {"two free, 8/7, coprime", 3, {8, 2, 2}, {7, 2, 2}, {0}},
        {"two free, 8/7, common factor of degree 2", 3, {6, 2, 2}, {5, 2, 2}, {2, 1, 1}},
    };
    for (const Shape &s : shapes) {
      if (strstr(s.name, only) == nullptr) continue;
      DAG a = RandomDense(g, s.da, s.n), b = RandomDense(g, s.db, s.n);
      if (s.dc[0] > 0) {
        DAG f = RandomDense(g, s.dc, s.n);
        a = Call(8, {a, f, I(s.n), none, I(0)});
        b = Call(8, {b, f, I(s.n), none, I(0)});
      }
      for (int64_t p : {int64_t(0), int64_t(1000003)}) {
        if (onlyP >= 0 && p != onlyP) continue;
        double t = Now();
        DAG r = Call(14, {a, b, I(s.n), none, I(p)});
        t = Now() - t;
        printf("%-45s p = %-8lld %10.3f s   gcd degree %lld\n", s.name, (long long)p, t,
               (long long)RecPolyDegree(r));
        fflush(stdout);
      }
    }
  });
  if (code != 0) {
    fprintf(stderr, "rpoly_free_gcd_bench: %s\n", LastErrorMessage(S()));
    return 1;
  }
  return 0;
}
