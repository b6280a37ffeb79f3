// Writing and reading back 10^7 bytes of typed binary data through iolib
// (2.5 million integer[4] in network order, and 1.25 million float[8] in
// little-endian order), beside C stdio and CPython in the same run, with the
// ratios. Each round runs every side once (interleaved, so that load on the
// shared machine hits all alike); the best of the rounds counts, in
// wall-clock seconds. The kernel is called from C: iolib 38 with a list the
// benchmark built beforehand, iolib 37 answering a list. C converts to the
// byte order in a buffer and uses fwrite/fread; CPython uses the array module
// (byteswap, tofile, fromfile). python3 is the peer
// (bench/io_binary_bench_setup.sh installs it).
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "eval/eval.h"
#include "io/iolib.h"
#include "numbers/numbers.h"
#include "python_peer.h"
#include "bench_support.h"

namespace {

constexpr int64_t kBytes = 10000000;
constexpr int64_t kInts = kBytes / 4, kDoubles = kBytes / 8;
constexpr int kRounds = 3;

double Seconds(const std::function<void()> &f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

DAG Call(std::initializer_list<DAG> items) {
  DAG call = newl2(Word(items.size()) + 1, DagTypeBits(EXPSEQ));
  Word i = 1;
  for (DAG x : items) DagOp(call, i++) = x;
  return call;
}

DAG Indexed(const char *name, int64_t n) {
  return new3(DagTypeBits(TABLEREF), naminstall(name), new2(DagTypeBits(EXPSEQ), ImmediateInt(n)));
}

DAG Option(const char *left, const char *right) {
  return new3(DagTypeBits(EQUATION), naminstall(left), naminstall(right));
}

struct Times {
  double write = 1e30, read = 1e30;
  void Keep(double w, double r) {
    write = std::min(write, w);
    read = std::min(read, r);
  }
};

DAG IntegerList() {
  DAG s = newl2(Word(kInts) + 1, DagTypeBits(EXPSEQ));
  for (int64_t i = 0; i < kInts; i++) DagOp(s, Word(i + 1)) = ImmediateInt(i * 7 - 1000000);
  return new2(DagTypeBits(LIST), s);
}

DAG FloatList() {
  DAG s = newl2(Word(kDoubles) + 1, DagTypeBits(EXPSEQ));
  for (int64_t i = 0; i < kDoubles; i++) DagOp(s, Word(i + 1)) = NewHFloat(double(i) * 0.25);
  return new2(DagTypeBits(LIST), s);
}

// One write and one read of the list with iolib; check gets the sum of the
// first and last elements read.
void Kernel(const char *path, DAG type, DAG list, const char *order, Times *t, DAG *last) {
  DAG name = strinstall(path), mode = naminstall("WRITE"), binary = naminstall("BINARY");
  DAG byteOrder = Option("byteorder", order), check = Option("check", "false"), form = Option("output", "list");
  double w = Seconds([&] {
    DAG fd = IolibBuiltin(Call({ImmediateInt(1), name, mode, binary}));
    IolibBuiltin(Call({ImmediateInt(38), fd, type, list, byteOrder, check}));
    IolibBuiltin(Call({ImmediateInt(7), fd}));
  });
  DAG result = nullptr;
  double r = Seconds([&] {
    result = IolibBuiltin(Call({ImmediateInt(37), name, type, naminstall("infinity"), byteOrder, form}));
    IolibBuiltin(Call({ImmediateInt(7), name}));
  });
  DAG elements = DagOp(result, 1);
  *last = DagOp(elements, DagLength(elements) - 1);
  t->Keep(w, r);
}

void CInts(const char *path, Times *t, int64_t *last) {
  std::vector<int32_t> data(kInts), back(kInts);
  for (int64_t i = 0; i < kInts; i++) data[i] = int32_t(i * 7 - 1000000);
  double w = Seconds([&] {
    std::vector<uint32_t> buffer(kInts);
    for (int64_t i = 0; i < kInts; i++) buffer[i] = htonl(uint32_t(data[i]));
    FILE *f = fopen(path, "wb");
    fwrite(buffer.data(), 4, size_t(kInts), f);
    fclose(f);
  });
  double r = Seconds([&] {
    std::vector<uint32_t> buffer(kInts);
    FILE *f = fopen(path, "rb");
    size_t got = fread(buffer.data(), 4, size_t(kInts), f);
    fclose(f);
    for (size_t i = 0; i < got; i++) back[i] = int32_t(ntohl(buffer[i]));
  });
  *last = back[kInts - 1];
  t->Keep(w, r);
}

void CDoubles(const char *path, Times *t, double *last) {
  std::vector<double> data(kDoubles), back(kDoubles);
  for (int64_t i = 0; i < kDoubles; i++) data[i] = double(i) * 0.25;
  double w = Seconds([&] {
    FILE *f = fopen(path, "wb");
    fwrite(data.data(), 8, size_t(kDoubles), f);
    fclose(f);
  });
  double r = Seconds([&] {
    FILE *f = fopen(path, "rb");
    size_t got = fread(back.data(), 8, size_t(kDoubles), f);
    fclose(f);
    (void)got;
  });
  *last = back[kDoubles - 1];
  t->Keep(w, r);
}

// CPython times itself and prints four numbers: integer write and read,
// double write and read.
bool Python(const char *path, double out[4]) {
  std::string program = std::string("import time, array, sys\np = '") + path +
                        "'\n"
                        "ints = array.array('i', range(-1000000, -1000000 + 7 * 2500000, 7))\n"
                        "dbls = array.array('d', (i * 0.25 for i in range(1250000)))\n"
                        "t = time.perf_counter()\n"
                        "a = array.array('i', ints)\n"
                        "a.byteswap()\n"
                        "with open(p, 'wb') as f: a.tofile(f)\n"
                        "w1 = time.perf_counter() - t\n"
                        "t = time.perf_counter()\n"
                        "b = array.array('i')\n"
                        "with open(p, 'rb') as f: b.fromfile(f, 2500000)\n"
                        "b.byteswap()\n"
                        "l = b.tolist()\n"
                        "r1 = time.perf_counter() - t\n"
                        "assert l[-1] == ints[-1]\n"
                        "t = time.perf_counter()\n"
                        "with open(p, 'wb') as f: dbls.tofile(f)\n"
                        "w2 = time.perf_counter() - t\n"
                        "t = time.perf_counter()\n"
                        "c = array.array('d')\n"
                        "with open(p, 'rb') as f: c.fromfile(f, 1250000)\n"
                        "m = c.tolist()\n"
                        "r2 = time.perf_counter() - t\n"
                        "print(w1, r1, w2, r2)\n";
  return RunPythonNumbers(program.c_str(), out, 4);
}

void Row(const char *task, double kernel, double c, double python) {
  printf("%-40s %8.3f s   vs C stdio %7.2f   vs CPython %6.2f\n", task, kernel, kernel / c,
         python > 0 ? kernel / python : 0.0);
}

}  // namespace

int main() {
  if (!StartBenchKernel()) return 2;
  ResetIoState(0);
  char dir[] = "/tmp/kovra_io_binary_bench_dir_XXXXXX";
  if (mkdtemp(dir) == nullptr) return 2;
  std::string file = std::string(dir) + "/typed.bin";
  // main's frame lies above the stack the collector scans: what it holds
  // across the rounds is protected.
  DAG ints = IntegerList();
  ProtectFromGC(ints);
  DAG doubles = FloatList();
  ProtectFromGC(doubles);
  DAG int4 = Indexed("integer", 4), float8 = Indexed("float", 8);
  ProtectFromGC(int4);
  ProtectFromGC(float8);
  Times kInt, kDbl, cInt, cDbl, pInt, pDbl;
  DAG kernelLastInt = nullptr, kernelLastDouble = nullptr;
  int64_t cLastInt = 0;
  double cLastDouble = 0;
  bool havePython = false;
  for (int round = 0; round < kRounds; round++) {
    Kernel(file.c_str(), int4, ints, "network", &kInt, &kernelLastInt);
    Kernel(file.c_str(), float8, doubles, "little", &kDbl, &kernelLastDouble);
    CInts(file.c_str(), &cInt, &cLastInt);
    CDoubles(file.c_str(), &cDbl, &cLastDouble);
    double py[4];
    if (Python(file.c_str(), py)) {
      havePython = true;
      pInt.Keep(py[0], py[1]);
      pDbl.Keep(py[2], py[3]);
    }
  }
  remove(file.c_str());
  rmdir(dir);
  if (!IsImmediate(kernelLastInt) || ImmediateValue(kernelLastInt) != cLastInt)
    fprintf(stderr, "  the kernel's last integer differs from C's\n");
  printf("10^7 bytes of typed binary data, best of %d interleaved rounds (wall-clock seconds)\n", kRounds);
  Row("write 2.5e6 integer[4], network order", kInt.write, cInt.write, havePython ? pInt.write : -1);
  Row("read  2.5e6 integer[4] as a list", kInt.read, cInt.read, havePython ? pInt.read : -1);
  Row("write 1.25e6 float[8], little order", kDbl.write, cDbl.write, havePython ? pDbl.write : -1);
  Row("read  1.25e6 float[8] as a list", kDbl.read, cDbl.read, havePython ? pDbl.read : -1);
  if (!havePython) printf("(python3 did not run: bench/io_binary_bench_setup.sh installs it)\n");
  return 0;
}
