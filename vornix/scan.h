// Character-level scanning of input files and species names.  Bad or
// missing content throws vornix::InputError with the message to show.
#pragma once

#include "vornix/types.h"

extern long spp;      // number of species of the current data set
extern naym* nayme;   // species names, entry s for species s + 1

boolean eoln(FILE* f);
boolean eoff(FILE* f);
void scan_eoln(FILE* f);
// The next character, a line end of any style as '\n'; the end of the file
// throws vornix::end_of_file().
char gettc(FILE* f);
// Reads the counts line of a character set from infile.
void inputnumbers(long* spp, long* chars, long* nonodes, long n);
// Reads the name field of species i + 1 from infile into nayme[i].
void initname(long i);
// The two heading lines above the discrete data echo, to outfile.
void headings(long chars, const char* letters1, const char* letters2);
