/* The direct peer of the kernel's float[8] Matrix product: cblas_dgemm of two
 * n x n Fortran-order matrices of pseudo-random doubles, timed around the call
 * alone. Usage: cblas_dgemm_peer n [repetitions] [z]; prints the best time in
 * seconds of the repetitions (z: cblas_zgemm of complex matrices instead).
 * The thread count is OpenBLAS's own (OPENBLAS_NUM_THREADS). */
#include <cblas.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s n [repetitions] [z]\n", argv[0]);
    return 2;
  }
  int n = atoi(argv[1]);
  int repetitions = argc > 2 ? atoi(argv[2]) : 3;
  int use_complex = argc > 3 && strcmp(argv[3], "z") == 0;
  if (n < 1 || repetitions < 1) {
    fprintf(stderr, "n and repetitions must be positive\n");
    return 2;
  }
  size_t count = (size_t)n * (size_t)n * (use_complex ? 2 : 1);
  double *a = malloc(count * sizeof(double)), *b = malloc(count * sizeof(double)), *c = malloc(count * sizeof(double));
  if (a == NULL || b == NULL || c == NULL) {
    fprintf(stderr, "out of memory\n");
    return 1;
  }
  unsigned long long s = 20261229ULL;
  for (size_t i = 0; i < count; i++) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    a[i] = (double)(s >> 11) / 9007199254740992.0;
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    b[i] = (double)(s >> 11) / 9007199254740992.0;
  }
  double best = -1.0;
  const double one[2] = {1.0, 0.0}, zero[2] = {0.0, 0.0};
  for (int r = 0; r < repetitions; r++) {
    double start = Now();
    if (use_complex)
      cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, n, n, one, a, n, b, n, zero, c, n);
    else
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, a, n, b, n, 0.0, c, n);
    double t = Now() - start;
    if (best < 0.0 || t < best) best = t;
  }
  /* A checksum keeps the product from being optimised away and lets a caller
   * compare results. */
  double sum = 0.0;
  for (size_t i = 0; i < count; i++) sum += c[i];
  printf("%.6f %.6e\n", best, sum);
  free(a);
  free(b);
  free(c);
  return 0;
}
