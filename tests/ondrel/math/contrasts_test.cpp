#include "ondrel/math/contrasts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

#include "support/exact_likelihood.h"
#include "support/random_tree.h"

using ondrel::Matrix;
using ondrel::math::PlainTree;

namespace {

double max_abs(const Matrix& a) {
  double m = 0.0;
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++) m = std::max(m, std::fabs(a(i, j)));
  return m;
}

double relative_gap(const Matrix& a, const Matrix& b) { return max_abs(a - b) / max_abs(b); }

Matrix column(std::initializer_list<double> v) {
  Matrix x(v.size(), 1);
  std::size_t i = 0;
  for (double d : v) x(i++, 0) = d;
  return x;
}

// Random trees with forks of three and zero-length internal branches.
testtree::Shape awkward() {
  testtree::Shape s;
  s.three_way = 0.3;
  s.zero_internal = 0.2;
  return s;
}

}  // namespace

// The contrasts' estimate and log-likelihood against generalised least
// squares with the tips' covariance matrix.
TEST(Contrasts, AgreeWithGeneralisedLeastSquaresOnRandomTrees) {
  std::mt19937 gen(20240611);
  for (int rep = 0; rep < 40; rep++) {
    std::size_t n = 4 + (std::size_t)rep % 47, c = 2 + (std::size_t)rep % 4;
    PlainTree tree = testtree::random_tree(n, gen, awkward());
    Matrix x = testtree::random_data(n, c, gen);
    ondrel::math::Contrasts k = ondrel::math::independent_contrasts(tree, x);
    ASSERT_EQ(k.u.rows(), n - 1);
    Matrix s1 = (1.0 / (double)(n - 1)) * ondrel::math::contrast_sum(k);
    EXPECT_LT(relative_gap(s1, exact::gls_covariance(tree, x)), 1e-9) << "n=" << n << " c=" << c;
    Matrix m = testtree::random_spd(c, gen);
    double a = ondrel::math::contrasts_loglik(k, m), b = exact::gls_loglik(tree, x, m);
    EXPECT_NEAR(a, b, 1e-9 * std::fabs(b)) << "n=" << n << " c=" << c;
  }
}

// Hand-worked contrasts: a two-way fork under a three-way root, and a
// three-way root whose first tip sits on a zero-length branch (the fork's
// value is then that tip's).
TEST(Contrasts, SmallTreesByHand) {
  struct Case {
    PlainTree tree;
    Matrix x;
    std::vector<double> u, scale;
  };
  std::vector<Case> cases = {
      // ((A:1,B:1):0.5,C:1): u1 = (A−B)/√2, then the fork's mean (A+B)/2
      // with variance 0.5 + 0.5 against C.
      {{{-1, 0, 1, 1, 0}, {0, 0.5, 1, 1, 1}, {-1, -1, 0, 1, 2}},
       column({1.0, 3.0, 6.0}),
       {-2.0 / std::sqrt(2.0), (2.0 - 6.0) / std::sqrt(2.0)},
       {2.0, 2.0}},
      // (A:0,B:1,C:2)
      {{{-1, 0, 0, 0}, {0, 0, 1, 2}, {-1, 0, 1, 2}},
       column({1.0, 3.0, 6.0}),
       {-2.0, -5.0 / std::sqrt(2.0)},
       {1.0, 2.0}},
  };
  for (const Case& cs : cases) {
    ondrel::math::Contrasts k = ondrel::math::independent_contrasts(cs.tree, cs.x);
    ASSERT_EQ(k.u.rows(), cs.u.size());
    for (std::size_t i = 0; i < cs.u.size(); i++) {
      EXPECT_NEAR(k.u(i, 0), cs.u[i], 1e-14);
      EXPECT_NEAR(k.scale[i], cs.scale[i], 1e-14);
    }
  }
}

TEST(Contrasts, ClosedFormStatisticAndDegreesOfFreedom) {
  std::mt19937 gen(7);
  PlainTree tree = testtree::random_tree(30, gen, awkward());
  Matrix x = testtree::random_data(30, 4, gen);
  std::vector<int> set = {0, 1, 0, 1};
  ondrel::math::ClosedFormTest t = ondrel::math::closed_form_test(tree, x, set);
  Matrix s1 = exact::gls_covariance(tree, x);
  Matrix s0 = ondrel::math::block_diagonal(s1, set);
  EXPECT_EQ(t.df, 4);
  EXPECT_EQ(t.s0(0, 1), 0.0);
  EXPECT_NE(t.s0(0, 2), 0.0);
  double expect = 29.0 * (ondrel::logdet_spd(s0) - ondrel::logdet_spd(s1));
  EXPECT_NEAR(t.statistic, expect, 1e-9 * expect);
  // The statistic is twice the gap of the maximised log-likelihoods.
  double gap = 2.0 * (exact::gls_loglik(tree, x, s1) - exact::gls_loglik(tree, x, s0));
  EXPECT_NEAR(t.statistic, gap, 1e-9 * expect);
  EXPECT_GT(t.statistic, 0.0);
}

TEST(Contrasts, Refusals) {
  // Two tips on zero-length branches from one fork.
  PlainTree zero{{-1, 0, 0, 0}, {0, 0, 0, 1}, {-1, 0, 1, 2}};
  EXPECT_THROW(ondrel::math::independent_contrasts(zero, column({1, 2, 3})),
               std::domain_error);
  // More characters than contrasts: S1 is singular.
  std::mt19937 gen(3);
  PlainTree small = testtree::random_tree(3, gen);
  EXPECT_THROW(ondrel::math::closed_form_test(small, testtree::random_data(3, 3, gen), {0, 0, 1}),
               std::domain_error);
  // Malformed trees.
  std::vector<PlainTree> bad = {
      {{-1, 2, 0, 0}, {0, 1, 1, 1}, {-1, 0, -1, 1}},  // a parent after its child
      {{-1, 0, 0}, {0, 1, 1}, {-1, 0, 0}},            // one row named twice
      {{-1, 0, 0}, {0, -1, 1}, {-1, 0, 1}},           // a negative length
      {{-1, 0, 0}, {0, 1, 1}, {-1, 0, 1}},            // row 2 without a tip
  };
  for (const PlainTree& t : bad)
    EXPECT_THROW(ondrel::math::independent_contrasts(t, column({1, 2, 3})), std::invalid_argument);
}

// E[S | tips] against Gaussian conditioning of every fork on the tips,
// written out with the precision matrix of all nodes (one character is
// enough: the posterior means do not depend on the covariance, and the
// variances scale with it).
TEST(ExpectedBranchStatistic, MatchesDirectConditioning) {
  std::mt19937 gen(11);
  for (std::size_t n : {3, 5, 9, 16}) {
    testtree::Shape shape;
    shape.three_way = 0.3;
    PlainTree tree = testtree::random_tree(n, gen, shape);
    Matrix x = testtree::random_data(n, 2, gen);
    std::size_t nodes = tree.parent.size();
    // Precision of all nodes under the flat root.
    Matrix q(nodes, nodes);
    for (std::size_t k = 1; k < nodes; k++) {
      std::size_t p = (std::size_t)tree.parent[k];
      double w = 1.0 / tree.length[k];
      q(k, k) += w, q(p, p) += w, q(k, p) -= w, q(p, k) -= w;
    }
    std::vector<std::size_t> forks;
    for (std::size_t k = 0; k < nodes; k++)
      if (tree.row[k] < 0) forks.push_back(k);
    std::size_t f = forks.size();
    Matrix qff(f, f), qft(f, 2);
    for (std::size_t i = 0; i < f; i++) {
      for (std::size_t j = 0; j < f; j++) qff(i, j) = q(forks[i], forks[j]);
      for (std::size_t k = 0; k < nodes; k++)
        if (tree.row[k] >= 0)
          for (std::size_t c = 0; c < 2; c++)
            qft(i, c) += q(forks[i], k) * x((std::size_t)tree.row[k], c);
    }
    const Matrix lq = ondrel::cholesky(qff, ondrel::Definite::positive);
    Matrix cov = ondrel::inverse_from_cholesky(lq);
    Matrix mean = (-1.0) * ondrel::solve_from_cholesky(lq, qft);
    std::vector<long> at(nodes, -1);
    for (std::size_t i = 0; i < f; i++) at[forks[i]] = (long)i;
    auto value = [&](std::size_t k, std::size_t c) {
      return at[k] >= 0 ? mean((std::size_t)at[k], c) : x((std::size_t)tree.row[k], c);
    };
    auto covar = [&](std::size_t a, std::size_t b) {
      return at[a] >= 0 && at[b] >= 0 ? cov((std::size_t)at[a], (std::size_t)at[b]) : 0.0;
    };
    Matrix a(2, 2);
    double kappa = 0.0;
    for (std::size_t k = 1; k < nodes; k++) {
      std::size_t p = (std::size_t)tree.parent[k];
      double v = tree.length[k];
      for (std::size_t i = 0; i < 2; i++)
        for (std::size_t j = 0; j < 2; j++)
          a(i, j) += (value(k, i) - value(p, i)) * (value(k, j) - value(p, j)) / v;
      kappa += (covar(k, k) + covar(p, p) - 2.0 * covar(k, p)) / v;
    }
    ondrel::math::BranchStatistic bs = ondrel::math::expected_branch_statistic(tree, x);
    EXPECT_EQ(bs.branches, (long)nodes - 1);
    EXPECT_LT(relative_gap(bs.a, a), 1e-9) << n;
    EXPECT_NEAR(bs.kappa, kappa, 1e-9 * kappa) << n;
  }
}

// Whatever the tree (zero-length branches and forks of three included), the
// expected statistic is the contrasts' sum of squares plus (B − (n − 1))
// times the covariance: the complete data's extra branches carry only noise.
TEST(ExpectedBranchStatistic, ReducesToContrastsOnAwkwardTrees) {
  std::mt19937 gen(5);
  for (int rep = 0; rep < 20; rep++) {
    std::size_t n = 4 + (std::size_t)rep * 2, c = 2 + (std::size_t)rep % 3;
    PlainTree tree = testtree::random_tree(n, gen, awkward());
    Matrix x = testtree::random_data(n, c, gen);
    ondrel::math::BranchStatistic bs = ondrel::math::expected_branch_statistic(tree, x);
    Matrix u = ondrel::math::contrast_sum(ondrel::math::independent_contrasts(tree, x));
    EXPECT_LT(relative_gap(bs.a, u), 1e-9);
    EXPECT_NEAR((double)bs.branches - bs.kappa, (double)(n - 1), 1e-9 * (double)n);
  }
}
