// The two row operations under the word schoolbook product, the word
// remainder and the gcds: subtracting a multiple of one row from another with
// the lazy p^2 correction, and reducing a row of such values modulo p. For a
// prime below 2^32 on a processor with AVX2 both run four lanes at a time.
#include <immintrin.h>

#include "poly/zppoly.h"

namespace {

bool VectorRows() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return has;
}

bool NarrowModulus(int64_t p) { return p <= (int64_t)UINT32_MAX && VectorRows(); }

__attribute__((target("avx2"))) void SubtractScaledRowVector(int64_t *t, const int64_t *b, int64_t n, int64_t e,
                                                              int64_t p2) {
  const __m256i ev = _mm256_set1_epi64x(e), pv = _mm256_set1_epi64x(p2), zero = _mm256_setzero_si256();
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m256i s = _mm256_sub_epi64(_mm256_loadu_si256((const __m256i *)(t + i)),
                                 _mm256_mul_epu32(ev, _mm256_loadu_si256((const __m256i *)(b + i))));
    s = _mm256_add_epi64(s, _mm256_and_si256(_mm256_cmpgt_epi64(zero, s), pv));
    _mm256_storeu_si256((__m256i *)(t + i), s);
  }
  for (; i < n; i++) {
    int64_t s = t[i] - e * b[i];
    t[i] = s + ((s >> 63) & p2);
  }
}

// The quotient is estimated in double precision (the value split into 32-bit
// halves, each converted exactly, joined by one fused multiply-add): for
// values up to p^2 < 2^63 its rounding is within one of the true quotient,
// and the remainder is corrected once either way.
__attribute__((target("avx2,fma"))) void ReduceRowVector(int64_t *t, int64_t n, int64_t p) {
  const __m256d magic = _mm256_set1_pd(4503599627370496.0);  // 2^52
  const __m256i magicBits = _mm256_castpd_si256(magic), low = _mm256_set1_epi64x(0xffffffff);
  const __m256d two32 = _mm256_set1_pd(4294967296.0), inverse = _mm256_set1_pd(1.0 / (double)p);
  const __m256i pv = _mm256_set1_epi64x(p), pm1 = _mm256_set1_epi64x(p - 1), zero = _mm256_setzero_si256();
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m256i x = _mm256_loadu_si256((const __m256i *)(t + i));
    __m256d hi = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(x, 32), magicBits)), magic);
    __m256d lo = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(x, low), magicBits)), magic);
    __m256d q = _mm256_mul_pd(_mm256_fmadd_pd(hi, two32, lo), inverse);
    __m256i qi = _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(q, magic)), magicBits);
    __m256i r = _mm256_sub_epi64(x, _mm256_mul_epu32(qi, pv));
    r = _mm256_add_epi64(r, _mm256_and_si256(_mm256_cmpgt_epi64(zero, r), pv));
    r = _mm256_sub_epi64(r, _mm256_and_si256(_mm256_cmpgt_epi64(r, pm1), pv));
    _mm256_storeu_si256((__m256i *)(t + i), r);
  }
  const WordReducer reduce(p);
  for (; i < n; i++) t[i] = reduce(t[i]);
}

}  // namespace

void SubtractScaledWordRow(int64_t *t, const int64_t *b, int64_t n, int64_t e, int64_t p) {
  const int64_t p2 = p * p;
  if (NarrowModulus(p)) return SubtractScaledRowVector(t, b, n, e, p2);
  for (int64_t i = 0; i < n; i++) {
    int64_t s = t[i] - e * b[i];
    t[i] = s + ((s >> 63) & p2);
  }
}

void ReduceWordRow(int64_t *t, int64_t n, int64_t p) {
  if (NarrowModulus(p)) return ReduceRowVector(t, n, p);
  const WordReducer reduce(p);
  for (int64_t i = 0; i < n; i++) t[i] = reduce(t[i]);
}
