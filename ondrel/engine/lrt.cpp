/*
 * Brackets the final chain: F and the log-determinants are set before it, and the statistic is
 * formed from its sums afterwards.
 */
#include "ondrel/engine/lrt.h"

#include <cmath>

namespace ondrel {

void prepare_test(LrtSums& t, Matrix M1, Matrix M0) {
  const long c = M1.n();
  // logdet inverts in place.
  t.logdet1 = logdet(M1.rows(), c);
  t.logdet0 = logdet(M0.rows(), c);
  // Must follow both logdet calls, since F needs the inverses they leave.
  for (long i = 0; i < c; i++)
    for (long j = 0; j < c; j++) t.F[i][j] = M1[i][j] - M0[i][j];
}

TestResult finish_test(const LrtSums& t, long species,
                       const std::vector<long>& sets) {
  // The last two terms are the log of the mean of sumlrt per step.
  const double loglr = (species - 1) * (-0.5) * (t.logdet1 - t.logdet0) +
                       std::log(t.sumlrt) - std::log((double)t.sumsteps);
  TestResult r;
  const long c = static_cast<long>(sets.size());
  for (long i = 0; i < c; i++) {
    if (sets[i] == 0) r.set1.push_back(i + 1);
    if (sets[i] == 1) r.set2.push_back(i + 1);
  }
  // One per cross-set pair: sets 0, 0, 1 add 2, for (0,2) and (1,2).
  for (long i = 0; i < c; i++)
    for (long j = i + 1; j < c; j++)
      if (sets[i] != sets[j]) r.df++;
  r.statistic = 2 * loglr;
  return r;
}

}  // namespace ondrel
