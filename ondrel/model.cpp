/*
 * Holds the namespace-wide working state as plain globals. Static storage starts the pointers null
 * and the counts at zero, and the functions here change none of it.
 */
#include "ondrel/ondrel.h"

namespace ondrel {

matrix AA, BB, CC, FF, MM, MM0, MM1, eigvecs;
double *xx, *zz, *liabvars, *sumnumerator, *eig;
long *eigorder, *weightarray;
double sumdenominator;
long proposed, accepted, nbranches;
boolean lasttime, nexttolasttime, nullchains, firstquad;
double sumloglrt, sumlrt;
long sumsteps;
double logdetMM0, logdetMM1;

void allocthings() {}
void freethings() {}
void inittransforms() {}
void initliabilities(node*) {}
void initcovariances() {}
void zerocovariances() {}

}  // namespace ondrel
