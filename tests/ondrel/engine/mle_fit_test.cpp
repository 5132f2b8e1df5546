// The maximum-likelihood fit run to convergence, against what is known
// exactly: with continuous characters only, the flat-root maximum is the
// contrasts' estimate; with liabilities, the maximiser of the likelihood
// computed by numerical integration.
#include "ondrel/engine/mle_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "tests/ondrel/engine/fit_fixture.h"
#include "vornix/stream.h"

namespace {

using ondrel::Matrix;

// The flat-root maximum-likelihood estimate for continuous characters:
// the sum of u u' over the n - 1 standardised contrasts of a bifurcating
// tree, divided by n - 1.
Matrix contrasts_estimate(const std::vector<fitfix::Node>& nodes,
                          const std::vector<std::vector<double>>& values) {
  const long n = static_cast<long>(nodes.size()), c = static_cast<long>(values[0].size());
  std::vector<std::vector<double>> x(n, std::vector<double>(c, 0.0));
  std::vector<double> extra(n, 0.0);
  std::vector<std::vector<long>> kids(n);
  for (long k = 1; k < n; k++) kids[nodes[k].parent].push_back(k);
  Matrix sum(c);
  long count = 0;
  for (long k = n - 1; k >= 0; k--) {
    if (nodes[k].species >= 0) {
      x[k] = values[nodes[k].species];
      continue;
    }
    const long a = kids[k][0], b = kids[k][1];
    const double va = nodes[a].length + extra[a], vb = nodes[b].length + extra[b];
    for (long i = 0; i < c; i++)
      x[k][i] = (x[a][i] / va + x[b][i] / vb) / (1.0 / va + 1.0 / vb);
    extra[k] = va * vb / (va + vb);
    std::vector<double> u(c);
    for (long i = 0; i < c; i++) u[i] = (x[a][i] - x[b][i]) / std::sqrt(va + vb);
    for (long i = 0; i < c; i++)
      for (long j = 0; j < c; j++) sum[i][j] += u[i] * u[j];
    count++;
  }
  for (long i = 0; i < c; i++)
    for (long j = 0; j < c; j++) sum[i][j] /= static_cast<double>(count);
  return sum;
}

double corr(const Matrix& m, long i, long j) { return m[i][j] / std::sqrt(m[i][i] * m[j][j]); }

// A fit to the tolerance 0.005 from the identity, on the case's stream.
ondrel::FitResult tight_fit(const fitfix::Case& k, std::uint64_t seed) {
  vornix::Stream rng = vornix::case_stream(seed, 1);
  ondrel::FitOptions opt;
  opt.tolerance = 0.005;
  opt.max_sweeps = 4000000;
  return ondrel::fit_mle(k.input(), Matrix(), rng, opt, {});
}

TEST(FitMle, ContinuousOnlyReachesTheContrastsEstimate) {
  const auto nodes = fitfix::six_species();
  const std::vector<std::vector<double>> values = {
      {0.3, 1.2}, {-0.4, 0.1}, {1.1, 0.9}, {0.2, -0.7}, {-0.9, -0.2}, {0.5, 0.8}};
  const fitfix::Case k = fitfix::make_case(nodes, values, {}, 2, 0);
  vornix::Stream rng = vornix::case_stream(7, 1);
  ondrel::FitOptions opt;
  const ondrel::FitResult fit = ondrel::fit_mle(k.input(), Matrix(), rng, opt, {});
  const Matrix want = contrasts_estimate(nodes, values);
  EXPECT_TRUE(fit.converged);
  EXPECT_NEAR(corr(fit.covariance, 1, 0), corr(want, 1, 0), 0.01);
  for (long i = 0; i < 2; i++)
    EXPECT_NEAR(fit.covariance[i][i] / want[i][i], 1.0, 0.02) << i;
}

}  // namespace

#include "support/exact_likelihood.h"

namespace {

struct ExactCase {
  const char* name;
  long c1, c2;
  std::vector<std::vector<double>> values;  // continuous, per species
  std::vector<std::string> states;          // discrete, per species
  std::vector<std::pair<long, long>> gaps = {};  // measurements missing: species, character
};

exact::TipData tipdata(const ExactCase& e) {
  const std::size_t rows = e.c1 > 0 ? e.values.size() : e.states.size();
  exact::TipData d;
  d.continuous = ondrel::Matrix(rows, static_cast<std::size_t>(e.c1));
  d.thresholds.assign(static_cast<std::size_t>(e.c2), {});
  for (std::size_t s = 0; s < rows; s++) {
    for (long i = 0; i < e.c1; i++) d.continuous(s, static_cast<std::size_t>(i)) = e.values[s][i];
    std::vector<int> b;
    for (long k = 0; k < e.c2; k++) {
      b.push_back(e.states[s][k] - '0');
      // A start for the thresholds of a character of more states.
      auto& t = d.thresholds[static_cast<std::size_t>(k)];
      while (static_cast<int>(t.size()) < b.back()) t.push_back(0.5 * static_cast<double>(t.size()));
    }
    d.binary.push_back(b);
  }
  if (!e.gaps.empty()) d.missing.assign(rows, std::vector<int>(static_cast<std::size_t>(e.c1), 0));
  for (const auto& [s, i] : e.gaps) d.missing[static_cast<std::size_t>(s)][i] = 1;
  return d;
}

// The fit lands within its tolerance of the maximiser of the exact
// flat-root likelihood, which the default iteration's limit misses by
// far more on trees this small; with a character of three states, its
// second threshold too.
TEST(FitMle, ReachesTheExactMaximumWithLiabilities) {
  const auto nodes = fitfix::eight_species();
  const ExactCase cases[] = {
      {"two binary", 0, 2, {}, {"11", "11", "10", "11", "00", "00", "01", "00"}},
      {"continuous and binary", 1, 1,
       {{0.9}, {0.4}, {1.3}, {-0.2}, {-0.8}, {-0.3}, {0.5}, {-1.1}},
       {"1", "0", "1", "1", "0", "0", "0", "0"}},
      {"continuous and three states", 1, 1,
       {{0.9}, {0.4}, {1.3}, {-0.2}, {-0.8}, {-0.3}, {0.5}, {-1.1}},
       {"1", "0", "2", "1", "0", "2", "1", "0"}},
      {"three states and binary", 0, 2, {}, {"21", "11", "20", "01", "00", "10", "11", "00"}},
      {"continuous with a gap and three states", 1, 1,
       {{0.9}, {0.4}, {1.3}, {-0.2}, {-0.8}, {-0.3}, {0.5}, {-1.1}},
       {"1", "0", "2", "1", "0", "2", "1", "0"}, {{2, 0}}},
  };
  for (const ExactCase& e : cases) {
    SCOPED_TRACE(e.name);
    const exact::Fit want = exact::maximise_exact(tipdata(e), fitfix::plain_tree_of(nodes),
                                                  static_cast<std::size_t>(e.c1),
                                                  static_cast<std::size_t>(e.c2));
    ASSERT_FALSE(want.boundary);
    fitfix::Case k = fitfix::make_case(nodes, e.values, e.states, e.c1, e.c2);
    fitfix::blank(k, e.gaps);
    const ondrel::FitResult fit = tight_fit(k, 11);
    EXPECT_TRUE(fit.converged);
    const double r_want = want.m(1, 0) / std::sqrt(want.m(0, 0) * want.m(1, 1));
    EXPECT_NEAR(corr(fit.covariance, 1, 0), r_want, 0.01);
    if (e.c1 > 0) {
      EXPECT_NEAR(fit.covariance[0][0] / want.m(0, 0), 1.0, 0.02);
    }
    for (std::size_t k = 0; k < want.thresholds.size(); k++)
      for (std::size_t a = 1; a < want.thresholds[k].size(); a++)
        EXPECT_NEAR(fit.thresholds[k][a], want.thresholds[k][a], 0.03) << k << " " << a;
  }
}

// Where the likelihood is flat, Louis' information from the chains is
// the small difference of two large terms and its Monte Carlo error is
// large; an information overstated by chance, or taken from chains far
// from the estimate, made fits stop far from the maximum while claiming
// to be within the tolerance of it.  Every fit that says it has converged
// lies within its claimed distance and three Monte Carlo errors (and the
// tolerance) of the exact maximum.
TEST(FitMle, ClaimsHoldOnAFlatLikelihood) {
  const auto nodes = fitfix::flat_eight();
  const ExactCase e{"flat", 0, 2, {}, fitfix::flat_states()};
  // The maximum, as exact::maximise_exact finds it: the likelihood falls
  // on either side.
  const double r_want = 0.86128;
  auto loglik = [&](double r) {
    ondrel::Matrix m(2, 2);
    m(0, 0) = m(1, 1) = 1.0;
    m(0, 1) = m(1, 0) = r;
    return exact::exact_loglik(tipdata(e), fitfix::plain_tree_of(nodes), m);
  };
  ASSERT_GT(loglik(r_want), loglik(r_want - 0.002));
  ASSERT_GT(loglik(r_want), loglik(r_want + 0.002));
  const fitfix::Case k = fitfix::make_case(nodes, {}, e.states, 0, 2);
  int converged = 0;
  for (std::uint64_t seed : {1, 7, 13, 37, 39, 41}) {
    SCOPED_TRACE(seed);
    vornix::Stream rng = vornix::case_stream(seed, 1);
    const ondrel::FitResult fit = ondrel::fit_mle(k.input(), Matrix(), rng, ondrel::FitOptions(), {});
    if (!fit.converged) continue;
    converged++;
    EXPECT_LE(std::fabs(corr(fit.covariance, 1, 0) - r_want),
              fit.distance + 3.0 * fit.mc_error + 0.01);
  }
  EXPECT_GE(converged, 4);
}

// Two binary characters under independence have nothing to fit (both
// liability variances are 1, their covariance 0): the fit is the identity,
// converged after its first chain.
TEST(FitMle, NothingFreeIsConvergedAtOnce) {
  fitfix::Case k = fitfix::make_case(fitfix::eight_species(), {},
                                     {"11", "11", "10", "11", "00", "00", "01", "00"}, 0, 2);
  k.sets = {0, 1};
  vornix::Stream rng = vornix::case_stream(11, 2);
  ondrel::FitOptions opt;
  opt.independent = true;
  const ondrel::FitResult fit = ondrel::fit_mle(k.input(), Matrix(), rng, opt, {});
  EXPECT_TRUE(fit.converged);
  EXPECT_EQ(fit.chains, 1);
  EXPECT_EQ(fit.distance, 0.0);
  EXPECT_EQ(fit.covariance[1][0], 0.0);
  EXPECT_EQ(fit.covariance[0][0], 1.0);
}

}  // namespace

namespace {

// With continuous characters only, Louis' information at the maximum is
// ((n - 1) / 2) tr(P E_a P E_b) exactly (n species), whatever the tree.
TEST(FitErrors, LouisInformationMatchesTheClosedFormForContinuousData) {
  const auto nodes = fitfix::six_species();
  const std::vector<std::vector<double>> values = {
      {0.3, 1.2}, {-0.4, 0.1}, {1.1, 0.9}, {0.2, -0.7}, {-0.9, -0.2}, {0.5, 0.8}};
  const fitfix::Case k = fitfix::make_case(nodes, values, {}, 2, 0);
  const Matrix r = contrasts_estimate(nodes, values);
  vornix::Stream rng = vornix::case_stream(5, 1);
  const ondrel::mle::Estimates e = ondrel::fit_errors(k.input(), r, false, 200, 200000, rng);
  ASSERT_TRUE(e.ok);
  const ondrel::Matrix want = ondrel::mle::expected_information(e.r, 5.0, e.params);
  for (std::size_t a = 0; a < e.params.size(); a++)
    for (std::size_t b = 0; b < e.params.size(); b++)
      EXPECT_NEAR(e.information(a, b), want(a, b), 0.03 * std::sqrt(want(a, a) * want(b, b)))
          << a << " " << b;
}

}  // namespace

namespace {

// Eight species, one continuous and one binary character.
fitfix::Case mixed_eight() {
  return fitfix::make_case(
      fitfix::eight_species(), {{0.9}, {0.4}, {1.3}, {-0.2}, {-0.8}, {-0.3}, {0.5}, {-1.1}},
      {"1", "0", "1", "1", "0", "0", "0", "0"}, 1, 1);
}

// A fit that ends on its target takes its standard errors from its last
// chains: their information agrees with that of a long chain at the
// estimate, no chain runs beyond them when they suffice, and every Monte
// Carlo error is the estimate's own (the fit's), not that of one EM step
// from a chain at the estimate, which is many times smaller when much
// information is missing.
TEST(FitErrors, AConvergedFitsErrorsComeFromItsLastChains) {
  const fitfix::Case k = mixed_eight();
  const ondrel::FitResult fit = tight_fit(k, 13);
  ASSERT_TRUE(fit.converged);
  ASSERT_GT(fit.information_sweeps, 0);
  vornix::Stream s1 = vornix::case_stream(13, 2), s2 = vornix::case_stream(13, 3);
  long used = -1;
  const ondrel::mle::Estimates from_fit =
      ondrel::fitted_errors(k.input(), fit, false, 200, 0, s1, nullptr, used);
  EXPECT_EQ(used, fit.information_sweeps);
  const ondrel::mle::Estimates long_chain =
      ondrel::fit_errors(k.input(), fit.covariance, false, 200, 400000, s2);
  ASSERT_TRUE(from_fit.ok);
  ASSERT_TRUE(long_chain.ok);
  const ondrel::Matrix& a = from_fit.information;
  const ondrel::Matrix& b = long_chain.information;
  for (std::size_t i = 0; i < a.n(); i++)
    for (std::size_t j = 0; j < a.n(); j++)
      EXPECT_NEAR(a(i, j), b(i, j), 0.05 * std::sqrt(b(i, i) * b(j, j))) << i << " " << j;
  for (const ondrel::mle::EntryEstimate& e : from_fit.entries)
    if (e.i == 1 && e.j == 0) {
      EXPECT_NEAR(e.correlation_mc_se, fit.mc_error, 1e-9 * fit.mc_error);
    }
}

// The chain at the estimate runs only for what the standard errors need
// beyond the fit's own chains (at least 2,000 sweeps when it runs, at most
// what tops the information up to the sweeps asked for); and the Monte
// Carlo error the fit gives its standard errors covers their distance from
// those of a long chain at the estimate.
TEST(FitErrors, TheChainAtTheEstimateRunsForWhatTheErrorsNeed) {
  const fitfix::Case k = mixed_eight();
  const ondrel::FitResult fit = tight_fit(k, 17);
  ASSERT_TRUE(fit.converged);
  const long w = fit.information_sweeps;
  ASSERT_GT(w, 0);
  ASSERT_TRUE(std::isfinite(fit.se_error));
  ASSERT_GT(fit.se_error, 0.0);
  struct Row {
    long need, sweeps, used;
  };
  const Row rows[] = {
      {w, w + 50000, w},                  // the fit's chains suffice
      {w + 10, w + 50000, w + 2000},      // a short top-up runs 2,000 sweeps
      {w + 7000, w + 50000, w + 7000},    // what the errors need
      {w + 7000, w + 3000, w + 3000},     // at most up to the sweeps asked for
      {w + 7000, w / 2, w},               // none when the fit's chains exceed them
  };
  for (const Row& row : rows) {
    ondrel::FitResult f = fit;
    f.errors_need = row.need;
    vornix::Stream s = vornix::case_stream(17, 2);
    long used = -1;
    ondrel::fitted_errors(k.input(), f, false, 200, row.sweeps, s, nullptr, used);
    EXPECT_EQ(used, row.used) << row.need << " " << row.sweeps;
  }
  vornix::Stream s1 = vornix::case_stream(17, 3), s2 = vornix::case_stream(17, 4);
  ondrel::FitResult f = fit;
  f.errors_need = w;
  long used = -1;
  const ondrel::mle::Estimates own =
      ondrel::fitted_errors(k.input(), f, false, 200, 0, s1, nullptr, used);
  const ondrel::mle::Estimates long_chain =
      ondrel::fit_errors(k.input(), fit.covariance, false, 200, 400000, s2);
  ASSERT_TRUE(own.ok);
  ASSERT_TRUE(long_chain.ok);
  for (std::size_t e = 0; e < own.entries.size(); e++)
    if (own.entries[e].i == 1 && own.entries[e].j == 0) {
      EXPECT_LE(std::fabs(own.entries[e].correlation_se - long_chain.entries[e].correlation_se),
                4.0 * fit.se_error);
    }
}

}  // namespace
