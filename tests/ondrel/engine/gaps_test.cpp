// Missing measurements in every estimator, against what is known exactly:
// with continuous characters only, the fit and the test are the direct
// maximum of the flat-root likelihood of the values observed, and the
// passes' iteration reaches it too; with a binary character, the sampled
// likelihood ratio, the fit and its information against the likelihood by
// numerical integration; the bootstrap's replicates keep the pattern of gaps.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "ondrel/engine/case.h"
#include "ondrel/engine/exact_fit.h"
#include "ondrel/engine/mle_fit.h"
#include "ondrel/engine/replicate.h"
#include "ondrel/engine/sound_test.h"
#include "support/exact_likelihood.h"
#include "tests/ondrel/engine/fit_fixture.h"
#include "vornix/random.h"
#include "vornix/stream.h"

namespace {

using ondrel::Matrix;

// The oracle's form of a case's data.
exact::TipData tipdata(const fitfix::Case& k) {
  const ondrel::DatasetView& v = k.data.view();
  exact::TipData d;
  d.continuous = Matrix(static_cast<std::size_t>(v.species), static_cast<std::size_t>(v.chars1));
  d.missing.assign(static_cast<std::size_t>(v.species), std::vector<int>(v.chars1, 0));
  for (long s = 0; s < v.species; s++) {
    for (long i = 0; i < v.chars1; i++) {
      if (v.missing(s, i))
        d.missing[s][i] = 1;
      else
        d.continuous(s, i) = v.value(s, i);
    }
    std::vector<int> b;
    for (long i = v.chars1; i < v.chars(); i++)
      b.push_back(v.missing(s, i) ? -1 : (v.cell(s, i).lower >= 0.0 ? 1 : 0));
    if (v.chars2 > 0) d.binary.push_back(b);
  }
  return d;
}

double corr(const Matrix& m, long i, long j) { return m[i][j] / std::sqrt(m[i][i] * m[j][j]); }

const std::vector<std::vector<double>> kEight = {
    {0.9, 1.1, -0.2}, {0.4, 0.2, 0.3},  {1.3, 0.8, -0.6}, {-0.2, 0.1, 0.9},
    {-0.8, -1.2, 0.4}, {-0.3, 0.4, -0.1}, {0.5, 1.4, 0.2},  {-1.1, -0.6, 1.2}};
const std::vector<std::pair<long, long>> kEightGaps = {{1, 0}, {3, 1}, {4, 2}, {6, 0}, {6, 2}};

// The converged fit and the test are the direct maximum of the likelihood
// of the observed values, and the standard errors have no Monte Carlo part.
TEST(Gaps, ContinuousFitAndTestAreTheDirectMaximum) {
  const auto nodes = fitfix::eight_species();
  fitfix::Case k = fitfix::make_case(nodes, kEight, {}, 3, 0);
  fitfix::blank(k, kEightGaps);
  k.sets = {0, 0, 1};
  const exact::PlainTree tree = fitfix::plain_tree_of(nodes);
  const exact::Fit e1 = exact::maximise_exact(tipdata(k), tree, 3, 0);
  const exact::Fit e0 = exact::maximise_exact(tipdata(k), tree, 3, 0, {0, 0, 1});
  vornix::Stream rng = vornix::case_stream(3, 1);
  const ondrel::FitResult fit = ondrel::fit_mle(k.input(), Matrix(), rng, ondrel::FitOptions(), {});
  EXPECT_TRUE(fit.exact);
  EXPECT_TRUE(fit.converged);
  EXPECT_EQ(fit.chains, 0);
  for (long i = 0; i < 3; i++)
    for (long j = 0; j <= i; j++)
      EXPECT_NEAR(fit.covariance[i][j], e1.m(i, j), 1e-5 * std::sqrt(e1.m(i, i) * e1.m(j, j)))
          << i << " " << j;
  const ondrel::TestResult t = ondrel::sound_test(k.data.view(), k.tree, k.sets, Matrix(),
                                                  Matrix(), vornix::Stream(1, 2),
                                                  ondrel::TestOptions());
  EXPECT_FALSE(t.sampled);
  EXPECT_EQ(t.df, 2);
  EXPECT_NEAR(t.statistic, 2 * (e1.loglik - e0.loglik), 1e-6);
  long used = -1;
  vornix::Stream er = vornix::case_stream(3, 2);
  const ondrel::mle::Estimates e =
      ondrel::fitted_errors(k.input(), fit, false, 200, 20000, er, nullptr, used);
  ASSERT_TRUE(e.ok);
  EXPECT_EQ(used, 0);
  for (const ondrel::mle::EntryEstimate& x : e.entries) {
    EXPECT_GT(x.se, 0.0);
    EXPECT_EQ(x.mc_se, 0.0);
  }
}

// The passes draw the missing values at every sweep; with continuous
// characters their iteration is EM, whose limit is the same maximum.
TEST(Gaps, PassesReachTheExactMaximum) {
  const auto nodes = fitfix::eight_species();
  fitfix::Case k = fitfix::make_case(nodes, kEight, {}, 3, 0);
  fitfix::blank(k, kEightGaps);
  k.settings.burnin = 200;
  k.settings.cycles = 40;
  k.settings.steps = 20000;
  const ondrel::FitResult want = ondrel::exact_fit(k.data.view(), k.tree, k.sets, false);
  rngstate rng{12345u};
  const ondrel::CaseResult r = ondrel::run_case(k.input(), rng, {});
  const Matrix& got = r.unconstrained.covariance;
  for (long i = 0; i < 3; i++) {
    EXPECT_NEAR(got[i][i] / want.covariance[i][i], 1.0, 0.05) << i;
    for (long j = 0; j < i; j++)
      EXPECT_NEAR(corr(got, i, j), corr(want.covariance, i, j), 0.03) << i << " " << j;
  }
}

// One continuous and one binary character on five species, one
// measurement missing: the sampled statistic between two matrices against
// the likelihood by numerical integration (over the liabilities, and over
// the missing value given the observed ones).
TEST(Gaps, MixedPathStatisticAgainstTheExactLikelihood) {
  // ((A:0.6,B:0.4):0.5,(C:0.7,(D:0.3,E:0.5):0.2):0.4)
  const std::vector<fitfix::Node> nodes = {{-1, 0.0, -1}, {0, 0.5, -1}, {1, 0.6, 0},
                                           {1, 0.4, 1},   {0, 0.4, -1}, {4, 0.7, 2},
                                           {4, 0.2, -1},  {6, 0.3, 3},  {6, 0.5, 4}};
  fitfix::Case k = fitfix::make_case(nodes, {{0.3}, {1.4}, {-0.9}, {0.0}, {0.6}},
                                     {"0", "1", "0", "1", "1"}, 1, 1);
  fitfix::blank(k, {{3, 0}});
  Matrix m0(2), m1(2);
  m0[0][0] = m1[0][0] = 0.8;
  m0[1][1] = m1[1][1] = 1.0;
  m1[0][1] = m1[1][0] = 0.5;
  const exact::TipData d = tipdata(k);
  const exact::PlainTree t = fitfix::plain_tree_of(nodes);
  const double want = 2.0 * (exact::exact_loglik(d, t, m1) - exact::exact_loglik(d, t, m0));
  ondrel::TestOptions o;
  o.sweeps = 50000;
  vornix::Stream rng(23, 0);
  const ondrel::PathEstimate p = ondrel::path_statistic(k.data.view(), k.tree, m0, m1, rng, o);
  EXPECT_LT(p.standard_error, 0.05);
  EXPECT_NEAR(p.statistic, want, 4.0 * p.standard_error) << p.statistic << " vs " << want;
}

// The fit with a binary character and a missing measurement lands within
// its tolerance of the maximiser of the likelihood by numerical
// integration.
fitfix::Case mixed_eight() {
  fitfix::Case k = fitfix::make_case(
      fitfix::eight_species(), {{0.9}, {0.4}, {1.3}, {-0.2}, {-0.8}, {-0.3}, {0.5}, {-1.1}},
      {"1", "0", "1", "1", "0", "0", "0", "0"}, 1, 1);
  fitfix::blank(k, {{2, 0}});
  return k;
}

TEST(Gaps, MixedFitReachesTheExactMaximum) {
  const fitfix::Case k = mixed_eight();
  const exact::Fit want =
      exact::maximise_exact(tipdata(k), fitfix::plain_tree_of(fitfix::eight_species()), 1, 1);
  ASSERT_FALSE(want.boundary);
  vornix::Stream rng = vornix::case_stream(29, 1);
  ondrel::FitOptions opt;
  opt.tolerance = 0.005;
  opt.max_sweeps = 4000000;
  const ondrel::FitResult fit = ondrel::fit_mle(k.input(), Matrix(), rng, opt, {});
  EXPECT_TRUE(fit.converged);
  EXPECT_FALSE(fit.exact);
  EXPECT_NEAR(corr(fit.covariance, 1, 0), want.m(1, 0) / std::sqrt(want.m(0, 0) * want.m(1, 1)),
              0.01);
  EXPECT_NEAR(fit.covariance[0][0] / want.m(0, 0), 1.0, 0.02);
}

// The standard errors' information (Louis', from a chain at the matrix,
// the missing measurement drawn with the liabilities) is the curvature of
// the likelihood by numerical integration, by central differences at its
// maximum.
TEST(Gaps, MixedInformationIsTheCurvatureOfTheExactLikelihood) {
  const fitfix::Case k = mixed_eight();
  const exact::TipData d = tipdata(k);
  const exact::PlainTree tree = fitfix::plain_tree_of(fitfix::eight_species());
  const exact::Fit best = exact::maximise_exact(d, tree, 1, 1);
  ASSERT_FALSE(best.boundary);
  vornix::Stream rng = vornix::case_stream(31, 1);
  const ondrel::mle::Estimates e = ondrel::fit_errors(k.input(), best.m, false, 200, 400000, rng);
  ASSERT_TRUE(e.ok);
  const double h = 1e-3;
  const auto at = [&](std::size_t a, double da, std::size_t b, double db) {
    Matrix m = best.m;
    for (auto [p, dp] : {std::pair{a, da}, std::pair{b, db}}) {
      m(e.params[p].i, e.params[p].j) += dp;
      if (e.params[p].i != e.params[p].j) m(e.params[p].j, e.params[p].i) += dp;
    }
    return exact::exact_loglik(d, tree, m);
  };
  const std::size_t n = e.params.size();
  ASSERT_EQ(n, 2u);
  Matrix want(n);
  for (std::size_t a = 0; a < n; a++)
    for (std::size_t b = 0; b < n; b++)
      want(a, b) = -(at(a, h, b, h) - at(a, h, b, -h) - at(a, -h, b, h) + at(a, -h, b, -h)) /
                   (4.0 * h * h);
  for (std::size_t a = 0; a < n; a++)
    for (std::size_t b = 0; b < n; b++)
      EXPECT_NEAR(e.information(a, b), want(a, b), 0.02 * std::sqrt(want(a, a) * want(b, b)))
          << a << " " << b;
}

// A replicate keeps every missing measurement missing, and only those.
TEST(Gaps, ReplicatesKeepThePatternOfGaps) {
  fitfix::Case k = fitfix::make_case(fitfix::six_species(),
                                     {{0.3, 1.2}, {-0.4, 0.1}, {1.1, 0.9}, {0.2, -0.7},
                                      {-0.9, -0.2}, {0.5, 0.8}},
                                     {"1", "0", "?", "1", "0", "1"}, 2, 1);
  fitfix::blank(k, {{0, 1}, {4, 0}});
  Matrix r(3);
  for (long i = 0; i < 3; i++) r[i][i] = 1.0;
  vornix::Stream rng(5, 0);
  const ondrel::Dataset d =
      ondrel::simulate_replicate(k.tree, r, {0.0, 0.0, 0.0}, k.data.view(), rng);
  for (long s = 0; s < 6; s++)
    for (long i = 0; i < 3; i++)
      EXPECT_EQ(d.view().missing(s, i), k.data.view().missing(s, i)) << s << " " << i;
}

}  // namespace
