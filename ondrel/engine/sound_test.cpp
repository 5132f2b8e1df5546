/*
 * Computes the likelihood-ratio statistic for independence between sets of characters, and its
 * p-value. sound_test takes one of three routes: the exact likelihood when fitted_exactly holds,
 * the closed form when that yields a number, and otherwise sampling. On the sampled route both
 * models are fitted, then integrate_path averages a derivative at nodes between the two fits, and
 * calibrate may refer the result to simulated replicates. NaN is the signal between the stages for
 * "no statistic". The sampled parts draw from separate splits of one stream, so the draws of one
 * do not shift those of another.
 */
#include "ondrel/engine/sound_test.h"

#include "ondrel/engine/bootstrap.h"
#include "ondrel/engine/case_failure.h"
#include "ondrel/engine/chain_keeper.h"
#include "ondrel/engine/exact_fit.h"
#include "ondrel/engine/mle_fit.h"
#include "ondrel/engine/plain_forms.h"
#include "ondrel/engine/streams.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <stdexcept>

#include "ondrel/math/chisquare.h"
#include "ondrel/math/contrasts.h"
#include "ondrel/math/mle.h"
#include "ondrel/math/pathsampling.h"
#include "vornix/error.h"

namespace ondrel {

namespace {

// The inverse of a lower-triangular matrix (lower triangular).
Matrix lower_inverse(const Matrix& a) {
  const long c = a.n();
  Matrix r(c);
  for (long j = 0; j < c; j++) {
    // Forward substitution, one column at a time: column j of r solves a r = e_j from the diagonal
    // down, so r[k][j] for k < i is ready when row i needs it. For a = (2 0; 1 4) this gives 0.5
    // and 0.25 on the diagonal and -(1 * 0.5) / 4 = -0.125 below it. A zero on a's diagonal would
    // divide by zero.
    r[j][j] = 1.0 / a[j][j];
    for (long i = j + 1; i < c; i++) {
      double sum = 0.0;
      for (long k = j; k < i; k++) sum += a[i][k] * r[k][j];
      r[i][j] = -sum / a[i][i];
    }
  }
  return r;
}

// The largest |correlation| of m.
double largest_correlation(const Matrix& m) {
  double worst = 0.0;
  for (std::size_t i = 0; i < m.n(); i++)
    for (std::size_t j = 0; j < i; j++) {
      // Covariance 3 with variances 4 and 9 gives 3 / 6 = 0.5. A NaN fails the comparison below
      // and is passed over, and a 1 by 1 matrix gives 0.
      const double r = m[i][j] / std::sqrt(m[i][i] * m[j][j]);
      if (std::fabs(r) > worst) worst = std::fabs(r);
    }
  return worst;
}

}  // namespace

// The factor a must belong to the matrix at which the derivative is wanted. The result holds for
// that matrix alone, so each node of the path builds its own.
PathIntegrand::PathIntegrand(const Matrix& a, const Matrix& m0, const Matrix& m1,
                             long branches)
    : h(a.n()) {
  const long c = a.n();
  const Matrix ai = lower_inverse(a);
  // t = A^-1 D, then h = t A^-T.
  Matrix t(c);
  for (long i = 0; i < c; i++)
    for (long j = 0; j < c; j++) {
      double sum = 0.0;
      // A^-1 is lower triangular, so the sum can stop at i; in the second product the same holds
      // for A^-T and j. The upper triangle of ai is therefore never read.
      for (long k = 0; k <= i; k++) sum += ai[i][k] * (m1[k][j] - m0[k][j]);
      t[i][j] = sum;
    }
  for (long i = 0; i < c; i++)
    for (long j = 0; j < c; j++) {
      double sum = 0.0;
      for (long k = 0; k <= j; k++) sum += t[i][k] * ai[j][k];
      h[i][j] = sum;
    }
  double tr = 0.0;
  for (long i = 0; i < c; i++) tr += h[i][i];
  // The trace of h equals that of M^-1 (m1 - m0), the derivative of log det M along the path. Each
  // branch's normal density contributes -1/2 log det M, hence the factor -B/2.
  offset = -0.5 * static_cast<double>(branches) * tr;
}

double PathIntegrand::value(const FixedChain& chain) const {
  const long c = h.n();
  const double* s = chain.sums();
  double sum = 0.0;
  for (long i = 0; i < c; i++) {
    const double* row = s + chain.rowstart(i);
    // h is symmetric and the chain's sums are read from the lower triangle only, so an entry off
    // the diagonal counts twice. For two characters the sum is h00 s00 + 2 h10 s10 + h11 s11.
    for (long j = 0; j < i; j++) sum += 2.0 * h[i][j] * row[j];
    sum += h[i][i] * row[i];
  }
  return offset + 0.5 * sum;
}

namespace {

// The integral of the log likelihood's derivative along the path: at every
// node k of the rule `place(k)` sets the chain's parameters there and gives
// the derivative's estimate from the chain's current sweep; the chain runs
// its burn-in and then a value is taken after each of its sweeps.
template <class Place>
PathEstimate integrate_path(math::PathSamplingEstimator& est, FixedChain& chain,
                            vornix::Stream& rng, const TestOptions& options, Place place) {
  PathEstimate out;
  // One buffer serves all nodes: every sweep count is the same, so each node overwrites all of it
  // before est.add reads it.
  std::vector<double> values(static_cast<std::size_t>(options.sweeps));
  const long points = static_cast<long>(est.rule().nodes.size());
  auto tell = [&](long done) {
    if (options.progress) options.progress({StepProgress::Step::test_path, done, points});
  };
  tell(0);
  for (std::size_t k = 0; k < est.rule().nodes.size(); k++) {
    // place(k) must come before the burn-in: it moves the chain to the node's parameters, and the
    // one chain then needs sweeps to forget the previous node. The callable it returns is tied to
    // those parameters and is dropped at the end of the node.
    auto value = place(k);
    for (long t = 0; t < options.burnin; t++) chain.advance(rng);
    for (long t = 0; t < options.sweeps; t++) {
      chain.sweep(rng);
      values[static_cast<std::size_t>(t)] = value();
    }
    est.add(k, values);
    // Burn-in counts as work done, since the calibration's budget is a multiple of this total.
    // With the default options it is 8 * (2000 + 100000) = 816000 sweeps.
    out.sweeps += options.burnin + options.sweeps;
    tell(static_cast<long>(k) + 1);
  }
  const math::PathSamplingEstimator::Estimate e = est.estimate();
  out.statistic = e.statistic;
  out.standard_error = e.standard_error;
  return out;
}

}  // namespace

PathEstimate path_statistic(const DatasetView& data, const FlatTree& tree,
                            const Matrix& m0, const Matrix& m1,
                            vornix::Stream& rng, const TestOptions& options) {
  const long c = m0.n();
  math::PathSamplingEstimator est(options.nodes);
  auto at = [&](double t) {
    Matrix m(c);
    // A blend of two positive definite matrices with weights 1 - t and t in [0, 1] is itself
    // positive definite, so the chain can be given a factor at every node.
    for (long i = 0; i < c; i++)
      for (long j = 0; j < c; j++) m[i][j] = (1.0 - t) * m0[i][j] + t * m1[i][j];
    return m;
  };
  FixedChain chain(data, tree, at(est.node(0)), options.stepsize);
  return integrate_path(est, chain, rng, options, [&](std::size_t k) {
    // The matrix is set first because the integrand below is built from chain.factor(). That
    // integrand is held by value in the returned closure, as it has to outlive this callback,
    // while the chain is held by reference so that each call sees the latest sweep.
    chain.set_matrix(at(est.node(k)));
    return [&chain, f = PathIntegrand(chain.factor(), m0, m1, chain.branches())] {
      return f.value(chain);
    };
  });
}

PathEstimate path_statistic(const CaseInput& in, const mle::Model& model,
                            const std::vector<double>& theta0, const std::vector<double>& theta1,
                            vornix::Stream& rng, const TestOptions& options) {
  math::PathSamplingEstimator est(options.nodes);
  auto at = [&](double t) {
    std::vector<double> x(theta0.size());
    for (std::size_t a = 0; a < x.size(); a++) x[a] = (1.0 - t) * theta0[a] + t * theta1[a];
    return x;
  };
  FixedChain chain(in.data, in.tree, model.matrix(at(est.node(0))), options.stepsize);
  // Scratch space for the chain's statistic, declared out here so that the sweeps of all nodes
  // reuse it.
  std::vector<double> lower;
  const double b = static_cast<double>(chain.branches());
  return integrate_path(est, chain, rng, options, [&](std::size_t k) {
    // Local to this callback, so it is moved into the returned closure; everything else the
    // closure refers to belongs to path_statistic and lasts through the integration.
    std::vector<double> theta = at(est.node(k));
    chain.set_matrix(model.matrix(theta));
    // Matrix and thresholds come from the same theta and are both set before the burn-in, so no
    // value mixes two points of the path.
    chain.set_thresholds(model.thresholds(theta));
    // The derivative along the path: the score times the path's direction.
    return [&, theta = std::move(theta)] {
      chain.model_statistic(model, lower);
      const std::vector<double> g =
          model.score(theta, mle::symmetric_of(lower, model.order()), b);
      double d = 0.0;
      // The chain rule: a score of (2, -1) along a direction of (0.5, 0.5) gives 1 - 0.5 = 0.5.
      for (std::size_t a = 0; a < g.size(); a++) d += g[a] * (theta1[a] - theta0[a]);
      return d;
    };
  });
}

double closed_form_statistic(const DatasetView& data, const FlatTree& tree,
                             const std::vector<long>& sets) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A single discrete character rules the closed form out. This NaN and the one for an exception
  // look the same to sound_test, which turns to sampling for either.
  if (data.chars2 > 0) return nan;
  const std::vector<int> set(sets.begin(), sets.end());
  try {
    return math::closed_form_test(plain_tree(tree), continuous_values(data), set).statistic;
  } catch (const std::exception&) {
    return nan;
  }
}

TestCalibration calibration_of(double statistic, long df, const std::vector<double>& replicates) {
  TestCalibration c;
  c.asked = static_cast<long>(replicates.size());
  c.statistics = replicates;
  double sum = 0.0;
  for (double t : replicates) {
    // A slightly negative replicate is kept, since dropping it would push the mean up. From 3.0,
    // NaN, -1.5 and -0.2, two fail and two are used, with mean 2.8 / 2 = 1.4.
    if (!std::isfinite(t) || t < kLeastReplicateStatistic) {
      c.failed++;
      continue;
    }
    c.used++;
    sum += t;
  }
  if (c.used > 0) c.mean = sum / static_cast<double>(c.used);
  // The mean is itself an estimate, from df * used degrees of freedom, which is why the reference
  // is F and not chi-square. A statistic of 9 with df 4 and a mean of 4.5 over 100 replicates is
  // referred as 2.0 to F on 4 and 400. With too few replicates or a mean not above 0, p_value
  // keeps its initial value.
  if (c.used >= kLeastCalibration && c.mean > 0.0 && std::isfinite(statistic))
    c.p_value = fisherp(statistic / c.mean, static_cast<double>(df),
                        static_cast<double>(df * c.used));
  return c;
}

namespace {

// The calibration of the statistic (see sound_test.h) from the
// constrained fit f0, from `stream`, within the budget of
// kCalibrationBudget times the test's `sweeps`.
TestCalibration calibrate(const CaseInput& in, const FitResult& f0, double statistic, long df,
                          long sweeps, const vornix::Stream& stream, const TestOptions& options) {
  // Replicates run with coarser settings than the test itself, except for the step size, which is
  // the test's. Options not set here, such as the fit's burn-in, keep their defaults.
  BootstrapOptions bo;
  bo.replicates = options.calibration;
  bo.threads = options.threads;
  bo.fit.tolerance = kCalibrationTolerance;
  bo.fit.max_sweeps = kCalibrationFitSweeps;
  bo.test.nodes = kCalibrationNodes;
  bo.test.sweeps = kCalibrationSweeps;
  bo.test.burnin = kCalibrationBurnin;
  bo.test.stepsize = options.stepsize;
  if (options.progress)
    bo.progress = [&options](long done, long total) {
      options.progress({StepProgress::Step::calibration, done, total});
    };
  std::vector<double> root0;
  vornix::Stream rs = stream.split(kCalibrationRoot);
  // Called for root0, the root's state from which the replicates are simulated, so it has to come
  // before null_replicates.
  fit_errors(in, f0.covariance, true, bo.fit.burnin, kRootSweeps, rs, &root0, f0.thresholds);
  const double budget = static_cast<double>(kCalibrationBudget) * static_cast<double>(sweeps);
  // Both refits start from the constrained fit, the replicates' truth: a
  // start at the unconstrained fit, where it lies near a singular matrix,
  // leaves some replicates' fits far from their maximum.
  const NullBootstrap null = null_replicates(in, f0.covariance, f0.covariance, root0, bo,
                                             f0.thresholds, f0.thresholds,
                                             [&stream](long b) { return stream.split(b); },
                                             budget);
  TestCalibration c = calibration_of(statistic, df, null.statistics);
  // calibration_of counted only the statistics it was handed, and the budget may end the
  // replicates early; asked is put back to the number requested.
  c.asked = options.calibration;
  c.unconverged = null.constrained.unconverged;
  c.tolerance = bo.fit.tolerance;
  c.nodes = bo.test.nodes;
  c.sweeps = bo.test.sweeps;
  c.budget = kCalibrationBudget * sweeps;
  // The sweeps spent on the root were run outside null_replicates, so they are added here.
  c.sweeps_used = null.sweeps + bo.fit.burnin + kRootSweeps;
  return c;
}

const char* const kBoundaryWarning =
    "WARNING: a fitted correlation is within 0.01 of 1 or -1; the"
    " chi-square p-value of the test is not reliable at that boundary";

// The statistic with liabilities: both fits, the path between them, and
// the calibration.
void sampled_test(TestResult& r, const CaseInput& in, const Matrix& start1, const Matrix& start0,
                  const vornix::Stream& rng, const TestOptions& options, TestFits* fits) {
  // Set before anything can fail, so that a result without a statistic still shows which route was
  // taken.
  r.sampled = true;
  vornix::Stream s1 = rng.split(kTestUnconstrainedFit), s0 = rng.split(kTestConstrainedFit),
                 sp = rng.split(kTestPath);
  // Both fits by the corrected iteration, from the passes' final matrices,
  // within the test's budget of sweeps.
  FitOptions fo;
  fo.tolerance = options.tolerance;
  fo.max_sweeps = options.fit_max_sweeps;
  FitResult f1, f0;
  ChainKeeper k1, k0;
  long sweeps = 0;
  try {
    f1 = fit_mle(in, start1, s1, fo, Observers{&k1});
    // Each fit is stored as soon as it is made. If the constrained fit or the path throws later,
    // the caller still has the finished one.
    if (fits) fits->unconstrained = TestFit{true, f1, k1.chains};
    // fo is reused, so the constrained fit differs only in its independence and in starting from
    // the thresholds just fitted. This is why the unconstrained fit goes first.
    fo.independent = true;
    fo.start_thresholds = f1.thresholds;
    f0 = fit_mle(in, start0, s0, fo, Observers{&k0});
    if (fits) fits->constrained = TestFit{true, f0, k0.chains};
    // With characters of more than two states the path moves their
    // thresholds from one fit's to the other's as well.
    const mle::Model model = fit_model(in, false);
    // The path runs from the constrained fit at t = 0 to the unconstrained one at t = 1;
    // exchanging the ends would flip the statistic's sign.
    const PathEstimate p =
        model.m() == 0
            ? path_statistic(in.data, in.tree, f0.covariance, f1.covariance, sp, options)
            : path_statistic(in, model, model.theta(f0.covariance, f0.thresholds),
                             model.theta(f1.covariance, f1.thresholds), sp, options);
    r.statistic = p.statistic;
    r.mc_error = p.standard_error;
    sweeps = f1.sweeps + f0.sweeps + p.sweeps;
  } catch (const std::exception&) {
    // Estimates that are not finite, or a fit that is not positive
    // definite: no statistic.
    r.statistic = std::numeric_limits<double>::quiet_NaN();
    r.mc_error = std::numeric_limits<double>::quiet_NaN();
  }
  // Past this point f1, f0 and sweeps are known to be filled. A failure above leaves without
  // convergence warnings or calibration.
  if (!std::isfinite(r.statistic)) return;
  if (!f1.converged)
    r.warnings.push_back(vornix::format(
        "WARNING: the unconstrained fit of the test has not converged (estimated"
        " distance %.3g from its limit on a correlation); the p-value may be"
        " wrong", f1.distance));
  if (!f0.converged)
    r.warnings.push_back(vornix::format(
        "WARNING: the constrained fit of the test has not converged (estimated"
        " distance %.3g from its limit on a correlation); the p-value may be"
        " wrong", f0.distance));
  if (largest_correlation(f1.covariance) > 0.99) r.warnings.push_back(kBoundaryWarning);
  if (options.calibration <= 0) return;
  try {
    r.calibration = calibrate(in, f0, r.statistic, r.df, sweeps, rng.split(kTestCalibration), options);
  } catch (const std::bad_alloc&) {
    // Running out of memory here ends the test, while other exceptions only cost the calibration
    // and leave the statistic standing.
    throw;
  } catch (const std::exception&) {
    r.calibration = TestCalibration{};
    r.calibration.asked = options.calibration;
    // Counting every replicate as failed makes used + failed equal to asked, so the choice of
    // warning below does not blame the budget when enough were asked for.
    r.calibration.failed = options.calibration;
  }
  const TestCalibration& cal = r.calibration;
  if (r.calibrated()) return;
  // used + failed is the number of replicates that ran. Too few means the budget stopped them;
  // otherwise enough ran but the usable ones gave no calibrated p-value.
  if (cal.used + cal.failed < kLeastCalibration)
    r.warnings.push_back(vornix::format(
        "WARNING: the test's p-value is the chi-square one, not calibrated for"
        " small samples: its budget of %ld sweeps (%ld times the test's) ran"
        " only %ld replicates (--lrt-sweeps larger allows more)",
        cal.budget, kCalibrationBudget, cal.used + cal.failed));
  else
    r.warnings.push_back(vornix::format(
        "WARNING: the test's p-value is the chi-square one: its small-sample"
        " calibration failed (%ld of %ld replicates usable)",
        cal.used, cal.used + cal.failed));
}

}  // namespace

TestResult sound_test(const DatasetView& data, const FlatTree& tree,
                      const std::vector<long>& sets, const Matrix& start1,
                      const Matrix& start0, vornix::Stream rng,
                      const TestOptions& options, TestFits* fits) {
  TestResult r;
  const long c = static_cast<long>(sets.size());
  for (long i = 0; i < c; i++) {
    // The lists hold positions counted from 1. A character with any other code enters neither list
    // but still counts in df below.
    if (sets[i] == 0) r.set1.push_back(i + 1);
    if (sets[i] == 1) r.set2.push_back(i + 1);
  }
  // One degree of freedom for each covariance that independence fixes at 0, that is, each pair of
  // characters in different sets. Sets of 2 and 3 characters give 2 * 3 = 6.
  for (long i = 0; i < c; i++)
    for (long j = i + 1; j < c; j++)
      if (sets[i] != sets[j]) r.df++;
  if (fitted_exactly(data)) {
    // Missing measurements: both fits and the statistic from the exact
    // likelihood of the measurements made.
    ExactTest t;
    try {
      t = exact_test(data, tree, sets);
      r.statistic = t.statistic;
    } catch (const std::exception&) {
      r.statistic = std::numeric_limits<double>::quiet_NaN();
    }
    // The finite check has to come first: after an exception t.m1 was never filled.
    if (std::isfinite(r.statistic) && largest_correlation(t.m1) > 0.99)
      r.warnings.push_back(kBoundaryWarning);
    r.p_value = chisquarep(r.statistic, r.df);
    return r;
  }
  r.statistic = closed_form_statistic(data, tree, sets);
  if (std::isnan(r.statistic)) {
    // Only the step size is carried into these settings. The random numbers come from rng, so the
    // case's seed and number are not needed in the input.
    Settings st;
    st.stepsize = options.stepsize;
    const CaseInput in{st, data, tree, sets};
    sampled_test(r, in, start1, start0, rng, options, fits);
  } else {
    // The fits are S1 and S0 of the contrasts.
    const std::vector<int> set(sets.begin(), sets.end());
    // closed_form_statistic returns the number alone, so the same computation is repeated here for
    // its matrix s1.
    const math::ClosedFormTest t =
        math::closed_form_test(plain_tree(tree), continuous_values(data), set);
    double worst = 0.0;
    for (std::size_t i = 0; i < t.s1.rows(); i++)
      for (std::size_t j = 0; j < i; j++)
        worst = std::max(worst, std::fabs(t.s1(i, j) / std::sqrt(t.s1(i, i) * t.s1(j, j))));
    if (worst > 0.99) r.warnings.push_back(kBoundaryWarning);
  }
  // This is the chi-square p-value even after sampling; a calibrated one is kept apart, in
  // r.calibration.
  r.p_value = chisquarep(r.statistic, r.df);
  return r;
}

TestOptions test_options(const Settings& st) {
  TestOptions options;
  options.nodes = static_cast<int>(st.lrt_nodes);
  options.sweeps = st.lrt_sweeps;
  options.stepsize = st.stepsize;
  options.calibration = st.calibration;
  // At least one thread, so a setting of 0 runs the replicates one at a time. Burn-in, tolerance
  // and the fits' sweep limit are not taken from the settings and keep TestOptions' defaults.
  options.threads = std::max(1L, st.bootstrap_threads);
  return options;
}

TestResult case_test(const CaseInput& in, const Matrix& start1, const Matrix& start0,
                     const std::vector<EngineObserver*>& observers, TestFits* fits) {
  TestOptions options = test_options(in.settings);
  // Without observers progress stays empty, which the code that reports it tests for. The list is
  // captured by reference and outlives the test, which runs inside this call.
  if (!observers.empty())
    options.progress = [&observers](const StepProgress& p) {
      for (EngineObserver* o : observers) o->step_progress(p);
    };
  return case_step("the test of independence", [&] {
    return sound_test(in.data, in.tree, in.sets, start1, start0,
                      test_stream(in.seed, in.number), options, fits);
  });
}

}  // namespace ondrel
