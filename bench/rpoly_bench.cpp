// Gcds over extension towers through RPolyInterface: two polynomials of
// degree 500 with a common factor of degree 100 over a two-level tower
// (degrees 2 and 2 over a word prime), by the word-array path (the monic
// tower) and by the list path on the ZPPOLY kernels (the same tower with its
// top entry scaled by 2, which leaves the gcd unchanged); and over GF(p^2),
// recgcd on word arrays (the quadratic closed forms), GFqGCD on ZPPOLY word
// records and FLINT's fq_nmod_poly_gcd on the same data, as an outside
// reference. Prints the best of interleaved runs (wall time), the ratios,
// and whether the results agree.
//
// Usage: rpoly_bench [runs] [degree]
#include <flint/fq_nmod.h>
#include <flint/fq_nmod_poly.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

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

constexpr int64_t kPrime = 1000003;

// The benchmark keeps its data and results in C++ variables across calls
// that collect: every node it holds is protected.
DAG Keep(DAG x) {
  if (IsNode(x)) ProtectFromGC(x);
  return x;
}

DAG List(const std::vector<DAG> &elements) {
  DAG seq = newl2(elements.size() + 1, DagTypeBits(EXPSEQ));
  for (size_t i = 0; i < elements.size(); i++) DagOp(seq, i + 1) = elements[i];
  return Keep(Simplify(new2(DagTypeBits(LIST), seq), 1, S()));
}

DAG Call(int64_t id, std::initializer_list<DAG> arguments) {
  DAG seq = newl2(arguments.size() + 2, DagTypeBits(EXPSEQ));
  DagOp(seq, 1) = I(id);
  Word i = 2;
  for (DAG a : arguments) DagOp(seq, i++) = a;
  return Keep(RPolyInterface(DagLength(seq), seq, S()));
}

// Random tower data: residues below kPrime, nested to the given degrees
// (innermost last): an element of degree below degrees[0] whose coefficients
// are elements of the rest.
DAG RandomElement(std::mt19937_64 &g, const std::vector<int64_t> &degrees, size_t level) {
  if (level == degrees.size()) return I((int64_t)(g() % kPrime));
  // Built in place: a node held only in a std::vector is no root.
  int64_t d = degrees[level];
  DAG seq = newl2((Word)d + 1, DagTypeBits(EXPSEQ));
  for (int64_t i = 0; i < d; i++) DagOp(seq, (Word)i + 1) = RandomElement(g, degrees, level + 1);
  while (d > 0 && DagOp(seq, (Word)d) == I(0)) d--;
  return d == 0 ? I(0) : Keep(Simplify(RecPolyFromElements(reinterpret_cast<DAG *>(seq + 1), d), 1, S()));
}

DAG RandomPolynomial(std::mt19937_64 &g, const std::vector<int64_t> &degrees, int64_t d) {
  DAG seq = newl2((Word)d + 2, DagTypeBits(EXPSEQ));
  for (int64_t i = 0; i < d; i++) DagOp(seq, (Word)i + 1) = RandomElement(g, degrees, 0);
  DagOp(seq, (Word)d + 1) = RecPolyConstant(I(1), (int64_t)degrees.size());  // monic: no zero top
  return Keep(Simplify(new2(DagTypeBits(LIST), seq), 1, S()));
}

template <class F>
double Time(F &&f) {
  double t = Now();
  f();
  return Now() - t;
}

// FLINT allocates through GMP's process functions, not the kernel heap.
struct ProcessAllocator {
  ProcessAllocator() { PushGmpAllocatorFunctions(nullptr, nullptr, nullptr, S()); }
  ~ProcessAllocator() { PopGmpAllocators(true, S()); }
};

// FLINT's gcd over GF(p)[z]/(m) for two-indeterminate lists.
struct FlintField {
  fq_nmod_ctx_t ctx;
  explicit FlintField(DAG m) {
    ProcessAllocator al;
    nmod_poly_t modulus;
    nmod_poly_init(modulus, kPrime);
    for (int64_t i = 0; i < RecPolyLength(m); i++)
      nmod_poly_set_coeff_ui(modulus, i, (mp_limb_t)ImmediateValue(RecPolyElements(m)[i]));
    fq_nmod_ctx_init_modulus(ctx, modulus, "z");
    nmod_poly_clear(modulus);
  }
  ~FlintField() {
    ProcessAllocator al;
    fq_nmod_ctx_clear(ctx);
  }
  void Set(fq_nmod_poly_t f, DAG a) {
    ProcessAllocator al;
    fq_nmod_t c;
    fq_nmod_init(c, ctx);
    for (int64_t i = 0; i < RecPolyLength(a); i++) {
      DAG e = RecPolyElements(a)[i];
      fq_nmod_zero(c, ctx);
      if (IsType(e, LIST))
        for (int64_t j = 0; j < RecPolyLength(e); j++)
          nmod_poly_set_coeff_ui(c, j, (mp_limb_t)ImmediateValue(RecPolyElements(e)[j]));
      fq_nmod_poly_set_coeff(f, i, c, ctx);
    }
    fq_nmod_clear(c, ctx);
  }
  bool Agrees(const fq_nmod_poly_t f, DAG a) {
    ProcessAllocator al;
    if (fq_nmod_poly_length(f, ctx) != RecPolyLength(a)) return false;
    fq_nmod_t c;
    fq_nmod_init(c, ctx);
    bool same = true;
    for (int64_t i = 0; i < RecPolyLength(a) && same; i++) {
      DAG e = RecPolyElements(a)[i];
      fq_nmod_poly_get_coeff(c, f, i, ctx);
      int64_t n = IsType(e, LIST) ? RecPolyLength(e) : 0;
      if (nmod_poly_length(c) != n) same = false;
      for (int64_t j = 0; j < n && same; j++)
        same = nmod_poly_get_coeff_ui(c, j) == (mp_limb_t)ImmediateValue(RecPolyElements(e)[j]);
    }
    fq_nmod_clear(c, ctx);
    return same;
  }
};

}  // namespace

int main(int argc, char **argv) {
  int runs = argc > 1 ? atoi(argv[1]) : 3;
  int64_t degree = argc > 2 ? atoll(argv[2]) : 500;
  if (!StartObjectStore()) return 2;
  std::mt19937_64 g(20261219);
  DAG p = I(kPrime), none = List({});
  int code = RunTrapped([&] {
    // Two levels: z^2 + c1 z + c0 over GF(p), then y^2 + (element) y + (element).
    std::vector<int64_t> inner = {2};
    DAG m0 = List({RandomElement(g, {}, 0), RandomElement(g, {}, 0), I(1)});
    DAG m1 = List({RandomElement(g, inner, 0), RandomElement(g, inner, 0), List({I(1)})});
    DAG tower = List({m1, m0});
    DAG scaledTop = Call(7, {m1, I(2), I(2), I(0), none, p});
    DAG listTower = List({scaledTop, m0});
    std::vector<int64_t> shape = {2, 2};
    int64_t common = degree / 5;
    DAG f = RandomPolynomial(g, shape, common);
    DAG a = Call(8, {f, RandomPolynomial(g, shape, degree - common), I(3), tower, p});
    DAG b = Call(8, {f, RandomPolynomial(g, shape, degree - common), I(3), tower, p});
    double word = 1e30, list = 1e30;
    DAG gw = nullptr, gl = nullptr;
    for (int r = 0; r < runs; r++) {
      word = std::min(word, Time([&] { gw = Call(14, {a, b, I(3), tower, p}); }));
      list = std::min(list, Time([&] { gl = Call(14, {a, b, I(3), listTower, p}); }));
    }
    printf("two-level tower (2, 2) mod %lld, gcd of degree %lld (common factor %lld), best of %d:\n",
           (long long)kPrime, (long long)degree, (long long)common, runs);
    printf("  word arrays        %10.4f s\n", word);
    printf("  lists over ZPPOLY  %10.4f s   ratio list/word %.1f   agree %s   gcd degree %lld\n", list,
           list / word, gw == gl ? "yes" : "NO", (long long)RecPolyDegree(gw));

    // GF(p^2): the same over one quadratic extension, and FLINT.
    DAG f2 = RandomPolynomial(g, inner, common);
    DAG x2 = Call(4, {f2, RandomPolynomial(g, inner, degree - common), m0, p});
    DAG y2 = Call(4, {f2, RandomPolynomial(g, inner, degree - common), m0, p});
    DAG one = List({m0});
    double recw = 1e30, gfq = 1e30, flint = 1e30;
    DAG gr = nullptr, gq = nullptr;
    FlintField F(m0);
    fq_nmod_poly_t fx, fy, fg;
    {
      ProcessAllocator al;
      fq_nmod_poly_init(fx, F.ctx), fq_nmod_poly_init(fy, F.ctx), fq_nmod_poly_init(fg, F.ctx);
    }
    F.Set(fx, x2), F.Set(fy, y2);
    for (int r = 0; r < runs; r++) {
      recw = std::min(recw, Time([&] { gr = Call(14, {x2, y2, I(2), one, p}); }));
      gfq = std::min(gfq, Time([&] { gq = Call(6, {x2, y2, m0, p}); }));
      flint = std::min(flint, Time([&] {
        ProcessAllocator al;
        fq_nmod_poly_gcd(fg, fx, fy, F.ctx);
      }));
    }
    printf("GF(p^2), gcd of degree %lld, best of %d:\n", (long long)degree, runs);
    printf("  recgcd word arrays %10.4f s\n", recw);
    printf("  GFqGCD ZPPOLY      %10.4f s   ratio GFqGCD/recgcd %.2f   agree %s\n", gfq, gfq / recw,
           gq == gr ? "yes" : "NO");
    printf("  FLINT fq_nmod_poly %10.4f s   ratio recgcd/FLINT %.2f   agree %s\n", flint, recw / flint,
           F.Agrees(fg, gr) ? "yes" : "NO");
    ProcessAllocator al;
    fq_nmod_poly_clear(fx, F.ctx), fq_nmod_poly_clear(fy, F.ctx), fq_nmod_poly_clear(fg, F.ctx);
  });
  if (code != 0) {
    fprintf(stderr, "rpoly_bench: %s\n", LastErrorMessage(S()));
    return 1;
  }
  return 0;
}
