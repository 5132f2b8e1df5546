// Shell sort of doubles carrying a companion array along.
#pragma once

void shellsort(double* a, long* b, long n);
