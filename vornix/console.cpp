#include "vornix/console.h"

boolean ibmpc = 0;
boolean ansi = 1;

char* fgetline(FILE*) { return nullptr; }
void _fgetline_finalize() {}
char menu_getchar() { return 0; }
void getstryng(char*) {}
void countup(long*, long) {}
void uppercase(char*) {}
void cleerhome() {}
void initterminal(boolean*, boolean*) {}
