// Chains of sweeps, the covariance estimate of a chain, the correction of
// the transform after every chain, and the schedule of passes of one case.
#include <cmath>
#include <cstdio>

#include "ondrel/engine/kernel.h"
#include "ondrel/ondrel.h"
#include "ondrel/out/results.h"

namespace ondrel {

static void sweep() {
  if (plainkernel)
    updateliabilities(root);
  else
    kernel_sweep();
}

static void printspaces(long b) {
  for (long i = 0; i < b; i++) putchar(' ');
}

void updatecovariances(node* p) {
  if (p != root) {
    nbranches++;
    if (p->v > 0.0) {
      const double* pv = as_cont(p)->view;
      const double* bv = as_cont(p->back)->view;
      for (long i = 0; i < chars; i++) xx[i] = pv[i] - bv[i];
      for (long i = 0; i < chars; i++)
        for (long j = 0; j < chars; j++)
          CC[i][j] = (xx[i] * xx[j]) / p->v + CC[i][j];
    }
  }
  if (!p->tip)
    for (node* q = p->next; q != p; q = q->next) updatecovariances(q->back);
}

void iterateliabilities(long timesteps, boolean estimatenewcovs) {
  if (estimatenewcovs) initcovariances();
  proposed = 0;
  accepted = 0;
  if (progress) {
    // Pads the shorter chains to line up with the final one, whose sweep count has more digits.
    // With steps 1000 and fsteps 100000 this prints two spaces; the 0.01 keeps a logarithm that
    // comes out just under 2 from being truncated to 1.
    if (testing && !lasttime)
      printspaces(static_cast<long>(
          0.01 + log(static_cast<double>(fsteps) / steps) / log(10.0)));
    fflush(stdout);
  }
  zerocovariances();
  if (lasttime && testing) {
    sumlrt = 0.0;
    firstquad = 1;
  }
  // A chain shorter than 25 sweeps shows one dot per sweep.
  long n = timesteps / 25;
  // Keeps the remainder below from dividing by zero. A chain of 1000 sweeps has n = 40 and shows
  // 25 dots.
  if (n == 0) n = 1;
  if (!plainkernel && estimatenewcovs) kernel_startcovariances();
  for (long t = 0; t < timesteps; t++) {
    if (progress) {
      if (t % n == 0) putchar('.');
      fflush(stdout);
    }
    if (lasttime && nullchains) sumloglrt = 0.0;
    sweep();
    if (lasttime && nullchains && firstquad) {
      sumlrt += exp(sumloglrt);
      sumsteps += 1;
    }
    firstquad = 0;
    if (estimatenewcovs) {
      if (plainkernel) {
        // The walk counts branches as it goes, so the count restarts at each sweep; the divisor
        // after the loop multiplies one sweep's count by timesteps.
        nbranches = 0;
        updatecovariances(root);
      } else {
        nbranches = kernel_branches();
        kernel_covariances();
      }
    }
  }
  if (estimatenewcovs) {
    if (!plainkernel) kernel_endcovariances();
    // The product is formed in 64 bits so that it cannot wrap in the 32-bit
    // build.
    double divisor = static_cast<double>(static_cast<long long>(timesteps) *
                                         static_cast<long long>(nbranches));
    for (long i = 0; i < chars; i++)
      for (long j = 0; j < chars; j++) CC[i][j] = CC[i][j] / divisor;
  }
  if (progress) {
    if (discrete)
      printf("  %5.4f ", static_cast<double>(accepted) / proposed);
    else
      printf("  1.0000 ");
  }
}

// The two re-expressions of a node's values in the transform correction:
// the liabilities divided by the lengths of their transform rows, and the
// values taken through the inverse factor in CC.
static void divideliabilities(double* view) {
  for (long j = chars1; j < chars; j++) view[j] = view[j] / liabvars[j];
}

// The products collect in the shared scratch array xx, since each of them needs the old view
// unchanged.
static void reexpress(double* view) {
  for (long j = 0; j < chars; j++) {
    double s = 0.0;
    for (long k = 0; k < chars; k++) s += CC[j][k] * view[k];
    xx[j] = s;
  }
  for (long j = 0; j < chars; j++) {
    view[j] = xx[j];
    if (j >= chars1) view[j] = view[j] / liabvars[j];
  }
}

// Applies f to every node's values: the node-array entries that hold a
// record, or the flattened tree.
static void foreachnode(void (*f)(double*)) {
  if (!plainkernel) {
    kernel_foreachnode(f);
    return;
  }
  for (long k = 0; k < nonodes; k++)
    if (curtree.nodep[k] != nullptr) f(as_cont(curtree.nodep[k])->view);
}

// Turns the chain's average covariance in CC into the new transform AA and its covariance MM, then
// rewrites the node values to match. CC serves in turn as covariance, Cholesky factor and inverse
// factor, so BB must be formed between cholesky and invert. The parameter hides the global of the
// same name; domcmc passes that global in.
void correcttransform(boolean nullchains) {
  if (nullchains)
    for (long i = 0; i < chars; i++)
      for (long j = 0; j < chars; j++)
        if (weightarray[i] != weightarray[j]) CC[i][j] = 0.0;
  cholesky(CC);
  for (long i = 0; i < chars; i++)
    for (long j = 0; j < chars; j++) {
      double s = 0.0;
      for (long k = 0; k < chars; k++) s += AA[i][k] * CC[k][j];
      BB[i][j] = s;
    }
  // Despite the name, liabvars holds the length of each row, a square root. It must be set before
  // the two passes over the nodes, which divide by it.
  for (long i = chars1; i < chars; i++) {
    double s = 0.0;
    for (long j = 0; j < chars; j++) s += BB[i][j] * BB[i][j];
    liabvars[i] = sqrt(s);
    for (long j = 0; j < chars; j++) BB[i][j] = BB[i][j] / liabvars[i];
  }
  foreachnode(divideliabilities);
  double norm = 0.0;
  for (long i = 0; i < chars; i++)
    for (long j = 0; j < chars; j++)
      norm += (AA[i][j] - BB[i][j]) * (AA[i][j] - BB[i][j]);
  if (norm > 0.0) norm = sqrt(norm);
  if (progress) printf("        %f\n", norm);
  // AA is replaced only after the norm has compared it with BB.
  for (long i = 0; i < chars; i++)
    for (long j = 0; j < chars; j++) AA[i][j] = BB[i][j];
  for (long i = 0; i < chars; i++)
    for (long j = 0; j < chars; j++) {
      double s = 0.0;
      for (long k = 0; k < chars; k++) s += AA[i][k] * AA[j][k];
      MM[i][j] = s;
    }
  invert(CC);
  foreachnode(reexpress);
  if (!plainkernel) kernel_settransform();
  if (testing && lasttime && !nullchains)
    for (long i = 0; i < chars; i++)
      for (long j = 0; j < chars; j++) MM1[i][j] = MM[i][j];
  // MM1 above comes from the last unconstrained chain, but MM0 from the constrained chain before
  // the last, so it is already fixed when the final constrained chain gathers its likelihood
  // terms.
  if (testing && nexttolasttime && nullchains)
    for (long i = 0; i < chars; i++)
      for (long j = 0; j < chars; j++) MM0[i][j] = MM[i][j];
  if (recording) recordchain(norm);
}

void domcmc() {
  nullchains = 0;
  long b = 0;
  if (progress && testing)
    b = static_cast<long>(log(static_cast<double>(fsteps) / steps) /
                          log(10.0));
  // Runs once, or twice with testing: the first round is unconstrained, then nullchains is set and
  // the whole schedule repeats from a fresh transform and burn-in.
  for (boolean firstpass = 1;; firstpass = 0) {
    lasttime = 0;
    nexttolasttime = 0;
    if (progress) {
      if (!nullchains)
        printf("\nMarkov chain Monte Carlo (MCMC) estimation of covariances:\n\n");
      else
        printf("\nMCMC estimation of constrained covariances:\n\n");
      printf("                                                 Acceptance    Norm of change\n");
      if (cycles > 9)
        printf("Chains (%2ld)", cycles);
      else
        printf("Chains (%1ld) ", cycles);
      printf("                                        rate        in transform\n");
      printf("------");
      printspaces(b);
      printf("                                           ----------    --------------\n");
      fflush(stdout);
      printf("\nBurn-in: %ld updates\n", burnin);
    }
    inittransforms();
    if (firstpass && kth == 1 && sumnumerator == nullptr)
      sumnumerator = static_cast<double*>(
          mymalloc(blockbytes(chars, sizeof(double))));
    // The flattened tree has to be built before values and transform can be put into it.
    if (plainkernel) {
      initliabilities(root);
    } else {
      build_kernel();
      kernel_initliabilities();
      kernel_settransform();
    }
    for (long i = 0; i < burnin; i++) sweep();
    for (long i = 1; i <= cycles; i++) {
      // These flags are globals that iterateliabilities and correcttransform read, so they are set
      // before either is called.
      lasttime = (i == cycles);
      nexttolasttime = (i == cycles - 1);
      long n = (testing && lasttime) ? fsteps : steps;
      if (progress) {
        printf("Chain %ld: %ld updates ", i, n);
        if (i <= 9) putchar(' ');
      }
      sumsteps = 0;
      iterateliabilities(n, 1);
      correcttransform(nullchains);
      // Follows correcttransform because that call has just stored MM0 for this chain.
      if (testing && nexttolasttime && nullchains) inversesandlogdets();
    }
    reportall(nullchains);
    if (firstpass && testing)
      nullchains = 1;
    else
      break;
  }
  // Comes after both rounds, when MM1 and MM0 have had their turn to be stored.
  if (testing) lrttest();
}

}  // namespace ondrel
