// Big-integer work through the kernel's integer routines beside the same work
// in raw GMP, in one run, with the ratio of each pair: a 10^6-digit product,
// 10^6! (also through factorial_GMP's core), binomial(10^6, 5*10^5), 3^(10^7), a gcd of two 10^6-digit numbers and 10^6-term products of
// small integers (a product tree, and immediate products one by one).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "numbers/numbers.h"
#include "bench_support.h"

// Best of this many interleaved runs of each side.
constexpr int kRepetitions = 5;
constexpr int64_t kDigits = 1000000;
constexpr uint64_t kFactorialArgument = 1000000;
constexpr uint64_t kPowerExponent = 10000000;
constexpr int64_t kTerms = 1000000;

static GmpFunctions &G = GmpFunctionTable;

static double Seconds(const std::function<void()> &f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Raw GMP runs with GMP's own allocator; the kernel's functions go back after.
static void UseGmpAllocator() { G.set_memory_functions(nullptr, nullptr, nullptr); }
static void UseKernelAllocator() {
  G.set_memory_functions(GmpAllocTrampoline, GmpReallocTrampoline, GmpFreeTrampoline);
}

static void Report(const char *task, const std::function<void()> &kernel, const std::function<void()> &raw) {
  double bestKernel = 1e30, bestRaw = 1e30;
  for (int i = 0; i < kRepetitions; i++) {
    bestKernel = std::min(bestKernel, Seconds(kernel));
    UseGmpAllocator();
    bestRaw = std::min(bestRaw, Seconds(raw));
    UseKernelAllocator();
  }
  printf("%-34s kernel %9.4f s   gmp %9.4f s   ratio %.3f\n", task, bestKernel, bestRaw,
         bestKernel / bestRaw);
  fflush(stdout);
}

static void Dispose(DAG x) {
  if (IsNode(x)) dispose(x, DagLength(x), CurrentThreadState());
}

// A random number of the given decimal length as a kernel node and as an mpz
// (the mpz with GMP's own allocator).
static DAG RandomDecimal(int64_t digits, std::mt19937_64 &rng, mpz_ptr raw) {
  std::vector<char> text(digits + 1);
  text[0] = char('1' + rng() % 9);
  for (int64_t i = 1; i < digits; i++) text[i] = char('0' + rng() % 10);
  text[digits] = 0;
  DAG x = newGMPIntFromString(text.data(), CurrentThreadState());
  ProtectFromGC(x);
  UseGmpAllocator();
  G.init(raw);
  G.set_str(raw, text.data(), 10);
  UseKernelAllocator();
  return x;
}

// The product of lo .. hi - 1 by binary splitting.
static DAG KernelProductTree(int64_t lo, int64_t hi) {
  if (hi - lo == 1) return ImmediateInt(lo);
  int64_t mid = lo + (hi - lo) / 2;
  DAG a = KernelProductTree(lo, mid), b = KernelProductTree(mid, hi);
  DAG p = MultiplyIntegers(a, b, nullptr);
  Dispose(a);
  Dispose(b);
  return p;
}

static void RawProductTree(mpz_ptr r, int64_t lo, int64_t hi) {
  if (hi - lo == 1) {
    G.init(r);
    G.add_ui(r, r, (unsigned long)lo);
    return;
  }
  int64_t mid = lo + (hi - lo) / 2;
  mpz_t b;
  RawProductTree(r, lo, mid);
  RawProductTree(b, mid, hi);
  G.mul(r, r, b);
  G.clear(b);
}

int main() {
  if (!StartBenchKernel(false)) return 2;
  LoadGmpLibrary();
  _ThreadLocalData *state = CurrentThreadState();
  std::mt19937_64 rng(2024);
  mpz_t ra, rb;
  DAG a = RandomDecimal(kDigits, rng, ra), b = RandomDecimal(kDigits, rng, rb);

  Report(
      "10^6-digit product", [&] { Dispose(MultiplyIntegers(a, b, nullptr)); },
      [&] {
        mpz_t r;
        G.init(r);
        G.mul(r, ra, rb);
        G.clear(r);
      });

  Report(
      "factorial(10^6)",
      [&] {
        mpz_ptr t = MainGmpTemporary(state);
        MpzFacChecked(t, kFactorialArgument);
        Dispose(IntegerFromTempMpz(t));
      },
      [&] {
        mpz_t r;
        G.init(r);
        G.fac_ui(r, kFactorialArgument);
        G.clear(r);
      });

  // The cores of factorial_GMP and binomial_GMP, as the builtins call them.
  Report(
      "factorial_GMP(10^6)", [&] { Dispose(FactorialOfWord((int64_t)kFactorialArgument)); },
      [&] {
        mpz_t r;
        G.init(r);
        G.fac_ui(r, kFactorialArgument);
        G.clear(r);
      });

  Report(
      "binomial_GMP(10^6, 5*10^5)",
      [&] { Dispose(BinomialOfWords((int64_t)kFactorialArgument, (int64_t)kFactorialArgument / 2)); },
      [&] {
        mpz_t r;
        G.init(r);
        G.bin_uiui(r, kFactorialArgument, kFactorialArgument / 2);
        G.clear(r);
      });

  Report(
      "3^(10^7)", [&] { Dispose(PowerIntegerByWord(ImmediateInt(3), (int64_t)kPowerExponent)); },
      [&] {
        mpz_t r;
        G.init(r);
        G.ui_pow_ui(r, 3, kPowerExponent);
        G.clear(r);
      });

  Report(
      "gcd of two 10^6-digit numbers",
      [&] {
        // The gcd works destructively: the kernel's callers pass copies.
        DAG ca = ShallowCopyDag(a), cb = ShallowCopyDag(b);
        DAG g = IntegerGcd(ca, cb);
        Dispose(ca);
        Dispose(cb);
        (void)g;
      },
      [&] {
        mpz_t r;
        G.init(r);
        G.gcd(r, ra, rb);
        G.clear(r);
      });

  Report(
      "product tree of 1 .. 10^6", [&] { Dispose(KernelProductTree(1, kTerms + 1)); },
      [&] {
        mpz_t r;
        RawProductTree(r, 1, kTerms + 1);
        G.clear(r);
      });

  // Immediate products: each decided from the operands' bit lengths.
  int64_t sink = 0;
  Report(
      "10^6 products of small integers",
      [&] {
        int64_t s = 0;
        for (int64_t k = 1; k <= kTerms; k++)
          s += (int64_t)(Word)MultiplyIntegers(ImmediateInt(k), ImmediateInt(k + 12345), nullptr);
        sink += s;
      },
      [&] {
        mpz_t x, r;
        G.init(x);
        G.init(r);
        int64_t s = 0;
        for (int64_t k = 1; k <= kTerms; k++) {
          G.add_ui(x, x, 1);
          G.mul_ui(r, x, (unsigned long)(k + 12345));
          s += (int64_t)G.getlimbn(r, 0);
        }
        G.clear(x);
        G.clear(r);
        sink += s;
      });
  printf("(checksum %lld)\n", (long long)sink);
  return 0;
}
