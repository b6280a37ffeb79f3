// Writing a large DAG as .k text and reading it back (bytes per second): a
// sequence of products over a pool of names and powers, about 10^6 nodes of
// which about 30% are reached more than once, and half that size beside it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "print/print.h"

// Pool size: shared nodes are drawn from here, so about a third of the
// references are back references.
static constexpr int kPoolSize = 4096;

static void AppendChar(void *data, int ch) { static_cast<std::string *>(data)->push_back(char(ch)); }

// Products of five (factor, exponent) pairs: every third factor a fresh power,
// the others shared powers of the pool.
static DAG BuildDag(int64_t products) {
  std::vector<DAG> pool;
  for (int i = 0; i < kPoolSize; i++) {
    std::string text = "dotkb_" + std::to_string(i);
    pool.push_back(new3(DagTypeBits(POWER), naminstall(text.c_str()), ImmediateInt(i % 7 + 2)));
  }
  DAG seq = newl2((Word)products + 1, DagTypeBits(EXPSEQ));
  uint64_t r = 88172645463325252ull;
  for (int64_t k = 0; k < products; k++) {
    DAG prod = newl2(11, DagTypeBits(PROD));
    for (int j = 0; j < 5; j++) {
      r ^= r << 13, r ^= r >> 7, r ^= r << 17;
      DAG factor = (j % 3 == 0) ? new3(DagTypeBits(POWER), pool[r % kPoolSize], ImmediateInt((int64_t)(r >> 40)))
                                : pool[r % kPoolSize];
      DagOp(prod, 2 * j + 1) = factor;
      DagOp(prod, 2 * j + 2) = ImmediateInt((int64_t)(r >> 20) % 1000);
    }
    DagOp(seq, (Word)k + 1) = prod;
  }
  return seq;
}

static void BM_WriteDotK(benchmark::State &st) {
  DAG dag = BuildDag(st.range(0));
  std::string out;
  size_t bytes = 0;
  for (auto _ : st) {
    out.clear();
    PrintDotK(dag, AppendChar, nullptr, 2147483647, 0, nullptr, nullptr, 0, &out);
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed((int64_t)bytes);
  st.counters["text_bytes"] = (double)out.size();
}
// 10^5 products are about 10^6 nodes; half of that shows the linear growth.
BENCHMARK(BM_WriteDotK)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

struct TextSource {
  const std::string *text;
  size_t at;
};
static int NextChar(void *data) {
  TextSource *s = static_cast<TextSource *>(data);
  return s->at < s->text->size() ? (unsigned char)(*s->text)[s->at++] : -1;
}

static void BM_ReadDotK(benchmark::State &st) {
  DAG dag = BuildDag(st.range(0));
  std::string text;
  PrintDotK(dag, AppendChar, nullptr, 2147483647, 0, nullptr, nullptr, 0, &text);
  size_t bytes = 0;
  for (auto _ : st) {
    TextSource source{&text, 0};
    DAG back = ParseDotK(NextChar, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, &source,
                         nullptr);
    benchmark::DoNotOptimize(back);
    bytes += text.size();
  }
  st.SetBytesProcessed((int64_t)bytes);
}
BENCHMARK(BM_ReadDotK)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
