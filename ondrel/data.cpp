/*
 * Defines the shared counts and data pointers, starting at zero and null; the reading functions
 * leave them untouched.
 */
#include "ondrel/ondrel.h"

namespace ondrel {

long spp1 = 0, chars1 = 0, chars2 = 0, chars = 0;
long sppwas = 0, chars1was = 0, chars2was = 0;
long nonodes = 0;
double** x = nullptr;
sequence yy = nullptr;
char thisname[MAXNCH];

void readdata() {}
void readcontinuousdata() {}
void readdiscretedata() {}
void getthisname() {}

}  // namespace ondrel
