/*
 * Holds the starting values of the run's options as globals; doinit calls the empty getoptions,
 * then passes inseed and seed to initseed.
 */
#include "ondrel/ondrel.h"

namespace ondrel {

boolean discrete = 1, continuous = 0;
long burnin = 1000, cycles = 20, steps = 100000, fsteps = 1000000;
double stepsize = 0.1;
boolean testing = 0;
boolean multrees = 0, muldata = 0, cross = 0, treeswithin = 0, datawithin = 0;
long numtrees = 1, ndatas = 1;
boolean printdata = 0, progress = 1;

void getoptions() {}
void doinit() {
  getoptions();
  initseed(&inseed, seed);
}

}  // namespace ondrel
