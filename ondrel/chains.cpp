/*
 * The functions here have empty bodies: a call returns at once and changes nothing.
 */
#include "ondrel/ondrel.h"

namespace ondrel {

void iterateliabilities(long, boolean) {}
void updatecovariances(node*) {}
void correcttransform(boolean) {}
void domcmc() {}

}  // namespace ondrel
