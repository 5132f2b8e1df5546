/*
 * Defines file-name buffers and counters, all zero at start; ondrel_run just returns 0.
 */
#include "ondrel/ondrel.h"

namespace ondrel {

char infilename[FNMLNGTH], outfilename[FNMLNGTH], intreename[FNMLNGTH],
    weightfilename[FNMLNGTH];
long ith = 0, jth = 0, kth = 0, ithwas = 0, jthwas = 0;
boolean firsttree = 0;

int ondrel_run(int, char**) { return 0; }

}  // namespace ondrel
