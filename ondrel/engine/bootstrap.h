// The parametric bootstrap of a case's maximum-likelihood fits.
//
// Intervals.  Replicate data sets are simulated on the case's tree from the
// unconstrained fit (replicate.h) and fitted again from that fit; the 2.5%
// and 97.5% points of the replicates' estimates are the percentile 95%
// interval of every covariance and correlation.
//
// The test.  As many replicates again are simulated from the constrained
// fit (the two sets independent) and fitted under both models; their
// statistics T* are the statistic's distribution under independence, and
// the p-value is (1 + #{T* >= T}) / (used + 1).  Their constrained fits give
// the constrained pass its intervals.
//
// The root.  The likelihood with a flat root has no value at the root to
// simulate from, and the distribution of a binary character's states
// depends on where its liability starts (a continuous character's contrasts
// do not).  The replicates start from the posterior mean of the root's
// values at the fit, from the chain that gives the fit its standard errors.
//
// Refits.  With liabilities, a replicate is fitted by fit_mle with the
// options of the case's fits; with continuous characters only, by the
// closed form of the maximum-likelihood estimate from the independent
// contrasts (the limit that fit_mle approaches, without its Monte Carlo
// error), and the statistic is the closed form as well.  A replicate whose
// fit fails (an estimate that is not finite or not positive definite, or an
// error of the fit) is counted and left out.
//
// Streams.  Replicate b (from 1) draws from replicate_stream(seed, case, b)
// only (streams.h): its simulation from the unconstrained fit and the refit
// of that; its simulation from the constrained fit, the unconstrained and
// the constrained refit of that, and the path sampling of its statistic.
// Nothing else draws from them, so the passes and the other estimators draw
// what they draw without the bootstrap, and since every replicate's results
// are kept by its number and combined in that order, the results are the
// same for any number of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "ondrel/engine/mle_fit.h"
#include "ondrel/engine/result.h"
#include "ondrel/engine/sound_test.h"
#include "ondrel/engine/streams.h"
#include "ondrel/model/case_input.h"
#include "vornix/stream.h"

namespace ondrel {


struct BootstrapOptions {
  long replicates = 0;
  long threads = 1;   // replicates at a time, the calling thread among them
  FitOptions fit;     // of every refit (independent is set for each)
  TestOptions test;   // the path sampling of a replicate's statistic
  // Told the replicates done of all: 0 at the start, then after each in
  // replicate order (none: nothing told).
  std::function<void(long done, long total)> progress;
};

// The options of a case's bootstrap from its settings.
BootstrapOptions bootstrap_options(const Settings& st);

// One replicate's refit: its estimate (liability variances 1), or ok false
// when the fit failed.
struct ReplicateFit {
  bool ok = false;
  bool converged = true;  // false: the fit ran out of sweeps first
  Matrix covariance;
  mle::Thresholds thresholds;  // of every discrete character; empty: none fitted
};

// The 2.5% and 97.5% points of `values` (linear interpolation between the
// order statistics: the point p of m values is at rank (m - 1) p from 0);
// NaN for no values.
struct Percentiles {
  double lower, upper;
};
Percentiles percentile_interval(std::vector<double> values);

// The pass's bootstrap from its replicates' fits (in replicate order): the
// counts, and per entry i >= j the percentile intervals over the fits that
// are ok; when their fits have a character of more than two states, the
// percentile interval of every threshold over them too.
PassBootstrap summarise_fits(const std::vector<ReplicateFit>& fits, long chars);

// The test's bootstrap from the observed statistic and the replicates'
// (NaN where a replicate failed): the counts and the p-value, NaN when the
// observed statistic is not finite or no replicate was used.
TestBootstrap summarise_test(double observed, const std::vector<double>& statistics);

// Runs work(b) for b = 1..n on `threads` threads at most (on this thread
// when one), each taking the next number not yet taken.  An exception that
// escapes work(b) ends the other threads after their replicate and is
// thrown here, the one of the lowest b.
// `done(b)`, when given, is called on this thread after work(b), in the
// order of b.
void for_each_replicate(long n, long threads, const std::function<void(long)>& work,
                        const std::function<void(long)>& done = {});

// As for_each_replicate, where work(b) returns what replicate b cost, and
// the replicates end with the first m (at most n) whose costs over 1..m
// reach `budget`; returns m.  Threads take the replicates in order, so
// every replicate up to m runs whatever the threads; those beyond m that
// ran already are the caller's to leave out.
long replicates_within(long n, double budget, long threads,
                       const std::function<double(long)>& work,
                       const std::function<void(long)>& done = {});

// The intervals of the unconstrained pass: replicates simulated from `fit`
// with root values `root`, refitted from `fit`.
// With characters of more than two states, `thresholds` are the fit's.
PassBootstrap bootstrap_intervals(const CaseInput& in, const Matrix& fit,
                                  const std::vector<double>& root,
                                  const BootstrapOptions& options,
                                  const mle::Thresholds& thresholds = {});

// The replicates under independence: simulated from the constrained fit
// `fit0` with root values `root0`, refitted unconstrained from `fit1` and
// constrained from `fit0`.  Gives the constrained pass's intervals and the
// replicates' statistics (NaN where a replicate failed).
struct NullBootstrap {
  PassBootstrap constrained;
  std::vector<double> statistics;
  long sweeps = 0;
};
NullBootstrap bootstrap_null(const CaseInput& in, const Matrix& fit1, const Matrix& fit0,
                             const std::vector<double>& root0,
                             const BootstrapOptions& options,
                             const mle::Thresholds& thresholds1 = {},
                             const mle::Thresholds& thresholds0 = {});

// The same replicates with replicate b (from 1) drawing from stream(b) (its
// children as for replicate_stream's), for estimators with streams of
// their own; the unconstrained refits start from fit1.
// With `budget`, they end as replicates_within ends them, their cost the
// sweeps of their fits and path; `statistics` then holds the replicates up
// to the last used, and `sweeps` their sweeps.
NullBootstrap null_replicates(const CaseInput& in, const Matrix& fit1, const Matrix& fit0,
                              const std::vector<double>& root0, const BootstrapOptions& options,
                              const mle::Thresholds& thresholds1,
                              const mle::Thresholds& thresholds0,
                              const std::function<vornix::Stream(long)>& stream,
                              double budget = std::numeric_limits<double>::infinity());

}  // namespace ondrel
