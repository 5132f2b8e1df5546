// The random number stream and the seed of a run.
#include "vornix/random.h"



std::uint32_t seed_to_state(const longer seed) {
  std::uint32_t s = 0;
  for (int i = 5; i >= 0; i--)
    s = s * 64u + static_cast<std::uint32_t>(seed[i]);
  return s;
}

Seed seed_of(long answer) {
  Seed r;
  r.answer = answer;
  for (int i = 0; i < 6; i++) r.digits[i] = 0;
  // The answer fills the seed from its lowest digit.  An answer of 2^36 or
  // more has more digits than the seed holds; its low six digits are kept,
  // which loses nothing, since the stream depends only on the value modulo
  // 2^32.
  int i = 0;
  do {
    r.digits[i] = answer & 63;
    answer /= 64;
    i++;
  } while (answer != 0 && i < 6);
  r.state.s = seed_to_state(r.digits);
  return r;
}

long long Seed::value() const {
  long long v = 0;
  for (int i = 5; i >= 0; i--) v = v * 64 + digits[i];
  return v;
}

// ---- Many normal deviates at once ---------------------------------------
//
// Eight deviates are formed side by side, one per 32-bit lane: lane l of
// step k holds the state s * a^(12 l + k), so that after the twelve steps
// lane l has summed the twelve states of deviate l.  A state is added as its
// high and low 16 bits in two 32-bit sums, which cannot overflow; the two
// sums give the exact integer sum, and so the same double as one deviate at
// a time.

namespace {

std::uint32_t power(std::uint32_t base, long e) {
  std::uint32_t m = 1;
  for (long i = 0; i < e; i++) m *= base;
  return m;
}

struct lanes {
  alignas(32) std::uint32_t mul[12][8];  // a^(12 l + k + 1)
  std::uint32_t step96;                  // a^96: the state after 8 deviates
  std::uint32_t after[9];                // a^(12 m): the state after m
  lanes() {
    for (int k = 0; k < 12; k++)
      for (int l = 0; l < 8; l++)
        mul[k][l] = power(rngdetail::MULT, 12 * l + k + 1);
    step96 = power(rngdetail::MULT, 96);
    for (int m = 0; m <= 8; m++) after[m] = power(rngdetail::MULT, 12 * m);
  }
};
// Module-level but constant: made once when the program starts, only read
// afterwards (by any number of threads).
const lanes L8;

void fill_portable(rngstate& r, double* out, long count) {
  for (long i = 0; i < count; i++) out[i] = normrand(r);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
__attribute__((target("avx2"))) void fill_avx2(rngstate& r, double* out,
                                                long count) {
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  const __m256d two16 = _mm256_set1_pd(65536.0);
  const __m256d scale = _mm256_set1_pd(rngdetail::TWO_M32);
  const __m256d six = _mm256_set1_pd(6.0);
  std::uint32_t s = r.s;
  while (count > 0) {
    const __m256i sv = _mm256_set1_epi32(static_cast<int>(s));
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    for (int k = 0; k < 12; k++) {
      __m256i st = _mm256_mullo_epi32(
          sv, _mm256_load_si256(reinterpret_cast<const __m256i*>(L8.mul[k])));
      lo = _mm256_add_epi32(lo, _mm256_and_si256(st, low16));
      hi = _mm256_add_epi32(hi, _mm256_srli_epi32(st, 16));
    }
    // The sums are below 2^20, so the signed conversion is exact.
    __m256d lo0 = _mm256_cvtepi32_pd(_mm256_castsi256_si128(lo));
    __m256d lo1 = _mm256_cvtepi32_pd(_mm256_extracti128_si256(lo, 1));
    __m256d hi0 = _mm256_cvtepi32_pd(_mm256_castsi256_si128(hi));
    __m256d hi1 = _mm256_cvtepi32_pd(_mm256_extracti128_si256(hi, 1));
    // hi * 2^16 + lo is the exact integer sum (below 2^36).
    __m256d d0 = _mm256_sub_pd(
        _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(hi0, two16), lo0), scale), six);
    __m256d d1 = _mm256_sub_pd(
        _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(hi1, two16), lo1), scale), six);
    if (count >= 8) {
      _mm256_storeu_pd(out, d0);
      _mm256_storeu_pd(out + 4, d1);
      out += 8;
      count -= 8;
      s *= L8.step96;
    } else {
      alignas(32) double tmp[8];
      _mm256_store_pd(tmp, d0);
      _mm256_store_pd(tmp + 4, d1);
      for (long i = 0; i < count; i++) out[i] = tmp[i];
      s *= L8.after[count];
      count = 0;
    }
  }
  r.s = s;
}

typedef void (*fillfn)(rngstate&, double*, long);
fillfn choosefill() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? fill_avx2 : fill_portable;
}
// Chosen once when the program starts, by what the processor has; only
// read afterwards.
const fillfn fill = choosefill();
#else
const auto fill = fill_portable;
#endif

}  // namespace

void normrand_fill(rngstate& r, double* out, long count) {
  if (count > 0) fill(r, out, count);
}

void normrand_fill_portable(rngstate& r, double* out, long count) {
  fill_portable(r, out, count);
}

std::uint32_t normrand_skip(long count) {
  std::uint32_t m = 1;
  for (; count >= 8; count -= 8) m *= L8.step96;
  return m * L8.after[count];
}
