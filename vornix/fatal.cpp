// The one exit routine, the end-of-file stop, the crash handler and the
// checked allocator.  Every message goes to standard output.
#include "vornix/fatal.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef ONDREL_MAINTAINER
#define ONDREL_MAINTAINER "maintainer@example.org"
#endif
const char* const maintainer_address = ONDREL_MAINTAINER;

void exxit(int exitcode) {
  // The standard exit path flushes every open stream, outfile included, so
  // the reports of finished cases stay on disk; the terminal is flushed
  // first so that its messages come out before anything else can fail.
  std::fflush(stdout);
#ifdef ONDREL_FUZZ
  throw fuzz_exit{exitcode};
#else
  std::exit(exitcode);
#endif
}

void EOF_error() {
  std::puts("\n\nERROR: Unexpected end-of-file.\n");
  exxit(-1);
}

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

void* mymalloc(long x) {
  if (x <= 0 || x > 1000000000L) odd_malloc(x);
  void* block = std::calloc(1, static_cast<std::size_t>(x));
  if (block == nullptr) memerror();
  return block;
}

void odd_malloc(long x) {
  std::printf("ERROR: a function asked for an inappropriate amount of memory:");
  std::printf("  %ld bytes\n", x);
  std::puts("       This can mean one of two things:");
  std::printf("       1.  The input file is incorrect");
  std::puts(" (perhaps it was not saved as Text Only),");
  std::puts("       2.  There is a bug in the program.");
  std::puts("       Please check your input file carefully.");
  std::printf("       If it seems to be a bug, please mail %s\n",
              maintainer_address);
  std::puts("       with the name of the program, your computer system type,");
  std::puts("       a full description of the problem, and with the input data file.");
  exxit(-1);
}

void memerror() {
  std::puts("Error allocating memory");
  exxit(-1);
}
