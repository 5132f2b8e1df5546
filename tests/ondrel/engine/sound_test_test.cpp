#include "ondrel/engine/sound_test.h"

#include <gtest/gtest.h>

#include "ondrel/engine/mle_fit.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cont/flat_tree.h"
#include "ondrel/engine/fixed_chain.h"
#include "ondrel/math/chisquare.h"
#include "ondrel/math/contrasts.h"
#include "ondrel/math/pathsampling.h"
#include "plain_case.h"
#include "support/exact_likelihood.h"
#include "support/random_tree.h"

using ondrel::DatasetView;
using ondrel::Matrix;
using ondrel::TestOptions;
namespace math = ondrel::math;

namespace {

using Fixture = testcase::PlainCase;

// Whether one of the test's warnings says `what`.
bool warns(const ondrel::TestResult& r, const std::string& what) {
  for (const std::string& w : r.warnings)
    if (w.find(what) != std::string::npos) return true;
  return false;
}

}  // namespace

// The closed form the test uses for continuous data against generalised
// least squares with the tips' covariance (no contrasts), on trees with
// forks of three and zero-length internal branches.
TEST(SoundTest, ClosedFormAgreesWithGeneralisedLeastSquares) {
  std::mt19937 gen(5);
  testtree::Shape shape;
  shape.three_way = 0.3;
  shape.zero_internal = 0.2;
  struct Row {
    std::size_t tips;
    std::vector<long> sets;
  };
  for (const Row& row : {Row{6, {0, 1}}, Row{12, {0, 1, 1}}, Row{30, {1, 0, 1, 0}}}) {
    const math::PlainTree t = testtree::random_tree(row.tips, gen, shape);
    const Matrix x = testtree::random_data(row.tips, row.sets.size(), gen);
    const Fixture f(t, x);
    const Matrix s1 = exact::gls_covariance(t, x);
    const std::vector<int> set(row.sets.begin(), row.sets.end());
    const Matrix s0 = math::block_diagonal(s1, set);
    const double want = 2.0 * (exact::gls_loglik(t, x, s1) - exact::gls_loglik(t, x, s0));
    const double got = ondrel::closed_form_statistic(f.view, f.tree, row.sets);
    EXPECT_NEAR(got, want, 1e-9 * std::fabs(want)) << row.tips;
    const ondrel::TestResult r = ondrel::sound_test(
        f.view, f.tree, row.sets, s1, s0,
        vornix::Stream(1, 2), TestOptions());
    EXPECT_EQ(r.statistic, got);
    EXPECT_FALSE(r.sampled);
    EXPECT_EQ(r.mc_error, 0.0);
  }
}

// The integrand from the sums of the independent variables equals the
// derivative written in the characters' sums.
TEST(SoundTest, IntegrandInIndependentVariablesIsTheDerivative) {
  std::mt19937 gen(8);
  const math::PlainTree t = testtree::random_tree(9, gen);
  const Matrix x = testtree::random_data(9, 3, gen);
  const Fixture f(t, x);
  const Matrix m0 = testtree::random_spd(3, gen), m1 = testtree::random_spd(3, gen);
  vornix::Stream rng(3, 0);
  for (double tt : {0.1, 0.5, 0.93}) {
    const Matrix m = (1.0 - tt) * m0 + tt * m1;
    ondrel::FixedChain chain(f.view, f.tree, m, 0.1);
    const ondrel::PathIntegrand h(chain.factor(), m0, m1,
                                  chain.branches());
    for (int k = 0; k < 3; k++) {
      chain.sweep(rng);
      const double want = math::path_integrand(m0, m1, tt, chain.character_sums(),
                                               static_cast<double>(chain.branches()));
      EXPECT_NEAR(h.value(chain), want, 1e-10 * (1.0 + std::fabs(want)));
    }
  }
}

// Forced to sample continuous data, path sampling between the two fits
// reproduces the closed form within its Monte Carlo error.
// With every tip on a branch of positive length the tips are the chains'
// complete data, which for continuous characters is the data itself: the
// sampled statistic is the closed form up to rounding.  A tip on a branch
// of length 0 makes the chains sample every node, and then the statistic
// must come within its Monte Carlo error.
TEST(SoundTest, SampledContinuousDataReproduceTheClosedForm) {
  for (const bool zero_tip : {false, true}) {
    SCOPED_TRACE(zero_tip ? "a tip on a branch of length 0" : "tips as the complete data");
    std::mt19937 gen(21);
    math::PlainTree t = testtree::random_tree(25, gen);
    const Matrix x = testtree::random_data(25, 3, gen);
    if (zero_tip)
      for (std::size_t k = 0; k < t.row.size(); k++)
        if (t.row[k] >= 0) {
          t.length[k] = 0.0;
          break;
        }
    const Fixture f(t, x);
    const std::vector<int> set{0, 0, 1};
    const math::ClosedFormTest exact = math::closed_form_test(t, x, set);
    TestOptions o;
    o.sweeps = 20000;
    o.burnin = 500;
    vornix::Stream rng(11, 0);
    const ondrel::PathEstimate p = ondrel::path_statistic(
        f.view, f.tree, exact.s0, exact.s1, rng, o);
    EXPECT_LT(p.standard_error, 0.5);
    if (zero_tip) {
      EXPECT_GT(p.standard_error, 0.0);
      EXPECT_NEAR(p.statistic, exact.statistic, 4.0 * p.standard_error)
          << p.statistic << " vs " << exact.statistic;
    } else {
      EXPECT_NEAR(p.statistic, exact.statistic, 1e-9 * std::fabs(exact.statistic));
    }
  }
}

// A fitted correlation within 0.01 of 1: the chi-square reference fails at
// that boundary, and a WARNING says so; an ordinary fit has none.
TEST(SoundTest, ACorrelationAtTheBoundaryIsFlagged) {
  std::mt19937 gen(31);
  const math::PlainTree t = testtree::random_tree(20, gen);
  Matrix x = testtree::random_data(20, 2, gen);
  for (const bool collinear : {false, true}) {
    SCOPED_TRACE(collinear ? "nearly collinear" : "ordinary");
    if (collinear)
      for (std::size_t i = 0; i < x.rows(); i++) x(i, 1) = x(i, 0) + 1e-4 * x(i, 1);
    const Fixture f(t, x);
    const ondrel::TestResult r = ondrel::sound_test(f.view, f.tree, {0, 1}, Matrix(), Matrix(),
                                                    vornix::Stream(1, 2), TestOptions());
    EXPECT_EQ(warns(r, "within 0.01 of 1 or -1"), collinear);
  }
}

// Two binary characters on five species: the sampled statistic between
// two matrices against the exact likelihood by numerical integration.
TEST(SoundTest, TwoBinaryCharactersAgainstTheExactLikelihood) {
  // ((A:0.6,B:0.4):0.5,(C:0.7,(D:0.3,E:0.5):0.2):0.4)
  const math::PlainTree t{{-1, 0, 1, 1, 0, 4, 4, 6, 6},
                          {0, 0.5, 0.6, 0.4, 0.4, 0.7, 0.2, 0.3, 0.5},
                          {-1, -1, 0, 1, -1, 2, -1, 3, 4}};
  const Matrix none(5, 0);
  const Fixture f(t, none, {"00", "11", "01", "11", "10"});
  exact::TipData d;
  d.continuous = none;
  d.binary = {{0, 0}, {1, 1}, {0, 1}, {1, 1}, {1, 0}};
  const Matrix m0 = Matrix{{1.0, 0.0}, {0.0, 1.0}};
  const Matrix m1 = Matrix{{1.0, 0.6}, {0.6, 1.0}};
  const double want = 2.0 * (exact::exact_loglik(d, t, m1) - exact::exact_loglik(d, t, m0));
  TestOptions o;
  o.sweeps = 50000;
  vornix::Stream rng(19, 0);
  const ondrel::PathEstimate p =
      ondrel::path_statistic(f.view, f.tree, m0, m1, rng, o);
  EXPECT_LT(p.standard_error, 0.05);
  EXPECT_NEAR(p.statistic, want, 4.0 * p.standard_error) << p.statistic << " vs " << want;
}

// A character of three states beside a binary one: the path moves the
// matrix and the second threshold together, and its statistic is the
// exact likelihoods' ratio.
TEST(SoundTest, ThresholdsMoveAlongThePathAgainstTheExactLikelihood) {
  // ((A:0.6,B:0.4):0.5,(C:0.7,(D:0.3,E:0.5):0.2):0.4)
  const math::PlainTree t{{-1, 0, 1, 1, 0, 4, 4, 6, 6},
                          {0, 0.5, 0.6, 0.4, 0.4, 0.7, 0.2, 0.3, 0.5},
                          {-1, -1, 0, 1, -1, 2, -1, 3, 4}};
  const Matrix none(5, 0);
  const Fixture f(t, none, {"00", "21", "11", "20", "10"});
  exact::TipData d;
  d.continuous = none;
  d.binary = {{0, 0}, {2, 1}, {1, 1}, {2, 0}, {1, 0}};
  const Matrix m0 = Matrix{{1.0, 0.0}, {0.0, 1.0}};
  const Matrix m1 = Matrix{{1.0, 0.5}, {0.5, 1.0}};
  const ondrel::mle::Thresholds t0 = {{0.0, 0.5}, {0.0}}, t1 = {{0.0, 0.9}, {0.0}};
  exact::TipData d0 = d, d1 = d;
  d0.thresholds = t0;
  d1.thresholds = t1;
  const double want = 2.0 * (exact::exact_loglik(d1, t, m1) - exact::exact_loglik(d0, t, m0));
  ondrel::Settings st;
  const std::vector<long> sets = {0, 1};
  const ondrel::CaseInput in{st, f.view, f.tree, sets};
  const ondrel::mle::Model model = ondrel::fit_model(in, false);
  ASSERT_EQ(model.m(), 1u);
  TestOptions o;
  o.sweeps = 50000;
  vornix::Stream rng(23, 0);
  const ondrel::PathEstimate p = ondrel::path_statistic(in, model, model.theta(m0, t0),
                                                        model.theta(m1, t1), rng, o);
  EXPECT_LT(p.standard_error, 0.08);
  EXPECT_NEAR(p.statistic, want, 4.0 * p.standard_error) << p.statistic << " vs " << want;
}

// One continuous and one binary character on four species: the sampled
// statistic between two matrices, and the whole test between the two fits,
// against the exact likelihood by numerical integration.
TEST(SoundTest, OneBinaryAndOneContinuousAgainstTheExactLikelihood) {
  // ((A:0.6,B:0.4):0.5,(C:0.7,D:0.3):0.4)
  const math::PlainTree t{{-1, 0, 1, 1, 0, 4, 4},
                          {0, 0.5, 0.6, 0.4, 0.4, 0.7, 0.3},
                          {-1, -1, 0, 1, -1, 2, 3}};
  Matrix xc(4, 1);
  const double xs[4] = {0.3, 1.4, -0.9, -0.2};
  for (int i = 0; i < 4; i++) xc(i, 0) = xs[i];
  const Fixture f(t, xc, {"0", "1", "0", "1"});
  exact::TipData d;
  d.continuous = xc;
  d.binary = {{0}, {1}, {0}, {1}};
  const Matrix m0 = Matrix{{0.8, 0.0}, {0.0, 1.0}};
  const Matrix m1 = Matrix{{0.8, 0.5}, {0.5, 1.0}};
  const double want = 2.0 * (exact::exact_loglik(d, t, m1) - exact::exact_loglik(d, t, m0));
  TestOptions o;
  o.sweeps = 50000;
  vornix::Stream rng(17, 0);
  const ondrel::PathEstimate p =
      ondrel::path_statistic(f.view, f.tree, m0, m1, rng, o);
  EXPECT_NEAR(p.statistic, want, 4.0 * p.standard_error);

  const exact::Fit e1 = exact::maximise_exact(d, t, 1, 1);
  const exact::Fit e0 = exact::maximise_exact(d, t, 1, 1, {0, 1});
  const double lr = 2.0 * (e1.loglik - e0.loglik);
  const ondrel::TestResult r = ondrel::sound_test(
      f.view, f.tree, {0, 1}, m1, m0, vornix::Stream(4, 4), o);
  EXPECT_TRUE(r.sampled);
  // The fits are Monte Carlo estimates too: the likelihood is flat at its
  // maximum, so their error enters the statistic only to second order.
  EXPECT_NEAR(r.statistic, lr, 4.0 * r.mc_error + 0.05);
  EXPECT_GT(r.statistic, -3.0 * r.mc_error);
  EXPECT_NEAR(r.p_value, ondrel::chisquarep(r.statistic, 1), 1e-15);
}

// A fit of the test that runs out of sweeps is flagged, naming the fit;
// with its sweeps it converges and nothing is flagged.
TEST(SoundTest, AFitThatRunsOutOfSweepsIsFlagged) {
  std::mt19937 gen(37);
  const math::PlainTree t = testtree::random_tree(20, gen);
  const Matrix x = testtree::random_data(20, 1, gen);
  std::vector<std::string> states;
  for (std::size_t i = 0; i < 20; i++) states.push_back(x(i, 0) + 0.3 * (i % 3) > 0.2 ? "1" : "0");
  const Fixture f(t, x, states);
  for (const long sweeps : {1000000L, 5000L}) {
    SCOPED_TRACE(sweeps);
    TestOptions o;
    o.fit_max_sweeps = sweeps;
    const ondrel::TestResult r =
        ondrel::sound_test(f.view, f.tree, {0, 1}, Matrix(), Matrix(), vornix::Stream(6, 1), o);
    EXPECT_EQ(warns(r, "fit of the test has not converged"), sweeps < 10000);
  }
}

// The calibrated p-value: the statistic over the mean of the replicates
// used, referred to F on df and df times their number; none with fewer than
// kLeastCalibration used or a statistic that is not finite.  Replicates
// that failed, or whose statistic is far below 0, are left out.
TEST(SoundTest, CalibrationOfTheReplicatesStatistics) {
  const double nan = std::nan("");
  const std::vector<double> ten(10, 2.0);
  std::vector<double> gaps = ten;
  gaps.insert(gaps.begin() + 3, nan);
  gaps.push_back(INFINITY);
  gaps.push_back(-1.5);  // a replicate whose unconstrained fit fell short
  std::vector<double> small = ten;
  small.push_back(-0.5);  // a sampled ratio a little below 0 counts
  const double smallmean = 20.0 / 11.0 - 0.5 / 11.0;
  const std::vector<double> nine(9, 2.0);
  struct Row {
    const char* what;
    double statistic;
    long df;
    std::vector<double> replicates;
    long used, failed;
    double p;
  } const rows[] = {
      {"ten replicates", 3.0, 1, ten, 10, 0, ondrel::fisherp(1.5, 1, 10)},
      {"failed ones left out", 3.0, 2, gaps, 10, 3, ondrel::fisherp(1.5, 2, 20)},
      {"a ratio a little below 0", 3.0, 1, small, 11, 0, ondrel::fisherp(3.0 / smallmean, 1, 11)},
      {"too few used", 3.0, 1, nine, 9, 0, nan},
      {"a statistic below 0", -0.1, 1, ten, 10, 0, 1.0},
      {"no statistic", nan, 1, ten, 10, 0, nan},
      {"no mean above 0", 3.0, 1, std::vector<double>(10, 0.0), 10, 0, nan},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ondrel::TestCalibration c = ondrel::calibration_of(row.statistic, row.df, row.replicates);
    EXPECT_EQ(c.used, row.used);
    EXPECT_EQ(c.failed, row.failed);
    EXPECT_EQ(c.statistics.size(), row.replicates.size());
    if (std::isnan(row.p))
      EXPECT_TRUE(std::isnan(c.p_value)) << c.p_value;
    else
      EXPECT_DOUBLE_EQ(c.p_value, row.p);
  }
  EXPECT_DOUBLE_EQ(ondrel::calibration_of(3.0, 2, gaps).mean, 2.0);
}

// The calibration draws from a stream of its own: the statistic and the
// chi-square p-value are those of the test without it, bit for bit, and its
// replicates are the same on any number of threads.  Its p-value comes from
// its replicates, which stay within the budget of sweeps.
TEST(SoundTest, CalibrationFromAStreamOfItsOwnTheSameOnAnyThreads) {
  std::mt19937 gen(41);
  const math::PlainTree t = testtree::random_tree(16, gen);
  const Matrix none(16, 0);
  std::vector<std::string> states;
  for (std::size_t i = 0; i < 16; i++)
    states.push_back(std::string(1, "01"[(i * 7) % 3 == 0]) + "01"[(i * 5 + i / 4) % 2]);
  const Fixture f(t, none, states);
  TestOptions o;
  o.sweeps = 20000;
  o.burnin = 500;
  const auto run = [&](long calibration, long threads) {
    TestOptions x = o;
    x.calibration = calibration;
    x.threads = threads;
    return ondrel::sound_test(f.view, f.tree, {0, 1}, Matrix(), Matrix(), vornix::Stream(8, 3), x);
  };
  const ondrel::TestResult plain = run(0, 1), one = run(12, 1), three = run(12, 3);
  EXPECT_EQ(plain.calibration.asked, 0);
  EXPECT_FALSE(plain.calibrated());
  EXPECT_EQ(one.statistic, plain.statistic);
  EXPECT_EQ(one.p_value, plain.p_value);
  const ondrel::TestCalibration& c = one.calibration;
  ASSERT_TRUE(one.calibrated()) << c.used << " of " << c.asked;
  EXPECT_EQ(c.asked, 12);
  EXPECT_GE(c.used, ondrel::kLeastCalibration);
  EXPECT_EQ(static_cast<long>(c.statistics.size()), c.used + c.failed);
  EXPECT_EQ(c.p_value, ondrel::calibration_of(one.statistic, 1, c.statistics).p_value);
  // The replicates end with the first to reach the budget (or the last
  // asked): beyond it by one replicate and the chain for the root at most.
  EXPECT_EQ(c.tolerance, ondrel::kCalibrationTolerance);
  EXPECT_GT(c.budget, 0);
  const long replicate = 2 * (ondrel::kCalibrationFitSweeps + 2200) +
                         ondrel::kCalibrationNodes * (ondrel::kCalibrationBurnin + ondrel::kCalibrationSweeps);
  EXPECT_LT(c.sweeps_used, c.budget + replicate + 2200);
  if (c.used + c.failed < c.asked) {
    EXPECT_GE(c.sweeps_used, c.budget);
  }
  ASSERT_EQ(three.calibration.statistics.size(), c.statistics.size());
  for (std::size_t b = 0; b < c.statistics.size(); b++)
    EXPECT_EQ(three.calibration.statistics[b], c.statistics[b]) << b;
  EXPECT_EQ(three.calibration.p_value, c.p_value);
}
