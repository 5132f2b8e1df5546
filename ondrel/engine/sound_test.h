// The likelihood-ratio test of independence of two sets of characters:
// 2 (log L(M1) − log L(M0)) for the flat-root likelihood of the observed
// data (continuous values and discrete states), M1 the maximum-likelihood
// covariance and M0 the one with the two sets independent.
//
//  - Every character continuous: the closed form from independent
//    contrasts, with no sampling.
//  - With liabilities: both fits by Monte Carlo EM on chains of the sampler
//    at a fixed matrix, started from the estimation passes' final matrices,
//    then path sampling along M(t) = (1 − t) M0 + t M1: one chain per
//    Gauss–Legendre node, each sweep giving the derivative of the
//    complete-data log-likelihood in t from the chain's statistic (the
//    tips' contrasts, or the branch sums; see FixedChain).  The Monte
//    Carlo standard error is by batch means.
//  - With liabilities, the small-sample calibration (TestCalibration): the
//    chi-square reference holds only for large samples, and with binary
//    characters on a few dozen species the statistic runs larger than it
//    (by about a tenth on average at 50 species).  Replicates simulated
//    under independence from the constrained fit, from the posterior mean
//    of the root at that fit, are fitted under both models from it with
//    short fits and a short path; their mean estimates the statistic's mean under
//    independence, and the statistic divided by it is referred to F on df
//    and df * used degrees of freedom.  A replicate's statistic needs no
//    more precision than its spread under independence asks for, so the
//    calibration costs a small multiple of the test.
//
// Everything here draws from the stream it is given, never the stream of
// the estimation passes: a run gives it test_stream(seed, case) (streams.h),
// so the passes draw exactly what they draw without it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cont/flat_tree.h"
#include "ondrel/engine/fixed_chain.h"
#include "ondrel/engine/mle_fit.h"
#include "ondrel/engine/result.h"
#include "ondrel/math/matrix.h"
#include "ondrel/math/thresholds.h"
#include "ondrel/model/case_input.h"
#include "ondrel/model/settings.h"
#include "vornix/stream.h"

namespace ondrel {

struct TestOptions {
  int nodes = 8;             // Gauss–Legendre nodes of the path
  long sweeps = 100000;      // sweeps of the chain at each node
  long burnin = 2000;        // sweeps at each node before its sweeps count
  double tolerance = 0.01;   // of the fits, on correlations
  long fit_max_sweeps = 1000000;  // of each fit at the most
  double stepsize = 0.1;     // spread of a tip's proposal
  long calibration = 0;      // replicates of the calibration (0: none)
  long threads = 1;          // the calibration's replicates at a time
  // Told the path's points and the calibration's replicates as they are
  // done (none: nothing told).
  std::function<void(const StepProgress&)> progress;
};

// How the calibration's replicates are fitted: the fits' tolerance, the
// path's points, and its sweeps and burn-in at each.
constexpr double kCalibrationTolerance = 0.03;
constexpr int kCalibrationNodes = 4;
constexpr long kCalibrationSweeps = 2000, kCalibrationBurnin = 500;
// Sweeps of a replicate's fit at the most (about twice what one takes at 50
// species),
// and the calibration's sweeps at the most as a multiple of the test's
// (its fits' and its path's): the replicates end with the first that
// reaches it.
constexpr long kCalibrationFitSweeps = 40000;
constexpr long kCalibrationBudget = 3;

// The calibration from the statistic, its df and the replicates'
// statistics (NaN where a replicate failed).  A replicate's statistic below
// kLeastReplicateStatistic counts as failed: a sampled ratio falls below 0
// only by its Monte Carlo error (a few hundredths here) unless its
// unconstrained fit stopped short of the constrained one's likelihood.
constexpr double kLeastReplicateStatistic = -1.0;
TestCalibration calibration_of(double statistic, long df, const std::vector<double>& replicates);

// 2 (log L(m1) − log L(m0)) by path sampling, with its Monte Carlo
// standard error.
struct PathEstimate {
  double statistic = 0.0;
  double standard_error = 0.0;
  long sweeps = 0;
};
PathEstimate path_statistic(const DatasetView& data, const FlatTree& tree,
                            const Matrix& m0, const Matrix& m1,
                            vornix::Stream& rng, const TestOptions& options);

// The same along theta(t) = (1 − t) theta0 + t theta1 in the parameters of
// `model` (the matrix's free entries and the thresholds of the characters
// of more than two states): each sweep gives the score of the model's
// complete data times theta1 − theta0.
PathEstimate path_statistic(const CaseInput& in, const mle::Model& model,
                            const std::vector<double>& theta0, const std::vector<double>& theta1,
                            vornix::Stream& rng, const TestOptions& options);

// The derivative in t of the complete-data log-likelihood along
// M(t) = (1 − t) m0 + t m1 at the matrix with lower factor a, as
// offset + ½ Σ_ij h_ij (S_z)_ij in the sums S_z of the independent
// variables: h = A⁻¹ (m1 − m0) A⁻ᵀ and offset = −(B/2) tr h.
struct PathIntegrand {
  PathIntegrand(const Matrix& a, const Matrix& m0, const Matrix& m1,
                long branches);
  double value(const FixedChain& chain) const;
  Matrix h;
  double offset = 0.0;
};

// The closed form for continuous characters only (every value observed),
// or NaN when it does not apply (zero-length paths between tips, too few
// species for the characters).
double closed_form_statistic(const DatasetView& data, const FlatTree& tree,
                             const std::vector<long>& sets);

// The test's fits of the two models, kept for the maximum-likelihood fits
// that follow the passes (made: the fit ended without failure).
struct TestFit {
  bool made = false;
  FitResult fit;
  std::vector<ChainRecord> chains;
};
struct TestFits {
  TestFit unconstrained, constrained;
};

// The whole test: the statistic, its Monte Carlo error, df, the p-value,
// and warnings (a fit that has not converged, a fitted correlation within
// 0.01 of ±1).  start1 and start0 are the final matrices of the
// unconstrained and the constrained pass.  With `fits`, the fits it made
// (none when the statistic is the closed form); they draw the same numbers
// either way.
TestResult sound_test(const DatasetView& data, const FlatTree& tree,
                      const std::vector<long>& sets, const Matrix& start1,
                      const Matrix& start0, vornix::Stream rng,
                      const TestOptions& options, TestFits* fits = nullptr);

// The test's options from a case's settings.
TestOptions test_options(const Settings& st);

// The test of a case as its settings ask for it, on the case's own stream
// for the test (streams.h), from the final matrices of its two passes; a
// failure is a CaseFailure of the test.  The observers are told its
// progress; with `fits`, its fits (above).
TestResult case_test(const CaseInput& in, const Matrix& start1, const Matrix& start0,
                     const std::vector<EngineObserver*>& observers, TestFits* fits = nullptr);

}  // namespace ondrel
