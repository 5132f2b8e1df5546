// The seed prompt: asks on the terminal until the answer is odd and
// positive.
#include <cstdio>

#include "vornix/console.h"
#include "vornix/random.h"

Seed askseed(long given) {
  long inseed = 0;
  long loopcount = 0;
  if (given > 0) {
    inseed = given;
  } else {
    do {
      std::printf("Random number seed (must be odd)?\n");
      std::fflush(stdout);
      // An answer that is not a number leaves inseed as it was and only one
      // character of the line is consumed.
      int got = std::scanf("%ld%*[^\n]", &inseed);
      (void)got;
      (void)std::getchar();
      countup(&loopcount, 10);
    } while (inseed < 0 || (inseed & 1) == 0);
  }
  return seed_of(inseed);
}
