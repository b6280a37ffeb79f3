/* The peer of kernel_vector_bench: CPython's own integer conversions called
 * from C, PyLong_FromLong then PyLong_AsLong on each count, the object let go
 * again as C code that owns it must, on the counts from BASE. Prints the
 * seconds and the sum (modulo 2^64).
 * Usage: kernel_vector_peer PAIRS [BASE] */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char **argv) {
  long n = argc > 1 ? atol(argv[1]) : 10000000;
  long base = argc > 2 ? atol(argv[2]) : 0;
  if (n < 1 || base < 0 || base > LONG_MAX - n) return 2;
  Py_Initialize();
  unsigned long sum = 0;
  double start = Now();
  for (long i = 0; i < n; i++) {
    PyObject *o = PyLong_FromLong(base + i);
    sum += (unsigned long)PyLong_AsLong(o);
    Py_DECREF(o);
  }
  double seconds = Now() - start;
  printf("%.9f %lu\n", seconds, sum);
  Py_Finalize();
  return 0;
}
