// Console input: whole lines, one-letter answers, file names, retry limit,
// screen clearing by terminal type.
#pragma once

#include "vornix/types.h"


// Reads one line of answers of any length; the text is valid until the next
// call.  Input that ends before a line feed throws vornix::end_of_answers().
char* fgetline(FILE* fp);
void _fgetline_finalize();
// First non-blank character of a line, upper-cased; '\0' for a blank line.
char menu_getchar();
// One line of at most 99 characters, cut at the first CR or LF; the end of
// standard input throws vornix::end_of_answers().
void getstryng(char* fname);
// Counts an attempt; the limit-th attempt throws vornix::DialogueError.
void countup(long* loopcount, long maxcount);
void uppercase(char* ch);
// Clears the screen of a terminal of the type given (IBM PC or ANSI), or
// moves two lines on for a terminal of neither type.
void cleerhome(bool ibmpc, bool ansi);
// IBM PC -> ANSI -> none -> IBM PC.
void initterminal(boolean* ibmpc, boolean* ansi);
