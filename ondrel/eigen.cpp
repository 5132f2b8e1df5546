/*
 * Each function here has an empty body, so matrices passed in come back unchanged.
 */
#include "ondrel/ondrel.h"

namespace ondrel {

void qreigen(double**, long) {}
void tridiag(double**, long, double) {}
void shiftqr(double**, long, double) {}
void givens(double**, long, long, long, double, double, boolean) {}
void coeffs(double, double, double*, double*, double) {}

}  // namespace ondrel
