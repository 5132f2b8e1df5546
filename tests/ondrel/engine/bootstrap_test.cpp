// The parametric bootstrap: its percentiles, p-value and counts of failed
// replicates; the threads; the root mean it simulates from; and, with
// continuous characters only, its intervals and null distribution against
// the exact distribution of the maximum-likelihood estimate.  From n − 1
// independent contrasts the estimate is Σ u u' / (n − 1), a Wishart matrix
// of n − 1 degrees of freedom over n − 1, so its correlation has the
// distribution of a sample correlation of n observations (Hotelling's
// density with ν = n − 1), each variance is R_ii χ²_ν / ν, and under
// independence r² ~ Beta(1/2, (ν − 1)/2) with 2 log LR = −ν log(1 − r²).
#include "ondrel/engine/bootstrap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

#include "ondrel/engine/replicate.h"
#include "ondrel/math/chisquare.h"
#include "ondrel/math/contrasts.h"
#include "support/random_tree.h"
#include "tests/ondrel/engine/fit_fixture.h"
#include "vornix/stream.h"

namespace {

using ondrel::Matrix;
const double nan = std::numeric_limits<double>::quiet_NaN();

TEST(Bootstrap, PercentilesInterpolateBetweenOrderStatistics) {
  struct Row {
    std::vector<double> values;
    double lower, upper;
  };
  std::vector<double> ranks;  // 0..40 shuffled: the points fall on 1 and 39
  for (int k = 40; k >= 0; k--) ranks.push_back(k);
  const std::vector<Row> rows = {
      {ranks, 1.0, 39.0},
      {{20.0, 0.0, 10.0}, 0.5, 19.5},  // ranks 0.05 and 1.95
      {{7.0}, 7.0, 7.0},
  };
  for (const Row& r : rows) {
    const ondrel::Percentiles p = ondrel::percentile_interval(r.values);
    EXPECT_DOUBLE_EQ(p.lower, r.lower);
    EXPECT_DOUBLE_EQ(p.upper, r.upper);
  }
  const ondrel::Percentiles none = ondrel::percentile_interval({});
  EXPECT_TRUE(std::isnan(none.lower) && std::isnan(none.upper));
}

TEST(Bootstrap, PValueCountsTiesAndLeavesFailedReplicatesOut) {
  struct Row {
    double observed;
    std::vector<double> stats;
    long used, failed, exceeding;
    double p;
  };
  const std::vector<Row> rows = {
      // T* = T counts as at least as large; the failed one is left out.
      {2.5, {3.0, nan, 1.0, 5.0, 2.5}, 4, 1, 3, 4.0 / 5.0},
      {9.0, {3.0, 1.0, 5.0}, 3, 0, 0, 1.0 / 4.0},
      {-1.0, {0.0, 2.0}, 2, 0, 2, 1.0},
      // No statistic of the data, or no replicate used: no p-value.
      {nan, {1.0, 2.0}, 2, 0, 0, nan},
      {1.0, {nan, nan}, 0, 2, 0, nan},
  };
  for (const Row& r : rows) {
    const ondrel::TestBootstrap t = ondrel::summarise_test(r.observed, r.stats);
    EXPECT_EQ(t.asked, static_cast<long>(r.stats.size()));
    EXPECT_EQ(t.used, r.used);
    EXPECT_EQ(t.failed, r.failed);
    EXPECT_EQ(t.exceeding, r.exceeding);
    if (std::isnan(r.p))
      EXPECT_TRUE(std::isnan(t.p_value));
    else
      EXPECT_DOUBLE_EQ(t.p_value, r.p);
  }
}

TEST(Bootstrap, FailedFitsAreCountedAndLeftOutOfTheIntervals) {
  auto fit = [](bool ok, bool converged, double v0, double cov, double v1) {
    ondrel::ReplicateFit f;
    f.ok = ok;
    f.converged = converged;
    f.covariance = Matrix(2);
    f.covariance[0][0] = v0;
    f.covariance[1][1] = v1;
    f.covariance[0][1] = f.covariance[1][0] = cov;
    return f;
  };
  // The failed fit's numbers would widen every interval were it counted.
  const std::vector<ondrel::ReplicateFit> fits = {
      fit(true, true, 1.0, 0.5, 1.0), fit(false, true, 100.0, -90.0, 100.0),
      fit(true, false, 4.0, 0.0, 1.0)};
  const ondrel::PassBootstrap b = ondrel::summarise_fits(fits, 2);
  EXPECT_EQ(b.asked, 3);
  EXPECT_EQ(b.used, 2);
  EXPECT_EQ(b.failed, 1);
  EXPECT_EQ(b.unconverged, 1);
  ASSERT_EQ(b.entries.size(), 3u);
  // Lower-triangle order: (0,0), (1,0), (1,1).
  EXPECT_EQ(b.entries[1].i, 1);
  EXPECT_EQ(b.entries[1].j, 0);
  EXPECT_DOUBLE_EQ(b.entries[0].lower, 1.0 + 0.025 * 3.0);
  EXPECT_DOUBLE_EQ(b.entries[0].upper, 1.0 + 0.975 * 3.0);
  EXPECT_DOUBLE_EQ(b.entries[1].correlation_lower, 0.975 * 0.0 + 0.025 * 0.5);
  EXPECT_DOUBLE_EQ(b.entries[1].correlation_upper, 0.025 * 0.0 + 0.975 * 0.5);
  EXPECT_TRUE(std::isnan(b.entries[0].correlation_lower));
  EXPECT_DOUBLE_EQ(b.entries[2].lower, 1.0);
  EXPECT_TRUE(b.thresholds_lower.empty());
}

// A character of three states beside a binary one: every threshold's
// percentile interval over the fits that are ok (the fixed ones 0); with
// binary characters only, none.
TEST(Bootstrap, ThresholdIntervalsOverTheFitsThatAreOk) {
  auto fit = [](bool ok, std::vector<std::vector<double>> t) {
    ondrel::ReplicateFit f;
    f.ok = ok;
    f.covariance = Matrix(2);
    f.covariance[0][0] = f.covariance[1][1] = 1.0;
    f.thresholds = std::move(t);
    return f;
  };
  const ondrel::PassBootstrap b = ondrel::summarise_fits(
      {fit(true, {{0.0, 0.6}, {0.0}}), fit(false, {{0.0, 9.0}, {0.0}}),
       fit(true, {{0.0, 1.0}, {0.0}})},
      2);
  ASSERT_EQ(b.thresholds_lower.size(), 2u);
  ASSERT_EQ(b.thresholds_lower[0].size(), 2u);
  EXPECT_EQ(b.thresholds_lower[0][0], 0.0);
  EXPECT_EQ(b.thresholds_upper[0][0], 0.0);
  EXPECT_DOUBLE_EQ(b.thresholds_lower[0][1], 0.6 + 0.025 * 0.4);
  EXPECT_DOUBLE_EQ(b.thresholds_upper[0][1], 0.6 + 0.975 * 0.4);
  EXPECT_EQ(b.thresholds_upper[1], std::vector<double>{0.0});
  const ondrel::PassBootstrap binary =
      ondrel::summarise_fits({fit(true, {{0.0}, {0.0}}), fit(true, {{0.0}, {0.0}})}, 2);
  EXPECT_TRUE(binary.thresholds_lower.empty() && binary.thresholds_upper.empty());
}

TEST(Bootstrap, EveryReplicateOnceOnAnyThreadsAndTheFirstErrorThrown) {
  for (long threads : {1L, 3L, 64L}) {
    std::vector<std::atomic<int>> seen(101);
    ondrel::for_each_replicate(100, threads, [&](long b) { seen[static_cast<std::size_t>(b)]++; });
    EXPECT_EQ(seen[0].load(), 0);
    for (long b = 1; b <= 100; b++) EXPECT_EQ(seen[static_cast<std::size_t>(b)].load(), 1) << b;
  }
  // One thread takes them in order: the error of replicate 5 ends the run.
  long last = 0;
  EXPECT_THROW(ondrel::for_each_replicate(10, 1,
                                          [&](long b) {
                                            last = b;
                                            if (b >= 5) throw std::runtime_error("x");
                                          }),
               std::runtime_error);
  EXPECT_EQ(last, 5);
}

// A case of n species on a random tree with two continuous characters,
// simulated from `r`.
struct ContinuousCase {
  fitfix::Case c;
  Matrix fit;  // the maximum-likelihood estimate of its data
};

ContinuousCase continuous_case(std::size_t n, const Matrix& r, unsigned seed) {
  std::mt19937 gen(seed);
  const ondrel::math::PlainTree t = testtree::random_tree(n, gen);
  std::vector<fitfix::Node> nodes;
  for (std::size_t k = 0; k < t.parent.size(); k++)
    nodes.push_back({t.parent[k], t.length[k], t.row[k]});
  ContinuousCase out;
  out.c = fitfix::make_case(nodes, std::vector<std::vector<double>>(n, {0.0, 0.0}), {}, 2, 0);
  out.c.sets = {0, 1};
  vornix::Stream rng(seed, 0);
  out.c.data = ondrel::simulate_replicate(out.c.tree, r, {0.0, 0.0}, out.c.data.view(), rng);
  ondrel::Matrix x(n, 2);
  for (std::size_t s = 0; s < n; s++)
    for (std::size_t i = 0; i < 2; i++) x(s, i) = out.c.data.view().value(static_cast<long>(s), static_cast<long>(i));
  const ondrel::math::ClosedFormTest f = ondrel::math::closed_form_test(t, x, {0, 1});
  out.fit = Matrix(2);
  for (long i = 0; i < 2; i++)
    for (long j = 0; j < 2; j++) out.fit[i][j] = f.s1(i, j);
  return out;
}

// ₂F₁(1/2, 1/2; c; x) by its series, 0 <= x < 1.
double hypergeometric(double c, double x) {
  double term = 1.0, sum = 1.0;
  for (int k = 0; k < 10000 && term > 1e-17 * sum; k++) {
    term *= (k + 0.5) * (k + 0.5) / ((c + k) * (k + 1)) * x;
    sum += term;
  }
  return sum;
}

// Hotelling's density of the sample correlation of nu + 1 observations
// from a normal population of correlation rho.
double correlation_density(double r, double rho, double nu) {
  const double logc = std::log(nu - 1) + std::lgamma(nu) - 0.5 * std::log(2 * M_PI) -
                      std::lgamma(nu + 0.5);
  return std::exp(logc + 0.5 * nu * std::log1p(-rho * rho) +
                  0.5 * (nu - 3) * std::log1p(-r * r) - (nu - 0.5) * std::log1p(-rho * r)) *
         hypergeometric(nu + 0.5, 0.5 * (1 + rho * r));
}

// The p quantile of that density, and the density there, by Simpson's rule
// on a fine grid.
struct Quantile {
  double q, density;
};
Quantile correlation_quantile(double p, double rho, double nu) {
  const int m = 200000;  // even
  const double h = 2.0 / m;
  std::vector<double> f(m + 1);
  for (int k = 0; k <= m; k++) {
    const double r = -1.0 + k * h;
    f[k] = (k == 0 || k == m) ? 0.0 : correlation_density(r, rho, nu);
  }
  double total = 0.0;
  for (int k = 0; k < m; k += 2) total += h / 3 * (f[k] + 4 * f[k + 1] + f[k + 2]);
  EXPECT_NEAR(total, 1.0, 1e-8);
  double cum = 0.0;
  for (int k = 0; k < m; k += 2) {
    const double step = h / 3 * (f[k] + 4 * f[k + 1] + f[k + 2]);
    if (cum + step >= p) {
      // Within the panel, linearly.
      const double r = -1.0 + (k + 2.0 * (p - cum) / step) * h;
      return {r, correlation_density(r, rho, nu)};
    }
    cum += step;
  }
  return {1.0, 0.0};
}

TEST(Bootstrap, ContinuousIntervalsFollowTheExactDistributionOfTheEstimate) {
  const std::size_t n = 40;
  const double nu = static_cast<double>(n - 1);
  Matrix r(2);
  r[0][0] = 2.0;
  r[1][1] = 0.5;
  r[0][1] = r[1][0] = 0.5;  // correlation 0.5
  const ContinuousCase cc = continuous_case(n, r, 17);
  const ondrel::CaseInput in{cc.c.settings, cc.c.data.view(), cc.c.tree, cc.c.sets, 7, 1};
  ondrel::BootstrapOptions o;
  o.replicates = 4000;
  o.threads = 4;
  const ondrel::PassBootstrap b = ondrel::bootstrap_intervals(in, cc.fit, {0.0, 0.0}, o);
  EXPECT_EQ(b.used, o.replicates);
  EXPECT_EQ(b.failed, 0);
  ASSERT_EQ(b.entries.size(), 3u);
  // The correlation: percentiles at the sampling distribution of the
  // estimate at the fit, within 4 standard errors of a sample quantile,
  // sqrt(p (1 - p) / N) / density.
  const double rho = cc.fit[1][0] / std::sqrt(cc.fit[0][0] * cc.fit[1][1]);
  const double big_n = static_cast<double>(o.replicates);
  const Quantile lo = correlation_quantile(0.025, rho, nu), hi = correlation_quantile(0.975, rho, nu);
  const double se = std::sqrt(0.025 * 0.975 / big_n);
  EXPECT_NEAR(b.entries[1].correlation_lower, lo.q, 4 * se / lo.density);
  EXPECT_NEAR(b.entries[1].correlation_upper, hi.q, 4 * se / hi.density);
  // The variances: nu times a bound over the fitted variance is a chi-square
  // point of nu degrees of freedom.
  for (std::size_t k : {0u, 2u}) {
    const long i = static_cast<long>(k / 2);
    const double v = cc.fit[i][i];
    const double upper_tail_lo = ondrel::chisquarep(nu * b.entries[k].lower / v, n - 1);
    const double upper_tail_hi = ondrel::chisquarep(nu * b.entries[k].upper / v, n - 1);
    EXPECT_NEAR(upper_tail_lo, 0.975, 4 * se);
    EXPECT_NEAR(upper_tail_hi, 0.025, 4 * se);
  }
}

TEST(Bootstrap, ContinuousNullDistributionGivesTheExactPValue) {
  const std::size_t n = 30;
  const double nu = static_cast<double>(n - 1);
  Matrix r(2);
  r[0][0] = 1.0;
  r[1][1] = 3.0;
  r[0][1] = r[1][0] = 0.25 * std::sqrt(3.0);  // correlation 0.25
  const ContinuousCase cc = continuous_case(n, r, 23);
  const ondrel::CaseInput in{cc.c.settings, cc.c.data.view(), cc.c.tree, cc.c.sets, 9, 2};
  Matrix fit0 = cc.fit;
  fit0[0][1] = fit0[1][0] = 0.0;
  ondrel::BootstrapOptions o;
  o.replicates = 4000;
  o.threads = 3;
  const ondrel::NullBootstrap null = ondrel::bootstrap_null(in, cc.fit, fit0, {0.0, 0.0}, o);
  const double t = ondrel::closed_form_statistic(in.data, in.tree, in.sets);
  const ondrel::TestBootstrap tb = ondrel::summarise_test(t, null.statistics);
  EXPECT_EQ(tb.used, o.replicates);
  // P(T* >= T) = P(r² >= 1 − exp(−T/ν)) with r's density proportional to
  // (1 − r²)^((ν − 3)/2) under independence.
  const double r_obs = std::sqrt(1.0 - std::exp(-t / nu));
  const int m = 200000;
  double total = 0.0, tail = 0.0;
  for (int k = 0; k < m; k++) {
    const double x = -1.0 + (k + 0.5) * 2.0 / m;
    const double f = std::pow(1.0 - x * x, 0.5 * (nu - 3));
    total += f;
    if (std::fabs(x) >= r_obs) tail += f;
  }
  const double p = tail / total;
  ASSERT_GT(p, 0.01);  // a p-value the replicates can resolve
  EXPECT_NEAR(tb.p_value, p, 4 * std::sqrt(p * (1 - p) / o.replicates) + 1.0 / o.replicates);
  // The constrained fits hold the covariance at 0.
  EXPECT_EQ(null.constrained.entries[1].lower, 0.0);
  EXPECT_EQ(null.constrained.entries[1].upper, 0.0);
}

TEST(Bootstrap, ReplicatesOfAMatrixThatCannotBeSimulatedAllFail) {
  const fitfix::Case c = fitfix::make_case(fitfix::six_species(),
                                           {{0.1}, {0.4}, {-0.2}, {0.3}, {0.0}, {0.9}},
                                           {"0", "1", "1", "0", "1", "0"}, 1, 1);
  Matrix bad(2);
  bad[0][0] = 1.0;
  bad[1][1] = 1.0;
  bad[0][1] = bad[1][0] = 2.0;
  ondrel::BootstrapOptions o;
  o.replicates = 5;
  const ondrel::PassBootstrap b = ondrel::bootstrap_intervals(c.input(), bad, {0.0, 0.0}, o);
  EXPECT_EQ(b.asked, 5);
  EXPECT_EQ(b.used, 0);
  EXPECT_EQ(b.failed, 5);
  for (const ondrel::BootEntry& e : b.entries) EXPECT_TRUE(std::isnan(e.lower));
}

// The posterior mean of the root of continuous characters with a flat root
// is the contrasts' estimate at the root (the weighted means of pruning),
// whatever the matrix; asking for it leaves the chain's draws unchanged.
TEST(Bootstrap, RootMeanOfTheErrorChainIsThePosteriorMean) {
  const std::vector<fitfix::Node> nodes = fitfix::six_species();
  const std::vector<std::vector<double>> values = {{0.1, 1.0},  {0.4, 0.2}, {-0.2, 0.5},
                                                   {0.3, -0.4}, {0.0, 0.3}, {0.9, 0.8}};
  const fitfix::Case c = fitfix::make_case(nodes, values, {}, 2, 0);
  // Pruning, from the tips up.
  const std::size_t nn = nodes.size();
  std::vector<std::vector<double>> x(nn, std::vector<double>(2, 0.0));
  std::vector<double> extra(nn, 0.0);
  std::vector<std::vector<std::size_t>> kids(nn);
  for (std::size_t k = 1; k < nn; k++) kids[static_cast<std::size_t>(nodes[k].parent)].push_back(k);
  for (std::size_t k = nn; k-- > 0;) {
    if (nodes[k].species >= 0) {
      x[k] = values[static_cast<std::size_t>(nodes[k].species)];
      continue;
    }
    const std::size_t a = kids[k][0], b = kids[k][1];
    const double va = nodes[a].length + extra[a], vb = nodes[b].length + extra[b];
    for (int i = 0; i < 2; i++) x[k][i] = (x[a][i] / va + x[b][i] / vb) / (1 / va + 1 / vb);
    extra[k] = va * vb / (va + vb);
  }
  Matrix r(2);
  r[0][0] = 0.2;
  r[1][1] = 0.3;
  r[0][1] = r[1][0] = 0.1;
  const long sweeps = 40000;
  std::vector<double> root;
  vornix::Stream s1(5, 0), s2(5, 0);
  const ondrel::mle::Estimates with =
      ondrel::fit_errors(c.input(), r, false, 100, sweeps, s1, &root);
  const ondrel::mle::Estimates without = ondrel::fit_errors(c.input(), r, false, 100, sweeps, s2);
  ASSERT_EQ(root.size(), 2u);
  for (int i = 0; i < 2; i++) {
    // The root's posterior variance is extra[0] R_ii; the draws are
    // correlated from sweep to sweep, hence the generous bound.
    const double sd = std::sqrt(extra[0] * r[i][i] / sweeps);
    EXPECT_NEAR(root[i], x[0][i], 10 * sd) << i;
  }
  EXPECT_EQ(s1.state(), s2.state());
  ASSERT_EQ(with.entries.size(), without.entries.size());
  for (std::size_t k = 0; k < with.entries.size(); k++) {
    EXPECT_EQ(with.entries[k].se, without.entries[k].se);
    EXPECT_EQ(with.entries[k].mc_se, without.entries[k].mc_se);
  }
}

}  // namespace

// Replicates within a budget end with the first whose costs from 1 on reach
// it, on any number of threads, each replicate up to it run once.
TEST(Bootstrap, ReplicatesWithinABudgetEndAtTheFirstToReachIt) {
  struct Row {
    long n;
    double budget;
    long want;
  } const rows[] = {{100, 55.0, 5}, {100, 60.0, 5}, {100, 60.5, 6}, {100, 0.5, 1},
                    {5, 1000.0, 5}, {0, 1.0, 0}};
  for (const Row& row : rows)
    for (long threads : {1L, 3L, 16L}) {
      SCOPED_TRACE(testing::Message() << row.n << " " << row.budget << " " << threads);
      std::vector<std::atomic<int>> seen(static_cast<std::size_t>(row.n + 1));
      const long m = ondrel::replicates_within(row.n, row.budget, threads, [&](long b) {
        seen[static_cast<std::size_t>(b)]++;
        return b == 3 ? 20.0 : 10.0;  // from 1 on: 10, 20, 40, 50, 60, 70, ...
      });
      EXPECT_EQ(m, row.want);
      for (long b = 1; b <= m; b++) EXPECT_EQ(seen[static_cast<std::size_t>(b)].load(), 1) << b;
    }
}
