// The random number stream and the seed prompt.
#include "vornix/random.h"

#include <cstdio>

#include "vornix/console.h"

longer seed = {0, 0, 0, 0, 0, 0};
long inseed = 0;
long seed_option = 0;
rngstate rng = {0};

// Multiplier 1664525 in base-64 digits, least significant first.
static const long mult[4] = {13, 24, 22, 6};

double randum(longer seed) {
  long newseed[6] = {0, 0, 0, 0, 0, 0};
  for (long i = 0; i <= 5; i++) {
    long top = i < 3 ? i : 3;
    for (long j = 0; j <= top; j++) newseed[i] += mult[j] * seed[i - j];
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

double normrand(longer seed) {
  double x = 0.0;
  for (int i = 0; i < 12; i++) x += randum(seed);
  return x - 6.0;
}

std::uint32_t seed_to_state(const longer seed) {
  std::uint32_t s = 0;
  for (int i = 5; i >= 0; i--)
    s = s * 64u + static_cast<std::uint32_t>(seed[i]);
  return s;
}

void state_to_seed(std::uint32_t s, longer seed) {
  for (int i = 0; i < 6; i++) {
    seed[i] = static_cast<long>(s & 63u);
    s >>= 6;
  }
}

void initseed(long* inseed, longer seed) {
  long loopcount = 0;
  if (seed_option > 0) {
    *inseed = seed_option;
  } else {
    do {
      std::printf("Random number seed (must be odd)?\n");
      std::fflush(stdout);
      // An answer that is not a number leaves *inseed as it was and only one
      // character of the line is consumed.
      int got = std::scanf("%ld%*[^\n]", inseed);
      (void)got;
      (void)std::getchar();
      countup(&loopcount, 10);
    } while (*inseed < 0 || (*inseed & 1) == 0);
  }
  for (int i = 0; i < 6; i++) seed[i] = 0;
  // The answer fills the seed from its lowest digit.  An answer of 2^36 or
  // more has more digits than the seed holds; its low six digits are kept,
  // which loses nothing, since the stream depends only on the value modulo
  // 2^32.
  int i = 0;
  do {
    seed[i] = *inseed & 63;
    *inseed /= 64;
    i++;
  } while (*inseed != 0 && i < 6);
  *inseed = 0;
  rng.s = seed_to_state(seed);
}
