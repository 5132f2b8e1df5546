/*
 * Both reporting functions have empty bodies and ignore their argument.
 */
#include "ondrel/ondrel.h"

namespace ondrel {

void reportall(boolean) {}
void reportmatrix(matrix) {}

}  // namespace ondrel
