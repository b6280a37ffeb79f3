// 10^6 calls of libm's cos through define_external (the direct path over libffi), beside an empty loop of
// the same length and beside CPython calling the same function through ctypes and through cffi (Debian's
// python3-cffi: bench/external_call_setup.sh installs it). Targets: at most 1 microsecond per call above the
// empty loop, and below ctypes. Usage: external_call_bench [calls] [rounds]
#include <cstdio>
#include <cstdlib>

#include "bench_support.h"
#include "kernel_runner.h"
#include "python_peer.h"

namespace {

const char kLibm[] = "/lib/x86_64-linux-gnu/libm.so.6";

// Prints the seconds of the empty loop, the ctypes loop and the cffi loop (-1 without cffi).
const char kPython[] =
    "import time, ctypes\n"
    "n = %d\n"
    "def empty():\n"
    "  for i in range(n):\n"
    "    pass\n"
    "def calls(f):\n"
    "  for i in range(n):\n"
    "    f(1.0)\n"
    "m = ctypes.CDLL('%s')\n"
    "cos = m.cos\n"
    "cos.restype = ctypes.c_double\n"
    "cos.argtypes = [ctypes.c_double]\n"
    "t = time.perf_counter(); empty(); print(time.perf_counter() - t)\n"
    "t = time.perf_counter(); calls(cos); print(time.perf_counter() - t)\n"
    "try:\n"
    "  import cffi\n"
    "  ffi = cffi.FFI()\n"
    "  ffi.cdef('double cos(double);')\n"
    "  lib = ffi.dlopen('%s')\n"
    "  t = time.perf_counter(); calls(lib.cos); print(time.perf_counter() - t)\n"
    "except ImportError:\n"
    "  print(-1)\n";

double Run(const char *format, int n) {
  char text[256];
  snprintf(text, sizeof text, format, n);
  return RunKovraStatement(text);
}

double PerCall(double seconds, int n) { return seconds < 0 ? -1 : seconds / n * 1e6; }

void Verdict(bool met, bool known) { printf("   %s\n", !known ? "(no figure)" : met ? "meets" : "MISSES"); }

}  // namespace

int main(int argc, char **argv) {
  int n = argc > 1 ? atoi(argv[1]) : 1000000;
  int rounds = argc > 2 ? atoi(argv[2]) : 3;
  if (n < 1 || rounds < 1) {
    fprintf(stderr, "usage: external_call_bench [calls] [rounds]\n");
    return 2;
  }
  if (!StartBenchKernel()) return 2;
  char definition[256];
  snprintf(definition, sizeof definition,
           "c := define_external(cos, x::float[8], RETURN::float[8], LIB = \"%s\"):", kLibm);
  if (RunKovraStatement(definition) < 0) return 2;
  // The floor any call of a procedure of the language pays: one typed parameter, its value answered.
  if (RunKovraStatement("p := proc(x::numeric) x end proc:") < 0) return 2;
  DAG value = nullptr;
  if (RunKovraStatement("c(1.);", &value) < 0) return 2;
  printf("  kernel c(1.) = ");
  PrintKovraValue(value);
  char program[sizeof kPython + 128];
  snprintf(program, sizeof program, kPython, n, kLibm, kLibm);
  Best empty, procedure, calls, pyEmpty, ctypes, cffi;
  for (int r = 0; r < rounds; r++) {
    empty.Keep(Run("for i to %d do end do:", n));
    procedure.Keep(Run("for i to %d do p(1.) end do:", n));
    calls.Keep(Run("for i to %d do c(1.) end do:", n));
    double v[3];
    if (RunPythonNumbers(program, v, 3)) {
      pyEmpty.Keep(v[0]);
      ctypes.Keep(v[1]);
      cffi.Keep(v[2]);
    }
  }
  printf("%d calls of cos(1.), best of %d rounds (microseconds per iteration)\n", n, rounds);
  printf("  %-30s %9.3f\n", "kernel, empty loop", PerCall(empty.seconds, n));
  printf("  %-30s %9.3f\n", "kernel, p(1.) of the language", PerCall(procedure.seconds, n));
  printf("  %-30s %9.3f\n", "kernel, define_external", PerCall(calls.seconds, n));
  printf("  %-30s %9.3f\n", "CPython, empty loop", PerCall(pyEmpty.seconds, n));
  printf("  %-30s %9.3f\n", "CPython, ctypes", PerCall(ctypes.seconds, n));
  printf("  %-30s %9.3f\n", "CPython, cffi", PerCall(cffi.seconds, n));
  double above = PerCall(calls.seconds, n) - PerCall(empty.seconds, n);
  printf("  define_external above the empty loop: %.3f us (target <= 1.0)", above);
  Verdict(above <= 1.0, calls.seconds >= 0 && empty.seconds >= 0);
  double ratio = ctypes.seconds > 0 && calls.seconds >= 0 ? calls.seconds / ctypes.seconds : -1;
  printf("  define_external / ctypes: %.2f (target < 1.0)", ratio);
  Verdict(ratio >= 0 && ratio < 1.0, ratio >= 0);
  double cffiRatio = cffi.seconds > 0 && calls.seconds >= 0 ? calls.seconds / cffi.seconds : -1;
  printf("  define_external / cffi: %.2f", cffiRatio);
  if (cffi.seconds <= 0) printf("   (no cffi: bench/external_call_setup.sh installs python3-cffi)");
  printf("\n");
  return 0;
}
