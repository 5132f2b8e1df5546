/*
 * Both functions here have empty bodies and return at once.
 */
#include "ondrel/ondrel.h"

namespace ondrel {

void inversesandlogdets() {}
void lrttest() {}

}  // namespace ondrel
