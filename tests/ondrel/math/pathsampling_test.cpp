#include "ondrel/math/pathsampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

#include "ondrel/math/contrasts.h"
#include "support/random_tree.h"

using ondrel::Matrix;

namespace {

// log (k!)⁴ / ((2k + 1) ((2k)!)²): the error of the k-point rule on [0, 1]
// for t^(2k), the first power it does not integrate exactly.
double log_first_error(int k) {
  return 4.0 * std::lgamma(k + 1.0) - std::log(2.0 * k + 1.0) - 2.0 * std::lgamma(2.0 * k + 1.0);
}

}  // namespace

TEST(GaussLegendre, KnownNodesAndWeights) {
  // Nodes and weights on [−1, 1], positive half.
  struct Case {
    int k;
    std::vector<double> x, w;
  };
  std::vector<Case> cases = {
      {1, {0.0}, {2.0}},
      {2, {1.0 / std::sqrt(3.0)}, {1.0}},
      {3, {0.0, std::sqrt(0.6)}, {8.0 / 9.0, 5.0 / 9.0}},
      {4, {0.3399810435848563, 0.8611363115940526}, {0.6521451548625461, 0.3478548451374538}},
      {5,
       {0.0, 0.5384693101056831, 0.9061798459386640},
       {0.5688888888888889, 0.4786286704993665, 0.2369268850561891}},
  };
  for (const Case& cs : cases) {
    ondrel::math::QuadratureRule r = ondrel::math::gauss_legendre(cs.k);
    std::size_t mid = (std::size_t)cs.k / 2;
    for (std::size_t i = 0; i < cs.x.size(); i++) {
      std::size_t at = mid + i;  // the positive half starts in the middle
      EXPECT_NEAR(r.nodes[at], 0.5 * (1.0 + cs.x[i]), 1e-15) << cs.k;
      EXPECT_NEAR(r.weights[at], 0.5 * cs.w[i], 1e-15) << cs.k;
    }
  }
  EXPECT_THROW(ondrel::math::gauss_legendre(0), std::invalid_argument);
}

// Every rule integrates t^j exactly up to j = 2k − 1, and misses t^(2k) by
// its known error.
TEST(GaussLegendre, IntegratesPolynomialsExactlyToDegreeTwoKMinusOne) {
  for (int k = 1; k <= 16; k++) {
    ondrel::math::QuadratureRule r = ondrel::math::gauss_legendre(k);
    ASSERT_EQ(r.nodes.size(), (std::size_t)k);
    for (std::size_t i = 0; i < r.nodes.size(); i++) {
      EXPECT_GT(r.nodes[i], 0.0);
      EXPECT_LT(r.nodes[i], 1.0);
      if (i > 0) {
        EXPECT_LT(r.nodes[i - 1], r.nodes[i]);
      }
      EXPECT_NEAR(r.nodes[i] + r.nodes[(std::size_t)k - 1 - i], 1.0, 1e-15);
    }
    for (int j = 0; j <= 2 * k; j++) {
      double q = 0.0;
      for (std::size_t i = 0; i < r.nodes.size(); i++) q += r.weights[i] * std::pow(r.nodes[i], j);
      double exact = 1.0 / (j + 1.0);
      if (j < 2 * k) {
        EXPECT_NEAR(q, exact, 2e-15) << "k=" << k << " degree " << j;
      } else if (k <= 6) {
        EXPECT_NEAR(std::log(exact - q), log_first_error(k), 1e-6) << "k=" << k;
      }
    }
  }
}

// The integrand is the t-derivative of the complete-data log density
// −(B/2) log|M(t)| − ½ tr(M(t)⁻¹ S).
TEST(PathIntegrand, IsTheDerivativeOfTheCompleteDataLogDensity) {
  std::mt19937 gen(17);
  for (std::size_t c : {1, 2, 4}) {
    Matrix m0 = testtree::random_spd(c, gen), m1 = testtree::random_spd(c, gen);
    Matrix s = testtree::random_spd(c, gen);
    double b = 9.0;
    auto logp = [&](double t) {
      Matrix m = (1.0 - t) * m0 + t * m1;
      return -0.5 * b * ondrel::logdet_spd(m) -
             0.5 * ondrel::trace(ondrel::solve_spd(m, s));
    };
    for (double t : {0.0, 0.3, 1.0}) {
      double h = 1e-5;
      double numeric = (logp(t + h) - logp(t - h)) / (2.0 * h);
      EXPECT_NEAR(ondrel::math::path_integrand(m0, m1, t, s, b), numeric,
                  1e-7 * (1.0 + std::fabs(numeric)))
          << "c=" << c << " t=" << t;
    }
  }
}

// On continuous data the expectation of the integrand is known exactly, and
// the 16-point rule must give the closed-form statistic, both between the
// two fitted models and between any two covariance matrices.
TEST(PathSampling, ExactIntegrandIntegratesToTheClosedForm) {
  std::mt19937 gen(23);
  testtree::Shape shape;
  shape.three_way = 0.3;
  shape.zero_internal = 0.2;
  ondrel::math::QuadratureRule rule = ondrel::math::gauss_legendre(16);
  for (int rep = 0; rep < 12; rep++) {
    std::size_t n = 6 + (std::size_t)rep * 4, c = 2 + (std::size_t)rep % 4;
    ondrel::math::PlainTree tree = testtree::random_tree(n, gen, shape);
    Matrix x = testtree::random_data(n, c, gen);
    std::vector<int> set(c, 0);
    set[0] = 1;
    if (c > 3) set[2] = 1;
    ondrel::math::ClosedFormTest t = ondrel::math::closed_form_test(tree, x, set);
    ondrel::math::BranchStatistic bs = ondrel::math::expected_branch_statistic(tree, x);
    ondrel::math::Contrasts k = ondrel::math::independent_contrasts(tree, x);
    Matrix other = (1.0 / (double)n) * testtree::random_spd(c, gen) + t.s1;
    struct Pair {
      Matrix m0, m1;
      double expect;
    };
    std::vector<Pair> pairs = {
        {t.s0, t.s1, t.statistic},
        {other, t.s0,
         2.0 * (ondrel::math::contrasts_loglik(k, t.s0) - ondrel::math::contrasts_loglik(k, other))},
    };
    for (const Pair& p : pairs) {
      double integral = 0.0;
      for (std::size_t i = 0; i < rule.nodes.size(); i++) {
        double ti = rule.nodes[i];
        Matrix m = (1.0 - ti) * p.m0 + ti * p.m1;
        integral += rule.weights[i] * ondrel::math::path_integrand(p.m0, p.m1, ti, bs.expected(m),
                                                                   (double)bs.branches);
      }
      EXPECT_NEAR(2.0 * integral, p.expect, 1e-8 * std::fabs(p.expect)) << "n=" << n << " c=" << c;
    }
  }
}

TEST(PathSamplingEstimator, BatchCountIsTheFloorOfTheRootOfTheRun) {
  std::vector<std::pair<std::size_t, std::size_t>> cases = {
      {4, 2}, {8, 2}, {9, 3}, {99, 9}, {100, 10}, {1000000, 1000}, {999999, 999}};
  for (auto [n, b] : cases) EXPECT_EQ(ondrel::math::PathSamplingEstimator::batches(n), b) << n;
}

// Worked by hand with the two-point rule (weights ½): batch means 2, 5, 8
// give a variance of the node's mean of 9/3 = 3; a leading remainder sweep
// counts in the mean but not in the batches.
TEST(PathSamplingEstimator, StatisticAndBatchMeansErrorByHand) {
  struct Case {
    std::vector<double> node0, node1;
    double statistic, error;
  };
  std::vector<Case> cases = {
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 7.0, std::sqrt(3.0)},
      {{100, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {-1, -1, -1, -1}, 14.5 - 1.0, std::sqrt(3.0)},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 10.0, std::sqrt(6.0)},
  };
  for (const Case& cs : cases) {
    ondrel::math::PathSamplingEstimator est(2);
    est.add(0, cs.node0);
    for (double v : cs.node1) est.add(1, v);
    ondrel::math::PathSamplingEstimator::Estimate e = est.estimate();
    EXPECT_NEAR(e.statistic, cs.statistic, 1e-13);
    EXPECT_NEAR(e.standard_error, cs.error, 1e-13);
  }
  ondrel::math::PathSamplingEstimator few(3);
  for (std::size_t k = 0; k < 3; k++) few.add(k, std::vector<double>{1, 2, 3, 4});
  few.add(1, 5.0);
  EXPECT_NO_THROW(few.estimate());
  ondrel::math::PathSamplingEstimator short_node(2);
  short_node.add(0, std::vector<double>{1, 2, 3, 4});
  short_node.add(1, std::vector<double>{1, 2, 3});
  EXPECT_THROW(short_node.estimate(), std::logic_error);
}
