// Engine state: the transform, the covariance matrices, the scratch vectors
// and counters shared by the sampler, the chains, the test and the report;
// their allocation and the starting values of a pass.
#include <climits>
#include <cstdlib>

#include "ondrel/engine/kernel.h"
#include "ondrel/ondrel.h"

namespace ondrel {

matrix AA, BB, CC, FF, MM, MM0, MM1, eigvecs;
double *xx, *zz, *liabvars, *sumnumerator, *eig;
long *eigorder, *weightarray;
double sumdenominator;
long long proposed, accepted;
long nbranches;
boolean lasttime, nexttolasttime, nullchains, firstquad;
double sumloglrt, sumlrt;
long long sumsteps;
double logdetMM0, logdetMM1;

static matrix newmatrix(long n) {
  matrix m = static_cast<matrix>(mymalloc(blockbytes(n, sizeof(double*))));
  for (long i = 0; i < n; i++)
    m[i] = static_cast<double*>(mymalloc(blockbytes(n, sizeof(double))));
  return m;
}

static double* newvector(long n) {
  return static_cast<double*>(mymalloc(blockbytes(n, sizeof(double))));
}

void allocthings() {
  xx = newvector(chars);
  zz = newvector(chars);
  AA = newmatrix(chars);
  BB = newmatrix(chars);
  CC = newmatrix(chars);
  FF = newmatrix(chars);
  MM = newmatrix(chars);
  MM0 = newmatrix(chars);
  MM1 = newmatrix(chars);
  liabvars = newvector(chars);
  eigvecs = newmatrix(chars);
  eig = newvector(chars);
  eigorder = static_cast<long*>(mymalloc(blockbytes(chars, sizeof(long))));
  weightarray = static_cast<long*>(mymalloc(blockbytes(chars, sizeof(long))));
  nonodes = 2 * spp - 1;
  alloctree(&curtree.nodep, nonodes);
  setuptree(&curtree, nonodes);
  allocview(&curtree, nonodes, chars);
}

void freethings() {
  if (discrete && yy != nullptr) {
    for (long i = 0; i < spp; i++) free(yy[i]);
    free(yy);
    yy = nullptr;
  }
  if (curtree.nodep != nullptr) {
    freeview(&curtree, 2 * spp - 1);
    freetree(&curtree.nodep, 2 * spp - 1);
    curtree.nodep = nullptr;
  }
  release_kernel();
}

void inittransforms() {
  for (long i = 0; i < chars; i++) {
    for (long j = 0; j < chars; j++) AA[i][j] = 0.0;
    AA[i][i] = 1.0;
  }
}

// 0.79788456 is the mean of a standard normal deviate restricted to one
// sign: the start of a liability whose state is observed.
double startliability(char state) {
  switch (state) {
    case '0': return -0.79788456;
    case '1': return 0.79788456;
    default: return 0.0;
  }
}

// Starting values: observed states at the tips (the mean of a standard normal
// restricted to the observed sign for a liability), and at every fork the
// mean of its children weighted by the inverse branch lengths.
void initliabilities(node* p) {
  cont_node* pc = as_cont(p);
  if (p->tip) {
    long s = p->index - 1;
    for (long k = 0; k < chars2; k++)
      pc->view[chars1 + k] = startliability(yy[s][k]);
    for (long i = 0; i < chars1; i++) pc->view[i] = x[s][i];
    return;
  }
  for (node* q = p->next; q != p; q = q->next) initliabilities(q->back);
  for (long i = 0; i < chars; i++) sumnumerator[i] = 0.0;
  sumdenominator = 0.0;
  for (node* q = p->next; q != p; q = q->next) {
    double w = (q->v <= 0.0) ? 1e9 : 1.0 / q->v;
    double* cv = as_cont(q->back)->view;
    for (long i = 0; i < chars; i++) sumnumerator[i] += w * cv[i];
    sumdenominator += w;
  }
  for (long i = 0; i < chars; i++)
    pc->view[i] = sumnumerator[i] / sumdenominator;
  for (node* q = p->next; q != p; q = q->next)
    for (long i = 0; i < chars; i++) as_cont(q)->view[i] = pc->view[i];
}

void initcovariances() {
  for (long i = 0; i < chars; i++)
    for (long j = 0; j < chars; j++) CC[i][j] = 0.0;
}

void zerocovariances() { initcovariances(); }

}  // namespace ondrel
