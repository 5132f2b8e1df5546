#include "vornix/fatal.h"

#include <cstdlib>

#ifndef ONDREL_MAINTAINER
#define ONDREL_MAINTAINER "maintainer@example.org"
#endif
const char* const maintainer_address = ONDREL_MAINTAINER;

void exxit(int exitcode) { std::exit(exitcode); }
void EOF_error() { exxit(-1); }
void crash_handler(int) { std::abort(); }
void install_crash_handler() {}
void* mymalloc(long x) { return std::calloc(1, x); }
void odd_malloc(long) { exxit(-1); }
void memerror() { exxit(-1); }
