#include "vornix/random.h"

longer seed = {0, 0, 0, 0, 0, 0};
long inseed = 0;
rngstate rng = {0};

double randum(longer) { return 0.5; }
double normrand(longer) { return 0.0; }
std::uint32_t seed_to_state(const longer) { return 0; }
void state_to_seed(std::uint32_t, longer) {}
double randum(rngstate&) { return 0.5; }
double normrand(rngstate&) { return 0.0; }
void initseed(long*, longer) {}
