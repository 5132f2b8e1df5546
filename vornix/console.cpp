// Console input: whole lines of any length, one-letter answers, file names,
// the retry limit of questions, and screen clearing by terminal type.
#include "vornix/console.h"

#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vornix/fatal.h"


// The line buffer shared by every fgetline call; it only grows.  Module
// level because the line a call returns stays valid until the next call;
// only the main thread answers the dialogue, so nothing else touches it.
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
    if (_fgetline_buffer == nullptr) throw vornix::out_of_memory();
    if (std::atexit(_fgetline_finalize) != 0)
      throw vornix::Error("ERROR: could not register the line buffer's release\n");
  }
  // Read one character at a time: a line may hold NUL bytes, which would
  // hide from strlen how much of the line a block read has stored.
  std::size_t pos = 0;
  for (;;) {
    int c = std::getc(fp);
    if (c == EOF) throw vornix::end_of_answers();
    if (c == '\n') break;
    if (pos + 1 >= _fgetline_size) {
      // The line does not fit: double the buffer.
      std::size_t newsize = _fgetline_size * 2;
      char* bigger = static_cast<char*>(std::realloc(_fgetline_buffer, newsize));
      if (bigger == nullptr) throw vornix::out_of_memory();
      _fgetline_buffer = bigger;
      _fgetline_size = newsize;
    }
    _fgetline_buffer[pos++] = static_cast<char>(c);
  }
  _fgetline_buffer[pos] = '\0';
  return _fgetline_buffer;
}

char menu_getchar() {
  const char* line = fgetline(stdin);
  while (*line != '\0' && std::isspace(static_cast<unsigned char>(*line)))
    line++;
  return static_cast<char>(std::toupper(static_cast<unsigned char>(*line)));
}

void getstryng(char* fname) {
  // A name longer than 99 characters keeps its first 99, which a note on
  // standard error says; the rest of that line is thrown away so that it is
  // not taken as the next answer.  The line is read one character at a
  // time, so that a NUL byte in it cannot hide where it ends.
  int c = std::getchar();
  if (c == EOF) throw vornix::end_of_answers();
  std::size_t n = 0;
  bool cut = false;
  while (c != EOF && c != '\n') {
    if (n < 99)
      fname[n++] = static_cast<char>(c);
    else if (c != '\r')
      cut = true;
    c = std::getchar();
  }
  fname[n] = '\0';
  fname[std::strcspn(fname, "\r\n")] = '\0';
  if (cut)
    std::fprintf(stderr,
                 "Note: the name typed is longer than 99 characters; its first 99 are "
                 "used: \"%s\"\n",
                 fname);
}

void countup(long* loopcount, long maxcount) {
  assert(loopcount != nullptr);
  assert(*loopcount < maxcount);
  (*loopcount)++;
  if (*loopcount >= maxcount)
    throw vornix::DialogueError(vornix::format(
        "\nERROR: Made %ld attempts to read input in loop. Aborting run.\n",
        *loopcount));
}

void uppercase(char* ch) {
  unsigned char c = static_cast<unsigned char>(*ch);
  if (std::islower(c)) *ch = static_cast<char>(std::toupper(c));
}

void cleerhome(bool ibmpc, bool ansi) {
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
