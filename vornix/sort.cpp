#include "vornix/sort.h"

// Shell sort of a into ascending order; every exchange in a is made in b as
// well.  Gaps n/2, n/4, ..., 1.  Each walk runs down to the start of the
// array, and only strictly larger keys move, so equal keys are never
// exchanged with each other in a single comparison.
void shellsort(double* a, long* b, long n) {
  for (long gap = n / 2; gap > 0; gap /= 2) {
    for (long i = gap; i < n; i++) {
      for (long j = i - gap; j >= 0; j -= gap) {
        if (a[j] > a[j + gap]) {
          double rtemp = a[j];
          a[j] = a[j + gap];
          a[j + gap] = rtemp;
          long itemp = b[j];
          b[j] = b[j + gap];
          b[j + gap] = itemp;
        }
      }
    }
  }
}
