// Newick tree reader of the shared library.  The parser reports each step
// to a callback of the calling program, which decides which records to take
// and where lengths go.
#pragma once

#include "vornix/nodes.h"

enum initops {
  bottom = 0,      // start of a fork: its first record is needed
  nonbottom = 1,   // a further record of the fork is needed
  hslength = 2,    // a branch of the fork has been read
  tip = 3,         // a leaf name has been read
  iter = 4,        // an element is complete and joined to its parent
  length = 5,      // a ':' follows: read the branch length
  hsnolength = 6,  // the element has no length
  treewt = 7,      // the element is followed by '['
  unittrwt = 8     // the element is followed by ';'
};

typedef void (*initptr)(node** p, node** grbg, node* q, long len, long nodei,
                        long* ntips, long* parens, initops whichinit,
                        pointarray treenode, pointarray nodep, char* str,
                        char* ch, FILE* intree);

// Next non-blank character, crossing line ends; keeps the parenthesis balance.
void getch(char* c, long* parens, FILE* treefile);
long take_name_from_tree(char* ch, char* str, FILE* intree);
void match_names_to_data(const char* str, pointarray treenode, node** p,
                         long spp);
void processlength(double* valyew, double* divisor, char* ch,
                   boolean* lengthIsNegative, FILE* intree, long* parens);
void addelement(node** p, node* q, char* ch, long* parens, FILE* treefile,
                pointarray treenode, boolean* goteof, boolean* first,
                pointarray nodep, long* nextnode, long* ntips,
                boolean* haslengths, node** grbg, initptr initnode,
                boolean unifok, long maxnodes);
void treeread(FILE* treefile, node** root, pointarray treenode,
              boolean* goteof, boolean* first, pointarray nodep,
              long* nextnode, boolean* haslengths, node** grbg,
              initptr initnode, boolean unifok, long maxnodes);
