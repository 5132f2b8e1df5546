// Fatal exits, the crash handler and the checked allocator.
#pragma once

#include "vornix/types.h"

// Maintainer address completing the "please mail" lines; set at build time.
extern const char* const maintainer_address;

// Ends the process through the standard exit path (output flushed).
[[noreturn]] void exxit(int exitcode);

#ifdef ONDREL_FUZZ
// Fuzzing build only: exxit throws this instead of ending the process, so
// that a fuzz target can take its next input after a fatal stop.  Nothing
// but the fuzz targets catches it.
struct fuzz_exit {
  int code;
};
#endif
// "Unexpected end-of-file" and exxit(-1).
[[noreturn]] void EOF_error();
// Prints the crash message for the signal and aborts.
[[noreturn]] void crash_handler(int sig);
// Installs crash_handler for SIGSEGV, SIGFPE, SIGILL, SIGPIPE, SIGBUS.
void install_crash_handler();

// Zero-filled block of 1 to 1,000,000,000 bytes; never returns null.
void* mymalloc(long x);
[[noreturn]] void odd_malloc(long x);
[[noreturn]] void memerror();
