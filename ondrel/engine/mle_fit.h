// The maximum-likelihood fit of a case by the corrected Monte Carlo EM
// iteration: short chains of the sampler at the current matrix, the M-step
// under unit liability variances (and, for the independence model, zero
// covariances between the two character sets), an acceleration that keeps
// the matrix positive definite, and an average over the chains once the
// limit is reached.  It stops when the estimated distance from the limit and
// the Monte Carlo error are small enough, or when its sweeps run out.
//
// It draws from the stream it is given (never the single stream of a run's
// estimation passes), so it can follow those passes without changing them.
#pragma once

#include <limits>
#include <vector>

#include "ondrel/engine/result.h"
#include "ondrel/math/mle.h"
#include "ondrel/math/thresholds.h"
#include "ondrel/math/matrix.h"
#include "ondrel/engine/case.h"
#include "ondrel/model/case_input.h"

namespace ondrel {

struct FitOptions {
  double tolerance = 0.01;      // on correlations
  long max_sweeps = 2000000;    // in all, over every chain of the fit
  long chain_sweeps = 1000;     // of a chain at the start; grows when the
                                // Monte Carlo noise dominates the step
  long burnin = 200;            // sweeps after each change of the matrix
  bool independent = false;     // the sets of input.sets are independent
  // The thresholds to start from (empty: starting_thresholds).
  mle::Thresholds start_thresholds;
};

struct FitResult {
  Matrix covariance;            // the estimate (liability variances 1)
  mle::Thresholds thresholds;   // of every discrete character, 0 first
  bool converged = false;       // distance and Monte Carlo error below tolerance
  double distance = 0.0;        // estimated largest distance of a correlation
                                // from the limit of the iteration
  double rate = 0.0;            // estimated rate of the iteration per chain
  double mc_error = 0.0;        // largest Monte Carlo standard error of a
                                // correlation
  long sweeps = 0;              // sweeps used
  long chains = 0;              // chains used
  long last_chain = 0;          // sweeps of the last chain
  // When the fit ends on the target of a round (see mle_fit.cpp): Louis'
  // information averaged over the chains whose iterates lie near the
  // estimate (free parameters; information_sweeps > 0), and the Monte
  // Carlo covariance of the estimate, as the fit claims it.
  Matrix information, mc_covariance;
  long information_sweeps = 0;
  // The largest relative Monte Carlo error of a standard error from that
  // information (infinite when not known).
  double se_error = std::numeric_limits<double>::infinity();
  // The sweeps of information the standard errors need for their 95%
  // intervals' bounds to be as sure as the estimate (the largest long
  // when not known).
  long errors_need = std::numeric_limits<long>::max();
  // Fitted exactly, with no chains (continuous characters with missing
  // measurements, exact_fit.h): `information` is the observed information
  // at the estimate, and root_mean the root's posterior mean there.
  bool exact = false;
  std::vector<double> root_mean;
};

// The parameters of a case's fit: the free entries of the matrix and the
// free thresholds of its characters of more than two states (with the
// tips observed in each state).
mle::Model fit_model(const CaseInput& input, bool independent);

// Fits the case from `start` (for example the final matrix of an estimation
// pass).  Every chain is told to the observers as a ChainRecord.  With
// continuous characters only and missing measurements, the exact fit
// instead (exact_fit.h), with no chains.
template <class Rng>
FitResult fit_mle(const CaseInput& input, const Matrix& start, Rng& rng,
                  const FitOptions& options, const Observers& observers);

// Standard errors and intervals at the fixed matrix `r` (liability
// variances 1; for the independence model masked entries 0): Louis'
// information from one chain of `sweeps` sweeps at r after `burnin`
// sweeps, and the Monte Carlo errors of the estimate from the chain's batch
// means (see mle::estimate).  With `root_mean`, also the mean over the
// chain's sweeps of the root's values in the characters' coordinates (the
// posterior mean of the root at r); the chain draws the same numbers either
// way.
// The thresholds of the discrete characters are those given (empty: the
// starting ones).
template <class Rng>
mle::Estimates fit_errors(const CaseInput& input, const Matrix& r, bool independent,
                          long burnin, long sweeps, Rng& rng,
                          std::vector<double>* root_mean = nullptr,
                          const mle::Thresholds& thresholds = {});

// Standard errors and intervals at the estimate of `fit`: where the fit
// ended on a round's target, its chains count (their information, and the
// estimate's Monte Carlo errors from the fit), and a chain at the estimate
// adds what the errors need beyond them (fit.errors_need), at most what
// tops them up to `sweeps` (at least kRootSweeps with `root_mean`, whose
// mean it gives); else fit_errors with a chain of `sweeps`.  The sweeps
// counted into `used`.
template <class Rng>
mle::Estimates fitted_errors(const CaseInput& input, const FitResult& fit, bool independent,
                             long burnin, long sweeps, Rng& rng, std::vector<double>* root_mean,
                             long& used);
constexpr long kRootSweeps = 2000;

}  // namespace ondrel
