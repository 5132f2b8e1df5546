// The program unit: run control, the data-set reader, the tree-reading entry,
// the liability estimation engine, matrix algebra and the report.
//
// All state is module-level and lives for the whole run.
#pragma once

#include "cont/cont.h"
#include "vornix/vornix.h"

namespace ondrel {

// ---- Run loop -----------------------------------------------------------
// Transitional: what the data reader still reads from module level (the
// kinds of characters, the echo, the number of the data set being read);
// the run loop sets them from its settings before every data set.
extern boolean discrete, continuous, printdata;
extern long ith, jth;
extern boolean firsttree;

// The whole run; returns the exit status of a complete run (0).
class Cluster;
int ondrel_run(int argc, char** argv, Cluster& cluster);

// ---- Character data -----------------------------------------------------
extern long spp1, chars1, chars2, chars;
extern long sppwas, chars1was, chars2was;
extern long nonodes;
extern double** x;    // x[s][c]: continuous character c + 1 of species s + 1
extern sequence yy;   // yy[s][d]: symbol of discrete character d + 1
extern char thisname[MAXNCH];

void readdata();
// Puts the data-set state back to before the first data set of a run (the
// arrays are forgotten, not released: their owner releases them).
void forgetdata();
void readcontinuousdata();
void readdiscretedata();
void getthisname();

// ---- Tree ---------------------------------------------------------------
extern tree curtree;
extern node* root;
extern node* grbg;
extern boolean goteof, haslengths;
extern long nextnode;

void readthetree();
void initondrelnode(node** p, node** grbg, node* q, long len, long nodei,
                    long* ntips, long* parens, initops whichinit,
                    pointarray treenode, pointarray nodep, char* str, char* ch,
                    FILE* intree);

// ---- Storage of a run ----------------------------------------------------
// Byte count of n items of size bytes for mymalloc; an absurd count gives
// LONG_MAX, which the allocator refuses, rather than a wrapped small block.
long blockbytes(long n, long size);
// The tree records of the species and forks, made by the first data set.
void allocthings();
void freethings();

}  // namespace ondrel
