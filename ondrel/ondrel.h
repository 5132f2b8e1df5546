// The program unit: run control, the data-set reader, the tree-reading entry,
// the liability estimation engine, matrix algebra and the report.
//
// All state is module-level and lives for the whole run.
#pragma once

#include "cont/cont.h"
#include "vornix/vornix.h"

namespace ondrel {

constexpr const char* VERSION = "3.7a";

// ---- Run settings -------------------------------------------------------
extern boolean discrete, continuous;
extern long burnin, cycles, steps, fsteps;
extern double stepsize;
extern boolean testing;
extern boolean multrees, muldata, cross, treeswithin, datawithin;
extern long numtrees, ndatas;

// The combinations of the case-schedule flags, in the order menu key M moves
// through them: the menu's text, the name of the command-line value, flags.
struct schedulerow {
  const char* text;
  const char* name;
  boolean multrees, muldata, cross, treeswithin, datawithin;
};
constexpr int nschedules = 7;
extern const schedulerow schedulerows[nschedules];
extern boolean printdata, progress;

// ---- Run loop -----------------------------------------------------------
extern char infilename[FNMLNGTH], outfilename[FNMLNGTH], intreename[FNMLNGTH],
    weightfilename[FNMLNGTH];
extern long ith, jth, kth, ithwas, jthwas;
extern boolean firsttree;

// The whole run; returns the exit status of a complete run (0).
int ondrel_run(int argc, char** argv);
void doinit();
void getoptions();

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
