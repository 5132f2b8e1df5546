#include "ondrel/engine/diagnostic.h"

#include <cmath>
#include <limits>

#include "ondrel/math/mle_converge.h"

namespace ondrel {

PassConvergence diagnose_chains(const std::vector<Matrix>& covariances,
                                double tolerance) {
  const mle::Convergence c = mle::diagnose_correlations(covariances, tolerance);
  PassConvergence out;
  out.known = c.known;
  out.tolerance = tolerance;
  out.distance = c.known ? c.distance : std::numeric_limits<double>::infinity();
  out.converged = c.known && std::isfinite(c.distance) && c.distance <= tolerance;
  out.rate = c.rate;
  out.mc_error = std::numeric_limits<double>::quiet_NaN();
  return out;
}

}  // namespace ondrel
