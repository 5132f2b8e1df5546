#include "ondrel/out/progress.h"

#include <cmath>
#include <cstdio>

namespace ondrel {

namespace {

void printspaces(long b) {
  for (long i = 0; i < b; i++) putchar(' ');
}

}  // namespace

void ProgressTable::pass_started(bool constrained, long burnin) {
  // With the test the final chain is longer, and its count of sweeps takes
  // more digits: the columns move right by the difference.
  long b = 0;
  if (st_.testing)
    b = static_cast<long>(log(static_cast<double>(st_.fsteps) / st_.steps) /
                          log(10.0));
  if (!constrained)
    printf("\nMarkov chain Monte Carlo (MCMC) estimation of covariances:\n\n");
  else
    printf("\nMCMC estimation of constrained covariances:\n\n");
  printf("                                                 Acceptance    Norm of change\n");
  if (st_.cycles > 9)
    printf("Chains (%2ld)", st_.cycles);
  else
    printf("Chains (%1ld) ", st_.cycles);
  printf("                                        rate        in transform\n");
  printf("------");
  printspaces(b);
  printf("                                           ----------    --------------\n");
  fflush(stdout);
  printf("\nBurn-in: %ld updates\n", burnin);
}

void ProgressTable::chain_started(long chain, long sweeps, bool is_final_chain) {
  printf("Chain %ld: %ld updates ", chain, sweeps);
  if (chain <= 9) putchar(' ');
  if (st_.testing && !is_final_chain)
    printspaces(static_cast<long>(
        0.01 + log(static_cast<double>(st_.fsteps) / st_.steps) / log(10.0)));
  fflush(stdout);
  // A chain shorter than 25 sweeps shows one dot per sweep.
  every_ = sweeps / 25;
  if (every_ == 0) every_ = 1;
}

void ProgressTable::sweep_started(long t, long) {
  if (t % every_ == 0) putchar('.');
  fflush(stdout);
}

void ProgressTable::chain_sampled(double acceptance) {
  if (st_.discrete)
    printf("  %5.4f ", acceptance);
  else
    printf("  1.0000 ");
}

void ProgressTable::chain_finished(const ChainRecord& rec) {
  printf("        %f\n", rec.norm);
}

}  // namespace ondrel
