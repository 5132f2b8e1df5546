/*
 * Sets the caller's flag to 1 and returns.
 */
#include "vornix/weights.h"

// `weights` must not be null.
void inputweights(long, long*, boolean* weights) { *weights = 1; }
