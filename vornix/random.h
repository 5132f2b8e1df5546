// The random number stream: multiplicative congruential modulo 2^32 with
// multiplier 1664525.  Uniforms are state / 2^32; a normal deviate is the
// sum of twelve successive uniforms minus 6.
//
// The state is held as 32 bits (an `rngstate`); the seed prompt fills it as
// six base-64 digits (a `longer`), which give the same number modulo 2^32.
// The tests check this form against the digit-by-digit definition.
#pragma once

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vornix/types.h"


// Fast form of the stream state: the same number held as 32 bits.
struct rngstate {
  std::uint32_t s;
};

// The state of six base-64 digits (modulo 2^32).
std::uint32_t seed_to_state(const longer seed);

// Fast form.  The normal deviate forms the twelve successive states from
// the one before them with the multipliers 1664525^k mod 2^32 (k = 1..12),
// so that the products do not wait on each other, and adds them as integers:
// the sum of twelve 32-bit states is exact, so dividing it by 2^32 gives
// bit for bit the double sum of the twelve uniforms.
namespace rngdetail {
constexpr std::uint32_t MULT = 1664525u;
constexpr std::uint32_t jump(int k) {
  std::uint32_t m = 1;
  for (int i = 0; i < k; i++) m *= MULT;
  return m;
}
constexpr std::uint32_t JUMP[13] = {jump(0), jump(1),  jump(2),  jump(3),
                                    jump(4), jump(5),  jump(6),  jump(7),
                                    jump(8), jump(9),  jump(10), jump(11),
                                    jump(12)};
// The multipliers 1..12 laid out for two products per 128-bit vector (the
// 32-bit lanes 0 and 2 of each pair).
alignas(16) constexpr std::uint32_t JUMPV[24] = {
    jump(1), 0, jump(2),  0, jump(3),  0, jump(4),  0, jump(5),  0, jump(6),  0,
    jump(7), 0, jump(8),  0, jump(9),  0, jump(10), 0, jump(11), 0, jump(12), 0};
constexpr double TWO_M32 = 1.0 / 4294967296.0;  // 2^-32, exact
}  // namespace rngdetail

inline double randum(rngstate& r) {
  r.s *= rngdetail::MULT;
  return static_cast<double>(r.s) * rngdetail::TWO_M32;
}

inline double normrand(rngstate& r) {
  using namespace rngdetail;
  const std::uint32_t s = r.s;
#if defined(__SSE2__)
  // Two 32 x 32 -> 64-bit products per instruction; the low 32 bits of each
  // product are the states, added as 64-bit integers.
  const __m128i sv = _mm_set1_epi32(static_cast<int>(s));
  const __m128i lo = _mm_set_epi32(0, -1, 0, -1);
  const __m128i* m = reinterpret_cast<const __m128i*>(JUMPV);
  __m128i sum = _mm_and_si128(_mm_mul_epu32(sv, _mm_load_si128(m + 0)), lo);
  sum = _mm_add_epi64(sum, _mm_and_si128(_mm_mul_epu32(sv, _mm_load_si128(m + 1)), lo));
  sum = _mm_add_epi64(sum, _mm_and_si128(_mm_mul_epu32(sv, _mm_load_si128(m + 2)), lo));
  sum = _mm_add_epi64(sum, _mm_and_si128(_mm_mul_epu32(sv, _mm_load_si128(m + 3)), lo));
  sum = _mm_add_epi64(sum, _mm_and_si128(_mm_mul_epu32(sv, _mm_load_si128(m + 4)), lo));
  sum = _mm_add_epi64(sum, _mm_and_si128(_mm_mul_epu32(sv, _mm_load_si128(m + 5)), lo));
  sum = _mm_add_epi64(sum, _mm_unpackhi_epi64(sum, sum));
  std::uint64_t total;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(&total), sum);
#else
  std::uint64_t total =
      std::uint64_t(s * JUMP[1]) + std::uint64_t(s * JUMP[2]) +
      std::uint64_t(s * JUMP[3]) + std::uint64_t(s * JUMP[4]) +
      std::uint64_t(s * JUMP[5]) + std::uint64_t(s * JUMP[6]) +
      std::uint64_t(s * JUMP[7]) + std::uint64_t(s * JUMP[8]) +
      std::uint64_t(s * JUMP[9]) + std::uint64_t(s * JUMP[10]) +
      std::uint64_t(s * JUMP[11]) + std::uint64_t(s * JUMP[12]);
#endif
  r.s = s * JUMP[12];
  return static_cast<double>(total) * TWO_M32 - 6.0;
}

// count successive normal deviates into out[0..count-1], exactly as count
// calls of normrand would give them (vector instructions where the machine
// has them).
void normrand_fill(rngstate& r, double* out, long count);
void normrand_fill_portable(rngstate& r, double* out, long count);
// The multiplier that moves a state past count normal deviates.
std::uint32_t normrand_skip(long count);


// The seed of a run: the answer to the seed prompt (or the seed given in
// advance), its six base-64 digits, and the stream it starts.
struct Seed {
  long answer = 0;
  longer digits = {0, 0, 0, 0, 0, 0};
  rngstate state = {0};
  // The digits as one number (the answer modulo 2^36).
  long long value() const;
};
// The seed of an answer (odd and positive).
Seed seed_of(long answer);
// Asks for the seed until the answer is odd and positive, unless `given`
// (odd and positive) answers in advance.
Seed askseed(long given);
