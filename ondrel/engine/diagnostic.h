// The convergence diagnostic of a pass of the default iteration: from the
// estimates after each chain, the estimated largest distance of a
// correlation from the limit of the iteration and the rate at which the
// distance shrinks per chain (see mle::diagnose_correlations).
#pragma once

#include <vector>

#include "ondrel/engine/result.h"
#include "ondrel/math/matrix.h"

namespace ondrel {

// The distance above which a pass counts as not converged.
constexpr double kConvergenceTolerance = 0.01;

PassConvergence diagnose_chains(const std::vector<Matrix>& covariances,
                                double tolerance = kConvergenceTolerance);

}  // namespace ondrel
