// The maximum-likelihood fit after the fixed chains: with the test it is
// the test's own fit of each model, and with every character continuous
// the contrasts' closed form with the errors of its exact information.
#include "ondrel/engine/maximum.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ondrel/engine/converge.h"
#include "ondrel/engine/exact_fit.h"
#include "ondrel/engine/sound_test.h"
#include "tests/ondrel/engine/fit_fixture.h"
#include "vornix/stream.h"

namespace {

using ondrel::Matrix;

TEST(Maximum, WithTheTestTheFitsAreTheTests) {
  const std::vector<std::string> states = {"110", "111", "100", "111",
                                           "000", "001", "011", "000"};
  fitfix::Case k = fitfix::make_case(fitfix::eight_species(), {}, states, 0, 3);
  k.settings.testing = true;
  k.settings.burnin = 100;
  k.settings.cycles = 3;
  k.settings.steps = 300;
  k.settings.fsteps = 600;
  k.settings.lrt_nodes = 2;
  k.settings.lrt_sweeps = 400;
  k.sets = {0, 0, 1};
  const ondrel::CaseInput in{k.settings, k.data.view(), k.tree, k.sets, 11, 2};
  vornix::Stream rng = vornix::case_stream(11, 2);
  const ondrel::CaseResult r =
      ondrel::run_case_as_set(in, rng, ondrel::fit_stream(11, 2), ondrel::Observers{});
  ASSERT_TRUE(r.unconstrained_maximum && r.constrained_maximum);
  ondrel::TestFits fits;
  ondrel::case_test(in, r.unconstrained.covariance, r.constrained->covariance, {}, &fits);
  ASSERT_TRUE(fits.unconstrained.made && fits.constrained.made);
  EXPECT_EQ(r.unconstrained_maximum->fit.covariance.values(),
            fits.unconstrained.fit.covariance.values());
  EXPECT_EQ(r.constrained_maximum->fit.covariance.values(),
            fits.constrained.fit.covariance.values());
  EXPECT_EQ(r.unconstrained_maximum->fit.chains.size(), fits.unconstrained.chains.size());
  // The passes are marked: their warnings wait for the fits.
  EXPECT_TRUE(r.unconstrained.convergence.maximum);
  EXPECT_TRUE(r.constrained->convergence.maximum);
}

// The maximum-likelihood estimate of n − 1 independent contrasts with
// covariance R: var(S_ij) = (S_ii S_jj + S_ij²) / (n − 1).
TEST(Maximum, TheClosedFormHasTheExactErrors) {
  const std::vector<std::vector<double>> values = {{0.9, 0.2}, {0.4, -0.1}, {1.3, 0.8},
                                                   {-0.2, 0.1}, {-0.8, -0.9}, {-0.3, 0.4}};
  fitfix::Case k = fitfix::make_case(fitfix::six_species(), values, {}, 2, 0);
  k.settings.cycles = 2;
  k.settings.steps = 50;
  const ondrel::CaseInput in = k.input();
  vornix::Stream rng = vornix::case_stream(3, 1);
  const ondrel::CaseResult r =
      ondrel::run_case_as_set(in, rng, ondrel::fit_stream(3, 1), ondrel::Observers{});
  ASSERT_TRUE(r.unconstrained_maximum);
  const ondrel::PassMaximum& m = *r.unconstrained_maximum;
  ASSERT_TRUE(m.made);
  EXPECT_TRUE(m.closed_form);
  const Matrix& s = m.fit.covariance;
  ASSERT_EQ(m.fit.errors.size(), 3u);
  for (const ondrel::EntryError& e : m.fit.errors) {
    const long i = static_cast<long>(e.i), j = static_cast<long>(e.j);
    EXPECT_NEAR(e.se, std::sqrt((s[i][i] * s[j][j] + s[i][j] * s[i][j]) / 5.0), 1e-12);
    EXPECT_EQ(e.mc_se, 0.0);
  }
  // The distance is the one between the two estimates' correlations.
  const Matrix& p = r.unconstrained.covariance;
  EXPECT_NEAR(m.distance,
              std::fabs(p[1][0] / std::sqrt(p[0][0] * p[1][1]) -
                        s[1][0] / std::sqrt(s[0][0] * s[1][1])),
              1e-15);
}

// Continuous characters with missing measurements: the contrasts' closed
// form cannot take the gaps, so the fit after the chains is the exact
// maximum of the measurements made, with no chains and no Monte Carlo error.
TEST(Maximum, WithMissingMeasurementsTheFitIsTheExactOne) {
  const std::vector<std::vector<double>> values = {{0.9, 0.2}, {0.4, -0.1}, {1.3, 0.8},
                                                   {-0.2, 0.1}, {-0.8, -0.9}, {-0.3, 0.4}};
  fitfix::Case k = fitfix::make_case(fitfix::six_species(), values, {}, 2, 0);
  fitfix::blank(k, {{1, 0}, {4, 1}});
  k.settings.cycles = 2;
  k.settings.steps = 50;
  const ondrel::CaseInput in = k.input();
  vornix::Stream rng = vornix::case_stream(3, 1);
  const ondrel::CaseResult r =
      ondrel::run_case_as_set(in, rng, ondrel::fit_stream(3, 1), ondrel::Observers{});
  ASSERT_TRUE(r.unconstrained_maximum);
  const ondrel::PassMaximum& m = *r.unconstrained_maximum;
  ASSERT_TRUE(m.made) << m.failure;
  EXPECT_FALSE(m.closed_form);
  EXPECT_TRUE(m.fit.convergence.converged);
  EXPECT_TRUE(m.fit.chains.empty());
  EXPECT_EQ(m.fit.held_gaps, 0);
  const ondrel::FitResult want = ondrel::exact_fit(k.data.view(), k.tree, k.sets, false);
  EXPECT_EQ(m.fit.covariance.values(), want.covariance.values());
  ASSERT_EQ(m.fit.errors.size(), 3u);
  for (const ondrel::EntryError& e : m.fit.errors) {
    EXPECT_GT(e.se, 0.0);
    EXPECT_EQ(e.mc_se, 0.0);
  }
}

}  // namespace
