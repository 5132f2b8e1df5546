// The likelihood ratio test of independence of the two character sets.
#include <cmath>
#include <cstdio>

#include "ondrel/ondrel.h"
#include "ondrel/out/results.h"

namespace ondrel {

namespace {

const char* const nonfinitelrt =
    "\nWARNING: the test statistic is not finite (the estimates or the"
    " sampled likelihood ratios are unusable); this test cannot be used.\n\n";

}  // namespace

// Before the final chain of the constrained pass: inverts the unconstrained
// and the constrained covariance matrices, keeps their log-determinants and
// forms FF, the matrix of the quadratic form that the sampler sums.
void inversesandlogdets() {
  logdetMM1 = logdet(MM1);
  logdetMM0 = logdet(MM0);
  for (long i = 0; i < chars; i++)
    for (long j = 0; j < chars; j++)
      FF[i][j] = MM1[i][j] - MM0[i][j];
}

// After the constrained report: twice the log likelihood ratio of the
// unconstrained to the constrained model, with its degrees of freedom, the
// covariances that the constraint holds at zero.
void lrttest() {
  double loglr = (spp - 1) * (-0.5) * (logdetMM1 - logdetMM0) +
                 std::log(sumlrt) - std::log((double)sumsteps);

  fprintf(outfile, "\n Likelihood Ratio Test:\n\n");
  fprintf(outfile,
          "   Testing whether these sets of characters evolve independently\n\n");
  fprintf(outfile, "    Set          consists of characters:\n");
  fprintf(outfile, "   -----         -----------------------\n");
  fprintf(outfile, "     1           ");
  for (long i = 0; i < chars; i++)
    if (weightarray[i] == 0)
      fprintf(outfile, " %3ld", i + 1);
  fprintf(outfile, "\n");
  fprintf(outfile, "     2           ");
  for (long i = 0; i < chars; i++)
    if (weightarray[i] == 1)
      fprintf(outfile, " %3ld", i + 1);

  long df = 0;
  for (long i = 0; i < chars; i++)
    for (long j = i + 1; j < chars; j++)
      if (weightarray[i] != weightarray[j])
        df++;
  double statistic = 2 * loglr;
  fprintf(outfile, "\n\n   2 times log Likelihood Ratio = %lf", statistic);
  fprintf(outfile, ",  df = %ld\n\n", df);

  if (!std::isfinite(statistic)) {
    fprintf(outfile, "%s", nonfinitelrt);
    printf("%s", nonfinitelrt);
    fflush(stdout);
  }
  if (recording) recordtest(statistic, df);
}

}  // namespace ondrel
