// The random number stream: multiplicative congruential modulo 2^32 with
// multiplier 1664525.  Uniforms are state / 2^32; a normal deviate is the
// sum of twelve successive uniforms minus 6.
//
// Two forms give the same stream bit for bit:
//  - the base-64 digit form on a `longer` seed (randum, normrand), kept as
//    the reference definition;
//  - the 32-bit form on an `rngstate` (the engine's hot path).
#pragma once

#include <cstdint>

#include "vornix/types.h"

extern longer seed;  // the seed in digit form, filled by initseed
extern long inseed;  // the user's answer to the seed prompt

// Fast form of the stream state: the same number held as 32 bits.
struct rngstate {
  std::uint32_t s;
};
extern rngstate rng;  // the program's one stream, set by initseed

// Digit form.
double randum(longer seed);
double normrand(longer seed);

// Conversions between the two forms (the digit form modulo 2^32).
std::uint32_t seed_to_state(const longer seed);
void state_to_seed(std::uint32_t s, longer seed);

// Fast form.
double randum(rngstate& r);
double normrand(rngstate& r);

// Seed prompt; fills `seed` and `rng`.
void initseed(long* inseed, longer seed);
