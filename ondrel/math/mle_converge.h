// How far the Monte Carlo EM still is from its limit, judged from its last
// iterates.
//
// Model.  Near its fixed point EM moves linearly, so each tracked quantity
// (a correlation of R) behaves as
//
//     r_k = r* + a lambda^k + e_k,
//
// with lambda in (0, 1) the rate (the distance to the limit shrinks by
// lambda per chain), shared by all quantities since the slowest direction
// of the iteration dominates all of them, and e_k the Monte Carlo noise of
// an iterate, of standard deviation sigma.  The last iterate's systematic
// distance from the limit is |a| lambda^m = lambda / (1 - lambda) times the
// last systematic step |a| lambda^(m-1) (1 - lambda).
//
// Estimation.  A window is the last L iterates (k = 0..L-1 within it):
//  * for each lambda on a grid (0.01, 0.02, ..., 0.99, 0.991, ..., 0.999)
//    and each series j, least squares of r_k = c_j + b_j lambda^k gives the
//    residual sum RSS_j(lambda) and the distance d_j(lambda) =
//    |b_j| lambda^(L-1) of the last iterate from the fitted limit c_j;
//  * the series are pooled with weights 1 / s_j^2, s_j^2 = mean squared
//    second difference / 6 (the noise variance when the noise dominates,
//    a scale otherwise): C(lambda) = sum_j RSS_j(lambda) / s_j^2;
//  * lambda-hat minimises C; phi = C_min / (J (L - 2)) is the residual
//    scale (J series);
//  * the trend is significant when (C_const - C_min) / phi exceeds what
//    pure noise gives, C_const being the weighted sum of squares about each
//    series' mean (no trend).  Under noise alone that ratio is about
//    chi-square with J degrees of freedom (+1 for choosing lambda); the
//    threshold is (J + 2 + 5 sqrt(2 J + 2)) (1 + 10 / (J (L - 2))), some
//    five standard deviations above, widened for the few degrees of freedom
//    of phi in short windows;
//  * with a trend the rate is not known exactly, so the window's distance
//    of series j is the largest d_j(lambda) over every lambda whose C is
//    within 6.63 phi of the minimum (a 99% profile interval): a rate that
//    the window cannot tell from 1 gives a large distance, not a claim;
//  * without a trend the window adds nothing beyond the noise.
// Windows of W = min(m, window), 2W, 4W, ... iterates are analysed (as
// long as there are that many, up to `longest`) and the largest distance
// counts: a slow rate whose steps drown in the noise of a short window
// still shows its curvature in a long one.  The noise sigma_j of an iterate is judged on
// the shortest window: sqrt(RSS_j(lambda-hat) / (W - 2)) with a trend,
// else the standard deviation of the window about its mean; the distance
// of series j is at least sigma_j.  When no window shows a trend (steps
// dominated by noise) the distance is therefore the noise level, not an
// extrapolation of noise; the rate is then unknown (NaN).  The result is
// the largest distance over the series; converged means a known distance
// at most tol.  Fewer than `min_iterates` iterates give an unknown
// (infinite) distance, never convergence.
//
// Limits.  A trend below the noise of every window can leave the last
// iterate up to about twice the noise from the limit when the rate is
// near 1, so tol should be several times the noise level.  The real
// iteration passes each chain's noise on to the next chains (it decays at
// the rate too), which looks like a slow trend: that errs towards "not
// converged".
#pragma once

#include <cstddef>
#include <vector>

#include "ondrel/math/matrix.h"

namespace ondrel {
namespace mle {

struct ConvergenceOptions {
  std::size_t window = 30;       // W: the shortest window, in iterates
  std::size_t min_iterates = 8;  // fewer: unknown (at least 5)
  std::size_t longest = 960;     // no window longer than this
};

struct Convergence {
  bool known = false;            // enough iterates to judge
  bool converged = false;        // known and distance <= tol
  bool noise_dominated = false;  // no trend in the shortest window
  double distance = 0.0;         // of the last iterate from the limit (largest)
  double rate = 0.0;             // lambda-hat of the longest window with a trend; else NaN
  double noise = 0.0;            // sd of an iterate's noise (largest)
  double step_noise = 0.0;       // sd of the noise of a step, sqrt(2) noise
  std::size_t worst = 0;         // the series with the largest distance
};

// `series[j]` holds the iterates of quantity j in order; all of equal
// length.  Series constant over the window count as converged.
Convergence diagnose(const std::vector<std::vector<double>>& series, double tol,
                     const ConvergenceOptions& options = ConvergenceOptions());

// The same for the correlations R_ij / sqrt(R_ii R_jj), i > j, of a
// sequence of matrices; `worst` is then the index of the pair in
// lower-triangle order without the diagonal ((1,0), (2,0), (2,1), ...).
Convergence diagnose_correlations(const std::vector<Matrix>& iterates, double tol,
                                  const ConvergenceOptions& options = ConvergenceOptions());

}  // namespace mle
}  // namespace ondrel
