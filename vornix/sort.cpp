#include "vornix/sort.h"

void shellsort(double*, long*, long) {}
