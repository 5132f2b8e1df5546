// Character-level scanning of input files and species names.  Bad or
// missing content throws vornix::InputError with the message to show.
#pragma once

#include "vornix/types.h"

boolean eoln(FILE* f);
boolean eoff(FILE* f);
void scan_eoln(FILE* f);
// The next character, a line end of any style as '\n'; the end of the file
// throws vornix::end_of_file().
char gettc(FILE* f);
// Reads the counts line of a character set from f.
void inputnumbers(FILE* f, long* spp, long* chars, long* nonodes, long n);
// Reads the name field of species i + 1 from f into name[0..NMLNGTH-1]: ten
// characters, or the characters before a tab and blanks after it.
void initname(FILE* f, long i, char* name);
// The two heading lines above the discrete data echo, to out.
void headings(FILE* out, long chars, const char* letters1,
              const char* letters2);
