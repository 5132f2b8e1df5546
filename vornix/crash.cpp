// The crash handler: the message of a fatal signal, straight to standard
// output, then the end of the process.  Kept apart from the errors, which
// a program that embeds the engine uses without ever ending itself.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vornix/fatal.h"

// Writes a text straight to standard output, as signal context allows.
static void say(const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t n = write(STDOUT_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

void crash_handler(int sig) {
  // What the program had already printed goes out first, so that the crash
  // lines follow it in order.
  std::fflush(stdout);
  say("ERROR:  ");
  switch (sig) {
    case SIGSEGV:
      say("This program has caused a Segmentation fault.\n");
      break;
    case SIGFPE:
      say("This program has caused a Floating Point Exception\n");
      break;
    case SIGILL:
      say("This program has attempted an illegal instruction\n");
      break;
    case SIGPIPE:
      say("This program tried to write to a broken pipe\n");
      break;
    case SIGBUS:
      say("This program had a bus error\n");
      break;
    default:
      say("This program has received an unexpected signal\n");
      break;
  }
  say("       This may have been caused by an incorrectly formatted input file\n");
  say("       or input tree file.  You should check those files carefully.\n");
  say("       If this seems to be a bug, please mail ");
  say(maintainer_address);
  say("\n");
  say("       with the name of the program, your computer system type,\n");
  say("       a full description of the problem, and with the input data file.\n");
  std::abort();
}

void install_crash_handler() {
  std::signal(SIGSEGV, crash_handler);
  std::signal(SIGFPE, crash_handler);
  std::signal(SIGILL, crash_handler);
  std::signal(SIGPIPE, crash_handler);
  std::signal(SIGBUS, crash_handler);
}

