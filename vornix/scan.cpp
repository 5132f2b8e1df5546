// Character-level scanning of the input files, the counts line of a
// character set, the species name field and the discrete echo headings.
//
// A line ends at a line feed, at a carriage return, or at a carriage return
// followed by a line feed; the primitives here are the only place that knows
// this, so every reader accepts the three styles alike.
#include "vornix/scan.h"

#include <climits>

#include "vornix/fatal.h"

namespace {

// Characters that would confuse the tree reader if they stood in a name.
bool forbiddenname(char ch) {
  return ch == '(' || ch == ')' || ch == ':' || ch == ',' || ch == ';' ||
         ch == '[' || ch == ']';
}

}  // namespace

boolean eoln(FILE* f) {
  int ch = getc(f);
  if (ch == EOF) return 1;
  ungetc(ch, f);
  return ch == '\n' || ch == '\r';
}

boolean eoff(FILE* f) {
  if (feof(f)) return 1;
  int ch = getc(f);
  if (ch == EOF) return 1;
  ungetc(ch, f);
  return 0;
}

void scan_eoln(FILE* f) {
  while (!eoff(f) && !eoln(f)) gettc(f);
  if (!eoff(f)) gettc(f);  // the line end itself, CR LF as one
}

char gettc(FILE* f) {
  int ch = getc(f);
  if (ch == EOF) throw vornix::end_of_file();
  if (ch == '\r') {
    int next = getc(f);
    if (next != '\n' && next != EOF) ungetc(next, f);
    return '\n';
  }
  return static_cast<char>(ch);
}

void inputnumbers(FILE* f, long* spp, long* chars, long* nonodes, long n) {
  if (fscanf(f, "%ld%ld", spp, chars) != 2 || *spp <= 0 || *chars <= 0)
    throw vornix::InputError(
        "ERROR: Unable to read the number of species or characters in data set\n"
        "The input file is incorrect (perhaps it was not saved text only).\n");
  // An absurd species count must not wrap the node count; it is stopped
  // later by the allocator, so the largest count is enough here.
  long twice;
  if (__builtin_mul_overflow(*spp, 2L, &twice) ||
      __builtin_sub_overflow(twice, n, nonodes))
    *nonodes = LONG_MAX;
}

void initname(FILE* f, long i, char* name) {
  boolean tabbed = 0;
  for (long j = 0; j < NMLNGTH; j++) {
    if (eoff(f) || eoln(f))
      throw vornix::InputError(vornix::format(
          "\n\nERROR: end-of-line or end-of-file"
          " in the middle of species name for species %ld\n\n",
          i + 1));
    if (tabbed) {  // a tab ended the name: the rest of the field is blank
      name[j] = ' ';
      continue;
    }
    char ch = gettc(f);
    name[j] = ch;
    if (forbiddenname(ch))
      throw vornix::InputError(vornix::format(
          "\nERROR: Species name may not contain characters ( ) : ; , [ ] \n"
          "       In the name of species number %ld at position number %ld\n"
          "       there is character %c\n\n",
          i + 1, j + 1, ch));
    if (ch == '\t') {
      name[j] = ' ';
      tabbed = 1;
    }
  }
}

void headings(FILE* out, long chars, const char* letters1,
              const char* letters2) {
  // Beyond 59 characters the width is at its limit anyway; the early cut
  // keeps the sum below from overflowing on an absurd count.
  long j = chars > 100 ? 37 : (chars + (chars - 1) / 10) / 2 + 5;
  if (j <= 8) j = 9;
  if (j > 37) j = 37;
  fprintf(out, "\nName");
  for (long i = 0; i < j; i++) putc(' ', out);
  fprintf(out, "%s\n", letters1);
  fprintf(out, "----");
  for (long i = 0; i < j; i++) putc(' ', out);
  fprintf(out, "%s\n\n", letters2);
}
