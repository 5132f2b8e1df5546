// The convergence diagnostic of a pass of the fixed count of chains: from
// the estimates after each chain, how far the correlations may still be
// from the limit of the iteration, and the rate at which the distance
// shrinks per chain.
//
// Model.  Near its limit the iteration moves linearly, x_{k+1} - x* =
// J (x_k - x*) + e_{k+1}: the correlations x after chain k approach the
// limit x* along several modes at once, each shrinking by its own rate per
// chain, and each chain adds Monte Carlo noise e that the next chains pass
// on.  The fast modes die out first, so the rate the chains show rises as
// they go on towards the slowest one, and an extrapolation of the early
// chains' rate falls short of the distance left.
//
// Estimate.  The steps d_k = x_k - x_{k-1} of the last half of the chains
// (h of them, at least 4) are taken as vectors over the correlations.  The
// noise of a step, per correlation, is judged from the steps' own changes
// (the mean square of d_k - d_{k-1}, halved), and summed over the
// correlations, s2.  The first half of the window's steps (n_e of them)
// and its second half (n_l) have the energies T_e and T_l (sums of squares
// over steps and correlations); their systematic parts are T_e - n_e s2
// and, as an upper bound allowing for the noise, T_l - n_l s2 +
// 2 sqrt(2 n_l) s2 (the noise's energy has the standard deviation
// sqrt(2 n) s2).  Unless the first half stands out of the noise (T_e above
// n_e s2 + 4 sqrt(2 n_e) s2), the steps are noise and the distance is the
// noise's (below).  Else the rate is
//
//     lambda = (systematic T_l / systematic T_e)^(1 / h),
//
// an upper bound, and the distance left after the last chain is f times
// the sum of the remaining steps of a geometric series whose step is the
// late half's root-mean-square step delta, f delta lambda / (1 - lambda),
// plus twice the noise the iterate itself carries at that rate,
// 2 sqrt(max_j s2_j / (1 - lambda^2)); f = 1.5 allows for modes slower
// than the window shows.  Without a trend the distance is the noise's,
// per correlation |x_last - mean| + 5 se(mean) over the last half's
// iterates, the standard error of the mean from their spread and lag-1
// autocorrelation.  A rate that the window cannot tell from 1 (0.999 or
// more) gives the bound below.  Two windows are judged, the last half of
// the steps and all of them (at most 40), and the larger distance counts:
// with a slow rate and noisy chains the late half alone can look flat.
//
// Calibration.  On long runs of simulated data sets (the limit from the
// long run's last chains) the distance after 10 to 250 chains was at least
// the actual one in all but a few cases at the change from a trend to
// noise, and there within a factor 1.3 (bench/plain_distance.py).
//
// Bounds.  A correlation lies in [-1, 1], so the distance is at most
// 1 + |x_last| for every correlation, never more than 2; where the late
// steps clearly move one way (their sum more than 3 standard deviations
// of its noise) the limit lies that way, and the distance is at most the
// one to that end of [-1, 1].  Fewer than 8
// chains: not known (infinite), never converged.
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
