// The digit form of the program's single random stream, the reference the
// fast form (vornix/random.h) is checked against bit for bit: the state as
// six base-64 digits (least significant first, the top one of two bits)
// multiplied by 1664525 digit by digit.
#pragma once

#include <cstdint>

#include "vornix/types.h"

namespace digitdetail {
// Multiplier 1664525 in base-64 digits, least significant first.
constexpr long MULT[4] = {13, 24, 22, 6};
}  // namespace digitdetail

inline double randum(longer seed) {
  long newseed[6] = {0, 0, 0, 0, 0, 0};
  for (long i = 0; i <= 5; i++) {
    long top = i < 3 ? i : 3;
    for (long j = 0; j <= top; j++) newseed[i] += digitdetail::MULT[j] * seed[i - j];
    for (long j = i; j <= 4; j++) {
      newseed[j + 1] += newseed[j] / 64;
      newseed[j] &= 63;
    }
  }
  for (long i = 0; i <= 5; i++) seed[i] = newseed[i];
  seed[5] &= 3;
  double x = 0.0;
  for (long i = 0; i <= 5; i++) x = x / 64.0 + seed[i];
  x /= 4.0;
  return x;
}

inline double normrand(longer seed) {
  double x = 0.0;
  for (int i = 0; i < 12; i++) x += randum(seed);
  return x - 6.0;
}

// The digits of a 32-bit state (seed_to_state, vornix/random.h, is the way
// back).
inline void state_to_seed(std::uint32_t s, longer seed) {
  for (int i = 0; i < 6; i++) {
    seed[i] = static_cast<long>(s & 63u);
    s >>= 6;
  }
}
