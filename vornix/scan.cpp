#include "vornix/scan.h"

long spp = 0;
naym* nayme = nullptr;

boolean eoln(FILE*) { return 1; }
boolean eoff(FILE*) { return 1; }
void scan_eoln(FILE*) {}
char gettc(FILE*) { return 0; }
void inputnumbers(long*, long*, long*, long) {}
void initname(long) {}
void headings(long, const char*, const char*) {}
