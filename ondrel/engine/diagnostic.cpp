/*
 * Copies the covariance estimates of successive chains into the matrix type of the likelihood
 * code, has their convergence diagnosed there, and judges the resulting distance against the
 * tolerance.
 */
#include "ondrel/engine/diagnostic.h"

#include <cmath>
#include <limits>

#include "ondrel/math/mle_converge.h"

namespace ondrel {

PassConvergence diagnose_chains(const std::vector<Matrix>& covariances,
                                double tolerance) {
  std::vector<mle::Matrix> iterates;
  iterates.reserve(covariances.size());
  for (const Matrix& m : covariances) {
    const std::size_t n = static_cast<std::size_t>(m.n());
    mle::Matrix r(n);
    for (std::size_t i = 0; i < n; i++)
      for (std::size_t j = 0; j < n; j++)
        r(i, j) = m[static_cast<long>(i)][static_cast<long>(j)];
    iterates.push_back(r);
  }
  const mle::Convergence c = mle::diagnose_correlations(iterates, tolerance);
  PassConvergence out;
  out.known = c.known;
  out.tolerance = tolerance;
  // An unknown distance becomes infinity, so it cannot be mistaken for a small one.
  out.distance = c.known ? c.distance : std::numeric_limits<double>::infinity();
  // A distance equal to the tolerance passes, 0.01 at the default; an infinite one fails even if
  // the tolerance is infinite.
  out.converged = c.known && std::isfinite(c.distance) && c.distance <= tolerance;
  out.rate = c.rate;
  // No error is estimated here, and NaN keeps that distinct from an error of zero.
  out.mc_error = std::numeric_limits<double>::quiet_NaN();
  return out;
}

}  // namespace ondrel
