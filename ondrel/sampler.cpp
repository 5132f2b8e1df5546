/*
 * The three update functions do nothing and leave their nodes untouched.
 */
#include "ondrel/ondrel.h"

namespace ondrel {

void updateliabilities(node*) {}
void updatequadratic(node*, boolean, boolean) {}
void updatequadbranch(node*, boolean) {}

}  // namespace ondrel
