#include "vornix/vornix.h"

void init(int, char**, initdata*) {}
