/*
 * Gives linkable definitions that leave their arguments untouched; logdet returns 0.
 */
#include "ondrel/ondrel.h"

namespace ondrel {

void cholesky(double**) {}
void invert(double**) {}
double logdet(double**) { return 0.0; }

}  // namespace ondrel
