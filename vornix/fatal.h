// The errors shared by the readers and the dialogue, the stop of a failed
// run, the crash handler and the checked allocator.
#pragma once

#include <exception>
#include <string>

#include "vornix/error.h"
#include "vornix/types.h"

// Maintainer address completing the "please mail" lines; set at build time.
extern const char* const maintainer_address;

// Prints the crash message for the signal and aborts.
[[noreturn]] void crash_handler(int sig);
// Installs crash_handler for SIGSEGV, SIGFPE, SIGILL, SIGPIPE, SIGBUS.
void install_crash_handler();

// Zero-filled block of 1 to 1,000,000,000 bytes; never returns null.  Any
// other size throws vornix::InputError (an absurd count read from a file is
// the usual cause) with the refusal text; a failed allocation throws
// vornix::out_of_memory().
void* mymalloc(long x);

namespace vornix {

// "Unexpected end-of-file": an input file ended too early.
InputError end_of_file();
// The same text when the answers on standard input ended too early.
DialogueError end_of_answers();
// "Error allocating memory".
Error out_of_memory();

// How a failed run ends, as the user sees it: the text for standard output
// and the exit status.
struct Stop {
  std::string text;
  int status = 255;
};
// The stop for whatever a run threw: a vornix::Error's own text and status,
// the out-of-memory text for std::bad_alloc, an ERROR line with the message
// of any other std::exception, and an ERROR line saying nothing more for
// anything else.  Not for vornix::EarlyExit, which is not a failure.
Stop stop_for(std::exception_ptr failure);

}  // namespace vornix
