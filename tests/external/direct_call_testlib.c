/* Functions the direct-path tests call through define_external: one or more for each converter, each
   answering something that shows what it received. */
#include <stdint.h>
#include <string.h>

typedef struct { float re, im; } ComplexPairF;
typedef struct { double re, im; } ComplexPairD;

int32_t dc_add_i32(int32_t a, int32_t b) { return a + b; }
int64_t dc_add_i64(int64_t a, int64_t b) { return a + b; }
int8_t dc_neg_i8(int8_t a) { return (int8_t)-a; }
int16_t dc_neg_i16(int16_t a) { return (int16_t)-a; }
int32_t dc_neg_i32(int32_t a) { return -a; }
int32_t dc_seven(void) { return 7; }
int16_t dc_bool16(int16_t a) { return a; }
char dc_next_char(char c) { return (char)(c + 1); }
float dc_half_f(float x) { return x / 2; }
double dc_twice_d(double x) { return 2 * x; }
/* The bit pattern of a float argument, to see the rounding to single precision. */
double dc_widen_f(float x) { return (double)x; }
double dc_mix_c8(ComplexPairD z) { return z.re + 10 * z.im; }
double dc_mix_c4(ComplexPairF z) { return (double)z.re + 10 * (double)z.im; }
void dc_conj_c8(double *z) { z[1] = -z[1]; }
void dc_conj_c4(float *z) { z[1] = -z[1]; }
void dc_bump_i8(int8_t *p) { *p = (int8_t)(*p + 2); }
void dc_bump_i16(int16_t *p) { *p = (int16_t)(*p + 2); }
void dc_bump_i32(int32_t *p) { *p += 2; }
void dc_bump_i64(int64_t *p) { *p += 2; }
void dc_scale_d(double *p) { *p *= 2; }
void dc_scale_f(float *p) { *p *= 2; }
/* 1 when the pointer is null, else 0 and the value seen plus 100 written back. */
int32_t dc_is_null(int32_t *p) {
  if (p == 0) return 1;
  *p += 100;
  return 0;
}
int32_t dc_length(const char *s) { return s == 0 ? -1 : (int32_t)strlen(s); }
/* Writes into an unsized string: the kernel hands over a copy of its own. */
int32_t dc_scribble(char *s) {
  if (s == 0 || s[0] == 0) return 0;
  s[0] = 'X';
  return (int32_t)strlen(s);
}
void dc_upcase(char *s) {
  for (; s != 0 && *s != 0; s++)
    if (*s >= 'a' && *s <= 'z') *s = (char)(*s - 'a' + 'A');
}
const char *dc_greeting(int32_t none) { return none ? 0 : "hello"; }
int64_t dc_word(void *p) { return (int64_t)(intptr_t)p; }
double dc_sum_d(double *a, int32_t n) {
  double s = 0;
  for (int32_t i = 0; i < n; i++) s += a[i];
  return s;
}
/* Writes 10 * row + column into a rows x columns array laid out row by row (C order), and answers its
   address so a test can tell whether the rtable's own storage was passed. */
int64_t dc_mark_c(int64_t *a, int32_t rows, int32_t columns) {
  for (int32_t r = 0; r < rows; r++)
    for (int32_t c = 0; c < columns; c++) a[r * columns + c] = 10 * r + c;
  return (int64_t)(intptr_t)a;
}
/* Adds the argument's place to the first entry of each of five arrays. */
void dc_place5(int64_t *a, int64_t *b, int64_t *c, int64_t *d, int64_t *e) {
  a[0] += 1, b[0] += 2, c[0] += 3, d[0] += 4, e[0] += 5;
}
int64_t dc_scale_i8(int8_t *a, int32_t n) {
  for (int32_t i = 0; i < n; i++) a[i] = (int8_t)(a[i] * 2);
  return (int64_t)(intptr_t)a;
}
int64_t dc_scale_i16(int16_t *a, int32_t n) {
  for (int32_t i = 0; i < n; i++) a[i] = (int16_t)(a[i] * 2);
  return (int64_t)(intptr_t)a;
}
int64_t dc_scale_i32(int32_t *a, int32_t n) {
  for (int32_t i = 0; i < n; i++) a[i] *= 2;
  return (int64_t)(intptr_t)a;
}
int64_t dc_scale_f32(float *a, int32_t n) {
  for (int32_t i = 0; i < n; i++) a[i] *= 2;
  return (int64_t)(intptr_t)a;
}
int64_t dc_conj_c8_array(double *a, int32_t n) {
  for (int32_t i = 0; i < n; i++) a[2 * i + 1] = -a[2 * i + 1];
  return (int64_t)(intptr_t)a;
}

/* A function that calls back into the kernel, which may call it again. */
static int64_t (*dc_hook)(int64_t);
void dc_set_hook(int64_t (*hook)(int64_t)) { dc_hook = hook; }
int64_t dc_depth(int64_t n) { return n <= 0 ? 0 : 1 + dc_hook(n - 1); }

/* The kernel's own convention: the kernel vector and the argument sequence (a node whose operands start at
   word 1); the first argument is answered. */
void *dc_kovra_first(void *kernelVector, void **arguments) { return arguments[1]; }
/* The same under the Fortran form of the convention: both by reference. */
void *dc_kovra_fortran(void **kernelVector, void ***arguments) { return (*arguments)[1]; }
/* A wrapper of dc_wrapped: it answers the second argument when the function answers 3. */
int32_t dc_wrapped(void) { return 3; }
void *KWRAP_dc_wrapped(void *kernelVector, int32_t (*entry)(void), void **arguments) {
  return entry() == 3 ? arguments[2] : arguments[1];
}
