// Console input: whole lines of any length, one-letter answers, file names,
// the retry limit of questions, and screen clearing by terminal type.
#include "vornix/console.h"

#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vornix/fatal.h"

boolean ibmpc = 0;
boolean ansi = 1;

// The line buffer shared by every fgetline call; it only grows.
static char* _fgetline_buffer = nullptr;
static std::size_t _fgetline_size = 0;

void _fgetline_finalize() {
  std::free(_fgetline_buffer);
  _fgetline_buffer = nullptr;
  _fgetline_size = 0;
}

char* fgetline(FILE* fp) {
  if (_fgetline_buffer == nullptr) {
    _fgetline_size = 256;
    _fgetline_buffer = static_cast<char*>(std::malloc(_fgetline_size));
    if (_fgetline_buffer == nullptr) memerror();
    if (std::atexit(_fgetline_finalize) != 0) {
      std::printf("ERROR: could not register the line buffer's release\n");
      exxit(-1);
    }
  }
  std::size_t pos = 0;
  for (;;) {
    if (std::fgets(_fgetline_buffer + pos,
                   static_cast<int>(_fgetline_size - pos), fp) == nullptr)
      EOF_error();
    pos += std::strlen(_fgetline_buffer + pos);
    if (pos > 0 && _fgetline_buffer[pos - 1] == '\n') {
      _fgetline_buffer[pos - 1] = '\0';
      return _fgetline_buffer;
    }
    // The line did not fit: double the buffer and read on where we stopped.
    std::size_t newsize = _fgetline_size * 2;
    char* bigger = static_cast<char*>(std::realloc(_fgetline_buffer, newsize));
    if (bigger == nullptr) memerror();
    _fgetline_buffer = bigger;
    _fgetline_size = newsize;
  }
}

char menu_getchar() {
  const char* line = fgetline(stdin);
  while (*line != '\0' && std::isspace(static_cast<unsigned char>(*line)))
    line++;
  return static_cast<char>(std::toupper(static_cast<unsigned char>(*line)));
}

void getstryng(char* fname) {
  if (std::fgets(fname, 100, stdin) == nullptr) EOF_error();
  std::size_t n = std::strlen(fname);
  boolean whole = (n > 0 && fname[n - 1] == '\n');
  // A name longer than 99 characters keeps its first 99; the rest of that
  // line is thrown away so that it is not taken as the next answer.
  if (!whole && n == 99) {
    int c;
    do {
      c = std::getchar();
    } while (c != '\n' && c != EOF);
  }
  fname[std::strcspn(fname, "\r\n")] = '\0';
}

void countup(long* loopcount, long maxcount) {
  assert(loopcount != nullptr);
  assert(*loopcount < maxcount);
  (*loopcount)++;
  if (*loopcount >= maxcount) {
    std::printf("\nERROR: Made %ld attempts to read input in loop. Aborting run.\n",
                *loopcount);
    exxit(-1);
  }
}

void uppercase(char* ch) {
  unsigned char c = static_cast<unsigned char>(*ch);
  if (std::islower(c)) *ch = static_cast<char>(std::toupper(c));
}

void cleerhome() {
  if (ibmpc || ansi)
    std::printf("\033[2J\033[H");
  else
    std::printf("\n\n");
}

void initterminal(boolean* ibmpc, boolean* ansi) {
  if (*ibmpc) {
    *ibmpc = 0;
    *ansi = 1;
  } else if (*ansi) {
    *ansi = 0;
  } else {
    *ibmpc = 1;
  }
}
