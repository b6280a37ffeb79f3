// Printing large values as 1-D text: a 10^6-digit integer against the floor
// of GMP's own conversion plus one fwrite (the target is within 1.3 times of
// it), and a sum of 10^5 terms (with half that size beside each, to show the
// linear growth). Output goes to /dev/null through a buffered stream, as a
// terminal host's would.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "numbers/numbers.h"
#include "print/print.h"
#include "simplify/simplify.h"

namespace {

FILE *Null() {
  static FILE *f = [] {
    FILE *g = fopen("/dev/null", "w");
    setvbuf(g, nullptr, _IOFBF, 1 << 16);
    return g;
  }();
  return f;
}

void PutToFile(void *data, int ch) { putc_unlocked(ch, static_cast<FILE *>(data)); }
void IgnoreError(void *, const char *) {}

DAG BigInteger(int64_t digits) {
  std::string text;
  text.reserve((size_t)digits);
  uint64_t r = 88172645463325252ull;
  text.push_back('7');
  for (int64_t i = 1; i < digits; i++) {
    r ^= r << 13, r ^= r >> 7, r ^= r << 17;
    text.push_back(char('0' + r % 10));
  }
  return newGMPIntFromString(text.c_str(), CurrentThreadState());
}

void BM_PrintInteger(benchmark::State &st) {
  DAG x = BigInteger(st.range(0));
  for (auto _ : st) {
    PrintKovra(x, PutToFile, IgnoreError, 0, 0, nullptr, Null());
    fflush(Null());
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_PrintInteger)->Arg(500000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The floor: GMP's conversion into a buffer and one write of it.
void BM_GmpGetStrAndFwrite(benchmark::State &st) {
  DAG x = BigInteger(st.range(0));
  std::string buffer((size_t)st.range(0) + 2, '\0');
  for (auto _ : st) {
    GmpFunctionTable.get_str(buffer.data(), 10, NodeMpz(x));
    fwrite(buffer.data(), 1, (size_t)st.range(0), Null());
    fflush(Null());
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_GmpGetStrAndFwrite)->Arg(500000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// c_1*x^1*y + c_2*x^2*y + ... with coefficients of up to nine digits and both signs.
DAG BigSum(int64_t terms) {
  DAG x = naminstall("printb_x"), y = naminstall("printb_y");
  DAG sum = newl2((Word)(2 * terms + 1), DagTypeBits(SUM));
  uint64_t r = 88172645463325252ull;
  for (int64_t k = 0; k < terms; k++) {
    r ^= r << 13, r ^= r >> 7, r ^= r << 17;
    DAG power = new3(DagTypeBits(POWER), x, ImmediateInt(k + 1));
    DAG term = new5(DagTypeBits(PROD), power, ImmediateInt(1), y, ImmediateInt(1));
    int64_t c = (int64_t)(r % 999999999) + 1;
    DagOp(sum, (Word)(2 * k + 1)) = term;
    DagOp(sum, (Word)(2 * k + 2)) = ImmediateInt((r >> 40) & 1 ? -c : c);
  }
  return sum;
}

void BM_PrintPolynomial(benchmark::State &st) {
  DAG p = BigSum(st.range(0));
  for (auto _ : st) {
    PrintKovra(p, PutToFile, IgnoreError, 0, 0, nullptr, Null());
    fflush(Null());
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_PrintPolynomial)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same sum broken into lines of 79 columns, as a terminal shows it.
void BM_PrintPolynomialBroken(benchmark::State &st) {
  DAG p = BigSum(st.range(0));
  for (auto _ : st) {
    PrintKovra(p, PutToFile, IgnoreError, 79, 0, nullptr, Null());
    fflush(Null());
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_PrintPolynomialBroken)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
