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

// ---- Model state --------------------------------------------------------
extern matrix AA, BB, CC, FF, MM, MM0, MM1, eigvecs;
extern double *xx, *zz, *liabvars, *sumnumerator, *eig;
extern long *eigorder, *weightarray;
extern double sumdenominator;
// Counters that can pass 2^31 in long chains of big trees are 64-bit in
// both builds.
extern long long proposed, accepted;
extern long nbranches;
extern boolean lasttime, nexttolasttime, nullchains, firstquad;
extern double sumloglrt, sumlrt;
extern long long sumsteps;
extern double logdetMM0, logdetMM1;

// Byte count of n items of size bytes for mymalloc; an absurd count gives
// LONG_MAX, which the allocator refuses, rather than a wrapped small block.
long blockbytes(long n, long size);
void allocthings();
void freethings();
void inittransforms();
// Starting liability for an observed state '0', '1' or '?'.
double startliability(char state);
void initliabilities(node* p);
void initcovariances();
void zerocovariances();

// ---- Sampler, chains, schedule, test -------------------------------------
void updateliabilities(node* p);
void updatequadratic(node* p, boolean negative, boolean furstquad);
void updatequadbranch(node* p, boolean negative);
void iterateliabilities(long timesteps, boolean estimatenewcovs);
void updatecovariances(node* p);
void correcttransform(boolean nullchains);
void domcmc();
void inversesandlogdets();
void lrttest();

// ---- Matrix algebra -----------------------------------------------------
void cholesky(double** m);
void invert(double** m);
double logdet(double** m);
void qreigen(double** prob, long n);
void tridiag(double** a, long n, double accuracy);
void shiftqr(double** a, long n, double accuracy);
void givens(double** a, long i, long j, long n, double ctheta, double stheta,
            boolean left);
void coeffs(double x, double y, double* c, double* s, double accuracy);

// ---- Report -------------------------------------------------------------
void reportall(boolean constrained);
void reportmatrix(matrix QQ);

}  // namespace ondrel
